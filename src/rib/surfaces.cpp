#include "rib/surfaces.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>
#include <utility>

#include "rib/geometry.hpp"

namespace trisplit::rib {

namespace {

constexpr double kPi = 3.14159265358979323846;

int clamp_detail(int detail) {
  return std::clamp(detail, 1, 1024);
}

// max(1, ceil(minimum * |sweep| / 360 - 1e-9)), |sweep| <= 360.
int sweep_cells(int minimum, double sweep) {
  double x = std::ceil(minimum * std::fabs(sweep) / 360.0 - 1e-9);
  return x < 1 ? 1 : static_cast<int>(x);
}

// a + j (b - a) / n, the product first; exactly a at j = 0 and b at j = n.
double angle_at(double a, double b, int j, int n) {
  if (j == 0) return a;
  if (j == n) return b;
  return a + (j * (b - a)) / n;
}

// a + v (b - a) with v = j / n; exactly a at j = 0 and b at j = n.
double lerp_at(double a, double b, int j, int n) {
  if (j == 0) return a;
  if (j == n) return b;
  double v = static_cast<double>(j) / n;
  return a + v * (b - a);
}

double clamp_sweep(double sweep) {
  return std::fabs(sweep) > 360.0 ? std::copysign(360.0, sweep) : sweep;
}

bool all_finite(const double* v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

std::string name(std::string_view request) {
  return std::string(request);
}

std::string problem(std::string_view request, const std::string& what) {
  return name(request) + ": " + what;
}

const char* class_name(SurfaceColours::Class c) {
  switch (c) {
    case SurfaceColours::Class::uniform:
      return "uniform";
    case SurfaceColours::Class::varying:
      return "varying";
    case SurfaceColours::Class::vertex:
      return "vertex";
    default:
      return "constant";
  }
}

std::string colours_text(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " colour" : " colours");
}

bool uses_colours(const SurfaceColours& cs) {
  return cs.cls == SurfaceColours::Class::uniform || cs.cls == SurfaceColours::Class::varying ||
         cs.cls == SurfaceColours::Class::vertex;
}

// Checks the count of "Cs" against what its class needs, and its numbers.
std::string check_colours(std::string_view request, const SurfaceColours& cs, std::size_t uniform_n,
                          std::size_t varying_n, std::size_t vertex_n) {
  if (!uses_colours(cs)) return {};
  std::size_t need = cs.cls == SurfaceColours::Class::uniform   ? uniform_n
                     : cs.cls == SurfaceColours::Class::varying ? varying_n
                                                                : vertex_n;
  if (cs.count != need)
    return problem(request, "\"Cs\" has " + colours_text(cs.count) + "; " + class_name(cs.cls) +
                                " needs " + std::to_string(need));
  if (need > 0 && (cs.values == nullptr || !all_finite(cs.values, 3 * need)))
    return problem(request, "a \"Cs\" number is not finite");
  return {};
}

// The points of "Pw": finite, no weight of 0. Sets `rational` when a weight is
// not exactly 1.
std::string check_points(std::string_view request, const double* pw, std::size_t count,
                         bool& rational) {
  rational = false;
  if (count > 0 && (pw == nullptr || !all_finite(pw, 4 * count)))
    return problem(request, "a point number is not finite");
  for (std::size_t i = 0; i < count; ++i) {
    double w = pw[4 * i + 3];
    if (w == 0) return problem(request, "a \"Pw\" weight is 0");
    if (w != 1) rational = true;
  }
  return {};
}

void set_size(Grid& g, int nu, int nv) {
  g.nu = nu;
  g.nv = nv;
  g.p.resize(static_cast<std::size_t>(nu + 1) * static_cast<std::size_t>(nv + 1) * 3);
}

// Colours interpolated bilinearly over a grid whose points lie, along u, in
// the colour columns cu0[i]..cu1[i] at fraction fu[i], and along v likewise;
// colour (a, b) is values[a + ncu b]. A point at a fraction of exactly 0 or 1
// both ways takes its colour as given and is marked in c_source.
struct ColourAxis {
  std::vector<double> f;
  std::vector<std::int64_t> c0, c1;
  void resize(std::size_t n) {
    f.resize(n);
    c0.resize(n);
    c1.resize(n);
  }
  // Fractions i/n between colour columns a and b.
  void simple(int n, std::int64_t a, std::int64_t b) {
    resize(static_cast<std::size_t>(n) + 1);
    for (std::size_t i = 0; i < f.size(); ++i) {
      f[i] = i + 1 == f.size() ? 1.0 : static_cast<double>(i) / n;
      c0[i] = a;
      c1[i] = b;
    }
  }
};

void bilinear_colours(Grid& g, const double* values, std::int64_t ncu, const ColourAxis& au,
                      const ColourAxis& av) {
  const std::size_t cols = static_cast<std::size_t>(g.nu + 1);
  const std::size_t rows = static_cast<std::size_t>(g.nv + 1);
  const std::size_t points = cols * rows;
  g.c.resize(points * 3);
  g.c_source.assign(points, -1);
  std::size_t k = 0;
  for (std::size_t j = 0; j < rows; ++j) {
    double fv = av.f[j];
    for (std::size_t i = 0; i < cols; ++i, ++k) {
      double fu = au.f[i];
      double* out = &g.c[3 * k];
      bool cu_exact = fu == 0 || fu == 1;
      bool cv_exact = fv == 0 || fv == 1;
      if (cu_exact && cv_exact) {
        std::int64_t a = fu == 0 ? au.c0[i] : au.c1[i];
        std::int64_t b = fv == 0 ? av.c0[j] : av.c1[j];
        std::int64_t idx = a + ncu * b;
        std::memcpy(out, values + 3 * idx, 3 * sizeof(double));
        g.c_source[k] = static_cast<std::int32_t>(idx);
        continue;
      }
      const double* c00 = values + 3 * (au.c0[i] + ncu * av.c0[j]);
      const double* c10 = values + 3 * (au.c1[i] + ncu * av.c0[j]);
      const double* c01 = values + 3 * (au.c0[i] + ncu * av.c1[j]);
      const double* c11 = values + 3 * (au.c1[i] + ncu * av.c1[j]);
      double w00 = (1 - fu) * (1 - fv), w10 = fu * (1 - fv), w01 = (1 - fu) * fv, w11 = fu * fv;
      for (int d = 0; d < 3; ++d)
        out[d] = w00 * c00[d] + w10 * c10[d] + w01 * c01[d] + w11 * c11[d];
    }
  }
}

// Whether the sink's texture coordinates fit their class (counts as
// check_colours() has them) and are finite.
bool st_fits(const SurfaceValues& st, std::size_t uniform_n, std::size_t varying_n,
             std::size_t vertex_n) {
  std::size_t need = 0;
  switch (st.cls) {
    case SurfaceColours::Class::none:
      return false;
    case SurfaceColours::Class::constant:
      need = 1;
      break;
    case SurfaceColours::Class::uniform:
      need = uniform_n;
      break;
    case SurfaceColours::Class::varying:
      need = varying_n;
      break;
    case SurfaceColours::Class::vertex:
      need = vertex_n;
      break;
  }
  return st.count == need && need > 0 && st.values != nullptr && all_finite(st.values, 2 * need);
}

// Every point of the grid the same texture coordinates, value k.
void one_st(Grid& g, const SurfaceValues& st, std::size_t k) {
  g.st.resize(g.p.size() / 3 * 2);
  for (std::size_t i = 0; i < g.st.size(); i += 2) {
    g.st[i] = st.values[2 * k];
    g.st[i + 1] = st.values[2 * k + 1];
  }
}

// Texture coordinates interpolated bilinearly, as bilinear_colours() does
// colours.
void bilinear_st(Grid& g, const double* values, std::int64_t ncu, const ColourAxis& au,
                 const ColourAxis& av) {
  const std::size_t cols = static_cast<std::size_t>(g.nu + 1);
  const std::size_t rows = static_cast<std::size_t>(g.nv + 1);
  g.st.resize(2 * cols * rows);
  std::size_t k = 0;
  for (std::size_t j = 0; j < rows; ++j) {
    const double fv = av.f[j];
    for (std::size_t i = 0; i < cols; ++i, ++k) {
      const double fu = au.f[i];
      const double* c00 = values + 2 * (au.c0[i] + ncu * av.c0[j]);
      const double* c10 = values + 2 * (au.c1[i] + ncu * av.c0[j]);
      const double* c01 = values + 2 * (au.c0[i] + ncu * av.c1[j]);
      const double* c11 = values + 2 * (au.c1[i] + ncu * av.c1[j]);
      for (int d = 0; d < 2; ++d) {
        g.st[2 * k + static_cast<std::size_t>(d)] = (1 - fu) * (1 - fv) * c00[d] +
                                                    fu * (1 - fv) * c10[d] +
                                                    (1 - fu) * fv * c01[d] + fu * fv * c11[d];
      }
    }
  }
}

// ---------------------------------------------------------------- normals

// The unit normal along du x dv; false where it has no direction: one of
// them vanishes, they are parallel, or a number is not finite.
bool normal_of(const double* du, const double* dv, double* out) {
  const double c[3] = {du[1] * dv[2] - du[2] * dv[1], du[2] * dv[0] - du[0] * dv[2],
                       du[0] * dv[1] - du[1] * dv[0]};
  const double len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  const double scale =
      du[0] * du[0] + du[1] * du[1] + du[2] * du[2] + dv[0] * dv[0] + dv[1] * dv[1] + dv[2] * dv[2];
  if (!(len > 1e-10 * scale) || !std::isfinite(scale)) return false;
  const double inv = 1 / len;
  for (int d = 0; d < 3; ++d) out[d] = c[d] * inv + 0.0;
  return true;
}

// Where the derivatives at (u, v) give no normal: the normal a little way
// into the surface, which tends to the limit as the step shrinks. `derivs`
// (u, v, du, dv) evaluates anywhere in [u0, u1] x [v0, v1]; each parameter
// steps away from the end it stands at.
template <class Derivs>
void limit_normal(const Derivs& derivs, double u, double v, double u0, double u1, double v0,
                  double v1, double* out) {
  for (const double step : {1e-7, 1e-5, 1e-3, 1e-2}) {
    const double su = (u1 - u0) * step, sv = (v1 - v0) * step;
    const double uu = u + su <= u1 ? u + su : u - su;
    const double vv = v + sv <= v1 ? v + sv : v - sv;
    double du[3], dv[3];
    derivs(uu, vv, du, dv);
    if (normal_of(du, dv, out)) return;
  }
  out[0] = 0;
  out[1] = 0;
  out[2] = 1;  // no direction anywhere near: a surface of no area
}

// The normal at (u, v) from its derivatives there, or their limit.
template <class Derivs>
void surface_normal(const Derivs& derivs, double u, double v, double u0, double u1, double v0,
                    double v1, const double* du, const double* dv, double* out) {
  if (!normal_of(du, dv, out)) limit_normal(derivs, u, v, u0, u1, v0, v1, out);
}

// ---------------------------------------------------------------- quadrics

struct QuadricKind {
  const char* name;
  std::size_t count;
};
constexpr QuadricKind kQuadrics[] = {{"Sphere", 4}, {"Cylinder", 4},   {"Cone", 3},
                                     {"Disk", 3},   {"Paraboloid", 4}, {"Hyperboloid", 7},
                                     {"Torus", 5}};

double sphere_phi(double z, double a) {
  if (z <= -a) return -90.0;
  if (z >= a) return 90.0;
  return std::asin(z / a) * (180.0 / kPi);
}

// ---------------------------------------------------------------- patches

// Basis weights a(t) = T B for t = i/n, i = 0..n, 4 a row; kept between
// calls while the same basis and n come back.
struct WeightTable {
  double m[16];
  int n = -1;
  std::vector<double> w;
  std::vector<double> dw;  // the weights' derivatives, T' B
};

struct WeightCache {
  WeightTable slot[4];
  int next = 0;

