#include "rib/placing.hpp"

#include <cmath>
#include <limits>

#include "rib/geometry.hpp"
#include "rib/subdivision.hpp"
#include "writers/common.hpp"

namespace trisplit::rib {

std::string make_label(const std::string_view* texts) {
  std::string label = "T";
  for (int k = 0; k < 3; ++k) {
    if (k != 0) label += '_';
    for (const char c : texts[k]) label += c == '.' ? 'o' : c;
  }
  label += "\r\n";
  return label;
}

bool Emitter::geometry_params(const Request& r, std::size_t from, Vertices& vs, Colours& cs,
                              bool want_points) {
  prim_varies_ = false;
  prim_cs_ = false;
  prim_os_ = Opacity{};
  given_n_ = given_st_ = given_s_ = given_t_ = GivenValues{};
  if (!declared_.params(r, from, ps_)) return false;
  const Param* p = nullptr;
  const Param* pw = nullptr;
  for (const Param& q : ps_) {
    if (q.name == "P") p = &q;
    if (q.name == "Pw") pw = &q;
    if (values_ && (q.name == "N" || q.name == "st" || q.name == "s" || q.name == "t")) {
      const Arg& a = *q.value;
      GivenValues& g = q.name == "N"    ? given_n_
                       : q.name == "st" ? given_st_
                       : q.name == "s"  ? given_s_
                                        : given_t_;
      if (a.kind == Arg::Kind::number || a.kind == Arg::Kind::numbers) {
        g.given = true;
        g.cls = q.has_class ? q.cls : CsClass::varying;
        g.first = a.first;
        g.count = a.count;
      }
    }
    if (q.name == "Os" && mesh_ != nullptr) {
      // One opacity for the whole primitive is its material's.
      const Arg& a = *q.value;
      if ((a.kind == Arg::Kind::number || a.kind == Arg::Kind::numbers) && a.count == 3) {
        prim_os_.given = true;
        for (int k = 0; k < 3; ++k) prim_os_.rgb[k] = r.num(a.first + static_cast<std::size_t>(k));
      }
    }
    if (q.name == "Cs") {
      const Arg& a = *q.value;
      if (a.kind != Arg::Kind::number && a.kind != Arg::Kind::numbers) {
        problems_.problem(r, r.name + ": \"Cs\" needs numbers");
        return false;
      }
      if (a.count % 3 != 0) {
        problems_.problem(
            r, r.name + ": \"Cs\" has " + std::to_string(a.count) + " numbers, not 3 a colour");
        return false;
      }
      cs.given = true;
      cs.cls = q.has_class ? q.cls : CsClass::varying;
      cs.r = &r;
      cs.first = a.first;
      cs.count = a.count / 3;
      if (mesh_ != nullptr) {
        prim_varies_ = cs.count > 1 && cs.cls != CsClass::constant;
        prim_cs_ = !prim_varies_ && cs.count >= 1;
        for (int k = 0; prim_cs_ && k < 3; ++k) {
          prim_cs_rgb_[k] = r.num(a.first + static_cast<std::size_t>(k));
        }
      }
    }
  }
  // "P" counts when both are given.
  if (!want_points) return true;
  const Param* use = p != nullptr ? p : pw;
  if (use == nullptr) {
    problems_.problem(r, r.name + ": no \"P\"");
    return false;
  }
  const Arg& a = *use->value;
  vs.homogeneous = use == pw;
  const std::size_t per = vs.homogeneous ? 4 : 3;
  if ((a.kind != Arg::Kind::number && a.kind != Arg::Kind::numbers) || a.count % per != 0) {
    problems_.problem(r, r.name + ": \"" + std::string(use->name) + "\" has " +
                             std::to_string(a.count) + " numbers, not " + std::to_string(per) +
                             " a point");
    return false;
  }
  vs.r = &r;
  vs.first = a.first;
  vs.count = a.count / per;
  return true;
}

bool Emitter::colours_fit(const Request& r, const Colours& cs, std::size_t uniform,
                          std::size_t varying, std::size_t facevarying) {
  if (!cs.given) return true;
  std::size_t need = 1;
  const char* cls = "constant";
  switch (cs.cls) {
    case CsClass::constant:
      break;
    case CsClass::uniform:
      need = uniform;
      cls = "uniform";
      break;
    case CsClass::varying:
    case CsClass::vertex:
      need = varying;
      cls = cs.cls == CsClass::varying ? "varying" : "vertex";
      break;
    case CsClass::facevarying:
      need = facevarying;
      cls = "facevarying";
      break;
  }
  if (cs.count == need) return true;
  problems_.problem(r, r.name + ": \"Cs\" has " + std::to_string(cs.count) + " colours; " + cls +
                           " needs " + std::to_string(need));
  return false;
}

void Emitter::make_labels(const Colours& cs) {
  labels_.clear();
  label_of_.clear();
  if (!cs.given) return;
  for (std::size_t k = 0; k < cs.count; ++k) {
    const std::string_view t[3] = {cs.r->num_text(cs.first + 3 * k),
                                   cs.r->num_text(cs.first + 3 * k + 1),
                                   cs.r->num_text(cs.first + 3 * k + 2)};
    const std::string label = make_label(t);
    label_of_.push_back(
        {static_cast<std::uint32_t>(labels_.size()), static_cast<std::uint32_t>(label.size())});
    labels_.append(label.data(), label.size());
  }
}

std::string_view Emitter::face_label(const Colours& cs, std::size_t f, std::size_t point,
                                     std::size_t corner) const {
  if (!cs.given) return colour();
  switch (cs.cls) {
    case CsClass::constant:
      return label(cs, 0);
    case CsClass::uniform:
      return label(cs, f);
    case CsClass::varying:
    case CsClass::vertex:
      return label(cs, point);
    case CsClass::facevarying:
      return label(cs, corner);
  }
  return colour();
}

bool Emitter::place(const Request& r, const Vertices& vs) {
  no_values();
  pts_.clear();
  pxyz_.clear();
  ptext_.clear();
  pbuf_ = &ptext_;
  if (dry) {
    // A definition is placed where it is instanced, not where it is
    // defined: only what does not depend on the transformation is checked.
    for (std::size_t v = 0; vs.homogeneous && v < vs.count; ++v) {
      if (vs.value(v, 3) == 0) {
        problems_.problem(r, r.name + ": a \"Pw\" weight is 0");
        return false;
      }
    }
    return true;
  }
  if (attr_.identity && !vs.homogeneous) {
    for (std::size_t v = 0; v < vs.count; ++v) {
      const Span& x = r.nums[vs.first + 3 * v];
      const Span& z = r.nums[vs.first + 3 * v + 2];
      pts_.push_back({x.off, z.off + z.len - x.off});
      if (floats_only_) {
        text_floats({r.text.data() + x.off, z.off + z.len - x.off});
      } else {
        point_floats(nullptr);
      }
    }
    pbuf_ = &r.text;
    start_primitive(r, vs.count);
    return true;
  }
  for (std::size_t v = 0; v < vs.count; ++v) {
    double in[4] = {vs.value(v, 0), vs.value(v, 1), vs.value(v, 2),
                    vs.homogeneous ? vs.value(v, 3) : 1.0};
    if (vs.homogeneous && in[3] == 0) {
      problems_.problem(r, r.name + ": a \"Pw\" weight is 0");
      return false;
    }
    double out[3];
    if (!world_point(in, out)) {
      problems_.problem(r, r.name + ": a point is not a finite 32-bit float in world space");
      return false;
    }
    pts_.push_back(computed_text(out));
    point_floats(out);
  }
  start_primitive(r, vs.count);
  return true;
}

void Emitter::start_primitive(const Request& req, std::size_t own, std::size_t id_base) {
  req_ = &req;
  ids_ = nullptr;
  own_ = own;
  id_base_ = id_base;
  if (id_base != 0 || mesh_ == nullptr) return;  // the rest of a surface, or lines
  sync_objects();
  send_look();
  frames_.primitive();
}

void Emitter::text_floats(std::string_view text) {
  float xyz[3];
  if (mesh::read_point(text, xyz) != mesh::PointStatus::ok) {
    xyz[0] = xyz[1] = xyz[2] = std::numeric_limits<float>::quiet_NaN();
  }
  pxyz_.insert(pxyz_.end(), xyz, xyz + 3);
}

void Emitter::sync_objects() {
  if (in_mesh_) return;  // a mesh for instances is no object's
  const ObjectName* want = attr_.object.get();
  if (open_.empty() ? want == nullptr : open_.back().get() == want) return;
  std::vector<const ObjectName*> path;
  for (const ObjectName* o = want; o != nullptr; o = o->parent.get()) path.push_back(o);
  std::size_t same = 0;
  while (same < open_.size() && same < path.size() &&
         open_[same]->id == path[path.size() - 1 - same]->id) {
    ++same;
  }
  while (open_.size() > same) {
    frames_.end_object();
    open_.pop_back();
  }
  // The shared pointers keep the names alive while they are open.
  std::vector<std::shared_ptr<const ObjectName>> chain;
  for (std::shared_ptr<const ObjectName> o = attr_.object; o != nullptr; o = o->parent) {
    chain.push_back(o);
  }
  for (std::size_t k = same; k < chain.size(); ++k) {
    const std::shared_ptr<const ObjectName>& o = chain[chain.size() - 1 - k];
    frames_.begin_object(o->name);
    open_.push_back(o);
  }
}

void Emitter::send_look() {
  const double* rgb = prim_rgb_;
  if (prim_cs_) {
    rgb = prim_cs_rgb_;
  } else {
    const std::string_view label = colour();
    if (label != colour_label_) {
      colour_label_.assign(label);
      const mesh::Colour c = mesh::colour_of_label(label);
      for (int k = 0; k < 3; ++k) prim_rgb_[k] = c.rgb[k];
    }
  }
  const double(&use)[3] = *reinterpret_cast<const double(*)[3]>(rgb);
  frames_.look(look_of(attr_, use, prim_varies_, prim_os_.given ? prim_os_.rgb : nullptr));
}

void Emitter::camera(const Camera& camera) {
  if (dry || frames_.skipping()) return;
  if (choice_ != FrameChoice::last && frames_.written_frames() != 0) return;
  if (mesh_ != nullptr && cameras_and_lights_) {
    bool centred = true;
    if (camera.screen_window_given) {
      const double* w = camera.screen;
      centred = std::fabs(w[0] + w[1]) <= 1e-9 * (std::fabs(w[0]) + std::fabs(w[1])) &&
                std::fabs(w[2] + w[3]) <= 1e-9 * (std::fabs(w[2]) + std::fabs(w[3]));
    }
    if (camera.other_projection) {
      NoteCounts::count(frames_.counts().cameras, "of another projection");
    } else if (!centred) {
      NoteCounts::count(frames_.counts().cameras, "with its screen window off the centre");
    }
  }
  frames_.camera(camera);
}

void Emitter::light(const scene::Light& light) {
  if (!carries_lights() || frames_.skipping()) return;
  if (choice_ != FrameChoice::last && frames_.written_frames() != 0) return;
  frames_.light(light);
}

void Emitter::light_not_carried(const std::string& shader) {
  if (!carries_lights() || frames_.skipping()) return;
  if (choice_ != FrameChoice::last && frames_.written_frames() != 0) return;
  NoteCounts::count(frames_.counts().lights, shader);
}

void Emitter::begin_mesh(std::string_view key) {
  frames_.begin_mesh(key);
  in_mesh_ = true;
}

void Emitter::end_mesh() {
  frames_.end_mesh();
  in_mesh_ = false;
}

void Emitter::instance(std::string_view key, std::string_view name,
                       const scene::Transform& to_world) {
  sync_objects();
  frames_.instance(key, name, to_world);
}

std::string Emitter::mesh_key(std::uint64_t serial) const {
  std::string key = std::to_string(serial);
  key += '\n';
  key += colour();
  const Shading* s = attr_.shading.get();
  key += std::to_string(s != nullptr ? s->serial : 0);
  key.append(reinterpret_cast<const char*>(attr_.opacity), sizeof attr_.opacity);
  key += static_cast<char>(attr_.inside_out | attr_.two_sided << 1);
  return key;
}

void Emitter::other_triangle(std::size_t a, std::size_t b, std::size_t c, std::string_view lab) {
  // Corner values were taken in the primitive's order, before b and c swapped.
  const bool swap = corner_values_ && attr_.mirrored != attr_.inside_out;
  frames_.triangle(corner(a, 0), corner(b, swap ? 2 : 1), corner(c, swap ? 1 : 2), lab);
}

void Emitter::given_values(const Request& r, const Colours& cs, std::size_t faces,
                           std::size_t corners) {
  no_values();
  if (!values_ || dry) return;
  const std::size_t points = own_;
  // Fills `t` from `g` (`size` numbers a value), or leaves it empty after a
  // problem when the count does not fit the class.
  const auto table = [&](const GivenValues& g, const char* name, int size, Table& t) {
    t.v.clear();
    if (!g.given) return false;
    std::size_t need = 1;
    const char* cls = "constant";
    switch (g.cls) {
      case CsClass::constant:
        break;
      case CsClass::uniform:
        need = faces;
        cls = "uniform";
        break;
      case CsClass::varying:
      case CsClass::vertex:
        need = points;
        cls = g.cls == CsClass::varying ? "varying" : "vertex";
        break;
      case CsClass::facevarying:
        need = corners;
        cls = "facevarying";
        break;
    }
    const auto per = static_cast<std::size_t>(size);
    if (g.count != need * per) {
      problems_.problem(r, r.name + ": \"" + name + "\" has " + std::to_string(g.count) +
                               " numbers; " + cls + " needs " + std::to_string(need * per) +
                               " (left out)");
      return false;
    }
    t.cls = g.cls;
    t.size = size;
    t.v.resize(g.count);
    for (std::size_t k = 0; k < g.count; ++k) t.v[k] = static_cast<float>(r.num(g.first + k));
    return true;
  };
  if (table(given_n_, "N", 3, tn_)) {
    normal_matrix();
    for (std::size_t k = 0; k + 2 < tn_.v.size(); k += 3) {
      const double n[3] = {tn_.v[k], tn_.v[k + 1], tn_.v[k + 2]};
      world_normal(n, &tn_.v[k]);
    }
    has_n_ = true;
  }
  if (given_st_.given) {
    has_st_ = table(given_st_, "st", 2, ts_);
    tt_.v.clear();
  } else if (given_s_.given && given_t_.given) {
    has_st_ = table(given_s_, "s", 1, ts_) && table(given_t_, "t", 1, tt_);
  }
  if (cs.given &&
      (cs.cls == CsClass::vertex || cs.cls == CsClass::varying || cs.cls == CsClass::facevarying)) {
    GivenValues g;
    g.given = true;
    g.cls = cs.cls;
    g.first = cs.first;
    g.count = 3 * cs.count;
    has_rgb_ = table(g, "Cs", 3, trgb_);
  }
  corner_values_ = has_n_ || has_st_ || has_rgb_;
}

void Emitter::corner_values(std::size_t face, const CornerOf (&of)[3]) {
  for (int k = 0; k < 3; ++k) {
    const auto at = [&](const Table& t) -> const float* {
      std::size_t i = 0;
      switch (t.cls) {
        case CsClass::constant:
          break;
        case CsClass::uniform:
          i = face;
          break;
        case CsClass::varying:
        case CsClass::vertex:
          i = of[k].point;
          break;
        case CsClass::facevarying:
          i = of[k].corner;
          break;
      }
      return &t.v[i * static_cast<std::size_t>(t.size)];
    };
    CornerValues& v = cv_[k];
    if (has_n_) std::memcpy(v.n, at(tn_), sizeof v.n);
    if (has_st_) {
      // OBJ and PLY turn t over; glTF and RIB share (0, 0) at the first pixel.
      if (tt_.v.empty()) {
        std::memcpy(v.st, at(ts_), sizeof v.st);
      } else {
        v.st[0] = *at(ts_);
        v.st[1] = *at(tt_);
      }
    }
    if (has_rgb_) std::memcpy(v.rgb, at(trgb_), sizeof v.rgb);
  }
}

void Emitter::normal_matrix() {
  const double* m = attr_.ctm.m;
  if (attr_.identity) {
    const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(nm_, id, sizeof nm_);
    return;
  }
  // n' = n (L^-1)^T for p' = p L: entry (i, j) is the cofactor of L's entry
  // (i, j) over the determinant, whose sign keeps the normal's side.
  const double l[3][3] = {{m[0], m[1], m[2]}, {m[4], m[5], m[6]}, {m[8], m[9], m[10]}};
  double c[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      c[i][j] = l[i1][j1] * l[i2][j2] - l[i1][j2] * l[i2][j1];
    }
  }
  const double det = l[0][0] * c[0][0] + l[0][1] * c[0][1] + l[0][2] * c[0][2];
  const double s = det != 0 && std::isfinite(det) ? 1 / det : 1;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) nm_[3 * i + j] = c[i][j] * s;
  }
}

