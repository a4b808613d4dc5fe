// Surfaces through the whole RIB reader: quadrics, patches, patch meshes and
// NURBS from scene text to triangle lines, at a chosen --detail. Tables of
// small scenes with their exact lines and messages, each fed whole, one byte
// at a time and in random splits; equivalences between forms that must draw
// the same (a patch mesh and its patches, a one-span NURBS and its bezier
// patch); and a property test that every point of a quadric lies on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "rib/reader.hpp"
#include "rib_expect.hpp"

namespace {

using rib_expect::expect_messages;
using rib_expect::expect_same;
using rib_expect::listing;
using rib_expect::Msg;
using rib_expect::Result;
using rib_expect::run_every_way_with;
using rib_expect::split_lines;
using trisplit::Outcome;

// ---- expected output and messages -------------------------------------------

// Triangle lines as they are written: each ends in CR LF.
std::string tris(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The two triangles of the grid cell [x0, x1] x [y0, y1] at z = 0, as the grid
// rule writes them: (i,j) (i+1,j) (i+1,j+1), then (i,j) (i+1,j+1) (i,j+1).
std::string cell(const std::string& x0, const std::string& x1, const std::string& y0,
                 const std::string& y1, const std::string& label = "T1_1_1") {
  const std::string a = x0 + " " + y0 + " 0 ", b = x1 + " " + y0 + " 0 ";
  const std::string c = x1 + " " + y1 + " 0 ", d = x0 + " " + y1 + " 0 ";
  return tris({a + b + c + label, a + c + d + label});
}

Msg at(const std::string& line_col, const std::string& words) {
  return {"trisplit: scene.rib:" + line_col + ": ", words};
}
Msg note(const std::string& text) {
  return {"trisplit: note: " + text, ""};
}

// ---- driving the reader -------------------------------------------------------

Result run_in_pieces(const std::string& rib, int detail, const std::vector<std::size_t>& cuts) {
  trisplit::RibOptions options;
  options.detail = detail;
  options.read_files = false;
  return rib_expect::run_reader(rib, options, "scene.rib", cuts);
}

Result run_whole(const std::string& rib, int detail) {
  return run_in_pieces(rib, detail, {});
}

// Feeds the scene whole, one byte at a time and in random splits; every way
// must give the same result, which it returns.
Result run_every_way(const std::string& rib, int detail) {
  return run_every_way_with(rib, 6, 20240612, [&](const std::vector<std::size_t>& cuts) {
    return run_in_pieces(rib, detail, cuts);
  });
}

// ---- reading triangle lines back ------------------------------------------------

struct Point {
  double x, y, z;
};

// Every corner of every triangle line, read back.
std::vector<Point> corners(const std::string& out) {
  std::vector<Point> points;
  for (const std::string& line : split_lines(out)) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.size() != 10) {
      ADD_FAILURE() << "not a triangle line: " << line;
      continue;
    }
    for (std::size_t c = 0; c < 9; c += 3) {
      points.push_back({std::strtod(words[c].c_str(), nullptr),
                        std::strtod(words[c + 1].c_str(), nullptr),
                        std::strtod(words[c + 2].c_str(), nullptr)});
    }
  }
  return points;
}

// ---- the tables -------------------------------------------------------------------

