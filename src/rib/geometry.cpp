// Geometry for the RIB reader: transformations, the text of computed numbers
// and the triangulation of general polygons (over GLU's tessellator).
#include "rib/geometry.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>  // glu.h needs APIENTRY and CALLBACK from here
#endif
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "numbers_out.hpp"

#ifndef CALLBACK
#define CALLBACK
#endif

namespace trisplit::rib {

namespace {

constexpr double kDegree = 3.14159265358979323846 / 180.0;

// Turns -0 into +0 and leaves every other number as it is.
inline double plus_zero(double v) {
  return v + 0.0;
}

inline bool finite3(double x, double y, double z) {
  return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

// Length of (x, y, z) without overflow or underflow on the way.
double length3(double x, double y, double z) {
  const double big = std::max({std::fabs(x), std::fabs(y), std::fabs(z)});
  if (big == 0 || !std::isfinite(big)) return big;
  x /= big;
  y /= big;
  z /= big;
  return big * std::sqrt(x * x + y * y + z * z);
}

}  // namespace

// ---------------------------------------------------------------- matrices

Matrix Matrix::identity() {
  Matrix r{};
  r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1.0;
  return r;
}

bool Matrix::is_identity() const {
  for (int i = 0; i < 16; ++i) {
    if (m[i] != (i % 5 == 0 ? 1.0 : 0.0)) return false;
  }
  return true;
}

Matrix concat(const Matrix& first, const Matrix& second) {
  const double* a = first.m;
  const double* b = second.m;
  Matrix r;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      r.m[4 * i + j] = a[4 * i] * b[j] + a[4 * i + 1] * b[4 + j] + a[4 * i + 2] * b[8 + j] +
                       a[4 * i + 3] * b[12 + j];
    }
  }
  return r;
}

Matrix translation(double dx, double dy, double dz) {
  Matrix r = Matrix::identity();
  r.m[12] = dx;
  r.m[13] = dy;
  r.m[14] = dz;
  return r;
}

Matrix scaling(double sx, double sy, double sz) {
  Matrix r = Matrix::identity();
  r.m[0] = sx;
  r.m[5] = sy;
  r.m[10] = sz;
  return r;
}

// Every zero this returns is +0 (sin 180, sin -360, cos 90, ... included), and
// the values at multiples of 90 are exactly 0, 1 or -1. The angle is first
// reduced exactly (fmod by 360, then quadrant and octant by exact
// subtractions), so the library's sin and cos only ever see [0, pi/4]; at 45
// degrees both are sqrt(1/2) rounded, exactly equal. Non-finite: both NaN.
void sin_cos_degrees(double degrees, double& s, double& c) {
  if (!std::isfinite(degrees)) {
    s = c = std::numeric_limits<double>::quiet_NaN();
    return;
  }
  const bool negative = degrees < 0;
  double r = std::fmod(std::fabs(degrees), 360.0);  // exact, in [0, 360)
  int quadrant = 0;
  if (r >= 270) {
    quadrant = 3;
    r -= 270;  // exact (Sterbenz) for r in [270, 360)
  } else if (r >= 180) {
    quadrant = 2;
    r -= 180;
  } else if (r >= 90) {
    quadrant = 1;
    r -= 90;
  }
  // r in [0, 90): sine and cosine of r.
  double sr, cr;
  if (r == 45) {
    sr = cr = 0.70710678118654752440;
  } else if (r < 45) {
    sr = std::sin(r * kDegree);
    cr = std::cos(r * kDegree);
  } else {
    const double q = 90 - r;  // exact for r in (45, 90)
    sr = std::cos(q * kDegree);
    cr = std::sin(q * kDegree);
  }
  switch (quadrant) {
    case 0:
      s = sr;
      c = cr;
      break;
    case 1:
      s = cr;
      c = 0.0 - sr;
      break;
    case 2:
      s = 0.0 - sr;
      c = 0.0 - cr;
      break;
    default:
      s = 0.0 - cr;
      c = sr;
      break;
  }
  if (negative) s = 0.0 - s;  // 0.0 - x never gives -0
  s = plus_zero(s);
  c = plus_zero(c);
}