void Emitter::world_normal(const double* n, float* out) const {
  double w[3];
  for (int j = 0; j < 3; ++j) w[j] = n[0] * nm_[j] + n[1] * nm_[3 + j] + n[2] * nm_[6 + j];
  const double len = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  if (!(len > 0) || !std::isfinite(len)) {
    // A normal of no direction (given as 0 0 0, or squashed flat): glTF's
    // normals have unit length, so one is made up.
    out[0] = 0;
    out[1] = 0;
    out[2] = 1;
    return;
  }
  for (int j = 0; j < 3; ++j) out[j] = static_cast<float>(w[j] / len) + 0.0f;
}

void Emitter::decide_flip(const std::vector<std::size_t>& tris) {
  if (flip_known_) return;
  const bool swap = attr_.mirrored != attr_.inside_out;
  double agree = 0;
  int counted = 0;  // triangles with an area: a few settle it
  for (std::size_t t = 0; t + 2 < tris.size() && counted < 8; t += 3) {
    std::size_t a = tris[t], b = tris[t + 1], c = tris[t + 2];
    if (swap) std::swap(b, c);
    double e1[3], e2[3], sum[3];
    for (int d = 0; d < 3; ++d) {
      e1[d] = double{wp_[3 * b + static_cast<std::size_t>(d)]} -
              wp_[3 * a + static_cast<std::size_t>(d)];
      e2[d] = double{wp_[3 * c + static_cast<std::size_t>(d)]} -
              wp_[3 * a + static_cast<std::size_t>(d)];
      sum[d] = double{pn_[3 * a + static_cast<std::size_t>(d)]} +
               pn_[3 * b + static_cast<std::size_t>(d)] + pn_[3 * c + static_cast<std::size_t>(d)];
    }
    const double f[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                         e1[0] * e2[1] - e1[1] * e2[0]};
    const double d = f[0] * sum[0] + f[1] * sum[1] + f[2] * sum[2];
    agree += d;
    counted += d != 0;
  }
  if (agree == 0 || !std::isfinite(agree)) {
    // No triangle with an area: the parameters' side is the outside unless
    // the primitive is inside out, as a triangle with one would show.
    flip_ = attr_.inside_out;
  } else {
    flip_ = agree < 0;
  }
  flip_known_ = true;
}

