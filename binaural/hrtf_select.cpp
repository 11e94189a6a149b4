// Selection module: turns a direction into the filter pair of the nearest measured one.
#include <cstring>

#include "ambifix/binaural.h"
#include "binaural/layout.h"
#include "fixedpoint/division.h"
#include "fixedpoint/primitives.h"

using namespace ambifix::binaural;
namespace fx = ambifix::fx;

namespace {

constexpr int32_t kFullCircle = 0x1680000;       // 360 degrees, Q16
constexpr int32_t kHalfCircle = 0xB40000;        // 180 degrees
// Both bounds equal the first and last ring elevations of the diffuse set, so clamping to them
// never changes which of its rings is nearest.
constexpr int32_t kLowestElevation = -2621440;   // -40 degrees
constexpr int32_t kHighestElevation = 0x5A0000;  // 90 degrees

// Group 1 is the ambisonic set (type 2); type 3 has none.
int group_of(uint32_t type) { return type == 3 ? -1 : type == 2 ? 1 : 0; }

// Shared by both init entry points. header.filter_info doubles as the mark of a usable module: it
// is set only after the tables were found, and usable() tests it. It points into the same memory
// block, so the block must stay where it is after init.
uint32_t init_module(hrtf_module **handle, const hrtf_cfg *cfg, void *static_mem, uint32_t static_bytes) {
  auto *m = static_cast<hrtf_module *>(static_mem);
  if (static_bytes < kSelectionStatic) {
    m->header.filter_info = nullptr;
    m->header.scratch = nullptr;
    return kMissing;
  }
  // The type must be stored first, because get_filter_info reads it from the record and not from
  // cfg.
  m->info.type = cfg->type;
  if (get_filter_info(m) != kOk) {
    // Unusable until initialised again with a valid type.
    m->header.filter_info = nullptr;
    return kInvalid;
  }
  m->header.filter_info = &m->info;
  m->header.scratch_size = 0;
  m->header.static_size = kSelectionStatic;
  *handle = m;
  return kOk;
}

bool usable(const hrtf_module *m) { return m != nullptr && m->header.filter_info != nullptr; }

}  // namespace

