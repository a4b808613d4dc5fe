// Subdivision meshes and delayed archives through the whole RIB reader: from
// scene text to triangle lines. The surfaces themselves are checked where
// they are evaluated; here, what the reader adds: the requests' arguments and
// their problems, the rate --detail gives, world space, colours as labels,
// the note, object instances, and procedurals that read archives or are
// never run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "rib/reader.hpp"
#include "rib_expect.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define TRISPLIT_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRISPLIT_LSAN 1
#endif
#endif
#if TRISPLIT_LSAN
#include <sanitizer/lsan_interface.h>
#endif

// While armed, every allocation of kFailFrom bytes or more fails, as it would
// on a machine short of memory: the reader must make it a problem at its
// request (it aborted from inside OpenSubdiv).
namespace {
std::atomic<bool> fail_large{false};
constexpr std::size_t kFailFrom = std::size_t{256} << 10;

void* allocate(std::size_t size) {
  if (fail_large.load(std::memory_order_relaxed) && size >= kFailFrom) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

namespace fs = std::filesystem;
using rib_expect::expect_messages;
using rib_expect::expect_same;
using rib_expect::Msg;
using rib_expect::Result;
using rib_expect::run_every_way_with;
using rib_expect::split_lines;
using trisplit::Outcome;

// TRISPLIT_TESTDATA has to be defined by the build as a string holding the test data directory.
const std::string kData = std::string(TRISPLIT_TESTDATA) + "/rib";

// ---- driving the reader -------------------------------------------------------

Result run_in_pieces(const std::string& rib, int detail, const std::string& name, bool files,
                     const std::vector<std::size_t>& cuts) {
  // The name does two jobs: it stands in the positions of messages, and archives are looked up
  // beside it. File reading is a parameter because just the delayed archive tests need it.
  trisplit::RibOptions options;
  options.detail = detail;
  options.read_files = files;
  return rib_expect::run_reader(rib, options, name, cuts);
}

// Whole, one byte at a time and in random splits: every way alike.
Result run_every_way(const std::string& rib, int detail = 16, const std::string& name = "scene.rib",
                     bool files = false) {
  // The name and the file switch are passed to every run, so archives are found in the same place
  // however the scene text is divided.
  return run_every_way_with(rib, 3, 20261217, [&](const std::vector<std::size_t>& cuts) {
    return run_in_pieces(rib, detail, name, files, cuts);
  });
}

// Builds an expected problem from a position such as "1:37" and the words to look for. The prefix
// holds the default scene name, so it does not fit runs given another name.
Msg at(const std::string& line_col, const std::string& words) {
  return {"trisplit: scene.rib:" + line_col + ": ", words};
}
// The whole text of a note goes into the first part, and the second is left empty because no
// further words are looked for.
Msg note(const std::string& text) {
  return {"trisplit: note: " + text, ""};
}

// ---- reading triangle lines back ------------------------------------------------

using P3 = std::array<double, 3>;

// Each corner is kept twice: as text, to tell whether two triangles share exactly the same point,
// and as numbers, for geometry with a tolerance.
struct Triangle {
  std::string text[3];
  P3 p[3];
  std::string label;
};

// A line must have exactly ten words. Any other line is recorded as a failure and left out, so
// later checks work with complete triangles.
std::vector<Triangle> triangles(const std::string& out) {
  std::vector<Triangle> got;
  for (const std::string& line : split_lines(out)) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    if (w.size() != 10) {
      ADD_FAILURE() << "not a triangle line: " << line;
      continue;
    }
    Triangle t;
    for (std::size_t c = 0; c < 3; ++c) {
      // The three words are joined by single blanks, which gives a point one spelling, such as "0
      // 0 0", that can be a map key or be compared with a literal.
      t.text[c] = w[3 * c] + " " + w[3 * c + 1] + " " + w[3 * c + 2];
      for (std::size_t k = 0; k < 3; ++k) t.p[c][k] = std::strtod(w[3 * c + k].c_str(), nullptr);
    }
    t.label = w[9];
    got.push_back(t);
  }
  return got;
}

// Whether every edge, by its corners' texts, is met once each way: a closed
// surface whose triangles all turn alike.
bool closed(const std::vector<Triangle>& ts) {
  std::map<std::pair<std::string, std::string>, int> edges;
  for (const Triangle& t : ts) {
    // Counts directed edges, with the last corner joined to the first. Since the key is text,
    // neighbours that write a shared point differently in a single digit leave an open edge.
    for (int c = 0; c < 3; ++c) ++edges[{t.text[c], t.text[(c + 1) % 3]}];
  }
  for (const auto& [e, n] : edges) {
    // A count of two means that two triangles run along the edge in the same direction, so they
    // turn opposite ways or lie on top of each other.
    if (n != 1) return false;
    const auto back = edges.find({e.second, e.first});
    if (back == edges.end() || back->second != 1) return false;
  }
  // No triangles at all would pass the loop above, so an empty output is refused here.
  return !ts.empty();
}

double signed_volume(const std::vector<Triangle>& ts) {
  double v = 0;
  for (const Triangle& t : ts) {
    const P3& a = t.p[0];
    const P3& b = t.p[1];
    const P3& c = t.p[2];
    // Adds the determinant of the three corners, six times the signed volume of the tetrahedron
    // they form with the origin. The division by six is left to the end.
    v += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
         a[2] * (b[0] * c[1] - b[1] * c[0]);
  }
  return v / 6;
}

// The label of a colour given as a point's text: '.' as 'o', blanks as '_'.
std::string label_of(const std::string& text) {
  // A label holds no dots or blanks, so "-0.5 0 1" becomes "T-0o5_0_1". The minus sign and the
  // digits stay as they are.
  std::string l = "T";
  for (const char c : text) l += c == '.' ? 'o' : c == ' ' ? '_' : c;
  return l;
}

// The reverse of label_of, but read as numbers: "T0o50_0o25_1" gives 0.5, 0.25 and 1. The leading
// T is cut off before the letters are turned back.
P3 label_colour(const std::string& label) {
  std::string s = label.substr(1);
  for (char& c : s) c = c == 'o' ? '.' : c == '_' ? ' ' : c;
  std::istringstream in(s);
  P3 c{};
  in >> c[0] >> c[1] >> c[2];
  return c;
}

// ---- meshes --------------------------------------------------------------------

// A cube around the origin, its faces turning counter-clockwise seen from
// outside.
const std::string kCubeTopology =
    "[4 4 4 4 4 4] [0 1 3 2 2 3 5 4 4 5 7 6 6 7 1 0 1 7 5 3 6 0 2 4] ";
// The text must begin with the quoted name and one blank. A colour test below cuts off these four
// characters to reuse the points as colours.
const std::string kCubeP =
    "\"P\" [-0.5 -0.5 0.5 0.5 -0.5 0.5 -0.5 0.5 0.5 0.5 0.5 0.5 -0.5 0.5 -0.5 0.5 0.5 -0.5 "
    "-0.5 -0.5 -0.5 0.5 -0.5 -0.5]";
// The four empty arrays are the tags, their argument counts, their integer arguments and their
// float arguments.
const std::string kCube =
    "SubdivisionMesh \"catmull-clark\" " + kCubeTopology + "[] [] [] [] " + kCubeP + "\n";

// Three by three quads over the points (i, j, 0), i and j from 0 to 3.
std::string grid(const std::string& scheme, const std::string& tags) {
  // The tags go in as given, so the caller passes either all the arrays a request takes or an
  // empty string to leave them out.
  std::string faces, nverts, points;
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) {
      // A row has four points, so v + 4 is the point above v. The centre face, i = j = 1, is face
      // 4 with vertices 5 6 10 9, counter-clockwise seen from +z.
      const int v = 4 * j + i;
      nverts += "4 ";
      faces += std::to_string(v) + " " + std::to_string(v + 1) + " " + std::to_string(v + 5) + " " +
               std::to_string(v + 4) + " ";
    }
  }
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 4; ++i) points += std::to_string(i) + " " + std::to_string(j) + " 0 ";
  }
  return "SubdivisionMesh \"" + scheme + "\" [" + nverts + "] [" + faces + "] " + tags +
         " \"P\" [" + points + "]\n";
}