void Emitter::grid_st(bool mapped, const Grid& g, std::size_t k, float* out) const {
  const double u = g.uv[2 * k], v = g.uv[2 * k + 1];
  if (mapped) {
    // TextureCoordinates: (s, t) at the four corners of (u, v).
    const double* m = attr_.st_map;
    for (int d = 0; d < 2; ++d) {
      out[d] = static_cast<float>((1 - u) * (1 - v) * m[d] + u * (1 - v) * m[2 + d] +
                                  (1 - u) * v * m[4 + d] + u * v * m[6 + d]);
    }
    return;
  }
  out[0] = static_cast<float>(u);
  out[1] = static_cast<float>(v);
}

void Emitter::over_limit() {
  made_ = limit_;
  if (over_) return;
  over_ = true;
  const std::string message = "more than " + std::to_string(limit_) +
                              " triangles; the rest is skipped (--max-triangles raises the limit)";
  if (req_ != nullptr) {
    problems_.stop(*req_, message);
  } else {
    problems_.stop_at("", {}, message);
  }
}

bool Emitter::finish() {
  while (!open_.empty()) {
    frames_.end_object();
    open_.pop_back();
  }
  const bool kept = frames_.finish();
  if (mesh_ != nullptr) return kept && !mesh_->failed();
  return writer.flush() && kept;
}