bool rotation(double degrees, double dx, double dy, double dz, Matrix& out) {
  if (!std::isfinite(degrees) || !finite3(dx, dy, dz)) return false;
  const double length = length3(dx, dy, dz);
  if (length == 0) return false;
  const double x = dx / length, y = dy / length, z = dz / length;
  double s, c;
  sin_cos_degrees(degrees, s, c);
  const double t = 1 - c;
  // The transpose of the usual column-vector matrix (Rodrigues), since RIB's
  // points are rows: p' = p M.
  Matrix r = Matrix::identity();
  r.m[0] = t * x * x + c;
  r.m[1] = t * x * y + s * z;
  r.m[2] = t * x * z - s * y;
  r.m[4] = t * x * y - s * z;
  r.m[5] = t * y * y + c;
  r.m[6] = t * y * z + s * x;
  r.m[8] = t * x * z + s * y;
  r.m[9] = t * y * z - s * x;
  r.m[10] = t * z * z + c;
  for (double& v : r.m) v = plus_zero(v);
  out = r;
  return true;
}

// Let a be the unit vector along d2, b the unit vector perpendicular to a in
// the plane of d1 and d2, on d1's side, and theta the angle from d2 to d1 (so
// d1 ~ cos(theta) a + sin(theta) b, with u = cos(theta), v = sin(theta)
// computed from the unit d1). The skew keeps every point's b component and
// shifts it along a by k times that component:
//   p' = p + k (p.b) a,  M = I + k (b a), the outer product b^T a.
// d1's direction goes to (u + k v) a + v b, whose angle from a is phi when
// (u + k v) / v = cot(phi). Turning d1 by `degrees` (= alpha) towards d2 means
// phi = theta - alpha, so
//   k = cot(theta - alpha) - cot(theta) = sin(alpha) / (sin(theta - alpha) sin(theta))
//     = s (u^2 + v^2) / (v (v c - u s))       with s, c = sin, cos alpha.
// The skew exists for theta - 180 < alpha < theta, i.e. sin(theta - alpha) =
// v c - u s > 0 with |alpha| < 180. Axes within 1e-12 (radians) of parallel,
// and angles within 1e-12 of either bound, are refused.
bool skew(double degrees, const double d1[3], const double d2[3], Matrix& out) {
  constexpr double kTiny = 1e-12;
  if (!std::isfinite(degrees) || !finite3(d1[0], d1[1], d1[2]) || !finite3(d2[0], d2[1], d2[2]))
    return false;
  if (!(std::fabs(degrees) < 180)) return false;
  const double n1 = length3(d1[0], d1[1], d1[2]);
  const double n2 = length3(d2[0], d2[1], d2[2]);
  if (n1 == 0 || n2 == 0) return false;
  const double a[3] = {d2[0] / n2, d2[1] / n2, d2[2] / n2};
  const double e[3] = {d1[0] / n1, d1[1] / n1, d1[2] / n1};
  const double u = e[0] * a[0] + e[1] * a[1] + e[2] * a[2];
  double b[3] = {e[0] - u * a[0], e[1] - u * a[1], e[2] - u * a[2]};
  const double v = length3(b[0], b[1], b[2]);
  if (!(v > kTiny)) return false;  // parallel or anti-parallel
  for (double& x : b) x /= v;
  double s, c;
  sin_cos_degrees(degrees, s, c);
  const double sin_left = v * c - u * s;  // sin(theta - alpha)
  if (!(sin_left > kTiny)) return false;
  const double k = s * (u * u + v * v) / (v * sin_left);
  if (!std::isfinite(k)) return false;
  Matrix r = Matrix::identity();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r.m[4 * i + j] += k * b[i] * a[j];
  }
  for (double& x : r.m) x = plus_zero(x);
  out = r;
  return true;
}