  // The slot holding (b, n), filled if need be; never the slot `keep`.
  int find(const Basis& b, int n, int keep) {
    for (int i = 0; i < 4; ++i)
      if (slot[i].n == n && std::memcmp(slot[i].m, b.m, sizeof b.m) == 0) return i;
    int victim = next == keep ? (next + 1) & 3 : next;
    next = (victim + 1) & 3;
    WeightTable& e = slot[victim];
    e.n = -1;
    e.w.resize(static_cast<std::size_t>(n + 1) * 4);
    e.dw.resize(e.w.size());
    for (int i = 0; i <= n; ++i) {
      double t = i == n ? 1.0 : static_cast<double>(i) / n;
      double tt[4] = {t * t * t, t * t, t, 1.0};
      double* row = e.w.data() + 4 * i;
      for (int k = 0; k < 4; ++k)
        row[k] = tt[0] * b.m[k] + tt[1] * b.m[4 + k] + tt[2] * b.m[8 + k] + tt[3] * b.m[12 + k];
      const double dt[3] = {3 * t * t, 2 * t, 1.0};
      double* drow = e.dw.data() + 4 * i;
      for (int k = 0; k < 4; ++k)
        drow[k] = dt[0] * b.m[k] + dt[1] * b.m[4 + k] + dt[2] * b.m[8 + k];
    }
    std::memcpy(e.m, b.m, sizeof e.m);
    e.n = n;
    return victim;
  }
};

thread_local WeightCache weight_cache;

// The weights of both directions at n cells; valid until the next call.
void basis_weights(const Basis& ub, const Basis& vb, int n, const double*& wu, const double*& wv) {
  int u = weight_cache.find(ub, n, -1);
  int v = weight_cache.find(vb, n, u);
  wu = weight_cache.slot[u].w.data();
  wv = weight_cache.slot[v].w.data();
}

// Their derivatives, as basis_weights() left them.
void basis_derivatives(const Basis& ub, const Basis& vb, int n, const double*& dwu,
                       const double*& dwv) {
  int u = weight_cache.find(ub, n, -1);
  int v = weight_cache.find(vb, n, u);
  dwu = weight_cache.slot[u].dw.data();
  dwv = weight_cache.slot[v].dw.data();
}

// A cubic basis' weights and their derivatives at any t.
void cubic_weights(const Basis& b, double t, double* w, double* dw) {
  const double tt[4] = {t * t * t, t * t, t, 1.0};
  const double dt[3] = {3 * t * t, 2 * t, 1.0};
  for (int k = 0; k < 4; ++k) {
    w[k] = tt[0] * b.m[k] + tt[1] * b.m[4 + k] + tt[2] * b.m[8 + k] + tt[3] * b.m[12 + k];
    dw[k] = dt[0] * b.m[k] + dt[1] * b.m[4 + k] + dt[2] * b.m[8 + k];
  }
}

// A point's derivatives from its sums (x y z w each): those of x y z, or
// for a rational surface, whose point is A / w, (A' - P w') / w.
void rational_derivatives(const double* a, const double* au, const double* av, double* du,
                          double* dv, bool rational = true) {
  if (!rational) {
    for (int d = 0; d < 3; ++d) {
      du[d] = au[d];
      dv[d] = av[d];
    }
    return;
  }
  const double w = a[3];
  for (int d = 0; d < 3; ++d) {
    const double p = a[d] / w;
    du[d] = (au[d] - p * au[3]) / w;
    dv[d] = (av[d] - p * av[3]) / w;
  }
}

// Control records of one bicubic patch: x y z [w] [r g b], colours multiplied
// by w where the patch is rational.
struct Records {
  bool rational = false;
  bool colour = false;  // vertex colours follow the points
  int stride() const { return 3 + (rational ? 1 : 0) + (colour ? 3 : 0); }
};

void gather_record(const Records& r, const double* pw, const double* cs, std::int64_t idx,
                   double* out) {
  const double* p = pw + 4 * idx;
  out[0] = p[0];
  out[1] = p[1];
  out[2] = p[2];
  int o = 3;
  if (r.rational) out[o++] = p[3];
  if (r.colour) {
    const double* c = cs + 3 * idx;
    double w = r.rational ? p[3] : 1.0;
    for (int d = 0; d < 3; ++d) out[o + d] = r.rational ? w * c[d] : c[d];
  }
}

// Writes the point (and colour) of grid point k from an evaluated record;
// adds 0 * each number to `nan`, which stays 0 while they are all finite.
// Adding +0 turns a computed -0 into 0 and changes nothing else.
template <bool Rational, bool Colour>
inline void store_record(const double* v, double* p, double* c, std::size_t k, double& nan) {
  constexpr int C = Rational ? 4 : 3;  // where the colour starts in v
  const double inv = Rational ? v[3] : 1.0;
  p += 3 * k;
  for (int d = 0; d < 3; ++d) p[d] = (Rational ? v[d] / inv : v[d]) + 0.0;
  nan += 0 * p[0] + 0 * p[1] + 0 * p[2];
  if constexpr (Colour) {
    c += 3 * k;
    for (int d = 0; d < 3; ++d) c[d] = (Rational ? v[C + d] / inv : v[C + d]) + 0.0;
    nan += 0 * c[0] + 0 * c[1] + 0 * c[2];
  }
}

constexpr int kMaxStride = 7;

// One bicubic patch: rec holds 16 records (u fastest), wu and wv the weights.
// False when a number came out not finite.
template <bool Rational, bool Colour>
bool eval_bicubic(const double* rec, const double* wu, int nu, const double* wv, int nv, Grid& g) {
  constexpr int S = 3 + (Rational ? 1 : 0) + (Colour ? 3 : 0);
  double* p = g.p.data();
  double* c = Colour ? g.c.data() : nullptr;
  double nan = 0;
  std::size_t k = 0;
  for (int j = 0; j <= nv; ++j) {
    const double* b = wv + 4 * j;
    double q[4][S];
    for (int i = 0; i < 4; ++i)
      for (int d = 0; d < S; ++d)
        q[i][d] = b[0] * rec[S * i + d] + b[1] * rec[S * (i + 4) + d] +
                  b[2] * rec[S * (i + 8) + d] + b[3] * rec[S * (i + 12) + d];
    for (int i = 0; i <= nu; ++i, ++k) {
      const double* a = wu + 4 * i;
      double v[S];
      for (int d = 0; d < S; ++d)
        v[d] = a[0] * q[0][d] + a[1] * q[1][d] + a[2] * q[2][d] + a[3] * q[3][d];
      store_record<Rational, Colour>(v, p, c, k, nan);
    }
  }
  return nan == 0;
}

bool basis_finite(const Basis& b) {
  return all_finite(b.m, 16);
}

// Everything one patch of a Patch or a PatchMesh needs, fixed per primitive.
struct PatchSetup {
  bool bicubic = false;
  Records rec;
  const double* pw = nullptr;
  const SurfaceColours* cs = nullptr;
  int n = 1;  // cells each way (bicubic)
  const double* wu = nullptr;
  const double* wv = nullptr;
  const Basis* ubasis = nullptr;
  const Basis* vbasis = nullptr;
};

// What every patch of a Patch or PatchMesh shares: its points, its colours
// and, for bicubic patches, the grid size and the basis weights along it.
void prepare(PatchSetup& s, bool bicubic, const Basis& ubasis, const Basis& vbasis,
             const double* pw, const SurfaceColours& cs, int detail) {
  s.bicubic = bicubic;
  s.pw = pw;
  s.cs = &cs;
  s.rec.colour = cs.cls == SurfaceColours::Class::vertex;
  s.ubasis = &ubasis;
  s.vbasis = &vbasis;
  if (bicubic) {
    s.n = std::max(1, (clamp_detail(detail) + 1) / 2);
    basis_weights(ubasis, vbasis, s.n, s.wu, s.wv);
  }
}

// Evaluates one patch whose control points are idx[] (4 or 16, u fastest).
// Colours other than vertex are set by the caller. False when a number came
// out not finite.
bool eval_patch(const PatchSetup& s, const std::int64_t* idx, Grid& g) {
  g.uniform = -1;
  g.c.clear();
  g.c_source.clear();
  g.p_source.clear();
  if (!s.bicubic) {
    set_size(g, 1, 1);
    for (std::size_t k = 0; k < 4; ++k) {
      const double* p = s.pw + 4 * idx[k];
      double w = p[3];
      for (std::size_t d = 0; d < 3; ++d) g.p[3 * k + d] = s.rec.rational ? p[d] / w + 0.0 : p[d];
    }
    if (!s.rec.rational) g.p_source.assign(idx, idx + 4);
    if (s.rec.colour) {
      // Each corner is a control point: its colour is the one given.
      g.c.resize(12);
      g.c_source.resize(4);
      for (std::size_t k = 0; k < 4; ++k) {
        std::memcpy(&g.c[3 * k], s.cs->values + 3 * idx[k], 3 * sizeof(double));
        g.c_source[k] = static_cast<std::int32_t>(idx[k]);
      }
    }
    return all_finite(g.p.data(), 12);
  }
  set_size(g, s.n, s.n);
  if (s.rec.colour) g.c.resize(g.p.size());
  double rec[16 * kMaxStride];
  const int stride = s.rec.stride();
  for (int k = 0; k < 16; ++k)
    gather_record(s.rec, s.pw, s.cs ? s.cs->values : nullptr, idx[k], rec + stride * k);
  if (s.rec.rational)
    return s.rec.colour ? eval_bicubic<true, true>(rec, s.wu, s.n, s.wv, s.n, g)
                        : eval_bicubic<true, false>(rec, s.wu, s.n, s.wv, s.n, g);
  return s.rec.colour ? eval_bicubic<false, true>(rec, s.wu, s.n, s.wv, s.n, g)
                      : eval_bicubic<false, false>(rec, s.wu, s.n, s.wv, s.n, g);
}

// The normals and (u, v) of a patch evaluated by eval_patch, whose (u, v)
// runs over [u0, u1] x [v0, v1] of the whole surface: from the same weights
// that placed its points, with their derivatives.
void smooth_patch(const PatchSetup& s, const std::int64_t* idx, Grid& g, double u0, double u1,
                  double v0, double v1) {
  const int order = s.bicubic ? 4 : 2;
  double rec[16][4];
  for (int k = 0; k < order * order; ++k) {
    const double* p = s.pw + 4 * idx[k];
    for (int d = 0; d < 4; ++d) rec[k][d] = p[d];
  }
  const bool rational = s.rec.rational;
  // Weights and derivatives along one direction at any t.
  const auto weights = [&](const Basis* b, double t, double* w, double* dw) {
    if (order == 4) {
      cubic_weights(*b, t, w, dw);
    } else {
      w[0] = 1 - t;
      w[1] = t;
      dw[0] = -1;
      dw[1] = 1;
    }
  };
  // The derivatives at any (u, v) of this patch, from its sums.
  const auto at = [&](const double* wu, const double* dwu, const double* wv, const double* dwv,
                      double* du, double* dv) {
    double a[4] = {0, 0, 0, 0}, au[4] = {0, 0, 0, 0}, av[4] = {0, 0, 0, 0};
    for (int b = 0; b < order; ++b) {
      for (int i = 0; i < order; ++i) {
        const double* r = rec[i + order * b];
        for (int d = 0; d < 4; ++d) {
          a[d] += wu[i] * wv[b] * r[d];
          au[d] += dwu[i] * wv[b] * r[d];
          av[d] += wu[i] * dwv[b] * r[d];
        }
      }
    }
    rational_derivatives(a, au, av, du, dv, rational);
  };
  const auto derivs = [&](double u, double v, double* du, double* dv) {
    double wu[4], dwu[4], wv[4], dwv[4];
    weights(s.ubasis, u, wu, dwu);
    weights(s.vbasis, v, wv, dwv);
    at(wu, dwu, wv, dwv, du, dv);
  };
  const std::size_t cols = static_cast<std::size_t>(g.nu) + 1;
  const std::size_t points = cols * (static_cast<std::size_t>(g.nv) + 1);
  g.n.resize(3 * points);
  g.uv.resize(2 * points);
  const double* twu = nullptr;
  const double* twv = nullptr;
  const double* tdwu = nullptr;
  const double* tdwv = nullptr;
  if (order == 4) {
    twu = s.wu;
    twv = s.wv;
    basis_derivatives(*s.ubasis, *s.vbasis, s.n, tdwu, tdwv);
  }
  std::size_t k = 0;
  for (int j = 0; j <= g.nv; ++j) {
    const double v = j == g.nv ? 1.0 : static_cast<double>(j) / g.nv;
    double lwv[4], ldwv[4];
    if (order == 2) weights(nullptr, v, lwv, ldwv);
    const double* wv = order == 4 ? twv + 4 * j : lwv;
    const double* dwv = order == 4 ? tdwv + 4 * j : ldwv;
    // The rows combined along v once, for every point of the row.
    double q[4][4] = {}, qv[4][4] = {};
    for (int i = 0; i < order; ++i) {
      for (int b = 0; b < order; ++b) {
        const double* r = rec[i + order * b];
        for (int d = 0; d < 4; ++d) {
          q[i][d] += wv[b] * r[d];
          qv[i][d] += dwv[b] * r[d];
        }
      }
    }
    for (int i = 0; i <= g.nu; ++i, ++k) {
      const double u = i == g.nu ? 1.0 : static_cast<double>(i) / g.nu;
      double lwu[4], ldwu[4];
      if (order == 2) weights(nullptr, u, lwu, ldwu);
      const double* wu = order == 4 ? twu + 4 * i : lwu;
      const double* dwu = order == 4 ? tdwu + 4 * i : ldwu;
      double a[4] = {0, 0, 0, 0}, au[4] = {0, 0, 0, 0}, av[4] = {0, 0, 0, 0};
      for (int c = 0; c < order; ++c) {
        for (int d = 0; d < 4; ++d) {
          a[d] += wu[c] * q[c][d];
          au[d] += dwu[c] * q[c][d];
          av[d] += wu[c] * qv[c][d];
        }
      }
      double du[3], dv[3];
      rational_derivatives(a, au, av, du, dv, rational);
      surface_normal(derivs, u, v, 0, 1, 0, 1, du, dv, &g.n[3 * k]);
      g.uv[2 * k] = u0 + u * (u1 - u0);
      g.uv[2 * k + 1] = v0 + v * (v1 - v0);
    }
  }
}

// Vertex texture coordinates of a patch evaluated by eval_patch: its control
// points' own, combined by the weights that placed the points (for a
// rational patch, with the points' weights, as vertex colours are).
void patch_vertex_st(const PatchSetup& s, const std::int64_t* idx, const double* values, Grid& g) {
  const int order = s.bicubic ? 4 : 2;
  const std::size_t cols = static_cast<std::size_t>(g.nu) + 1;
  g.st.resize(2 * cols * (static_cast<std::size_t>(g.nv) + 1));
  std::size_t k = 0;
  for (int j = 0; j <= g.nv; ++j) {
    const double v = j == g.nv ? 1.0 : static_cast<double>(j) / g.nv;
    const double lv[2] = {1 - v, v};
    const double* wv = order == 4 ? s.wv + 4 * j : lv;
    for (int i = 0; i <= g.nu; ++i, ++k) {
      const double u = i == g.nu ? 1.0 : static_cast<double>(i) / g.nu;
      const double lu[2] = {1 - u, u};
      const double* wu = order == 4 ? s.wu + 4 * i : lu;
      double sum[3] = {0, 0, 0};
      for (int b = 0; b < order; ++b) {
        for (int a = 0; a < order; ++a) {
          const std::int64_t c = idx[a + order * b];
          const double w = wu[a] * wv[b] * (s.rec.rational ? s.pw[4 * c + 3] : 1.0);
          sum[0] += w * values[2 * c];
          sum[1] += w * values[2 * c + 1];
          sum[2] += w;
        }
      }
      const double div = s.rec.rational ? sum[2] : 1.0;
      g.st[2 * k] = sum[0] / div;
      g.st[2 * k + 1] = sum[1] / div;
    }
  }
}

// What is wrong with an evaluated grid, given whether all its numbers came
// out finite: nullptr when they did.
const char* grid_problem(bool ok, const Grid& g) {
  if (ok) return nullptr;
  return all_finite(g.p.data(), g.p.size()) ? "a colour is not finite" : "a point is not finite";
}

// The largest sum of |weights| over the parameters of a weight table.
double weight_l1(const double* w, int n) {
  double most = 0;
  for (int i = 0; i <= n; ++i)
    most = std::max(most, std::fabs(w[4 * i]) + std::fabs(w[4 * i + 1]) + std::fabs(w[4 * i + 2]) +
                              std::fabs(w[4 * i + 3]));
  return most;
}

// True when no patch of a PatchMesh can compute a number that is not finite:
// no weights (so no division), and every sum bounded far below overflow.
bool cannot_overflow(const PatchSetup& s, std::size_t count) {
  if (s.rec.rational) return false;
  double most = 0;
  for (std::size_t k = 0; k < count; ++k)
    for (std::size_t d = 0; d < 3; ++d) most = std::max(most, std::fabs(s.pw[4 * k + d]));
  const SurfaceColours& cs = *s.cs;
  if (cs.cls == SurfaceColours::Class::varying || cs.cls == SurfaceColours::Class::vertex)
    for (std::size_t k = 0; k < 3 * cs.count; ++k) most = std::max(most, std::fabs(cs.values[k]));
  double gain = s.bicubic ? weight_l1(s.wu, s.n) * weight_l1(s.wv, s.n) : 1.0;
  return most * gain < 1e300;
}

// ---------------------------------------------------------------- NURBS

// Nonzero B-spline basis functions of span k at t (The NURBS Book, A2.2):
// out[0..order-1] for control points k-order+1 .. k.
void bspline_basis(const double* knots, std::int64_t k, int order, double t, double* out,
                   double* left, double* right) {
  out[0] = 1.0;
  for (int j = 1; j < order; ++j) {
    left[j] = t - knots[k + 1 - j];
    right[j] = knots[k + j] - t;
    double saved = 0.0;
    for (int r = 0; r < j; ++r) {
      double temp = out[r] / (right[r + 1] + left[j - r]);
      out[r] = saved + right[r + 1] * temp;
      saved = left[j - r] * temp;
    }
    out[j] = saved;
  }
}

// The derivatives of the basis functions bspline_basis() gives, from those
// of one order less.
void bspline_derivatives(const double* knots, std::int64_t k, int order, double t, double* out,
                         double* lower, double* left, double* right) {
  const int p = order - 1;
  if (p == 0) {
    out[0] = 0;
    return;
  }
  bspline_basis(knots, k, order - 1, t, lower, left, right);
  for (int r = 0; r <= p; ++r) {
    const std::int64_t i = k - p + r;  // the control point
    double d = 0;
    if (r >= 1) {
      const double span = knots[i + p] - knots[i];
      if (span != 0) d += lower[r - 1] / span;
    }
    if (r <= p - 1) {
      const double span = knots[i + p + 1] - knots[i + 1];
      if (span != 0) d -= lower[r] / span;
    }
    out[r] = p * d;
  }
}

// The parameters of one direction of a NuPatch grid.
struct NuAxis {
  int cells = 0;
  std::vector<double> t;                // cells + 1 parameters
  std::vector<std::int64_t> span;       // span of each parameter
  std::vector<std::int64_t> cell_span;  // span of each cell
  std::vector<double> basis;            // order numbers a parameter
  std::vector<double> dbasis;           // their derivatives, for normals
  double lo = 0, hi = 0;                // the range written
};

// Lays out the parameters; false when the range inside the knots is empty.
bool nu_axis(const NuDirection& d, int per_span, NuAxis& ax, bool smooth = false) {
  const double* k = d.knots;
  std::int64_t p = d.order - 1;
  double lo = std::max(d.min, k[p]);
  double hi = std::min(d.max, k[d.n]);
  if (!(lo < hi)) return false;
  ax.lo = lo;
  ax.hi = hi;
  ax.t.clear();
  ax.span.clear();
  ax.cell_span.clear();
  for (std::int64_t s = p; s < d.n; ++s) {
    double a = std::max(k[s], lo);
    double b = std::min(k[s + 1], hi);
    if (!(a < b)) continue;
    for (int i = 0; i < per_span; ++i) {
      ax.t.push_back(angle_at(a, b, i, per_span));
      ax.span.push_back(s);
      ax.cell_span.push_back(s);
    }
    if (b == hi) {
      ax.t.push_back(b);
      ax.span.push_back(s);
      break;
    }
  }
  ax.cells = static_cast<int>(ax.cell_span.size());
  int order = static_cast<int>(d.order);
  ax.basis.resize(ax.t.size() * static_cast<std::size_t>(order));
  std::vector<double> left(static_cast<std::size_t>(order)), right(static_cast<std::size_t>(order));
  for (std::size_t i = 0; i < ax.t.size(); ++i)
    bspline_basis(k, ax.span[i], order, ax.t[i], &ax.basis[i * static_cast<std::size_t>(order)],
                  left.data(), right.data());
  if (smooth) {
    std::vector<double> lower(static_cast<std::size_t>(order));
    ax.dbasis.resize(ax.basis.size());
    for (std::size_t i = 0; i < ax.t.size(); ++i)
      bspline_derivatives(k, ax.span[i], order, ax.t[i],
                          &ax.dbasis[i * static_cast<std::size_t>(order)], lower.data(),
                          left.data(), right.data());
  }
  return true;
}

// The surface's derivatives at grid point (i, j) from the bases of the axes
// (or, for a point off the grid, bases made for it): sums over the control
// points of the two spans.
struct NuBases {
  std::int64_t span_u, span_v;
  const double* bu;
  const double* dbu;
  const double* bv;
  const double* dbv;
};

// Everything the rows of a NuPatch grid are evaluated from.
struct NuSurface {
  const NuDirection* u = nullptr;
  const NuDirection* v = nullptr;
  const NuAxis* au = nullptr;
  const NuAxis* av = nullptr;
  const double* pw = nullptr;
  const double* colours = nullptr;  // vertex colours, or nullptr
  std::int64_t col_lo = 0;          // the control columns any row needs
  std::size_t cols = 0;
};

// The derivatives along u and v where the bases `b` are evaluated.
void nurbs_derivatives(const NuSurface& s, const NuBases& b, bool rational, double* du,
                       double* dv) {
  const int pu = static_cast<int>(s.u->order), pv = static_cast<int>(s.v->order);
  double a[4] = {0, 0, 0, 0}, au[4] = {0, 0, 0, 0}, av[4] = {0, 0, 0, 0};
  for (int y = 0; y < pv; ++y) {
    const std::int64_t row = b.span_v - (pv - 1) + y;
    for (int x = 0; x < pu; ++x) {
      const std::int64_t col = b.span_u - (pu - 1) + x;
      const double* p = s.pw + 4 * (row * s.u->n + col);
      const double w = b.bu[x] * b.bv[y], wu = b.dbu[x] * b.bv[y], wv = b.bu[x] * b.dbv[y];
      for (int d = 0; d < 4; ++d) {
        a[d] += w * p[d];
        au[d] += wu * p[d];
        av[d] += wv * p[d];
      }
    }
  }
  rational_derivatives(a, au, av, du, dv, rational);
}

// The normals and (u, v) of grid rows j0..j1 of the whole surface, into g
// from point k on.
void nurbs_smooth_rows(const NuSurface& s, bool rational, int j0, int j1, Grid& g, std::size_t k) {
  const NuAxis& au = *s.au;
  const NuAxis& av = *s.av;
  const int pu = static_cast<int>(s.u->order), pv = static_cast<int>(s.v->order);
  const std::size_t su = static_cast<std::size_t>(pu), sv = static_cast<std::size_t>(pv);
  std::vector<double> work(6 * std::max(su, sv));
  for (int j = j0; j <= j1; ++j) {
    const std::size_t jj = static_cast<std::size_t>(j);
    for (int i = 0; i <= au.cells; ++i, ++k) {
      const std::size_t ii = static_cast<std::size_t>(i);
      NuBases b{au.span[ii],         av.span[jj],        &au.basis[ii * su],
                &au.dbasis[ii * su], &av.basis[jj * sv], &av.dbasis[jj * sv]};
      double du[3], dv[3];
      nurbs_derivatives(s, b, rational, du, dv);
      // Off the grid the bases are made again, in the same spans.
      const double* ku = s.u->knots;
      const double* kv = s.v->knots;
      const auto derivs = [&](double tu, double tv, double* ou, double* ov) {
        double* w = work.data();
        double* bu = w;
        double* dbu = bu + su;
        double* bv = dbu + su;
        double* dbv = bv + sv;
        std::vector<double> lower(std::max(su, sv)), left(std::max(su, sv)),
            right(std::max(su, sv));
        bspline_basis(ku, b.span_u, pu, tu, bu, left.data(), right.data());
        bspline_derivatives(ku, b.span_u, pu, tu, dbu, lower.data(), left.data(), right.data());
        bspline_basis(kv, b.span_v, pv, tv, bv, left.data(), right.data());
        bspline_derivatives(kv, b.span_v, pv, tv, dbv, lower.data(), left.data(), right.data());
        nurbs_derivatives(s, NuBases{b.span_u, b.span_v, bu, dbu, bv, dbv}, rational, ou, ov);
      };
      const double tu = au.t[ii], tv = av.t[jj];
      surface_normal(derivs, tu, tv, std::max(ku[b.span_u], au.lo),
                     std::min(ku[b.span_u + 1], au.hi), std::max(kv[b.span_v], av.lo),
                     std::min(kv[b.span_v + 1], av.hi), du, dv, &g.n[3 * k]);
      g.uv[2 * k] = i == au.cells ? 1.0 : (tu - au.lo) / (au.hi - au.lo);
      g.uv[2 * k + 1] = j == av.cells ? 1.0 : (tv - av.lo) / (av.hi - av.lo);
    }
  }
}

// Grid rows j0..j1 of the whole surface into g from point k on. Each row
// first combines, along v, the control columns it needs (as homogeneous
// records: x y z [w] [r g b], colours times w), then each point combines
// order_u of them with the u basis of its column, computed once for the
// whole surface. `q` is scratch. Adds 0 * every number to `nan`.
template <bool Rational, bool Colour>
void eval_nurbs_rows(const NuSurface& s, int j0, int j1, Grid& g, std::size_t k,
                     std::vector<double>& q, double& nan) {
  constexpr int S = 3 + (Rational ? 1 : 0) + (Colour ? 3 : 0);
  const NuAxis& au = *s.au;
  const NuAxis& av = *s.av;
  const int pu = static_cast<int>(s.u->order), pv = static_cast<int>(s.v->order);
  q.resize(s.cols * S);
  double* p = g.p.data();
  double* c = Colour ? g.c.data() : nullptr;
  for (int j = j0; j <= j1; ++j) {
    const double* bv = &av.basis[static_cast<std::size_t>(j) * static_cast<std::size_t>(pv)];
    const std::int64_t row0 = av.span[static_cast<std::size_t>(j)] - (pv - 1);
    std::fill(q.begin(), q.end(), 0.0);
    for (int b = 0; b < pv; ++b) {
      const double wb = bv[b];
      const std::size_t first = static_cast<std::size_t>((row0 + b) * s.u->n + s.col_lo);
      const double* src = s.pw + 4 * first;
      double* dst = q.data();
      for (std::size_t x = 0; x < s.cols; ++x, src += 4, dst += S) {
        for (int d = 0; d < 3; ++d) dst[d] += wb * src[d];
        if constexpr (Rational) dst[3] += wb * src[3];
        if constexpr (Colour) {
          constexpr int C = Rational ? 4 : 3;
          const double* cc = s.colours + 3 * (first + x);
          for (int d = 0; d < 3; ++d) dst[C + d] += wb * (Rational ? src[3] * cc[d] : cc[d]);
        }
      }
    }
    for (int i = 0; i <= au.cells; ++i, ++k) {
      const double* bu = &au.basis[static_cast<std::size_t>(i) * static_cast<std::size_t>(pu)];
      const double* src =
          &q[static_cast<std::size_t>(au.span[static_cast<std::size_t>(i)] - (pu - 1) - s.col_lo) *
             S];
      double val[S] = {};
      for (int a = 0; a < pu; ++a)
        for (int d = 0; d < S; ++d) val[d] += bu[a] * src[a * S + d];
      store_record<Rational, Colour>(val, p, c, k, nan);
    }
  }
}

// The largest sum of the basis values of a parameter, and the smallest; both
// 0 when some value is negative or not finite.
void basis_sums(const NuAxis& ax, std::size_t order, double& most, double& least) {
  most = 0;
  least = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < ax.t.size(); ++i) {
    double sum = 0;
    for (std::size_t a = 0; a < order; ++a) {
      const double b = ax.basis[i * order + a];
      if (!(b >= 0 && b <= 1e300)) {
        most = least = 0;
        return;
      }
      sum += b;
    }
    most = std::max(most, sum);
    least = std::min(least, sum);
  }
}

// True when no point or colour of a NuPatch can come out not finite: the
// bases are partitions of unity (sums near 1, no value negative), so a sum of
// records is bounded by the largest record; a rational point divides by at
// least the smallest weight.
bool nurbs_cannot_overflow(const NuSurface& s, std::size_t count, const SurfaceColours& cs,
                           bool rational) {
  double mu, lu, mv, lv;
  basis_sums(*s.au, static_cast<std::size_t>(s.u->order), mu, lu);
  basis_sums(*s.av, static_cast<std::size_t>(s.v->order), mv, lv);
  if (!(lu > 0.5 && lv > 0.5 && mu < 2 && mv < 2)) return false;
  double most = 0, least_w = std::numeric_limits<double>::infinity();
  const bool vertex = cs.cls == SurfaceColours::Class::vertex;
  for (std::size_t k = 0; k < count; ++k) {
    const double w = s.pw[4 * k + 3];
    if (!(w > 0)) return false;
    least_w = std::min(least_w, w);
    for (std::size_t d = 0; d < 3; ++d) {
      most = std::max(most, std::fabs(s.pw[4 * k + d]));
      if (vertex) most = std::max(most, std::fabs(w * cs.values[3 * k + d]));
    }
  }
  if (cs.cls == SurfaceColours::Class::varying)
    for (std::size_t k = 0; k < 3 * cs.count; ++k) most = std::max(most, std::fabs(cs.values[k]));
  if (!rational) least_w = 1;
  if (!(least_w > 1e-100)) return false;
  return most * mu * mv / (least_w * lu * lv) < 1e300;
}

// NURBS orders past this are refused. Modellers write orders 2 to 4, now and
// then up to 8 or so. The order is what makes a small NuPatch expensive: the
// basis of each grid parameter costs order^2, each point order_u records and
// each row order_v control rows, and the u basis is held for every column.
constexpr std::int64_t kMaxNuOrder = 32;

// Cells of a NuPatch direction, without building it (for the size check).
std::int64_t nu_cells(const NuDirection& d, int per_span) {
  const double* k = d.knots;
  std::int64_t p = d.order - 1;
  double lo = std::max(d.min, k[p]);
  double hi = std::min(d.max, k[d.n]);
  if (!(lo < hi)) return 0;
  std::int64_t spans = 0;
  for (std::int64_t s = p; s < d.n; ++s)
    if (std::max(k[s], lo) < std::min(k[s + 1], hi)) ++spans;
  return spans * per_span;
}

std::string check_direction(const char* which, const NuDirection& d) {
  const std::string n = std::string(which);
  if (d.order < 2)
    return "NuPatch: " + n + "order is " + std::to_string(d.order) + "; needs at least 2";
  if (d.order > kMaxNuOrder)
    return "NuPatch: " + n + "order " + std::to_string(d.order) + " is above the limit of " +
           std::to_string(kMaxNuOrder);
  if (d.n < d.order)
    return "NuPatch: n" + n + " is " + std::to_string(d.n) + ", below " + n + "order " +
           std::to_string(d.order);
  if (d.n > std::numeric_limits<std::int64_t>::max() - d.order)
    return "NuPatch: n" + n + " is too large";
  if (static_cast<std::uint64_t>(d.n + d.order) != d.knot_count)
    return "NuPatch: " + n + "knot has " + std::to_string(d.knot_count) + " numbers; needs " +
           std::to_string(d.n + d.order);
  if (d.knot_count > 0 && (d.knots == nullptr || !all_finite(d.knots, d.knot_count)))
    return "NuPatch: a " + n + "knot is not finite";
  for (std::size_t i = 1; i < d.knot_count; ++i)
    if (d.knots[i] < d.knots[i - 1]) return "NuPatch: " + n + "knot decreases";
  if (!std::isfinite(d.min) || !std::isfinite(d.max))
    return "NuPatch: " + n + "min or " + n + "max is not finite";
  return {};
}

// Points a NuPatch grid may have. The grid is handed over a strip at a time,
// so this no longer bounds memory; it bounds the work of one NuPatch, which
// is evaluated to its end even where the reader has stopped writing.
constexpr std::int64_t kMaxGridPoints = std::int64_t{1} << 22;

// Points a strip of a NuPatch grid holds, about (at least two rows): the
// memory of evaluating and writing a NuPatch, whatever the detail.
constexpr std::int64_t kStripPoints = std::int64_t{1} << 16;

// Points a row or column of a NuPatch grid may have: a strip holds two rows
// at least, and each direction keeps its basis for every row or column. Only
// a NuPatch of more than a thousand spans at a low detail comes near it.
constexpr std::int64_t kMaxLinePoints = std::int64_t{1} << 16;

}  // namespace

