#include "scene/axes.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace trisplit::scene {

namespace {

// The world axis among `axes` (`count` of them, in this order) along which
// `v` is largest; the first of equals.
int nearest(const double (&v)[3], const int* axes, int count) {
  int best = axes[0];
  for (int k = 1; k < count; ++k) {
    if (std::fabs(v[axes[k]]) > std::fabs(v[best])) best = axes[k];
  }
  return best;
}

double sign_of(double v) {
  return v < 0 ? -1 : 1;
}

// The axes of {0, 1, 2} other than `a` (and `b`), in order.
int others(int a, int b, int* out) {
  int n = 0;
  for (int k = 0; k < 3; ++k) {
    if (k != a && k != b) out[n++] = k;
  }
  return n;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Whether a number text is zero: no digit but 0 before its exponent.
bool zero(std::string_view number) {
  for (const char c : number) {
    if (c == 'e' || c == 'E') break;
    if (c >= '1' && c <= '9') return false;
  }
  return true;
}

}  // namespace

bool parse_up(std::string_view word, Up& up) {
  if (word == "y") {
    up = Up::y;
  } else if (word == "z") {
    up = Up::z;
  } else if (word == "rib") {
    up = Up::rib;
  } else {
    return false;
  }
  return true;
}

AxisMap AxisMap::for_camera(const Camera& camera, Up up) {
  // A singular camera counts as RIB's default, the identity.
  double inv[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double eye[3];
  const double* m = camera.world_to_camera;
  double det = m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
               m[2] * (m[4] * m[9] - m[5] * m[8]);
  if (!camera_in_world(camera.world_to_camera, inv, eye)) det = 1;
  const double(&camera_up)[3] = inv[1];
  const double forward[3] = {inv[2][0], inv[2][1], inv[2][2]};
  const double backward[3] = {-inv[2][0], -inv[2][1], -inv[2][2]};
  const int all[3] = {0, 1, 2};

  AxisMap map;
  int rest[2];
  if (up == Up::rib) return map;
  const int vertical = nearest(camera_up, all, 3);
  others(vertical, -1, rest);
  if (up == Up::y) {
    const int depth = nearest(backward, rest, 2);
    map.from[1] = vertical;
    map.sign[1] = sign_of(camera_up[vertical]);
    map.from[2] = depth;
    map.sign[2] = sign_of(backward[depth]);
  } else {
    const int depth = nearest(forward, rest, 2);
    map.from[2] = vertical;
    map.sign[2] = sign_of(camera_up[vertical]);
    map.from[1] = depth;
    map.sign[1] = sign_of(forward[depth]);
  }
  int last[1];
  others(map.from[1], map.from[2], last);
  map.from[0] = last[0];
  // RIB's camera space is left-handed: the world is too when the camera
  // keeps handedness, and then the map must mirror it.
  map.mirror = det > 0;
  int inversions = 0;
  for (int i = 0; i < 3; ++i) {
    for (int j = i + 1; j < 3; ++j) inversions += map.from[i] > map.from[j];
  }
  const double rest_sign = (inversions % 2 == 0 ? 1 : -1) * map.sign[1] * map.sign[2];
  map.sign[0] = (rest_sign < 0) == map.mirror ? 1 : -1;
  return map;
}

Transform AxisMap::transform(const Transform& t) const {
  Transform out;
  for (int r = 0; r < 4; ++r) {
    const int fr = r < 3 ? from[r] : 3;
    const double sr = r < 3 ? sign[r] : 1;
    for (int c = 0; c < 4; ++c) {
      const int fc = c < 3 ? from[c] : 3;
      const double sc = c < 3 ? sign[c] : 1;
      out.m[r * 4 + c] = sr * sc * t.m[fr * 4 + fc];
    }
  }
  return out;
}

void AxisMap::world_to_camera(const double (&in)[16], double (&out)[16]) const {
  for (int r = 0; r < 4; ++r) {
    const int fr = r < 3 ? from[r] : 3;
    const double sr = r < 3 ? sign[r] : 1;
    for (int c = 0; c < 4; ++c) out[r * 4 + c] = sr * in[fr * 4 + c];
  }
}

bool AxisMap::text(std::string_view in, std::string& out) const {
  std::string_view part[3];
  // The readers' texts are three parts with one blank between them: found
  // with three searches, a word at a time.
  const char* const b = in.data();
  const std::size_t n = in.size();
  const auto* one = static_cast<const char*>(n != 0 ? std::memchr(b, ' ', n) : nullptr);
  const auto* two =
      one != nullptr
          ? static_cast<const char*>(std::memchr(one + 1, ' ', n - std::size_t(one + 1 - b)))
          : nullptr;
  if (two != nullptr && one != b && two != one + 1 && two + 1 != b + n &&
      std::memchr(two + 1, ' ', n - std::size_t(two + 1 - b)) == nullptr &&
      std::memchr(b, '\t', n) == nullptr) {
    part[0] = {b, std::size_t(one - b)};
    part[1] = {one + 1, std::size_t(two - one - 1)};
    part[2] = {two + 1, std::size_t(b + n - two - 1)};
    return put_parts(part, out);
  }
  std::size_t at = 0;
  for (int k = 0; k < 3; ++k) {
    while (at < in.size() && is_blank(in[at])) ++at;
    const std::size_t start = at;
    while (at < in.size() && !is_blank(in[at])) ++at;
    part[k] = in.substr(start, at - start);
  }
  while (at < in.size() && is_blank(in[at])) ++at;
  if (part[2].empty() || at != in.size()) {
    out.assign(in);
    return false;
  }
  return put_parts(part, out);
}

bool AxisMap::put_parts(const std::string_view (&part)[3], std::string& out) const {
  // At most one sign more a part than the text has, and its two blanks.
  out.resize(part[0].size() + part[1].size() + part[2].size() + 5);
  char* q = out.data();
  for (int k = 0; k < 3; ++k) {
    if (k != 0) *q++ = ' ';
    std::string_view p = part[from[k]];
    if (sign[k] < 0 && zero(p)) {
      // Zero keeps no sign, as its float does not.
      if (p[0] == '-' || p[0] == '+') p.remove_prefix(1);
    } else if (sign[k] < 0) {
      if (p[0] == '-') {
        p.remove_prefix(1);
      } else {
        if (p[0] == '+') p.remove_prefix(1);
        *q++ = '-';
      }
    }
    std::memcpy(q, p.data(), p.size());
    q += p.size();
  }
  out.resize(static_cast<std::size_t>(q - out.data()));
  return true;
}

Axes::Axes(Sink& out, Up up)
    : Forward(out), up_(up), map_(AxisMap::for_camera(Camera{}, up)), held_map_(map_) {}

void Axes::primitive() {
  if (++generation_ == 0) {  // the stamps wrapped: none may look current
    for (Mapped& m : mapped_) m.generation = 0;
    generation_ = 1;
  }
  out_.primitive();
}

void Axes::forget(std::uint32_t first, std::uint32_t count) {
  for (std::size_t id = first; id < mapped_.size() && id < std::size_t{first} + count; ++id) {
    mapped_[id].generation = 0;
  }
  out_.forget(first, count);
}

// The caller has made room for c.id.
const Axes::Mapped& Axes::mapped(const Corner& c, bool texts) {
  Mapped& m = mapped_[c.id];
  if (m.generation != generation_) {
    m.generation = generation_;
    m.has_text = false;
    m.has_xyz = c.xyz != nullptr;
    if (m.has_xyz) {
      const float(&p)[3] = *reinterpret_cast<const float(*)[3]>(c.xyz);
      map_.point(p, m.xyz);
    }
  }
  // A writer of floats reads a text only where there are none.
  if (!m.has_text && !c.text.empty() && (texts || !m.has_xyz)) {
    map_.text(c.text, m.text);
    m.has_text = true;
  }
  return m;
}

void Axes::triangle(const Corner& a, const Corner& b, const Corner& c, std::string_view label) {
  const Corner* in[3] = {&a, &b, &c};
  if (map_.mirror) std::swap(in[1], in[2]);
  const bool texts = out_.wants_texts();
  // Room for all three first: what is mapped stays where it is.
  const std::size_t most = std::max({a.id, b.id, c.id});
  if (most >= mapped_.size()) mapped_.resize(std::max(most + 1, 2 * mapped_.size()));
  Corner out[3];
  // A normal is a direction: the same permutation and signs as a point.
  // Corners of one number may carry different normals, so each is mapped
  // as it comes.
  float normal[3][3];
  for (int k = 0; k < 3; ++k) {
    const Mapped& m = mapped(*in[k], texts);
    out[k].id = in[k]->id;
    if (m.has_text) out[k].text = m.text;
    if (m.has_xyz) out[k].xyz = m.xyz;
    if (in[k]->normal != nullptr) {
      map_.point(*reinterpret_cast<const float(*)[3]>(in[k]->normal), normal[k]);
      out[k].normal = normal[k];
    }
    out[k].st = in[k]->st;
    out[k].rgb = in[k]->rgb;
  }
  out_.triangle(out[0], out[1], out[2], label);
}

void Axes::instance(std::string_view key, std::string_view name, const Transform& to_world) {
  out_.instance(key, name, map_.transform(to_world));
}

void Axes::camera(const Camera& camera) {
  if (taken_) return;
  taken_ = true;
  map_ = AxisMap::for_camera(camera, up_);
  Camera mapped = camera;
  map_.world_to_camera(camera.world_to_camera, mapped.world_to_camera);
  out_.camera(mapped);
}

void Axes::light(const Light& light) {
  Light mapped = light;
  map_.point(light.position, mapped.position);
  map_.point(light.direction, mapped.direction);
  out_.light(mapped);
}

bool Axes::hold() {
  held_map_ = map_;
  held_taken_ = taken_;
  return out_.hold();
}

bool Axes::drop() {
  map_ = held_map_;
  taken_ = held_taken_;
  // Nothing mapped before is shared past a drop, as the writers share none.
  for (Mapped& m : mapped_) m.generation = 0;
  return out_.drop();
}

}  // namespace trisplit::scene
