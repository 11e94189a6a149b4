// Calls the toolkit's entry points with arbitrary arguments: every scalar operation with any
// operands and shift counts, every division with any divisor, the transforms at every size
// they support, the ramps, filters, rotation helpers and bounded copies over guarded buffers.
// The sanitizers catch undefined behaviour; the checks below hold the published fixed results
// (zero divisors, shift counts beyond the word) and the buffers' guards.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ambifix/ambifix.h"
#include "support/isa.h"
#include "testkit/fuzz_check.h"
#include "testkit/guarded.h"

using ambifix_test::Guarded;

namespace {

constexpr const char *kFuzzTarget = "fuzz_toolkit";

// Number from 0 to 23 of the group of calls under way. The main loop sets it before it calls the
// group, so a failure in the middle of a group still finds that group's number here. It is -1
// until the first pick of the process.
int g_step = -1;
volatile uint64_t g_sink;  // keeps results alive

// Folds the values into g_sink from left to right, h = h * 31 + v, in unsigned arithmetic that may
// wrap. Starting from 0, sink(2, -1) gives 2 and then 62 - 1 = 61. C++ leaves open the order in
// which the arguments of one call are evaluated, so calls placed in one sink line must not rely on
// running from left to right.
template <class... T>
void sink(T... v) {
  // The volatile is read once here and written once at the end; the steps between work on a local
  // copy.
  uint64_t h = g_sink;
  ((h = h * 31u + static_cast<uint64_t>(static_cast<int64_t>(v))), ...);
  g_sink = h;
}

// Draws a value of T that leans towards the edges. Of the eight picks, 0 to 3 give the minimum,
// the maximum, a number from -2 to 2 and a single set bit; 4 to 7 share the default, so about half
// of the values are plain input. Once the input has run out, FuzzedDataProvider returns the low
// end of a range, which makes this the minimum of T.
template <class T>
T edgy(FuzzedDataProvider &fdp) {
  using U = std::make_unsigned_t<T>;
  switch (fdp.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: return std::numeric_limits<T>::min();
    case 1: return std::numeric_limits<T>::max();
    case 2: return static_cast<T>(fdp.ConsumeIntegralInRange<int>(-2, 2));
    // The shift is done on the unsigned type so that the top bit can be reached: for int32_t a
    // shift by 31 gives INT32_MIN.
    case 3: return static_cast<T>(static_cast<U>(1) << fdp.ConsumeIntegralInRange<int>(0, sizeof(T) * 8 - 1));
    default: return fdp.ConsumeIntegral<T>();
  }
}
// A shift count: mostly the working range, often the edges beyond it, sometimes any word.
int32_t count(FuzzedDataProvider &fdp) {
  // Picks 2 and 3 both fall to the default. The range of 40 crosses the word size at 31 and 32,
  // and the range of 300 crosses 255, the last count for which scalar() checks a saturated shift.
  switch (fdp.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return fdp.ConsumeIntegralInRange<int32_t>(-40, 40);
    case 1: return fdp.ConsumeIntegralInRange<int32_t>(-300, 300);
    default: return edgy<int32_t>(fdp);
  }
}

// A xorshift generator that fills whole buffers from one 64-bit seed, so that a large block does
// not use up the fuzz input. The state must not be 0, because the three steps map 0 to 0 and the
// stream would stay there; the entry point sets the lowest bit of the seed for this reason.
struct Noise {
  uint64_t s;
  int32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    // The top six bits choose the kind of value, so INT32_MIN and INT32_MAX each come up about
    // once in 64 draws.
    switch (s >> 58) {
      case 0: return INT32_MIN;
      case 1: return INT32_MAX;
      // Bits 40 to 43 give an arithmetic right shift of 0 to 15, which mixes loud and quiet
      // samples: a low word of 0x40000000 with a shift of 15 becomes 32768.
      default: return static_cast<int32_t>(static_cast<uint32_t>(s)) >> ((s >> 40) & 15);
    }
  }
};