struct Case {
  const char* name;
  int detail;
  std::string rib;
  std::string out;
  std::vector<Msg> messages = {};
  Outcome outcome = Outcome::done;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class Table : public ::testing::TestWithParam<Case> {};

TEST_P(Table, Converts) {
  const Case& c = GetParam();
  const Result run = run_every_way(c.rib, c.detail);
  EXPECT_EQ(run.out, c.out);
  expect_messages(run.messages, c.messages);
  EXPECT_EQ(run.outcome, c.outcome);
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// ---- quadrics: exact lines at a small detail

// The unit sphere's quarter over z >= 0, 0..90 degrees, at detail 2: a 1 x 1
// grid whose second triangle has two corners at the pole.
const std::string kQuarterLine = "1 0 0 0 1 0 0 0 1 T1_1_1";

const std::vector<Case> kQuadrics = {
    {"SphereQuarter", 2, "Sphere 1 0 1 90\n", tris({kQuarterLine})},
    {"SphereQuarterBracketed", 2, "Sphere [1 0 1 90]\n", tris({kQuarterLine})},
    // 2 x 2: theta and phi at 0, 45 and 90; the pole row's second triangles drop.
    {"SphereQuarterAt8", 8, "Sphere 1 0 1 90\n",
     tris({"1 0 0 0.70710677 0.70710677 0 0.5 0.5 0.70710677 T1_1_1",
           "1 0 0 0.5 0.5 0.70710677 0.70710677 0 0.70710677 T1_1_1",
           "0.70710677 0.70710677 0 0 1 0 0 0.70710677 0.70710677 T1_1_1",
           "0.70710677 0.70710677 0 0 0.70710677 0.70710677 0.5 0.5 0.70710677 T1_1_1",
           "0.70710677 0 0.70710677 0.5 0.5 0.70710677 0 0 1 T1_1_1",
           "0.5 0.5 0.70710677 0 0.70710677 0.70710677 0 0 1 T1_1_1"})},
    // 4 x 2: the south pole's row keeps each cell's second triangle, the north
    // pole's row each first one.
    {"SphereWhole", 4, "Sphere 1 -1 1 360\n",
     tris({"0 0 -1 0 1 0 1 0 0 T1_1_1", "0 0 -1 -1 0 0 0 1 0 T1_1_1", "0 0 -1 0 -1 0 -1 0 0 T1_1_1",
           "0 0 -1 1 0 0 0 -1 0 T1_1_1", "1 0 0 0 1 0 0 0 1 T1_1_1", "0 1 0 -1 0 0 0 0 1 T1_1_1",
           "-1 0 0 0 -1 0 0 0 1 T1_1_1", "0 -1 0 1 0 0 0 0 1 T1_1_1"})},
    {"SphereNegativeRadiusMirrors", 2, "Sphere -1 0 1 90\n", tris({"-1 0 0 0 -1 0 0 0 -1 T1_1_1"})},
    {"SphereNegativeThetamax", 2, "Sphere 1 0 1 -90\n", tris({"1 0 0 0 -1 0 0 0 1 T1_1_1"})},
    // 450 degrees is a full turn: 4 cells of 90, not 5 of 112.5.
    {"SphereThetamaxClampedTo360", 4, "Sphere 1 0 1 450\n",
     tris({"1 0 0 0 1 0 0 0 1 T1_1_1", "0 1 0 -1 0 0 0 0 1 T1_1_1", "-1 0 0 0 -1 0 0 0 1 T1_1_1",
           "0 -1 0 1 0 0 0 0 1 T1_1_1"})},
    {"CylinderHalf", 4, "Cylinder 1 -1 1 180\n",
     tris({"1 0 -1 0 1 -1 0 1 1 T1_1_1", "1 0 -1 0 1 1 1 0 1 T1_1_1",
           "0 1 -1 -1 0 -1 -1 0 1 T1_1_1", "0 1 -1 -1 0 1 0 1 1 T1_1_1"})},
    {"CylinderNegativeThetamax", 4, "Cylinder 1 0 1 -90\n",
     tris({"1 0 0 0 -1 0 0 -1 1 T1_1_1", "1 0 0 0 -1 1 1 0 1 T1_1_1"})},
    // Each cell's second triangle has two corners at the apex.
    {"ConeApexTrianglesDropped", 4, "Cone 2 0.5 360\n",
     tris({"0.5 0 0 0 0.5 0 0 0 2 T1_1_1", "0 0.5 0 -0.5 0 0 0 0 2 T1_1_1",
           "-0.5 0 0 0 -0.5 0 0 0 2 T1_1_1", "0 -0.5 0 0.5 0 0 0 0 2 T1_1_1"})},
    {"DiskHalf", 4, "Disk 2 1 180\n",
     tris({"1 0 2 0 1 2 0 0 2 T1_1_1", "0 1 2 -1 0 2 0 0 2 T1_1_1"})},
    // 2 x 2: z at 0, 2 and 4, radius sqrt(z / 4); the apex row keeps each
    // cell's second triangle.
    {"ParaboloidQuarter", 8, "Paraboloid 1 0 4 90\n",
     tris({"0 0 0 0.5 0.5 2 0.70710677 0 2 T1_1_1", "0 0 0 0 0.70710677 2 0.5 0.5 2 T1_1_1",
           "0.70710677 0 2 0.5 0.5 2 0.70710677 0.70710677 4 T1_1_1",
           "0.70710677 0 2 0.70710677 0.70710677 4 1 0 4 T1_1_1",
           "0.5 0.5 2 0 0.70710677 2 0 1 4 T1_1_1",
           "0.5 0.5 2 0 1 4 0.70710677 0.70710677 4 T1_1_1"})},
    {"ParaboloidFromAbove", 4, "Paraboloid 2 1 4 90\n",
     tris({"1 0 1 0 1 1 0 2 4 T1_1_1", "1 0 1 0 2 4 2 0 4 T1_1_1"})},
    // The segment (1,0,0)-(0,1,1) turned by 0 and 90 degrees.
    {"HyperboloidBare", 4, "Hyperboloid 1 0 0 0 1 1 90\n",
     tris({"1 0 0 0 1 0 -1 0 1 T1_1_1", "1 0 0 -1 0 1 0 1 1 T1_1_1"})},
    {"HyperboloidBracketedPoints", 4, "Hyperboloid [1 0 0] [0 1 1] 90\n",
     tris({"1 0 0 0 1 0 -1 0 1 T1_1_1", "1 0 0 -1 0 1 0 1 1 T1_1_1"})},
    {"HyperboloidAllBracketed", 4, "Hyperboloid [1 0 0 0 1 1 90]\n",
     tris({"1 0 0 0 1 0 -1 0 1 T1_1_1", "1 0 0 -1 0 1 0 1 1 T1_1_1"})},
    {"TorusQuarter", 4, "Torus 2 1 0 90 90\n",
     tris({"3 0 0 0 3 0 0 2 1 T1_1_1", "3 0 0 0 2 1 2 0 1 T1_1_1"})},
    // 450 degrees of phi is a full turn: phi at 0, 90, 180, 270 and 360.
    {"TorusPhiClampedTo360", 4, "Torus 2 1 0 450 90\n",
     tris({"3 0 0 0 3 0 0 2 1 T1_1_1", "3 0 0 0 2 1 2 0 1 T1_1_1", "2 0 1 0 2 1 0 1 0 T1_1_1",
           "2 0 1 0 1 0 1 0 0 T1_1_1", "1 0 0 0 1 0 0 2 -1 T1_1_1", "1 0 0 0 2 -1 2 0 -1 T1_1_1",
           "2 0 -1 0 2 -1 0 3 0 T1_1_1", "2 0 -1 0 3 0 3 0 0 T1_1_1"})},
    {"PAndPwIgnoredOnQuadrics", 2, "Sphere 1 0 1 90 \"P\" [9 9 9] \"Pw\" [0 0 0 0]\n",
     tris({kQuarterLine})},
    {"ManyOnOneLine", 2, "Sphere 1 0 1 90 Sphere [1 0 1 90]Disk 2 1 90",
     tris({kQuarterLine, kQuarterLine, "1 0 2 0 1 2 0 0 2 T1_1_1"})},
};
INSTANTIATE_TEST_SUITE_P(Quadrics, Table, ::testing::ValuesIn(kQuadrics), case_name);

// ---- grid sizes: triangle counts at several details

struct Count {
  const char* name;
  int detail;
  std::string rib;
  std::size_t triangles;
};

void PrintTo(const Count& c, std::ostream* os) {
  *os << c.name;
}

class Counts : public ::testing::TestWithParam<Count> {};

TEST_P(Counts, Triangles) {
  const Count& c = GetParam();
  const Result run = run_every_way(c.rib, c.detail);
  EXPECT_EQ(split_lines(run.out).size(), c.triangles);
  expect_messages(run.messages, {});
  EXPECT_EQ(run.outcome, Outcome::done);
}

std::string count_name(const ::testing::TestParamInfo<Count>& info) {
  return info.param.name;
}

// Control points (i, j, 0), nu by nv, u fastest: distinct, so nothing drops.
std::string plane_points(int nu, int nv) {
  std::string text = "\"P\" [";
  for (int j = 0; j < nv; ++j) {
    for (int i = 0; i < nu; ++i) text += std::to_string(i) + " " + std::to_string(j) + " 0 ";
  }
  return text + "]";
}

const std::string kOneSpan = "4 4 [0 0 0 0 1 1 1 1] 0 1 ";  // one direction of a NuPatch
const std::string kWholeSphere = "Sphere 1 -1 1 360\n";

const std::vector<Count> kCounts = {
    // 3 x 2 less one triangle a cell at the poles.
    {"SphereAt1", 1, kWholeSphere, 6},
    {"SphereAt4", 4, kWholeSphere, 8},
    {"SphereAt16", 16, kWholeSphere, 224},
    {"SphereAt64", 64, kWholeSphere, 64 * 32 * 2 - 2 * 64},
    {"SphereQuarterTurnAt16", 16, "Sphere 1 -1 1 90\n", 4 * 8 * 2 - 2 * 4},
    // asin gives a 60.00000000000001 degree band: 2 rows at 12, not 3.
    {"SphereBandFromAsin", 12, "Sphere 1 -0.5 0.5 360\n", 12 * 2 * 2},
    {"SphereCapOneRow", 6, "Sphere 1 0.5 1 360\n", 6},
    {"SphereAboveItsRadiusIsAPoint", 16, "Sphere 1 2 3 360\n", 0},
    {"TorusAt16", 16, "Torus 2 0.5 0 360 360\n", 512},
    {"TorusAt1", 1, "Torus 2 0.5 0 360 360\n", 3 * 4 * 2},
    {"TorusAt64", 64, "Torus 2 0.5 0 360 360\n", 64 * 64 * 2},
    {"CylinderAt1", 1, "Cylinder 1 0 1 360\n", 6},
    {"CylinderNarrowAt1", 1, "Cylinder 1 0 1 10\n", 2},
    {"CylinderAt16", 16, "Cylinder 1 0 1 360\n", 32},
    {"ConeAt16", 16, "Cone 1 1 360\n", 16},
    {"DiskAt1024", 1024, "Disk 0 1 360\n", 1024},
    {"ParaboloidAt1", 1, "Paraboloid 1 0 1 360\n", 3},
    {"ParaboloidAt16", 16, "Paraboloid 1 0 1 360\n", 16 * 4 * 2 - 16},
    {"HyperboloidAt16", 16, "Hyperboloid 1 0 -1 1 0 1 360\n", 32},
    {"BicubicAt1", 1, "Patch \"bicubic\" " + plane_points(4, 4), 2},
    {"BicubicAt3", 3, "Patch \"bicubic\" " + plane_points(4, 4), 8},
    {"BicubicAt16", 16, "Patch \"bicubic\" " + plane_points(4, 4), 128},
    {"BilinearAt16", 16, "Patch \"bilinear\" " + plane_points(2, 2), 2},
    {"PatchMeshBicubicAt16", 16,
     "PatchMesh \"bicubic\" 7 \"nonperiodic\" 4 \"nonperiodic\" " + plane_points(7, 4), 2 * 128},
    {"PatchMeshBilinear", 16,
     "PatchMesh \"bilinear\" 3 \"nonperiodic\" 3 \"nonperiodic\" " + plane_points(3, 3), 8},
    {"PatchMeshBsplineSteps", 2,
     "Basis \"b-spline\" 1 \"b-spline\" 1 PatchMesh \"bicubic\" 6 \"nonperiodic\" 5 "
     "\"nonperiodic\" " +
         plane_points(6, 5),
     3 * 2 * 2},
    {"NuPatchOneSpanAt16", 16, "NuPatch " + kOneSpan + kOneSpan + plane_points(4, 4), 32},
    {"NuPatchOneSpanAt1", 1, "NuPatch " + kOneSpan + kOneSpan + plane_points(4, 4), 2},
    {"NuPatchTwoSpansAt16", 16,
     "NuPatch 5 4 [0 0 0 0 0.5 1 1 1 1] 0 1 " + kOneSpan + plane_points(5, 4), 8 * 4 * 2},
    // The span [0.5, 0.5] is empty: it gets no cells.
    {"NuPatchEmptySpanSkipped", 4,
     "NuPatch 6 4 [0 0 0 0 0.5 0.5 1 1 1 1] 0 1 " + kOneSpan + plane_points(6, 4), 2 * 1 * 2},
    // [0.25, 0.75] covers part of two spans: each part gets its 4 cells.
    {"NuPatchRangeOverTwoSpans", 16,
     "NuPatch 5 4 [0 0 0 0 0.5 1 1 1 1] 0.25 0.75 " + kOneSpan + plane_points(5, 4), 8 * 4 * 2},
    {"NuPatchEmptyRange", 16,
     "NuPatch 4 4 [0 0 0 0 1 1 1 1] 0.5 0.5 " + kOneSpan + plane_points(4, 4), 0},
    {"NuPatchRangeOutsideKnots", 16,
     "NuPatch 4 4 [0 0 0 0 1 1 1 1] 2 3 " + kOneSpan + plane_points(4, 4), 0},
};
INSTANTIATE_TEST_SUITE_P(Grids, Counts, ::testing::ValuesIn(kCounts), count_name);

TEST(Grids, DefaultDetailIs16) {
  trisplit::StringSink sink;
  std::vector<std::string> messages;
  trisplit::RibReader reader(sink, "scene.rib", trisplit::RibOptions{},
                             [&](const std::string& line) { messages.push_back(line); });
  const std::string rib = kWholeSphere + "Patch \"bicubic\" " + plane_points(4, 4);
  reader.feed(rib.data(), rib.size());
  EXPECT_EQ(reader.finish(), Outcome::done);
  EXPECT_EQ(split_lines(sink.text).size(), 224u + 128u);
  EXPECT_TRUE(messages.empty()) << listing(messages);
}

// ---- bases: the named matrices and Basis as an attribute

// Control points (i^2, j^2, 0): each basis reaches its own corners. At detail
// 2 a bicubic patch is one cell, so only the corners u, v in {0, 1} show:
// bezier 0..9, b-spline 8/6..26/6, catmull-rom 1..4, hermite 0..4 (P0, then
// P2), power 9..14 (P3, then the sum of all four).
const std::string kSquares =
    "\"P\" [0 0 0 1 0 0 4 0 0 9 0 0  0 1 0 1 1 0 4 1 0 9 1 0"
    "  0 4 0 1 4 0 4 4 0 9 4 0  0 9 0 1 9 0 4 9 0 9 9 0]";
const std::string kPatch = "Patch \"bicubic\" " + kSquares + "\n";
const std::string kBezierLines = cell("0", "9", "0", "9");
// Power weights do not sum to 1: at u = 1 they are (1 1 1 1), so y is 4 times
// the bezier y there, and x likewise at v = 1.
const std::string kPowerLines =
    tris({"9 9 0 14 36 0 56 56 0 T1_1_1", "9 9 0 56 56 0 36 14 0 T1_1_1"});
const std::string kPower = "Basis \"power\" 4 \"power\" 4\n";

const std::vector<Case> kBases = {
    {"DefaultIsBezier", 2, kPatch, kBezierLines},
    {"Bezier", 2, "Basis \"bezier\" 3 \"bezier\" 3 " + kPatch, kBezierLines},
    {"Bspline", 2, "Basis \"b-spline\" 1 \"bezier\" 3 " + kPatch,
     cell("1.3333334", "4.3333335", "0", "9")},
    {"CatmullRom", 2, "Basis \"catmull-rom\" 1 \"bezier\" 3 " + kPatch, cell("1", "4", "0", "9")},
    {"Hermite", 2, "Basis \"hermite\" 2 \"bezier\" 3 " + kPatch, cell("0", "4", "0", "9")},
    {"Power", 2, "Basis \"power\" 4 \"bezier\" 3 " + kPatch,
     tris({"9 0 0 14 0 0 14 36 0 T1_1_1", "9 0 0 14 36 0 9 9 0 T1_1_1"})},
    {"VBasisActsAlongV", 2, "Basis \"bezier\" 3 \"catmull-rom\" 1 " + kPatch,
     cell("0", "9", "1", "4")},
    {"MatrixAsNumbers", 2,
     "Basis [-0.5 1.5 -1.5 0.5  1 -2.5 2 -0.5  -0.5 0 0.5 0  0 1 0 0] 1 "
     "[-1 3 -3 1 3 -6 3 0 -3 3 0 0 1 0 0 0] 3 " +
         kPatch,
     cell("1", "4", "0", "9")},
    // A bezier patch passes through its corner control points; they are
    // evaluated, so their texts are not kept ("5.0" is written "5").
    {"BezierThroughCornersComputed", 2,
     "Patch \"bicubic\" \"P\" [0 0 5.0 1 0 1 2 0 1 3 0 -2  0 1 0 1 1 3 2 1 3 3 1 0"
     "  0 2 0 1 2 3 2 2 3 3 2 0  0 3 7 1 3 1 2 3 1 3 3 4]",
     tris({"0 0 5 3 0 -2 3 3 4 T1_1_1", "0 0 5 3 3 4 0 3 7 T1_1_1"})},
    // b-spline weights sum to 1: 16 equal points give one point, and every
    // triangle has equal corners.
    {"BsplineOfEqualPointsDrawsNothing", 16,
     "Basis \"b-spline\" 1 \"b-spline\" 1 Patch \"bicubic\" \"P\" [1 2 3 1 2 3 1 2 3 1 2 3 "
     "1 2 3 1 2 3 1 2 3 1 2 3 1 2 3 1 2 3 1 2 3 1 2 3 1 2 3 1 2 3 1 2 3 1 2 3]",
     ""},
    // The basis is an attribute.
    {"AttributeEndRestores", 2, "AttributeBegin " + kPower + "AttributeEnd\n" + kPatch,
     kBezierLines},
    {"TransformEndKeeps", 2, "TransformBegin " + kPower + "TransformEnd\n" + kPatch, kPowerLines},
    {"WorldEndRestores", 2, "WorldBegin " + kPower + "WorldEnd\n" + kPatch, kBezierLines},
    {"FrameEndRestores", 2, "FrameBegin 1 " + kPower + "FrameEnd\n" + kPatch, kBezierLines},
    {"InnerBlockInherits", 2, kPower + "AttributeBegin " + kPatch + "AttributeEnd\n", kPowerLines},
    {"LaterBasisReplaces", 2, kPower + "Basis \"bezier\" 3 \"bezier\" 3\n" + kPatch, kBezierLines},
    {"ObjectKeepsBasisWhereDefined", 2,
     kPower + "ObjectBegin 1 " + kPatch + "ObjectEnd\nBasis \"bezier\" 3 \"bezier\" 3\n" +
         "ObjectInstance 1\n",
     kPowerLines},
    {"BasisInsideDefinitionStaysThere", 2,
     "ObjectBegin 1 " + kPower + kPatch + "ObjectEnd\n" + kPatch + "ObjectInstance 1\n",
     kBezierLines + kPowerLines},
};
INSTANTIATE_TEST_SUITE_P(Bases, Table, ::testing::ValuesIn(kBases), case_name);

// A bad Basis on line 2 is a problem and leaves the power basis of line 1.
Case bad_basis(const char* name, const std::string& bad, const std::string& words) {
  return {
      name, 2, kPower + bad + "\n" + kPatch, kPowerLines, {at("2:1", words)}, Outcome::problems};
}

const std::vector<Case> kBadBases = {
    bad_basis("UnknownName", "Basis \"nurbs\" 1 \"bezier\" 3", "nurbs"),
    bad_basis("UnknownVName", "Basis \"bezier\" 3 \"Bezier\" 3", "Bezier"),
    bad_basis("StepZero", "Basis \"bezier\" 0 \"bezier\" 3", "step"),
    bad_basis("StepNegative", "Basis \"bezier\" 3 \"bezier\" -3", "step"),
    bad_basis("StepFraction", "Basis \"bezier\" 1.5 \"bezier\" 3", "step"),
    bad_basis("StepMissing", "Basis \"bezier\" 3 \"bezier\"", "step|basis"),
    bad_basis("OnlyU", "Basis \"bezier\" 3", "step|basis"),
    bad_basis("FifteenNumbers", "Basis [1 0 0 0 0 1 0 0 0 0 1 0 0 0 0] 1 \"bezier\" 3",
              "16|number"),
    bad_basis("NumberNotFinite", "Basis [1e999 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1] 1 \"bezier\" 3",
              "finite"),
};
INSTANTIATE_TEST_SUITE_P(BadBases, Table, ::testing::ValuesIn(kBadBases), case_name);

// ---- patches, patch meshes and NURBS: exact lines

// Control points (i, j, 0) of a 4 x 4 patch: bezier and one-span NURBS give
// (3u, 3v, 0).
const std::string kPlane16 = plane_points(4, 4);

const std::vector<Case> kPatches = {
    // The corners of a bilinear patch are its control points, texts kept.
    {"BilinearKeepsTexts", 16, "Patch \"bilinear\" \"P\" [0.50 0 0 1 0 0 0 1 0 1 1 0.0]",
     tris({"0.50 0 0 1 0 0 1 1 0.0 T1_1_1", "0.50 0 0 1 1 0.0 0 1 0 T1_1_1"})},
    {"BilinearTranslatedComputed", 16,
     "Translate 0 0 1 Patch \"bilinear\" \"P\" [0.50 0 0 1 0 0 0 1 0 1 1 0.0]",
     tris({"0.5 0 1 1 0 1 1 1 1 T1_1_1", "0.5 0 1 1 1 1 0 1 1 T1_1_1"})},
    {"BilinearPw", 16, "Patch \"bilinear\" \"Pw\" [0 0 0 1  2 0 0 2  0 0.5 0 0.5  2 2 0 2]",
     tris({"0 0 0 1 0 0 1 1 0 T1_1_1", "0 0 0 1 1 0 0 1 0 T1_1_1"})},
    {"PCountsOverPw", 16,
     "Patch \"bilinear\" \"Pw\" [0 0 0 1 2 0 0 2 0 2 0 2 2 2 0 2] \"P\" [0 0 0 1 0 0 0 1 0 1 1 "
     "0.0]",
     tris({"0 0 0 1 0 0 1 1 0.0 T1_1_1", "0 0 0 1 1 0.0 0 1 0 T1_1_1"})},
    // Four distinct points on a line: flat triangles, still written.
    {"FlatTrianglesStay", 16, "Patch \"bilinear\" \"P\" [0 0 0 1 0 0 2 0 0 3 0 0]",
     tris({"0 0 0 1 0 0 3 0 0 T1_1_1", "0 0 0 3 0 0 2 0 0 T1_1_1"})},
    // P0 and P1 are equal in value: the first triangle drops.
    {"MinusZeroEqualsZero", 16, "Patch \"bilinear\" \"P\" [0 0 0 -0 0 0 0 1 0 1 1 0]",
     tris({"0 0 0 1 1 0 0 1 0 T1_1_1"})},
    // P0 and P2 are equal: the second triangle's first and last corners.
    {"FirstAndLastCornersEqual", 16, "Patch \"bilinear\" \"P\" [0 0 0 1 0 0 0 0 0 1 1 0]",
     tris({"0 0 0 1 0 0 1 1 0 T1_1_1"})},
    // Weights (1 1 1 3) along u: at u = 1/2 the point is 18/8 over 10/8, 1.8,
    // where dividing before evaluating would give 1.5.
    {"PwDividedAfterEvaluating", 4,
     "Patch \"bicubic\" \"Pw\" [0 0 0 1 1 0 0 1 2 0 0 1 9 0 0 3  0 1 0 1 1 1 0 1 2 1 0 1 9 3 0 3"
     "  0 2 0 1 1 2 0 1 2 2 0 1 9 6 0 3  0 3 0 1 1 3 0 1 2 3 0 1 9 9 0 3]",
     cell("0", "1.8", "0", "1.5") + cell("1.8", "3", "0", "1.5") + cell("0", "1.8", "1.5", "3") +
         cell("1.8", "3", "1.5", "3")},
    {"PatchMeshBilinearKeepsTexts", 16,
     "PatchMesh \"bilinear\" 3 \"nonperiodic\" 2 \"nonperiodic\" "
     "\"P\" [0 0 0 1 0 0 2 0 0.50  0 1 0 1 1 0 2 1 0.50]",
     tris({"0 0 0 1 0 0 1 1 0 T1_1_1", "0 0 0 1 1 0 0 1 0 T1_1_1", "1 0 0 2 0 0.50 2 1 0.50 T1_1_1",
           "1 0 0 2 1 0.50 1 1 0 T1_1_1"})},
    // Periodic along u: a third patch from column 2 back to column 0.
    {"PatchMeshBilinearPeriodic", 16,
     "PatchMesh \"bilinear\" 3 \"periodic\" 2 \"nonperiodic\" "
     "\"P\" [0 0 0 1 0 0 2 0 0.50  0 1 0 1 1 0 2 1 0.50]",
     tris({"0 0 0 1 0 0 1 1 0 T1_1_1", "0 0 0 1 1 0 0 1 0 T1_1_1", "1 0 0 2 0 0.50 2 1 0.50 T1_1_1",
           "1 0 0 2 1 0.50 1 1 0 T1_1_1", "2 0 0.50 0 0 0 0 1 0 T1_1_1",
           "2 0 0.50 0 1 0 2 1 0.50 T1_1_1"})},
    // "wrap" is "periodic", "nowrap" "nonperiodic", as older RIB writes them.
    {"PatchMeshWrapAndNowrap", 16,
     "PatchMesh \"bilinear\" 3 \"wrap\" 2 \"nowrap\" "
     "\"P\" [0 0 0 1 0 0 2 0 0.50  0 1 0 1 1 0 2 1 0.50]",
     tris({"0 0 0 1 0 0 1 1 0 T1_1_1", "0 0 0 1 1 0 0 1 0 T1_1_1", "1 0 0 2 0 0.50 2 1 0.50 T1_1_1",
           "1 0 0 2 1 0.50 1 1 0 T1_1_1", "2 0 0.50 0 0 0 0 1 0 T1_1_1",
           "2 0 0.50 0 1 0 2 1 0.50 T1_1_1"})},
    {"PatchMeshNowrapAndWrap", 16,
     "PatchMesh \"bilinear\" 2 \"nowrap\" 3 \"wrap\" "
     "\"P\" [0 0 0 1 0 0 0 1 0 1 1 0 0 2 0.50 1 2 0.50]",
     tris({"0 0 0 1 0 0 1 1 0 T1_1_1", "0 0 0 1 1 0 0 1 0 T1_1_1", "0 1 0 1 1 0 1 2 0.50 T1_1_1",
           "0 1 0 1 2 0.50 0 2 0.50 T1_1_1", "0 2 0.50 1 2 0.50 1 0 0 T1_1_1",
           "0 2 0.50 1 0 0 0 0 0 T1_1_1"})},
    {"NuPatchBilinear", 1,
     "NuPatch 2 2 [0 0 1 1] 0 1 2 2 [0 0 1 1] 0 1 \"P\" [0 0 0 1 0 0 0 1 0 1 1 0]",
     tris({"0 0 0 1 0 0 1 1 0 T1_1_1", "0 0 0 1 1 0 0 1 0 T1_1_1"})},
    {"NuPatchSubRange", 4, "NuPatch 4 4 [0 0 0 0 1 1 1 1] 0 0.5 " + kOneSpan + kPlane16,
     cell("0", "1.5", "0", "3")},
    {"NuPatchRangeClampedToKnots", 4, "NuPatch 4 4 [0 0 0 0 1 1 1 1] -1 2 " + kOneSpan + kPlane16,
     cell("0", "3", "0", "3")},
    // Spans [0, 1] and [1, 3] get 2 cells each, at 0, 0.5, 1, 2 and 3: along
    // the order-2 control points (0, 1, 2) that is x = 0, 0.5, 1, 1.5, 2.
    {"NuPatchCellsSplitEachSpan", 8,
     "NuPatch 3 2 [0 0 1 3 3] 0 3 2 2 [0 0 1 1] 0 1 \"P\" [0 0 0 1 0 0 2 0 0 0 1 0 1 1 0 2 1 0]",
     cell("0", "0.5", "0", "0.5") + cell("0.5", "1", "0", "0.5") + cell("1", "1.5", "0", "0.5") +
         cell("1.5", "2", "0", "0.5") + cell("0", "0.5", "0.5", "1") +
         cell("0.5", "1", "0.5", "1") + cell("1", "1.5", "0.5", "1") +
         cell("1.5", "2", "0.5", "1")},
    // Weights 1 and 3 along u: x = 3u / (1 + 2u), 0.75 at u = 1/2.
    {"NuPatchPw", 8,
     "NuPatch 2 2 [0 0 1 1] 0 1 2 2 [0 0 1 1] 0 1 \"Pw\" [0 0 0 1 3 0 0 3 0 1 0 1 3 3 0 3]",
     cell("0", "0.75", "0", "0.5") + cell("0.75", "1", "0", "0.5") + cell("0", "0.75", "0.5", "1") +
         cell("0.75", "1", "0.5", "1")},
};
INSTANTIATE_TEST_SUITE_P(Patches, Table, ::testing::ValuesIn(kPatches), case_name);

// ---- colours on surfaces

const std::string kBilinear = "Patch \"bilinear\" \"P\" [0 0 0 1 0 0 0 1 0 1 1 0] ";
std::string bilinear_lines(const std::string& label) {
  return tris({"0 0 0 1 0 0 1 1 0 " + label, "0 0 0 1 1 0 0 1 0 " + label});
}
// Four colours giving (u, v, 0) at (u, v), for varying and vertex classes.
const std::string kUV = "[0 0 0 1 0 0 0 1 0 1 1 0]";
// The whole sphere at detail 4 coloured (u, v, 0): the south row's triangles
// start at v = 0, the north row's at v = 1/2.
const std::string kSphereUV =
    tris({"0 0 -1 0 1 0 1 0 0 T0_0_0", "0 0 -1 -1 0 0 0 1 0 T0o25_0_0",
          "0 0 -1 0 -1 0 -1 0 0 T0o5_0_0", "0 0 -1 1 0 0 0 -1 0 T0o75_0_0",
          "1 0 0 0 1 0 0 0 1 T0_0o5_0", "0 1 0 -1 0 0 0 0 1 T0o25_0o5_0",
          "-1 0 0 0 -1 0 0 0 1 T0o5_0o5_0", "0 -1 0 1 0 0 0 0 1 T0o75_0o5_0"});
// A bicubic patch over (i, j, 0) at detail 4, each cell labelled by the colour
// at its first corner.
std::string plane_cells(const char* l00, const char* l10, const char* l01, const char* l11) {
  return cell("0", "1.5", "0", "1.5", l00) + cell("1.5", "3", "0", "1.5", l10) +
         cell("0", "1.5", "1.5", "3", l01) + cell("1.5", "3", "1.5", "3", l11);
}
// Vertex colours (i, j, 0): the colour follows the point, (3u, 3v, 0).
const std::string kIJColours =
    "[0 0 0 1 0 0 2 0 0 3 0 0  0 1 0 1 1 0 2 1 0 3 1 0  0 2 0 1 2 0 2 2 0 3 2 0"
    "  0 3 0 1 3 0 2 3 0 3 3 0]";
// Two bezier patches side by side: control points (i, j, 0), 7 by 4.
const std::string kTwoPatches =
    "PatchMesh \"bicubic\" 7 \"nonperiodic\" 4 \"nonperiodic\" " + plane_points(7, 4) + " ";

const std::vector<Case> kColours = {
    {"ConstantOnSphere", 2, "Sphere 1 0 1 90 \"constant color Cs\" [.5 0 1]",
     tris({"1 0 0 0 1 0 0 0 1 To5_0_1"})},
    {"CurrentColourOnSphere", 2, "Color [0 1 0] Sphere 1 0 1 90",
     tris({"1 0 0 0 1 0 0 0 1 T0_1_0"})},
    {"UniformOnSphere", 2, "Sphere 1 0 1 90 \"uniform color Cs\" [1 0 0]",
     tris({"1 0 0 0 1 0 0 0 1 T1_0_0"})},
    {"VaryingOnSphere", 4, "Sphere 1 -1 1 360 \"varying color Cs\" " + kUV, kSphereUV},
    {"PlainCsIsVaryingOnSphere", 4, "Sphere 1 -1 1 360 \"Cs\" " + kUV, kSphereUV},
    {"VertexOnSphere", 4, "Sphere 1 -1 1 360 \"vertex color Cs\" " + kUV, kSphereUV},
    {"FacevaryingOnSphere", 4, "Sphere 1 -1 1 360 \"facevarying color Cs\" " + kUV, kSphereUV},
    // Red = u over three cells: a computed colour is written as the shortest
    // text of its 32-bit float.
    {"ComputedColourAsShortestFloat", 3,
     "Cylinder 1 0 1 360 \"varying color Cs\" [0 0 0 1 0 0 0 0 0 1 0 0]",
     tris({"1 0 0 -0.5 0.8660254 0 -0.5 0.8660254 1 T0_0_0", "1 0 0 -0.5 0.8660254 1 1 0 1 T0_0_0",
           "-0.5 0.8660254 0 -0.5 -0.8660254 0 -0.5 -0.8660254 1 T0o33333334_0_0",
           "-0.5 0.8660254 0 -0.5 -0.8660254 1 -0.5 0.8660254 1 T0o33333334_0_0",
           "-0.5 -0.8660254 0 1 0 0 1 0 1 T0o6666667_0_0",
           "-0.5 -0.8660254 0 1 0 1 -0.5 -0.8660254 1 T0o6666667_0_0"})},
    {"ConstantOnPatch", 16, kBilinear + "\"constant color Cs\" [0.50 0 1]",
     bilinear_lines("T0o50_0_1")},
    {"UniformOnPatch", 16, kBilinear + "\"uniform color Cs\" [0.50 0 1]",
     bilinear_lines("T0o50_0_1")},
    // A bilinear patch's corners are its control points: colour as written.
    {"VaryingOnBilinearCornersAsWritten", 16,
     kBilinear + "\"varying color Cs\" [0.50 0 0 0 1 0 0 0 1 1 1 0]", bilinear_lines("T0o50_0_0")},
    {"VaryingOnBicubic", 4, "Patch \"bicubic\" " + kPlane16 + " \"varying color Cs\" " + kUV,
     plane_cells("T0_0_0", "T0o5_0_0", "T0_0o5_0", "T0o5_0o5_0")},
    {"FacevaryingOnBicubic", 4,
     "Patch \"bicubic\" " + kPlane16 + " \"facevarying color Cs\" " + kUV,
     plane_cells("T0_0_0", "T0o5_0_0", "T0_0o5_0", "T0o5_0o5_0")},
    {"VertexOnBicubic", 4, "Patch \"bicubic\" " + kPlane16 + " \"vertex color Cs\" " + kIJColours,
     plane_cells("T0_0_0", "T1o5_0_0", "T0_1o5_0", "T1o5_1o5_0")},
    {"ConstantOnPatchMesh", 2, kTwoPatches + "\"constant color Cs\" [1 0 0]",
     cell("0", "3", "0", "3", "T1_0_0") + cell("3", "6", "0", "3", "T1_0_0")},
    // 2 x 2 bilinear patches, coloured in the order pu + 2 pv.
    {"UniformPerSubPatch", 16,
     "PatchMesh \"bilinear\" 3 \"nonperiodic\" 3 \"nonperiodic\" " + plane_points(3, 3) +
         " \"uniform color Cs\" [1 0 0 0 1 0 0 0 1 1 1 0]",
     cell("0", "1", "0", "1", "T1_0_0") + cell("1", "2", "0", "1", "T0_1_0") +
         cell("0", "1", "1", "2", "T0_0_1") + cell("1", "2", "1", "2", "T1_1_0")},
    // One colour a corner of the 2 x 1 sub-patch grid, (a, b, 0) at corner
    // (a, b): across the mesh the colour is (u + pu, v, 0).
    {"VaryingPerPatchMeshCorner", 4,
     kTwoPatches + "\"varying color Cs\" [0 0 0 1 0 0 2 0 0 0 1 0 1 1 0 2 1 0]",
     plane_cells("T0_0_0", "T0o5_0_0", "T0_0o5_0", "T0o5_0o5_0") +
         cell("3", "4.5", "0", "1.5", "T1_0_0") + cell("4.5", "6", "0", "1.5", "T1o5_0_0") +
         cell("3", "4.5", "1.5", "3", "T1_0o5_0") + cell("4.5", "6", "1.5", "3", "T1o5_0o5_0")},
    // Order 2 over spans [0, 1] and [1, 2]: one colour a segment.
    {"UniformPerNuPatchSegment", 4,
     "NuPatch 3 2 [0 0 1 2 2] 0 2 2 2 [0 0 1 1] 0 1 \"P\" [0 0 0 1 0 0 2 0 0 0 1 0 1 1 0 2 1 0] "
     "\"uniform color Cs\" [1 0 0 0 1 0]",
     cell("0", "1", "0", "1", "T1_0_0") + cell("1", "2", "0", "1", "T0_1_0")},
    // One colour a segment corner, (a, b, 0): across the surface (u, v, 0).
    {"VaryingPerNuPatchSegmentCorner", 8,
     "NuPatch 3 2 [0 0 1 2 2] 0 2 2 2 [0 0 1 1] 0 1 \"P\" [0 0 0 1 0 0 2 0 0 0 1 0 1 1 0 2 1 0] "
     "\"varying color Cs\" [0 0 0 1 0 0 2 0 0 0 1 0 1 1 0 2 1 0]",
     cell("0", "0.5", "0", "0.5", "T0_0_0") + cell("0.5", "1", "0", "0.5", "T0o5_0_0") +
         cell("1", "1.5", "0", "0.5", "T1_0_0") + cell("1.5", "2", "0", "0.5", "T1o5_0_0") +
         cell("0", "0.5", "0.5", "1", "T0_0o5_0") + cell("0.5", "1", "0.5", "1", "T0o5_0o5_0") +
         cell("1", "1.5", "0.5", "1", "T1_0o5_0") + cell("1.5", "2", "0.5", "1", "T1o5_0o5_0")},
    // Vertex colours with "Pw" take the same weights: red follows x, 0.75 at
    // u = 1/2 where an unweighted blend would give 0.5.
    {"VertexWithPwIsRational", 8,
     "NuPatch 2 2 [0 0 1 1] 0 1 2 2 [0 0 1 1] 0 1 \"Pw\" [0 0 0 1 3 0 0 3 0 1 0 1 3 3 0 3] "
     "\"vertex color Cs\" [0 0 0 1 0 0 0 0 0 1 0 0]",
     cell("0", "0.75", "0", "0.5", "T0_0_0") + cell("0.75", "1", "0", "0.5", "T0o75_0_0") +
         cell("0", "0.75", "0.5", "1", "T0_0_0") + cell("0.75", "1", "0.5", "1", "T0o75_0_0")},
};
INSTANTIATE_TEST_SUITE_P(Colours, Table, ::testing::ValuesIn(kColours), case_name);

// ---- placement in world space

const std::vector<Case> kPlacement = {
    {"TranslatedSphere", 2, "Translate 1 2 3 Sphere 1 0 1 90", tris({"2 2 3 1 3 3 1 2 4 T1_1_1"})},
    {"RotatedSphere", 2, "Rotate 90 0 0 1 Sphere 1 0 1 90", tris({"0 1 0 -1 0 0 0 0 1 T1_1_1"})},
    {"ScaledCylinder", 4, "Scale 2 2 0.5 Cylinder 1 -1 1 180",
     tris({"2 0 -0.5 0 2 -0.5 0 2 0.5 T1_1_1", "2 0 -0.5 0 2 0.5 2 0 0.5 T1_1_1",
           "0 2 -0.5 -2 0 -0.5 -2 0 0.5 T1_1_1", "0 2 -0.5 -2 0 0.5 0 2 0.5 T1_1_1"})},
    {"TransformEndRestores", 2, "TransformBegin Translate 5 0 0 TransformEnd Sphere 1 0 1 90",
     tris({kQuarterLine})},
    {"ConcatTransformOnPatch", 16,
     "ConcatTransform [0 1 0 0 -1 0 0 0 0 0 1 0 1 2 3 1] " + kBilinear,
     tris({"1 2 3 1 3 3 0 3 3 T1_1_1", "1 2 3 0 3 3 0 2 3 T1_1_1"})},
    {"InstanceUnderCurrentTransform", 2,
     "ObjectBegin 1 Sphere 1 0 1 90 ObjectEnd Translate 1 2 3 ObjectInstance 1",
     tris({"2 2 3 1 3 3 1 2 4 T1_1_1"})},
    {"InstanceUnderCurrentColour", 2,
     "ObjectBegin \"s\" Sphere 1 0 1 90 ObjectEnd Color 1 0 0 ObjectInstance \"s\"",
     tris({"1 0 0 0 1 0 0 0 1 T1_0_0"})},
    // Distinct points in double precision, all 0 as 32-bit floats: every
    // triangle has equal corners.
    {"EqualOnlyAfterRounding", 4, "Scale 1e-50 1e-50 1e-50 Sphere 1 -1 1 360", ""},
};
INSTANTIATE_TEST_SUITE_P(Placement, Table, ::testing::ValuesIn(kPlacement), case_name);

// ---- problems: position at the request's name, status, neighbours written

// A faulty line between two good polygons: the problem is on line 2 and both
// polygons are written, untouched by it.
std::string around(const std::string& bad) {
  return "Polygon \"P\" [0 0 1 1 0 1 0 1 1]\n" + bad + "\nPolygon \"P\" [0 0 2 1 0 2 0 1 2]\n";
}
const std::string kAround = tris({"0 0 1 1 0 1 0 1 1 T1_1_1", "0 0 2 1 0 2 0 1 2 T1_1_1"});

Case problem(const char* name, const std::string& bad, const std::string& words,
             const std::string& where = "2:1") {
  return {name, 4, around(bad), kAround, {at(where, words)}, Outcome::problems};
}

const std::string kNu = "NuPatch 2 2 [0 0 1 1] 0 1 2 2 [0 0 1 1] 0 1 ";
const std::string kQuad = "\"P\" [0 0 0 1 0 0 0 1 0 1 1 0]";

const std::vector<Case> kProblems = {
    problem("SphereThreeNumbers", "Sphere 1 0 1", "4|number"),
    problem("SphereFiveNumbers", "Sphere 1 0 1 90 5", "4|number"),
    problem("SphereBracketedThree", "Sphere [1 0 1]", "4|number"),
    problem("CylinderWrongCount", "Cylinder 1 0 1", "4|number"),
    problem("ConeWrongCount", "Cone 1 1", "3|number"),
    problem("DiskWrongCount", "Disk 0 1 360 1", "3|number"),
    problem("ParaboloidWrongCount", "Paraboloid 1 0 1", "4|number"),
    problem("HyperboloidWrongCount", "Hyperboloid 1 0 0 0 1 1", "7|number"),
    problem("TorusWrongCount", "Torus 1 0.5 0 360", "5|number"),
    problem("SphereNotFinite", "Sphere 1e999 0 1 90", "finite"),
    problem("HyperboloidNotFinite", "Hyperboloid [1 0 0] [0 1 -1e999] 90", "finite"),
    problem("TorusThetaNotFinite", "Torus 2 1 0 360 1e999", "finite"),
    problem("ParaboloidZmaxZero", "Paraboloid 1 0 0 360", "finite"),
    problem("AfterARequestOnTheLine", "Translate 0 0 0 Sphere 1 0 1", "4|number", "2:17"),
    problem("PatchUnknownType", "Patch \"trilinear\" " + kQuad, "trilinear"),
    problem("PatchBilinearThreePoints", "Patch \"bilinear\" \"P\" [0 0 0 1 0 0 0 1 0]", "4|3"),
    problem("PatchBicubicFifteenPoints", "Patch \"bicubic\" " + plane_points(5, 3), "16|15"),
    problem("PatchWithoutP", "Patch \"bilinear\"", "\"P\"|point"),
    problem("PatchNotFinite", "Patch \"bilinear\" \"P\" [0 0 0 1 0 0 0 1e999 0 1 1 0]", "finite"),
    problem("PatchPwWeightZero", "Patch \"bilinear\" \"Pw\" [0 0 0 1 1 0 0 1 0 1 0 0 1 1 0 1]",
            "weight|\"Pw\""),
    problem("PatchMeshUnknownType",
            "PatchMesh \"cubic\" 2 \"nonperiodic\" 2 \"nonperiodic\" " + kQuad, "cubic"),
    problem("PatchMeshUnknownWrap",
            "PatchMesh \"bilinear\" 2 \"sometimes\" 2 \"nonperiodic\" " + kQuad, "sometimes"),
    problem("PatchMeshBilinearOneColumn",
            "PatchMesh \"bilinear\" 1 \"nonperiodic\" 4 \"nonperiodic\" " + kQuad, "1|nu"),
    problem("PatchMeshBicubicTooNarrow",
            "PatchMesh \"bicubic\" 3 \"nonperiodic\" 4 \"nonperiodic\" " + plane_points(3, 4),
            "3|nu"),
    // Bezier steps by 3: 5 columns leave one over.
    problem("PatchMeshStepsDoNotFit",
            "PatchMesh \"bicubic\" 5 \"nonperiodic\" 4 \"nonperiodic\" " + plane_points(5, 4),
            "5|step|nu"),
    problem("PatchMeshPeriodicNotAMultiple",
            "PatchMesh \"bicubic\" 4 \"periodic\" 4 \"nonperiodic\" " + plane_points(4, 4),
            "4|step|nu|periodic"),
    problem("PatchMeshPointCount",
            "PatchMesh \"bilinear\" 2 \"nonperiodic\" 3 \"nonperiodic\" " + kQuad, "6|4|point"),
    problem("PatchMeshNegativeCount",
            "PatchMesh \"bilinear\" -2 \"nonperiodic\" -2 \"nonperiodic\" " + kQuad, "-2|nu"),
    problem("PatchMeshFractionalCount",
            "PatchMesh \"bilinear\" 2.5 \"nonperiodic\" 2 \"nonperiodic\" " + kQuad,
            "2.5|whole|nu|number"),
    problem("PatchMeshHugeCounts",
            "PatchMesh \"bicubic\" 4294967296 \"periodic\" 4294967296 \"periodic\" " + kQuad,
            "4294967296|point|nu|step"),
    problem("NuPatchKnotsDecrease", "NuPatch 2 2 [0 1 0 1] 0 1 2 2 [0 0 1 1] 0 1 " + kQuad, "knot"),
    problem("NuPatchKnotCount", "NuPatch 2 2 [0 0 1 1 1] 0 1 2 2 [0 0 1 1] 0 1 " + kQuad, "knot"),
    problem("NuPatchOrderOne", "NuPatch 2 1 [0 1 2] 0 2 2 2 [0 0 1 1] 0 1 " + kQuad, "order"),
    problem("NuPatchFewerPointsThanOrder", "NuPatch 2 3 [0 0 0 1 1] 0 1 2 2 [0 0 1 1] 0 1 " + kQuad,
            "order|3"),
    problem("NuPatchKnotNotFinite", "NuPatch 2 2 [0 0 1 1e999] 0 1 2 2 [0 0 1 1] 0 1 " + kQuad,
            "finite"),
    problem("NuPatchRangeNotFinite", "NuPatch 2 2 [0 0 1 1] 0 1e999 2 2 [0 0 1 1] 0 1 " + kQuad,
            "finite"),
    problem("NuPatchPointCount", kNu + "\"P\" [0 0 0 1 0 0 0 1 0]", "4|3|point"),
    problem("NuPatchPwWeightZero", kNu + "\"Pw\" [0 0 0 1 1 0 0 1 0 1 0 1 1 1 0 0]",
            "weight|\"Pw\""),
    problem("NuPatchWithoutP", kNu, "\"P\"|point"),
    problem("CsCountOnSphere", "Sphere 1 0 1 90 \"varying color Cs\" [1 0 0 0 1 0 0 0 1]", "Cs"),
    problem("CsCountOnBicubic",
            "Patch \"bicubic\" " + kPlane16 + " \"vertex color Cs\" [1 0 0 0 1 0 0 0 1 1 1 0]",
            "Cs"),
    problem("CsUniformCountOnPatchMesh",
            "PatchMesh \"bilinear\" 3 \"nonperiodic\" 2 \"nonperiodic\" " + plane_points(3, 2) +
                " \"uniform color Cs\" [1 0 0]",
            "Cs"),
    problem("CsVaryingCountOnNuPatch", kNu + kQuad + " \"varying color Cs\" [1 0 0 0 1 0 0 0 1]",
            "Cs"),
    problem("CsNotFiniteOnPatch", kBilinear + "\"varying color Cs\" [1 0 0 0 1 0 0 0 1 1e999 1 0]",
            "finite|Cs"),
    // The second patch leaves the range of doubles in world space: the whole
    // mesh is skipped, not its first patch written.
    problem("OverflowInWorldSkipsTheWholeMesh",
            "TransformBegin Scale 1e300 1e300 1e300 PatchMesh \"bilinear\" 3 \"nonperiodic\" 2 "
            "\"nonperiodic\" \"P\" [0 0 0 1e-300 0 0 1e10 0 0 0 1e-300 0 1e-300 1e-300 0 1e10 "
            "1e-300 0] TransformEnd",
            "finite", "2:40"),
};
INSTANTIATE_TEST_SUITE_P(Problems, Table, ::testing::ValuesIn(kProblems), case_name);

// ---- the closing note

// A square loop around the lower left quarter of the unit square.
const std::string kTrim =
    "TrimCurve [1] [2] [0 0 1 2 3 4 4] [0] [4] [5] [0 0.5 0.5 0 0] [0 0 0.5 0.5 0] [1 1 1 1 1]\n";
const std::string kNuLine = kNu + kQuad + "\n";
const std::string kNuLines = tris({"0 0 0 1 0 0 1 1 0 T1_1_1", "0 0 0 1 1 0 0 1 0 T1_1_1"});
const std::string kQuarterLines =
    tris({"0 0 0 0.5 0 0 0.5 0.5 0 T1_1_1", "0 0 0 0.5 0.5 0 0 0.5 0 T1_1_1"});

const std::vector<Case> kNotes = {
    {"StillNotConverted",
     2,
     "Geometry \"envsphere\"\n"
     "Procedural \"DynamicLoad\" [\"x.so\" \"\"] [-1 1 -1 1 -1 1]\n"
     "Sphere 1 0 1 90\n"
     "Procedural \"DynamicLoad\" [\"x.so\" \"\"] [-1 1 -1 1 -1 1]\n"
     "Geometry \"envsphere\"\n"
     "Procedural \"RunProgram\" [\"prog\" \"\"] [-1 1 -1 1 -1 1]\n"
     "Volume \"box\" [-1 1 -1 1 -1 1] [2 2 2]\n",
     tris({kQuarterLine}),
     {note("not converted: 2 Geometry \"envsphere\", 2 Procedural \"DynamicLoad\", 1 Procedural "
           "\"RunProgram\", 1 Volume")}},
    {"SurfacesAreConverted", 1,
     "Sphere 1 0 1 90 Cylinder 1 0 1 90 Cone 1 1 90 Disk 0 1 90 Paraboloid 1 0 1 90 "
     "Hyperboloid 1 0 0 1 0 1 90 Torus 1 0.5 0 90 90 " +
         kBilinear + kNuLine + "PatchMesh \"bilinear\" 2 \"nonperiodic\" 2 \"nonperiodic\" " +
         kQuad,
     tris({kQuarterLine, "1 0 0 0 1 0 0 1 1 T1_1_1", "1 0 0 0 1 1 1 0 1 T1_1_1",
           "1 0 0 0 1 0 0 0 1 T1_1_1", "1 0 0 0 1 0 0 0 0 T1_1_1", "0 0 0 0 1 1 1 0 1 T1_1_1",
           "1 0 0 0 1 0 0 1 1 T1_1_1", "1 0 0 0 1 1 1 0 1 T1_1_1", "1.5 0 0 0 1.5 0 0 1 0.5 T1_1_1",
           "1.5 0 0 0 1 0.5 1 0 0.5 T1_1_1"}) +
         bilinear_lines("T1_1_1") + kNuLines + bilinear_lines("T1_1_1")},
    // Trim curves are applied: no note counts them.
    {"TrimCurveCutsNuPatches", 1, kTrim + kNuLine + kNuLine, kQuarterLines + kQuarterLines},
    {"TrimCurveEndsWithItsAttributeBlock", 1,
     "AttributeBegin " + kTrim + kNuLine + "AttributeEnd\n" + kNuLine, kQuarterLines + kNuLines},
    {"TrimCurveOutlivesTransformBlock", 1, "TransformBegin " + kTrim + "TransformEnd\n" + kNuLine,
     kQuarterLines},
    {"TrimCurveLeavesPatchesAlone", 1, kTrim + kBilinear, bilinear_lines("T1_1_1")},
    {"TrimmedInInstances", 1,
     "AttributeBegin " + kTrim + "ObjectBegin 1 " + kNuLine +
         "ObjectEnd AttributeEnd ObjectInstance 1 ObjectInstance 1\n",
     kQuarterLines + kQuarterLines},
    {"SkippedTrimmedNuPatch",
     1,
     kTrim + kNu + "\"P\" [0 0 0]\n" + kNuLine,
     kQuarterLines,
     {at("2:1", "4|1|point")},
     Outcome::problems},
    {"NoteWithoutTrims",
     1,
     kTrim + "Volume \"box\" [-1 1 -1 1 -1 1] [2 2 2]\n" + kNuLine,
     kQuarterLines,
     {note("not converted: 1 Volume")}},
};
INSTANTIATE_TEST_SUITE_P(Notes, Table, ::testing::ValuesIn(kNotes), case_name);

// ---- a patch mesh draws what its patches, written out, draw

struct Mesh {
  const char* name;
  const char* basis;  // a Basis request, or ""
  bool bicubic;
  int nu;
  bool uperiodic;
  int nv;
  bool vperiodic;
  int ustep;  // as the basis sets them; bilinear meshes step by 1
  int vstep;
  int detail;
};

void PrintTo(const Mesh& m, std::ostream* os) {
  *os << m.name;
}

class Meshes : public ::testing::TestWithParam<Mesh> {};

std::string num(long long v) {
  return std::to_string(v);
}

// Patches along one direction of a mesh.
int patches_along(const Mesh& m, int n, bool periodic, int step) {
  if (!m.bicubic) return periodic ? n : n - 1;
  return periodic ? n / step : (n - 4) / step + 1;
}

enum class Colouring { none, uniform, varying, vertex };

TEST_P(Meshes, EqualTheirPatchesWrittenOut) {
  const Mesh& m = GetParam();
  const int side = m.bicubic ? 4 : 2;
  const int npu = patches_along(m, m.nu, m.uperiodic, m.ustep);
  const int npv = patches_along(m, m.nv, m.vperiodic, m.vstep);
  const int ncu = m.uperiodic ? npu : npu + 1;  // varying colours along u
  const int ncv = m.vperiodic ? npv : npv + 1;
  // Irregular whole-number points, distinct, not all in a plane.
  auto point = [&](int i, int j) {
    return num(3 * i + j) + " " + num(2 * j + i % 2) + " " + num((i * j) % 5) + " ";
  };
  for (const Colouring colouring :
       {Colouring::none, Colouring::uniform, Colouring::varying, Colouring::vertex}) {
    SCOPED_TRACE("colouring " + num(static_cast<int>(colouring)));
    std::string mesh = std::string(m.basis) + "\nPatchMesh \"" +
                       (m.bicubic ? "bicubic" : "bilinear") + "\" " + num(m.nu) + " \"" +
                       (m.uperiodic ? "periodic" : "nonperiodic") + "\" " + num(m.nv) + " \"" +
                       (m.vperiodic ? "periodic" : "nonperiodic") + "\" \"P\" [";
    for (int j = 0; j < m.nv; ++j)
      for (int i = 0; i < m.nu; ++i) mesh += point(i, j);
    mesh += "]";
    if (colouring == Colouring::uniform) {
      mesh += " \"uniform color Cs\" [";
      for (int k = 0; k < npu * npv; ++k) mesh += num(k) + " 0.5 1 ";
      mesh += "]";
    } else if (colouring == Colouring::varying) {
      mesh += " \"varying color Cs\" [";
      for (int b = 0; b < ncv; ++b)
        for (int a = 0; a < ncu; ++a) mesh += num(a) + " " + num(b) + " 0.25 ";
      mesh += "]";
    } else if (colouring == Colouring::vertex) {
      mesh += " \"vertex color Cs\" [";
      for (int j = 0; j < m.nv; ++j)
        for (int i = 0; i < m.nu; ++i) mesh += num(i) + " " + num(j) + " 1 ";
      mesh += "]";
    }
    mesh += "\n";

    std::string patches = std::string(m.basis) + "\n";
    for (int pv = 0; pv < npv; ++pv) {
      for (int pu = 0; pu < npu; ++pu) {
        std::string p =
            std::string("Patch \"") + (m.bicubic ? "bicubic" : "bilinear") + "\" \"P\" [";
        std::string vertex = " \"vertex color Cs\" [";
        for (int b = 0; b < side; ++b) {
          for (int a = 0; a < side; ++a) {
            const int i = (pu * m.ustep + a) % m.nu, j = (pv * m.vstep + b) % m.nv;
            p += point(i, j);
            vertex += num(i) + " " + num(j) + " 1 ";
          }
        }
        p += "]";
        if (colouring == Colouring::uniform) {
          p += " \"uniform color Cs\" [" + num(pu + npu * pv) + " 0.5 1]";
        } else if (colouring == Colouring::varying) {
          p += " \"varying color Cs\" [";
          for (int db = 0; db < 2; ++db)
            for (int da = 0; da < 2; ++da)
              p += num((pu + da) % ncu) + " " + num((pv + db) % ncv) + " 0.25 ";
          p += "]";
        } else if (colouring == Colouring::vertex) {
          p += vertex + "]";
        }
        patches += p + "\n";
      }
    }
    const Result from_mesh = run_every_way(mesh, m.detail);
    const Result from_patches = run_whole(patches, m.detail);
    EXPECT_FALSE(from_mesh.out.empty());
    EXPECT_EQ(from_mesh.out, from_patches.out) << mesh << "\n" << patches;
    expect_messages(from_mesh.messages, {});
    expect_messages(from_patches.messages, {});
  }
}

std::string mesh_name(const ::testing::TestParamInfo<Mesh>& info) {
  return info.param.name;
}

const std::vector<Mesh> kMeshes = {
    {"BezierAlongU", "", true, 7, false, 4, false, 3, 3, 4},
    {"BezierPeriodicU", "", true, 6, true, 4, false, 3, 3, 4},
    {"BezierStep1", "Basis \"bezier\" 1 \"bezier\" 3", true, 5, false, 4, false, 1, 3, 2},
    {"BsplinePeriodicBoth", "Basis \"b-spline\" 1 \"b-spline\" 1", true, 5, true, 5, true, 1, 1, 2},
    {"CatmullRomPeriodicV", "Basis \"catmull-rom\" 1 \"catmull-rom\" 1", true, 6, false, 4, true, 1,
     1, 2},
    {"HermitePeriodicU", "Basis \"hermite\" 2 \"hermite\" 2", true, 6, true, 4, false, 2, 2, 2},
    {"PowerPeriodicBoth", "Basis \"power\" 4 \"power\" 4", true, 8, true, 4, true, 4, 4, 2},
    // A step wider than the mesh still fits one patch.
    {"StepWiderThanTheMesh", "Basis \"bezier\" 10000000 \"bezier\" 3", true, 4, false, 4, false,
     10000000, 3, 2},
    {"BilinearNonperiodic", "", false, 4, false, 2, false, 1, 1, 16},
    {"BilinearPeriodicBoth", "", false, 3, true, 3, true, 1, 1, 16},
    // Steps do not apply to bilinear meshes.
    {"BilinearIgnoresSteps", "Basis \"bezier\" 3 \"bezier\" 3", false, 3, true, 2, false, 1, 1, 16},
};
INSTANTIATE_TEST_SUITE_P(PatchMeshes, Meshes, ::testing::ValuesIn(kMeshes), mesh_name);

// ---- a one-span NURBS of order 4 is the bezier patch of its points

TEST(Nurbs, OneSpanOfOrder4IsTheBezierPatch) {
  // Whole-number points and weights 1, 2, 4: every evaluation is exact in
  // double precision, so both ways give the same floats. Detail 2n gives the
  // NURBS the bezier grid of detail n.
  std::string points = "[", homogeneous = "[", colours = "[";
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 4; ++i) {
      const int x = 3 * i + (j % 2), y = 2 * j, z = (i * j + i) % 4 - 1;
      const int w = 1 << ((i + 2 * j) % 3);
      points += num(x) + " " + num(y) + " " + num(z) + " ";
      homogeneous += num(x * w) + " " + num(y * w) + " " + num(z * w) + " " + num(w) + " ";
      colours += num(i) + " " + num(j) + " " + num(i * j) + " ";
    }
  }
  points += "]";
  homogeneous += "]";
  colours += "]";
  const std::string cs = " \"vertex color Cs\" " + colours;
  const std::pair<int, int> details[] = {{1, 1}, {2, 2}, {4, 2}, {8, 4}, {16, 8}, {64, 32}};
  for (const std::string& pts : {"\"P\" " + points, "\"Pw\" " + homogeneous}) {
    for (const std::string& colour : {std::string(), cs}) {
      for (const auto& [nurbs_detail, patch_detail] : details) {
        SCOPED_TRACE(pts + colour + " at detail " + num(nurbs_detail));
        const Result nurbs =
            run_every_way("NuPatch " + kOneSpan + kOneSpan + pts + colour, nurbs_detail);
        const Result bezier = run_whole("Patch \"bicubic\" " + pts + colour, patch_detail);
        const std::size_t cells = static_cast<std::size_t>((patch_detail + 1) / 2);
        EXPECT_EQ(split_lines(nurbs.out).size(), 2 * cells * cells);
        EXPECT_EQ(nurbs.out, bezier.out);
        expect_messages(nurbs.messages, {});
        expect_messages(bezier.messages, {});
      }
    }
  }
}