// ================================================================ bases

bool named_basis(std::string_view name_, Basis& out) {
  static const Basis bases[5] = {
      {{-1, 3, -3, 1, 3, -6, 3, 0, -3, 3, 0, 0, 1, 0, 0, 0}, 3},
      {{-1.0 / 6, 3.0 / 6, -3.0 / 6, 1.0 / 6, 3.0 / 6, -6.0 / 6, 3.0 / 6, 0, -3.0 / 6, 0, 3.0 / 6,
        0, 1.0 / 6, 4.0 / 6, 1.0 / 6, 0},
       1},
      {{-0.5, 1.5, -1.5, 0.5, 1, -2.5, 2, -0.5, -0.5, 0, 0.5, 0, 0, 1, 0, 0}, 1},
      {{2, 1, -2, 1, -3, -2, 3, -1, 0, 1, 0, 0, 1, 0, 0, 0}, 2},
      {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 4},
  };
  static const char* const names[5] = {"bezier", "b-spline", "catmull-rom", "hermite", "power"};
  for (int i = 0; i < 5; ++i)
    if (name_ == names[i]) {
      out = bases[i];
      return true;
    }
  return false;
}

Basis bezier_basis() {
  Basis b;
  named_basis("bezier", b);
  return b;
}

// ================================================================ quadrics