// Clamps in 128 bits and narrows afterwards, so that the comparison sees the full value.
int32_t sat32(__int128 v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// Runs one of nine groups of scalar operations on a shared set of operands, drawn up front for all
// groups alike. Results that are fixed by a plain rule are compared with a model; the others go to
// sink(), where the sanitizers are what can fail them.
void scalar(FuzzedDataProvider &fdp, int which) {
  const int32_t a = edgy<int32_t>(fdp), b = edgy<int32_t>(fdp);
  const int64_t A = edgy<int64_t>(fdp), B = edgy<int64_t>(fdp);
  const int16_t s = edgy<int16_t>(fdp), t = edgy<int16_t>(fdp);
  const int32_t n = count(fdp);
  // Half of the formats lie between -2 and 33, just past both ends of the 0 to 31 that a word
  // allows; the other half can be any word.
  const int32_t q = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<int32_t>(-2, 33) : edgy<int32_t>(fdp);
  int16_t e16 = 0;
  switch (which) {
    case 0: {  // saturating shifts, checked where the rule is plain
      const int32_t l = ARM_s32_shl_s32_sat(a, n), r = ARM_s32_shr_s32_sat(a, n);
      // Within the word both shifts have an exact model. For a = 0x40000000 and n = 1 the left
      // shift would be 2^31, which clamps to INT32_MAX, while the right shift gives 0x20000000.
      if (n >= 0 && n <= 31) {
        FUZZ_CHECK(l == sat32(static_cast<__int128>(a) << n));
        FUZZ_CHECK(r == (a >> n));
      } else if (n >= 32 && n <= 255) {
        // From 32 to 255 a right shift leaves the sign alone, -1 or 0, and a left shift saturates
        // by sign, except that 0 stays 0. Negative counts and counts above 255 have no expected
        // value here and are merely run.
        FUZZ_CHECK(r == (a < 0 ? -1 : 0));
        FUZZ_CHECK(l == (a == 0 ? 0 : a < 0 ? INT32_MIN : INT32_MAX));
      }
      sink(ARM_s16_shl_s16_sat(s, n), ARM_s16_shr_s16_sat(s, n), s32_shl_s32_rnd_sat(a, n),
           L_shift_r(a, static_cast<int16_t>(n)), s16_shl_s16_sat_rnd(s, n), v64_vasrh_v64(A, n));
      // These take the count as unsigned, so a negative n arrives as a very large one: -1 becomes
      // 4294967295.
      sink(s32_accu_asr_s32_imm5(a, b, static_cast<uint32_t>(n)),
           s32_accu_asl_s32_imm5(a, b, static_cast<uint32_t>(n)),
           s32_bitrev_s32(static_cast<uint32_t>(a), n));
      break;
    }
    case 1:
      // The casts reinterpret the same bits as unsigned, so t = -1 is multiplied as 65535 in the
      // u16 forms. The count n is passed on without any limit.
      sink(s64_mult_s16_s16_shift(s, t, n), s64_mult_s16_u16_shift(s, static_cast<uint16_t>(t), n),
           static_cast<int64_t>(s64_mult_u16_u16_shift(static_cast<uint16_t>(s), static_cast<uint16_t>(t),
                                                       static_cast<uint32_t>(n))),
           s64_mult_s32_s16_shift(a, s, n), s64_mult_s32_u16_shift(a, static_cast<uint16_t>(s), n),
           s64_mult_u32_s16_shift(static_cast<uint32_t>(a), s, n),
           s64_mult_s32_u32_shift(a, static_cast<uint32_t>(b), n), s64_mult_s32_s32_shift(a, b, n),
           s64_mult_lp_s32_s32_shift(a, b, n), s64_mult_lp_s32_u32_shift(a, static_cast<uint32_t>(b), n),
           s64_mac_s64_s16_s16_shift(A, s, t, n), s64_mac_s64_s16_s16_shift_sat(A, s, t, n),
           c32_mult_c32_s16_shift_sat(a, s, n), c32_mult_c32_s32_shift_sat(a, b, n),
           c64_mult_c64_s16_shift_sat(A, s, n));
      break;
    case 2:  // divisions by anything, with the published results for a zero divisor
      if (b == 0) {
        // Each condition leaves out the numerators for which no result is asserted: INT32_MIN in
        // the first check, and zero and INT32_MIN in the two audio_divide_sp checks below.
        if (a != INT32_MIN) FUZZ_CHECK(divide_int32_qx(a, 0, q) == (a == 0 ? 0 : -1));
        FUZZ_CHECK(divide_dp(A, 0, q) == 0);
        if (a > 0) FUZZ_CHECK(audio_divide_sp(a, 0, q) == INT32_MAX);
        if (a < 0 && a != INT32_MIN) FUZZ_CHECK(audio_divide_sp(a, 0, q) == INT32_MIN);
        if (a != 0) {
          // The expected value depends on q and not on the sign or size of a. It is 0x7FFF0000 for
          // q of 0 or less, 1 << 30 for q = 1, 1 << 16 for q = 15, and 0 from q = 16 on.
          const int32_t want = q <= 0 ? 0x7FFF0000 : q <= 15 ? (1 << (31 - q)) : 0;
          FUZZ_CHECK(s32_div_s32_s32_sat(a, 0, q) == want);
        }
      }
      // Both approximate routines answer -1 for a divisor of zero and for a negative one alike, so
      // b = 0 passes through this block as well as the one above.
      if (b < 1) {
        FUZZ_CHECK(dsplib_approx_invert(b) == -1);
        FUZZ_CHECK(dsplib_approx_divide(a, b) == -1);
      }
      // The same divisions run again with b as drawn, zero and INT32_MIN included, and the results
      // are left unchecked.
      sink(ARM_s16_div_s16_s16_sat(s, t), divide_int32_qx(a, b, q), divide_qx(a, b, q), divide_int32(a, b),
           s32_div_s32_s32_normalized(a, b, &e16), e16, s32_div_s32_s32_sat(a, b, q),
           audio_divide_sp(a, b, q), divide_dp(A, B, q), dsplib_approx_invert(a), dsplib_approx_divide(a, b),
           dsplib_newtons_invert(a));
      break;
    case 3: {
      // Unlike the q of the divisions, both formats are kept within 0 to 31 here, while the
      // argument a stays arbitrary.
      const int32_t qin = fdp.ConsumeIntegralInRange<int32_t>(0, 31),
                    qout = fdp.ConsumeIntegralInRange<int32_t>(0, 31);
      sink(sqrt_compute(a, qin, qout), ARM_sqrt_compute(a, qin, qout), sqrt_compute_Nth(a, qin, qout),
           log_compute(a, qin, qout, s), ARM_log_compute(a, qin, qout, s), exp_compute(a, qin, qout, s),
           exp_compute_variable_q(a, qin, &e16, s), e16, inv_sqrt_65(a), log2_lut(A), log10_fixed(a),
           dsplib_log10(a), exp10_fixed(a), dsplib_exp10(a), dsplib_sin(a), dsplib_cos(a), dsplib_atan(s));
      break;
    }
    case 4:
      sink(ARM_s16_saturate_s32(a), ARM_s32_saturate_s64(A), ARM_s16_round_s32_sat(a),
           s16_extract_s64_h_rnd(A), s16_extract_s64_h_sat(A), ARM_s32_add_s32_s32_sat(a, b),
           ARM_s32_sub_s32_s32_sat(a, b), ARM_s16_add_s16_s16_sat(a, b), ARM_s16_sub_s16_s16_sat(a, b),
           s16_add_s16_s16_sat(s, t), s16_sub_s16_s16_sat(s, t), ARM_s32_neg_s32_sat(a),
           ARM_u16_abs_s16_sat(s), u32_abs_s32_sat(a), ARM_s16_norm_s32(a), ARM_s16_norm_s16(s),
           s16_norm_s64(A), cl0(a), s32_cl0_s32(static_cast<uint32_t>(a)), s32_cl1_s32(a),
           s32_cl0_s64(static_cast<uint64_t>(A)), s32_cl1_s64(A));
      break;
    case 5:
      // a ^ b serves as a third operand without taking more bytes from the input.
      sink(ARM_s32_mult_s32_s16_rnd_sat(a, s), s32_mls_s32_s16_sat(a, s), s32_mult_s32_s32_rnd_sat(a, b),
           ARM_s64_mult_s32_s32(a, b), s64_mac_s32_s32(A, a, b), s64_mac_s64_s16_s16_s1(A, s, t),
           s32_mac_s32_s32_s1_sat(a, b, a ^ b), s32_mac_s32_s32_s1_rnd_sat(a, b, a ^ b),
           s32_mac_s32_s16_s16_sat(a, s, t), s32_msu_s32_s16_s16_sat(a, s, t),
           s16_mac_s32_s16_s16_sat_rnd(a, s, t), s16_msu_s32_s16_s16_sat_rnd(a, s, t),
           ARM_s32_mult_s16_s16_shift_sat(s, t), s16_mult_s16_s16_shift_sat(s, t));
      break;
    case 6:
      sink(c32_add_c32_c32_sat(a, b), c32_sub_c32_c32_sat(a, b), c32_avrg_c32_c32_rnd(a, b),
           c32_avrg_c32_c32neg_rnd(a, b), s32_complex_conjugate_sat_s32(a), c32_mult_c32_c32(a, b),
           c32_mult_c32_c32conj(a, b), s32_complex_mult_rnd_sat_s32_s32(a, b), c64_mult_c32_c32(a, b),
           c64_mult_c32_s16_sat(a, s), c64_mult_c64_c32_rnd_sat(A, a), c64_mult_c64_c32_rnd_sat_q6(A, a),
           s64_complex_mult_rnd_sat_s64_s32(A, a), s64_complex_average_s64_s64(A, B),
           s64_complex_neg_average_s64_s64_sat(A, B), v64_vaddh_v64_v64_sat(A, B),
           v64_vsubh_v64_v64_sat(A, B), v64_vmpyh_v32_v32_sat(a, b), s64_vrmpyhacc_v64_v64(A, B, A ^ B),
           s64_vrmpywehacc_v64_v64(A, B, A), s64_vrmpywohacc_v64_v64(A, B, B), L_cmult32x16(A, a),
           L_mac_cmult32x16(A, B, a), L_cmult32x32r_asm(A, B), L_Vavg_asm(A, B), L_Vnavg_asm(A, B));
      break;
    case 7: {
      // The clip functions work through pointers, and s and a are const because the rest of the
      // group reads them, so they get copies. The copies go to the sink as well, since they may
      // have been changed.
      int16_t v16 = s;
      int32_t v32 = a;
      sink(clip_16(&v16, b, q), clip_32(&v32, b, q), v16, v32,
           changed(static_cast<uint32_t>(a), static_cast<uint32_t>(b)), change_if_valid(a, b),
           ksa_local_mult(a, b), s32_mult_s32_s32_shr28(a, b),
           static_cast<int64_t>(high_precision_calculate_interpolation_2048(
               fdp.ConsumeBool() ? static_cast<uint32_t>(a) & 2047u : static_cast<uint32_t>(a),
               static_cast<uint32_t>(b), static_cast<uint32_t>(q))));
      sink(high_precision_acos(a), high_precision_sin(A), high_precision_atan2(a, b));
      // Starts at 0 so that the sink reads a defined value even if rolloff_gain leaves it alone.
      int32_t gain = 0;
      sink(rolloff_gain(&gain, a, b, q, static_cast<uint32_t>(n)), gain);
      break;
    }
    case 8: {  // packing, plain products and the overflow flag pair
      const auto us = static_cast<uint16_t>(t);
      // The plain products must be exact, and the widest cases still fit their result types:
      // -32768 * -32768 is 2^30, -32768 * 65535 is -2147450880, and 65535 * 65535 fits in an
      // unsigned word. The model widens each operand before it multiplies.
      FUZZ_CHECK(ARM_s32_mult_s16_s16(s, t) == int32_t{s} * t);
      FUZZ_CHECK(ARM_s32_mult_s16_u16(s, us) == int32_t{s} * int32_t{us});
      FUZZ_CHECK(ARM_u32_mult_u16_u16(static_cast<uint16_t>(s), us) ==
                 uint32_t{static_cast<uint16_t>(s)} * us);
      FUZZ_CHECK(ARM_s64_mult_s32_s16(a, s) == int64_t{a} * s);
      FUZZ_CHECK(u64_mult_u32_u32(static_cast<uint32_t>(a), static_cast<uint32_t>(b)) ==
                 uint64_t{static_cast<uint32_t>(a)} * static_cast<uint32_t>(b));
      // The halves are taken as signed 16-bit numbers: a = 0x00018000 gives -32768 for the low
      // half and 1 for the high half.
      FUZZ_CHECK(ARM_s16_extract_s32_l(a) == static_cast<int16_t>(static_cast<uint32_t>(a)));
      FUZZ_CHECK(ARM_s16_extract_s32_h(a) == static_cast<int16_t>(static_cast<uint32_t>(a) >> 16));
      sink(s32_deposit_s16_l(s), s32_deposit_s16_h(s), c32_complex_s16_s16(s, t), s32_complex_s16_s16(s, t),
           v64_vsplath_s32(a));
      // The two packing functions must agree bit for bit on the same pair.
      FUZZ_CHECK(c32_complex_s16_s16(s, t) == s32_complex_s16_s16(s, t));
      // These calls share the overflow flag and may run in any order within the argument list, so
      // their results are sunk and not compared.
      sink(setOverflow(), isOverflow(), clearOverflow(), isOverflow(), popOverflow(), isOverflow());
      break;
    }
    default: break;
  }
}

// Runs the transforms at sizes they support, on noise in guarded buffers. The samples that come
// out are not compared with a reference; what is checked is that the guards hold, that the forward
// 32-bit transforms keep their input, and that two words of the real spectrum are zero. Sizes
// outside the contract belong to hostile_sizes().
void transforms(FuzzedDataProvider &fdp, Noise &noise, int which) {
  static constexpr int32_t kComplex[] = {16, 32, 64, 128, 256, 512, 1024};
  static constexpr int32_t kReal[] = {32, 64, 128, 256, 512, 1024};
  switch (which) {
    case 0: {  // complex 32-bit transforms; the input stays as it was
      const int32_t n = kComplex[fdp.ConsumeIntegralInRange<int>(0, 6)];
      // A complex point takes two words, so 16 points need 32.
      Guarded<int32_t> in(2 * n, "fft in"), out(2 * n, "fft out");
      for (auto &v : in) v = noise.next();
      // A copy from before the call, since these transforms write to a separate output and must
      // leave the input as it was.
      const std::vector<int32_t> keep = in.vec();
      const int k = fdp.ConsumeIntegralInRange<int>(0, 2);
      if (k == 0)
        cmplxfft32x32(in.data(), n, FFT32X32_TWIDDLES, out.data());
      else if (k == 1)
        cmplxifft32x32_scaled(in.data(), n, FFT32X32_TWIDDLES, out.data());
      else
        cmplxifft32x32(in.data(), n, FFT32X32_TWIDDLES, out.data());
      FUZZ_CHECK(in.vec() == keep);
      FUZZ_CHECK(in.intact() && out.intact());
      break;
    }
    case 1: {  // real 32-bit transforms
      const int32_t n = kReal[fdp.ConsumeIntegralInRange<int>(0, 5)];
      // The real transforms step through a factor table laid out for 1024 points, so n * stride is
      // 1024 for each size in kReal: n = 256 gives a stride of 4.
      const int16_t stride = static_cast<int16_t>(1024 / n);
      // The spectrum of n real samples has n / 2 + 1 complex bins, hence n + 2 words: 34 words for
      // n = 32.
      Guarded<int32_t> sig(n, "signal"), freq(n + 2, "spectrum");
      for (auto &v : sig) v = noise.next();
      const std::vector<int32_t> keep = sig.vec();
      Tulvek_rfft_32x32(sig.data(), n, FFT32X32_TWIDDLES, RFFT32X32_TWIDDLES, stride, freq.data());
      FUZZ_CHECK(sig.vec() == keep);
      // Words 1 and n + 1 are the imaginary parts of the first and last bins, which are zero for a
      // real signal.
      FUZZ_CHECK(freq[1] == 0 && freq[n + 1] == 0);
      // Half of the time the inverse gets noise in place of the forward result, which includes
      // spectra that no real signal has, such as ones with non-zero imaginary parts in the end
      // bins.
      if (fdp.ConsumeBool())
        for (auto &v : freq) v = noise.next();
      if (fdp.ConsumeBool())
        Tulvek_rifft_32x32_scaled(freq.data(), n, FFT32X32_TWIDDLES, RFFT32X32_TWIDDLES, stride, sig.data());
      else
        Tulvek_rifft_32x32(freq.data(), n, FFT32X32_TWIDDLES, RFFT32X32_TWIDDLES, stride, sig.data());
      // The inverse has written over the signal by now, so the earlier copy no longer applies and
      // the guards are what is left to check.
      FUZZ_CHECK(sig.intact() && freq.intact());
      break;
    }
    case 2: {  // 16-bit family, sizes 4 to 256 words
      // The size counts 16-bit words and a complex point takes two, which is why the stage count
      // passed below is lg - 1: 256 words are 128 points and 7 stages.
      const int lg = fdp.ConsumeIntegralInRange<int>(2, 8);
      const int32_t size = 1 << lg;
      Guarded<int16_t> d(size, "fft16");
      // Takes the high half of the noise word, so its extremes become the 16-bit extremes:
      // INT32_MIN turns into -32768.
      for (auto &v : d) v = static_cast<int16_t>(noise.next() >> 16);
      const int32_t dir = fdp.ConsumeBool() ? 1 : edgy<int32_t>(fdp);
      // fft1 and fft1r receive its address. For c_fft and r_fft it stays 0, and the sink still
      // reads a defined value.
      int16_t e = 0;
      switch (fdp.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: c_fft(d.data(), size, lg - 1, dir); break;
        case 1: r_fft(d.data(), size, lg - 1, dir); break;
        case 2: fft1(d.data(), size, dir, &e); break;
        default: fft1r(d.data(), size, dir, &e); break;
      }
      FUZZ_CHECK(d.intact());
      sink(e);
      break;
    }
    case 3: {  // stage building blocks at the counts they are meant for
      const int32_t n = kComplex[fdp.ConsumeIntegralInRange<int>(0, 6)];
      int lg = 0;
      while ((1 << lg) < n) ++lg;
      Guarded<int32_t> in(2 * n, "stage in"), data(2 * n + 4, "stage data");
      for (auto &v : in) v = noise.next();
      for (auto &v : data) v = noise.next();
      Guarded<int16_t> tw16(2 * 768, "twiddles16");
      // The stages with 16-bit factors get the high halves of the 32-bit table, 768 pairs in all.
      for (int i = 0; i < 2 * 768; ++i) tw16[i] = static_cast<int16_t>(FFT32X32_TWIDDLES[i] >> 16);
      // The span is a power of four and groups follows from it, so that 4 * span * groups equals n
      // and the stage covers the buffer's n points exactly. For n = 32, lg is 5 and the exponent
      // is 0 or 1: span 1 goes with 8 groups, span 4 with 2.
      const int32_t span = 1 << (2 * fdp.ConsumeIntegralInRange<int>(0, (lg - 2) / 2));
      const int32_t groups = n / (4 * span);
      switch (fdp.ConsumeIntegralInRange<int>(0, 13)) {
        case 0: fftRadix4Stage1_32x32_neon(in.data(), n, FFT32X32_TWIDDLES, data.data(), lg); break;
        case 1: ifftRadix4Stage1_32x32_neon(in.data(), n, FFT32X32_TWIDDLES, data.data(), lg); break;
        case 2: ifftRadix4Stage1_32x32_neon_noscale(in.data(), n, FFT32X32_TWIDDLES, data.data(), lg); break;
        case 3: fftRadix4Stage_32x32_neon(data.data(), FFT32X32_TWIDDLES, span, groups); break;
        case 4: ifftRadix4Stage_32x32_neon(data.data(), FFT32X32_TWIDDLES, span, groups); break;
        case 5: ifftRadix4Stage_32x32_neon_noscale(data.data(), FFT32X32_TWIDDLES, span, groups); break;
        case 6:
          // The three calls run in place one after the other, so the second and third work on what
          // the one before left behind.
          fftRadix2Stage_neon(data.data(), n);
          ifftRadix2Stage_neon(data.data(), n);
          ifftRadix2Stage_neon_noscale(data.data(), n);
          break;
        case 7:
          fftRadix4Stage1(in.data(), n, tw16.data(), data.data());
          ifftRadix4Stage1(in.data(), n, tw16.data(), data.data());
          break;
        case 8:
          fftRadix4Stage1_32x32(in.data(), n, FFT32X32_TWIDDLES, data.data());
          ifftRadix4Stage1_32x32(in.data(), n, FFT32X32_TWIDDLES, data.data());
          break;
        case 9:
          // Of the powers of four, 1 is the odd one. These stages take even spans, the same rule
          // that hostile_sizes() uses for them, so a span of 1 is skipped.
          if (span % 2 == 0) {
            fftRadix4Stage(data.data(), tw16.data(), span, groups);
            ifftRadix4Stage(data.data(), tw16.data(), span, groups);
            fftRadix4Stage_32x32(data.data(), FFT32X32_TWIDDLES, span, groups);
            ifftRadix4Stage_32x32(data.data(), FFT32X32_TWIDDLES, span, groups);
          }
          break;
        case 10:
          fftRadix2Stage(data.data(), n);
          ifftRadix2Stage(data.data(), n);
          break;
        case 11: {
          // The split step works on a real length of twice the complex one. For n = 16, N is 32
          // and the stride 32; for n = 1024, N is 2048 and the stride comes out as 0, a case that
          // the test on the next line keeps away from the calls.
          const int32_t N = 2 * n, stride = static_cast<int16_t>(1024 / N);
          if (N <= 1024) {
            Guarded<int32_t> buf(N + 2, "split");
            for (auto &v : buf) v = noise.next();
            rfftStage_32x32_neon(buf.data(), N, RFFT32X32_TWIDDLES, static_cast<int16_t>(stride));
            rifftStage_32x32_neon(buf.data(), N, RFFT32X32_TWIDDLES, static_cast<int16_t>(stride));
            rifftStage_32x32_neon_noscale(buf.data(), N, RFFT32X32_TWIDDLES, static_cast<int16_t>(stride));
            FUZZ_CHECK(buf.intact());
          }
          break;
        }
        case 12: {
          // Each element joins two noise words. Both pass through uint32_t first, so that the sign
          // of the low word does not spread into the high half.
          int64_t x[4];
          for (auto &v : x)
            v = static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(noise.next())) << 32 |
                                     static_cast<uint32_t>(noise.next()));
          // The butterflies work in place on the same four elements, so each one takes the output
          // of the one before it as its input.
          ButterflyRadix2_32x16(x);
          ifftButterflyRadix2_32x16(x);
          ButterflyRadix4_32x16(x);
          ButterflyRadix2Scaled_32x16(x);
          ifftButterflyRadix2Scaled_32x16(x);
          ButterflyRadix4Scaled_32x16(x);
          ifftButterflyRadix4_32x16(x);
          ifftButterflyRadix4Scaled_32x16(x);
          ifftButterflyRadix4Scaled_32x16_asm(x);
          ifftButterflyRadix2Scaled_32x16_asm(x);
          int32_t c[4];
          for (auto &v : c) v = noise.next();
          ButterflyRadix2Scaled(c);
          ButterflyRadix4Scaled(c);
          ifftButterflyRadix2(c);
          ifftButterflyRadix4(c);
          sink(x[0], c[0]);
          break;
        }
        default: break;
      }
      FUZZ_CHECK(in.intact() && data.intact() && tw16.intact());
      break;
    }
    default: break;
  }
}

