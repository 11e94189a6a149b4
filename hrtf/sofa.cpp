#include "hrtf/sofa.h"

#include <mysofa.h>

#include <algorithm>
#include <cerrno>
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

struct Freer {
  void operator()(MYSOFA_HRTF *h) const { mysofa_free(h); }
};

std::string attribute(MYSOFA_ATTRIBUTE *list, const char *name) {
  for (MYSOFA_ATTRIBUTE *a = list; a != nullptr; a = a->next)
    if (a->name != nullptr && std::strcmp(a->name, name) == 0) return a->value != nullptr ? a->value : "";
  return {};
}

bool has_attribute(MYSOFA_ATTRIBUTE *list, const char *name) {
  for (MYSOFA_ATTRIBUTE *a = list; a != nullptr; a = a->next)
    if (a->name != nullptr && std::strcmp(a->name, name) == 0) return true;
  return false;
}

std::string lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool finite_all(const MYSOFA_ARRAY &a) {
  for (unsigned i = 0; i < a.elements; ++i)
    if (!std::isfinite(a.values[i])) return false;
  return true;
}

}  // namespace

Hrirs load_sofa_data(const void *data, size_t size, const std::string &name, std::vector<std::string> *notes) {
  const std::string at = name + ": ";
  if (size == 0) throw Error(at + "not a SOFA file (it is empty)");
  int err = 0;
  std::unique_ptr<MYSOFA_HRTF, Freer> hp(mysofa_load_data(static_cast<const char *>(data), size, &err));
  if (hp == nullptr || err != MYSOFA_OK) {
    if (err == MYSOFA_NO_MEMORY) throw Error(at + "too large to read");
    if (err == MYSOFA_UNSUPPORTED_FORMAT)
      throw Error(at + "a netCDF-4 layout libmysofa cannot read (it reads 64-bit float variables only)");
    throw Error(at + "not a SOFA file (no netCDF-4 data that libmysofa can read, error " + std::to_string(err) + ")");
  }
  MYSOFA_HRTF &h = *hp;
  const std::string conventions = attribute(h.attributes, "Conventions");
  if (conventions != "SOFA")
    throw Error(at + "not a SOFA file (" +
                (has_attribute(h.attributes, "Conventions") ? "its Conventions attribute is '" + conventions + "'"
                                                            : std::string("no Conventions attribute")) +
                ")");
  const std::string convention = attribute(h.attributes, "SOFAConventions");
  if (convention != "SimpleFreeFieldHRIR")
    throw Error(at + "the SOFA convention '" + convention + "' is not supported (SimpleFreeFieldHRIR only)");
  const std::string type = attribute(h.attributes, "DataType");
  if (type != "FIR") throw Error(at + "the data type '" + type + "' is not supported (FIR only)");
  if (h.R == 1) throw Error(at + "one receiver: the file holds one ear, and both are needed");
  if (h.R != 2) throw Error(at + std::to_string(h.R) + " receivers; a SimpleFreeFieldHRIR file has two ears");
  if (h.E != 1) throw Error(at + std::to_string(h.E) + " emitters; a SimpleFreeFieldHRIR file has one");
  if (h.M == 0 || h.N == 0) throw Error(at + "no measurements (M = " + std::to_string(h.M) + ", N = " + std::to_string(h.N) + ")");
  const uint64_t M = h.M, N = h.N;
  auto inconsistent = [&](const char *var, uint64_t got, const std::string &want) {
    throw Error(at + "inconsistent dimensions: " + var + " holds " + std::to_string(got) + " values, " + want);
  };
  if (h.DataIR.values == nullptr || h.DataIR.elements != M * 2 * N)
    inconsistent("Data.IR", h.DataIR.values ? h.DataIR.elements : 0,
                 "M x R x N = " + std::to_string(M) + " x 2 x " + std::to_string(N));
  if (h.SourcePosition.values == nullptr || h.SourcePosition.elements != M * 3)
    inconsistent("SourcePosition", h.SourcePosition.values ? h.SourcePosition.elements : 0,
                 "M x C = " + std::to_string(M) + " x 3");
  if (h.DataSamplingRate.values == nullptr || (h.DataSamplingRate.elements != 1 && h.DataSamplingRate.elements != M))
    inconsistent("Data.SamplingRate", h.DataSamplingRate.values ? h.DataSamplingRate.elements : 0, "1 expected");
  const unsigned ndelay = h.DataDelay.values != nullptr ? h.DataDelay.elements : 0;
  if (ndelay != 0 && ndelay != 2 && ndelay != M * 2)
    inconsistent("Data.Delay", ndelay, "R = 2 or M x R = " + std::to_string(M) + " x 2");
  for (const auto *v : {&h.DataSamplingRate, &h.SourcePosition, &h.DataDelay})
    if (v->values != nullptr && !finite_all(*v)) throw Error(at + "NaN or infinite value in the positions, rate or delays");
  if (!finite_all(h.DataIR)) {
    for (unsigned i = 0; i < h.DataIR.elements; ++i)
      if (!std::isfinite(h.DataIR.values[i]))
        throw Error(at + "NaN or infinite value in Data.IR (measurement " + std::to_string(i / (2 * N)) + ", " +
                    ((i / N) % 2 == 0 ? "receiver 0" : "receiver 1") + ", sample " + std::to_string(i % N) + ")");
  }

  Hrirs out;
  out.rate = h.DataSamplingRate.values[0];
  for (unsigned i = 1; i < h.DataSamplingRate.elements; ++i)
    if (h.DataSamplingRate.values[i] != h.DataSamplingRate.values[0])
      throw Error(at + "the sampling rate differs between measurements");
  if (!(out.rate >= kMinRate && out.rate <= kMaxRate)) {
    char buf[120];
    std::snprintf(buf, sizeof buf, "a sample rate of %g Hz is outside %g Hz .. %g Hz", out.rate, kMinRate, kMaxRate);
    throw Error(at + buf);
  }

  // Which receiver is the left ear: the one on +y, where the positions say so.
  int left = 0;
  if (h.ReceiverPosition.values != nullptr && h.ReceiverPosition.elements >= 6) {
    const bool per_m = h.ReceiverPosition.elements == 6 * M && M > 1;
    const float y0 = h.ReceiverPosition.values[per_m ? 1 * M : 1];
    const float y1 = h.ReceiverPosition.values[per_m ? 4 * M : 4];
    if (std::isfinite(y0) && std::isfinite(y1) && y0 < 0 && y1 > 0) {
      left = 1;
      if (notes != nullptr) notes->push_back(at + "receiver 0 is on -y (the right ear); the ears are taken in that order");
    }
  }

  // Data.Delay in samples, per ear or per measurement and ear, applied as leading zeros.
  std::vector<size_t> delay(static_cast<size_t>(M * 2), 0);
  size_t longest = 0;
  bool rounded = false;
  for (uint64_t m = 0; m < M; ++m)
    for (int r = 0; r < 2; ++r) {
      double d = 0;
      if (ndelay == 2) d = h.DataDelay.values[r];
      else if (ndelay != 0) d = h.DataDelay.values[m * 2 + r];
      if (d < 0 || d > out.rate) {
        char buf[120];
        std::snprintf(buf, sizeof buf, "a Data.Delay of %g samples (0 .. 1 s allowed)", d);
        throw Error(at + buf);
      }
      rounded = rounded || d != std::round(d);
      delay[m * 2 + r] = static_cast<size_t>(std::lround(d));
      longest = std::max(longest, delay[m * 2 + r]);
    }
  if (rounded && notes != nullptr) notes->push_back(at + "fractional Data.Delay values rounded to whole samples");

  const std::string postype = lower(attribute(h.SourcePosition.attributes, "Type"));
  if (postype != "spherical" && postype != "cartesian")
    throw Error(at + "SourcePosition of type '" + postype + "' (cartesian or spherical expected)");
  out.taps = static_cast<size_t>(N) + longest;
  out.azimuth_deg.resize(M);
  out.elevation_deg.resize(M);
  out.ir.assign(static_cast<size_t>(M) * 2 * out.taps, 0.0);
  for (uint64_t m = 0; m < M; ++m) {
    const float *p = h.SourcePosition.values + 3 * m;
    double az, el;
    if (postype == "spherical") {
      az = p[0];
      el = p[1];
      if (std::fabs(el) > 90.0 + 1e-6)
        throw Error(at + "source position " + std::to_string(m) + " has an elevation beyond +-90 degrees");
    } else {
      const double x = p[0], y = p[1], z = p[2];
      if (x == 0 && y == 0 && z == 0) throw Error(at + "source position " + std::to_string(m) + " is the origin (no direction)");
      az = std::atan2(y, x) * 180.0 / M_PI;
      el = std::atan2(z, std::hypot(x, y)) * 180.0 / M_PI;
    }
    az = std::fmod(az, 360.0);
    if (az < 0) az += 360.0;
    out.azimuth_deg[m] = az;
    out.elevation_deg[m] = el;
    for (int ear = 0; ear < 2; ++ear) {
      const int r = ear == 0 ? left : 1 - left;
      const float *src = h.DataIR.values + (m * 2 + r) * N;
      double *dst = out.ir.data() + (m * 2 + ear) * out.taps + delay[m * 2 + r];
      for (uint64_t t = 0; t < N; ++t) dst[t] = src[t];
    }
  }
  check_responses(&out, name, notes);
  return out;
}

Hrirs load_sofa(const std::string &path, std::vector<std::string> *notes) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) throw Error(path + ": cannot read (" + std::strerror(errno) + ")");
  const std::streamoff size = f.tellg();
  if (size < 0) throw Error(path + ": cannot read (not a regular file?)");
  if (static_cast<uint64_t>(size) > kMaxFileBytes) throw Error(path + ": larger than 1 GiB; not read");
  std::vector<char> bytes(static_cast<size_t>(size));
  f.seekg(0);
  if (size > 0 && !f.read(bytes.data(), size)) throw Error(path + ": cannot read");
  return load_sofa_data(bytes.data(), bytes.size(), path, notes);
}

}  // namespace ambifix::hrtf
