// Orientation in the RIB reader: every triangle is written so that its
// corners a, b, c give (b - a) x (c - a) pointing to the primitive's outside
// in world space. Mirrors, Orientation and ReverseOrientation decide when the
// second and third corners swap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "rib/reader.hpp"
#include "rib_expect.hpp"

namespace {

using rib_expect::expect_messages;
using rib_expect::Msg;
using rib_expect::Result;
using rib_expect::run_every_way_with;
using rib_expect::split_lines;
using trisplit::Outcome;

// Table rows compare output as exact text, so the "\r\n" that ends each expected line is added
// here once. An empty list gives an empty string, the expectation for a scene that writes no
// triangles.
std::string tris(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

// The name "scene.rib" is what the expected messages begin with, so changing it here breaks every
// row that names a position. File reading is turned off; the archives these scenes read are
// defined inline with ArchiveBegin.
Result run(const std::string& rib, int detail, const std::vector<std::size_t>& cuts = {}) {
  trisplit::RibOptions options;
  options.detail = detail;
  options.read_files = false;
  return rib_expect::run_reader(rib, options, "scene.rib", cuts);
}

// The helper calls the lambda with sets of cut positions, and each call converts the same text at
// the same detail. What comes back is a single Result, so the tests compare as if there had been
// one run.
Result run_every_way(const std::string& rib, int detail = 16) {
  return run_every_way_with(
      rib, 4, 15, [&](const std::vector<std::size_t>& cuts) { return run(rib, detail, cuts); });
}

// ---- the table --------------------------------------------------------------

// One triangle whose own order faces +z, and its lines as written.
const std::string kTri = "Polygon \"P\" [0 0 0 1 0 0 0 1 0]\n";
// Here (1,0,0) x (0,1,0) = (0,0,1), so this order faces +z. The label T1_1_1 is the colour in
// force when a scene sets none.
const char* const kAsGiven = "0 0 0 1 0 0 0 1 0 T1_1_1";
// The first corner stays and the other two trade places: (0,1,0) x (1,0,0) = (0,0,-1). This and
// kAsGiven fit only scenes that leave the points where they were; a mirror in x or y needs its own
// line.
const char* const kSwapped = "0 0 0 0 1 0 1 0 0 T1_1_1";

// Rows fill this aggregate by position. The last two members have defaults, so a plain row gives
// three values, while a row that sets detail must write {} for the messages before it.
struct Case {
  const char* name;
  std::string rib;
  std::string out;
  // Left empty, it also means the outcome must be done; the test derives the expected outcome from
  // it.
  std::vector<Msg> messages = {};
  // Flat polygons give the same lines at any detail. The disk and the bilinear patch rows use 1 so
  // that their output stays short enough to write out by hand.
  int detail = 16;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing row would be printed as raw bytes instead of its name.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class Table : public ::testing::TestWithParam<Case> {};

// The checks are non-fatal, so one failing row reports its text, its messages and its outcome
// together. A row with messages has to end in problems, which means a scene that only produces a
// note cannot be expressed in this table.
TEST_P(Table, Converts) {
  const Case& c = GetParam();
  const Result result = run_every_way(c.rib, c.detail);
  EXPECT_EQ(result.out, c.out);
  expect_messages(result.messages, c.messages);
  EXPECT_EQ(result.outcome, c.messages.empty() ? Outcome::done : Outcome::problems);
}

// Expected points are in world space. Take MirrorX: the corners become (0,0,0), (-1,0,0), (0,1,0),
// whose cross product is (0,0,-1), so b and c swap to restore +z. A reversal on top of a mirror
// swaps twice and leaves the mirrored points in their given order, as ReverseUnderMirror shows. A
// zero times -1 must still be written "0", not "-0". kTri must stay defined above this array,
// because both are initialised at run time in the order they appear.
const Case kCases[] = {
    // Mirrors: the outside stays where it was, so the corners swap.
    {"MirrorX", "Scale -1 1 1\n" + kTri, tris({"0 0 0 0 1 0 -1 0 0 T1_1_1"})},
    {"MirrorY", "Scale 1 -1 1\n" + kTri, tris({"0 0 0 0 -1 0 1 0 0 T1_1_1"})},
    {"MirrorZ", "Scale 1 1 -1\n" + kTri, tris({"0 0 0 0 1 0 1 0 0 T1_1_1"})},
    {"TwoMirrorsCancel", "Scale -1 1 1\nScale 1 -1 1\n" + kTri,
     tris({"0 0 0 -1 0 0 0 -1 0 T1_1_1"})},
    {"MirrorInMatrix", "ConcatTransform [1 0 0 0 0 0 1 0 0 1 0 0 0 0 0 1]\n" + kTri,
     tris({"0 0 0 0 0 1 1 0 0 T1_1_1"})},
    // A singular transformation keeps the order.
    {"Flattened", "Scale 1 1 0\n" + kTri, tris({kAsGiven})},
    {"TheIssuesScene", "WorldBegin " + kTri + "Scale -1 1 1 " + kTri + "WorldEnd\n",
     tris({kAsGiven, "0 0 0 0 1 0 -1 0 0 T1_1_1"})},

    // Orientation under a camera that keeps handedness: the world is
    // left-handed.
    {"OutsideCamera", "WorldBegin Orientation \"outside\" " + kTri + "WorldEnd", tris({kAsGiven})},
    {"InsideCamera", "WorldBegin Orientation \"inside\" " + kTri + "WorldEnd", tris({kSwapped})},
    {"LhCamera", "WorldBegin Orientation \"lh\" " + kTri + "WorldEnd", tris({kAsGiven})},
    {"RhCamera", "WorldBegin Orientation \"rh\" " + kTri + "WorldEnd", tris({kSwapped})},
    // Under a mirrored camera the world is right-handed.
    {"OutsideMirroredCamera",
     "Scale 1 1 -1 WorldBegin Orientation \"outside\" " + kTri + "WorldEnd", tris({kAsGiven})},
    {"InsideMirroredCamera", "Scale 1 1 -1 WorldBegin Orientation \"inside\" " + kTri + "WorldEnd",
     tris({kSwapped})},
    {"LhMirroredCamera", "Scale 1 1 -1 WorldBegin Orientation \"lh\" " + kTri + "WorldEnd",
     tris({kSwapped})},
    {"RhMirroredCamera", "Scale 1 1 -1 WorldBegin Orientation \"rh\" " + kTri + "WorldEnd",
     tris({kAsGiven})},
    // The camera of the latest WorldBegin counts, not an earlier one.
    {"LatestCamera",
     "Scale 1 1 -1 WorldBegin WorldEnd Identity WorldBegin Orientation \"rh\" " + kTri + "WorldEnd",
     tris({kSwapped})},
    // "lh" under a mirror in the world: the points are left-handed as given,
    // so the mirror's swap and the orientation's cancel.
    {"LhUnderMirror", "WorldBegin Scale -1 1 1 Orientation \"lh\" " + kTri + "WorldEnd",
     tris({"0 0 0 -1 0 0 0 1 0 T1_1_1"})},
    {"RhUnderMirror", "WorldBegin Scale -1 1 1 Orientation \"rh\" " + kTri + "WorldEnd",
     tris({"0 0 0 0 1 0 -1 0 0 T1_1_1"})},
    // Set, the orientation stays when transformations change.
    {"OrientationThenMirror", "Orientation \"inside\" Scale -1 1 1 " + kTri,
     tris({"0 0 0 -1 0 0 0 1 0 T1_1_1"})},

    // ReverseOrientation toggles; attribute blocks restore it, transform
    // blocks do not.
    {"ReverseTwice", "ReverseOrientation " + kTri + "ReverseOrientation " + kTri,
     tris({kSwapped, kAsGiven})},
    {"ReverseInAttributeBlock",
     "AttributeBegin ReverseOrientation " + kTri + "AttributeEnd " + kTri,
     tris({kSwapped, kAsGiven})},
    {"ReverseInTransformBlock",
     "TransformBegin ReverseOrientation " + kTri + "TransformEnd " + kTri,
     tris({kSwapped, kSwapped})},
    {"ReverseInWorldBlock", "WorldBegin ReverseOrientation " + kTri + "WorldEnd " + kTri,
     tris({kSwapped, kAsGiven})},
    {"ReverseInFrameBlock", "FrameBegin 1 ReverseOrientation " + kTri + "FrameEnd " + kTri,
     tris({kSwapped, kAsGiven})},
    {"ReverseUnderMirror", "Scale -1 1 1 ReverseOrientation " + kTri,
     tris({"0 0 0 -1 0 0 0 1 0 T1_1_1"})},
    {"OrientationInAttributeBlock", "AttributeBegin Orientation \"inside\" AttributeEnd " + kTri,
     tris({kAsGiven})},

    // Definitions and inline archives act where they are replayed, on top of
    // the state in force there.
    {"InstanceReversesUnderMirror",
     "ObjectBegin 1 ReverseOrientation " + kTri + "ObjectEnd\n" + kTri +
         "Scale -1 1 1 ObjectInstance 1 " + kTri,
     tris({kAsGiven, "0 0 0 -1 0 0 0 1 0 T1_1_1", "0 0 0 0 1 0 -1 0 0 T1_1_1"})},
    {"InstanceOnReversed",
     "ObjectBegin 1 ReverseOrientation " + kTri + "ObjectEnd ReverseOrientation ObjectInstance 1 " +
         kTri,
     tris({kAsGiven, kSwapped})},
    {"InlineArchiveReverses",
     "ArchiveBegin \"flip\" ReverseOrientation ArchiveEnd\n" + kTri + "ReadArchive \"flip\" " +
         kTri + "ReadArchive \"flip\" " + kTri,
     tris({kAsGiven, kSwapped, kAsGiven})},

    // Problems: nothing changes.
    {"UnknownWord",
     "Orientation \"sideways\" " + kTri,
     tris({kAsGiven}),
     {{"trisplit: scene.rib:1:1: Orientation needs \"outside\", \"inside\", \"lh\" or \"rh\"",
       ""}}},
    {"NoWord",
     "ReverseOrientation Orientation " + kTri,
     tris({kSwapped}),
     {{"trisplit: scene.rib:1:20: ", "Orientation needs"}}},
    {"ExtraWord",
     "Orientation \"inside\" \"outside\" " + kTri,
     tris({kAsGiven}),
     {{"trisplit: scene.rib:1:1: ", "Orientation needs"}}},
    {"NumberForWord",
     "Orientation 1 " + kTri,
     tris({kAsGiven}),
     {{"trisplit: scene.rib:1:1: ", "Orientation needs"}}},
    {"ReverseWithArgument",
     "ReverseOrientation \"inside\" " + kTri,
     tris({kAsGiven}),
     {{"trisplit: scene.rib:1:1: ", "ReverseOrientation takes no"}}},
    {"BadWordInDefinition",
     "ObjectBegin 1 Orientation \"up\" ObjectEnd ObjectInstance 1 ReverseOrientation " + kTri,
     tris({kSwapped}),
     {{"trisplit: scene.rib:1:15: ", "Orientation needs"}}},

    // Every kind of primitive under a mirror, its corners swapped: the
    // lines with the identity are in the first comment.
    // 0 0 0 1 0 0 1 1 0 / 0 0 0 1 1 0 0 1 0
    {"MirroredFan", "Scale -1 1 1 Polygon \"P\" [0 0 0 1 0 0 1 1 0 0 1 0]",
     tris({"0 0 0 -1 1 0 -1 0 0 T1_1_1", "0 0 0 0 1 0 -1 1 0 T1_1_1"})},
    {"MirroredPointsPolygons",
     "Scale -1 1 1 PointsPolygons [3 3] [0 1 2 2 1 3] \"P\" [0 0 0 1 0 0 0 1 0 1 1 0] "
     "\"uniform color Cs\" [1 0 0 0 1 0]",
     tris({"0 0 0 0 1 0 -1 0 0 T1_0_0", "0 1 0 -1 1 0 -1 0 0 T0_1_0"})},
    // 0 0 0 2 0 0 2 2 0 / 0 0 0 2 2 0 0 2 0
    {"MirroredGeneralPolygon", "Scale -1 1 1 GeneralPolygon [4] \"P\" [0 0 0 2 0 0 2 2 0 0 2 0]",
     tris({"0 0 0 -2 2 0 -2 0 0 T1_1_1", "0 0 0 0 2 0 -2 2 0 T1_1_1"})},
    {"MirroredPointsGeneralPolygons",
     "Scale -1 1 1 PointsGeneralPolygons [1] [4] [0 1 3 2] \"P\" [0 0 0 2 0 0 0 2 0 2 2 0]",
     tris({"0 0 0 -2 2 0 -2 0 0 T1_1_1", "0 0 0 0 2 0 -2 2 0 T1_1_1"})},
    // 1 0 0 0 1 0 0 0 0
    {"MirroredDisk", "Scale 1 -1 1 Disk 0 1 90", tris({"1 0 0 0 0 0 0 -1 0 T1_1_1"}), {}, 1},
    // 0 0 0 1 0 0 1 1 0 / 0 0 0 1 1 0 0 1 0
    {"MirroredPatch",
     "Scale -1 1 1 Patch \"bilinear\" \"P\" [0 0 0 1 0 0 0 1 0 1 1 0]",
     tris({"0 0 0 -1 1 0 -1 0 0 T1_1_1", "0 0 0 0 1 0 -1 1 0 T1_1_1"}),
     {},
     1},
};

// GoogleTest builds the test's full name from this, so names must be unique within the table and
// hold nothing but letters, digits and, at most, underscores.
std::string case_name(const ::testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Orientation, Table, ::testing::ValuesIn(kCases), case_name);

// ---- every primitive kind: a mirror swaps the corners ------------------------

struct Corner {
  double p[3];
};
struct Tri {
  Corner c[3];
  std::string label;
};

// Values are read back as numbers, so the comparisons that follow do not depend on how a
// coordinate is spelled. A malformed line is reported without stopping, and its entry is still
// added, which keeps the indices in step with the lines.
std::vector<Tri> parse(const std::string& out) {
  std::vector<Tri> all;
  for (const std::string& line : split_lines(out)) {
    std::istringstream in(line);
    Tri t;
    for (Corner& c : t.c) {
      for (double& x : c.p) in >> x;
    }
    in >> t.label;
    EXPECT_FALSE(in.fail()) << "not a triangle line: " << line;
    all.push_back(t);
  }
  return all;
}

// Several entries are chosen to be awkward: a polygon with a point off its plane and a colour per
// vertex, polygons with holes, sweeps short of a full turn, and curved patches. Adjacent string
// literals join into one request, so the breaks inside an entry mean nothing.
const char* const kPrimitives[] = {
    "Polygon \"P\" [0 0 0 1 0 0 1 1 0 0.5 1.5 0.25 0 1 0] \"Cs\" [1 0 0 0 1 0 0 0 1 1 1 0 0 1 1]",
    "GeneralPolygon [4 3] \"P\" [0 0 0 4 0 0 4 4 0 0 4 0 1 1 0 3 1 0 2 3 0]",
    "PointsPolygons [3 4] [0 1 2 1 3 4 2] \"P\" [0 0 0 1 0 0 0 1 0 2 0 1 2 1 1]",
    "PointsGeneralPolygons [2] [4 3] [0 1 2 3 4 5 6] \"P\" [0 0 0 4 0 0 4 4 0 0 4 0 1 1 0 3 1 0 2 "
    "3 "
    "0]",
    "Sphere 1 -0.5 1 300",
    "Cylinder 1 -1 1 270",
    "Cone 2 1 360",
    "Disk 0.5 1 360",
    "Paraboloid 1 0.2 2 360",
    "Hyperboloid 1 0 0 0 1 1 360",
    "Torus 2 0.5 0 360 360",
    "Patch \"bilinear\" \"P\" [0 0 0 1 0 0 0 1 1 1 1 0]",
    "Patch \"bicubic\" \"P\" [0 0 0 1 0 1 2 0 1 3 0 0 0 1 1 1 1 2 2 1 2 3 1 1 0 2 1 1 2 2 2 2 2 3 "
    "2 "
    "1 0 3 0 1 3 1 2 3 1 3 3 0]",
    "PatchMesh \"bilinear\" 3 \"nonperiodic\" 2 \"nonperiodic\" \"P\" [0 0 0 1 0 1 2 0 0 0 1 1 1 1 "
    "2 2 1 1]",
    "NuPatch 3 3 [0 0 0 1 1 1] 0 1 2 2 [0 0 1 1] 0 1 \"Pw\" [0 0 0 1 1 0 1 1 2 0 0 1 0 1 1 1 2 2 2 "
    "2 2 1 0 1]",
};

// The plain run serves as the expectation for the mirrored one, so no coordinates are written by
// hand. This needs both runs to cut a primitive into the same triangles in the same order; a
// mirror may change only the signs along one axis and the corner order.
TEST(Mirror, SwapsTheCornersOfEveryPrimitive) {
  for (const char* prim : kPrimitives) {
    for (const char* mirror : {"Scale -1 1 1", "Scale 1 -1 1", "Scale 1 1 -1"}) {
      SCOPED_TRACE(std::string(mirror) + " " + prim);
      const Result plain = run(std::string("WorldBegin ") + prim + " WorldEnd", 4);
      const Result mirrored =
          run(std::string("WorldBegin ") + mirror + " " + prim + " WorldEnd", 4);
      // The streamed text is evaluated only when the assertion fails, so messages[0] is read only
      // when there is a message.
      ASSERT_TRUE(plain.messages.empty()) << plain.messages[0];
      ASSERT_TRUE(mirrored.messages.empty()) << mirrored.messages[0];
      const std::vector<Tri> a = parse(plain.out);
      const std::vector<Tri> b = parse(mirrored.out);
      // Without this, two empty outputs would agree and the loop below would check nothing. The
      // size check after it keeps b[t] in range.
      ASSERT_FALSE(a.empty());
      ASSERT_EQ(a.size(), b.size());
      // Finds the mirrored axis from where the minus sign stands: index 6 in "Scale -1 1 1" gives
      // 0, index 8 in "Scale 1 -1 1" gives 1, and anything else is z.
      const int axis = mirror[6] == '-' ? 0 : mirror[8] == '-' ? 1 : 2;
      for (std::size_t t = 0; t < a.size(); ++t) {
        // The label has to survive the swap. For the polygon with vertex colours this holds
        // because corner a, which is not moved by the swap, stays first.
        EXPECT_EQ(b[t].label, a[t].label);
        // a b c becomes a' c' b', where ' is the mirror.
        const int from[3] = {0, 2, 1};
        for (int k = 0; k < 3; ++k) {
          for (int d = 0; d < 3; ++d) {
            // For a = (0,0,0), (1,0,0), (0,1,0) and axis 0, corner 1 of b must be (0,1,0) and
            // corner 2 must be (-1,0,0). The comparison is exact, and a zero that turns into -0
            // still compares equal to 0.
            const double want = a[t].c[from[k]].p[d] * (d == axis ? -1 : 1);
            EXPECT_EQ(b[t].c[k].p[d], want) << "triangle " << t << " corner " << k;
          }
        }
      }
    }
  }
}

// ---- closed shapes stay right side out ---------------------------------------

// The signed volume the triangles enclose: positive when every one faces out.
double signed_volume(const std::string& out) {
  // Adds up the signed tetrahedra between the origin and each triangle. On a closed surface the
  // parts outside the shape cancel, so the origin may lie anywhere, even outside the shape.
  double v = 0;
  for (const Tri& t : parse(out)) {
    const double* a = t.c[0].p;
    const double* b = t.c[1].p;
    const double* c = t.c[2].p;
    const double cross[3] = {b[1] * c[2] - b[2] * c[1], b[2] * c[0] - b[0] * c[2],
                             b[0] * c[1] - b[1] * c[0]};
    // Each share is a . (b x c) / 6. The corners (1,0,0), (0,1,0), (0,0,1) give 1/6, and swapping
    // two of them gives -1/6.
    v += (a[0] * cross[0] + a[1] * cross[1] + a[2] * cross[2]) / 6;
  }
  return v;
}

// Seventeen significant digits bring a double back unchanged, so the determinant computed in the
// test matches the scales the reader parses.
std::string number(double v) {
  std::ostringstream s;
  s.precision(17);
  s << v;
  return s.str();
}

// The faces of the unit cube, counter-clockwise seen from outside.
const int kCubeFaces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                              {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};

// Bit d of the corner's number is its coordinate along axis d: corner 6, binary 110, is (0,1,1).
double cube_corner(int v, int d) {
  return (v >> d) & 1;
}

// The faces index eight shared points, which must be written in corner-number order to match
// kCubeFaces. The first face, 0 2 3 1, turns as (0,1,0) x (1,1,0) = (0,0,-1), outward at the
// bottom.
std::string polygon_box() {
  std::string rib = "PointsPolygons [4 4 4 4 4 4] [";
  for (const auto& face : kCubeFaces) {
    for (const int v : face) rib += std::to_string(v) + " ";
  }
  rib += "] \"P\" [";
  for (int v = 0; v < 8; ++v) {
    for (int d = 0; d < 3; ++d) rib += number(cube_corner(v, d)) + " ";
  }
  return rib + "]";
}

// Six flat bicubic patches whose u and v run along the face's first and last
// edge, so that dPdu x dPdv points out.
std::string patch_box() {
  std::string rib;
  for (const auto& face : kCubeFaces) {
    rib += "Patch \"bicubic\" \"P\" [";
    for (int j = 0; j < 4; ++j) {
      for (int i = 0; i < 4; ++i) {
        for (int d = 0; d < 3; ++d) {
          // Control points spaced evenly in thirds keep the patch flat with straight edges, and i
          // varies fastest, along u. For the first face u is (0,1,0) and v is (1,0,0), so u x v =
          // (0,0,-1), again outward.
          const double o = cube_corner(face[0], d);
          const double u = cube_corner(face[1], d) - o;
          const double v = cube_corner(face[3], d) - o;
          rib += number(o + u * i / 3 + v * j / 3) + " ";
        }
      }
    }
    rib += "]\n";
  }
  return rib;
}

TEST(ClosedShapes, StayRightSideOutUnderRandomTransformations) {
  const std::string shapes[] = {"Sphere 1 -1 1 360", "Torus 2 0.5 0 360 360", polygon_box(),
                                patch_box()};
  // The fixed seed repeats the same scenes from run to run with one standard library. Another
  // library's distributions may draw different ones, so a failing trial traces its whole scene.
  std::mt19937 rng(20261217);
  std::uniform_real_distribution<double> unit(-1, 1);
  std::uniform_real_distribution<double> size(0.5, 2);
  std::uniform_int_distribution<int> coin(0, 1);
  std::uniform_int_distribution<int> steps(1, 5);
  for (const std::string& shape : shapes) {
    const Result plain = run("WorldBegin " + shape + " WorldEnd", 8);
    ASSERT_TRUE(plain.messages.empty()) << plain.messages[0];
    // This is the volume of the faceted shape at detail 8, not of the ideal sphere or torus, so
    // the transformed runs must use the same detail to be comparable.
    const double v0 = signed_volume(plain.out);
    EXPECT_GT(v0, 0) << shape;
    for (int trial = 0; trial < 25; ++trial) {
      // A camera, mirrored or not, and steps of rotations, translations and
      // scales, some of them mirrors, in and out of attribute blocks.
      std::string rib = coin(rng) ? "Scale 1 1 -1\n" : "Translate 0 0 5\n";
      rib += "WorldBegin\n";
      // Collects the scales inside the world only. The camera's mirror is left out because the
      // triangles are written in world space; rotations and translations have determinant 1.
      double det = 1;
      std::string ends;  // what closes the blocks opened
      const int n = steps(rng);
      for (int k = 0; k < n; ++k) {
        switch (k % 3) {
          case 0:
            // The axis's z part lies between 0.5 and 2.5, so the axis can never be the zero
            // vector.
            rib += "Rotate " + number(180 * unit(rng)) + " " + number(unit(rng)) + " " +
                   number(unit(rng)) + " " + number(unit(rng) + 1.5) + "\n";
            break;
          case 1: {
            double s[3];
            // Sizes from 0.5 to 2 keep the transformation invertible; a factor of zero would
            // flatten the shape and leave no volume to judge.
            for (double& x : s) x = size(rng) * (coin(rng) ? -1 : 1);
            det *= s[0] * s[1] * s[2];
            rib += "Scale " + number(s[0]) + " " + number(s[1]) + " " + number(s[2]) + "\n";
            break;
          }
          default:
            rib += "Translate " + number(3 * unit(rng)) + " " + number(3 * unit(rng)) + " " +
                   number(3 * unit(rng)) + "\n";
            break;
        }
        // Later steps and the shape land inside the block, so it must inherit the transformation
        // and handedness so far. All blocks close with the same word, so the order in which ends
        // grows does not matter.
        if (coin(rng)) {
          rib += "AttributeBegin\n";
          ends += "AttributeEnd\n";
        }
      }
      rib += shape + "\n" + ends + "WorldEnd\n";
      const Result result = run(rib, 8);
      ASSERT_TRUE(result.messages.empty()) << result.messages[0];
      const double v = signed_volume(result.out);
      SCOPED_TRACE(rib);
      EXPECT_GT(v, 0);
      // A linear map scales volume by |det|. The sign test alone would miss a few wrongly turned
      // triangles, but each of those takes away twice its share and shows up here.
      EXPECT_NEAR(v, v0 * std::fabs(det), 1e-4 * v0 * std::fabs(det));
    }
  }
}

}  // namespace
