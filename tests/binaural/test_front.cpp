// Front filter: parameters, refusals, and the bin products against an exact model.
#include <cstring>
#include <vector>

#include "ambifix/fft.h"
#include "binaural/front_kernels.h"
#include "binaural/front_process.h"
#include "binaural/layout.h"
#include "harness.h"
#include "testkit/alloc_counter.h"
#include "testkit/isa_test.h"
#include "testkit/values.h"
#include "wide.h"

using namespace binaural_test;
using ambifix_test::Rng;

namespace {

// X of a window as the front filter sees it: shifted right by 9, forward-transformed.
std::vector<int32_t> spectrum_of(const int32_t *window) {
  // The transform gives kBins complex values as interleaved real and imaginary words, so the
  // output needs twice kBins words while the input needs kN.
  std::vector<int32_t> w(kN), x(2 * kBins);
  for (int i = 0; i < kN; ++i) w[i] = window[i] >> 9;
  Tulvek_rfft_32x32(w.data(), kN, FFT32X32_TWIDDLES, RFFT32X32_TWIDDLES, 4, x.data());
  return x;
}

// The addition runs on unsigned words because signed overflow is undefined in C++. INT32_MAX + 1
// thus gives INT32_MIN, which is the wrap the ear sums must show.
int32_t wrap_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
// Takes a 64-bit value because a product of two 32-bit words always fits there: the largest is
// (-2^31)^2 = 2^62.
int32_t sat(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// ear += X * F with the published rounding: DC and Nyquist truncated and saturated, the other
// bins exact sums rounded half up and cut to 32 bits.
void model_accumulate(const int32_t *x, const int32_t *f, int32_t *ear) {
  // DC and Nyquist are real, so their two gains share the first complex slot of the filter: f[0]
  // for DC and f[1] for Nyquist. The right shift rounds towards minus infinity, so a product of -1
  // adds -1, not 0. The imaginary words of both bins in the ear stay as they were.
  ear[0] = wrap_add(ear[0], sat((int64_t{x[0]} * f[0]) >> 29));
  ear[2 * 128] = wrap_add(ear[2 * 128], sat((int64_t{x[2 * 128]} * f[1]) >> 29));
  // Half of 2^29, added before the shift so that ties go up. A sum of 3 * 2^28 (1.5) becomes 2,
  // and -3 * 2^28 (-1.5) becomes -1.
  const Wide half = Wide::of(1 << 28);
  for (int k = 1; k < 128; ++k) {
    const int32_t xr = x[2 * k], xi = x[2 * k + 1], fr = f[2 * k], fi = f[2 * k + 1];
    const Wide re = Wide::product(xr, fr) - Wide::product(xi, fi);
    const Wide im = Wide::product(xr, fi) + Wide::product(xi, fr);
    // The rounded sum is cut with low32, not clamped as at DC and Nyquist. Two full-scale products
    // can sum to about 2^63, which is still far above 32 bits after the shift by 29, and then the
    // low word counts.
    ear[2 * k] = wrap_add(ear[2 * k], (re + half).sar(29).low32());
    ear[2 * k + 1] = wrap_add(ear[2 * k + 1], (im + half).sar(29).low32());
  }
}

std::vector<int32_t> random_filter(Rng &rng) {
  // 256 words are the two real end gains followed by 127 complex bins.
  std::vector<int32_t> f(256);
  for (auto &v : f) v = rng.boundary_heavy<int32_t>();
  return f;
}
std::vector<int32_t> negated(const std::vector<int32_t> &f) {
  std::vector<int32_t> g(f.size());
  // INT32_MIN has no 32-bit negation and would overflow here, so callers must pass a filter
  // without it.
  for (size_t i = 0; i < f.size(); ++i) g[i] = -f[i];
  return g;
}
// Values at odd multiples of 2^28 and their neighbours: with any odd X part the product sits
// exactly on a rounding tie, where rounding -S and negating the rounded S differ.
std::vector<int32_t> tie_filter(Rng &rng) {
  // The odd factors stay within -5 to 7, so the largest magnitude is 7 * 2^28 + 1. That fits in 32
  // bits and never reaches INT32_MIN, so these filters can go straight to negated().
  std::vector<int32_t> f(256);
  for (auto &v : f)
    v = static_cast<int32_t>((2 * rng.range(-3, 3) + 1) * (1 << 28)) +
        static_cast<int32_t>(rng.range(-1, 1)) * (rng.below(4) == 0);
  return f;
}

class FrontProcess : public ambifix_test::IsaTest {};

// Runs one object per kind of filter pair through the public process call and compares both ears
// with the sum of the per-object models. Each pair's classification is checked first, so a
// mismatch in the ears can be told apart from a wrong choice of kind.
TEST_P(FrontProcess, MatchesTheModelForEveryKindOfPair) {
  Rng rng(ambifix_test::test_seed() + 17);
  for (int round = 0; round < 6; ++round) {
    // Filter pairs: distinct, equal copies, one shared pointer, exact negations on ties, a
    // negation broken by -2^31 (which has none) and one broken by a single bit.
    std::vector<std::vector<int32_t>> f0, f1;
    f0.push_back(random_filter(rng)), f1.push_back(random_filter(rng));
    f0.push_back(tie_filter(rng)), f1.push_back(f0.back());
    // An empty second filter is a marker: wherever it is found below, f0's own pointer is passed
    // for both ears.
    f0.push_back(random_filter(rng)), f1.push_back({});
    f0.push_back(tie_filter(rng)), f1.push_back(negated(f0.back()));
    f0.push_back(tie_filter(rng)), f1.push_back(negated(f0.back()));
    {
      // An even index from 2 up, so the real part of a bin and never one of the end gains. With
      // INT32_MIN in both filters, a check that negates with wrapping would take the pair for an
      // exact negation.
      const size_t at = 2 + 2 * rng.below(127);
      f0.back()[at] = INT32_MIN, f1.back()[at] = INT32_MIN;
    }
    f0.push_back(random_filter(rng));
    for (auto &v : f0.back())
      if (v == INT32_MIN) v = 0;
    f1.push_back(negated(f0.back()));
    // An odd index from 3 up, the imaginary part of a bin. Flipping its lowest bit leaves a filter
    // that differs from the negation by one unit in one word.
    f1.back()[2 + 2 * rng.below(127) + 1] ^= 1;
    f0.push_back(random_filter(rng));
    for (auto &v : f0.back())
      if (v == INT32_MIN) v = INT32_MAX;
    f1.push_back(negated(f0.back()));
    const uint32_t objects = static_cast<uint32_t>(f0.size());
    {
      using ambifix::binaural::PairRelation;
      // Listed in the order of the pushes above, one entry per pair; a new pair needs its entry at
      // the same place.
      const PairRelation want[] = {PairRelation::distinct, PairRelation::same,     PairRelation::same,
                                   PairRelation::negated,  PairRelation::distinct, PairRelation::distinct,
                                   PairRelation::negated};
      for (uint32_t j = 0; j < objects; ++j) {
        const int32_t *b = f1[j].empty() ? f0[j].data() : f1[j].data();
        // The comparison starts after the two end gains and covers the 254 words of the 127
        // complex bins, which is why the broken words above are placed at index 2 or later.
        ASSERT_EQ(ambifix::binaural::pair_relation(f0[j].data() + 2, b + 2, 254), want[j]) << j;
      }
    }

    hrtf_filt_front_cfg cfg = kEngineFrontCfg;
    // The extra object gets a window but no filters. With the active count set to objects, the
    // call must succeed without looking for them.
    cfg.object_count = objects + 1;  // one inactive object without filters
    Front front(cfg);
    std::vector<std::vector<int32_t>> windows(objects + 1, std::vector<int32_t>(kN));
    std::vector<const int32_t *> wp;
    for (uint32_t j = 0; j <= objects; ++j) {
      // Odd rounds lean on boundary values to provoke wrapping and saturation, even rounds use
      // plain random words.
      for (auto &v : windows[j])
        v = round % 2 ? rng.boundary_heavy<int32_t>() : static_cast<int32_t>(rng.next());
      wp.push_back(windows[j].data());
    }
    for (uint32_t j = 0; j < objects; ++j)
      front.set_filters(j, f0[j].data(), f1[j].empty() ? f0[j].data() : f1[j].data());
    ASSERT_EQ(front.set_active(objects), 0u);

    Guarded<int32_t> e0(2 * kBins, "ear 0"), e1(2 * kBins, "ear 1");
    std::vector<int32_t> m0(2 * kBins), m1(2 * kBins);
    // The ears start out non-zero and different from each other, so a process call that overwrites
    // instead of adding, or mixes up the ears, does not match.
    for (int i = 0; i < 2 * kBins; ++i)
      m0[i] = e0[i] = rng.boundary_heavy<int32_t>(), m1[i] = e1[i] = static_cast<int32_t>(rng.next());
    // The model adds one object at a time. Wrapping addition gives the same bits in any order, so
    // the filter may group its objects by kind and still has to match exactly.
    for (uint32_t j = 0; j < objects; ++j) {
      const auto x = spectrum_of(windows[j].data());
      model_accumulate(x.data(), f0[j].data(), m0.data());
      model_accumulate(x.data(), f1[j].empty() ? f0[j].data() : f1[j].data(), m1.data());
    }
    ASSERT_EQ(hrtf_filt_front_process(front.h, kBins, e0.data(), e1.data(), kN, wp.data()), 0u);
    EXPECT_EQ(e0.vec(), m0) << "round " << round << " seed " << ambifix_test::test_seed();
    EXPECT_EQ(e1.vec(), m1) << "round " << round << " seed " << ambifix_test::test_seed();
    EXPECT_TRUE(e0.intact());
    EXPECT_TRUE(e1.intact());
    EXPECT_TRUE(front.intact());
  }
}

// The bin kernels of this tier against the reference, on every length the body and tail meet.
TEST_P(FrontProcess, KernelsEqualTheReferenceBitForBit) {
  using namespace ambifix::binaural;
  const FrontKernels &ref = front_kernels_for(ambifix::Isa::scalar);
  const FrontKernels &vec = front_kernels();
  Rng rng(ambifix_test::test_seed() + 5);
  for (uint32_t n : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 127u}) {
    for (int rep = 0; rep < 20; ++rep) {
      std::vector<int32_t> x(2 * n), f0(2 * n), f1(2 * n), e(2 * n);
      for (uint32_t i = 0; i < 2 * n; ++i) {
        // Every third rep has full-scale spectra and reps 1, 5, 9 and so on have a filter full of
        // INT32_MIN. Both meet at rep 9, where a real part is (2^31 - 1)(-2^31) - (-2^31)(-2^31) =
        // -2^63 + 2^31, close to the 64-bit limit.
        x[i] = rep % 3 == 0 ? (i % 2 ? INT32_MIN : INT32_MAX) : rng.boundary_heavy<int32_t>();
        f0[i] = rep % 4 == 1 ? INT32_MIN : rng.boundary_heavy<int32_t>();
        f1[i] = rng.boundary_heavy<int32_t>();
        e[i] = rng.boundary_heavy<int32_t>();
      }
      // A copy of f0 with INT32_MIN replaced, so that fn below can be its exact negation. mac_neg
      // and the negation check both need such a pair.
      const std::vector<int32_t> fneg = [&] {
        std::vector<int32_t> g(f0);
        for (auto &v : g) v = v == INT32_MIN ? INT32_MAX : v;
        return g;
      }();
      std::vector<int32_t> fn(2 * n);
      for (uint32_t i = 0; i < 2 * n; ++i) fn[i] = -fneg[i];
      // 29 is the shift the model of the whole filter uses. 1 is the smallest that still has a
      // half to add, and 31 and 32 lie on both sides of the word boundary.
      for (uint32_t q : {29u, 1u, 31u, 32u}) {
        auto a0 = e, a1 = e, b0 = e, b1 = e;
        ref.mac_pair(x.data(), f0.data(), f1.data(), a0.data(), a1.data(), n, q);
        vec.mac_pair(x.data(), f0.data(), f1.data(), b0.data(), b1.data(), n, q);
        ASSERT_EQ(a0, b0) << "pair n=" << n << " q=" << q;
        ASSERT_EQ(a1, b1) << "pair n=" << n << " q=" << q;
        // Shared sums give the same bits as two separate products.
        auto c0 = e, c1 = e;
        vec.mac_same(x.data(), f0.data(), f0.data(), c0.data(), c1.data(), n, q);
        // The reference sums start again from e, as c0 and c1 did, because mac_pair has already
        // added to them.
        a0 = e, a1 = e;
        ref.mac_pair(x.data(), f0.data(), f0.data(), a0.data(), a1.data(), n, q);
        ASSERT_EQ(a0, c0) << "same n=" << n;
        ASSERT_EQ(a1, c1) << "same n=" << n;
        // No reset here: c0, c1 and a0, a1 carry on from the sums just found equal, so both sides
        // still start from the same words.
        vec.mac_neg(x.data(), fneg.data(), fn.data(), c0.data(), c1.data(), n, q);
        ref.mac_pair(x.data(), fneg.data(), fn.data(), a0.data(), a1.data(), n, q);
        ASSERT_EQ(a0, c0) << "neg n=" << n;
        ASSERT_EQ(a1, c1) << "neg n=" << n;
      }
      // Negation check: exact negations, one with a wrong word, one holding -2^31.
      for (int variant = 0; variant < 3; ++variant) {
        std::vector<int32_t> a(fneg), b(fn);
        const size_t at = rng.below(2 * n);
        // One flipped bit, at any of the 32 places in any word, must be enough to refuse the pair,
        // whether the word falls in the vector body or in the tail.
        if (variant == 1) b[at] ^= 1 << rng.below(32);
        // INT32_MIN negated with wrapping is INT32_MIN again, so a check based on a wrapping
        // negation or on a zero sum would accept this word.
        if (variant == 2) a[at] = INT32_MIN, b[at] = INT32_MIN;
        ASSERT_EQ(vec.is_negation(a.data(), b.data(), 2 * n), variant == 0) << n << " " << variant;
        ASSERT_EQ(ref.is_negation(a.data(), b.data(), 2 * n), variant == 0) << n << " " << variant;
      }
      std::vector<int32_t> s0(2 * n), s1(2 * n);
      // The same right shift by 9 that spectrum_of applies to a window before the transform, here
      // on 2 * n words.
      ref.shift(s0.data(), x.data(), 2 * n, 9);
      vec.shift(s1.data(), x.data(), 2 * n, 9);
      ASSERT_EQ(s0, s1);
    }
  }
}

// Ties on every odd part: the negated ear is not the negation of the other ear.
TEST_P(FrontProcess, NegatedPairOnTiesKeepsEachRounding) {
  using namespace ambifix::binaural;
  std::vector<int32_t> x(2 * 127), f(2 * 127), g(2 * 127);
  for (int i = 0; i < 2 * 127; ++i) {
    x[i] = 2 * (i - 127) + 1;    // odd, both signs
    f[i] = i % 2 ? 0 : 1 << 28;  // 0.5 + 0i
    g[i] = -f[i];
  }
  // Both ears start at zero, so after the call they hold the rounded products alone.
  std::vector<int32_t> e0(2 * 127), e1(2 * 127);
  EXPECT_EQ(pair_relation(f.data(), g.data(), 2 * 127), PairRelation::negated);
  front_kernels().mac_neg(x.data(), f.data(), g.data(), e0.data(), e1.data(), 127, 29);
  for (int k = 0; k < 127; ++k) {
    for (int part = 0; part < 2; ++part) {
      const int32_t v = x[2 * k + part];
      // v * 2^28 in Q29 is v / 2: (v + 1) / 2 rounded down for F, (1 - v) / 2 for -F.
      ASSERT_EQ(e0[2 * k + part], static_cast<int32_t>((int64_t{v} + 1) >> 1)) << k;
      ASSERT_EQ(e1[2 * k + part], static_cast<int32_t>((1 - int64_t{v}) >> 1)) << k;
      // For v = 1 the ears hold 1 and 0, for v = -3 they hold -1 and 2. A kernel that rounds once
      // and negates the result for the second ear fails at every word.
      ASSERT_NE(e1[2 * k + part], -e0[2 * k + part]);
    }
  }
}

// Many channels at once against an exact model: each channel's sums rounded on their own, the
// negated filter's ear from -S, every addition wrapping. Spectra share one buffer at a stride
// and the ears are guarded, so a step past the last bin shows.
TEST_P(FrontProcess, MultiChannelKernelMatchesTheWideModel) {
  using namespace ambifix::binaural;
  Rng rng(ambifix_test::test_seed() + 23);
  // same counts the channels that add S to both ears, neg those that add S to ear 0 and -S to ear
  // 1.
  struct Mix {
    uint32_t same, neg;
  } const mixes[] = {
      {1, 0}, {0, 1}, {3, 2},   {0, 5},   {6, 0},
      {7, 8}, {4, 9}, {15, 10}, {25, 25}, {40, 30}};  // more channels than one pass of the NEON kernel takes
  for (uint32_t n : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 127u}) {
    for (const Mix mix : mixes) {
      for (int rep = 0; rep < 3; ++rep) {
        // The stride counts words: the 2 * n of a spectrum plus two spare ones, or four in rep 1.
        // The spare words are filled as well, so a kernel that steps by the spectrum length
        // instead of the stride reads wrong values.
        const uint32_t stride = 2 * n + 2 + 2 * (rep == 1);
        const uint32_t count = mix.same + mix.neg;
        // Full scale everywhere in rep 0 (the sums and the ear additions wrap), ties for Q29 in
        // rep 2, boundary-heavy values otherwise.
        std::vector<int32_t> xs(stride * (count - 1) + 2 * n);
        for (size_t i = 0; i < xs.size(); ++i)
          xs[i] = rep == 0   ? (i % 3 ? INT32_MIN : INT32_MAX)
                  : rep == 2 ? static_cast<int32_t>(2 * rng.range(-50, 50) + 1)
                             : rng.boundary_heavy<int32_t>();
        std::vector<std::vector<int32_t>> f(count, std::vector<int32_t>(2 * n));
        std::vector<const int32_t *> fp(count);
        for (uint32_t c = 0; c < count; ++c) {
          for (auto &v : f[c])
            v = rep == 0   ? (c % 2 ? INT32_MIN : INT32_MAX)
                : rep == 2 ? static_cast<int32_t>((2 * rng.range(-3, 3) + 1) * (1 << 28))
                           : rng.boundary_heavy<int32_t>();
          fp[c] = f[c].data();
        }
        std::vector<int32_t> start(2 * n);
        for (auto &v : start) v = rng.boundary_heavy<int32_t>();
        for (uint32_t q : {29u, 1u, 31u, 32u}) {
          std::vector<int32_t> m0(start), m1(start);
          // Half of the last kept place for this q, so q must be at least 1. For q = 32 it is
          // 2^31, which is why it is built from a 64-bit one.
          const Wide half = Wide::of(int64_t{1} << (q - 1));
          for (uint32_t c = 0; c < count; ++c) {
            const int32_t *x = xs.data() + stride * c;
            for (uint32_t k = 0; k < n; ++k) {
              const int32_t xr = x[2 * k], xi = x[2 * k + 1], fr = f[c][2 * k], fi = f[c][2 * k + 1];
              const Wide re = Wide::product(xr, fr) - Wide::product(xi, fi);
              const Wide im = Wide::product(xr, fi) + Wide::product(xi, fr);
              // Channels are ordered with the shared ones first, so the index alone tells whether
              // ear 1 takes the negated sum.
              const bool neg = c >= mix.same;
              m0[2 * k] = wrap_add(m0[2 * k], (re + half).sar(q).low32());
              m0[2 * k + 1] = wrap_add(m0[2 * k + 1], (im + half).sar(q).low32());
              // The sum is negated before the half is added. Negating the rounded value instead
              // would send ties the other way.
              m1[2 * k] = wrap_add(m1[2 * k], ((neg ? -re : re) + half).sar(q).low32());
              m1[2 * k + 1] = wrap_add(m1[2 * k + 1], ((neg ? -im : im) + half).sar(q).low32());
            }
          }
          // Both groups lie in the one buffer, so the negated group starts same strides in. There
          // is one filter per channel, so INT32_MIN is allowed even in the negated group: ear 1
          // comes from -S, not from a negated filter.
          const MacSet set{
              xs.data(), xs.data() + stride * mix.same, fp.data(), fp.data() + mix.same, mix.same, mix.neg,
              stride};
          // The scalar kernels are held to the wide model too, not just to the vector ones, so a
          // mistake shared by both tiers would show.
          for (const FrontKernels *k : {&front_kernels(), &front_kernels_for(ambifix::Isa::scalar)}) {
            Guarded<int32_t> e0(2 * n, "ear 0"), e1(2 * n, "ear 1");
            for (uint32_t i = 0; i < 2 * n; ++i) e0[i] = e1[i] = start[i];
            k->mac_multi(set, e0.data(), e1.data(), n, q);
            ASSERT_EQ(e0.vec(), m0) << "n=" << n << " same=" << mix.same << " neg=" << mix.neg << " q=" << q
                                    << " rep=" << rep;
            ASSERT_EQ(e1.vec(), m1) << "n=" << n << " same=" << mix.same << " neg=" << mix.neg << " q=" << q
                                    << " rep=" << rep;
            ASSERT_TRUE(e0.intact());
            ASSERT_TRUE(e1.intact());
          }
        }
      }
    }
  }
}

