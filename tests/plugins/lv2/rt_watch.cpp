// Counts calls that a real-time audio callback must not make (heap, locks, file and terminal
// I/O) while a watch is open. The functions are defined in the test executable, which exports
// them, so a plugin that the host dlopens reaches these rather than the C library's.
#include "rt_watch.h"

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

extern "C" {
// glibc's own entry points to its allocator. The heap wrappers use them and not dlsym, which may
// itself allocate and would call back into the wrapper.
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace {
// A flag, not a nesting depth: one close ends the watch however often it was opened. It is atomic
// because calls can arrive from any thread.
std::atomic<int> g_open{0};
std::atomic<long> g_counts[static_cast<int>(RtCall::kCount)];

// Runs inside malloc and the lock functions, so it must not allocate, lock or print, or it would
// recurse.
void note(RtCall c) {
  if (g_open.load(std::memory_order_relaxed) != 0) g_counts[static_cast<int>(c)].fetch_add(1);
}

// Plain pointers filled on first use: a guarded static could re-enter the lock it counts.
template <typename F>
F next(const char *name) {
  // RTLD_NEXT skips this executable's definitions and finds the following one in search order. A
  // plain lookup could return the wrapper itself and recurse without end.
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace

// Opening does not clear the counts. They add up over several open and close pairs until
// rt_watch_reset, so a host can open the watch around each block and read one total.
void rt_watch_open() { g_open.store(1); }
void rt_watch_close() { g_open.store(0); }
long rt_watch_count(RtCall c) { return g_counts[static_cast<int>(c)].load(); }
void rt_watch_reset() {
  for (auto &c : g_counts) c.store(0);
}

extern "C" {

void *malloc(size_t n) {
  // Counted before the attempt, so an allocation that fails is counted as well.
  note(RtCall::kAlloc);
  return __libc_malloc(n);
}
void *calloc(size_t a, size_t b) {
  note(RtCall::kAlloc);
  return __libc_calloc(a, b);
}
void *realloc(void *p, size_t n) {
  note(RtCall::kAlloc);
  return __libc_realloc(p, n);
}
void free(void *p) {
  // Freeing null does nothing and is not counted; a malloc followed by its free counts as 2.
  if (p != nullptr) note(RtCall::kAlloc);
  __libc_free(p);
}
void *memalign(size_t a, size_t n) {
  note(RtCall::kAlloc);
  return __libc_memalign(a, n);
}
void *aligned_alloc(size_t a, size_t n) {
  note(RtCall::kAlloc);
  return __libc_memalign(a, n);
}
int posix_memalign(void **out, size_t a, size_t n) {
  note(RtCall::kAlloc);
  void *p = __libc_memalign(a, n);
  // The error is the return value, and *out keeps its old value on failure.
  if (p == nullptr) return 12;  // ENOMEM
  *out = p;
  return 0;
}

int pthread_mutex_lock(pthread_mutex_t *m) {
  note(RtCall::kLock);
  static int (*f)(pthread_mutex_t *) = nullptr;
  if (f == nullptr) f = next<decltype(f)>("pthread_mutex_lock");
  return f(m);
}
int pthread_mutex_trylock(pthread_mutex_t *m) {
  // Counted whether or not the lock is obtained, even though this call never blocks.
  note(RtCall::kLock);
  static int (*f)(pthread_mutex_t *) = nullptr;
  if (f == nullptr) f = next<decltype(f)>("pthread_mutex_trylock");
  return f(m);
}
int pthread_rwlock_rdlock(pthread_rwlock_t *l) {
  note(RtCall::kLock);
  static int (*f)(pthread_rwlock_t *) = nullptr;
  if (f == nullptr) f = next<decltype(f)>("pthread_rwlock_rdlock");
  return f(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t *l) {
  note(RtCall::kLock);
  static int (*f)(pthread_rwlock_t *) = nullptr;
  if (f == nullptr) f = next<decltype(f)>("pthread_rwlock_wrlock");
  return f(l);
}
int sem_wait(sem_t *s) {
  note(RtCall::kLock);
  static int (*f)(sem_t *) = nullptr;
  if (f == nullptr) f = next<decltype(f)>("sem_wait");
  return f(s);
}

ssize_t write(int fd, const void *b, size_t n) {
  // One count per call, whatever the number of bytes.
  note(RtCall::kIo);
  static ssize_t (*f)(int, const void *, size_t) = nullptr;
  if (f == nullptr) f = next<decltype(f)>("write");
  return f(fd, b, n);
}
ssize_t read(int fd, void *b, size_t n) {
  note(RtCall::kIo);
  static ssize_t (*f)(int, void *, size_t) = nullptr;
  if (f == nullptr) f = next<decltype(f)>("read");
  return f(fd, b, n);
}
FILE *fopen(const char *path, const char *mode) {
  note(RtCall::kIo);
  static FILE *(*f)(const char *, const char *) = nullptr;
  if (f == nullptr) f = next<decltype(f)>("fopen");
  return f(path, mode);
}
size_t fwrite(const void *b, size_t s, size_t n, FILE *file) {
  note(RtCall::kIo);
  static size_t (*f)(const void *, size_t, size_t, FILE *) = nullptr;
  if (f == nullptr) f = next<decltype(f)>("fwrite");
  return f(b, s, n, file);
}
int fputs(const char *s, FILE *file) {
  note(RtCall::kIo);
  static int (*f)(const char *, FILE *) = nullptr;
  if (f == nullptr) f = next<decltype(f)>("fputs");
  return f(s, file);
}
int vfprintf(FILE *file, const char *fmt, va_list ap) {
  note(RtCall::kIo);
  static int (*f)(FILE *, const char *, va_list) = nullptr;
  if (f == nullptr) f = next<decltype(f)>("vfprintf");
  return f(file, fmt, ap);
}
int fprintf(FILE *file, const char *fmt, ...) {
  note(RtCall::kIo);
  static int (*f)(FILE *, const char *, va_list) = nullptr;
  // A variadic function cannot pass its arguments on to another one, so they travel as a va_list
  // to the C library's vfprintf. Going there directly, and not through the wrapper above, keeps it
  // at one count per call.
  if (f == nullptr) f = next<decltype(f)>("vfprintf");
  va_list ap;
  va_start(ap, fmt);
  // The result is held so that va_end can run before returning.
  const int r = f(file, fmt, ap);
  va_end(ap);
  return r;
}
// glibc's headers turn fprintf into this call when fortification is on, so it needs its own
// wrapper. The unnamed flag argument is dropped and the output goes through plain vfprintf.
int __fprintf_chk(FILE *file, int, const char *fmt, ...) {
  note(RtCall::kIo);
  static int (*f)(FILE *, const char *, va_list) = nullptr;
  if (f == nullptr) f = next<decltype(f)>("vfprintf");
  va_list ap;
  va_start(ap, fmt);
  const int r = f(file, fmt, ap);
  va_end(ap);
  return r;
}

}  // extern "C"
