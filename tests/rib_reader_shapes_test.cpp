// The teapot, Blobby, trimmed NURBS, Points and Curves through the whole RIB
// reader: tables of small scenes, each fed whole, one byte at a time and in
// random splits, judged by their triangles' count, labels and shape (their
// exact lines are the evaluation's, tested in rib_shapes_test.cpp), their
// messages and outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <ostream>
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
using Vec = std::array<double, 3>;

// The position is line and column, both from 1, of the request at fault. In "2:43" the text
// "TransformBegin Scale 1.1e38 1.1e38 1.1e38 " takes 42 columns, so Geometry begins at 43.
Msg at(const std::string& line_col, const std::string& words) {
  return {"trisplit: scene.rib:" + line_col + ": ", words};
}
// A note has no position, and the rows that expect only notes still expect Outcome::done.
Msg note(const std::string& text) {
  return {"trisplit: note: " + text, ""};
}

// The lambda builds fresh options for each way of cutting the input, so the runs differ in nothing
// but the cuts. File names inside scenes, such as "ground.zfile", are just strings here, as file
// reading is off.
Result run_every_way(const std::string& rib, int detail) {
  return run_every_way_with(rib, 4, 20260126, [&](const std::vector<std::size_t>& cuts) {
    trisplit::RibOptions options;
    options.detail = detail;
    options.read_files = false;
    return rib_expect::run_reader(rib, options, "scene.rib", cuts);
  });
}

// ---- triangle lines read back

struct Tri {
  Vec p[3];
  std::string label;
  // Left unnormalised: its length is twice the triangle's area, which area_z relies on, and its
  // direction follows the corner order by the right-hand rule. (0,0,0), (1,0,0), (0,1,0) gives
  // (0,0,1).
  Vec normal() const {
    const Vec u = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const Vec v = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  }
  double area() const {
    const Vec n = normal();
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  }
};

std::vector<Tri> triangles(const std::string& out) {
  std::vector<Tri> tris;
  for (const std::string& line : split_lines(out)) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    // Nine coordinates and a label make ten words. Any other line is reported and skipped, so the
    // triangle count of the row will usually be off as well.
    if (w.size() != 10) {
      ADD_FAILURE() << "not a triangle line: " << line;
      continue;
    }
    Tri t;
    // Word 3 * c + d is coordinate d of corner c: the z of the second corner is word 5.
    for (std::size_t c = 0; c < 3; ++c)
      for (std::size_t d = 0; d < 3; ++d) t.p[c][d] = std::strtod(w[3 * c + d].c_str(), nullptr);
    t.label = w[9];
    tris.push_back(t);
  }
  return tris;
}

// Six times the volume the triangles enclose, outside by the right-hand rule.
double six_volume(const std::vector<Tri>& tris) {
  // Each term is a . (b x c) written out. The division by 6 is left to the callers, which either
  // look at the sign or multiply their limit by 6.
  double v = 0;
  for (const Tri& t : tris) {
    const Vec& a = t.p[0];
    const Vec& b = t.p[1];
    const Vec& c = t.p[2];
    v += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
         a[2] * (b[0] * c[1] - b[1] * c[0]);
  }
  return v;
}

// The starting values are inside out, so the first point replaces both. With no triangles they
// stay that way, and lo is greater than hi.
struct Bounds {
  Vec lo = {1e300, 1e300, 1e300};
  Vec hi = {-1e300, -1e300, -1e300};
};

Bounds bounds(const std::vector<Tri>& tris) {
  Bounds b;
  for (const Tri& t : tris)
    for (const Vec& p : t.p)
      for (std::size_t d = 0; d < 3; ++d) {
        b.lo[d] = std::min(b.lo[d], p[d]);
        b.hi[d] = std::max(b.hi[d], p[d]);
      }
  return b;
}

// The labels in order, each once where it repeats.
std::vector<std::string> label_runs(const std::vector<Tri>& tris) {
  // Only neighbouring repeats merge: T1, T1, T2, T1 gives T1, T2, T1. Comparing the result
  // therefore checks both the set of colours and the order in which they are written, and fails if
  // two primitives' triangles are interleaved.
  std::vector<std::string> runs;
  for (const Tri& t : tris)
    if (runs.empty() || runs.back() != t.label) runs.push_back(t.label);
  return runs;
}

// ---- the table

struct Case {
  const char* name;
  int detail;
  std::string rib;
  // An exact count, 0 where nothing may be drawn. For the rows built with around() it is 2, the
  // polygons on either side.
  std::size_t triangles;  // how many lines
  std::vector<Msg> messages = {};
  // Given separately from the messages, because a scene with notes alone still ends in done.
  Outcome outcome = Outcome::done;
  // Anything else the triangles must show.
  std::function<void(const std::vector<Tri>&)> check = {};
};

// Prints a failing row by its name. GoogleTest looks it up in the namespace of Case and would
// otherwise dump the object's bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// One fixture serves all the tables; each is instantiated below under its own prefix, which lets
// two tables use the same case name.
class Shapes : public ::testing::TestWithParam<Case> {};

