/*
 * Turns a multichannel sound file of spherical-harmonic filters into responses for single
 * directions. Both loaders open the input and pass the handle to read, which derives the order
 * from the channel count, rejects unusable data, trims the tail and lays the filters out as
 * [ear][channel][tap] for two ears. render_sh_hrirs then weights and sums those filters at each
 * direction of dense_grid and passes the result to check_responses. Failures are thrown as Error
 * with the caller's name for the input in front.
 */
#include "hrtf/sh_hrir.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "hrtf/checks.h"
#include "hrtf/harmonics.h"

namespace ambifix::hrtf {

namespace {

// Read cursor over bytes the caller owns. libsndfile holds a pointer to it, so it must outlive the
// SNDFILE; pos stays within 0 .. size.
struct Memory {
  const unsigned char *data;
  sf_count_t size, pos;
};

sf_count_t mem_length(void *u) { return static_cast<Memory *>(u)->size; }
sf_count_t mem_seek(sf_count_t off, int whence, void *u) {
  auto *m = static_cast<Memory *>(u);
  const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->size;
  const sf_count_t to = base + off;
  if (to < 0 || to > m->size) return -1;
  return m->pos = to;
}
// Reads past the end are shortened: with size 100 and pos 90, a request for 20 bytes copies 10,
// and the next one returns 0.
sf_count_t mem_read(void *ptr, sf_count_t count, void *u) {
  auto *m = static_cast<Memory *>(u);
  const sf_count_t n = std::max<sf_count_t>(0, std::min(count, m->size - m->pos));
  if (n > 0) std::memcpy(ptr, m->data + m->pos, static_cast<size_t>(n));
  m->pos += n;
  return n;
}
sf_count_t mem_write(const void *, sf_count_t, void *) { return 0; }
sf_count_t mem_tell(void *u) { return static_cast<Memory *>(u)->pos; }

struct Closer {
  void operator()(SNDFILE *f) const { sf_close(f); }
};

// The order N with (N + 1)^2 == n, or -1.
int order_of(int n) {
  // The search starts at 1, so a single channel gives -1, while 16 channels give 3.
  for (int k = 1; k <= kMaxShOrder; ++k)
    if ((k + 1) * (k + 1) == n) return k;
  return -1;
}

// Takes ownership of file, so callers must not close it.
ShHrirs read(SNDFILE *file, const SF_INFO &info, const std::string &name, std::vector<std::string> *notes) {
  const std::string at = name + ": ";
  std::unique_ptr<SNDFILE, Closer> owner(file);
  ShHrirs s;
  const int nc = info.channels;
  s.order = order_of(nc);
  s.both_ears = false;
  // A square is never twice another square, so the two layouts cannot be confused: 8 channels fail
  // the first test, then 8 / 2 = 4 gives order 1 with both ears.
  if (s.order < 0 && nc % 2 == 0 && order_of(nc / 2) > 0) {
    s.order = order_of(nc / 2);
    s.both_ears = true;
  }
  if (s.order < 0)
    throw Error(at + std::to_string(nc) +
                " channels; an SH-HRIR set has (N+1)^2 channels (left ear, right by symmetry) or 2(N+1)^2 "
                "(both ears), N = 1 .. " +
                std::to_string(kMaxShOrder));
  s.rate = info.samplerate;
  if (info.frames <= 0) throw Error(at + "the file holds no samples");
  // Checked before raw is allocated: 2^20 frames of 128 channels already take 1 GiB as doubles.
  if (static_cast<uint64_t>(info.frames) > kMaxShTaps)
    throw Error(at + std::to_string(info.frames) + " samples per filter; at most " +
                std::to_string(kMaxShTaps) + " are read");
  const size_t frames = static_cast<size_t>(info.frames);
  std::vector<double> raw(frames * static_cast<size_t>(nc));
  // The read may deliver fewer frames than the header announces, so the code below counts with n,
  // not frames.
  const sf_count_t got = sf_readf_double(file, raw.data(), info.frames);
  if (got <= 0) throw Error(at + "the file holds no samples");
  const size_t n = static_cast<size_t>(got);
  const size_t k = static_cast<size_t>((s.order + 1) * (s.order + 1));
  for (size_t i = 0; i < n * static_cast<size_t>(nc); ++i)
    if (!std::isfinite(raw[i]))
      throw Error(at + "NaN or infinite value in channel " + std::to_string(i % nc) + ", sample " +
                  std::to_string(i / nc));
  // Channel 0 of each ear's block is tested; for order 1 with both ears these are channels 0 and
  // 4.
  for (int ear = 0; ear < (s.both_ears ? 2 : 1); ++ear) {
    bool any = false;
    for (size_t t = 0; t < n && !any; ++t) any = raw[t * nc + ear * k] != 0;
    if (!any)
      throw Error(at + "the omnidirectional filter (channel " + std::to_string(ear * k) + ") is all zero");
  }
  // Only the part the method can use is kept: the earliest onset plus the usable length.
  size_t first = n;
  for (int c = 0; c < nc; ++c) {
    double peak = 0;
    for (size_t t = 0; t < n; ++t) peak = std::max(peak, std::fabs(raw[t * nc + c]));
    // A silent channel would have a threshold of 0 and place the onset at sample 0.
    if (peak == 0) continue;
    // The onset is the first sample at a tenth of the channel's own peak. Stopping at first means
    // a later channel can only move it earlier.
    for (size_t t = 0; t < n && t < first; ++t)
      if (std::fabs(raw[t * nc + c]) >= 0.1 * peak) {
        first = t;
        break;
      }
  }
  // Samples before the onset are kept too, and the cut is the same for all channels, so the delays
  // between ears and channels survive.
  const size_t keep = std::min(n, first + static_cast<size_t>(std::ceil(kUsableSeconds * s.rate)));
  if (keep < n && notes != nullptr) {
    char buf[240];
    std::snprintf(
        buf, sizeof buf,
        "filters of %zu samples (%.1f ms); the method uses 21.3 ms after the earliest onset, so the last %zu "
        "samples are cut",
        n, 1e3 * n / s.rate, n - keep);
    notes->push_back(at + buf);
  }
  s.taps = keep;
  // Both ears are stored even when the file has one; render_sh_hrirs relies on this size.
  s.filters.assign(2 * k * keep, 0.0);
  for (int ear = 0; ear < 2; ++ear)
    for (size_t c = 0; c < k; ++c) {
      double *dst = s.filters.data() + (ear * k + c) * keep;
      if (s.both_ears) {
        for (size_t t = 0; t < keep; ++t) dst[t] = raw[t * nc + ear * k + c];
      } else {
        // Harmonics that are odd from left to right change sign in a mirror image, so the right
        // ear is the left filter times that sign.
        const double sign = ear == 0 ? 1.0 : mirror_sign(static_cast<int>(c));
        for (size_t t = 0; t < keep; ++t) dst[t] = sign * raw[t * nc + c];
      }
    }
  return s;
}

}  // namespace

ShHrirs load_sh_hrir_data(const void *data, size_t size, const std::string &name,
                          std::vector<std::string> *notes) {
  // m lives on this stack frame; read closes the handle before it returns, so the callbacks never
  // see a dead pointer.
  Memory m{static_cast<const unsigned char *>(data), static_cast<sf_count_t>(size), 0};
  SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
  SF_INFO info{};
  SNDFILE *f = sf_open_virtual(&io, SFM_READ, &info, &m);
  if (f == nullptr)
    throw Error(name + ": not a sound file libsndfile can read (" + sf_strerror(nullptr) + ")");
  return read(f, info, name, notes);
}

ShHrirs load_sh_hrir(const std::string &path, std::vector<std::string> *notes) {
  SF_INFO info{};
  SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) throw Error(path + ": cannot read as a sound file (" + sf_strerror(nullptr) + ")");
  return read(f, info, path, notes);
}

