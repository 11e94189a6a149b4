// Front filter: forward transform of every active object's window, weighted by its filter
// pair and accumulated into two ear spectra.
#include <cstring>

#include "ambifix/binaural.h"
#include "ambifix/fft.h"
#include "binaural/front_kernels.h"
#include "binaural/front_process.h"
#include "binaural/layout.h"
#include "fft/kernels.h"
#include "fixedpoint/primitives.h"

using namespace ambifix::binaural;
namespace fx = ambifix::fx;

namespace {

// Every entry point that needs built state tests this first; a null state pointer marks a module
// that was not initialised.
bool usable(const hrtf_filt_front_module *m) { return m != nullptr && m->header.state != nullptr; }

// The filters start null, so front_process returns kMissing for an active object until parameter 8
// has selected its pair.
hrtf_filt_front_object default_object() { return {{nullptr, nullptr}, {0x10000, 0, 0}}; }

// Covers all configured objects, not just the active ones, so one activated later does not bring
// back an old filter.
void reset_objects(hrtf_filt_front_state &st) {
  for (uint32_t j = 0; j < st.cfg.object_count; ++j) st.objects[j] = default_object();
}

// Static size for a configuration, or 0 when it does not fit 32 bits.
uint32_t static_size_for(uint32_t selection_static, uint32_t objects) {
  // Computed in 64 bits so that a huge object count cannot wrap round to a small size that looks
  // valid.
  const uint64_t size = front_static_size(selection_static, objects);
  return size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
}

// Splits the caller's memory into three parts: the front record, the selection module at
// kFrontRecord, and the object array after it. The selection module reports its own size first,
// because the array's position depends on it.
uint32_t initialise(hrtf_filt_front_module **handle, const hrtf_filt_front_cfg *cfg, void *static_mem,
                    uint32_t static_bytes) {
  hrtf_mem_req sel_req;
  const hrtf_cfg sel_cfg{cfg->hrtf_type};
  uint32_t rc = hrtf_get_req(0, &sel_req, 1, &sel_cfg);
  if (rc != kOk) return rc;

  auto *m = static_cast<hrtf_filt_front_module *>(static_mem);
  const uint64_t need = front_static_size(sel_req.static_size, cfg->object_count);
  if (static_bytes < need) {
    m->header.state = nullptr;
    m->header.scratch = nullptr;
    return kMissing;
  }
  m->header.state = nullptr;  // usable only once initialised
  auto *base = static_cast<unsigned char *>(static_mem);
  hrtf_module *sel = nullptr;
  rc = hrtf_init(&sel, 1, &sel_cfg, base + kFrontRecord, sel_req.static_size);
  if (rc != kOk) return rc;

  hrtf_filt_front_state &st = m->state;
  std::memcpy(&st.cfg, cfg, sizeof st.cfg);
  st.selection = sel;
  // Rounding up to 8 keeps the pointers in the array aligned; a selection size of 20 would place
  // it 24 bytes on.
  st.objects =
      reinterpret_cast<hrtf_filt_front_object *>(base + kFrontRecord + round_up_8(sel_req.static_size));
  // hrtf_filt_front_initialize needs the state pointer, the selection module and the object array,
  // so all three are set before it runs.
  m->header.state = &st;
  m->header.scratch = nullptr;  // process needs parameter 4 first
  rc = hrtf_filt_front_initialize(m);
  if (rc != kOk) return rc;

  *handle = m;
  m->header.static_size = static_cast<uint32_t>(need);
  if (cfg->hrtf_type > 2) return kInvalid;
  m->header.scratch_size = kFrontScratch;
  return kOk;
}

}  // namespace

