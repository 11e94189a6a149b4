// Every entry point and stage, under every instruction-set tier, bit for bit against the
// independent model and against the scalar reference kernels.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ambifix/fft.h"
#include "data.h"
#include "fft/kernels.h"
#include "model.h"
#include "testkit/guarded.h"
#include "testkit/isa_test.h"

namespace {

using ambifix::Isa;
using ambifix_test::Guarded;
using fft_model::Kind;
using fft_test::signals;

const int32_t *const TW = FFT32X32_TWIDDLES;
const int32_t *const RTW = RFFT32X32_TWIDDLES;
// Returns the scalar kernels directly and leaves the active tier alone, which suits the tests of
// single stages; with_reference switches the tier for whole transforms.
const ambifix::fft::Kernels &Ref() { return ambifix::fft::kernels_for(Isa::scalar); }

using ComplexFn = void (*)(const int32_t *, int32_t, const int32_t *, int32_t *);
using RealInvFn = void (*)(int32_t *, int32_t, const int32_t *, const int32_t *, int16_t, int32_t *);

// Ties an entry point to the arithmetic the model must use for it: forward clamps, scaled halves
// at every stage, and wrap keeps results modulo 2^32.
struct ComplexCase {
  const char *name;
  ComplexFn fn;
  Kind kind;
};
const ComplexCase kComplex[] = {{"cmplxfft32x32", cmplxfft32x32, Kind::forward},
                                {"cmplxifft32x32_scaled", cmplxifft32x32_scaled, Kind::scaled},
                                {"cmplxifft32x32", cmplxifft32x32, Kind::wrap}};

// Runs f with the scalar reference kernels active.
template <class F>
void with_reference(F f) {
  // The tier under test is saved and put back. If it were not, later calls in the same test would
  // run the scalar code and compare the reference with itself.
  const Isa was = ambifix::active_isa();
  ambifix::set_active_isa(Isa::scalar);
  f();
  ambifix::set_active_isa(was);
}

// The parameter is the instruction-set tier, so each TEST_P body runs once per tier. The bodies
// call the public functions without choosing a tier, and rely on the fixture for that.
class FftExact : public ambifix_test::IsaTest {};

TEST_P(FftExact, ComplexTransformsMatchModelAndReference) {
  for (const ComplexCase &c : kComplex)
    for (int n = 16; n <= 1024; n *= 2)
      for (const auto &[name, x] : signals(2 * n, ambifix_test::test_seed() + n)) {
        // The model's answer does not depend on the tier. The checks form a chain, tier against
        // scalar and then scalar against model, so the one that fails tells whether a vector form
        // or the shared definition has moved.
        const std::vector<int32_t> want =
            fft_model::to_ints(fft_model::complex_fft(c.kind, fft_model::to_complex(x.data(), n), TW));
        Guarded<int32_t> in(2 * n, "input"), got(2 * n, "output"), ref(2 * n, "reference");
        in.assign(x);
        c.fn(in.data(), n, TW, got.data());
        with_reference([&] { c.fn(in.data(), n, TW, ref.data()); });
        ASSERT_EQ(got.vec(), ref.vec()) << c.name << " n=" << n << " " << name;
        ASSERT_EQ(ref.vec(), want) << c.name << " n=" << n << " " << name;
        // Checked after both runs, so it covers the tier under test as well as the scalar kernels.
        ASSERT_EQ(in.vec(), x) << c.name << " changed its input";
        ASSERT_TRUE(got.intact());
      }
}

TEST_P(FftExact, RealTransformsMatchModelAndReference) {
  const struct {
    const char *name;
    RealInvFn fn;
    Kind kind;
  } inverses[] = {{"Tulvek_rifft_32x32_scaled", Tulvek_rifft_32x32_scaled, Kind::scaled},
                  {"Tulvek_rifft_32x32", Tulvek_rifft_32x32, Kind::wrap}};
  for (int N = 32; N <= 1024; N *= 2) {
    const int16_t s = static_cast<int16_t>(1024 / N);
    for (const auto &[name, x] : signals(N + 2, ambifix_test::test_seed() + 7 * N)) {
      // Each data set has N + 2 integers. The forward transform takes the first N as samples, and
      // the inverses below take all of them as N / 2 + 1 bins.
      const std::vector<int32_t> sig(x.begin(), x.begin() + N);
      const std::vector<int32_t> want = fft_model::real_fft(sig, TW, RTW, s);
      Guarded<int32_t> in(N, "input"), got(N + 2, "spectrum"), ref(N + 2, "reference");
      in.assign(sig);
      Tulvek_rfft_32x32(in.data(), N, TW, RTW, s, got.data());
      with_reference([&] { Tulvek_rfft_32x32(in.data(), N, TW, RTW, s, ref.data()); });
      ASSERT_EQ(got.vec(), ref.vec()) << "Tulvek_rfft_32x32 N=" << N << " " << name;
      ASSERT_EQ(ref.vec(), want) << "Tulvek_rfft_32x32 N=" << N << " " << name;
      ASSERT_EQ(in.vec(), sig) << "the forward transform changed its input";
      ASSERT_TRUE(got.intact());

      // The inverses on the signal read as a spectrum (so saturation and wrapping occur).
      for (const auto &inv : inverses) {
        const std::vector<int32_t> iwant = fft_model::real_ifft(inv.kind, x, TW, RTW, s);
        Guarded<int32_t> freq(N + 2, "spectrum"), spec_ref(N + 2, "spectrum"), out(N, "output"),
            out_ref(N, "reference");
        freq.assign(x);
        // The inverses overwrite their spectrum, so each run needs its own copy of x. A shared one
        // would hand the second run the leftovers of the first.
        spec_ref.assign(x);
        inv.fn(freq.data(), N, TW, RTW, s, out.data());
        with_reference([&] { inv.fn(spec_ref.data(), N, TW, RTW, s, out_ref.data()); });
        ASSERT_EQ(out.vec(), out_ref.vec()) << inv.name << " N=" << N << " " << name;
        ASSERT_EQ(out_ref.vec(), iwant) << inv.name << " N=" << N << " " << name;
        // What the inverse leaves behind in the spectrum must also agree between the tiers, bit
        // for bit, and not just the output.
        ASSERT_EQ(freq.vec(), spec_ref.vec()) << inv.name << " work space differs, N=" << N;
        ASSERT_TRUE(freq.intact());
        ASSERT_TRUE(out.intact());
      }
    }
  }
}

// Two equal peaks half a transform apart, just below 2^27, add up to just below 2^28 before the
// last radix-4 stage and stay there: that stage may take its plain sums, the radix-2 stage after
// it (bounded only by the stage's growth) may not. A little noise keeps the data from being exact
// multiples.
std::vector<int32_t> twin_peaks(int ints, int apart, int32_t peak, int32_t noise, uint32_t seed) {
  // The unsigned recurrence wraps by definition, so a seed always gives the same data. Only its
  // top four bits are used: with noise 14 they give values from -7 to 7. The peaks are stored last
  // so that no noise is added to them.
  std::vector<int32_t> x(ints);
  for (auto &v : x) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<int32_t>(seed >> 28) % (noise + 1) - noise / 2;
  }
  x[0] = x[apart] = peak;
  return x;
}

