// Back filter: inverse transform of the two ear spectra, rescaling and output of one frame.
#include <cstring>

#include "ambifix/binaural.h"
#include "ambifix/fft.h"
#include "ambifix/support.h"
#include "binaural/back_kernels.h"
#include "binaural/front_process.h"
#include "binaural/layout.h"
#include "fixedpoint/primitives.h"

using namespace ambifix::binaural;
namespace fx = ambifix::fx;

namespace {

// Samples kept past the end of each frame so that the next frame can fade from them. The weight
// step in ksa_crossfade is 2^31 / 32, so this length and that step have to change together.
constexpr uint32_t kLookahead = 32;

// The state pointer doubles as the initialised flag, which is why initialise clears it again on
// failure.
bool usable(const hrtf_filt_back_module *m) { return m != nullptr && m->header.state != nullptr; }

void clear_lookahead(hrtf_filt_back_state &st) { std::memset(st.lookahead, 0, sizeof st.lookahead); }

// Builds the module inside the caller's memory. The handle is written only on success, and the
// scratch pointer starts null, so scratch attached before this call is lost.
uint32_t initialise(hrtf_filt_back_module **handle, const hrtf_filt_back_cfg *cfg, void *static_mem,
                    uint32_t static_bytes) {
  auto *m = static_cast<hrtf_filt_back_module *>(static_mem);
  if (static_bytes < kBackStatic) {
    m->header.state = nullptr;
    m->header.scratch = nullptr;
    return kMissing;
  }
  hrtf_filt_back_state &st = m->state;
  std::memcpy(&st.cfg, cfg, sizeof st.cfg);
  // hrtf_filt_back_initialize goes through usable, so the state pointer has to be in place before
  // that call.
  m->header.state = &st;
  m->header.scratch = nullptr;  // process needs parameter 4 first
  if (hrtf_filt_back_initialize(m) != kOk) {
    m->header.state = nullptr;
    return kInvalid;
  }
  *handle = m;
  m->header.static_size = kBackStatic;
  m->header.scratch_size = back_scratch_size(cfg->fft_size);
  return kOk;
}

// 16-bit output clamps each sample, so 40000 becomes 32767; 32-bit output passes samples through
// unchanged.
template <class T>
void write_output(const int32_t *y0, const int32_t *y1, uint32_t n, bool interleaved, void *b0, void *b1) {
  const auto conv = [](int32_t v) -> T {
    if constexpr (sizeof(T) == 2)
      return static_cast<T>(fx::ARM_s16_saturate_s32(v));
    else
      return v;
  };
  T *o0 = static_cast<T *>(b0);
  // Interleaved output puts 2 * n elements in b0 and never touches b1, which may then be null.
  if (interleaved) {
    for (uint32_t i = 0; i < n; ++i) {
      o0[2 * i] = conv(y0[i]);
      o0[2 * i + 1] = conv(y1[i]);
    }
    return;
  }
  T *o1 = static_cast<T *>(b1);
  for (uint32_t i = 0; i < n; ++i) o0[i] = conv(y0[i]);
  for (uint32_t i = 0; i < n; ++i) o1[i] = conv(y1[i]);
}

}  // namespace