// ---- every point written for a quadric lies on its surface

struct Surface {
  std::string rib;
  // How far a point is from the surface, in units of the surface's size;
  // also false when the point lies outside the surface's bounds.
  std::function<bool(const Point&, double&)> off;
};

double hypot2(const Point& p) {
  return std::sqrt(p.x * p.x + p.y * p.y);
}

std::string g17(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Within [lo, hi] up to `tol` of `scale`.
bool within(double v, double a, double b, double scale, double tol) {
  return v >= std::min(a, b) - tol * scale && v <= std::max(a, b) + tol * scale;
}

TEST(QuadricPoints, LieOnTheirSurfaces) {
  constexpr double kTol = 1e-6;
  std::mt19937 rng(7);
  auto pick = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
  };
  std::vector<Surface> surfaces;
  for (int k = 0; k < 6; ++k) {
    const double sign = k % 2 == 0 ? 1 : -1;
    const double theta = sign * pick(10, 400);  // past 360 is clamped
    {
      const double r = pick(0.01, 100) * (k == 3 ? -1 : 1);
      const double z0 = pick(-1.2, 0.5) * std::fabs(r), z1 = pick(0.5, 1.2) * std::fabs(r);
      surfaces.push_back({"Sphere " + g17(r) + " " + g17(z0) + " " + g17(z1) + " " + g17(theta),
                          [=](const Point& p, double& off) {
                            const double a = std::fabs(r);
                            off = std::fabs(std::sqrt(hypot2(p) * hypot2(p) + p.z * p.z) - a) / a;
                            const double lo = std::max(z0, -a), hi = std::min(z1, a);
                            return within(r > 0 ? p.z : -p.z, lo, hi, a, kTol);
                          }});
    }
    {
      const double r = pick(0.01, 100), z0 = pick(-10, 10), z1 = pick(-10, 10);
      surfaces.push_back(
          {"Cylinder " + g17(r) + " " + g17(z0) + " " + g17(z1) + " " + g17(theta),
           [=](const Point& p, double& off) {
             off = std::fabs(hypot2(p) - r) / r;
             return within(p.z, z0, z1, std::max({r, std::fabs(z0), std::fabs(z1)}), kTol);
           }});
    }
    {
      const double h = pick(0.1, 10) * sign, r = pick(0.01, 10);
      surfaces.push_back(
          {"Cone " + g17(h) + " " + g17(r) + " " + g17(theta), [=](const Point& p, double& off) {
             const double scale = std::max(r, std::fabs(h));
             off = std::fabs(hypot2(p) - r * (1 - p.z / h)) / scale;
             return within(p.z, 0, h, scale, kTol);
           }});
    }
    {
      const double h = pick(-10, 10), r = pick(0.01, 10);
      surfaces.push_back(
          {"Disk " + g17(h) + " " + g17(r) + " " + g17(theta), [=](const Point& p, double& off) {
             const double scale = std::max(r, std::fabs(h));
             off = std::fabs(p.z - h) / scale;
             return hypot2(p) <= r * (1 + kTol);
           }});
    }
    {
      const double rmax = pick(0.1, 10), z1 = pick(0.5, 10) * sign, z0 = z1 * pick(0, 0.9);
      surfaces.push_back(
          {"Paraboloid " + g17(rmax) + " " + g17(z0) + " " + g17(z1) + " " + g17(theta),
           [=](const Point& p, double& off) {
             const double scale = std::max(rmax, std::fabs(z1));
             off = std::fabs(hypot2(p) * hypot2(p) - rmax * rmax * p.z / z1) / (scale * scale);
             return within(p.z, z0, z1, scale, kTol);
           }});
    }
    {
      const double x1 = pick(-5, 5), y1 = pick(-5, 5), z1 = pick(-5, -2);
      const double x2 = pick(-5, 5), y2 = pick(-5, 5), z2 = pick(2, 5);
      surfaces.push_back({"Hyperboloid [" + g17(x1) + " " + g17(y1) + " " + g17(z1) + "] [" +
                              g17(x2) + " " + g17(y2) + " " + g17(z2) + "] " + g17(theta),
                          [=](const Point& p, double& off) {
                            // The radius of the segment's point at this height.
                            const double v = (p.z - z1) / (z2 - z1);
                            const double px = x1 + v * (x2 - x1), py = y1 + v * (y2 - y1);
                            off = std::fabs(hypot2(p) - std::sqrt(px * px + py * py)) / 10;
                            return within(p.z, z1, z2, 10, kTol);
                          }});
    }
    {
      const double rmajor = pick(1, 10), rminor = pick(0.01, 0.99) * rmajor * sign;
      const double phi0 = pick(-200, 200), phi1 = phi0 + sign * pick(10, 500);
      surfaces.push_back({"Torus " + g17(rmajor) + " " + g17(rminor) + " " + g17(phi0) + " " +
                              g17(phi1) + " " + g17(theta),
                          [=](const Point& p, double& off) {
                            const double d = hypot2(p) - rmajor;
                            off = std::fabs(std::sqrt(d * d + p.z * p.z) - std::fabs(rminor)) /
                                  (rmajor + std::fabs(rminor));
                            return true;
                          }});
    }
  }
  for (const Surface& s : surfaces) {
    for (const int detail : {1, 3, 16, 40}) {
      SCOPED_TRACE(s.rib + " at detail " + num(detail));
      const Result run = run_whole(s.rib, detail);
      expect_messages(run.messages, {});
      const std::vector<Point> points = corners(run.out);
      EXPECT_FALSE(points.empty());
      int shown = 0;
      for (const Point& p : points) {
        double off = 0;
        const bool inside = s.off(p, off);
        if ((!inside || !(off <= kTol)) && shown++ < 3) {
          ADD_FAILURE() << "point " << g17(p.x) << " " << g17(p.y) << " " << g17(p.z)
                        << (inside ? "" : " outside the bounds") << ", off by " << off;
        }
      }
    }
  }
}

