// What the points of a mesh file carry besides their places, read back from
// the GLB (and the OBJ and PLY where they say it their way): normals as the
// surfaces' own derivatives and limits give them, or as a polygon mesh's "N"
// gives them, transformed and facing out; texture coordinates of every class
// and the surfaces' own; colours at every point. Every GLB written here goes
// to Khronos' validator at the end.
#include <gtest/gtest.h>
#include <opensubdiv/bfr/refinerSurfaceFactory.h>
#include <opensubdiv/bfr/surface.h>
#include <opensubdiv/far/topologyDescriptor.h>
#include <opensubdiv/far/topologyRefinerFactory.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gltf_read.hpp"
#include "rib/reader.hpp"
#include "rib_convert.hpp"
#include "scene/axes.hpp"
#include "validator.hpp"
#include "writers/mesh.hpp"

namespace {

using trisplit::Format;
using trisplit::scene::Up;
using Vec = std::array<double, 3>;

std::vector<std::string>& written_glbs() {
  static std::vector<std::string> all;
  return all;
}

// The points' values, in the scene's own axes unless a test asks otherwise.
struct Options : rib_convert::Options {
  Options() { up = Up::rib; }
};
using rib_convert::Converted;

// The scene read by the RIB reader and written in `format`, with the values
// of its points.
Converted convert(const std::string& rib, Format format, const Options& o = {}) {
  Converted c = rib_convert::written(rib, format, o);
  if (format == Format::glb) written_glbs().push_back(c.bytes);
  return c;
}

gltf_read::Scene scene_of(const std::string& rib, const Options& o = {}) {
  const Converted c = convert(rib, Format::glb, o);
  EXPECT_TRUE(c.messages.empty()) << c.messages.front();
  const gltf_read::Scene s = gltf_read::triangles(gltf_read::read(c.bytes));
  EXPECT_EQ(s.error, "");
  EXPECT_FALSE(s.triangles.empty());
  return s;
}

Vec sub(const Vec& a, const Vec& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
double dot(const Vec& a, const Vec& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec unit(const Vec& v) {
  const double n = std::sqrt(dot(v, v));
  return {v[0] / n, v[1] / n, v[2] / n};
}
double distance(const Vec& a, const Vec& b) {
  return std::sqrt(dot(sub(a, b), sub(a, b)));
}
Vec point(const gltf_read::Triangle& t, int k) {
  return {t.p[std::size_t(k)][0], t.p[std::size_t(k)][1], t.p[std::size_t(k)][2]};
}
Vec normal(const gltf_read::Triangle& t, int k) {
  return t.n[std::size_t(k)];
}

// ---- where a primitive stands ---------------------------------------------

// p_world = p L + t (RIB's rows), then the output's axes.
struct Placement {
  const char* name;
  double l[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double t[3] = {0, 0, 0};
  bool reverse = false;  // ReverseOrientation
  Up up = Up::rib;

  std::string rib() const {
    std::ostringstream s;
    s.precision(17);
    s << "ConcatTransform [";
    for (int r = 0; r < 3; ++r)
      s << l[3 * r] << ' ' << l[3 * r + 1] << ' ' << l[3 * r + 2] << " 0 ";
    s << t[0] << ' ' << t[1] << ' ' << t[2] << " 1]\n";
    if (reverse) s << "ReverseOrientation\n";
    return s.str();
  }
  trisplit::scene::AxisMap axes() const {
    return trisplit::scene::AxisMap::for_camera(trisplit::Camera{}, up);
  }
  // An output point back in object space.
  Vec object_point(const Vec& out) const {
    const trisplit::scene::AxisMap a = axes();
    Vec w{};
    for (int k = 0; k < 3; ++k) w[std::size_t(a.from[k])] = a.sign[k] * out[std::size_t(k)];
    w = sub(w, {t[0], t[1], t[2]});
    // Solve p L = w.
    const double* m = l;
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    Vec p{};
    for (int j = 0; j < 3; ++j) {
      // Cramer: replace row j of L by w.
      std::array<double, 9> r{};
      for (std::size_t i = 0; i < 9; ++i) r[i] = m[i];
      for (int c = 0; c < 3; ++c) r[std::size_t(3 * j + c)] = w[std::size_t(c)];
      p[std::size_t(j)] = (r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6]) +
                           r[2] * (r[3] * r[7] - r[4] * r[6])) /
                          det;
    }
    return p;
  }
  // An object-space normal in the output's axes, as the outside makes it:
  // n L^-T, turned over when the primitive is inside out.
  Vec output_normal(const Vec& n) const {
    const double* m = l;
    Vec w{};
    for (int j = 0; j < 3; ++j) {
      const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      for (int i = 0; i < 3; ++i) {
        const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
        const double cof = m[3 * i1 + j1] * m[3 * i2 + j2] - m[3 * i1 + j2] * m[3 * i2 + j1];
        w[std::size_t(j)] += n[std::size_t(i)] * cof;
      }
    }
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    const double s = (det < 0 ? -1 : 1) * (reverse ? -1 : 1);
    w = unit({w[0] * s, w[1] * s, w[2] * s});
    const trisplit::scene::AxisMap a = axes();
    Vec out{};
    for (int k = 0; k < 3; ++k) out[std::size_t(k)] = a.sign[k] * w[std::size_t(a.from[k])];
    return out;
  }
};

// Random turns, scales (one of them negative for a mirror) and shifts.
Placement random_placement(const char* name, std::mt19937& rng, bool mirror, bool reverse, Up up) {
  std::uniform_real_distribution<double> any(-1, 1), scale(0.5, 2.5);
  Placement p;
  p.name = name;
  // A turn from a random unit quaternion.
  double q[4];
  double len = 0;
  for (double& x : q) {
    x = any(rng);
    len += x * x;
  }
  for (double& x : q) x /= std::sqrt(len);
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
                       2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                       2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
  const double s[3] = {scale(rng) * (mirror ? -1 : 1), scale(rng), scale(rng)};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) p.l[3 * i + j] = s[i] * r[3 * i + j];
  }
  for (double& t : p.t) t = 3 * any(rng);
  p.reverse = reverse;
  p.up = up;
  return p;
}