TEST_P(Shapes, Convert) {
  const Case& c = GetParam();
  // The scenes that open a world close it: a block left open is a problem.
  const bool open =
      c.rib.find("WorldBegin") != std::string::npos && c.rib.find("WorldEnd") == std::string::npos;
  // The closing goes at the end and on a line of its own, so the positions expected in messages do
  // not move. This is what lets scenes built on kCamera end without a WorldEnd.
  const Result run = run_every_way(open ? c.rib + "\nWorldEnd\n" : c.rib, c.detail);
  const std::vector<Tri> tris = triangles(run.out);
  EXPECT_EQ(tris.size(), c.triangles);
  expect_messages(run.messages, c.messages);
  EXPECT_EQ(run.outcome, c.outcome);
  // The checks above do not stop the test, so this runs even when the count is wrong. A check that
  // indexes into the triangles has to cope with a short list.
  if (c.check) c.check(tris);
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// Polygons around a faulty request: both are written, whatever it does.
const std::string kBefore = "Polygon \"P\" [0 0 9 1 0 9 0 1 9]\n";
// The leading newline ends whatever the faulty request left on its line, and the different height,
// 8 against 9, tells the two polygons apart.
const std::string kAfter = "\nPolygon \"P\" [0 0 8 1 0 8 0 1 8]\n";
std::string around(const std::string& bad) {
  return kBefore + bad + kAfter;
}
// The two polygons around it, and nothing else.
void only_around(const std::vector<Tri>& tris) {
  // Fatal, since the next lines index both triangles; it leaves this function only. The heights
  // then prove that reading resumed after the problem and kept the order.
  ASSERT_EQ(tris.size(), 2u);
  EXPECT_EQ(tris[0].p[0][2], 9);
  EXPECT_EQ(tris[1].p[0][2], 8);
}

// ---- the teapot

const std::string kTeapot = "Geometry \"teapot\"\n";
// At detail 2 each patch is one cell; the lid's knob and the bottom meet in
// a point, where each of their 8 patches loses a triangle.
constexpr std::size_t kTeapotAt2 = 32 * 2 - 8;
// A patch has detail / 2 cells along each side and two triangles a cell: 8 x 8 x 2 = 128 at 16.
// Along the point where they meet, 8 patches lose one triangle for each of 8 cells, which leaves
// 4096 - 64 = 4032. At detail 4 the same sum is 32 * 8 - 8 * 2 = 240.
constexpr std::size_t kTeapotAt16 = 32 * 128 - 8 * 8;

// Asks for a volume above 20, not merely above zero, so that a teapot with many patches turned the
// wrong way cannot pass on a small positive remainder.
void outside(const std::vector<Tri>& tris) {
  EXPECT_GT(six_volume(tris), 6 * 20.0);
}
void inside_out(const std::vector<Tri>& tris) {
  EXPECT_LT(six_volume(tris), -6 * 20.0);
}

// One colour a patch, with red counting up: n = 2 gives [0 0 0 1 0 0 ], labels T0_0_0 and T1_0_0.
// Calling it with 31 makes the count that does not fit the 32 patches.
std::string uniform_colours(int n) {
  std::string text = "\"uniform color Cs\" [";
  for (int k = 0; k < n; ++k) text += std::to_string(k) + " 0 0 ";
  return text + "]";
}

// Rows cover the shape, its placement, its colours and its failures. A copy moved up by 10 ends at
// 13.15, because the lid's top is at 3.15. A Geometry of another name is counted in a note and is
// no problem, but one without a name is.
const std::vector<Case> kTeapots = {
    {"TeapotAt2",
     2,
     kTeapot,
     kTeapotAt2,
     {},
     Outcome::done,
     [](const std::vector<Tri>& tris) {
       for (const Tri& t : tris) EXPECT_EQ(t.label, "T1_1_1");
     }},
    {"TeapotAt16StandsOnZeroFacingOut",
     16,
     kTeapot,
     kTeapotAt16,
     {},
     Outcome::done,
     [](const std::vector<Tri>& tris) {
       // The height is compared exactly: the base must come out as 0 and the top as 3.15, with no
       // rounding left over from evaluating the patches.
       const Bounds b = bounds(tris);
       EXPECT_EQ(b.lo[2], 0);
       EXPECT_EQ(b.hi[2], 3.15);
       EXPECT_GT(b.hi[0], 3.4);  // the spout
       EXPECT_EQ(b.lo[0], -3);   // the handle
       outside(tris);
     }},
    {"TeapotMoved",
     4,
     "Translate 1 2 3 Rotate 90 0 0 1 " + kTeapot,
     32 * 8 - 8 * 2,
     {},
     Outcome::done,
     [](const std::vector<Tri>& tris) {
       // The transformation nearest the geometry acts first: a point at (3.4, 0, 0) turns to (0,
       // 3.4, 0) and then moves to (1, 5.4, 3). Turning about z leaves heights alone, so the base
       // can be compared exactly with 3.
       const Bounds b = bounds(tris);
       EXPECT_EQ(b.lo[2], 3);
       EXPECT_GT(b.hi[1], 2 + 3.4);  // the spout turned toward +y
       outside(tris);
     }},
    {"TeapotMirroredStillFacesOut",
     4,
     "Scale -1 1 1 " + kTeapot,
     32 * 8 - 8 * 2,
     {},
     Outcome::done,
     outside},
    {"TeapotReversedFacesIn",
     4,
     "ReverseOrientation " + kTeapot,
     32 * 8 - 8 * 2,
     {},
     Outcome::done,
     inside_out},
    {"TeapotInstanced",
     2,
     "ObjectBegin 1 " + kTeapot + "ObjectEnd ObjectInstance 1 Translate 0 0 10 ObjectInstance 1",
     2 * kTeapotAt2,
     {},
     Outcome::done,
     [](const std::vector<Tri>& tris) { EXPECT_EQ(bounds(tris).hi[2], 13.15); }},
    {"TeapotCurrentColour",
     2,
     "Color 1 0 0 " + kTeapot,
     kTeapotAt2,
     {},
     Outcome::done,
     [](const std::vector<Tri>& tris) {
       EXPECT_EQ(label_runs(tris), std::vector<std::string>{"T1_0_0"});
     }},
    {"TeapotConstantColour",
     2,
     "Geometry \"teapot\" \"constant color Cs\" [0.50 1 0]",
     kTeapotAt2,
     {},
     Outcome::done,
     [](const std::vector<Tri>& tris) {
       // Labels keep the digits as written in the scene, with o for the decimal point, so 0.50
       // does not shrink to 0.5.
       EXPECT_EQ(label_runs(tris), std::vector<std::string>{"T0o50_1_0"});
     }},
    {"TeapotUniformColourAPatch",
     2,
     "Geometry \"teapot\" " + uniform_colours(32),
     kTeapotAt2,
     {},
     Outcome::done,
     [](const std::vector<Tri>& tris) {
       // Exactly 32 runs in rising order mean that patch k takes colour k and that each patch's
       // triangles are written together.
       const std::vector<std::string> runs = label_runs(tris);
       ASSERT_EQ(runs.size(), 32u);
       for (std::size_t k = 0; k < 32; ++k) EXPECT_EQ(runs[k], "T" + std::to_string(k) + "_0_0");
     }},
    {"OtherGeometryCountedByName",
     2,
     "Geometry \"envsphere\" Geometry \"envsphere\" \"float radius\" [1] " + kTeapot +
         "Geometry \"cube\"",
     kTeapotAt2,
     {note("not converted: 2 Geometry \"envsphere\", 1 Geometry \"cube\"")}},
    {"TeapotWithoutItsKind",
     2,
     around("Geometry"),
     2,
     {at("2:1", "Geometry")},
     Outcome::problems,
     only_around},
    {"TeapotColourCount",
     2,
     around("Geometry \"teapot\" " + uniform_colours(31)),
     2,
     {at("2:1", "32")},
     Outcome::problems,
     only_around},
    // The rim fits in 32-bit floats, the spout does not: nothing is written.
    {"TeapotBeyondFloats",
     2,
     around("TransformBegin Scale 1.1e38 1.1e38 1.1e38 " + kTeapot + "TransformEnd"),
     2,
     {at("2:43", "finite")},
     Outcome::problems,
     only_around},
};
INSTANTIATE_TEST_SUITE_P(Teapot, Shapes, ::testing::ValuesIn(kTeapots), case_name);

// ---- Blobby

// Edges, by their points, without exactly one twin the other way: 0 for a
// closed surface consistently turned.
std::size_t open_edges(const std::vector<Tri>& tris) {
  // Keys are directed edges with exact coordinates, so neighbouring triangles must write a shared
  // point identically; a gap in the last digit counts as open. A single triangle has three open
  // edges.
  std::map<std::pair<Vec, Vec>, int> edges;
  for (const Tri& t : tris)
    for (int k = 0; k < 3; ++k) ++edges[{t.p[k], t.p[(k + 1) % 3]}];
  std::size_t open = 0;
  for (const auto& [e, n] : edges) {
    // In a consistently turned surface, neighbours run along their common edge in opposite
    // directions. An edge used twice the same way, without a reverse, or with a repeated reverse
    // is counted.
    const auto twin = edges.find({e.second, e.first});
    if (n != 1 || twin == edges.end() || twin->second != 1) ++open;
  }
  return open;
}

// A sphere of radius 1 about the origin: an ellipsoid of scale 2.
const std::string kSphereLeaf = "[1001 0] [2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 1]";
const std::string kBlob = "Blobby 1 " + kSphereLeaf + " [\"\"]\n";
// Consistent with Euler's formula for a sphere: 104 triangles have 156 edges, and 54 - 156 + 104 =
// 2.
constexpr std::size_t kBlobAt8 = 104;  // 54 points, a closed sphere

// The sign of the volume says which way a surface faces only when it is closed, so both are
// checked together.
void closed_outside(const std::vector<Tri>& tris) {
  EXPECT_EQ(open_edges(tris), 0u);
  EXPECT_GT(six_volume(tris), 0);
}

// Two spheres of radius 1 at x = 0 and x = 1.5, joined.
const std::string kPair =
    "[1001 0 1001 16] [2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 1  2 0 0 0 0 2 0 0 0 0 2 0 1.5 0 0 1] []";

// In the code array each 1001 is followed by the index of its first float, and it takes 16 of
// them: kPair's second leaf starts at 16, and a leaf at 4 asks for floats 4 to 19, more than one
// matrix provides. Leaves that cannot be drawn are counted in notes while the rest of the surface
// is written; malformed codes, counts and indices are problems and write nothing of the Blobby.
const std::vector<Case> kBlobbies = {
    {"LoneEllipsoid",
     8,
     kBlob,
     kBlobAt8,
     {},
     Outcome::done,
     [](const std::vector<Tri>& tris) {
       closed_outside(tris);
       EXPECT_EQ(label_runs(tris), std::vector<std::string>{"T1_1_1"});
       // The corners may miss the unit sphere by 0.25 / 8 = 0.03125, a tolerance that goes with
       // detail 8, plus a little for rounding.
       for (const Tri& t : tris)
         for (const Vec& p : t.p)
           EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 1, 0.25 / 8 + 1e-6);
     }},
    {"StringsLeftOut",
     8,
     "Blobby 1 " + kSphereLeaf + " \"constant color Cs\" [1 0 0]",
     kBlobAt8,
     {},
     Outcome::done,
     [](const std::vector<Tri>& tris) {
       EXPECT_EQ(label_runs(tris), std::vector<std::string>{"T1_0_0"});
     }},
    {"EmptyStrings", 8, "Blobby 1 " + kSphereLeaf + " []", kBlobAt8},
    {"Moved",
     8,
     "Translate 5 0 0 Rotate 30 0 1 0 " + kBlob,
     kBlobAt8,
     {},
     Outcome::done,
     [](const std::vector<Tri>& tris) {
       // The turn is about the sphere's own centre and changes nothing, so only the move shows: x
       // runs from about 4 to 6, with 0.1 to spare on each side.
       closed_outside(tris);
       const Bounds b = bounds(tris);
       EXPECT_GT(b.lo[0], 3.9);
       EXPECT_LT(b.hi[0], 6.1);
     }},
    {"MirroredStillFacesOut",
     8,
     "Scale -1 1 1 " + kBlob,
     kBlobAt8,
     {},
     Outcome::done,
     closed_outside},
    {"ReversedFacesIn",
     8,
     "ReverseOrientation " + kBlob,
     kBlobAt8,
     {},
     Outcome::done,
     [](const std::vector<Tri>& tris) { EXPECT_LT(six_volume(tris), 0); }},
    {"Instanced",
     8,
     "ObjectBegin 3 " + kBlob + "ObjectEnd ObjectInstance 3 Translate 0 0 4 ObjectInstance 3",
     2 * kBlobAt8,
     {},
     Outcome::done,
     closed_outside},
    // One surface: as many distinct points as edges less triangles plus 2.
    {"Joined",
     16,
     "Blobby 2 " + kPair,
     472,
     {},
     Outcome::done,
     [](const std::vector<Tri>& tris) {
       closed_outside(tris);
       // Points are told apart by exact coordinates, so a corner shared by several triangles
       // counts once.
       std::map<Vec, int> points;
       for (const Tri& t : tris)
         for (const Vec& p : t.p) ++points[p];
       // Euler's formula with 3 edges for every 2 triangles: 472 triangles have 708 edges, so 238
       // points are expected. Two separate spheres would give 4. The subtraction may wrap below
       // zero in unsigned arithmetic, and the addition brings it back.
       EXPECT_EQ(points.size() - tris.size() * 3 / 2 + tris.size(), 2u);
     }},
    {"UniformColour",
     8,
     "Blobby 1 " + kSphereLeaf + " [] \"uniform color Cs\" [0 0.50 1]",
     kBlobAt8,
     {},
     Outcome::done,
     [](const std::vector<Tri>& tris) {
       EXPECT_EQ(label_runs(tris), std::vector<std::string>{"T0_0o50_1"});
     }},
    // The leaves' colours weighted by their fields: red at the left end,
    // blue at the right, mixed between.
    {"VertexColoursBlend",
     16,
     "Blobby 2 " + kPair + " \"vertex color Cs\" [1 0 0 0 0 1]",
     472,
     {},
     Outcome::done,
     [](const std::vector<Tri>& tris) {
       // One triangle of each sort is enough. The left sphere reaches x = -1 and the right one x =
       // 2.5, so the limits -0.9 and 2.4 pick the tips, where one leaf's field alone decides the
       // colour.
       bool red = false, blue = false, mixed = false;
       for (const Tri& t : tris) {
         red = red || (t.p[0][0] < -0.9 && t.label == "T1_0_0");
         blue = blue || (t.p[0][0] > 2.4 && t.label == "T0_0_1");
         // Matches labels such as T0o7_0_0o3: red and blue both begin with 0, green is exactly 0,
         // and blue has a fraction.
         mixed = mixed || (t.label.find("_0_0o") != std::string::npos && t.label[1] == '0');
       }
       EXPECT_TRUE(red);
       EXPECT_TRUE(blue);
       EXPECT_TRUE(mixed);
     }},
    {"LeavesLeftOutCounted",
     8,
     "Blobby 3 [1001 0 1003 0 16 9000 4 0 80 1 96] [2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 1 0] "
     "[\"ground.zfile\" \"dbo_plane\"]\nVolume \"box\" [0 1 0 1 0 1] [2 2 2]\n" +
         kBlob,
     2 * kBlobAt8,
     {note("not converted: 1 Volume; Blobby repelling planes ignored: 1; Blobby leaves left out: "
           "1")}},
    {"PlaneAlone",
     8,
     "Blobby 1 [1003 0 0] [0] [\"ground.zfile\"]",
     0,
     {note("Blobby repelling planes ignored: 1")}},
    {"NoLeavesDrawNothing", 8, "Blobby 0 [] [] []", 0},
    {"UnknownCode",
     8,
     around("Blobby 1 [1001 0 8 0] [1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1] []"),
     2,
     {at("2:1", "code 8")},
     Outcome::problems,
     only_around},
    {"LeafWithoutItsFloats",
     8,
     around("Blobby 1 [1001 4] [1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1] []"),
     2,
     {at("2:1", "floats 4 to 19")},
     Outcome::problems,
     only_around},
    {"IndexOutOfRange",
     8,
     around("Blobby 1 [1001 0 0 2 0 5] [1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1] []"),
     2,
     {at("2:1", "instruction 5")},
     Outcome::problems,
     only_around},
    {"CountsDoNotFit",
     8,
     around("Blobby 2 " + kSphereLeaf + " []"),
     2,
     {at("2:1", "nleaf is 2")},
     Outcome::problems,
     only_around},
    {"ColourCount",
     8,
     around("Blobby 1 " + kSphereLeaf + " [] \"varying color Cs\" [1 0 0 0 1 0]"),
     2,
     {at("2:1", "Cs")},
     Outcome::problems,
     only_around},
    {"WithoutItsArrays",
     8,
     around("Blobby 1"),
     2,
     {at("2:1", "[code]")},
     Outcome::problems,
     only_around},
    {"StringsThatAreNumbers",
     8,
     around("Blobby 1 " + kSphereLeaf + " [1 2]"),
     2,
     {at("2:1", "[strings]")},
     Outcome::problems,
     only_around},
    {"BeyondFloats",
     8,
     around("TransformBegin Scale 2e38 2e38 2e38 " + kBlob + "TransformEnd"),
     2,
     {at("2:37", "finite")},
     Outcome::problems,
     only_around},
    {"ProblemInADefinition",
     8,
     "ObjectBegin 1 Blobby 1 [1001 0 8] [] [] ObjectEnd ObjectInstance 1",
     0,
     {at("1:15", "floats 0 to 15")},
     Outcome::problems},
};
INSTANTIATE_TEST_SUITE_P(Blobby, Shapes, ::testing::ValuesIn(kBlobbies), case_name);

