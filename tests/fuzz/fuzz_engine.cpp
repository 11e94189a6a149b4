// Drives one engine through a random sequence of host calls. Every block the host hands over
// sits between guard bytes. After every call: the guards are intact, the result is one the
// call may give, and a refused call (or a call that only reads) changed nothing a host can
// observe: the replies of every get, the engine's static block, the input records and, for a
// frame, the host's input and output buffers.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "ambifix/engine.h"
#include "support/isa.h"
#include "testkit/fuzz_check.h"
#include "testkit/guarded.h"

using ambifix_test::Guarded;

namespace {

// Turns fuzzer bytes into a host's life with one engine and compares the replies with predictions
// worked out here. LLVMFuzzerTestOneInput picks a kernel tier, Host::start sizes and initialises
// an engine in guarded memory, and Host::run picks operations until the bytes or 400 steps run
// out. Host keeps a shadow of what the engine should know (slots_, has_scratch_, cfg_), and
// predictions come from that shadow plus the arguments, so an accepted call that alters it has to
// update it. step() takes a snapshot before each operation and compares a second one when the call
// had to leave things alone.
constexpr const char *kFuzzTarget = "fuzz_engine";

// Where the sequence stands: -1 before anything ran, 100 and 101 inside start(), and 0 to 32 for
// the operation that run() picked.
int g_step = -1;

constexpr uint32_t kFrame = 96;
constexpr uint32_t kBlock = sizeof(ksa_amb_mem_block);  // 12 with 4-byte pointers
// Scratch for the largest input: 384 * (150 + 2 * 25) = 76800 bytes for 25 channels. The same
// formula gives 384 * 158 = 60672 for 4 channels.
constexpr uint32_t kInputScratchMax = 384u * (150u + 2u * 25u);
constexpr uint32_t kStackBytes = sizeof(void *) == 4 ? 2000u : 3072u;  // what every requirement reports
// Each count is a square, (order + 1)^2 for orders 1 to 4. The order test in operation 31 relies
// on the same relation.
constexpr uint32_t kChannelChoices[] = {4, 9, 16, 25};

// Used where a call may give more than one result, for instance when two refusals apply at once
// and their order is left open.
bool in(uint32_t r, std::initializer_list<uint32_t> allowed) {
  for (uint32_t a : allowed)
    if (r == a) return true;
  return false;
}

// The values are positional, ten 32-bit words starting with the record's own size of 40 bytes.
// They have to satisfy expected_engine_check, because start() treats a refusal of this record as a
// failure.
ksa_amb_engine_cfg valid_engine_cfg(uint32_t max_inputs) {
  return ksa_amb_engine_cfg{40, max_inputs, 96, 48000, 4, 0, 1, 0, 0, 0};
}
// Nine words, 36 bytes. Word 1 is the one field expected_input_check does not look at, so a fuzzed
// value there must still be accepted.
ksa_amb_input_cfg valid_input_cfg(uint32_t channels) {
  return ksa_amb_input_cfg{36, 0, channels, 0, 0, 48000, 4, 0, 1};
}

// The published checks, written out from their rules.
uint32_t expected_engine_check(const ksa_amb_engine_cfg &c) {
  // The size word decides first: a record with size 36 and max_inputs 9 gives 4, not 3. A size
  // above 40 is accepted, and so is max_inputs 0.
  if (c.size < 40) return 4;
  if (c.max_inputs > 8 || c.frame_size != 96 || c.reserved_5 != 0 || c.reserved_7 != 0 || c.reserved_8 != 0 ||
      c.reserved_9 > 1 || c.sample_width != 4 || c.sample_rate != 48000 || c.reserved_6 != 1)
    return 3;
  return 0;
}
// The engine's rate comes in separately because an input is refused with 3 when the engine does
// not run at 48000, even if its own record is correct.
uint32_t expected_input_check(uint32_t engine_rate, const ksa_amb_input_cfg &c) {
  if (c.size < 36) return 4;
  const uint32_t n = c.num_channels;
  if ((n != 4 && n != 9 && n != 16 && n != 25) || c.reserved_3 != 0 || c.reserved_4 != 0 ||
      c.sample_rate != 48000 || engine_rate != 48000 || c.sample_width != 4 || c.reserved_7 != 0 ||
      c.reserved_8 != 1)
    return 3;
  return 0;
}

// A word that is often one of the values at the edges of its type.
uint32_t edgy_u32(FuzzedDataProvider &fdp) {
  static constexpr uint32_t kEdges[] = {
      0,          1,          2,      3,      4,  5,  8,     0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
      0x10000000, 0xF0000000, 0x7FFF, 0x8000, 36, 40, 48000, 96,         25,         20};
  // Half the draws take a listed edge, the others any word. Once the fuzzer's bytes are used up
  // the provider returns the low end of a range, so this then gives 0.
  if (fdp.ConsumeBool()) return kEdges[fdp.ConsumeIntegralInRange<size_t>(0, std::size(kEdges) - 1)];
  return fdp.ConsumeIntegral<uint32_t>();
}

ksa_amb_engine_cfg fuzzed_engine_cfg(FuzzedDataProvider &fdp) {
  ksa_amb_engine_cfg c = valid_engine_cfg(fdp.ConsumeIntegralInRange<uint32_t>(0, 8));
  if (fdp.ConsumeBool()) {
    // Treats the record as an array of words starting at size, which needs every field to stay a
    // 32-bit word with no padding. The index range 0 to 9 must follow the field count.
    uint32_t *w = &c.size;
    // One word at most is replaced, so a refusal usually comes down to a single field. The new
    // word may still be a legal one, which is why callers ask expected_engine_check instead of
    // assuming a refusal.
    w[fdp.ConsumeIntegralInRange<int>(0, 9)] = edgy_u32(fdp);
  }
  return c;
}
ksa_amb_input_cfg fuzzed_input_cfg(FuzzedDataProvider &fdp) {
  ksa_amb_input_cfg c = valid_input_cfg(kChannelChoices[fdp.ConsumeIntegralInRange<int>(0, 3)]);
  // Three records in four stay valid, so that adding an input succeeds often enough for later
  // operations to have something to work on.
  if (fdp.ConsumeIntegralInRange<int>(0, 3) == 0) {
    uint32_t *w = &c.size;
    w[fdp.ConsumeIntegralInRange<int>(0, 8)] = edgy_u32(fdp);
  }
  return c;
}

// Fast sample source seeded from the fuzzer's bytes; now and then the extreme values.
struct Samples {
  // Must not be 0: the xorshift steps below map 0 to 0, and every later sample would then be
  // INT32_MIN. start() sets the lowest bit of its seed for this reason.
  uint64_t s;
  int32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    const uint32_t r = static_cast<uint32_t>(s >> 16);
    // The low six bits choose, so 3 draws in 64 are an extreme or a zero.
    switch (r & 0x3F) {
      case 0: return INT32_MIN;
      case 1: return INT32_MAX;
      case 2: return 0;
      // Bits 6 to 8 of r give a right shift of 0 to 7, mixing loud and quiet samples. With r
      // ending in 0x145 the low six bits are 5, which lands here, and the shift is 5, so the value
      // is divided by 32.
      default: return static_cast<int32_t>(static_cast<uint32_t>(s >> 32)) >> (r >> 6 & 7);
    }
  }
};

// Everything a host can see of the engine without looking inside its memory, plus the bytes.
struct Snapshot {
  // Nine words per get: the result, then the eight words of the buffer. Engine ids 5, 6, 12, 13,
  // 15 and 16 come first, then ids 6, 7 and 14 for each input. Operations 6, 11 and 18 index into
  // this layout, so a change to the id lists in snapshot() must change their offsets too.
  std::vector<uint32_t> replies;
  std::vector<uint8_t> stat;
  // One entry for each of the eight slots, empty where no input is present, so adding or removing
  // a record also shows up as a difference.
  std::vector<std::vector<uint8_t>> inputs;
  bool operator==(const Snapshot &o) const {
    return replies == o.replies && stat == o.stat && inputs == o.inputs;
  }
};

class Host {
 public:
  // Keeps a reference, so the provider has to outlive the Host.
  explicit Host(FuzzedDataProvider &fdp) : fdp_(fdp) {}