TEST_P(FftExact, ForwardTransformsAtTheLastStageLimit) {
  constexpr int32_t kPeak = (1 << 27) - 4096;
  // These sizes have an odd log2 (5, 7 and 9), so a radix-2 stage follows the last radix-4 stage.
  // The distance n counts integers, which is n / 2 points. The two peaks add up to 2 * (2^27 -
  // 4096) = 2^28 - 8192.
  for (int n : {32, 128, 512}) {
    const std::vector<int32_t> x = twin_peaks(2 * n, n, kPeak, 14, ambifix_test::test_seed() + n);
    const std::vector<int32_t> want =
        fft_model::to_ints(fft_model::complex_fft(Kind::forward, fft_model::to_complex(x.data(), n), TW));
    Guarded<int32_t> in(2 * n, "input"), got(2 * n, "output");
    in.assign(x);
    cmplxfft32x32(in.data(), n, TW, got.data());
    ASSERT_EQ(got.vec(), want) << "n=" << n;
    ASSERT_TRUE(got.intact());
  }
  // The front filter's transform reads x >> 4: the same peaks at bins 0 and 64 of its half size.
  const std::vector<int32_t> x = twin_peaks(256, 128, kPeak * 16, 14 * 16, ambifix_test::test_seed());
  std::vector<int32_t> shifted(256);
  // The unshifted peak is 2^31 - 65536, which still fits in 32 bits, and shifting it by 4 gives
  // kPeak back exactly.
  for (int k = 0; k < 256; ++k) shifted[k] = x[k] >> 4;
  const std::vector<int32_t> want = fft_model::real_fft(shifted, TW, RTW, 4);
  Guarded<int32_t> in(256, "input"), got(258, "spectrum"), plain(258, "spectrum");
  in.assign(shifted);
  Tulvek_rfft_32x32(in.data(), 256, TW, RTW, 4, plain.data());
  EXPECT_EQ(plain.vec(), want);
  in.assign(x);
  // The scalar tier has no such kernel and returns false, leaving got unwritten, so the spectrum
  // is compared only on success.
  if (ambifix::fft::rfft256_shifted(in.data(), 4, got.data())) {
    EXPECT_EQ(got.vec(), want);
  }
  EXPECT_TRUE(got.intact() && plain.intact());
}