// Put after a mesh, this triangle at z = 5 shows that the scene was read on after the mesh was
// skipped.
const std::string kPolygon = "Polygon \"P\" [0 0 5 1 0 5 0 1 5]\n";
const std::string kPolygonLine = "0 0 5 1 0 5 0 1 5 T1_1_1\r\n";

// ---- the request ---------------------------------------------------------------

TEST(Subdivision, CubeIsClosedAndFacesOutward) {
  const Result run = run_every_way(kCube);
  expect_messages(run.messages, {});
  EXPECT_EQ(run.outcome, Outcome::done);
  const std::vector<Triangle> ts = triangles(run.out);
  EXPECT_EQ(ts.size(), 6u * 2 * 4 * 4);  // R = 4 at the default detail
  EXPECT_TRUE(closed(ts));
  // A positive volume shows that the faces point outward, which closed() can't tell: it also
  // accepts a surface turned inside out as a whole.
  EXPECT_GT(signed_volume(ts), 0.1);
  for (const Triangle& t : ts) {
    EXPECT_EQ(t.label, "T1_1_1");
    for (const P3& p : t.p) {
      // Inside the control cube, off its corners.
      EXPECT_LT(std::fabs(p[0]), 0.5);
      EXPECT_GT(std::hypot(p[0], p[1], p[2]), 0.25);
    }
  }
}