// Detail 8 already gives 104 triangles, so 64 is well past the limit. The count stays at 100 even
// though a polygon follows, so nothing is written after the limit is reached.
TEST(Blobby, StopsAtTheTriangleLimit) {
  trisplit::RibOptions options;
  options.detail = 64;
  options.max_triangles = 100;
  const Result run = rib_expect::run_reader(kBlob + kBefore, options, "scene.rib", {});
  EXPECT_EQ(triangles(run.out).size(), 100u);
  expect_messages(run.messages, {at("1:1", "more than 100 triangles")});
  EXPECT_EQ(run.outcome, Outcome::problems);
}

// ---- trimmed NuPatches

// The circle of radius 0.4 about (0.5, 0.5) as 9 rational points, u and v
// multiplied by the weights.
const std::string kCircleTrim =
    "TrimCurve [1] [3] [0 0 0 1 1 2 2 3 3 4 4 4] [0] [4] [9] "
    "[0.9 0.6363961 0.5 0.07071068 0.1 0.07071068 0.5 0.6363961 0.9] "
    "[0.5 0.6363961 0.9 0.6363961 0.5 0.07071068 0.1 0.07071068 0.5] "
    "[1 0.70710678 1 0.70710678 1 0.70710678 1 0.70710678 1]\n";
