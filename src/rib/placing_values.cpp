// The values the points of a primitive carry for the writers that take
// them: given normals, texture coordinates and colours, a grid's and a
// subdivision face's, turned into world space and onto the outside.
#include <cmath>
#include <cstring>
#include <utility>

#include "rib/placing.hpp"
#include "rib/subdivision.hpp"

namespace trisplit::rib {

void Emitter::given_values(const Request& r, const Colours& cs, std::size_t faces,
                           std::size_t corners) {
  if (!values_ || dry) return;  // place() left the points without values
  no_values();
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

void Emitter::subdivision_values(const SubdivisionFace& f, std::size_t count, bool first) {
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
  // Its texture coordinates: the face's own (u, v), or the mesh's "st".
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

}  // namespace trisplit::rib
