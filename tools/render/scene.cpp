/*
 * Does the renderer's arithmetic on rotations, levels and head-tracking text, in double precision
 * until a result leaves as fixed point. parse_head_track splits each line into fields, finds the
 * time and orientation columns, makes a unit quaternion and appends a row; track_at then looks up
 * a time in those rows and blends its two neighbours with slerp. The lookup needs a successful
 * parse first, since that is what ensures at least one row and times that do not decrease. No
 * function keeps state between calls, and bad input is reported by returning false.
 */
#include "scene.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace ambifix_render {

// The order matters: as a rotation, the product turns by b first and then by a.
Quat quat_mul(const Quat &a, const Quat &b) {
  return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
          a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

Quat quat_conj(const Quat &q) { return {q.w, -q.x, -q.y, -q.z}; }

double quat_norm(const Quat &q) { return std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z); }

// The length must not be zero; normalise_checked tests for that before it calls this.
Quat quat_normalised(const Quat &q) {
  const double n = quat_norm(q);
  return {q.w / n, q.x / n, q.y / n, q.z / n};
}

Quat slerp(Quat a, Quat b, double t) {
  // The cosine of the angle between a and b as 4D vectors. q and -q are the same rotation, so a
  // negative value means that -b is nearer to a.
  double d = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
  if (d < 0) {  // the shorter way round
    b = {-b.w, -b.x, -b.y, -b.z};
    d = -d;
  }
  double ka = 1 - t, kb = t;
  // Near d = 1 the divisor sin(th) goes to zero, and rounding could even put d outside the range
  // of acos. From 0.9995 (th about 1.8 degrees) the plain weights 1 - t and t are kept, and the
  // normalisation below restores unit length.
  if (d < 0.9995) {
    const double th = std::acos(d);
    ka = std::sin((1 - t) * th) / std::sin(th);
    kb = std::sin(t * th) / std::sin(th);
  }
  return quat_normalised(
      {ka * a.w + kb * b.w, ka * a.x + kb * b.x, ka * a.y + kb * b.y, ka * a.z + kb * b.z});
}

std::array<double, 3> rotate(const Quat &q, const std::array<double, 3> &v) {
  const Quat p{0, v[0], v[1], v[2]};
  const Quat r = quat_mul(quat_mul(q, p), quat_conj(q));
  return {r.x, r.y, r.z};
}

Quat from_ypr_degrees(double yaw, double pitch, double roll) {
  const double d = M_PI / 180.0;
  const Quat qy{std::cos(yaw * d / 2), 0, 0, std::sin(yaw * d / 2)};
  const Quat qp{std::cos(pitch * d / 2), 0, -std::sin(pitch * d / 2), 0};
  const Quat qr{std::cos(roll * d / 2), std::sin(roll * d / 2), 0, 0};
  // Roll acts on a vector first and yaw last, which equals turning the head by yaw, then pitch,
  // then roll about its own axes. Yaw 90 alone takes front (1, 0, 0) to left (0, 1, 0).
  return quat_mul(quat_mul(qy, qp), qr);
}

namespace {
// Limits before the cast, which is undefined outside the int32_t range: 0.5 gives 1073741824,
// while 1.0 would give 2147483648 and becomes INT32_MAX.
int32_t q31(double v) {
  const double s = std::round(v * 2147483648.0);
  return s >= 2147483647.0 ? INT32_MAX : s <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(s);
}
}  // namespace

// The engine turns the mix by (p4; p3, p1, -p2) of the listener's words, which must undo the
// head's rotation q, and turns an input by the inverse of that rotation of the input's words,
// which must be the input's rotation q: both give the words (-y, z, -x, w) of q.
std::array<int32_t, 4> engine_words(const Quat &q) { return {q31(-q.y), q31(q.z), q31(-q.x), q31(q.w)}; }