// Gauss-Jordan elimination with scaled partial pivoting (the pivot row is the
// one whose entry is largest relative to the row's largest entry). A pivot
// counts as zero when it is at most 1e-12 times the smaller of its row's and
// its column's largest original entry: exactly singular matrices whose
// elimination leaves rounding noise (rows 1 2 3 / 4 5 6 / 7 8 9, say) are
// refused, while diagonal scalings of any size are not. Matrices with a
// non-finite entry, or whose inverse overflows, are refused too. Steps that
// need no rounding stay exact: the inverse of a translation is exactly the
// opposite translation.
bool invert(const Matrix& m, Matrix& out) {
  constexpr double kSingular = 1e-12;
  double a[4][8];
  double row_scale[4] = {0, 0, 0, 0};
  double col_scale[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      const double x = m.m[4 * i + j];
      if (!std::isfinite(x)) return false;
      a[i][j] = x;
      a[i][4 + j] = i == j ? 1.0 : 0.0;
      row_scale[i] = std::max(row_scale[i], std::fabs(x));
      col_scale[j] = std::max(col_scale[j], std::fabs(x));
    }
  }
  for (int i = 0; i < 4; ++i) {
    if (row_scale[i] == 0 || col_scale[i] == 0) return false;  // a zero row or column
  }
  for (int k = 0; k < 4; ++k) {
    int p = k;
    double best = std::fabs(a[k][k]) / row_scale[k];
    for (int i = k + 1; i < 4; ++i) {
      const double q = std::fabs(a[i][k]) / row_scale[i];
      if (q > best) {
        best = q;
        p = i;
      }
    }
    if (p != k) {
      std::swap(a[p], a[k]);
      std::swap(row_scale[p], row_scale[k]);
    }
    const double pivot = a[k][k];
    if (!(std::fabs(pivot) > kSingular * std::min(row_scale[k], col_scale[k]))) return false;
    if (pivot != 1) {
      for (int j = 0; j < 8; ++j) a[k][j] /= pivot;
    }
    for (int i = 0; i < 4; ++i) {
      if (i == k) continue;
      const double f = a[i][k];
      if (f == 0) continue;
      for (int j = 0; j < 8; ++j) a[i][j] -= f * a[k][j];
    }
  }
  Matrix r;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      const double x = a[i][4 + j];
      if (!std::isfinite(x)) return false;
      r.m[4 * i + j] = plus_zero(x);
    }
  }
  out = r;
  return true;
}

bool transform(const Matrix& matrix, const double in[4], double out[3]) {
  const double* m = matrix.m;
  const double x = in[0], y = in[1], z = in[2], w = in[3];
  double rx = x * m[0] + y * m[4] + z * m[8] + w * m[12];
  double ry = x * m[1] + y * m[5] + z * m[9] + w * m[13];
  double rz = x * m[2] + y * m[6] + z * m[10] + w * m[14];
  const double rw = x * m[3] + y * m[7] + z * m[11] + w * m[15];
  if (rw != 1) {
    if (rw == 0 || !std::isfinite(rw)) return false;
    rx /= rw;
    ry /= rw;
    rz /= rw;
  }
  if (!finite3(rx, ry, rz)) return false;
  out[0] = rx;
  out[1] = ry;
  out[2] = rz;
  return true;
}

// ------------------------------------------------------------------ numbers

// std::to_chars's plain shortest form: the fewest characters, fixed notation
// when it is no longer than scientific, so 100000 is "1e+05", 1e20 "1e+20",
// 1e-4 "1e-04", 12345 "12345" and 0.001 "0.001". Doubles beyond the float range
// round to infinity and are written "inf" or "-inf"; NaN is "nan" or "-nan".
// The text takes at most 15 characters; a NUL follows it (not counted).
std::size_t format_number(double v, char* out) {
  return float_text(static_cast<float>(v), out);
}

// ------------------------------------------------------------- tessellator

// GLU gets, as each vertex's data, its point number plus one (never a null
// pointer, which GLU would read as "no combine result"). Those are numbers, not
// addresses, so nothing GLU keeps can dangle when `extra` grows. The
// coordinates are read from the caller's `xyz`, which stays put during run().
struct Tessellator::Impl {
  GLUtesselator* tess = nullptr;
  // The call in progress.
  const double* xyz = nullptr;
  std::size_t count = 0;
  std::vector<std::uint32_t>* triangles = nullptr;
  std::vector<double>* extra = nullptr;
  bool failed = false;