// ---- hostile input: no crash, no hang, the same result in any split

TEST(Robustness, HostileSurfacesEndCleanly) {
  const std::vector<std::string> scenes = {
      "PatchMesh \"bicubic\" 1000000000000 \"periodic\" 1000000000000 \"periodic\" \"P\" [0 0 0]",
      "PatchMesh \"bilinear\" 4294967297 \"nonperiodic\" 1 \"nonperiodic\" \"P\" [0 0 0]",
      "PatchMesh \"bilinear\" 1e300 \"periodic\" 1e300 \"periodic\" " + kQuad,
      "Basis \"bezier\" 4294967296 \"bezier\" 3 PatchMesh \"bicubic\" 8 \"periodic\" 4 "
      "\"nonperiodic\" " +
          plane_points(8, 4),
      "NuPatch 1000000000 4 [0 0 0 0 1 1 1 1] 0 1 " + kOneSpan + kPlane16,
      "NuPatch 4 1000000000 [0 0 0 0 1 1 1 1] 0 1 " + kOneSpan + kPlane16,
      "NuPatch -4 4 [0 0 0 0 1 1 1 1] 0 1 " + kOneSpan + kPlane16,
      "NuPatch 4 4 [0 0 0 0 1 1 1 1] -1e308 1e308 " + kOneSpan + kPlane16,
      "NuPatch 2 2 [0 0 0 0] 0 1 2 2 [0 0 1 1] 0 1 " + kQuad,
      "NuPatch 2 2 [0 0 1e-300 1e-300] 0 1 2 2 [0 0 1 1] 0 1 " + kQuad,
      "NuPatch 2 2 [] 0 1 2 2 [0 0 1 1] 0 1 " + kQuad,
      "NuPatch 2 2 [0 0 1 1] 0 1 2 2 [0 0 1 1] 0 1 \"Pw\" [0 0 0 1e-300 1e300 0 0 1e-300 0 1 0 1 "
      "1 1 0 1]",
      "NuPatch",
      "Patch \"bicubic\" \"Pw\" [" +
          [] {
            std::string s;
            for (int k = 0; k < 16; ++k) s += "1e300 1e300 1e300 1e-300 ";
            return s;
          }() +
          "]",
      "Patch \"bicubic\" \"P\" [" +
          [] {
            std::string s;
            for (int k = 0; k < 48; ++k) s += k % 2 ? "1.7e308 " : "-1.7e308 ";
            return s;
          }() +
          "]",
      "Patch",
      "Patch \"bicubic\" \"P\" []",
      "Patch [\"bilinear\"] " + kQuad,
      "Basis [\"bezier\" \"power\"] 3 \"bezier\" 3",
      "Basis [] [] [] []",
      "Sphere 1e300 -1e300 1e300 1e300",
      "Sphere 1e-320 -1 1 360",
      "Sphere 1 -1 1 1e-300",
      "Torus 1 1 -1e308 1e308 360",
      "Torus 1 1 0 360 -1e308",
      "Cone 1e308 1e308 360 Disk -1e308 1e308 360",
      "Hyperboloid [1e308 1e308 0] [-1e308 -1e308 1] 360",
      "Paraboloid 1 -1 1 360 Paraboloid 1 1 -1 360",
      "Scale 1e200 1e200 1e200 Sphere 1e200 -1 1 360",
      "TrimCurve TrimCurve [] [] [] [] [] [] [] [] [] " + kNuLine,
      "Sphere \"P\" [1 2 3]",
      "Sphere [1 0 1 90 \"x\"]",
  };
  for (const std::string& scene : scenes) {
    for (const int detail : {1, 16}) {
      SCOPED_TRACE(scene);
      const Result run = run_every_way(scene, detail);
      EXPECT_NE(run.outcome, Outcome::write_failed);
      for (const std::string& line : split_lines(run.out)) {
        EXPECT_EQ(line.find("nan"), std::string::npos) << line;
      }
    }
  }
}

