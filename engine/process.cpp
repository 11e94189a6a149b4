// Frame processing: accumulation of the inputs, head rotation, rendering, output ramp.
#include <cstring>

#include "binaural/front_process.h"
#include "engine/engine_internal.h"
#include "engine/filter_sets.h"
#include "engine/kernels.h"
#include "rotation/kernels.h"

namespace ambifix::engine {
namespace {

// Plane c of block A (the mix bus for c < 25, the rotated mix from 25 on) or of block B.
int32_t *plane(const ksa_amb_engine_rec &e, int block, uint32_t c) {
  return reinterpret_cast<int32_t *>(static_cast<uint8_t *>(e.scratch_blocks[block].addr) +
                                     c * plane_bytes(e.cfg.frame_size));
}

int32_t *spectrum(const ksa_amb_engine_rec &e, int ear) {
  return reinterpret_cast<int32_t *>(static_cast<uint8_t *>(e.scratch_blocks[2].addr) + ear * kEarSpectrumBytes);
}

int32_t *ear_output(const ksa_amb_engine_rec &e, int ear) {
  return reinterpret_cast<int32_t *>(static_cast<uint8_t *>(e.scratch_blocks[3].addr) +
                                     ear * 2u * e.cfg.frame_size * e.sample_width);
}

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
__attribute__((noinline)) uint32_t accumulate_input(ksa_amb_engine_rec *engine,
                                                    ksa_amb_input_rec *input, int32_t *buf,
                                                    int32_t **bus) {
  const uint32_t order = input->rotation.order;
  const int f = static_cast<int>(engine->cfg.frame_size);
  const int nc = static_cast<int>(input->cfg.num_channels);
  const uint32_t plane = plane_bytes(engine->cfg.frame_size);
  auto *base = static_cast<uint8_t *>(input->scratch_base);
  clear_block(base, input->scratch_size);
  int32_t *par[24], *src[KSA_AMB_MAX_CHANNELS], *dst[KSA_AMB_MAX_CHANNELS];
  for (int k = 0; k < 24; ++k) par[k] = reinterpret_cast<int32_t *>(base + k * plane);
  for (int c = 0; c < nc; ++c) {
    src[c] = reinterpret_cast<int32_t *>(base + (24u + c) * plane);
    dst[c] = reinterpret_cast<int32_t *>(base + (24u + nc + c) * plane);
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
  int32_t *bus[KSA_AMB_MAX_CHANNELS];
  for (uint32_t c = 0; c < KSA_AMB_MAX_CHANNELS; ++c) bus[c] = plane(*e, 0, c);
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

// Turns the mix against the head; then either moves the rotated channels into the windows
// (binaural) or renders them through the matrix into out (stereo). Returns the channel count.
__attribute__((noinline)) uint32_t rotate_mix(ksa_amb_engine_rec *e, int32_t *out) {
  int32_t *bus[KSA_AMB_MAX_CHANNELS], *rot[KSA_AMB_MAX_CHANNELS], *par[24];
  for (uint32_t c = 0; c < KSA_AMB_MAX_CHANNELS; ++c) {
    bus[c] = plane(*e, 0, c);
    rot[c] = plane(*e, 0, 25u + c);
  }
  for (uint32_t k = 0; k < 24; ++k) par[k] = plane(*e, 1, k);
  ksa_amb_update_head_rotation_cfg(&e->rotation);
  const uint32_t k = e->rotation.num_channels;
  const int f = static_cast<int>(e->cfg.frame_size);
  // The parameter planes are scratch that nothing reads after the rotation.
  ambifix::rotation::rotate_wrapper(rot, bus, par, &e->rotation, f, false);
  if (e->binaural_active == 1) {
    update_windows(e->history, rot, KSA_AMB_MAX_CHANNELS, f);
  } else if (e->sample_width == 4) {
    kernels().stereo(out, rot, static_cast<int>(k), f);
  }
  return k;
}

// The two binaural filters over the first k windows, into ear0 and ear1; 0 or 2.
__attribute__((noinline)) uint32_t filter_binaural(ksa_amb_engine_rec *e, uint32_t k, int32_t *ear0,
                                                   int32_t *ear1) {
  ambifix::binaural::front_set_active(e->front, k);  // as set id 10 with (8, k)
  const int32_t *windows[KSA_AMB_MAX_CHANNELS];
  for (int c = 0; c < KSA_AMB_MAX_CHANNELS; ++c) windows[c] = e->history[c];
  // Blocks A and B (mix, rotated mix, rotation parameters) are spent by now: they hold the
  // transforms of all channels, so the front filter weighs them in one pass.
  if (ambifix::binaural::front_process(e->front, kBins, spectrum(*e, 0), spectrum(*e, 1), kFftSize, windows,
                                       e->scratch_blocks[0].addr, e->scratch_blocks[0].size + e->scratch_blocks[1].size) != 0)
    return KSA_AMB_SLOT_OR_FILTER;
  int32_t *spectra[2] = {spectrum(*e, 0), spectrum(*e, 1)};
  hrtf_filt_back_output ears{{ear0, ear1}};
  if (hrtf_filt_back_process(e->back, e->cfg.frame_size, &ears, kBins, spectra) != 0)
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

// The ears of a binaural frame. When the committed order's filter set is not the one the
// front filter holds, the frame is rendered with both, the old one over as many channels as
// it rendered before, and crossfaded: a change of set never steps the output.
uint32_t binaural_ears(ksa_amb_engine_rec *e, uint32_t k) {
  int32_t *ear0 = ear_output(*e, 0), *ear1 = ear_output(*e, 1);
  const int32_t *set = filter_set(*e, e->rotation.order);
  const hrtf_filt_front_state &st = *e->front->header.state;
  if (st.objects[0].filter[0] == set) return filter_binaural(e, k, ear0, ear1);
  // Block D holds a second pair of ears after the first.
  const uint32_t f = e->cfg.frame_size;
  const uint32_t k_old = st.active_count < k ? st.active_count : k;
  if (filter_binaural(e, k_old, ear0 + f, ear1 + f) != 0) return KSA_AMB_SLOT_OR_FILTER;
  point_objects(e, set, k);
  clear_block(e->scratch_blocks[2].addr, e->scratch_blocks[2].size);
  if (filter_binaural(e, k, ear0, ear1) != 0) return KSA_AMB_SLOT_OR_FILTER;
  crossfade_frame(ear0, ear0 + f, f);
  crossfade_frame(ear1, ear1 + f, f);
  return KSA_AMB_OK;
}

// Head rotation, rendering, output ramp and path change, after the inputs are mixed.
uint32_t render(ksa_amb_engine_rec *e, ksa_amb_out_desc *out, uint32_t result) {
  const int f = static_cast<int>(e->cfg.frame_size);
  const uint32_t k = rotate_mix(e, out->buffer);
  if (e->binaural_active == 1) {
    if (const uint32_t r = binaural_ears(e, k); r != 0) return r;
    if (e->sample_width != 4) return KSA_AMB_OUT_OF_RANGE;
    kernels().ears(out->buffer, ear_output(*e, 0), ear_output(*e, 1), f);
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

AMBIFIX_API uint32_t ksa_amb_process_soundfield(ksa_amb_engine_rec *engine,
                                                ksa_amb_input_rec *input, int32_t *buf,
                                                int32_t **bus) {
  if (engine == nullptr || input == nullptr || buf == nullptr || bus == nullptr)
    return KSA_AMB_NULL_OR_SMALL;
  // The planes and kernels cover the four field sizes, each rotated at its own order.
  const uint32_t n = input->cfg.num_channels, order = input->rotation.order;
  if (order < 1 || order > 4 || channels_of_order(order) != n ||
      input->rotation.num_channels != n)
    return KSA_AMB_OUT_OF_RANGE;
  if (input->scratch_base == nullptr || input->scratch_size < input_scratch_requirement(*engine, n))
    return KSA_AMB_NULL_OR_SMALL;
  return accumulate_input(engine, input, buf, bus);
}

AMBIFIX_API uint32_t ksa_amb_process(ksa_amb_handle engine, uint32_t out_kind,
                                     ksa_amb_out_desc *out, uint32_t in_kind,
                                     const ksa_amb_in_desc *in) {
  if (engine == nullptr || out == nullptr || in == nullptr) return KSA_AMB_NULL_OR_SMALL;
  ksa_amb_engine_rec *e = record(engine);
  if (e->scratch_base == nullptr) return KSA_AMB_NULL_OR_SMALL;
  const uint32_t active = mask_word(e->active_mask, e->active_mask_size);
  if (mask_word(e->present_mask, e->present_mask_size) == 0 || active == 0)
    return KSA_AMB_NOTHING_TO_RENDER;
  if (out_kind != KSA_AMB_OUT_KIND || in_kind != KSA_AMB_IN_KIND) return KSA_AMB_OUT_OF_RANGE;
  if (out->buffer == nullptr) return KSA_AMB_NULL_OR_SMALL;
  // Refuse before anything changes: an active input needs its buffer and its scratch.
  for (uint32_t m = active; m != 0; m &= m - 1) {
    const uint32_t i = static_cast<uint32_t>(__builtin_ctz(m));
    const ksa_amb_input_rec *rec = e->input_table[i];
    if (rec == nullptr || in->buffers[i] == nullptr || rec->scratch_base == nullptr ||
        rec->scratch_size < input_scratch_requirement(*e, rec->cfg.num_channels))
      return KSA_AMB_NULL_OR_SMALL;
  }

  clear_block(e->scratch_base, e->scratch_size);
  const uint32_t result = mix_inputs(e, in, active);
  return render(e, out, result);
}

AMBIFIX_API uint32_t ksa_amb_stereo_panning_transition_update(ksa_amb_handle engine) {
  if (engine != nullptr) complete_path_change(record(engine));
  return KSA_AMB_OK;
}

}  // extern "C"