// The stages one by one, also with spans, counts and sizes the transforms themselves never use.
// The shifted read of the front filter's transform: the model on the plainly shifted signal.
// Shifts 0 and 1 keep magnitudes above the vector forms' fast-path limits, 4 and up below.
TEST_P(FftExact, ShiftedRealTransformIsTheTransformOfTheShiftedSignal) {
  // Decides what the return value must be: true on each vector tier, false on the scalar one. A
  // vector tier that lost its kernel would otherwise skip the comparison unnoticed.
  const bool vector_tier = GetParam() != Isa::scalar;
  for (int shift : {0, 1, 3, 4, 9, 17, 31})
    for (const auto &[name, x] : signals(256, ambifix_test::test_seed() + 31 * shift)) {
      std::vector<int32_t> shifted(256);
      // The shift is arithmetic and rounds toward minus infinity, so -1 stays -1 at any shift. At
      // shift 31 every sample becomes 0 or -1.
      for (int k = 0; k < 256; ++k) shifted[k] = x[k] >> shift;
      const std::vector<int32_t> want = fft_model::real_fft(shifted, TW, RTW, 4);
      Guarded<int32_t> in(256, "input"), got(258, "spectrum");
      in.assign(x);
      const bool done = ambifix::fft::rfft256_shifted(in.data(), shift, got.data());
      ASSERT_EQ(done, vector_tier) << "a vector tier has the kernel, the reference has none";
      ASSERT_EQ(in.vec(), x) << "the shifted transform changed its input";
      ASSERT_TRUE(got.intact());
      if (done) {
        ASSERT_EQ(got.vec(), want) << "shift " << shift << " " << name;
      }
    }
  Guarded<int32_t> in(256, "input"), got(258, "spectrum");
  // Shifts are valid from 0 to 31. Shifting a 32-bit value by -1 or 32 is undefined, so such calls
  // must be refused on every tier.
  for (int bad : {-1, 32}) EXPECT_FALSE(ambifix::fft::rfft256_shifted(in.data(), bad, got.data()));
  EXPECT_TRUE(got.intact());
}