// ---- a NuPatch written a strip of rows at a time

// An order-2 NuPatch over the plane, x = u and y = v, one uniform colour for
// each of its four v segments. At every detail its lines are those of the
// whole grid, cell by cell along u, row by row, each cell the colour of its
// segment; at 512 the grid (129 x 513 points) comes in strips, a segment
// starting inside the second.
TEST(Nurbs, StripsWriteTheWholeGridInOrder) {
  const std::string rib = "NuPatch 2 2 [0 0 1 1] 0 1 5 2 [0 0 1 2 3 4 4] 0 4 " +
                          plane_points(2, 5) + " \"uniform color Cs\" [1 0 0 0 1 0 0 0 1 1 1 0]\n";
  const char* const labels[4] = {"T1_0_0", "T0_1_0", "T0_0_1", "T1_1_0"};
  for (const int detail : {1, 16, 512}) {
    const int per = std::max(1, (detail + 3) / 4);  // cells a span
    const Result run = run_whole(rib, detail);
    EXPECT_TRUE(run.messages.empty()) << listing(run.messages);
    const std::vector<std::string> lines = split_lines(run.out);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 * per * 4 * per)) << detail;
    std::size_t n = 0;
    for (int j = 0; j < 4 * per; ++j) {
      for (int i = 0; i < per; ++i) {
        const int tri[2][3][2] = {{{i, j}, {i + 1, j}, {i + 1, j + 1}},
                                  {{i, j}, {i + 1, j + 1}, {i, j + 1}}};
        for (const auto& corners3 : tri) {
          std::istringstream in(lines[n]);
          std::vector<std::string> w;
          for (std::string x; in >> x;) w.push_back(x);
          bool same = w.size() == 10 && w[9] == labels[j / per];
          for (std::size_t c = 0; same && c < 3; ++c) {
            const float want[3] = {static_cast<float>(corners3[c][0]) / static_cast<float>(per),
                                   static_cast<float>(corners3[c][1]) / static_cast<float>(per),
                                   0.0f};
            for (std::size_t d = 0; d < 3; ++d)
              same =
                  same && static_cast<float>(std::strtod(w[3 * c + d].c_str(), nullptr)) == want[d];
          }
          ASSERT_TRUE(same) << "detail " << detail << ", line " << n << ": " << lines[n];
          ++n;
        }
      }
    }
  }
}