extern "C" {

AMBIFIX_API uint32_t hrtf_filt_back_get_req(uint32_t instance, hrtf_mem_req *req, uint32_t count,
                                            const hrtf_filt_back_cfg *cfg) {
  if (instance != 0 || count != 1) return kInvalid;
  if (cfg == nullptr) return kNoConfig;
  if (cfg->fft_size != 256 || (cfg->frame_length != 96 && cfg->frame_length != 128)) return kInvalid;
  if (req == nullptr) return kMissing;
  req->static_size = kBackStatic;
  req->aux_size = kAuxSize;
  // Two blocks of fft_size 32-bit samples, one per ear: 2 * 256 * 4 = 2048 bytes.
  req->scratch_size = 8 * cfg->fft_size;
  return kOk;
}

AMBIFIX_API uint32_t hrtf_filt_back_init(hrtf_filt_back_module **handle, uint32_t count,
                                         const hrtf_filt_back_cfg *cfg, void *static_mem,
                                         uint32_t static_bytes) {
  if (cfg == nullptr || static_mem == nullptr || count != 1) return kInvalid;
  if (cfg->fft_size != 256 || (cfg->frame_length != 96 && cfg->frame_length != 128)) return kInvalid;
  if (handle == nullptr) return kMissing;
  return initialise(handle, cfg, static_mem, static_bytes);
}

// Mode 1 builds the module; any other mode only reports the static size. The transform size is
// checked later, in hrtf_filt_back_initialize, which also takes 512 and 1024 points.
AMBIFIX_API uint32_t hrtf_filt_back_static_get_init(hrtf_filt_back_module **handle,
                                                    hrtf_filt_back_header *header,
                                                    const hrtf_filt_back_cfg *cfg, void *static_mem,
                                                    uint32_t static_bytes, uint32_t mode) {
  if (mode != 1) {
    if (header == nullptr) return kMissing;
    header->static_size = kBackStatic;
    return kOk;
  }
  if (cfg == nullptr || static_mem == nullptr) return kInvalid;
  if (handle == nullptr) return kMissing;
  return initialise(handle, cfg, static_mem, static_bytes);
}

// Mode 0 reports the scratch size for a configuration and mode 1 attaches the memory. Attach after
// initialisation, because initialise resets the pointer to null.
AMBIFIX_API uint32_t hrtf_filt_back_scratch_get_init(hrtf_filt_back_module *module,
                                                     const hrtf_filt_back_cfg *cfg, void *scratch,
                                                     uint32_t mode) {
  if (mode > 1) return kInvalid;
  if (module == nullptr) return kMissing;
  if (mode == 1) {
    module->header.scratch = scratch;
    return kOk;
  }
  if (cfg == nullptr) return kInvalid;
  module->header.scratch_size = back_scratch_size(cfg->fft_size);
  return kOk;
}

// Derives the values that depend on the transform size and drops all history. The shift is log2(n)
// + 1 and the stride 1024 / n, so 256 points give 9 and 4. Configuration and scratch pointer are
// kept.
AMBIFIX_API uint32_t hrtf_filt_back_initialize(hrtf_filt_back_module *module) {
  if (!usable(module)) return kMissing;
  hrtf_filt_back_state &st = *module->header.state;
  switch (st.cfg.fft_size) {
    case 256:
      st.output_shift = 9;
      st.twiddle_stride = 4;
      break;
    case 512:
      st.output_shift = 10;
      st.twiddle_stride = 2;
      break;
    case 1024:
      st.output_shift = 11;
      st.twiddle_stride = 1;
      break;
    default: return kInvalid;
  }
  st.crossfade_request = 0;
  clear_lookahead(st);
  return kOk;
}

// Clears only the saved samples. A pending crossfade request survives, so with crossfading enabled
// the next frame would fade in from silence.
AMBIFIX_API uint32_t hrtf_filt_back_reset(hrtf_filt_back_module *module) {
  if (!usable(module)) return kMissing;
  clear_lookahead(*module->header.state);
  return kOk;
}

AMBIFIX_API uint32_t hrtf_filt_back_set(hrtf_filt_back_module *module, uint32_t param_id, hrtf_param *param) {
  if (!usable(module)) return kMissing;
  hrtf_filt_back_state &st = *module->header.state;
  switch (param_id) {
    case 4:
      if (param == nullptr) return kMissing;
      if (param->size < kNeedPointer) return kInvalid;
      // A null pointer is accepted here; back_process then returns kMissing until real scratch is
      // set.
      module->header.scratch = param->data.pointer;
      return kOk;
    case 6: clear_lookahead(st); return kOk;
    case 8:
      if (param == nullptr) return kMissing;
      // A payload too short for the word is ignored and still returns kOk. Only the value 1 starts
      // a fade in back_process.
      if (param->size >= kNeedWord1) st.crossfade_request = param->word1;
      return kOk;
    default: return kInvalid;
  }
}

AMBIFIX_API uint32_t hrtf_filt_back_get(hrtf_filt_back_module *module, uint32_t param_id, hrtf_param *param) {
  if (!usable(module)) return kMissing;
  // The id is checked before the payload, so an unknown id gives kInvalid even with a null param.
  // For known ids a short payload is left untouched and the result is still kOk.
  if (param_id != 4 && param_id != 5 && param_id != 7) return kInvalid;
  if (param == nullptr) return kMissing;
  switch (param_id) {
    case 4:
      if (param->size >= kNeedPointer) param->data.pointer = module->header.scratch;
      break;
    case 5:
      if (param->size >= kNeedVersion) {
        param->data.words.word2 = 0;
        param->data.words.word3 = kVersion;
      }
      break;
    default:
      if (param->size >= kNeedWord1) param->word1 = 0;
      break;
  }
  return kOk;
}

AMBIFIX_API uint32_t hrtf_filt_back_process(hrtf_filt_back_module *module, uint32_t frame_length,
                                            hrtf_filt_back_output *output, uint32_t bin_count,
                                            int32_t *const *spectra) {
  // Has to come first, since the call below already reads the configuration through the state
  // pointer.
  if (!usable(module)) return kMissing;
  return ambifix::binaural::back_process(module, frame_length, output, bin_count, spectra,
                                         module->header.state->cfg.interleaved != 0);
}

}  // extern "C"