// Squares about (0.5, 0.5): sides 0.8 and 0.4.
const std::string kFrameTrim =
    "TrimCurve [1 1] [2 2] [0 0 1 2 3 4 4 0 0 1 2 3 4 4] [0 0] [4 4] [5 5] "
    "[0.1 0.9 0.9 0.1 0.1 0.3 0.3 0.7 0.7 0.3] [0.1 0.1 0.9 0.9 0.1 0.3 0.7 0.7 0.3 0.3] "
    "[1 1 1 1 1 1 1 1 1 1]\n";
// The plane z = 0 over [-1, 1] x [-1, 1].
const std::string kPlane =
    "NuPatch 2 2 [0 0 1 1] 0 1 2 2 [0 0 1 1] 0 1 \"P\" [-1 -1 0 1 -1 0 -1 1 0 1 1 0]";

// The area the triangles cover, seen down z (positive facing +z).
double area_z(const std::vector<Tri>& tris) {
  // Adds areas as projected onto the xy plane; a triangle facing -z subtracts. For the plane z = 0
  // this is the true area, and an overlap or a turned triangle would change it.
  double a = 0;
  for (const Tri& t : tris) a += t.normal()[2] / 2;
  return a;
}

void disc(const std::vector<Tri>& tris) {
  // The plane maps u to x = 2u - 1, so the trim's radius of 0.4 becomes 0.8, and 0.8 squared is
  // 0.64.
  const double circle = 3.14159265358979 * 0.64;
  EXPECT_NEAR(area_z(tris), circle, 0.01 * circle);
  // The disc's edge is made of chords, so its area falls slightly short, hence the 1% allowed,
  // while no corner may lie beyond the circle. Checking each normal catches turned triangles that
  // the total could hide.
  for (const Tri& t : tris) {
    EXPECT_GT(t.normal()[2], 0);
    for (const Vec& p : t.p) EXPECT_LE(std::hypot(p[0], p[1]), 0.8 + 1e-6);
  }
}

