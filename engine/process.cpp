// Frame processing: accumulation of the inputs, head rotation, rendering, output ramp.
#include <cstring>

#include "binaural/front_process.h"
#include "engine/engine_internal.h"
#include "engine/filter_sets.h"
#include "engine/kernels.h"
#include "rotation/kernels.h"

namespace ambifix::engine {
namespace {

// Completes a pending path change once the output fade-out has arrived.
void complete_path_change(ksa_amb_engine_rec *e) {
  if (e->to_stereo_pending != 1 && e->to_binaural_pending != 1) return;
  if (ksa_panner_get_status(e->output_ramp) != 0) return;
  if (e->to_binaural_pending == 1) {
    e->binaural_active = 1;
    e->to_binaural_pending = 0;
  } else {
    e->binaural_active = 0;
    e->to_stereo_pending = 0;
  }
  ksa_panner_setup(e->output_ramp, kFullGain, kRampSamples, 0);
}

// One input's frame into the bus; the callers have checked the record and its scratch.
__attribute__((noinline)) uint32_t accumulate_input(ksa_amb_engine_rec *engine, ksa_amb_input_rec *input,
                                                    int32_t *buf, int32_t **bus) {
  const uint32_t order = input->rotation.order;
  const int f = static_cast<int>(engine->cfg.frame_size);
  const int nc = static_cast<int>(input->cfg.num_channels);
  const InputScratch layout = input_scratch_for(*engine, static_cast<uint32_t>(nc));
  // Every plane a frame reads is written first in the same frame: the scratch is not cleared.
  void *base = input->scratch_base;
  int32_t *par[kRotationParams], *src[KSA_AMB_MAX_CHANNELS], *dst[KSA_AMB_MAX_CHANNELS];
  for (uint32_t k = 0; k < kRotationParams; ++k) par[k] = layout.param_plane(base, k);
  for (int c = 0; c < nc; ++c) {
    src[c] = layout.field_plane(base, static_cast<uint32_t>(c));
    dst[c] = layout.rotated_plane(base, static_cast<uint32_t>(c));
  }
  const Kernels &kern = kernels();
  ksa_buffer32_fill_panner(buf, buf, &input->ramp, f, nc);
  kern.deinterleave(src, buf, nc, f);
  // A steady orientation adds the rotated channels straight into the bus.
  const bool added = engine->sample_width == 4 && static_cast<uint32_t>(nc) == channels_of_order(order) &&
                     ambifix::rotation::rotate_accumulate_steady(bus, src, &input->rotation, f);
  if (!added) ambifix::rotation::rotate_wrapper(dst, src, par, &input->rotation, f, false);
  if (input->rotation.order > engine->rotation.pending_order)
    engine->rotation.pending_order = input->rotation.order;
  if (engine->sample_width != 4) return KSA_AMB_OUT_OF_RANGE;
  if (!added) kern.accumulate(bus, dst, nc, f, input->rotation.order == 1);
  return KSA_AMB_OK;
}

// The input loop: only the bus pointers are live here, so the accumulation below it has the
// stack to itself.
__attribute__((noinline)) uint32_t mix_inputs(ksa_amb_engine_rec *e, const ksa_amb_in_desc *in,
                                              uint32_t active) {
  const EngineScratch s = frame_scratch(*e);
  int32_t *bus[KSA_AMB_MAX_CHANNELS];
  for (uint32_t c = 0; c < KSA_AMB_MAX_CHANNELS; ++c) bus[c] = s.bus_plane(e->scratch_base, c);
  uint32_t result = KSA_AMB_OK;
  for (uint32_t m = active; m != 0;) {
    const uint32_t i = ksa_amb_get_lead_bit_index(m);
    const uint32_t r = accumulate_input(e, e->input_table[i], in->buffers[i], bus);
    m &= ~(1u << i);
    const bool pausing = test_bit(e->pausing_mask, e->pausing_mask_size, i);
    if (pausing && ksa_panner_get_status(&e->input_table[i]->ramp) == 0) {
      clear_bit(e->pausing_mask, e->pausing_mask_size, i);
      clear_bit(e->active_mask, e->active_mask_size, i);
    }
    if (!pausing) result |= r;
  }
  return result;
}

// The windows of the channels above the mix's order take in a frame of zeros. Once they have
// for as many frames as a window holds, they hold only zeros and stay as they are.
void take_in_silence(ksa_amb_engine_rec *e, uint32_t order, int f) {
  const uint32_t full = window_frames(static_cast<uint32_t>(f));
  for (uint32_t l = 1; l <= 4; ++l) {
    uint8_t &n = e->ambifix_silent_frames[l - 1];
    if (l <= order) {
      n = 0;
      continue;
    }
    if (n >= full) continue;
    for (uint32_t c = l * l; c < channels_of_order(l); ++c) {
      std::memmove(e->history[c], e->history[c] + f, sizeof(int32_t) * (kFftSize - f));
      std::memset(e->history[c] + kFftSize - f, 0, sizeof(int32_t) * f);
    }
    ++n;
  }
}

// Turns the mix against the head; then either moves the rotated channels into the windows
// (binaural) or renders them through the matrix into out (stereo). Returns the channel count.
__attribute__((noinline)) uint32_t rotate_mix(ksa_amb_engine_rec *e, int32_t *out) {
  ksa_amb_update_head_rotation_cfg(&e->rotation);
  const uint32_t k = e->rotation.num_channels;
  // The rotation reads and writes the mix's channels and parameters only.
  const EngineScratch s = frame_scratch(*e);
  void *base = e->scratch_base;
  int32_t *bus[KSA_AMB_MAX_CHANNELS], *rot[KSA_AMB_MAX_CHANNELS], *par[kRotationParams];
  for (uint32_t c = 0; c < k; ++c) {
    bus[c] = s.bus_plane(base, c);
    rot[c] = s.rotated_plane(base, c);
  }
  for (uint32_t i = 0; i < e->rotation.num_params && i < kRotationParams; ++i)
    par[i] = s.param_plane(base, i);
  const int f = static_cast<int>(e->cfg.frame_size);
  // The parameter planes are scratch that nothing reads after the rotation.
  ambifix::rotation::rotate_wrapper(rot, bus, par, &e->rotation, f, false);
  if (e->binaural_active == 1) {
    update_windows(e->history, rot, static_cast<int>(k), f);
    take_in_silence(e, e->rotation.order, f);
  } else if (e->sample_width == 4) {
    kernels().stereo(out, rot, static_cast<int>(k), f);
  }
  return k;
}

// The two binaural filters over the first k windows; the ears go interleaved into
// ears.buffer[0], or planar into both buffers. 0 or 2.
__attribute__((noinline)) uint32_t filter_binaural(ksa_amb_engine_rec *e, uint32_t k,
                                                   hrtf_filt_back_output ears, bool interleaved) {
  ambifix::binaural::front_set_active(e->front, k);  // as set id 10 with (8, k)
  const int32_t *windows[KSA_AMB_MAX_CHANNELS];
  for (int c = 0; c < KSA_AMB_MAX_CHANNELS; ++c) windows[c] = e->history[c];
  const EngineScratch s = frame_scratch(*e);
  void *base = e->scratch_base;
  int32_t *spectra[2] = {s.spectrum(base, 0), s.spectrum(base, 1)};
  // The front filter adds into the bins; nothing reads beyond them.
  for (int32_t *bins : spectra) clear_block(bins, 2 * sizeof(int32_t) * kBins);
  // With room for the transforms of all channels the front filter weighs them in one pass.
  const Region work = s.transforms();
  if (ambifix::binaural::front_process(e->front, kBins, spectra[0], spectra[1], kFftSize, windows,
                                       work.in(base), work.bytes) != 0)
    return KSA_AMB_SLOT_OR_FILTER;
  if (ambifix::binaural::back_process(e->back, e->cfg.frame_size, &ears, kBins, spectra, interleaved) != 0)
    return KSA_AMB_SLOT_OR_FILTER;
  return KSA_AMB_OK;
}

// ear[i] moves from old[i] to its own value across the frame: old's weight falls from
// (n - 1) / n to 0, the last sample is ear's own.
void crossfade_frame(int32_t *ear, const int32_t *old, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    const int64_t d = int64_t{ear[i]} - old[i];
    ear[i] = static_cast<int32_t>(old[i] + d * (i + 1) / n);
  }
}

// The ears of a binaural frame, interleaved into out (not written when the sample width is not
// 4). When the committed order's filter set is the one the front filter holds, the back filter
// writes out itself. Otherwise the frame is rendered with both sets, the old one over as many
// channels as it rendered before, and crossfaded: a change of set never steps the output.
uint32_t binaural_ears(ksa_amb_engine_rec *e, uint32_t k, int32_t *out) {
  const int32_t *set = filter_set(*e, e->rotation.order);
  const hrtf_filt_front_state &st = *e->front->header.state;
  const bool width4 = e->sample_width == 4;
  if (st.objects[0].filter[0] == set && width4) return filter_binaural(e, k, {{out, nullptr}}, true);
  const EngineScratch s = frame_scratch(*e);
  int32_t *ear0 = s.ear_output(e->scratch_base, 0), *ear1 = s.ear_output(e->scratch_base, 1);
  if (st.objects[0].filter[0] == set) return filter_binaural(e, k, {{ear0, ear1}}, false);
  // Each ear output has room for a second frame after it.
  const uint32_t f = e->cfg.frame_size;
  const uint32_t k_old = st.active_count < k ? st.active_count : k;
  if (filter_binaural(e, k_old, {{ear0 + f, ear1 + f}}, false) != 0) return KSA_AMB_SLOT_OR_FILTER;
  point_objects(e, set, k);
  if (filter_binaural(e, k, {{ear0, ear1}}, false) != 0) return KSA_AMB_SLOT_OR_FILTER;
  crossfade_frame(ear0, ear0 + f, f);
  crossfade_frame(ear1, ear1 + f, f);
  if (width4) kernels().ears(out, ear0, ear1, static_cast<int>(f));
  return KSA_AMB_OK;
}

// Head rotation, rendering, output ramp and path change, after the inputs are mixed.
uint32_t render(ksa_amb_engine_rec *e, ksa_amb_out_desc *out, uint32_t result) {
  const int f = static_cast<int>(e->cfg.frame_size);
  const uint32_t k = rotate_mix(e, out->buffer);
  if (e->binaural_active == 1) {
    if (const uint32_t r = binaural_ears(e, k, out->buffer); r != 0) return r;
    if (e->sample_width != 4) return KSA_AMB_OUT_OF_RANGE;
  } else if (e->sample_width != 4) {
    return KSA_AMB_OUT_OF_RANGE;
  }
  ksa_buffer32_fill_panner(out->buffer, out->buffer, e->output_ramp, f, 2);
  const bool pending = e->to_stereo_pending == 1 || e->to_binaural_pending == 1;
  complete_path_change(e);
  return pending ? KSA_AMB_OK : result;
}

}  // namespace
}  // namespace ambifix::engine