  // Queries, sizes and initialises an engine, exercising refusals on the way. False if the
  // input ran out before an engine existed.
  bool start() {
    // Configuration check and requirement query with fuzzed records and arguments.
    for (int k = fdp_.ConsumeIntegralInRange<int>(0, 3); k > 0; --k) {
      const ksa_amb_engine_cfg c = fuzzed_engine_cfg(fdp_);
      g_step = 100;
      FUZZ_CHECK(ksa_amb_check_engine_config_ranges(&c) == expected_engine_check(c));
      const uint32_t reserved = fdp_.ConsumeBool() ? 0u : edgy_u32(fdp_);
      const uint32_t kind = fdp_.ConsumeBool() ? 1u : edgy_u32(fdp_);
      const bool null_req = fdp_.ConsumeIntegralInRange<int>(0, 7) == 0;
      const bool null_cfg = fdp_.ConsumeIntegralInRange<int>(0, 7) == 0;
      Guarded<ksa_amb_mem_req> req(1, "requirement");
      // Each field gets its own marker so that a write to any of them shows. The size word must
      // keep 0xDEAD even when the query succeeds.
      req[0] = ksa_amb_mem_req{0xDEAD, 0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC};
      const uint32_t r =
          ksa_amb_get_req(reserved, null_req ? nullptr : req.data(), kind, null_cfg ? nullptr : &c);
      // Argument faults are ranked: a bad reserved word or kind gives 3 even when a pointer is
      // also null, null pointers give 4, and the record's contents are judged last. The input
      // query in operation 8 ranks them differently.
      uint32_t want = 0;
      if (reserved != 0 || kind != 1)
        want = 3;
      else if (null_req || null_cfg)
        want = 4;
      else
        want = expected_engine_check(c);
      FUZZ_CHECK(r == want);
      FUZZ_CHECK(req.intact());
      FUZZ_CHECK(req[0].size == 0xDEAD);
      if (r != 0)
        FUZZ_CHECK(req[0].static_size == 0xAAAAAAAA && req[0].scratch_size == 0xBBBBBBBB &&
                   req[0].stack_size == 0xCCCCCCCC);
      else
        FUZZ_CHECK(req[0].stack_size == kStackBytes);
    }
    // Returning here leaves the guarded blocks unallocated, so run() must not be called after
    // false: guards_intact() and snapshot() dereference them.
    if (fdp_.remaining_bytes() == 0) return false;

    // Zero inputs is a legal engine. Every index is then out of range, and a frame can only report
    // a missing argument, missing scratch or no input.
    cfg_ = valid_engine_cfg(fdp_.ConsumeIntegralInRange<uint32_t>(0, 8));
    ksa_amb_mem_req req{16, 0, 0, 0};
    g_step = 101;
    FUZZ_CHECK(ksa_amb_get_req(0, &req, 1, &cfg_) == 0);
    static_size_ = req.static_size;
    scratch_size_ = req.scratch_size;
    FUZZ_CHECK(req.stack_size == kStackBytes);

    // Static block: exact, one short (refused, handle unwritten), or larger.
    const int mode = fdp_.ConsumeIntegralInRange<int>(0, 2);
    if (mode == 1) {
      Guarded<uint8_t> small(static_size_ - 1, "short static");
      // A made-up handle value that is compared but not dereferenced; it shows whether a refused
      // init wrote its output argument.
      ksa_amb_handle h = reinterpret_cast<ksa_amb_handle>(0x1234);
      FUZZ_CHECK(ksa_amb_init(&h, 1, &cfg_, small.data(), static_size_ - 1) == 4);
      FUZZ_CHECK(h == reinterpret_cast<ksa_amb_handle>(0x1234));
      FUZZ_CHECK(small.intact());
      for (uint8_t b : small) FUZZ_CHECK(b == 0);
    }
    // From here on stat_bytes_ is the size told to the engine and the size compared by snapshots,
    // so with a larger block the spare bytes behind the engine's state are watched as well.
    stat_bytes_ = mode == 2 ? static_size_ + fdp_.ConsumeIntegralInRange<uint32_t>(1, 4096) : static_size_;
    stat_ = std::make_unique<Guarded<uint8_t>>(stat_bytes_, "engine static");
    for (int s = 0; s < 2; ++s)
      scratch_[s] = std::make_unique<Guarded<uint8_t>>(scratch_size_ + 256, "engine scratch");
    // All slots are handed this one block. It holds the 25-channel size plus 256 bytes, so
    // block_for can offer more than is needed and still stay inside real memory.
    in_scratch_ = std::make_unique<Guarded<uint8_t>>(kInputScratchMax + 256, "input scratch");
    for (int i = 0; i < 8; ++i) {
      // Sized for 25 channels of 96 samples, 2400 values, whatever the slot really uses, because a
      // slot can be removed and added again with another channel count. The buffers are not
      // reallocated, so the pointers put in desc_ stay good.
      bufs_[i] = std::make_unique<Guarded<int32_t>>(kFrame * 25, "input buffer");
      desc_.buffers[i] = bufs_[i]->data();
    }
    out_ = std::make_unique<Guarded<int32_t>>(2 * kFrame, "output");
    init_in_place();
    samples_.s = fdp_.ConsumeIntegral<uint64_t>() | 1;

    // Often a host that has already set everything up, so that the sequence starts deep.
    if (fdp_.ConsumeBool()) {
      // The scratch size reported by the requirement query has to be accepted exactly as it
      // stands.
      ksa_amb_mem_block b{kBlock, scratch_size_, scratch_[0]->data()};
      FUZZ_CHECK(ksa_amb_set(h_, KSA_AMB_PARAM_SCRATCH, &b) == 0);
      has_scratch_ = true;
      // Fills slots from 0 upwards with no gaps; gaps arise later through operation 10 and the
      // random indices of the add operations.
      const uint32_t n = cfg_.max_inputs == 0 ? 0 : fdp_.ConsumeIntegralInRange<uint32_t>(0, cfg_.max_inputs);
      for (uint32_t i = 0; i < n; ++i) {
        const ksa_amb_input_cfg c = valid_input_cfg(kChannelChoices[fdp_.ConsumeIntegralInRange<int>(0, 3)]);
        slots_[i].mem = std::make_unique<Guarded<uint8_t>>(sizeof(ksa_amb_input_rec), "input static");
        slots_[i].channels = c.num_channels;
        FUZZ_CHECK(ksa_amb_input_add(h_, i, 2, &c, slots_[i].mem->data(), sizeof(ksa_amb_input_rec)) == 0);
        ksa_amb_mem_block ib{kBlock, 384u * (150u + 2u * c.num_channels), in_scratch_->data()};
        FUZZ_CHECK(ksa_amb_input_set(h_, i, KSA_AMB_INPUT_PARAM_SCRATCH, &ib) == 0);
        // The gain has no refused range: any 32-bit pattern, negative values included, must return
        // 0 for a present input.
        FUZZ_CHECK(ksa_amb_input_gain(h_, i, static_cast<int32_t>(edgy_u32(fdp_))) == 0);
      }
    }
    return true;
  }

  void run() {
    int ops = 0;
    while (fdp_.remaining_bytes() > 0 && ops++ < 400) {
      // The range has to cover the case labels in step(); a new operation needs the upper bound
      // raised, or it is not reached.
      g_step = fdp_.ConsumeIntegralInRange<int>(0, 32);
      step(g_step);
      FUZZ_CHECK(guards_intact());
    }
  }

 private:
  // Shadow of one engine slot. A null mem means no input is there. The engine works inside the
  // block mem owns, so it may be freed only once the engine has let go of it through a removal or
  // a fresh start.
  struct Slot {
    std::unique_ptr<Guarded<uint8_t>> mem;
    uint32_t channels = 0;
  };

  // Initialises the engine over whatever the static block holds, then brings the shadow back to an
  // engine without inputs or scratch. The old input records are released only after the init has
  // returned.
  void init_in_place() {
    ksa_amb_handle h = nullptr;
    FUZZ_CHECK(ksa_amb_init(&h, 1, &cfg_, stat_->data(), stat_bytes_) == 0);
    FUZZ_CHECK(h == stat_->data());
    h_ = h;
    for (auto &s : slots_) s = Slot{};
    has_scratch_ = false;
  }

