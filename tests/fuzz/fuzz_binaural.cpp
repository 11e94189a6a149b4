// Drives the three binaural modules (selection, front filter, back filter) the way a host that
// uses them directly might: any configuration, count, mode, parameter id and payload size, and
// process calls with any bin count, transform size and frame length over guarded buffers.
// Payloads sit in blocks of exactly the size their word states. After every call: the guards
// are intact, the result is the one the rules give, a refused call (and every get) left the
// module's static block as it was, and every filter the selection hands out lies inside its set.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ambifix/binaural.h"
#include "support/isa.h"
#include "testkit/fuzz_check.h"
#include "testkit/guarded.h"

using ambifix_test::Guarded;

namespace {

// Feeds fuzzer bytes to the modules and compares each return code with one worked out here from
// the same arguments. The entry point picks an instruction set, then one Modules object runs
// requirements(), start() and run() in that order, because start() allocates the blocks and
// handles the later operations use. A typical operation draws arguments, copies the memory
// involved, makes the call, derives `want` by walking the rules in order of precedence, and
// compares. Handles, configurations and scratch blocks are shared between operations, so a scratch
// pointer cleared by one changes what a later process call must return.
constexpr const char *kFuzzTarget = "fuzz_binaural";

// Number of the operation run() chose last; -1 until the first choice.
int g_step = -1;

// Smallest payload sizes that cover a given field, counted from the start of the block. Parameter
// checks compare the payload's size word with these; a position, for instance, needs its three
// 32-bit words after the 8 bytes that come before the data.
constexpr uint32_t kNeedWord1 = offsetof(hrtf_param, word1) + 4;
constexpr uint32_t kNeedPointer = offsetof(hrtf_param, data) + sizeof(void *);
constexpr uint32_t kNeedVersion = offsetof(hrtf_param, data) + 8;
constexpr uint32_t kNeedPosition = offsetof(hrtf_param, data) + sizeof(hrtf_position);
// Largest object count a front block is allocated for. Configurations may ask for more, and
// start() then expects a refusal for lack of room.
constexpr uint32_t kMaxObjects = 30;
// Rounds up to a multiple of 8: 17 becomes 24, while 16 stays 16.
constexpr uint32_t r8(size_t n) { return static_cast<uint32_t>((n + 7) & ~size_t{7}); }
constexpr uint32_t kSelectionBytes = r8(sizeof(hrtf_module));
constexpr uint32_t kBackBytes = r8(sizeof(hrtf_filt_back_module));

// Mixes values near the limits the modules test with arbitrary words, since a purely random 32-bit
// number would almost never hit 48000 or 256. Once the input has run out this yields 0.
uint32_t edgy_u32(FuzzedDataProvider &fdp) {
  static constexpr uint32_t kEdges[] = {
      0,  1,  2,  3,  4,   5,   6,   7,   8,   9,    10,    11,    12,         16,         19,
      20, 24, 25, 96, 127, 128, 129, 256, 512, 1024, 48000, 44100, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  if (fdp.ConsumeBool()) return kEdges[fdp.ConsumeIntegralInRange<size_t>(0, std::size(kEdges) - 1)];
  return fdp.ConsumeIntegral<uint32_t>();
}
// The cast turns the edges 0x80000000 and 0xFFFFFFFF into INT32_MIN and -1.
int32_t edgy_s32(FuzzedDataProvider &fdp) { return static_cast<int32_t>(edgy_u32(fdp)); }

// A payload of exactly max(size, 4) bytes whose size word says `size`.
struct Payload {
  std::vector<uint8_t> mem;
  explicit Payload(FuzzedDataProvider &fdp) {
    // Half the sizes stay within 0 to 32, which covers both sides of every kNeed limit; the others
    // may be anything and are cut back below.
    const uint32_t size = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<uint32_t>(0, 32) : edgy_u32(fdp);
    // A large size word over a small block would let a correct call read the block's end.
    const uint32_t bytes = size < 4 ? 4 : size > 32 ? 32 : size;
    mem.assign(bytes, 0);
    for (auto &b : mem) b = fdp.ConsumeIntegral<uint8_t>();
    // Written after the random fill, which would otherwise overwrite it. A drawn size of
    // 0xFFFFFFFF gives 32 bytes and the word 32; a drawn 3 gives 4 bytes and the word 3.
    const uint32_t word = size > 32 ? 32 : size;
    std::memcpy(mem.data(), &word, 4);
  }
  // Reads the word from the block itself, so it shows the current contents and not the size first
  // drawn. The block has at least 4 bytes, so the read stays inside.
  uint32_t size() const {
    uint32_t s;
    std::memcpy(&s, mem.data(), 4);
    return s;
  }
  hrtf_param *get() { return reinterpret_cast<hrtf_param *>(mem.data()); }
  uint32_t word(int i) const {
    uint32_t w = 0;
    // A word that doesn't lie wholly inside the block reads as 0. With 20 bytes, word 4 is the
    // last one that fits.
    if (4u * i + 4 <= mem.size()) std::memcpy(&w, mem.data() + 4 * i, 4);
    return w;
  }
};

// Returns by value, so the snapshot keeps its contents while the block goes on changing.
std::vector<uint8_t> bytes_of(const Guarded<uint8_t> &g) { return g.vec(); }

// Every filter the selection hands out is a whole pair member of its set.
bool inside_set(const hrtf_filter_info &info, const int32_t *f) {
  if (f == nullptr) return false;
  // The table length counts pairs of words, hence the factor 2. A filter takes azimuth_offset / 2
  // pairs; with the 256 that sel_ok() requires, that is 256 words, so the last allowed start is
  // 256 words before the end.
  const int32_t *lo = info.filter_table, *hi = info.filter_table + 2 * size_t{info.length};
  return f >= lo && f + 2 * size_t{info.azimuth_offset / 2} <= hi;
}

// Owns the memory of the three modules together with the raw handles into it, and holds one
// function per fuzzed operation. The provider is kept by reference and must outlive the object.
class Modules {
 public:
  explicit Modules(FuzzedDataProvider &fdp) : fdp_(fdp) {}

  // A hostile choice now and then; never once the input has run out, so that a short input
  // takes the valid path.
  bool rare(int n) { return fdp_.ConsumeIntegralInRange<int>(0, n) == n; }
  // Samples from a generator seeded by the input, the extreme values now and then.
  int32_t sample() {
    // A xorshift step. Zero would map to itself for ever, which is why each seed is or-ed with 1.
    noise_ ^= noise_ << 13;
    noise_ ^= noise_ >> 7;
    noise_ ^= noise_ << 17;
    // The top six bits choose the case, so each of the three special values comes up about once in
    // 64 samples. The others are shifted right by 0 to 15 bits, which mixes loud and quiet
    // samples.
    switch (noise_ >> 58) {
      case 0: return INT32_MIN;
      case 1: return INT32_MAX;
      case 2: return 0;
      default: return static_cast<int32_t>(static_cast<uint32_t>(noise_)) >> ((noise_ >> 40) & 15);
    }
  }

  // Needs no initialised module, so it can run before start() as well as in the middle of a
  // sequence. One set of hostile choices is shared by the three queries, which shows how each of
  // them ranks several errors at once.
  void requirements() {
    // get_req of the three modules with any instance, count and configuration.
    const uint32_t instance = rare(3) ? edgy_u32(fdp_) : 0;
    const uint32_t count = rare(3) ? edgy_u32(fdp_) : 1;
    const bool null_cfg = rare(7);
    const bool null_req = rare(7);
    Guarded<hrtf_mem_req> req(1, "requirement");
    // Marker values: after a refusal they must still be there, which proves that nothing was
    // written.
    req[0] = hrtf_mem_req{0xA, 0xB, 0xC};
    const hrtf_cfg sc{edgy_u32(fdp_)};
    uint32_t r = hrtf_get_req(instance, null_req ? nullptr : req.data(), count, null_cfg ? nullptr : &sc);
    // The order is the rule being tested: a bad instance or count wins over a null configuration,
    // which wins over a null result pointer. Instance 5 with a null configuration gives 2, not 1.
    uint32_t want = instance != 0 || count != 1 ? 2 : null_cfg ? 1 : null_req ? 3 : 0;
    FUZZ_CHECK(r == want);
    if (r == 0)
      FUZZ_CHECK(req[0].static_size == kSelectionBytes && req[0].aux_size == 200 && req[0].scratch_size == 0);
    else
      FUZZ_CHECK(req[0].static_size == 0xA && req[0].aux_size == 0xB && req[0].scratch_size == 0xC);
    req[0] = hrtf_mem_req{0xA, 0xB, 0xC};
    const hrtf_filt_front_cfg fc = front_cfg();
    r = hrtf_filt_front_get_req(instance, null_req ? nullptr : req.data(), count, null_cfg ? nullptr : &fc);
    // A wrong sample rate is reported before a wrong type, so 44100 with type 7 gives 1.
    if (instance != 0 || count != 1)
      want = 2;
    else if (null_cfg || fc.sample_rate != 48000)
      want = 1;
    else if (fc.hrtf_type > 2)
      want = 2;
    else
      want = null_req ? 3 : 0;
    // A table too large for a 32-bit size (about 2^27 objects) is refused with 2 as well.
    FUZZ_CHECK(r == want || (want != 1 && r == 2 && fc.object_count >= 0x07000000));
    // The static size varies with the object count, so it isn't compared here; start() does so
    // where pointers have 4 bytes.
    if (r != 0)
      FUZZ_CHECK(req[0].static_size == 0xA && req[0].aux_size == 0xB && req[0].scratch_size == 0xC);
    else
      FUZZ_CHECK(req[0].aux_size == 1024 && req[0].scratch_size == 3088);
    req[0] = hrtf_mem_req{0xA, 0xB, 0xC};
    const hrtf_filt_back_cfg bc = back_cfg();
    r = hrtf_filt_back_get_req(instance, null_req ? nullptr : req.data(), count, null_cfg ? nullptr : &bc);
    // This query takes only a transform of 256 with frames of 96 or 128. The building block used
    // in start() also takes 512 and 1024.
    if (instance != 0 || count != 1)
      want = 2;
    else if (null_cfg)
      want = 1;
    else if (bc.fft_size != 256 || (bc.frame_length != 96 && bc.frame_length != 128))
      want = 2;
    else
      want = null_req ? 3 : 0;
    FUZZ_CHECK(r == want);
    if (r != 0)
      FUZZ_CHECK(req[0].static_size == 0xA && req[0].aux_size == 0xB && req[0].scratch_size == 0xC);
    else
      FUZZ_CHECK(req[0].aux_size == 1024 && req[0].scratch_size == 2048);
    FUZZ_CHECK(req.intact());
  }

  // Initialises the three modules, through the validating init or the building blocks.
  bool start() {
    // The three configurations are kept in members because later operations pass them again to the
    // init and scratch functions.
    sel_cfg_ = hrtf_cfg{fdp_.ConsumeBool() ? fdp_.ConsumeIntegralInRange<uint32_t>(0, 2) : edgy_u32(fdp_)};
    fcfg_ = front_cfg();
    bcfg_ = back_cfg();
    // Selection module.
    {
      const int k = fdp_.ConsumeIntegralInRange<int>(0, 3);
      // Only the stated size shrinks. The block keeps its full size, so a call that ignores `have`
      // shows up as a wrong result and not as a write past the end.
      const uint32_t need = kSelectionBytes, have = k == 1 ? need - 1 : k == 2 ? 0 : need;
      sel_mem_ = std::make_unique<Guarded<uint8_t>>(need, "selection");
      // A marker that is never dereferenced: it reveals whether a refused call wrote to the
      // handle.
      hrtf_module *h = reinterpret_cast<hrtf_module *>(0x77);
      const bool building = fdp_.ConsumeBool();
      const uint32_t count = rare(7) ? edgy_u32(fdp_) : 1;
      const uint32_t r = building ? hrtf_static_get_init(&h, nullptr, &sel_cfg_, sel_mem_->data(), have, 1)
                                  : hrtf_init(&h, count, &sel_cfg_, sel_mem_->data(), have);
      // The count is examined only by the validating init. Size comes before type, and type 3 is
      // the only one refused, so a type of 100 is accepted here.
      uint32_t want = !building && count != 1 ? 2 : have < need ? 3 : sel_cfg_.type == 3 ? 2 : 0;
      FUZZ_CHECK(r == want);
      FUZZ_CHECK(sel_mem_->intact());
      if (r == 0) {
        FUZZ_CHECK(h == reinterpret_cast<hrtf_module *>(sel_mem_->data()));
        sel_ = h;
      } else {
        FUZZ_CHECK(h == reinterpret_cast<hrtf_module *>(0x77));
      }
      // Header query: with no handle to fill, the call reports the size and needs neither a
      // configuration nor memory. Or-ing in 2 keeps the mode away from 1, the value that builds a
      // module.
      hrtf_module_header hdr{nullptr, 0, nullptr, 0};
      FUZZ_CHECK(hrtf_static_get_init(nullptr, &hdr, nullptr, nullptr, 0,
                                      fdp_.ConsumeBool() ? 0u : edgy_u32(fdp_) | 2u) == 0);
      FUZZ_CHECK(hdr.static_size == kSelectionBytes && hdr.filter_info == nullptr);
    }
    // Front filter.
    {
      // The block a correct host gives (the size the header query reports), one byte short,
      // or, for a table larger than any block here, the largest block here.
      hrtf_filt_front_cfg most = fcfg_;
      most.object_count = kMaxObjects;
      hrtf_filt_front_header cap{0, nullptr, nullptr, 0}, hdr{0, nullptr, nullptr, 0};
      FUZZ_CHECK(hrtf_filt_front_static_get_init(nullptr, &cap, &most, nullptr, 0, 0) == 0);
      // A count above the limit may ask for gigabytes. Its own size is then not queried; it is
      // offered the block for 30 objects, which must be refused as too small.
      const bool fits = fcfg_.object_count <= kMaxObjects;
      if (fits) FUZZ_CHECK(hrtf_filt_front_static_get_init(nullptr, &hdr, &fcfg_, nullptr, 0, 0) == 0);
      const uint32_t need = fits ? hdr.static_size : cap.static_size;
      const int k = fdp_.ConsumeIntegralInRange<int>(0, 3);
      const uint32_t have = k == 1 ? need - 1 : need;
      front_mem_ = std::make_unique<Guarded<uint8_t>>(need, "front static");
      hrtf_filt_front_module *h = reinterpret_cast<hrtf_filt_front_module *>(0x77);
      const bool building = fdp_.ConsumeBool();
      const uint32_t r =
          building ? hrtf_filt_front_static_get_init(&h, nullptr, &fcfg_, front_mem_->data(), have, 1)
                   : hrtf_filt_front_init(&h, 1, &fcfg_, front_mem_->data(), have);
      FUZZ_CHECK(front_mem_->intact());
      uint32_t want;
      // Precedence again: the sample rate, checked by the validating init only, then the room,
      // then the type.
      if (!building && fcfg_.sample_rate != 48000)
        want = 1;
      else if (!fits || have < need)
        want = 3;
      else if (fcfg_.hrtf_type == 3)
        want = 2;
      else
        want = fcfg_.hrtf_type > 2 ? 2 : 0;
      FUZZ_CHECK(r == want);
      // The handle is stored in front_ only on success. A type above 3 is refused after the call
      // has already written the handle, whereas type 3 and the earlier refusals leave the marker
      // alone.
      if (r == 0)
        front_ = h;
      else if (want == 2 && fcfg_.hrtf_type > 3)
        FUZZ_CHECK(h == reinterpret_cast<hrtf_filt_front_module *>(front_mem_->data()));
      else
        FUZZ_CHECK(h == reinterpret_cast<hrtf_filt_front_module *>(0x77));
      const uint32_t rs = hrtf_filt_front_static_get_init(nullptr, &hdr, &fcfg_, nullptr, 0, 0);
      FUZZ_CHECK(rs == 0 || (rs == 2 && fcfg_.object_count >= 0x07000000));
      // With 4-byte pointers the size is a fixed part plus 24 bytes per object: 25 objects give
      // 712.
      if (rs == 0 && sizeof(void *) == 4) FUZZ_CHECK(hdr.static_size == 112 + 24 * fcfg_.object_count);
    }
    // Back filter.
    {
      // The size doesn't depend on the configuration, so it is a constant here.
      const uint32_t need = kBackBytes;
      const int k = fdp_.ConsumeIntegralInRange<int>(0, 3);
      const uint32_t have = k == 1 ? need - 1 : need;
      back_mem_ = std::make_unique<Guarded<uint8_t>>(need, "back static");
      hrtf_filt_back_module *h = reinterpret_cast<hrtf_filt_back_module *>(0x77);
      const bool building = fdp_.ConsumeBool();
      const uint32_t r = building
                             ? hrtf_filt_back_static_get_init(&h, nullptr, &bcfg_, back_mem_->data(), have, 1)
                             : hrtf_filt_back_init(&h, 1, &bcfg_, back_mem_->data(), have);
      FUZZ_CHECK(back_mem_->intact());
      const uint32_t n = bcfg_.fft_size;
      uint32_t want;
      // The validating init reports a bad transform or frame before a lack of room; the building
      // block looks at the room first and doesn't look at the frame length at all. A transform of
      // 512 with a frame of 600 therefore passes here, and back_process() expects the refusal.
      if (!building && (n != 256 || (bcfg_.frame_length != 96 && bcfg_.frame_length != 128)))
        want = 2;
      else if (have < need)
        want = 3;
      else
        want = n == 256 || n == 512 || n == 1024 ? 0 : 2;
      FUZZ_CHECK(r == want);
      if (r == 0)
        back_ = h;
      else
        FUZZ_CHECK(h == reinterpret_cast<hrtf_filt_back_module *>(0x77));
    }
    // The front scratch has the size its requirement query reports. The back scratch allows 8
    // bytes per transform point, up to the largest transform of 1024 that the building block
    // accepts.
    front_scratch_ = std::make_unique<Guarded<uint8_t>>(3088, "front scratch");
    back_scratch_ = std::make_unique<Guarded<uint8_t>>(8 * 1024, "back scratch");
    // Mostly a host that has set everything up (as the engine does), so the sequence starts deep.
    if (!rare(3)) {
      hrtf_param p{};
      // A size word covering the whole structure passes every size check, so the calls below must
      // succeed.
      p.size = sizeof p;
      if (front_ != nullptr) {
        p.data.pointer = front_scratch_->data();
        FUZZ_CHECK(hrtf_filt_front_set(front_, 4, &p) == 0);
        // Gives each object a position, and with it the filters front_process() looks for. The
        // count is at most 30 here, because front_ is set only when the block was large enough.
        for (uint32_t j = 0; j < fcfg_.object_count; ++j) {
          p.word1 = j;
          // Set afresh for each object, since id 8 writes the clamped elevation back into the
          // payload.
          p.data.position = hrtf_position{0x10000, static_cast<int32_t>(j * 0x10000u), 0};
          FUZZ_CHECK(hrtf_filt_front_set(front_, 8, &p) == 0);
        }
      }
      if (back_ != nullptr) {
        p.data.pointer = back_scratch_->data();
        FUZZ_CHECK(hrtf_filt_back_set(back_, 4, &p) == 0);
      }
    }
    // True even if modules were refused: their handles stay null, and the operations then expect
    // 3.
    return true;
  }

  void run() {
    // Ends with the input, or after 200 operations so that one long input can't take unbounded
    // time.
    for (int ops = 0; fdp_.remaining_bytes() > 0 && ops < 200; ++ops) {
      g_step = fdp_.ConsumeIntegralInRange<int>(0, 13);
      step(g_step);
      // Checked after each operation, so an overrun is caught at the step that made it and not at
      // some later one.
      FUZZ_CHECK(sel_mem_->intact() && front_mem_->intact() && back_mem_->intact());
      FUZZ_CHECK(front_scratch_->intact() && back_scratch_->intact());
    }
  }

 private:
  // Starts from a configuration that the checks accept and changes at most one field, so a refusal
  // usually has a single cause. Three of the eight choices leave it as it is.
  hrtf_filt_front_cfg front_cfg() {
    hrtf_filt_front_cfg c{2, 48000, 25, 4, 15};
    switch (fdp_.ConsumeIntegralInRange<int>(0, 7)) {
      case 0: c.hrtf_type = edgy_u32(fdp_); break;
      case 1: c.sample_rate = edgy_u32(fdp_); break;
      case 2: c.object_count = edgy_u32(fdp_); break;
      case 3: c.object_count = fdp_.ConsumeIntegralInRange<uint32_t>(0, kMaxObjects); break;
      case 4: c.hrtf_type = fdp_.ConsumeIntegralInRange<uint32_t>(0, 1); break;
      default: break;
    }
    return c;
  }
  hrtf_filt_back_cfg back_cfg() {
    hrtf_filt_back_cfg c{0, 96, 256, 31, 4, 0};
    // Goes up to 2 so that a flag which is neither 0 nor 1 gets tried too; back_process() counts
    // any non-zero `interleaved` as set.
    c.crossfade_enable = fdp_.ConsumeIntegralInRange<uint32_t>(0, 2);
    c.sample_width = fdp_.ConsumeBool() ? 4u : fdp_.ConsumeBool() ? 2u : edgy_u32(fdp_);
    c.interleaved = fdp_.ConsumeIntegralInRange<uint32_t>(0, 2);
    switch (fdp_.ConsumeIntegralInRange<int>(0, 5)) {
      case 0: c.frame_length = edgy_u32(fdp_); break;
      case 1: c.fft_size = edgy_u32(fdp_); break;
      case 2: c.frame_length = 128; break;
      // Transforms that only the building block accepts, with frames on both sides of what fits:
      // for 512 the longest usable frame is 512 - 256 - 32 = 224.
      case 3:
        c.fft_size = fdp_.ConsumeBool() ? 512 : 1024;
        c.frame_length = fdp_.ConsumeIntegralInRange<uint32_t>(0, 600);
        break;
      default: break;
    }
    return c;
  }

  // Setting front parameters and the two process calls have two numbers each, so they are drawn
  // twice as often as the rest.
  void step(int op) {
    switch (op) {
      case 0: requirements(); break;
      case 1: selection_params(); break;
      case 2: selection(); break;
      case 3:
      case 4: front_set(); break;
      case 5: front_get(); break;
      case 6:
      case 7: front_process(); break;
      case 8: back_params(); break;
      case 9:
      case 10: back_process(); break;
      case 11: lifecycle(); break;
      case 12: crossfade(); break;
      case 13: product(); break;
      default: break;
    }
  }

  // One call in 16 gets a null handle even when the module exists. The handle may also be null
  // because start() was refused.
  hrtf_module *sel_handle() { return rare(15) ? nullptr : sel_; }
  hrtf_filt_front_module *front_handle() { return rare(15) ? nullptr : front_; }
  hrtf_filt_back_module *back_handle() { return rare(15) ? nullptr : back_; }
  // Callers pass a range one wider at each end than the ids their module knows, so the nearest
  // unknown ids are tried often.
  uint32_t id(uint32_t lo, uint32_t hi) {
    return fdp_.ConsumeBool() ? fdp_.ConsumeIntegralInRange<uint32_t>(lo, hi) : edgy_u32(fdp_);
  }

  void selection_params() {
    hrtf_module *h = sel_handle();
    const bool set = fdp_.ConsumeBool();
    const uint32_t pid = id(3, 8);
    Payload p(fdp_);
    const bool null_p = rare(15);
    // Id 4 carries a pointer. Random bytes there would plant a wild address in the module, so it
    // is nulled before the copies are taken.
    if (pid == 4 && p.mem.size() >= kNeedPointer) std::memset(p.mem.data() + 8, 0, sizeof(void *));
    const std::vector<uint8_t> keep = p.mem, before = bytes_of(*sel_mem_);
    const uint32_t r =
        set ? hrtf_set(h, pid, null_p ? nullptr : p.get()) : hrtf_get(h, pid, null_p ? nullptr : p.get());
    uint32_t want;
    // The order is: unusable module, unknown id, null payload, short payload. Set knows id 4
    // alone, get knows 4 to 7.
    if (h == nullptr || h->header.filter_info == nullptr)
      want = 3;
    else if (set ? pid != 4 : (pid < 4 || pid > 7))
      want = 2;
    else if (null_p)
      want = 3;
    else if (set && p.size() < kNeedPointer)
      want = 2;
    else
      want = 0;
    FUZZ_CHECK(r == want);
    // A get may never change the module, and a set may do so only when it succeeds. The next line
    // is the mirror image for the payload.
    if (!set || r != 0) FUZZ_CHECK(bytes_of(*sel_mem_) == before);
    if (set || r != 0) FUZZ_CHECK(p.mem == keep);
    if (!set && r == 0) {
      // A get into a payload that is too short still returns 0 but must write nothing: id 5 with a
      // size word of 12 leaves the payload as it was.
      const uint32_t need = pid == 4 ? kNeedPointer : pid == 5 ? kNeedVersion : kNeedWord1;
      if (p.size() < need)
        FUZZ_CHECK(p.mem == keep);
      else if (pid == 6)
        FUZZ_CHECK(p.word(1) == 29);
      else if (pid == 7)
        FUZZ_CHECK(p.word(1) == 256);
      else if (pid == 5)
        FUZZ_CHECK(p.word(3) == 0x1000200);
    }
  }

  hrtf_position position() {
    // Angles are in 16.16 format. The drawn ranges go well past one turn and past the elevation
    // limits, so wrapping and clamping are both exercised.
    hrtf_position q{0x10000, 0, 0};
    q.radius = fdp_.ConsumeBool() ? 0x10000 : edgy_s32(fdp_);
    q.azimuth =
        fdp_.ConsumeBool() ? fdp_.ConsumeIntegralInRange<int32_t>(-400, 800) * 0x10000 : edgy_s32(fdp_);
    q.elevation =
        fdp_.ConsumeBool() ? fdp_.ConsumeIntegralInRange<int32_t>(-100, 130) * 0x10000 : edgy_s32(fdp_);
    return q;
  }

  void selection() {
    hrtf_module *h = sel_handle();
    hrtf_position pos = position();
    const int32_t *out[2] = {nullptr, nullptr};
    // A handle can be non-null and still lack its filter information; both cases must give 3.
    const bool usable = h != nullptr && h->header.filter_info != nullptr;
    const std::vector<uint8_t> mem_before = bytes_of(*sel_mem_);
    const int k = fdp_.ConsumeIntegralInRange<int>(0, 3);
    uint32_t r;
    // Three ways into the same choice of filters: the checked process call, the plain selection,
    // and the search within a row picked by the caller.
    if (k == 0) {
      const uint32_t ic = fdp_.ConsumeBool() ? 3 : edgy_u32(fdp_),
                     oc = fdp_.ConsumeBool() ? 2 : edgy_u32(fdp_);
      const bool null_out = rare(15), null_pos = rare(15);
      r = hrtf_process(h, ic, null_out ? nullptr : out, oc, null_pos ? nullptr : &pos);
      // Null pointers are reported before wrong channel counts.
      FUZZ_CHECK(r == (!usable || null_out || null_pos ? 3u : ic != 3 || oc != 2 ? 2u : 0u));
    } else if (k == 1) {
      r = hrtf_selection(h, &pos, out);
      FUZZ_CHECK(r == (!usable ? 3u : 0u));
      // The call clamps the elevation in the caller's own structure, to between -40 and 90 in
      // 16.16 format.
      if (r == 0) FUZZ_CHECK(pos.elevation >= -2621440 && pos.elevation <= 0x5A0000);
    } else {
      const uint32_t row = fdp_.ConsumeBool() ? fdp_.ConsumeIntegralInRange<uint32_t>(0, 18) : edgy_u32(fdp_);
      r = find_nearest_filt(h, &pos, row, out);
      const uint32_t rows = h ? h->info.num_elevations : 0;
      FUZZ_CHECK(r == (!usable ? 3u : row >= rows ? 2u : 0u));
      if (usable) {
        // Any elevation, however extreme, must map to an existing row, because the result is used
        // as an index.
        const uint32_t best = find_nearest_elevation(pos.elevation, rows, h->info.row_table);
        FUZZ_CHECK(best < rows);
      }
      // With no rows the answer is 0, and the null table must not be read.
      FUZZ_CHECK(find_nearest_elevation(pos.elevation, 0, nullptr) == 0);
    }
    FUZZ_CHECK(bytes_of(*sel_mem_) == mem_before);
    // The pointers mean something only after success; after a refusal they may still be null.
    if (r == 0) FUZZ_CHECK(inside_set(h->info, out[0]) && inside_set(h->info, out[1]));
  }

  void front_set() {
    hrtf_filt_front_module *h = front_handle();
    const uint32_t pid = id(3, 11);
    Payload p(fdp_);
    const bool null_p = rare(15);
    // Decides whether id 4 hands over the real scratch block or a null pointer; random bytes never
    // reach the module as an address. A null makes later process calls with active objects return
    // 3.
    const bool hand_over = pid == 4 && fdp_.ConsumeBool();
    if (pid == 4 && p.mem.size() >= kNeedPointer) {
      void *s = hand_over ? front_scratch_->data() : nullptr;
      std::memcpy(p.mem.data() + 8, &s, sizeof s);
    }
    if ((pid == 7 || pid == 8 || pid == 10) && p.mem.size() >= 8 && fdp_.ConsumeBool()) {
      // A random word would nearly always be out of range, so half the time it is replaced by one
      // near the real object count.
      const uint32_t idx = fdp_.ConsumeIntegralInRange<uint32_t>(0, kMaxObjects);
      std::memcpy(p.mem.data() + 4, &idx, 4);
    }
    // Copied after the pointer and index have been patched in, so these edits don't count as
    // changes made by the call.
    const std::vector<uint8_t> before = bytes_of(*front_mem_), keep = p.mem;
    const uint32_t r = hrtf_filt_front_set(h, pid, null_p ? nullptr : p.get());
    uint32_t want;
    const hrtf_filt_front_state *st = h ? h->header.state : nullptr;
    // Id 6 succeeds even with a null payload. For id 10 the word is a count and may equal the
    // number of objects; for ids 7 and 8 it is an index and must be below it. With 25 objects, 25
    // is fine for id 10 and refused for id 8.
    if (st == nullptr)
      want = 3;
    else if (pid < 4 || pid > 10 || pid == 5 || pid == 9)
      want = 2;
    else if (pid == 6)
      want = 0;
    else if (null_p)
      want = 3;
    else if (p.size() < (pid == 4 ? kNeedPointer : pid == 10 ? kNeedWord1 : kNeedPosition))
      want = 2;
    else if (pid == 10)
      want = p.word(1) > st->cfg.object_count ? 2 : 0;
    else if (pid == 7 || pid == 8)
      want = p.word(1) >= st->cfg.object_count ? 2 : 0;
    else
      want = 0;
    FUZZ_CHECK(r == want);
    // A set that fails must not leave half an update behind.
    if (r != 0) FUZZ_CHECK(bytes_of(*front_mem_) == before);
    // Only id 8 writes into its payload: the clamped elevation, word 4.
    if (r != 0 || pid != 8)
      FUZZ_CHECK(p.mem == keep);
    else
      FUZZ_CHECK(std::memcmp(p.mem.data(), keep.data(), 16) == 0);
  }

  void front_get() {
    hrtf_filt_front_module *h = front_handle();
    const uint32_t pid = id(3, 11);
    Payload p(fdp_);
    const bool null_p = rare(15);
    const std::vector<uint8_t> before = bytes_of(*front_mem_), keep = p.mem;
    const uint32_t r = hrtf_filt_front_get(h, pid, null_p ? nullptr : p.get());
    const hrtf_filt_front_state *st = h ? h->header.state : nullptr;
    uint32_t want;
    // Ids 6 and 8 can be set but not read. For id 7 a bad index is refused only if the payload is
    // long enough; a shorter one gives 0 and stays untouched.
    if (st == nullptr)
      want = 3;
    else if (pid < 4 || pid > 10 || pid == 6 || pid == 8)
      want = 2;
    else if (null_p)
      want = 3;
    else if (pid == 7 && p.size() >= kNeedPosition && p.word(1) >= st->cfg.object_count)
      want = 2;
    else
      want = 0;
    FUZZ_CHECK(r == want);
    FUZZ_CHECK(bytes_of(*front_mem_) == before);
    // The default covers ids 9 and 10, which return one word.
    const uint32_t need = pid == 4   ? kNeedPointer
                          : pid == 5 ? kNeedVersion
                          : pid == 7 ? kNeedPosition
                                     : kNeedWord1;
    if (r != 0 || p.size() < need) FUZZ_CHECK(p.mem == keep);
    if (r == 0 && pid == 10 && p.size() >= need) FUZZ_CHECK(p.word(1) == st->active_count);
  }

  void front_process() {
    hrtf_filt_front_module *h = front_handle();
    const hrtf_filt_front_state *st = h ? h->header.state : nullptr;
    const uint32_t n = fdp_.ConsumeBool() ? 256u : edgy_u32(fdp_);
    const uint32_t bins = fdp_.ConsumeBool() ? 129u : edgy_u32(fdp_);
    // Sized for 129 bins, each a pair of words, whatever counts were drawn: a mismatch has to be
    // refused before any sample is touched.
    Guarded<int32_t> e0(2 * 129, "ear 0"), e1(2 * 129, "ear 1");
    noise_ = fdp_.ConsumeIntegral<uint64_t>() | 1;
    for (auto &v : e0) v = sample();
    for (auto &v : e1) v = sample();
    const uint32_t objects = st ? st->cfg.object_count : 0;
    std::vector<std::unique_ptr<Guarded<int32_t>>> win(objects);
    // One entry more than there are objects, so that data() isn't null when the count is 0 and
    // null_w alone decides that case.
    std::vector<const int32_t *> ptrs(objects + 1);
    for (uint32_t j = 0; j < objects; ++j) {
      win[j] = std::make_unique<Guarded<int32_t>>(256, "window");
      for (auto &v : *win[j]) v = sample();
      // A null window is an error only if its object is active.
      ptrs[j] = rare(63) ? nullptr : win[j]->data();
    }
    const bool null_e = rare(31);
    const bool null_w = rare(31);
    const std::vector<int32_t> k0 = e0.vec(), k1 = e1.vec();
    const std::vector<uint8_t> before = bytes_of(*front_mem_);
    const uint32_t r = hrtf_filt_front_process(h, bins, null_e ? nullptr : e0.data(), e1.data(), n,
                                               null_w ? nullptr : ptrs.data());
    // Must follow the module's order: state, counts, null arrays, then the shortcut for no active
    // objects, which returns 0 even without scratch. Only after that do the scratch and each
    // active object's window and filters matter.
    uint32_t want;
    if (st == nullptr)
      want = 3;
    else if (n != st->fft_size || bins != st->fft_size / 2 + 1)
      want = 2;
    else if (null_e || null_w)
      want = 3;
    else if (st->active_count < 1)
      want = 0;
    else {
      want = h->header.scratch == nullptr ? 3 : 0;
      for (uint32_t j = 0; j < st->active_count; ++j)
        if (ptrs[j] == nullptr || st->objects[j].filter[0] == nullptr || st->objects[j].filter[1] == nullptr)
          want = 3;
    }
    FUZZ_CHECK(r == want);
    FUZZ_CHECK(bytes_of(*front_mem_) == before);
    // A null window in the last active object must be found before the first one is mixed in, or
    // the ears would already have changed.
    if (r != 0 || st->active_count == 0) FUZZ_CHECK(e0.vec() == k0 && e1.vec() == k1);
    FUZZ_CHECK(e0.intact() && e1.intact());
    for (auto &w : win) FUZZ_CHECK(w->intact());
  }

  void back_params() {
    hrtf_filt_back_module *h = back_handle();
    const bool set = fdp_.ConsumeBool();
    const uint32_t pid = id(3, 9);
    Payload p(fdp_);
    const bool null_p = rare(15);
    if (pid == 4 && p.mem.size() >= kNeedPointer) {
      // Either the real block or null, never random bytes, for the reason given in front_set().
      void *s = fdp_.ConsumeBool() ? back_scratch_->data() : nullptr;
      std::memcpy(p.mem.data() + 8, &s, sizeof s);
    }
    const std::vector<uint8_t> before = bytes_of(*back_mem_), keep = p.mem;
    const uint32_t r = set ? hrtf_filt_back_set(h, pid, null_p ? nullptr : p.get())
                           : hrtf_filt_back_get(h, pid, null_p ? nullptr : p.get());
    const bool usable = h != nullptr && h->header.state != nullptr;
    uint32_t want;
    if (!usable)
      want = 3;
    else if (set) {
      // Id 6 ignores its payload. A short payload is refused for id 4, while for id 8 it is
      // accepted without effect, which the block comparison below confirms.
      if (pid != 4 && pid != 6 && pid != 8)
        want = 2;
      else if (pid == 6)
        want = 0;
      else if (null_p)
        want = 3;
      else
        want = pid == 4 && p.size() < kNeedPointer ? 2 : 0;
    } else {
      want = pid != 4 && pid != 5 && pid != 7 ? 2 : null_p ? 3 : 0;
    }
    FUZZ_CHECK(r == want);
    if (!set || r != 0 || (pid == 8 && p.size() < kNeedWord1)) FUZZ_CHECK(bytes_of(*back_mem_) == before);
    if (set || r != 0) FUZZ_CHECK(p.mem == keep);
    const uint32_t need = pid == 4 ? kNeedPointer : pid == 5 ? kNeedVersion : kNeedWord1;
    if (!set && r == 0 && p.size() < need) FUZZ_CHECK(p.mem == keep);
  }

  void back_process() {
    hrtf_filt_back_module *h = back_handle();
    const hrtf_filt_back_state *st = h ? h->header.state : nullptr;
    // Read from the module and not from the drawn configuration. It is 256, 512 or 1024, since
    // other values never pass start().
    const uint32_t n = st ? st->cfg.fft_size : 256;
    const uint32_t frame = fdp_.ConsumeBool() && st ? st->cfg.frame_length
                           : fdp_.ConsumeBool()     ? 96u
                                                    : edgy_u32(fdp_);
    const uint32_t bins = fdp_.ConsumeBool() ? n / 2 + 1 : edgy_u32(fdp_);
    // Buffers sized for what a correct call writes, never more than the transform's frame.
    const uint32_t f = frame > 1024 ? 1024 : frame;
    // Any sample width other than 2 is handled as 4 bytes.
    const size_t width = st && st->cfg.sample_width == 2 ? 2 : 4;
    const bool inter = st && st->cfg.interleaved != 0;
    // Interleaved output puts both ears into the first buffer, so that one doubles.
    Guarded<uint8_t> o0((inter ? 2 : 1) * f * width, "output 0"), o1(f * width, "output 1");
    // A spectrum of n / 2 + 1 bins with two words each makes n + 2 words.
    Guarded<int32_t> s0(n + 2, "spectrum 0"), s1(n + 2, "spectrum 1");
    noise_ = fdp_.ConsumeIntegral<uint64_t>() | 1;
    for (auto &v : s0) v = sample();
    for (auto &v : s1) v = sample();
    int32_t *spectra[2] = {s0.data(), rare(31) ? nullptr : s1.data()};
    hrtf_filt_back_output out{{o0.data(), rare(31) ? nullptr : o1.data()}};
    const bool null_out = rare(31);
    const bool null_spec = rare(31);
    const std::vector<uint8_t> b0 = o0.vec(), b1 = o1.vec(), before = bytes_of(*back_mem_);
    const std::vector<int32_t> ks0 = s0.vec(), ks1 = s1.vec();
    const uint32_t r =
        hrtf_filt_back_process(h, frame, null_out ? nullptr : &out, bins, null_spec ? nullptr : spectra);
    uint32_t want;
    // Half the transform, the frame and 32 more samples must fit into the transform. For 256, a
    // frame of 96 fits exactly (128 + 96 + 32), while 128 comes to 288 and gives 2. The sum is
    // taken in 64 bits so that a huge frame can't wrap round and seem to fit.
    if (st == nullptr || null_out || null_spec)
      want = 3;
    else if (bins != n / 2 + 1 || frame != st->cfg.frame_length || n / 2 + uint64_t{frame} + 32 > n)
      want = 2;
    else if (spectra[1] == nullptr || (!inter && out.buffer[1] == nullptr) || h->header.scratch == nullptr)
      want = 3;
    else
      want = 0;
    FUZZ_CHECK(r == want);
    // A refusal must come before any work, so outputs, spectra and module state are all compared.
    // After success the spectra aren't compared.
    if (r != 0) {
      FUZZ_CHECK(o0.vec() == b0 && o1.vec() == b1 && bytes_of(*back_mem_) == before);
      FUZZ_CHECK(s0.vec() == ks0 && s1.vec() == ks1);
    }
    // Interleaved calls may pass a null second buffer, and must leave it alone when there is one.
    if (inter) FUZZ_CHECK(o1.vec() == b1);
    FUZZ_CHECK(o0.intact() && o1.intact() && s0.intact() && s1.intact());
  }

  // Runs the set-up functions again in mid-sequence, so that later operations meet modules that
  // have been reset, rebuilt or given other scratch.
  void lifecycle() {
    switch (fdp_.ConsumeIntegralInRange<int>(0, 6)) {
      case 0: {  // scratch building blocks, any mode
        const uint32_t mode =
            fdp_.ConsumeBool() ? fdp_.ConsumeIntegralInRange<uint32_t>(0, 1) : edgy_u32(fdp_);
        hrtf_module *s = sel_handle();
        const uint32_t r = hrtf_scratch_get_init(s, nullptr, mode);
        FUZZ_CHECK(r == (mode > 1 ? 2u : s == nullptr ? 3u : 0u));
        hrtf_filt_front_module *f = front_handle();
        const bool null_cfg = fdp_.ConsumeBool();
        void *fs = fdp_.ConsumeBool() ? front_scratch_->data() : nullptr;
        const uint32_t rf = hrtf_filt_front_scratch_get_init(f, null_cfg ? nullptr : &fcfg_, fs, mode);
        // The mode is judged first, then the handle. Mode 1 doesn't look at the configuration;
        // mode 0 needs one whose type is at most 2. The scratch pointer may be null in both modes
        // without changing the result.
        FUZZ_CHECK(rf == (mode > 1                          ? 2u
                          : f == nullptr                    ? 3u
                          : mode == 1                       ? 0u
                          : null_cfg || fcfg_.hrtf_type > 2 ? 2u
                                                            : 0u));
        hrtf_filt_back_module *b = back_handle();
        void *bs = fdp_.ConsumeBool() ? back_scratch_->data() : nullptr;
        const uint32_t rb = hrtf_filt_back_scratch_get_init(b, null_cfg ? nullptr : &bcfg_, bs, mode);
        FUZZ_CHECK(rb == (mode > 1 ? 2u : b == nullptr ? 3u : mode == 1 ? 0u : null_cfg ? 2u : 0u));
        break;
      }
      case 1: {
        hrtf_module *s = sel_handle();
        if (s != nullptr && fdp_.ConsumeBool()) s->info.type = edgy_u32(fdp_);  // the module's own word
        const uint32_t r = fdp_.ConsumeBool() ? hrtf_initialize(s) : get_filter_info(s);
        // Both functions refuse type 3, which the line above may just have written. The fields
        // sel_ok() checks must hold even after such a refusal.
        FUZZ_CHECK(r == (s == nullptr ? 3u : s->info.type == 3 ? 2u : 0u));
        if (s != nullptr && s->header.filter_info != nullptr) sel_ok();
        break;
      }
      case 2: {
        // Initialise and reset follow one rule: they fail only without a state.
        hrtf_filt_front_module *f = front_handle();
        const uint32_t r = fdp_.ConsumeBool() ? hrtf_filt_front_initialize(f) : hrtf_filt_front_reset(f);
        FUZZ_CHECK(r == (f == nullptr || f->header.state == nullptr ? 3u : 0u));
        break;
      }
      case 3: {
        hrtf_filt_back_module *b = back_handle();
        const uint32_t r = fdp_.ConsumeBool() ? hrtf_filt_back_initialize(b) : hrtf_filt_back_reset(b);
        FUZZ_CHECK(r == (b == nullptr || b->header.state == nullptr ? 3u : 0u));
        break;
      }
      case 4: {  // a zeroed block that never saw an initialisation
        // The views below share the same zeroed bytes, so one block is enough. Their state
        // pointers are null, and a fully sized parameter makes sure that this is the only cause of
        // the 3.
        Guarded<uint8_t> blank(sizeof(hrtf_filt_front_module) + sizeof(hrtf_filt_back_module), "blank");
        auto *f = reinterpret_cast<hrtf_filt_front_module *>(blank.data());
        auto *b = reinterpret_cast<hrtf_filt_back_module *>(blank.data());
        hrtf_param p{};
        p.size = sizeof p;
        FUZZ_CHECK(hrtf_filt_front_set(f, 10, &p) == 3 && hrtf_filt_front_get(f, 10, &p) == 3);
        FUZZ_CHECK(hrtf_filt_back_set(b, 6, &p) == 3 && hrtf_filt_back_get(b, 7, &p) == 3);
        FUZZ_CHECK(hrtf_set(reinterpret_cast<hrtf_module *>(blank.data()), 4, &p) == 3);
        FUZZ_CHECK(hrtf_filt_front_initialize(f) == 3 && hrtf_filt_back_initialize(b) == 3);
        FUZZ_CHECK(hrtf_filt_front_reset(f) == 3 && hrtf_filt_back_reset(b) == 3);
        for (uint8_t v : blank) FUZZ_CHECK(v == 0);
        FUZZ_CHECK(blank.intact());
        break;
      }
      case 5: {  // the header halves of the static building blocks
        hrtf_filt_back_header hb{0, nullptr, nullptr, 0};
        FUZZ_CHECK(hrtf_filt_back_static_get_init(nullptr, &hb, nullptr, nullptr, 0, edgy_u32(fdp_) | 2u) ==
                   0);
        FUZZ_CHECK(hb.static_size == kBackBytes && hb.state == nullptr);
        // With neither a handle nor a header to fill there is nothing to do, and the answer is 3.
        // For the front filter a count too large to be sized may be refused first.
        FUZZ_CHECK(hrtf_filt_back_static_get_init(nullptr, nullptr, nullptr, nullptr, 0, 0) == 3);
        FUZZ_CHECK(hrtf_static_get_init(nullptr, nullptr, nullptr, nullptr, 0, 0) == 3);
        FUZZ_CHECK(hrtf_filt_front_static_get_init(nullptr, nullptr, &fcfg_, nullptr, 0, 0) == 3 ||
                   fcfg_.object_count >= 0x07000000);
        break;
      }
      default: {  // a fresh start in the same blocks
        hrtf_module *h = nullptr;
        // The member changes only on success. A front module built at another sample rate through
        // the building block is refused here by the validating init, and its earlier handle stays
        // in use.
        if (hrtf_init(&h, 1, &sel_cfg_, sel_mem_->data(), static_cast<uint32_t>(sel_mem_->size())) == 0)
          sel_ = h;
        hrtf_filt_front_module *f = nullptr;
        if (hrtf_filt_front_init(&f, 1, &fcfg_, front_mem_->data(),
                                 static_cast<uint32_t>(front_mem_->size())) == 0)
          front_ = f;
        break;
      }
    }
  }
  void sel_ok() {
    // These fields hold for every type, so they are checked whatever word lifecycle() put there.
    const hrtf_filter_info &i = sel_->info;
    FUZZ_CHECK(i.q_format == 29 && i.fft_size == 256 && i.azimuth_offset == 256);
  }

  void crossfade() {
    Guarded<int32_t> a(32, "old"), b(32, "new"), out(32, "out");
    noise_ = fdp_.ConsumeIntegral<uint64_t>() | 1;
    for (auto &v : a) v = sample();
    for (auto &v : b) v = sample();
    const std::vector<int32_t> ka = a.vec(), kb = b.vec();
    // The output may be the buffer of new samples itself. The expected values then have to come
    // from the copies, because the inputs are overwritten.
    const bool in_place = fdp_.ConsumeBool();
    ksa_crossfade(in_place ? b.data() : out.data(), a.data(), b.data());
    const std::vector<int32_t> got = in_place ? b.vec() : out.vec();
    for (int i = 0; i < 32; ++i) {
      // Weights in units of 2^-31 that always add up to 2^31. At i = 0 the old signal has full
      // weight; at i = 16 both have half, so 1000 and 2000 give 1500; at i = 31 the old one still
      // has 1/32.
      const int64_t wn = int64_t{i} * 0x4000000, wo = 0x80000000LL - wn;
      const auto sat = [](__int128 v) {
        return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
      };
      // Each product is cut down separately before the sum, and the result depends on it: at i =
      // 16 two samples of 1 give 0 + 0, not 1.
      const int32_t x = sat((static_cast<__int128>(ka[i]) * wo) >> 31),
                    y = sat((static_cast<__int128>(kb[i]) * wn) >> 31);
      FUZZ_CHECK(got[i] == sat(static_cast<__int128>(x) + y));
    }
    FUZZ_CHECK(a.vec() == ka && a.intact() && b.intact() && out.intact());
  }

  // Compares the shifted complex product with a plain 128-bit calculation. The sum of two products
  // can reach 2^63, just beyond int64_t.
  void product() {
    const int32_t ar = edgy_s32(fdp_), ai = edgy_s32(fdp_), br = edgy_s32(fdp_), bi = edgy_s32(fdp_);
    // Goes well past the word size in both directions, to reach the cases where everything is
    // shifted out or saturates.
    const int32_t s = fdp_.ConsumeBool() ? fdp_.ConsumeIntegralInRange<int32_t>(-70, 100) : edgy_s32(fdp_);
    const int64_t got = c64_mult_c64_c64_shift(ar, ai, br, bi, s);
    // P * 2^(s - 32) rounded half up, saturated, written out in 128 bits.
    const auto part = [s](__int128 p) -> int32_t {
      __int128 t;
      // Keeps one bit more than the result needs, for the rounding step below. With s = 0, p =
      // 2^31 becomes 1 and then (1 + 1) >> 1 = 1, while -2^31 becomes -1 and then 0, so halves go
      // up.
      if (s <= 31) {
        const int64_t r = 31 - int64_t{s};
        // Shifting a 128-bit value by 128 or more is undefined, so long shifts are replaced by
        // their limit, -1 or 0. Both round to 0.
        t = r >= 127 ? (p < 0 ? -1 : 0) : p >> r;
      } else {
        const int64_t l = int64_t{s} - 31;
        if (p == 0) return 0;
        // From here on even p = 1 ends far above INT32_MAX, so the sign decides. Below it the
        // product stays under 2^125 and fits.
        if (l >= 62) return p < 0 ? INT32_MIN : INT32_MAX;
        t = p * (static_cast<__int128>(1) << l);
      }
      t = (t + 1) >> 1;
      return t > INT32_MAX ? INT32_MAX : t < INT32_MIN ? INT32_MIN : static_cast<int32_t>(t);
    };
    const int32_t re = part(static_cast<__int128>(ar) * br - static_cast<__int128>(ai) * bi);
    const int32_t im = part(static_cast<__int128>(ar) * bi + static_cast<__int128>(ai) * br);
    // The real part is in the low 32 bits and the imaginary part in the high ones.
    FUZZ_CHECK(static_cast<int32_t>(static_cast<uint64_t>(got)) == re);
    FUZZ_CHECK(static_cast<int32_t>(static_cast<uint64_t>(got) >> 32) == im);
  }

  FuzzedDataProvider &fdp_;
  hrtf_cfg sel_cfg_{2};
  hrtf_filt_front_cfg fcfg_{};
  hrtf_filt_back_cfg bcfg_{};
  // These blocks hold the modules that the handles below point into, so they have to live as long
  // as the handles are used.
  std::unique_ptr<Guarded<uint8_t>> sel_mem_, front_mem_, back_mem_, front_scratch_, back_scratch_;
  // Null until an init accepts the module.
  hrtf_module *sel_ = nullptr;
  hrtf_filt_front_module *front_ = nullptr;
  hrtf_filt_back_module *back_ = nullptr;
  // Starts at a non-zero value, as the generator in sample() requires.
  uint64_t noise_ = 1;
};

}  // namespace

// Runs one input from start to finish on a new Modules object, so no handles or blocks carry over
// to the next input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  const auto isa = static_cast<ambifix::Isa>(fdp.ConsumeIntegralInRange<int>(0, 3));
  // An instruction set the machine lacks falls back to the scalar code. The choice is made for
  // each input and before any module call, so it doesn't depend on the input that ran before.
  ambifix::set_active_isa(ambifix::isa_available(isa) ? isa : ambifix::Isa::scalar);
  Modules m(fdp);
  m.requirements();
  if (m.start()) m.run();
  return 0;
}