// The front filter with a work area of its caller's: built-in ambisonic pairs, copies,
// negations and distinct pairs, more objects than one pass takes, and areas from too small
// (the module's scratch serves) to room for every spectrum. All give the model's bits and
// stay inside the area.
TEST_P(FrontProcess, WorkAreaOfAnySizeGivesTheSameBits) {
  Rng rng(ambifix_test::test_seed() + 29);
  // The first 25 objects use the built-in table and the other six get pairs made here, two each of
  // negated, distinct and equal copies.
  constexpr uint32_t kObjects = 31;
  std::vector<std::vector<int32_t>> own;
  own.reserve(2 * kObjects);
  std::vector<const int32_t *> f0(kObjects), f1(kObjects);
  for (uint32_t j = 0; j < kObjects; ++j) {
    if (j < 25) {
      // Each channel takes 512 words, 256 per ear. As 7 and 25 have no common factor, the step
      // visits every channel once, but out of order: 0, 7, 14, 21, 3 and so on.
      f0[j] = hrtf_kemar_amb_rfft256 + 512 * ((j * 7) % 25);
      f1[j] = f0[j] + 256;
      continue;
    }
    // Negated on ties (no -2^31, which has no negation), distinct, equal copies.
    std::vector<int32_t> first = j % 3 == 0 ? tie_filter(rng) : random_filter(rng);
    if (j % 3 == 0)
      for (auto &v : first) v = v == INT32_MIN ? INT32_MAX : v;
    // Built before first is moved away below, since the negation and the copy both read it.
    std::vector<int32_t> second = j % 3 == 0 ? negated(first) : j % 3 == 1 ? random_filter(rng) : first;
    own.push_back(std::move(first));
    own.push_back(std::move(second));
    // The pointers are taken from the vectors inside own, which keeps the words alive through all
    // the runs below.
    f0[j] = own[own.size() - 2].data();
    f1[j] = own.back().data();
  }
  std::vector<std::vector<int32_t>> windows(kObjects, std::vector<int32_t>(kN));
  std::vector<const int32_t *> wp;
  for (auto &w : windows) {
    for (auto &v : w) v = rng.boundary_heavy<int32_t>();
    wp.push_back(w.data());
  }
  std::vector<int32_t> start0(2 * kBins), start1(2 * kBins);
  for (int i = 0; i < 2 * kBins; ++i)
    start0[i] = rng.boundary_heavy<int32_t>(), start1[i] = static_cast<int32_t>(rng.next());
  // Up to 25 active objects use built-in pairs alone; the last count brings in the six made here.
  for (uint32_t active : {1u, 2u, 9u, 25u, kObjects}) {
    std::vector<int32_t> m0(start0), m1(start1);
    for (uint32_t j = 0; j < active; ++j) {
      const auto x = spectrum_of(windows[j].data());
      model_accumulate(x.data(), f0[j], m0.data());
      model_accumulate(x.data(), f1[j], m1.data());
    }
    // Bytes of one spectrum: kN + 2 words of four bytes, which is kBins complex values.
    constexpr uint32_t kSlot = 4 * (kN + 2);
    // The sizes run from no area, through one word less than the scratch size and exactly that
    // size, to a window plus 3, 25 and 40 spectra. The 3 has one word left over, and 40 is more
    // than the 31 objects can fill.
    for (uint32_t bytes :
         {0u, ambifix::binaural::front_scratch_size(kN) - 4, ambifix::binaural::front_scratch_size(kN),
          4 * kN + 3 * kSlot + 4, 4 * kN + 25 * kSlot, 4 * kN + 40 * kSlot}) {
      // A new front for each size, so nothing left from an earlier run can hide a difference.
      hrtf_filt_front_cfg cfg = kEngineFrontCfg;
      cfg.object_count = kObjects;
      Front front(cfg);
      for (uint32_t j = 0; j < kObjects; ++j) front.set_filters(j, f0[j], f1[j]);
      ASSERT_EQ(front.set_active(active), 0u);
      // With no area a single guarded byte is still allocated, but the call gets a null pointer
      // and a size of 0.
      Guarded<uint8_t> work(bytes == 0 ? 1 : bytes, "work area");
      Guarded<int32_t> e0(2 * kBins, "ear 0"), e1(2 * kBins, "ear 1");
      for (int i = 0; i < 2 * kBins; ++i) e0[i] = start0[i], e1[i] = start1[i];
      ASSERT_EQ(ambifix::binaural::front_process(front.h, kBins, e0.data(), e1.data(), kN, wp.data(),
                                                 bytes == 0 ? nullptr : work.data(), bytes),
                0u);
      EXPECT_EQ(e0.vec(), m0) << "active " << active << " work " << bytes;
      EXPECT_EQ(e1.vec(), m1) << "active " << active << " work " << bytes;
      EXPECT_TRUE(work.intact());
      EXPECT_TRUE(e0.intact());
      EXPECT_TRUE(e1.intact());
      EXPECT_TRUE(front.intact());
    }
  }
}