  uint32_t index() {
    // Mostly a valid slot; sometimes max_inputs itself or any word.
    const int k = fdp_.ConsumeIntegralInRange<int>(0, 9);
    // Draws 0 to 7 fall through to a valid slot, 8 gives the first index past the end and 9 any
    // word. With max_inputs 0 the fall-through returns 0, which is itself out of range.
    if (k == 8) return cfg_.max_inputs;
    if (k == 9) return edgy_u32(fdp_);
    return cfg_.max_inputs == 0 ? 0 : fdp_.ConsumeIntegralInRange<uint32_t>(0, cfg_.max_inputs - 1);
  }
  // Null about once in 32 calls, and also when the fuzzer's bytes are used up, since the draw then
  // gives 0. Callers must therefore predict results for both cases.
  ksa_amb_handle handle() { return fdp_.ConsumeIntegralInRange<int>(0, 31) == 0 ? nullptr : h_; }
  bool valid(uint32_t i) const { return i < cfg_.max_inputs; }
  bool present(uint32_t i) const { return valid(i) && slots_[i].mem != nullptr; }

  // A payload: the size word from the fuzzer and words that are often edge values, in a
  // block no larger than the size word allows (32 bytes at most), so the sanitizer sees any
  // read beyond it. Words past the block read as 0 here and are never handed over.
  struct Words {
    std::vector<uint32_t> v;
    // An index past the block yields spare, reset to 0 each time, so callers can test or clear
    // word 3 of a two-word payload without touching memory outside it. A write to it has no effect
    // on what the engine is given.
    uint32_t &operator[](size_t i) { return i < v.size() ? v[i] : (spare = 0); }
    uint32_t *data() { return v.data(); }
    // There are no guard bytes to compare here; the vector's own heap bounds do that work under a
    // sanitizer.
    bool intact() const { return true; }
    uint32_t spare = 0;
  };
  struct Payload {
    Words g;
    // Either null or the start of g. It stays valid because fill_payload sets it after the last
    // resize of the vector.
    void *ptr = nullptr;
    std::vector<uint32_t> vec() const { return g.v; }
  };
  void fill_payload(Payload &p) {
    const uint32_t size =
        fdp_.ConsumeBool() ? static_cast<uint32_t>(fdp_.ConsumeIntegralInRange<int>(0, 40)) : edgy_u32(fdp_);
    // At least the size word itself exists, and at most eight words. Size 2 gives one word, 18
    // gives five and 0xFFFFFFFF gives eight, with the size word handed over unchanged in each
    // case.
    const uint32_t bytes = size < 4 ? 4 : size > 32 ? 32 : size;
    p.g.v.assign((bytes + 3) / 4, 0);
    p.g.v[0] = size;
    for (size_t w = 1; w < p.g.v.size(); ++w) p.g.v[w] = edgy_u32(fdp_);
    p.ptr = fdp_.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : p.g.data();
  }
  // A scratch hand-over: which block, and a size that is exact, one short or the whole block.
  ksa_amb_mem_block block_for(uint8_t *base, uint32_t need, uint32_t have) {
    const int k = fdp_.ConsumeIntegralInRange<int>(0, 3);
    // The size offered is at most have, so have must not exceed the real length of base: an
    // accepted block is one the engine may write throughout. With have = 1000 the last choice
    // gives 0 to 1000.
    const uint32_t size = k == 0   ? need
                          : k == 1 ? need - 1
                          : k == 2 ? have
                                   : fdp_.ConsumeIntegral<uint32_t>() % (have + 1);
    // Half of the blocks carry an edge or random size word. One below kBlock has to be refused
    // even if the block itself is large enough.
    return ksa_amb_mem_block{fdp_.ConsumeBool() ? kBlock : edgy_u32(fdp_), size, base};
  }

  Snapshot snapshot() {
    Snapshot s;
    // The static bytes are copied before any get runs, so the comparison at the end of this
    // function can catch a get that writes to the engine.
    s.stat.assign(stat_->begin(), stat_->end());
    for (const auto &sl : slots_)
      s.inputs.emplace_back(sl.mem ? std::vector<uint8_t>(sl.mem->begin(), sl.mem->end())
                                   : std::vector<uint8_t>());
    uint32_t buf[8];
    for (uint32_t id : {5u, 6u, 12u, 13u, 15u, 16u}) {
      std::memset(buf, 0, sizeof buf);
      // 32 bytes cover the largest reply read here, 20 bytes, so an unanswered get comes from the
      // engine's state and not from a short buffer.
      buf[0] = 32;
      s.replies.push_back(ksa_amb_get(h_, id, buf));
      s.replies.insert(s.replies.end(), buf, buf + 8);
    }
    for (uint32_t i = 0; i < cfg_.max_inputs; ++i)
      for (uint32_t id : {6u, 7u, 14u}) {
        std::memset(buf, 0, sizeof buf);
        buf[0] = 32;
        s.replies.push_back(ksa_amb_input_get(h_, i, id, buf));
        s.replies.insert(s.replies.end(), buf, buf + 8);
      }
    // The gets themselves change nothing.
    FUZZ_CHECK(std::memcmp(s.stat.data(), stat_->data(), s.stat.size()) == 0);
    return s;
  }

  bool guards_intact() const {
    if (!stat_->intact() || !scratch_[0]->intact() || !scratch_[1]->intact() || !in_scratch_->intact() ||
        !out_->intact())
      return false;
    for (const auto &b : bufs_)
      if (!b->intact()) return false;
    for (const auto &s : slots_)
      if (s.mem && !s.mem->intact()) return false;
    return true;
  }