// The pairs sit on both sides of a step: detail 4 gives rate 1 and detail 5 gives ceil(1.25) = 2,
// just as 16 gives 4 and 17 gives 5.
TEST(Subdivision, DetailSetsTheRate) {
  // R = max(1, ceil(N / 4)), 2 R^2 triangles a quad.
  const std::vector<std::pair<int, int>> rates = {{1, 1},  {4, 1},  {5, 2},
                                                  {16, 4}, {17, 5}, {64, 16}};
  for (const auto& [detail, rate] : rates) {
    const Result run = run_in_pieces(kCube, detail, "scene.rib", false, {});
    // Six faces of 2 R^2 triangles make 12 R^2: 12 at detail 1, 48 at detail 5 and 3072 at detail
    // 64.
    EXPECT_EQ(triangles(run.out).size(), static_cast<std::size_t>(12 * rate * rate))
        << "detail " << detail;
    // Closed at each rate means that neighbouring faces place the points along their common edge
    // alike.
    EXPECT_TRUE(closed(triangles(run.out))) << "detail " << detail;
  }
}

TEST(Subdivision, TagsMayBeLeftOut) {
  // Exporters that have no tags write the parameters after the vertices.
  const std::string bare = "SubdivisionMesh \"catmull-clark\" " + kCubeTopology + kCubeP + "\n";
  // Leaving the arrays out has to mean the same as writing them empty, for triangles and messages
  // both.
  expect_same(run_every_way(bare), run_every_way(kCube), "without tag arrays");
}

TEST(Subdivision, HierarchicalTakesThreeCountsATag) {
  const std::string crease = "[\"crease\" \"interpolateboundary\"] ";
  // A plain mesh has two counts a tag, integers and floats. Here the crease takes 3 and 1: the
  // vertices 0 1 3, hence the edges 0-1 and 1-3, and the sharpness 2.5. The second tag takes
  // nothing.
  const Result plain = run_every_way("SubdivisionMesh \"catmull-clark\" " + kCubeTopology + crease +
                                     "[3 1 0 0] [0 1 3] [2.5] " + kCubeP + "\n");
  const Result hier =
      run_every_way("HierarchicalSubdivisionMesh \"catmull-clark\" " + kCubeTopology + crease +
                    "[3 1 0 0 0 0] [0 1 3] [2.5] [] " + kCubeP + "\n");
  // The hierarchical form adds a count of strings to each tag, so 3 1 0 0 becomes 3 1 0 0 0 0, and
  // a string array follows the floats. With no strings used, the surface must be the same.
  expect_same(hier, plain, "hierarchical against plain");
  // Without this check the comparison above would also pass if both forms ignored the crease.
  EXPECT_NE(plain.out, run_every_way(kCube).out) << "the crease changed nothing";
  const Result chaikin = run_every_way(
      "HierarchicalSubdivisionMesh \"catmull-clark\" " + kCubeTopology +
      "[\"crease\" \"creasemethod\"] [3 1 0 0 0 1] [0 1 3] [2.5] [\"chaikin\"] " + kCubeP + "\n");
  expect_messages(chaikin.messages, {});
  // 192 is six faces of 32 triangles. The last count in 3 1 0 0 0 1 gives "chaikin" to the second
  // tag.
  EXPECT_EQ(triangles(chaikin.out).size(), 192u);
}

TEST(Subdivision, InterpolateBoundaryOnAnOpenGrid) {
  // What one tag setting leaves of the grid. With no boundary rule just the centre face has
  // neighbours all round, so one face of the nine remains.
  struct Want {
    const char* tags;
    std::size_t faces;
    bool corner;  // the grid's corner (0, 0, 0) is on the surface
  };
  const Want wants[] = {
      {"", 1, false},  // absent: RIB's default is none, the outer ring is lost
      {"[\"interpolateboundary\"] [1 0] [0] []", 1, false},
      {"[\"interpolateboundary\"] [0 0] [] []", 9, true},  // no int: 1
      {"[\"interpolateboundary\"] [1 0] [1] []", 9, true},
      {"[\"interpolateboundary\"] [1 0] [2] []", 9, false},  // edges only
  };
  for (const Want& w : wants) {
    const Result run = run_every_way(grid("catmull-clark", w.tags));
    expect_messages(run.messages, {});
    const std::vector<Triangle> ts = triangles(run.out);
    // At the default detail of 16 the rate is 4, so a face gives 2 * 4 * 4 = 32 triangles: 32 in
    // all for one face, 288 for nine.
    EXPECT_EQ(ts.size(), w.faces * 32) << w.tags;
    bool corner = false;
    for (const Triangle& t : ts) {
      for (const std::string& p : t.text) corner = corner || p == "0 0 0";
    }
    // The corner tells modes 1 and 2 apart, since both keep all nine faces: mode 1 holds the
    // surface to the corner point, and mode 2 rounds it off.
    EXPECT_EQ(corner, w.corner) << w.tags;
  }
  // Bilinear faces are the surface, boundary or not.
  EXPECT_EQ(triangles(run_every_way(grid("bilinear", "")).out).size(), 9u * 32);
}

