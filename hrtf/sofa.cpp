/*
 * Converts the bytes of a SOFA file into left and right impulse responses with an azimuth and
 * elevation each. load_sofa reads the file and calls load_sofa_data, which lets a forked child run
 * libmysofa and receives the parsed record as a Raw through a pipe. encode in the child and decode
 * in the parent must handle the same fields in the same order. The parent then checks conventions,
 * dimensions and values before it indexes the arrays, settles ear order and delays, and copies the
 * responses out. check_responses is the last step.
 */
#include "hrtf/sofa.h"

#include <fcntl.h>
#include <mysofa.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "hrtf/checks.h"

namespace ambifix::hrtf {

namespace {

// Files beyond this are refused before they are read: the largest published sets are a few
// hundred MB.
constexpr uint64_t kMaxFileBytes = 1ull << 30;
// Samples of all responses together, delays included (512 MiB of doubles).
constexpr uint64_t kMaxValues = 1ull << 26;
// A reader that takes longer than this on one file is stopped: 2 s and 1 s for every 10 MB
// (libmysofa reads 10 MB in well under 0.1 s here).
int reader_ms(size_t bytes) { return static_cast<int>(2000 + bytes / 10000); }

// What the loader takes from libmysofa's record.
struct Array {
  // False when libmysofa gave no value pointer, which differs from an array of zero elements.
  bool present = false;
  std::vector<float> values;
  std::string type;  // the Type attribute
  unsigned elements() const { return static_cast<unsigned>(values.size()); }
};

// The other fields are filled only when err is MYSOFA_OK; after a failure they keep their
// defaults.
struct Raw {
  int32_t err = 0;
  uint32_t I = 0, C = 0, R = 0, E = 0, N = 0, M = 0;
  bool has_conventions = false;
  std::string conventions, sofa_conventions, data_type;
  Array ir, source, receiver, rate, delay;
};

// An attribute that exists without a value returns an empty string with found set, so a caller can
// tell it from a missing one.
std::string attribute(MYSOFA_ATTRIBUTE *list, const char *name, bool *found = nullptr) {
  for (MYSOFA_ATTRIBUTE *a = list; a != nullptr; a = a->next)
    if (a->name != nullptr && std::strcmp(a->name, name) == 0) {
      if (found != nullptr) *found = true;
      return a->value != nullptr ? a->value : "";
    }
  if (found != nullptr) *found = false;
  return {};
}

// Copies the values, since the record they come from is freed before Raw is used.
Array take(const MYSOFA_ARRAY &a) {
  Array out;
  out.present = a.values != nullptr;
  if (out.present) out.values.assign(a.values, a.values + a.elements);
  out.type = attribute(a.attributes, "Type");
  return out;
}

Raw read_with_libmysofa(const void *data, size_t size) {
  Raw raw;
  int err = 0;
  MYSOFA_HRTF *h = mysofa_load_data(static_cast<const char *>(data), size, &err);
  // A null record with no error code would otherwise pass for success with empty fields.
  raw.err = h == nullptr && err == MYSOFA_OK ? MYSOFA_INTERNAL_ERROR : err;
  if (h == nullptr || err != MYSOFA_OK) {
    if (h != nullptr) mysofa_free(h);
    return raw;
  }
  raw.I = h->I, raw.C = h->C, raw.R = h->R, raw.E = h->E, raw.N = h->N, raw.M = h->M;
  raw.conventions = attribute(h->attributes, "Conventions", &raw.has_conventions);
  raw.sofa_conventions = attribute(h->attributes, "SOFAConventions");
  raw.data_type = attribute(h->attributes, "DataType");
  raw.ir = take(h->DataIR);
  raw.source = take(h->SourcePosition);
  raw.receiver = take(h->ReceiverPosition);
  raw.rate = take(h->DataSamplingRate);
  raw.delay = take(h->DataDelay);
  mysofa_free(h);
  return raw;
}

// The record crosses from the reading process as a byte stream.
void put(std::string *s, const void *p, size_t n) {
  if (n > 0) s->append(static_cast<const char *>(p), n);
}
// Integers and floats go out in the host's own byte order, which is enough because both ends are
// the same program on the same machine.
void put_u32(std::string *s, uint32_t v) { put(s, &v, 4); }
void put_str(std::string *s, const std::string &v) {
  put_u32(s, static_cast<uint32_t>(v.size()));
  put(s, v.data(), v.size());
}
// Order on the wire: presence flag, type string, element count, floats. An absent array with no
// type takes 12 bytes, three zero words.
void put_array(std::string *s, const Array &a) {
  put_u32(s, a.present ? 1 : 0);
  put_str(s, a.type);
  put_u32(s, a.elements());
  put(s, a.values.data(), a.values.size() * sizeof(float));
}

std::string encode(const Raw &r) {
  std::string s;
  put(&s, &r.err, 4);
  for (uint32_t v : {r.I, r.C, r.R, r.E, r.N, r.M, uint32_t{r.has_conventions}}) put_u32(&s, v);
  for (const auto *v : {&r.conventions, &r.sofa_conventions, &r.data_type}) put_str(&s, *v);
  for (const auto *a : {&r.ir, &r.source, &r.receiver, &r.rate, &r.delay}) put_array(&s, *a);
  return s;
}

// Cursor over the received bytes. The first short read clears ok, and later reads then yield zeros
// or empty values, so decode needs to test ok just once at the end. pos never exceeds s.size(),
// which keeps the unsigned subtractions from wrapping.
struct Reader {
  const std::string &s;
  size_t pos = 0;
  bool ok = true;
  void get(void *p, size_t n) {
    if (!ok || s.size() - pos < n) {
      ok = false;
      return;
    }
    if (n == 0) return;
    std::memcpy(p, s.data() + pos, n);
    pos += n;
  }
  uint32_t u32() {
    uint32_t v = 0;
    get(&v, 4);
    return v;
  }
  std::string str() {
    const uint32_t n = u32();
    if (!ok || s.size() - pos < n) return ok = false, std::string();
    std::string v = s.substr(pos, n);
    pos += n;
    return v;
  }
  Array array() {
    Array a;
    a.present = u32() != 0;
    a.type = str();
    const uint32_t n = u32();
    // The count is compared with the bytes left before the resize, so a corrupt count cannot cause
    // a huge allocation. Dividing avoids overflow: 10 bytes left allow 2 floats, and a count of 3
    // fails.
    if (!ok || (s.size() - pos) / sizeof(float) < n) return ok = false, a;
    a.values.resize(n);
    get(a.values.data(), n * sizeof(float));
    return a;
  }
};

bool decode(const std::string &s, Raw *r) {
  Reader in{s};
  in.get(&r->err, 4);
  r->I = in.u32(), r->C = in.u32(), r->R = in.u32(), r->E = in.u32(), r->N = in.u32(), r->M = in.u32();
  r->has_conventions = in.u32() != 0;
  r->conventions = in.str();
  r->sofa_conventions = in.str();
  r->data_type = in.str();
  for (Array *a : {&r->ir, &r->source, &r->receiver, &r->rate, &r->delay}) *a = in.array();
  // Leftover bytes mean the two sides disagree about the format, so they count as failure too.
  return in.ok && in.pos == s.size();
}

// libmysofa runs in a child process: Debian's version reads out of bounds on some damaged files
// (found by fuzzing), and such a file must be refused, not take its host down.
Raw read_isolated(const void *data, size_t size, const std::string &at) {
  int fds[2];
  if (::pipe(fds) != 0) throw Error(at + "cannot start the SOFA reader (" + std::strerror(errno) + ")");
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw Error(at + "cannot start the SOFA reader (" + std::strerror(errno) + ")");
  }
  if (pid == 0) {
    // Whatever happens here reaches the caller through the pipe and the exit status alone.
    ::close(fds[0]);
    // Keeps anything the library prints to stderr in the child out of the host's output.
    const int quiet = ::open("/dev/null", O_WRONLY);
    if (quiet >= 0) ::dup2(quiet, 2);
    // fork gave the child its own view of data, so only the result has to cross the pipe.
    const std::string out = encode(read_with_libmysofa(data, size));
    size_t done = 0;
    while (done < out.size()) {
      // A pipe may accept only part of a large record, so the loop continues from done.
      const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // _exit skips the exit handlers and stdio buffers inherited from the parent, which exit
      // would run and flush a second time. The non-zero status makes the parent refuse the file.
      if (n <= 0) ::_exit(3);
      done += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent has closed its write end by now; while it stayed open, read would never report end
  // of file.
  std::string got;
  char buf[65536];
  bool timed_out = false;
  // One deadline covers the whole transfer, so a child that trickles data cannot extend it. A file
  // of 50,000,000 bytes gets 2000 + 5000 = 7000 ms.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(reader_ms(size));
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    // poll is skipped once no time is left, because a negative timeout would make it wait without
    // limit.
    const int r = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file is the normal way out; whether the record is complete is decided by the exit
    // status and decode.
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  // Reaps the child on the timeout path as well, so no zombie stays behind. It has to follow the
  // read loop: a child with more output than the pipe holds blocks in write until the parent
  // reads.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  if (timed_out)
    throw Error(at + "not a readable SOFA file (libmysofa did not finish within " +
                std::to_string(reader_ms(size) / 1000) + " s: damaged?)");
  Raw raw;
  // Covers a child killed by a signal, one that gave up writing, and a record that does not
  // decode. got is decoded only after a normal exit with status 0.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !decode(got, &raw))
    throw Error(at + "not a readable SOFA file (libmysofa failed on it: damaged?)");
  return raw;
}

std::string lower(std::string s) {
  // tolower is undefined for negative values, which a plain char can hold, hence the cast.
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// An empty array passes, so a file without Data.Delay is accepted here.
bool finite_all(const Array &a) {
  for (float v : a.values)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

Hrirs load_sofa_data(const void *data, size_t size, const std::string &name,
                     std::vector<std::string> *notes) {
  const std::string at = name + ": ";
  if (size == 0) throw Error(at + "not a SOFA file (it is empty)");
  const Raw hr = read_isolated(data, size, at);
  const int err = hr.err;
  if (err != MYSOFA_OK) {
    if (err == MYSOFA_NO_MEMORY) throw Error(at + "too large to read");
    if (err == MYSOFA_UNSUPPORTED_FORMAT)
      throw Error(at + "a netCDF-4 layout libmysofa cannot read (it reads 64-bit float variables only)");
    throw Error(at + "not a SOFA file (no netCDF-4 data that libmysofa can read, error " +
                std::to_string(err) + ")");
  }
  const Raw &h = hr;
  const std::string &conventions = h.conventions;
  if (conventions != "SOFA")
    throw Error(at + "not a SOFA file (" +
                (h.has_conventions ? "its Conventions attribute is '" + conventions + "'"
                                   : std::string("no Conventions attribute")) +
                ")");
  const std::string &convention = h.sofa_conventions;
  if (convention != "SimpleFreeFieldHRIR")
    throw Error(at + "the SOFA convention '" + convention + "' is not supported (SimpleFreeFieldHRIR only)");
  const std::string &type = h.data_type;
  if (type != "FIR") throw Error(at + "the data type '" + type + "' is not supported (FIR only)");
  if (h.R == 1) throw Error(at + "one receiver: the file holds one ear, and both are needed");
  if (h.R != 2) throw Error(at + std::to_string(h.R) + " receivers; a SimpleFreeFieldHRIR file has two ears");
  if (h.E != 1) throw Error(at + std::to_string(h.E) + " emitters; a SimpleFreeFieldHRIR file has one");
  if (h.M == 0 || h.N == 0)
    throw Error(at + "no measurements (M = " + std::to_string(h.M) + ", N = " + std::to_string(h.N) + ")");
  // Widened to 64 bits so that the products below cannot wrap: M = 65536 and N = 32768 give M * 2
  // * N = 2^32, which would be 0 in 32 bits.
  const uint64_t M = h.M, N = h.N;
  // Always throws, so the code after each of these checks can index the array by the stated
  // dimensions.
  auto inconsistent = [&](const char *var, uint64_t got, const std::string &want) {
    throw Error(at + "inconsistent dimensions: " + var + " holds " + std::to_string(got) + " values, " +
                want);
  };
  if (!h.ir.present || h.ir.elements() != M * 2 * N)
    inconsistent("Data.IR", h.ir.present ? h.ir.elements() : 0,
                 "M x R x N = " + std::to_string(M) + " x 2 x " + std::to_string(N));
  if (!h.source.present || h.source.elements() != M * 3)
    inconsistent("SourcePosition", h.source.present ? h.source.elements() : 0,
                 "M x C = " + std::to_string(M) + " x 3");
  if (!h.rate.present || (h.rate.elements() != 1 && h.rate.elements() != M))
    inconsistent("Data.SamplingRate", h.rate.present ? h.rate.elements() : 0, "1 expected");
  // An absent Data.Delay has 0 elements and means no delay.
  const unsigned ndelay = h.delay.elements();
  if (ndelay != 0 && ndelay != 2 && ndelay != M * 2)
    inconsistent("Data.Delay", ndelay, "R = 2 or M x R = " + std::to_string(M) + " x 2");
  for (const auto *v : {&h.rate, &h.source, &h.delay})
    if (!finite_all(*v)) throw Error(at + "NaN or infinite value in the positions, rate or delays");
  if (!finite_all(h.ir)) {
    // Scans again to name the first bad sample. With N = 200, index 650 is measurement 1, receiver
    // 1, sample 50.
    for (unsigned i = 0; i < h.ir.elements(); ++i)
      if (!std::isfinite(h.ir.values[i]))
        throw Error(at + "NaN or infinite value in Data.IR (measurement " + std::to_string(i / (2 * N)) +
                    ", " + ((i / N) % 2 == 0 ? "receiver 0" : "receiver 1") + ", sample " +
                    std::to_string(i % N) + ")");
  }

  Hrirs out;
  out.rate = h.rate.values[0];
  for (unsigned i = 1; i < h.rate.elements(); ++i)
    if (h.rate.values[i] != h.rate.values[0])
      throw Error(at + "the sampling rate differs between measurements");
  if (!(out.rate >= kMinRate && out.rate <= kMaxRate)) {
    char buf[120];
    std::snprintf(buf, sizeof buf, "a sample rate of %g Hz is outside %g Hz .. %g Hz", out.rate, kMinRate,
                  kMaxRate);
    throw Error(at + buf);
  }

  // Which receiver is the left ear: the one on +y, where the positions say so.
  int left = 0;
  // Six values are two receivers of three coordinates; with fewer, receiver 0 is taken as the left
  // ear.
  if (h.receiver.present && h.receiver.elements() >= 6) {
    // Positions given per measurement have the measurement index running fastest, so the y values
    // of the two receivers start at M and 4 * M: 100 and 400 for M = 100. Measurement 0 stands for
    // the rest.
    const bool per_m = h.receiver.elements() == 6 * M && M > 1;
    const float y0 = h.receiver.values[per_m ? 1 * M : 1];
    const float y1 = h.receiver.values[per_m ? 4 * M : 4];
    // The ears are swapped only when both signs clearly say so; a zero or non-finite y leaves the
    // stored order.
    if (std::isfinite(y0) && std::isfinite(y1) && y0 < 0 && y1 > 0) {
      left = 1;
      if (notes != nullptr)
        notes->push_back(at + "receiver 0 is on -y (the right ear); the ears are taken in that order");
    }
  }

  // Data.Delay in samples, per ear or per measurement and ear, applied as leading zeros.
  std::vector<size_t> delay(static_cast<size_t>(M * 2), 0);
  size_t longest = 0;
  bool rounded = false;
  for (uint64_t m = 0; m < M; ++m)
    for (int r = 0; r < 2; ++r) {
      double d = 0;
      if (ndelay == 2)
        d = h.delay.values[r];
      else if (ndelay != 0)
        d = h.delay.values[m * 2 + r];
      // Tested before the conversion to size_t, where a negative delay would become a huge offset;
      // it also bounds longest.
      if (d < 0 || d > kUsableSeconds * out.rate) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "a Data.Delay of %g samples (0 .. %.0f, the 21.3 ms the method uses)",
                      d, std::floor(kUsableSeconds * out.rate));
        throw Error(at + buf);
      }
      rounded = rounded || d != std::round(d);
      delay[m * 2 + r] = static_cast<size_t>(std::lround(d));
      longest = std::max(longest, delay[m * 2 + r]);
    }
  if (rounded && notes != nullptr)
    notes->push_back(at + "fractional Data.Delay values rounded to whole samples");

  const std::string postype = lower(h.source.type);
  if (postype != "spherical" && postype != "cartesian")
    throw Error(at + "SourcePosition of type '" + postype + "' (cartesian or spherical expected)");
  // All responses share one length with room for the longest delay. With N = 256 and delays of 0
  // and 12, taps is 268 and the undelayed response ends in 12 zeros.
  out.taps = static_cast<size_t>(N) + longest;
  // Applied before the output is allocated; for M = 1000 it allows up to 33554 taps.
  if (M * 2 * out.taps > kMaxValues)
    throw Error(at + std::to_string(M * 2 * out.taps) + " samples in all; at most " +
                std::to_string(kMaxValues) + " are read");
  out.azimuth_deg.resize(M);
  out.elevation_deg.resize(M);
  out.ir.assign(static_cast<size_t>(M) * 2 * out.taps, 0.0);
  for (uint64_t m = 0; m < M; ++m) {
    const float *p = h.source.values.data() + 3 * m;
    double az, el;
    // Spherical positions are read as azimuth and elevation in degrees; the third value, the
    // distance, is not used.
    if (postype == "spherical") {
      az = p[0];
      el = p[1];
      // The small margin lets a pole through that is off by rounding.
      if (std::fabs(el) > 90.0 + 1e-6)
        throw Error(at + "source position " + std::to_string(m) + " has an elevation beyond +-90 degrees");
    } else {
      const double x = p[0], y = p[1], z = p[2];
      if (x == 0 && y == 0 && z == 0)
        throw Error(at + "source position " + std::to_string(m) + " is the origin (no direction)");
      az = std::atan2(y, x) * 180.0 / M_PI;
      // atan2 with hypot needs no division, so a source straight above, (0, 0, 1), gives elevation
      // 90 and azimuth 0.
      el = std::atan2(z, std::hypot(x, y)) * 180.0 / M_PI;
    }
    // fmod keeps the sign of its argument, so negative angles need the extra turn: 725 becomes 5,
    // and -30 becomes 330.
    az = std::fmod(az, 360.0);
    if (az < 0) az += 360.0;
    out.azimuth_deg[m] = az;
    out.elevation_deg[m] = el;
    for (int ear = 0; ear < 2; ++ear) {
      // Output ear 0 is the left. With left = 1, ear 0 reads receiver 1 and ear 1 reads receiver
      // 0.
      const int r = ear == 0 ? left : 1 - left;
      const float *src = h.ir.values.data() + (m * 2 + r) * N;
      // Starting delay samples in leaves the zeros from assign in front. The copy ends at delay +
      // N, which is at most taps.
      double *dst = out.ir.data() + (m * 2 + ear) * out.taps + delay[m * 2 + r];
      for (uint64_t t = 0; t < N; ++t) dst[t] = src[t];
    }
  }
  check_responses(&out, name, notes);
  return out;
}

Hrirs load_sofa(const std::string &path, std::vector<std::string> *notes) {
  // Opened at the end, so tellg gives the size before anything is read.
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) throw Error(path + ": cannot read (" + std::strerror(errno) + ")");
  const std::streamoff size = f.tellg();
  if (size < 0) throw Error(path + ": cannot read (not a regular file?)");
  if (static_cast<uint64_t>(size) > kMaxFileBytes) throw Error(path + ": larger than 1 GiB; not read");
  std::vector<char> bytes(static_cast<size_t>(size));
  f.seekg(0);
  // An empty file skips the read and is reported as empty by load_sofa_data.
  if (size > 0 && !f.read(bytes.data(), size)) throw Error(path + ": cannot read");
  return load_sofa_data(bytes.data(), bytes.size(), path, notes);
}

}  // namespace ambifix::hrtf