std::vector<Placement> placements() {
  std::mt19937 rng(25);
  std::vector<Placement> all;
  all.push_back(Placement{"as_given"});
  all.push_back(random_placement("turned_scaled_moved", rng, false, false, Up::rib));
  all.push_back(random_placement("mirrored", rng, true, false, Up::rib));
  all.push_back(random_placement("reversed", rng, false, true, Up::rib));
  all.push_back(random_placement("mirrored_and_reversed", rng, true, true, Up::rib));
  all.push_back(random_placement("mirrored_up_y", rng, true, false, Up::y));
  all.push_back(random_placement("up_z", rng, false, false, Up::z));
  return all;
}

// ---- the surfaces' own normals ---------------------------------------------

// B-spline basis functions and their derivatives (Cox and de Boor), for the
// control points of a knot vector, at t.
void bspline(const std::vector<double>& knots, int order, double t, std::vector<double>& n,
             std::vector<double>& dn) {
  const std::size_t count = knots.size() - std::size_t(order);
  // The last span is closed.
  if (t >= knots[count]) t = std::nextafter(knots[count], 0.0);
  std::vector<double> b(knots.size() - 1);
  for (std::size_t i = 0; i + 1 < knots.size(); ++i) b[i] = knots[i] <= t && t < knots[i + 1];
  std::vector<double> lower;
  for (int p = 1; p < order; ++p) {
    lower = b;
    for (std::size_t i = 0; i + std::size_t(p) + 1 < knots.size(); ++i) {
      const double a = knots[i + std::size_t(p)] - knots[i];
      const double c = knots[i + std::size_t(p) + 1] - knots[i + 1];
      b[i] = (a != 0 ? (t - knots[i]) / a * lower[i] : 0) +
             (c != 0 ? (knots[i + std::size_t(p) + 1] - t) / c * lower[i + 1] : 0);
    }
  }
  n.assign(b.begin(), b.begin() + long(count));
  dn.assign(count, 0);
  const int p = order - 1;
  for (std::size_t i = 0; i < count; ++i) {
    const double a = knots[i + std::size_t(p)] - knots[i];
    const double c = knots[i + std::size_t(p) + 1] - knots[i + 1];
    dn[i] = (a != 0 ? p * lower[i] / a : 0) - (c != 0 ? p * lower[i + 1] / c : 0);
  }
}

// A tensor surface of homogeneous control points (x y z w, u fastest): its
// derivatives at (u, v).
void tensor_derivatives(const std::vector<double>& ku, const std::vector<double>& kv, int order,
                        const std::vector<double>& pw, double u, double v, Vec& su, Vec& sv) {
  std::vector<double> nu, dnu, nv, dnv;
  bspline(ku, order, u, nu, dnu);
  bspline(kv, order, v, nv, dnv);
  double a[4] = {}, au[4] = {}, av[4] = {};
  for (std::size_t j = 0; j < nv.size(); ++j) {
    for (std::size_t i = 0; i < nu.size(); ++i) {
      const double* p = &pw[4 * (j * nu.size() + i)];
      for (int d = 0; d < 4; ++d) {
        a[d] += nu[i] * nv[j] * p[d];
        au[d] += dnu[i] * nv[j] * p[d];
        av[d] += nu[i] * dnv[j] * p[d];
      }
    }
  }
  for (int d = 0; d < 3; ++d) {
    const double s = a[d] / a[3];
    su[std::size_t(d)] = (au[d] - s * au[3]) / a[3];
    sv[std::size_t(d)] = (av[d] - s * av[3]) / a[3];
  }
}

// Its normal at (u, v) along Su x Sv; where a row of points meets in one,
// the limit as v leaves it.
Vec tensor_normal(const std::vector<double>& ku, const std::vector<double>& kv, int order,
                  const std::vector<double>& pw, double u, double v) {
  Vec su, sv;
  tensor_derivatives(ku, kv, order, pw, u, v, su, sv);
  Vec n = cross(su, sv);
  if (std::sqrt(dot(n, n)) < 1e-9 * (dot(su, su) + dot(sv, sv))) {
    tensor_derivatives(ku, kv, order, pw, u, v < 0.5 ? v + 1e-8 : v - 1e-8, su, sv);
    n = cross(su, sv);
  }
  return unit(n);
}

std::string numbers(const std::vector<double>& v) {
  std::ostringstream s;
  s.precision(17);
  for (const double x : v) s << x << ' ';
  return s.str();
}

// A bicubic Bezier patch, bent both ways; and a rational NuPatch of order 3
// of two spans each way, with a pole where a row of points meets.
const std::vector<double> kPatch = {0,   0,   0, 1, 1, 0, 1, 1, 2, 0,   1, 1, 3, 0, 0, 1,
                                    0,   1,   1, 1, 1, 1, 2, 1, 2, 1,   2, 1, 3, 1, 1, 1,
                                    0,   2,   1, 1, 1, 2, 2, 1, 2, 2,   2, 1, 3, 2, 1, 1,
                                    0.5, 3.5, 0, 1, 1, 3, 1, 1, 2, 3.2, 1, 1, 3, 3, 0, 1};
