// The engine's and the inputs' scratch blocks, each from one description: the regions in
// order, their sizes and offsets, and the block size a host is told.
#pragma once

#include <cstdint>

#include "ambifix/engine.h"

namespace ambifix::engine {

constexpr uint32_t round8(uint32_t n) { return (n + 7u) & ~7u; }
// Bytes of one channel plane of F samples.
constexpr uint32_t plane_bytes(uint32_t frame_size) { return round8(4u * frame_size); }

constexpr uint32_t kFieldChannels = KSA_AMB_MAX_CHANNELS;  // channels of an order-4 field
constexpr uint32_t kRotationParams = 24;                   // 6 per order, order 4 at most
constexpr uint32_t kEarSpectrumBytes = 2048;

// A run of bytes inside a scratch block.
struct Region {
  uint32_t offset;
  uint32_t bytes;
  constexpr uint32_t end() const { return offset + bytes; }
  template <class T = int32_t>
  T *in(void *base) const {
    return reinterpret_cast<T *>(static_cast<uint8_t *>(base) + offset);
  }
};

// Places regions one after another, each at a multiple of 8 bytes from the block's start.
class Packer {
 public:
  constexpr Region next(uint32_t bytes) {
    const Region r{end_, bytes};
    end_ = round8(end_ + bytes);
    return r;
  }
  constexpr uint32_t end() const { return end_; }

 private:
  uint32_t end_ = 0;
};

// The engine's scratch, in this order.
struct EngineScratch {
  uint32_t plane;       // bytes of one channel plane
  uint32_t ear_stride;  // bytes from the left ear's output to the right's
  Region bus;           // kFieldChannels planes: the inputs' mix, channel c in plane c
  Region rotated;       // kFieldChannels planes: the mix turned against the head
  Region params;        // kRotationParams planes: per-sample rotation parameters while the head turns
  Region spectra;       // the left and the right ear spectrum, kEarSpectrumBytes each
  Region ears;          // the two planar ear outputs, each with room for a second frame after it
  Region front;         // the front filter's own scratch
  Region back;          // the back filter's own scratch
  uint32_t total;

  // The mix and its rotation are spent once the rotated channels are in the windows: the front
  // filter keeps the transforms of all channels there.
  constexpr Region transforms() const { return {bus.offset, params.end() - bus.offset}; }

  int32_t *bus_plane(void *base, uint32_t c) const { return bus.in(base) + c * plane / 4; }
  int32_t *rotated_plane(void *base, uint32_t c) const { return rotated.in(base) + c * plane / 4; }
  int32_t *param_plane(void *base, uint32_t k) const { return params.in(base) + k * plane / 4; }
  int32_t *spectrum(void *base, uint32_t ear) const { return spectra.in(base) + ear * kEarSpectrumBytes / 4; }
  int32_t *ear_output(void *base, uint32_t ear) const { return ears.in(base) + ear * ear_stride / 4; }
};

constexpr EngineScratch engine_scratch(uint32_t frame_size, uint32_t sample_width, uint32_t front_bytes,
                                       uint32_t back_bytes) {
  EngineScratch s{};
  Packer p;
  s.plane = plane_bytes(frame_size);
  s.ear_stride = 2u * frame_size * sample_width;
  s.bus = p.next(kFieldChannels * s.plane);
  s.rotated = p.next(kFieldChannels * s.plane);
  s.params = p.next(kRotationParams * s.plane);
  s.spectra = p.next(2u * kEarSpectrumBytes);
  s.ears = p.next(round8(2u * s.ear_stride));
  s.front = p.next(front_bytes);
  s.back = p.next(back_bytes);
  s.total = p.end();
  return s;
}

// The record's scratch_blocks: the mix with its rotation, the parameters, the spectra, the
// ear outputs.
enum ScratchBlock : uint32_t { kBlockMix, kBlockParams, kBlockSpectra, kBlockEars, kScratchBlocks };

// An input's scratch, in this order. The requirement has always counted kInputReservePlanes
// planes beyond the ones a frame uses; they stay in it so that hosts sizing by it see no
// change, and nothing reads or writes them.
constexpr uint32_t kInputReservePlanes = 126;

struct InputScratch {
  uint32_t plane;
  Region params;   // kRotationParams planes: per-sample parameters of the input's own turn
  Region field;    // N planes: the de-interleaved frame, with headroom
  Region rotated;  // N planes: the field turned by the input's own orientation
  Region reserve;  // kInputReservePlanes planes, unused
  uint32_t total;

  int32_t *param_plane(void *base, uint32_t k) const { return params.in(base) + k * plane / 4; }
  int32_t *field_plane(void *base, uint32_t c) const { return field.in(base) + c * plane / 4; }
  int32_t *rotated_plane(void *base, uint32_t c) const { return rotated.in(base) + c * plane / 4; }
};

constexpr InputScratch input_scratch(uint32_t frame_size, uint32_t num_channels) {
  InputScratch s{};
  Packer p;
  s.plane = plane_bytes(frame_size);
  s.params = p.next(kRotationParams * s.plane);
  s.field = p.next(num_channels * s.plane);
  s.rotated = p.next(num_channels * s.plane);
  s.reserve = p.next(kInputReservePlanes * s.plane);
  s.total = p.end();
  return s;
}

// The sizes hosts have always been told, for the one frame the configuration admits.
static_assert(engine_scratch(96, 4, 3088, 2048).total == 1536 + 74 * 384 + 4096 + 3088 + 2048);
static_assert(engine_scratch(96, 4, 3088, 2048).transforms().bytes == 74 * 384);
static_assert(input_scratch(96, 25).total == 384 * (150 + 2 * 25));
static_assert(input_scratch(96, 4).total == 384 * (150 + 2 * 4));

}  // namespace ambifix::engine