// Detail 4 gives rate 1 and thus two triangles a face. The hole tag has one integer argument, 4,
// which is the centre face.
TEST(Subdivision, HoleLeavesItsFaceOut) {
  const Result whole = run_every_way(grid("bilinear", ""), 4);
  const Result holed = run_every_way(grid("bilinear", "[\"hole\"] [1 0] [4] []"), 4);
  expect_messages(holed.messages, {});
  const std::vector<Triangle> a = triangles(whole.out), b = triangles(holed.out);
  ASSERT_EQ(a.size(), 18u);
  ASSERT_EQ(b.size(), 16u);
  // Faces come in the mesh's order: the centre face's two triangles go.
  std::vector<std::string> rest;
  for (std::size_t k = 0; k < a.size(); ++k) {
    // Triangle k belongs to face k / 2, so triangles 8 and 9 are dropped. The other sixteen must
    // come out unchanged and in the same order.
    if (k / 2 != 4) rest.push_back(split_lines(whole.out)[k]);
  }
  EXPECT_EQ(rest, split_lines(holed.out));
}

TEST(Subdivision, LoopAndBilinearFaces) {
  // An octahedron: loop gives R^2 triangles a face, closed and outward.
  const std::string octa =
      "SubdivisionMesh \"loop\" [3 3 3 3 3 3 3 3] "
      "[0 2 4 2 1 4 1 3 4 3 0 4 2 0 5 1 2 5 3 1 5 0 3 5] [] [] [] [] "
      "\"P\" [1 0 0 -1 0 0 0 1 0 0 -1 0 0 0 1 0 0 -1]\n";
  const std::vector<Triangle> ts = triangles(run_every_way(octa).out);
  // Eight faces at rate 4 give 16 triangles each, half of what a quad gives, because a triangular
  // face is divided directly.
  EXPECT_EQ(ts.size(), 8u * 16);
  EXPECT_TRUE(closed(ts));
  EXPECT_GT(signed_volume(ts), 0);
  // A bilinear quad: every point on the face's bilinear patch z = x y.
  const std::string quad =
      "SubdivisionMesh \"bilinear\" [4] [0 1 2 3] [] [] [] [] \"P\" [0 0 0 1 0 0 1 1 1 0 1 0]\n";
  // Detail 12 gives rate 3, so the quad is divided into 2 * 9 = 18 triangles and has points inside
  // it.
  const std::vector<Triangle> qs = triangles(run_every_way(quad, 12).out);
  EXPECT_EQ(qs.size(), 18u);
  for (const Triangle& t : qs) {
    // The four vertices do not lie in one plane. Splitting the quad into two flat triangles would
    // give wrong heights inside it, while the bilinear patch through them has z = x y everywhere.
    for (const P3& p : t.p) EXPECT_NEAR(p[2], p[0] * p[1], 1e-6) << t.text[0];
  }
}

// ---- world space -----------------------------------------------------------------

TEST(Subdivision, PlacedInWorldSpace) {
  const std::vector<Triangle> plain = triangles(run_every_way(kCube).out);
  // Different offsets on the three axes make a mixed-up coordinate visible. The comparison by
  // index relies on the translation leaving the order of triangles and corners alone.
  const Result moved = run_every_way("Translate 1 2 3\n" + kCube);
  expect_messages(moved.messages, {});
  const std::vector<Triangle> ts = triangles(moved.out);
  ASSERT_EQ(ts.size(), plain.size());
  for (std::size_t k = 0; k < ts.size(); ++k) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(ts[k].p[c][0], plain[k].p[c][0] + 1, 1e-6);
      EXPECT_NEAR(ts[k].p[c][1], plain[k].p[c][1] + 2, 1e-6);
      EXPECT_NEAR(ts[k].p[c][2], plain[k].p[c][2] + 3, 1e-6);
    }
  }
  // A mirror turns the corners round: the outside stays outside.
  const std::vector<Triangle> mirrored = triangles(run_every_way("Scale -1 1 1\n" + kCube).out);
  // The mirrored mesh must still be closed, which shows that all its triangles were swapped
  // together and not just some of them.
  EXPECT_TRUE(closed(mirrored));
  EXPECT_GT(signed_volume(mirrored), 0.1);
}