  static void* encode(std::size_t index) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(index) + 1);
  }
  static std::size_t decode(void* data) {
    return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(data) - 1);
  }
  const double* point(std::size_t index) const {
    return index < count ? xyz + 3 * index : extra->data() + 3 * (index - count);
  }

  static void CALLBACK on_begin(GLenum type, void* self) {
    // With an edge-flag callback GLU gives only GL_TRIANGLES.
    if (type != GL_TRIANGLES) static_cast<Impl*>(self)->failed = true;
  }
  static void CALLBACK on_edge_flag(GLboolean, void*) {}
  static void CALLBACK on_vertex(void* data, void* self) {
    Impl& s = *static_cast<Impl*>(self);
    if (s.failed) return;
    try {
      s.triangles->push_back(static_cast<std::uint32_t>(decode(data)));
    } catch (...) {  // out of memory: no exception may cross GLU's C code
      s.failed = true;
    }
  }
  static void CALLBACK on_end(void*) {}
  static void CALLBACK on_combine(GLdouble coords[3], void* data[4], GLfloat[4], void** result,
                                  void* self) {
    Impl& s = *static_cast<Impl*>(self);
    // A point that falls exactly on one of its sources (GLU merging equal
    // points, or an edge running through a corner) is that source.
    for (int i = 0; i < 4; ++i) {
      if (data[i] == nullptr) continue;
      const double* p = s.point(decode(data[i]));
      if (p[0] == coords[0] && p[1] == coords[1] && p[2] == coords[2]) {
        *result = data[i];
        return;
      }
    }
    *result = data[0];  // a stand-in if the point cannot be added
    const std::size_t index = s.count + s.extra->size() / 3;
    if (index >= std::numeric_limits<std::uint32_t>::max()) {
      s.failed = true;
      return;
    }
    try {
      s.extra->insert(s.extra->end(), coords, coords + 3);
      *result = encode(index);
    } catch (...) {
      s.failed = true;
    }
  }
  static void CALLBACK on_error(GLenum, void* self) { static_cast<Impl*>(self)->failed = true; }

  bool open() {
    tess = gluNewTess();
    if (tess == nullptr) return false;
    using Callback = void(CALLBACK*)();
    gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<Callback>(&on_begin));
    gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<Callback>(&on_edge_flag));
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<Callback>(&on_vertex));
    gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<Callback>(&on_end));
    gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<Callback>(&on_combine));
    gluTessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<Callback>(&on_error));
    gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
    gluTessProperty(tess, GLU_TESS_BOUNDARY_ONLY, GL_FALSE);
    gluTessNormal(tess, 0, 0, 0);
    return true;
  }
  void close() {
    if (tess != nullptr) gluDeleteTess(tess);
    tess = nullptr;
  }
};

Tessellator::Tessellator() : impl_(new Impl) {
  impl_->open();
}

Tessellator::~Tessellator() {
  impl_->close();
  delete impl_;
}

namespace {

// GLU refuses coordinates beyond this (GLU_TESS_MAX_COORD).
constexpr double kMaxCoordinate = 1e150;

// Cuts one loop of 3 or 4 points directly when, projected on the plane across
// the largest component of its normal, it turns strictly the same way at every
// corner (by more than about 1e-12 radians): a triangle, or a convex
// quadrilateral, which such turns make simple. The cut is a fan from the
// loop's first point, wound as the loop. False, having written nothing, for
// any other loop: those go to GLU, which costs over a microsecond even for a
// quadrilateral.
bool cut_directly(const double* xyz, std::size_t first, std::size_t n,
                  std::vector<std::uint32_t>& triangles) {
  const double* q[4];
  for (std::size_t i = 0; i < n; ++i) q[i] = xyz + 3 * (first + i);
  double normal[3] = {0, 0, 0};  // twice the vector area
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double a[3] = {q[i][0] - q[0][0], q[i][1] - q[0][1], q[i][2] - q[0][2]};
    const double b[3] = {q[i + 1][0] - q[0][0], q[i + 1][1] - q[0][1], q[i + 1][2] - q[0][2]};
    normal[0] += a[1] * b[2] - a[2] * b[1];
    normal[1] += a[2] * b[0] - a[0] * b[2];
    normal[2] += a[0] * b[1] - a[1] * b[0];
  }
  int axis = 2;
  if (std::fabs(normal[0]) >= std::fabs(normal[1]) && std::fabs(normal[0]) >= std::fabs(normal[2]))
    axis = 0;
  else if (std::fabs(normal[1]) >= std::fabs(normal[2]))
    axis = 1;
  if (!(normal[axis] != 0)) return false;
  // (u, v, axis) is a right-handed order of the axes, so the turns below have
  // the sign of normal[axis].
  const int u = (axis + 1) % 3, v = (axis + 2) % 3;
  const double sign = normal[axis] > 0 ? 1.0 : -1.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double* prev = q[(i + n - 1) % n];
    const double* here = q[i];
    const double* next = q[(i + 1) % n];
    const double e1u = here[u] - prev[u], e1v = here[v] - prev[v];
    const double e2u = next[u] - here[u], e2v = next[v] - here[v];
    const double turn = sign * (e1u * e2v - e1v * e2u);
    if (!(turn > 0)) return false;
    if (turn * turn <= 1e-24 * (e1u * e1u + e1v * e1v) * (e2u * e2u + e2v * e2v)) return false;
  }
  const auto index = [first](std::size_t i) { return static_cast<std::uint32_t>(first + i); };
  triangles.insert(triangles.end(), {index(0), index(1), index(2)});
  if (n == 4) triangles.insert(triangles.end(), {index(0), index(2), index(3)});
  return true;
}

