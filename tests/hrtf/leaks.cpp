// FFTW keeps what its planner allocated for the process's lifetime (plans the method caches and
// the planner's own tables); under LeakSanitizer those count as leaks. Only leaks through FFTW
// are excused; any other still fails the test.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfftw3.so"; }