// Transform and stage calls with any size, count and stride over buffers that hold the largest
// size each one accepts: the guards stay intact, and a size the call refuses leaves every
// buffer as it was.
void hostile_sizes(FuzzedDataProvider &fdp, Noise &noise) {
  constexpr int32_t kMax = 1024;
  // Room for 1024 complex points or a real length of 2048, plus one pair for the last bin of a
  // real spectrum.
  Guarded<int32_t> in(2 * kMax + 2, "in"), out(2 * kMax + 2, "out");
  Guarded<int16_t> tw16(2 * 768, "twiddles16");
  for (int i = 0; i < 2 * 768; ++i) tw16[i] = static_cast<int16_t>(FFT32X32_TWIDDLES[i] >> 16);
  for (auto &v : in) v = noise.next();
  for (auto &v : out) v = noise.next();
  // Both buffers are copied before the call, because a refused size is proven by finding them
  // unchanged afterwards.
  const std::vector<int32_t> kin = in.vec(), kout = out.vec();
  // The lower bound is tested first, which rules out zero and negatives before the bit trick: 64 &
  // 63 is 0, whereas 96 & 95 is 64, so 96 is turned down.
  const auto pow2 = [](int64_t v, int64_t lo, int64_t hi) {
    return v >= lo && v <= hi && (v & (v - 1)) == 0;
  };
  const int32_t n =
      fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<int32_t>(-4, 2 * kMax + 8) : edgy<int32_t>(fdp);
  // The fitting stride is 1024 / n with the fraction dropped, so n = 300 gives 3; a size outside 1
  // to 1024 gives 1024. The other half of the draws can be any 16-bit word.
  const auto stride =
      static_cast<int16_t>(fdp.ConsumeBool() ? 1024 / (n > 0 && n <= 1024 ? n : 1) : edgy<int16_t>(fdp));
  // refused is the test's own forecast that the call must do nothing. run turns false when the
  // call is left out, mostly because it would accept a size larger than the buffers here; the
  // comparisons at the end are then skipped too.
  bool refused = false, run = true;
  switch (fdp.ConsumeIntegralInRange<int>(0, 10)) {
    case 10: {  // the 16-bit family over 256 words: any size, stage count and direction
      Guarded<int16_t> d(256, "fft16");
      for (auto &v : d) v = static_cast<int16_t>(noise.next() >> 16);
      const std::vector<int16_t> keep = d.vec();
      // Finds the smallest lg with 2^lg >= n: 3 for n = 5 and 0 for n of 1 or less. The limit of
      // 31 and the 64-bit shift let the loop end for INT32_MAX as well.
      int32_t lg = 0;
      while (lg < 31 && (int64_t{1} << lg) < n) ++lg;
      const int32_t stages = fdp.ConsumeBool() ? lg - 1 : edgy<int32_t>(fdp);
      const int32_t dir = fdp.ConsumeBool() ? 1 : edgy<int32_t>(fdp);
      const bool size_ok = pow2(n, 4, 256);
      // A marker value: if it is still there after a refused call, the result behind the pointer
      // was not written.
      int16_t e = 0x5A5A;
      switch (fdp.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
          c_fft(d.data(), n, stages, dir);
          // Fewer stages than the size needs are accepted, more are not: for n = 256, 0 to 7 are
          // taken and 8 is refused.
          refused = !size_ok || stages < 0 || stages > lg - 1;
          break;
        case 1:
          r_fft(d.data(), n, stages, dir);
          refused = !size_ok || stages < 0 || stages > lg - 1;
          break;
        case 2:
          fft1(d.data(), n, dir, &e);
          refused = !size_ok;
          break;
        default:
          fft1r(d.data(), n, dir, &e);
          refused = !size_ok;
          break;
      }
      if (refused) FUZZ_CHECK(d.vec() == keep && e == 0x5A5A);
      FUZZ_CHECK(d.intact());
      break;
    }
    case 0:
      // These accept sizes from 4 up, below the 16 points at which transforms() starts.
      refused = !pow2(n, 4, 1024);
      cmplxfft32x32(in.data(), n, FFT32X32_TWIDDLES, out.data());
      break;
    case 1:
      refused = !pow2(n, 4, 1024);
      if (fdp.ConsumeBool())
        cmplxifft32x32_scaled(in.data(), n, FFT32X32_TWIDDLES, out.data());
      else
        cmplxifft32x32(in.data(), n, FFT32X32_TWIDDLES, out.data());
      break;
    case 2:  // any stride that keeps the factors inside the table is taken
      // The order of the tests matters: stride * n is reached after n is known to be at most 1024,
      // so the product stays below 2^25 and cannot overflow an int.
      refused = !pow2(n, 8, 1024) || stride < 1 || stride * n > 1024;
      Tulvek_rfft_32x32(in.data(), n, FFT32X32_TWIDDLES, RFFT32X32_TWIDDLES, stride, out.data());
      break;
    case 3:
      refused = !pow2(n, 8, 1024) || stride < 1 || stride * n > 1024;
      if (fdp.ConsumeBool())
        Tulvek_rifft_32x32_scaled(in.data(), n, FFT32X32_TWIDDLES, RFFT32X32_TWIDDLES, stride, out.data());
      else
        Tulvek_rifft_32x32(in.data(), n, FFT32X32_TWIDDLES, RFFT32X32_TWIDDLES, stride, out.data());
      // The input is compared on refusal alone; an inverse that is taken is not held to keeping
      // its spectrum.
      if (refused) FUZZ_CHECK(in.vec() == kin);
      break;
    case 4: {
      int32_t lg = 0;
      while (lg < 31 && (int64_t{1} << lg) < n) ++lg;
      const int32_t log2n = fdp.ConsumeBool() ? lg : edgy<int32_t>(fdp);
      // The logarithm must match the size exactly, so 64 points go with 6 and any other value must
      // be refused.
      refused = !pow2(n, 4, 1024) || log2n != lg;
      switch (fdp.ConsumeIntegralInRange<int>(0, 2)) {
        case 0: fftRadix4Stage1_32x32_neon(in.data(), n, FFT32X32_TWIDDLES, out.data(), log2n); break;
        case 1: ifftRadix4Stage1_32x32_neon(in.data(), n, FFT32X32_TWIDDLES, out.data(), log2n); break;
        default:
          ifftRadix4Stage1_32x32_neon_noscale(in.data(), n, FFT32X32_TWIDDLES, out.data(), log2n);
          break;
      }
      break;
    }
    case 5:  // taken up to 2^28 points: within the buffers only up to their size
      refused = !pow2(n, 8, 1 << 28);
      // A power of two such as 2048 is a size the call accepts and would work through, past the
      // end of the buffers, so the call is not made.
      if (!refused && n > kMax) {
        run = false;
        break;
      }
      switch (fdp.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: fftRadix4Stage1(in.data(), n, tw16.data(), out.data()); break;
        case 1: ifftRadix4Stage1(in.data(), n, tw16.data(), out.data()); break;
        case 2: fftRadix4Stage1_32x32(in.data(), n, FFT32X32_TWIDDLES, out.data()); break;
        default: ifftRadix4Stage1_32x32(in.data(), n, FFT32X32_TWIDDLES, out.data()); break;
      }
      break;
    case 6: {  // radix-4 stages: span and groups any, within the buffer when taken
      const int32_t span =
          fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<int32_t>(-2, 300) : edgy<int32_t>(fdp);
      const int32_t groups =
          fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<int32_t>(-2, 300) : edgy<int32_t>(fdp);
      const bool neon = fdp.ConsumeBool();
      // The two families have different rules. The neon stages take any positive span, up to 256
      // groups and a product up to 2^26; the plain ones need an even span of at least 2. The
      // product is formed in 64 bits because both factors can be any word.
      const bool taken =
          neon ? span >= 1 && groups >= 1 && groups <= 256 && int64_t{span} * groups <= (1 << 26)
               : span >= 2 && span % 2 == 0 && groups >= 1;
      // A stage touches 4 * span * groups complex points, so the buffers hold products up to 256:
      // 64 by 4 fits, 64 by 5 does not.
      if (taken && int64_t{span} * groups > kMax / 4) {
        run = false;
        break;
      }
      refused = !taken;
      // Picks 0 to 2 are the neon stages and 3 to 5 the plain ones, so the function called matches
      // the rule applied above.
      switch (fdp.ConsumeIntegralInRange<int>(0, 2) + (neon ? 0 : 3)) {
        case 0: fftRadix4Stage_32x32_neon(out.data(), FFT32X32_TWIDDLES, span, groups); break;
        case 1: ifftRadix4Stage_32x32_neon(out.data(), FFT32X32_TWIDDLES, span, groups); break;
        case 2: ifftRadix4Stage_32x32_neon_noscale(out.data(), FFT32X32_TWIDDLES, span, groups); break;
        case 3:
          // More than 256 groups get this far only with a span that is refused anyway: an accepted
          // span is at least 2, and the limit of 256 on the product then keeps groups to 128. Such
          // a pair is skipped here.
          if (groups <= 256)
            fftRadix4Stage(out.data(), tw16.data(), span, groups);
          else
            run = false;
          break;
        case 4:
          if (groups <= 256)
            ifftRadix4Stage_32x32(out.data(), FFT32X32_TWIDDLES, span, groups);
          else
            run = false;
          break;
        default:
          if (groups <= 256)
            ifftRadix4Stage(out.data(), tw16.data(), span, groups);
          else
            run = false;
          break;
      }
      break;
    }
    case 7: {  // radix-2 stages: n any, within the buffer when taken
      const bool neon = fdp.ConsumeBool();
      // The neon stages accept any n from 2 up, while the plain ones need a multiple of 4, so n =
      // 6 is taken by the first and refused by the second.
      const bool taken = neon ? n >= 2 : n >= 4 && n % 4 == 0;
      if (taken && n > kMax) {
        run = false;
        break;
      }
      refused = !taken;
      switch (fdp.ConsumeIntegralInRange<int>(0, 2) + (neon ? 0 : 3)) {
        case 0: fftRadix2Stage_neon(out.data(), n); break;
        case 1: ifftRadix2Stage_neon(out.data(), n); break;
        case 2: ifftRadix2Stage_neon_noscale(out.data(), n); break;
        case 3: fftRadix2Stage(out.data(), n); break;
        default: ifftRadix2Stage(out.data(), n); break;
      }
      break;
    }
    case 8: {  // real steps with the table's stride: N and stride any
      const bool taken = n >= 2 && stride >= 1 && int64_t{n} / 4 * stride <= 256;
      if (taken && n > 2 * kMax) {
        run = false;
        break;
      }
      switch (fdp.ConsumeIntegralInRange<int>(0, 2)) {
        case 0: rfftStage_32x32_neon(out.data(), n, RFFT32X32_TWIDDLES, stride); break;
        case 1: rifftStage_32x32_neon(out.data(), n, RFFT32X32_TWIDDLES, stride); break;
        default: rifftStage_32x32_neon_noscale(out.data(), n, RFFT32X32_TWIDDLES, stride); break;
      }
      // There are three outcomes here. A length below 2 or a stride below 1 must leave the buffer
      // alone. A valid pair within the table is taken. A pair with n / 4 * stride above 256, such
      // as n = 2048 with stride 1, is still called, but the guards alone are checked.
      refused = n < 2 || stride < 1;
      break;
    }
    default: {  // real steps with factors read in order (N / 4 pairs): N any, within the buffer
      const bool taken = n >= 16 && n % 8 == 0;
      if (taken && n > 2 * kMax) {
        run = false;
        break;
      }
      refused = !taken;
      std::vector<int32_t> w32(2 * kMax / 2 + 2);  // N / 4 pairs for N up to 2 kMax
      std::vector<int16_t> w16(2 * kMax / 2 + 2);
      // Fills the factors in reading order, going back to the start of the table after 512 words
      // so that the longer lengths have enough pairs. The 16-bit copy takes the high halves of the
      // same factors.
      for (size_t k = 0; k + 1 < w32.size(); k += 2) {
        w32[k] = RFFT32X32_TWIDDLES[k % 512];
        w32[k + 1] = RFFT32X32_TWIDDLES[(k + 1) % 512];
        w16[k] = static_cast<int16_t>(w32[k] >> 16);
        w16[k + 1] = static_cast<int16_t>(w32[k + 1] >> 16);
      }
      switch (fdp.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: rfftStage(out.data(), n, w16.data()); break;
        case 1: rifftStage(out.data(), n, w16.data()); break;
        case 2: rfftStage_32x32(out.data(), n, w32.data()); break;
        default: rifftStage_32x32(out.data(), n, w32.data()); break;
      }
      break;
    }
  }
  // The guards are checked whether the call ran or not. The output is compared when a call was
  // refused, and so is the input; a call that was taken may change either.
  FUZZ_CHECK(in.intact() && out.intact() && tw16.intact());
  if (run && refused) FUZZ_CHECK(out.vec() == kout);
  if (run) FUZZ_CHECK(in.vec() == kin || !refused);
}