namespace ambifix::binaural {

// Adds every active object to the ear spectra, which are not cleared here, so the caller zeroes
// them when a new sum begins. Each window is transformed into a slot, its end bins are summed
// apart, and the inner bins go to a kernel chosen by how the two ears' filters relate.
uint32_t front_process(hrtf_filt_front_module *module, uint32_t bin_count, int32_t *ear0, int32_t *ear1,
                       uint32_t fft_size, const int32_t *const *windows, void *work, uint32_t work_bytes) {
  if (!usable(module)) return kMissing;
  const hrtf_filt_front_state &st = *module->header.state;
  const uint32_t n = st.fft_size;
  if (fft_size != n || bin_count != n / 2 + 1) return kInvalid;
  if (ear0 == nullptr || ear1 == nullptr || windows == nullptr) return kMissing;
  const uint32_t active = st.active_count;
  // No active objects is a success that leaves the ears untouched, even when no scratch has been
  // attached.
  if (active < 1) return kOk;
  // Every object is checked before any spectrum changes.
  if (module->header.scratch == nullptr) return kMissing;
  for (uint32_t j = 0; j < active; ++j) {
    const hrtf_filt_front_object &obj = st.objects[j];
    if (windows[j] == nullptr || obj.filter[0] == nullptr || obj.filter[1] == nullptr) return kMissing;
  }
  if (work == nullptr || work_bytes < front_scratch_size(n)) {
    work = module->header.scratch;
    work_bytes = front_scratch_size(n);
  }

  const FrontKernels &kern = front_kernels();
  const uint32_t q = st.q_format;
  const uint32_t half = n / 2;
  // The shifted window, then transform slots: equal and negated pairs fill them from the two
  // ends and are weighed together once the slots are full; distinct pairs go straight on.
  constexpr uint32_t kMaxGroup = 25;
  // The first n words hold the shifted window. Each slot after it takes n + 2 words, one spectrum
  // of n / 2 + 1 complex bins: 258 words for 256 points.
  auto *w = static_cast<int32_t *>(work);
  int32_t *slots = w + n;
  const uint32_t slot = n + 2;
  // With n = 256, an area of 1024 words gives (1024 - 256) / 258 = 2 slots. At least one slot must
  // fit, because with none the loop over the objects would never advance.
  uint32_t capacity = (work_bytes / sizeof(int32_t) - n) / slot;
  if (capacity > kMaxGroup) capacity = kMaxGroup;
  // Runs parallel to the slots: filters of equal pairs fill it from the front, those of negated
  // pairs from the back.
  const int32_t *fs[kMaxGroup];
  // DC and Nyquist: real gains from element 0, truncated and saturated; their wrapping sums
  // go into the ears at the end.
  uint32_t ends[4] = {0, 0, 0, 0};
  // Fixed for the call: whether the built-in pairs can be among the filters, whether the
  // transform takes the window unshifted.
  const bool builtin_size = half == 128;
  const bool engine_size = n == 256 && st.twiddle_stride == 4;
  // There is no increment here; the inner loop advances j, and each pass handles one group of
  // objects.
  for (uint32_t j = 0; j < active;) {
    uint32_t same = 0, neg = 0;
    // x_neg starts one past the last slot and is moved down before use.
    int32_t *x_same = slots, *x_neg = slots + capacity * slot;
    // Stopping at capacity guarantees a free slot between the two ends. A distinct pair borrows it
    // without being counted, so the next object can overwrite it.
    for (; j < active && same + neg < capacity; ++j) {
      const int32_t *f0 = st.objects[j].filter[0];
      const int32_t *f1 = st.objects[j].filter[1];
      // Only bins 1 to half - 1 decide the relation. DC and Nyquist may differ from it, because
      // kern.ends gets both filters.
      PairRelation rel;
      // The built-in ambisonic pairs are 256-point filters; their relation is known.
      if (!builtin_size || !builtin_pair_relation(f0, f1, &rel))
        rel = pair_relation(f0 + 2, f1 + 2, 2 * (half - 1), kern);
      int32_t *x = x_same;  // a distinct pair's until the next equal pair
      if (rel == PairRelation::same) {
        // Ear 0's filter is enough, as the kernel derives ear 1's part from the same products.
        fs[same] = f0 + 2;
        ++same;
        x_same += slot;
      } else if (rel == PairRelation::negated) {
        ++neg;
        // With capacity 5 the first negated pair takes entry and slot 4, the second entry and slot
        // 3. Both move together, so filter and spectrum stay matched.
        fs[capacity - neg] = f0 + 2;
        x = x_neg -= slot;
      }
      // The engine's size shifts as the transform reads; other sizes take the shifted copy.
      if (!engine_size || !fft::rfft256_shifted(windows[j], static_cast<int32_t>(st.input_shift), x)) {
        kern.shift(w, windows[j], n, st.input_shift);
        Tulvek_rfft_32x32(w, static_cast<int32_t>(n), FFT32X32_TWIDDLES, RFFT32X32_TWIDDLES,
                          static_cast<int16_t>(st.twiddle_stride), x);
      }

      // Runs for all three relations, since the kernels for the inner bins skip DC and Nyquist.
      kern.ends(x, 2 * half, f0, f1, q, ends);
      if (rel == PairRelation::distinct)
        kern.mac_pair(x + 2, f0 + 2, f1 + 2, ear0 + 2, ear1 + 2, half - 1, q);
    }
    // Happens when all the objects left were distinct and are already added; j has then reached
    // active and the loop ends.
    if (same + neg == 0) continue;
    // The negated part starts at its lowest used slot, the latest pair added. That reverses their
    // order, which does not matter to wrapping sums. The + 2 skips the DC bin.
    const MacSet set{slots + 2, slots + (capacity - neg) * slot + 2, fs, fs + (capacity - neg), same, neg,
                     slot};
    kern.mac_multi(set, ear0 + 2, ear1 + 2, half - 1, q);
  }
  // Adds as unsigned because the sums are meant to wrap, and signed overflow is undefined.
  const auto add = [](int32_t *e, uint32_t v) { *e = static_cast<int32_t>(static_cast<uint32_t>(*e) + v); };
  // The sums are ordered ear 0 DC, ear 0 Nyquist, ear 1 DC, ear 1 Nyquist. Only the real elements
  // change, for 256 points elements 0 and 256.
  add(&ear0[0], ends[0]);
  add(&ear0[2 * half], ends[1]);
  add(&ear1[0], ends[2]);
  add(&ear1[2 * half], ends[3]);
  return kOk;
}

// The first count objects are processed. Zero is allowed, and objects beyond the count keep their
// position and filters.
uint32_t front_set_active(hrtf_filt_front_module *module, uint32_t count) {
  if (!usable(module)) return kMissing;
  hrtf_filt_front_state &st = *module->header.state;
  if (count > st.cfg.object_count) return kInvalid;
  st.active_count = count;
  return kOk;
}

}  // namespace ambifix::binaural