TEST(Subdivision, BeyondFloatsInWorldSpaceWritesNothing) {
  // The first face fits, the second does not: nothing of the mesh is written.
  const Result run = run_every_way(
      "AttributeBegin Scale 1e38 1e38 1e38 SubdivisionMesh \"bilinear\" [4 4] [0 1 4 3 1 2 5 4] "
      "\"P\" [0 0 0 1 0 0 10 0 0 0 1 0 1 1 0 10 1 0] AttributeEnd\n" +
      kPolygon);
  // The second face reaches x = 10, which the scale takes to 1e39, beyond the largest 32-bit float
  // of about 3.4e38. The first face stays at 1e38 and would fit, yet its triangles must not appear
  // in the output either.
  EXPECT_EQ(run.out, kPolygonLine);
  expect_messages(run.messages, {at("1:37", "finite|32-bit|float")});
  // Large control points under the identity are checked before writing.
  const Result big = run_every_way(
      "SubdivisionMesh \"bilinear\" [4] [0 1 2 3] [] [] [] [] "
      "\"P\" [0 0 0 3.4e38 0 0 3.4e38 3.4e38 0 0 3.4e38 0]\n",
      1);
  expect_messages(big.messages, {});
  // 3.4e38 is just below the float limit, so this mesh is accepted. Detail 1 gives rate 1 and two
  // triangles.
  EXPECT_EQ(triangles(big.out).size(), 2u);
}

// ---- colours -----------------------------------------------------------------------

// Two bilinear quads side by side, over (0..2, 0..1).
const std::string kTwoQuads =
    "SubdivisionMesh \"bilinear\" [4 4] [0 1 4 3 1 2 5 4] [] [] [] [] "
    "\"P\" [0 0 0 1 0 0 2 0 0 0 1 0 1 1 0 2 1 0] ";

TEST(Subdivision, ConstantAndUniformColoursAsWritten) {
  // The label keeps the trailing zero of 0.50, so a constant colour has to reach it as the scene
  // spells it and not as a number printed again.
  const Result constant = run_every_way(kTwoQuads + "\"constant color Cs\" [0.50 0.25 1]\n", 4);
  for (const Triangle& t : triangles(constant.out)) EXPECT_EQ(t.label, "T0o50_0o25_1");
  // A uniform colour belongs to a face. At rate 1 each quad gives two triangles, so the first two
  // labels come from the first colour and the last two from the second, 0.0 included as written.
  const Result uniform = run_every_way(kTwoQuads + "\"uniform color Cs\" [1 0 0 0 1 0.0]\n", 4);
  const std::vector<Triangle> ts = triangles(uniform.out);
  ASSERT_EQ(ts.size(), 4u);
  EXPECT_EQ(ts[0].label, "T1_0_0");
  EXPECT_EQ(ts[1].label, "T1_0_0");
  EXPECT_EQ(ts[2].label, "T0_1_0o0");
  EXPECT_EQ(ts[3].label, "T0_1_0o0");
  // A mesh without colours of its own takes the current colour from the Color request.
  const Result current = run_every_way("Color 0.5 0.5 0.5 " + kTwoQuads + "\n", 4);
  for (const Triangle& t : triangles(current.out)) EXPECT_EQ(t.label, "T0o5_0o5_0o5");
}

TEST(Subdivision, InterpolatedColoursTakeTheFirstCorner) {
  // Each colour is its point: a triangle's label is its first corner, where
  // it is evaluated (vertex: like "P"; varying and facevarying: linearly).
  const std::string points = "[0 0 0 1 0 0 2 0 0 0 1 0 1 1 0 2 1 0]";
  // Facevarying values are listed by face corner, eight for two quads, in the order of the index
  // list 0 1 4 3 and 1 2 5 4. The shared vertices 1 and 4 therefore appear twice.
  const std::string corners = "[0 0 0 1 0 0 1 1 0 0 1 0 1 0 0 2 0 0 2 1 0 1 1 0]";
  for (const std::string& cs : {"\"Cs\" " + points, "\"vertex color Cs\" " + points,
                                "\"facevarying color Cs\" " + corners}) {
    const Result run = run_every_way(kTwoQuads + cs + "\n", 8);
    expect_messages(run.messages, {});
    const std::vector<Triangle> ts = triangles(run.out);
    // Detail 8 gives rate 2, so each quad has eight triangles and some first corners lie between
    // the vertices. A reader that just copied the nearest vertex's colour would fail there.
    ASSERT_EQ(ts.size(), 16u) << cs;
    for (const Triangle& t : ts) {
      const P3 c = label_colour(t.label);
      for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(c[k], t.p[0][k], 1e-6) << cs << ": " << t.label;
      }
    }
  }
  // Facevarying colours differ from face to face at a shared point.
  const Result split = run_every_way(
      kTwoQuads + "\"facevarying color Cs\" [1 0 0 1 0 0 1 0 0 1 0 0 0 1 0 0 1 0 0 1 0 0 1 0]\n",
      4);
  const std::vector<Triangle> ts = triangles(split.out);
  ASSERT_EQ(ts.size(), 4u);
  EXPECT_EQ(ts[0].label, "T1_0_0");
  EXPECT_EQ(ts[3].label, "T0_1_0");
  // On a smooth surface a vertex colour is evaluated exactly as the point.
  const Result smooth =
      run_every_way("SubdivisionMesh \"catmull-clark\" " + kCubeTopology + "[] [] [] [] " + kCubeP +
                    " \"vertex color Cs\" " + kCubeP.substr(4) + "\n");
  // The vertex colours are the control points themselves, so colour and position must agree to the
  // last written digit. That is why the texts are compared, with no tolerance.
  for (const Triangle& t : triangles(smooth.out)) EXPECT_EQ(t.label, label_of(t.text[0]));
}