// DC and Nyquist gains: truncated, saturated at full scale (only (-2^31)^2 >> q with small q
// leaves 32 bits), and added with wrapping.
TEST_P(FrontProcess, EndGainsTruncateSaturateAndWrap) {
  using namespace ambifix::binaural;
  Rng rng(ambifix_test::test_seed() + 31);
  const auto sat64 = [](int64_t v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
  };
  // From 32 up no product needs clamping: (-2^31)^2 >> 31 is 2^31, one too many for a signed word,
  // while >> 32 gives 2^30. At 63 just the sign is left, 0 or -1.
  for (uint32_t q : {1u, 2u, 29u, 31u, 32u, 45u, 63u}) {
    for (int rep = 0; rep < 400; ++rep) {
      // Words other than the real parts of DC and Nyquist stay zero.
      std::vector<int32_t> x(258), f0(2), f1(2);
      x[0] = rng.boundary_heavy<int32_t>(), x[256] = rng.boundary_heavy<int32_t>();
      for (int i = 0; i < 2; ++i)
        f0[i] = rng.boundary_heavy<int32_t>(), f1[i] = rng.boundary_heavy<int32_t>();
      // Two words per ear, ear 0 first, each with DC before Nyquist. They are unsigned so that the
      // additions wrap without undefined behaviour.
      uint32_t acc[4], want[4];
      // Even reps start at 0xFFFFFFFF - i, so any gain above i already wraps the sum.
      for (int i = 0; i < 4; ++i)
        acc[i] = want[i] =
            static_cast<uint32_t>(rep % 2 ? rng.next() : 0xFFFFFFFFu - static_cast<uint32_t>(i));
      want[0] += static_cast<uint32_t>(sat64((int64_t{x[0]} * f0[0]) >> q));
      want[1] += static_cast<uint32_t>(sat64((int64_t{x[256]} * f0[1]) >> q));
      want[2] += static_cast<uint32_t>(sat64((int64_t{x[0]} * f1[0]) >> q));
      want[3] += static_cast<uint32_t>(sat64((int64_t{x[256]} * f1[1]) >> q));
      front_kernels().ends(x.data(), 256, f0.data(), f1.data(), q, acc);
      for (int i = 0; i < 4; ++i)
        ASSERT_EQ(acc[i], want[i]) << "q=" << q << " part " << i << " x " << x[0] << "," << x[256];
    }
  }
}