std::string quadric(std::string_view request, const double* args, std::size_t n, int detail,
                    const SurfaceColours& cs, const GridSink& emit) {
  int kind = -1;
  for (int i = 0; i < 7; ++i)
    if (request == kQuadrics[i].name) kind = i;
  if (kind < 0) return name(request) + " is not a quadric";
  std::size_t need = kQuadrics[kind].count;
  if (n != need)
    return name(request) + " needs " + std::to_string(need) + " numbers, got " + std::to_string(n);
  if (args == nullptr || !all_finite(args, n)) return problem(request, "a number is not finite");
  std::string bad = check_colours(request, cs, 1, 4, 4);
  if (!bad.empty()) return bad;

  const int N = clamp_detail(detail);
  double thetamax = 0;
  int nu = 1, nv = 1;
  enum { sphere, cylinder, cone, disk, paraboloid, hyperboloid, torus };
  double phimin = 0, phimax = 0;  // sphere, torus
  switch (kind) {
    case sphere: {
      double a = std::fabs(args[0]);
      phimin = sphere_phi(args[1], a);
      phimax = sphere_phi(args[2], a);
      thetamax = args[3];
      nv = sweep_cells(std::max(N, 4), phimax - phimin);
      break;
    }
    case cylinder:
      thetamax = args[3];
      break;
    case cone:
    case disk:
      thetamax = args[2];
      break;
    case paraboloid:
      thetamax = args[3];
      nv = std::max(1, (N + 3) / 4);
      break;
    case hyperboloid:
      thetamax = args[6];
      break;
    case torus: {
      phimin = args[2];
      double sweep = args[3] - args[2];
      phimax = std::fabs(sweep) > 360.0 ? phimin + clamp_sweep(sweep) : args[3];
      thetamax = args[4];
      nv = sweep_cells(std::max(N, 4), clamp_sweep(sweep));
      break;
    }
  }
  thetamax = clamp_sweep(thetamax);
  nu = sweep_cells(std::max(N, 3), thetamax);

  Grid g;
  set_size(g, nu, nv);
  std::vector<double> st(static_cast<std::size_t>(nu) + 1), ct(static_cast<std::size_t>(nu) + 1);
  for (std::size_t i = 0; i < st.size(); ++i)
    sin_cos_degrees(angle_at(0.0, thetamax, static_cast<int>(i), nu), st[i], ct[i]);

  double* out = g.p.data();
  for (int j = 0; j <= nv; ++j) {
    const double v = j == nv ? 1.0 : static_cast<double>(j) / nv;
    // What the row shares: a radius r and a height z at theta = 0 (and for a
    // hyperboloid the point it turns).
    double r = 0, z = 0, px = 0, py = 0;
    switch (kind) {
      case sphere: {
        double sp, cp;
        sin_cos_degrees(angle_at(phimin, phimax, j, nv), sp, cp);
        r = args[0] * cp;
        z = args[0] * sp;
        break;
      }
      case cylinder:
        r = args[0];
        z = lerp_at(args[1], args[2], j, nv);
        break;
      case cone:
        r = args[1] * (1 - v);
        z = v * args[0];
        break;
      case disk:
        r = args[1] * (1 - v);
        z = args[0];
        break;
      case paraboloid:
        z = lerp_at(args[1], args[2], j, nv);
        r = args[0] * std::sqrt(z / args[2]);
        break;
      case hyperboloid:
        px = lerp_at(args[0], args[3], j, nv);
        py = lerp_at(args[1], args[4], j, nv);
        z = lerp_at(args[2], args[5], j, nv);
        break;
      case torus: {
        double sp, cp;
        sin_cos_degrees(angle_at(phimin, phimax, j, nv), sp, cp);
        r = args[0] + args[1] * cp;
        z = args[1] * sp;
        break;
      }
    }
    for (std::size_t i = 0; i < ct.size(); ++i, out += 3) {
      const double c = ct[i], s = st[i];
      // + 0.0: a computed -0 (an apex at theta 180, say) comes out as 0.
      if (kind == hyperboloid) {
        out[0] = px * c - py * s + 0.0;
        out[1] = px * s + py * c + 0.0;
      } else {
        out[0] = r * c + 0.0;
        out[1] = r * s + 0.0;
      }
      out[2] = z + 0.0;
    }
  }
  if (!all_finite(g.p.data(), g.p.size())) return problem(request, "a point is not finite");

  if (emit.smooth()) {
    // The derivatives along u (the sweep) and v at any (u, v).
    constexpr double kRad = kPi / 180;
    const auto derivs = [&](double u, double v, double* du, double* dv) {
      double s_, c_;
      sin_cos_degrees(u * thetamax, s_, c_);
      const double turn = thetamax * kRad;
      // A point turned about z at (r, z) moves along (-r s, r c, 0).
      const auto around = [&](double r) {
        du[0] = -turn * r * s_;
        du[1] = turn * r * c_;
        du[2] = 0;
      };
      switch (kind) {
        case sphere:
        case torus: {
          double sp, cp;
          sin_cos_degrees(phimin + v * (phimax - phimin), sp, cp);
          const double rr = kind == sphere ? args[0] : args[1];
          const double r = kind == sphere ? args[0] * cp : args[0] + args[1] * cp;
          around(r);
          const double k = (phimax - phimin) * kRad;
          dv[0] = -k * rr * sp * c_;
          dv[1] = -k * rr * sp * s_;
          dv[2] = k * rr * cp;
          break;
        }
        case cylinder:
          around(args[0]);
          dv[0] = dv[1] = 0;
          dv[2] = args[2] - args[1];
          break;
        case cone:
        case disk:
          around(args[1] * (1 - v));
          dv[0] = -args[1] * c_;
          dv[1] = -args[1] * s_;
          dv[2] = kind == cone ? args[0] : 0;
          break;
        case paraboloid: {
          const double z = args[1] + v * (args[2] - args[1]);
          around(args[0] * std::sqrt(z / args[2]));
          // dr/dz, infinite at the apex, where the limit takes over.
          const double slope = z * args[2] > 0 ? args[0] / (2 * std::sqrt(z * args[2]))
                                               : std::numeric_limits<double>::infinity();
          const double dz = args[2] - args[1];
          dv[0] = dz * slope * c_;
          dv[1] = dz * slope * s_;
          dv[2] = dz;
          break;
        }
        case hyperboloid: {
          const double lx = args[0] + v * (args[3] - args[0]);
          const double ly = args[1] + v * (args[4] - args[1]);
          du[0] = turn * (-lx * s_ - ly * c_);
          du[1] = turn * (lx * c_ - ly * s_);
          du[2] = 0;
          const double dx = args[3] - args[0], dy = args[4] - args[1];
          dv[0] = dx * c_ - dy * s_;
          dv[1] = dx * s_ + dy * c_;
          dv[2] = args[5] - args[2];
          break;
        }
      }
    };
    const std::size_t points = g.p.size() / 3;
    g.n.resize(3 * points);
    g.uv.resize(2 * points);
    std::size_t k = 0;
    for (int j = 0; j <= nv; ++j) {
      const double v = j == nv ? 1.0 : static_cast<double>(j) / nv;
      for (int i = 0; i <= nu; ++i, ++k) {
        const double u = i == nu ? 1.0 : static_cast<double>(i) / nu;
        double du[3], dv[3];
        derivs(u, v, du, dv);
        surface_normal(derivs, u, v, 0, 1, 0, 1, du, dv, &g.n[3 * k]);
        g.uv[2 * k] = u;
        g.uv[2 * k + 1] = v;
      }
    }
    const SurfaceValues& given = emit.st();
    if (st_fits(given, 1, 4, 4)) {
      if (given.cls == SurfaceColours::Class::constant ||
          given.cls == SurfaceColours::Class::uniform) {
        one_st(g, given, 0);
      } else {
        ColourAxis au, av;
        au.simple(nu, 0, 1);
        av.simple(nv, 0, 1);
        bilinear_st(g, given.values, 2, au, av);
      }
    }
  }

  if (cs.cls == SurfaceColours::Class::uniform) {
    g.uniform = 0;
  } else if (cs.cls == SurfaceColours::Class::varying || cs.cls == SurfaceColours::Class::vertex) {
    ColourAxis au, av;
    au.simple(nu, 0, 1);
    av.simple(nv, 0, 1);
    bilinear_colours(g, cs.values, 2, au, av);
    if (!all_finite(g.c.data(), g.c.size())) return problem(request, "a colour is not finite");
  }
  emit(g);
  return {};
}