// ---- problems ------------------------------------------------------------------------

TEST(Subdivision, ProblemsSkipTheMeshAndTheSceneGoesOn) {
  const std::string quad = "[4] [0 1 2 3] ";
  const std::string p4 = "\"P\" [0 0 0 1 0 0 1 1 0 0 1 0]";
  // A mesh request with one mistake, and the words that its message is checked against.
  struct Bad {
    std::string mesh;
    std::string words;
  };
  // Each row breaks one rule, and the rest of its request is well formed. Index 4 is out of range
  // for four points, 3e10 does not fit a 32-bit integer, and the crease 0 2 is a diagonal of the
  // quad, not an edge. The row expecting "floatargs" has just three of the four tag arrays.
  const Bad bads[] = {
      {"SubdivisionMesh \"butterfly\" " + quad + p4, "scheme"},
      {"SubdivisionMesh \"loop\" " + quad + p4, "loop|triangle"},
      {"SubdivisionMesh \"catmull-clark\" [4] [0 1 2 4] " + p4, "range"},
      {"SubdivisionMesh \"catmull-clark\" [2 4] [0 1 0 1 2 3] " + p4, "3"},
      {"SubdivisionMesh \"catmull-clark\" [4.5] [0 1 2 3] " + p4, "whole"},
      {"SubdivisionMesh \"catmull-clark\" [4] [0 1 2 3e10] " + p4, "whole|int"},
      {"SubdivisionMesh \"catmull-clark\" [3] [0 1 2 3] " + p4, "nvertices|vertices"},
      {"SubdivisionMesh \"catmull-clark\" " + quad + "[\"crease\"] [2 1] [0 2] [1] " + p4, "edge"},
      {"SubdivisionMesh \"catmull-clark\" " + quad + "[\"corner\"] [1 1] [0] [-1] " + p4,
       "sharpness"},
      {"SubdivisionMesh \"catmull-clark\" " + quad + "[\"corner\"] [1 1] [0 1] [1] " + p4,
       "nargs|intargs"},
      {"SubdivisionMesh \"catmull-clark\" " + quad + "[1] [0 0] [] [] " + p4, "tag|string"},
      {"SubdivisionMesh \"catmull-clark\" " + quad + "[\"hole\"] [1 0] [0] " + p4, "floatargs"},
      {"SubdivisionMesh \"catmull-clark\" " + quad + "[] [] [] []", "\"P\""},
      {"SubdivisionMesh \"catmull-clark\" " + quad + "\"Pw\" [0 0 0 1 1 0 0 1 1 1 0 1 0 1 0 1]",
       "\"P\""},
      {"SubdivisionMesh \"catmull-clark\" " + quad + "\"P\" [0 0 0 1 0 0 1 1 0 0 1]", "\"P\""},
      {"SubdivisionMesh \"catmull-clark\" " + quad + p4 + " \"Cs\" [1 0 0]", "Cs"},
      {"SubdivisionMesh \"catmull-clark\" " + quad + p4 + " \"uniform color Cs\" [1 0 0 1 0 0]",
       "Cs"},
      {"HierarchicalSubdivisionMesh \"catmull-clark\" " + quad + "[] [] [] [] " + p4, "stringargs"},
      // Three faces on one edge.
      {"SubdivisionMesh \"catmull-clark\" [3 3 3] [0 1 2 1 0 3 0 1 4] "
       "\"P\" [0 0 0 1 0 0 0 1 0 0 -1 0 0 0 1]",
       "manifold|OpenSubdiv"},
  };
  for (const Bad& b : bads) {
    const Result run = run_every_way(b.mesh + "\n" + kPolygon);
    // The polygon's line alone must be in the output: nothing of the refused mesh, and the request
    // after it converted.
    EXPECT_EQ(run.out, kPolygonLine) << b.mesh;
    expect_messages(run.messages, {at("1:1", b.words)});
    // The check keeps messages[0] from being read when the list is empty.
    if (!run.messages.empty()) {
      // The request's name is the text up to the first blank. The message has to give it, so that
      // a hierarchical mesh is not reported as a plain one.
      const std::string name = b.mesh.substr(0, b.mesh.find(' '));
      EXPECT_NE(run.messages[0].find(": " + name), std::string::npos) << run.messages[0];
    }
    EXPECT_EQ(run.outcome, Outcome::problems) << b.mesh;
  }
}

