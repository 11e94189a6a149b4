/*
 * Counts the heap allocations a thread makes while an AllocationProbe is alive on it. Allocator
 * calls reach note() through sanitizer hooks or through replaced entry points, and a probe reports
 * how far the thread's counter has moved since its construction.
 */
#include "testkit/alloc_counter.h"

#include <cstdlib>
#include <new>

namespace {
// Per thread, so other threads' allocations do not disturb a probe.
thread_local size_t t_allocations = 0;
thread_local int t_probes = 0;
inline void note() {
  if (t_probes > 0) ++t_allocations;
}
}  // namespace

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                                         void (*free_hook)(const volatile void *));
namespace {
void on_malloc(const volatile void *, size_t) { note(); }
void on_free(const volatile void *) {}
struct HookInstaller {
  // Runs during static initialisation, which puts the hooks in place before main.
  HookInstaller() { __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free); }
} g_hooks;
}  // namespace
#else
// glibc: interpose the allocator entry points; operator new reaches malloc through them.
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);

void *malloc(size_t n) {
  note();
  return __libc_malloc(n);
}
void *calloc(size_t c, size_t n) {
  note();
  return __libc_calloc(c, n);
}
void *realloc(void *p, size_t n) {
  note();
  return __libc_realloc(p, n);
}
void *memalign(size_t a, size_t n) {
  note();
  return __libc_memalign(a, n);
}
void *aligned_alloc(size_t a, size_t n) {
  note();
  return __libc_memalign(a, n);
}
int posix_memalign(void **out, size_t a, size_t n) {
  note();
  void *p = __libc_memalign(a, n);
  // Failure is reported by the return value, and *out stays untouched.
  if (p == nullptr) return 12;
  *out = p;
  return 0;
}
void free(void *p) { __libc_free(p); }
}
#endif

namespace ambifix_test {

// Probes may nest: the outer one also counts what happens during the inner one.
AllocationProbe::AllocationProbe() : start_(t_allocations) { ++t_probes; }
AllocationProbe::~AllocationProbe() { --t_probes; }
size_t AllocationProbe::count() const { return t_allocations - start_; }

bool allocation_counting_works() {
  AllocationProbe probe;
  // The volatile pointers keep the compiler from dropping the unused allocations.
  void *volatile p = std::malloc(24);
  std::free(p);
  int *volatile q = new int(3);
  delete q;
  return probe.count() >= 2;
}

}  // namespace ambifix_test
