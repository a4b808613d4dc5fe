/*
 * Runs subdivide() on small control meshes and checks the surface that comes back. A test builds a
 * Mesh, turns it into a SubdivisionInput, may add tags or colours, and passes it to run(), which
 * gathers the faces handed to its callback into a Result. That Result is judged by geometry
 * (closedness, signed volume, known positions), by counts, or by the exact text of the reported
 * problem. The input borrows the mesh's points by raw pointer, so the Mesh has to stay alive, with
 * its points unmoved, until run() returns.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "rib/subdivision.hpp"
#include "rib/surfaces.hpp"

namespace {

using trisplit::rib::SubdivisionFace;
using trisplit::rib::SubdivisionInput;
using CC = SubdivisionInput::ColourClass;
using P3 = std::array<double, 3>;

// A control mesh and what subdivision gave for it.
struct Mesh {
  // One corner count a face. `vertices` holds the corners of the faces end to end in the same
  // order, and `points` has three numbers a vertex.
  std::vector<int> nvertices;
  std::vector<int> vertices;
  std::vector<double> points;
  std::vector<double> colours;

  // The face lists are copied, so a test may change them in the input without touching the mesh.
  // The points are only pointed at: growing `points` afterwards can move them, and then both
  // `points` and `point_count` of the input must be set again.
  SubdivisionInput input(const char* scheme = "catmull-clark") const {
    SubdivisionInput in;
    in.scheme = scheme;
    in.nvertices = nvertices;
    in.vertices = vertices;
    in.points = points.data();
    in.point_count = points.size() / 3;
    return in;
  }
};

// What one call to subdivide() left: an empty `problem` means success. The faces carry the numbers
// run() made up, while `most` is taken from the mesh's numbers before that renaming.
struct Result {
  std::string problem;
  std::vector<SubdivisionFace> faces;
  std::vector<std::string> ignored;
  std::uint64_t most = 0;

  std::vector<int> face_list() const {
    std::vector<int> out;
    for (const SubdivisionFace& f : faces) out.push_back(f.face);
    return out;
  }
  std::size_t triangles() const {
    std::size_t n = 0;
    for (const SubdivisionFace& f : faces) n += f.triangles.size() / 3;
    return n;
  }
};

// The faces as they come, but for their numbers: a number the mesh gives
// back after a face (SubdivisionFace::done) names another point when it
// comes again, so each is named anew, uniquely, from 1 << 40 on (control
// vertices keep theirs); `most` is the largest number the mesh gave.
Result run(const SubdivisionInput& in, int detail = 16) {
  // `live` maps a number the mesh has in use to its unique name. An entry lasts from the first
  // face that shows the number until a face's `done` gives it back.
  Result r;
  std::map<std::uint64_t, std::uint64_t> live;
  std::uint64_t names = std::uint64_t{1} << 40;
  r.problem = trisplit::rib::subdivide(
      in, detail,
      [&](const SubdivisionFace& f) {
        // The callback gets a const face, so the numbers are rewritten in a copy.
        SubdivisionFace g = f;
        for (std::uint64_t& id : g.id) {
          r.most = std::max(r.most, id);
          if (id < in.point_count) continue;
          // emplace leaves an existing entry alone, so a point shared with an earlier face gets
          // the same name again, and `names` moves on only for a number not in use.
          auto [it, fresh] = live.emplace(id, names);
          if (fresh) ++names;
          id = it->second;
        }
        // Giving back comes after the renaming, since the numbers in `done` may still be used by
        // this very face. Each pair is a first number and a length: {100, 3} frees 100, 101 and
        // 102.
        for (const auto& [from, n] : f.done) {
          for (std::uint64_t k = 0; k < n; ++k) live.erase(from + k);
        }
        r.faces.push_back(std::move(g));
      },
      r.ignored);
  // A problem has to be found before the first face is handed out, so that a caller is not left
  // with part of a surface.
  if (!r.problem.empty()) {
    EXPECT_TRUE(r.faces.empty()) << r.problem;
  }
  return r;
}

// Appends one tag in the plain form, with two counts a tag in `nargs`: ints, then floats. The
// arguments of successive tags lie end to end, and the counts alone tell where each tag's begin. A
// hierarchical input needs a third count, for strings.
void add_tag(SubdivisionInput& in, const char* name, std::vector<int> ints,
             std::vector<double> floats) {
  in.tags.push_back(name);
  in.nargs.push_back(static_cast<int>(ints.size()));
  in.nargs.push_back(static_cast<int>(floats.size()));
  in.intargs.insert(in.intargs.end(), ints.begin(), ints.end());
  in.floatargs.insert(in.floatargs.end(), floats.begin(), floats.end());
}

P3 at(const std::vector<double>& v, std::size_t k) {
  return {v[3 * k], v[3 * k + 1], v[3 * k + 2]};
}

double distance(const P3& a, const P3& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                   (a[2] - b[2]) * (a[2] - b[2]));
}

// A grid of nx x ny quads over (nx+1) x (ny+1) points, or a torus of nx x ny
// quads over nx x ny points when `torus`.
Mesh grid(int nx, int ny, bool torus) {
  Mesh m;
  // A torus has no last row or column of its own: the points there are those of row or column 0.
  const int px = torus ? nx : nx + 1, py = torus ? ny : ny + 1;
  for (int j = 0; j < py; ++j) {
    for (int i = 0; i < px; ++i) {
      if (torus) {
        // The ring has radius 3 and the tube radius 1, with `a` going around the ring and `b`
        // around the tube.
        const double a = 2 * M_PI * i / nx, b = 2 * M_PI * j / ny;
        const double rr = 3 + std::cos(b);
        m.points.insert(m.points.end(), {rr * std::cos(a), rr * std::sin(a), std::sin(b)});
      } else {
        // The heights step through 0 to 0.4 so that the sheet is not flat: point (1, 0) gets 7 % 5
        // = 2, so 0.2.
        m.points.insert(m.points.end(), {double(i), double(j), 0.1 * ((i * 7 + j * 3) % 5)});
      }
    }
  }
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      // The remainders close the torus: with nx = 8, column 8 is column 0 again. In the open grid
      // x is at most nx, which is below px, so they change nothing.
      auto v = [&](int x, int y) { return (y % py) * px + (x % px); };
      m.nvertices.push_back(4);
      m.vertices.insert(m.vertices.end(), {v(i, j), v(i + 1, j), v(i + 1, j + 1), v(i, j + 1)});
    }
  }
  return m;
}

// The cube [-1, 1]^3, faces turning outward.
Mesh cube() {
  Mesh m;
  // Vertices 0 to 3 go around z = -1 and 4 to 7 around z = 1, each 4 above its partner. The faces
  // in order are bottom, top, y = -1, y = 1, x = 1 and x = -1; the tests rely on these numbers.
  m.points = {-1, -1, -1, 1, -1, -1, 1, 1, -1, -1, 1, -1, -1, -1, 1, 1, -1, 1, 1, 1, 1, -1, 1, 1};
  m.nvertices.assign(6, 4);
  m.vertices = {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 2, 3, 7, 6, 1, 2, 6, 5, 0, 4, 7, 3};
  return m;
}

// Shared points carry the same bits everywhere, and the surface is closed
// with every triangle turning the same way: each directed edge (by point
// numbers) is used once, and its reverse once.
void expect_closed(const Result& r) {
  // Points are matched by number alone, which works only because run() has given each point its
  // own name; with the mesh's reused numbers, two different points would seem to be one that
  // moved.
  std::map<std::uint64_t, P3> where;
  std::map<std::pair<std::uint64_t, std::uint64_t>, int> directed;
  for (const SubdivisionFace& f : r.faces) {
    // A failed ASSERT leaves this function only; the calling test goes on with its next check.
    ASSERT_EQ(f.p.size(), 3 * f.id.size());
    for (std::size_t k = 0; k < f.id.size(); ++k) {
      const P3 p = at(f.p, k);
      auto [it, fresh] = where.emplace(f.id[k], p);
      if (!fresh) {
        EXPECT_EQ(it->second, p) << "point " << f.id[k] << " differs in face " << f.face;
      }
    }
    for (std::size_t t = 0; t < f.triangles.size(); t += 3) {
      for (int e = 0; e < 3; ++e) {
        const auto a = f.id[static_cast<std::size_t>(f.triangles[t + static_cast<std::size_t>(e)])];
        const auto b =
            f.id[static_cast<std::size_t>(f.triangles[t + static_cast<std::size_t>((e + 1) % 3)])];
        // A triangle (a, b, c) counts a-b, b-c and c-a. A neighbour turning the same way crosses
        // the shared edge as b-a, so a flipped triangle shows up as a count of 2 on one direction
        // and a missing reverse.
        ++directed[{a, b}];
      }
    }
  }
  for (const auto& [e, n] : directed) {
    EXPECT_EQ(n, 1) << e.first << "-" << e.second;
    const auto back = directed.find({e.second, e.first});
    EXPECT_TRUE(back != directed.end() && back->second == 1) << e.first << "-" << e.second;
  }
}

// Adds up the tetrahedra from the origin to each triangle, a sixth of the determinant of its
// corners. Over a closed surface the parts outside cancel, leaving the volume: positive when the
// triangles turn counterclockwise seen from outside, negative when they turn the other way.
double signed_volume(const Result& r) {
  double v = 0;
  for (const SubdivisionFace& f : r.faces) {
    for (std::size_t t = 0; t < f.triangles.size(); t += 3) {
      const P3 a = at(f.p, static_cast<std::size_t>(f.triangles[t]));
      const P3 b = at(f.p, static_cast<std::size_t>(f.triangles[t + 1]));
      const P3 c = at(f.p, static_cast<std::size_t>(f.triangles[t + 2]));
      v += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
            a[2] * (b[0] * c[1] - b[1] * c[0])) /
           6;
    }
  }
  return v;
}

TEST(Subdivision, PeriodicTorusIsTheBSplinePatchMesh) {
  const Mesh m = grid(8, 8, true);
  const Result r = run(m.input(), 16);
  ASSERT_EQ(r.problem, "");
  ASSERT_EQ(r.faces.size(), 64u);
  // At detail 16 a side is cut in 4, so each of the 64 quads gives 4 x 4 cells of two triangles,
  // 32 in all.
  EXPECT_EQ(r.triangles(), 64u * 32u);
  expect_closed(r);

  // The same points as a periodic bicubic b-spline patch mesh, 4 x 4 cells
  // a patch as R = 4 gives a face.
  std::vector<double> pw;
  // The patch mesh takes homogeneous points, hence a weight of 1 after each x, y, z.
  for (std::size_t k = 0; k < m.points.size() / 3; ++k) {
    pw.insert(pw.end(), {m.points[3 * k], m.points[3 * k + 1], m.points[3 * k + 2], 1.0});
  }
  trisplit::rib::Basis b{};
  ASSERT_TRUE(trisplit::rib::named_basis("b-spline", b));
  std::vector<P3> patch;
  const std::string err =
      trisplit::rib::patch_mesh("bicubic", 8, "periodic", 8, "periodic", b, b, pw.data(), 64, 8, {},
                                [&](const trisplit::rib::Grid& g) {
                                  EXPECT_EQ(g.nu, 4);
                                  for (std::size_t k = 0; k < g.p.size() / 3; ++k)
                                    patch.push_back(at(g.p, k));
                                });
  ASSERT_EQ(err, "");
  // Every point of one is a point of the other.
  std::vector<P3> sub;
  for (const SubdivisionFace& f : r.faces) {
    for (std::size_t k = 0; k < f.id.size(); ++k) sub.push_back(at(f.p, k));
  }
  // The largest distance from a point of `from` to its nearest point of `in`. Comparing as sets
  // avoids having to match face numbers and corner order with patch numbers and parameter
  // directions.
  auto covered = [](const std::vector<P3>& from, const std::vector<P3>& in) {
    double worst = 0;
    for (const P3& p : from) {
      double best = 1e300;
      for (const P3& q : in) best = std::min(best, distance(p, q));
      worst = std::max(worst, best);
    }
    return worst;
  };
  // Both directions are needed: one alone would pass if one surface covered just a part of the
  // other.
  EXPECT_LT(covered(sub, patch), 1e-5);
  EXPECT_LT(covered(patch, sub), 1e-5);
}

TEST(Subdivision, SmoothCubeIsClosedAndOutward) {
  const Mesh m = cube();
  const Result r = run(m.input());
  ASSERT_EQ(r.problem, "");
  ASSERT_EQ(r.faces.size(), 6u);
  expect_closed(r);
  // More than 0 means outward triangles. The smooth surface stays inside the hull of its control
  // points, so it has to hold less than the cube's 2 x 2 x 2 = 8.
  EXPECT_GT(signed_volume(r), 0.5);
  EXPECT_LT(signed_volume(r), 8.0);
}

// A face's own points and an edge's are numbered again once no later face
// names them: a writer keeps a slot for each number, and a mesh at a high
// detail must not make it keep one for every point of the mesh.
TEST(Subdivision, NumbersAreGivenBackAndStayFew) {
  const Mesh m = grid(30, 30, true);
  const Result r = run(m.input(), 32);
  ASSERT_EQ(r.problem, "");
  expect_closed(r);
  std::size_t points = 0;
  // Points on shared edges count once for each face that has them. With 8 cells a side, 900 faces
  // of 9 x 9 points make 72,900, and the bound below is then 3,645.
  for (const SubdivisionFace& f : r.faces) points += f.id.size();
  EXPECT_GT(points, 50000u);
  // The control vertices, one face's own points and a front of edges: a
  // few thousand numbers for some 70,000 points.
  EXPECT_LT(r.most, points / 20);
}

TEST(Subdivision, MixedFacesAreClosed) {
  // A cube whose top is split into a triangle and a pentagon (a point in the
  // middle of one top edge).
  Mesh m = cube();
  m.points.insert(m.points.end(), {0, -1, 1});  // 8: middle of edge 4-5
  // Bottom, top triangle, top quad, front pentagon, back, right, left.
  m.nvertices = {4, 3, 4, 5, 4, 4, 4};
  // Vertex 8 has to be listed by the front face too. If the front kept the plain edge 4-5, the
  // top's edges 4-8 and 8-5 would have no partner and the surface would be open along them.
  m.vertices = {0, 3, 2, 1, 4, 8, 7, 8, 5, 6, 7, 0, 1, 5, 8, 4, 2, 3, 7, 6, 1, 2, 6, 5, 0, 4, 7, 3};
  // These details cut a side into 1, 2 and 4, so triangles, quads and the pentagon also have to
  // meet along shared edges without any cut.
  for (const int detail : {1, 5, 16}) {
    const Result r = run(m.input(), detail);
    ASSERT_EQ(r.problem, "");
    ASSERT_EQ(r.faces.size(), 7u);
    expect_closed(r);
    EXPECT_GT(signed_volume(r), 0.5);
  }
}

TEST(Subdivision, SharpCubeKeepsItsPointsOnTheCube) {
  const Mesh m = cube();
  SubdivisionInput in = m.input();
  const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                            {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  // OpenSubdiv takes a sharpness of 10 or more as infinitely sharp, so these edges are not rounded
  // at any level and the limit surface is the cube itself.
  for (const auto& e : edges) add_tag(in, "crease", {e[0], e[1]}, {10});
  // One sharpness serves all eight vertices; the other accepted form gives one for each vertex.
  add_tag(in, "corner", {0, 1, 2, 3, 4, 5, 6, 7}, {20});
  const Result r = run(in);
  ASSERT_EQ(r.problem, "");
  ASSERT_EQ(r.faces.size(), 6u);
  expect_closed(r);
  for (const SubdivisionFace& f : r.faces) {
    // Each face stays in its own plane of the cube.
    const int* fv = &m.vertices[4 * static_cast<std::size_t>(f.face)];
    // Corners 0 and 2 of a quad lie across its diagonal, so on a cube face they differ along both
    // directions in the plane and agree only along its normal. Face 0 has vertices 0 (-1, -1, -1)
    // and 2 (1, 1, -1), which agree in z: axis 2, plane -1.
    int axis = -1;
    for (int d = 0; d < 3; ++d) {
      if (m.points[static_cast<std::size_t>(3 * fv[0] + d)] ==
          m.points[static_cast<std::size_t>(3 * fv[2] + d)]) {
        axis = d;
      }
    }
    ASSERT_GE(axis, 0);
    const double plane = m.points[static_cast<std::size_t>(3 * fv[0] + axis)];
    for (std::size_t k = 0; k < f.id.size(); ++k) {
      EXPECT_NEAR(f.p[3 * k + static_cast<std::size_t>(axis)], plane, 1e-12) << f.face;
      for (std::size_t d = 0; d < 3; ++d) EXPECT_LE(std::abs(f.p[3 * k + d]), 1 + 1e-12);
    }
  }
  EXPECT_NEAR(signed_volume(r), 8.0, 1e-9);
}

TEST(Subdivision, HoleLeavesItsFaceOut) {
  const Mesh m = cube();
  SubdivisionInput in = m.input();
  add_tag(in, "hole", {2}, {});
  const Result r = run(in);
  ASSERT_EQ(r.problem, "");
  // The other faces keep the numbers they had in the input; they do not close up over the hole.
  EXPECT_EQ(r.face_list(), (std::vector<int>{0, 1, 3, 4, 5}));
}

TEST(Subdivision, InterpolateBoundary) {
  const Mesh m = grid(3, 3, false);
  const std::vector<int> all{0, 1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    int tag;  // -1: no tag, -2: the tag with no int
    std::vector<int> faces;
    bool corner_kept;  // the grid's corner point is the control point
  };
  // Without boundary interpolation only face 4, the middle one of the 3 x 3, touches no boundary
  // edge and is given. The tag without an int acts as 1, which keeps corners sharp; 2 gives every
  // face as well but rounds the corners.
  const Case cases[] = {
      {-1, {4}, false}, {0, {4}, false}, {-2, all, true}, {1, all, true}, {2, all, false}};
  for (const Case& c : cases) {
    SubdivisionInput in = m.input();
    if (c.tag == -2) add_tag(in, "interpolateboundary", {}, {});
    if (c.tag >= 0) add_tag(in, "interpolateboundary", {c.tag}, {});
    const Result r = run(in);
    ASSERT_EQ(r.problem, "") << c.tag;
    EXPECT_EQ(r.face_list(), c.faces) << c.tag;
    // The other cases hold face 4 alone, which does not have control point 0.
    if (c.faces.size() != 9) continue;
    // Face 0's first corner is control point 0.
    const P3 corner = at(r.faces[0].p, 0);
    // The number says which control vertex a point belongs to, not that it lies there: with tag 2
    // it is still 0 although the point has moved off the corner.
    EXPECT_EQ(r.faces[0].id[0], 0u);
    EXPECT_EQ(distance(corner, at(m.points, 0)) < 1e-12, c.corner_kept) << c.tag;
  }
}

TEST(Subdivision, LoopOctahedron) {
  Mesh m;
  m.points = {1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1};
  m.nvertices.assign(8, 3);
  m.vertices = {0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5};
  for (const int detail : {1, 8, 16}) {
    const Result r = run(m.input("loop"), detail);
    ASSERT_EQ(r.problem, "");
    ASSERT_EQ(r.faces.size(), 8u);
    const std::size_t rate = static_cast<std::size_t>(trisplit::rib::subdivision_rate(detail));
    // A triangle cut `rate` times a side gives rate x rate triangles, half of what a quad gives,
    // with three indices each.
    for (const SubdivisionFace& f : r.faces) EXPECT_EQ(f.triangles.size(), 3 * rate * rate);
    expect_closed(r);
    EXPECT_GT(signed_volume(r), 0.1);
  }
}

TEST(Subdivision, BilinearPointsLieOnBilinearPatches) {
  // Two bent quads side by side and an open boundary: a bilinear surface
  // keeps every face.
  Mesh m;
  m.points = {0, 0, 0, 1, 0, 1, 2, 0, 0, 0, 1, 1, 1, 1, 0, 2, 1, 2};
  m.nvertices = {4, 4};
  m.vertices = {0, 1, 4, 3, 1, 2, 5, 4};
  // No tag is added here, yet both faces are expected although each one touches the boundary,
  // unlike the open grid under catmull-clark.
  const Result r = run(m.input("bilinear"), 16);
  ASSERT_EQ(r.problem, "");
  ASSERT_EQ(r.faces.size(), 2u);
  for (const SubdivisionFace& f : r.faces) {
    const int* fv = &m.vertices[4 * static_cast<std::size_t>(f.face)];
    EXPECT_EQ(f.triangles.size(), 3u * 32u);
    // Every point is the bilinear patch at some (i/4, j/4), and all 25 are there.
    std::set<std::pair<int, int>> seen;
    for (std::size_t k = 0; k < f.id.size(); ++k) {
      const P3 p = at(f.p, k);
      bool found = false;
      for (int i = 0; i <= 4 && !found; ++i) {
        for (int j = 0; j <= 4 && !found; ++j) {
          const double u = i / 4.0, v = j / 4.0;
          P3 q;
          for (std::size_t d = 0; d < 3; ++d) {
            const auto corner = [&](int c) {
              return m.points[3 * static_cast<std::size_t>(fv[c]) + d];
            };
            // Corners 0 to 3 sit at (u, v) = (0, 0), (1, 0), (1, 1) and (0, 1), and the weights
            // add up to 1. In the middle of face 0 the heights 0, 1, 0, 1 give 0.5.
            q[d] = (1 - u) * (1 - v) * corner(0) + u * (1 - v) * corner(1) + u * v * corner(2) +
                   (1 - u) * v * corner(3);
          }
          if (distance(p, q) < 1e-12) {
            found = true;
            seen.insert({i, j});
          }
        }
      }
      EXPECT_TRUE(found) << p[0] << " " << p[1] << " " << p[2];
    }
    // The set drops repeats, so 25 different entries prove that no grid point is missing.
    EXPECT_EQ(seen.size(), 25u);
  }
}

TEST(Subdivision, Colours) {
  const Mesh m = cube();
  // Constant and uniform: an index, no colours a point.
  {
    std::vector<double> one{1, 0, 0};
    SubdivisionInput in = m.input();
    in.cs_class = CC::constant;
    in.cs = one.data();
    in.cs_count = 1;
    const Result r = run(in);
    ASSERT_EQ(r.problem, "");
    for (const SubdivisionFace& f : r.faces) {
      // `uniform` is an index into the caller's colours: 0 for a single colour, the input's face
      // number for one a face, and -1 when the colours come point by point in `c`.
      EXPECT_EQ(f.uniform, 0);
      EXPECT_TRUE(f.c.empty());
    }
  }
  {
    std::vector<double> six(18, 0.5);
    SubdivisionInput in = m.input();
    // With face 1 left out, the second face delivered is face 2. An index counted over the
    // delivered faces would give 1 there and fail.
    add_tag(in, "hole", {1}, {});
    in.cs_class = CC::uniform;
    in.cs = six.data();
    in.cs_count = 6;
    const Result r = run(in);
    ASSERT_EQ(r.problem, "");
    for (const SubdivisionFace& f : r.faces) {
      EXPECT_EQ(f.uniform, f.face);
      EXPECT_TRUE(f.c.empty());
    }
  }
  // Vertex: evaluated as "P" is, so colours equal to the points come out as
  // the points.
  {
    SubdivisionInput in = m.input();
    in.cs_class = CC::vertex;
    in.cs = m.points.data();
    in.cs_count = 8;
    const Result r = run(in);
    ASSERT_EQ(r.problem, "");
    for (const SubdivisionFace& f : r.faces) {
      ASSERT_EQ(f.c.size(), f.p.size());
      EXPECT_EQ(f.uniform, -1);
      for (std::size_t k = 0; k < f.p.size(); ++k) EXPECT_NEAR(f.c[k], f.p[k], 1e-12);
    }
  }
  // Varying: linear across the face; with colours equal to the points, the
  // face's corners get its control points and its middle their average.
  {
    SubdivisionInput in = m.input();
    in.cs_class = CC::varying;
    in.cs = m.points.data();
    in.cs_count = 8;
    const Result r = run(in, 8);  // R = 2: the middle is a point
    ASSERT_EQ(r.problem, "");
    for (const SubdivisionFace& f : r.faces) {
      ASSERT_EQ(f.c.size(), f.p.size());
      for (std::size_t k = 0; k < f.id.size(); ++k) {
        const P3 c = at(f.c, k);
        // A number below 8 is a control vertex, so its colour must be the given one exactly, even
        // though the smooth surface has moved the point itself.
        if (f.id[k] < 8) {
          EXPECT_EQ(c, at(m.points, f.id[k]));
        } else {
          // On the cube's face: one coordinate stays at +-1, the others in it.
          int outer = 0;
          // The middle of an edge has two coordinates at +-1 and the middle of the face has one,
          // so the test asks for at least one.
          for (double x : c) outer += std::abs(x) == 1;
          EXPECT_GE(outer, 1);
        }
      }
    }
  }
  // Facevarying: each face vertex its own colour; a face's corners take
  // its own, the same control point differs from face to face.
  {
    std::vector<double> fv;
    // The first component is the position in `vertices`, so no two colours are alike and a mix-up
    // shows. Vertex 0 stands at positions 0, 8 and 20, and so has a different colour in faces 0, 2
    // and 5.
    for (std::size_t k = 0; k < m.vertices.size(); ++k) {
      fv.insert(fv.end(), {double(k), double(k % 4), 0.25});
    }
    SubdivisionInput in = m.input();
    in.cs_class = CC::facevarying;
    in.cs = fv.data();
    in.cs_count = 24;
    const Result r = run(in, 8);
    ASSERT_EQ(r.problem, "");
    ASSERT_EQ(r.faces.size(), 6u);
    for (const SubdivisionFace& f : r.faces) {
      ASSERT_EQ(f.c.size(), f.p.size());
      // The average of the face's four colours, which a linear spread puts at its middle. Face 1
      // has positions 4 to 7, giving (5.5, 1.5, 0.25).
      double sum[3] = {0, 0, 0};
      for (int i = 0; i < 4; ++i) {
        for (int d = 0; d < 3; ++d)
          sum[d] += fv[static_cast<std::size_t>(3 * (4 * f.face + i) + d)] / 4;
      }
      bool middle = false;
      for (std::size_t k = 0; k < f.id.size(); ++k) {
        const P3 c = at(f.c, k);
        if (f.id[k] < 8) {
          // Finds which corner of this face the control vertex is. The search has no bound of its
          // own: it relies on a delivered face naming only control vertices from its own four
          // corners.
          int i = 0;
          while (m.vertices[static_cast<std::size_t>(4 * f.face + i)] != int(f.id[k])) ++i;
          EXPECT_EQ(c, at(fv, static_cast<std::size_t>(4 * f.face + i)));
        }
        if (std::abs(c[0] - sum[0]) < 1e-12 && std::abs(c[1] - sum[1]) < 1e-12) middle = true;
      }
      EXPECT_TRUE(middle) << f.face;
    }
  }
}

TEST(Subdivision, DetailRule) {
  const Mesh m = cube();
  Mesh tri;
  tri.points = {1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1};
  tri.nvertices.assign(8, 3);
  tri.vertices = {0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5};
  // Pairs of detail and cuts a side: a quarter of the detail, rounded up, so 4 gives 1 and 5
  // already gives 2. At 1024 each quad makes 2 x 256 x 256 = 131,072 triangles.
  const std::pair<int, std::size_t> rule[] = {{1, 1}, {4, 1}, {5, 2}, {16, 4}, {1024, 256}};
  for (const auto& [detail, rate] : rule) {
    EXPECT_EQ(trisplit::rib::subdivision_rate(detail), int(rate));
    const Result quads = run(m.input(), detail);
    ASSERT_EQ(quads.problem, "");
    for (const SubdivisionFace& f : quads.faces) {
      EXPECT_EQ(f.triangles.size() / 3, 2 * rate * rate) << detail;
    }
    const Result loop = run(tri.input("loop"), detail);
    ASSERT_EQ(loop.problem, "");
    for (const SubdivisionFace& f : loop.faces) {
      EXPECT_EQ(f.triangles.size() / 3, rate * rate) << detail;
    }
  }
}

TEST(Subdivision, TagsWithoutEffectAndPassedOver) {
  const Mesh m = cube();
  SubdivisionInput in = m.input();
  in.hierarchical = true;
  // The hierarchical counterpart of add_tag(): three counts a tag, in the order ints, floats,
  // strings.
  auto tag3 = [&](const char* name, std::vector<int> ints, std::vector<double> floats,
                  std::vector<std::string_view> strings) {
    in.tags.push_back(name);
    in.nargs.insert(in.nargs.end(), {int(ints.size()), int(floats.size()), int(strings.size())});
    in.intargs.insert(in.intargs.end(), ints.begin(), ints.end());
    in.floatargs.insert(in.floatargs.end(), floats.begin(), floats.end());
    in.stringargs.insert(in.stringargs.end(), strings.begin(), strings.end());
  };
  // A tag that is passed over still owns its arguments. These two ints have to be stepped over, or
  // the next tag would read the 1 here in place of its own.
  tag3("stitch", {1, 2}, {}, {});
  tag3("facevaryinginterpolateboundary", {1}, {}, {});
  tag3("facevaryingpropagatecorners", {1}, {}, {});
  tag3("creasemethod", {}, {}, {"chaikin"});
  tag3("smoothtriangles", {1}, {}, {});
  tag3("stitch", {}, {0.5}, {"x"});
  const Result r = run(in);
  ASSERT_EQ(r.problem, "");
  EXPECT_EQ(r.faces.size(), 6u);
  // One entry for each time a tag is passed over, so the same name may come twice. The other tags
  // are accepted without being listed.
  EXPECT_EQ(r.ignored, (std::vector<std::string>{"stitch", "stitch"}));
}

TEST(Subdivision, Problems) {
  // One way to spoil a good cube and the exact message it must give. `change` also gets the mesh,
  // because a case that adds a point must grow the mesh's storage and then point the input at it
  // again.
  struct Case {
    const char* name;
    void (*change)(Mesh&, SubdivisionInput&);
    const char* message;
  };
  // Static because the functions in the table are plain pointers, and a lambda turned into one
  // cannot capture a local.
  static std::vector<double> colours(3 * 8, 0.5);
  const Case cases[] = {
      {"scheme", [](Mesh&, SubdivisionInput& in) { in.scheme = "doo-sabin"; },
       "SubdivisionMesh: unknown scheme \"doo-sabin\" (catmull-clark, loop, bilinear)"},
      {"short face", [](Mesh&, SubdivisionInput& in) { in.nvertices = {4, 4, 4, 4, 4, 2, 2}; },
       "SubdivisionMesh: face 5 has 2 vertices; a face needs 3 or more"},
      {"counts", [](Mesh&, SubdivisionInput& in) { in.vertices.pop_back(); },
       "SubdivisionMesh: nvertices adds up to 24 vertices, but vertices has 23"},
      {"index", [](Mesh&, SubdivisionInput& in) { in.vertices[3] = 8; },
       "SubdivisionMesh: vertex index 8 is out of range (\"P\" has 8 points)"},
      {"negative index", [](Mesh&, SubdivisionInput& in) { in.vertices[3] = -1; },
       "SubdivisionMesh: vertex index -1 is out of range (\"P\" has 8 points)"},
      {"loop quads", [](Mesh&, SubdivisionInput& in) { in.scheme = "loop"; },
       "SubdivisionMesh: face 0 has 4 vertices; the loop scheme takes triangles only"},
      {"nargs length",
       [](Mesh&, SubdivisionInput& in) {
         add_tag(in, "crease", {0, 1}, {2});
         // Leaves the int count without its float count: one number where one tag needs two.
         in.nargs.pop_back();
       },
       "SubdivisionMesh: nargs has 1 numbers; 1 tags need 2"},
      {"intargs short",
       [](Mesh&, SubdivisionInput& in) {
         add_tag(in, "crease", {0, 1}, {2});
         in.intargs.pop_back();
       },
       "SubdivisionMesh: the tags' counts in nargs add up to 2 intargs, which has 1"},
      {"floatargs long",
       [](Mesh&, SubdivisionInput& in) {
         add_tag(in, "crease", {0, 1}, {2});
         in.floatargs.push_back(1);
       },
       "SubdivisionMesh: the tags' counts in nargs add up to 1 floatargs, which has 2"},
      {"negative count",
       [](Mesh&, SubdivisionInput& in) {
         add_tag(in, "hole", {}, {});
         in.nargs[0] = -1;
       },
       "SubdivisionMesh: nargs has a negative count for \"hole\""},
      {"crease not an edge",
       [](Mesh&, SubdivisionInput& in) {
         // A crease is a chain of vertices, each neighbouring pair an edge. 0-1 is one, but 1 and
         // 6 lie across the diagonal of face {1, 2, 6, 5}.
         add_tag(in, "crease", {0, 1, 6}, {2});
       },
       "SubdivisionMesh: \"crease\" runs from vertex 1 to 6, which is not an edge"},
      {"crease sharpness",
       [](Mesh&, SubdivisionInput& in) {
         add_tag(in, "crease", {0, 1}, {-1});
       },
       "SubdivisionMesh: \"crease\" has sharpness -1.000000; a sharpness is 0 or more"},
      {"crease two sharpnesses",
       [](Mesh&, SubdivisionInput& in) {
         add_tag(in, "crease", {0, 1}, {1, 2});
       },
       "SubdivisionMesh: \"crease\" needs one sharpness, got 2"},
      {"crease one vertex", [](Mesh&, SubdivisionInput& in) { add_tag(in, "crease", {0}, {1}); },
       "SubdivisionMesh: \"crease\" needs 2 or more vertices, got 1"},
      {"crease vertex",
       [](Mesh&, SubdivisionInput& in) {
         add_tag(in, "crease", {0, 9}, {1});
       },
       "SubdivisionMesh: \"crease\" vertex 9 is out of range"},
      {"corner sharpness",
       [](Mesh&, SubdivisionInput& in) {
         // One sharpness for each vertex is allowed, and each is checked, not just the first.
         add_tag(in, "corner", {0, 1}, {1, -2});
       },
       "SubdivisionMesh: \"corner\" has sharpness -2.000000; a sharpness is 0 or more"},
      {"corner counts",
       [](Mesh&, SubdivisionInput& in) {
         add_tag(in, "corner", {0, 1, 2}, {1, 2});
       },
       "SubdivisionMesh: \"corner\" needs one sharpness or one a vertex (3), got 2"},
      {"hole face", [](Mesh&, SubdivisionInput& in) { add_tag(in, "hole", {6}, {}); },
       "SubdivisionMesh: \"hole\" face 6 is out of range (6 faces)"},
      {"interpolateboundary",
       [](Mesh&, SubdivisionInput& in) { add_tag(in, "interpolateboundary", {3}, {}); },
       "SubdivisionMesh: \"interpolateboundary\" 3 (it takes 0, 1 or 2)"},
      {"creasemethod without a string",
       [](Mesh&, SubdivisionInput& in) { add_tag(in, "creasemethod", {}, {}); },
       "SubdivisionMesh: \"creasemethod\" needs one string, got 0"},
      {"colour count",
       [](Mesh&, SubdivisionInput& in) {
         in.cs_class = CC::facevarying;
         in.cs = colours.data();
         // Eight would do for one colour a vertex, but facevarying wants one for each of the 24
         // face corners.
         in.cs_count = 8;
       },
       "SubdivisionMesh: \"Cs\" has 8 colours; facevarying needs 24"},
      {"vertex twice", [](Mesh&, SubdivisionInput& in) { in.vertices[2] = in.vertices[0]; },
       "SubdivisionMesh: face 0 has vertex 0 twice"},
      {"edge of three faces",
       [](Mesh& m, SubdivisionInput& in) {
         // The new triangle hangs on edge 0-1, which the bottom and the y = -1 face already share.
         // Growing the points can move them, so the input's pointer and count are set again.
         m.points.insert(m.points.end(), {0, -2, -2});
         in.points = m.points.data();
         in.point_count = 9;
         in.nvertices.push_back(3);
         in.vertices.insert(in.vertices.end(), {0, 1, 8});
       },
       "SubdivisionMesh: the surface is not manifold at vertex 0 (OpenSubdiv cannot evaluate it)"},
      {"crease at a vertex of two faces",
       [](Mesh& m, SubdivisionInput& in) {
         // Vertex 8 in the middle of edge 4-5, in the top and front faces only.
         m.points.insert(m.points.end(), {0, -1, 1});
         in.points = m.points.data();
         in.point_count = 9;
         // The top is left whole as a pentagon, so vertex 8 is in two faces; in
         // MixedFacesAreClosed the split top gives it a third.
         in.nvertices = {4, 5, 5, 4, 4, 4};
         in.vertices = {0, 3, 2, 1, 4, 8, 5, 6, 7, 0, 1, 5, 8,
                        4, 2, 3, 7, 6, 1, 2, 6, 5, 0, 4, 7, 3};
         add_tag(in, "crease", {4, 8}, {2});
       },
       "SubdivisionMesh: a crease reaches vertex 8, which has only two faces (OpenSubdiv cannot "
       "evaluate it)"},
      {"hierarchical name",
       [](Mesh&, SubdivisionInput& in) {
         // The flag changes both the name at the start of the message and the count needed for
         // each tag, from two to three.
         in.hierarchical = true;
         add_tag(in, "hole", {0}, {});
       },
       "HierarchicalSubdivisionMesh: nargs has 2 numbers; 1 tags need 3"},
  };
  for (const Case& c : cases) {
    // A fresh cube for each case, so that one change cannot hide or cause the next problem.
    Mesh m = cube();
    SubdivisionInput in = m.input();
    c.change(m, in);
    const Result r = run(in);
    EXPECT_EQ(r.problem, c.message) << c.name;
  }
}

// A prism over an n-gon: two faces of n corners, n quads around.
Mesh prism(int n) {
  Mesh m;
  for (int z = 0; z < 2; ++z) {
    for (int i = 0; i < n; ++i) {
      m.points.insert(m.points.end(),
                      {std::cos(2 * M_PI * i / n), std::sin(2 * M_PI * i / n), double(z)});
    }
  }
  m.nvertices = {n, n};
  // The bottom runs backwards so that it faces down while the top, running forwards, faces up; the
  // side quads then meet both with opposite edges. Each vertex is in just three faces, so only the
  // size of the two n-gons grows with n.
  for (int i = n - 1; i >= 0; --i) m.vertices.push_back(i);
  for (int i = 0; i < n; ++i) m.vertices.push_back(n + i);
  for (int i = 0; i < n; ++i) {
    m.nvertices.push_back(4);
    m.vertices.insert(m.vertices.end(), {i, (i + 1) % n, n + (i + 1) % n, n + i});
  }
  return m;
}

// Two cones over one ring of n points: vertices 0 and 1 are each in n
// triangles.
Mesh double_cone(int n) {
  Mesh m;
  // The tips come first, so the ring starts at vertex 2 and the tips stay 0 and 1 for any n.
  m.points = {0, 0, 1, 0, 0, -1};
  for (int i = 0; i < n; ++i) {
    m.points.insert(m.points.end(), {std::cos(2 * M_PI * i / n), std::sin(2 * M_PI * i / n), 0});
  }
  for (int i = 0; i < n; ++i) {
    const int a = 2 + i, b = 2 + (i + 1) % n;
    m.nvertices.insert(m.nvertices.end(), {3, 3});
    // The second triangle takes the ring edge the other way around, as two faces turning alike
    // must. Ring vertices are in four faces whatever n is, so only the tips' count grows.
    m.vertices.insert(m.vertices.end(), {0, a, b, 1, b, a});
  }
  return m;
}

// An open disk: vertex 0 in `petals` faces of `size` corners each, so that
// the faces around each petal's corners have petals x size corners.
Mesh flower(int petals, int size) {
  Mesh m;
  m.points = {0, 0, 0};
  // The inner ring goes in first, so vertices 1 to `petals` are known before any petal is built.
  // Neighbouring petals share them; the points further out belong to one petal each.
  for (int i = 0; i < petals; ++i) {
    const double a = 2 * M_PI * i / petals;
    m.points.insert(m.points.end(), {std::cos(a), std::sin(a), 0});
  }
  for (int i = 0; i < petals; ++i) {
    m.nvertices.push_back(size);
    m.vertices.insert(m.vertices.end(), {0, 1 + i});
    // Vertex 0 and two ring vertices make three corners, leaving size - 3 for the outer arc;
    // `size` must be at least 3.
    for (int k = 0; k < size - 3; ++k) {
      // Spreads the outer points strictly between the petal's two ring vertices. For size 64, k
      // runs from 0 to 60 and the fraction from 1/62 to 61/62, so a petal does not run into the
      // next.
      const double a = 2 * M_PI * (i + (k + 1.0) / (size - 2)) / petals;
      m.points.insert(m.points.end(), {2 * std::cos(a), 2 * std::sin(a), 0});
      m.vertices.push_back(static_cast<int>(m.points.size() / 3) - 1);
    }
    m.vertices.push_back(1 + (i + 1) % petals);
  }
  return m;
}

// Past these OpenSubdiv's time and memory grow steeply (a face of 12,000
// corners threw std::length_error from inside it): smooth meshes are held to
// them, each the mesh's problem; at the bound a mesh converts. Bilinear
// meshes build no patch tables and go to OpenSubdiv's own limit.
TEST(Subdivision, BoundsOnFacesAndVertices) {
  // An empty `problem` means the mesh must convert. `boundary` asks for the interpolateboundary
  // tag, without which the petals, each touching the open rim, would be left out.
  struct Case {
    const char* name;
    Mesh mesh;
    const char* scheme;
    bool boundary;
    const char* problem;
  };
  Mesh fan;  // one vertex in 70000 triangles
  const int n = 70000;
  // The points are all zero, since this mesh is to be refused for how its faces connect, not for
  // where they lie. Vertices 0 to n form the rim and n + 1 is the centre.
  fan.points.assign(3 * (n + 2), 0.0);
  for (int k = 0; k < n; ++k) {
    fan.nvertices.push_back(3);
    fan.vertices.insert(fan.vertices.end(), {n + 1, k, k + 1});
  }
  // Each bound is tried at its last allowed value and just past it: 64 and 65 corners, 64 and 65
  // faces, 16 x 64 = 1024 and 17 x 61 = 1037 corners around a face.
  const Case cases[] = {
      {"64-gon", prism(64), "catmull-clark", false, ""},
      {"65-gon", prism(65), "catmull-clark", false,
       "SubdivisionMesh: face 0 has 65 vertices, more than 64"},
      {"bilinear 200-gon", prism(200), "bilinear", false, ""},
      {"valence 64", double_cone(64), "catmull-clark", false, ""},
      {"valence 65", double_cone(65), "catmull-clark", false,
       "SubdivisionMesh: vertex 0 is in more than 64 faces"},
      {"loop valence 64", double_cone(64), "loop", false, ""},
      {"loop valence 65", double_cone(65), "loop", false,
       "SubdivisionMesh: vertex 0 is in more than 64 faces"},
      {"bilinear valence 200", double_cone(200), "bilinear", false, ""},
      {"bilinear valence 70000", fan, "bilinear", false,
       "SubdivisionMesh: vertex 70001 is in more than 65535 faces"},
      {"flower of 1024 corners", flower(16, 64), "catmull-clark", true, ""},
      {"flower of 1037 corners", flower(17, 61), "catmull-clark", true,
       "SubdivisionMesh: the faces around face 0's corners have more than 1024 corners"},
  };
  for (const Case& c : cases) {
    SubdivisionInput in = c.mesh.input(c.scheme);
    if (c.boundary) add_tag(in, "interpolateboundary", {}, {});
    // Detail 4 leaves the sides uncut, so even the large meshes give few triangles.
    const Result r = run(in, 4);
    EXPECT_EQ(r.problem, c.problem) << c.name;
    if (*c.problem == '\0') {
      EXPECT_EQ(r.faces.size(), c.mesh.nvertices.size()) << c.name;
    }
  }
}

// Random small meshes, however broken, give either faces or a problem.
TEST(Subdivision, RandomMeshesNeverCrash) {
  // A fixed seed makes a failure repeat. std::shuffle may order differently in another standard
  // library, so the meshes are not the same everywhere.
  std::mt19937 rng(17);
  const char* schemes[] = {"catmull-clark", "loop", "bilinear"};
  int converted = 0, refused = 0;
  for (int round = 0; round < 3000; ++round) {
    Mesh m;
    int npoints = 1 + static_cast<int>(rng() % 12);
    int nfaces = 1 + static_cast<int>(rng() % 8);
    if (rng() % 2) {
      // A small grid or torus, a vertex changed now and then.
      const int nx = 1 + static_cast<int>(rng() % 4), ny = 1 + static_cast<int>(rng() % 4);
      // A torus needs three or more quads each way: with one, a quad would name the same vertex
      // twice, and with two, four faces would share an edge.
      m = grid(nx, ny, nx > 2 && ny > 2 && rng() % 2);
      if (rng() % 4 == 0) {
        m.vertices[rng() % m.vertices.size()] = static_cast<int>(rng() % (m.points.size() / 3));
      }
      npoints = static_cast<int>(m.points.size() / 3);
      // Zero faces switches off the two loops below, which make the random kind of mesh.
      nfaces = 0;
    }
    for (int k = 0; k < 3 * npoints && nfaces > 0; ++k) m.points.push_back(double(rng() % 9) - 4);
    std::vector<int> order(static_cast<std::size_t>(npoints));
    for (int f = 0; f < nfaces; ++f) {
      // Mostly distinct vertices (non-manifold often enough); now and then
      // a short face, a vertex twice or one out of range.
      int size = 3 + static_cast<int>(rng() % 4);
      // One face in twenty gets 0, 1 or 2 corners, too few for any scheme.
      if (rng() % 20 == 0) size = static_cast<int>(rng() % 3);
      m.nvertices.push_back(size);
      for (int k = 0; k < npoints; ++k) order[static_cast<std::size_t>(k)] = k;
      std::shuffle(order.begin(), order.end(), rng);
      for (int k = 0; k < size; ++k) {
        // When the face has more corners than the mesh has points, the remainder starts over and
        // repeats a vertex: 3 points and 5 corners give places 0, 1, 2, 0, 1.
        int v = order[static_cast<std::size_t>(k % npoints)];
        if (rng() % 40 == 0) v = static_cast<int>(rng() % static_cast<std::size_t>(npoints));
        // `npoints` is the first index past the end, the smallest one that is out of range.
        if (rng() % 100 == 0) v = npoints;
        m.vertices.push_back(v);
      }
    }
    // Counts the faces again, because the grid branch set this to 0 and the hole tag below takes a
    // remainder by it.
    nfaces = static_cast<int>(m.nvertices.size());
    SubdivisionInput in = m.input(schemes[rng() % 3]);
    if (rng() % 2) add_tag(in, "interpolateboundary", {static_cast<int>(rng() % 3)}, {});
    if (rng() % 3 == 0) {
      // Two random vertices are often the same or not joined by an edge, so this tag is itself a
      // frequent cause of refusal.
      add_tag(in, "crease",
              {static_cast<int>(rng() % static_cast<std::size_t>(npoints)),
               static_cast<int>(rng() % static_cast<std::size_t>(npoints))},
              {double(rng() % 12)});
    }
    if (rng() % 3 == 0)
      add_tag(in, "corner", {static_cast<int>(rng() % static_cast<std::size_t>(npoints))}, {3});
    if (rng() % 3 == 0)
      add_tag(in, "hole", {static_cast<int>(rng() % static_cast<std::size_t>(nfaces))}, {});
    // The sum of the three sizes is at least as large as the count any colour class asks for, so
    // one buffer serves whichever is drawn below.
    std::vector<double> cs(3 * (m.vertices.size() + static_cast<std::size_t>(npoints) +
                                static_cast<std::size_t>(nfaces)),
                           0.5);
    const CC classes[] = {CC::none,    CC::constant, CC::uniform,
                          CC::varying, CC::vertex,   CC::facevarying};
    in.cs_class = classes[rng() % 6];
    in.cs = cs.data();
    // The count matches the class, so colours alone do not get a mesh refused. The last branch
    // covers vertex, varying and none.
    in.cs_count = in.cs_class == CC::constant      ? 1
                  : in.cs_class == CC::uniform     ? m.nvertices.size()
                  : in.cs_class == CC::facevarying ? m.vertices.size()
                                                   : static_cast<std::size_t>(npoints);
    const int detail = 1 + static_cast<int>(rng() % 12);
    const Result r = run(in, detail);
    (r.problem.empty() ? converted : refused)++;
    for (const SubdivisionFace& f : r.faces) {
      ASSERT_EQ(f.p.size(), 3 * f.id.size());
      for (const double x : f.p) ASSERT_TRUE(std::isfinite(x));
      // The cast turns a negative index into a huge number, so this one comparison catches both
      // ends of the range.
      for (const int t : f.triangles) ASSERT_LT(static_cast<std::size_t>(t), f.id.size());
    }
  }
  // Both outcomes are exercised.
  EXPECT_GT(converted, 400);
  EXPECT_GT(refused, 300);
}

}  // namespace