// Covers the TEST_P cases above. The plain TEST cases below are not repeated per tier.
AMBIFIX_INSTANTIATE_ISA(FrontProcess);

TEST(FrontFilter, UnitFilterGivesTheTransformAndConstantGivesDc) {
  Front front;
  const auto unit = unit_filter();
  front.set_filters(0, unit.data(), unit.data());
  ASSERT_EQ(front.set_active(1), 0u);
  Rng rng;
  std::vector<int32_t> w(kN);
  for (auto &v : w) v = static_cast<int32_t>(rng.next());
  // The other 24 entries are null, which is allowed because a single object is active.
  const int32_t *wp[25] = {w.data()};
  std::vector<int32_t> e0(2 * kBins), e1(2 * kBins);
  uint32_t rc = 1;
  // rc starts at 1, so the check on the next line also proves that the macro ran the call.
  AMBIFIX_EXPECT_NO_ALLOCATION(rc = hrtf_filt_front_process(front.h, kBins, e0.data(), e1.data(), kN, wp));
  ASSERT_EQ(rc, 0u);
  EXPECT_EQ(e0, spectrum_of(w.data()));
  EXPECT_EQ(e1, e0);
  // Without clearing, a second call doubles the spectra.
  ASSERT_EQ(hrtf_filt_front_process(front.h, kBins, e0.data(), e1.data(), kN, wp), 0u);
  // The expected sum wraps in the same way as the filter's own accumulation.
  const auto x = spectrum_of(w.data());
  for (int i = 0; i < 2 * kBins; ++i) ASSERT_EQ(e0[i], wrap_add(x[i], x[i])) << i;

  // Constant 2^20 with DC gain 0.75: (2^20 * 256 / 512) * 0.75 at DC, nothing elsewhere.
  auto dc = flat_filter(1 << 28, -(1 << 27), 3 << 27, 1 << 29);
  // In Q29 3 << 27 is 0.75. The shift by 9 turns 2^20 into 2^11, and 256 of those sum to 2^19, so
  // ear 0 gets 393216 while the unit filter leaves 524288 in ear 1.
  front.set_filters(0, dc.data(), unit.data());
  std::fill(w.begin(), w.end(), 1 << 20);
  std::fill(e0.begin(), e0.end(), 0);
  std::fill(e1.begin(), e1.end(), 0);
  ASSERT_EQ(hrtf_filt_front_process(front.h, kBins, e0.data(), e1.data(), kN, wp), 0u);
  EXPECT_EQ(e0[0], (1 << 19) / 4 * 3);
  EXPECT_EQ(e1[0], 1 << 19);
  for (int i = 1; i < 2 * kBins; ++i) ASSERT_EQ(e0[i], 0) << i;
  // Zeros add nothing.
  std::fill(w.begin(), w.end(), 0);
  // The ears are not cleared before this call, so the DC value of the previous one must still
  // stand.
  ASSERT_EQ(hrtf_filt_front_process(front.h, kBins, e0.data(), e1.data(), kN, wp), 0u);
  EXPECT_EQ(e0[0], (1 << 19) / 4 * 3);
  EXPECT_TRUE(front.intact());
}