TEST_P(FftExact, StagesMatchModelAndReference) {
  using ambifix::fft::Kernels;
  using FirstFn = void (*)(const int32_t *, int32_t, const int32_t *, int32_t *, int32_t);
  using StageFn = void (*)(int32_t *, const int32_t *, int32_t, int32_t);
  using R2Fn = void (*)(int32_t *, int32_t);
  // One row per arithmetic, each with the public first stage, radix-4 stage and radix-2 stage that
  // belong together.
  const struct {
    Kind kind;
    FirstFn first;
    StageFn stage;
    R2Fn radix2;
  } modes[] = {{Kind::forward, fftRadix4Stage1_32x32_neon, fftRadix4Stage_32x32_neon, fftRadix2Stage_neon},
               {Kind::scaled, ifftRadix4Stage1_32x32_neon, ifftRadix4Stage_32x32_neon, ifftRadix2Stage_neon},
               {Kind::wrap, ifftRadix4Stage1_32x32_neon_noscale, ifftRadix4Stage_32x32_neon_noscale,
                ifftRadix2Stage_neon_noscale}};
  const uint64_t seed = ambifix_test::test_seed();
  for (const auto &md : modes) {
    // The numeric value of Kind also indexes the kernel arrays, so the enumerators and those
    // arrays must keep the same order.
    const int mi = static_cast<int>(md.kind);
    for (int n = 4; n <= 1024; n *= 2) {
      const int m = fft_model::log2i(n);
      for (const auto &[name, x] : signals(2 * n, seed + n)) {
        std::vector<fft_model::C> want(n);
        // The first stage reads one buffer and writes another, so x can be passed to the model,
        // the tier and the reference in turn. The later stages work in place and need a fresh copy
        // for each.
        fft_model::first_stage(md.kind, fft_model::to_complex(x.data(), n), TW, want, m);
        Guarded<int32_t> got(2 * n), ref(2 * n);
        md.first(x.data(), n, TW, got.data(), m);
        Ref().first[mi](x.data(), n, TW, ref.data(), m);
        ASSERT_EQ(got.vec(), ref.vec()) << "first stage, mode " << mi << " n=" << n << " " << name;
        ASSERT_EQ(ref.vec(), fft_model::to_ints(want)) << "first stage n=" << n << " " << name;
        ASSERT_TRUE(got.intact());
      }
    }
    for (int span : {1, 2, 3, 4, 8, 12, 16, 64, 256})
      for (int groups : {1, 2, 3, 4, 5, 16, 64}) {
        // A group joins four runs of span points, so the stage covers 4 * span * groups of them:
        // span 3 with 5 groups is 60 points. Sizes like this, not powers of two, reach the
        // remainders of loops that handle several points at once.
        const int n = 4 * span * groups;
        // Limits the work: span 256 with 4 groups is exactly 4096 and runs, with 5 groups it would
        // be 5120 and is skipped.
        if (n > 4096) continue;
        for (const auto &[name, x] : signals(2 * n, seed + 31 * span + groups)) {
          std::vector<fft_model::C> want = fft_model::to_complex(x.data(), n);
          fft_model::radix4_stage(md.kind, want, TW, span, groups);
          Guarded<int32_t> got(2 * n), ref(2 * n);
          got.assign(x);
          ref.assign(x);
          md.stage(got.data(), TW, span, groups);
          Ref().stage[mi](ref.data(), TW, span, groups);
          ASSERT_EQ(got.vec(), ref.vec())
              << "stage, mode " << mi << " L=" << span << " G=" << groups << " " << name;
          ASSERT_EQ(ref.vec(), fft_model::to_ints(want))
              << "stage L=" << span << " G=" << groups << " " << name;
          ASSERT_TRUE(got.intact());
        }
      }
    // The radix-2 stage needs only an even number of points, so 6, 34 and 48 are tried beside the
    // powers of two.
    for (int n : {2, 4, 6, 8, 16, 32, 34, 48, 64, 128, 256, 512, 1024}) {
      for (const auto &[name, x] : signals(2 * n, seed + 5 * n)) {
        std::vector<fft_model::C> want = fft_model::to_complex(x.data(), n);
        fft_model::radix2_stage(md.kind, want, n);
        Guarded<int32_t> got(2 * n), ref(2 * n);
        got.assign(x);
        ref.assign(x);
        md.radix2(got.data(), n);
        Ref().radix2[mi](ref.data(), n);
        ASSERT_EQ(got.vec(), ref.vec()) << "radix-2, mode " << mi << " n=" << n << " " << name;
        ASSERT_EQ(ref.vec(), fft_model::to_ints(want)) << "radix-2 n=" << n << " " << name;
        ASSERT_TRUE(got.intact());
      }
    }
  }
}