const std::vector<double> kBezier = {0, 0, 0, 0, 1, 1, 1, 1};
std::vector<double> nurbs_points() {
  // 4 x 4 points; the first row all one point (a pole); weights not 1.
  std::vector<double> pw;
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 4; ++i) {
      const double w = 1 + 0.25 * ((i + j) % 3);
      const double x = j == 0 ? 1.5 : i, y = j == 0 ? 0 : j, z = j == 0 ? 0.5 : 0.3 * i * (3 - j);
      for (const double c : {x * w, y * w, z * w, w}) pw.push_back(c);
    }
  }
  return pw;
}
const std::vector<double> kNuKnots = {0, 0, 0, 0.5, 1, 1, 1};

struct Shape {
  const char* name;
  std::string rib;
  // The analytic normal at an object-space point with its (s, t).
  std::function<Vec(const Vec& p, const std::array<double, 2>& st)> normal;
  bool poles;  // points lie on the z axis, where the normal is the axis'
};

const Shape kShapes[] = {
    {"sphere", "Sphere 1 -1 1 360\n",
     [](const Vec& p, const std::array<double, 2>&) { return unit(p); }, true},
    {"torus", "Torus 1 0.25 0 360 360\n",
     [](const Vec& p, const std::array<double, 2>&) {
       const double r = std::hypot(p[0], p[1]);
       return unit(sub(p, {p[0] / r, p[1] / r, 0}));
     },
     false},
    {"bicubic_patch",
     [] {
       std::string rib = "Patch \"bicubic\" \"P\" [";
       for (std::size_t k = 0; k < kPatch.size(); k += 4) {
         rib += numbers({kPatch[k], kPatch[k + 1], kPatch[k + 2]});
       }
       return rib + "]\n";
     }(),
     [](const Vec&, const std::array<double, 2>& st) {
       return tensor_normal(kBezier, kBezier, 4, kPatch, st[0], st[1]);
     },
     false},
    {"rational_nupatch",
     "NuPatch 4 3 [" + numbers(kNuKnots) + "] 0 1 4 3 [" + numbers(kNuKnots) + "] 0 1 \"Pw\" [" +
         numbers(nurbs_points()) + "]\n",
     [](const Vec&, const std::array<double, 2>& st) {
       return tensor_normal(kNuKnots, kNuKnots, 3, nurbs_points(), st[0], st[1]);
     },
     false},
};

class Surfaces : public testing::TestWithParam<Shape> {};