extern "C" {

// The selection module is asked for its size first, so its own error codes come back before the
// checks on type, total size and req.
AMBIFIX_API uint32_t hrtf_filt_front_get_req(uint32_t instance, hrtf_mem_req *req, uint32_t count,
                                             const hrtf_filt_front_cfg *cfg) {
  if (instance != 0 || count != 1) return kInvalid;
  if (cfg == nullptr || cfg->sample_rate != 48000) return kNoConfig;
  hrtf_mem_req sel_req;
  const hrtf_cfg sel_cfg{cfg->hrtf_type};
  const uint32_t rc = hrtf_get_req(0, &sel_req, 1, &sel_cfg);
  if (rc != kOk) return rc;
  if (cfg->hrtf_type > 2) return kInvalid;
  const uint32_t size = static_size_for(sel_req.static_size, cfg->object_count);
  if (size == 0) return kInvalid;  // object_count too large for a 32-bit size
  if (req == nullptr) return kMissing;
  req->static_size = size;
  req->aux_size = kAuxSize;
  req->scratch_size = kFrontScratch;
  return kOk;
}

AMBIFIX_API uint32_t hrtf_filt_front_init(hrtf_filt_front_module **handle, uint32_t count,
                                          const hrtf_filt_front_cfg *cfg, void *static_mem,
                                          uint32_t static_bytes) {
  if (cfg == nullptr || static_mem == nullptr || count != 1) return kInvalid;
  if (cfg->sample_rate != 48000) return kNoConfig;
  return hrtf_filt_front_static_get_init(handle, nullptr, cfg, static_mem, static_bytes, 1);
}

// Mode 1 builds the module. Other modes only report a size, taken from the constant
// kSelectionStatic without asking the selection module.
AMBIFIX_API uint32_t hrtf_filt_front_static_get_init(hrtf_filt_front_module **handle,
                                                     hrtf_filt_front_header *header,
                                                     const hrtf_filt_front_cfg *cfg, void *static_mem,
                                                     uint32_t static_bytes, uint32_t mode) {
  if (cfg == nullptr) return kInvalid;
  if (mode != 1) {
    if (header == nullptr) return kMissing;
    const uint32_t size = static_size_for(kSelectionStatic, cfg->object_count);
    if (size == 0) return kInvalid;
    header->static_size = size;
    return kOk;
  }
  if (static_mem == nullptr) return kInvalid;
  if (handle == nullptr) return kMissing;
  return initialise(handle, cfg, static_mem, static_bytes);
}

// Mode 1 attaches scratch and mode 0 reports its size. Attach after initialisation, which sets the
// pointer to null.
AMBIFIX_API uint32_t hrtf_filt_front_scratch_get_init(hrtf_filt_front_module *module,
                                                      const hrtf_filt_front_cfg *cfg, void *scratch,
                                                      uint32_t mode) {
  if (mode > 1) return kInvalid;
  if (module == nullptr) return kMissing;
  if (mode == 1) {
    module->header.scratch = scratch;
    return kOk;
  }
  if (cfg == nullptr) return kInvalid;
  if (cfg->hrtf_type > 2) return kInvalid;
  module->header.scratch_size = kFrontScratch;
  return kOk;
}

// Takes the transform size (id 7) and the filters' q format (id 6) from the selection module, then
// makes all objects active with empty filters. The shift is log2(n) + 1, so 256 points scale the
// input down by 9 bits, matching the 9 bits the back filter shifts up.
AMBIFIX_API uint32_t hrtf_filt_front_initialize(hrtf_filt_front_module *module) {
  if (!usable(module)) return kMissing;
  hrtf_filt_front_state &st = *module->header.state;
  hrtf_param p{};
  p.size = sizeof p;
  uint32_t rc = hrtf_get(st.selection, 7, &p);
  if (rc != kOk) return rc;
  const uint32_t n = p.word1;
  switch (n) {
    case 256:
      st.input_shift = 9;
      st.twiddle_stride = 4;
      break;
    case 512:
      st.input_shift = 10;
      st.twiddle_stride = 2;
      break;
    case 1024:
      st.input_shift = 11;
      st.twiddle_stride = 1;
      break;
    default: return kInvalid;
  }
  st.fft_size = n;
  rc = hrtf_get(st.selection, 6, &p);
  if (rc != kOk) return rc;
  // The vector kernels round with 1 << (q - 1) and also shift by 32 - q, so this has to lie
  // between 1 and 32.
  st.q_format = p.word1;
  st.active_count = st.cfg.object_count;
  reset_objects(st);
  return kOk;
}

// Drops every position and filter but keeps the active count, so filters must be selected again
// before active objects can be processed.
AMBIFIX_API uint32_t hrtf_filt_front_reset(hrtf_filt_front_module *module) {
  if (!usable(module)) return kMissing;
  reset_objects(*module->header.state);
  return kOk;
}

AMBIFIX_API uint32_t hrtf_filt_front_set(hrtf_filt_front_module *module, uint32_t param_id,
                                         hrtf_param *param) {
  if (!usable(module)) return kMissing;
  if (param_id < 4 || param_id > 10 || param_id == 5 || param_id == 9) return kInvalid;
  hrtf_filt_front_state &st = *module->header.state;
  // The only id handled without a payload, hence its place before the null check.
  if (param_id == 6) {
    reset_objects(st);
    return kOk;
  }
  if (param == nullptr) return kMissing;
  // Nothing beyond the payload's own size is read or written back.
  switch (param_id) {
    case 4:
      if (param->size < kNeedPointer) return kInvalid;
      module->header.scratch = param->data.pointer;
      return kOk;
    case 7:
    case 8: {
      if (param->size < kNeedPosition) return kInvalid;
      // Checked against the configured count rather than the active one, so an object can be
      // prepared before it is activated.
      if (param->word1 >= st.cfg.object_count) return kInvalid;
      hrtf_filt_front_object &obj = st.objects[param->word1];
      obj.position = param->data.position;
      // Id 7 stores the position and keeps the current filters; id 8 goes on to select the pair
      // for the new position.
      if (param_id == 7) return kOk;
      // Seeded with the current pair, so if the selection call leaves the array alone the object
      // keeps its old filters.
      const int32_t *filters[2] = {obj.filter[0], obj.filter[1]};
      const uint32_t rc = hrtf_process(st.selection, 3, filters, 2, &param->data.position);
      obj.filter[0] = filters[0];
      obj.filter[1] = filters[1];
      return rc;
    }
    case 10:
      if (param->size < kNeedWord1) return kInvalid;
      return front_set_active(module, param->word1);
    default: return kInvalid;
  }
}

AMBIFIX_API uint32_t hrtf_filt_front_get(hrtf_filt_front_module *module, uint32_t param_id,
                                         hrtf_param *param) {
  if (!usable(module)) return kMissing;
  if (param_id < 4 || param_id > 10 || param_id == 6 || param_id == 8) return kInvalid;
  if (param == nullptr) return kMissing;
  const hrtf_filt_front_state &st = *module->header.state;
  switch (param_id) {
    case 4:
      if (param->size >= kNeedPointer) param->data.pointer = module->header.scratch;
      return kOk;
    case 5:
      if (param->size >= kNeedVersion) {
        param->data.words.word2 = 0;
        param->data.words.word3 = kVersion;
      }
      return kOk;
    case 7:
      // A short payload is not an error here, unlike in the set call: nothing is written and kOk
      // comes back.
      if (param->size < kNeedPosition) return kOk;
      if (param->word1 >= st.cfg.object_count) return kInvalid;
      param->data.position = st.objects[param->word1].position;
      return kOk;
    case 9:
      if (param->size >= kNeedWord1) param->word1 = 0;
      return kOk;
    default:  // 10
      if (param->size >= kNeedWord1) param->word1 = st.active_count;
      return kOk;
  }
}

AMBIFIX_API uint32_t hrtf_filt_front_process(hrtf_filt_front_module *module, uint32_t bin_count,
                                             int32_t *ear0, int32_t *ear1, uint32_t fft_size,
                                             const int32_t *const *windows) {
  return front_process(module, bin_count, ear0, ear1, fft_size, windows, nullptr, 0);
}

// Multiplies two complex numbers and scales each part by 2^(s - 32), rounding halves up and
// saturating to 32 bits. The real part is returned in the low word, the imaginary part in the high
// word.
AMBIFIX_API int64_t c64_mult_c64_c64_shift(int32_t a_re, int32_t a_im, int32_t b_re, int32_t b_im,
                                           int32_t s) {
  // P = 2 h + b exactly, with h within 63 bits even where P itself (2^63) is not.
  const auto part = [s](int64_t p1, int64_t p2) -> int32_t {
    const int64_t odd = (p1 & 1) + (p2 & 1);
    // The halves are added with the carry of the two odd bits. For 3 + 5, odd is 2 and h = 1 + 2 +
    // 1 = 4 with b = 0, giving 8 again.
    const int64_t h = (p1 >> 1) + (p2 >> 1) + (odd >> 1);
    const int64_t b = odd & 1;
    int64_t v;
    if (s <= 31) {
      // floor((P + 2^r) / 2^(r+1)), r = 31 - s.
      const int64_t r = 31 - int64_t{s};
      // Up to r = 62, b can be dropped because half a unit never moves the floor. With s = 0 and P
      // = 3 * 2^31, h is 3 * 2^30, adding 2^30 gives 2^32, and shifting by 31 gives 2, which is
      // 1.5 rounded up. From r = 63 on, only P = 2^63 at r = 63 still rounds to 1.
      if (r == 0)
        v = h + b;
      else if (r <= 62)
        v = (h + (int64_t{1} << (r - 1))) >> r;
      else
        v = (r == 63 && h == (int64_t{1} << 62) && b == 0) ? 1 : 0;
    } else {
      // P * 2^(l-1), l = s - 31 >= 1: saturates once |P| reaches 2^(33 - l).
      const int64_t l = int64_t{s} - 31;
      // Zero has to leave before the test for large l, which would saturate it.
      if (h == 0 && b == 0) return 0;
      const bool neg = h < 0;
      // Any nonzero P is out of range by now, and the return also keeps the shift count 32 - l
      // from going negative.
      if (l > 32) return neg ? INT32_MIN : INT32_MAX;
      // Bounds h so that the product below stays within about 2^32 and cannot overflow 64 bits;
      // the final saturation does the exact clamping.
      const int64_t lim = int64_t{1} << (32 - l);
      if (h > lim || h < -lim) return neg ? INT32_MIN : INT32_MAX;
      v = h * (int64_t{1} << l) + b * (int64_t{1} << (l - 1));
    }
    return fx::ARM_s32_saturate_s64(v);
  };
  // Each product is at most 2^62 in magnitude, so negating ii below cannot overflow.
  const int64_t rr = int64_t{a_re} * b_re, ii = int64_t{a_im} * b_im;
  const int64_t ri = int64_t{a_re} * b_im, ir = int64_t{a_im} * b_re;
  const int32_t re = part(rr, -ii);
  const int32_t im = part(ri, ir);
  // Going through uint32_t stops a negative real part from spreading its sign into the high word:
  // re = -1 with im = 0 gives 0x00000000FFFFFFFF.
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(im)) << 32) |
                              static_cast<uint32_t>(re));
}

}  // extern "C"