// Entry c says which FuMa channel feeds AmbiX channel c: channel 1 takes FuMa channel 2 times 1.
// Cutting the table short works because its first 4, 9 and 16 entries refer only to the first 4, 9
// and 16 FuMa channels. For another count the map is left as it was.
bool fuma_to_ambix(int channels, std::vector<FumaMap> *map) {
  // FuMa letters W X Y Z R S T U V K L M N O P Q in file order; per ACN channel the letter and
  // the maxN-to-SN3D factor, the largest magnitude the SN3D harmonic reaches on the sphere.
  static const FumaMap kTable[16] = {{0, std::sqrt(2.0)},
                                     {2, 1},
                                     {3, 1},
                                     {1, 1},
                                     {8, std::sqrt(3.0) / 2},
                                     {6, std::sqrt(3.0) / 2},
                                     {4, 1},
                                     {5, std::sqrt(3.0) / 2},
                                     {7, std::sqrt(3.0) / 2},
                                     {15, std::sqrt(5.0 / 8.0)},
                                     {13, std::sqrt(5.0) / 3},
                                     {11, std::sqrt(32.0 / 45.0)},
                                     {9, 1},
                                     {10, std::sqrt(32.0 / 45.0)},
                                     {12, std::sqrt(5.0) / 3},
                                     {14, std::sqrt(5.0 / 8.0)}};
  if (channels != 4 && channels != 9 && channels != 16) return false;
  map->assign(kTable, kTable + channels);
  return true;
}

// A gain of 1 is 2^28, so 0 dB gives 268435456; from about 18.06 dB, a gain of 8, the result stays
// at INT32_MAX.
int32_t gain_q28(double db) {
  const double g = std::round(std::pow(10.0, db / 20.0) * 268435456.0);
  return g >= 2147483647.0 ? INT32_MAX : g <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(g);
}

int32_t to_s32(double v) { return q31(v); }

bool parse_numbers(const std::string &s, size_t count, std::vector<double> *out) {
  out->clear();
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, ',')) {
    const char *b = item.c_str();
    while (*b == ' ' || *b == '\t') ++b;
    char *end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an older error would
    // be blamed on this number.
    errno = 0;
    const double v = std::strtod(b, &end);
    if (end == b || errno != 0 || !std::isfinite(v)) return false;
    while (*end == ' ' || *end == '\t' || *end == '\r') ++end;
    if (*end != '\0') return false;
    out->push_back(v);
  }
  // getline yields no empty item after a final comma, so "1,2,3," would otherwise pass as three
  // numbers.
  if (!s.empty() && s.back() == ',') return false;
  return out->size() == count;
}

bool normalise_checked(Quat *q, bool *warned, std::string *error) {
  const double n = quat_norm(*q);
  *warned = false;
  if (n < 1e-9) {
    *error = "zero quaternion";
    return false;
  }
  // A length of 1.05 is normalised with a warning; 1.2 is refused and q keeps its value.
  if (std::fabs(n - 1) > 0.1) {
    *error = "not a unit quaternion (length " + std::to_string(n) + ")";
    return false;
  }
  if (std::fabs(n - 1) > 1e-6) *warned = true;
  *q = quat_normalised(*q);
  return true;
}

