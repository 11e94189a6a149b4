// Bounded copies and the bump allocator over caller memory.
#include <cstring>

#include "ambifix/support.h"

namespace {

// Adds 7 and clears the low three bits: 0 stays 0, 1 becomes 8, 8 stays 8 and 9 becomes 16.
constexpr size_t round_up_8(size_t n) { return (n + 7) & ~size_t{7}; }
constexpr uintptr_t round_up_4096(uintptr_t n) { return (n + 4095) & ~uintptr_t{4095}; }

// Shared tail of the two calloc forms: the cursor always advances, a block at 0 is not written.
void *place_cleared(uintptr_t *cursor, uintptr_t block, size_t count, size_t size) {
  const size_t bytes = count * size;
  *cursor = block + round_up_8(bytes);
  if (block == 0) return nullptr;
  void *p = reinterpret_cast<void *>(block);
  std::memset(p, 0, bytes);
  return p;
}

}  // namespace

extern "C" {

AMBIFIX_API size_t memscpy(void *dst, size_t dst_size, const void *src, size_t src_size) {
  const size_t n = dst_size >= src_size ? src_size : dst_size;
  // memcpy needs valid pointers even for zero bytes, so an empty copy skips the call and may pass
  // null.
  if (n != 0) std::memcpy(dst, src, n);
  return n;
}

AMBIFIX_API size_t memsmove(void *dst, size_t dst_size, const void *src, size_t src_size) {
  const size_t n = dst_size >= src_size ? src_size : dst_size;
  if (n != 0) std::memmove(dst, src, n);
  return n;
}

AMBIFIX_API void smm_init(uintptr_t *cursor, void *base) {
  if (cursor != nullptr) *cursor = reinterpret_cast<uintptr_t>(base);
}

AMBIFIX_API size_t smm_malloc_size(size_t size) { return round_up_8(size); }

AMBIFIX_API size_t smm_calloc_size(size_t count, size_t size) { return round_up_8(count * size); }

AMBIFIX_API size_t smm_calloc_size_4kaligned(size_t count, size_t size) {
  // Twice the byte count, rounded up to a multiple of 8192. The doubled count is even, so adding
  // 8190 is enough: 1 byte gives 8192, 4096 bytes give 8192 and 4097 bytes give 16384.
  return (2 * count * size + 8190) & ~size_t{8191};
}

AMBIFIX_API void *smm_malloc(uintptr_t *cursor, size_t size) {
  if (cursor == nullptr) return nullptr;
  // The block starts exactly at the cursor, so its alignment is that of the base: sizes advance in
  // steps of 8 and do not repair an unaligned start.
  const uintptr_t block = *cursor;
  *cursor = block + round_up_8(size);
  return reinterpret_cast<void *>(block);
}

AMBIFIX_API void *smm_malloc_4kaligned(uintptr_t *cursor, size_t size) {
  if (cursor == nullptr) return nullptr;
  // The alignment gap is consumed as well: with the cursor at 4100 and a size of 10, the block is
  // 8192 and the cursor moves to 8208.
  const uintptr_t block = round_up_4096(*cursor);
  *cursor = block + round_up_8(size);
  return reinterpret_cast<void *>(block);
}

AMBIFIX_API void *smm_calloc(uintptr_t *cursor, size_t count, size_t size) {
  if (cursor == nullptr) return nullptr;
  return place_cleared(cursor, *cursor, count, size);
}

AMBIFIX_API void *smm_calloc_4kaligned(uintptr_t *cursor, size_t count, size_t size) {
  if (cursor == nullptr) return nullptr;
  return place_cleared(cursor, round_up_4096(*cursor), count, size);
}

}  // extern "C"
