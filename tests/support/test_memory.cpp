/*
 * Checks two bounded copy functions and a block allocator that hands out memory by moving a
 * caller-owned integer cursor. The copy tests run both functions over the same sizes inside
 * guarded buffers, then try overlapping moves. In the allocator tests smm_init sets the cursor to
 * a base, and each allocation returns an address derived from it and moves it on by a rounded
 * size. Plain allocations are given made-up addresses, since only the arithmetic matters there;
 * the clearing ones get real memory, or base zero, where nothing may be written.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "ambifix/support.h"
#include "testkit/alloc_counter.h"
#include "testkit/guarded.h"

using ambifix_test::Guarded;

namespace {

struct CopyCase {
  size_t dst_size, src_size, expect;
};

class BoundedCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(BoundedCopy, CopiesTheSmallerSizeAndLeavesTheRestOfTheDestination) {
  const auto c = GetParam();
  // The list holds plain function pointers, so both functions must keep the same signature for
  // this to compile.
  for (auto fn : {&memscpy, &memsmove}) {
    Guarded<uint8_t> src(c.src_size, "src"), dst(c.dst_size, "dst");
    // Source bytes count up from 1 and reach at most 33 for the sizes below, so none can be
    // mistaken for the 0xEE that marks untouched destination bytes.
    std::iota(src.begin(), src.end(), uint8_t{1});
    dst.fill(0xEE);
    EXPECT_EQ(fn(dst.data(), c.dst_size, src.data(), c.src_size), c.expect);
    for (size_t i = 0; i < c.dst_size; ++i) EXPECT_EQ(dst[i], i < c.expect ? src[i] : 0xEE) << "byte " << i;
    EXPECT_TRUE(dst.intact());
    EXPECT_TRUE(src.intact());
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, BoundedCopy,
                         ::testing::Values(CopyCase{10, 16, 10}, CopyCase{16, 10, 10}, CopyCase{0, 16, 0},
                                           CopyCase{16, 0, 0}, CopyCase{33, 33, 33}));

TEST(BoundedCopy, NothingIsTouchedForZeroBytesEvenWithNullPointers) {
  // One zero size is enough, on either side: the smaller size is then 0 and neither pointer may be
  // used.
  EXPECT_EQ(memscpy(nullptr, 0, nullptr, 5), 0u);
  EXPECT_EQ(memsmove(nullptr, 5, nullptr, 0), 0u);
}

TEST(BoundedCopy, MoveHandlesOverlapInBothDirections) {
  std::vector<uint8_t> buf(32);
  std::iota(buf.begin(), buf.end(), uint8_t{0});
  // A plain ascending byte copy would fail here: it writes buf[4] first and later reads that new
  // value as the source for buf[8].
  EXPECT_EQ(memsmove(buf.data() + 4, 20, buf.data(), 16), 16u);  // forward overlap
  for (int i = 0; i < 16; ++i) EXPECT_EQ(buf[4 + i], i);
  std::iota(buf.begin(), buf.end(), uint8_t{0});
  // The destination size cuts the 20 source bytes to 16, so buf[16] must keep its old value, as
  // checked below.
  EXPECT_EQ(memsmove(buf.data(), 16, buf.data() + 4, 20), 16u);  // backward overlap
  for (int i = 0; i < 16; ++i) EXPECT_EQ(buf[i], 4 + i);
  EXPECT_EQ(buf[16], 16);
}

TEST(BlockAllocator, SizesRoundAsDocumented) {
  struct {
    size_t n, want;
  } malloc_sizes[] = {{0, 0}, {1, 8}, {8, 8}, {9, 16}, {4095, 4096}};
  for (auto c : malloc_sizes) EXPECT_EQ(smm_malloc_size(c.n), c.want) << c.n;
  EXPECT_EQ(smm_calloc_size(3, 5), 16u);
  EXPECT_EQ(smm_calloc_size(0, 5), 0u);
  // Every expected size here is twice the product rounded up to 4096: 4097 becomes 8192 and then
  // 16384. A zero product stays 0. The surplus leaves room for moving the start up to a page
  // boundary.
  struct {
    size_t count, size, want;
  } aligned[] = {{1, 4096, 8192}, {1, 4097, 16384}, {1, 100, 8192},  {0, 100, 0},
                 {1, 1, 8192},    {2, 2048, 8192},  {1, 8192, 16384}};
  for (auto c : aligned)
    EXPECT_EQ(smm_calloc_size_4kaligned(c.count, c.size), c.want) << c.count << "x" << c.size;
}

TEST(BlockAllocator, NullCursorGivesNullAndInitDoesNothing) {
  smm_init(nullptr, reinterpret_cast<void *>(0x1000));
  EXPECT_EQ(smm_malloc(nullptr, 8), nullptr);
  EXPECT_EQ(smm_malloc_4kaligned(nullptr, 8), nullptr);
  EXPECT_EQ(smm_calloc(nullptr, 1, 8), nullptr);
  EXPECT_EQ(smm_calloc_4kaligned(nullptr, 1, 8), nullptr);
}

TEST(BlockAllocator, MallocAdvancesByTheRoundedSizeWithoutAligningTheBase) {
  uintptr_t cur = 0;
  // Only the size is rounded, so an odd base stays odd: 0x1003 + 8 = 0x100B, and 17 bytes take 24,
  // ending at 0x1023. A zero-size request returns the current cursor without moving it, so the
  // next block gets the same address.
  smm_init(&cur, reinterpret_cast<void *>(0x1003));
  EXPECT_EQ(cur, 0x1003u);
  EXPECT_EQ(smm_malloc(&cur, 1), reinterpret_cast<void *>(0x1003));
  EXPECT_EQ(cur, 0x100Bu);
  EXPECT_EQ(smm_malloc(&cur, 0), reinterpret_cast<void *>(0x100B));
  EXPECT_EQ(cur, 0x100Bu);
  EXPECT_EQ(smm_malloc(&cur, 17), reinterpret_cast<void *>(0x100B));
  EXPECT_EQ(cur, 0x1023u);
}

TEST(BlockAllocator, FourKAlignedMallocRoundsTheCursorUp) {
  uintptr_t cur = 0x1001;
  // The start moves up to the next page, and the 10 bytes then take 16. A cursor already on a page
  // boundary, as in the second call, is not moved up.
  EXPECT_EQ(smm_malloc_4kaligned(&cur, 10), reinterpret_cast<void *>(0x2000));
  EXPECT_EQ(cur, 0x2010u);
  cur = 0x2000;
  EXPECT_EQ(smm_malloc_4kaligned(&cur, 8), reinterpret_cast<void *>(0x2000));
  EXPECT_EQ(cur, 0x2008u);
}

TEST(BlockAllocator, CallocClearsExactlyTheProductButAdvancesByTheRoundedSize) {
  Guarded<uint8_t> pool(64, "pool");
  pool.fill(0xCC);
  uintptr_t cur = 0;
  smm_init(&cur, pool.data());
  void *b = smm_calloc(&cur, 3, 5);
  EXPECT_EQ(b, pool.data());
  EXPECT_EQ(cur, reinterpret_cast<uintptr_t>(pool.data()) + 16);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(pool[i], 0) << i;
  // Byte 15 belongs to the block's rounded 16 bytes but not to the 3 * 5 requested, so it must
  // stay uncleared.
  EXPECT_EQ(pool[15], 0xCC);
  EXPECT_TRUE(pool.intact());
}

TEST(BlockAllocator, AlignedCallocClearsTheAlignedBlockOnly) {
  std::vector<uint8_t> area(3 * 4096, 0xCC);
  // Starting one byte in forces the rounding and ensures that p[-1] below still lies inside the
  // vector. The aligned start is at most 4096 bytes in, so the block fits in the three pages.
  uintptr_t cur = reinterpret_cast<uintptr_t>(area.data()) + 1;
  const uintptr_t want = (cur + 4095) & ~uintptr_t{4095};
  void *b = smm_calloc_4kaligned(&cur, 2, 10);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b), want);
  EXPECT_EQ(cur, want + 24);
  auto *p = static_cast<uint8_t *>(b);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(p[i], 0);
  EXPECT_EQ(p[20], 0xCC);
  EXPECT_EQ(p[-1], 0xCC);
}

TEST(BlockAllocator, PoolAtBaseZeroReturnsNullWithoutWritingButAdvances) {
  // A nonzero start value shows that smm_init really stores the null base.
  uintptr_t cur = 1;
  smm_init(&cur, nullptr);
  EXPECT_EQ(cur, 0u);
  // Null here does not stop the cursor: 15 bytes still count as 16, so the sizes add up even
  // without memory behind them.
  EXPECT_EQ(smm_calloc(&cur, 3, 5), nullptr);
  EXPECT_EQ(cur, 16u);
  cur = 0;
  EXPECT_EQ(smm_calloc_4kaligned(&cur, 1, 9), nullptr);
  EXPECT_EQ(cur, 16u);
  // The plain malloc does hand out address 0: it writes nothing.
  cur = 0;
  EXPECT_EQ(smm_malloc(&cur, 4), nullptr);
  EXPECT_EQ(cur, 8u);
}

TEST(BlockAllocator, ConsecutiveBlocksKeepEightByteAlignmentAndNeverOverlap) {
  alignas(8) static uint8_t area[1024];
  uintptr_t cur = 0;
  smm_init(&cur, area);
  uintptr_t prev_end = reinterpret_cast<uintptr_t>(area);
  for (size_t n : {1u, 7u, 8u, 13u, 64u, 3u}) {
    auto p = reinterpret_cast<uintptr_t>(smm_malloc(&cur, n));
    EXPECT_EQ(p % 8, 0u);
    EXPECT_GE(p, prev_end);
    // The end is taken without rounding, so the check is about overlap of the requested bytes; the
    // alignment check covers the padding. The aligned area matters, since the allocator does not
    // align its base.
    prev_end = p + n;
  }
}

TEST(BlockAllocator, AllocatesNothingFromTheHeap) {
  // Without this check, a counter that does not work would report zero and the test would pass for
  // the wrong reason.
  ASSERT_TRUE(ambifix_test::allocation_counting_works());
  alignas(8) static uint8_t area[8192];
  uintptr_t cur = 0;
  AMBIFIX_EXPECT_NO_ALLOCATION({
    smm_init(&cur, area);
    smm_calloc(&cur, 4, 4);
    smm_malloc_4kaligned(&cur, 4);
    memscpy(area, 16, area + 100, 16);
  });
}

}  // namespace