// Every point's normal is the surface's own at its point, within 1e-5, of
// unit length and facing the outside its triangle gives; on a sphere's
// poles, along the axis.
TEST_P(Surfaces, NormalsAreTheSurfacesOwnFacingOut) {
  const Shape& shape = GetParam();
  for (const Placement& at : placements()) {
    SCOPED_TRACE(at.name);
    Options o;
    o.up = at.up;
    const gltf_read::Scene s = scene_of("WorldBegin\n" + at.rib() + shape.rib + "WorldEnd\n", o);
    std::size_t on_axis = 0;
    for (const gltf_read::Triangle& t : s.triangles) {
      ASSERT_TRUE(t.has_normals && t.has_st);
      const Vec face = cross(sub(point(t, 1), point(t, 0)), sub(point(t, 2), point(t, 0)));
      for (int k = 0; k < 3; ++k) {
        const Vec n = normal(t, k);
        EXPECT_NEAR(dot(n, n), 1, 1e-6);
        const Vec p = at.object_point(point(t, k));
        const Vec want = at.output_normal(shape.normal(p, t.st[std::size_t(k)]));
        EXPECT_LT(distance(n, want), 1e-5) << "at " << p[0] << ' ' << p[1] << ' ' << p[2];
        EXPECT_GT(dot(n, face), 0);
        if (std::hypot(p[0], p[1]) < 1e-6) ++on_axis;
      }
    }
    if (shape.poles) {
      EXPECT_GT(on_axis, 0u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Surfaces, testing::ValuesIn(kShapes),
                         [](const testing::TestParamInfo<Shape>& p) { return p.param.name; });

std::string subdivision_cube() {
  return "SubdivisionMesh \"catmull-clark\" [4 4 4 4 4 4] [0 1 3 2 2 3 7 6 6 7 5 4 4 5 1 0 1 5 7 "
         "3 4 0 2 6] [] [] [] [] \"P\" [0 0 0 1 0 0 0 1 0 1 1 0 0 0 1 1 0 1 0 1 1 1 1 1]\n";
}

// A subdivision cube: the normal of the limit surface OpenSubdiv evaluates
// at each point (its derivatives there), at any detail, facing out.
TEST(Subdivision, NormalsAreTheLimitSurfacesAtAnyDetail) {
  namespace Osd = OpenSubdiv;
  const std::vector<int> sizes(6, 4);
  const std::vector<int> faces = {0, 1, 3, 2, 2, 3, 7, 6, 6, 7, 5, 4,
                                  4, 5, 1, 0, 1, 5, 7, 3, 4, 0, 2, 6};
  const std::vector<double> points = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0,
                                      0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1};
  Osd::Far::TopologyDescriptor d;
  d.numVertices = 8;
  d.numFaces = 6;
  d.numVertsPerFace = sizes.data();
  d.vertIndicesPerFace = faces.data();
  using Factory = Osd::Far::TopologyRefinerFactory<Osd::Far::TopologyDescriptor>;
  std::unique_ptr<Osd::Far::TopologyRefiner> refiner(
      Factory::Create(d, Factory::Options(Osd::Sdc::SCHEME_CATMARK, Osd::Sdc::Options())));
  ASSERT_NE(refiner, nullptr);
  Osd::Bfr::RefinerSurfaceFactory<> factory(*refiner);
  std::vector<Osd::Bfr::Surface<double>> surfaces(6);
  std::vector<std::vector<double>> patch(6);
  const Osd::Bfr::Surface<double>::PointDescriptor d3(3);
  for (int f = 0; f < 6; ++f) {
    ASSERT_TRUE(factory.InitVertexSurface(f, &surfaces[std::size_t(f)]));
    patch[std::size_t(f)].resize(3 * std::size_t(surfaces[std::size_t(f)].GetNumPatchPoints()));
    surfaces[std::size_t(f)].PreparePatchPoints(points.data(), d3, patch[std::size_t(f)].data(),
                                                d3);
  }
  const std::string rib = subdivision_cube();
  std::mt19937 rng(4);
  for (const Placement& at :
       {Placement{"as_given"}, random_placement("mirrored", rng, true, false, Up::y),
        random_placement("reversed", rng, false, true, Up::rib)}) {
    for (const int detail : {4, 16, 27}) {
      SCOPED_TRACE(std::string(at.name) + " at detail " + std::to_string(detail));
      Options o;
      o.up = at.up;
      o.detail = detail;
      const gltf_read::Scene s = scene_of("WorldBegin\n" + at.rib() + rib + "WorldEnd\n", o);
      for (const gltf_read::Triangle& t : s.triangles) {
        ASSERT_TRUE(t.has_normals && t.has_st);
        const Vec face = cross(sub(point(t, 1), point(t, 0)), sub(point(t, 2), point(t, 0)));
        for (int k = 0; k < 3; ++k) {
          const Vec p = at.object_point(point(t, k));
          // The face whose limit surface holds the point at its (u, v).
          bool found = false;
          for (std::size_t f = 0; f < 6 && !found; ++f) {
            double q[3], du[3], dv[3];
            surfaces[f].Evaluate(t.st[std::size_t(k)].data(), patch[f].data(), d3, q, du, dv);
            if (distance({q[0], q[1], q[2]}, p) > 1e-5) continue;
            found = true;
            const Vec want =
                at.output_normal(unit(cross({du[0], du[1], du[2]}, {dv[0], dv[1], dv[2]})));
            EXPECT_LT(distance(normal(t, k), want), 1e-5);
          }
          EXPECT_TRUE(found) << p[0] << ' ' << p[1] << ' ' << p[2];
          EXPECT_GT(dot(normal(t, k), face), 0);
        }
      }
    }
  }
}

// ---- polygons' "N" --------------------------------------------------------

struct GivenNormals {
  const char* name;
  std::string rib;
  // The given normal of corner k of triangle t, in object space, and the
  // points the GLB holds.
  std::function<Vec(const Vec& centre, const Vec& p)> normal;
  std::size_t points;
};

// Two unit squares side by side, x 0 to 2, as one mesh of six points.
const char* const kTwoSquares =
    "PointsPolygons [4 4] [0 1 4 3 1 2 5 4] \"P\" [0 0 0 1 0 0 2 0 0 0 1 0 1 1 0 2 1 0] ";
const char* const kCube =
    "PointsPolygons [4 4 4 4 4 4] [0 1 3 2 2 3 7 6 6 7 5 4 4 5 1 0 1 5 7 3 4 0 2 6] \"P\" [0 0 0 1 "
    "0 0 0 1 0 1 1 0 0 0 1 1 0 1 0 1 1 1 1 1] ";

std::string cube_face_normals() {
  // Each face's outward normal at its four corners.
  const char* const n[6] = {"0 0 -1 ", "0 1 0 ", "0 0 1 ", "0 -1 0 ", "1 0 0 ", "-1 0 0 "};
  std::string out;
  for (const char* f : n) {
    for (int k = 0; k < 4; ++k) out += f;
  }
  return out;
}

const GivenNormals kGivenNormals[] = {
    // Not unit length, and tilted: each vertex its own.
    {"vertex",
     std::string(kTwoSquares) + "\"vertex normal N\" [0 0 2 0 1 1 1 0 1 -1 1 1 0 0 3 2 2 1]\n",
     [](const Vec&, const Vec& p) -> Vec {
       const Vec n[6] = {{0, 0, 2}, {0, 1, 1}, {1, 0, 1}, {-1, 1, 1}, {0, 0, 3}, {2, 2, 1}};
       return n[std::size_t(std::lround(p[0]) + 3 * std::lround(p[1]))];
     },
     6},
    {"varying_is_vertex",
     std::string(kTwoSquares) + "\"N\" [0 0 2 0 1 1 1 0 1 -1 1 1 0 0 3 2 2 1]\n",
     [](const Vec&, const Vec& p) -> Vec {
       const Vec n[6] = {{0, 0, 2}, {0, 1, 1}, {1, 0, 1}, {-1, 1, 1}, {0, 0, 3}, {2, 2, 1}};
       return n[std::size_t(std::lround(p[0]) + 3 * std::lround(p[1]))];
     },
     6},
    // A hard edge: the two points on it are written twice.
    {"uniform", std::string(kTwoSquares) + "\"uniform normal N\" [0 -1 1 0 1 1]\n",
     [](const Vec& centre, const Vec&) -> Vec {
       return centre[0] < 1 ? Vec{0, -1, 1} : Vec{0, 1, 1};
     },
     8},
    // Given facing away from the winding: kept.
    {"constant_facing_away", std::string(kTwoSquares) + "\"constant normal N\" [0 0 -1]\n",
     [](const Vec&, const Vec&) -> Vec {
       return {0, 0, -1};
     },
     6},
    // A cube with a normal for each face at each corner keeps 24 points.
    {"facevarying_cube",
     std::string(kCube) + "\"facevarying normal N\" [" + cube_face_normals() + "]\n",
     [](const Vec& centre, const Vec&) -> Vec {
       Vec n{};
       for (std::size_t k = 0; k < 3; ++k) {
         if (std::fabs(centre[k] - 0.5) > 0.4) n[k] = centre[k] > 0.5 ? 1 : -1;
       }
       return n;
     },
     24},
};

class PolygonNormals : public testing::TestWithParam<GivenNormals> {};

TEST_P(PolygonNormals, AreAsGivenTransformed) {
  const GivenNormals& c = GetParam();
  for (const Placement& at : placements()) {
    SCOPED_TRACE(at.name);
    Options o;
    o.up = at.up;
    const gltf_read::Scene s = scene_of("WorldBegin\n" + at.rib() + c.rib + "WorldEnd\n", o);
    EXPECT_EQ(s.points, c.points);
    for (const gltf_read::Triangle& t : s.triangles) {
      ASSERT_TRUE(t.has_normals);
      EXPECT_FALSE(t.has_st);
      Vec centre{};
      for (int k = 0; k < 3; ++k) {
        const Vec p = at.object_point(point(t, k));
        for (std::size_t d = 0; d < 3; ++d) centre[d] += p[d] / 3;
      }
      for (int k = 0; k < 3; ++k) {
        Vec want = at.output_normal(unit(c.normal(centre, at.object_point(point(t, k)))));
        // As given: the outside does not turn them over.
        if (at.reverse) want = {-want[0], -want[1], -want[2]};
        EXPECT_LT(distance(normal(t, k), want), 1e-6);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Classes, PolygonNormals, testing::ValuesIn(kGivenNormals),
                         [](const testing::TestParamInfo<GivenNormals>& p) {
                           return p.param.name;
                         });

const std::string kInstances =
    "ObjectBegin 1 Sphere 1 -1 1 360 ObjectEnd WorldBegin AttributeBegin Translate 3 0 0 "
    "Scale -1 2 1 ObjectInstance 1 AttributeEnd AttributeBegin Translate -3 0 0 Rotate 30 1 1 0 "
    "ObjectInstance 1 AttributeEnd WorldEnd\n";

// A shared instance's normals are its definition's, which the node's matrix
// places: mirrored or not, they face out, and a sphere's point away from its
// centre.
TEST(Instances, NormalsFaceOutWhereverPlaced) {
  const gltf_read::Scene s = scene_of(kInstances);
  ASSERT_EQ(s.triangles.size(), 2 * 224u);
  for (const gltf_read::Triangle& t : s.triangles) {
    ASSERT_TRUE(t.has_normals);
    const Vec face = cross(sub(point(t, 1), point(t, 0)), sub(point(t, 2), point(t, 0)));
    const Vec centre = {point(t, 0)[0] > 0 ? 3.0 : -3.0, 0, 0};
    for (int k = 0; k < 3; ++k) {
      EXPECT_GT(dot(normal(t, k), face), 0);
      EXPECT_GT(dot(normal(t, k), sub(point(t, k), centre)), 0);
    }
  }
}

// A polygon without "N" carries none: its own glTF primitive.
TEST(PolygonNormals, NoneGivenNoneWritten) {
  const gltf_read::Glb g = gltf_read::read(
      convert("WorldBegin Sphere 1 -1 1 360 Polygon \"P\" [0 0 0 1 0 0 0 1 0] WorldEnd\n",
              Format::glb)
          .bytes);
  const gltf_read::Value& prims = *(*g.json.get("meshes"))[0].get("primitives");
  ASSERT_EQ(prims.size(), 2u);
  EXPECT_NE(prims[0].get("attributes")->get("NORMAL"), nullptr);
  EXPECT_EQ(prims[1].get("attributes")->get("NORMAL"), nullptr);
  EXPECT_EQ(prims[1].get("attributes")->get("TEXCOORD_0"), nullptr);
}

// ---- texture coordinates ---------------------------------------------------

struct GivenSt {
  const char* name;
  std::string rib;
  // The (s, t) of an object-space point of a triangle centred at `centre`.
  std::function<std::array<double, 2>(const Vec& centre, const Vec& p)> st;
};

const GivenSt kGivenSt[] = {
    {"polygon_vertex",
     std::string(kTwoSquares) + "\"vertex float[2] st\" [0 0 5 0 10 0 0 1 5 1 10 1]\n",
     [](const Vec&, const Vec& p) {
       return std::array<double, 2>{5 * p[0], p[1]};
     }},
    {"polygon_s_and_t", std::string(kTwoSquares) + "\"s\" [0 5 10 0 5 10] \"t\" [0 0 0 1 1 1]\n",
     [](const Vec&, const Vec& p) {
       return std::array<double, 2>{5 * p[0], p[1]};
     }},
    // A seam: the left square's at x, the right one's from 10 on.
    {"polygon_facevarying",
     std::string(kTwoSquares) +
         "\"facevarying float[2] st\" [0 0 1 0 1 1 0 1 11 0 12 0 12 1 11 1]\n",
     [](const Vec& centre, const Vec& p) {
       return std::array<double, 2>{p[0] + (centre[0] > 1 ? 10 : 0), p[1]};
     }},
    {"polygon_uniform", std::string(kTwoSquares) + "\"uniform float[2] st\" [5 6 7 8]\n",
     [](const Vec& centre, const Vec&) {
       return centre[0] < 1 ? std::array<double, 2>{5, 6} : std::array<double, 2>{7, 8};
     }},
    {"polygon_constant", std::string(kTwoSquares) + "\"constant float[2] st\" [0.25 0.75]\n",
     [](const Vec&, const Vec&) {
       return std::array<double, 2>{0.25, 0.75};
     }},
    // The surfaces' own: (u, v).
    {"sphere_own", "Sphere 1 -1 1 360\n",
     [](const Vec&, const Vec& p) {
       const double r = std::hypot(p[0], p[1]);
       double s = std::atan2(p[1], p[0]) / (2 * M_PI);
       if (s < 0) s += 1;
       // On a pole every s is the point's: its own u.
       if (r < 1e-6) s = -1;
       return std::array<double, 2>{s, std::atan2(p[2], r) / M_PI + 0.5};
     }},
    {"bilinear_patch_own", "Patch \"bilinear\" \"P\" [0 0 0 1 0 0 0 1 0 1 1 0]\n",
     [](const Vec&, const Vec& p) {
       return std::array<double, 2>{p[0], p[1]};
     }},
    {"patch_texture_coordinates",
     "TextureCoordinates 1 0 3 0 1 3 3 3 Patch \"bilinear\" \"P\" [0 0 0 1 0 0 0 1 0 1 1 0]\n",
     [](const Vec&, const Vec& p) {
       return std::array<double, 2>{1 + 2 * p[0], 3 * p[1]};
     }},
    {"patch_varying",
     "Patch \"bilinear\" \"P\" [0 0 0 1 0 0 0 1 0 1 1 0] \"varying float[2] st\" [0 0 4 0 0 2 4 "
     "2]\n",
     [](const Vec&, const Vec& p) {
       return std::array<double, 2>{4 * p[0], 2 * p[1]};
     }},
    {"bicubic_patch_vertex",
     [] {
       std::string rib = "Patch \"bicubic\" \"P\" [";
       std::string st;
       for (int j = 0; j < 4; ++j) {
         for (int i = 0; i < 4; ++i) {
           rib += numbers({i / 3.0, j / 3.0, 0});
           st += numbers({2 * i / 3.0, j / 3.0});
         }
       }
       return rib + "] \"vertex float[2] st\" [" + st + "]\n";
     }(),
     [](const Vec&, const Vec& p) {
       return std::array<double, 2>{2 * p[0], p[1]};
     }},
    {"patch_mesh_own_over_the_mesh",
     "PatchMesh \"bilinear\" 3 \"nonperiodic\" 2 \"nonperiodic\" \"P\" [0 0 0 1 0 0 2 0 0 0 1 0 1 "
     "1 0 "
     "2 1 0]\n",
     [](const Vec&, const Vec& p) {
       return std::array<double, 2>{p[0] / 2, p[1]};
     }},
    {"patch_mesh_uniform",
     "PatchMesh \"bilinear\" 3 \"nonperiodic\" 2 \"nonperiodic\" \"P\" [0 0 0 1 0 0 2 0 0 0 1 0 1 "
     "1 0 "
     "2 1 0] \"uniform float[2] st\" [1 2 3 4]\n",
     [](const Vec& centre, const Vec&) {
       return centre[0] < 1 ? std::array<double, 2>{1, 2} : std::array<double, 2>{3, 4};
     }},
    {"nupatch_varying",
     "NuPatch 3 2 [0 0 0.5 1 1] 0 1 3 2 [0 0 0.5 1 1] 0 1 \"P\" [0 0 0 0.5 0 0 1 0 0 0 0.5 0 0.5 "
     "0.5 "
     "0 1 0.5 0 0 1 0 0.5 1 0 1 1 0] \"varying float[2] st\" [0 0 3 0 6 0 0 1 3 1 6 1 0 2 3 2 6 "
     "2]\n",
     [](const Vec&, const Vec& p) {
       return std::array<double, 2>{6 * p[0], 2 * p[1]};
     }},
    {"nupatch_own_over_the_range",
     "NuPatch 2 2 [0 0 4 4] 1 3 2 2 [0 0 4 4] 0 4 \"P\" [0 0 0 4 0 0 0 4 0 4 4 0]\n",
     [](const Vec&, const Vec& p) {
       return std::array<double, 2>{(p[0] - 1) / 2, p[1] / 4};
     }},
    {"subdivision_facevarying",
     "SubdivisionMesh \"bilinear\" [4] [0 1 3 2] [] [] [] [] \"P\" [0 0 0 1 0 0 0 1 0 1 1 0] "
     "\"facevarying float[2] st\" [0 0 3 0 3 5 0 5]\n",
     [](const Vec&, const Vec& p) {
       return std::array<double, 2>{3 * p[0], 5 * p[1]};
     }},
    {"subdivision_own",
     "SubdivisionMesh \"bilinear\" [4] [0 1 3 2] [] [] [] [] \"P\" [0 0 0 2 0 0 0 2 0 2 2 0]\n",
     [](const Vec&, const Vec& p) {
       return std::array<double, 2>{p[0] / 2, p[1] / 2};
     }},
};

class TextureCoordinates : public testing::TestWithParam<GivenSt> {};

TEST_P(TextureCoordinates, AreAsGivenOrTheSurfacesOwn) {
  const GivenSt& c = GetParam();
  std::mt19937 rng(7);
  for (const Placement& at :
       {Placement{"as_given"}, random_placement("mirrored", rng, true, true, Up::y)}) {
    SCOPED_TRACE(at.name);
    Options o;
    o.up = at.up;
    const gltf_read::Scene s = scene_of("WorldBegin\n" + at.rib() + c.rib + "WorldEnd\n", o);
    double lo[2] = {1e9, 1e9}, hi[2] = {-1e9, -1e9};
    for (const gltf_read::Triangle& t : s.triangles) {
      ASSERT_TRUE(t.has_st);
      Vec centre{};
      for (int k = 0; k < 3; ++k) {
        const Vec p = at.object_point(point(t, k));
        for (std::size_t d = 0; d < 3; ++d) centre[d] += p[d] / 3;
      }
      for (int k = 0; k < 3; ++k) {
        const Vec p = at.object_point(point(t, k));
        const std::array<double, 2> want = c.st(centre, p);
        const std::array<double, 2>& got = t.st[std::size_t(k)];
        for (std::size_t d = 0; d < 2; ++d) {
          lo[d] = std::min(lo[d], got[d]);
          hi[d] = std::max(hi[d], got[d]);
        }
        // The sphere's seam: s is 0 or 1 there.
        const double seam = std::fabs(got[0] - want[0]) > 0.5 ? 1 : 0;
        if (want[0] != -1) {
          EXPECT_NEAR(std::fabs(got[0] - want[0]) - seam, 0, 1e-5)
              << p[0] << ' ' << p[1] << ' ' << p[2];
        }
        EXPECT_NEAR(got[1], want[1], 1e-5) << p[0] << ' ' << p[1] << ' ' << p[2];
      }
    }
    if (std::string(c.name) == "sphere_own") {
      EXPECT_EQ(lo[0], 0);
      EXPECT_EQ(hi[0], 1);
      EXPECT_EQ(lo[1], 0);
      EXPECT_EQ(hi[1], 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Classes, TextureCoordinates, testing::ValuesIn(kGivenSt),
                         [](const testing::TestParamInfo<GivenSt>& p) { return p.param.name; });

// OBJ and PLY put (0, 0) at the image's bottom left: t turned over; the
// normals are the GLB's.
TEST(TextureCoordinates, ObjAndPlyTurnTOver) {
  const std::string rib = "WorldBegin " + std::string(kTwoSquares) +
                          "\"vertex float[2] st\" [0 0 0.5 0 1 0 0 0.25 0.5 0.25 1 0.25] "
                          "\"constant normal N\" [0 0 1]\nWorldEnd\n";
  std::istringstream obj(convert(rib, Format::obj).bytes);
  std::vector<std::string> vt, vn, faces;
  for (std::string line; std::getline(obj, line);) {
    if (line.rfind("vt ", 0) == 0) vt.push_back(line);
    if (line.rfind("vn ", 0) == 0) vn.push_back(line);
    if (line.rfind("f ", 0) == 0) faces.push_back(line);
  }
  EXPECT_EQ(vt, (std::vector<std::string>{"vt 0 1", "vt 0.5 1", "vt 0.5 0.75", "vt 0 0.75",
                                          "vt 1 1", "vt 1 0.75"}));
  EXPECT_EQ(vn, std::vector<std::string>(6, "vn 0 0 1"));
  EXPECT_EQ(faces.front(), "f 1/1/1 2/2/2 3/3/3");

  const std::string ply = convert(rib, Format::ply).bytes;
  const std::size_t body = ply.find("end_header\n") + 11;
  ASSERT_NE(body, std::string::npos);
  EXPECT_NE(ply.find("property float nx\nproperty float ny\nproperty float nz\n"
                     "property float s\nproperty float t\nproperty uchar red"),
            std::string::npos);
  // The second point, (1, 0, 0): its normal, then s and 1 - t.
  float v[8];
  std::memcpy(v, ply.data() + body + 35, sizeof v);
  EXPECT_EQ((std::vector<float>(v, v + 8)), (std::vector<float>{1, 0, 0, 0, 0, 1, 0.5f, 1}));
}

// ---- colours at the points ---------------------------------------------------

TEST(Colours, AreInterpolatedAtEveryPoint) {
  // Varying colours over a patch's corners, bilinearly; a mesh's vertex
  // colours at each corner, not its triangle's first corner's.
  const struct {
    std::string rib;
    std::function<Vec(const Vec& p)> rgb;
  } cases[] = {
      {[] {
         std::string rib = "Patch \"bicubic\" \"P\" [";
         for (int j = 0; j < 4; ++j) {
           for (int i = 0; i < 4; ++i) rib += numbers({i / 3.0, j / 3.0, 0});
         }
         return rib + "] \"varying color Cs\" [1 0 0 0 1 0 0 0 1 1 1 1]\n";
       }(),
       [](const Vec& p) -> Vec {
         const double u = p[0], v = p[1];
         return {(1 - u) * (1 - v) + u * v, u * (1 - v) + u * v, (1 - u) * v + u * v};
       }},
      {std::string(kTwoSquares) + "\"vertex color Cs\" [1 0 0 0 1 0 0 0 1 1 1 0 0 1 1 1 0 1]\n",
       [](const Vec& p) -> Vec {
         const Vec c[6] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}};
         return c[std::size_t(std::lround(p[0]) + 3 * std::lround(p[1]))];
       }},
  };
  for (const auto& c : cases) {
    Options at_8;
    at_8.detail = 8;
    const gltf_read::Scene s = scene_of("WorldBegin\n" + c.rib + "WorldEnd\n", at_8);
    std::size_t mixed = 0;
    for (const gltf_read::Triangle& t : s.triangles) {
      for (int k = 0; k < 3; ++k) {
        const Vec want = c.rgb(point(t, k));
        for (std::size_t d = 0; d < 3; ++d) {
          EXPECT_NEAR(t.rgb[std::size_t(k)][d], want[d] * 255, 0.5001);
        }
      }
      mixed += t.rgb[0] != t.rgb[1] || t.rgb[0] != t.rgb[2];
    }
    EXPECT_EQ(mixed, s.triangles.size());  // a gradient in every triangle
  }
}

// ---- frames and formats ----------------------------------------------------

// Geometry after a frame waits in a temporary file until the frame is known
// to be the last: its points keep their values.
TEST(Frames, KeepThePointsValues) {
  const std::string shapes = "Sphere 1 -1 1 360 " + std::string(kTwoSquares) +
                             "\"facevarying float[2] st\" "
                             "[0 0 1 0 1 1 0 1 11 0 12 0 12 1 11 1] \"vertex color Cs\" [1 0 0 0 1 "
                             "0 0 0 1 1 1 0 0 1 1 1 0 "
                             "1]\n";
  const std::string direct = convert("WorldBegin " + shapes + "WorldEnd\n", Format::glb).bytes;
  const std::string spooled =
      convert("FrameBegin 1 WorldBegin WorldEnd FrameEnd WorldBegin " + shapes + "WorldEnd\n",
              Format::glb)
          .bytes;
  const gltf_read::Scene a = gltf_read::triangles(gltf_read::read(direct));
  const gltf_read::Scene b = gltf_read::triangles(gltf_read::read(spooled));
  ASSERT_EQ(a.triangles.size(), b.triangles.size());
  for (std::size_t k = 0; k < a.triangles.size(); ++k) {
    EXPECT_EQ(a.triangles[k].p, b.triangles[k].p);
    EXPECT_EQ(a.triangles[k].n, b.triangles[k].n);
    EXPECT_EQ(a.triangles[k].st, b.triangles[k].st);
    EXPECT_EQ(a.triangles[k].rgb, b.triangles[k].rgb);
  }
  EXPECT_EQ(a.points, b.points);
}

// assimp reads every format with normals and texture coordinates.
TEST(Readers, AssimpReadsEveryFormat) {
  if (std::system("assimp version >/dev/null 2>&1") != 0) {
    if (std::getenv("TRISPLIT_REQUIRE_CHECKS") != nullptr) FAIL() << "assimp is not installed";
    GTEST_SKIP() << "assimp is not installed (Debian: assimp-utils)";
  }
  const std::string rib =
      "WorldBegin Sphere 1 -1 1 360 " + std::string(kTwoSquares) +
      "\"facevarying float[2] st\" [0 0 1 0 1 1 0 1 11 0 12 0 12 1 11 1]\nWorldEnd\n";
  for (const Format f : {Format::glb, Format::obj, Format::ply}) {
    const char* ext = f == Format::glb ? ".glb" : f == Format::obj ? ".obj" : ".ply";
    char name[] = "/tmp/trisplit-smooth-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string path = std::string(name) + ext;
    std::rename(name, path.c_str());
    std::FILE* out = std::fopen(path.c_str(), "wb");
    const std::string bytes = convert(rib, f).bytes;
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    std::string said;
    if (std::FILE* p = popen(("assimp info '" + path + "' 2>&1").c_str(), "r")) {
      char block[4096];
      for (std::size_t n; (n = std::fread(block, 1, sizeof block, p)) != 0;) said.append(block, n);
      EXPECT_EQ(pclose(p), 0) << said;
    }
    std::remove(path.c_str());
    EXPECT_NE(said.find("Faces:"), std::string::npos) << ext << ": " << said;
  }
}

// ---- the validator ----------------------------------------------------------

// The scenes above, every one through Khronos' validator, which must find no
// error and no warning in their GLBs (normals of unit length among them).
TEST(Validator, PassesEveryGlbWithValues) {
  if (!validator::available()) {
    if (std::getenv("TRISPLIT_REQUIRE_CHECKS") != nullptr) {
      FAIL() << "the npm package gltf-validator is not found";
    }
    GTEST_SKIP() << "the npm package gltf-validator is not installed (./setup.sh installs it)";
  }
  for (const Placement& at : placements()) {
    Options o;
    o.up = at.up;
    for (const Shape& shape : kShapes)
      convert("WorldBegin\n" + at.rib() + shape.rib + "WorldEnd\n", Format::glb, o);
    for (const GivenNormals& c : kGivenNormals)
      convert("WorldBegin\n" + at.rib() + c.rib + "WorldEnd\n", Format::glb, o);
    for (const GivenSt& c : kGivenSt)
      convert("WorldBegin\n" + at.rib() + c.rib + "WorldEnd\n", Format::glb, o);
    convert("WorldBegin\n" + at.rib() + subdivision_cube() + "WorldEnd\n", Format::glb, o);
  }
  convert(kInstances, Format::glb);
  ASSERT_FALSE(written_glbs().empty());
  std::string out;
  const int status = validator::validate(TRISPLIT_VALIDATE_GLB, written_glbs(), out);
  EXPECT_EQ(status, 0) << out;
}

}  // namespace