// Whether edges of the loops (of 3 points or more) may cross, looked at
// pair by pair in doubles on the plane across the largest component of
// their normal, for faces of up to 64 corners: most faces GLU gets are small
// and cross nowhere, and for them the crossing cut's own look, exact and
// with its allocations, would cost a third of what GLU does. True whenever
// it cannot tell (a larger face, no normal to look along, a close call).
bool may_cross(const double* xyz, const std::vector<std::size_t>& loops) {
  std::size_t corners = 0;
  for (const std::size_t n : loops) corners += n;
  if (corners > 64) return true;
  // Newell's normal.
  double normal[3] = {0, 0, 0};
  std::size_t first = 0;
  for (const std::size_t n : loops) {
    for (std::size_t i = 0; i < n && n >= 3; ++i) {
      const double* a = xyz + 3 * (first + i);
      const double* b = xyz + 3 * (first + (i + 1) % n);
      normal[0] += (a[1] - b[1]) * (a[2] + b[2]);
      normal[1] += (a[2] - b[2]) * (a[0] + b[0]);
      normal[2] += (a[0] - b[0]) * (a[1] + b[1]);
    }
    first += n;
  }
  int axis = 2;
  if (std::fabs(normal[0]) >= std::fabs(normal[1]) && std::fabs(normal[0]) >= std::fabs(normal[2]))
    axis = 0;
  else if (std::fabs(normal[1]) >= std::fabs(normal[2]))
    axis = 1;
  if (!(normal[axis] != 0)) return true;
  const auto u = static_cast<std::size_t>((axis + 1) % 3);
  const auto v = static_cast<std::size_t>((axis + 2) % 3);
  struct Edge {
    double ax, ay, bx, by;
    std::size_t from, to;
  };
  Edge edges[64];
  std::size_t count = 0;
  first = 0;
  for (const std::size_t n : loops) {
    for (std::size_t i = 0; i < n && n >= 3; ++i) {
      const std::size_t ia = first + i, ib = first + (i + 1) % n;
      edges[count++] = {xyz[3 * ia + u], xyz[3 * ia + v], xyz[3 * ib + u], xyz[3 * ib + v], ia, ib};
    }
    first += n;
  }
  // The sign of the turn from p to q to r, 0 when too close to call.
  const auto turn = [](double px, double py, double qx, double qy, double rx, double ry) {
    const double a = (qx - px) * (ry - py), b = (qy - py) * (rx - px);
    const double t = a - b;
    const double bound = 1e-12 * (std::fabs(a) + std::fabs(b));
    return t > bound ? 1 : t < -bound ? -1 : 0;
  };
  for (std::size_t i = 0; i < count; ++i) {
    const Edge& e = edges[i];
    const double exl = std::min(e.ax, e.bx), exh = std::max(e.ax, e.bx);
    const double eyl = std::min(e.ay, e.by), eyh = std::max(e.ay, e.by);
    for (std::size_t j = i + 1; j < count; ++j) {
      const Edge& f = edges[j];
      if (std::max(f.ax, f.bx) < exl || std::min(f.ax, f.bx) > exh || std::max(f.ay, f.by) < eyl ||
          std::min(f.ay, f.by) > eyh) {
        continue;
      }
      // Edges that share a corner meet there, and cross nowhere else.
      if (e.from == f.to || e.to == f.from) continue;
      const int s1 = turn(e.ax, e.ay, e.bx, e.by, f.ax, f.ay);
      const int s2 = turn(e.ax, e.ay, e.bx, e.by, f.bx, f.by);
      if (s1 != 0 && s1 == s2) continue;
      const int s3 = turn(f.ax, f.ay, f.bx, f.by, e.ax, e.ay);
      const int s4 = turn(f.ax, f.ay, f.bx, f.by, e.bx, e.by);
      if (s3 != 0 && s3 == s4) continue;
      return true;
    }
  }
  return false;
}

}  // namespace