extern "C" {

// Reports fixed sizes that don't depend on cfg, which is only tested for null. The selection needs
// no scratch, hence the zero.
AMBIFIX_API uint32_t hrtf_get_req(uint32_t instance, hrtf_mem_req *req, uint32_t count, const hrtf_cfg *cfg) {
  if (instance != 0 || count != 1) return kInvalid;
  if (cfg == nullptr) return kNoConfig;
  if (req == nullptr) return kMissing;
  req->static_size = kSelectionStatic;
  req->aux_size = kSelectionAuxSize;
  req->scratch_size = 0;
  return kOk;
}

AMBIFIX_API uint32_t hrtf_init(hrtf_module **handle, uint32_t count, const hrtf_cfg *cfg, void *static_mem,
                               uint32_t static_bytes) {
  if (cfg == nullptr || static_mem == nullptr || count != 1) return kInvalid;
  if (handle == nullptr) return kMissing;
  return init_module(handle, cfg, static_mem, static_bytes);
}

// Only mode 1 initialises. Every other mode is a size query that writes header->static_size and
// ignores the remaining arguments.
AMBIFIX_API uint32_t hrtf_static_get_init(hrtf_module **handle, hrtf_module_header *header,
                                          const hrtf_cfg *cfg, void *static_mem, uint32_t static_bytes,
                                          uint32_t mode) {
  if (mode != 1) {
    if (header == nullptr) return kMissing;
    header->static_size = kSelectionStatic;
    return kOk;
  }
  if (cfg == nullptr || static_mem == nullptr) return kInvalid;
  if (handle == nullptr) return kMissing;
  return init_module(handle, cfg, static_mem, static_bytes);
}

// Mode 0 reports that no scratch is needed, mode 1 stores the caller's pointer. Nothing in the
// selection reads through that pointer; hrtf_get hands it back as parameter 4.
AMBIFIX_API uint32_t hrtf_scratch_get_init(hrtf_module *module, void *scratch, uint32_t mode) {
  if (mode > 1) return kInvalid;
  if (module == nullptr) return kMissing;
  if (mode == 1)
    module->header.scratch = scratch;
  else
    module->header.scratch_size = 0;
  return kOk;
}

AMBIFIX_API uint32_t hrtf_initialize(hrtf_module *module) { return get_filter_info(module); }

// Copies one group's entries into the module's record, so later calls need no group index. Type 3
// returns before any write and leaves the earlier entries as they were.
AMBIFIX_API uint32_t get_filter_info(hrtf_module *module) {
  if (module == nullptr) return kMissing;
  hrtf_filter_info &info = module->info;
  const int g = group_of(info.type);
  if (g < 0) return kInvalid;
  info.q_format = hrtf_q_format_grp[g];
  info.fft_size = hrtf_fft_size_grp[g];
  info.azimuth_offset = hrtf_azimuth_offset_grp[g];
  info.length = hrtf_len_grp[g];
  info.num_elevations = hrtf_num_elevation_grp[g];
  info.row_table = hrtf_table_info[g];
  info.filter_table = hrtf_fft_filter[g];
  return kOk;
}

AMBIFIX_API uint32_t hrtf_set(hrtf_module *module, uint32_t param_id, hrtf_param *param) {
  if (!usable(module)) return kMissing;
  if (param_id != 4) return kInvalid;
  if (param == nullptr) return kMissing;
  // The size must be checked before the payload is read, since a shorter one may end before the
  // pointer does.
  if (param->size < kNeedPointer) return kInvalid;
  module->header.scratch = param->data.pointer;
  return kOk;
}

AMBIFIX_API uint32_t hrtf_get(hrtf_module *module, uint32_t param_id, hrtf_param *param) {
  if (!usable(module)) return kMissing;
  // This range check is what lets the default case below stand for parameter 7 alone. A payload
  // too small for its value is left untouched and the result is still kOk.
  if (param_id < 4 || param_id > 7) return kInvalid;
  if (param == nullptr) return kMissing;
  const hrtf_filter_info &info = *module->header.filter_info;
  switch (param_id) {
    case 4:
      if (param->size >= kNeedPointer) param->data.pointer = module->header.scratch;
      break;
    case 5:
      if (param->size >= kNeedVersion) {
        param->data.words.word2 = 0x1000000;
        param->data.words.word3 = kVersion;
      }
      break;
    case 6:
      if (param->size >= kNeedWord1) param->word1 = info.q_format;
      break;
    default:
      if (param->size >= kNeedWord1) param->word1 = info.fft_size;
      break;
  }
  return kOk;
}

AMBIFIX_API uint32_t hrtf_process(hrtf_module *module, uint32_t input_count, const int32_t **output,
                                  uint32_t output_count, hrtf_position *position) {
  if (!usable(module) || output == nullptr || position == nullptr) return kMissing;
  if (input_count != 3 || output_count != 2) return kInvalid;
  return hrtf_selection(module, position, output);
}

AMBIFIX_API uint32_t hrtf_selection(hrtf_module *module, hrtf_position *position, const int32_t **output) {
  if (!usable(module) || output == nullptr || position == nullptr) return kMissing;
  const hrtf_filter_info &info = *module->header.filter_info;
  int32_t e = position->elevation;
  e = e < kLowestElevation ? kLowestElevation : e > kHighestElevation ? kHighestElevation : e;
  // The clamped elevation is written back, so the caller's position changes: 100 degrees in
  // becomes 90 degrees out. The azimuth is left as given.
  position->elevation = e;
  const uint32_t row = find_nearest_elevation(e, info.num_elevations, info.row_table);
  return find_nearest_filt(module, position, row, output);
}

AMBIFIX_API uint32_t find_nearest_elevation(int32_t elevation, uint32_t row_count,
                                            const hrtf_table_row *rows) {
  if (row_count < 1 || rows == nullptr) return 0;
  uint32_t best = 0;
  uint32_t best_d = 0;
  for (uint32_t r = 0; r < row_count; ++r) {
    const auto d =
        static_cast<uint32_t>(fx::u32_abs_s32_sat(fx::ARM_s32_sub_s32_s32_sat(elevation, rows[r].elevation)));
    // The first row is always taken because best_d has no meaningful start value. The strict
    // comparison keeps the earlier row on a tie: 15 degrees lies 5 from both the 10 and 20 degree
    // rings and gives row 5, the 10 degree one.
    if (r == 0 || d < best_d) {
      best = r;
      best_d = d;
    }
  }
  return best;
}

AMBIFIX_API uint32_t find_nearest_filt(hrtf_module *module, const hrtf_position *position, uint32_t row,
                                       const int32_t **output) {
  if (!usable(module) || output == nullptr || position == nullptr) return kMissing;
  const hrtf_filter_info &info = *module->header.filter_info;
  if (row >= info.num_elevations) return kInvalid;
  const hrtf_table_row &ring = info.row_table[row];

  int32_t a = position->azimuth;
  // The remainder of a negative value is zero or negative, so adding a full circle brings -10
  // degrees to 350. Above a full circle, the shift by one maps into 1 .. 360 degrees' worth of Q16
  // steps: 720 degrees becomes 360, not 0, and so counts as mirrored.
  if (a < 0) {
    a %= kFullCircle;
    if (a != 0) a += kFullCircle;
  } else if (a > kFullCircle) {
    a = 1 + (a - 1) % kFullCircle;
  }
  // Rings are stored for one half circle only. A direction on the other half uses its mirror image
  // with the two outputs swapped: 350 degrees is read as 10.
  const bool mirrored = a > kHalfCircle;
  if (mirrored) a = kFullCircle - a;

  // A ring ends where the next one starts, and the last ends at the set's length. At elevation 0
  // this gives (43776 - 34304) / 256 = 37 pairs, 0 to 180 degrees in steps of 5.
  const uint32_t end = row + 1 < info.num_elevations ? info.row_table[row + 1].start : info.length;
  uint32_t pairs =
      info.azimuth_offset == 0 || end <= ring.start ? 0 : (end - ring.start) / info.azimuth_offset;
  if (pairs == 0) pairs = 1;
  // a / step with one fractional bit, rounded half up; limited to the ring's last pair (an
  // index below zero, from a step below zero, counts as beyond it).
  const int64_t rounded = (int64_t{fx::divide_qx(a, ring.azimuth_step, 1)} + 1) >> 1;
  uint32_t i = static_cast<uint32_t>(rounded);
  // The limit matters at 90 degrees elevation, where the step is a full circle: azimuth 180 gives
  // one half, rounds up to 1 and is brought back to the only pair, 0.
  if (rounded < 0 || i > pairs - 1) i = pairs - 1;

  // Offsets count complex values, hence the factor 2 for int32 words. Elevation 0 and azimuth 10
  // give i = 2, s = 34304 + 512 = 34816 and p at word 69632; q follows half a pair later, 256
  // words on.
  const uint32_t s = ring.start + i * info.azimuth_offset;
  const int32_t *p = info.filter_table + 2 * size_t{s};
  const int32_t *q = p + 2 * size_t{info.azimuth_offset / 2};
  output[0] = mirrored ? q : p;
  output[1] = mirrored ? p : q;
  return kOk;
}

}  // extern "C"