TEST(FrontFilter, RefusalsLeaveTheSpectraAlone) {
  Front front;
  const auto unit = unit_filter();
  std::vector<int32_t> w(kN, 12345);
  // Every object shares one window of 12345. After the shift each sample is 24, so each active
  // object adds 24 * 256 = 6144 at DC and a call that goes through is sure to disturb the sevens.
  const int32_t *wp[25];
  for (auto &p : wp) p = w.data();
  for (uint32_t j = 0; j < 25; ++j) front.set_filters(j, unit.data(), unit.data());
  Guarded<int32_t> e0(2 * kBins), e1(2 * kBins);
  e0.fill(7);
  e1.fill(7);
  // Any word that is no longer 7 means something was written. It is read once after the whole run
  // of refusals, so none of them may have touched either ear.
  const auto unchanged = [&] {
    for (int i = 0; i < 2 * kBins; ++i)
      if (e0[i] != 7 || e1[i] != 7) return false;
    return true;
  };
  auto *h = front.h;
  // Wrong sizes return 2, missing pointers 3. The third call passes 257 bins with 512 points,
  // which fit each other but not this configuration, and is refused all the same.
  EXPECT_EQ(hrtf_filt_front_process(h, 128, e0.data(), e1.data(), kN, wp), 2u);
  EXPECT_EQ(hrtf_filt_front_process(h, kBins, e0.data(), e1.data(), 512, wp), 2u);
  EXPECT_EQ(hrtf_filt_front_process(h, 257, e0.data(), e1.data(), 512, wp), 2u);
  EXPECT_EQ(hrtf_filt_front_process(h, kBins, nullptr, e1.data(), kN, wp), 3u);
  EXPECT_EQ(hrtf_filt_front_process(h, kBins, e0.data(), nullptr, kN, wp), 3u);
  EXPECT_EQ(hrtf_filt_front_process(h, kBins, e0.data(), e1.data(), kN, nullptr), 3u);
  EXPECT_EQ(hrtf_filt_front_process(nullptr, kBins, e0.data(), e1.data(), kN, wp), 3u);
  // An active object without its filters (after reset): refused before anything is written.
  front.set_filters(24, unit.data(), nullptr);
  // Object 24 is the last one, so checking each object just before adding it would already have
  // written the first 24. All objects must be checked before the first addition.
  EXPECT_EQ(hrtf_filt_front_process(h, kBins, e0.data(), e1.data(), kN, wp), 3u);
  front.set_filters(24, unit.data(), unit.data());
  wp[24] = nullptr;
  EXPECT_EQ(hrtf_filt_front_process(h, kBins, e0.data(), e1.data(), kN, wp), 3u);
  wp[24] = w.data();
  EXPECT_TRUE(unchanged());
  // Only active objects are looked at: 24 active, object 24 may lack everything.
  ASSERT_EQ(front.set_active(24), 0u);
  front.set_filters(24, nullptr, nullptr);
  wp[24] = nullptr;
  EXPECT_EQ(hrtf_filt_front_process(h, kBins, e0.data(), e1.data(), kN, wp), 0u);
  EXPECT_FALSE(unchanged());
  e0.fill(7);
  e1.fill(7);
  // No active object is a success, not a refusal: the call returns 0 and adds nothing.
  ASSERT_EQ(front.set_active(0), 0u);
  EXPECT_EQ(hrtf_filt_front_process(h, kBins, e0.data(), e1.data(), kN, wp), 0u);
  EXPECT_TRUE(unchanged());
  ASSERT_EQ(front.set_active(1), 0u);
  // The reset drops the filters, so the object made active on the line above is refused by the
  // next call.
  ASSERT_EQ(hrtf_filt_front_reset(h), 0u);
  EXPECT_EQ(hrtf_filt_front_process(h, kBins, e0.data(), e1.data(), kN, wp), 3u);
  // No scratch handed over yet.
  front.set_filters(0, unit.data(), unit.data());
  // Cleared directly in the header while filters and window are valid, so the missing scratch
  // alone causes the refusal.
  h->header.scratch = nullptr;
  EXPECT_EQ(hrtf_filt_front_process(h, kBins, e0.data(), e1.data(), kN, wp), 3u);
  EXPECT_TRUE(unchanged());
  EXPECT_TRUE(e0.intact());
  EXPECT_TRUE(front.intact());
}