// The point in world space; false when it is not finite there, or too large
// for the 32-bit float its text is written as.
bool Emitter::world_point(const double in[4], double out[3]) const {
  if (attr_.identity) {
    for (int k = 0; k < 3; ++k) out[k] = in[k] / in[3];
  } else if (!transform(attr_.ctm, in, out)) {
    return false;
  }
  constexpr double kMax = std::numeric_limits<float>::max();
  return std::fabs(out[0]) <= kMax && std::fabs(out[1]) <= kMax && std::fabs(out[2]) <= kMax;
}

Span Emitter::computed_text(const double p[3]) {
  // A writer of floats reads a text only where a point has no floats, and
  // a computed point has them: its text is never made.
  if (floats_only_) return {static_cast<std::uint32_t>(ptext_.size()), 0};
  return format_point(p);
}

Span Emitter::format_point(const double p[3]) {
  const auto off = static_cast<std::uint32_t>(ptext_.size());
  char* q = ptext_.grow(3 * 24 + 2);
  std::size_t n = 0;
  for (int k = 0; k < 3; ++k) {
    if (k != 0) q[n++] = ' ';
    n += format_number(p[k], q + n);
  }
  // Give back what the texts did not use.
  ptext_.shrink_to(off + n);
  return {off, static_cast<std::uint32_t>(n)};
}