// Orders above 32 are refused, the finding's order 2,500 among them.
TEST(Nurbs, OrderAboveTheLimitIsAProblem) {
  for (const int order : {33, 2500}) {
    std::string knots;
    for (int k = 0; k < 2 * order; ++k) knots += k < order ? "0 " : "1 ";
    const std::string rib =
        around("NuPatch " + std::to_string(order) + " " + std::to_string(order) + " [" + knots +
               "] 0 1 2 2 [0 0 1 1] 0 1 " + plane_points(order, 2));
    const Result run = run_whole(rib, 16);
    EXPECT_EQ(run.out, kAround) << order;
    expect_messages(run.messages, {at("2:1", std::to_string(order) + "|32|order")});
    EXPECT_EQ(run.outcome, Outcome::problems);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_NE(run.messages[0].find("NuPatch: uorder " + std::to_string(order) +
                                   " is above the limit of 32"),
              std::string::npos)
        << run.messages[0];
  }
}

}  // namespace

namespace {

// A transformed NuPatch whose far rows overflow in world space writes
// nothing, though it comes in strips: the strips before the overflow must
// not be left behind.
TEST(Nurbs, OverflowInALateStripWritesNothing) {
  const std::string rib =
      "TransformBegin Scale 1e30 1e30 1e30 NuPatch 2 2 [0 0 1 1] 0 1 3 2 [0 0 1 2 2] 0 2 "
      "\"P\" [0 0 0 1 0 0 0 1 0 1 1 0 0 1e10 0 1 1e10 0] TransformEnd\n";
  const Result run = run_whole(rib, 1024);
  EXPECT_EQ(run.out, "");
  expect_messages(run.messages, {at("1:37", "finite|32-bit|world")});
  EXPECT_EQ(run.outcome, Outcome::problems);
}

}  // namespace
