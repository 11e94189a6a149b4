#include "scene.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace ambifix_render {

Quat quat_mul(const Quat& a, const Quat& b) {
  return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
          a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

Quat quat_conj(const Quat& q) { return {q.w, -q.x, -q.y, -q.z}; }

double quat_norm(const Quat& q) { return std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z); }

Quat quat_normalised(const Quat& q) {
  const double n = quat_norm(q);
  return {q.w / n, q.x / n, q.y / n, q.z / n};
}

Quat slerp(Quat a, Quat b, double t) {
  double d = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
  if (d < 0) {  // the shorter way round
    b = {-b.w, -b.x, -b.y, -b.z};
    d = -d;
  }
  double ka = 1 - t, kb = t;
  if (d < 0.9995) {
    const double th = std::acos(d);
    ka = std::sin((1 - t) * th) / std::sin(th);
    kb = std::sin(t * th) / std::sin(th);
  }
  return quat_normalised({ka * a.w + kb * b.w, ka * a.x + kb * b.x, ka * a.y + kb * b.y, ka * a.z + kb * b.z});
}

std::array<double, 3> rotate(const Quat& q, const std::array<double, 3>& v) {
  const Quat p{0, v[0], v[1], v[2]};
  const Quat r = quat_mul(quat_mul(q, p), quat_conj(q));
  return {r.x, r.y, r.z};
}

Quat from_ypr_degrees(double yaw, double pitch, double roll) {
  const double d = M_PI / 180.0;
  const Quat qy{std::cos(yaw * d / 2), 0, 0, std::sin(yaw * d / 2)};
  const Quat qp{std::cos(pitch * d / 2), 0, -std::sin(pitch * d / 2), 0};
  const Quat qr{std::cos(roll * d / 2), std::sin(roll * d / 2), 0, 0};
  return quat_mul(quat_mul(qy, qp), qr);
}

namespace {
int32_t q31(double v) {
  const double s = std::round(v * 2147483648.0);
  return s >= 2147483647.0 ? INT32_MAX : s <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(s);
}
}  // namespace

// The engine turns the mix by (p4; p3, p1, -p2) of the listener's words, which must undo the
// head's rotation q, and turns an input by the inverse of that rotation of the input's words,
// which must be the input's rotation q: both give the words (-y, z, -x, w) of q.
std::array<int32_t, 4> engine_words(const Quat& q) {
  return {q31(-q.y), q31(q.z), q31(-q.x), q31(q.w)};
}

std::vector<double> sn3d_harmonics(int order, double azimuth, double elevation) {
  std::vector<double> out((order + 1) * (order + 1));
  const double x = std::sin(elevation);  // Legendre argument
  for (int l = 0; l <= order; ++l) {
    for (int m = -l; m <= l; ++m) {
      const int am = std::abs(m);
      // Associated Legendre P_l^|m|(x) without the Condon-Shortley phase.
      double pmm = 1.0;
      const double somx2 = std::sqrt(std::max(0.0, 1 - x * x));
      for (int i = 1; i <= am; ++i) pmm *= (2 * i - 1) * somx2;
      double plm;
      if (l == am) {
        plm = pmm;
      } else {
        double pm1 = x * (2 * am + 1) * pmm;
        if (l == am + 1) {
          plm = pm1;
        } else {
          double pll = 0;
          for (int ll = am + 2; ll <= l; ++ll) {
            pll = (x * (2 * ll - 1) * pm1 - (ll + am - 1) * pmm) / (ll - am);
            pmm = pm1;
            pm1 = pll;
          }
          plm = pll;
        }
      }
      double f = 1;
      for (int i = l - am + 1; i <= l + am; ++i) f /= i;  // (l-|m|)!/(l+|m|)!
      const double norm = std::sqrt((m == 0 ? 1.0 : 2.0) * f);
      const double trig = m > 0 ? std::cos(m * azimuth) : m < 0 ? std::sin(am * azimuth) : 1.0;
      out[l * l + l + m] = norm * plm * trig;
    }
  }
  return out;
}