TEST_P(FftExact, RealStepsMatchModelAndReference) {
  using StepFn = void (*)(int32_t *, int32_t, const int32_t *, int16_t);
  // Each row pairs a public real step with its scalar kernel: split turns the half-size result
  // into the real spectrum, and the two merges undo it, scaled or wrapping.
  const struct {
    Kind kind;
    StepFn fn;
    ambifix::fft::RealStepFn ref;
  } steps[] = {{Kind::forward, rfftStage_32x32_neon, Ref().split},
               {Kind::scaled, rifftStage_32x32_neon, Ref().merge[0]},
               {Kind::wrap, rifftStage_32x32_neon_noscale, Ref().merge[1]}};
  for (const auto &st : steps)
    for (int N = 8; N <= 1024; N *= 2)
      for (int s : {1024 / N, 1, 2}) {
        // The step through the table must satisfy s * N <= 1024. Among these values only s = 2
        // with N = 1024 breaks that.
        if (s * N > 1024) continue;
        for (const auto &[name, x] : signals(N + 2, ambifix_test::test_seed() + 3 * N + s)) {
          // N + 2 integers are N / 2 + 1 bins. The step works in place on all of them, including
          // the end bin N / 2.
          std::vector<fft_model::C> want = fft_model::to_complex(x.data(), N / 2 + 1);
          fft_model::real_step(st.kind, want, N, RTW, s);
          std::vector<int32_t> want_ints = fft_model::to_ints(want);
          Guarded<int32_t> got(N + 2), ref(N + 2);
          got.assign(x);
          ref.assign(x);
          st.fn(got.data(), N, RTW, static_cast<int16_t>(s));
          st.ref(ref.data(), N, RTW, s);
          ASSERT_EQ(got.vec(), ref.vec())
              << "real step " << static_cast<int>(st.kind) << " N=" << N << " s=" << s << " " << name;
          ASSERT_EQ(ref.vec(), want_ints) << "real step N=" << N << " s=" << s << " " << name;
          ASSERT_TRUE(got.intact());
        }
      }
}

// The transforms are the stages in order: 16 points are a first stage and one radix-4 stage,
// 32 points add the radix-2 stage.
TEST_P(FftExact, TransformsAreTheirStagesInOrder) {
  using FirstFn = void (*)(const int32_t *, int32_t, const int32_t *, int32_t *, int32_t);
  using StageFn = void (*)(int32_t *, const int32_t *, int32_t, int32_t);
  using R2Fn = void (*)(int32_t *, int32_t);
  // Each row holds a whole transform and the public stages it must equal when they are called by
  // hand.
  const struct {
    ComplexFn whole;
    FirstFn first;
    StageFn stage;
    R2Fn radix2;
  } modes[] = {
      {cmplxfft32x32, fftRadix4Stage1_32x32_neon, fftRadix4Stage_32x32_neon, fftRadix2Stage_neon},
      {cmplxifft32x32_scaled, ifftRadix4Stage1_32x32_neon, ifftRadix4Stage_32x32_neon, ifftRadix2Stage_neon},
      {cmplxifft32x32, ifftRadix4Stage1_32x32_neon_noscale, ifftRadix4Stage_32x32_neon_noscale,
       ifftRadix2Stage_neon_noscale}};
  for (const auto &md : modes)
    for (int n = 16; n <= 1024; n *= 2)
      for (const auto &[name, x] : signals(2 * n, ambifix_test::test_seed() + 11 * n)) {
        const int m = fft_model::log2i(n);
        std::vector<int32_t> whole(2 * n), staged(2 * n);
        md.whole(x.data(), n, TW, whole.data());
        md.first(x.data(), n, TW, staged.data(), m);
        int stages = 0;
        // The span grows by four as the group count shrinks by four, so 4 * span * g covers the
        // same points at each stage. For n = 128 the stages are (4, 8) and (16, 2); then g becomes
        // 0 and the loop ends.
        for (int span = 4, g = n / 16; g >= 1 && span * 4 <= n; span *= 4, g /= 4, ++stages)
          md.stage(staged.data(), TW, span, g);
        // An odd log2 leaves a factor of two that radix-4 stages cannot cover, and this stage
        // takes it. It must come last, on the output of the others.
        if (m & 1) md.radix2(staged.data(), n);
        // The first stage accounts for one of the m / 2 radix-4 steps. For n = 128, m is 7 and 7 /
        // 2 - 1 = 2 stages are left for the loop.
        EXPECT_EQ(stages, m / 2 - 1);
        if (n == 16 || n == 32) {
          EXPECT_EQ(stages, 1);
        }
        ASSERT_EQ(whole, staged) << "n=" << n << " " << name;
      }
}