namespace {

std::string trimmed(const std::string &s) {
  const char *ws = " \t\r\"'";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::vector<std::string> split(const std::string &line, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::stringstream ss(line);
  while (std::getline(ss, item, sep)) out.push_back(trimmed(item));
  // getline drops an empty last field; adding it back makes "1;2;" count as three fields.
  if (!line.empty() && line.back() == sep) out.push_back("");
  return out;
}

// A number in one field; with decimal_comma a ',' reads as the decimal point.
bool field_number(std::string f, bool decimal_comma, double *v) {
  if (decimal_comma) std::replace(f.begin(), f.end(), ',', '.');
  const char *b = f.c_str();
  char *end = nullptr;
  errno = 0;
  *v = std::strtod(b, &end);
  return end != b && *end == '\0' && errno == 0 && std::isfinite(*v);
}

// Lower case, letters and digits only: "Time (ms)" -> "timems", "q_w" -> "qw".
std::string column_key(const std::string &name) {
  std::string k;
  // unsigned char because isalnum and tolower are undefined for the negative values a plain char
  // can take.
  for (unsigned char c : name)
    if (std::isalnum(c)) k += static_cast<char>(std::tolower(c));
  return k;
}

// A unit in the name only helps to find the column: "Time (ms)" matches, but format.time alone
// decides the scaling.
bool is_time_key(const std::string &k) {
  static const char *kNames[] = {"t",       "s",           "sec",      "secs",         "seconds",
                                 "ms",      "msec",        "millis",   "milliseconds", "sample",
                                 "samples", "sampleindex", "timestamp"};
  for (const char *n : kNames)
    if (k == n) return true;
  return k.rfind("time", 0) == 0;
}

// The key must be a listed prefix plus the letter: "qw" matches 'w', but "yaw" does not, as "ya"
// is not listed.
bool is_quat_key(const std::string &k, char letter) {
  if (k.empty() || k.back() != letter) return false;
  const std::string prefix = k.substr(0, k.size() - 1);
  static const char *kPrefixes[] = {"",         "q",           "quat", "quaternion", "rot",
                                    "rotation", "orientation", "ori",  "head"};
  for (const char *p : kPrefixes)
    if (prefix == p) return true;
  return false;
}

}  // namespace

bool parse_head_track(const std::string &text, std::vector<TrackPoint> *out, std::string *error,
                      std::vector<std::string> *warnings, const TrackFormat &format) {
  out->clear();
  const bool ypr = format.kind == TrackKind::ypr;
  const size_t want = ypr ? 4 : 5;
  const char *layout = ypr ? "t,yaw,pitch,roll" : format.kind == TrackKind::xyzw ? "t,x,y,z,w" : "t,w,x,y,z";
  // Column of the time and of each orientation value (w, x, y, z or yaw, pitch, roll).
  std::vector<int> col;
  // For xyzw the w comes from column 4, so col[1] to col[4] mean w, x, y, z in either layout.
  if (ypr)
    col = {0, 1, 2, 3};
  else if (format.kind == TrackKind::xyzw)
    col = {0, 4, 1, 2, 3};
  else
    col = {0, 1, 2, 3, 4};
  const double time_scale = format.time == TrackTime::milliseconds ? 1e-3
                            : format.time == TrackTime::samples    ? 1.0 / format.rate
                                                                   : 1.0;
  std::string body = text;
  // Left in place, the mark would stick to the first field and stop it from reading as a number.
  if (body.rfind("\xEF\xBB\xBF", 0) == 0) body.erase(0, 3);
  std::stringstream ss(body);
  std::string line;
  int row = 0;
  char sep = 0;
  bool named = false, first = true;
  size_t normalised = 0;
  double worst = 0;
  while (std::getline(ss, line)) {
    // Blank and comment lines count too, so the row in a message is the line number in the file.
    ++row;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    line = trimmed(line);
    if (line.empty()) continue;
    // Chosen once, from the first line with content, and kept for the rest. The semicolon is
    // looked for first, so that "0,5;1;0;0;0" is five fields with a decimal comma in the first.
    if (sep == 0)
      sep = line.find(';') != std::string::npos ? ';' : line.find('\t') != std::string::npos ? '\t' : ',';
    const auto fields = split(line, sep);
    const std::string at = "row " + std::to_string(row) + ": ";
    std::vector<double> v(fields.size());
    bool any_number = false;
    for (size_t i = 0; i < fields.size(); ++i)
      any_number = field_number(fields[i], sep != ',', &v[i]) || any_number;
    // Only the first line with content can be a header, and one numeric field is enough to make it
    // data.
    if (first && !any_number) {
      // A header row: the columns are found by name.
      first = false;
      named = true;
      std::vector<std::string> keys;
      for (const auto &f : fields) keys.push_back(column_key(f));
      // Goes on after a match to catch a second one, since picking either column could silently
      // read the wrong data.
      auto find = [&](auto match, const char *what, int *index) {
        *index = -1;
        for (size_t i = 0; i < keys.size(); ++i) {
          if (!match(keys[i])) continue;
          if (*index >= 0) {
            *error = at + "two columns name the " + what;
            return false;
          }
          *index = static_cast<int>(i);
        }
        if (*index < 0) *error = at + "no column names the " + what + " (header '" + line + "')";
        return *index >= 0;
      };
      if (!find(is_time_key, "time", &col[0])) return false;
      if (ypr) {
        // Matched anywhere in the key, so "Head Yaw (deg)" is found as "headyawdeg".
        const char *names[3] = {"yaw", "pitch", "roll"};
        for (int j = 0; j < 3; ++j)
          if (!find([&](const std::string &k) { return k.find(names[j]) != std::string::npos; }, names[j],
                    &col[j + 1]))
            return false;
      } else {
        const char letters[4] = {'w', 'x', 'y', 'z'};
        for (int j = 0; j < 4; ++j) {
          const std::string what = std::string("quaternion's ") + letters[j];
          if (!find([&](const std::string &k) { return is_quat_key(k, letters[j]); }, what.c_str(),
                    &col[j + 1]))
            return false;
        }
      }
      continue;
    }
    first = false;
    if (!named && fields.size() != want) {
      *error = at + "expected " + std::to_string(want) + " columns '" + layout + "', got '" + line +
               "' (a header row naming the columns lets others be ignored)";
      return false;
    }
    for (int c : col) {
      // The length test comes first because under a header a row may have fewer fields than the
      // header. Columns not in col may hold any text.
      if (static_cast<size_t>(c) >= fields.size() || !field_number(fields[c], sep != ',', &v[c])) {
        *error = at + "expected numbers in the columns '" + layout + "', got '" + line + "'";
        return false;
      }
    }
    TrackPoint p{v[col[0]] * time_scale, {}};
    if (ypr) {
      p.q = from_ypr_degrees(v[col[1]], v[col[2]], v[col[3]]);
    } else {
      p.q = {v[col[1]], v[col[2]], v[col[3]], v[col[4]]};
      bool warned = false;
      std::string why;
      // Measured before normalise_checked overwrites p.q, as the summary reports the original
      // deviation.
      const double n = quat_norm(p.q);
      if (!normalise_checked(&p.q, &warned, &why)) {
        *error = at + why;
        return false;
      }
      if (warned) {
        ++normalised;
        worst = std::max(worst, std::fabs(n - 1));
      }
    }
    // Equal times are allowed and make a jump: between the track's ends, track_at uses the last
    // row with that time.
    if (!out->empty() && p.t < out->back().t) {
      *error = at + "time goes backwards";
      return false;
    }
    out->push_back(p);
  }
  // Reached for empty text or a header alone. track_at reads front() and back(), so an empty track
  // must not count as success.
  if (out->empty()) {
    *error = "no rows";
    return false;
  }
  if (normalised > 0) {
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "%zu of %zu quaternions normalised to unit length (largest deviation %.2g)", normalised,
                  out->size(), worst);
    warnings->push_back(buf);
  }
  return true;
}

Quat track_at(const std::vector<TrackPoint> &track, double t) {
  if (t <= track.front().t) return track.front().q;
  if (t >= track.back().t) return track.back().q;
  // The first row after t; rows before it are at or before t.
  const auto it =
      std::upper_bound(track.begin(), track.end(), t, [](double v, const TrackPoint &p) { return v < p.t; });
  // The two early returns leave t strictly inside the track, so it is neither the first row nor
  // the end, and both neighbours exist. With rows at 0 and 2 s, t = 0.5 blends by 0.25.
  const auto &b = *it;
  const auto &a = *(it - 1);
  const double span = b.t - a.t;
  return span <= 0 ? b.q : slerp(a.q, b.q, (t - a.t) / span);
}

}  // namespace ambifix_render