// OpenSubdiv's table for a face of 64 corners takes about 900 KB in one
// block: refused, the mesh is a problem at its request and the scene goes on.
TEST(Subdivision, AllocationThatFailsIsAProblemAtTheRequest) {
  std::string corners, points;
  for (int i = 0; i < 64; ++i) {
    corners += std::to_string(i) + " ";
    points += std::to_string(std::cos(i * M_PI / 32)) + " " +
              std::to_string(std::sin(i * M_PI / 32)) + " 0 ";
  }
  const std::string mesh = "SubdivisionMesh \"catmull-clark\" [64] [" + corners +
                           "] [\"interpolateboundary\"] [0 0] [] [] \"P\" [" + points + "]\n";
  // OpenSubdiv holds what it builds a patch with in plain pointers: what it
  // had made when the allocation failed is lost, and not the reader's leak.
#if TRISPLIT_LSAN
  __lsan_disable();
#endif
  fail_large = true;
  const Result run = run_every_way(mesh + kPolygon);
  fail_large = false;
#if TRISPLIT_LSAN
  __lsan_enable();
#endif
  EXPECT_EQ(run.out, kPolygonLine);
  expect_messages(run.messages, {at("1:1", "SubdivisionMesh: out of memory")});
  EXPECT_EQ(run.outcome, Outcome::problems);
  // Not armed, the same mesh converts.
  const Result whole = run_every_way(mesh + kPolygon);
  EXPECT_TRUE(whole.messages.empty());
  EXPECT_GT(split_lines(whole.out).size(), 64u);
}

// ---- the note, instances -----------------------------------------------------------------

TEST(Subdivision, IgnoredTagsAreNoted) {
  const std::string stitched = grid("bilinear",
                                    "[\"stitch\" \"interpolateboundary\" \"stitch\"] "
                                    "[0 0 1 0 0 0] [1] []");
  const std::string other = grid("bilinear", "[\"weird\"] [0 0] [] []");
  const Result run = run_every_way("Volume \"box\" [-1 1 -1 1 -1 1] [2 2 2]\n" + stitched + other +
                                       grid("bilinear", "[\"stitch\"] [0 0] [] [] \"bogus\""),
                                   1);
  expect_messages(run.messages,
                  {at("4:1", "bogus|P|parameter"),
                   note("not converted: 1 Volume; ignored subdivision tags: 2 \"stitch\", "
                        "1 \"weird\"")});
  EXPECT_EQ(triangles(run.out).size(), 2u * 18);
}

TEST(Subdivision, InObjectInstances) {
  const std::string def =
      "ObjectBegin 1\n" + grid("bilinear", "[\"stitch\"] [0 0] [] []") + "ObjectEnd\n";
  const Result run = run_every_way(
      def + "AttributeBegin Translate 10 0 0 ObjectInstance 1 AttributeEnd ObjectInstance 1\n", 4);
  // The tag is written once but counted at each of the two instances.
  expect_messages(run.messages, {note("ignored subdivision tags: 2 \"stitch\"")});
  const std::vector<Triangle> ts = triangles(run.out);
  ASSERT_EQ(ts.size(), 36u);
  for (std::size_t k = 0; k < 18; ++k) {
    // The first 18 triangles come from the translated instance and the next 18 from the plain one.
    // The coordinates are small whole numbers, so the shift by 10 is exact.
    EXPECT_EQ(ts[k].p[0][0], ts[k + 18].p[0][0] + 10);
    // Cutting the text at its first blank leaves y and z, which the translation along x must not
    // change by a digit.
    EXPECT_EQ(ts[k].text[1].substr(ts[k].text[1].find(' ')),
              ts[k + 18].text[1].substr(ts[k + 18].text[1].find(' ')));
  }
  // A mesh with a problem is refused where it is defined, once.
  const Result bad = run_every_way(
      "ObjectBegin 1\nSubdivisionMesh \"catmull-clark\" [4] [0 1 2 9] \"P\" [0 0 0 1 0 0 1 1 0 0 1 "
      "0]\nObjectEnd ObjectInstance 1 ObjectInstance 1\n");
  EXPECT_EQ(bad.out, "");
  // Two instances follow, but one message is expected, at the position of the mesh inside the
  // definition.
  expect_messages(bad.messages, {at("2:1", "range")});
}

// ---- delayed archives and other procedurals ---------------------------------------------