// The untrimmed plane gives 32 triangles at this detail and the disc 88, so the count alone shows
// which trim was in force. An empty TrimCurve goes back to 32; a faulty one leaves the circle in
// place and stays at 88. The instance keeps 88 although the attribute block holding the trim has
// ended before it is drawn.
const std::vector<Case> kTrims = {
    {"PlaneTrimmedByACircleIsADisc", 16, kCircleTrim + kPlane, 88, {}, Outcome::done, disc},
    {"SquareWithASquareHoleIsAFrame",
     16,
     kFrameTrim + kPlane,
     40,
     {},
     Outcome::done,
     [](const std::vector<Tri>& tris) {
       // The frame covers 0.64 - 0.16 = 0.48 of the parameter square, and the plane's area is 4,
       // which gives 1.92. Straight trims lose nothing to chords, so the tolerance is tiny.
       EXPECT_NEAR(area_z(tris), 4 * 0.48, 1e-6);
       for (const Tri& t : tris) {
         // The centroid stands for the triangle. The hole from 0.3 to 0.7 in u and v maps to -0.4
         // to 0.4 in x and y, so a centroid in there means the hole was filled.
         const double x = (t.p[0][0] + t.p[1][0] + t.p[2][0]) / 3;
         const double y = (t.p[0][1] + t.p[1][1] + t.p[2][1]) / 3;
         EXPECT_FALSE(std::fabs(x) < 0.4 && std::fabs(y) < 0.4) << x << " " << y;
       }
     }},
    {"MirroredStillFacesAsTheUntrimmed",
     16,
     "Scale -1 1 1 " + kCircleTrim + kPlane,
     88,
     {},
     Outcome::done,
     disc},
    {"InstancedKeepsTheTrimOfItsDefinition",
     16,
     "AttributeBegin " + kCircleTrim + "ObjectBegin 1 " + kPlane +
         " ObjectEnd AttributeEnd ObjectInstance 1",
     88,
     {},
     Outcome::done,
     disc},
    {"CurrentColour",
     16,
     "Color 0 1 0 " + kCircleTrim + kPlane,
     88,
     {},
     Outcome::done,
     [](const std::vector<Tri>& tris) {
       EXPECT_EQ(label_runs(tris), std::vector<std::string>{"T0_1_0"});
     }},
    // Vertex colours follow the points: red along x, computed.
    {"VertexColours",
     16,
     kCircleTrim + kPlane + " \"vertex color Cs\" [0 0 0 1 0 0 0 0 0 1 0 0]",
     88,
     {},
     Outcome::done,
     [](const std::vector<Tri>& tris) {
       for (const Tri& t : tris) {
         // T0o35_0_0 becomes 0.35_0_0, and strtod stops at the underscore, leaving the red part,
         // 0.35.
         std::string text = t.label.substr(1);
         std::replace(text.begin(), text.end(), 'o', '.');
         const double red = std::strtod(text.c_str(), nullptr);
         // Red runs from 0 at x = -1 to 1 at x = 1. The first corner is the one compared, because
         // the label is taken from it.
         EXPECT_NEAR(red, (t.p[0][0] + 1) / 2, 1e-6) << t.label;
       }
     }},
    {"EmptyTrimCurveEndsTrimming", 16,
     kCircleTrim + "TrimCurve [] [] [] [] [] [] [] [] []\n" + kPlane, 32},
    {"FaultyTrimCurveKeepsTheOneBefore",
     16,
     kCircleTrim + "TrimCurve [1] [2] [0 0 1 1] [0] [1] [2] [0 1] [0 1] [1]\n" + kPlane,
     88,
     {at("2:1", "the curves need 2")},
     Outcome::problems,
     disc},
    {"TrimCurveWithoutItsArrays",
     16,
     "TrimCurve [1] [2]\n" + kPlane,
     32,
     {at("1:1", "[knot]")},
     Outcome::problems},
    {"TrimmedBeyondFloats",
     16,
     around(kCircleTrim + "TransformBegin Scale 1e38 1e38 1e38 NuPatch 2 2 [0 0 1 1] 0 1 2 2 "
                          "[0 0 1 1] 0 1 \"P\" [0 0 0 9 0 0 0 9 0 9 9 0] TransformEnd"),
     2,
     {at("3:37", "finite")},
     Outcome::problems,
     only_around},
};
INSTANTIATE_TEST_SUITE_P(Trim, Shapes, ::testing::ValuesIn(kTrims), case_name);

