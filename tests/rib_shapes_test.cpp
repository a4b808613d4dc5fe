// The RIB reader's shapes as pure functions, before any point is placed: the
// teapot's table and placement; Blobby's code, field, case table and
// surfaces; trim curves, the cutting of a grid by them, trimmed NuPatches;
// points' discs and curves' ribbons facing the viewer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "rib/blobby.hpp"
#include "rib/curves.hpp"
#include "rib/surfaces.hpp"
#include "rib/teapot.hpp"
#include "rib/trim.hpp"

namespace {

using trisplit::rib::Blobby;
using trisplit::rib::BlobbyCounts;
using trisplit::rib::BlobbyInput;
using trisplit::rib::Grid;
using trisplit::rib::NuDirection;
using trisplit::rib::Piece;
using trisplit::rib::ShapeValues;
using trisplit::rib::SurfaceColours;
using trisplit::rib::TrimCell;
using trisplit::rib::TrimCurveInput;
using trisplit::rib::TrimCutter;
using trisplit::rib::TrimLoops;
using trisplit::rib::Viewer;
using Class = SurfaceColours::Class;
using Vec = std::array<double, 3>;

// Components are taken in the order a less b. The callers rely on that sign: Tri::normal builds
// its two edges from it, and toward points from the surface to the eye.
Vec sub(const Vec& a, const Vec& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
// The right-handed cross product, so swapping the arguments flips every facing and volume test
// built on it. For example, (1, 0, 0) by (0, 1, 0) gives (0, 0, 1).
Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec& a, const Vec& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// A triangle list, as the grid rule and the reader make them.
struct Tri {
  Vec a, b, c;
  // Left unnormalized on purpose: its length is twice the triangle's area, which smallest_area and
  // trimmed_patch halve. Its direction follows the right-hand rule for corners in the order a, b,
  // c, and a triangle without area gives the zero vector.
  Vec normal() const { return cross(sub(b, a), sub(c, a)); }
  Vec centre() const {
    return {(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3, (a[2] + b[2] + c[2]) / 3};
  }
};

Vec grid_point(const Grid& g, int i, int j) {
  // A grid of nu by nv cells has nu + 1 points in a row, so a row's stride is one more than its
  // cells. With nu = 8, point (2, 3) is number 2 + 9 * 3 = 29 and its coordinates start at 87.
  const std::size_t k = static_cast<std::size_t>(i + (g.nu + 1) * j);
  return {g.p[3 * k], g.p[3 * k + 1], g.p[3 * k + 2]};
}

// The grid rule's triangles, those with two equal corners dropped.
void grid_triangles(const Grid& g, std::vector<Tri>& out) {
  // Triangles are appended, never cleared first, so one vector can gather several grids, as
  // teapot() does. An index j or i names a cell, and the cell reads the points at j + 1 and i + 1,
  // which exist because there is one more point than cells each way.
  for (int j = 0; j < g.nv; ++j) {
    for (int i = 0; i < g.nu; ++i) {
      const Vec a = grid_point(g, i, j), b = grid_point(g, i + 1, j);
      const Vec c = grid_point(g, i + 1, j + 1), d = grid_point(g, i, j + 1);
      // Both halves share the diagonal from a to c and run the same way round. A different
      // diagonal or order here would no longer match what cut() does for whole cells.
      for (const Tri& t : {Tri{a, b, c}, Tri{a, c, d}}) {
        // The comparison is exact, which suits corners that coincide because a whole side of a
        // patch shrinks to one point. Kept, such a triangle would have a zero normal and fail the
        // strict facing checks in FacesOutside.
        if (t.a != t.b && t.b != t.c && t.a != t.c) out.push_back(t);
      }
    }
  }
}

// Six times the volume a triangle list encloses, its outside by the
// right-hand rule: positive for a closed surface facing outwards.
double six_volume(const std::vector<Tri>& tris) {
  // Each term is six times the signed volume of the tetrahedron from the origin to one triangle.
  // On a closed surface the parts outside it cancel, so the origin's place does not matter; on an
  // open one the sum depends on it. Turning every triangle round changes the sign.
  double v = 0;
  for (const Tri& t : tris) v += dot(t.a, cross(t.b, t.c));
  return v;
}

// ---- the teapot

struct Teapot {
  std::vector<Grid> grids;
  std::vector<Tri> tris;
  // Empty when the teapot was made; otherwise the problem's words, which the tests search.
  std::string trouble;
};

Teapot teapot(int detail, const SurfaceColours& cs = {}) {
  Teapot t;
  // The callback keeps the grids in the order they arrive, and the tests read the index in `grids`
  // as the patch number. Each grid is copied, so it can still be inspected after the call has
  // returned.
  t.trouble = trisplit::rib::teapot(detail, cs, [&](const Grid& g) {
    t.grids.push_back(g);
    grid_triangles(g, t.tris);
  });
  return t;
}

TEST(Teapot, TableHoldsNewellsPointsAndPatches) {
  // Every point number is in range; the four points no patch uses are
  // 205, 206, 216 and 223.
  std::vector<int> uses(trisplit::rib::kTeapotPoints + 1, 0);
  // Counts how often each point number is named. The numbers in a patch start at 1, so the counter
  // has one slot more than there are points and slot 0 stays at 0.
  for (std::size_t k = 0; k < trisplit::rib::kTeapotPatches; ++k) {
    for (int i = 0; i < 16; ++i) {
      const int n = trisplit::rib::teapot_patch(k)[i];
      // The range is asserted, not just expected: a number outside it must end the test before it
      // is used as an index into the counters.
      ASSERT_GE(n, 1);
      ASSERT_LE(n, 306);
      ++uses[static_cast<std::size_t>(n)];
    }
  }
  std::vector<int> unused;
  for (int n = 1; n <= 306; ++n)
    if (uses[static_cast<std::size_t>(n)] == 0) unused.push_back(n);
  EXPECT_EQ(unused, (std::vector<int>{205, 206, 216, 223}));
  // Neighbouring patches share their border's points: the rim's first
  // patch ends where the second begins, and the body's first row is the
  // rim's last.
  const int* rim0 = trisplit::rib::teapot_patch(0);
  const int* rim1 = trisplit::rib::teapot_patch(1);
  const int* body0 = trisplit::rib::teapot_patch(4);
  // A patch is 4 rows of 4 numbers, so 4 * j + 3 is the last column of row j and 4 * j the first.
  // Equal numbers, not merely equal places, are what guarantees that there is no gap along the
  // border.
  for (int j = 0; j < 4; ++j) EXPECT_EQ(rim0[4 * j + 3], rim1[4 * j]);
  // Entries 12 to 15 are the rim patch's last row and 0 to 3 the body patch's first.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rim0[12 + i], body0[i]);
}

TEST(Teapot, PlacedAsRenderersPlaceIt) {
  // Detail 16 gives (16 + 1) / 2 = 8 cells a side in each of the 32 patches, the sizes checked
  // below.
  const Teapot t = teapot(16);
  ASSERT_EQ(t.trouble, "");
  ASSERT_EQ(t.grids.size(), 32u);
  // The bounds start inside out, so the first coordinate on each axis replaces both.
  Vec lo = {1e9, 1e9, 1e9}, hi = {-1e9, -1e9, -1e9};
  for (const Grid& g : t.grids) {
    EXPECT_EQ(g.nu, 8);
    EXPECT_EQ(g.nv, 8);
    EXPECT_EQ(g.row0, 0);
    // Coordinates are packed x, y, z, so k % 3 is the axis of value k.
    for (std::size_t k = 0; k < g.p.size(); ++k) {
      lo[k % 3] = std::min(lo[k % 3], g.p[k]);
      hi[k % 3] = std::max(hi[k % 3], g.p[k]);
    }
  }
  // z up, standing on z = 0, the knob's top at 3.15; the spout's tip toward
  // +x, the handle toward -x; symmetric across y = 0.
  EXPECT_EQ(lo[2], 0);
  EXPECT_DOUBLE_EQ(hi[2], 3.15);
  EXPECT_GT(hi[0], 3.4);
  EXPECT_LT(hi[0], 3.5);
  // The limits in x are given a margin, since the grid samples the curved handle and spout at a
  // finite number of points and their extremes need not fall on one.
  EXPECT_NEAR(lo[0], -3.0, 0.05);
  EXPECT_DOUBLE_EQ(lo[1], -hi[1]);
  EXPECT_DOUBLE_EQ(hi[1], 2);
}

TEST(Teapot, FacesOutside) {
  const Teapot t = teapot(16);
  ASSERT_EQ(t.trouble, "");
  // The patches enclose a positive volume (the pot's, about 25 with the
  // handle and spout, which are open tubes) ...
  const double volume = six_volume(t.tris) / 6;
  // The bounds are wide because open tubes leave the sum only roughly a volume. Their work is to
  // catch the sign: patches turned inwards would make it negative.
  EXPECT_GT(volume, 20);
  EXPECT_LT(volume, 30);
  // ... and each part faces away from the pot: the body outwards from the
  // axis, the lid up, the bottom down.
  for (std::size_t k = 0; k < t.grids.size(); ++k) {
    std::vector<Tri> part;
    grid_triangles(t.grids[k], part);
    for (const Tri& tri : part) {
      const Vec n = tri.normal(), c = tri.centre();
      // The pot's axis is z, so outwards is measured in x and y alone: the normal must have a
      // positive part along the centre's offset from the axis. Patches 0 to 3 and 12 to 23 match
      // no branch and count only in the volume above.
      if (k >= 4 && k < 12) {
        EXPECT_GT(n[0] * c[0] + n[1] * c[1], 0) << "body patch " << k;
      } else if (k >= 24 && k < 28) {
        EXPECT_GT(n[2], 0) << "lid patch " << k;
      } else if (k >= 28) {
        EXPECT_LT(n[2], 0) << "bottom patch " << k;
      }
    }
  }
}

TEST(Teapot, GridFollowsDetail) {
  for (const int detail : {1, 2, 5, 64}) {
    const Teapot t = teapot(detail);
    ASSERT_EQ(t.grids.size(), 32u);
    // Half the detail, rounded up and never below 1: details 1, 2, 5 and 64 give 1, 1, 3 and 32
    // cells. The first and the last patch are looked at, one in each direction.
    const int n = std::max(1, (detail + 1) / 2);
    EXPECT_EQ(t.grids[0].nu, n) << detail;
    EXPECT_EQ(t.grids[31].nv, n) << detail;
  }
}

TEST(Teapot, ColoursOfEveryClass) {
  // Uniform: one a patch, named by the grid.
  std::vector<double> uniform(3 * 32);
  for (std::size_t k = 0; k < uniform.size(); ++k) uniform[k] = static_cast<double>(k);
  // SurfaceColours is given a bare pointer and a count of colours, not of numbers: 96 values are
  // 32 colours. The vector has to outlive the call to teapot().
  SurfaceColours cs{Class::uniform, uniform.data(), 32};
  Teapot t = teapot(4, cs);
  ASSERT_EQ(t.trouble, "");
  // Patch k must name colour k, so a consumer can find the colour without any being stored a
  // point.
  for (std::size_t k = 0; k < 32; ++k) EXPECT_EQ(t.grids[k].uniform, static_cast<std::int64_t>(k));
  // Varying: four a patch; a grid's corners are the colours given, named
  // across the whole teapot.
  std::vector<double> varying(3 * 128);
  for (std::size_t k = 0; k < varying.size(); ++k) varying[k] = static_cast<double>(k % 7);
  cs = {Class::varying, varying.data(), 128};
  t = teapot(4, cs);
  ASSERT_EQ(t.trouble, "");
  const Grid& g = t.grids[5];
  // The first and last points of a grid are two opposite corners of its patch. Patch 5 owns
  // colours 4 * 5 = 20 to 23, so its first point names 20 and its last 23.
  const std::size_t last = g.c_source.size() - 1;
  EXPECT_EQ(g.c_source[0], 20);
  EXPECT_EQ(g.c_source[last], 23);
  // Vertex: evaluated with the points, so colours equal to the control
  // points give each point its own place as its colour.
  std::vector<double> vertex(3 * 306);
  // Points are asked for by index from 0 to 305 here, whereas the numbers inside a patch run from
  // 1 to 306.
  for (std::size_t k = 0; k < 306; ++k)
    for (std::size_t d = 0; d < 3; ++d) vertex[3 * k + d] = trisplit::rib::teapot_point(k)[d];
  cs = {Class::vertex, vertex.data(), 306};
  t = teapot(4, cs);
  ASSERT_EQ(t.trouble, "");
  for (const Grid& grid : t.grids) {
    ASSERT_EQ(grid.c.size(), grid.p.size());
    // Colours and points go through the same weights, but rounding may differ between the two
    // evaluations, hence a tolerance in place of equality.
    for (std::size_t k = 0; k < grid.p.size(); ++k) EXPECT_NEAR(grid.c[k], grid.p[k], 1e-12);
  }
}

TEST(Teapot, ColourProblemsComeBeforeAnyPatch) {
  const std::vector<double> three = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::vector<double> bad(3 * 32, 0.5);
  // Only the first component of colour 20 is spoilt. Since no grid may have arrived by then, the
  // values have to be checked for the whole teapot before patch 0 is given out, not patch by
  // patch.
  bad[3 * 20] = std::nan("");
  struct Bad {
    SurfaceColours cs;
    // A part of the expected message: the count that was needed, or the word that names the fault.
    const char* words;
  };
  const Bad cases[] = {{{Class::uniform, three.data(), 3}, "32"},
                       {{Class::varying, three.data(), 3}, "128"},
                       {{Class::vertex, three.data(), 3}, "306"},
                       {{Class::uniform, bad.data(), 32}, "finite"}};
  for (const Bad& c : cases) {
    const Teapot t = teapot(4, c.cs);
    EXPECT_NE(t.trouble.find(c.words), std::string::npos) << t.trouble;
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the message begins with the prefix.
    EXPECT_EQ(t.trouble.rfind("Geometry: ", 0), 0u) << t.trouble;
    // Nothing may have been handed out before the refusal, or a consumer would be left with part
    // of a teapot.
    EXPECT_TRUE(t.grids.empty());
  }
}

// ---- Blobby

template <typename Case>
std::string named(const ::testing::TestParamInfo<Case>& param) {
  // GoogleTest builds the test's name from this, so the names in one suite must differ from each
  // other and hold only letters, digits and underscores.
  return param.param.name;
}

// The matrix placing the unit sphere, scaled by (sx, sy, sz) and moved by t.
std::vector<double> ellipsoid(double sx, double sy, double sz, const Vec& t = {0, 0, 0}) {
  // Sixteen numbers by rows, for points written as row vectors: the translation is in numbers 12
  // to 14 and the last column is 0, 0, 0, 1. The NotAffine case breaks just that column.
  return {sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, t[0], t[1], t[2], 1};
}

// A Blobby call that owns its arrays. The cases fill it by position, so the order of these members
// matters: in `{code, floats, 4, 1}` the 4 is the leaf count and the 1 the number of strings.
struct Blob {
  std::vector<double> code;
  std::vector<double> floats;
  std::int64_t nleaf = -1;  // -1: the leaves the code holds
  std::size_t strings = 0;
  SurfaceColours cs = {};
};

// Compiles `b` into `out`: its problem, or "".
std::string compile(const Blob& b, Blobby& out, BlobbyCounts* counts = nullptr) {
  // The input only borrows `b`'s arrays by pointer, so `b` must stay unchanged until the call
  // below is over.
  BlobbyInput in;
  in.code = b.code.data();
  in.code_count = b.code.size();
  in.floats = b.floats.data();
  in.float_count = b.floats.size();
  in.string_count = b.strings;
  in.cs = b.cs;
  std::int64_t leaves = 0;
  // Counts the leaves with one operand (1000 to 1002) and steps over that operand. It does not
  // parse anything else: an operand from 1000 to 1002 inside an operator would be taken for a
  // leaf, and codes from 1003 up are not counted. Programs holding either must state `nleaf`
  // themselves.
  for (std::size_t pc = 0; pc < b.code.size(); ++pc) {
    const double op = b.code[pc];
    if (op >= 1000 && op <= 1002) {
      ++leaves;
      ++pc;
    }
  }
  // Zero or more is passed on as given, even when wrong, which is how the cases with too few or
  // too many leaves reach the check.
  in.nleaf = b.nleaf >= 0 ? b.nleaf : leaves;
  BlobbyCounts ignored;
  return out.compile(in, counts != nullptr ? *counts : ignored);
}

// A polygonized surface: every piece's triangles, points by value.
struct Surface {
  std::vector<Tri> tris;
  std::vector<Vec> points;
  // Counts the callback's calls, so a test can tell whether the piece limit split the surface.
  std::size_t pieces = 0;
  bool dense_ids = true;  // each piece numbers its points 0, 1, 2, ...
  // One entry a piece, in the order they arrive.
  std::vector<std::int64_t> uniforms;
  std::vector<double> colours;  // 3 a point, with `points`
};

Surface polygonize(const Blobby& b, int detail, std::size_t piece_points = 1 << 16) {
  Surface s;
  // The arguments are the detail, the receiver of pieces, an empty function where
  // WorkBoundsTheGrid passes its request to stop, and the most points wanted in a piece.
  b.polygonize(
      detail,
      [&](Piece& p) {
        ++s.pieces;
        s.uniforms.push_back(p.uniform);
        for (std::size_t k = 0; k < p.id.size(); ++k) {
          // A piece's numbers must equal the positions of its points. The flag is only ever
          // cleared, so one wrong number in any piece shows at the end.
          if (p.id[k] != k) s.dense_ids = false;
          s.points.push_back({p.p[3 * k], p.p[3 * k + 1], p.p[3 * k + 2]});
        }
        s.colours.insert(s.colours.end(), p.c.begin(), p.c.end());
        for (std::size_t t = 0; t + 2 < p.triangles.size(); t += 3) {
          Tri tri;
          // Triangle corners are positions within this piece, not in Surface::points. They are
          // turned into coordinates here, which lets triangles of different pieces be compared
          // later.
          for (int c = 0; c < 3; ++c) {
            const auto k = static_cast<std::size_t>(p.triangles[t + static_cast<std::size_t>(c)]);
            (c == 0   ? tri.a
             : c == 1 ? tri.b
                      : tri.c) = {p.p[3 * k], p.p[3 * k + 1], p.p[3 * k + 2]};
          }
          s.tris.push_back(tri);
        }
      },
      {}, piece_points);
  return s;
}

// Edges, by the points' values, that do not have exactly one twin running
// the other way: 0 for a closed surface consistently turned.
std::size_t open_edges(const std::vector<Tri>& tris) {
  // Counts directed edges keyed by exact coordinates. A border point that two pieces both hold
  // therefore has to come out the same to the last bit, or its edges find no twin.
  std::map<std::pair<Vec, Vec>, int> edges;
  for (const Tri& t : tris) {
    ++edges[{t.a, t.b}];
    ++edges[{t.b, t.c}];
    ++edges[{t.c, t.a}];
  }
  std::size_t open = 0;
  for (const auto& [e, n] : edges) {
    const auto twin = edges.find({e.second, e.first});
    // An edge fails when it occurs twice in one direction, when its reverse is missing or when the
    // reverse occurs more than once. A lone triangle gives 3, a tetrahedron with all its faces
    // outwards 0, and the same tetrahedron with one face turned round 6.
    if (n != 1 || twin == edges.end() || twin->second != 1) ++open;
  }
  return open;
}

double smallest_area(const std::vector<Tri>& tris) {
  // An empty list returns this start value, which would pass a test for being above 0, so the
  // caller has to make sure first that there are triangles.
  double least = 1e300;
  for (const Tri& t : tris) {
    const Vec n = t.normal();
    least = std::min(least, std::sqrt(dot(n, n)) / 2);
  }
  return least;
}

double distance(const Vec& a, const Vec& b) {
  const Vec d = sub(a, b);
  return std::sqrt(dot(d, d));
}

// `scale` is the matrix's scale, not the radius to expect: the surface is to lie at half of it.
struct Sphere {
  const char* name;
  double scale;
  Vec centre;
  int detail;
};

// GoogleTest finds this overload by the argument's type and prints the name when a case fails,
// instead of the raw bytes of the struct.
void PrintTo(const Sphere& c, std::ostream* os) {
  *os << c.name;
}

class LoneEllipsoid : public ::testing::TestWithParam<Sphere> {};

// A lone ellipsoid of matrix scale s is a sphere of radius s/2: every point
// within a cell's size / detail of it, closed, facing out, no triangle
// without area, also where the detail puts its poles and its equator's
// quarter points on grid points (multiples of 4).
TEST_P(LoneEllipsoid, IsASphereOfHalfItsScale) {
  const Sphere& c = GetParam();
  Blobby b;
  ASSERT_EQ(compile({{1001, 0}, ellipsoid(c.scale, c.scale, c.scale, c.centre)}, b), "");
  // Filled by grid(): the number of cells along each axis, and in `h` the side of a cell.
  int cells[3];
  double h = 0;
  b.grid(c.detail, cells, h);
  // Details below 8 are raised to 8, so detail 1 gives the same grid as detail 8.
  const int n = std::max(8, c.detail);
  EXPECT_EQ(cells[0], n);
  EXPECT_EQ(cells[2], n);
  // The box is that of the leaf's whole ball, 2 * scale wide, while the surface lies at half the
  // radius. Scale 2 at detail 16 gives h = 0.25 and a surface at radius 1, exactly 4 cells from
  // the centre, so its poles fall on grid points.
  EXPECT_DOUBLE_EQ(h, 2 * c.scale / n);
  const Surface s = polygonize(b, c.detail);
  // An empty surface would pass every loop and count below without testing anything.
  ASSERT_FALSE(s.tris.empty());
  double worst = 0;
  for (const Vec& p : s.points)
    worst = std::max(worst, std::fabs(distance(p, c.centre) - c.scale / 2));
  // The allowed error shrinks with the square of the detail, as h itself does with its first
  // power. At scale 1 and detail 8, h is 0.25 and the bound 0.25 / 8 = 0.03125; at detail 100 it
  // is 0.0002.
  EXPECT_LE(worst, h / std::max(8, c.detail));
  EXPECT_EQ(open_edges(s.tris), 0u);
  EXPECT_GT(smallest_area(s.tris), 0);
  // Facing out: the volume they enclose is the sphere's, less what the
  // chords cut off.
  const double sphere = 4.0 / 3.0 * 3.14159265358979 * std::pow(c.scale / 2, 3);
  // Meaningful only because the surface was found closed just above. The sphere at x = 100 lies
  // far from the origin, so an open surface would give a sum that says little.
  const double volume = six_volume(s.tris) / 6;
  EXPECT_GT(volume, 0.85 * sphere);
  // Triangles with corners on a sphere lie inside it, so the volume may fall short but not go
  // over.
  EXPECT_LE(volume, sphere);
}

// The cases pair scales from 0.5 to 40 with details on both sides of the lower limit of 8, about
// centres off the origin as well as on it. LargeAt64 has its surface at radius 20 with cells of 2
// * 40 / 64 = 1.25.
INSTANTIATE_TEST_SUITE_P(Blobby, LoneEllipsoid,
                         ::testing::Values(Sphere{"UnitAtEight", 1, {0, 0, 0}, 8},
                                           Sphere{"DetailOneIsEight", 1, {0, 0, 0}, 1},
                                           Sphere{"PolesOnGridPoints", 2, {0, 0, 0}, 16},
                                           Sphere{"MovedAt12", 0.5, {3, -1, 0.25}, 12},
                                           Sphere{"LargeAt64", 40, {100, 0, 0}, 64},
                                           Sphere{"FineAt100", 1, {0.5, 0.5, 0.5}, 100}),
                         named<Sphere>);

// The floats of a segment are two end points, a radius and a matrix: 3 + 3 + 1 + 16 = 23 numbers,
// read from the offset in the code. The matrix moves the capsule up to y = 5, which the distances
// below take into account.
TEST(Blobby, SegmentIsACapsuleOfHalfItsRadius) {
  // From (0, 0, 0) to (2, 0, 0), radius 1, under a translation by (0, 5, 0).
  std::vector<double> floats = {0, 0, 0, 2, 0, 0, 1};
  const std::vector<double> m = ellipsoid(1, 1, 1, {0, 5, 0});
  floats.insert(floats.end(), m.begin(), m.end());
  Blobby b;
  ASSERT_EQ(compile({{1002, 0}, floats}, b), "");
  double lo[3], hi[3];
  // The box holds the whole field, not just the surface: radius 1 about x from 0 to 2 gives -1 to
  // 3, and about y = 5 it starts at 4.
  ASSERT_TRUE(b.bounds(lo, hi));
  EXPECT_EQ(lo[0], -1);
  EXPECT_EQ(hi[0], 3);
  EXPECT_EQ(lo[1], 4);
  const Surface s = polygonize(b, 32);
  int cells[3];
  double h = 0;
  b.grid(32, cells, h);
  for (const Vec& p : s.points) {
    // Clamping x to the segment gives the nearest point on its axis. The straight part and both
    // round ends are then checked by one distance, 0.5.
    const double along = std::clamp(p[0], 0.0, 2.0);
    const double d = distance(p, {along, 5, 0});
    EXPECT_NEAR(d, 0.5, h / 32);
  }
  EXPECT_EQ(open_edges(s.tris), 0u);
  EXPECT_GT(six_volume(s.tris), 0);
}

// The field of code programs at chosen points: leaves and every operator.
struct Program {
  const char* name;
  Blob blob;
  Vec at;
  // The value expected at `at`, before any comparison with the level at which the surface is
  // drawn.
  double field;
};

void PrintTo(const Program& c, std::ostream* os) {
  *os << c.name;
}

class Programs : public ::testing::TestWithParam<Program> {};

TEST_P(Programs, Field) {
  const Program& c = GetParam();
  Blobby b;
  ASSERT_EQ(compile(c.blob, b), "");
  const double p[3] = {c.at[0], c.at[1], c.at[2]};
  // The value comes straight from the field function without a grid, so only rounding separates it
  // from the formula.
  EXPECT_NEAR(b.field(p), c.field, 1e-12);
}

// Two unit spheres of scale 2 at x = 0 and x = 1: at (0.5, 0, 0) each has
// r^2 = 1/16, a field of (15/16)^3.
const std::vector<double> kTwo = [] {
  // The two matrices take up floats 0 to 15 and 16 to 31, which is why the programs name their
  // leaves `1001, 0` and `1001, 16`.
  std::vector<double> f = ellipsoid(2, 2, 2);
  const std::vector<double> g = ellipsoid(2, 2, 2, {1, 0, 0});
  f.insert(f.end(), g.begin(), g.end());
  f.push_back(0.25);  // float 32, for a constant
  return f;
}();
// A leaf's field is (1 - r^2)^3, with r measured in the leaf's own unit ball, and 0 beyond it. At
// distance 0.5 from a centre of scale 2, r is 0.25, so this is about 0.824.
const double kEach = std::pow(15.0 / 16, 3);

// Codes 0 to 3 take a count and then that many operands; 4 and 5 take two operands and 6 and 7
// one. An operand is an instruction's number, not its place in the code: in OperatorOfOperators
// the add is number 2 and the constant 3, so `4, 2, 3` subtracts the constant from the sum. Divide
// takes its first operand over its second, here 0.25 over the leaf, and at x = 5 the leaf is 0 and
// so is the result. The segments have radius 2 and points at distance 1, so r^2 = 1/4.
INSTANTIATE_TEST_SUITE_P(
    Blobby, Programs,
    ::testing::Values(
        Program{"Ellipsoid", {{1001, 0}, kTwo}, {0.5, 0, 0}, kEach},
        Program{"OutsideItsBall", {{1001, 0}, kTwo}, {2.1, 0, 0}, 0},
        Program{"LeavesAddedWithoutOperators", {{1001, 0, 1001, 16}, kTwo}, {0.5, 0, 0}, 2 * kEach},
        Program{"Constant", {{1000, 32}, kTwo}, {9, 9, 9}, 0.25},
        Program{"Add",
                {{1001, 0, 1001, 16, 1000, 32, 0, 3, 0, 1, 2}, kTwo},
                {0.5, 0, 0},
                2 * kEach + 0.25},
        Program{"Multiply", {{1001, 0, 1000, 32, 1, 2, 0, 1}, kTwo}, {0.5, 0, 0}, 0.25 * kEach},
        Program{"Maximum", {{1001, 0, 1000, 32, 2, 2, 0, 1}, kTwo}, {0.5, 0, 0}, kEach},
        Program{"Minimum", {{1001, 0, 1000, 32, 3, 2, 0, 1}, kTwo}, {0.5, 0, 0}, 0.25},
        Program{"Subtract", {{1001, 0, 1000, 32, 4, 0, 1}, kTwo}, {0.5, 0, 0}, kEach - 0.25},
        Program{"Divide", {{1001, 0, 1000, 32, 5, 1, 0}, kTwo}, {0.5, 0, 0}, 0.25 / kEach},
        Program{"DivideByZeroIsZero", {{1001, 0, 1000, 32, 5, 1, 0}, kTwo}, {5, 0, 0}, 0},
        Program{"Negate", {{1001, 0, 6, 0}, kTwo}, {0.5, 0, 0}, -kEach},
        Program{"Identity", {{1001, 0, 7, 0}, kTwo}, {0.5, 0, 0}, kEach},
        // The operands name instructions, leaves and operators alike.
        Program{"OperatorOfOperators",
                {{1001, 0, 1001, 16, 0, 2, 0, 1, 1000, 32, 4, 2, 3}, kTwo},
                {0.5, 0, 0},
                2 * kEach - 0.25},
        // The last instruction is the field, even a leaf after an operator.
        Program{"LastInstructionIsTheField",
                {{1001, 0, 1001, 16, 0, 2, 0, 1, 1000, 32}, kTwo},
                {0.5, 0, 0},
                0.25},
        // Leaves left out are 0: the plane (1003), a plugin's (1004) and a
        // renderer's own (9000 on).
        Program{
            "LeavesLeftOutAreZero",
            {{1001, 0, 1003, 0, 32, 1004, 0, 1, 32, 0, 0, 9000, 4, 0, 80, 1, 96, 0, 4, 0, 1, 2, 3},
             kTwo,
             4,
             1},
            {0.5, 0, 0},
            kEach},
        Program{"SegmentAlongItsLength",
                {{1002, 0}, {0, 0, 0, 4, 0, 0, 2, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
                {3, 1, 0},
                std::pow(0.75, 3)},
        Program{"SegmentBeyondItsEnd",
                {{1002, 0}, {0, 0, 0, 4, 0, 0, 2, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
                {5, 0, 0},
                std::pow(0.75, 3)}),
    named<Program>);

struct BadBlob {
  const char* name;
  Blob blob;
  const char* words;  // the problem says this
};

void PrintTo(const BadBlob& c, std::ostream* os) {
  *os << c.name;
}

class BadBlobs : public ::testing::TestWithParam<BadBlob> {};

TEST_P(BadBlobs, AreRefused) {
  const BadBlob& c = GetParam();
  Blobby b;
  const std::string trouble = compile(c.blob, b);
  // Every refusal must start with the request's name, so a reader of the message knows where the
  // trouble came from.
  EXPECT_EQ(trouble.rfind("Blobby: ", 0), 0u) << trouble;
  EXPECT_NE(trouble.find(c.words), std::string::npos) << trouble;
}

// Sixteen floats, numbers 0 to 15, so offset 16 is already one past the end.
const std::vector<double> kUnit = ellipsoid(1, 1, 1);

// Each case goes wrong in one way and expects words from the message. A matrix at offset 8 needs
// floats 8 to 23 where 16 exist, and a segment at 0 needs 23. SelfReference names instruction 1
// within instruction 1; an operand may only name an earlier one, so no program can loop. In
// FloatNotFinite 1e308 * 10 overflows to infinity. The plane and plugin cases state their leaf
// count, since compile() does not count those codes.
INSTANTIATE_TEST_SUITE_P(
    Blobby, BadBlobs,
    ::testing::Values(
        BadBlob{"UnknownCode", {{1001, 0, 8, 0}, kUnit}, "code 8"},
        BadBlob{"CodeCutShort", {{1001}, kUnit}, "ends inside instruction 0"},
        BadBlob{"OperandsCutShort", {{1001, 0, 0, 3, 0}, kUnit}, "ends inside instruction 1"},
        BadBlob{"ForwardReference", {{1001, 0, 0, 2, 0, 1}, kUnit}, "instruction 1"},
        BadBlob{"SelfReference", {{1001, 0, 7, 1}, kUnit}, "does not come before it"},
        BadBlob{"NoOperands", {{1001, 0, 0, 0}, kUnit}, "no operands"},
        BadBlob{"LeafWithoutItsFloats", {{1001, 0, 1001, 8}, kUnit}, "floats 8 to 23"},
        BadBlob{"SegmentWithoutItsFloats", {{1002, 0}, kUnit}, "floats 0 to 22"},
        BadBlob{"ConstantBeyondTheFloats", {{1000, 16}, kUnit}, "floats 16 to 16"},
        BadBlob{"NotAWholeNumber", {{1001, 0.5}, kUnit}, "whole number"},
        BadBlob{"Negative", {{1001, -1}, kUnit}, "whole number"},
        BadBlob{"TooFewLeaves", {{1001, 0}, kUnit, 2}, "nleaf is 2, but the code holds 1 leaf"},
        BadBlob{"TooManyLeaves", {{1001, 0, 1001, 0}, kUnit, 1}, "holds 2 leaves"},
        BadBlob{"PlaneWithoutItsString", {{1001, 0, 1003, 0, 0}, kUnit, 2}, "string 0"},
        BadBlob{"PluginWithoutItsFloats", {{1004, 0, 20, 0, 0, 0}, kUnit, 1, 1}, "floats 0 to 19"},
        BadBlob{"NotAffine",
                {{1001, 0}, {1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
                "not affine"},
        BadBlob{"FloatNotFinite",
                {{1001, 0}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1e308 * 10, 0, 0, 1}},
                "not finite"}),
    named<BadBlob>);

// Vertex colours are counted by leaf, uniform ones by primitive. Two leaves with one vertex colour
// are too few, and one blobby with two uniform colours too many.
TEST(Blobby, ColoursCountOneALeaf) {
  const std::vector<double> one = {1, 0, 0};
  Blobby b;
  Blob blob{{1001, 0, 1001, 16}, kTwo};
  blob.cs = {Class::vertex, one.data(), 1};
  EXPECT_NE(compile(blob, b).find("one a leaf needs 2"), std::string::npos);
  // kTwo serves only as a buffer long enough for two colours; the call is refused on the count.
  blob.cs = {Class::uniform, kTwo.data(), 2};
  EXPECT_NE(compile(blob, b).find("needs 1"), std::string::npos);
}

TEST(Blobby, LeavesLeftOutAreCountedAndTheRestDrawn) {
  Blobby b;
  BlobbyCounts counts;
  // Four leaves of different lengths: `1001, 0`, then `1003` with two operands, then `9000` with a
  // count of 4 and four operands, then `1004` with five operands. One wrong length would put the
  // parser out of step for all that follows. No operator joins them, so their fields add up.
  Blob blob{{1001, 0, 1003, 0, 0, 9000, 4, 0, 80, 1, 96, 1004, 0, 0, 0, 0, 0}, kUnit, 4, 1};
  ASSERT_EQ(compile(blob, b, &counts), "");
  EXPECT_EQ(counts.planes, 1u);
  // The plane has its own count; the two here are 9000 and 1004.
  EXPECT_EQ(counts.left_out, 2u);
  EXPECT_EQ(open_edges(polygonize(b, 8).tris), 0u);
}

// The first leaf alone is a sphere of radius 1. The second is centred on that sphere's top, at (0,
// 0, 1), where its field is 1 and the first leaf's (3/4)^3 = 0.42. The difference there is
// negative, so the surface has to move inwards.
TEST(Blobby, SubtractedLeafDentsTheSurface) {
  Blobby whole, dented;
  std::vector<double> floats = ellipsoid(2, 2, 2);
  const std::vector<double> dent = ellipsoid(1, 1, 1, {0, 0, 1});
  floats.insert(floats.end(), dent.begin(), dent.end());
  ASSERT_EQ(compile({{1001, 0}, floats}, whole), "");
  ASSERT_EQ(compile({{1001, 0, 1001, 16, 4, 0, 1}, floats}, dented), "");
  // The box is the positive leaf's alone.
  double lo[3], hi[3];
  ASSERT_TRUE(dented.bounds(lo, hi));
  EXPECT_EQ(hi[2], 2);
  const Surface a = polygonize(whole, 32), b = polygonize(dented, 32);
  EXPECT_EQ(open_edges(b.tris), 0u);
  // At least 3 per cent of the volume must be gone, more than rounding on equal grids could
  // explain.
  EXPECT_LT(six_volume(b.tris), 0.97 * six_volume(a.tris));
  EXPECT_GT(six_volume(b.tris), 0);
  // The dent is at the top: nothing there reaches z = 1 any more.
  double top = -1e9;
  for (const Vec& p : b.points) top = std::max(top, p[2]);
  EXPECT_LT(top, 0.95);
}

TEST(Blobby, PiecesShareTheirBorders) {
  Blobby b;
  ASSERT_EQ(compile({{1001, 0, 1001, 16}, kTwo}, b), "");
  const Surface whole = polygonize(b, 24);
  // The same grid with at most some 50 points wanted in a piece, which forces many pieces.
  const Surface pieces = polygonize(b, 24, 50);
  EXPECT_EQ(whole.pieces, 1u);
  EXPECT_GT(pieces.pieces, 5u);
  EXPECT_TRUE(pieces.dense_ids);
  // The same triangles, and still closed by the points' values.
  EXPECT_EQ(pieces.tris.size(), whole.tris.size());
  // Border points are held by each piece that uses them, so the surface stays closed only if both
  // copies have identical coordinates.
  EXPECT_EQ(open_edges(pieces.tris), 0u);
}

// The expected colour at a point is the mean of the leaves' colours weighted by their fields
// there. On the plane x = 0.5 both weights are equal and the colour is (0.5, 0, 0.5).
TEST(Blobby, ColoursWeightedByTheLeavesFields) {
  // Red at x = 0, blue at x = 1.
  const std::vector<double> colours = {1, 0, 0, 0, 0, 1};
  Blobby b;
  Blob blob{{1001, 0, 1001, 16}, kTwo};
  blob.cs = {Class::varying, colours.data(), 2};
  ASSERT_EQ(compile(blob, b), "");
  const Surface s = polygonize(b, 16);
  ASSERT_EQ(s.colours.size(), 3 * s.points.size());
  for (std::size_t k = 0; k < s.points.size(); ++k) {
    const Vec& p = s.points[k];
    // The leaves have scale 2, so the squared distance is divided by 2^2 to measure it in the unit
    // ball.
    const double r2a = dot(p, p) / 4;
    const Vec q = sub(p, {1, 0, 0});
    const double r2b = dot(q, q) / 4;
    // A leaf adds nothing beyond its ball; without the test the cube of a negative number would
    // give a negative weight. The sum is not 0 at these points, because the surface lies where the
    // field is positive.
    const double wa = r2a < 1 ? std::pow(1 - r2a, 3) : 0, wb = r2b < 1 ? std::pow(1 - r2b, 3) : 0;
    EXPECT_NEAR(s.colours[3 * k], wa / (wa + wb), 1e-12);
    EXPECT_EQ(s.colours[3 * k + 1], 0);
    EXPECT_NEAR(s.colours[3 * k + 2], wb / (wa + wb), 1e-12);
  }
  // Constant and uniform colours are the piece's.
  blob.cs = {Class::constant, colours.data(), 1};
  ASSERT_EQ(compile(blob, b), "");
  const Surface c = polygonize(b, 8);
  // With one colour for the whole blobby no colours are stored a point; the piece names colour 0
  // instead.
  EXPECT_TRUE(c.colours.empty());
  EXPECT_EQ(c.uniforms, std::vector<std::int64_t>{0});
}

TEST(Blobby, WorkBoundsTheGrid) {
  // 10,000 leaves, each over the whole box: at detail 1024 the grid would
  // hold 10^13 leaf points; it is made coarser, never below 8 cells.
  Blob blob;
  for (int k = 0; k < 10000; ++k) {
    // All the leaves read the same matrix at float 0, so the work grows with the code while the
    // floats stay 16.
    blob.code.insert(blob.code.end(), {1001, 0});
  }
  blob.floats = kUnit;
  // Stated outright because the operator added further down has operands 0 to 9,999. Among them
  // are 1000 to 1002, which compile() would count as leaves.
  blob.nleaf = 10000;
  Blobby b;
  ASSERT_EQ(compile(blob, b), "");
  int cells[3];
  double h = 0;
  b.grid(1024, cells, h);
  // At 80 cells a side, 80^3 points times 10,000 leaves are about 5 * 10^9 evaluations, against
  // about 10^13 at the detail asked for.
  EXPECT_LT(cells[0], 80);
  EXPECT_GE(cells[0], 8);
  const int linear = cells[0];
  // A program run at every point counts its instructions too.
  blob.code.insert(blob.code.end(), {2, 10000});
  // A maximum over all the leaves: one instruction, but with 10,000 operands to be read at each
  // grid point.
  for (int k = 0; k < 10000; ++k) blob.code.push_back(k);
  ASSERT_EQ(compile(blob, b), "");
  b.grid(1024, cells, h);
  // The leaves are the same, so a coarser grid than before can only come from counting the
  // program's own work.
  EXPECT_LT(cells[0], linear);
  EXPECT_GE(cells[0], 8);
  // Asked to stop, it stops after the slab it is in: no point above the
  // thirtieth slab of grid points.
  Blobby one;
  ASSERT_EQ(compile({{1001, 0}, kUnit}, one), "");
  one.grid(64, cells, h);
  int asked = 0;
  double top = -1e9;
  // The function to stop answers true at its thirtieth call. The piece limit of 1 makes pieces
  // come out as the sweep goes up, so `top` shows how far it got.
  one.polygonize(
      64,
      [&](Piece& p) {
        for (std::size_t k = 2; k < p.p.size(); k += 3) top = std::max(top, p.p[k]);
      },
      [&] { return ++asked == 30; }, 1);
  EXPECT_EQ(asked, 30);
  // Some points must have arrived before the stop; otherwise `top` would still be at its start and
  // the upper bound would hold without meaning.
  EXPECT_GT(top, -1);
  // The box starts at z = -1 and h is 2 / 64, so thirty slabs reach -1 + 0.9375 = -0.0625. The
  // full sphere would go up to 0.5.
  EXPECT_LE(top, -1 + 30 * h);
}

// The case table: on each face of a cell the surface's cuts depend only on
// that face's corners, so two cells sharing a face cut it alike, turned the
// other way; and a lone inside corner is cut off facing away from it.
TEST(MarchingCubes, CellsSharingAFaceCutItAlike) {
  // The two corners each edge joins, in the numbering the case table's entries use: 0 to 3 run
  // along x, 4 to 7 along y and 8 to 11 along z. A different order here would read the right table
  // wrongly.
  constexpr int kEdge[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  // A corner's number holds its coordinates as bits: bit 0 is x, bit 1 is y, bit 2 is z. Corner 5
  // is (1, 0, 1).
  auto corner = [](int c) { return Vec{double(c & 1), double(c >> 1 & 1), double(c >> 2 & 1)}; };
  // Midpoints stand for the places where the surface crosses an edge. Coordinates are then only 0,
  // 0.5 or 1, which compare exactly, so they can serve as map keys.
  auto mid = [&](int e) {
    const Vec a = corner(kEdge[e][0]), b = corner(kEdge[e][1]);
    return Vec{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
  };
  // The directed edges of a case's triangles that have no twin: the cuts
  // on its faces. Taken on face `axis` = `side`, moved to `axis` = 0.
  auto cuts = [&](unsigned inside, int along, int side) {
    const auto axis = static_cast<std::size_t>(along);
    std::map<std::pair<Vec, Vec>, int> edges;
    // A list of edge numbers, three a triangle, ended by a negative number.
    const std::int8_t* t = trisplit::rib::marching_cubes_case(inside);
    for (int k = 0; t[k] >= 0; k += 3)
      for (int i = 0; i < 3; ++i) ++edges[{mid(t[k + i]), mid(t[k + (i + 1) % 3])}];
    std::vector<std::pair<Vec, Vec>> out;
    for (const auto& [e, n] : edges) {
      // An edge with a twin lies between two triangles of the same cell and says nothing about its
      // faces.
      if (edges.count({e.second, e.first}) != 0) continue;
      EXPECT_EQ(n, 1);
      if (e.first[axis] != side || e.second[axis] != side) continue;
      std::pair<Vec, Vec> moved = e;
      // Flattening both faces onto the same plane lets the cuts of the two neighbours be compared
      // directly.
      moved.first[axis] = moved.second[axis] = 0;
      out.push_back(moved);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  for (int axis = 0; axis < 3; ++axis) {
    for (unsigned a = 0; a < 256; ++a) {
      // b's corners on its face axis = 0 are a's on its face axis = 1.
      unsigned b = 0;
      // Copies a's inside corners on its far face to b's near face by clearing the axis bit: along
      // axis 0, a's corner 1 becomes b's corner 0. Corners of b off that face stay outside. So the
      // 16 cases of a that agree on the face are all compared with the same b, which also shows
      // that their other corners do not matter.
      for (int c = 0; c < 8; ++c) {
        if ((c >> axis & 1) == 0) continue;
        if ((a >> c & 1) != 0) b |= 1u << (c ^ (1 << axis));
      }
      std::vector<std::pair<Vec, Vec>> from_a = cuts(a, axis, 1), from_b = cuts(b, axis, 0);
      // Neighbours must run along a shared cut in opposite directions, as two triangles with a
      // common edge do when they face the same side.
      for (auto& e : from_b) std::swap(e.first, e.second);
      // Swapping the ends changes what the edges are ordered by, so the list has to be sorted
      // again before it is compared.
      std::sort(from_b.begin(), from_b.end());
      EXPECT_EQ(from_a, from_b) << "case " << a << " along axis " << axis;
    }
  }
  for (int c = 0; c < 8; ++c) {
    const std::int8_t* t = trisplit::rib::marching_cubes_case(1u << c);
    ASSERT_GE(t[0], 0);
    ASSERT_LT(t[3], 0);  // one triangle
    const Tri tri{mid(t[0]), mid(t[1]), mid(t[2])};
    // The triangle's normal must point from the inside corner towards the triangle, which is out
    // of the solid.
    EXPECT_GT(dot(tri.normal(), sub(tri.centre(), corner(c))), 0) << "corner " << c;
  }
  // With all corners outside, or all inside, the surface does not pass through the cell and the
  // list ends at once.
  EXPECT_LT(trisplit::rib::marching_cubes_case(0)[0], 0);
  EXPECT_LT(trisplit::rib::marching_cubes_case(255)[0], 0);
}

// ---- trim curves

constexpr double kPi = 3.14159265358979323846;

// The circle of radius r about (cu, cv) as a rational quadratic curve of 9
// points, its u and v multiplied by their weights.
void add_circle(TrimCurveInput& in, double cu, double cv, double r) {
  // The weight of a middle control point for a quarter circle, the cosine of 45 degrees. With any
  // other weight the arcs would be conics but not circles.
  const double w = std::sqrt(0.5);
  const double pts[9][3] = {{1, 0, 1},   {1, 1, w},  {0, 1, 1},  {-1, 1, w}, {-1, 0, 1},
                            {-1, -1, w}, {0, -1, 1}, {1, -1, w}, {1, 0, 1}};
  // Appends one loop made of one curve, so repeated calls on the same input add further loops.
  in.ncurves.push_back(1);
  in.order.push_back(3);
  in.n.push_back(9);
  in.min.push_back(0);
  in.max.push_back(4);
  // Nine points at order 3 need 12 knots. The doubled inner knots split the range 0 to 4 into four
  // spans, one quarter circle each, that join at a point on the curve.
  for (const double k : {0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 4}) in.knot.push_back(k);
  for (const auto& p : pts) {
    in.u.push_back((cu + r * p[0]) * p[2]);
    in.v.push_back((cv + r * p[1]) * p[2]);
    in.w.push_back(p[2]);
  }
}

// A closed polyline as one order-2 curve.
void add_polyline(TrimCurveInput& in, const std::vector<std::array<double, 2>>& pts) {
  // The curve is closed only if the caller repeats the first point at the end, as square() does.
  in.ncurves.push_back(1);
  in.order.push_back(2);
  in.n.push_back(static_cast<double>(pts.size()));
  in.min.push_back(0);
  in.max.push_back(static_cast<double>(pts.size() - 1));
  // Knots are the point numbers with both ends doubled: five points give 0, 0, 1, 2, 3, 4, 4, that
  // is 5 + 2 knots. Each span is then one straight side.
  in.knot.push_back(0);
  for (std::size_t k = 0; k < pts.size(); ++k) in.knot.push_back(static_cast<double>(k));
  in.knot.push_back(static_cast<double>(pts.size() - 1));
  for (const auto& p : pts) {
    in.u.push_back(p[0]);
    in.v.push_back(p[1]);
    in.w.push_back(1);
  }
}

std::vector<std::array<double, 2>> square(double lo, double hi) {
  // Counterclockwise, with the first corner repeated to close the loop.
  return {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}, {lo, lo}};
}

TEST(TrimLoopsOf, CircleAtDetailPointsASpan) {
  TrimCurveInput in;
  add_circle(in, 0.5, 0.5, 0.4);
  TrimLoops loops;
  ASSERT_EQ(trisplit::rib::trim_loops(in, 16, loops), "");
  ASSERT_EQ(loops.sizes, std::vector<std::size_t>{64});  // the closing point dropped
  // The first point is the curve's start at angle 0, exactly (0.5 + 0.4, 0.5). The 64 are four
  // spans of 16 points each.
  EXPECT_EQ(loops.uv[0], 0.9);
  EXPECT_EQ(loops.uv[1], 0.5);
  for (std::size_t k = 0; k < 64; ++k)
    EXPECT_NEAR(std::hypot(loops.uv[2 * k] - 0.5, loops.uv[2 * k + 1] - 0.5), 0.4, 1e-12);
  // Order 2 spans are straight: one point each.
  in = {};
  // The square's four sides give four points whatever the detail, since more points on a straight
  // side would add nothing to its shape.
  add_polyline(in, square(0, 1));
  ASSERT_EQ(trisplit::rib::trim_loops(in, 16, loops), "");
  EXPECT_EQ(loops.uv, (std::vector<double>{0, 0, 1, 0, 1, 1, 0, 1}));
  // Loops of fewer than 3 points are left out; curves join into one loop.
  in = {};
  add_polyline(in, {{0, 0}, {1, 1}});
  add_polyline(in, {{0, 0}, {1, 0}});
  // add_polyline recorded two loops of one curve; this regroups the same two curves into a single
  // loop. Their points follow one another, four in all, and the ends need not meet.
  in.ncurves = {2};
  ASSERT_EQ(trisplit::rib::trim_loops(in, 16, loops), "");
  EXPECT_EQ(loops.uv, (std::vector<double>{0, 0, 1, 1, 0, 0, 1, 0}));
  // The same curves as two loops have two points each and enclose nothing, so both are dropped
  // without an error. The loops of the previous call must be gone from the result as well.
  in.ncurves = {1, 1};
  ASSERT_EQ(trisplit::rib::trim_loops(in, 16, loops), "");
  EXPECT_TRUE(loops.sizes.empty());
}

struct BadTrim {
  const char* name;
  // Damages one thing in an otherwise valid circle, so that the refusal can have no other cause.
  std::function<void(TrimCurveInput&)> spoil;
  const char* words;
};

void PrintTo(const BadTrim& c, std::ostream* os) {
  *os << c.name;
}

class BadTrims : public ::testing::TestWithParam<BadTrim> {};

TEST_P(BadTrims, AreRefused) {
  TrimCurveInput in;
  add_circle(in, 0.5, 0.5, 0.4);
  GetParam().spoil(in);
  TrimLoops loops;
  const std::string trouble = trisplit::rib::trim_loops(in, 16, loops);
  EXPECT_EQ(trouble.rfind("TrimCurve: ", 0), 0u) << trouble;
  EXPECT_NE(trouble.find(GetParam().words), std::string::npos) << trouble;
}

// The circle being spoilt has order 3, 9 points and 12 knots, which gives the numbers in the
// messages: one knot removed leaves 11, and one weight removed leaves 8 where 9 are needed.
// KnotsDecrease sets a knot to 0.5 after one that is 1. A weight of 0 is refused because the
// points are divided by it.
INSTANTIATE_TEST_SUITE_P(
    TrimLoopsOf, BadTrims,
    ::testing::Values(
        BadTrim{"MoreCurvesThanOrders", [](TrimCurveInput& in) { in.ncurves = {2}; }, "2 curves"},
        BadTrim{"FractionalCount", [](TrimCurveInput& in) { in.ncurves = {0.5}; }, "whole"},
        BadTrim{"OrderOne", [](TrimCurveInput& in) { in.order = {1}; }, "order 1"},
        BadTrim{"OrderTooHigh", [](TrimCurveInput& in) { in.order = {33}; }, "order 33"},
        BadTrim{"FewerPointsThanOrder", [](TrimCurveInput& in) { in.n = {2}; }, "fewer than"},
        BadTrim{"KnotCount", [](TrimCurveInput& in) { in.knot.pop_back(); }, "knots number 11"},
        BadTrim{"PointCount", [](TrimCurveInput& in) { in.w.pop_back(); }, "the curves need 9"},
        BadTrim{"KnotsDecrease", [](TrimCurveInput& in) { in.knot[4] = 0.5; }, "decrease"},
        BadTrim{"WeightZero", [](TrimCurveInput& in) { in.w[3] = 0; }, "weight is 0"},
        BadTrim{"NotFinite", [](TrimCurveInput& in) { in.u[2] = std::nan(""); }, "finite"},
        BadTrim{"CrossingItselfOften",
                [](TrimCurveInput& in) {
                  // A comb of 100 teeth over a comb of 100: 10,000 crossings.
                  in = {};
                  // A single loop: first a zigzag between v = 0 and v = 1 going along u, then one
                  // between u = 0 and u = 1 going along v. Nearly every stroke of the second
                  // crosses nearly every stroke of the first.
                  std::vector<std::array<double, 2>> pts;
                  for (int k = 0; k < 100; ++k) {
                    pts.push_back({k / 100.0, 0});
                    pts.push_back({k / 100.0 + 0.005, 1});
                  }
                  for (int k = 0; k < 100; ++k) {
                    pts.push_back({1, k / 100.0});
                    pts.push_back({0, k / 100.0 + 0.005});
                  }
                  // Repeating the first point closes the loop, as add_polyline expects of its
                  // caller.
                  pts.push_back(pts.front());
                  add_polyline(in, pts);
                },
                "cross"}),
    named<BadTrim>);

// A grid cut by loops: every kept triangle in (u, v), with whole cells as
// the grid rule's two.
struct Cut {
  struct T {
    std::array<double, 2> p[3];
  };
  std::vector<T> tris;
  // The sum of signed areas: triangles turned clockwise take away from it, so an overlap turned
  // the wrong way cannot pass for the right total.
  double area = 0;
  bool clockwise = false;
};

Cut cut(const std::vector<double>& us, const std::vector<double>& vs, const TrimLoops& loops) {
  Cut c;
  TrimCutter cutter;
  // The cutter has to be prepared with the whole grid and the loops before any row is asked for.
  // The checks here are EXPECT, since GoogleTest's ASSERT can be used only in functions that
  // return void.
  EXPECT_EQ(cutter.prepare(us, vs, loops), "");
  std::vector<TrimCell> cells;
  for (int j = 0; j + 1 < static_cast<int>(vs.size()); ++j) {
    EXPECT_TRUE(cutter.row(j, cells));
    const auto r = static_cast<std::size_t>(j);
    // Cells that the loops remove altogether add no triangles. The list must hold row j alone
    // after each call, since whatever is in it is added to the cut here.
    for (const TrimCell& cell : cells) {
      const auto i = static_cast<std::size_t>(cell.i);
      // A whole cell names just its column and gets its corners from the grid lines. Its two
      // triangles are those of grid_triangles, split along the same diagonal.
      if (cell.whole) {
        const std::array<double, 2> a{us[i], vs[r]}, b{us[i + 1], vs[r]}, d{us[i + 1], vs[r + 1]},
            e{us[i], vs[r + 1]};
        c.tris.push_back({{a, b, d}});
        c.tris.push_back({{a, d, e}});
        continue;
      }
      for (std::size_t t = 0; t + 2 < cell.triangles.size(); t += 3) {
        Cut::T tri;
        for (std::size_t k = 0; k < 3; ++k) {
          // The corner numbers count the points of this one cell, not of the grid.
          const std::size_t n = cell.triangles[t + k];
          tri.p[k] = {cell.uv[2 * n], cell.uv[2 * n + 1]};
        }
        c.tris.push_back(tri);
      }
    }
  }
  for (const Cut::T& t : c.tris) {
    // Half the cross product of two sides: positive when the corners run counterclockwise in (u,
    // v).
    const double a = ((t.p[1][0] - t.p[0][0]) * (t.p[2][1] - t.p[0][1]) -
                      (t.p[1][1] - t.p[0][1]) * (t.p[2][0] - t.p[0][0])) /
                     2;
    c.area += a;
    // The small margin lets through slivers whose area is 0 but for rounding.
    if (a < -1e-15) c.clockwise = true;
  }
  return c;
}

std::vector<double> steps(int n) {
  std::vector<double> t;
  // The last value is n / n, exactly 1, which the border test in cracks() depends on.
  for (int k = 0; k <= n; ++k) t.push_back(static_cast<double>(k) / n);
  return t;
}

// Edges of the cut that have no twin running the other way: on a surface
// without cracks, only the loops' own edges and the domain's border.
std::size_t cracks(const Cut& c, const TrimLoops& loops) {
  // Points are compared exactly, so neighbouring cells must compute a crossing on their common
  // side to the same bits.
  std::map<std::pair<std::array<double, 2>, std::array<double, 2>>, int> edges;
  for (const Cut::T& t : c.tris)
    for (int k = 0; k < 3; ++k) ++edges[{t.p[k], t.p[(k + 1) % 3]}];
  auto on_loops = [&](const std::array<double, 2>& p) {
    // The domain is the unit square here, and its border is matched exactly, as steps() produces
    // it.
    if (p[0] == 0 || p[0] == 1 || p[1] == 0 || p[1] == 1) return true;
    std::size_t first = 0;
    for (const std::size_t n : loops.sizes) {
      for (std::size_t k = 0; k < n; ++k) {
        const double* a = &loops.uv[2 * (first + k)];
        // Wraps round to the loop's first point, because the closing point has been dropped from
        // the list.
        const double* b = &loops.uv[2 * (first + (k + 1) % n)];
        const double dx = b[0] - a[0], dy = b[1] - a[1];
        // The nearest point on the side: the projection onto its line, held between the ends by
        // the clamp. Without the clamp, points on the line beyond the side would count as lying on
        // the loop.
        const double t =
            std::clamp(((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
        if (std::hypot(p[0] - a[0] - t * dx, p[1] - a[1] - t * dy) < 1e-12) return true;
      }
      // The loops lie one after another in a single array, so the next starts where this one's
      // points end.
      first += n;
    }
    return false;
  };
  std::size_t bad = 0;
  for (const auto& [e, n] : edges) {
    // An edge used once with a twin is an inner one shared by two triangles. Any other is allowed
    // only along a loop or the border.
    if (edges.count({e.second, e.first}) != 0 && n == 1) continue;
    // An edge in the open needs just one end off the loops to count. That catches a vertex of one
    // cell in the middle of a neighbour's side, which leaves edges without twins inside the kept
    // region.
    if (!on_loops(e.first) || !on_loops(e.second)) ++bad;
  }
  return bad;
}

struct CutCase {
  const char* name;
  std::function<void(TrimCurveInput&)> loops;
  int cells;
  double area;
  double tolerance;
};

void PrintTo(const CutCase& c, std::ostream* os) {
  *os << c.name;
}

class Cuts : public ::testing::TestWithParam<CutCase> {};

TEST_P(Cuts, KeepTheOddRegionWithoutCracks) {
  const CutCase& c = GetParam();
  TrimCurveInput in;
  c.loops(in);
  TrimLoops loops;
  ASSERT_EQ(trisplit::rib::trim_loops(in, 16, loops), "");
  // The same number of cells both ways. Detail 16 sets only how finely the loops are followed; the
  // grid's size comes from the case.
  const Cut got = cut(steps(c.cells), steps(c.cells), loops);
  EXPECT_NEAR(got.area, c.area, c.tolerance);
  EXPECT_FALSE(got.clockwise);
  EXPECT_EQ(cracks(got, loops), 0u);
}

// The expected areas follow from the odd rule. Frame is 0.8^2 - 0.4^2 = 0.48, Nested 0.9^2 - 0.6^2
// + 0.3^2 = 0.54. In Crossing two squares of 0.25 share 0.2^2 = 0.04, which is taken from both,
// leaving 0.42. Straight loops are exact but for rounding, so they get 1e-12; a 64-sided polygon
// is about 0.2 per cent smaller than its circle. Several grids do not line up with the loops, and
// others do so on purpose.
INSTANTIATE_TEST_SUITE_P(
    Trim, Cuts,
    ::testing::Values(
        // At detail 16 the circle is a 64-gon: within 1% of its area.
        CutCase{"Circle", [](TrimCurveInput& in) { add_circle(in, 0.5, 0.5, 0.4); }, 4, kPi * 0.16,
                0.01 * kPi * 0.16},
        CutCase{"CircleOnAFineGrid", [](TrimCurveInput& in) { add_circle(in, 0.5, 0.5, 0.4); }, 37,
                kPi * 0.16, 0.01 * kPi * 0.16},
        // A square with a square hole: a frame.
        CutCase{"Frame",
                [](TrimCurveInput& in) {
                  add_polyline(in, square(0.1, 0.9));
                  add_polyline(in, square(0.3, 0.7));
                },
                8, 0.64 - 0.16, 1e-12},
        // Which way a loop turns does not matter.
        CutCase{"FrameHoleTurnedBack",
                [](TrimCurveInput& in) {
                  add_polyline(in, square(0.1, 0.9));
                  std::vector<std::array<double, 2>> hole = square(0.3, 0.7);
                  // Reversing a closed list keeps it closed, since its first and last points are
                  // equal.
                  std::reverse(hole.begin(), hole.end());
                  add_polyline(in, hole);
                },
                5, 0.48, 1e-12},
        // Loops on grid lines, corners on grid points.
        CutCase{"SquareOnGridLines",
                [](TrimCurveInput& in) { add_polyline(in, square(0.25, 0.75)); }, 4, 0.25, 1e-12},
        CutCase{"DiagonalThroughGridPoints",
                [](TrimCurveInput& in) {
                  // The long side runs through grid points from corner to corner and along the
                  // diagonal that splits each whole cell.
                  add_polyline(in, {{0, 0}, {1, 0}, {1, 1}, {0, 0}});
                },
                4, 0.5, 1e-12},
        CutCase{"WholeDomain", [](TrimCurveInput& in) { add_polyline(in, square(0, 1)); }, 3, 1,
                1e-12},
        // Three nested squares: the odd rule keeps a ring and the middle.
        CutCase{"Nested",
                [](TrimCurveInput& in) {
                  add_polyline(in, square(0.05, 0.95));
                  add_polyline(in, square(0.2, 0.8));
                  add_polyline(in, square(0.35, 0.65));
                },
                6, 0.81 - 0.36 + 0.09, 1e-12},
        // Loops reaching past the domain keep what lies in it.
        CutCase{"CircleAboutACorner", [](TrimCurveInput& in) { add_circle(in, 0, 0, 0.6); }, 4,
                kPi * 0.36 / 4, 0.01 * kPi * 0.36 / 4},
        CutCase{"AroundTheDomain", [](TrimCurveInput& in) { add_polyline(in, square(-1, 2)); }, 4,
                1, 1e-12},
        // Two loops crossing: their odd region, their union less what they
        // share.
        CutCase{"Crossing",
                [](TrimCurveInput& in) {
                  add_polyline(in, square(0.1, 0.6));
                  add_polyline(in, square(0.4, 0.9));
                },
                5, 0.25 + 0.25 - 2 * 0.04, 1e-12}),
    named<CutCase>);

// A NuPatch evaluated with its trim: pieces of one primitive, points on the
// surface.
struct Trimmed {
  std::vector<Piece> pieces;
  std::string trouble;
  // The signed area seen from +z, which is a true area only for patches lying in a plane of
  // constant z.
  double area = 0;
};

Trimmed trimmed_patch(const std::vector<double>& pw, int n, const TrimCurveInput& in, int detail,
                      const SurfaceColours& cs = {}) {
  std::vector<double> knots(static_cast<std::size_t>(2 * n), 1.0);
  // n zeros followed by n ones: a single span whose order equals its number of points, that is,
  // one Bézier patch over 0 to 1 in both directions.
  std::fill(knots.begin(), knots.begin() + n, 0.0);
  NuDirection d{n, n, knots.data(), knots.size(), 0, 1};
  TrimLoops loops;
  Trimmed t;
  // A problem in the loops is returned before the patch is tried, so `pieces` is then empty.
  t.trouble = trisplit::rib::trim_loops(in, detail, loops);
  if (!t.trouble.empty()) return t;
  t.trouble = trisplit::rib::nu_patch_trimmed(
      d, d, pw.data(), pw.size() / 4, detail, cs, loops, [&](Piece& p) {
        t.pieces.push_back(p);
        for (std::size_t k = 0; k + 2 < p.triangles.size(); k += 3) {
          Vec v[3];
          for (std::size_t c = 0; c < 3; ++c) {
            const auto at = static_cast<std::size_t>(p.triangles[k + c]);
            v[c] = {p.p[3 * at], p.p[3 * at + 1], p.p[3 * at + 2]};
          }
          const Vec nrm = Tri{v[0], v[1], v[2]}.normal();
          // Triangles facing -z are taken off, so a patch turned over would give a negative area,
          // not the right one.
          t.area += std::sqrt(dot(nrm, nrm)) / 2 * (nrm[2] < 0 ? -1 : 1);
        }
      });
  return t;
}

// The plane z = 0 over [0, 2] x [0, 2] as a NuPatch of order n.
std::vector<double> plane(int n) {
  std::vector<double> pw;
  // The points are spaced evenly, so at any order u and v run evenly over the plane: a point at
  // (u, v) lies at (2u, 2v). That is why a trim circle of radius 0.4 becomes a disc of radius 0.8.
  // x changes fastest, and the last number is the weight.
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) pw.insert(pw.end(), {2.0 * i / (n - 1), 2.0 * j / (n - 1), 0, 1});
  return pw;
}

TEST(TrimmedNuPatch, PlaneTrimmedByACircleIsADisc) {
  TrimCurveInput in;
  add_circle(in, 0.5, 0.5, 0.4);
  for (const int n : {2, 4}) {
    const Trimmed t = trimmed_patch(plane(n), n, in, 16);
    ASSERT_EQ(t.trouble, "");
    // Radius 0.8 on the plane, facing +z as the untrimmed patch does.
    EXPECT_NEAR(t.area, kPi * 0.64, 0.01 * kPi * 0.64) << "order " << n;
    ASSERT_FALSE(t.pieces.empty());
    // Only the first piece of a primitive carries the mark, so a consumer can tell where a new
    // primitive begins although it comes in several pieces.
    EXPECT_TRUE(t.pieces.front().first);
    for (std::size_t k = 1; k < t.pieces.size(); ++k) EXPECT_FALSE(t.pieces[k].first);
    // The bound is written as 0.4 give or take 0.4, that is, every point lies from 0 to 0.8 away
    // from the disc's centre at (1, 1).
    for (const Piece& p : t.pieces)
      for (std::size_t k = 0; k < p.id.size(); ++k)
        EXPECT_NEAR(std::hypot(p.p[3 * k] - 1, p.p[3 * k + 1] - 1), 0.4, 0.4 + 1e-9);
  }
}

TEST(TrimmedNuPatch, SharedPointsAreOneAcrossPieces) {
  // A curved patch: a point two pieces give has one number and one place.
  std::vector<double> pw;
  // The sine makes the patch curve in both directions, so a shared point computed differently by
  // two pieces would not agree by chance as it might on a plane.
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i)
      pw.insert(pw.end(), {double(i), double(j), std::sin(i + 2.0 * j), 1});
  TrimCurveInput in;
  add_circle(in, 0.5, 0.5, 0.45);
  const Trimmed t = trimmed_patch(pw, 4, in, 24);
  ASSERT_EQ(t.trouble, "");
  EXPECT_GT(t.pieces.size(), 3u);
  std::map<std::uint64_t, Vec> seen;
  for (const Piece& p : t.pieces) {
    for (std::size_t k = 0; k < p.id.size(); ++k) {
      const Vec at = {p.p[3 * k], p.p[3 * k + 1], p.p[3 * k + 2]};
      // The first piece to give a number fixes its place, and later pieces must repeat it exactly,
      // without a tolerance.
      const auto [it, fresh] = seen.emplace(p.id[k], at);
      if (!fresh) {
        EXPECT_EQ(it->second, at) << "point " << p.id[k];
      }
    }
  }
  // Edges, by number, without a twin: only on the loop, never inside.
  std::map<std::pair<std::uint64_t, std::uint64_t>, int> edges;
  // Corners are changed from positions in a piece into numbers of the whole primitive, so edges in
  // different pieces can find each other.
  for (const Piece& p : t.pieces)
    for (std::size_t k = 0; k + 2 < p.triangles.size(); k += 3)
      for (std::size_t c = 0; c < 3; ++c)
        ++edges[{p.id[static_cast<std::size_t>(p.triangles[k + c])],
                 p.id[static_cast<std::size_t>(p.triangles[k + (c + 1) % 3])]}];
  std::size_t border = 0;
  for (const auto& [e, n] : edges)
    if (edges.count({e.second, e.first}) == 0) ++border;
  // The 96 points of the circle and its crossings with the 6 by 6 grid's
  // lines, no more.
  EXPECT_GE(border, 96u);
  // Four spans at detail 24 give the 96 points. Inside the domain the 6 by 6 grid has five lines
  // each way, and the circle meets each twice: 20 crossings, within the 24 allowed.
  EXPECT_LE(border, 96u + 4u * 6u);
}

TEST(TrimmedNuPatch, UniformColourASegmentEachPiece) {
  // Order 2 over three spans a side: nine segments, a colour each.
  const int n = 4;
  // Four points at order 2 need six knots; the spans are 0 to 1, 1 to 2 and 2 to 3. The points are
  // placed at their own numbers, so x equals u and y equals v.
  std::vector<double> knots = {0, 0, 1, 2, 3, 3};
  NuDirection d{n, 2, knots.data(), knots.size(), 0, 3};
  std::vector<double> pw;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) pw.insert(pw.end(), {double(i), double(j), 0, 1});
  std::vector<double> colours(27);
  for (std::size_t k = 0; k < colours.size(); ++k) colours[k] = static_cast<double>(k);
  const SurfaceColours cs{Class::uniform, colours.data(), 9};
  TrimCurveInput in;
  // The loop reaches half a unit into the outer segments, so each of the nine keeps some surface
  // and has to appear.
  add_polyline(in, square(0.5, 2.5));
  TrimLoops loops;
  ASSERT_EQ(trisplit::rib::trim_loops(in, 8, loops), "");
  std::vector<std::int64_t> uniforms;
  const std::string trouble =
      trisplit::rib::nu_patch_trimmed(d, d, pw.data(), 16, 8, cs, loops, [&](Piece& p) {
        uniforms.push_back(p.uniform);
        for (std::size_t k = 0; k < p.id.size(); ++k) {
          // Every point of the piece lies in (or on) its segment.
          const auto segment = static_cast<double>(p.uniform);
          // Segments are numbered along u first: number 5 is column 2 of row 1 and covers x from 2
          // to 3 and y from 1 to 2.
          const double su = std::fmod(segment, 3), sv = std::floor(segment / 3);
          EXPECT_GE(p.p[3 * k], su);
          EXPECT_LE(p.p[3 * k], su + 1);
          EXPECT_GE(p.p[3 * k + 1], sv);
          EXPECT_LE(p.p[3 * k + 1], sv + 1);
        }
      });
  ASSERT_EQ(trouble, "");
  // A segment may come in several pieces, so the numbers are sorted and repeats dropped before
  // they are compared with the full list.
  std::vector<std::int64_t> each = uniforms;
  std::sort(each.begin(), each.end());
  each.erase(std::unique(each.begin(), each.end()), each.end());
  EXPECT_EQ(each, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

// ---- points and curves

Vec toward(const Viewer& v, const Vec& p) {
  // A perspective viewer holds the eye's place, so the direction differs from point to point. An
  // orthographic one holds the direction itself.
  Vec d = v.perspective ? sub({v.at[0], v.at[1], v.at[2]}, p) : Vec{v.at[0], v.at[1], v.at[2]};
  const double n = std::sqrt(dot(d, d));
  return {d[0] / n, d[1] / n, d[2] / n};
}

TEST(Viewer, SeenFromObjectSpace) {
  // Object space 5 before the camera: its eye at z = -5 there.
  const double ahead[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1};
  // The matrix takes object space to camera space by row vectors, moving it by 5 in z. The
  // camera's origin is therefore found by going back, at z = -5.
  Viewer v = trisplit::rib::viewer_of(ahead, true);
  EXPECT_TRUE(v.perspective);
  EXPECT_EQ((Vec{v.at[0], v.at[1], v.at[2]}), (Vec{0, 0, -5}));
  // Orthographic: toward the viewer is camera space's -z, here object +x.
  const double turned[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 5, 1};
  // In `turned` the object's x axis maps to the camera's -z, so looking back along -z means object
  // +x. The translation has no effect on a direction.
  v = trisplit::rib::viewer_of(turned, false);
  EXPECT_FALSE(v.perspective);
  EXPECT_NEAR(v.at[0], 1, 1e-15);
  EXPECT_NEAR(v.at[2], 0, 1e-15);
  // A flattening transformation: along -z.
  const double flat[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  // The matrix sends every z to 0 and has no inverse, so no eye can be found. The result is a
  // fixed direction although perspective was asked for.
  v = trisplit::rib::viewer_of(flat, true);
  EXPECT_FALSE(v.perspective);
  EXPECT_EQ(v.at[2], -1);
}

struct Discs {
  std::vector<Piece> pieces;
};

Discs discs(const std::vector<double>& p, const Viewer& v, int detail, bool flip,
            const ShapeValues& width = {}, const ShapeValues& colour = {}) {
  // The input borrows the caller's arrays. It is checked before it is used, in the order the
  // drawing call relies on.
  trisplit::rib::PointsInput in;
  in.p = p.data();
  in.count = p.size() / 3;
  in.width = width;
  in.colour = colour;
  EXPECT_EQ(trisplit::rib::check_points(in), "");
  Discs d;
  trisplit::rib::points(in, v, detail, flip, [&](Piece& piece) { d.pieces.push_back(piece); });
  return d;
}

TEST(Points, DiscsFaceTheViewer) {
  const std::vector<double> p = {0, 0, 0, 3, 1, -2, -1, 4, 7};
  const std::vector<double> widths = {1, 0.5, 2};
  Viewer eye;
  eye.perspective = true;
  eye.at[0] = 1;
  eye.at[1] = 2;
  eye.at[2] = -10;
  Viewer along;  // orthographic, toward -z
  for (const Viewer& v : {eye, along}) {
    for (const bool flip : {false, true}) {
      // Details 1, 16 and 40 give 6, 8 and 20 sides: half the detail, but at least 6.
      for (const int detail : {1, 16, 40}) {
        const Discs d = discs(p, v, detail, flip, {ShapeValues::Class::varying, widths.data(), 3});
        ASSERT_EQ(d.pieces.size(), 3u);
        const std::size_t sides = static_cast<std::size_t>(std::max(6, detail / 2));
        for (std::size_t n = 0; n < 3; ++n) {
          const Piece& piece = d.pieces[n];
          // The centre is the first point and the rim follows it. A fan round the centre has one
          // triangle a side.
          ASSERT_EQ(piece.id.size(), sides + 1);
          ASSERT_EQ(piece.triangles.size(), 3 * sides);
          // No colours were given, so the piece names none.
          EXPECT_EQ(piece.uniform, -1);
          const Vec centre = {piece.p[0], piece.p[1], piece.p[2]};
          EXPECT_EQ(centre, (Vec{p[3 * n], p[3 * n + 1], p[3 * n + 2]}));
          const Vec to = toward(v, centre);
          for (std::size_t k = 1; k <= sides; ++k) {
            const Vec rim = {piece.p[3 * k], piece.p[3 * k + 1], piece.p[3 * k + 2]};
            EXPECT_NEAR(distance(rim, centre), widths[n] / 2, 1e-12);
            // The offset from the centre must be at right angles to the view. In perspective the
            // direction is taken at each disc's own centre, so the three discs are tilted
            // differently.
            EXPECT_NEAR(dot(sub(rim, centre), to), 0, 1e-12);  // across the view
          }
          for (std::size_t t = 0; t < piece.triangles.size(); t += 3) {
            Vec c[3];
            for (std::size_t q = 0; q < 3; ++q) {
              const auto k = static_cast<std::size_t>(piece.triangles[t + q]);
              c[q] = {piece.p[3 * k], piece.p[3 * k + 1], piece.p[3 * k + 2]};
            }
            const double facing = dot(Tri{c[0], c[1], c[2]}.normal(), to);
            // `flip` reverses the order of the corners while the points stay on the same disc, so
            // the normal then points away from the viewer.
            EXPECT_GT(flip ? -facing : facing, 0);
          }
        }
      }
    }
  }
}

TEST(Points, WidthAndColourByClass) {
  const std::vector<double> p = {0, 0, 0, 5, 0, 0};
  const std::vector<double> one = {3}, colours = {1, 0, 0, 0, 1, 0};
  Viewer v;
  // The width is a diameter: 3 gives a rim 1.5 away. Vertex colours are one a point here, and each
  // disc names its own.
  Discs d = discs(p, v, 16, false, {ShapeValues::Class::constant, one.data(), 1},
                  {ShapeValues::Class::vertex, colours.data(), 2});
  ASSERT_EQ(d.pieces.size(), 2u);
  EXPECT_NEAR(distance({d.pieces[1].p[3], d.pieces[1].p[4], d.pieces[1].p[5]}, {5, 0, 0}), 1.5,
              1e-12);
  EXPECT_EQ(d.pieces[0].uniform, 0);
  EXPECT_EQ(d.pieces[1].uniform, 1);
  // Without a width, 1.
  d = discs(p, v, 16, false, {}, {ShapeValues::Class::constant, colours.data(), 1});
  EXPECT_NEAR(distance({d.pieces[0].p[3], d.pieces[0].p[4], d.pieces[0].p[5]}, {0, 0, 0}), 0.5,
              1e-12);
  // One constant colour serves every disc, so the second names colour 0 too.
  EXPECT_EQ(d.pieces[1].uniform, 0);
  // Counts that do not fit.
  trisplit::rib::PointsInput in;
  in.p = p.data();
  in.count = 2;
  // The count is refused before anything is read, so the single value is never taken for two.
  in.width = {ShapeValues::Class::varying, one.data(), 1};
  EXPECT_NE(trisplit::rib::check_points(in).find("\"width\" has 1 value; varying needs 2"),
            std::string::npos);
  in.width = {};
  in.colour = {ShapeValues::Class::uniform, colours.data(), 2};
  EXPECT_NE(trisplit::rib::check_points(in).find("uniform needs 1"), std::string::npos);
}

struct Ribbon {
  std::vector<Grid> grids;
};

trisplit::rib::CurvesInput curve_input(bool cubic, bool periodic,
                                       const std::vector<std::int64_t>& n,
                                       const std::vector<double>& p) {
  trisplit::rib::CurvesInput in;
  in.cubic = cubic;
  in.periodic = periodic;
  // A default for all callers; the b-spline test and the bad cases replace the basis or its step
  // afterwards.
  in.basis = trisplit::rib::bezier_basis();
  // Only pointers are kept, so the two vectors must outlive the returned input. That is why the
  // tests hold them in named variables.
  in.nvertices = n.data();
  in.ncurves = n.size();
  in.p = p.data();
  in.points = p.size() / 3;
  return in;
}

Ribbon ribbon(const trisplit::rib::CurvesInput& in, const Viewer& v, int detail, bool flip = false,
              std::size_t strip_rows = 4096) {
  // Each ribbon must pass the check first, so the drawing call is reached in these tests with
  // counts that fit.
  EXPECT_EQ(trisplit::rib::check_curves(in), "");
  Ribbon r;
  trisplit::rib::curves(
      in, v, detail, flip, [&](const Grid& g) { r.grids.push_back(g); }, {}, strip_rows);
  return r;
}

// The ribbon's middle at row j, and its side (the right edge less the left).
Vec middle(const Grid& g, int j) {
  // A ribbon is one cell wide: points 0 and 1 of a row are its two edges, and halfway between them
  // lies the curve itself.
  const Vec a = grid_point(g, 0, j), b = grid_point(g, 1, j);
  return {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
}
Vec side(const Grid& g, int j) {
  return sub(grid_point(g, 1, j), grid_point(g, 0, j));
}

TEST(Curves, LinearRibbonsLieAcrossTheView) {
  const std::vector<double> p = {0, 0, 0, 2, 0, 0, 2, 3, 1, 0, 1, 4};
  const std::vector<std::int64_t> n = {4};
  Viewer eye;
  eye.perspective = true;
  eye.at[2] = -10;
  for (const bool flip : {false, true}) {
    const Ribbon r = ribbon(curve_input(false, false, n, p), eye, 16, flip);
    ASSERT_EQ(r.grids.size(), 1u);
    const Grid& g = r.grids[0];
    ASSERT_EQ(g.nu, 1);
    ASSERT_EQ(g.nv, 3);  // straight segments: one cell each, whatever the detail
    for (int j = 0; j <= 3; ++j) {
      const std::size_t k = static_cast<std::size_t>(j);
      const Vec m = middle(g, j);
      // With straight segments each row sits on a vertex, so row j's middle is vertex j.
      for (std::size_t d = 0; d < 3; ++d) EXPECT_NEAR(m[d], p[3 * k + d], 1e-12);
      const Vec s = side(g, j);
      EXPECT_NEAR(std::sqrt(dot(s, s)), 1, 1e-12);  // width 1
      // The ribbon is wide across the line of sight at each vertex, so the viewer sees its full
      // width of 1 there.
      EXPECT_NEAR(dot(s, toward(eye, m)), 0, 1e-12);
    }
    std::vector<Tri> tris;
    grid_triangles(g, tris);
    for (const Tri& t : tris) {
      // The direction is taken at each triangle's own centre, because it changes along the ribbon
      // in perspective.
      const double facing = dot(t.normal(), toward(eye, t.centre()));
      EXPECT_GT(flip ? -facing : facing, 0);
    }
  }
}

TEST(Curves, CubicFollowsTheBasisAndWidthsVary) {
  const std::vector<double> p = {0, 0, 0, 1, 2, 0, 3, 2, 0, 4, 0, 0};
  const std::vector<std::int64_t> n = {4};
  trisplit::rib::CurvesInput in = curve_input(true, false, n, p);
  // One cubic segment has two ends and so takes two varying widths, not one for each of its four
  // vertices.
  const std::vector<double> widths = {1, 3};
  in.width = {ShapeValues::Class::varying, widths.data(), 2};
  const Ribbon r = ribbon(in, Viewer{}, 8);
  ASSERT_EQ(r.grids.size(), 1u);
  const Grid& g = r.grids[0];
  ASSERT_EQ(g.nv, 8);
  for (int j = 0; j <= 8; ++j) {
    const double t = j / 8.0, s = 1 - t;
    // The Bernstein weights, written out independently of the basis matrix that the ribbon is made
    // with. They add up to 1 for every t.
    const double b[4] = {s * s * s, 3 * t * s * s, 3 * t * t * s, t * t * t};
    Vec want = {0, 0, 0};
    for (std::size_t k = 0; k < 4; ++k)
      for (std::size_t d = 0; d < 3; ++d) want[d] += b[k] * p[3 * k + d];
    const Vec got = middle(g, j);
    for (std::size_t d = 0; d < 3; ++d) EXPECT_NEAR(got[d], want[d], 1e-12);
    const Vec sd = side(g, j);
    // The width goes evenly from 1 to 3 with the parameter: halfway along, at j = 4, it is 2.
    EXPECT_NEAR(std::sqrt(dot(sd, sd)), 1 + 2 * t, 1e-12);
    // Seen along -z, the ribbon lies in its plane.
    EXPECT_NEAR(sd[2], 0, 1e-12);
  }
}

TEST(Curves, NormalsTurnTheRibbon) {
  const std::vector<double> p = {0, 0, 0, 5, 0, 0};
  const std::vector<std::int64_t> n = {2};
  trisplit::rib::CurvesInput in = curve_input(false, false, n, p);
  const std::vector<double> normal = {0, 1, 0};
  in.normal = {ShapeValues::Class::constant, normal.data(), 1};
  const Ribbon r = ribbon(in, Viewer{}, 16);
  std::vector<Tri> tris;
  grid_triangles(r.grids[0], tris);
  ASSERT_EQ(tris.size(), 2u);
  for (const Tri& t : tris) {
    const Vec nrm = t.normal();
    // Without normals this ribbon would lie across the view along z. The normal given points along
    // +y, so the ribbon has to turn until its face does.
    EXPECT_GT(nrm[1], 0);
    EXPECT_NEAR(nrm[0], 0, 1e-12);
    EXPECT_NEAR(nrm[2], 0, 1e-12);
  }
}

TEST(Curves, PeriodicCurvesClose) {
  const std::vector<double> p = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  const std::vector<std::int64_t> n = {4};
  const Ribbon linear = ribbon(curve_input(false, true, n, p), Viewer{}, 16);
  // Closing adds a segment from the last vertex back to the first: four vertices give four cells,
  // not three.
  ASSERT_EQ(linear.grids[0].nv, 4);
  EXPECT_EQ(middle(linear.grids[0], 4), middle(linear.grids[0], 0));
  // A periodic b-spline of 4 points has 4 segments under step 1.
  trisplit::rib::CurvesInput in = curve_input(true, true, n, p);
  // named_basis replaces the Bézier basis set by curve_input, and its result shows that the name
  // was known.
  ASSERT_TRUE(trisplit::rib::named_basis("b-spline", in.basis));
  const Ribbon cubic = ribbon(in, Viewer{}, 4);
  // Four segments at detail 4 give 16 cells.
  ASSERT_EQ(cubic.grids[0].nv, 16);
  const Vec a = middle(cubic.grids[0], 0), b = middle(cubic.grids[0], 16);
  // The first and last rows come from different segments of the curve, so they agree but for
  // rounding, unlike the linear case, where both are the same vertex.
  for (std::size_t d = 0; d < 3; ++d) EXPECT_NEAR(a[d], b[d], 1e-12);
}

TEST(Curves, LongCurvesComeInStripsThatShareARow) {
  std::vector<double> p;
  // Two curves of 60 and 40 vertices drawn from one array, with strips limited to 10 rows of
  // cells: 59 = 5 * 10 + 9 and 39 = 3 * 10 + 9.
  for (int k = 0; k < 100; ++k) p.insert(p.end(), {double(k), std::sin(k), 0});
  const std::vector<std::int64_t> n = {60, 40};
  const Ribbon r = ribbon(curve_input(false, false, n, p), Viewer{}, 16, false, 10);
  // 59 cells in 6 strips, 39 in 4.
  ASSERT_EQ(r.grids.size(), 10u);
  int cells = 0;
  for (std::size_t k = 0; k < r.grids.size(); ++k) {
    EXPECT_LE(r.grids[k].nv, 10);
    EXPECT_EQ(r.grids[k].row0, 0);
    cells += r.grids[k].nv;
    // Strips 0 to 5 are the first curve's and 6 to 9 the second's, so strips 5 and 6 do not touch.
    if (k != 5 && k + 1 < r.grids.size()) {
      // The last row of one strip must be the first row of the next to the last bit, or the ribbon
      // would show a gap between them.
      EXPECT_EQ(grid_point(r.grids[k], 1, r.grids[k].nv), grid_point(r.grids[k + 1], 1, 0));
    }
  }
  EXPECT_EQ(cells, 59 + 39);
}

TEST(Curves, ColoursOfEveryClass) {
  const std::vector<double> p = {0, 0, 0, 1, 0, 0, 2, 0, 0, 9, 0, 0, 9, 1, 0};
  const std::vector<std::int64_t> n = {3, 2};
  trisplit::rib::CurvesInput in = curve_input(false, false, n, p);
  // Varying: a colour a segment end, 3 and 2.
  const std::vector<double> varying = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0};
  in.colour = {ShapeValues::Class::varying, varying.data(), 5};
  Ribbon r = ribbon(in, Viewer{}, 16);
  ASSERT_EQ(r.grids.size(), 2u);
  // Both edges of a row take the same colour, so each number appears twice. The second curve goes
  // on at 3, after the first curve's three.
  EXPECT_EQ(r.grids[0].c_source, (std::vector<std::int32_t>{0, 0, 1, 1, 2, 2}));
  EXPECT_EQ(r.grids[1].c_source, (std::vector<std::int32_t>{3, 3, 4, 4}));
  // Value 6 is the first component of the third point, the left edge of row 1, which names colour
  // 4.
  EXPECT_EQ(r.grids[1].c[3 * 2], 4);
  // Uniform: the curve's.
  in.colour = {ShapeValues::Class::uniform, varying.data(), 2};
  r = ribbon(in, Viewer{}, 16);
  EXPECT_EQ(r.grids[0].uniform, 0);
  EXPECT_EQ(r.grids[1].uniform, 1);
  // A uniform colour is named once for the grid, and none are stored a point.
  EXPECT_TRUE(r.grids[1].c.empty());
  // Vertex colours of a cubic are evaluated like its points.
  const std::vector<double> q = {0, 0, 0, 1, 2, 0, 3, 2, 0, 4, 0, 0};
  const std::vector<std::int64_t> four = {4};
  trisplit::rib::CurvesInput cubic = curve_input(true, false, four, q);
  cubic.colour = {ShapeValues::Class::vertex, q.data(), 4};
  r = ribbon(cubic, Viewer{}, 4);
  for (int j = 0; j <= 4; ++j) {
    const Vec m = middle(r.grids[0], j);
    // Two points a row, so 2 * j is the left edge of row j. Using the control points as colours
    // makes each row's colour equal to the curve's own place.
    const std::size_t k = 2 * static_cast<std::size_t>(j);
    for (std::size_t d = 0; d < 3; ++d) EXPECT_NEAR(r.grids[0].c[3 * k + d], m[d], 1e-12);
  }
}

struct BadCurve {
  const char* name;
  bool cubic, periodic;
  std::vector<std::int64_t> n;
  std::size_t points;
  // The basis's step: how many vertices further on the next cubic segment starts. It does not
  // matter to the linear cases.
  int step;
  const char* words;
};

void PrintTo(const BadCurve& c, std::ostream* os) {
  *os << c.name;
}

class BadCurves : public ::testing::TestWithParam<BadCurve> {};

TEST_P(BadCurves, AreRefused) {
  const BadCurve& c = GetParam();
  const std::vector<double> p(3 * c.points, 0.5);
  trisplit::rib::CurvesInput in = curve_input(c.cubic, c.periodic, c.n, p);
  // Set after curve_input, which installs the Bézier basis, so that a case can have a step of its
  // own.
  in.basis.step = c.step;
  const std::string trouble = trisplit::rib::check_curves(in);
  EXPECT_EQ(trouble.rfind("Curves: ", 0), 0u) << trouble;
  EXPECT_NE(trouble.find(c.words), std::string::npos) << trouble;
}

// An open cubic needs 4 vertices and then whole steps: 5 vertices leave 1 over, which is no
// multiple of 3. A periodic one needs a multiple of the step, and 4 is none of 3. A step of 0 has
// to be refused before anything is divided by it. In CountsDoNotAddUp the curves ask for 2 + 3 = 5
// vertices and 4 points are given.
INSTANTIATE_TEST_SUITE_P(
    Curves, BadCurves,
    ::testing::Values(BadCurve{"LinearOfOneVertex", false, false, {1}, 1, 3, "1 vertex"},
                      BadCurve{"NoVertices", false, false, {2, 0}, 2, 3, "curve 1 has 0"},
                      BadCurve{"CubicOfFive", true, false, {5}, 5, 3, "5 vertices; cubic"},
                      BadCurve{"CubicOfThree", true, false, {3}, 3, 1, "cubic needs 4"},
                      BadCurve{"PeriodicNotAMultiple", true, true, {4}, 4, 3, "multiple"},
                      BadCurve{"StepZero", true, false, {4}, 4, 0, "step is 0"},
                      BadCurve{"CountsDoNotAddUp", false, false, {2, 3}, 4, 3, "add up to 5"}),
    named<BadCurve>);

TEST(Curves, ValueCountsByClass) {
  const std::vector<double> p(3 * 5, 0.5);
  const std::vector<std::int64_t> n = {3, 2};
  // Thirty numbers are enough for the largest count used, six values of three components, so even
  // a wrong count stays inside the array.
  const std::vector<double> v(30, 1);
  struct Count {
    ShapeValues::Class cls;
    std::size_t good, bad;
  };
  // Segment ends 3 + 2, vertices 5, curves 2.
  for (const Count& c :
       {Count{ShapeValues::Class::varying, 5, 4}, Count{ShapeValues::Class::vertex, 5, 6},
        Count{ShapeValues::Class::uniform, 2, 5}, Count{ShapeValues::Class::constant, 1, 2}}) {
    trisplit::rib::CurvesInput in = curve_input(false, false, n, p);
    in.width = {c.cls, v.data(), c.good};
    in.normal = {c.cls, v.data(), c.good};
    in.colour = {c.cls, v.data(), c.good};
    EXPECT_EQ(trisplit::rib::check_curves(in), "");
    // One value array at a time is given a bad count. Colours are cleared before the normals are
    // spoilt, and the normals before the width, so each message can only be about the array under
    // test.
    in.colour = {c.cls, v.data(), c.bad};
    EXPECT_NE(trisplit::rib::check_curves(in).find("\"Cs\" has"), std::string::npos);
    in.colour = {};
    in.normal = {c.cls, v.data(), c.bad};
    EXPECT_NE(trisplit::rib::check_curves(in).find("\"N\" has"), std::string::npos);
    in.normal = {};
    in.width = {c.cls, v.data(), c.bad};
    EXPECT_NE(trisplit::rib::check_curves(in).find("\"width\" has"), std::string::npos);
  }
}

}  // namespace
