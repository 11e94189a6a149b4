// Orientation math, ambisonic encoding and format conversion for the command-line renderer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "hrtf/harmonics.h"

namespace ambifix_render {

// Unit quaternion (w, x, y, z) in the AmbiX frame: x front, y left, z up.
struct Quat {
  double w = 1, x = 0, y = 0, z = 0;
};

Quat quat_mul(const Quat &a, const Quat &b);
Quat quat_conj(const Quat &q);
double quat_norm(const Quat &q);
Quat quat_normalised(const Quat &q);
Quat slerp(Quat a, Quat b, double t);
// Rotates the vector v = (x, y, z) by q.
std::array<double, 3> rotate(const Quat &q, const std::array<double, 3> &v);

// Yaw turns left (about +z), pitch raises the nose (about -y), roll lowers the right ear
// (about +x); applied as yaw, then pitch, then roll, in degrees.
Quat from_ypr_degrees(double yaw, double pitch, double roll);

// The engine's orientation words (p1, p2, p3, p4) that make it rotate a field by q: the same
// mapping serves the listener (the mix is turned against the head) and each input.
std::array<int32_t, 4> engine_words(const Quat &q);

// Real SN3D spherical harmonics in ACN order, no Condon-Shortley phase, for a direction given by
// azimuth (from x toward y) and elevation, radians; (order + 1)^2 values: the component's.
using ambifix::hrtf::sn3d_harmonics;

// FuMa (maxN, Furse-Malham order) to AmbiX (SN3D, ACN): channel counts 4, 9 or 16. Returns, per
// AmbiX channel, the FuMa channel index and the factor.
struct FumaMap {
  int fuma_index;
  double factor;
};
bool fuma_to_ambix(int channels, std::vector<FumaMap> *map);

// Q28 gain for a level in dB, saturated to the s32 range.
int32_t gain_q28(double db);

// Saturating conversion of a [-1, 1) sample to full-scale s32.
int32_t to_s32(double v);

// One row of a head-tracking file: time in seconds and a quaternion.
struct TrackPoint {
  double t;
  Quat q;
};

// How a head-tracking file's rows read: the orientation columns (without a header row, in this
// order after the time) and the unit of the time column.
enum class TrackKind { wxyz, xyzw, ypr };
enum class TrackTime { seconds, milliseconds, samples };
struct TrackFormat {
  TrackKind kind = TrackKind::wxyz;
  TrackTime time = TrackTime::seconds;
  double rate = 48000;  // samples per second when times are sample indices
};

// Parses a head-tracking file: comma, semicolon or tab separated (semicolon files may use
// decimal commas), an optional UTF-8 BOM, '#' comments, and an optional header row whose names
// pick the columns (others are ignored); without a header the row is the time and the
// orientation columns in the format's order. Times must not go backwards. On failure returns
// false with a one-line reason naming the row; quaternions off unit length by rounding are
// normalised with one summary line in warnings.
bool parse_head_track(const std::string &text, std::vector<TrackPoint> *out, std::string *error,
                      std::vector<std::string> *warnings, const TrackFormat &format = {});

// The orientation at time t: clamped at the ends, spherical interpolation between rows.
Quat track_at(const std::vector<TrackPoint> &track, double t);

// Checks that q is usable as a unit quaternion: zero is refused, a length within 10 % of 1 is
// normalised (with *warned set when it was not already unit), anything else is refused.
bool normalise_checked(Quat *q, bool *warned, std::string *error);

// Parses "a,b,c" or "a,b,c,d" numbers; false for anything malformed.
bool parse_numbers(const std::string &s, size_t count, std::vector<double> *out);

}  // namespace ambifix_render