// The rotation kernels over 25 planes and 24 parameter buffers of one frame, with any order
// (only 1 to 4 rotate) and, for the blends, any sample count (only 1 to 96 write).
void rotations(FuzzedDataProvider &fdp, Noise &noise) {
  // Samples in one plane. The 25 planes are the channels of order 4, (4 + 1) * (4 + 1), and they
  // lie one after another in a single guarded block.
  constexpr int kF = 96;
  Guarded<int32_t> a(25 * kF, "planes a"), b(25 * kF, "planes b"), p(24 * kF, "params");
  // The shift by 2 keeps the source samples within a quarter of full scale; the old output and the
  // parameters use the full range.
  for (auto &v : a) v = noise.next() >> 2;
  for (auto &v : b) v = noise.next();
  for (auto &v : p) v = noise.next();
  int32_t *src[25], *dst[25], *par[24];
  for (int c = 0; c < 25; ++c) {
    src[c] = a.data() + kF * c;
    dst[c] = b.data() + kF * c;
  }
  for (int k = 0; k < 24; ++k) par[k] = p.data() + kF * k;
  // Half of the orders lie between 0 and 5, one step past each end of the 1 to 4 that rotate; the
  // rest can be any word.
  const uint32_t order = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<uint32_t>(0, 5) : edgy<uint32_t>(fdp);
  const bool rotates = order >= 1 && order <= 4;
  const std::vector<int32_t> ka = a.vec(), kb = b.vec(), kp = p.vec();
  switch (fdp.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
      ksa_amb_rotate_z(dst, par, src, order);
      if (!rotates) FUZZ_CHECK(b.vec() == kb);
      FUZZ_CHECK(a.vec() == ka);
      break;
    case 1:
      ksa_amb_rotate_y(dst, src, order);
      if (!rotates) FUZZ_CHECK(b.vec() == kb);
      FUZZ_CHECK(a.vec() == ka);
      break;
    case 2:
      ksa_amb_rotate_frame(dst, src, par, order);
      // Plane 0 is left out of this comparison because the frame call copies it to the output for
      // any order, which the next check confirms.
      if (!rotates) FUZZ_CHECK(std::equal(kb.begin() + kF, kb.end(), b.vec().begin() + kF));
      FUZZ_CHECK(std::equal(ka.begin(), ka.begin() + kF, b.vec().begin()));
      break;
    case 3: {
      const int32_t np = fdp.ConsumeIntegralInRange<int32_t>(0, 24);
      const int32_t ns = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<int32_t>(1, kF) : edgy<int32_t>(fdp);
      int32_t old_p[24], new_p[24];
      for (int k = 0; k < 24; ++k) {
        old_p[k] = noise.next();
        new_p[k] = noise.next();
      }
      ksa_amb_get_interp_rot_param(par, old_p, new_p, np, ns);
      // A sample count outside 1 to 96 must write nothing. Otherwise the blend has to arrive
      // exactly: the last sample of each of the np buffers equals the new parameter, with no
      // rounding left over.
      if (ns < 1 || ns > kF)
        FUZZ_CHECK(p.vec() == kp);
      else
        for (int k = 0; k < np; ++k) FUZZ_CHECK(par[k][ns - 1] == new_p[k]);
      break;
    }
    case 4: {
      const uint32_t np = fdp.ConsumeIntegralInRange<uint32_t>(0, 24);
      const int32_t ns = fdp.ConsumeIntegralInRange<int32_t>(0, kF);
      int32_t vals[24];
      for (auto &v : vals) v = noise.next();
      ksa_amb_copy_rot_param(par, vals, np, ns);
      // Checks each sample of all 24 buffers, so that a write too far shows as well as one that is
      // missing. With np = 2 and ns = 10, par[1][9] holds vals[1], while par[1][10] and par[2][0]
      // keep their old contents.
      for (uint32_t k = 0; k < 24; ++k)
        for (int t = 0; t < kF; ++t) FUZZ_CHECK(par[k][t] == (k < np && t < ns ? vals[k] : kp[k * kF + t]));
      break;
    }
    default: {  // a whole state: initialised, oriented, order committed, one frame
      // The channel counts of orders 1 to 4, (order + 1) squared.
      const uint32_t channels[] = {4, 9, 16, 25};
      ksa_amb_rotation_cfg cfg{};
      FUZZ_CHECK(ksa_amb_default_rotation_cfg_init(&cfg, channels[fdp.ConsumeIntegralInRange<int>(0, 3)]) ==
                 0);
      for (int frames = fdp.ConsumeIntegralInRange<int>(1, 4); frames > 0; --frames) {
        if (fdp.ConsumeBool()) {
          ksa_amb_orientation o{20, edgy<int32_t>(fdp), edgy<int32_t>(fdp), edgy<int32_t>(fdp),
                                edgy<int32_t>(fdp)};
          FUZZ_CHECK(ksa_amb_set_rotation_cfg(&cfg, &o, fdp.ConsumeBool() ? 1u : 0u) == 0);
        }
        if (fdp.ConsumeBool()) {
          // The new order is requested through pending_order and takes effect in the update call,
          // which must bring num_channels into line with it and set pending_order back to 1.
          cfg.pending_order = fdp.ConsumeIntegralInRange<uint32_t>(1, 4);
          FUZZ_CHECK(ksa_amb_update_head_rotation_cfg(&cfg) == 0);
          FUZZ_CHECK(cfg.num_channels == (cfg.order + 1) * (cfg.order + 1) && cfg.pending_order == 1);
        }
        // A fresh copy of the plane pointers for each frame, so that dst stays as set up whatever
        // the call does with the array it is given.
        int32_t *d[25];
        for (int c = 0; c < 25; ++c) d[c] = dst[c];
        ksa_amb_rotate_wrapper(d, src, par, &cfg,
                               fdp.ConsumeBool() ? kF : fdp.ConsumeIntegralInRange<int32_t>(1, kF));
        // One frame uses up both flags, so they must be clear afterwards even if no new
        // orientation was set for it.
        FUZZ_CHECK(cfg.first_frame == 0 && cfg.orientation_changed == 0);
      }
      break;
    }
  }
  FUZZ_CHECK(a.intact() && b.intact() && p.intact());
}