std::size_t Emitter::extra_point(const double p[3]) {
  double in[4] = {p[0], p[1], p[2], 1.0};
  double out[3];
  if (!world_point(in, out)) out[0] = out[1] = out[2] = 0;
  // Texts under the identity live in the request: computed ones go to
  // ptext_, so give every point its own base from here on.
  to_own_texts();
  pts_.push_back(computed_text(out));
  point_floats(out);
  return pts_.size() - 1;
}

// Moves kept texts into ptext_, so all point texts share one buffer.
void Emitter::to_own_texts() {
  if (pbuf_ == &ptext_) return;
  const char* base = pbuf_->data();
  ptext_.clear();
  for (Span& s : pts_) {
    const auto off = static_cast<std::uint32_t>(ptext_.size());
    ptext_.append(base + s.off, s.len);
    s.off = off;
  }
  pbuf_ = &ptext_;
}

// Writes the triangles of one grid: each point placed in world space and
// rounded to a 32-bit float; a triangle two of whose corners are equal there
// is dropped.
bool Emitter::write_grid(const Request& r, const Vertices& vs, const Colours& cs, const Grid& g) {
  if (dry) return true;  // placed where the object is instanced
  const std::size_t cols = static_cast<std::size_t>(g.nu) + 1;
  const std::size_t count = cols * (static_cast<std::size_t>(g.nv) + 1);
  pts_.clear();
  pxyz_.clear();
  ptext_.clear();
  pbuf_ = &ptext_;
  wp_.clear();
  const bool keep_texts = attr_.identity && !vs.homogeneous && vs.r != nullptr;
  for (std::size_t k = 0; k < count; ++k) {
    double in[4] = {g.p[3 * k], g.p[3 * k + 1], g.p[3 * k + 2], 1.0};
    double out[3];
    if (!world_point(in, out)) {
      problems_.problem(r, r.name + ": a point is not a finite 32-bit float in world space");
      return false;
    }
    for (int d = 0; d < 3; ++d) wp_.push_back(static_cast<float>(out[d]));
    const bool source = keep_texts && !g.p_source.empty() && g.p_source[k] >= 0;
    if (source) {
      const std::size_t v = static_cast<std::size_t>(g.p_source[k]);
      const Span& x = vs.r->nums[vs.first + 3 * v];
      const Span& z = vs.r->nums[vs.first + 3 * v + 2];
      const auto off = static_cast<std::uint32_t>(ptext_.size());
      ptext_.append(vs.r->text.data() + x.off, z.off + z.len - x.off);
      pts_.push_back({off, z.off + z.len - x.off});
      if (floats_only_) {
        text_floats({vs.r->text.data() + x.off, z.off + z.len - x.off});
      } else {
        point_floats(nullptr);
      }
    } else {
      pts_.push_back(computed_text(out));
      point_floats(out);
    }
  }
  // A surface that comes in strips of rows is one primitive: its points are
  // numbered across the whole surface.
  start_primitive(r, count, static_cast<std::size_t>(g.row0) * cols);
  no_values();
  if (values_) grid_values(r, cs, g);
  // Computed colours become labels of their own.
  clabels_.clear();
  clabel_of_.clear();
  if (!g.c.empty()) {
    for (std::size_t k = 0; k < count; ++k) {
      if (!g.c_source.empty() && g.c_source[k] >= 0) {
        const std::string_view l = label(cs, static_cast<std::size_t>(g.c_source[k]));
        clabel_of_.push_back(
            {static_cast<std::uint32_t>(clabels_.size()), static_cast<std::uint32_t>(l.size())});
        clabels_.append(l.data(), l.size());
        continue;
      }
      char buf[3][24];
      std::string_view t[3];
      for (int d = 0; d < 3; ++d) {
        t[d] = {buf[d], format_number(g.c[3 * k + static_cast<std::size_t>(d)], buf[d])};
      }
      const std::string l = make_label(t);
      clabel_of_.push_back(
          {static_cast<std::uint32_t>(clabels_.size()), static_cast<std::uint32_t>(l.size())});
      clabels_.append(l.data(), l.size());
    }
  }
  std::string_view whole = colour();
  if (cs.given && cs.cls == CsClass::constant) {
    whole = label(cs, 0);
  } else if (g.uniform >= 0) {
    whole = label(cs, static_cast<std::size_t>(g.uniform));
  }
  auto corner_label = [&](std::size_t k) -> std::string_view {
    if (clabel_of_.empty()) return whole;
    return {clabels_.data() + clabel_of_[k].off, clabel_of_[k].len};
  };
  auto same = [&](std::size_t a, std::size_t b) {
    return wp_[3 * a] == wp_[3 * b] && wp_[3 * a + 1] == wp_[3 * b + 1] &&
           wp_[3 * a + 2] == wp_[3 * b + 2];
  };
  auto tri = [&](std::size_t a, std::size_t b, std::size_t c) {
    if (!same(a, b) && !same(b, c) && !same(a, c)) triangle(a, b, c, corner_label(a));
  };
  for (std::size_t j = 0; j < static_cast<std::size_t>(g.nv); ++j) {
    for (std::size_t i = 0; i + 1 < cols; ++i) {
      const std::size_t a = j * cols + i;
      tri(a, a + 1, a + cols + 1);
      tri(a, a + cols + 1, a + cols);
    }
  }
  return true;
}