// ---- points and curves, facing the camera

// A camera at (0, 0, -10) in world space, looking along +z.
const std::string kCamera = "Projection \"perspective\" \"fov\" 40 Translate 0 0 10 WorldBegin\n";
// Translate 0 0 10 takes world points to camera space, so the camera's origin is the world point
// that it moves to zero: z = -10. Change this together with kCamera.
const Vec kEye = {0, 0, -10};

// Every triangle faces the eye (or, orthographic, -z).
void faces(const std::vector<Tri>& tris, bool perspective = true) {
  // An empty list would pass the loop without checking anything.
  ASSERT_FALSE(tris.empty());
  for (const Tri& t : tris) {
    const Vec n = t.normal();
    // Without a perspective projection all lines of sight are parallel, so one direction serves
    // every triangle. With one, the direction runs from each centroid to the eye.
    Vec to = {0, 0, -1};
    if (perspective) {
      for (std::size_t d = 0; d < 3; ++d) to[d] = kEye[d] - (t.p[0][d] + t.p[1][d] + t.p[2][d]) / 3;
    }
    EXPECT_GT(n[0] * to[0] + n[1] * to[1] + n[2] * to[2], 0);
  }
}
// Case::check calls its function with one argument, and a default argument is not part of a
// function's type, so faces itself could not be stored there.
void faces_the_eye(const std::vector<Tri>& tris) {
  faces(tris, true);
}

// The points differ in depth and in distance from the axis, so under perspective each disc has to
// be tilted its own way.
const std::string kThreePoints = "Points \"P\" [0 0 0 3 1 2 -2 -1 5]";

// Each side of a disc is one triangle: three points give 24 at detail 16, 18 at detail 4, where
// the minimum of 6 applies, and 96 at detail 64. Mirrors and ReverseOrientation must not turn the
// discs away, unlike the teapot, which faces in when reversed.
const std::vector<Case> kPoints = {
    // max(6, 16 / 2) sides a disc.
    {"DiscsFaceTheCamera",
     16,
     kCamera + kThreePoints,
     3 * 8,
     {},
     Outcome::done,
     [](const std::vector<Tri>& tris) {
       faces_the_eye(tris);
       // Width 1: the rim half a unit from the centre, the centre given.
       EXPECT_EQ(tris[0].p[2], (Vec{0, 0, 0}));
       // The first disc is centred on the origin, so the distance of its first corner from the
       // origin is the radius, half the width.
       EXPECT_NEAR(std::hypot(tris[0].p[0][0], tris[0].p[0][1], tris[0].p[0][2]), 0.5, 1e-6);
     }},
    {"SixSidesAtLeast", 4, kCamera + kThreePoints, 3 * 6, {}, Outcome::done, faces_the_eye},
    {"MoreSidesWithDetail", 64, kCamera + kThreePoints, 3 * 32, {}, Outcome::done, faces_the_eye},
    {"OrthographicFacesAlongZ",
     16,
     "Translate 0 0 10 WorldBegin " + kThreePoints,
     24,
     {},
     Outcome::done,
     [](const std::vector<Tri>& tris) { faces(tris, false); }},
    {"MirroredStillFacing",
     16,
     kCamera + "Scale -1 1 1 " + kThreePoints,
     24,
     {},
     Outcome::done,
     faces_the_eye},
    {"ReversedStillFacing",
     16,
     kCamera + "ReverseOrientation " + kThreePoints,
     24,
     {},
     Outcome::done,
     faces_the_eye},
    {"MovedAndInstanced",
     16,
     kCamera + "ObjectBegin 1 " + kThreePoints +
         " ObjectEnd Translate 4 0 0 ObjectInstance 1 Rotate 40 0 1 0 ObjectInstance 1",
     48,
     {},
     Outcome::done,
     faces_the_eye},
    {"Widths",
     16,
     kCamera + kThreePoints + " \"width\" [2 0.5 1]",
     24,
     {},
     Outcome::done,
     [](const std::vector<Tri>& tris) {
       // Widths go by point: the first one's 2 gives a radius of 1.
       EXPECT_NEAR(std::hypot(tris[0].p[0][0], tris[0].p[0][1], tris[0].p[0][2]), 1, 1e-6);
     }},
    {"ConstantWidth",
     16,
     kCamera + kThreePoints + " \"constantwidth\" [0.2]",
     24,
     {},
     Outcome::done,
     [](const std::vector<Tri>& tris) {
       EXPECT_NEAR(std::hypot(tris[0].p[0][0], tris[0].p[0][1], tris[0].p[0][2]), 0.1, 1e-6);
     }},
    {"ColourAPoint",
     16,
     kCamera + kThreePoints + " \"vertex color Cs\" [1 0 0 0 0.50 0 0 0 1]",
     24,
     {},
     Outcome::done,
     [](const std::vector<Tri>& tris) {
       // Each disc has one colour, and the discs are written in the order of their points.
       EXPECT_EQ(label_runs(tris), (std::vector<std::string>{"T1_0_0", "T0_0o50_0", "T0_0_1"}));
     }},
    {"OneColour",
     16,
     kCamera + kThreePoints + " \"uniform color Cs\" [1 0 1]",
     24,
     {},
     Outcome::done,
     [](const std::vector<Tri>& tris) {
       EXPECT_EQ(label_runs(tris), std::vector<std::string>{"T1_0_1"});
     }},
    {"WidthCount",
     16,
     around(kThreePoints + " \"width\" [1 2]"),
     2,
     {at("2:1", "\"width\" has 2 values")},
     Outcome::problems,
     only_around},
    {"ColourCount",
     16,
     around(kThreePoints + " \"Cs\" [1 0 0]"),
     2,
     {at("2:1", "varying needs 3")},
     Outcome::problems,
     only_around},
    {"WithoutP",
     16,
     around("Points \"constantwidth\" [1]"),
     2,
     {at("2:1", "\"P\"")},
     Outcome::problems,
     only_around},
    {"BeyondFloats",
     16,
     around("TransformBegin Scale 3e38 3e38 3e38 Points \"P\" [0 0 0 1 0 0] "
            "TransformEnd"),
     2,
     {at("2:37", "finite")},
     Outcome::problems,
     only_around},
};
INSTANTIATE_TEST_SUITE_P(Points, Shapes, ::testing::ValuesIn(kPoints), case_name);