TEST(DelayedArchives, ReadAsReadArchiveReadsThem) {
  // The same lookup (beside the scene), the same rules (an archive reading
  // itself) and the same problems (a missing file), at the request's name.
  struct Where {
    std::string dir;
    std::string archive;
  };
  // The rows cover an archive in a subdirectory, archives that lead back to themselves, and a name
  // with no file behind it.
  const Where wheres[] = {{kData + "/nested", "parts/outer.rib"},
                          {kData + "/cycle", "ping.rib"},
                          {kData + "/cycle", "self.rib"},
                          {kData + "/cycle", "none.rib"}};
  for (const Where& w : wheres) {
    // The scene text comes from the string; this path tells the reader which directory to look in.
    const std::string scene = w.dir + "/main.rib";
    const std::string tail = "\nPolygon \"P\" [0 0 0 1 0 0 0 1 0]\n";
    // ReadArchive starts the second line, just as each form below does, so the problems are
    // reported at the same position and can be compared. The colour before it shows whether the
    // archive inherits the current state.
    const Result read =
        run_every_way("Color [1 0 0]\nReadArchive \"" + w.archive + "\"" + tail, 16, scene, true);
    // The polygon after the archive must come out even when the archive is missing. An empty
    // reference would make the comparisons below prove little.
    EXPECT_FALSE(read.out.empty());
    // The newer form is tried with and without the bound, and with the file name both in brackets
    // and bare, as none of this may change what is read.
    const std::string forms[] = {
        "Procedural \"DelayedReadArchive\" [\"" + w.archive + "\"] [-1 1 -1 1 -1 1]",
        "Procedural2 \"DelayedReadArchive2\" \"SimpleBound\" \"float[6] bound\" [-1 1 -1 1 -1 1] "
        "\"string filename\" [\"" +
            w.archive + "\"]",
        "Procedural2 \"DelayedReadArchive2\" \"SimpleBound\" \"string filename\" \"" + w.archive +
            "\""};
    for (const std::string& form : forms) {
      expect_same(run_every_way("Color [1 0 0]\n" + form + tail, 16, scene, true), read,
                  form.c_str());
    }
  }
}

TEST(DelayedArchives, ReadWhereTheObjectIsInstanced) {
  const std::string dir = kData + "/cycle";
  // The definition comes before the translation, and the instance after it. The triangles must
  // carry the shift by 1 in z, so the archive is placed by the state in force at the instance.
  const Result run = run_every_way(
      "ObjectBegin 1 Procedural \"DelayedReadArchive\" [\"pong.rib\"] [0 1 0 1 0 1] ObjectEnd\n"
      "Translate 0 0 1 ObjectInstance 1\n",
      16, dir + "/main.rib", true);
  // pong.rib reads ping.rib, which reads pong.rib again: a problem there.
  EXPECT_EQ(split_lines(run.out),
            (std::vector<std::string>{"0 0 3 1 0 3 0 1 3 T1_1_1", "0 0 2 1 0 2 0 1 2 T1_1_1"}));
  // Exactly one problem is expected, and the assertion stops the test before messages[0] is read
  // from an empty list.
  ASSERT_EQ(run.messages.size(), 1u);
  EXPECT_NE(run.messages[0].find("ping.rib:2:1"), std::string::npos) << run.messages[0];
}

TEST(DelayedArchives, ProgramsAreNeverRunAndCounted) {
  // The program would leave a mark: it must not run.
  const std::string mark = (fs::temp_directory_path() / "trisplit-runprogram-mark").string();
  // A mark left by an earlier run would look like a program that ran. Removing a file that does
  // not exist is no error.
  fs::remove(mark);
  // The program is given in two shapes, as one command line and as a shell with an argument, so
  // that running either would create the mark.
  const Result run = run_every_way(
      "Procedural \"RunProgram\" [\"touch " + mark + "\" \"\"] [-1 1 -1 1 -1 1]\n" +
      "Procedural \"DynamicLoad\" [\"./plugin.so\" \"\"] [-1 1 -1 1 -1 1]\n" +
      "Procedural \"RunProgram\" [\"/bin/sh\" \"touch " + mark + "\"] [-1 1 -1 1 -1 1]\n" +
      "Procedural \"Other\" [\"x\"] [-1 1 -1 1 -1 1]\n" +
      "Procedural2 \"DynamicLoad\" \"SimpleBound\" \"string dsoname\" \"x.so\"\n" + kPolygon);
  EXPECT_FALSE(fs::exists(mark));
  EXPECT_EQ(run.out, kPolygonLine);
  // The two RunProgram requests are counted together. A procedural of an unknown name is counted
  // under Procedural alone, and DynamicLoad is counted separately for the two request forms.
  expect_messages(run.messages,
                  {note("not converted: 2 Procedural \"RunProgram\", 1 Procedural \"DynamicLoad\", "
                        "1 Procedural, 1 Procedural2 \"DynamicLoad\"")});
  // A procedural that is left out is worth a note but is no problem, so the outcome stays done.
  EXPECT_EQ(run.outcome, Outcome::done);
}

TEST(DelayedArchives, NoArchiveNamedIsAProblem) {
  const Result run = run_every_way(
      "Procedural \"DelayedReadArchive\" [] [-1 1 -1 1 -1 1]\n"
      "Procedural2 \"DelayedReadArchive2\" \"SimpleBound\" \"float[6] bound\" [0 1 0 1 0 1]\n" +
      kPolygon);
  EXPECT_EQ(run.out, kPolygonLine);
  // The first request has an empty argument array, and the second a bound but no file name. Each
  // is reported at its own position, and the polygon after them is still converted.
  expect_messages(run.messages, {at("1:1", "name|archive"), at("2:1", "filename")});
}

}  // namespace