// ================================================================ patches

namespace {

// Whether `type` names a patch type, and which.
bool patch_type(std::string_view type, bool& bicubic) {
  bicubic = type == "bicubic";
  return bicubic || type == "bilinear";
}

}  // namespace

std::string patch(std::string_view type, const Basis& ubasis, const Basis& vbasis, const double* pw,
                  std::size_t count, int detail, const SurfaceColours& cs, const GridSink& emit) {
  const std::string_view req = "Patch";
  bool bicubic = false;
  if (!patch_type(type, bicubic)) return problem(req, "unknown type \"" + std::string(type) + "\"");
  std::size_t need = bicubic ? 16 : 4;
  if (count != need)
    return problem(req, std::string(type) + " needs " + std::to_string(need) + " points, got " +
                            std::to_string(count));
  if (bicubic && (!basis_finite(ubasis) || !basis_finite(vbasis)))
    return problem(req, "a basis number is not finite");
  PatchSetup s;
  std::string bad = check_points(req, pw, count, s.rec.rational);
  if (!bad.empty()) return bad;
  bad = check_colours(req, cs, 1, 4, need);
  if (!bad.empty()) return bad;

  prepare(s, bicubic, ubasis, vbasis, pw, cs, detail);
  std::int64_t idx[16];
  for (int k = 0; k < 16; ++k) idx[k] = k;
  Grid g;
  bool ok = eval_patch(s, idx, g);
  if (ok && emit.smooth()) {
    smooth_patch(s, idx, g, 0, 1, 0, 1);
    const SurfaceValues& st = emit.st();
    if (st_fits(st, 1, 4, need)) {
      if (st.cls == SurfaceColours::Class::constant || st.cls == SurfaceColours::Class::uniform) {
        one_st(g, st, 0);
      } else if (st.cls == SurfaceColours::Class::varying) {
        ColourAxis au, av;
        au.simple(g.nu, 0, 1);
        av.simple(g.nv, 0, 1);
        bilinear_st(g, st.values, 2, au, av);
      } else {
        patch_vertex_st(s, idx, st.values, g);
      }
    }
  }
  if (cs.cls == SurfaceColours::Class::uniform) {
    g.uniform = 0;
  } else if (cs.cls == SurfaceColours::Class::varying) {
    ColourAxis au, av;
    au.simple(g.nu, 0, 1);
    av.simple(g.nv, 0, 1);
    bilinear_colours(g, cs.values, 2, au, av);
    ok = ok && all_finite(g.c.data(), g.c.size());
  }
  if (const char* what = grid_problem(ok, g)) return problem(req, what);
  emit(g);
  return {};
}