// At 8 triangles a disc the limit falls inside the thirteenth, since twelve make 96. The exact
// count shows that the limit is kept within a primitive and not just between points.
TEST(Points, StopAtTheTriangleLimit) {
  std::string rib = "Points \"P\" [";
  for (int k = 0; k < 10000; ++k) rib += std::to_string(k) + " 0 0 ";
  rib += "]\n";
  trisplit::RibOptions options;
  options.detail = 16;
  options.max_triangles = 100;
  const Result run = rib_expect::run_reader(rib, options, "scene.rib", {});
  EXPECT_EQ(triangles(run.out).size(), 100u);
  expect_messages(run.messages, {at("1:1", "more than 100 triangles")});
}

// Four points make three segments, and each is a single cell of two triangles: 6 at every detail.
const std::string kLine = "Curves \"linear\" [4] \"nonperiodic\" \"P\" [0 0 0 2 0 0 2 3 1 0 1 4]";
// Four points are one cubic segment, which is cut into as many cells as the detail: 16 cells, 32
// triangles.
const std::string kBezier = "Curves \"cubic\" [4] \"nonperiodic\" \"P\" [0 0 0 1 2 0 3 2 0 4 0 0]";
// A ribbon wider than its curve's turns folds over itself, as any ribbon
// would: the ones whose facing is checked are narrow.
const std::string kThin = " \"constantwidth\" [0.1]";