void dense_grid(size_t count, std::vector<double> *azimuth_deg, std::vector<double> *elevation_deg) {
  azimuth_deg->resize(count);
  elevation_deg->resize(count);
  const double golden = M_PI * (3.0 - std::sqrt(5.0));
  for (size_t i = 0; i < count; ++i) {
    // Equal steps in z cut a sphere into equal areas, and the half step keeps points off the
    // poles: count 4 gives z = 0.75, 0.25, -0.25, -0.75.
    const double z = 1.0 - (2.0 * i + 1.0) / count;  // equal-area bands
    // Each point turns by the golden angle, about 137.5 degrees, so neighbours do not line up; i =
    // 3 gives 412.5, wrapped to 52.5.
    double az = std::fmod(golden * i * 180.0 / M_PI, 360.0);
    (*azimuth_deg)[i] = az;
    (*elevation_deg)[i] = std::asin(z) * 180.0 / M_PI;
  }
}

Hrirs render_sh_hrirs(const ShHrirs &set, const std::string &name, std::vector<std::string> *notes,
                      size_t directions) {
  Hrirs h;
  h.rate = set.rate;
  h.taps = set.taps;
  dense_grid(directions, &h.azimuth_deg, &h.elevation_deg);
  const size_t k = static_cast<size_t>((set.order + 1) * (set.order + 1));
  // ShHrirs is a plain struct that callers can fill themselves, so the size is checked before src
  // is indexed.
  if (set.filters.size() != 2 * k * set.taps) throw Error(name + ": inconsistent filter sizes");
  h.ir.assign(directions * 2 * set.taps, 0.0);
  for (size_t d = 0; d < directions; ++d) {
    const auto y =
        sn3d_harmonics(set.order, h.azimuth_deg[d] * M_PI / 180.0, h.elevation_deg[d] * M_PI / 180.0);
    for (int ear = 0; ear < 2; ++ear) {
      // Layout is [direction][ear][tap]: direction 5, ear 1 starts at 11 * taps. The sums below
      // need the zeros from assign.
      double *dst = h.ir.data() + (d * 2 + ear) * set.taps;
      for (size_t c = 0; c < k; ++c) {
        const double *src = set.filters.data() + (ear * k + c) * set.taps;
        for (size_t t = 0; t < set.taps; ++t) dst[t] += y[c] * src[t];
      }
    }
  }
  check_responses(&h, name, notes);
  return h;
}

}  // namespace ambifix::hrtf