using namespace ambifix::engine;

extern "C" {

AMBIFIX_API uint32_t ksa_amb_process_soundfield(ksa_amb_engine_rec *engine, ksa_amb_input_rec *input,
                                                int32_t *buf, int32_t **bus) {
  if (engine == nullptr || input == nullptr || buf == nullptr || bus == nullptr) return KSA_AMB_NULL_OR_SMALL;
  // The planes and kernels cover the four field sizes, each rotated at its own order.
  const uint32_t n = input->cfg.num_channels, order = input->rotation.order;
  if (order < 1 || order > 4 || channels_of_order(order) != n || input->rotation.num_channels != n)
    return KSA_AMB_OUT_OF_RANGE;
  if (input->scratch_base == nullptr || input->scratch_size < input_scratch_requirement(*engine, n))
    return KSA_AMB_NULL_OR_SMALL;
  return accumulate_input(engine, input, buf, bus);
}

AMBIFIX_API uint32_t ksa_amb_process(ksa_amb_handle engine, uint32_t out_kind, ksa_amb_out_desc *out,
                                     uint32_t in_kind, const ksa_amb_in_desc *in) {
  if (engine == nullptr || out == nullptr || in == nullptr) return KSA_AMB_NULL_OR_SMALL;
  ksa_amb_engine_rec *e = record(engine);
  if (e->scratch_base == nullptr) return KSA_AMB_NULL_OR_SMALL;
  const uint32_t active = mask_word(e->active_mask, e->active_mask_size);
  if (mask_word(e->present_mask, e->present_mask_size) == 0 || active == 0) return KSA_AMB_NOTHING_TO_RENDER;
  if (out_kind != KSA_AMB_OUT_KIND || in_kind != KSA_AMB_IN_KIND) return KSA_AMB_OUT_OF_RANGE;
  if (out->buffer == nullptr) return KSA_AMB_NULL_OR_SMALL;
  // Refuse before anything changes: an active input needs its buffer and its scratch.
  uint32_t mixed = 0;  // bus channels the inputs add into
  for (uint32_t m = active; m != 0; m &= m - 1) {
    const uint32_t i = static_cast<uint32_t>(__builtin_ctz(m));
    const ksa_amb_input_rec *rec = e->input_table[i];
    if (rec == nullptr || in->buffers[i] == nullptr || rec->scratch_base == nullptr ||
        rec->scratch_size < input_scratch_requirement(*e, rec->cfg.num_channels))
      return KSA_AMB_NULL_OR_SMALL;
    if (rec->cfg.num_channels > mixed) mixed = rec->cfg.num_channels;
  }

  // Scratch that a step reads before it writes is the bus of the mixed channels and the
  // spectra (cleared where they are filled); every other plane is written first.
  const EngineScratch s = frame_scratch(*e);
  clear_block(s.bus_plane(e->scratch_base, 0), mixed * s.plane);
  const uint32_t result = mix_inputs(e, in, active);
  return render(e, out, result);
}

AMBIFIX_API uint32_t ksa_amb_stereo_panning_transition_update(ksa_amb_handle engine) {
  if (engine != nullptr) complete_path_change(record(engine));
  return KSA_AMB_OK;
}

}  // extern "C"
