// Scalar reference of the 32-bit transform stages.
#include "fft/stages_ref.h"
#include "fft/kernels.h"

#include "fft/butterfly.h"

namespace ambifix::fft::ref {

// Computes the complex transform and the real split and merge one butterfly at a time, through
// range functions that whole-stage functions call over their full span. Points are interleaved re,
// im words, so point p starts at word 2 p. The first stage reads its input in bit-reversed order
// and writes contiguous groups of four; later stages run in place on that output, with the span
// growing by four each time and a radix-2 stage closing odd powers of two. The kernel table at the
// end publishes the whole-stage forms. Nothing here checks sizes, so callers must.
template <Mode M>
void first_stage_range(const int32_t *in, int32_t n, const int32_t *tw, int32_t *out, int32_t log2n,
                       int32_t begin, int32_t end) {
  const int32_t q = n / 4;
  for (int32_t i = begin; i < end; ++i) {
    // The legs are i, i + n/2, i + n/4 and i + 3n/4, an order whose reversed indices are
    // consecutive. For n = 16 and i = 1 they are 1, 9, 5, 13, which reverse to 8, 9, 10, 11.
    Cpx p0 = load(in + 2 * i), p1 = load(in + 2 * (i + 2 * q));
    Cpx p2 = load(in + 2 * (i + q)), p3 = load(in + 2 * (i + 3 * q));
    // As i is below n / 4, its two top bits are 0 and r is a multiple of 4. For n = 16, i = 1
    // gives r = 8: twiddle group 2 and output points 8 to 11. The writes jump around the buffer,
    // so out must not overlap in.
    const uint32_t r = reverse_bits(static_cast<uint32_t>(i), log2n);
    radix4<M>(p0, p1, p2, p3, tw + 6 * (r >> 2));
    int32_t *o = out + 2 * r;
    store(o, p0);
    store(o + 2, p1);
    store(o + 4, p2);
    store(o + 6, p3);
  }
}

template <Mode M>
void stage_group_range(int32_t *data, const int32_t *tw, int32_t span, int32_t j, int32_t begin,
                       int32_t end) {
  // A group covers 4 * span points of two words each: with span 4, group 1 starts at word 32,
  // which is point 16.
  int32_t *base = data + 8 * span * j;
  // Six words hold the three complex factors that all butterflies of the group share.
  const int32_t *g = tw + 6 * j;
  const int32_t d = 2 * span;
  for (int32_t o = begin; o < end; ++o) {
    int32_t *p = base + 2 * o;
    Cpx p0 = load(p), p1 = load(p + d), p2 = load(p + 2 * d), p3 = load(p + 3 * d);
    radix4<M>(p0, p1, p2, p3, g);
    store(p, p0);
    store(p + d, p1);
    store(p + 2 * d, p2);
    store(p + 3 * d, p3);
  }
}

template <Mode M>
void radix2_range(int32_t *data, int32_t n, int32_t begin, int32_t end) {
  int32_t *hi = data + 2 * (n / 2);
  // Counts words, not points: with no twiddle, real and imaginary parts go through the same sum
  // and difference.
  for (int32_t i = 2 * begin; i < 2 * end; ++i) {
    const int32_t a = data[i], b = hi[i];
    data[i] = bf_add<M>(a, b);
    hi[i] = bf_sub<M>(a, b);
  }
}

namespace {

// One bin pair of the split (forward) or merge (inverse); the high bin is stored first so that
// at k = N / 4, where both are the same bin, the low-end result remains.
template <Mode M>
void real_pair(int32_t *buf, int32_t N, const int32_t *rtw, int32_t stride, int32_t k) {
  constexpr bool inv = M != Mode::forward;
  int32_t *lo = buf + 2 * k;
  // Bins k and N / 2 - k are updated together because each result needs both old values; z and m
  // capture them before anything is stored.
  int32_t *hi = buf + 2 * (N / 2 - k);
  const Cpx z = load(lo);
  // The high bin enters conjugated. The negation saturates, so INT32_MIN becomes INT32_MAX.
  const Cpx m{hi[0], fx::ARM_s32_neg_s32_sat(hi[1])};
  Cpx fe, fo;
  if constexpr (M == Mode::inverse_wrap) {
    // The wrapping inverse skips the halving, so its results are about twice those of the scaled
    // merge and may wrap.
    fe = {wrap_add(z.re, m.re), wrap_add(z.im, m.im)};
    fo = {wrap_sub(z.re, m.re), wrap_sub(z.im, m.im)};
  } else {
    fe = {half_add(z.re, m.re), half_add(z.im, m.im)};
    fo = {half_sub(z.re, m.re), half_sub(z.im, m.im)};
  }
  // The table begins with the factor for k = 1, hence the - 1. Stride 4 and k = 1 read complex
  // entry 3, which lets a shorter transform use every fourth factor of a longer one's table.
  const Cpx t = twiddle<inv>(fo, load(rtw + 2 * (k * stride - 1)));
  hi[0] = fx::ARM_s32_add_s32_s32_sat(fe.re, t.re);
  // Conjugates back, undoing the negation applied to the high bin on reading.
  hi[1] = fx::ARM_s32_neg_s32_sat(fx::ARM_s32_add_s32_s32_sat(fe.im, t.im));
  lo[0] = fx::ARM_s32_sub_s32_s32_sat(fe.re, t.re);
  lo[1] = fx::ARM_s32_sub_s32_s32_sat(fe.im, t.im);
}

}  // namespace

// begin must be at least 1, as k = 0 would read before the table. Different k touch different
// bins, so a range can be divided between vector and scalar code.
void split_range(int32_t *buf, int32_t N, const int32_t *rtw, int32_t stride, int32_t begin, int32_t end) {
  for (int32_t k = begin; k < end; ++k) real_pair<Mode::forward>(buf, N, rtw, stride, k);
}

void split_ends(int32_t *buf, int32_t N) {
  const Cpx z = load(buf);
  // Both end bins are purely real and come from Z[0] alone: 5 + 3i gives 8 for bin 0 and 2 for bin
  // N / 2. The latter goes to words N and N + 1, so the buffer must hold N + 2 words.
  buf[0] = fx::ARM_s32_add_s32_s32_sat(z.re, z.im);
  buf[1] = 0;
  buf[N] = fx::ARM_s32_sub_s32_s32_sat(z.re, z.im);
  buf[N + 1] = 0;
}

template <Mode M>
void merge_range(int32_t *buf, int32_t N, const int32_t *rtw, int32_t stride, int32_t begin, int32_t end) {
  for (int32_t k = begin; k < end; ++k) real_pair<M>(buf, N, rtw, stride, k);
}

template <Mode M>
void merge_ends(int32_t *buf, int32_t N) {
  // Reverses split_ends by packing the two real end bins into point 0: 8 and 2 give 5 + 3i when
  // halving and 10 + 6i when wrapping.
  const int32_t x0 = buf[0], xn = buf[N];
  buf[0] = bf_add<M>(x0, xn);
  buf[1] = bf_sub<M>(x0, xn);
}

template <Mode M>
void first_stage(const int32_t *in, int32_t n, const int32_t *tw, int32_t *out, int32_t log2n) {
  first_stage_range<M>(in, n, tw, out, log2n, 0, n / 4);
}

template <Mode M>
void stage(int32_t *data, const int32_t *tw, int32_t span, int32_t groups) {
  for (int32_t j = 0; j < groups; ++j) stage_group_range<M>(data, tw, span, j, 0, span);
}

template <Mode M>
void radix2(int32_t *data, int32_t n) {
  radix2_range<M>(data, n, 0, n / 2);
}

void split(int32_t *buf, int32_t N, const int32_t *rtw, int32_t stride) {
  split_ends(buf, N);
  // The end is exclusive, so k reaches N / 4: for N = 8 the pairs are (1, 3) and (2, 2). None of
  // them touches bin 0 or N / 2, which split_ends has already replaced.
  split_range(buf, N, rtw, stride, 1, N / 4 + 1);
}

template <Mode M>
void merge(int32_t *buf, int32_t N, const int32_t *rtw, int32_t stride) {
  merge_ends<M>(buf, N);
  merge_range<M>(buf, N, rtw, stride, 1, N / 4 + 1);
}

template <Mode M>
void complex_transform(const int32_t *in, int32_t n, const int32_t *tw, int32_t *out) {
  const int32_t m = 31 - static_cast<int32_t>(fx::cl0(n));
  first_stage<M>(in, n, tw, out, m);
  int32_t span = 4, groups = n / 16;
  // For n = 128, m is 7 and two stages run, with span 4 and 8 groups, then span 16 and 2 groups.
  // For n = 4 or 8 the count is 0 and the loop is skipped.
  for (int32_t s = 0; s < m / 2 - 1; ++s, span *= 4, groups /= 4) stage<M>(out, tw, span, groups);
  // Radix-4 stages use up two bits of m each, so an odd m leaves two half-size results to join.
  if (m & 1) radix2<M>(out, n);
}

// The template bodies exist only in this source file, so each mode used elsewhere has to be
// instantiated here or linking fails.
#define AMBIFIX_FFT_REF_MODE(M)                                                                              \
  template void first_stage_range<M>(const int32_t *, int32_t, const int32_t *, int32_t *, int32_t, int32_t, \
                                     int32_t);                                                               \
  template void stage_group_range<M>(int32_t *, const int32_t *, int32_t, int32_t, int32_t, int32_t);        \
  template void radix2_range<M>(int32_t *, int32_t, int32_t, int32_t);                                       \
  template void first_stage<M>(const int32_t *, int32_t, const int32_t *, int32_t *, int32_t);               \
  template void stage<M>(int32_t *, const int32_t *, int32_t, int32_t);                                      \
  template void radix2<M>(int32_t *, int32_t);                                                               \
  template void complex_transform<M>(const int32_t *, int32_t, const int32_t *, int32_t *);
AMBIFIX_FFT_REF_MODE(Mode::forward)
AMBIFIX_FFT_REF_MODE(Mode::inverse_scaled)
AMBIFIX_FFT_REF_MODE(Mode::inverse_wrap)
#undef AMBIFIX_FFT_REF_MODE

template void merge_range<Mode::inverse_scaled>(int32_t *, int32_t, const int32_t *, int32_t, int32_t,
                                                int32_t);
// Merge is instantiated for the two inverse modes only, matching the two merge slots of the table.
template void merge_range<Mode::inverse_wrap>(int32_t *, int32_t, const int32_t *, int32_t, int32_t, int32_t);
template void merge_ends<Mode::inverse_scaled>(int32_t *, int32_t);
template void merge_ends<Mode::inverse_wrap>(int32_t *, int32_t);
template void merge<Mode::inverse_scaled>(int32_t *, int32_t, const int32_t *, int32_t);
template void merge<Mode::inverse_wrap>(int32_t *, int32_t, const int32_t *, int32_t);

namespace {
using enum Mode;
}  // namespace

// Entries stand in the order of the Mode values, and merge starts at inverse_scaled; reordering
// either side would silently select the wrong arithmetic. constinit guarantees that the table is
// filled before any dynamic initialisation runs. The closing null says this tier has no shifted
// 256-point kernel, so that pointer must be tested before use.
extern constinit const Kernels kKernels{
    {complex_transform<forward>, complex_transform<inverse_scaled>, complex_transform<inverse_wrap>},
    {first_stage<forward>, first_stage<inverse_scaled>, first_stage<inverse_wrap>},
    {stage<forward>, stage<inverse_scaled>, stage<inverse_wrap>},
    {radix2<forward>, radix2<inverse_scaled>, radix2<inverse_wrap>},
    split,
    {merge<inverse_scaled>, merge<inverse_wrap>},
    nullptr,
};

}  // namespace ambifix::fft::ref