TEST(FrontFilter, Parameters) {
  hrtf_filt_front_cfg cfg = kEngineFrontCfg;
  cfg.hrtf_type = 0;  // the positional set, to see the elevation clamp
  // Three objects make 0 to 2 the valid indices. 3 is then the first refused index but still a
  // valid active count.
  cfg.object_count = 3;
  Front front(cfg);
  auto *h = front.h;
  // Reads the stored state directly, as the get calls do not show the filter pointers.
  const hrtf_filt_front_state &st = *h->header.state;

  // Id 8 with 120 degrees: stored as given, filters of the 90-degree ring, 90 written back.
  hrtf_param p = position_param(1, 0x10000, 30 * 65536, 120 * 65536);
  ASSERT_EQ(hrtf_filt_front_set(h, 8, &p), 0u);
  EXPECT_EQ(p.data.position.elevation, 0x5A0000);
  // The table is addressed in complex values, hence the factor 2 for words. The second ear's
  // filter lies 128 complex values, or 256 words, after the first.
  EXPECT_EQ(st.objects[1].filter[0], hrtf_fft_filter[0] + 2 * 125696);
  EXPECT_EQ(st.objects[1].filter[1], hrtf_fft_filter[0] + 2 * (125696 + 128));
  hrtf_param g = param(sizeof g, 1);
  ASSERT_EQ(hrtf_filt_front_get(h, 7, &g), 0u);
  EXPECT_EQ(g.data.position.elevation, 120 * 65536);
  EXPECT_EQ(g.data.position.azimuth, 30 * 65536);
  EXPECT_EQ(g.data.position.radius, 0x10000);

  // Id 7 stores the position only.
  p = position_param(1, 5, 6, 7);
  ASSERT_EQ(hrtf_filt_front_set(h, 7, &p), 0u);
  // Still the filters chosen through id 8: the new position does not select others.
  EXPECT_EQ(st.objects[1].filter[0], hrtf_fft_filter[0] + 2 * 125696);
  EXPECT_EQ(st.objects[1].position.azimuth, 6);
  p = position_param(3, 5, 6, 7);
  EXPECT_EQ(hrtf_filt_front_set(h, 7, &p), 2u);
  EXPECT_EQ(hrtf_filt_front_set(h, 8, &p), 2u);
  g = param(sizeof g, 3);
  EXPECT_EQ(hrtf_filt_front_get(h, 7, &g), 2u);
  // Index 3 was refused just above, yet here the call returns 0, so the size is looked at before
  // the index.
  g = param(19, 3);
  EXPECT_EQ(hrtf_filt_front_get(h, 7, &g), 0u);  // too small: nothing checked or written

  // Active count.
  p = param(8, 4);
  EXPECT_EQ(hrtf_filt_front_set(h, 10, &p), 2u);
  p = param(8, 3);
  EXPECT_EQ(hrtf_filt_front_set(h, 10, &p), 0u);
  p = param(8, 2);
  EXPECT_EQ(hrtf_filt_front_set(h, 10, &p), 0u);
  g = param(8);
  EXPECT_EQ(hrtf_filt_front_get(h, 10, &g), 0u);
  EXPECT_EQ(g.word1, 2u);
  // The 99 is there to be overwritten; reading 0 back proves that id 9 wrote the word.
  g = param(8, 99);
  EXPECT_EQ(hrtf_filt_front_get(h, 9, &g), 0u);
  EXPECT_EQ(g.word1, 0u);

  // Scratch and version.
  int marker;
  p = param(sizeof p, 3088);
  // The pointer is just stored and read back and nothing is processed afterwards, so the address
  // of a local serves.
  p.data.pointer = &marker;
  EXPECT_EQ(hrtf_filt_front_set(h, 4, &p), 0u);
  g = param(sizeof g);
  EXPECT_EQ(hrtf_filt_front_get(h, 4, &g), 0u);
  EXPECT_EQ(g.data.pointer, &marker);
  EXPECT_EQ(hrtf_filt_front_get(h, 5, &g), 0u);
  EXPECT_EQ(g.data.words.word2, 0u);
  EXPECT_EQ(g.data.words.word3, 0x1000200u);

  // Id 6 resets every object; the active count stays.
  EXPECT_EQ(hrtf_filt_front_set(h, 6, nullptr), 0u);
  EXPECT_EQ(st.objects[1].filter[0], nullptr);
  EXPECT_EQ(st.objects[1].position.azimuth, 0);
  // The radius goes back to 0x10000, not to zero like the azimuth.
  EXPECT_EQ(st.objects[1].position.radius, 0x10000);
  EXPECT_EQ(st.active_count, 2u);

  // Refused ids and payloads.
  for (uint32_t id : {3u, 5u, 9u, 11u}) EXPECT_EQ(hrtf_filt_front_set(h, id, &p), 2u) << id;
  // The two directions accept different ids: 5 and 9 can be read but not set, 6 and 8 can be set
  // but not read.
  for (uint32_t id : {3u, 6u, 8u, 11u}) EXPECT_EQ(hrtf_filt_front_get(h, id, &g), 2u) << id;
  // Id 6 is left out because it takes no payload and accepts null, as the reset above shows.
  for (uint32_t id : {4u, 7u, 8u, 10u}) EXPECT_EQ(hrtf_filt_front_set(h, id, nullptr), 3u) << id;
  for (uint32_t id : {4u, 5u, 7u, 9u, 10u}) EXPECT_EQ(hrtf_filt_front_get(h, id, nullptr), 3u) << id;
  EXPECT_EQ(hrtf_filt_front_set(nullptr, 4, &p), 3u);
  EXPECT_EQ(hrtf_filt_front_get(nullptr, 4, &g), 3u);
  EXPECT_TRUE(front.intact());
}