std::string patch_mesh(std::string_view type, std::int64_t nu, std::string_view uwrap,
                       std::int64_t nv, std::string_view vwrap, const Basis& ubasis,
                       const Basis& vbasis, const double* pw, std::size_t count, int detail,
                       const SurfaceColours& cs, const GridSink& emit) {
  const std::string_view req = "PatchMesh";
  bool bicubic = false;
  if (!patch_type(type, bicubic)) return problem(req, "unknown type \"" + std::string(type) + "\"");
  bool uper, vper;
  if (uwrap == "periodic")
    uper = true;
  else if (uwrap == "nonperiodic")
    uper = false;
  else
    return problem(req, "uwrap is \"" + std::string(uwrap) + "\", not periodic or nonperiodic");
  if (vwrap == "periodic")
    vper = true;
  else if (vwrap == "nonperiodic")
    vper = false;
  else
    return problem(req, "vwrap is \"" + std::string(vwrap) + "\", not periodic or nonperiodic");
  if (nu < 1) return problem(req, "nu is " + std::to_string(nu));
  if (nv < 1) return problem(req, "nv is " + std::to_string(nv));
  if (static_cast<std::uint64_t>(nu) > count || static_cast<std::uint64_t>(nv) > count ||
      static_cast<std::uint64_t>(nu) * static_cast<std::uint64_t>(nv) != count)
    return problem(req, std::to_string(nu) + " x " + std::to_string(nv) + " points needed, got " +
                            std::to_string(count));

  // Patches along each direction.
  std::int64_t npu, npv;
  int ustep = 1, vstep = 1;
  if (!bicubic) {
    if (!uper && nu < 2) return problem(req, "bilinear nu is 1; needs at least 2");
    if (!vper && nv < 2) return problem(req, "bilinear nv is 1; needs at least 2");
    npu = uper ? nu : nu - 1;
    npv = vper ? nv : nv - 1;
  } else {
    ustep = ubasis.step;
    vstep = vbasis.step;
    if (ustep < 1) return problem(req, "ustep is " + std::to_string(ustep) + "; needs at least 1");
    if (vstep < 1) return problem(req, "vstep is " + std::to_string(vstep) + "; needs at least 1");
    if (!basis_finite(ubasis) || !basis_finite(vbasis))
      return problem(req, "a basis number is not finite");
    if (uper) {
      if (nu % ustep != 0) return problem(req, "nu is not a multiple of ustep");
      npu = nu / ustep;
    } else {
      if (nu < 4) return problem(req, "bicubic nu is " + std::to_string(nu) + "; needs at least 4");
      if ((nu - 4) % ustep != 0) return problem(req, "nu - 4 is not a multiple of ustep");
      npu = (nu - 4) / ustep + 1;
    }
    if (vper) {
      if (nv % vstep != 0) return problem(req, "nv is not a multiple of vstep");
      npv = nv / vstep;
    } else {
      if (nv < 4) return problem(req, "bicubic nv is " + std::to_string(nv) + "; needs at least 4");
      if ((nv - 4) % vstep != 0) return problem(req, "nv - 4 is not a multiple of vstep");
      npv = (nv - 4) / vstep + 1;
    }
  }
  PatchSetup s;
  std::string bad = check_points(req, pw, count, s.rec.rational);
  if (!bad.empty()) return bad;
  // Colours at the corners of the patch grid.
  const std::int64_t ncu = npu + (uper ? 0 : 1), ncv = npv + (vper ? 0 : 1);
  bad = check_colours(req, cs, static_cast<std::size_t>(npu * npv),
                      static_cast<std::size_t>(ncu * ncv), count);
  if (!bad.empty()) return bad;

  prepare(s, bicubic, ubasis, vbasis, pw, cs, detail);
  const int order = bicubic ? 4 : 2;
  const std::int64_t patches = npu * npv;

  // Evaluates patch k into g: nullptr, or what is wrong with it.
  ColourAxis au, av;
  auto fill = [&](std::int64_t k, Grid& g) -> const char* {
    std::int64_t pu = k % npu, pv = k / npu;
    std::int64_t idx[16];
    for (int b = 0; b < order; ++b) {
      std::int64_t row = (pv * vstep + b) % nv;
      for (int a = 0; a < order; ++a) idx[a + order * b] = (pu * ustep + a) % nu + nu * row;
    }
    bool ok = eval_patch(s, idx, g);
    if (ok && emit.smooth()) {
      // u and v run over the whole mesh.
      const auto fu = static_cast<double>(npu), fv = static_cast<double>(npv);
      smooth_patch(s, idx, g, static_cast<double>(pu) / fu, static_cast<double>(pu + 1) / fu,
                   static_cast<double>(pv) / fv, static_cast<double>(pv + 1) / fv);
      const SurfaceValues& st = emit.st();
      if (st_fits(st, static_cast<std::size_t>(patches), static_cast<std::size_t>(ncu * ncv),
                  count)) {
        if (st.cls == SurfaceColours::Class::constant) {
          one_st(g, st, 0);
        } else if (st.cls == SurfaceColours::Class::uniform) {
          one_st(g, st, static_cast<std::size_t>(k));
        } else if (st.cls == SurfaceColours::Class::varying) {
          ColourAxis su, sv;
          su.simple(g.nu, pu, (pu + 1) % ncu);
          sv.simple(g.nv, pv, (pv + 1) % ncv);
          bilinear_st(g, st.values, ncu, su, sv);
        } else {
          patch_vertex_st(s, idx, st.values, g);
        }
      }
    }
    if (cs.cls == SurfaceColours::Class::uniform) {
      g.uniform = k;
    } else if (cs.cls == SurfaceColours::Class::varying) {
      au.simple(g.nu, pu, (pu + 1) % ncu);
      av.simple(g.nv, pv, (pv + 1) % ncv);
      bilinear_colours(g, cs.values, ncu, au, av);
      ok = ok && all_finite(g.c.data(), g.c.size());
    }
    return grid_problem(ok, g);
  };

  // One grid, reused. Where some patch might compute a number that is not
  // finite, every patch is evaluated and checked first, then evaluated again
  // and emitted: the same numbers, and memory stays that of one grid.
  Grid g;
  if (!cannot_overflow(s, count)) {
    for (std::int64_t k = 0; k < patches; ++k)
      if (const char* what = fill(k, g)) return problem(req, what);
  }
  for (std::int64_t k = 0; k < patches; ++k) {
    fill(k, g);
    emit(g);
  }
  return {};
}

// ================================================================ NURBS