// Both vectors are cleared first: `triangles` gets the triples, `extra` the
// crossing points, the first of which is point number `count`. On false both
// are left empty. Loops of fewer than 3 points are skipped (they enclose
// nothing), as are polygons with no other loop. False also for loops that
// together take more than `count` points, and for a coordinate that is not
// finite (GLU would crash on NaN) or beyond GLU's limit of 1e150. A polygon of
// one loop of 3 or 4 points that is plainly convex is cut without GLU
// (cut_directly); after a failure of GLU its object is replaced, so that no
// half-finished state of it reaches the next call.
bool Tessellator::run(const double* xyz, std::size_t count, const std::vector<std::size_t>& loops,
                      std::vector<std::uint32_t>& triangles, std::vector<double>& extra) {
  triangles.clear();
  extra.clear();
  Impl& s = *impl_;
  if (count >= std::numeric_limits<std::uint32_t>::max()) return false;
  std::size_t used = 0;
  std::size_t real_loops = 0;  // of 3 points or more
  std::size_t last_first = 0, last_size = 0;
  for (const std::size_t n : loops) {
    if (n > count - used) return false;
    if (n >= 3) {
      ++real_loops;
      last_first = used;
      last_size = n;
      for (std::size_t i = 3 * used; i < 3 * (used + n); ++i) {
        if (!(std::fabs(xyz[i]) <= kMaxCoordinate)) return false;  // GLU crashes on NaN
      }
    }
    used += n;
  }
  if (real_loops == 0) return true;
  try {
    if (real_loops == 1 && last_size <= 4 && cut_directly(xyz, last_first, last_size, triangles))
      return true;
  } catch (...) {  // out of memory
    triangles.clear();
    return false;
  }
  // Faces whose edges cross, the slow case for GLU (its sweep keeps its
  // edges in a list, and it allocates each piece of its mesh), are cut on
  // their crossings where that can be done exactly; GLU takes the rest.
  try {
    if (may_cross(xyz, loops) && cut_at_crossings(xyz, count, loops, triangles, extra)) return true;
  } catch (...) {  // out of memory
    triangles.clear();
    extra.clear();
    return false;
  }
  if (s.tess == nullptr && !s.open()) return false;

  s.xyz = xyz;
  s.count = count;
  s.triangles = &triangles;
  s.extra = &extra;
  s.failed = false;
  gluTessBeginPolygon(s.tess, &s);
  std::size_t first = 0;
  for (const std::size_t n : loops) {
    if (n >= 3) {
      gluTessBeginContour(s.tess);
      for (std::size_t i = first; i < first + n; ++i) {
        // GLU copies the coordinates; it never writes through this pointer.
        gluTessVertex(s.tess, const_cast<GLdouble*>(xyz + 3 * i), Impl::encode(i));
      }
      gluTessEndContour(s.tess);
    }
    first += n;
  }
  gluTessEndPolygon(s.tess);
  s.xyz = nullptr;
  s.triangles = nullptr;
  s.extra = nullptr;

  if (s.failed || triangles.size() % 3 != 0) {
    triangles.clear();
    extra.clear();
    s.close();
    s.open();
    return false;
  }
  return true;
}

}  // namespace trisplit::rib