// A table passed in is the one used: a copy gives the same bits as the library's own table
// (which the vector forms may read in a lane-ordered form), a changed one follows the model.
TEST_P(FftExact, TheTablesPassedInAreTheOnesUsed) {
  // The copies hold the same values at other addresses, so the first pass shows that results
  // depend on the contents of a table and not on which array is passed.
  std::vector<int32_t> tw(FFT32X32_TWIDDLES, FFT32X32_TWIDDLES + 1536);
  std::vector<int32_t> rtw(RFFT32X32_TWIDDLES, RFFT32X32_TWIDDLES + 512);
  for (int changed = 0; changed < 2; ++changed) {
    if (changed) {
      ambifix_test::Rng rng(ambifix_test::test_seed() + 99);
      // On the second pass the factors are arbitrary words and no longer lie on a circle. Code
      // that still read the library's table, or relied on symmetry between its entries, would part
      // from the model.
      for (auto &v : tw) v = static_cast<int32_t>(rng.next());
      for (auto &v : rtw) v = static_cast<int32_t>(rng.next());
    }
    for (int N = 32; N <= 1024; N *= 2) {
      const int16_t s = static_cast<int16_t>(1024 / N);
      for (const auto &[name, x] : signals(N + 2, ambifix_test::test_seed() + 13 * N)) {
        const std::vector<int32_t> sig(x.begin(), x.begin() + N);
        std::vector<int32_t> got(N + 2), own(N + 2);
        Tulvek_rfft_32x32(sig.data(), N, tw.data(), rtw.data(), s, got.data());
        // With changed factors there is no library run to compare with, so the model is given the
        // same tables. With plain copies the library's own tables supply the expected bits.
        if (changed)
          ASSERT_EQ(got, fft_model::real_fft(sig, tw.data(), rtw.data(), s)) << "N=" << N << " " << name;
        else {
          Tulvek_rfft_32x32(sig.data(), N, TW, RTW, s, own.data());
          ASSERT_EQ(got, own) << "N=" << N << " " << name;
        }
        // Two copies of the spectrum, because each inverse may overwrite the one it is given.
        std::vector<int32_t> freq = x, spec_own = x, back(N), back_own(N);
        Tulvek_rifft_32x32_scaled(freq.data(), N, tw.data(), rtw.data(), s, back.data());
        if (changed)
          ASSERT_EQ(back, fft_model::real_ifft(Kind::scaled, x, tw.data(), rtw.data(), s))
              << "N=" << N << " " << name;
        else {
          Tulvek_rifft_32x32_scaled(spec_own.data(), N, TW, RTW, s, back_own.data());
          ASSERT_EQ(back, back_own) << "N=" << N << " " << name;
        }
      }
    }
  }
}

// Supplies the tiers as parameters. Without it the TEST_P bodies above would have no instances to
// run.
AMBIFIX_INSTANTIATE_ISA(FftExact);

}  // namespace