namespace {

// What a NuPatch must be, trimmed or not: "" or the problem. Sets the cells
// along each direction (0 for an empty range) and whether it is rational.
std::string check_nu_patch(const NuDirection& u, const NuDirection& v, const double* pw,
                           std::size_t count, int detail, const SurfaceColours& cs,
                           std::int64_t& cu, std::int64_t& cv, bool& rational) {
  const std::string_view req = "NuPatch";
  cu = cv = 0;
  std::string bad = check_direction("u", u);
  if (!bad.empty()) return bad;
  bad = check_direction("v", v);
  if (!bad.empty()) return bad;
  if (static_cast<std::uint64_t>(u.n) > count || static_cast<std::uint64_t>(v.n) > count ||
      static_cast<std::uint64_t>(u.n) * static_cast<std::uint64_t>(v.n) != count)
    return problem(req, std::to_string(u.n) + " x " + std::to_string(v.n) + " points needed, got " +
                            std::to_string(count));
  rational = false;
  bad = check_points(req, pw, count, rational);
  if (!bad.empty()) return bad;
  const std::int64_t su = u.n - u.order + 1, sv = v.n - v.order + 1;  // segments
  bad = check_colours(req, cs, static_cast<std::size_t>(su * sv),
                      static_cast<std::size_t>((su + 1) * (sv + 1)), count);
  if (!bad.empty()) return bad;
  const int per_span = std::max(1, (clamp_detail(detail) + 3) / 4);
  cu = nu_cells(u, per_span);
  cv = nu_cells(v, per_span);
  if (cu == 0 || cv == 0) {
    cu = cv = 0;
    return {};  // an empty range draws nothing
  }
  if (cu >= kMaxLinePoints || cv >= kMaxLinePoints || (cu + 1) * (cv + 1) > kMaxGridPoints)
    return problem(req, "the grid would have too many points");
  return {};
}

}  // namespace

std::string nu_patch(const NuDirection& u, const NuDirection& v, const double* pw,
                     std::size_t count, int detail, const SurfaceColours& cs,
                     const GridSink& emit) {
  const std::string_view req = "NuPatch";
  std::int64_t cu = 0, cv = 0;
  bool rational = false;
  std::string bad = check_nu_patch(u, v, pw, count, detail, cs, cu, cv, rational);
  if (!bad.empty() || cu == 0) return bad;
  const std::int64_t su = u.n - u.order + 1, sv = v.n - v.order + 1;  // segments
  const int per_span = std::max(1, (clamp_detail(detail) + 3) / 4);

  NuAxis au, av;
  ColourAxis cu_axis, cv_axis, strip_v;
  try {
    nu_axis(u, per_span, au, emit.smooth());
    nu_axis(v, per_span, av, emit.smooth());
    if (cs.cls == SurfaceColours::Class::varying ||
        (emit.smooth() && emit.st().cls == SurfaceColours::Class::varying)) {
      auto axis = [](const NuDirection& d, const NuAxis& ax) {
        ColourAxis ca;
        ca.resize(ax.t.size());
        for (std::size_t i = 0; i < ax.t.size(); ++i) {
          std::int64_t s = ax.span[i];
          double a = d.knots[s], b = d.knots[s + 1];
          double t = ax.t[i];
          ca.f[i] = t == a ? 0.0 : t == b ? 1.0 : (t - a) / (b - a);
          ca.c0[i] = s - (d.order - 1);
          ca.c1[i] = ca.c0[i] + 1;
        }
        return ca;
      };
      cu_axis = axis(u, au);
      cv_axis = axis(v, av);
    }
  } catch (const std::bad_alloc&) {
    return problem(req, "out of memory");
  }
  NuSurface surf;
  surf.u = &u;
  surf.v = &v;
  surf.au = &au;
  surf.av = &av;
  surf.pw = pw;
  const bool vertex = cs.cls == SurfaceColours::Class::vertex;
  surf.colours = vertex ? cs.values : nullptr;
  surf.col_lo = au.span.front() - (u.order - 1);
  surf.cols = static_cast<std::size_t>(au.span.back() - surf.col_lo + 1);

  const std::int64_t pu1 = u.order - 1, pv1 = v.order - 1;

  // Rows j0..j1 of the whole grid into g, the strip's first row copied
  // from the last of the strip before (`shared`); true when its points and
  // colours came out finite, `points_ok` when its points did.
  Grid g;
  std::vector<double> q;
  const std::size_t cols = static_cast<std::size_t>(au.cells) + 1;
  auto strip = [&](int j0, int j1, bool shared, bool& points_ok) {
    const std::size_t first = shared ? cols : 0;  // points already there
    if (shared) {
      // The strip before ended at row j0: move it to the front.
      const std::size_t last = static_cast<std::size_t>(g.nv) * cols;
      std::copy(g.p.begin() + static_cast<std::ptrdiff_t>(3 * last),
                g.p.begin() + static_cast<std::ptrdiff_t>(3 * (last + cols)), g.p.begin());
      if (vertex)
        std::copy(g.c.begin() + static_cast<std::ptrdiff_t>(3 * last),
                  g.c.begin() + static_cast<std::ptrdiff_t>(3 * (last + cols)), g.c.begin());
    }
    set_size(g, au.cells, j1 - j0);
    g.row0 = j0;
    if (vertex) g.c.resize(g.p.size());
    double nan = 0;
    const int from = shared ? j0 + 1 : j0;
    if (rational) {
      if (vertex)
        eval_nurbs_rows<true, true>(surf, from, j1, g, first, q, nan);
      else
        eval_nurbs_rows<true, false>(surf, from, j1, g, first, q, nan);
    } else {
      if (vertex)
        eval_nurbs_rows<false, true>(surf, from, j1, g, first, q, nan);
      else
        eval_nurbs_rows<false, false>(surf, from, j1, g, first, q, nan);
    }
    bool ok = nan == 0;
    points_ok = ok || all_finite(g.p.data(), g.p.size());
    if (emit.smooth() && points_ok) {
      g.n.resize(g.p.size());
      g.uv.resize(g.p.size() / 3 * 2);
      nurbs_smooth_rows(surf, rational, j0, j1, g, 0);
      const SurfaceValues& st = emit.st();
      g.st.clear();
      if (st_fits(st, static_cast<std::size_t>(su * sv),
                  static_cast<std::size_t>((su + 1) * (sv + 1)), count)) {
        if (st.cls == SurfaceColours::Class::constant) {
          one_st(g, st, 0);
        } else if (st.cls == SurfaceColours::Class::uniform) {
          // Each point takes the segment of the cell it starts, as uniform
          // colours do.
          g.st.resize(g.p.size() / 3 * 2);
          std::size_t kk = 0;
          for (int j = j0; j <= j1; ++j) {
            const std::int64_t segv =
                av.cell_span[static_cast<std::size_t>(std::min(j, av.cells - 1))] - pv1;
            for (int i = 0; i <= au.cells; ++i, ++kk) {
              const std::int64_t segu =
                  au.cell_span[static_cast<std::size_t>(std::min(i, au.cells - 1))] - pu1;
              const std::int64_t idx = segu + su * segv;
              g.st[2 * kk] = st.values[2 * idx];
              g.st[2 * kk + 1] = st.values[2 * idx + 1];
            }
          }
        } else if (st.cls == SurfaceColours::Class::varying) {
          const auto a = static_cast<std::ptrdiff_t>(j0), b = static_cast<std::ptrdiff_t>(j1) + 1;
          ColourAxis rows_v;
          rows_v.f.assign(cv_axis.f.begin() + a, cv_axis.f.begin() + b);
          rows_v.c0.assign(cv_axis.c0.begin() + a, cv_axis.c0.begin() + b);
          rows_v.c1.assign(cv_axis.c1.begin() + a, cv_axis.c1.begin() + b);
          bilinear_st(g, st.values, su + 1, cu_axis, rows_v);
        } else {
          // The control points' own, combined by the bases that placed the
          // points (with their weights where the surface is rational).
          g.st.resize(g.p.size() / 3 * 2);
          const std::size_t ou = static_cast<std::size_t>(u.order);
          const std::size_t ov = static_cast<std::size_t>(v.order);
          std::size_t kk = 0;
          for (int j = j0; j <= j1; ++j) {
            const std::size_t jj = static_cast<std::size_t>(j);
            for (int i = 0; i <= au.cells; ++i, ++kk) {
              const std::size_t ii = static_cast<std::size_t>(i);
              double sum[3] = {0, 0, 0};
              for (std::size_t y = 0; y < ov; ++y) {
                const std::int64_t row = av.span[jj] - pv1 + static_cast<std::int64_t>(y);
                for (std::size_t x = 0; x < ou; ++x) {
                  const std::int64_t c =
                      row * u.n + au.span[ii] - pu1 + static_cast<std::int64_t>(x);
                  const double w = au.basis[ii * ou + x] * av.basis[jj * ov + y] *
                                   (rational ? pw[4 * c + 3] : 1.0);
                  sum[0] += w * st.values[2 * c];
                  sum[1] += w * st.values[2 * c + 1];
                  sum[2] += w;
                }
              }
              const double div = rational ? sum[2] : 1.0;
              g.st[2 * kk] = sum[0] / div;
              g.st[2 * kk + 1] = sum[1] / div;
            }
          }
        }
      }
    }
    if (cs.cls == SurfaceColours::Class::uniform) {
      // The interpreter colours a triangle by its first corner: each point
      // takes the colour of the segment of the cell it starts.
      g.c.resize(g.p.size());
      g.c_source.resize(g.p.size() / 3);
      std::size_t kk = 0;
      for (int j = j0; j <= j1; ++j) {
        std::int64_t segv = av.cell_span[static_cast<std::size_t>(std::min(j, av.cells - 1))] - pv1;
        for (int i = 0; i <= au.cells; ++i, ++kk) {
          std::int64_t segu =
              au.cell_span[static_cast<std::size_t>(std::min(i, au.cells - 1))] - pu1;
          std::int64_t idx = segu + su * segv;
          std::memcpy(&g.c[3 * kk], cs.values + 3 * idx, 3 * sizeof(double));
          g.c_source[kk] = static_cast<std::int32_t>(idx);
        }
      }
    } else if (cs.cls == SurfaceColours::Class::varying) {
      const auto a = static_cast<std::ptrdiff_t>(j0), b = static_cast<std::ptrdiff_t>(j1) + 1;
      strip_v.f.assign(cv_axis.f.begin() + a, cv_axis.f.begin() + b);
      strip_v.c0.assign(cv_axis.c0.begin() + a, cv_axis.c0.begin() + b);
      strip_v.c1.assign(cv_axis.c1.begin() + a, cv_axis.c1.begin() + b);
      bilinear_colours(g, cs.values, su + 1, cu_axis, strip_v);
      ok = ok && all_finite(g.c.data(), g.c.size());
    }
    return ok;
  };

  // Strips of whole rows, consecutive strips sharing a row: written in
  // order they give the triangles of the whole grid, in its order.
  const int rows =
      static_cast<int>(std::max<std::int64_t>(2, kStripPoints / static_cast<std::int64_t>(cols)));
  auto sweep = [&](bool emitting) -> std::string {
    bool point_bad = false, colour_bad = false;
    for (int j0 = 0; j0 < av.cells;) {
      const int j1 = std::min(av.cells, j0 + rows - 1);
      bool points_ok = true, ok = true;
      try {
        ok = strip(j0, j1, j0 > 0, points_ok);
      } catch (const std::bad_alloc&) {
        // Only the first strip allocates; later ones reuse its memory.
        return problem(req, "out of memory");
      }
      if (emitting) {
        emit(g);
      } else {
        point_bad = point_bad || !points_ok;
        colour_bad = colour_bad || !ok;
      }
      j0 = j1;
    }
    if (point_bad) return problem(req, "a point is not finite");
    if (colour_bad) return problem(req, "a colour is not finite");
    return {};
  };
  // Where some number might come out not finite, the whole grid is
  // evaluated and checked first, then evaluated again and handed over:
  // the same numbers, and nothing handed over from a NuPatch refused.
  if (!nurbs_cannot_overflow(surf, count, cs, rational)) {
    bad = sweep(false);
    if (!bad.empty()) return bad;
  }
  return sweep(true);
}