TEST(FrontFilter, ComplexProductWithShift) {
  // P * 2^(s - 32) rounded half up and saturated, against exact 128-bit arithmetic.
  Rng rng;
  const auto model = [](int32_t ar, int32_t ai, int32_t br, int32_t bi, int s, bool imag) {
    const Wide p =
        imag ? Wide::product(ar, bi) + Wide::product(ai, br) : Wide::product(ar, br) - Wide::product(ai, bi);
    // Scales to twice the wanted value, so that adding 1 and dropping one bit rounds half up;
    // clamping comes last. The limit of 127 is not reached here, since s from -40 up gives a shift
    // of at most 71.
    const Wide scaled = s <= 31 ? p.sar(std::min(31 - s, 127)) : p.shl(s - 31);
    return (scaled + Wide::of(1)).sar(1).sat32();
  };
  for (int n = 0; n < 40000; ++n) {
    const int32_t ar = rng.boundary_heavy<int32_t>(), ai = rng.boundary_heavy<int32_t>();
    const int32_t br = rng.boundary_heavy<int32_t>(), bi = rng.boundary_heavy<int32_t>();
    // The range covers both extremes: at s = -40 even 2^63 shrinks to 2^-9 and rounds to 0, while
    // at s = 69 a product of 1 becomes 2^37 and saturates.
    const int s = static_cast<int>(rng.range(-40, 70));
    // The result packs the real part in the low 32 bits and the imaginary part in the high 32.
    const int64_t c = c64_mult_c64_c64_shift(ar, ai, br, bi, s);
    ASSERT_EQ(static_cast<int32_t>(static_cast<uint32_t>(c)), model(ar, ai, br, bi, s, false))
        << ar << " " << ai << " " << br << " " << bi << " s " << s;
    ASSERT_EQ(static_cast<int32_t>(static_cast<uint64_t>(c) >> 32), model(ar, ai, br, bi, s, true))
        << ar << " " << ai << " " << br << " " << bi << " s " << s;
  }
  // The one sum that leaves 64 bits: (-2^31)(-2^31) + (-2^31)(-2^31) = 2^63.
  const int64_t c = c64_mult_c64_c64_shift(INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, -32);
  // A signed 64-bit sum would wrap to -2^63, and -0.5 rounds up to 0, so the expected 1 shows that
  // the carry is kept.
  EXPECT_EQ(static_cast<int32_t>(static_cast<uint64_t>(c) >> 32), 1);            // 2^63 * 2^-64 rounds to 1
  EXPECT_EQ(c64_mult_c64_c64_shift(1 << 30, 0, 1 << 30, 0, 2), 1 << 30);         // 2^60 * 2^-30
  EXPECT_EQ(c64_mult_c64_c64_shift(3, 0, 1, 0, 31), 2);                          // 1.5 rounds up
  // Just the low word is compared: a real part of -1 beside a zero imaginary part makes the whole
  // value 2^32 - 1, not -1.
  EXPECT_EQ(static_cast<int32_t>(c64_mult_c64_c64_shift(-3, 0, 1, 0, 31)), -1);  // -1.5 rounds up
}

}  // namespace
