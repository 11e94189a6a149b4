// Sizes and payload offsets of the binaural modules, all derived from the public records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ambifix/binaural.h"
#include "support/isa.h"

namespace ambifix::binaural {

constexpr uint32_t round_up_8(size_t n) { return static_cast<uint32_t>((n + 7) & ~size_t{7}); }

// Result codes shared by the three modules.
enum : uint32_t { kOk = 0, kNoConfig = 1, kInvalid = 2, kMissing = 3 };

constexpr uint32_t kVersion = 0x1000200;
constexpr uint32_t kAuxSize = 1024;
constexpr uint32_t kSelectionAuxSize = 200;

// Bytes of a payload that reaches through word 1, word 3, the pointer of word 2 and the
// position of words 2 .. 4.
constexpr uint32_t kNeedWord1 = offsetof(hrtf_param, word1) + sizeof(uint32_t);
constexpr uint32_t kNeedPointer = offsetof(hrtf_param, data) + sizeof(void *);
constexpr uint32_t kNeedVersion = offsetof(hrtf_param, data) + 2 * sizeof(uint32_t);
constexpr uint32_t kNeedPosition = offsetof(hrtf_param, data) + sizeof(hrtf_position);

// Selection module: 48 bytes with 4-byte pointers.
constexpr uint32_t kSelectionStatic = round_up_8(sizeof(hrtf_module));

// Front filter: its own record, the selection module's block and 24 bytes per object (with
// 4-byte pointers: 64 + 48 + 24 n = 112 + 24 n).
constexpr uint32_t kFrontRecord = round_up_8(sizeof(hrtf_filt_front_module));
constexpr uint32_t kFrontObject = round_up_8(sizeof(hrtf_filt_front_object));
constexpr uint64_t front_static_size(uint32_t selection_static, uint32_t objects) {
  return uint64_t{kFrontRecord} + round_up_8(selection_static) + uint64_t{kFrontObject} * objects;
}
// Shifted window (N int32), product 0 and transform output (N/2 + 1 complex each).
constexpr uint32_t front_scratch_size(uint32_t n) { return 4 * n + 2 * 8 * (n / 2 + 1); }
constexpr uint32_t kFrontScratch = front_scratch_size(256);

// Back filter: 312 bytes with 4-byte pointers.
constexpr uint32_t kBackStatic = round_up_8(sizeof(hrtf_filt_back_module));
constexpr uint32_t back_scratch_size(uint32_t n) { return (14 + 8 * n) & ~uint32_t{15}; }

#if defined(AMBIFIX_ARM32)
static_assert(sizeof(hrtf_filter_info) == 32 && sizeof(hrtf_table_row) == 12);
static_assert(kSelectionStatic == 48);
static_assert(kFrontRecord + kSelectionStatic == 112 && kFrontObject == 24);
static_assert(kBackStatic == 312);
static_assert(kNeedPointer == 12 && kNeedPosition == 20);
#endif
static_assert(offsetof(hrtf_param, data) == 8, "word 2 is at offset 8 on every target");
static_assert(kFrontScratch == 3088);

}  // namespace ambifix::binaural