// ================================================================ trimmed NURBS

namespace {

// A NuPatch evaluated at any (u, v): its point and, for vertex or varying
// "Cs", its colour.
class NuPoint {
 public:
  NuPoint(const NuDirection& u, const NuDirection& v, const double* pw, const SurfaceColours& cs,
          bool rational)
      : u_(u), v_(v), pw_(pw), cs_(cs), rational_(rational) {
    const auto most = static_cast<std::size_t>(std::max(u.order, v.order));
    bu_.resize(most);
    bv_.resize(most);
    left_.resize(most);
    right_.resize(most);
  }

  // The span of `d` holding t: the last of its spans that is not empty and
  // begins at t or before.
  static std::int64_t span(const NuDirection& d, double t) {
    const std::int64_t p = d.order - 1;
    const double* k = d.knots;
    std::int64_t s = std::upper_bound(k + p, k + d.n, t) - k - 1;
    s = std::clamp(s, p, d.n - 1);
    while (s > p && !(k[s] < k[s + 1])) --s;
    return s;
  }

  // The point at (s, t) into p, its colour into c when there is one; false
  // when a number is not finite.
  bool at(double s, double t, double* p, double* c) {
    const std::int64_t ku = span(u_, s), kv = span(v_, t);
    const int ou = static_cast<int>(u_.order), ov = static_cast<int>(v_.order);
    bspline_basis(u_.knots, ku, ou, s, bu_.data(), left_.data(), right_.data());
    bspline_basis(v_.knots, kv, ov, t, bv_.data(), left_.data(), right_.data());
    const bool vertex = cs_.cls == SurfaceColours::Class::vertex;
    double acc[7] = {0, 0, 0, 0, 0, 0, 0};
    for (int b = 0; b < ov; ++b) {
      const std::int64_t row = kv - (ov - 1) + b;
      for (int a = 0; a < ou; ++a) {
        const std::int64_t k = row * u_.n + ku - (ou - 1) + a;
        const double wgt = bu_[static_cast<std::size_t>(a)] * bv_[static_cast<std::size_t>(b)];
        const double* q = pw_ + 4 * k;
        const double w = rational_ ? q[3] : 1.0;
        for (int d = 0; d < 3; ++d) acc[d] += wgt * q[d];
        acc[3] += wgt * w;
        if (vertex)
          for (int d = 0; d < 3; ++d) acc[4 + d] += wgt * w * cs_.values[3 * k + d];
      }
    }
    const double inv = rational_ ? acc[3] : 1.0;
    bool ok = true;
    for (int d = 0; d < 3; ++d) {
      p[d] = (rational_ ? acc[d] / inv : acc[d]) + 0.0;
      ok = ok && std::isfinite(p[d]);
    }
    if (vertex) {
      for (int d = 0; d < 3; ++d) {
        c[d] = (rational_ ? acc[4 + d] / inv : acc[4 + d]) + 0.0;
        ok = ok && std::isfinite(c[d]);
      }
    } else if (cs_.cls == SurfaceColours::Class::varying) {
      // Bilinear within the segment, between its corners' colours.
      const std::int64_t su = u_.n - u_.order + 1;
      const std::int64_t a = ku - (u_.order - 1), b = kv - (v_.order - 1);
      const double fu = fraction(u_, ku, s), fv = fraction(v_, kv, t);
      const double* c00 = cs_.values + 3 * (a + (su + 1) * b);
      const double* c10 = c00 + 3;
      const double* c01 = c00 + 3 * (su + 1);
      const double* c11 = c01 + 3;
      for (int d = 0; d < 3; ++d) {
        c[d] = (1 - fu) * (1 - fv) * c00[d] + fu * (1 - fv) * c10[d] + (1 - fu) * fv * c01[d] +
               fu * fv * c11[d] + 0.0;
        ok = ok && std::isfinite(c[d]);
      }
    }
    return ok;
  }

 private:
  static double fraction(const NuDirection& d, std::int64_t k, double t) {
    const double a = d.knots[k], b = d.knots[k + 1];
    return t == a ? 0.0 : t == b ? 1.0 : (t - a) / (b - a);
  }

  const NuDirection& u_;
  const NuDirection& v_;
  const double* pw_;
  const SurfaceColours& cs_;
  bool rational_;
  std::vector<double> bu_, bv_, left_, right_;
};

struct PairHash {
  std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& k) const {
    return std::hash<std::uint64_t>()(k.first * 0x9E3779B97F4A7C15ull ^ k.second);
  }
};

}  // namespace

std::string nu_patch_trimmed(const NuDirection& u, const NuDirection& v, const double* pw,
                             std::size_t count, int detail, const SurfaceColours& cs,
                             const TrimLoops& loops, const PieceSink& emit) {
  const std::string_view req = "NuPatch";
  std::int64_t cu = 0, cv = 0;
  bool rational = false;
  std::string bad = check_nu_patch(u, v, pw, count, detail, cs, cu, cv, rational);
  if (!bad.empty() || cu == 0) return bad;
  const int per_span = std::max(1, (clamp_detail(detail) + 3) / 4);
  NuAxis au, av;
  TrimCutter cutter;
  try {
    nu_axis(u, per_span, au);
    nu_axis(v, per_span, av);
    bad = cutter.prepare(au.t, av.t, loops);
  } catch (const std::bad_alloc&) {
    return problem(req, "out of memory");
  }
  if (!bad.empty()) return bad;

  using Class = SurfaceColours::Class;
  const bool coloured = cs.cls == Class::vertex || cs.cls == Class::varying;
  const std::int64_t su = u.n - u.order + 1;
  const std::uint64_t cols = static_cast<std::uint64_t>(au.cells) + 1;
  const std::uint64_t first_extra = cols * (static_cast<std::uint64_t>(av.cells) + 1);
  NuPoint surface(u, v, pw, cs, rational);
  // The numbers of the cuts' points on cells' borders, by their (u, v).
  std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t, PairHash> shared;
  auto bits = [](double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
  };
  std::vector<TrimCell> cells;
  Piece piece;
  std::unordered_map<std::uint64_t, int> local;  // a number's point in the piece
  bool first = true;
  // Where a number came out not finite, the whole surface is gone through
  // first without handing anything over.
  auto sweep = [&](bool emitting) -> std::string {
    shared.clear();
    std::uint64_t next_extra = first_extra;
    first = true;
    bool finite = true;
    for (int j = 0; j < av.cells; ++j) {
      if (!cutter.row(j, cells)) return problem(req, "the trimmed grid could not be cut");
      const std::int64_t segv = av.cell_span[static_cast<std::size_t>(j)] - (v.order - 1);
      std::size_t c = 0;
      while (c < cells.size()) {
        // One piece: the row, or for uniform colours the cells of one
        // segment.
        const std::int64_t segu =
            au.cell_span[static_cast<std::size_t>(cells[c].i)] - (u.order - 1);
        piece.p.clear();
        piece.id.clear();
        piece.c.clear();
        piece.triangles.clear();
        piece.uniform = cs.cls == Class::uniform    ? segu + su * segv
                        : cs.cls == Class::constant ? 0
                                                    : -1;
        local.clear();
        auto point = [&](std::uint64_t id, double s, double t) {
          const auto found = local.find(id);
          if (found != local.end()) return found->second;
          const int k = static_cast<int>(piece.id.size());
          local.emplace(id, k);
          piece.id.push_back(id);
          double p[3], col[3] = {0, 0, 0};
          finite = surface.at(s, t, p, col) && finite;
          piece.p.insert(piece.p.end(), p, p + 3);
          if (coloured) piece.c.insert(piece.c.end(), col, col + 3);
          return k;
        };
        auto grid = [&](int i, int jj) {
          return point(static_cast<std::uint64_t>(jj) * cols + static_cast<std::uint64_t>(i),
                       au.t[static_cast<std::size_t>(i)], av.t[static_cast<std::size_t>(jj)]);
        };
        for (; c < cells.size(); ++c) {
          const TrimCell& cell = cells[c];
          if (cs.cls == Class::uniform &&
              au.cell_span[static_cast<std::size_t>(cell.i)] - (u.order - 1) != segu)
            break;
          const int i = cell.i;
          if (cell.whole) {
            const int a = grid(i, j), b = grid(i + 1, j), d = grid(i + 1, j + 1),
                      e = grid(i, j + 1);
            piece.triangles.insert(piece.triangles.end(), {a, b, d, a, d, e});
            continue;
          }
          const double x0 = au.t[static_cast<std::size_t>(i)],
                       x1 = au.t[static_cast<std::size_t>(i) + 1];
          const double y0 = av.t[static_cast<std::size_t>(j)],
                       y1 = av.t[static_cast<std::size_t>(j) + 1];
          std::vector<int> index(cell.uv.size() / 2);
          for (std::size_t k = 0; k < index.size(); ++k) {
            const double s = cell.uv[2 * k], t = cell.uv[2 * k + 1];
            const bool at_u = s == x0 || s == x1, at_v = t == y0 || t == y1;
            if (at_u && at_v) {
              index[k] = grid(s == x0 ? i : i + 1, t == y0 ? j : j + 1);
            } else if (at_u || at_v) {
              const auto key = std::make_pair(bits(s), bits(t));
              auto it = shared.find(key);
              if (it == shared.end()) it = shared.emplace(key, next_extra++).first;
              index[k] = point(it->second, s, t);
            } else {
              index[k] = point(next_extra++, s, t);
            }
          }
          for (const std::uint32_t k : cell.triangles) piece.triangles.push_back(index[k]);
        }
        if (!piece.triangles.empty() && emitting) {
          piece.first = first;
          first = false;
          emit(piece);
        }
      }
    }
    return finite ? std::string() : problem(req, "a point or colour is not finite");
  };
  try {
    NuSurface probe;
    probe.u = &u;
    probe.v = &v;
    probe.au = &au;
    probe.av = &av;
    probe.pw = pw;
    if (!nurbs_cannot_overflow(probe, count, cs, rational)) {
      bad = sweep(false);
      if (!bad.empty()) return bad;
    }
    return sweep(true);
  } catch (const std::bad_alloc&) {
    return problem(req, "out of memory");
  }
}

}  // namespace trisplit::rib