// In CubicBasisAndStep the second basis and step are the ones that count: with step 1, six points
// make (6 - 4) / 1 + 1 = 3 segments, while the first step, 3, would not fit. A periodic linear
// curve closes on itself, so three points give three segments.
const std::vector<Case> kCurves = {
    // Straight segments: a cell each, whatever the detail.
    {"LinearFacesTheCamera", 16, kCamera + kLine + kThin, 6, {}, Outcome::done, faces_the_eye},
    {"CubicAtDetailCellsASegment",
     16,
     kCamera + kBezier + kThin,
     32,
     {},
     Outcome::done,
     faces_the_eye},
    {"CubicBasisAndStep",
     4,
     kCamera +
         "Basis \"bezier\" 3 \"catmull-rom\" 1 Curves \"cubic\" [6] \"nonperiodic\" \"P\" "
         "[0 0 0 1 1 0 2 0 0 3 1 0 4 0 0 5 1 0]" +
         kThin,
     3 * 4 * 2,
     {},
     Outcome::done,
     faces_the_eye},
    {"PeriodicLinear",
     16,
     kCamera + "Curves \"linear\" [3] \"periodic\" \"P\" [0 0 0 1 0 0 0 1 0]" + kThin,
     6,
     {},
     Outcome::done,
     faces_the_eye},
    {"OrthographicFacesAlongZ",
     16,
     "Translate 0 0 10 WorldBegin " + kLine + kThin,
     6,
     {},
     Outcome::done,
     [](const std::vector<Tri>& tris) { faces(tris, false); }},
    {"MirroredStillFacing",
     16,
     kCamera + "Scale 1 -1 1 " + kBezier + kThin,
     32,
     {},
     Outcome::done,
     faces_the_eye},
    {"ReversedStillFacing",
     16,
     kCamera + "ReverseOrientation " + kBezier + kThin,
     32,
     {},
     Outcome::done,
     faces_the_eye},
    {"MovedAndInstanced",
     16,
     kCamera + "ObjectBegin 1 " + kLine + kThin + " ObjectEnd Translate 0 2 0 ObjectInstance 1 " +
         "Rotate 30 0 1 0 ObjectInstance 1",
     12,
     {},
     Outcome::done,
     faces_the_eye},
    {"ConstantWidth",
     16,
     kCamera + kLine + " \"constantwidth\" [0.25]",
     6,
     {},
     Outcome::done,
     [](const std::vector<Tri>& tris) {
       // The first row's two points, a quarter apart about (0, 0, 0).
       EXPECT_NEAR(std::hypot(tris[0].p[0][0] - tris[0].p[1][0], tris[0].p[0][1] - tris[0].p[1][1],
                              tris[0].p[0][2] - tris[0].p[1][2]),
                   0.25, 1e-6);
     }},
    {"NormalsGiven",
     16,
     "Curves \"linear\" [2] \"nonperiodic\" \"P\" [0 0 0 5 0 0] \"N\" [0 1 0 0 1 0]",
     2,
     {},
     Outcome::done,
     [](const std::vector<Tri>& tris) {
       // Normals in the scene take the place of the view direction: the ribbon faces +y, along N,
       // and this scene needs no camera.
       for (const Tri& t : tris) EXPECT_GT(t.normal()[1], 0);
     }},
    {"ColourACurve",
     16,
     kCamera + "Curves \"linear\" [2 2] \"nonperiodic\" \"P\" [0 0 0 1 0 0 0 1 0 1 1 0] "
               "\"uniform color Cs\" [1 0 0 0 0.50 1]",
     4,
     {},
     Outcome::done,
     [](const std::vector<Tri>& tris) {
       EXPECT_EQ(label_runs(tris), (std::vector<std::string>{"T1_0_0", "T0_0o50_1"}));
     }},
    // Varying colours at the segment ends are the colours as written; a
    // triangle takes its first corner's.
    {"VaryingColours",
     16,
     kCamera + kLine + " \"Cs\" [1 0 0 0 1 0 0 0 1 0.50 0.50 0.50]",
     6,
     {},
     Outcome::done,
     [](const std::vector<Tri>& tris) {
       // Both triangles of a cell start from its beginning, so three segments show the first three
       // colours and the fourth, at the curve's end, never becomes a label.
       EXPECT_EQ(label_runs(tris), (std::vector<std::string>{"T1_0_0", "T0_1_0", "T0_0_1"}));
     }},
    {"UnknownType",
     16,
     around("Curves \"bezier\" [2] \"nonperiodic\" \"P\" [0 0 0 1 0 0]"),
     2,
     {at("2:1", "bezier")},
     Outcome::problems,
     only_around},
    {"UnknownWrap",
     16,
     around("Curves \"linear\" [2] \"closed\" \"P\" [0 0 0 1 0 0]"),
     2,
     {at("2:1", "closed")},
     Outcome::problems,
     only_around},
    {"CountsDoNotFit",
     16,
     around("Curves \"linear\" [3] \"nonperiodic\" \"P\" [0 0 0 1 0 0]"),
     2,
     {at("2:1", "add up to 3")},
     Outcome::problems,
     only_around},
    {"CubicTooShort",
     16,
     around("Curves \"cubic\" [3] \"nonperiodic\" \"P\" [0 0 0 1 0 0 2 0 0]"),
     2,
     {at("2:1", "cubic needs 4")},
     Outcome::problems,
     only_around},
    {"WidthCount",
     16,
     around(kLine + " \"width\" [1 2]"),
     2,
     {at("2:1", "varying needs 4")},
     Outcome::problems,
     only_around},
    {"BeyondFloats",
     16,
     around("TransformBegin Scale 1e39 1e39 1e39 Curves \"linear\" [2] \"nonperiodic\" \"P\" "
            "[0 0 0 1 0 0] TransformEnd"),
     2,
     {at("2:37", "finite")},
     Outcome::problems,
     only_around},
};
INSTANTIATE_TEST_SUITE_P(Curves, Shapes, ::testing::ValuesIn(kCurves), case_name);

// The 9999 segments would give 19998 triangles. The detail is left at its default because linear
// segments do not depend on it.
TEST(Curves, StopAtTheTriangleLimit) {
  std::string rib = "Curves \"linear\" [10000] \"nonperiodic\" \"P\" [";
  for (int k = 0; k < 10000; ++k) rib += std::to_string(k) + " 0 0 ";
  rib += "]\n";
  trisplit::RibOptions options;
  options.max_triangles = 100;
  const Result run = rib_expect::run_reader(rib, options, "scene.rib", {});
  EXPECT_EQ(triangles(run.out).size(), 100u);
  expect_messages(run.messages, {at("1:1", "more than 100 triangles")});
}

// ---- frames

// What a left-out frame's Blobby leaves out is not told; the written
// frame's is. The new primitives are written in the frame chosen only.
TEST(Frames, NoteCountsTheWrittenFrameOnly) {
  // Written on its own, this would bring a note about an ignored repelling plane; the test passes
  // only if that note stays away.
  const std::string planes =
      "Blobby 2 [1001 0 1003 0 16] [2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 1 0] "
      "[\"ground.zfile\"]\n";
  // The leaf with code 9000 cannot be drawn and is counted, while the ellipsoid beside it is still
  // written.
  const std::string left = "Blobby 2 [1001 0 9000 0] [2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 1] []\n";
  const std::string rib = "FrameBegin 1\n" + planes + kThreePoints + "\nFrameEnd\nFrameBegin 2\n" +
                          left + kLine + "\nFrameEnd\n";
  const Result run = run_every_way(rib, 8);
  // With no frame chosen, the last one is converted. The note about frames comes first, then the
  // one about what the written frame left out.
  expect_messages(run.messages, {note("1 of 2 frames not converted (frame 1); --frame N picks one"),
                                 note("Blobby leaves left out: 1")});
  // Frame 2 gives the sphere's 104 triangles and the line's 6. Had the points of frame 1 been
  // written too, their discs would add 3 x 6 = 18.
  EXPECT_EQ(triangles(run.out).size(), kBlobAt8 + 6);
}

}  // namespace
