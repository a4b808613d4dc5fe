/*
 * Checks the calls that turn quadrics, patches, patch meshes and NURBS patches into grids of
 * points. Small runner functions pass arguments and a collecting callback to the library, expect
 * an empty error string, and hand back the grids. The tests then compare those grids with
 * written-out points, closed formulas, a second evaluator, or the same surface built another way.
 * Cell counts, colours, source indices, the strips of large grids and the exact error texts are
 * checked too, and a refused call must emit no grid. Point and colour arrays are borrowed through
 * raw pointers, so the vectors behind them have to outlive each call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "rib/surfaces.hpp"

namespace {

using trisplit::rib::Basis;
using trisplit::rib::Grid;
using trisplit::rib::GridSink;
using trisplit::rib::NuDirection;
using trisplit::rib::SurfaceColours;
using Class = SurfaceColours::Class;

// Infinity and NaN serve as refused inputs: the problem table places them among quadric numbers,
// points, knots, colours and basis entries.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Both the cosine and the sine of 45 degrees, so it appears in the expected points at half a right
// angle and again as the middle weight of the rational quarter circle. It is const rather than
// constexpr because std::sqrt is not portably usable in constant expressions.
const double kH = std::sqrt(0.5);

// Every grid handed to emit.
struct Sink {
  // Grids are kept in the order they were emitted; the mesh and strip tests index them on that
  // basis.
  std::vector<Grid> grids;
  // The callback captures this, so the Sink must stay alive and in place while the callback is in
  // use. push_back stores a copy, which leaves the caller free to reuse its own grid after the
  // call returns.
  GridSink fn() {
    return [this](const Grid& g) { grids.push_back(g); };
  }
};

// Default argument of the runners, standing for a surface without colours.
SurfaceColours no_colours() {
  return {};
}

// Borrows the numbers of v without copying them, so v must live as long as the result is used; a
// temporary vector would leave a dangling pointer. The count is in colours of three numbers: 12
// numbers give 4 colours. The count is not checked here against what the class needs, which lets
// the problem table pass wrong ones on purpose.
SurfaceColours colours(Class cls, const std::vector<double>& v) {
  SurfaceColours cs;
  cs.cls = cls;
  cs.values = v.data();
  cs.count = v.size() / 3;
  return cs;
}

// Looks a basis up by name for tests that need it to exist. EXPECT is used because gtest's ASSERT
// macros cannot return from a function that has a value to return; after a failed lookup the test
// goes on with whatever b holds.
Basis basis(const char* name) {
  Basis b{};
  EXPECT_TRUE(trisplit::rib::named_basis(name, b)) << name;
  return b;
}

// nu and nv count cells, so each direction has one point more: a 4 x 1 grid has 5 * 2 = 10 points.
std::size_t points_of(const Grid& g) {
  return static_cast<std::size_t>(g.nu + 1) * static_cast<std::size_t>(g.nv + 1);
}

// Reads point (i, j) with u running fastest. On a 4 x 1 grid, point (1, 1) has index 1 + 5 * 1 = 6
// and its numbers are 18 to 20. The row j counts from the start of this grid, so for a strip it is
// relative to row0. Indices are not range checked.
std::array<double, 3> point(const Grid& g, int i, int j) {
  std::size_t k = static_cast<std::size_t>(i + (g.nu + 1) * j);
  return {g.p[3 * k], g.p[3 * k + 1], g.p[3 * k + 2]};
}

// Runs a quadric and returns its one grid.
Grid quadric_grid(const char* request, const std::vector<double>& args, int detail,
                  const SurfaceColours& cs = no_colours()) {
  // The collector is local, so the grid has to be copied out before it goes away; the return at
  // the end does that, although g is a reference.
  Sink sink;
  std::string err =
      trisplit::rib::quadric(request, args.data(), args.size(), detail, cs, sink.fn());
  EXPECT_EQ(err, "") << request;
  EXPECT_EQ(sink.grids.size(), 1u) << request;
  // EXPECT does not stop the function, so without this return an empty collector would be indexed
  // just below.
  if (sink.grids.size() != 1) return {};
  const Grid& g = sink.grids[0];
  EXPECT_EQ(g.p.size(), 3 * points_of(g));
  return g;
}

// The triangles left once those with two float-equal corners are dropped.
std::size_t kept_triangles(const Grid& g) {
  // Compares after rounding to float, so two corners that differ only in the last digits of a
  // double count as one point. A single differing coordinate is enough to tell them apart.
  auto same = [&](int i0, int j0, int i1, int j1) {
    auto a = point(g, i0, j0), b = point(g, i1, j1);
    for (std::size_t d = 0; d < 3; ++d)
      if (static_cast<float>(a[d]) != static_cast<float>(b[d])) return false;
    return true;
  };
  // Three pair tests cover each way two corners of a triangle can coincide.
  auto degenerate = [&](int ai, int aj, int bi, int bj, int ci, int cj) {
    return same(ai, aj, bi, bj) || same(bi, bj, ci, cj) || same(ai, aj, ci, cj);
  };
  std::size_t kept = 0;
  for (int j = 0; j < g.nv; ++j)
    for (int i = 0; i < g.nu; ++i) {
      // Each cell is cut along the diagonal from (i, j) to (i + 1, j + 1). This first triangle has
      // two corners on row j, so it is the one lost when row j has shrunk to a pole.
      if (!degenerate(i, j, i + 1, j, i + 1, j + 1)) ++kept;
      // The second triangle has two corners on row j + 1 and is lost when that row is the pole. A
      // pole therefore costs one triangle per cell along it, not two.
      if (!degenerate(i, j, i + 1, j + 1, i, j + 1)) ++kept;
    }
  return kept;
}

// ================================================================ quadrics

struct QuadricCase {
  // The name selects the shape, and args holds its numbers in the order that shape expects, such
  // as radius, zmin, zmax and sweep angle in degrees for the sphere.
  const char* request;
  std::vector<double> args;
  // Detail acts as the number of cells in a full turn: 16 gives 16 cells over 360 degrees and 4
  // cells over 90.
  int detail;
  // Expected cells, not points; the list of points below must hold 3 * (nu + 1) * (nv + 1)
  // numbers.
  int nu, nv;
  std::vector<double> points;  // u fastest
  bool whole_exact = true;     // whole numbers come from multiples of 90: exact
};

// Compares complete small grids number by number. Coordinates at multiples of 90 degrees have to
// be exact, because cos(90) computed from a rounded pi is about 6e-17 rather than 0. EXPECT_EQ
// treats 0 and -0 as equal, so the sign of zeros gets a loop of its own.
TEST(Quadric, ExactPointsOnSmallGrids) {
  // Appears in points at 120 and 240 degrees: with radius 2, the point at 120 degrees is (2 cos
  // 120, 2 sin 120) = (-1, sqrt 3).
  const double s3 = std::sqrt(3.0);
  // Two rows worth tracing. For the sphere {-1, -5, 5, 90}, z / |r| = -5 clamps to -1, so phi
  // starts at -90, and z = r sin phi = (-1)(-1) = 1: the first row is the top pole. For the torus
  // {2, 1, 3600090, 3600270, 90}, 3600000 is 10000 full turns, so the tube angle runs from 90 to
  // 270 degrees; detail 4 gives two cells, and the first column passes through (2, 0, 1), (1, 0,
  // 0) and (2, 0, -1).
  const std::vector<QuadricCase> cases = {
      // The unit sphere's quarter: one cell, the pole once per column.
      {"Sphere", {1, 0, 1, 90}, 4, 1, 1, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1}},
      {"Sphere", {1, 0, 1, 90}, 8, 2, 2, {1,  0, 0,  kH,  kH,  0,  0, 1,  0,   //
                                          kH, 0, kH, 0.5, 0.5, kH, 0, kH, kH,  //
                                          0,  0, 1,  0,   0,   1,  0, 0,  1}},
      {"Sphere",
       {2, -2, 2, 360},
       1,
       3,
       2,
       {0, 0, -2, 0,  0,  -2, 0,  0,   -2, 0, 0, -2,  //
        2, 0, 0,  -1, s3, 0,  -1, -s3, 0,  2, 0, 0,   //
        0, 0, 2,  0,  0,  2,  0,  0,   2,  0, 0, 2},
       false},
      // zmin and zmax beyond the radius clamp to the poles; a negative radius.
      {"Sphere",
       {-1, -5, 5, 90},
       4,
       1,
       2,
       {0, 0, 1, 0, 0, 1, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, -1}},
      {"Cylinder", {2, -1, 1, 360}, 4, 4, 1, {2,  0, -1, 0,  2, -1, -2, 0,
                                              -1, 0, -2, -1, 2, 0,  -1,  //
                                              2,  0, 1,  0,  2, 1,  -2, 0,
                                              1,  0, -2, 1,  2, 0,  1}},
      {"Cylinder", {1, 0, 1, -90}, 4, 1, 1, {1, 0, 0, 0, -1, 0, 1, 0, 1, 0, -1, 1}},
      {"Cylinder",
       {1, 0, 1, 720},
       1,
       3,
       1,
       {1, 0, 0, -0.5, s3 / 2, 0, -0.5, -s3 / 2, 0, 1, 0, 0,  //
        1, 0, 1, -0.5, s3 / 2, 1, -0.5, -s3 / 2, 1, 1, 0, 1},
       false},
      {"Cone", {2, 1, 360}, 4, 4, 1, {1, 0, 0, 0, 1, 0, -1, 0, 0, 0, -1, 0, 1, 0, 0,  //
                                      0, 0, 2, 0, 0, 2, 0,  0, 2, 0, 0,  2, 0, 0, 2}},
      {"Disk", {1, 2, 180}, 4, 2, 1, {2, 0, 1, 0, 2, 1, -2, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}},
      {"Paraboloid", {1, 0, 4, 90}, 8, 2, 2, {0,  0, 0, 0,   0,   0, 0, 0,  0,  //
                                              kH, 0, 2, 0.5, 0.5, 2, 0, kH, 2,  //
                                              1,  0, 4, kH,  kH,  4, 0, 1,  4}},
      {"Hyperboloid", {1, 0, 0, 0, 1, 1, 90}, 4, 1, 1, {1, 0, 0, 0, 1, 0, 0, 1, 1, -1, 0, 1}},
      {"Torus",
       {2, 0.5, 0, 360, 360},
       4,
       4,
       4,
       {2.5, 0, 0,    0, 2.5, 0,    -2.5, 0, 0,    0, -2.5, 0,    2.5, 0, 0,     //
        2,   0, 0.5,  0, 2,   0.5,  -2,   0, 0.5,  0, -2,   0.5,  2,   0, 0.5,   //
        1.5, 0, 0,    0, 1.5, 0,    -1.5, 0, 0,    0, -1.5, 0,    1.5, 0, 0,     //
        2,   0, -0.5, 0, 2,   -0.5, -2,   0, -0.5, 0, -2,   -0.5, 2,   0, -0.5,  //
        2.5, 0, 0,    0, 2.5, 0,    -2.5, 0, 0,    0, -2.5, 0,    2.5, 0, 0}},
      // Angles far from 0 still land exactly on multiples of 90.
      {"Torus",
       {2, 1, 3600090, 3600270, 90},
       4,
       1,
       2,
       {2, 0, 1, 0, 2, 1, 1, 0, 0, 0, 1, 0, 2, 0, -1, 0, 2, -1}},
  };
  for (const QuadricCase& c : cases) {
    SCOPED_TRACE(std::string(c.request) + " at detail " + std::to_string(c.detail));
    Grid g = quadric_grid(c.request, c.args, c.detail);
    // These three checks are ASSERTs because the loops below index both arrays up to the expected
    // size. A failure leaves the whole test, not just this case.
    ASSERT_EQ(g.nu, c.nu);
    ASSERT_EQ(g.nv, c.nv);
    ASSERT_EQ(g.p.size(), c.points.size());
    for (std::size_t k = 0; k < c.points.size(); ++k) {
      // A whole number is compared exactly unless the case opts out; the rows at 120 degrees do,
      // since their -1 is 2 * cos 120 and may carry rounding. Values such as 0.5 and kH get a
      // tolerance of 1e-15 instead.
      double want = c.points[k];
      if (c.whole_exact && want == std::round(want))
        EXPECT_EQ(g.p[k], want) << "number " << k;
      else
        EXPECT_NEAR(g.p[k], want, 1e-15) << "number " << k;
    }
    // No computed -0: an apex at theta = 180 is written as 0, not -0.
    for (std::size_t k = 0; k < g.p.size(); ++k)
      EXPECT_FALSE(g.p[k] == 0 && std::signbit(g.p[k])) << k;
    // Quadric points are computed and not copied from control points, so no source index may be
    // given. The value -1 in uniform means that the grid names no uniform colour.
    EXPECT_TRUE(g.p_source.empty());
    EXPECT_EQ(g.uniform, -1);
    EXPECT_TRUE(g.c.empty());
    EXPECT_TRUE(g.c_source.empty());
  }
}

// Like QuadricCase but without points, which lets it cover details whose grids are too large to
// write out.
struct SizeCase {
  const char* request;
  std::vector<double> args;
  int detail;
  int nu, nv;
};

// The expected sizes follow one rule: cells = sweep * detail / 360, rounded up and at least 1. A
// cylinder of 22.5 degrees at detail 16 is exactly 1 cell, while 22.6 degrees needs 2. Very low
// details are raised first, so a full circle still gets 3 cells and a full torus tube 4. Sweeps
// beyond a full turn count as 360. The straight directions of cylinder, cone, disk and hyperboloid
// take one cell at any detail, and the paraboloid takes a quarter of the detail along its height,
// rounded up.
TEST(Quadric, GridSizes) {
  const std::vector<SizeCase> cases = {
      {"Sphere", {1, -1, 1, 360}, 1, 3, 2},
      {"Sphere", {1, -1, 1, 360}, 4, 4, 2},
      {"Sphere", {1, -1, 1, 360}, 5, 5, 3},
      {"Sphere", {1, -1, 1, 360}, 16, 16, 8},
      {"Sphere", {1, -1, 1, 360}, 1024, 1024, 512},
      {"Sphere", {1, 0, 1, 360}, 16, 16, 4},
      {"Sphere", {1, -1, 1, 90}, 16, 4, 8},
      {"Sphere", {1, 0.5, 1, 360}, 16, 16, 3},  // phi from 30 to 90
      {"Sphere", {1, 0.5, 0.5, 360}, 16, 16, 1},
      {"Sphere", {1, -1, 1, 0}, 16, 1, 8},
      {"Sphere", {1, -1, 1, -400}, 16, 16, 8},  // clamped to -360
      {"Torus", {2, 1, 0, 360, 360}, 16, 16, 16},
      {"Torus", {2, 1, 0, 360, 360}, 1, 3, 4},
      {"Torus", {2, 1, 0, 180, 360}, 16, 16, 8},
      {"Torus", {2, 1, 0, 720, 360}, 16, 16, 16},
      {"Torus", {2, 1, 0, -720, 360}, 16, 16, 16},
      {"Torus", {2, 1, 10, 10, 360}, 16, 16, 1},
      {"Paraboloid", {1, 0, 1, 360}, 16, 16, 4},
      {"Paraboloid", {1, 0, 1, 360}, 1, 3, 1},
      {"Paraboloid", {1, 0, 1, 360}, 5, 5, 2},
      {"Cylinder", {1, 0, 1, 360}, 16, 16, 1},
      {"Cylinder", {1, 0, 1, 22.5}, 16, 1, 1},
      {"Cylinder", {1, 0, 1, 22.6}, 16, 2, 1},
      {"Cylinder", {1, 0, 1, 1}, 16, 1, 1},
      {"Cone", {1, 1, 180}, 16, 8, 1},
      {"Disk", {0, 1, 360}, 2, 3, 1},
      {"Hyperboloid", {1, 0, 0, 1, 0, 1, 360}, 1024, 1024, 1},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(std::string(c.request) + " at detail " + std::to_string(c.detail));
    Grid g = quadric_grid(c.request, c.args, c.detail);
    EXPECT_EQ(g.nu, c.nu);
    EXPECT_EQ(g.nv, c.nv);
  }
}

// Links the grid size to what remains after degenerate triangles go. At detail 5 the sphere is 5 x
// 3 cells, so 30 triangles less 5 at each pole leave 20.
TEST(Quadric, FullSphereTrianglesAfterDroppingPoles) {
  // 2 nu nv triangles, less nu at each pole.
  const std::vector<std::array<int, 2>> cases = {{1, 6},  {3, 6},  {4, 8},
                                                 {5, 20}, {8, 48}, {16, 224}};
  for (auto [n, want] : cases) {
    Grid g = quadric_grid("Sphere", {1, -1, 1, 360}, n);
    EXPECT_EQ(kept_triangles(g), static_cast<std::size_t>(want)) << "detail " << n;
  }
}

// Requires a whole row of columns to hold exactly the same doubles, not just close ones. The
// sweeps of 300 and 250 degrees put most columns at angles whose sine and cosine are rounded, so a
// pole found by multiplying them with a tiny nonzero radius would differ from column to column.
TEST(Quadric, PolesAndApexesAreOnePoint) {
  for (int n : {1, 4, 7, 16, 33}) {
    for (const auto& [request, args] : std::vector<std::pair<const char*, std::vector<double>>>{
             {"Sphere", {1.5, -2, 2, 300}},
             {"Sphere", {1.5, -1.5, 1.5, 300}},
             {"Cone", {2, 1.25, 250}},
             {"Disk", {0.5, 1.25, 250}},
             {"Paraboloid", {1.25, 0, 3, 250}}}) {
      Grid g = quadric_grid(request, args, n);
      const std::string r = request;
      if (r != "Paraboloid") {  // the pole, the apex, the centre
        // The last row is the top pole of the sphere, the apex of the cone or the centre of the
        // disk. The paraboloid is left out because its last row is the wide rim.
        auto last = point(g, 0, g.nv);
        for (int i = 1; i <= g.nu; ++i) EXPECT_EQ(point(g, i, g.nv), last) << request << " " << n;
      }
      if (r == "Sphere" || r == "Paraboloid") {
        // The first row is a point for the sphere, whose zmin of -2 clamps to the radius 1.5, and
        // for the paraboloid, whose zmin is 0.
        auto first = point(g, 0, 0);
        for (int i = 1; i <= g.nu; ++i) EXPECT_EQ(point(g, i, 0), first) << request << " " << n;
      }
    }
  }
}

// Every point of every quadric lies on its surface.
TEST(Quadric, PointsLieOnTheirSurfaces) {
  // A fixed seed makes the engine repeat its sequence on each run. How a uniform distribution maps
  // that sequence to doubles is left to the standard library, so the drawn shapes may differ
  // between platforms; the checks below rely on formulas and not on particular values.
  std::mt19937_64 rng(20240611);
  // Each call advances the shared engine, so adding or moving a draw changes the shapes that come
  // after it.
  auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  // The tolerance is 1e-6 times the scale, with a floor of 1e-6 for small shapes. A negative
  // scale, which happens when a negative radius is passed, falls back to the floor.
  auto near = [](double got, double want, double scale) {
    return std::fabs(got - want) <= 1e-6 * std::max(1.0, scale);
  };
  // Mixes details below the minimum for a circle with odd ones and multiples of four.
  const int details[] = {1, 3, 4, 9, 16, 40};
  for (int round = 0; round < 40; ++round) {
    for (int n : details) {
      // Reaches past 360 degrees in both directions, so clamped sweeps are drawn as well as
      // partial ones.
      double theta = uni(-400, 400);
      {  // Sphere
        double r = uni(-3, 3), z0 = uni(-4, 4), z1 = uni(-4, 4);
        Grid g = quadric_grid("Sphere", {r, z0, z1, theta}, n);
        double a = std::fabs(r);
        // Heights may arrive in either order and may exceed the radius, so they are sorted and
        // clamped as the sphere does. With r = -2, z0 = -1 and z1 = 5 this gives -1 and 2; the
        // mirroring below turns the range into -2 to 1. If both heights lie above the radius, lo
        // and hi meet and the sphere shrinks to a pole.
        double lo = std::clamp(std::min(z0, z1), -a, a), hi = std::clamp(std::max(z0, z1), -a, a);
        if (r < 0) {  // z = r sin phi with phi from z / |r|: a negative radius mirrors z too
          std::swap(lo, hi);
          lo = -lo;
          hi = -hi;
        }
        for (std::size_t k = 0; k < points_of(g); ++k) {
          const double* p = &g.p[3 * k];
          EXPECT_TRUE(near(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), std::fabs(r), r));
          // The slack of 1e-9 allows for rounding in z = r sin phi at the ends of the range.
          EXPECT_GE(p[2], lo - 1e-9);
          EXPECT_LE(p[2], hi + 1e-9);
        }
      }
      {  // Cylinder
        double r = uni(-3, 3), z0 = uni(-4, 4), z1 = uni(-4, 4);
        Grid g = quadric_grid("Cylinder", {r, z0, z1, theta}, n);
        for (std::size_t k = 0; k < points_of(g); ++k) {
          const double* p = &g.p[3 * k];
          // The distance from the z axis does not depend on the height, so a single radius test
          // covers any order of z0 and z1, and both signs of r.
          EXPECT_TRUE(near(std::hypot(p[0], p[1]), std::fabs(r), r));
        }
      }
      {  // Cone
        // The height keeps away from 0, since the check divides by it. Its sign alternates by
        // round, so cones pointing down are drawn too.
        double h = uni(0.5, 3) * (round % 2 ? 1 : -1), r = uni(-3, 3);
        Grid g = quadric_grid("Cone", {h, r, theta}, n);
        for (std::size_t k = 0; k < points_of(g); ++k) {
          const double* p = &g.p[3 * k];
          // The radius falls in a straight line from |r| at z = 0 to 0 at z = h. For h = 2 and r =
          // 1, a point at z = 1 lies 0.5 from the axis.
          EXPECT_TRUE(near(std::hypot(p[0], p[1]), std::fabs(r) * (1 - p[2] / h), r));
        }
      }
      {  // Disk
        double h = uni(-3, 3), r = uni(-3, 3);
        Grid g = quadric_grid("Disk", {h, r, theta}, n);
        for (std::size_t k = 0; k < points_of(g); ++k) {
          const double* p = &g.p[3 * k];
          // The height of a disk is passed through rather than computed, so it must match exactly.
          // The radius check below is only an upper bound, since the rows run from the rim to the
          // centre.
          EXPECT_EQ(p[2], h);
          EXPECT_LE(std::hypot(p[0], p[1]), std::fabs(r) * (1 + 1e-12));
        }
      }
      {  // Paraboloid: zmin, zmax of one sign
        // Both heights get the same sign because the radius comes from the square root of z /
        // zmax, and a negative ratio has no real root; the problem table covers that refusal. The
        // lower bound of 0.1 keeps zmax away from 0.
        double rmax = uni(-3, 3), z0 = uni(0, 4), z1 = uni(0.1, 4), sign = round % 2 ? 1 : -1;
        Grid g = quadric_grid("Paraboloid", {rmax, sign * z0, sign * z1, theta}, n);
        // The squared radius grows linearly with z: for rmax = 1 and zmax = 4, a point at z = 2
        // has x * x + y * y = 0.5, which is the middle row of the written-out paraboloid.
        for (std::size_t k = 0; k < points_of(g); ++k) {
          const double* p = &g.p[3 * k];
          EXPECT_TRUE(
              near(p[0] * p[0] + p[1] * p[1], rmax * rmax * p[2] / (sign * z1), rmax * rmax));
        }
      }
      {  // Hyperboloid: the radius at a height is that of the line's point there
        // The six numbers are the two end points of the line that is swept around the z axis.
        double a[6];
        for (double& x : a) x = uni(-3, 3);
        // Forces the two ends to different heights, so that the position along the line can be
        // recovered from z without dividing by 0.
        a[5] = a[2] + uni(0.5, 2);
        Grid g = quadric_grid("Hyperboloid", {a[0], a[1], a[2], a[3], a[4], a[5], theta}, n);
        for (std::size_t k = 0; k < points_of(g); ++k) {
          const double* p = &g.p[3 * k];
          // Recovers how far along the line a point is from its height, which the sweep leaves
          // unchanged. For the line from (1, 0, 0) to (0, 1, 1), the height 0.5 gives v = 0.5 and
          // the line point (0.5, 0.5), so the radius there is about 0.707: the surface narrows in
          // the middle.
          double v = (p[2] - a[2]) / (a[5] - a[2]);
          double x = a[0] + v * (a[3] - a[0]), y = a[1] + v * (a[4] - a[1]);
          EXPECT_TRUE(near(std::hypot(p[0], p[1]), std::hypot(x, y), 3));
        }
      }
      {  // Torus
        // rmin is kept below rmaj so the tube does not reach the axis. Otherwise the distance from
        // the axis would fold back at 0 and the check below would fail. The tube angles range over
        // more than a full turn, which exercises clamping.
        double rmin = uni(0.1, 1), rmaj = rmin + uni(0.1, 3), p0 = uni(-400, 400),
               p1 = uni(-800, 800);
        Grid g = quadric_grid("Torus", {rmaj, rmin, p0, p1, theta}, n);
        for (std::size_t k = 0; k < points_of(g); ++k) {
          const double* p = &g.p[3 * k];
          // Signed distance from the centre line of the tube, seen in the plane through the axis.
          // Together with z it must give the tube radius.
          double d = std::hypot(p[0], p[1]) - rmaj;
          EXPECT_TRUE(near(std::sqrt(d * d + p[2] * p[2]), rmin, rmaj));
        }
      }
    }
  }
}

// Walks through the colour classes on quadrics. Constant leaves the grid without colour data,
// uniform gives just an index, and varying or vertex give a colour per point plus the index of the
// given colour it equals, or -1 where it is a mix.
TEST(Quadric, Colours) {
  const std::vector<double> one = {0.25, 0.5, 0.75};
  // Four corner colours in the order (u, v) = (0, 0), (1, 0), (0, 1), (1, 1). The last has three
  // different numbers, so swapped components would show.
  const std::vector<double> four = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0.1, 0.2, 0.3};
  {
    Grid g = quadric_grid("Sphere", {1, -1, 1, 360}, 4, colours(Class::constant, one));
    EXPECT_EQ(g.uniform, -1);
    EXPECT_TRUE(g.c.empty());
    EXPECT_TRUE(g.c_source.empty());
  }
  {
    Grid g = quadric_grid("Torus", {2, 1, 0, 360, 360}, 4, colours(Class::uniform, one));
    EXPECT_EQ(g.uniform, 0);
    EXPECT_TRUE(g.c.empty());
  }
  // A quadric has no control points, so vertex colours are treated like varying ones: four, one
  // per corner of the parameter square.
  for (Class cls : {Class::varying, Class::vertex}) {
    Grid g = quadric_grid("Cylinder", {1, 0, 1, 360}, 4, colours(cls, four));  // 4 x 1
    ASSERT_EQ(g.c.size(), 3 * points_of(g));
    ASSERT_EQ(g.c_source.size(), points_of(g));
    // Ten points in rows of five: the corners are points 0, 4, 5 and 9, and the others are
    // interpolated.
    std::vector<std::int32_t> src = {0, -1, -1, -1, 1, 2, -1, -1, -1, 3};
    EXPECT_EQ(g.c_source, src);
    for (std::size_t k = 0; k < 4; ++k) {
      // Maps corner colour k to its point in the grid; corner colours must be copied exactly.
      std::size_t pt = std::vector<std::size_t>{0, 4, 5, 9}[k];
      for (std::size_t d = 0; d < 3; ++d) EXPECT_EQ(g.c[3 * pt + d], four[3 * k + d]);
    }
    // u = 1/4 on the v = 1 edge: 3/4 of colour 2 and 1/4 of colour 3.
    EXPECT_NEAR(g.c[3 * 6 + 0], 0.025, 1e-15);
    EXPECT_NEAR(g.c[3 * 6 + 1], 0.75 + 0.05, 1e-15);
    EXPECT_NEAR(g.c[3 * 6 + 2], 0.075, 1e-15);
    // u = 1/2 on v = 0: half of colour 0 and 1.
    EXPECT_DOUBLE_EQ(g.c[3 * 2 + 0], 0.5);
  }
  {  // Bilinear inside: a sphere at N=16 has rows in between.
    Grid g = quadric_grid("Sphere", {1, -1, 1, 360}, 16, colours(Class::varying, four));
    // The grid is 16 x 8 cells with 17 points a row, so column 4 of row 2 is point 38.
    std::size_t k = static_cast<std::size_t>(4 + 17 * 2);  // u = 1/4, v = 1/4
    double u = 0.25, v = 0.25;
    for (int d = 0; d < 3; ++d) {
      // The corner weights here are 0.5625, 0.1875, 0.1875 and 0.0625. For red that is 0.1875 * 1
      // + 0.0625 * 0.1 = 0.19375.
      double want = (1 - u) * (1 - v) * four[static_cast<std::size_t>(d)] +
                    u * (1 - v) * four[static_cast<std::size_t>(3 + d)] +
                    (1 - u) * v * four[static_cast<std::size_t>(6 + d)] +
                    u * v * four[static_cast<std::size_t>(9 + d)];
      EXPECT_NEAR(g.c[3 * k + static_cast<std::size_t>(d)], want, 1e-15);
    }
    EXPECT_EQ(g.c_source[k], -1);
  }
}

// ================================================================ bases

TEST(Basis, NamedMatrices) {
  Basis b = basis("bezier");
  // Row r of the matrix belongs to the power t^(3 - r) and column k to control point k. The first
  // column -1, 3, -3, 1 is therefore (1 - t)^3 written out.
  const double bez[16] = {-1, 3, -3, 1, 3, -6, 3, 0, -3, 3, 0, 0, 1, 0, 0, 0};
  for (int k = 0; k < 16; ++k) EXPECT_EQ(b.m[k], bez[k]);
  // The step is how many control points a mesh moves on between neighbouring patches; bezier
  // patches share one point, hence 3.
  EXPECT_EQ(b.step, 3);
  Basis z = trisplit::rib::bezier_basis();
  for (int k = 0; k < 16; ++k) EXPECT_EQ(z.m[k], bez[k]);
  EXPECT_EQ(z.step, 3);

  b = basis("b-spline");
  const double bsp[16] = {-1, 3, -3, 1, 3, -6, 3, 0, -3, 0, 3, 0, 1, 4, 1, 0};
  // The entries are sixths, which a double cannot hold exactly, so the scaled values are compared
  // within a few units in the last place. The catmull-rom entries below are halves and compare
  // exactly.
  for (int k = 0; k < 16; ++k) EXPECT_DOUBLE_EQ(b.m[k] * 6, bsp[k]);
  EXPECT_EQ(b.step, 1);

  b = basis("catmull-rom");
  const double cr[16] = {-1, 3, -3, 1, 2, -5, 4, -1, -1, 0, 1, 0, 0, 2, 0, 0};
  for (int k = 0; k < 16; ++k) EXPECT_EQ(b.m[k] * 2, cr[k]);
  EXPECT_EQ(b.step, 1);

  b = basis("hermite");
  // The columns are start point, start tangent, end point and end tangent. At t = 1 the column
  // sums are 0, 0, 1, 0, so the curve ends at control point 2; this is why the corner test looks
  // at points 0 and 2, and why the step is 2.
  const double he[16] = {2, 1, -2, 1, -3, -2, 3, -1, 0, 1, 0, 0, 1, 0, 0, 0};
  for (int k = 0; k < 16; ++k) EXPECT_EQ(b.m[k], he[k]);
  EXPECT_EQ(b.step, 2);

  b = basis("power");
  // Entries 0, 5, 10 and 15 form the diagonal: the power basis is the identity, and the control
  // points are themselves the coefficients.
  for (int k = 0; k < 16; ++k) EXPECT_EQ(b.m[k], k % 5 == 0 ? 1 : 0);
  EXPECT_EQ(b.step, 4);

  // Names have to match exactly, including case, hyphen and trailing blanks.
  Basis untouched{};
  for (const char* bad : {"Bezier", "bspline", "", "linear", "bezier "})
    EXPECT_FALSE(trisplit::rib::named_basis(bad, untouched)) << bad;
}

// ================================================================ patches

std::vector<double> random_points(std::size_t n, std::uint64_t seed, bool weights = false) {
  std::mt19937_64 rng(seed);
  // Coordinates lie in -5 to 5. Weights stay between 0.5 and 2, so a sum of them with nonnegative
  // basis values cannot reach 0.
  std::uniform_real_distribution<double> d(-5, 5), w(0.5, 2);
  std::vector<double> pw;
  for (std::size_t i = 0; i < n; ++i) {
    pw.push_back(d(rng));
    pw.push_back(d(rng));
    pw.push_back(d(rng));
    // Each point is x, y, z, w. With weights the first three numbers are taken as already
    // multiplied by w, so the real position is x / w. The weight is drawn from the same engine, so
    // a seed gives different points after the first when weights are turned on.
    pw.push_back(weights ? w(rng) : 1.0);
  }
  return pw;
}

Grid patch_grid(const char* type, const Basis& ub, const Basis& vb, const std::vector<double>& pw,
                int detail, const SurfaceColours& cs = no_colours()) {
  // The point count passed on is the number of doubles divided by 4. A failed call still returns
  // an empty grid, so callers that index the result should check its size first.
  Sink sink;
  std::string err =
      trisplit::rib::patch(type, ub, vb, pw.data(), pw.size() / 4, detail, cs, sink.fn());
  EXPECT_EQ(err, "");
  EXPECT_EQ(sink.grids.size(), 1u);
  return sink.grids.empty() ? Grid{} : sink.grids[0];
}

// Cubic Bernstein polynomial, evaluated directly rather than through a matrix so that it checks
// the library by another route. std::pow gives 1 for an exponent of 0, even at t = 0, so the end
// points come out as exactly 1 and 0.
double bernstein(int i, double t) {
  const double c[4] = {1, 3, 3, 1};
  return c[i] * std::pow(t, i) * std::pow(1 - t, 3 - i);
}

// A bilinear patch is one cell at any detail, and with weights of 1 its points are the control
// points themselves; p_source then names which one each grid point copies.
TEST(Patch, BilinearCornersKeepTheirText) {
  std::vector<double> pw = random_points(4, 1);
  Basis bez = trisplit::rib::bezier_basis();
  for (int n : {1, 16, 1024}) {
    Grid g = patch_grid("bilinear", bez, bez, pw, n);
    ASSERT_EQ(g.nu, 1);
    ASSERT_EQ(g.nv, 1);
    for (std::size_t k = 0; k < 4; ++k)
      for (std::size_t d = 0; d < 3; ++d) EXPECT_EQ(g.p[3 * k + d], pw[4 * k + d]);
    EXPECT_EQ(g.p_source, (std::vector<std::int32_t>{0, 1, 2, 3}));
  }
  // With weights the corners are divided and computed.
  pw[7] = 2;
  Grid g = patch_grid("bilinear", bez, bez, pw, 16);
  // One weight other than 1 is enough to drop the source indices for the whole patch. Dividing by
  // 2 is exact in binary, so the new corner can still be compared with EXPECT_EQ, and point 0
  // keeps its value.
  EXPECT_TRUE(g.p_source.empty());
  for (std::size_t d = 0; d < 3; ++d) {
    EXPECT_EQ(g.p[3 + d], pw[4 + d] / 2);
    EXPECT_EQ(g.p[d], pw[d]);
  }
}

// A bicubic patch takes half the detail in each direction, rounded up: 17 gives 9 cells. Its
// points are computed, so there are no source indices.
TEST(Patch, BicubicGridSize) {
  std::vector<double> pw = random_points(16, 2);
  Basis bez = trisplit::rib::bezier_basis();
  for (auto [n, cells] :
       std::vector<std::array<int, 2>>{{1, 1}, {2, 1}, {3, 2}, {16, 8}, {17, 9}, {1024, 512}}) {
    Grid g = patch_grid("bicubic", bez, bez, pw, n);
    EXPECT_EQ(g.nu, cells);
    EXPECT_EQ(g.nv, cells);
    EXPECT_EQ(g.p.size(), 3 * points_of(g));
    EXPECT_TRUE(g.p_source.empty());
  }
}

TEST(Patch, BezierPassesThroughItsCornersAndMatchesBernstein) {
  std::vector<double> pw = random_points(16, 3);
  Basis bez = trisplit::rib::bezier_basis();
  Grid g = patch_grid("bicubic", bez, bez, pw, 16);
  // The corner table below has column and row 8 written into it, so a different size must stop the
  // test here.
  ASSERT_EQ(g.nu, 8);
  // Each entry is column, row and control point: the corner at u = 0, v = 1 is point 12, the start
  // of the fourth row. At u or v equal to 0 or 1 one bezier weight is exactly 1 and the rest are
  // 0, so the corners match exactly.
  const int corner[4][3] = {{0, 0, 0}, {8, 0, 3}, {0, 8, 12}, {8, 8, 15}};
  for (auto& c : corner)
    for (std::size_t d = 0; d < 3; ++d)
      EXPECT_EQ(point(g, c[0], c[1])[d], pw[4 * static_cast<std::size_t>(c[2]) + d]);
  for (int j = 0; j <= 8; ++j)
    for (int i = 0; i <= 8; ++i) {
      // Eighths are exact in binary, so both sides evaluate at the same parameters.
      double u = i / 8.0, v = j / 8.0;
      for (std::size_t d = 0; d < 3; ++d) {
        double want = 0;
        for (int b = 0; b < 4; ++b)
          for (int a = 0; a < 4; ++a)
            want +=
                bernstein(a, u) * bernstein(b, v) * pw[4 * static_cast<std::size_t>(a + 4 * b) + d];
        EXPECT_NEAR(point(g, i, j)[d], want, 1e-12);
      }
    }
}

TEST(Patch, RationalBezierMatchesTheFormula) {
  std::vector<double> pw = random_points(16, 4, true);
  Basis bez = trisplit::rib::bezier_basis();
  Grid g = patch_grid("bicubic", bez, bez, pw, 8);
  ASSERT_EQ(g.nu, 4);
  for (int j = 0; j <= 4; ++j)
    for (int i = 0; i <= 4; ++i) {
      // num gathers the weighted position and den the weight; the point is their quotient, formed
      // after the sums and not per control point.
      double u = i / 4.0, v = j / 4.0, num[3] = {0, 0, 0}, den = 0;
      for (int b = 0; b < 4; ++b)
        for (int a = 0; a < 4; ++a) {
          double f = bernstein(a, u) * bernstein(b, v);
          const double* p = &pw[4 * static_cast<std::size_t>(a + 4 * b)];
          for (int d = 0; d < 3; ++d) num[d] += f * p[d];  // "Pw" is homogeneous
          den += f * p[3];
        }
      for (int d = 0; d < 3; ++d)
        EXPECT_NEAR(point(g, i, j)[static_cast<std::size_t>(d)], num[d] / den, 1e-12);
    }
  // Corners are the divided control points.
  for (std::size_t d = 0; d < 3; ++d) EXPECT_NEAR(point(g, 4, 4)[d], pw[60 + d] / pw[63], 1e-15);
}

TEST(Patch, BSplineOfEqualPointsCollapses) {
  std::vector<double> pw;
  // The b-spline weights are rounded sixths and add up to 1 only nearly, so the doubles may be off
  // by about 1e-14. The three coordinates are exact as floats, and floats near 1.5 are about 1e-7
  // apart, so the small error vanishes when rounding to float.
  for (int k = 0; k < 16; ++k) pw.insert(pw.end(), {1.5, -2.25, 3.125, 1});
  Basis bs = basis("b-spline");
  Grid g = patch_grid("bicubic", bs, bs, pw, 16);
  for (std::size_t k = 0; k < points_of(g); ++k) {
    EXPECT_NEAR(g.p[3 * k], 1.5, 1e-14);
    EXPECT_NEAR(g.p[3 * k + 1], -2.25, 1e-14);
    EXPECT_NEAR(g.p[3 * k + 2], 3.125, 1e-14);
    // Even rounded to float, it is that one point.
    EXPECT_EQ(static_cast<float>(g.p[3 * k]), 1.5f);
    EXPECT_EQ(static_cast<float>(g.p[3 * k + 1]), -2.25f);
    EXPECT_EQ(static_cast<float>(g.p[3 * k + 2]), 3.125f);
  }
}

TEST(Patch, CatmullRomHermiteAndPowerCorners) {
  std::vector<double> pw = random_points(16, 5);
  // Number d of control point k, with k = column + 4 * row.
  auto at = [&](int k, std::size_t d) { return pw[4 * static_cast<std::size_t>(k) + d]; };
  {  // catmull-rom runs through the inner control points
    Basis cr = basis("catmull-rom");
    // Detail 6 gives 3 cells each way. At t = 0 and t = 1 the catmull-rom weights are exactly 0 or
    // 1, picking the second and third control point; in two directions those are points 5, 6, 9
    // and 10.
    Grid g = patch_grid("bicubic", cr, cr, pw, 6);
    for (std::size_t d = 0; d < 3; ++d) {
      EXPECT_EQ(point(g, 0, 0)[d], at(5, d));
      EXPECT_EQ(point(g, g.nu, 0)[d], at(6, d));
      EXPECT_EQ(point(g, 0, g.nv)[d], at(9, d));
      EXPECT_EQ(point(g, g.nu, g.nv)[d], at(10, d));
    }
  }
  {  // hermite: points 0 and 2 of each row and column are the ends
    Basis he = basis("hermite");
    Grid g = patch_grid("bicubic", he, he, pw, 6);
    for (std::size_t d = 0; d < 3; ++d) {
      EXPECT_EQ(point(g, 0, 0)[d], at(0, d));
      EXPECT_EQ(point(g, g.nu, 0)[d], at(2, d));
      EXPECT_EQ(point(g, 0, g.nv)[d], at(8, d));
      EXPECT_EQ(point(g, g.nu, g.nv)[d], at(10, d));
    }
  }
  {  // power: P(0,0) is the constant term; P(1,1) the sum of all
    Basis pb = basis("power");
    Grid g = patch_grid("bicubic", pb, pb, pw, 6);
    for (std::size_t d = 0; d < 3; ++d) {
      // At t = 0 only the power t^0 is left, which belongs to the last column and the last row:
      // point 3 + 4 * 3 = 15.
      EXPECT_EQ(point(g, 0, 0)[d], at(15, d));
      double sum = 0;
      for (int k = 0; k < 16; ++k) sum += at(k, d);
      EXPECT_NEAR(point(g, g.nu, g.nv)[d], sum, 1e-12);
      // u = 1/3, v = 0: sum over a of u^(3-a) P[a + 12]
      double u = 1.0 / 3, want = 0;
      // With v = 0 only the fourth row of control points counts, which is points 12 to 15. Column
      // 1 of the grid is u = 1/3.
      for (int a = 0; a < 4; ++a) want += std::pow(u, 3 - a) * at(a + 12, d);
      EXPECT_NEAR(point(g, 1, 0)[d], want, 1e-12);
    }
  }
  {  // different bases along u and v
    Basis bez = trisplit::rib::bezier_basis(), cr = basis("catmull-rom");
    // Tells the two directions apart: bezier along u starts at column 0, while catmull-rom along v
    // starts at row 1, so the first corner is point 4 and the last is column 3 of row 2, point 11.
    // Swapping the bases would give points 1 and 14.
    Grid g = patch_grid("bicubic", bez, cr, pw, 6);
    for (std::size_t d = 0; d < 3; ++d) {
      EXPECT_EQ(point(g, 0, 0)[d], at(4, d));
      EXPECT_EQ(point(g, g.nu, g.nv)[d], at(11, d));
    }
  }
}

// Every pair of bases, in turn, against the formula: the weights the patch
// keeps between calls always belong to the right basis.
TEST(Patch, EveryPairOfBasesMatchesTheFormula) {
  const char* names[] = {"bezier", "b-spline", "catmull-rom", "hermite", "power"};
  std::vector<double> pw = random_points(16, 9);
  // Multiplies the powers of t with the matrix, one weight per control point. For bezier at t =
  // 0.5 the first weight is -0.125 + 0.75 - 1.5 + 1 = 0.125.
  auto weights = [](const Basis& b, double t) {
    const double tt[4] = {t * t * t, t * t, t, 1};
    std::array<double, 4> w{};
    for (int k = 0; k < 4; ++k)
      for (int r = 0; r < 4; ++r) w[static_cast<std::size_t>(k)] += tt[r] * b.m[4 * r + k];
    return w;
  };
  // The second round meets each pair again after the other pairs have run, so weights left over
  // from an earlier call would show.
  for (int round = 0; round < 2; ++round)
    for (const char* un : names)
      for (const char* vn : names) {
        Basis ub = basis(un), vb = basis(vn);
        // Switching between 2 and 4 cells changes the length of the weight tables as well as their
        // basis.
        for (int detail : {4, 8}) {
          Grid g = patch_grid("bicubic", ub, vb, pw, detail);
          for (int j = 0; j <= g.nv; ++j)
            for (int i = 0; i <= g.nu; ++i) {
              auto a = weights(ub, double(i) / g.nu), b = weights(vb, double(j) / g.nv);
              for (std::size_t d = 0; d < 3; ++d) {
                double want = 0;
                for (std::size_t y = 0; y < 4; ++y)
                  for (std::size_t x = 0; x < 4; ++x) want += a[x] * b[y] * pw[4 * (x + 4 * y) + d];
                // ASSERT stops at the first mismatch; with 25 pairs, a single wrong weight would
                // otherwise print thousands of lines.
                ASSERT_NEAR(point(g, i, j)[d], want, 1e-12)
                    << un << " x " << vn << " at " << detail;
              }
            }
        }
      }
}

TEST(Patch, Colours) {
  std::vector<double> pw = random_points(16, 6);
  Basis bez = trisplit::rib::bezier_basis();
  const std::vector<double> one = {0.5, 0.5, 0.5};
  const std::vector<double> four = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
  {
    Grid g = patch_grid("bicubic", bez, bez, pw, 4, colours(Class::constant, one));
    EXPECT_EQ(g.uniform, -1);
    EXPECT_TRUE(g.c.empty());
  }
  {
    Grid g = patch_grid("bicubic", bez, bez, pw, 4, colours(Class::uniform, one));
    EXPECT_EQ(g.uniform, 0);
    EXPECT_TRUE(g.c.empty());
  }
  {
    Grid g = patch_grid("bicubic", bez, bez, pw, 4, colours(Class::varying, four));  // 2 x 2
    // A 2 x 2 grid has nine points; the corners are 0, 2, 6 and 8.
    EXPECT_EQ(g.c_source, (std::vector<std::int32_t>{0, -1, 1, -1, -1, -1, 2, -1, 3}));
    EXPECT_EQ(std::vector<double>(g.c.begin(), g.c.begin() + 3), (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(std::vector<double>(g.c.begin() + 24, g.c.end()), (std::vector<double>{1, 1, 1}));
    // the middle: the mean of the four
    EXPECT_EQ(std::vector<double>(g.c.begin() + 12, g.c.begin() + 15),
              (std::vector<double>{0.5, 0.5, 0.5}));
  }
  {  // vertex colours follow the basis: colours equal to the points give the points
    std::vector<double> cv;
    for (std::size_t k = 0; k < 16; ++k)
      cv.insert(cv.end(), {pw[4 * k], pw[4 * k + 1], pw[4 * k + 2]});
    Grid g = patch_grid("bicubic", basis("b-spline"), bez, pw, 7, colours(Class::vertex, cv));
    // Colours and points go through the same weights, so equal inputs give equal doubles and the
    // comparison can be exact.
    EXPECT_EQ(g.c, g.p);
    EXPECT_TRUE(g.c_source.empty());
    // ... and with weights too
    std::vector<double> rw = random_points(16, 7, true);
    std::vector<double> cw;
    // Colours are given undivided by any weight, unlike the points. Each colour is multiplied by
    // its point's weight, summed, and divided by the summed weight; using x / w as the colour
    // therefore gives back the point. The extra division rounds, hence the tolerance in the check.
    for (std::size_t k = 0; k < 16; ++k)
      for (std::size_t d = 0; d < 3; ++d) cw.push_back(rw[4 * k + d] / rw[4 * k + 3]);
    g = patch_grid("bicubic", bez, bez, rw, 7, colours(Class::vertex, cw));
    ASSERT_EQ(g.c.size(), g.p.size());
    for (std::size_t k = 0; k < g.p.size(); ++k) EXPECT_NEAR(g.c[k], g.p[k], 1e-12);
  }
  {  // a bilinear patch's vertex colours are its corners' own
    std::vector<double> p4 = random_points(4, 8, true);
    // The points here have weights and are computed, yet the colours are still copied from the
    // corners with their indices: point sources and colour sources are decided separately.
    Grid g = patch_grid("bilinear", bez, bez, p4, 16, colours(Class::vertex, four));
    EXPECT_EQ(g.c, four);
    EXPECT_EQ(g.c_source, (std::vector<std::int32_t>{0, 1, 2, 3}));
    g = patch_grid("bilinear", bez, bez, p4, 16, colours(Class::varying, four));
    EXPECT_EQ(g.c, four);
    EXPECT_EQ(g.c_source, (std::vector<std::int32_t>{0, 1, 2, 3}));
  }
}

// ================================================================ patch meshes

std::vector<Grid> mesh(const char* type, std::int64_t nu, const char* uwrap, std::int64_t nv,
                       const char* vwrap, const Basis& ub, const Basis& vb,
                       const std::vector<double>& pw, int detail,
                       const SurfaceColours& cs = no_colours()) {
  // Returns one grid per patch, with the patches along u first, so patch (pu, pv) is at pu + npu *
  // pv.
  Sink sink;
  std::string err = trisplit::rib::patch_mesh(type, nu, uwrap, nv, vwrap, ub, vb, pw.data(),
                                              pw.size() / 4, detail, cs, sink.fn());
  EXPECT_EQ(err, "");
  return sink.grids;
}

// The patch (pu, pv) of a mesh, gathered by hand with wrapping.
std::vector<double> gather(const std::vector<double>& pw, std::int64_t nu, std::int64_t nv,
                           int order, int ustep, int vstep, std::int64_t pu, std::int64_t pv) {
  std::vector<double> out;
  for (int b = 0; b < order; ++b)
    for (int a = 0; a < order; ++a) {
      // The remainder wraps a column or row that runs past the end. With 5 columns and a step of
      // 1, patch 4 uses columns 4, 0, 1 and 2. For a nonperiodic mesh the indices stay in range
      // and the remainder changes nothing.
      std::int64_t i = (pu * ustep + a) % nu, j = (pv * vstep + b) % nv;
      std::size_t k = static_cast<std::size_t>(i + nu * j);
      out.insert(out.end(), pw.begin() + static_cast<std::ptrdiff_t>(4 * k),
                 pw.begin() + static_cast<std::ptrdiff_t>(4 * k + 4));
    }
  return out;
}

TEST(PatchMesh, PeriodicMeshEqualsItsWrappedPatches) {
  Basis bs = basis("b-spline");
  // npu and npv are the expected patches each way. A periodic direction has n / step of them and a
  // nonperiodic one (n - 4) / step + 1, so 6 b-spline points give 6 or 3.
  struct Case {
    std::int64_t nu;
    const char* uw;
    std::int64_t nv;
    const char* vw;
    std::int64_t npu, npv;
    bool weights;
  };
  // The last two cases have fewer than four points in a periodic direction, so one patch uses the
  // same control row more than once.
  for (const Case& c : std::vector<Case>{{5, "periodic", 4, "nonperiodic", 5, 1, false},
                                         {4, "periodic", 3, "periodic", 4, 3, true},
                                         {6, "nonperiodic", 2, "periodic", 3, 2, false}}) {
    std::vector<double> pw = random_points(static_cast<std::size_t>(c.nu * c.nv), 10, c.weights);
    std::vector<Grid> grids = mesh("bicubic", c.nu, c.uw, c.nv, c.vw, bs, bs, pw, 6);
    ASSERT_EQ(grids.size(), static_cast<std::size_t>(c.npu * c.npv));
    for (std::int64_t pv = 0; pv < c.npv; ++pv)
      for (std::int64_t pu = 0; pu < c.npu; ++pu) {
        // The reference is a single patch drawn from hand-gathered points; positions must be
        // identical to the last bit, not merely close.
        Grid want = patch_grid("bicubic", bs, bs, gather(pw, c.nu, c.nv, 4, 1, 1, pu, pv), 6);
        const Grid& got = grids[static_cast<std::size_t>(pu + c.npu * pv)];
        EXPECT_EQ(got.nu, want.nu);
        EXPECT_EQ(got.nv, want.nv);
        EXPECT_EQ(got.p, want.p) << "patch " << pu << ", " << pv;
      }
    // Neighbouring patches share their edge.
    if (c.npu > 1) {
      // The two sides of a shared edge weigh different control columns, so they may differ by
      // rounding, and only closeness is required.
      for (int j = 0; j <= grids[0].nv; ++j)
        for (std::size_t d = 0; d < 3; ++d)
          EXPECT_NEAR(point(grids[0], grids[0].nu, j)[d], point(grids[1], 0, j)[d], 1e-12);
    }
  }
}

TEST(PatchMesh, BezierStepsThree) {
  Basis bez = trisplit::rib::bezier_basis();
  // Seven columns with a step of 3 make (7 - 4) / 3 + 1 = 2 patches: columns 0 to 3 and 3 to 6.
  std::vector<double> pw = random_points(7 * 4, 11);
  std::vector<Grid> grids = mesh("bicubic", 7, "nonperiodic", 4, "nonperiodic", bez, bez, pw, 4);
  ASSERT_EQ(grids.size(), 2u);
  // The shared column is control column 3 at both ends: exact.
  for (std::size_t d = 0; d < 3; ++d) {
    EXPECT_EQ(point(grids[0], grids[0].nu, 0)[d], pw[4 * 3 + d]);
    EXPECT_EQ(point(grids[1], 0, 0)[d], pw[4 * 3 + d]);
    EXPECT_EQ(point(grids[1], grids[1].nu, grids[1].nv)[d], pw[4 * 27 + d]);
  }
  // Periodic bezier: 6 points, 2 patches, the second closing on point 0.
  pw = random_points(6 * 4, 12);
  grids = mesh("bicubic", 6, "periodic", 4, "nonperiodic", bez, bez, pw, 4);
  ASSERT_EQ(grids.size(), 2u);
  // The second patch uses columns 3, 4, 5 and 0, so its far corner is the very first control
  // point.
  for (std::size_t d = 0; d < 3; ++d) EXPECT_EQ(point(grids[1], grids[1].nu, 0)[d], pw[d]);
}

TEST(PatchMesh, Bilinear) {
  Basis bez = trisplit::rib::bezier_basis();
  std::vector<double> pw = random_points(3 * 2, 13);
  std::vector<Grid> grids = mesh("bilinear", 3, "nonperiodic", 2, "nonperiodic", bez, bez, pw, 16);
  ASSERT_EQ(grids.size(), 2u);
  // Source indices count through the whole mesh, not the patch: the second row of a mesh 3 points
  // wide starts at 3.
  EXPECT_EQ(grids[0].p_source, (std::vector<std::int32_t>{0, 1, 3, 4}));
  EXPECT_EQ(grids[1].p_source, (std::vector<std::int32_t>{1, 2, 4, 5}));
  for (const Grid& g : grids) {
    EXPECT_EQ(g.nu, 1);
    EXPECT_EQ(g.nv, 1);
    for (std::size_t k = 0; k < 4; ++k)
      for (std::size_t d = 0; d < 3; ++d)
        EXPECT_EQ(g.p[3 * k + d], pw[4 * static_cast<std::size_t>(g.p_source[k]) + d]);
  }
  // Periodic both ways: 3 x 2 patches, wrapping to column 0 and row 0.
  grids = mesh("bilinear", 3, "periodic", 2, "periodic", bez, bez, pw, 16);
  ASSERT_EQ(grids.size(), 6u);
  // Patch 2 of the first row joins column 2 to column 0: points 2 and 0 from row 0, then 5 and 3
  // from row 1.
  EXPECT_EQ(grids[2].p_source, (std::vector<std::int32_t>{2, 0, 5, 3}));
  // The last patch wraps in both directions, so its second row is row 0 of the mesh.
  EXPECT_EQ(grids[5].p_source, (std::vector<std::int32_t>{5, 3, 2, 0}));
  // With weights: computed points.
  pw[3] = 4;
  grids = mesh("bilinear", 3, "nonperiodic", 2, "nonperiodic", bez, bez, pw, 16);
  ASSERT_EQ(grids.size(), 2u);
  EXPECT_TRUE(grids[0].p_source.empty());
  EXPECT_EQ(grids[0].p[0], pw[0] / 4);
}

TEST(PatchMesh, Colours) {
  Basis bs = basis("b-spline");
  std::vector<double> pw = random_points(5 * 4, 14);
  // Colour k is (k, 2k, 3k), so a value shows at once which colours were mixed into it.
  auto numbered = [](std::size_t n) {
    std::vector<double> v;
    for (std::size_t k = 0; k < n; ++k)
      v.insert(v.end(), {double(k), double(k) * 2, double(k) * 3});
    return v;
  };
  {  // uniform: one per patch, in patch order
    std::vector<double> u6 = numbered(5);
    std::vector<Grid> grids = mesh("bicubic", 5, "periodic", 4, "nonperiodic", bs, bs, pw, 4,
                                   colours(Class::uniform, u6));
    ASSERT_EQ(grids.size(), 5u);
    for (std::size_t k = 0; k < 5; ++k) {
      // For a mesh the uniform index is the patch's place in emission order, and no colours per
      // point are written.
      EXPECT_EQ(grids[k].uniform, static_cast<std::int64_t>(k));
      EXPECT_TRUE(grids[k].c.empty());
    }
  }
  {  // varying nonperiodic: 2 patches along u, 1 along v: 3 x 2 corner colours
    std::vector<double> v6 = numbered(6);
    std::vector<Grid> grids = mesh("bicubic", 5, "nonperiodic", 4, "nonperiodic", bs, bs, pw, 4,
                                   colours(Class::varying, v6));
    ASSERT_EQ(grids.size(), 2u);
    // There are three corner colours in each of two rows, so patch 1 takes 1 and 2 from the first
    // row, 4 and 5 from the second.
    EXPECT_EQ(grids[1].c_source, (std::vector<std::int32_t>{1, -1, 2, -1, -1, -1, 4, -1, 5}));
    EXPECT_EQ(std::vector<double>(grids[1].c.begin() + 12, grids[1].c.begin() + 15),
              (std::vector<double>{3, 6, 9}));  // mean of 1, 2, 4, 5
  }
  {  // varying periodic along u: 5 x 2 colours, the last patch closing on column 0
    std::vector<double> v10 = numbered(10);
    std::vector<Grid> grids = mesh("bicubic", 5, "periodic", 4, "nonperiodic", bs, bs, pw, 4,
                                   colours(Class::varying, v10));
    ASSERT_EQ(grids.size(), 5u);
    // Periodic along u has as many corner columns as patches, 5 and not 6; the last patch closes
    // on colours 0 and 5.
    EXPECT_EQ(grids[4].c_source, (std::vector<std::int32_t>{4, -1, 0, -1, -1, -1, 9, -1, 5}));
  }
  {  // vertex: evaluated like the points
    std::vector<double> cv;
    for (std::size_t k = 0; k < 20; ++k)
      cv.insert(cv.end(), {pw[4 * k], pw[4 * k + 1], pw[4 * k + 2]});
    std::vector<Grid> grids =
        mesh("bicubic", 5, "periodic", 4, "nonperiodic", bs, bs, pw, 4, colours(Class::vertex, cv));
    ASSERT_EQ(grids.size(), 5u);
    for (const Grid& g : grids) {
      EXPECT_EQ(g.c, g.p);
      EXPECT_TRUE(g.c_source.empty());
    }
  }
  {  // bilinear vertex: the corners' own colours
    std::vector<double> cv = numbered(6);
    std::vector<double> p6 = random_points(6, 15);
    std::vector<Grid> grids = mesh("bilinear", 3, "nonperiodic", 2, "nonperiodic", bs, bs, p6, 4,
                                   colours(Class::vertex, cv));
    ASSERT_EQ(grids.size(), 2u);
    EXPECT_EQ(grids[1].c_source, (std::vector<std::int32_t>{1, 2, 4, 5}));
    EXPECT_EQ(grids[1].c, (std::vector<double>{1, 2, 3, 2, 4, 6, 4, 8, 12, 5, 10, 15}));
  }
}

// A large mesh at high detail: the same grids as its patches, and nothing
// emitted when a late patch fails (weights, or sums that overflow).
TEST(PatchMesh, LargeMeshAtHighDetail) {
  Basis bs = basis("b-spline");
  // Eight b-spline columns give five patches of 512 x 512 cells at this detail.
  std::vector<double> pw = random_points(8 * 4, 16);
  std::vector<Grid> grids = mesh("bicubic", 8, "nonperiodic", 4, "nonperiodic", bs, bs, pw, 1024);
  ASSERT_EQ(grids.size(), 5u);
  for (std::int64_t pu = 0; pu < 5; ++pu) {
    Grid want = patch_grid("bicubic", bs, bs, gather(pw, 8, 4, 4, 1, 1, pu, 0), 1024);
    EXPECT_EQ(grids[static_cast<std::size_t>(pu)].p, want.p);
  }
  // Weights 3 -1 -1 3 along the last patch's first row give w = 0 at u = 1/2.
  Basis bez = trisplit::rib::bezier_basis();
  std::vector<double> bad = random_points(16 * 4, 17);
  // The 16 columns make five bezier patches, the last using columns 12 to 15. At u = 1/2 the
  // weights are 1/8, 3/8, 3/8, 1/8, so w = (3 - 3 - 3 + 3) / 8 = 0 along v = 0, and the division
  // fails although each given weight is nonzero.
  for (std::size_t i = 12; i < 16; ++i) bad[4 * i + 3] = (i == 12 || i == 15) ? 3 : -1;
  Sink sink;
  std::string err = trisplit::rib::patch_mesh("bicubic", 16, "nonperiodic", 4, "nonperiodic", bez,
                                              bez, bad.data(), 64, 1024, no_colours(), sink.fn());
  EXPECT_EQ(err, "PatchMesh: a point is not finite");
  // The first four patches can be computed, so an empty collector shows that they were held back
  // until the last one had been tried.
  EXPECT_TRUE(sink.grids.empty());
  // The same mesh at detail 4 has 2 cells a patch, which still puts a grid point at u = 1/2, so
  // small and large meshes must refuse alike.
  err = trisplit::rib::patch_mesh("bicubic", 16, "nonperiodic", 4, "nonperiodic", bez, bez,
                                  bad.data(), 64, 4, no_colours(), sink.fn());
  EXPECT_EQ(err, "PatchMesh: a point is not finite");
  EXPECT_TRUE(sink.grids.empty());
}

// ================================================================ NuPatch

struct NuCall {
  // Owns the knots that u and v point into.
  std::vector<double> uk, vk;
  // These hold raw pointers into uk and vk. A copied NuCall still points at the knots of the
  // object it was copied from, so a copy that may outlive its source has to set both pointers
  // again.
  NuDirection u, v;
  NuCall(std::int64_t nu, std::int64_t uo, std::vector<double> uknots, double umin, double umax,
         std::int64_t nv, std::int64_t vo, std::vector<double> vknots, double vmin, double vmax)
      : uk(std::move(uknots)), vk(std::move(vknots)) {
    // Set in the body, after the knot vectors have been moved into place, so the pointers refer to
    // the members and not to the parameters. The fields are point count, order, knots, knot count,
    // then the range to draw.
    u = {nu, uo, uk.data(), uk.size(), umin, umax};
    v = {nv, vo, vk.data(), vk.size(), vmin, vmax};
  }
  std::string run(const std::vector<double>& pw, int detail, Sink& sink,
                  const SurfaceColours& cs = no_colours()) const {
    return trisplit::rib::nu_patch(u, v, pw.data(), pw.size() / 4, detail, cs, sink.fn());
  }
  Grid grid(const std::vector<double>& pw, int detail,
            const SurfaceColours& cs = no_colours()) const {
    // Expects a single grid, so it suits sizes that are not cut into strips; larger ones go
    // through run with a Sink.
    Sink sink;
    EXPECT_EQ(run(pw, detail, sink, cs), "");
    EXPECT_EQ(sink.grids.size(), 1u);
    return sink.grids.empty() ? Grid{} : sink.grids[0];
  }
};

TEST(NuPatch, OneSpanOfOrderFourIsTheBezierPatch) {
  Basis bez = trisplit::rib::bezier_basis();
  for (bool weights : {false, true}) {
    std::vector<double> pw = random_points(16, 20, weights);
    // Four equal knots at each end leave a single span, on which the order-4 basis is the cubic
    // Bernstein basis.
    NuCall c(4, 4, {0, 0, 0, 0, 1, 1, 1, 1}, 0, 1, 4, 4, {0, 0, 0, 0, 1, 1, 1, 1}, 0, 1);
    Grid g = c.grid(pw, 16);                             // ceil(16/4) = 4 cells a span
    Grid want = patch_grid("bicubic", bez, bez, pw, 8);  // 4 cells
    ASSERT_EQ(g.nu, 4);
    ASSERT_EQ(g.nv, 4);
    ASSERT_EQ(g.p.size(), want.p.size());
    for (std::size_t k = 0; k < g.p.size(); ++k) EXPECT_NEAR(g.p[k], want.p[k], 1e-12) << k;
    EXPECT_TRUE(g.p_source.empty());
  }
}

TEST(NuPatch, UniformKnotsAreTheBSplinePatch) {
  Basis bs = basis("b-spline");
  std::vector<double> pw = random_points(16, 21);
  // The curve is defined from knot 3 to knot 4, values 3 to 4 along u and 13 to 14 along v. The
  // much wider ranges given here are cut back to that, which leaves one span of 4 cells, and
  // evenly spaced knots make it the uniform b-spline.
  NuCall c(4, 4, {0, 1, 2, 3, 4, 5, 6, 7}, -100, 100, 4, 4, {10, 11, 12, 13, 14, 15, 16, 17}, 0,
           100);
  Grid g = c.grid(pw, 16);
  Grid want = patch_grid("bicubic", bs, bs, pw, 8);
  ASSERT_EQ(g.nu, 4);
  ASSERT_EQ(g.nv, 4);
  for (std::size_t k = 0; k < g.p.size(); ++k) EXPECT_NEAR(g.p[k], want.p[k], 1e-12) << k;
}

// An order-2 curve over Greville points is x = t: the points show the
// parameters.
TEST(NuPatch, ParametersSplitEachSpanInsideTheRange) {
  std::vector<double> pw;
  // x equals the column and y the row. With knots 0 0 1 2 3 3 and order 2, control point i sits at
  // parameter i, so x reads off u directly.
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 4; ++i) pw.insert(pw.end(), {double(i), double(j), 0, 1});
  {
    // The range 0.5 to 2.25 cuts the first and the last span. Each remaining piece gets its own 2
    // cells: 0.5 to 1, 1 to 2, and 2 to 2.25, so the knots 1 and 2 stay grid columns.
    NuCall c(4, 2, {0, 0, 1, 2, 3, 3}, 0.5, 2.25, 2, 2, {0, 0, 1, 1}, 0, 1);
    Grid g = c.grid(pw, 8);  // 2 cells a span
    ASSERT_EQ(g.nu, 6);
    ASSERT_EQ(g.nv, 2);
    std::vector<double> want = {0.5, 0.75, 1, 1.5, 2, 2.125, 2.25};
    for (int i = 0; i <= g.nu; ++i) {
      EXPECT_DOUBLE_EQ(point(g, i, 0)[0], want[static_cast<std::size_t>(i)]);
      EXPECT_DOUBLE_EQ(point(g, i, 1)[1], 0.5);
      EXPECT_DOUBLE_EQ(point(g, i, 2)[1], 1);
    }
  }
  {  // a repeated knot: an empty span gets no cells
    // The spans are 0 to 1, an empty one at 1, and 1 to 2. At detail 4 each nonempty span has one
    // cell, and the range end of 5 is cut to 2.
    NuCall c(4, 2, {0, 0, 1, 1, 2, 2}, 0, 5, 2, 2, {0, 0, 1, 1}, 0, 1);
    Grid g = c.grid(pw, 4);
    ASSERT_EQ(g.nu, 2);
    ASSERT_EQ(g.nv, 1);
  }
  {  // at the default detail: 4 cells a span
    NuCall c(4, 2, {0, 0, 1, 2, 3, 3}, 0, 3, 2, 2, {0, 0, 1, 1}, 0, 1);
    Grid g = c.grid(pw, 16);
    EXPECT_EQ(g.nu, 12);
    EXPECT_EQ(g.nv, 4);
    EXPECT_DOUBLE_EQ(point(g, 12, 0)[0], 3);
  }
}

TEST(NuPatch, EmptyRangeDrawsNothing) {
  std::vector<double> pw = random_points(16, 22);
  // A range of zero width, one above the knots, one below them, and one whose maximum lies under
  // its minimum. None is an error: the message stays empty and no grid is emitted.
  for (auto [lo, hi] :
       std::vector<std::array<double, 2>>{{0.5, 0.5}, {2, 3}, {-3, -1}, {0.75, 0.25}}) {
    NuCall c(4, 4, {0, 0, 0, 0, 1, 1, 1, 1}, lo, hi, 4, 4, {0, 0, 0, 0, 1, 1, 1, 1}, 0, 1);
    Sink sink;
    EXPECT_EQ(c.run(pw, 16, sink), "");
    EXPECT_TRUE(sink.grids.empty());
  }
  // All knots equal over the valid range: nothing either.
  NuCall c(2, 2, {0, 1, 1, 2}, 0, 2, 2, 2, {0, 0, 1, 1}, 0, 1);
  Sink sink;
  std::vector<double> p4 = random_points(4, 23);
  EXPECT_EQ(c.run(p4, 16, sink), "");
  EXPECT_TRUE(sink.grids.empty());
}

TEST(NuPatch, RationalQuarterCircle) {
  // Quadratic, weights 1 sqrt(1/2) 1: a quarter of the unit circle, extruded.
  std::vector<double> pw;
  // The two rows lie at z = 0 and z = 1, so the distance from the z axis must be 1 on each row of
  // the grid.
  for (int j = 0; j < 2; ++j) {
    pw.insert(pw.end(), {1, 0, double(j), 1});
    // The middle control point is the corner (1, 1) where the tangents at both ends meet; its
    // coordinates are stored already multiplied by the weight.
    pw.insert(pw.end(), {kH, kH, kH * j, kH});  // homogeneous (1, 1, j) w
    pw.insert(pw.end(), {0, 1, double(j), 1});
  }
  NuCall c(3, 3, {0, 0, 0, 1, 1, 1}, 0, 1, 2, 2, {0, 0, 1, 1}, 0, 1);
  Grid g = c.grid(pw, 32);
  ASSERT_EQ(g.nu, 8);
  for (std::size_t k = 0; k < points_of(g); ++k)
    EXPECT_NEAR(std::hypot(g.p[3 * k], g.p[3 * k + 1]), 1, 1e-14);
  EXPECT_EQ(point(g, 0, 0)[0], 1);
  EXPECT_EQ(point(g, 8, 1)[1], 1);
  // By symmetry the middle parameter lies at 45 degrees: x = (0.25 + 0.5 kH) / (0.5 + 0.5 kH) =
  // kH.
  EXPECT_NEAR(point(g, 4, 0)[0], kH, 1e-15);
}

TEST(NuPatch, Colours) {
  // u: n 5, order 4, knots 0 0 0 0 1 2 2 2 2: 2 segments; v: one segment.
  NuCall c(5, 4, {0, 0, 0, 0, 1, 2, 2, 2, 2}, 0, 2, 4, 4, {0, 0, 0, 0, 1, 1, 1, 1}, 0, 1);
  std::vector<double> pw = random_points(20, 24);
  auto numbered = [](std::size_t n) {
    std::vector<double> v;
    for (std::size_t k = 0; k < n; ++k) v.insert(v.end(), {double(k), 0.5, 1});
    return v;
  };
  {
    std::vector<double> u2 = numbered(2);
    Grid g = c.grid(pw, 8, colours(Class::uniform, u2));  // 4 x 2 grid, 2 cells a span
    ASSERT_EQ(g.nu, 4);
    ASSERT_EQ(g.nv, 2);
    // One grid covers both segments, so a single uniform index cannot describe it; the colours are
    // written per point instead.
    EXPECT_EQ(g.uniform, -1);
    // each point takes the segment of the cell it starts; the last column the last
    EXPECT_EQ(g.c_source, (std::vector<std::int32_t>{0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1}));
    for (std::size_t k = 0; k < 15; ++k) EXPECT_EQ(g.c[3 * k], double(g.c_source[k]));
  }
  {
    std::vector<double> v6 = numbered(6);  // 3 x 2
    Grid g = c.grid(pw, 8, colours(Class::varying, v6));
    // Varying colours sit at segment corners, 3 x 2 of them. With 2 cells a segment those are
    // columns 0, 2 and 4 of the first and last rows.
    EXPECT_EQ(g.c_source,
              (std::vector<std::int32_t>{0, -1, 1, -1, 2, -1, -1, -1, -1, -1, 3, -1, 4, -1, 5}));
    EXPECT_EQ(g.c[3 * 1], 0.5);  // between colour 0 and 1
    EXPECT_EQ(g.c[3 * 8], 3);    // middle of the second segment: (1 + 2 + 4 + 5) / 4
    EXPECT_EQ(g.c[3 * 13], 4.5);
  }
  {
    std::vector<double> cv;
    for (std::size_t k = 0; k < 20; ++k)
      cv.insert(cv.end(), {pw[4 * k], pw[4 * k + 1], pw[4 * k + 2]});
    Grid g = c.grid(pw, 8, colours(Class::vertex, cv));
    EXPECT_EQ(g.c, g.p);
    EXPECT_TRUE(g.c_source.empty());
  }
  {
    std::vector<double> one = numbered(1);
    Grid g = c.grid(pw, 8, colours(Class::constant, one));
    EXPECT_TRUE(g.c.empty());
    EXPECT_EQ(g.uniform, -1);
  }
}

// The nonzero-or-not basis of every control point at t (Cox-de Boor, the
// spans half open but the last closed): an evaluation independent of the
// one under test.
std::vector<double> cox_de_boor(const std::vector<double>& k, int order, double t) {
  // One basis value per control point comes back; there are as many as knots minus the order.
  const std::size_t n = k.size() - static_cast<std::size_t>(order);
  std::vector<double> b(k.size() - 1, 0.0);
  // Finds the last nonempty span among the control points. It alone includes its right end, since
  // otherwise no span would hold the final parameter and the sums there would be 0.
  std::size_t last = 0;
  for (std::size_t s = 0; s + 1 < k.size(); ++s)
    if (k[s] < k[s + 1] && s < n) last = s;
  // Order 1: exactly one span holds t. At an inner knot it is the span to the right, because spans
  // are closed on the left only.
  for (std::size_t s = 0; s + 1 < k.size(); ++s)
    if ((k[s] <= t && t < k[s + 1]) || (s == last && t == k[s + 1])) {
      b[s] = 1;
      break;
    }
  // Raises the order one step at a time in the same array. Going up in i is essential: b[i + 1]
  // must still hold the value of the lower order when b[i] is replaced. For knots 0 0 0 1 1 1 at t
  // = 0.5 the order-3 values end as 0.25, 0.5, 0.25.
  for (int q = 2; q <= order; ++q)
    for (std::size_t i = 0; i + static_cast<std::size_t>(q) < k.size(); ++i) {
      const std::size_t iq = i + static_cast<std::size_t>(q);
      // Repeated knots make a denominator 0; the recursion defines such a term as 0, so the
      // division is skipped.
      double l = k[iq - 1] > k[i] ? (t - k[i]) / (k[iq - 1] - k[i]) * b[i] : 0;
      double r = k[iq] > k[i + 1] ? (k[iq] - t) / (k[iq] - k[i + 1]) * b[i + 1] : 0;
      b[i] = l + r;
    }
  // Entries past n are leftovers of lower orders and belong to no control point.
  b.resize(n);
  return b;
}

// The grid parameters of one direction: `per` cells a nonempty span.
std::vector<double> grid_parameters(const std::vector<double>& k, int order, int per) {
  std::vector<double> t;
  const std::size_t n = k.size() - static_cast<std::size_t>(order);
  // The curve is defined from knot order - 1 to knot n; spans outside that lack a full set of
  // basis functions.
  for (std::size_t s = static_cast<std::size_t>(order) - 1; s < n; ++s) {
    if (!(k[s] < k[s + 1])) continue;
    // A span starts on its knot exactly, and its right end is left to the next span so that no
    // parameter appears twice. Knots 0 0 0 1 1 1 with order 3 and per = 2 give 0, 0.5 and, from
    // the line after the loop, 1.
    for (int i = 0; i < per; ++i) t.push_back(i == 0 ? k[s] : k[s] + (i * (k[s + 1] - k[s])) / per);
  }
  t.push_back(k[n]);
  return t;
}

TEST(NuPatch, StripsCoverTheGridRowByRow) {
  // 513 x 257 points at detail 1024: handed over in several strips.
  const std::vector<double> uk = {0, 0, 0, 1, 2.5, 2.5, 2.5}, vk = {0, 0, 0, 1, 1, 1};
  NuCall c(4, 3, uk, 0, 2.5, 3, 3, vk, 0, 1);
  std::vector<double> pw = random_points(12, 40, true);
  std::vector<double> cv(36);
  for (std::size_t k = 0; k < cv.size(); ++k) cv[k] = static_cast<double>(k % 7) / 7;
  Sink sink;
  ASSERT_EQ(c.run(pw, 1024, sink, colours(Class::vertex, cv)), "");
  // 513 * 257 = 131841 points, slightly more than twice 2^16, so two strips of that size would not
  // suffice.
  ASSERT_GE(sink.grids.size(), 3u);

  const std::vector<double> tu = grid_parameters(uk, 3, 256), tv = grid_parameters(vk, 3, 256);
  int next = 0;  // the first row the next strip must start at
  for (std::size_t s = 0; s < sink.grids.size(); ++s) {
    const Grid& g = sink.grids[s];
    ASSERT_EQ(g.nu, 512);
    ASSERT_EQ(g.row0, next) << s;
    if (s > 0) {  // the row shared with the strip before, exactly
      const Grid& b = sink.grids[s - 1];
      // Equality to the last bit matters here: strips drawn separately would show a crack if their
      // common row differed.
      for (int i = 0; i <= g.nu; ++i) ASSERT_EQ(point(g, i, 0), point(b, i, b.nv)) << s;
    }
    // The next strip repeats the last row of this one, so it starts at row0 + nv and not one
    // further.
    next = g.row0 + g.nv;
    ASSERT_EQ(g.c.size(), g.p.size());
    for (int j = 0; j <= g.nv; ++j) {
      // Rows of a strip are local, so row0 is added to find the parameter in the whole grid.
      const std::vector<double> bv = cox_de_boor(vk, 3, tv[static_cast<std::size_t>(g.row0 + j)]);
      // The reference evaluation is slow, so it samples every seventh column.
      for (int i = 0; i <= g.nu; i += 7) {
        const std::vector<double> bu = cox_de_boor(uk, 3, tu[static_cast<std::size_t>(i)]);
        // Entries 0 to 2 sum the position, 3 the weight and 4 to 6 the colour.
        double h[7] = {};
        for (std::size_t b = 0; b < 3; ++b)
          for (std::size_t a = 0; a < 4; ++a) {
            const double* p = &pw[4 * (a + 4 * b)];
            const double wt = bu[a] * bv[b] * p[3];
            // The position already contains its weight, so it is multiplied by the basis values
            // alone; the colour does not, so it is multiplied by wt, which includes p[3]. Both are
            // divided by the same summed weight below.
            for (int d = 0; d < 3; ++d) h[d] += bu[a] * bv[b] * p[d];
            for (int d = 0; d < 3; ++d)
              h[4 + d] += wt * cv[3 * (a + 4 * b) + static_cast<std::size_t>(d)];
            h[3] += wt;
          }
        const std::size_t k = static_cast<std::size_t>(i + (g.nu + 1) * j);
        for (std::size_t d = 0; d < 3; ++d) {
          EXPECT_NEAR(g.p[3 * k + d], h[d] / h[3], 1e-12) << s << " " << i << " " << j;
          EXPECT_NEAR(g.c[3 * k + d], h[4 + d] / h[3], 1e-12) << s << " " << i << " " << j;
        }
      }
    }
  }
  // The last strip must end on the last row of cells, so no rows are missing at the top.
  EXPECT_EQ(next, 256);
}

// Order 32 is accepted and evaluated: over one span with control points
// evenly along x, the curve is x = t (Bernstein polynomials keep lines).
TEST(NuPatch, OrderAtTheLimit) {
  // 32 points of order 32 need 64 knots: 32 zeros and 32 ones, one span of degree 31.
  std::vector<double> uk(32, 0.0);
  uk.insert(uk.end(), 32, 1.0);
  std::vector<double> pw;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 32; ++i) pw.insert(pw.end(), {i / 31.0, double(j), 0, 1});
  NuCall c(32, 32, uk, 0, 1, 2, 2, {0, 0, 1, 1}, 0, 1);
  Grid g = c.grid(pw, 64);  // 16 cells
  ASSERT_EQ(g.nu, 16);
  for (int j = 0; j <= g.nv; ++j)
    for (int i = 0; i <= g.nu; ++i) EXPECT_NEAR(point(g, i, j)[0], i / 16.0, 1e-13) << i;
}

// A point or colour that cannot be computed far down the grid: refused
// before the first strip is handed over, with the message the whole grid
// would give (a point before a colour).
TEST(NuPatch, ProblemInALateStripHandsNothingOver) {
  // 257 x 513 points at detail 1024; control rows of weights 1, 1, -1 make
  // w = 0 at v = 1.5, row 384.
  NuCall c(2, 2, {0, 0, 1, 1}, 0, 1, 3, 2, {0, 0, 1, 2, 2}, 0, 2);
  // Builds 2 columns by 3 rows at position (i, j) with a weight per row, multiplied in beforehand.
  // The middle row keeps weight 1, so only the outer rows decide where trouble appears.
  auto points = [](double w0, double w2) {
    std::vector<double> pw;
    const double w[3] = {w0, 1, w2};
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 2; ++i) pw.insert(pw.end(), {i * w[j], j * w[j], 0, w[j]});
    return pw;
  };
  std::vector<double> late_huge(18, 0.5), early_huge(18, 0.5);
  // Each colour row has 2 colours, 6 numbers. 1e308 is finite on input, but times the row's weight
  // of 2 it passes the largest double, about 1.8e308.
  for (std::size_t k = 12; k < 18; ++k) late_huge[k] = 1e308;  // control row 2
  for (std::size_t k = 0; k < 6; ++k) early_huge[k] = 1e308;   // control row 0
  struct Late {
    const char* what;
    std::vector<double> pw;
    // An empty list means that the surface is run without colours.
    std::vector<double> cs;
    std::string message;
  };
  // The third case has its colour trouble in the first rows and its zero weight only at row 384.
  // The point message must still win, so stopping at the first trouble met while going through the
  // strips would give the wrong text.
  const std::vector<Late> cases = {
      {"w 0 late", points(1, -1), {}, "NuPatch: a point is not finite"},
      {"colour late", points(1, 2), late_huge, "NuPatch: a colour is not finite"},
      {"colour early, w 0 late", points(2, -1), early_huge, "NuPatch: a point is not finite"},
  };
  for (const Late& l : cases) {
    Sink sink;
    SurfaceColours cs = l.cs.empty() ? no_colours() : colours(Class::vertex, l.cs);
    EXPECT_EQ(c.run(l.pw, 1024, sink, cs), l.message) << l.what;
    EXPECT_TRUE(sink.grids.empty()) << l.what;
  }
  // The same surface with a sound weight draws, in several strips.
  Sink sink;
  EXPECT_EQ(c.run(points(1, 2), 1024, sink), "");
  EXPECT_GE(sink.grids.size(), 3u);
}

// A grid row or column holds at most 2^16 points: order 2 over 16383 spans
// at detail 16 is 65533 points along, 16384 spans too many, either way.
TEST(NuPatch, PointsAlongADirectionAreLimited) {
  for (const std::int64_t spans : {16383, 16384}) {
    // Builds 0, 0, 1, and so on up to spans, with the last knot doubled: spans + 3 knots for spans
    // + 1 points of order 2.
    std::vector<double> knots = {0};
    for (std::int64_t s = 0; s <= spans; ++s) knots.push_back(static_cast<double>(s));
    knots.push_back(static_cast<double>(spans));
    const std::vector<double> pw = random_points(2 * static_cast<std::size_t>(spans + 1), 42);
    const std::vector<double> k4 = {0, 0, 1, 1};
    // The same knots along u and then along v, because columns and rows are each limited. The
    // range end of 1e9 is cut to the last knot.
    const NuCall calls[2] = {NuCall(spans + 1, 2, knots, 0, 1e9, 2, 2, k4, 0, 1),
                             NuCall(2, 2, k4, 0, 1, spans + 1, 2, knots, 0, 1e9)};
    for (const NuCall& c : calls) {
      Sink sink;
      if (spans == 16383) {
        EXPECT_EQ(c.run(pw, 16, sink), "");
        ASSERT_FALSE(sink.grids.empty());
        // Along u the long side is nu; along v it is spread over strips, so the end of the last
        // strip gives the total. 16383 * 4 = 65532 cells, or 65533 points; one more span makes
        // 65537, just over 2^16.
        EXPECT_EQ(std::max(sink.grids[0].nu, sink.grids.back().row0 + sink.grids.back().nv), 65532);
      } else {
        EXPECT_EQ(c.run(pw, 16, sink), "NuPatch: the grid would have too many points");
        EXPECT_TRUE(sink.grids.empty());
      }
    }
  }
}

// An order-32 NuPatch at the largest grid and detail finishes in bounded
// time, a strip of about 2^16 points at a time.
TEST(NuPatch, OrderAtTheLimitAtFullDetailIsBounded) {
  // u: 63 spans of order 32, v: one: 16129 x 257 points, just under 2^22.
  std::vector<double> uk(32, 0.0), vk(32, 0.0);
  // With the 32 end knots on each side this gives 126 knots, which is 94 points plus the order of
  // 32.
  for (int s = 1; s < 63; ++s) uk.push_back(s);
  uk.insert(uk.end(), 32, 63.0);
  vk.insert(vk.end(), 32, 1.0);
  NuCall c(94, 32, uk, 0, 63, 32, 32, vk, 0, 1);
  std::vector<double> pw = random_points(94 * 32, 41, true);
  std::size_t points = 0, strips = 0, largest = 0;
  int next = 0;
  bool in_order = true;
  const auto start = std::chrono::steady_clock::now();
  // The callback tallies and keeps nothing, so the test does not hold some four million points in
  // memory.
  std::string trouble = trisplit::rib::nu_patch(
      c.u, c.v, pw.data(), pw.size() / 4, 1024, no_colours(), [&](const Grid& g) {
        // Folds the order and width of the strips into one flag that is checked once after the
        // call.
        in_order = in_order && g.row0 == next && g.nu == 16128;
        next = g.row0 + g.nv;
        points += points_of(g);
        largest = std::max(largest, points_of(g));
        ++strips;
      });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(trouble, "");
  EXPECT_TRUE(in_order);
  EXPECT_EQ(next, 256);
  // Each strip after the first repeats one row of 16129 points, so those repeats are taken off
  // before comparing with the whole grid.
  EXPECT_EQ(points - 16129 * (strips - 1), 16129u * 257u);  // less the shared rows
  // A strip may go over 2^16 points by at most one row, the one it shares with its neighbour.
  EXPECT_LE(largest, (std::size_t{1} << 16) + 16129);
  // A generous bound meant to catch work that grows far out of proportion, not to measure speed.
  EXPECT_LT(seconds, 20.0);
}

// ================================================================ problems

struct Problem {
  const char* what;
  // Each call carries its own copies of points, knots and arguments, so the table can be built
  // first and run later. Colours are the exception: only their pointer is copied.
  std::function<std::string(const GridSink&)> call;
  // Compared as a whole, so wording, quotes, numbers and singular or plural are all part of what
  // is tested.
  std::string message;
};

TEST(Problems, EveryProblemEmitsNothing) {
  // Named vectors are needed here because SurfaceColours keeps a pointer; they must outlive the
  // table below. The sizes are in numbers, so 12 is four colours and 48 is one for each point of a
  // bicubic patch.
  static const std::vector<double> four_colours(12, 0.5), five_colours(15, 0.5), one_colour(3, 0.5),
      three_colours(9, 0.5), bad_colour = {0.5, kInf, 0.5}, huge_colours(48, 1e308);
  static const std::vector<double> p16 = random_points(16, 30), p4 = random_points(4, 31),
                                   p20 = random_points(20, 32), p28 = random_points(28, 33);
  static const Basis bez = trisplit::rib::bezier_basis(), bs = basis("b-spline");
  // Captures the arguments by value, since the brace list in the table is gone by the time the
  // call runs.
  auto q = [](const char* req, std::vector<double> args, SurfaceColours cs = {}) {
    return [req, args, cs](const GridSink& e) {
      return trisplit::rib::quadric(req, args.data(), args.size(), 16, cs, e);
    };
  };
  // Returns a changed copy, leaving the shared points alone. The position is 4 * point + number: 7
  // is the weight of point 1, 9 the y of point 2 and 63 the weight of point 15.
  auto with = [](std::vector<double> pw, std::size_t at, double value) {
    pw[at] = value;
    return pw;
  };
  auto pt = [](const char* type, std::vector<double> pw, SurfaceColours cs = {},
               const Basis* basis_ = nullptr, int detail = 16) {
    // A null pointer selects bezier. The basis is copied now, so the closure does not depend on
    // the pointer later.
    Basis ub = basis_ ? *basis_ : trisplit::rib::bezier_basis();
    return [=](const GridSink& e) {
      return trisplit::rib::patch(type, ub, ub, pw.data(), pw.size() / 4, detail, cs, e);
    };
  };
  auto pm = [](const char* type, std::int64_t nu, const char* uw, std::int64_t nv, const char* vw,
               Basis b, std::vector<double> pw, SurfaceColours cs = {}) {
    // The type and wrap names are captured as pointers, which works because string literals live
    // for the whole program.
    return [=](const GridSink& e) {
      return trisplit::rib::patch_mesh(type, nu, uw, nv, vw, b, b, pw.data(), pw.size() / 4, 16, cs,
                                       e);
    };
  };
  auto np = [](NuCall c, std::vector<double> pw, SurfaceColours cs = {}) {
    return [=](const GridSink& e) {
      NuCall local = c;  // the directions point into the copy's knots
      local.u.knots = local.uk.data();
      local.v.knots = local.vk.data();
      return trisplit::rib::nu_patch(local.u, local.v, pw.data(), pw.size() / 4, 16, cs, e);
    };
  };
  const std::vector<double> k8 = {0, 0, 0, 0, 1, 1, 1, 1};
  // Varies the u direction alone; v stays one order-4 span with 4 points, so a surface of nu
  // columns needs nu * 4 points.
  auto nc = [&](std::int64_t nu, std::int64_t uo, std::vector<double> uk, double umin = 0,
                double umax = 1) {
    return NuCall(nu, uo, std::move(uk), umin, umax, 4, 4, k8, 0, 1);
  };
  // A bezier row with weights 3 -1 -1 3: w = 0 at u = 1/2.
  std::vector<double> zero_w = p16;
  for (std::size_t i = 0; i < 4; ++i) zero_w[4 * i + 3] = (i == 0 || i == 3) ? 3 : -1;
  Basis nan_basis = bez;
  nan_basis.m[5] = kNaN;
  // A step of 0 would make the patch count a division by 0, so it has to be refused beforehand.
  Basis step0 = bez;
  step0.step = 0;

  // Several rows also fix which check comes first. The vorder of 2500 comes with far too few
  // points, yet the order must be reported. A mesh of 2^40 x 2^40 points has a product that does
  // not fit 64 bits; the message must still name both sizes and the 16 points given. The order 33
  // row supplies the 132 points its 33 x 4 grid needs, so the order is what gets refused.
  const std::vector<Problem> problems = {
      // quadrics
      {"count", q("Sphere", {1, -1, 1}), "Sphere needs 4 numbers, got 3"},
      {"count", q("Torus", {1, 2, 3, 4, 5, 6}), "Torus needs 5 numbers, got 6"},
      {"count", q("Hyperboloid", {1, 2, 3, 4, 5, 6}), "Hyperboloid needs 7 numbers, got 6"},
      {"count", q("Cone", {}), "Cone needs 3 numbers, got 0"},
      {"unknown", q("Cube", {1}), "Cube is not a quadric"},
      {"nan", q("Cylinder", {1, 0, kNaN, 360}), "Cylinder: a number is not finite"},
      {"inf", q("Disk", {0, kInf, 360}), "Disk: a number is not finite"},
      {"zmax 0", q("Paraboloid", {1, 0, 0, 360}), "Paraboloid: a point is not finite"},
      {"z/zmax < 0", q("Paraboloid", {1, -1, 1, 360}), "Paraboloid: a point is not finite"},
      {"overflow", q("Hyperboloid", {1.5e308, 1.5e308, 0, 1.5e308, 1.5e308, 1, 360}),
       "Hyperboloid: a point is not finite"},
      {"uniform 5", q("Sphere", {1, -1, 1, 360}, colours(Class::uniform, five_colours)),
       "Sphere: \"Cs\" has 5 colours; uniform needs 1"},
      {"varying 3", q("Sphere", {1, -1, 1, 360}, colours(Class::varying, three_colours)),
       "Sphere: \"Cs\" has 3 colours; varying needs 4"},
      {"vertex 1", q("Cone", {1, 1, 360}, colours(Class::vertex, one_colour)),
       "Cone: \"Cs\" has 1 colour; vertex needs 4"},
      {"Cs inf", q("Cone", {1, 1, 360}, colours(Class::uniform, bad_colour)),
       "Cone: a \"Cs\" number is not finite"},
      // patches
      {"type", pt("trilinear", p16), "Patch: unknown type \"trilinear\""},
      {"bicubic count", pt("bicubic", p4), "Patch: bicubic needs 16 points, got 4"},
      {"bilinear count", pt("bilinear", p16), "Patch: bilinear needs 4 points, got 16"},
      {"weight 0", pt("bilinear", with(p4, 7, 0)), "Patch: a \"Pw\" weight is 0"},
      {"point inf", pt("bicubic", with(p16, 9, kInf)), "Patch: a point number is not finite"},
      {"computed w 0", pt("bicubic", zero_w, {}, &bez, 4), "Patch: a point is not finite"},
      {"basis nan", pt("bicubic", p16, {}, &nan_basis), "Patch: a basis number is not finite"},
      {"uniform 4", pt("bicubic", p16, colours(Class::uniform, four_colours)),
       "Patch: \"Cs\" has 4 colours; uniform needs 1"},
      {"varying 3", pt("bilinear", p4, colours(Class::varying, three_colours)),
       "Patch: \"Cs\" has 3 colours; varying needs 4"},
      {"vertex 4", pt("bicubic", p16, colours(Class::vertex, four_colours)),
       "Patch: \"Cs\" has 4 colours; vertex needs 16"},
      // patch meshes
      {"type", pm("cubic", 4, "nonperiodic", 4, "nonperiodic", bez, p16),
       "PatchMesh: unknown type \"cubic\""},
      {"uwrap", pm("bicubic", 4, "wrap", 4, "nonperiodic", bez, p16),
       "PatchMesh: uwrap is \"wrap\", not periodic or nonperiodic"},
      {"vwrap", pm("bicubic", 4, "periodic", 4, "Periodic", bs, p16),
       "PatchMesh: vwrap is \"Periodic\", not periodic or nonperiodic"},
      {"nu 0", pm("bicubic", 0, "nonperiodic", 4, "nonperiodic", bez, p16), "PatchMesh: nu is 0"},
      {"nv negative", pm("bicubic", 4, "nonperiodic", -4, "nonperiodic", bez, p16),
       "PatchMesh: nv is -4"},
      {"nu nv", pm("bicubic", 4, "nonperiodic", 5, "nonperiodic", bez, p16),
       "PatchMesh: 4 x 5 points needed, got 16"},
      {"huge",
       pm("bicubic", std::int64_t{1} << 40, "nonperiodic", std::int64_t{1} << 40, "nonperiodic",
          bez, p16),
       "PatchMesh: 1099511627776 x 1099511627776 points needed, got 16"},
      {"wraps to 16",
       pm("bicubic", std::int64_t{1} << 62, "nonperiodic", 4, "nonperiodic", bez, p16),
       "PatchMesh: 4611686018427387904 x 4 points needed, got 16"},
      {"bilinear nu 1", pm("bilinear", 1, "nonperiodic", 4, "nonperiodic", bez, p4),
       "PatchMesh: bilinear nu is 1; needs at least 2"},
      {"bilinear nv 1", pm("bilinear", 4, "nonperiodic", 1, "nonperiodic", bez, p4),
       "PatchMesh: bilinear nv is 1; needs at least 2"},
      {"bicubic nu 2", pm("bicubic", 2, "nonperiodic", 8, "nonperiodic", bs, p16),
       "PatchMesh: bicubic nu is 2; needs at least 4"},
      {"bicubic nv 2", pm("bicubic", 8, "nonperiodic", 2, "nonperiodic", bs, p16),
       "PatchMesh: bicubic nv is 2; needs at least 4"},
      {"step", pm("bicubic", 5, "nonperiodic", 4, "nonperiodic", bez, p20),
       "PatchMesh: nu - 4 is not a multiple of ustep"},
      {"vstep", pm("bicubic", 4, "nonperiodic", 5, "nonperiodic", bez, p20),
       "PatchMesh: nv - 4 is not a multiple of vstep"},
      {"periodic step", pm("bicubic", 5, "periodic", 4, "nonperiodic", bez, p20),
       "PatchMesh: nu is not a multiple of ustep"},
      {"periodic vstep", pm("bicubic", 4, "nonperiodic", 5, "periodic", bez, p20),
       "PatchMesh: nv is not a multiple of vstep"},
      {"step 0", pm("bicubic", 4, "nonperiodic", 4, "nonperiodic", step0, p16),
       "PatchMesh: ustep is 0; needs at least 1"},
      {"weight 0", pm("bicubic", 4, "nonperiodic", 4, "nonperiodic", bez, with(p16, 63, 0)),
       "PatchMesh: a \"Pw\" weight is 0"},
      {"nan", pm("bilinear", 2, "nonperiodic", 2, "nonperiodic", bez, with(p4, 0, kNaN)),
       "PatchMesh: a point number is not finite"},
      {"late w 0",
       pm("bicubic", 7, "nonperiodic", 4, "nonperiodic", bez,
          [&] {
            std::vector<double> p = p28;
            // Seven columns make two bezier patches, and columns 3 to 6 of the first row form the
            // second. The first patch uses just column 3 of these, with weight 3, and can be
            // computed.
            for (std::size_t i = 3; i < 7; ++i) p[4 * i + 3] = (i == 3 || i == 6) ? 3 : -1;
            return p;
          }()),
       "PatchMesh: a point is not finite"},
      {"late overflow",
       pm("bicubic", 8, "nonperiodic", 4, "nonperiodic", basis("power"),
          [&] {
            // With a step of 4, eight columns make two power patches, the second on columns 4 to
            // 7. Each x of 1e308 is finite and passes the input check; only the sum of 16 of them
            // overflows.
            std::vector<double> p = random_points(32, 34);
            for (std::size_t i = 0; i < 32; ++i)
              if (i % 8 >= 4) p[4 * i] = 1e308;  // the second patch sums 16 of them at u = v = 1
            return p;
          }()),
       "PatchMesh: a point is not finite"},
      {"colour overflow",
       pm("bicubic", 4, "nonperiodic", 4, "nonperiodic", basis("power"), p16,
          colours(Class::vertex, huge_colours)),
       "PatchMesh: a colour is not finite"},
      {"uniform",
       pm("bicubic", 5, "nonperiodic", 4, "nonperiodic", bs, p20,
          colours(Class::uniform, one_colour)),
       "PatchMesh: \"Cs\" has 1 colour; uniform needs 2"},
      {"varying",
       pm("bicubic", 5, "periodic", 4, "nonperiodic", bs, p20,
          colours(Class::varying, four_colours)),
       "PatchMesh: \"Cs\" has 4 colours; varying needs 10"},
      {"vertex",
       pm("bilinear", 2, "nonperiodic", 2, "nonperiodic", bs, p4,
          colours(Class::vertex, five_colours)),
       "PatchMesh: \"Cs\" has 5 colours; vertex needs 4"},
      // NuPatch
      {"order 1", np(nc(4, 1, {0, 1, 2, 3, 4}), p16), "NuPatch: uorder is 1; needs at least 2"},
      {"order 33", np(nc(33, 33, std::vector<double>(66, 0.0)), random_points(132, 35)),
       "NuPatch: uorder 33 is above the limit of 32"},
      {"order 2500",
       np(NuCall(4, 4, k8, 0, 1, 2500, 2500, std::vector<double>(5000, 0.0), 0, 1), p16),
       "NuPatch: vorder 2500 is above the limit of 32"},
      {"n < order", np(nc(4, 5, {0, 0, 0, 0, 0, 1, 1, 1, 1}), p16),
       "NuPatch: nu is 4, below uorder 5"},
      {"knots", np(nc(4, 4, {0, 0, 0, 1, 1, 1, 1}), p16), "NuPatch: uknot has 7 numbers; needs 8"},
      {"decreasing", np(nc(4, 4, {0, 0, 0, 1, 0.5, 1, 1, 1}), p16), "NuPatch: uknot decreases"},
      {"knot nan", np(nc(4, 4, {0, 0, 0, 0, kNaN, 1, 1, 1}), p16),
       "NuPatch: a uknot is not finite"},
      {"min inf", np(nc(4, 4, k8, -kInf, 1), p16), "NuPatch: umin or umax is not finite"},
      {"huge n", np(nc(std::numeric_limits<std::int64_t>::max(), 4, k8), p16),
       "NuPatch: nu is too large"},
      {"v order", np(NuCall(4, 4, k8, 0, 1, 4, 0, {0, 0, 0, 0}, 0, 1), p16),
       "NuPatch: vorder is 0; needs at least 2"},
      {"count", np(nc(5, 4, {0, 0, 0, 0, 1, 2, 2, 2, 2}), p16),
       "NuPatch: 5 x 4 points needed, got 16"},
      {"weight 0", np(nc(4, 4, k8), with(p16, 3, 0)), "NuPatch: a \"Pw\" weight is 0"},
      {"point nan", np(nc(4, 4, k8), with(p16, 2, kNaN)), "NuPatch: a point number is not finite"},
      {"computed w 0", np(nc(4, 4, k8), zero_w), "NuPatch: a point is not finite"},
      {"uniform",
       np(nc(5, 4, {0, 0, 0, 0, 1, 2, 2, 2, 2}, 0, 2), p20, colours(Class::uniform, one_colour)),
       "NuPatch: \"Cs\" has 1 colour; uniform needs 2"},
      {"varying",
       np(nc(5, 4, {0, 0, 0, 0, 1, 2, 2, 2, 2}, 0, 2), p20, colours(Class::varying, four_colours)),
       "NuPatch: \"Cs\" has 4 colours; varying needs 6"},
      {"vertex", np(nc(4, 4, k8), p16, colours(Class::vertex, four_colours)),
       "NuPatch: \"Cs\" has 4 colours; vertex needs 16"},
      // Checked even when the range is empty.
      {"empty range, bad Cs", np(nc(4, 4, k8, 5, 6), p16, colours(Class::uniform, four_colours)),
       "NuPatch: \"Cs\" has 4 colours; uniform needs 1"},
  };
  for (const Problem& p : problems) {
    // A fresh collector per problem, so a grid emitted by one row cannot be blamed on another.
    Sink sink;
    EXPECT_EQ(p.call(sink.fn()), p.message) << p.what;
    EXPECT_TRUE(sink.grids.empty()) << p.what;
  }
}

}  // namespace