bool fuma_to_ambix(int channels, std::vector<FumaMap>* map) {
  // FuMa letters W X Y Z R S T U V K L M N O P Q in file order; per ACN channel the letter and
  // the maxN-to-SN3D factor.
  static const FumaMap kTable[16] = {
      {0, std::sqrt(2.0)},           {2, 1},  {3, 1},  {1, 1},
      {8, 2 / std::sqrt(3.0)},       {6, 2 / std::sqrt(3.0)}, {4, 1},
      {5, 2 / std::sqrt(3.0)},       {7, 2 / std::sqrt(3.0)},
      {15, std::sqrt(8.0 / 5.0)},    {13, 3 / std::sqrt(5.0)}, {11, std::sqrt(45.0 / 32.0)},
      {9, 1},                        {10, std::sqrt(45.0 / 32.0)}, {12, 3 / std::sqrt(5.0)},
      {14, std::sqrt(8.0 / 5.0)}};
  if (channels != 4 && channels != 9 && channels != 16) return false;
  map->assign(kTable, kTable + channels);
  return true;
}

int32_t gain_q28(double db) {
  const double g = std::round(std::pow(10.0, db / 20.0) * 268435456.0);
  return g >= 2147483647.0 ? INT32_MAX : g <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(g);
}

int32_t to_s32(double v) { return q31(v); }

bool parse_numbers(const std::string& s, size_t count, std::vector<double>* out) {
  out->clear();
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, ',')) {
    const char* b = item.c_str();
    while (*b == ' ' || *b == '\t') ++b;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(b, &end);
    if (end == b || errno != 0 || !std::isfinite(v)) return false;
    while (*end == ' ' || *end == '\t' || *end == '\r') ++end;
    if (*end != '\0') return false;
    out->push_back(v);
  }
  if (!s.empty() && s.back() == ',') return false;
  return out->size() == count;
}

bool normalise_checked(Quat* q, bool* warned, std::string* error) {
  const double n = quat_norm(*q);
  *warned = false;
  if (n < 1e-9) {
    *error = "zero quaternion";
    return false;
  }
  if (std::fabs(n - 1) > 0.1) {
    *error = "not a unit quaternion (length " + std::to_string(n) + ")";
    return false;
  }
  if (std::fabs(n - 1) > 1e-6) *warned = true;
  *q = quat_normalised(*q);
  return true;
}

bool parse_head_track(const std::string& text, std::vector<TrackPoint>* out, std::string* error,
                      std::vector<std::string>* warnings) {
  out->clear();
  std::stringstream ss(text);
  std::string line;
  int row = 0;
  while (std::getline(ss, line)) {
    ++row;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    if (row == 1 && std::isalpha(static_cast<unsigned char>(line[line.find_first_not_of(" \t")])))
      continue;
    std::vector<double> v;
    if (!parse_numbers(line, 5, &v)) {
      *error = "row " + std::to_string(row) + ": expected 't,w,x,y,z', got '" + line + "'";
      return false;
    }
    TrackPoint p{v[0], {v[1], v[2], v[3], v[4]}};
    bool warned = false;
    std::string why;
    if (!normalise_checked(&p.q, &warned, &why)) {
      *error = "row " + std::to_string(row) + ": " + why;
      return false;
    }
    if (warned) warnings->push_back("row " + std::to_string(row) + ": quaternion normalised");
    if (!out->empty() && p.t < out->back().t) {
      *error = "row " + std::to_string(row) + ": time goes backwards";
      return false;
    }
    out->push_back(p);
  }
  if (out->empty()) {
    *error = "no rows";
    return false;
  }
  return true;
}

Quat track_at(const std::vector<TrackPoint>& track, double t) {
  if (t <= track.front().t) return track.front().q;
  if (t >= track.back().t) return track.back().q;
  size_t i = 1;
  while (track[i].t < t) ++i;
  const auto& a = track[i - 1];
  const auto& b = track[i];
  const double span = b.t - a.t;
  return span <= 0 ? b.q : slerp(a.q, b.q, (t - a.t) / span);
}

}  // namespace ambifix_render