// The block allocator over a guarded pool, a run of allocations sized and placed by the rules
// the size functions publish; each taken only where the model says it fits.
void allocator(FuzzedDataProvider &fdp) {
  const size_t pool_bytes = fdp.ConsumeIntegralInRange<size_t>(0, 16384);
  Guarded<uint8_t> pool(pool_bytes, "pool");
  // The pool starts out non-zero, so the zeros found after a calloc must come from the call
  // itself.
  pool.fill(0xCD);
  uintptr_t cursor = 0;
  // A null cursor must be tolerated; the second call then has to set the cursor to the start of
  // the pool.
  smm_init(nullptr, pool.data());
  smm_init(&cursor, pool.data());
  FUZZ_CHECK(cursor == reinterpret_cast<uintptr_t>(pool.data()));
  const uintptr_t lo = cursor, hi = lo + pool_bytes;
  // Round up to the next multiple of 8 or 4096: 13 becomes 16, and 16 stays 16. Values near the
  // top of the address range wrap round to 0.
  const auto r8 = [](uintptr_t v) { return (v + 7) & ~uintptr_t{7}; };
  const auto r4k = [](uintptr_t v) { return (v + 4095) & ~uintptr_t{4095}; };
  for (int k = fdp.ConsumeIntegralInRange<int>(1, 12); k > 0 && fdp.remaining_bytes() > 0; --k) {
    const size_t count = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<size_t>(0, 64) : edgy<size_t>(fdp);
    const size_t size = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<size_t>(0, 600) : edgy<size_t>(fdp);
    // For example, a count of 2^63 and a size of 2 give 0 bytes on a 64-bit build.
    const size_t bytes = count * size;  // wraps as the size functions do
    FUZZ_CHECK(smm_malloc_size(size) == r8(size));
    FUZZ_CHECK(smm_calloc_size(count, size) == r8(bytes));
    sink(smm_calloc_size_4kaligned(count, size));
    // Odd kinds start on a 4096-byte boundary and even ones at the cursor as it stands; kinds 2
    // and 3 are the clearing forms, whose length is count * size.
    const int kind = fdp.ConsumeIntegralInRange<int>(0, 3);
    const uintptr_t block = kind % 2 == 0 ? cursor : r4k(cursor);
    const uintptr_t len = kind < 2 ? size : bytes;
    // The block is compared with both ends first, since r4k can wrap and hi - block is meaningful
    // only up to hi. The length is tested rounded and unrounded, because a huge one can round to
    // 0: a length three below 2^64 gives r8 = 0, which the last test still rejects.
    if (block < lo || block > hi || r8(len) > hi - block || len > hi - block) continue;  // outside the pool
    void *got;
    switch (kind) {
      case 0: got = smm_malloc(&cursor, size); break;
      case 1: got = smm_malloc_4kaligned(&cursor, size); break;
      case 2: got = smm_calloc(&cursor, count, size); break;
      default: got = smm_calloc_4kaligned(&cursor, count, size); break;
    }
    // The model in full: the block starts at the cursor, aligned where asked, and the cursor moves
    // to the end of the length rounded up to 8.
    FUZZ_CHECK(reinterpret_cast<uintptr_t>(got) == block && cursor == block + r8(len));
    if (kind >= 2)
      for (uintptr_t i = 0; i < len; ++i) FUZZ_CHECK(static_cast<uint8_t *>(got)[i] == 0);
    FUZZ_CHECK(pool.intact());
  }
  FUZZ_CHECK(smm_malloc(nullptr, 8) == nullptr && smm_calloc(nullptr, 1, 8) == nullptr);
  FUZZ_CHECK(smm_malloc_4kaligned(nullptr, 8) == nullptr && smm_calloc_4kaligned(nullptr, 1, 8) == nullptr);
  // With a cursor of 0 the block would lie at address 0. The call must return null without
  // clearing anything there, yet still move the cursor by 2 * 8 = 16 bytes.
  uintptr_t zero = 0;
  FUZZ_CHECK(smm_calloc(&zero, 2, 8) == nullptr && zero == 16);
}

