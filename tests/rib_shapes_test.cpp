// The RIB reader's shapes as pure functions, before any point is placed: the
// teapot's table and placement.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "rib/teapot.hpp"

namespace {

using trisplit::rib::Grid;
using trisplit::rib::SurfaceColours;
using Class = SurfaceColours::Class;
using Vec = std::array<double, 3>;

Vec sub(const Vec& a, const Vec& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec& a, const Vec& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// A triangle list, as the grid rule and the reader make them.
struct Tri {
  Vec a, b, c;
  Vec normal() const { return cross(sub(b, a), sub(c, a)); }
  Vec centre() const {
    return {(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3, (a[2] + b[2] + c[2]) / 3};
  }
};

Vec grid_point(const Grid& g, int i, int j) {
  const std::size_t k = static_cast<std::size_t>(i + (g.nu + 1) * j);
  return {g.p[3 * k], g.p[3 * k + 1], g.p[3 * k + 2]};
}

// The grid rule's triangles, those with two equal corners dropped.
void grid_triangles(const Grid& g, std::vector<Tri>& out) {
  for (int j = 0; j < g.nv; ++j) {
    for (int i = 0; i < g.nu; ++i) {
      const Vec a = grid_point(g, i, j), b = grid_point(g, i + 1, j);
      const Vec c = grid_point(g, i + 1, j + 1), d = grid_point(g, i, j + 1);
      for (const Tri& t : {Tri{a, b, c}, Tri{a, c, d}}) {
        if (t.a != t.b && t.b != t.c && t.a != t.c) out.push_back(t);
      }
    }
  }
}

// Six times the volume a triangle list encloses, its outside by the
// right-hand rule: positive for a closed surface facing outwards.
double six_volume(const std::vector<Tri>& tris) {
  double v = 0;
  for (const Tri& t : tris) v += dot(t.a, cross(t.b, t.c));
  return v;
}

// ---- the teapot

struct Teapot {
  std::vector<Grid> grids;
  std::vector<Tri> tris;
  std::string trouble;
};

Teapot teapot(int detail, const SurfaceColours& cs = {}) {
  Teapot t;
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
  for (std::size_t k = 0; k < trisplit::rib::kTeapotPatches; ++k) {
    for (int i = 0; i < 16; ++i) {
      const int n = trisplit::rib::teapot_patch(k)[i];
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
  for (int j = 0; j < 4; ++j) EXPECT_EQ(rim0[4 * j + 3], rim1[4 * j]);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rim0[12 + i], body0[i]);
}

TEST(Teapot, PlacedAsRenderersPlaceIt) {
  const Teapot t = teapot(16);
  ASSERT_EQ(t.trouble, "");
  ASSERT_EQ(t.grids.size(), 32u);
  Vec lo = {1e9, 1e9, 1e9}, hi = {-1e9, -1e9, -1e9};
  for (const Grid& g : t.grids) {
    EXPECT_EQ(g.nu, 8);
    EXPECT_EQ(g.nv, 8);
    EXPECT_EQ(g.row0, 0);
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
  EXPECT_GT(volume, 20);
  EXPECT_LT(volume, 30);
  // ... and each part faces away from the pot: the body outwards from the
  // axis, the lid up, the bottom down.
  for (std::size_t k = 0; k < t.grids.size(); ++k) {
    std::vector<Tri> part;
    grid_triangles(t.grids[k], part);
    for (const Tri& tri : part) {
      const Vec n = tri.normal(), c = tri.centre();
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
    const int n = std::max(1, (detail + 1) / 2);
    EXPECT_EQ(t.grids[0].nu, n) << detail;
    EXPECT_EQ(t.grids[31].nv, n) << detail;
  }
}

TEST(Teapot, ColoursOfEveryClass) {
  // Uniform: one a patch, named by the grid.
  std::vector<double> uniform(3 * 32);
  for (std::size_t k = 0; k < uniform.size(); ++k) uniform[k] = static_cast<double>(k);
  SurfaceColours cs{Class::uniform, uniform.data(), 32};
  Teapot t = teapot(4, cs);
  ASSERT_EQ(t.trouble, "");
  for (std::size_t k = 0; k < 32; ++k) EXPECT_EQ(t.grids[k].uniform, static_cast<std::int64_t>(k));
  // Varying: four a patch; a grid's corners are the colours given, named
  // across the whole teapot.
  std::vector<double> varying(3 * 128);
  for (std::size_t k = 0; k < varying.size(); ++k) varying[k] = static_cast<double>(k % 7);
  cs = {Class::varying, varying.data(), 128};
  t = teapot(4, cs);
  ASSERT_EQ(t.trouble, "");
  const Grid& g = t.grids[5];
  const std::size_t last = g.c_source.size() - 1;
  EXPECT_EQ(g.c_source[0], 20);
  EXPECT_EQ(g.c_source[last], 23);
  // Vertex: evaluated with the points, so colours equal to the control
  // points give each point its own place as its colour.
  std::vector<double> vertex(3 * 306);
  for (std::size_t k = 0; k < 306; ++k)
    for (std::size_t d = 0; d < 3; ++d) vertex[3 * k + d] = trisplit::rib::teapot_point(k)[d];
  cs = {Class::vertex, vertex.data(), 306};
  t = teapot(4, cs);
  ASSERT_EQ(t.trouble, "");
  for (const Grid& grid : t.grids) {
    ASSERT_EQ(grid.c.size(), grid.p.size());
    for (std::size_t k = 0; k < grid.p.size(); ++k) EXPECT_NEAR(grid.c[k], grid.p[k], 1e-12);
  }
}

TEST(Teapot, ColourProblemsComeBeforeAnyPatch) {
  const std::vector<double> three = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::vector<double> bad(3 * 32, 0.5);
  bad[3 * 20] = std::nan("");
  struct Bad {
    SurfaceColours cs;
    const char* words;
  };
  const Bad cases[] = {{{Class::uniform, three.data(), 3}, "32"},
                       {{Class::varying, three.data(), 3}, "128"},
                       {{Class::vertex, three.data(), 3}, "306"},
                       {{Class::uniform, bad.data(), 32}, "finite"}};
  for (const Bad& c : cases) {
    const Teapot t = teapot(4, c.cs);
    EXPECT_NE(t.trouble.find(c.words), std::string::npos) << t.trouble;
    EXPECT_EQ(t.trouble.rfind("Geometry: ", 0), 0u) << t.trouble;
    EXPECT_TRUE(t.grids.empty());
  }
}

}  // namespace