// Transforms both spectra into scratch, scales the second half of each block, fades its start if
// requested, saves the samples after the frame and writes the frame out. All arguments are checked
// before anything is written, so a rejected call leaves state and output alone.
uint32_t ambifix::binaural::back_process(hrtf_filt_back_module *module, uint32_t frame_length,
                                         hrtf_filt_back_output *output, uint32_t bin_count,
                                         int32_t *const *spectra, bool interleaved) {
  if (!usable(module) || output == nullptr || spectra == nullptr) return kMissing;
  hrtf_filt_back_state &st = *module->header.state;
  const uint32_t n = st.cfg.fft_size;
  const uint32_t half = n / 2;
  // A real transform of n points has n / 2 + 1 bins, so 256 points need exactly 129.
  if (bin_count != half + 1 || frame_length != st.cfg.frame_length) return kInvalid;
  // The frame and its look-ahead must lie inside the block.
  if (uint64_t{half} + frame_length + kLookahead > n) return kInvalid;
  if (spectra[0] == nullptr || spectra[1] == nullptr || output->buffer[0] == nullptr ||
      (!interleaved && output->buffer[1] == nullptr) || module->header.scratch == nullptr)
    return kMissing;

  // Scratch holds ear 0's block of n samples followed directly by ear 1's.
  auto *y0 = static_cast<int32_t *>(module->header.scratch);
  int32_t *y1 = y0 + n;
  const auto stride = static_cast<int16_t>(st.twiddle_stride);
  Tulvek_rifft_32x32_scaled(spectra[0], static_cast<int32_t>(n), FFT32X32_TWIDDLES, RFFT32X32_TWIDDLES,
                            stride, y0);
  Tulvek_rifft_32x32_scaled(spectra[1], static_cast<int32_t>(n), FFT32X32_TWIDDLES, RFFT32X32_TWIDDLES,
                            stride, y1);

  const ShlSatFn shl_sat = back_kernels().shl_sat;
  // Only the frame and its look-ahead are scaled, since nothing else in the block is read. With
  // 256 points and a frame of 96 that is samples 128 to 255.
  shl_sat(y0 + half, frame_length + kLookahead, st.output_shift);
  shl_sat(y1 + half, frame_length + kLookahead, st.output_shift);
  if (st.cfg.crossfade_enable == 1) {
    // The saved samples continue the previous frame, so they cover the same moments as the first
    // 32 samples of this one. Fading in place works because each sample is read before it is
    // overwritten. The request is used up by one frame.
    if (st.crossfade_request == 1) {
      ksa_crossfade(y0 + half, st.lookahead[0], y0 + half);
      ksa_crossfade(y1 + half, st.lookahead[1], y1 + half);
      st.crossfade_request = 0;
    }
    // Saved on every frame while crossfading is enabled, as a request may arrive before the next
    // one. This must follow the fade, which still needs the previous frame's samples.
    memscpy(st.lookahead[0], sizeof st.lookahead[0], y0 + half + frame_length, kLookahead * sizeof(int32_t));
    memscpy(st.lookahead[1], sizeof st.lookahead[1], y1 + half + frame_length, kLookahead * sizeof(int32_t));
  }
  // Any width other than 2 is written as 32-bit samples.
  if (st.cfg.sample_width == 2)
    write_output<int16_t>(y0 + half, y1 + half, frame_length, interleaved, output->buffer[0],
                          output->buffer[1]);
  else
    write_output<int32_t>(y0 + half, y1 + half, frame_length, interleaved, output->buffer[0],
                          output->buffer[1]);
  return kOk;
}

extern "C" {

// Linear fade over 32 samples. The weights add up to 2^31 at each step: sample 0 is all old,
// sample 16 takes half of each, and sample 31 still has 1/32 of the old signal. Full weight on the
// new signal begins with the sample after the fade.
AMBIFIX_API void ksa_crossfade(int32_t *out, const int32_t *old_samples, const int32_t *new_samples) {
  for (uint32_t i = 0; i < kLookahead; ++i) {
    const uint32_t w_new = i * 0x4000000u;
    // At i = 0 this is 2^31, which fits only an unsigned word.
    const uint32_t w_old = 0x80000000u - w_new;
    const int32_t a = fx::ARM_s32_saturate_s64(fx::s64_mult_s32_u32_shift(old_samples[i], w_old, 1));
    const int32_t b = fx::ARM_s32_saturate_s64(fx::s64_mult_s32_u32_shift(new_samples[i], w_new, 1));
    out[i] = fx::ARM_s32_add_s32_s32_sat(a, b);
  }
}

}  // extern "C"