// The profiler on a record of its own: any rate, any number of iterations, any print flag.
void profiler(FuzzedDataProvider &fdp) {
  NpDestroy(nullptr);
  // Creation may fail, in which case there is nothing to test. The name string below lives until
  // after NpDestroy, so its pointer stays valid for the whole life of the record.
  NpProfiler *np = NpCreate();
  if (np == nullptr) return;
  const std::string name = fdp.ConsumeRandomLengthString(40);
  // Besides ordinary rates the list has zero, a negative one and a huge one, to reach any division
  // or scaling by the rate.
  const float rates[] = {1.0f, 500.0f, 0.0f, -1.0f, 1e30f};
  sink(NpInitialize(np, name.c_str(), rates[fdp.ConsumeIntegralInRange<int>(0, 4)]));
  if (fdp.ConsumeBool()) NpReportSummary(np);  // no iteration yet
  for (int k = fdp.ConsumeIntegralInRange<int>(0, 3); k > 0; --k) {
    // Start and stop stay paired, and the print flag varies from one iteration to the next.
    NpStart(np);
    NpStop(np, fdp.ConsumeBool() ? 1 : 0);
  }
  NpReportSummary(np);
  NpDestroy(np);
}

void buffers(FuzzedDataProvider &fdp, Noise &noise, int which) {
  switch (which) {
    case 0: {  // gain ramps with any target, duration and length
      const int32_t samples = fdp.ConsumeIntegralInRange<int32_t>(0, 192);
      const int32_t channels = fdp.ConsumeIntegralInRange<int32_t>(1, 25);
      Guarded<int32_t> buf(samples * channels, "ramp buffer");
      for (auto &v : buf) v = noise.next();
      ksa_panner p{};
      // The second setup works on a panner that already has a state, so a ramp can be replaced
      // before it has run.
      ksa_panner_setup(&p, edgy<int16_t>(fdp), edgy<int32_t>(fdp), 0);
      ksa_panner_setup(&p, edgy<int16_t>(fdp), fdp.ConsumeBool() ? 960 : edgy<int32_t>(fdp), 7);
      // Input and output are the same buffer, so the ramp is exercised in place.
      ksa_buffer32_fill_panner(buf.data(), buf.data(), &p, samples, channels);
      sink(ksa_panner_get_status(&p), ksa_panner_get_current(p));
      ksa_panner32q28 p28{};
      sink(ksa_panner32q28_setup(&p28, edgy<int32_t>(fdp), edgy<int32_t>(fdp), 0));
      // This ramp covers samples words, which fit because the buffer holds at least one channel.
      ksa_buffer32_fill_panner32q28(buf.data(), buf.data(), &p28, samples);
      sink(ksa_panner32q28_get_status(&p28), ksa_panner32q28_get_current(p28));
      FUZZ_CHECK(buf.intact());
      break;
    }
    case 1: {  // bounded copies: never more than either size
      const size_t dn = fdp.ConsumeIntegralInRange<size_t>(0, 256),
                   sn = fdp.ConsumeIntegralInRange<size_t>(0, 256);
      Guarded<uint8_t> dst(dn, "copy dst"), src(sn, "copy src");
      for (auto &v : src) v = static_cast<uint8_t>(noise.next());
      const size_t r = fdp.ConsumeBool() ? memscpy(dst.data(), dn, src.data(), sn)
                                         : memsmove(dst.data(), dn, src.data(), sn);
      // Both copies return the smaller of the two sizes, zero included, and exactly that many
      // bytes must match. The guards show whether a longer source spilled over a shorter
      // destination.
      FUZZ_CHECK(r == (dn < sn ? dn : sn));
      FUZZ_CHECK(std::memcmp(dst.data(), src.data(), r) == 0);
      FUZZ_CHECK(dst.intact() && src.intact());
      break;
    }
    case 2: {  // filters over guarded blocks; coefficient formats within the word
      const int32_t n = fdp.ConsumeIntegralInRange<int32_t>(-1, 200);
      // n can be 0 or -1 while the buffers are then empty, so a filter that touches even one
      // sample for such a count runs into the guards.
      const int32_t len = n > 0 ? n : 0;
      Guarded<int32_t> x(len, "iir in"), y(len, "iir out");
      for (auto &v : x) v = noise.next();
      int32_t coef[3] = {noise.next(), noise.next(), noise.next()}, st[4] = {0, 0, 0, 0};
      const int32_t q = fdp.ConsumeIntegralInRange<int32_t>(0, 31);
      iirDF1_32_ap(x.data(), y.data(), n, coef, st, q);
      int32_t bq[3] = {noise.next(), noise.next(), noise.next()}, aq[2] = {noise.next(), noise.next()};
      int64_t st64[2] = {0, 0};
      iirTDF2_32(x.data(), y.data(), n, bq, aq, st64, q, fdp.ConsumeIntegralInRange<int32_t>(0, 31));
      Guarded<int16_t> x16(len, "iir16 in"), y16(len, "iir16 out");
      for (auto &v : x16) v = static_cast<int16_t>(noise.next());
      int64_t st16[2] = {0, 0};
      iirTDF2_16(x16.data(), y16.data(), n, bq, aq, st16, q, fdp.ConsumeIntegralInRange<int32_t>(0, 31));
      // Up to four sections, the number for which the history arrays below have room.
      const int32_t sections = fdp.ConsumeIntegralInRange<int32_t>(1, 4);
      int32_t xh[4] = {}, yh[4] = {};
      int16_t r = 0;
      dc_block_state ds{};
      // The rate is any word half of the time; the coefficient that results in r goes straight
      // into dc_block.
      dc_block_init(&r, &ds, fdp.ConsumeBool() ? 48000 : edgy<int32_t>(fdp), xh, yh);
      dc_block(x.data(), y.data(), r, xh, yh, sections, n);
      FUZZ_CHECK(x.intact() && y.intact() && x16.intact() && y16.intact());
      break;
    }
    case 3: {  // rotation helpers with any quaternion
      int32_t qv[4], p[3], out[3], m[16], v[4];
      for (auto &w : qv) w = edgy<int32_t>(fdp);
      for (auto &w : p) w = edgy<int32_t>(fdp);
      for (auto &w : m) w = noise.next();
      for (auto &w : v) w = noise.next();
      // A second copy of the point, because p goes on to other calls below and the inputs should
      // not share storage.
      int32_t pc[3] = {p[0], p[1], p[2]};
      sink(quat_cart_to_spher(qv, pc, out, edgy<int32_t>(fdp)), out[0], out[1], out[2]);
      sink(cart_to_spher(p, out, edgy<int32_t>(fdp)), cart_rotate_quat(qv, p), carta_minus_cartb(out, p, pc));
      sink(s32q16_mac_4x4_s32q16_s32q31(v, m, qv), quat_conjugate(qv));
      ksa_amb_rot_param rp[4];
      const uint32_t order = fdp.ConsumeIntegralInRange<uint32_t>(1, 4);
      sink(ksa_amb_calculate_rotation_parameters(qv, rp, order));
      // Any order into one guarded record: above 4 nothing is written.
      Guarded<ksa_amb_rot_param> one(1, "rotation parameters");
      const uint32_t any =
          fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<uint32_t>(0, 8) : edgy<uint32_t>(fdp);
      FUZZ_CHECK(ksa_amb_calculate_rotation_parameters(qv, one.data(), any) == 0);
      // This check counts on the record being zero before the call, so any value written for order
      // 0 or for an order above 4 would show.
      if (any > 4 || any == 0)
        for (int32_t v : one[0].param) FUZZ_CHECK(v == 0);
      FUZZ_CHECK(one.intact());
      ksa_amb_rotation_cfg rc{};
      const uint32_t ch[] = {4, 9, 16, 25};
      // Orders 1 to 4 pick 4, 9, 16 and 25 channels.
      sink(ksa_amb_default_rotation_cfg_init(&rc, ch[order - 1]));
      ksa_amb_orientation o{20, qv[0], qv[1], qv[2], qv[3]};
      sink(ksa_amb_set_rotation_cfg(&rc, &o, fdp.ConsumeBool() ? 1u : 0u));
      break;
    }
    default: break;
  }
}

}  // namespace