void Emitter::grid_values(const Request& r, const Colours& cs, const Grid& g) {
  const std::size_t cols = static_cast<std::size_t>(g.nu) + 1;
  const std::size_t count = cols * (static_cast<std::size_t>(g.nv) + 1);
  if (g.row0 == 0) flip_known_ = false;  // a new primitive
  if (g.n.size() == 3 * count) {
    normal_matrix();
    pn_.resize(3 * count);
    for (std::size_t k = 0; k < count; ++k) world_normal(&g.n[3 * k], &pn_[3 * k]);
    if (!flip_known_) {
      tris_.clear();
      for (std::size_t j = 0; j < static_cast<std::size_t>(g.nv); ++j) {
        for (std::size_t i = 0; i + 1 < cols; ++i) {
          const std::size_t a = j * cols + i;
          for (const std::size_t t : {a, a + 1, a + cols + 1, a, a + cols + 1, a + cols}) {
            tris_.push_back(t);
          }
        }
      }
      decide_flip(tris_);
    }
    if (flip_) {
      for (float& x : pn_) x = -x + 0.0f;
    }
    has_n_ = true;
  }
  if (g.st.size() == 2 * count) {
    pst_.resize(2 * count);
    for (std::size_t k = 0; k < 2 * count; ++k) pst_[k] = static_cast<float>(g.st[k]);
    has_st_ = true;
  } else if (g.uv.size() == 2 * count) {
    if (st_given_ && !st_told_) {
      st_told_ = true;
      problems_.problem(r,
                        r.name + ": \"st\" does not fit its class; the surface's own are written");
    }
    pst_.resize(2 * count);
    const bool mapped = r.name == "Patch" || r.name == "PatchMesh";
    for (std::size_t k = 0; k < count; ++k) grid_st(mapped, g, k, &pst_[2 * k]);
    has_st_ = true;
  }
  // Colours that vary from point to point: uniform ones stay the faces'.
  if (cs.given && cs.cls != CsClass::constant && cs.cls != CsClass::uniform &&
      g.c.size() == 3 * count) {
    prgb_.resize(3 * count);
    for (std::size_t k = 0; k < 3 * count; ++k) prgb_[k] = static_cast<float>(g.c[k]);
    has_rgb_ = true;
  }
}