  // Runs one operation and checks its result, then the rule about unchanged state. Each case sets
  // must_be_unchanged itself: set for refusals and pure reads, left false when the call was
  // allowed to alter something.
  void step(int op) {
    const Snapshot before = snapshot();
    bool must_be_unchanged = false;
    switch (op) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 4:
      case 5: {
        // A run of frames, so that fades arrive and path changes complete.
        const int n = op < 4 ? 1 : fdp_.ConsumeIntegralInRange<int>(2, 24);
        for (int k = 0; k < n; ++k) {
          // The first frame reuses the snapshot from the top of step(), since nothing has run in
          // between; later frames need their own, because the frame before may have moved the
          // state.
          const Snapshot b = k == 0 ? before : snapshot();
          if (frame()) FUZZ_CHECK(snapshot() == b);
          FUZZ_CHECK(guards_intact());
        }
        break;
      }
      case 6: {  // engine parameter set
        const uint32_t id =
            fdp_.ConsumeBool() ? fdp_.ConsumeIntegralInRange<uint32_t>(4, 18) : edgy_u32(fdp_);
        ksa_amb_handle h = handle();
        uint32_t r;
        // Half of the scratch payloads carry a real block. The others go down the general path,
        // where the pointer words are cleared first.
        if (id == 6 && fdp_.ConsumeBool()) {
          const int which = fdp_.ConsumeIntegralInRange<int>(0, 1);
          Guarded<ksa_amb_mem_block> b(1, "scratch payload");
          b[0] = block_for(scratch_[which]->data(), scratch_size_, scratch_size_ + 256);
          r = ksa_amb_set(h, id, b.data());
          FUZZ_CHECK(b.intact());
          if (h == nullptr)
            FUZZ_CHECK(r == 4);
          else if (b[0].size < kBlock || b[0].block_size < scratch_size_)
            FUZZ_CHECK(r == 4);
          else {
            FUZZ_CHECK(r == 0);
            // Follows the engine's answer, because frame() expects result 4 for as long as no
            // scratch has been accepted.
            has_scratch_ = true;
          }
        } else {
          Payload p;
          fill_payload(p);
          // Finds out whether the payload repeats the orientation already in force. Id 13 is the
          // fourth engine reply, so its words start at 3 * 9, and + 2 skips the result and the
          // size word. A size of at least 20 guarantees the five words that the 16-byte compare
          // reads.
          const bool same_head = id == 13 && p.ptr != nullptr && p.g[0] >= 20 &&
                                 std::memcmp(&p.g.v[1], &before.replies[3 * 9 + 2], 16) == 0;
          if (id == 6) p.g[2] = p.g[3] = 0;  // never a pointer the host does not own
          r = ksa_amb_set(h, id, p.ptr);
          FUZZ_CHECK(p.g.intact());
          if (h == nullptr)
            FUZZ_CHECK(r == 4);
          else if (id < 6 || id > 16 || (id >= 7 && id <= 11) || id == 14 || id == 15)
            FUZZ_CHECK(in(r, {3, p.ptr ? 3u : 4u}));
          else if (p.ptr == nullptr)
            FUZZ_CHECK(r == 4);
          else if (id == 6)
            FUZZ_CHECK(in(r, {0, 4}));
          else if (id == 12)
            FUZZ_CHECK(r == (p.g[0] < 16 ? 4u : 0u));
          else if (id == 13)
            FUZZ_CHECK(r == (p.g[0] < 20 ? 4u : 0u));
          else if (id == 16)
            FUZZ_CHECK(r == (p.g[0] < 8 ? 4u : p.g[1] > 1 ? 3u : 0u));
          if (id == 6 && r == 0) has_scratch_ = true;
          if (same_head) must_be_unchanged = true;
        }
        // Or-ed in, so that a successful repeat of the orientation, marked just above, keeps its
        // flag.
        must_be_unchanged |= r != 0;
        break;
      }
      case 7: {  // engine parameter get
        const uint32_t id =
            fdp_.ConsumeBool() ? fdp_.ConsumeIntegralInRange<uint32_t>(4, 18) : edgy_u32(fdp_);
        Payload p;
        fill_payload(p);
        const std::vector<uint32_t> words = p.vec();
        ksa_amb_handle h = handle();
        const uint32_t r = ksa_amb_get(h, id, p.ptr);
        FUZZ_CHECK(p.g.intact());
        // Stays 0 for ids without a known reply size. Apart from id 17, a get of such an id
        // returns 0 and must leave the buffer alone, whereas a set of an unknown id is refused.
        uint32_t need = 0;
        switch (id) {
          case 5: need = 16; break;
          case 6: need = sizeof(ksa_amb_mem_block); break;  // 16 with 8-byte pointers
          case 12: need = 16; break;
          case 13: need = 20; break;
          case 15: need = 8; break;
          case 16: need = 8; break;
          default: break;
        }
        if (h == nullptr)
          FUZZ_CHECK(r == 4);
        else if (id == 17)
          FUZZ_CHECK(in(r, {3, p.ptr ? 3u : 4u}));
        else if (need == 0)
          FUZZ_CHECK(in(r, {0, p.ptr ? 0u : 4u}));
        else if (p.ptr == nullptr)
          FUZZ_CHECK(r == 4);
        else
          FUZZ_CHECK(r == (p.g[0] < need ? 4u : 0u));
        if (r != 0 || need == 0) FUZZ_CHECK(words == p.vec());  // nothing written
        if (r == 0 && id == 15) FUZZ_CHECK(p.g[1] == 32);
        if (r == 0 && id == 16) FUZZ_CHECK(p.g[1] <= 1);
        must_be_unchanged = true;
        break;
      }
      case 8: {  // input requirement
        const ksa_amb_input_cfg c = fuzzed_input_cfg(fdp_);
        const uint32_t reserved = fdp_.ConsumeIntegralInRange<int>(0, 7) == 0 ? edgy_u32(fdp_) : 0u;
        const uint32_t kind = fdp_.ConsumeIntegralInRange<int>(0, 7) == 0 ? edgy_u32(fdp_) : 2u;
        const bool null_req = fdp_.ConsumeIntegralInRange<int>(0, 7) == 0;
        const bool null_cfg = fdp_.ConsumeIntegralInRange<int>(0, 7) == 0;
        ksa_amb_handle h = handle();
        Guarded<ksa_amb_mem_req> req(1, "requirement");
        req[0] = ksa_amb_mem_req{0xDEAD, 0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC};
        const uint32_t r = ksa_amb_input_get_req(h, reserved, null_req ? nullptr : req.data(), kind,
                                                 null_cfg ? nullptr : &c);
        FUZZ_CHECK(req.intact() && req[0].size == 0xDEAD);
        // Here null pointers, a null handle and wrong words all give 3, unlike the engine's own
        // query, where a null pointer gives 4.
        if (h == nullptr || null_req || null_cfg || reserved != 0 || kind != 2)
          FUZZ_CHECK(r == 3);
        else
          FUZZ_CHECK(r == expected_input_check(cfg_.sample_rate, c));
        if (r == 0) {
          FUZZ_CHECK(req[0].static_size == sizeof(ksa_amb_input_rec));
          FUZZ_CHECK(req[0].scratch_size == 384u * (150u + 2u * c.num_channels));
          FUZZ_CHECK(req[0].stack_size == kStackBytes);
        }
        must_be_unchanged = true;
        break;
      }
      case 9: {  // add an input
        const uint32_t i = index();
        const ksa_amb_input_cfg c = fuzzed_input_cfg(fdp_);
        const uint32_t kind = fdp_.ConsumeIntegralInRange<int>(0, 7) == 0 ? edgy_u32(fdp_) : 2u;
        const bool null_cfg = fdp_.ConsumeIntegralInRange<int>(0, 15) == 0;
        const bool null_mem = fdp_.ConsumeIntegralInRange<int>(0, 15) == 0;
        const uint32_t need = sizeof(ksa_amb_input_rec);
        const int k = fdp_.ConsumeIntegralInRange<int>(0, 3);
        const uint32_t have = k == 1 ? need - 1 : k == 2 ? need + 64 : need;
        auto mem = std::make_unique<Guarded<uint8_t>>(have, "input static");
        ksa_amb_handle h = handle();
        const uint32_t r =
            ksa_amb_input_add(h, i, kind, null_cfg ? nullptr : &c, null_mem ? nullptr : mem->data(), have);
        FUZZ_CHECK(mem->intact());
        // The chain follows the engine's order of refusal, so a call with several faults has one
        // right answer. A block one byte short offered for an occupied slot gives 4, not 2,
        // because the size is judged before the slot.
        uint32_t want;
        if (h == nullptr)
          want = 4;
        else if (!valid(i))
          want = 3;
        else if (null_cfg || kind != 2 || null_mem)
          want = 3;
        else if (const uint32_t e = expected_input_check(cfg_.sample_rate, c); e != 0)
          want = e;
        else if (have < need)
          want = 4;
        else if (present(i))
          want = 2;
        else
          want = 0;
        FUZZ_CHECK(r == want);
        if (r == 0) {
          // Ownership passes to the slot only on success. Moving the pointer does not move the
          // block, so the address the engine was given stays valid.
          slots_[i].mem = std::move(mem);
          slots_[i].channels = c.num_channels;
        } else {
          for (uint8_t b : *mem) FUZZ_CHECK(b == 0);  // the host's memory was not written
          must_be_unchanged = true;
        }
        break;
      }
      case 10: {  // remove
        const uint32_t i = index();
        ksa_amb_handle h = handle();
        const uint32_t r = ksa_amb_input_remove(h, i);
        // Removing an input that is not there succeeds as long as the index is in range.
        FUZZ_CHECK(r == (h == nullptr ? 4u : valid(i) ? 0u : 3u));
        // Frees the record at once, so a later access by the engine would be a use after free that
        // a sanitizer reports.
        if (r == 0)
          slots_[i] = Slot{};
        else
          must_be_unchanged = true;
        break;
      }
      case 11: {  // input parameter set
        const uint32_t i = index();
        const uint32_t id =
            fdp_.ConsumeBool() ? fdp_.ConsumeIntegralInRange<uint32_t>(5, 15) : edgy_u32(fdp_);
        ksa_amb_handle h = handle();
        uint32_t r;
        if (id == 6 && fdp_.ConsumeBool()) {
          // An absent slot has no channel count, so the largest size is used; the call must then
          // be refused for the missing input whatever the block.
          const uint32_t ch = present(i) ? slots_[i].channels : 25;
          const uint32_t need = 384u * (150u + 2u * ch);
          Guarded<ksa_amb_mem_block> b(1, "scratch payload");
          b[0] = block_for(in_scratch_->data(), need, kInputScratchMax + 256);
          r = ksa_amb_input_set(h, i, id, b.data());
          FUZZ_CHECK(b.intact());
          if (h == nullptr)
            FUZZ_CHECK(r == 4);
          else if (!valid(i))
            FUZZ_CHECK(r == 3);
          else if (!present(i))
            FUZZ_CHECK(r == 4);
          else
            FUZZ_CHECK(r == (b[0].size < kBlock || b[0].block_size < need ? 4u : 0u));
        } else {
          Payload p;
          fill_payload(p);
          if (id == 6) p.g[2] = p.g[3] = 0;
          // Id 14 is the third reply of each input, behind the six engine replies. For input 1 the
          // offset is 54 + (3 + 2) * 9 + 2 = 101, the first orientation word.
          const bool same = id == 14 && present(i) && p.ptr != nullptr && p.g[0] >= 20 &&
                            std::memcmp(&p.g.v[1], &before.replies[6 * 9 + (i * 3 + 2) * 9 + 2], 16) == 0;
          r = ksa_amb_input_set(h, i, id, p.ptr);
          FUZZ_CHECK(p.g.intact());
          if (h == nullptr)
            FUZZ_CHECK(r == 4);
          else if (!valid(i))
            FUZZ_CHECK(r == 3);
          else if (!present(i))
            FUZZ_CHECK(r == 4);
          else if (id == 6)
            FUZZ_CHECK(in(r, {0, 4}));
          else if (id == 7)
            FUZZ_CHECK(r == (p.ptr == nullptr || p.g[0] < 8 ? 4u : 0u));
          else if (id >= 8 && id <= 11)
            FUZZ_CHECK(r == 0);
          else if (id == 14)
            FUZZ_CHECK(r == (p.ptr == nullptr || p.g[0] < 20 ? 4u : 0u));
          else
            FUZZ_CHECK(in(r, {3, p.ptr ? 3u : 4u}));
          if (same) must_be_unchanged = true;
        }
        must_be_unchanged |= r != 0;
        break;
      }
      case 12: {  // input parameter get
        const uint32_t i = index();
        const uint32_t id =
            fdp_.ConsumeBool() ? fdp_.ConsumeIntegralInRange<uint32_t>(5, 15) : edgy_u32(fdp_);
        Payload p;
        fill_payload(p);
        const std::vector<uint32_t> words = p.vec();
        ksa_amb_handle h = handle();
        const uint32_t r = ksa_amb_input_get(h, i, id, p.ptr);
        FUZZ_CHECK(p.g.intact());
        // Unlike the engine's get, an input get refuses an unknown id with 3.
        const bool known = id == 6 || id == 7 || id == 14;
        if (h == nullptr)
          FUZZ_CHECK(r == 4);
        else if (!valid(i))
          FUZZ_CHECK(r == 3);
        else if (!present(i))
          FUZZ_CHECK(r == 4);
        else if (p.ptr == nullptr)
          FUZZ_CHECK(in(r, {4, known ? 4u : 3u}));
        else if (!known)
          FUZZ_CHECK(r == 3);
        else
          FUZZ_CHECK(r == (p.g[0] < (id == 6 ? kBlock : id == 7 ? 8u : 20u) ? 4u : 0u));
        if (r != 0) FUZZ_CHECK(words == p.vec());
        must_be_unchanged = true;
        break;
      }
      case 13:
      case 14:
      case 15:
      case 16: {  // gain, pause, resume, pause update
        const uint32_t i = index();
        ksa_amb_handle h = handle();
        uint32_t r;
        if (op == 13)
          r = ksa_amb_input_gain(h, i, static_cast<int32_t>(edgy_u32(fdp_)));
        else if (op == 14)
          r = ksa_amb_input_pause(h, i);
        else if (op == 15)
          r = ksa_amb_input_resume(h, i);
        else
          r = ksa_amb_input_pause_update(h, i);
        // An index out of range gives 3, but a valid slot with no input gives 4, the same as a
        // null handle.
        FUZZ_CHECK(r == (h == nullptr ? 4u : !valid(i) ? 3u : !present(i) ? 4u : 0u));
        must_be_unchanged = r != 0;
        break;
      }
      case 17: {  // status
        const uint32_t i = index();
        const uint32_t s = fdp_.ConsumeBool() ? fdp_.ConsumeIntegralInRange<uint32_t>(0, 4) : edgy_u32(fdp_);
        ksa_amb_handle h = handle();
        const uint32_t r = ksa_amb_input_update_status(h, i, s);
        if (h == nullptr)
          FUZZ_CHECK(r == 4);
        else if (!valid(i))
          FUZZ_CHECK(r == 3);
        else if (!present(i))
          FUZZ_CHECK(in(r, {4, s > 3 ? 3u : 4u}));
        else
          FUZZ_CHECK(r == (s > 3 ? 3u : 0u));
        must_be_unchanged = r != 0;
        break;
      }
      case 18: {  // head orientation through the fixture-style payload, often a repeat
        Guarded<uint32_t> o(5, "orientation");
        o[0] = fdp_.ConsumeIntegralInRange<int>(0, 7) == 0 ? edgy_u32(fdp_) : 20u;
        const bool repeat = fdp_.ConsumeIntegralInRange<int>(0, 3) == 0;
        // Reads the orientation in force back out of the last replies: w = 1 is word 29, the same
        // place the compare below starts from.
        for (int w = 1; w < 5; ++w) o[w] = repeat ? before.replies[3 * 9 + 1 + w] : edgy_u32(fdp_);
        const uint32_t r = ksa_amb_set(h_, KSA_AMB_PARAM_HEAD_ROTATION, o.data());
        FUZZ_CHECK(o.intact());
        FUZZ_CHECK(r == (o[0] < 20 ? 4u : 0u));
        // Compares the words themselves, since a random draw can also happen to equal the current
        // orientation.
        must_be_unchanged = r != 0 || std::memcmp(&o[1], &before.replies[3 * 9 + 2], 16) == 0;
        break;
      }
      case 19: {  // configuration checks and the filter configurations
        const ksa_amb_engine_cfg ec = fuzzed_engine_cfg(fdp_);
        const ksa_amb_input_cfg ic = fuzzed_input_cfg(fdp_);
        FUZZ_CHECK(ksa_amb_check_engine_config_ranges(&ec) == expected_engine_check(ec));
        // Of the engine record only the rate matters to the input check, so ec may be invalid in
        // its other fields and the answer is still that of the input record.
        FUZZ_CHECK(ksa_amb_check_input_config_ranges(&ec, &ic) == expected_input_check(ec.sample_rate, ic));
        Guarded<hrtf_filt_front_cfg> fc(1, "front cfg");
        Guarded<hrtf_filt_back_cfg> bc(1, "back cfg");
        const bool null_out = fdp_.ConsumeBool();
        // The result depends on the pointers alone: ec may hold any fuzzed values and the call
        // must still return 0.
        FUZZ_CHECK(ksa_amb_default_hrft_front_cfg_init(null_out ? nullptr : fc.data(), &ec) ==
                   (null_out ? 4u : 0u));
        FUZZ_CHECK(ksa_amb_default_hrft_back_cfg_init(null_out ? nullptr : bc.data(), &ec) ==
                   (null_out ? 4u : 0u));
        FUZZ_CHECK(ksa_amb_default_hrft_front_cfg_init(fc.data(), nullptr) == 4);
        FUZZ_CHECK(fc.intact() && bc.intact());
        must_be_unchanged = true;
        break;
      }
      case 20: {  // requirement halves of the building blocks; modes other than 0 and 1
        // Mode 0 asks for sizes and mode 1 initialises. Anything from 2 upwards must return 0 and
        // do nothing, which is why 1 is left out of the draw.
        const uint32_t mode = fdp_.ConsumeBool() ? 0u : fdp_.ConsumeIntegralInRange<uint32_t>(2, 0xFFFFFFFF);
        ksa_amb_mem_req req{16, 0, 0, 0};
        FUZZ_CHECK(ksa_amb_engine_static_req_or_init(nullptr, &cfg_, &req, nullptr, 0, mode) == 0);
        if (mode == 0) FUZZ_CHECK(req.static_size == static_size_ && req.stack_size == kStackBytes);
        ksa_amb_mem_block b{kBlock, 0, nullptr};
        FUZZ_CHECK(
            ksa_amb_engine_scratch_req_or_init(static_cast<ksa_amb_engine_rec *>(h_), &cfg_, &b, mode) == 0);
        if (mode == 0) FUZZ_CHECK(b.block_size == scratch_size_);
        const uint32_t i = index();
        if (valid(i)) {
          const ksa_amb_input_cfg ic =
              valid_input_cfg(kChannelChoices[fdp_.ConsumeIntegralInRange<int>(0, 3)]);
          ksa_amb_mem_req ir{16, 0, 0, 0};
          FUZZ_CHECK(ksa_amb_input_static_req_or_init(h_, i, &ic, &ir, nullptr, 0, mode) == 0);
          if (mode == 0) FUZZ_CHECK(ir.static_size == sizeof(ksa_amb_input_rec));
          ksa_amb_mem_block ib{kBlock, 0, nullptr};
          FUZZ_CHECK(ksa_amb_input_scratch_req_or_init(h_, nullptr, &ic, &ib, mode) == 0);
          if (mode == 0) FUZZ_CHECK(ib.block_size == 384u * (150u + 2u * ic.num_channels));
        }
        must_be_unchanged = true;
        break;
      }
      case 21: {  // lead bit, written out
        const uint32_t v = edgy_u32(fdp_);
        // The loop runs upwards, so the last set bit wins: 40 is 101000 in binary and gives 5.
        // Zero has no set bit and keeps 0xFFFFFFFF.
        uint32_t want = 0xFFFFFFFF;
        for (uint32_t b = 0; b < 32; ++b)
          if (v >> b & 1u) want = b;
        FUZZ_CHECK(ksa_amb_get_lead_bit_index(v) == want);
        must_be_unchanged = true;
        break;
      }
      case 22: {  // a path change advanced between frames
        // Must return 0 even for a null handle, so there is no refusal to predict here.
        FUZZ_CHECK(ksa_amb_stereo_panning_transition_update(handle()) == 0);
        break;
      }
      case 23: {  // render mode through its own payload
        ksa_amb_payload p{
            fdp_.ConsumeIntegralInRange<int>(0, 7) == 0 ? edgy_u32(fdp_) : 8u,
            {fdp_.ConsumeIntegralInRange<int>(0, 3) == 0 ? edgy_u32(fdp_)
                                                         : fdp_.ConsumeIntegralInRange<uint32_t>(0, 1),
             0, 0, 0}};
        const uint32_t r = ksa_amb_set(h_, KSA_AMB_PARAM_RENDER_MODE, &p);
        FUZZ_CHECK(r == (p.size < 8 ? 4u : p.words[0] > 1 ? 3u : 0u));
        must_be_unchanged = r != 0;
        break;
      }
      case 24: {  // the host starts over in the same memory
        if (fdp_.ConsumeIntegralInRange<int>(0, 7) == 0) {
          // Refused initialisations: the configuration is checked before anything is written.
          ksa_amb_engine_cfg c = fuzzed_engine_cfg(fdp_);
          const uint32_t kind = fdp_.ConsumeBool() ? 1u : edgy_u32(fdp_);
          ksa_amb_handle out = reinterpret_cast<ksa_amb_handle>(0x5678);
          const uint32_t e = expected_engine_check(c);
          // Called only when a refusal is certain. An accepted init would wipe the live engine
          // while slots_ and has_scratch_ still described the old one.
          if (kind != 1 || e != 0) {
            // The kind is judged before the record, so a wrong kind gives 3 even if the record's
            // size word alone would give 4.
            FUZZ_CHECK(ksa_amb_init(&out, kind, &c, stat_->data(), stat_bytes_) == (kind != 1 ? 3u : e));
            FUZZ_CHECK(out == reinterpret_cast<ksa_amb_handle>(0x5678));
            must_be_unchanged = true;
          }
          FUZZ_CHECK(ksa_amb_init(&out, 1, nullptr, stat_->data(), stat_bytes_) == 3);
          FUZZ_CHECK(ksa_amb_init(&out, 1, &cfg_, nullptr, stat_bytes_) == 3);
          FUZZ_CHECK(out == reinterpret_cast<ksa_amb_handle>(0x5678));
          must_be_unchanged = true;
        } else {
          init_in_place();
        }
        break;
      }
      case 25: {  // adding through the building block, which skips the configuration check
        const uint32_t i = index();
        const ksa_amb_input_cfg c = valid_input_cfg(kChannelChoices[fdp_.ConsumeIntegralInRange<int>(0, 3)]);
        const uint32_t need = sizeof(ksa_amb_input_rec);
        const uint32_t have = fdp_.ConsumeBool() ? need : need - 1;
        auto mem = std::make_unique<Guarded<uint8_t>>(have, "input static");
        const bool null_mem = fdp_.ConsumeIntegralInRange<int>(0, 7) == 0;
        const uint32_t r =
            ksa_amb_input_static_req_or_init(h_, i, &c, nullptr, null_mem ? nullptr : mem->data(), have, 1);
        FUZZ_CHECK(mem->intact());
        if (!valid(i))
          FUZZ_CHECK(r == 3);
        else if (null_mem)
          FUZZ_CHECK(in(r, {3, 4}));
        else if (have < need)
          FUZZ_CHECK(r == 4);
        else
          FUZZ_CHECK(r == (present(i) ? 2u : 0u));
        if (r == 0) {
          slots_[i].mem = std::move(mem);
          slots_[i].channels = c.num_channels;
        } else {
          for (uint8_t b : *mem) FUZZ_CHECK(b == 0);
          must_be_unchanged = true;
        }
        break;
      }
      case 26: {  // input scratch through the building block, sized by the configuration given
        const uint32_t i = index();
        if (!present(i)) break;
        const uint32_t ch = kChannelChoices[fdp_.ConsumeIntegralInRange<int>(0, 3)];
        const ksa_amb_input_cfg c = valid_input_cfg(ch);
        // The size is judged by the configuration passed in, not by the slot's own channel count.
        // A 25-channel slot can thus take 60672 bytes when the drawn configuration has 4 channels.
        const uint32_t need = 384u * (150u + 2u * ch);
        Guarded<ksa_amb_mem_block> b(1, "scratch payload");
        b[0] = block_for(in_scratch_->data(), need, kInputScratchMax + 256);
        auto *rec = reinterpret_cast<ksa_amb_input_rec *>(slots_[i].mem->data());
        const uint32_t r = ksa_amb_input_scratch_req_or_init(h_, rec, &c, b.data(), 1);
        FUZZ_CHECK(b.intact());
        FUZZ_CHECK(r == (b[0].size < kBlock || b[0].block_size < need ? 4u : 0u));
        must_be_unchanged = r != 0;
        break;
      }
      case 27: {  // starting over through the building blocks
        if (fdp_.ConsumeBool()) {
          ksa_amb_handle h = nullptr;
          FUZZ_CHECK(ksa_amb_engine_static_req_or_init(&h, &cfg_, nullptr, stat_->data(), stat_bytes_, 1) ==
                     0);
          FUZZ_CHECK(h == stat_->data());
        } else {
          FUZZ_CHECK(ksa_amb_engine_default_init_static(static_cast<ksa_amb_engine_rec *>(h_), &cfg_) == 0);
        }
        // Both ways of starting over make the engine forget its inputs and scratch, so the shadow
        // is cleared as in init_in_place().
        for (auto &sl : slots_) sl = Slot{};
        has_scratch_ = false;
        break;
      }
      case 28: {  // engine scratch through the building block
        const int which = fdp_.ConsumeIntegralInRange<int>(0, 1);
        Guarded<ksa_amb_mem_block> b(1, "scratch payload");
        b[0] = block_for(scratch_[which]->data(), scratch_size_, scratch_size_ + 256);
        const uint32_t r =
            ksa_amb_engine_scratch_req_or_init(static_cast<ksa_amb_engine_rec *>(h_), &cfg_, b.data(), 1);
        FUZZ_CHECK(b.intact());
        FUZZ_CHECK(r == (b[0].size < kBlock || b[0].block_size < scratch_size_ ? 4u : 0u));
        if (r == 0) has_scratch_ = true;
        must_be_unchanged = r != 0;
        break;
      }
      case 29: {  // a record prepared outside any engine
        Guarded<ksa_amb_input_rec> rec(1, "loose record");
        const ksa_amb_input_cfg c = valid_input_cfg(kChannelChoices[fdp_.ConsumeIntegralInRange<int>(0, 3)]);
        FUZZ_CHECK(ksa_amb_input_default_init_static(rec.data(), &c) == 0);
        FUZZ_CHECK(rec.intact());
        // A fresh record starts with this gain and no scratch, and carries the channel count of
        // its configuration.
        FUZZ_CHECK(rec[0].gain == 0x0FFFFFFF && rec[0].scratch_base == nullptr &&
                   rec[0].cfg.num_channels == c.num_channels);
        must_be_unchanged = true;
        break;
      }
      case 30: {  // the building blocks with any configuration: refused as the checks refuse
        ksa_amb_input_cfg ic = fuzzed_input_cfg(fdp_);
        if (fdp_.ConsumeBool())
          ic.num_channels =
              fdp_.ConsumeBool() ? fdp_.ConsumeIntegralInRange<uint32_t>(0, 40) : edgy_u32(fdp_);
        const uint32_t e = expected_input_check(cfg_.sample_rate, ic);
        const uint32_t i = index();
        auto mem = std::make_unique<Guarded<uint8_t>>(sizeof(ksa_amb_input_rec), "input static");
        const uint32_t r =
            ksa_amb_input_static_req_or_init(h_, i, &ic, nullptr, mem->data(), sizeof(ksa_amb_input_rec), 1);
        FUZZ_CHECK(mem->intact());
        if (!valid(i))
          FUZZ_CHECK(r == 3);
        else if (e != 0)
          FUZZ_CHECK(r == e);
        else
          FUZZ_CHECK(r == (present(i) ? 2u : 0u));
        if (r == 0) {
          slots_[i].mem = std::move(mem);
          slots_[i].channels = ic.num_channels;
          // The input was added, so the state has changed; leaving here skips the refusals below
          // and the unchanged rule that goes with them.
          break;
        }
        Guarded<ksa_amb_input_rec> loose(1, "loose record");
        // No engine is passed to this call, so the prediction uses 48000 and only the record
        // itself can cause a refusal.
        FUZZ_CHECK(ksa_amb_input_default_init_static(loose.data(), &ic) == expected_input_check(48000, ic));
        ksa_amb_mem_block b{kBlock, 0xABCD, nullptr};
        const uint32_t rs = ksa_amb_input_scratch_req_or_init(h_, nullptr, &ic, &b, 0);
        FUZZ_CHECK(rs == e &&
                   (e != 0 ? b.block_size == 0xABCD : b.block_size == 384u * (150u + 2u * ic.num_channels)));
        // The engine's own blocks: a spare static block, and the live engine's record, which
        // takes a configuration only if its table and masks hold the inputs.
        const ksa_amb_engine_cfg ec = fuzzed_engine_cfg(fdp_);
        const uint32_t ee = expected_engine_check(ec);
        ksa_amb_mem_req req{16, 1, 2, 3};
        const uint32_t r0 = ksa_amb_engine_static_req_or_init(nullptr, &ec, &req, nullptr, 0, 0);
        FUZZ_CHECK(r0 == ee &&
                   (ee != 0 ? req.static_size == 1 && req.stack_size == 3 : req.stack_size == kStackBytes));
        if (ee != 0) {
          Guarded<uint8_t> spare(static_size_, "spare static");
          ksa_amb_handle hh = reinterpret_cast<ksa_amb_handle>(0x99);
          FUZZ_CHECK(ksa_amb_engine_static_req_or_init(&hh, &ec, nullptr, spare.data(), static_size_, 1) ==
                     ee);
          FUZZ_CHECK(hh == reinterpret_cast<ksa_amb_handle>(0x99) && spare.intact());
          for (uint8_t v : spare) FUZZ_CHECK(v == 0);
          FUZZ_CHECK(ksa_amb_engine_default_init_static(static_cast<ksa_amb_engine_rec *>(h_), &ec) == ee);
          ksa_amb_mem_block eb{kBlock, scratch_size_, scratch_[0]->data()};
          FUZZ_CHECK(ksa_amb_engine_scratch_req_or_init(static_cast<ksa_amb_engine_rec *>(h_), &ec, &eb, 1) ==
                     ee);
        } else if (ec.max_inputs > cfg_.max_inputs) {
          // Tried only with more inputs than the live engine was sized for, which gives 4. A valid
          // record that fits would succeed and reset the engine, so it is not passed.
          FUZZ_CHECK(ksa_amb_engine_default_init_static(static_cast<ksa_amb_engine_rec *>(h_), &ec) == 4);
        }
        must_be_unchanged = true;
        break;
      }
      case 31: {  // the accumulation step on its own, with a record that may not fit it
        const uint32_t i = index();
        if (!present(i)) break;
        // Works on a copy, so the altered field does not end up in the engine's own record.
        Guarded<ksa_amb_input_rec> rec(1, "record copy");
        std::memcpy(rec.data(), slots_[i].mem->data(), sizeof(ksa_amb_input_rec));
        ksa_amb_input_rec &r = rec[0];
        switch (fdp_.ConsumeIntegralInRange<int>(0, 5)) {
          case 0: r.cfg.num_channels = edgy_u32(fdp_); break;
          case 1: r.rotation.order = edgy_u32(fdp_); break;
          case 2: r.rotation.num_channels = edgy_u32(fdp_); break;
          case 3: r.scratch_size = edgy_u32(fdp_); break;
          case 4: r.scratch_base = nullptr; break;
          default: break;
        }
        const uint32_t n = r.cfg.num_channels, order = r.rotation.order;
        // The limit on order is needed because the square can wrap: order 0x80000001 gives
        // 0x80000002 squared, which is 4 in 32 bits and would match a 4-channel record.
        const bool fits = (n == 4 || n == 9 || n == 16 || n == 25) && order <= 4 &&
                          (order + 1) * (order + 1) == n && r.rotation.num_channels == n;
        // A record the engine made has its scratch; a copy runs on the slot's own buffers.
        const uint32_t need = 384u * (150u + 2u * n);
        const bool scratch_ok = r.scratch_base != nullptr && r.scratch_size >= need;
        // When the call is going to run, the scratch must be the host's block and its stated size
        // must lie within it. A fuzzed scratch_size of 0x7FFFFFFF would pass the engine's test
        // while claiming far more memory than exists, so that case is skipped.
        if (fits && scratch_ok &&
            (r.scratch_base != in_scratch_->data() || r.scratch_size > kInputScratchMax + 256))
          break;
        Guarded<int32_t> frame(kFrame * 25, "frame"), planes(kFrame * 25, "bus");
        for (auto &v : frame) v = samples_.next();
        int32_t *bus[25];
        for (int c = 0; c < 25; ++c) bus[c] = planes.data() + kFrame * c;
        const std::vector<int32_t> keep = frame.vec();
        const std::vector<uint8_t> rec_before(reinterpret_cast<uint8_t *>(&r),
                                              reinterpret_cast<uint8_t *>(&r) + sizeof r);
        const uint32_t pending = static_cast<ksa_amb_engine_rec *>(h_)->rotation.pending_order;
        const uint32_t got =
            ksa_amb_process_soundfield(static_cast<ksa_amb_engine_rec *>(h_), &r, frame.data(), bus);
        FUZZ_CHECK(got == (!fits ? 3u : !scratch_ok ? 4u : 0u));
        // A refusal must come before any work: the samples, the 25 bus planes, the record and the
        // engine's pending order are all as they were.
        if (got != 0) {
          FUZZ_CHECK(frame.vec() == keep);
          for (int32_t v : planes) FUZZ_CHECK(v == 0);
          FUZZ_CHECK(std::memcmp(rec_before.data(), &r, sizeof r) == 0);
          FUZZ_CHECK(static_cast<ksa_amb_engine_rec *>(h_)->rotation.pending_order == pending);
        }
        FUZZ_CHECK(rec.intact() && frame.intact() && planes.intact());
        FUZZ_CHECK(ksa_amb_process_soundfield(nullptr, &r, frame.data(), bus) == 4);
        // The engine's pending order is scratch of the next frame's commit: restore it.
        static_cast<ksa_amb_engine_rec *>(h_)->rotation.pending_order = pending;
        must_be_unchanged = got != 0;
        break;
      }
      case 32: {  // the filter-set extension: built-in choices or a host's own sets
        ksa_amb_handle h = handle();
        if (fdp_.ConsumeBool()) {
          const uint32_t choice =
              fdp_.ConsumeBool() ? fdp_.ConsumeIntegralInRange<uint32_t>(0, 2) : edgy_u32(fdp_);
          const uint32_t r = ambifix_amb_use_filters(h, choice);
          FUZZ_CHECK(r == (h == nullptr ? 4u : choice > 1 ? 3u : 0u));
          if (r == 0) host_sets_in_use_ = false;
          must_be_unchanged = r != 0;
          break;
        }
        // Four sets of the pair counts the record states (a correct host's blocks), the
        // record's size word, alignment, counts and values from the fuzzer.
        auto sets = std::make_unique<HostSets>();
        uint32_t want = 0;
        for (uint32_t n = 1; n <= 4; ++n) {
          // The fewest pairs for order n: 4, 9, 16 and 25. For n = 4 the range 25 to 25 leaves one
          // legal count.
          const uint32_t least = (n + 1) * (n + 1);
          uint32_t pairs = fdp_.ConsumeIntegralInRange<uint32_t>(least, 25);
          if (fdp_.ConsumeIntegralInRange<int>(0, 7) == 0) pairs = fdp_.ConsumeBool() ? least - 1 : 26;
          const bool in_range = pairs >= least && pairs <= 25;
          auto &mem = sets->mem[n - 1];
          // 512 values per pair, plus one spare so that the pointer shifted by a byte still has
          // its whole range inside the block. An illegal count gets a single value, so reading the
          // set before refusing it would overrun the heap block.
          mem.assign((in_range ? pairs : 0) * 512 + 1, 0);
          // Legal values lie within plus or minus 1 << 30. One set in 32 draws from the full
          // range, so some of those values may exceed it.
          const int32_t limit = fdp_.ConsumeIntegralInRange<int>(0, 31) == 0 ? INT32_MAX : 1 << 30;
          // The remainder keeps the sign of the sample and is at most limit in size; the 64-bit
          // modulus avoids overflow when limit is INT32_MAX.
          for (auto &v : mem) v = static_cast<int32_t>(samples_.next() % (int64_t{limit} + 1));
          const bool misaligned = fdp_.ConsumeIntegralInRange<int>(0, 31) == 0;
          const bool null_set = fdp_.ConsumeIntegralInRange<int>(0, 31) == 0;
          sets->rec.pair_count[n - 1] = pairs;
          sets->rec.set[n - 1] =
              null_set ? nullptr
              : misaligned
                  ? reinterpret_cast<const int32_t *>(reinterpret_cast<const uint8_t *>(mem.data()) + 1)
                  : mem.data();
          bool beyond = false;
          if (in_range && !null_set && !misaligned)
            for (uint32_t k = 0; k < pairs * 512; ++k) beyond |= mem[k] > (1 << 30) || mem[k] < -(1 << 30);
          // The first set that is refused decides, nulls and sizes before values.
          if (want == 0 || want == 5) {
            if (null_set)
              want = 4;
            else if (misaligned || !in_range)
              want = 3;
            else if (beyond)
              want = 5;  // refused once every set's shape has passed
          }
        }
        if (want == 5) want = 3;
        sets->rec.size =
            fdp_.ConsumeIntegralInRange<int>(0, 7) == 0 ? edgy_u32(fdp_) : sizeof(ambifix_amb_filter_sets);
        // A short size word outranks every fault in the sets, so it overwrites whatever the loop
        // found.
        if (sets->rec.size < sizeof(ambifix_amb_filter_sets)) want = 4;
        const bool null_rec = fdp_.ConsumeIntegralInRange<int>(0, 31) == 0;
        const uint32_t r = ambifix_amb_use_filter_sets(h, null_rec ? nullptr : &sets->rec);
        if (h == nullptr || null_rec)
          FUZZ_CHECK(r == 4);
        else
          FUZZ_CHECK(r == want);
        if (r == 0) {
          // The engine goes on reading these blocks, so they are kept in the Host. The previous
          // sets are released here, after the engine has switched; on a refusal the new ones go
          // and the old ones stay.
          host_sets_ = std::move(sets);  // read by every binaural frame from now on
          host_sets_in_use_ = true;
        }
        must_be_unchanged = r != 0;
        break;
      }
      default: break;
    }
    if (must_be_unchanged) FUZZ_CHECK(snapshot() == before);
  }

  // One frame with fresh samples; returns whether the call must have changed nothing.
  bool frame() {
    for (uint32_t i = 0; i < 8; ++i)
      for (int32_t &v : *bufs_[i]) v = samples_.next();
    // A copy, so that a null buffer pointer lasts for this frame only and desc_ keeps its
    // pointers.
    ksa_amb_in_desc d = desc_;
    if (fdp_.ConsumeIntegralInRange<int>(0, 15) == 0)
      d.buffers[fdp_.ConsumeIntegralInRange<int>(0, 7)] = nullptr;
    for (auto &w : d.header) w = samples_.next();  // never read
    ksa_amb_out_desc o{{static_cast<uint32_t>(samples_.next()), 0}, out_->data()};
    // Selects at most one argument fault per frame, each with odds of 1 in 32. With no bytes left
    // it gives 0, an ordinary frame.
    const int k = fdp_.ConsumeIntegralInRange<int>(0, 31);
    const uint32_t out_kind = k == 1 ? edgy_u32(fdp_) : 4u;
    const uint32_t in_kind = k == 2 ? edgy_u32(fdp_) : 3u;
    if (k == 3) o.buffer = nullptr;
    ksa_amb_handle h = k == 4 ? nullptr : h_;
    const bool null_out = k == 5, null_in = k == 6;
    std::vector<int32_t> in_before[8];
    for (uint32_t i = 0; i < 8; ++i) in_before[i] = bufs_[i]->vec();
    // After result 0 no output sample may still hold this value, and after any other result all
    // 192 must.
    out_->fill(static_cast<int32_t>(0x5EED5EED));
    const uint32_t r = ksa_amb_process(h, out_kind, null_out ? nullptr : &o, in_kind, null_in ? nullptr : &d);
    bool any_present = false;
    for (uint32_t i = 0; i < cfg_.max_inputs; ++i) any_present |= present(i);
    if (h == nullptr || null_out || null_in || !has_scratch_)
      FUZZ_CHECK(r == 4);
    else if (!any_present)
      FUZZ_CHECK(r == 1);
    else if (r != 1 && (out_kind != 4 || in_kind != 3))
      FUZZ_CHECK(r == 3);
    else if (r != 1 && o.buffer == nullptr)
      FUZZ_CHECK(r == 4);
    else
      FUZZ_CHECK(in(r, {0, 1, 2, 4}));
    // A rendered frame writes the whole output; any other result leaves it as it was.
    for (int32_t v : *out_) FUZZ_CHECK((v == static_cast<int32_t>(0x5EED5EED)) == (r != 0));
    // Result 2 is left out: it keeps the output as it was, but the input buffers and the engine's
    // state are not required to be unchanged.
    if (r != 0 && r != 2) {
      for (uint32_t i = 0; i < 8; ++i) FUZZ_CHECK(bufs_[i]->vec() == in_before[i]);
      return true;
    }
    return false;
  }

  FuzzedDataProvider &fdp_;
  ksa_amb_engine_cfg cfg_{};
  uint32_t static_size_ = 0, scratch_size_ = 0, stat_bytes_ = 0;
  std::unique_ptr<Guarded<uint8_t>> stat_, scratch_[2], in_scratch_;
  std::unique_ptr<Guarded<int32_t>> bufs_[8], out_;
  Slot slots_[8];
  ksa_amb_in_desc desc_{};
  ksa_amb_handle h_ = nullptr;
  // True once the engine has accepted a scratch block since its last initialisation.
  bool has_scratch_ = false;
  Samples samples_{1};
  // A host's filter sets: they outlive the engine's use of them.
  struct HostSets {
    ambifix_amb_filter_sets rec{};
    std::vector<int32_t> mem[4];
  };
  // Kept across a switch to the built-in filters and across a fresh start; replaced only when the
  // engine accepts another host set.
  std::unique_ptr<HostSets> host_sets_;
  bool host_sets_in_use_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  // The kernel tier is part of the input, so every tier this CPU has gets exercised.
  const int tier = fdp.ConsumeIntegralInRange<int>(0, 3);
  const auto isa = static_cast<ambifix::Isa>(tier);
  // Set for every input, falling back to scalar if the CPU lacks the drawn tier, so the tier does
  // not carry over from the input before.
  ambifix::set_active_isa(ambifix::isa_available(isa) ? isa : ambifix::Isa::scalar);
  Host host(fdp);
  if (host.start()) host.run();
  return 0;
}