// The profiler's reports go to standard output; libFuzzer's own to standard error.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // A failed redirect is not treated as an error: 0 is returned either way and fuzzing goes on.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  const auto isa = static_cast<ambifix::Isa>(fdp.ConsumeIntegralInRange<int>(0, 3));
  // The instruction set is chosen anew for each input, so a result does not depend on the input
  // that ran before. A set that this machine lacks falls back to scalar.
  ambifix::set_active_isa(ambifix::isa_available(isa) ? isa : ambifix::Isa::scalar);
  // Setting the lowest bit keeps the state away from 0. The groups share this one generator, so
  // the values a call receives depend on the calls made before it.
  Noise noise{fdp.ConsumeIntegral<uint64_t>() | 1};
  // The cap of 64 calls bounds the time that a long input can take.
  for (int calls = 0; fdp.remaining_bytes() > 0 && calls < 64; ++calls) {
    // The ranges below turn the pick into a group and a case within it: 14 is past the 13 scalar
    // and transform cases, so it runs buffers() with case 1. hostile_sizes() has two of the 24
    // numbers and rotations() three, which makes them come up more often than allocator(). The
    // profiler runs in about one of 16 picks of 23.
    g_step = fdp.ConsumeIntegralInRange<int>(0, 23);
    if (g_step < 9)
      scalar(fdp, g_step);
    else if (g_step < 13)
      transforms(fdp, noise, g_step - 9);
    else if (g_step < 17)
      buffers(fdp, noise, g_step - 13);
    else if (g_step < 19)
      hostile_sizes(fdp, noise);
    else if (g_step < 22)
      rotations(fdp, noise);
    else if (g_step < 23)
      allocator(fdp);
    else if (fdp.ConsumeIntegralInRange<int>(0, 15) == 0)
      profiler(fdp);
  }
  return 0;
}