bool Emitter::given_st(const Request& r, CsClass& cls, std::vector<double>& out) const {
  out.clear();
  if (!wants_values()) return false;
  if (given_st_.given) {
    cls = given_st_.cls;
    for (std::size_t k = 0; k + 1 < given_st_.count; k += 2) {
      out.push_back(r.num(given_st_.first + k));
      out.push_back(r.num(given_st_.first + k + 1));
    }
    // An odd count fits no class: none are handed over.
    if (given_st_.count % 2 != 0) out.clear();
    return true;
  }
  if (!given_s_.given || !given_t_.given) return false;
  cls = given_s_.cls;
  for (std::size_t k = 0; k < given_s_.count && k < given_t_.count; ++k) {
    out.push_back(r.num(given_s_.first + k));
    out.push_back(r.num(given_t_.first + k));
  }
  // "s" and "t" of other classes or counts fit no class.
  if (given_s_.cls != given_t_.cls || given_s_.count != given_t_.count) out.clear();
  return true;
}

GridSink Emitter::grid_writer(const Request& r, const Vertices& vs, const Colours& cs, bool& ok) {
  ok = true;
  SurfaceValues st;
  st_given_ = false;
  st_told_ = false;
  if (wants_values()) {
    // "st", or "s" and "t" of one class, two numbers a value.
    const auto cls = [](CsClass c) {
      switch (c) {
        case CsClass::constant:
          return SurfaceColours::Class::constant;
        case CsClass::uniform:
          return SurfaceColours::Class::uniform;
        case CsClass::vertex:
          return SurfaceColours::Class::vertex;
        case CsClass::varying:
        case CsClass::facevarying:
          break;
      }
      return SurfaceColours::Class::varying;
    };
    CsClass given = CsClass::varying;
    st_given_ = given_st(r, given, gst_);
    if (st_given_) {
      st.cls = cls(given);
      st.count = gst_.size() / 2;
    }
    st.values = gst_.data();
  }
  return GridSink(
      [this, &r, &vs, &cs, &ok](const Grid& g) {
        if (ok && !stopped()) ok = write_grid(r, vs, cs, g);
      },
      wants_values(), st);
}

bool Emitter::grid_fits(const Grid& g) const {
  for (std::size_t k = 0; k + 2 < g.p.size(); k += 3) {
    const double in[4] = {g.p[k], g.p[k + 1], g.p[k + 2], 1.0};
    double out[3];
    if (!world_point(in, out)) return false;
  }
  return true;
}

bool Emitter::points_fit(const double* p, std::size_t count) const {
  for (std::size_t k = 0; k < count; ++k) {
    const double in[4] = {p[3 * k], p[3 * k + 1], p[3 * k + 2], 1.0};
    double out[3];
    if (!world_point(in, out)) return false;
  }
  return true;
}

// Like write_grid, but every point is computed (a limit point is no control
// point) and the triangles are the face's own.
// TODO(mesh formats): f.id numbers each limit point within the mesh (a
// control corner is its vertex index, points inside an edge and inside the
// face follow), the same number and bits in every face that shares it: the
// ids to give shared points once points are shared. Here each face's points
// are indexed within the face.
bool Emitter::write_subdivision_face(const Request& r, const Colours& cs, const SubdivisionFace& f,
                                     bool first) {
  if (dry) return true;  // placed where the object is instanced
  const std::size_t count = f.p.size() / 3;
  pts_.clear();
  pxyz_.clear();
  ptext_.clear();
  pbuf_ = &ptext_;
  wp_.clear();
  for (std::size_t k = 0; k < count; ++k) {
    const double in[4] = {f.p[3 * k], f.p[3 * k + 1], f.p[3 * k + 2], 1.0};
    double out[3];
    if (!world_point(in, out)) {
      problems_.problem(r, r.name + ": a point is not a finite 32-bit float in world space");
      return false;
    }
    for (int d = 0; d < 3; ++d) wp_.push_back(static_cast<float>(out[d]));
    pts_.push_back(computed_text(out));
    point_floats(out);
  }
  // One primitive for the whole mesh: a face's points are numbered as the
  // mesh numbers them, so the faces share their edges' points.
  start_primitive(r, count, first ? 0 : 1);
  ids_ = &f.id;
  no_values();
  if (values_) {
    if (first) flip_known_ = false;
    if (f.n.size() == 3 * count) {
      normal_matrix();
      pn_.resize(3 * count);
      for (std::size_t k = 0; k < count; ++k) world_normal(&f.n[3 * k], &pn_[3 * k]);
      if (!flip_known_) {
        tris_.assign(f.triangles.begin(), f.triangles.end());
        decide_flip(tris_);
      }
      if (flip_) {
        for (float& x : pn_) x = -x + 0.0f;
      }
      has_n_ = true;
    }
    // A face's own (u, v) unless the mesh gives "st".
    if (f.uv.size() == 2 * count) {
      pst_.resize(2 * count);
      for (std::size_t k = 0; k < 2 * count; ++k) pst_[k] = static_cast<float>(f.uv[k]);
      has_st_ = true;
    }
    if (!f.c.empty() && f.c.size() == 3 * count) {
      prgb_.resize(3 * count);
      for (std::size_t k = 0; k < 3 * count; ++k) prgb_[k] = static_cast<float>(f.c[k]);
      has_rgb_ = true;
    }
  }
  clabels_.clear();
  clabel_of_.clear();
  if (!f.c.empty()) {
    for (std::size_t k = 0; k < count; ++k) {
      char buf[3][24];
      std::string_view t[3];
      for (int d = 0; d < 3; ++d) {
        t[d] = {buf[d], format_number(f.c[3 * k + static_cast<std::size_t>(d)], buf[d])};
      }
      const std::string l = make_label(t);
      clabel_of_.push_back(
          {static_cast<std::uint32_t>(clabels_.size()), static_cast<std::uint32_t>(l.size())});
      clabels_.append(l.data(), l.size());
    }
  }
  std::string_view whole = colour();
  if (cs.given && f.uniform >= 0) whole = label(cs, static_cast<std::size_t>(f.uniform));
  auto same = [&](std::size_t a, std::size_t b) {
    return wp_[3 * a] == wp_[3 * b] && wp_[3 * a + 1] == wp_[3 * b + 1] &&
           wp_[3 * a + 2] == wp_[3 * b + 2];
  };
  for (std::size_t t = 0; t + 2 < f.triangles.size(); t += 3) {
    const auto a = static_cast<std::size_t>(f.triangles[t]);
    const auto b = static_cast<std::size_t>(f.triangles[t + 1]);
    const auto c = static_cast<std::size_t>(f.triangles[t + 2]);
    if (same(a, b) || same(b, c) || same(a, c)) continue;
    const std::string_view lab =
        clabel_of_.empty()
            ? whole
            : std::string_view(clabels_.data() + clabel_of_[a].off, clabel_of_[a].len);
    triangle(a, b, c, lab);
  }
  return true;
}

}  // namespace trisplit::rib
