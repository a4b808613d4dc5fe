// The RIB reader, driven from memory: tables of small scenes and the exact
// triangle lines and messages they must give, each fed whole, one byte at a
// time and in random splits. Archives are read from fixture folders and from
// files made in a temporary folder; gzip scenes are made here with zlib.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "rib/reader.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rib_expect.hpp"
#include "temp_dir.hpp"
#include "writers/png.hpp"

namespace fs = std::filesystem;

namespace {

using rib_expect::expect_messages;
using rib_expect::expect_same;
using rib_expect::listing;
using rib_expect::Msg;
using rib_expect::Result;
using rib_expect::run_every_way_with;
using rib_expect::split_lines;
using trisplit::Outcome;

// This string and the scene constants further down are dynamically initialised, in the order they
// stand in this file. A table that joins kTri, kAround or kVolume into its rows must therefore
// stay below them, or it would read strings not yet built. TRISPLIT_TESTDATA has to come from the
// build as a string literal.
const std::string kData = std::string(TRISPLIT_TESTDATA) + "/rib";

// ---- expected output and messages -------------------------------------------

// Triangle lines as they are written: each ends in CR LF.
std::string tris(std::initializer_list<const char*> lines) {
  // An empty list gives an empty text, which is what a scene that writes nothing must match. The
  // list holds C strings, so a row built from a std::string constant passes c_str(), as the motion
  // rows do with kLine.
  std::string text;
  for (const char* line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

// With file "scene.rib" and line_col "2:1" the opening is "trisplit: scene.rib:2:1: ", so the
// position is pinned to the byte. The words are kept apart from it, which lets a row name a few
// telling words instead of the full sentence.
Msg in_file(const std::string& file, const std::string& line_col, const std::string& words) {
  return {"trisplit: " + file + ":" + line_col + ": ", words};
}
// A problem in the table's scene, "scene.rib".
Msg at(const std::string& line_col, const std::string& words) {
  return in_file("scene.rib", line_col, words);
}
// The full line goes into the first field and no words are asked for. It serves lines without a
// position, such as the count of problems not shown, and those whose wording matters to the
// letter.
Msg exactly(const std::string& line) {
  return {line, ""};
}
// Notes carry no file and no position, so they can't be built with at(). They also leave the
// outcome at done when nothing else went wrong, as the rows with a Volume show.
Msg note(const std::string& text) {
  return exactly("trisplit: note: " + text);
}

// ---- driving the reader -------------------------------------------------------

Result run_in_pieces(const std::string& rib, const std::string& name,
                     const std::vector<std::size_t>& cuts) {
  // An empty list of cuts feeds the scene in one piece. The name does more than label messages:
  // archives are looked for beside the file it names, so the tests that read archives pass a full
  // path here.
  return rib_expect::run_reader(rib, trisplit::RibOptions{}, name, cuts);
}

// Feeds the scene whole, one byte at a time and in random splits; every way
// must give the same result, which it returns.
Result run_every_way(const std::string& rib, const std::string& name = "scene.rib") {
  // The lambda ties the scene and its name to whatever cuts it is handed, so the runs differ in
  // nothing but where the bytes are divided. A token, an escape or a CR LF pair split between two
  // feeds must then read the same as an unsplit one.
  return run_every_way_with(rib, 8, 20240611, [&](const std::vector<std::size_t>& cuts) {
    return run_in_pieces(rib, name, cuts);
  });
}

// ---- reading triangle lines back ------------------------------------------------

struct Triangle {
  // The texts are kept beside the numbers because "0.50" and "0.5" are different results here,
  // although p holds the same value for both. Text comparisons use this field and the geometry
  // uses p.
  std::string text[3];  // the point texts
  double p[3][3];
  std::string label;
};

// A good line has ten words, three corners of three numbers and then the label. Any other line is
// reported as a failure and left out, so the caller goes on with the rest. ADD_FAILURE is used
// since the fatal ASSERT macros can't stand in a function that returns a value.
std::vector<Triangle> parse_triangles(const std::string& out) {
  std::vector<Triangle> tris_out;
  for (const std::string& line : split_lines(out)) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.size() != 10) {
      ADD_FAILURE() << "not a triangle line: " << line;
      continue;
    }
    Triangle t;
    for (int c = 0; c < 3; ++c) {
      // Corner c starts at word 3c: corner 2 takes words 6, 7 and 8, which leaves word 9 for the
      // label.
      const std::size_t base = 3 * static_cast<std::size_t>(c);
      t.text[c] = words[base] + " " + words[base + 1] + " " + words[base + 2];
      for (std::size_t k = 0; k < 3; ++k) t.p[c][k] = std::strtod(words[base + k].c_str(), nullptr);
    }
    t.label = words[9];
    tris_out.push_back(t);
  }
  return tris_out;
}

// The triangles with their corners sorted, for output whose order the
// tessellator chooses.
std::vector<std::string> unordered(const std::string& out) {
  // Each key is the three sorted corner texts and the label, such as "0 0 0 | 0 1 0 | 1 0 0 |
  // T1_1_1". Sorting the corners gives up the winding, so a row with Order::any does not check
  // which way a triangle faces. Repeated triangles stay in the vector, so a triangle written twice
  // still differs from one written once.
  std::vector<std::string> keys;
  for (const Triangle& t : parse_triangles(out)) {
    std::vector<std::string> corners(t.text, t.text + 3);
    std::sort(corners.begin(), corners.end());
    keys.push_back(corners[0] + " | " + corners[1] + " | " + corners[2] + " | " + t.label);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

// ---- the table ------------------------------------------------------------------

enum class Order { exact, any };

// One row of a table: a scene and what it must give. The order field stands last and has a
// default, so most rows can leave it out. The name becomes part of a test name, so it must be
// unique in its table and hold letters and digits.
struct Case {
  const char* name;
  std::string rib;
  std::string out;
  std::vector<Msg> messages;
  Outcome outcome;
  Order order = Order::exact;  // Order::any: triangles in any order, corners in any order
};

// GoogleTest finds this function by the argument's type. Without it a failing row would be shown
// as a dump of the object's bytes instead of its name.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// The fixture has no state of its own. The tables below share it: each INSTANTIATE_TEST_SUITE_P
// adds its rows under another prefix, as in Requests/Table.Converts/PolygonFan.
class Table : public ::testing::TestWithParam<Case> {};

// The scene runs under the default name "scene.rib", the name at() puts into the expected
// messages. Output, messages and outcome are checked separately and without stopping, so one
// failing run shows all the differences at once.
TEST_P(Table, Converts) {
  const Case& c = GetParam();
  const Result run = run_every_way(c.rib);
  if (c.order == Order::exact) {
    EXPECT_EQ(run.out, c.out);
  } else {
    // The raw output is added to the failure because the sorted keys no longer show the order or
    // winding the tessellator gave.
    EXPECT_EQ(unordered(run.out), unordered(c.out)) << run.out;
  }
  expect_messages(run.messages, c.messages);
  EXPECT_EQ(run.outcome, c.outcome);
}

// GoogleTest takes this as the last part of the test's name, so a single row can be picked with a
// filter.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// A faulty line between two good polygons: the problem is on line 2 and both
// good polygons are written, untouched by it.
std::string around(const std::string& bad) {
  return "Polygon \"P\" [0 0 1 1 0 1 0 1 1]\n" + bad + "\nPolygon \"P\" [0 0 2 1 0 2 0 1 2]\n";
}
const std::string kAround = tris({"0 0 1 1 0 1 0 1 1 T1_1_1", "0 0 2 1 0 2 0 1 2 T1_1_1"});

// A general polygon through every `step`-th of `n` points on a circle: a star
// whose edges cross n (step - 1) times.
std::string star(const char* request, int n, int step) {
  // Point i of the star is point i * step % n of the circle: with n = 5 and step = 2 the order is
  // 0, 2, 4, 1, 3. n and step must share no factor, or some points would be visited twice and
  // others left out. The scene holds a single loop of n points.
  std::string rib = std::string(request) + " [" + std::to_string(n) + "] \"P\" [";
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * (i * step % n) / n;
    char point[64];
    // Coordinates lie between -100 and 100 with four decimals, so each number takes at most nine
    // characters and the buffer has ample room.
    std::snprintf(point, sizeof point, "%.4f %.4f 0 ", 100 * std::cos(a), 100 * std::sin(a));
    rib += point;
  }
  return rib + "]";
}

// Two faces over four points: (0 1 2) and (2 3 0), whose first corners are
// points 0 and 2, corners 0 and 3.
const std::string kTwoFaces = "PointsPolygons [3 3] [0 1 2 2 3 0] \"P\" [0 0 0 1 0 0 1 1 0 0 1 0] ";
// The second face starts at point 2 but at corner 3, and this tells the classes of "Cs" apart.
// With the values 1 0 0, 0 1 0, 0 0 1 and 1 1 0 at the front, a varying colour gives face two
// T0_0_1 (value 2), a facevarying one T1_1_0 (value 3) and a uniform one T0_1_0 (value 1).
std::string two_faces(const char* first, const char* second) {
  return std::string("0 0 0 1 0 0 1 1 0 ") + first + "\r\n" + "1 1 0 0 1 0 0 0 0 " + second +
         "\r\n";
}

// A primitive the reader does not convert.
const std::string kVolume = "Volume \"box\" [-1 1 -1 1 -1 1] [2 2 2]\n";

// ---- requests and layout

const std::vector<Case> kRequests = {
    {"PolygonFan",
     R"(Polygon "P" [0 0 0 1 0 0 1 1 0 0 1 0])",
     tris({"0 0 0 1 0 0 1 1 0 T1_1_1", "0 0 0 1 1 0 0 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"PolygonPentagon",
     R"(Polygon "P" [0 0 0 2 0 0 3 1 0 1 3 0 -1 1 0])",
     tris({"0 0 0 2 0 0 3 1 0 T1_1_1", "0 0 0 3 1 0 1 3 0 T1_1_1", "0 0 0 1 3 0 -1 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"PolygonClosingRepeatDropped",
     R"(Polygon "P" [0 0 0 1 0 0 1 1 0 0.0 -0 0])",
     tris({"0 0 0 1 0 0 1 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"PolygonRepeatDroppedOnce",
     R"(Polygon "P" [0 0 0 1 0 0 1 1 0 0 0 0 0 0 0])",
     tris({"0 0 0 1 0 0 1 1 0 T1_1_1", "0 0 0 1 1 0 0 0 0 T1_1_1"}),
     {},
     Outcome::done},
    {"PolygonConcaveFannedAsGiven",
     R"(Polygon "P" [0 0 0 2 0 0 1 1 0 2 2 0 0 2 0])",
     tris({"0 0 0 2 0 0 1 1 0 T1_1_1", "0 0 0 1 1 0 2 2 0 T1_1_1", "0 0 0 2 2 0 0 2 0 T1_1_1"}),
     {},
     Outcome::done},
    {"FreeLayout",
     "Polygon\n  \"P\"\n  [ 0 0 0\n    1 0 0   # a comment inside the array\n    1 1 0 ]"
     " Polygon \"P\" [0 0 1 1 0 1 1 1 1] Polygon \"P\" [0 0 2 1 0 2 1 1 2]\n",
     tris({"0 0 0 1 0 0 1 1 0 T1_1_1", "0 0 1 1 0 1 1 1 1 T1_1_1", "0 0 2 1 0 2 1 1 2 T1_1_1"}),
     {},
     Outcome::done},
    {"BlanksTabsAndLineEndsBecomeOneBlank",
     "Polygon\t\"P\"\r[0\t0\t0\r\n1 0 0\r1\n1   0]",
     tris({"0 0 0 1 0 0 1 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"IdentityTextsKept",
     R"(Polygon "P" [0.50 1e0 -0 1 0 0 0 1 0])",
     tris({"0.50 1e0 -0 1 0 0 0 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"NumbersAsCWritesThem",
     R"(Polygon "P" [-1 +2 .5 5. 1e-3 2.5E+10 -0 0 0])",
     tris({"-1 +2 .5 5. 1e-3 2.5E+10 -0 0 0 T1_1_1"}),
     {},
     Outcome::done},
    {"NoBlanksBetweenTokens",
     R"(Polygon"P"[0 0 0 1 0 0 1 1 0]Polygon"P"[0 0 1 1 0 1 1 1 1])",
     tris({"0 0 0 1 0 0 1 1 0 T1_1_1", "0 0 1 1 0 1 1 1 1 T1_1_1"}),
     {},
     Outcome::done},
    {"NumberThenName",
     R"(Translate 1 0 1Polygon "P" [0 0 0 1 0 0 0 1 0])",
     tris({"1 0 1 2 0 1 1 1 1 T1_1_1"}),
     {},
     Outcome::done},
    {"Comments",
     "# Polygon \"P\" [9 9 9 8 8 8 7 7 7]\n##RenderMan RIB\n"
     "Polygon # \"P\" [1 1 1 2 2 2 3 3 3]\n\"P\" [0 0 0 1 0 0 0 1 0] # end\n",
     tris({"0 0 0 1 0 0 0 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"StringEscapes",
     "Polygon \"\\P\" [0 0 0 1 0 0 0 1 0]\nPolygon \"\\120\" [0 0 1 1 0 1 0 1 1]\n"
     "Polygon \"\\\nP\" [0 0 2 1 0 2 0 1 2]\n",
     tris({"0 0 0 1 0 0 0 1 0 T1_1_1", "0 0 1 1 0 1 0 1 1 T1_1_1", "0 0 2 1 0 2 0 1 2 T1_1_1"}),
     {},
     Outcome::done},
    {"HighBytesInStringsAndComments",
     "# caf\xC3\xA9 \x80\xFF\nDeclare \"caf\xC3\xA9\" \"uniform float\"\n"
     "Polygon \"P\" [0 0 0 1 0 0 0 1 0]\n",
     tris({"0 0 0 1 0 0 0 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"NamesAreCaseSensitive", R"(polygon "P" [0 0 0 1 0 0 0 1 0])", "", {}, Outcome::done},
    {"OtherRequestsPassedOver",
     R"(Option "limits" "bucketsize" [16 16]
Display "out.tif" "file" "rgba"
Format 640 480 1
Projection "perspective" "fov" [45]
Surface "plastic" "Ks" [0.5]
Attribute "identifier" "name" ["thing"]
Polygon "P" [0 0 0 1 0 0 0 1 0]
)",
     tris({"0 0 0 1 0 0 0 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"InlineDeclaredP",
     R"(Polygon "vertex point P" [0 0 0 1 0 0 0 1 0])",
     tris({"0 0 0 1 0 0 0 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"PwDividedByW",
     R"(Polygon "Pw" [0 0 0 1 2 0 0 2 0 3 0 3])",
     tris({"0 0 0 1 0 0 0 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"PwComputedUnderIdentity",
     R"(Polygon "Pw" [0.50 0 0 1 1 0 0 1 0 1 0 1])",
     tris({"0.5 0 0 1 0 0 0 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"PCountsOverPw",
     R"(Polygon "Pw" [0 0 0 1 2 0 0 2 0 2 0 2] "P" [0.50 0 0 1 0 0 0 1 0])",
     tris({"0.50 0 0 1 0 0 0 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"PointsPolygons",
     R"(PointsPolygons [3 4] [0 1 2 0 2 3 4] "P" [0 0 0 1 0 0 1 1 0 0 1 0 -1 0 0])",
     tris({"0 0 0 1 0 0 1 1 0 T1_1_1", "0 0 0 1 1 0 0 1 0 T1_1_1", "0 0 0 0 1 0 -1 0 0 T1_1_1"}),
     {},
     Outcome::done},
    {"PointsPolygonsIndexOrder",
     R"(PointsPolygons [3] [2 0 1] "P" [0 0 0 1 0 0 1 1 0])",
     tris({"1 1 0 0 0 0 1 0 0 T1_1_1"}),
     {},
     Outcome::done},
    {"PointsPolygonsClosingIndex",
     R"(PointsPolygons [4] [0 1 2 0] "P" [0 0 0 1 0 0 1 1 0])",
     tris({"0 0 0 1 0 0 1 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"PointsPolygonsClosingValue",
     R"(PointsPolygons [4] [0 1 2 3] "P" [0 0 0 1 0 0 1 1 0 0 -0 0.0])",
     tris({"0 0 0 1 0 0 1 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"GeneralPolygonTriangle",
     R"(GeneralPolygon [3] "P" [0.50 0 0 1 0 0 0 1 0])",
     tris({"0.50 0 0 1 0 0 0 1 0 T1_1_1"}),
     {},
     Outcome::done,
     Order::any},
    {"GeneralPolygonClosingRepeat",
     R"(GeneralPolygon [4] "P" [0 0 0 1 0 0 0 1 0 0 0 0])",
     tris({"0 0 0 1 0 0 0 1 0 T1_1_1"}),
     {},
     Outcome::done,
     Order::any},
    {"GeneralPolygonZeroArea",
     R"(GeneralPolygon [3] "P" [0 0 0 1 0 0 2 0 0])",
     "",
     {},
     Outcome::done},
    {"GeneralPolygonTranslated",
     R"(Translate 10 0 0 GeneralPolygon [3] "P" [0 0 0 1 0 0 0 1 0])",
     tris({"10 0 0 11 0 0 10 1 0 T1_1_1"}),
     {},
     Outcome::done,
     Order::any},
    {"PointsGeneralPolygons",
     R"(PointsGeneralPolygons [1 1] [3 3] [0 1 2 1 3 2] "P" [0 0 0 1 0 0 0 1 0 1 1 0])",
     tris({"0 0 0 1 0 0 0 1 0 T1_1_1", "1 0 0 1 1 0 0 1 0 T1_1_1"}),
     {},
     Outcome::done,
     Order::any},
    {"GeneralPolygonUniformCs",
     R"(GeneralPolygon [3] "P" [0 0 0 1 0 0 0 1 0] "uniform color Cs" [0.5 0 1])",
     tris({"0 0 0 1 0 0 0 1 0 T0o5_0_1"}),
     {},
     Outcome::done,
     Order::any},
    {"PointsGeneralPolygonsUniformCs",
     R"(PointsGeneralPolygons [1 1] [3 3] [0 1 2 1 3 2] "P" [0 0 0 1 0 0 0 1 0 1 1 0]
        "uniform color Cs" [1 0 0 0 1 0])",
     tris({"0 0 0 1 0 0 0 1 0 T1_0_0", "1 0 0 1 1 0 0 1 0 T0_1_0"}),
     {},
     Outcome::done,
     Order::any},
};
// The rows for closing repeats rest on comparison by value: "0.0 -0 0" closes a loop begun at "0 0
// 0", and just one such repeat is dropped. Point texts pass through untouched for "P", while "Pw"
// is divided and written afresh: 0 3 0 3 becomes 0 1 0, and 0.50 with weight 1 becomes 0.5.
INSTANTIATE_TEST_SUITE_P(Requests, Table, ::testing::ValuesIn(kRequests), case_name);

// ---- colour: Color and the classes of "Cs"

const std::string kSquare = R"(Polygon "P" [0 0 0 1 0 0 1 1 0 0 1 0] )";
// Both triangles of the fan carry the same label, since a polygon takes a single colour. Even a
// varying "Cs" gives the whole square the colour of vertex 0.
std::string square(const char* label) {
  return std::string("0 0 0 1 0 0 1 1 0 ") + label + "\r\n0 0 0 1 1 0 0 1 0 " + label + "\r\n";
}

// A label is T and the three colour texts joined by underscores, with the decimal point turned
// into "o": 0.5 0.25 1 gives T0o5_0o25_1, and 1E-1 stays 1E-1. The number of values must fit the
// class. kTwoFaces has 4 points, 6 corners and 2 faces, so varying and vertex need 12 numbers,
// facevarying and facevertex 18, uniform 6 and constant 3.
const std::vector<Case> kColours = {
    {"ColorBracketed", "Color [0.5 0.25 1] " + kSquare, square("T0o5_0o25_1"), {}, Outcome::done},
    {"ColorBare", "Color 0.5 0.25 1 " + kSquare, square("T0o5_0o25_1"), {}, Outcome::done},
    {"ColorOverLines",
     "Color\n0.5\n  0.25 # red, green\n1\n" + kSquare,
     square("T0o5_0o25_1"),
     {},
     Outcome::done},
    {"ColorTextsAsWritten",
     "Color [.50 1E-1 -0] " + kSquare,
     square("To50_1E-1_-0"),
     {},
     Outcome::done},
    {"ColorWrongCountKeepsColour",
     "Color 1 0 0\nColor 0 1\n" + kSquare,
     square("T1_0_0"),
     {at("2:1", "3")},
     Outcome::problems},
    {"CsConstant", kSquare + R"("constant color Cs" [1 0 0])", square("T1_0_0"), {}, Outcome::done},
    {"CsUniformOnPolygon",
     kSquare + R"("uniform color Cs" [0 0.5 0])",
     square("T0_0o5_0"),
     {},
     Outcome::done},
    {"CsVaryingOnPolygonTakesVertex0",
     kSquare + R"("Cs" [1 0 0 0 1 0 0 0 1 1 1 0])",
     square("T1_0_0"),
     {},
     Outcome::done},
    {"CsLabelTextsAsWritten",
     kSquare + R"("constant color Cs" [.5 1E2 -0])",
     square("To5_1E2_-0"),
     {},
     Outcome::done},
    {"CsLeavesCurrentColour",
     "Color 0 0 1 " + kSquare + R"("constant color Cs" [1 0 0] )" + kSquare,
     square("T1_0_0") + square("T0_0_1"),
     {},
     Outcome::done},
    {"CsPlainIsVarying",
     kTwoFaces + R"("Cs" [1 0 0 0 1 0 0 0 1 1 1 0])",
     two_faces("T1_0_0", "T0_0_1"),
     {},
     Outcome::done},
    {"CsVarying",
     kTwoFaces + R"("varying color Cs" [1 0 0 0 1 0 0 0 1 1 1 0])",
     two_faces("T1_0_0", "T0_0_1"),
     {},
     Outcome::done},
    {"CsVertex",
     kTwoFaces + R"("vertex color Cs" [1 0 0 0 1 0 0 0 1 1 1 0])",
     two_faces("T1_0_0", "T0_0_1"),
     {},
     Outcome::done},
    {"CsFacevarying",
     kTwoFaces + R"("facevarying color Cs" [1 0 0 0 1 0 0 0 1 1 1 0 0 1 1 1 0 1])",
     two_faces("T1_0_0", "T1_1_0"),
     {},
     Outcome::done},
    {"CsFacevertex",
     kTwoFaces + R"("facevertex color Cs" [1 0 0 0 1 0 0 0 1 1 1 0 0 1 1 1 0 1])",
     two_faces("T1_0_0", "T1_1_0"),
     {},
     Outcome::done},
    {"CsUniform",
     kTwoFaces + R"("uniform color Cs" [1 0 0 0 1 0])",
     two_faces("T1_0_0", "T0_1_0"),
     {},
     Outcome::done},
    {"CsConstantOnMesh",
     kTwoFaces + R"("constant color Cs" [0.2 0.2 0.2])",
     two_faces("T0o2_0o2_0o2", "T0o2_0o2_0o2"),
     {},
     Outcome::done},
    {"CsInlineWithoutClassIsUniform",
     kTwoFaces + R"("color Cs" [1 0 0 0 1 0])",
     two_faces("T1_0_0", "T0_1_0"),
     {},
     Outcome::done},
    {"DeclareUniform",
     "Declare \"Cs\" \"uniform color\"\n" + kTwoFaces + R"("Cs" [1 0 0 0 1 0])",
     two_faces("T1_0_0", "T0_1_0"),
     {},
     Outcome::done},
    {"DeclareWithoutClassIsUniform",
     "Declare \"Cs\" \"color\"\n" + kTwoFaces + R"("Cs" [1 0 0 0 1 0])",
     two_faces("T1_0_0", "T0_1_0"),
     {},
     Outcome::done},
    {"DeclareFacevarying",
     "Declare \"Cs\" \"facevarying color\"\n" + kTwoFaces +
         R"("Cs" [1 0 0 0 1 0 0 0 1 1 1 0 0 1 1 1 0 1])",
     two_faces("T1_0_0", "T1_1_0"),
     {},
     Outcome::done},
    {"DeclareIsGlobal",
     "AttributeBegin Declare \"Cs\" \"uniform color\" AttributeEnd\n" + kTwoFaces +
         R"("Cs" [1 0 0 0 1 0])",
     two_faces("T1_0_0", "T0_1_0"),
     {},
     Outcome::done},
    {"InlineBeatsDeclare",
     "Declare \"Cs\" \"uniform color\"\n" + kTwoFaces +
         R"("vertex color Cs" [1 0 0 0 1 0 0 0 1 1 1 0])",
     two_faces("T1_0_0", "T0_0_1"),
     {},
     Outcome::done},
    {"DeclareOfOtherNameIgnored",
     "Declare \"Kd\" \"uniform float\"\n" + kTwoFaces + R"("Cs" [1 0 0 0 1 0 0 0 1 1 1 0])",
     two_faces("T1_0_0", "T0_0_1"),
     {},
     Outcome::done},
    {"CsWrongCountSkips",
     around(R"(Polygon "P" [0 0 0 1 0 0 0 1 0] "Cs" [1 0 0 0 1 0])"),
     kAround,
     {at("2:1", "Cs")},
     Outcome::problems},
    {"CsUniformWrongCountSkips",
     around(
         R"(PointsPolygons [3] [0 1 2] "P" [0 0 0 1 0 0 0 1 0] "uniform color Cs" [1 0 0 0 1 0])"),
     kAround,
     {at("2:1", "Cs")},
     Outcome::problems},
    {"CsConstantWrongCountSkips",
     around(R"(Polygon "P" [0 0 0 1 0 0 0 1 0] "constant color Cs" [1 0 0 0 1 0])"),
     kAround,
     {at("2:1", "Cs")},
     Outcome::problems},
    {"CsFacevaryingWrongCountSkips",
     around(kTwoFaces + R"("facevarying color Cs" [1 0 0 0 1 0 0 0 1 1 1 0])"),
     kAround,
     {at("2:1", "Cs")},
     Outcome::problems},
};
// In the wrong-count rows the primitive is dropped whole rather than drawn in the current colour,
// so kAround alone is expected. The facevarying row gives 12 numbers where its 6 corners need 18.
INSTANTIATE_TEST_SUITE_P(Colours, Table, ::testing::ValuesIn(kColours), case_name);

// ---- placement: transformations and coordinate systems

const std::string kTri = R"(Polygon "P" [0 0 0 1 0 0 0 1 0])";
// The corners are the unit points of the x, y and z axes, so the expected line reads directly as
// where each axis goes. Under Rotate 90 0 0 1 the first corner 1 0 0 becomes 0 1 0 and the second
// 0 1 0 becomes -1 0 0.
const std::string kAxes = R"(Polygon "P" [1 0 0 0 1 0 0 0 1])";
// The text 0.50 survives only while the transformation is the identity, because a computed point
// is written afresh as 0.5. Rows use this scene to show that a transformation was restored exactly
// and not merely closely.
const std::string kHalf = R"(Polygon "P" [0.50 0 0 1 0 0 0 1 0])";  // kept: "0.50"

// The request nearest the polygon acts first: under Translate 1 0 0 Scale 2 2 2 the corner 1 0 0
// becomes 2 0 0 and then 3 0 0. Points are row vectors, so the last four numbers of a matrix are
// its translation. In ConcatTransformRowVectors 1 0 0 picks the first row, 0 1 0, and adds 1 2 3,
// which gives 1 3 3.
const std::vector<Case> kPlacement = {
    {"Translate", "Translate 1 2 3 " + kTri, tris({"1 2 3 2 2 3 1 3 3 T1_1_1"}), {}, Outcome::done},
    {"TranslateBracketed",
     "Translate [1 2 3] " + kTri,
     tris({"1 2 3 2 2 3 1 3 3 T1_1_1"}),
     {},
     Outcome::done},
    {"ComputedTextsReformatted",
     std::string("Translate 1 0 0 ") + R"(Polygon "P" [0.50 1e0 -0 1 0 0 0 1 0])",
     tris({"1.5 1 0 2 0 0 1 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"ShortestFloatText",
     std::string("Translate 0.1 0 0 ") + R"(Polygon "P" [0.2 0 0 1 0 0 0 1 0])",
     tris({"0.3 0 0 1.1 0 0 0.1 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"Rotate90TakesXToY",
     "Rotate 90 0 0 1 " + kAxes,
     tris({"0 1 0 -1 0 0 0 0 1 T1_1_1"}),
     {},
     Outcome::done},
    {"RotateAboutX",
     "Rotate 90 1 0 0 " + kAxes,
     tris({"1 0 0 0 0 1 0 -1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"RotateAxisNormalised",
     "Rotate [90 0 0 2] " + kAxes,
     tris({"0 1 0 -1 0 0 0 0 1 T1_1_1"}),
     {},
     Outcome::done},
    {"Rotate45",
     "Rotate 45 0 0 1 " + kAxes,
     tris({"0.70710677 0.70710677 0 -0.70710677 0.70710677 0 0 0 1 T1_1_1"}),
     {},
     Outcome::done},
    {"Scale",
     std::string("Scale 2 3 4 ") + R"(Polygon "P" [1 1 1 1 0 0 0 1 0])",
     tris({"2 3 4 2 0 0 0 3 0 T1_1_1"}),
     {},
     Outcome::done},
    // A mirror keeps the outside where it was: the second and third corners swap.
    {"ScaleMirror",
     "Scale -1 1 1 " + kAxes,
     tris({"-1 0 0 0 0 1 0 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"ConcatTransformRowVectors",
     "ConcatTransform [0 1 0 0  -1 0 0 0  0 0 1 0  1 2 3 1] " + kAxes,
     tris({"1 3 3 0 2 3 1 2 4 T1_1_1"}),
     {},
     Outcome::done},
    {"ConcatTransformBare",
     "ConcatTransform 1 0 0 0 0 1 0 0 0 0 1 0 5 6 7 1 " + kAxes,
     tris({"6 6 7 5 7 7 5 6 8 T1_1_1"}),
     {},
     Outcome::done},
    {"LaterTransformActsFirst",
     "Translate 1 0 0 Scale 2 2 2 " + kAxes,
     tris({"3 0 0 1 2 0 1 0 2 T1_1_1"}),
     {},
     Outcome::done},
    {"ConcatTransformActsFirst",
     "Translate 1 0 0 ConcatTransform [2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 1] " + kAxes,
     tris({"3 0 0 1 2 0 1 0 2 T1_1_1"}),
     {},
     Outcome::done},
    {"RotateActsBeforeTranslate",
     "Translate 1 0 0 Rotate 90 0 0 1 " + kAxes,
     tris({"1 1 0 0 0 0 1 0 1 T1_1_1"}),
     {},
     Outcome::done},
    {"Skew", "Skew 45 0 1 0 1 0 0 " + kTri, tris({"0 0 0 1 0 0 1 1 0 T1_1_1"}), {}, Outcome::done},
    {"TransformIsAbsolute",
     "Translate 5 0 0 Transform [1 0 0 0 0 1 0 0 0 0 1 0 0 0 1 1] " + kTri,
     tris({"0 0 1 1 0 1 0 1 1 T1_1_1"}),
     {},
     Outcome::done},
    {"TransformToIdentityKeepsTexts",
     "Translate 5 0 0 Transform [1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1] " + kHalf,
     tris({"0.50 0 0 1 0 0 0 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"IdentityKeepsTexts",
     "Translate 5 0 0 Identity " + kHalf,
     tris({"0.50 0 0 1 0 0 0 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"ZeroTranslateKeepsTexts",
     "Translate 0 0 0 " + kHalf,
     tris({"0.50 0 0 1 0 0 0 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"WorldBeginSetsIdentity",
     "Translate 5 0 0\nWorldBegin\n" + kHalf + "\nWorldEnd\n" + kTri,
     tris({"0.50 0 0 1 0 0 0 1 0 T1_1_1", "5 0 0 6 0 0 5 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"CoordSysCamera",
     "Translate 0 0 5\nWorldBegin\nCoordSysTransform \"camera\"\n" + kTri + "\nWorldEnd",
     tris({"0 0 -5 1 0 -5 0 1 -5 T1_1_1"}),
     {},
     Outcome::done},
    {"CoordSysWorld",
     "Translate 1 0 0 CoordSysTransform \"world\" " + kHalf,
     tris({"0.50 0 0 1 0 0 0 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"CoordSysObjectChangesNothing",
     "Translate 1 0 0 CoordSysTransform \"object\" " + kTri,
     tris({"1 0 0 2 0 0 1 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"CoordSysNamed",
     "Translate 1 0 0 CoordinateSystem \"lamp\" Identity CoordSysTransform \"lamp\" " + kTri,
     tris({"1 0 0 2 0 0 1 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"CoordSysNamesAreGlobal",
     "AttributeBegin Translate 1 0 0 CoordinateSystem \"lamp\" AttributeEnd\n"
     "CoordSysTransform \"lamp\" " +
         kTri,
     tris({"1 0 0 2 0 0 1 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"CoordSysUnknown",
     "Translate 1 0 0\nCoordSysTransform \"nowhere\"\n" + kTri,
     tris({"1 0 0 2 0 0 1 1 0 T1_1_1"}),
     {at("2:1", "nowhere")},
     Outcome::problems},
    {"NotFiniteInWorld",
     around("Translate 1e308 0 0 Translate 1e308 0 0 " + kTri + " Identity"),
     kAround,
     {at("2:41", "finite")},
     Outcome::problems},
    {"PwWeightZero",
     around(R"(Polygon "Pw" [0 0 0 1 1 0 0 0 0 1 0 1])"),
     kAround,
     {at("2:1", "Pw|weight")},
     Outcome::problems},
};
// NotFiniteInWorld needs two translations of 1e308, since one alone is still a finite double and
// their sum is not. Each takes 20 bytes with its blank, so the polygon, where the problem is told,
// starts at column 41. CoordSysCamera yields z = -5 because the world stands at 5 in front of the
// camera.
INSTANTIATE_TEST_SUITE_P(Placement, Table, ::testing::ValuesIn(kPlacement), case_name);

// ---- blocks

std::string repeated(const std::string& text, std::size_t count) {
  std::string out;
  for (std::size_t k = 0; k < count; ++k) out += text;
  return out;
}

// Inline archives that each read the one before twice: 2^levels
// AttributeBegins from a few lines.
std::string doubling_blocks(int levels) {
  // Archive a0 opens one block and closes none, and each later archive reads its forerunner twice,
  // so 15 levels open 2^15 = 32768 blocks. All of those requests stand at one place in the text,
  // 1:19 on the first line, and that is the position their problems carry.
  std::string rib = "ArchiveBegin \"a0\" AttributeBegin ArchiveEnd\n";
  for (int k = 1; k <= levels; ++k) {
    const std::string before = "\"a" + std::to_string(k - 1) + "\"";
    rib += "ArchiveBegin \"a" + std::to_string(k) + "\" ReadArchive " + before + " ReadArchive " +
           before + " ArchiveEnd\n";
  }
  return rib + "ReadArchive \"a" + std::to_string(levels) + "\"\n";
}

// The reader shows twenty problems and counts the rest in a closing line. In the doubling row
// 22768 blocks are refused and 10000 are left open, 32768 problems in all, so 32768 - 20 = 32748
// are counted.
std::vector<Msg> twenty_then(const Msg& each, const std::string& more) {
  std::vector<Msg> msgs(20, each);
  msgs.push_back(exactly(more));
  return msgs;
}

// AttributeEnd, FrameEnd and WorldEnd give back colour and transformation, while TransformEnd
// gives back the transformation alone. WorldBegin sets the identity but keeps the colour. An end
// that doesn't match the innermost block is refused and closes nothing, so in
// MismatchChangesNothing the next polygon is still red and the two proper ends after it still
// work.
const std::vector<Case> kBlocks = {
    // Past the bound a block is not opened, and its end closes nothing.
    {"BlocksNestedPastTheBound",
     repeated("AttributeBegin\n", 10001) + "Color 1 0 0 " + kTri + "\n" +
         repeated("AttributeEnd\n", 10001) + kTri,
     tris({"0 0 0 1 0 0 0 1 0 T1_0_0", "0 0 0 1 0 0 0 1 0 T1_1_1"}),
     {at("10001:1", "AttributeBegin: blocks nested deeper than 10000")},
     Outcome::problems},
    // 32768 blocks opened, 22768 of them past the bound, 10000 left open.
    {"ArchivesOpeningBlocksPastTheBound", doubling_blocks(15) + kTri,
     tris({"0 0 0 1 0 0 0 1 0 T1_1_1"}),
     twenty_then(at("1:19", "nested deeper than 10000"), "trisplit: 32748 more problems not shown"),
     Outcome::problems},
    {"AttributeBlockRestores",
     "AttributeBegin Color 1 0 0 Translate 1 0 0 " + kTri + " AttributeEnd " + kHalf,
     tris({"1 0 0 2 0 0 1 1 0 T1_0_0", "0.50 0 0 1 0 0 0 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"TransformBlockKeepsColour",
     "TransformBegin Color 1 0 0 Translate 1 0 0 TransformEnd " + kHalf,
     tris({"0.50 0 0 1 0 0 0 1 0 T1_0_0"}),
     {},
     Outcome::done},
    {"NestedBlocks",
     "Translate 1 0 0\nAttributeBegin\n  Translate 0 1 0\n  TransformBegin\n    Translate 0 0 1\n"
     "    " +
         kTri + "\n  TransformEnd\n  " + kTri + "\nAttributeEnd\n" + kTri,
     tris({"1 1 1 2 1 1 1 2 1 T1_1_1", "1 1 0 2 1 0 1 2 0 T1_1_1", "1 0 0 2 0 0 1 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"FrameBlockRestores",
     "FrameBegin 1 Color 1 0 0 Translate 1 0 0 FrameEnd " + kHalf,
     tris({"0.50 0 0 1 0 0 0 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"WorldBlockRestoresColour",
     "WorldBegin Color 1 0 0 WorldEnd " + kHalf,
     tris({"0.50 0 0 1 0 0 0 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"WorldInsideAttributeBlock",
     "AttributeBegin Color 1 0 0 WorldBegin " + kHalf + " WorldEnd AttributeEnd",
     tris({"0.50 0 0 1 0 0 0 1 0 T1_0_0"}),
     {},
     Outcome::done},
    // Blocks left open at the end: each a problem, outermost first.
    {"BlocksOpenAtEnd",
     "FrameBegin 1 AttributeBegin TransformBegin WorldBegin " + kHalf,
     tris({"0.50 0 0 1 0 0 0 1 0 T1_1_1"}),
     {at("1:1", "FrameBegin without FrameEnd"), at("1:14", "AttributeBegin without AttributeEnd"),
      at("1:29", "TransformBegin without TransformEnd"), at("1:44", "WorldBegin without WorldEnd")},
     Outcome::problems},
    // Inside an object definition left open too, in the order they opened.
    {"BlocksOpenInsideAnObjectAtEnd",
     "AttributeBegin\nObjectBegin 1\nTransformBegin\n" + kHalf,
     "",
     {at("1:1", "AttributeBegin without AttributeEnd"), at("2:1", "ObjectBegin without ObjectEnd"),
      at("3:1", "TransformBegin without TransformEnd")},
     Outcome::problems},
    {"AttributeEndWithoutBegin",
     around("AttributeEnd"),
     kAround,
     {at("2:1", "Attribute")},
     Outcome::problems},
    {"TransformEndWithoutBegin",
     around("TransformEnd"),
     kAround,
     {at("2:1", "Transform")},
     Outcome::problems},
    {"WorldEndWithoutBegin", around("WorldEnd"), kAround, {at("2:1", "World")}, Outcome::problems},
    {"FrameEndWithoutBegin", around("FrameEnd"), kAround, {at("2:1", "Frame")}, Outcome::problems},
    {"EndMustMatchInnermost",
     around("AttributeBegin TransformEnd AttributeEnd"),
     kAround,
     {at("2:16", "Transform")},
     Outcome::problems},
    {"MismatchChangesNothing",
     "AttributeBegin Color 1 0 0 TransformBegin\nAttributeEnd\n" + kTri +
         "\nTransformEnd AttributeEnd " + kTri,
     tris({"0 0 0 1 0 0 0 1 0 T1_0_0", "0 0 0 1 0 0 0 1 0 T1_1_1"}),
     {at("2:1", "Attribute")},
     Outcome::problems},
};
// The position of a block left open is that of its begin request, as BlocksOpenAtEnd shows:
// "FrameBegin 1 " takes 13 bytes, so AttributeBegin stands at column 14, TransformBegin at 29 and
// WorldBegin at 44.
INSTANTIATE_TEST_SUITE_P(Blocks, Table, ::testing::ValuesIn(kBlocks), case_name);

// ---- objects and inline archives

const std::vector<Case> kObjects = {
    {"DefinitionChangesNothing",
     "ObjectBegin 1 Color 1 0 0 Translate 5 0 0 " + kTri + " ObjectEnd " + kHalf,
     tris({"0.50 0 0 1 0 0 0 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"InstanceUnderCurrentState",
     "ObjectBegin 1 " + kTri + " ObjectEnd Translate 1 0 0 Color 0 1 0 ObjectInstance 1",
     tris({"1 0 0 2 0 0 1 1 0 T0_1_0"}),
     {},
     Outcome::done},
    {"InstanceTwice",
     "ObjectBegin 1 " + kTri + " ObjectEnd ObjectInstance 1 Translate 1 0 0 ObjectInstance 1",
     tris({"0 0 0 1 0 0 0 1 0 T1_1_1", "1 0 0 2 0 0 1 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"InstanceRestoresState",
     "ObjectBegin \"a\" Color 1 0 0 Translate 1 0 0 " + kTri + " ObjectEnd ObjectInstance \"a\" " +
         kHalf,
     tris({"1 0 0 2 0 0 1 1 0 T1_0_0", "0.50 0 0 1 0 0 0 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"DefinitionTransformsConcatenate",
     "ObjectBegin 1 Translate 0 1 0 " + kTri + " ObjectEnd Translate 1 0 0 ObjectInstance 1",
     tris({"1 1 0 2 1 0 1 2 0 T1_1_1"}),
     {},
     Outcome::done},
    {"IdentityInDefinitionIsAbsolute",
     "ObjectBegin 1 Identity " + kHalf + " ObjectEnd Translate 1 0 0 ObjectInstance 1",
     tris({"0.50 0 0 1 0 0 0 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"TransformInDefinitionIsAbsolute",
     "ObjectBegin 1 Transform [1 0 0 0 0 1 0 0 0 0 1 0 0 0 3 1] " + kTri +
         " ObjectEnd Translate 1 0 0 ObjectInstance 1",
     tris({"0 0 3 1 0 3 0 1 3 T1_1_1"}),
     {},
     Outcome::done},
    {"CoordSysTransformInDefinitionIsAbsolute",
     "Translate 0 2 0 CoordinateSystem \"up\" Identity\nObjectBegin 1 CoordSysTransform \"up\" " +
         kTri + " ObjectEnd\nTranslate 1 0 0 ObjectInstance 1",
     tris({"0 2 0 1 2 0 0 3 0 T1_1_1"}),
     {},
     Outcome::done},
    {"RedefinedHandleReplaces",
     "ObjectBegin 1 " + kTri + " ObjectEnd ObjectBegin 1 " + kAxes + " ObjectEnd ObjectInstance 1",
     tris({"1 0 0 0 1 0 0 0 1 T1_1_1"}),
     {},
     Outcome::done},
    {"UnknownHandle", around("ObjectInstance 7"), kAround, {at("2:1", "7")}, Outcome::problems},
    {"ProblemInDefinitionReportedOnce",
     "ObjectBegin 1\nPolygon \"P\" [0 0 0 1 0 0]\n" + kTri +
         "\nObjectEnd\nObjectInstance 1\nObjectInstance 1\n",
     tris({"0 0 0 1 0 0 0 1 0 T1_1_1", "0 0 0 1 0 0 0 1 0 T1_1_1"}),
     {at("2:1", "3")},
     Outcome::problems},
    {"TokenProblemInDefinitionReportedOnce",
     "ObjectBegin 1\nColor 1 0 0 @\n" + kTri + "\nObjectEnd\nObjectInstance 1\nObjectInstance 1\n",
     tris({"0 0 0 1 0 0 0 1 0 T1_1_1", "0 0 0 1 0 0 0 1 0 T1_1_1"}),
     {at("2:13", "@")},
     Outcome::problems},
    {"NestedObjectBegin",
     "ObjectBegin 1\n  ObjectBegin 2\n  " + kTri + "\nObjectEnd\nObjectInstance 1\n",
     tris({"0 0 0 1 0 0 0 1 0 T1_1_1"}),
     {at("2:3", "ObjectBegin")},
     Outcome::problems},
    {"WorldInDefinition",
     "ObjectBegin 1\nWorldBegin\n" + kTri + "\nObjectEnd\nObjectInstance 1\n",
     tris({"0 0 0 1 0 0 0 1 0 T1_1_1"}),
     {at("2:1", "World")},
     Outcome::problems},
    {"FrameInDefinition",
     "ObjectBegin 1\nFrameBegin 1\n" + kTri + "\nObjectEnd\nObjectInstance 1\n",
     tris({"0 0 0 1 0 0 0 1 0 T1_1_1"}),
     {at("2:1", "Frame")},
     Outcome::problems},
    {"DefinitionNeverClosed",
     kHalf + "\nObjectBegin 1\n" + kTri + "\n",
     tris({"0.50 0 0 1 0 0 0 1 0 T1_1_1"}),
     {at("2:1", "ObjectEnd|closed|end")},
     Outcome::problems},
    {"ObjectEndWithoutBegin",
     around("ObjectEnd"),
     kAround,
     {at("2:1", "Object")},
     Outcome::problems},
    {"UnconvertedCountedPerInstance",
     "ObjectBegin 1 " + kVolume + "ObjectEnd ObjectInstance 1 ObjectInstance 1",
     "",
     {note("not converted: 2 Volume")},
     Outcome::done},
    {"UnconvertedInUnusedDefinition",
     "ObjectBegin 1 " + kVolume + "ObjectEnd",
     "",
     {},
     Outcome::done},
    {"InlineArchive",
     "ArchiveBegin \"part\"\n  Color 0 1 0\n  " + kTri +
         "\nArchiveEnd\n"
         "Polygon \"P\" [0 0 1 1 0 1 0 1 1]\nReadArchive \"part\"\n"
         "Polygon \"P\" [0 0 2 1 0 2 0 1 2]\nReadArchive \"part\"\n",
     tris({"0 0 1 1 0 1 0 1 1 T1_1_1", "0 0 0 1 0 0 0 1 0 T0_1_0", "0 0 2 1 0 2 0 1 2 T0_1_0",
           "0 0 0 1 0 0 0 1 0 T0_1_0"}),
     {},
     Outcome::done},
};
// An instance restores the state it started from, but an archive does not: after ReadArchive
// "part" the scene's own polygon is green too. Faults in the text of a definition are told once,
// when it is recorded, while requests that aren't converted are counted each time an instance runs
// them.
INSTANTIATE_TEST_SUITE_P(Objects, Table, ::testing::ValuesIn(kObjects), case_name);

// ---- motion blocks: the first sample of each

const std::string kTri2 = R"(Polygon "P" [0 0 2 1 0 2 0 1 2])";
// The line is held without its CR LF, which tris() adds. It has to be a lasting string, since the
// rows hand its c_str() to tris().
const std::string kLine = "0 0 0 1 0 0 0 1 0 T1_1_1";
// It differs from kLine in z alone, so the output shows which of two samples was taken.
const std::string kLine2 = "0 0 2 1 0 2 0 1 2 T1_1_1";

const std::vector<Case> kMotion = {
    {"FirstTransformation",
     "MotionBegin [0 1] Translate 1 0 0 Translate 2 0 0 MotionEnd " + kTri,
     tris({"1 0 0 2 0 0 1 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"FirstPrimitive",
     "MotionBegin [0 0.5]\n" + kTri + "\n" + kTri2 + "\nMotionEnd\n" + kTri2,
     tris({kLine.c_str(), kLine2.c_str()}),
     {},
     Outcome::done},
    {"TimesBare",
     "MotionBegin 0 0.5 1 Color 1 0 0 Color 0 1 0 Color 0 0 1 MotionEnd " + kTri,
     tris({"0 0 0 1 0 0 0 1 0 T1_0_0"}),
     {},
     Outcome::done},
    // Samples after the first are not run: a fault in one says nothing.
    {"LaterSamplesNotRun",
     "MotionBegin [0 1] Translate 1 0 0 Translate 1 0 MotionEnd " + kTri,
     tris({"1 0 0 2 0 0 1 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"NotConvertedCountedOnce",
     "MotionBegin [0 1] " + kVolume + kVolume + "MotionEnd\n",
     "",
     {note("not converted: 1 Volume")},
     Outcome::done},
    // A block whose requests differ in kind or count from its times: a
    // problem at MotionBegin, its first request taken.
    {"KindsDiffer",
     "Color 1 0 0\nMotionBegin [0 1] Translate 1 0 0 Rotate 90 0 0 1 MotionEnd " + kTri,
     tris({"1 0 0 2 0 0 1 1 0 T1_0_0"}),
     {at("2:1", "holds Translate and Rotate")},
     Outcome::problems},
    {"MoreRequestsThanTimes",
     "MotionBegin [0 1] Translate 1 0 0 Translate 2 0 0 Translate 3 0 0 MotionEnd " + kTri,
     tris({"1 0 0 2 0 0 1 1 0 T1_1_1"}),
     {at("1:1", "3 requests for 2 times")},
     Outcome::problems},
    {"FewerRequestsThanTimes",
     "MotionBegin [0 0.5 1] " + kTri + " " + kTri2 + " MotionEnd",
     tris({kLine.c_str()}),
     {at("1:1", "2 requests for 3 times")},
     Outcome::problems},
    {"Empty",
     "MotionBegin [0 1] MotionEnd " + kTri,
     tris({kLine.c_str()}),
     {at("1:1", "0 requests for 2 times")},
     Outcome::problems},
    {"WithoutTimes",
     "MotionBegin Translate 1 0 0 Translate 2 0 0 MotionEnd " + kTri,
     tris({"1 0 0 2 0 0 1 1 0 T1_1_1"}),
     {at("1:1", "array of times")},
     Outcome::problems},
    {"EndWithoutBegin",
     around("MotionEnd"),
     kAround,
     {at("2:1", "MotionEnd without MotionBegin")},
     Outcome::problems},
    // A block request ends a motion block left open; so does a nested
    // MotionBegin, which opens one of its own.
    {"EndedByABlock",
     "AttributeBegin MotionBegin [0 1] Color 1 0 0 Color 0 1 0\nTransformBegin " + kTri +
         " TransformEnd AttributeEnd " + kTri2,
     tris({"0 0 0 1 0 0 0 1 0 T1_0_0", kLine2.c_str()}),
     {at("2:1", "TransformBegin inside a motion block")},
     Outcome::problems},
    {"Nested",
     "MotionBegin [0 1]\nMotionBegin [0 1] Translate 1 0 0 Translate 2 0 0 MotionEnd\nMotionEnd " +
         kTri,
     tris({"1 0 0 2 0 0 1 1 0 T1_1_1"}),
     {at("2:1", "MotionBegin inside a motion block"), at("3:1", "MotionEnd without MotionBegin")},
     Outcome::problems},
    {"LeftOpenAtTheEnd",
     kTri + "\nMotionBegin [0 1] " + kTri2 + " " + kTri,
     tris({kLine.c_str(), kLine2.c_str()}),
     {at("2:1", "MotionBegin without MotionEnd")},
     Outcome::problems},
    // What a definition or an inline archive records holds the first sample.
    {"InsideAnObject",
     "ObjectBegin 1 MotionBegin [0 1] " + kTri + " " + kTri2 +
         " MotionEnd ObjectEnd ObjectInstance 1 Translate 1 0 0 ObjectInstance 1",
     tris({kLine.c_str(), "1 0 0 2 0 0 1 1 0 T1_1_1"}),
     {},
     Outcome::done},
    {"InsideAnInlineArchive",
     "ArchiveBegin \"m\" MotionBegin [0 1] Translate 1 0 0 Translate 2 0 0 MotionEnd ArchiveEnd\n"
     "ReadArchive \"m\" ReadArchive \"m\" " +
         kTri,
     tris({"2 0 0 3 0 0 2 1 0 T1_1_1"}),
     {},
     Outcome::done},
};
// Unlike most faulty requests, a motion block with the wrong number of samples still has an
// effect: its first request is run and the problem is told beside it. The rows therefore expect
// both a moved or coloured triangle and a message.
INSTANTIATE_TEST_SUITE_P(Motion, Table, ::testing::ValuesIn(kMotion), case_name);

// ---- errors: position, status, and the good primitives around them

std::string many_problems(int count, const std::string& tail) {
  // "Color 1" is one number short of nothing else but a colour, so each line gives exactly one
  // problem and leaves the colour white. The tail starts on line count + 1.
  std::string rib;
  for (int k = 0; k < count; ++k) rib += "Color 1\n";
  return rib + tail;
}
// Problem k stands at line k, column 1, and its words must mention the 3 numbers Color needs. The
// tail holds what follows the twenty: with 27 bad lines that is "7 more problems", and with 22 it
// is "2 more problems" followed by the note, which comes after the count.
std::vector<Msg> first_twenty(std::vector<Msg> tail) {
  std::vector<Msg> msgs;
  for (int k = 1; k <= 20; ++k) msgs.push_back(at(std::to_string(k) + ":1", "3"));
  msgs.insert(msgs.end(), tail.begin(), tail.end());
  return msgs;
}

// Lines and columns start at 1 and columns count bytes. A bad token is told where it stands, so
// the @ after "Color 1 0 0 " is at column 13, while a request with wrong arguments is told at its
// name. In ColumnsCountBytes the accented letter takes two bytes, which puts the @ at 34 and not
// 33.
const std::vector<Case> kErrors = {
    {"StrayByte",
     "Color 1 0 0 @\n" + kTri,
     tris({"0 0 0 1 0 0 0 1 0 T1_1_1"}),
     {at("1:13", "@")},
     Outcome::problems},
    {"StrayBracket",
     "Color 1 0 0 ]\n" + kTri,
     tris({"0 0 0 1 0 0 0 1 0 T1_1_1"}),
     {at("1:13", "]")},
     Outcome::problems},
    {"LoneSign",
     "Color 1 - 0 0\n" + kTri,
     tris({"0 0 0 1 0 0 0 1 0 T1_1_1"}),
     {at("1:9", "-")},
     Outcome::problems},
    {"TokenProblemSkipsOnlyItsRequest",
     "Color 1 0 0\n" + kTri + " @\nPolygon \"P\" [0 0 1 1 0 1 0 1 1]\n",
     tris({"0 0 1 1 0 1 0 1 1 T1_0_0"}),
     {at("2:33", "@")},
     Outcome::problems},
    {"StrayByteInsideArray",
     "Polygon \"P\" [0 0 0 1 0 0 ; 0 1 0]\nPolygon \"P\" [0 0 1 1 0 1 0 1 1]\n",
     tris({"0 0 1 1 0 1 0 1 1 T1_1_1"}),
     {at("1:26", ";")},
     Outcome::problems},
    // A string may hold line ends, and the positions after it count them.
    {"StringAcrossLines",
     "Declare \"two\r\nlines\" \"uniform\n float\"\nPolygon \"P\" [0 0 1 1 0 1 0 1 1] \"two\r\n"
     "lines\" 1\nColor \"a\nb\" @\n" +
         kTri,
     tris({"0 0 1 1 0 1 0 1 1 T1_1_1", "0 0 0 1 0 0 0 1 0 T1_1_1"}),
     {at("7:4", "@")},
     Outcome::problems},
    // So a quote left open runs on to the next quote.
    {"StrayQuote",
     "Polygon \"P [0 0 0 1 0 0 0 1 0]\nPolygon \"P\" [0 0 1 1 0 1 0 1 1]\n",
     "",
     {at("1:1", "has no value"), at("2:11", "unterminated")},
     Outcome::problems},
    {"UnterminatedStringAtEnd",
     kTri + "\nColor \"red",
     tris({"0 0 0 1 0 0 0 1 0 T1_1_1"}),
     {at("2:7", "unterminated")},
     Outcome::problems},
    {"UnterminatedStringInsideAnArrayAtEnd",
     kTri + "\nPolygon \"P\" [0 0 1 1 0 1 0 1 \"red",
     tris({"0 0 0 1 0 0 0 1 0 T1_1_1"}),
     {at("2:30", "unterminated string")},
     Outcome::problems},
    {"UnterminatedArrayEndedByName",
     "Polygon \"P\" [0 0 0 1 0 0 0 1 0\nPolygon \"P\" [0 0 1 1 0 1 0 1 1]\n",
     tris({"0 0 1 1 0 1 0 1 1 T1_1_1"}),
     {at("1:13", "unterminated")},
     Outcome::problems},
    {"UnterminatedArrayAtEnd",
     "Polygon \"P\" [0 0 1 1 0 1 0 1 1]\nPolygon \"P\" [0 0 0",
     tris({"0 0 1 1 0 1 0 1 1 T1_1_1"}),
     {at("2:13", "unterminated")},
     Outcome::problems},
    {"LinesEndInCRLFOrCROrLF",
     "Color 1 0 0\r\nColor 0 1 0\rColor 0 0 1\n\tColor 1 1 0 @\n" + kTri,
     tris({"0 0 0 1 0 0 0 1 0 T0_0_1"}),
     {at("4:14", "@")},
     Outcome::problems},
    {"ColumnsCountBytes",
     "Declare \"h\xC3\xA9llo\" \"uniform float\" @\n" + kTri,
     tris({"0 0 0 1 0 0 0 1 0 T1_1_1"}),
     {at("1:34", "@")},
     Outcome::problems},
    {"BinaryTokenCutByTheEnd",
     kTri + "\nAttributeBegin \x82\x02\x03",
     tris({"0 0 0 1 0 0 0 1 0 T1_1_1"}),
     {at("2:16", "binary token")},
     Outcome::problems},
    {"OctalEscapeTakesThreeDigits",
     around("Polygon \"\\1201\" [0 0 0 1 0 0 0 1 0]"),
     kAround,
     {at("2:1", "P")},
     Outcome::problems},
    {"MissingP",
     around(R"(Polygon "N" [0 0 1 0 0 1 0 0 1])"),
     kAround,
     {at("2:1", "\"P\"|P")},
     Outcome::problems},
    {"PCountNotThreeAPoint",
     around(R"(Polygon "P" [0 0 0 1 0 0 1 1])"),
     kAround,
     {at("2:1", "P")},
     Outcome::problems},
    {"PwCountNotFourAPoint",
     around(R"(Polygon "Pw" [0 0 0 1 1 0 0 1 0 1 0])"),
     kAround,
     {at("2:1", "Pw")},
     Outcome::problems},
    {"TooFewVertices",
     around(R"(Polygon "P" [0 0 0 1 0 0])"),
     kAround,
     {at("2:1", "3")},
     Outcome::problems},
    {"TooFewAfterClosingRepeat",
     around(R"(Polygon "P" [0 0 0 1 0 0 0 0 0])"),
     kAround,
     {at("2:1", "3")},
     Outcome::problems},
    {"IndexOutOfRange",
     around(R"(PointsPolygons [3] [0 1 3] "P" [0 0 0 1 0 0 0 1 0])"),
     kAround,
     {at("2:1", "range|index")},
     Outcome::problems},
    {"IndexNegative",
     around(R"(PointsPolygons [3] [0 1 -1] "P" [0 0 0 1 0 0 0 1 0])"),
     kAround,
     {at("2:1", "range|index")},
     Outcome::problems},
    {"NvertsDoNotAddUp",
     around(R"(PointsPolygons [3 3] [0 1 2] "P" [0 0 0 1 0 0 0 1 0])"),
     kAround,
     {at("2:1", "vert|add|count")},
     Outcome::problems},
    {"FaceOfTwoSkipsTheMesh",
     around(R"(PointsPolygons [3 2] [0 1 2 0 1] "P" [0 0 0 1 0 0 0 1 0])"),
     kAround,
     {at("2:1", "3")},
     Outcome::problems},
    {"GeneralPolygonCountsWrong",
     around(R"(GeneralPolygon [4] "P" [0 0 0 1 0 0 0 1 0])"),
     kAround,
     {at("2:1", "vert|add|count|loop")},
     Outcome::problems},
    {"NloopsDoNotAddUp",
     around(R"(PointsGeneralPolygons [2] [3] [0 1 2] "P" [0 0 0 1 0 0 0 1 0])"),
     kAround,
     {at("2:1", "loop")},
     Outcome::problems},
    {"LoopOfTwo",
     around(R"(GeneralPolygon [3 2] "P" [0 0 0 4 0 0 0 4 0 1 1 0 2 1 0])"),
     kAround,
     {at("2:1", "3")},
     Outcome::problems},
    {"TransformNot16",
     around("Transform [1 0 0 0]"),
     kAround,
     {at("2:1", "16")},
     Outcome::problems},
    {"ConcatTransformNot16",
     around("ConcatTransform [1 0 0 0 0 1 0 0 0 0 1 0 0 0 0]"),
     kAround,
     {at("2:1", "16")},
     Outcome::problems},
    {"TranslateNot3", around("Translate 1 2"), kAround, {at("2:1", "3")}, Outcome::problems},
    {"RotateNot4", around("Rotate 90 0 1"), kAround, {at("2:1", "4")}, Outcome::problems},
    {"ScaleNot3", around("Scale [2 2]"), kAround, {at("2:1", "3")}, Outcome::problems},
    {"SkewNot7", around("Skew 45 0 1 0 1 0"), kAround, {at("2:1", "7")}, Outcome::problems},
    {"SkewParallelAxes",
     around("Skew 45 1 0 0 2 0 0"),
     kAround,
     {at("2:1", "Skew")},
     Outcome::problems},
    {"SkewTooFar", around("Skew 90 0 1 0 1 0 0"), kAround, {at("2:1", "Skew")}, Outcome::problems},
    {"ColorNot3", around("Color [1 0]"), kAround, {at("2:1", "3")}, Outcome::problems},
    {"ColorOfAString",
     around("Color \"red\""),
     kAround,
     {at("2:1", "3|number")},
     Outcome::problems},
    {"ArchiveMissing",
     around("ReadArchive \"missing.rib\""),
     kAround,
     {at("2:1", "missing.rib")},
     Outcome::problems},
    {"ArchiveDevZero",
     around("ReadArchive \"/dev/zero\""),
     kAround,
     {at("2:1", "/dev/zero")},
     Outcome::problems},
    {"ArchiveFolder", around("ReadArchive \"/\""), kAround, {at("2:1", "/")}, Outcome::problems},
    // Past 2000 crossings GLU's sweep can take minutes: refused at once.
    // 401 (200 - 1) crossings here.
    {"GeneralPolygonCrossingItselfTooOften",
     around(star("GeneralPolygon", 401, 200)),
     kAround,
     {exactly("trisplit: scene.rib:2:1: GeneralPolygon: its edges cross each other more than "
              "2000 times")},
     Outcome::problems},
    // The system would read the name only up to the NUL: another file.
    {"ArchiveNameWithANul",
     around("ReadArchive \"/dev/zero\\000junk\""),
     kAround,
     {exactly("trisplit: scene.rib:2:1: can't open archive '/dev/zero\\000junk': a file name "
              "holds no NUL byte")},
     Outcome::problems},
    // A string quoted in a problem cannot break its line.
    {"ProblemStaysOneLine",
     around("CoordSysTransform \"a\\nb\\001\""),
     kAround,
     {exactly("trisplit: scene.rib:2:1: unknown coordinate system \"a\\nb\\001\"")},
     Outcome::problems},
    {"TwentyShownThenCounted", many_problems(27, kTri), tris({"0 0 0 1 0 0 0 1 0 T1_1_1"}),
     first_twenty({exactly("trisplit: 7 more problems not shown")}), Outcome::problems},
    {"NoteComesLast", many_problems(22, kVolume), "",
     first_twenty(
         {exactly("trisplit: 2 more problems not shown"), note("not converted: 1 Volume")}),
     Outcome::problems},
};
// In TokenProblemSkipsOnlyItsRequest the @ follows a complete polygon and still drops it, because
// a request goes on gathering arguments until the next name. OctalEscapeTakesThreeDigits reads
// \1201 as the byte \120, a P, and then a 1, so the parameter is named P1 and the polygon has no
// "P".
INSTANTIATE_TEST_SUITE_P(Errors, Table, ::testing::ValuesIn(kErrors), case_name);

// The camera's options change no triangle: well formed, they are silent; each
// fault is one problem on its line, the polygons around it written.
std::vector<Case> camera_cases() {
  // Just what differs between the faulty rows: the test's name, the option line and words from its
  // message. The loop below fills in the rest, which is the same for each of them.
  struct Bad {
    const char* name;
    const char* line;
    const char* words;
  };
  // Both ends of a range are tried where the value itself is refused, as with a field of view of 0
  // and of 180. Format's 2e9 would still fit a 32-bit int, so the accepted range ends below what
  // the type can hold. "needs 1 numbers" is the wording shared by the count messages.
  const Bad bad[] = {
      {"ProjectionWithoutName", "Projection 90", "Projection needs a string"},
      {"ProjectionFovNotANumber", "Projection \"perspective\" \"fov\" \"wide\"",
       "\"fov\" needs one number"},
      {"ProjectionFovTwoNumbers", "Projection \"perspective\" \"fov\" [30 40]",
       "\"fov\" needs one number"},
      {"ProjectionFovTooWide", "Projection \"perspective\" \"fov\" 180", "between 0 and 180"},
      {"ProjectionFovZero", "Projection \"perspective\" \"fov\" [0]", "between 0 and 180"},
      {"ProjectionParameterWithoutValue", "Projection \"perspective\" \"fov\"", "has no value"},
      {"ProjectionNumberForName", "Projection \"perspective\" 40 \"fov\"",
       "expected a parameter name"},
      {"FormatTwoNumbers", "Format 640 480", "Format needs 3 numbers, got 2"},
      {"FormatFraction", "Format 640.5 480 1", "whole numbers"},
      {"FormatTooLarge", "Format 640 2e9 1", "whole numbers"},
      {"ScreenWindowThreeNumbers", "ScreenWindow -1 1 -1", "ScreenWindow needs 4 numbers, got 3"},
      {"ScreenWindowFlat", "ScreenWindow -1 1 2 2", "no area"},
      {"FrameAspectRatioNone", "FrameAspectRatio", "FrameAspectRatio needs 1 numbers, got 0"},
      {"FrameAspectRatioNegative", "FrameAspectRatio -1.5", "FrameAspectRatio must be above 0"},
      {"ClippingOneNumber", "Clipping 0.1", "Clipping needs 2 numbers, got 1"},
      {"ClippingFarBeforeNear", "Clipping 10 1", "Clipping needs 0 < near < far"},
      {"ClippingNearZero", "Clipping 0 10", "Clipping needs 0 < near < far"},
  };
  std::vector<Case> cases;
  for (const Bad& b : bad) {
    cases.push_back({b.name, around(b.line), kAround, {at("2:1", b.words)}, Outcome::problems});
  }
  // This row guards against messages for good input: a parameter declared inline as "float fov", a
  // projection given more than once, a pixel aspect of 1.5, which unlike the resolutions need not
  // be whole, and a far plane of 1e30.
  cases.push_back({"WellFormedOptionsAreSilent",
                   "Projection \"perspective\" \"fov\" [40]\nProjection \"orthographic\"\n"
                   "Projection \"fisheye\" \"float fov\" 30\nFormat 320 240 1.5\n"
                   "ScreenWindow -2 2 -1 1\nFrameAspectRatio 1.25\nClipping 0.5 1e30\n"
                   "WorldBegin\n" +
                       kTri + "\nWorldEnd\n",
                   tris({"0 0 0 1 0 0 0 1 0 T1_1_1"}),
                   {},
                   Outcome::done});
  return cases;
}
// ValuesIn copies the rows, so it can be given the temporary vector that camera_cases() returns.
INSTANTIATE_TEST_SUITE_P(CameraOptions, Table, ::testing::ValuesIn(camera_cases()), case_name);

// Format's values of zero or below take their defaults, without a problem:
// the camera the writer is told of at WorldBegin.
TEST(CameraOptions, FormatAtZeroOrBelowTakesTheDefaults) {
  // A mesh writer that keeps the cameras it is told of and ignores triangles. The other calls
  // answer that things went well, so nothing from the writer can change the reader's outcome,
  // which the test expects to be done.
  struct Cameras final : trisplit::MeshWriter {
    void primitive() override {}
    void triangle(const trisplit::Corner&, const trisplit::Corner&, const trisplit::Corner&,
                  std::string_view) override {}
    bool hold() override { return true; }
    bool drop() override { return true; }
    bool release() override { return true; }
    // The camera comes by reference, so a copy is stored and can be examined after the run has
    // ended.
    void camera(const trisplit::Camera& c) override { seen.push_back(c); }
    bool finish() override { return true; }
    bool failed() const override { return false; }
    std::string reason() const override { return {}; }
    std::vector<trisplit::Camera> seen;
  };
  struct Row {
    const char* format;
    int xres, yres;
    double aspect;
  };
  // The three values fall back one by one: "Format 0 200 2.5" takes the default width of 640 but
  // keeps 200 and 2.5. A height of -7.5 is accepted although it isn't whole, because values at or
  // below zero mean the default, whereas 640.5 is refused in the table above.
  const Row rows[] = {
      {"Format -1 -1 -1", 640, 480, 1},      {"Format 320 240 -1", 320, 240, 1},
      {"Format 0 200 2.5", 640, 200, 2.5},   {"Format 320 -7.5 0", 320, 480, 1},
      {"Format 320 240 1.5", 320, 240, 1.5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    Cameras cameras;
    trisplit::RibOptions options;
    // The options hold a plain pointer to the writer, so the writer must outlive the run. It is
    // made anew for each row, which leaves seen empty at the start.
    options.mesh = &cameras;
    // The world block is needed even though it is empty, since the camera is passed on at
    // WorldBegin and not when Format is read.
    const Result r = rib_expect::run_reader(std::string(row.format) + "\nWorldBegin WorldEnd\n",
                                            options, "scene.rib", {});
    EXPECT_EQ(r.messages, std::vector<std::string>{});
    EXPECT_EQ(r.outcome, Outcome::done);
    // One world block must give one camera. The check is fatal because the lines after it index
    // the first element.
    ASSERT_EQ(cameras.seen.size(), 1u);
    EXPECT_EQ(cameras.seen[0].xres, row.xres);
    EXPECT_EQ(cameras.seen[0].yres, row.yres);
    // Exact comparison is sound here: 1, 1.5 and 2.5 have exact binary forms, and no arithmetic is
    // expected between the text and this field.
    EXPECT_EQ(cameras.seen[0].pixel_aspect, row.aspect);
  }
}

// ---- primitives not converted yet

const std::vector<Case> kNotConverted = {
    {"VolumeCounted",
     kVolume + kTri,
     tris({"0 0 0 1 0 0 0 1 0 T1_1_1"}),
     {note("not converted: 1 Volume")},
     Outcome::done},
    {"KindsCountedInTheirOrder",
     kVolume + kVolume + "Procedural \"RunProgram\" [\"prog\" \"\"] [-1 1 -1 1 -1 1]\n",
     "",
     {note("not converted: 2 Volume, 1 Procedural \"RunProgram\"")},
     Outcome::done},
    {"NothingUnconvertedNoNote", kTri, tris({"0 0 0 1 0 0 0 1 0 T1_1_1"}), {}, Outcome::done},
};
// A primitive that isn't converted is a note and no problem, so the outcome stays done. Procedural
// is listed with its kind of program, while the other kinds go by the request's name alone.
INSTANTIATE_TEST_SUITE_P(NotConverted, Table, ::testing::ValuesIn(kNotConverted), case_name);

// The surface is drawn both under a trim curve and without one, and neither may show up among the
// requests counted as not converted.
TEST(NotConverted, TrimCurvesAreAppliedNotNoted) {
  // Only the closing note is checked here: the surface's own triangles are
  // another suite's business.
  const std::string patch =
      "NuPatch 2 2 [0 0 1 1] 0 1 2 2 [0 0 1 1] 0 1 \"P\" [0 0 0 1 0 0 0 1 0 1 1 0]\n";
  // The trim curve is an attribute that stays in force for later surfaces, which is why one
  // trimmed run holds two patches.
  const std::string trim =
      "TrimCurve [1] [2] [0 0 1 2 3 4 4] [0] [4] [5] [0 0.5 0.5 0 0] [0 0 0.5 0.5 0] [1 1 1 1 1]\n";
  const Result trimmed = run_every_way(trim + patch + patch);
  expect_messages(trimmed.messages, {});
  EXPECT_EQ(trimmed.outcome, Outcome::done);
  // A Volume is put in front so that a note does appear. It must name the Volume alone, which
  // shows that the trimmed patch inside the attribute block and the plain one after it were both
  // left out of the count.
  const Result both =
      run_every_way(kVolume + "AttributeBegin " + trim + patch + "AttributeEnd " + patch);
  expect_messages(both.messages, {note("not converted: 1 Volume")});
  EXPECT_EQ(both.outcome, Outcome::done);
}

// ---- general polygons: checked by area and overlap, not only by exact lines

struct Vec {
  double x, y, z;
};
// The arguments are pointers to three doubles, so a row of Triangle::p can be passed as it is. The
// result points from b to a.
Vec sub(const double* a, const double* b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
// The result stands at right angles to both vectors, and its length is the area of the
// parallelogram they span, twice that of the triangle.
Vec cross(Vec a, Vec b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double length(Vec v) {
  return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// For the corners 0 0 0, 1 0 0 and 0 1 0 the cross product is 0 0 1, which gives 0.5. The result
// has no sign, so the winding doesn't matter and the areas of a face can simply be added.
double triangle_area(const Triangle& t) {
  return length(cross(sub(t.p[1], t.p[0]), sub(t.p[2], t.p[0]))) / 2;
}

// Whether the insides of two coplanar triangles overlap: no edge of either
// separates them (touching along an edge or at a corner is no overlap).
bool overlap(const Triangle& a, const Triangle& b, int drop, double eps) {
  // The two axes that remain once drop is left out: 1 and 2 for drop 0, 0 and 2 for drop 1, 0 and
  // 1 for drop 2. Dropping the axis along which the normal is largest keeps the flattened
  // triangles from shrinking to lines.
  const int u = drop == 0 ? 1 : 0;
  const int v = drop == 2 ? 1 : 2;
  const Triangle* tri[2] = {&a, &b};
  for (const Triangle* t : tri) {
    for (int e = 0; e < 3; ++e) {
      const double* p = t->p[e];
      const double* q = t->p[(e + 1) % 3];
      // The direction at right angles to this edge, in the flattened plane. It isn't brought to
      // unit length, so the distances below, and with them the meaning of eps, scale with the
      // length of the edge.
      const double nx = -(q[v] - p[v]);
      const double ny = q[u] - p[u];
      // The range each triangle covers along that direction. Starting from the infinities lets the
      // first corner set both ends.
      double lo[2] = {HUGE_VAL, HUGE_VAL};
      double hi[2] = {-HUGE_VAL, -HUGE_VAL};
      for (int k = 0; k < 2; ++k) {
        for (int c = 0; c < 3; ++c) {
          const double d = nx * tri[k]->p[c][u] + ny * tri[k]->p[c][v];
          lo[k] = std::min(lo[k], d);
          hi[k] = std::max(hi[k], d);
        }
      }
      // One direction in which the ranges don't overlap is proof that the triangles are apart.
      // Ranges that merely meet count as apart too, and eps absorbs rounding along a shared edge.
      // For two convex shapes in a plane it is enough to try the edges of both, so reaching the
      // end of the loops means they overlap.
      if (hi[0] <= lo[1] + eps || hi[1] <= lo[0] + eps) return false;
    }
  }
  return true;
}

// The point texts of the "P" array of a scene written with single blanks.
std::set<std::string> point_texts(const std::string& rib) {
  std::set<std::string> texts;
  // The searched text is five bytes long, which is where the 5 below comes from. The scene must
  // hold the array written exactly this way, with one blank before the bracket, because a missing
  // one is not checked for.
  const std::size_t open = rib.find("\"P\" [");
  const std::size_t close = rib.find(']', open);
  std::istringstream in(rib.substr(open + 5, close - open - 5));
  std::vector<std::string> nums;
  for (std::string w; in >> w;) nums.push_back(w);
  // Texts are compared as written, so a corner that was reformatted wouldn't be found. The set
  // folds a repeated closing point into its first mention, and the bound on k leaves out an
  // incomplete last point.
  for (std::size_t k = 0; k + 2 < nums.size(); k += 3) {
    texts.insert(nums[k] + " " + nums[k + 1] + " " + nums[k + 2]);
  }
  return texts;
}

// A square with a square hole has 8 vertices and 1 hole: 8 + 2 - 2 = 8 triangles. Points that only
// repeat the start of a loop don't count, so LoopsClosedByRepeat gives 8 as well. With several
// faces the sums are added: (8 + 2 - 2) + (6 - 2) = 12 for the last row.
struct Shape {
  const char* name;
  std::string rib;
  double area;            // the outline's area less the holes'
  std::size_t triangles;  // vertices + 2 * holes - 2, the count of any triangulation on them
};

// It serves the same purpose as the one for Case: a failing shape is shown by its name.
void PrintTo(const Shape& s, std::ostream* os) {
  *os << s.name;
}

// The expected triangles can't be listed line by line, since the tessellator is free to choose
// among many right answers. The shapes therefore get a fixture of their own that checks properties
// instead.
class Shapes : public ::testing::TestWithParam<Shape> {};

// The checks only prove the covering together. The area alone would pass if an overlap made up for
// a gap. With no overlap, corners taken from the loops and the right area, the triangles must fill
// the face.
TEST_P(Shapes, CoverTheOutlineLessTheHoles) {
  const Shape& s = GetParam();
  const Result run = run_every_way(s.rib);
  EXPECT_EQ(run.outcome, Outcome::done);
  expect_messages(run.messages, {});
  const std::vector<Triangle> ts = parse_triangles(run.out);
  EXPECT_EQ(ts.size(), s.triangles) << run.out;

  const std::set<std::string> corners = point_texts(s.rib);
  double area = 0;
  // Absolute values are summed so that triangles facing opposite ways can't cancel out. The result
  // is no true normal, but it is enough to find the axis along which the faces can be flattened.
  Vec normal{0, 0, 0};
  for (const Triangle& t : ts) {
    for (const std::string& text : t.text) {
      // This fails for a point the tessellator made up and equally for one whose text was changed
      // on the way, since these scenes set no transformation.
      EXPECT_EQ(corners.count(text), 1U) << "corner \"" << text << "\" is no vertex of the loops";
    }
    area += triangle_area(t);
    const Vec n = cross(sub(t.p[1], t.p[0]), sub(t.p[2], t.p[0]));
    normal = {normal.x + std::fabs(n.x), normal.y + std::fabs(n.y), normal.z + std::fabs(n.z)};
    EXPECT_GT(triangle_area(t), 1e-9) << "a triangle of no area";
  }
  // The tolerance grows with the area and doesn't fall below 1e-9. It has to allow for the square
  // root of 2 in the tilted shape.
  EXPECT_NEAR(area, s.area, 1e-9 * std::max(1.0, s.area));

  // Triangles of a face lie in its plane: look along the normal's largest axis.
  const int drop = normal.x >= normal.y && normal.x >= normal.z ? 0 : normal.y >= normal.z ? 1 : 2;
  // Each pair is compared once. The number of pairs grows with the square of the count, which is
  // harmless here: the largest shape has 14 triangles and so 91 pairs. One value of drop serves
  // them all, so the faces of a scene must be flat along the same axis.
  for (std::size_t i = 0; i < ts.size(); ++i) {
    for (std::size_t j = i + 1; j < ts.size(); ++j) {
      EXPECT_FALSE(overlap(ts[i], ts[j], drop, 1e-9))
          << "triangles " << i << " and " << j << " overlap:\n"
          << run.out;
    }
  }
}

std::string shape_name(const ::testing::TestParamInfo<Shape>& info) {
  return info.param.name;
}

// The tilted shape lies in the plane z = x, where lengths along x are stretched by this factor.
// Its L of area 7 therefore measures 7 times the root of 2.
const double kRoot2 = std::sqrt(2.0);

const std::vector<Shape> kShapes = {
    {"Square", R"(GeneralPolygon [4] "P" [0 0 0 2 0 0 2 2 0 0 2 0])", 4, 2},
    {"ConcaveL", R"(GeneralPolygon [6] "P" [0 0 0 4 0 0 4 1 0 1 1 0 1 4 0 0 4 0])", 7, 4},
    {"ConcaveLClockwise", R"(GeneralPolygon [6] "P" [0 0 0 0 4 0 1 4 0 1 1 0 4 1 0 4 0 0])", 7, 4},
    {"Comb",
     R"(GeneralPolygon [12] "P" [0 0 0 5 0 0 5 3 0 4 3 0 4 1 0 3 1 0 3 3 0 2 3 0 2 1 0 1 1 0 1 3 0 0 3 0])",
     11, 10},
    {"Arrowhead", R"(GeneralPolygon [4] "P" [0 0 0 4 2 0 0 4 0 1 2 0])", 6, 2},
    {"CollinearCorner", R"(GeneralPolygon [5] "P" [0 0 0 1 0 0 2 0 0 2 2 0 0 2 0])", 4, 3},
    {"SquareWithHole",
     R"(GeneralPolygon [4 4] "P" [0 0 0 4 0 0 4 4 0 0 4 0 1 1 0 3 1 0 3 3 0 1 3 0])", 12, 8},
    {"HoleTurningTheOtherWay",
     R"(GeneralPolygon [4 4] "P" [0 0 0 4 0 0 4 4 0 0 4 0 1 1 0 1 3 0 3 3 0 3 1 0])", 12, 8},
    {"TwoHoles",
     R"(GeneralPolygon [4 4 4] "P" [0 0 0 6 0 0 6 4 0 0 4 0 1 1 0 2 1 0 2 3 0 1 3 0 4 1 0 5 1 0 5 3 0 4 3 0])",
     20, 14},
    {"ConcaveWithHole",
     R"(GeneralPolygon [6 4] "P" [0 0 0 6 0 0 6 2 0 2 2 0 2 6 0 0 6 0 0.5 0.5 0 1.5 0.5 0 1.5 1.5 0 0.5 1.5 0])",
     19, 10},
    {"LoopsClosedByRepeat",
     R"(GeneralPolygon [5 5] "P" [0 0 0 4 0 0 4 4 0 0 4 0 0 0 0 1 1 0 3 1 0 3 3 0 1 3 0 1 1 0])",
     12, 8},
    {"TiltedConcave", R"(GeneralPolygon [6] "P" [0 0 0 4 0 4 4 1 4 1 1 1 1 4 1 0 4 0])", 7 * kRoot2,
     4},
    {"UprightWithHole",
     R"(GeneralPolygon [4 4] "P" [0 0 0 0 4 0 0 4 4 0 0 4 0 1 1 0 3 1 0 3 3 0 1 3])", 12, 8},
    {"PointsGeneralPolygonsTwoFaces",
     R"(PointsGeneralPolygons [2 1] [4 4 6] [0 1 2 3 4 5 6 7 8 9 10 11 12 13] "P" [0 0 0 4 0 0 4 4 0 0 4 0 1 1 0 3 1 0 3 3 0 1 3 0 10 0 0 14 0 0 14 1 0 11 1 0 11 4 0 10 4 0])",
     19, 12},
};
// The areas can be checked by hand: the comb is a bar of 5 by 1 with three teeth of 1 by 2, so 5 +
// 6 = 11. The pairs that turn the other way have equal figures, because neither the winding of the
// outline nor that of a hole may change what is covered.
INSTANTIATE_TEST_SUITE_P(GeneralPolygons, Shapes, ::testing::ValuesIn(kShapes), shape_name);

// It is the counterpart of the row refused for crossing itself too often. The star of 101 points
// with step 2 has 101 * (2 - 1) crossings, so the limit of 2000 must let it pass.
TEST(GeneralPolygons, AFewCrossingsAreDrawn) {
  // 101 crossings among 101 edges: counted, and well under the limit. The
  // 101 tips are drawn; the middle, wound twice, is outside by the odd rule.
  const Result run = run_every_way(star("GeneralPolygon", 101, 2));
  expect_messages(run.messages, {});
  EXPECT_EQ(run.outcome, Outcome::done);
  // Triangles are counted by their line feeds, as each line ends in one. Where the corners lie is
  // not checked, since the crossings become points that stand nowhere in the scene.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 101);
}

TEST(GeneralPolygons, VaryingColourIsTheFirstCorners) {
  // Each vertex has its own colour; whatever triangles the tessellator makes,
  // each takes the colour of the vertex it lists first.
  const std::string rib = R"(GeneralPolygon [6] "P" [0 0 0 4 0 0 4 1 0 1 1 0 1 4 0 0 4 0] )"
                          R"("Cs" [1 0 0 0 1 0 0 0 1 1 1 0 0 1 1 1 0 1])";
  // The six colours differ, so taking the colour of any other vertex would show. Keys are point
  // texts, which come out unchanged since the scene sets no transformation.
  const std::map<std::string, std::string> colour = {{"0 0 0", "T1_0_0"}, {"4 0 0", "T0_1_0"},
                                                     {"4 1 0", "T0_0_1"}, {"1 1 0", "T1_1_0"},
                                                     {"1 4 0", "T0_1_1"}, {"0 4 0", "T1_0_1"}};
  const Result run = run_every_way(rib);
  EXPECT_EQ(run.outcome, Outcome::done);
  const std::vector<Triangle> ts = parse_triangles(run.out);
  EXPECT_EQ(ts.size(), 4U);
  for (const Triangle& t : ts) {
    // The check stops the test before at() could throw on an unknown corner.
    ASSERT_EQ(colour.count(t.text[0]), 1U) << t.text[0];
    EXPECT_EQ(t.label, colour.at(t.text[0])) << "triangle starting at " << t.text[0];
  }
}

TEST(GeneralPolygons, FacevaryingColourIsTheFirstCorners) {
  // Two faces sharing points 1 and 2; corner colours differ from face to face.
  const std::string rib =
      R"(PointsGeneralPolygons [1 1] [4 4] [0 1 2 3 1 4 5 2] )"
      R"("P" [0 0 0 1 0 0 1 1 0 0 1 0 2 0 0 2 1 0] )"
      R"("facevarying color Cs" [1 0 0 0 1 0 0 0 1 1 1 0 0 1 1 1 0 1 0 0 0 1 1 1])";
  // Corner colours by face and point text.
  const std::map<std::string, std::string> face0 = {
      {"0 0 0", "T1_0_0"}, {"1 0 0", "T0_1_0"}, {"1 1 0", "T0_0_1"}, {"0 1 0", "T1_1_0"}};
  // The points 1 0 0 and 1 1 0 belong to both faces with different colours, so a point's text
  // alone doesn't settle the colour. For this face the colours start at corner 4, since the first
  // face has corners 0 to 3.
  const std::map<std::string, std::string> face1 = {
      {"1 0 0", "T0_1_1"}, {"2 0 0", "T1_0_1"}, {"2 1 0", "T0_0_0"}, {"1 1 0", "T1_1_1"}};
  const Result run = run_every_way(rib);
  EXPECT_EQ(run.outcome, Outcome::done);
  const std::vector<Triangle> ts = parse_triangles(run.out);
  EXPECT_EQ(ts.size(), 4U);
  for (const Triangle& t : ts) {
    // The sum of the three x values tells the faces apart. In face 0 two corners at most have x =
    // 1 and the others 0, so the sum is at most 2. In face 1 at least one corner has x = 2, so the
    // sum is at least 4.
    const bool second = t.p[0][0] + t.p[1][0] + t.p[2][0] > 3;  // face 1 lies at x >= 1
    const auto& colours = second ? face1 : face0;
    ASSERT_EQ(colours.count(t.text[0]), 1U) << t.text[0];
    EXPECT_EQ(t.label, colours.at(t.text[0])) << "triangle starting at " << t.text[0];
  }
}

// ---- files: archives and gzip scenes ------------------------------------------------

std::string read_file(const std::string& path) {
  // Binary mode keeps CR LF pairs as they are. A file that can't be opened gives an empty text and
  // no failure here, so a missing fixture shows up only in the comparison that follows.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// ASSERT_TRUE leaves this function and not the test that called it, so after a failed write the
// test goes on and may report more failures of its own.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  ASSERT_TRUE(out.good()) << "can't write " << path;
}

// Each test's folder is named for this file.
class TempDir : public trisplit_test::TempDir {
 public:
  TempDir() : trisplit_test::TempDir("rib-reader-test") {}
};
using trisplit_test::InDirectory;

TEST(Archives, NestedFixtureReadInPlace) {
  // The scene sets red, outer.rib translates and reads inner.rib (beside
  // outer.rib, not the decoy beside the scene), then sets green: all of it
  // holds for the scene's own polygon after the ReadArchive.
  const std::string dir = kData + "/nested";
  // The path is also passed as the scene's name, so that archives are looked for beside it.
  // Messages from an archive carry that archive's own path, as the one expected from
  // parts/inner.rib does.
  const std::string scene = dir + "/scene.rib";
  const Result run = run_every_way(read_file(scene), scene);
  EXPECT_EQ(run.out, tris({"1 0 0 2 0 0 1 1 0 T1_0_0", "1 0 0 2 0 0 1 1 0 T0_1_0"}));
  expect_messages(run.messages, {in_file(dir + "/parts/inner.rib", "2:1", "3")});
  EXPECT_EQ(run.outcome, Outcome::problems);
}

// Two places may hold an archive, and the folder of the reading file comes first. If the working
// directory won, the decoy's 9 9 9 would appear in the output. only.rib exists in the working
// directory alone and so proves that the second place is tried.
TEST(Archives, BesideTheFileThenWorkingDirectory) {
  TempDir tmp;
  fs::create_directories(tmp / "scenes");
  fs::create_directories(tmp / "cwd");
  write_file(tmp / "scenes/both.rib", "Polygon \"P\" [0 0 1 1 0 1 0 1 1]\n");
  write_file(tmp / "cwd/both.rib", "Polygon \"P\" [9 9 9 8 8 8 7 7 8]\n");  // decoy
  write_file(tmp / "cwd/only.rib", "Polygon \"P\" [0 0 2 1 0 2 0 1 2]\n");
  // It is declared after tmp and so goes out of scope first, before tmp does. The scene file
  // scenes/s.rib is never written: its text comes from memory and only its folder counts.
  InDirectory cwd(tmp / "cwd");
  const Result run =
      run_every_way("ReadArchive \"both.rib\"\nReadArchive \"only.rib\"\n", tmp / "scenes/s.rib");
  EXPECT_EQ(run.out, tris({"0 0 1 1 0 1 0 1 1 T1_1_1", "0 0 2 1 0 2 0 1 2 T1_1_1"}));
  expect_messages(run.messages, {});
  EXPECT_EQ(run.outcome, Outcome::done);
}

TEST(Archives, ArchiveReadingItself) {
  const std::string dir = kData + "/cycle";
  const Result run = run_every_way("ReadArchive \"self.rib\"\n", dir + "/main.rib");
  EXPECT_EQ(run.out, tris({"0 0 0 1 0 0 0 1 0 T1_1_1"}));
  expect_messages(run.messages, {in_file(dir + "/self.rib", "2:1", "self.rib")});
  EXPECT_EQ(run.outcome, Outcome::problems);
}

TEST(Archives, CycleThroughAnotherNameForTheFile) {
  // ping.rib reads pong.rib, which reads "./ping.rib": the same file.
  const std::string dir = kData + "/cycle";
  const Result run = run_every_way("ReadArchive \"ping.rib\"\n", dir + "/main.rib");
  EXPECT_EQ(run.out, tris({"0 0 1 1 0 1 0 1 1 T1_1_1", "0 0 2 1 0 2 0 1 2 T1_1_1"}));
  // The problem stands in the file that would close the circle and at the request that would do
  // so, not at the first ReadArchive. The triangles of both files are kept.
  expect_messages(run.messages, {in_file(dir + "/pong.rib", "2:1", "ping.rib")});
  EXPECT_EQ(run.outcome, Outcome::problems);
}

// The reader is fed the text from memory and opens no file for the scene, so it can recognise the
// scene only through the name it was given. Here that name must be the real path.
TEST(Archives, SceneReadingItself) {
  const std::string scene = kData + "/cycle/loop.rib";
  const Result run = run_every_way(read_file(scene), scene);
  EXPECT_EQ(run.out, tris({"0 0 0 1 0 0 0 1 0 T1_1_1"}));
  expect_messages(run.messages, {in_file(scene, "2:1", "loop.rib")});
  EXPECT_EQ(run.outcome, Outcome::problems);
}

TEST(Archives, SceneReadAgainThroughAnArchive) {
  // top.rib reads back.rib, which reads top.rib: the scene is being read.
  const std::string dir = kData + "/cycle";
  const std::string scene = dir + "/top.rib";
  const Result run = run_every_way(read_file(scene), scene);
  EXPECT_EQ(run.out, tris({"0 0 0 1 0 0 0 1 0 T1_1_1"}));
  // The refusal comes one level down, in back.rib, though it concerns the scene itself. It shows
  // that the scene counts among the files being read, just like an archive.
  expect_messages(run.messages, {in_file(dir + "/back.rib", "1:1", "top.rib")});
  EXPECT_EQ(run.outcome, Outcome::problems);
}

// A chain of `depth` archives in `tmp`: the scene reads a1.rib, each a<k>
// writes one triangle starting at "k 0 0" and reads a<k+1>.rib.
void make_chain(const TempDir& tmp, int depth) {
  // The last archive reads nothing further, which ends the chain. For k = 1 the first two corners
  // are equal, and the triangle is written all the same: a polygon drops only a last point that
  // repeats its first.
  for (int k = 1; k <= depth; ++k) {
    std::string text = "Polygon \"P\" [" + std::to_string(k) + " 0 0 1 0 0 0 1 0]\n";
    if (k < depth) text += "ReadArchive \"a" + std::to_string(k + 1) + ".rib\"\n";
    write_file(tmp / ("a" + std::to_string(k) + ".rib"), text);
  }
}

// This mirrors what make_chain writes, in the order of reading, since each archive draws before it
// reads the next. The two must be changed together.
std::string chain_output(int depth) {
  std::string out;
  for (int k = 1; k <= depth; ++k) out += std::to_string(k) + " 0 0 1 0 0 0 1 0 T1_1_1\r\n";
  return out;
}

// The scene doesn't count towards the depth: 100 archives below it are within the limit.
TEST(Archives, NestingOf100IsRead) {
  TempDir tmp;
  make_chain(tmp, 100);
  const Result run = run_every_way("ReadArchive \"a1.rib\"\n", tmp / "scene.rib");
  EXPECT_EQ(run.out, chain_output(100));
  expect_messages(run.messages, {});
  EXPECT_EQ(run.outcome, Outcome::done);
}

TEST(Archives, NestingDeeperThan100IsAProblem) {
  TempDir tmp;
  make_chain(tmp, 101);
  const Result run = run_every_way("ReadArchive \"a1.rib\"\n", tmp / "scene.rib");
  EXPECT_EQ(run.out, chain_output(100));
  expect_messages(run.messages, {in_file(tmp / "a100.rib", "2:1", "100|deep|nest")});
  EXPECT_EQ(run.outcome, Outcome::problems);
}

TEST(Archives, FifoIsNotRead) {
  // Opening a FIFO for reading waits for a writer: the reader must see what
  // the name is before it opens it. A guard thread plays the writer if the
  // reader is still stuck after a while, so a fault fails instead of hanging.
  TempDir tmp;
  const std::string fifo = tmp / "pipe.rib";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Both flags pass between the test and the guard thread, so they must be atomic. The guard reads
  // the first and sets the second.
  std::atomic<bool> finished{false};
  std::atomic<bool> had_to_unblock{false};
  std::thread guard([&] {
    // The guard does nothing for ten seconds, far longer than the read needs when the FIFO is left
    // alone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!finished) {
      if (std::chrono::steady_clock::now() > deadline) {
        // A non-blocking open for writing fails while nobody has the FIFO open for reading. A
        // valid descriptor therefore proves that the reader is waiting in its own open, and
        // closing it at once gives that reader an end of file.
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
          had_to_unblock = true;
          close(fd);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const std::string rib = "ReadArchive \"pipe.rib\"\n" + kTri;
  const Result run = run_in_pieces(rib, tmp / "scene.rib", {});
  // The flag must be set before the join, because the guard's loop has no other way out. The join
  // in turn must come before the end of the test, since the guard uses its local variables by
  // reference.
  finished = true;
  guard.join();
  EXPECT_FALSE(had_to_unblock) << "the reader waited for a writer on the FIFO";
  EXPECT_EQ(run.out, tris({"0 0 0 1 0 0 0 1 0 T1_1_1"}));
  expect_messages(run.messages, {in_file(tmp / "scene.rib", "1:1", "pipe.rib")});
  EXPECT_EQ(run.outcome, Outcome::problems);
}

// An archive defined in the scene wins over a file of the same name, even one lying beside the
// scene where a file would be found first.
TEST(Archives, InlineArchiveAheadOfFile) {
  TempDir tmp;
  write_file(tmp / "part.rib", "Polygon \"P\" [9 9 9 8 8 8 7 7 8]\n");  // not read
  const std::string rib =
      "ArchiveBegin \"part.rib\"\n" + kTri + "\nArchiveEnd\nReadArchive \"part.rib\"\n";
  const Result run = run_every_way(rib, tmp / "scene.rib");
  EXPECT_EQ(run.out, tris({"0 0 0 1 0 0 0 1 0 T1_1_1"}));
  expect_messages(run.messages, {});
  EXPECT_EQ(run.outcome, Outcome::done);
}

// ---- gzip --------------------------------------------------------------------------

void write_gzip(const std::string& path, const std::string& text, const char* mode = "wb") {
  // Mode "ab" adds a second gzip member behind the first instead of replacing it. The result of
  // gzclose is checked too, because the last data reach the file only then.
  gzFile gz = gzopen(path.c_str(), mode);
  ASSERT_NE(gz, nullptr);
  ASSERT_EQ(gzwrite(gz, text.data(), static_cast<unsigned>(text.size())),
            static_cast<int>(text.size()));
  ASSERT_EQ(gzclose(gz), Z_OK);
}

// One gzip member made in one call, so its block layout is known: at level 0
// the text is stored as written.
std::string gzip_bytes(const std::string& text, int level) {
  // Setting the structure to zero selects zlib's own memory functions, which deflateInit2 requires
  // to be set before the call.
  z_stream z{};
  // The 31 is the largest window, 15, plus 16, by which zlib writes a gzip header and trailer
  // instead of its own.
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives room for the worst case, which is what allows a single call with Z_FINISH
  // to reach the end. The spare bytes are cut off afterwards by total_out.
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())) + 64, '\0');
  // zlib's input pointer isn't const by default although deflate doesn't write through it, hence
  // the cast.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// translate_rib over a file, as the program runs it.
Result translate_path(const std::string& path, const std::string& name) {
  // The path says which file to read and the name is what messages show. Two files can thus be
  // converted under one name and their results compared line by line.
  Result run{{}, {}, Outcome::done};
  std::FILE* in = std::fopen(path.c_str(), "rb");
  std::FILE* out = std::tmpfile();
  std::FILE* diag = std::tmpfile();
  if (in == nullptr || out == nullptr || diag == nullptr) {
    ADD_FAILURE() << "can't open files for " << path;
    return run;
  }
  {
    // The inner block ends the lives of the source and the sink before the output file is read
    // back.
    trisplit::ByteSource source(in);
    trisplit::FileSink sink(out);
    run.outcome = trisplit::translate_rib(source, name, sink, trisplit::RibOptions{}, diag);
  }
  // The file must be rewound first: it was just written and stands at its end, and C asks for
  // repositioning between writing and reading the same stream.
  auto slurp = [](std::FILE* f) {
    std::string text;
    std::rewind(f);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    return text;
  };
  run.out = slurp(out);
  const std::string diag_text = slurp(diag);
  std::istringstream lines(diag_text);
  for (std::string line; std::getline(lines, line);) run.messages.push_back(line);
  std::fclose(in);
  std::fclose(out);
  std::fclose(diag);
  return run;
}

// Where reading stands after the first `n` bytes of `text` (LF line ends).
std::string position_after(const std::string& text, std::size_t n) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return std::to_string(line) + ":" + std::to_string(column);
}

const std::string kGzipScene =
    "##RenderMan RIB\n"
    "Color [0.5 0.25 1]\n"
    "Polygon \"P\" [0 0 0 1 0 0 1 1 0 0 1 0]\n"
    "Color 1 0\n"  // a problem on line 4
    "AttributeBegin Translate 1 0 0 Polygon \"P\" [0.50 0 0 1 0 0 0 1 0] AttributeEnd\n" +
    kVolume;

// The packed file has no ending that marks it as gzip, so it must be recognised by its content.
// The plain result is checked against fixed lines first, and the other two are then compared with
// it, including the line number of the problem, which counts unpacked text.
TEST(Gzip, SceneConvertsLikeItsPlainForm) {
  TempDir tmp;
  write_file(tmp / "plain.rib", kGzipScene);
  write_gzip(tmp / "packed.rib", kGzipScene);
  const Result plain = translate_path(tmp / "plain.rib", "scene.rib");
  const Result packed = translate_path(tmp / "packed.rib", "scene.rib");
  EXPECT_EQ(plain.out, tris({"0 0 0 1 0 0 1 1 0 T0o5_0o25_1", "0 0 0 1 1 0 0 1 0 T0o5_0o25_1",
                             "1.5 0 0 2 0 0 1 1 0 T0o5_0o25_1"}));
  expect_messages(plain.messages, {at("4:1", "3"), note("not converted: 1 Volume")});
  EXPECT_EQ(plain.outcome, Outcome::problems);
  expect_same(packed, plain, "gzip against plain");
  expect_same(run_every_way(kGzipScene), plain, "from memory against the file");
}

TEST(Gzip, TwoMembersReadAsOne) {
  // The first member ends in the middle of a point list.
  const std::string first = "Color 1 0 0\nPolygon \"P\" [0 0 0 1 0";
  const std::string second = " 0 0 1 0]\nPolygon \"P\" [0 0 1 1 0 1 0 1 1]\n";
  TempDir tmp;
  write_gzip(tmp / "two.rib", first);
  write_gzip(tmp / "two.rib", second, "ab");
  const Result run = translate_path(tmp / "two.rib", "two.rib");
  EXPECT_EQ(run.out, tris({"0 0 0 1 0 0 0 1 0 T1_0_0", "0 0 1 1 0 1 0 1 1 T1_0_0"}));
  expect_messages(run.messages, {});
  EXPECT_EQ(run.outcome, Outcome::done);
}

// An archive may be packed while the scene that reads it is not. The green it sets stays in force
// for the scene's own polygon, as with a plain archive.
TEST(Gzip, ArchiveMayBeGzip) {
  TempDir tmp;
  write_gzip(tmp / "part.rib.gz", "Color 0 1 0\n" + kTri + "\n");
  const Result run = run_every_way("ReadArchive \"part.rib.gz\"\n" + kHalf, tmp / "scene.rib");
  EXPECT_EQ(run.out, tris({"0 0 0 1 0 0 0 1 0 T0_1_0", "0.50 0 0 1 0 0 0 1 0 T0_1_0"}));
  expect_messages(run.messages, {});
  EXPECT_EQ(run.outcome, Outcome::done);
}

const std::string kThree =
    "Polygon \"P\" [0 0 0 1 0 0 0 1 0]\n"
    "Polygon \"P\" [0 0 1 1 0 1 0 1 1]\n"
    "Polygon \"P\" [0 0 2 1 0 2 0 1 2]\n";

// A stored gzip of `text` cut after its first `n` bytes.
std::string stored_cut(const std::string& text, std::size_t n) {
  // At level 0 the text stands unchanged inside the gzip, so its start can be found by searching
  // and cut at an exact byte of the text. This holds while the text fits one stored block, since a
  // second would put header bytes in between. The text must be at least n bytes long.
  const std::string gz = gzip_bytes(text, 0);
  const std::size_t data = gz.find(text.substr(0, 24));
  EXPECT_NE(data, std::string::npos);
  return gz.substr(0, data + n);
}

TEST(Gzip, CutInsideAPointListIsOneProblem) {
  TempDir tmp;
  // The last "2 1 0" starts after the third polygon's first two numbers, so the cut leaves an open
  // array. That array must not bring a second message of its own: the cut is the one problem told.
  const std::size_t n = kThree.rfind("2 1 0");  // inside the third point list
  write_file(tmp / "cut.rib", stored_cut(kThree, n));
  const Result run = translate_path(tmp / "cut.rib", "cut.rib");
  EXPECT_EQ(run.out, tris({"0 0 0 1 0 0 0 1 0 T1_1_1", "0 0 1 1 0 1 0 1 1 T1_1_1"}));
  expect_messages(run.messages, {in_file("cut.rib", position_after(kThree, n),
                                         "cut|short|end|truncat|unexpected|corrupt|compress")});
  EXPECT_EQ(run.outcome, Outcome::problems);
}

TEST(Gzip, CutAfterARequestNameIsOneProblem) {
  TempDir tmp;
  // Here the cut leaves a bare request name. The request must not be run without its arguments,
  // which would add a complaint about the missing "P".
  const std::size_t n = kThree.rfind("\"P\"");  // "Polygon " of the third line
  write_file(tmp / "cut.rib", stored_cut(kThree, n));
  const Result run = translate_path(tmp / "cut.rib", "cut.rib");
  EXPECT_EQ(run.out, tris({"0 0 0 1 0 0 0 1 0 T1_1_1", "0 0 1 1 0 1 0 1 1 T1_1_1"}));
  expect_messages(run.messages,
                  {in_file("cut.rib", "3:9", "cut|short|end|truncat|unexpected|corrupt|compress")});
  EXPECT_EQ(run.outcome, Outcome::problems);
}

// Many polygons on lines of one length; line k starts at (k 0 0).
std::string many_polygons(std::size_t count) {
  std::string text;
  char line[64];
  for (std::size_t k = 0; k < count; ++k) {
    std::snprintf(line, sizeof line, "Polygon \"P\" [%05zu 0 0 1 0 0 0 1 0]\n", k);
    text += line;
  }
  return text;
}

TEST(Gzip, CompressedCutLeavesAPrefix) {
  const std::string text = many_polygons(4000);
  const Result full = run_in_pieces(text, "cut.rib", {});
  const std::string gz = gzip_bytes(text, 9);
  TempDir tmp;
  // Half of the compressed bytes stand for an amount of text that isn't known here, so the test
  // asks for one problem and a true prefix of the full output instead of exact lines.
  write_file(tmp / "cut.rib", gz.substr(0, gz.size() / 2));
  const Result run = translate_path(tmp / "cut.rib", "cut.rib");
  EXPECT_EQ(run.messages.size(), 1U) << listing(run.messages);
  EXPECT_EQ(run.outcome, Outcome::problems);
  EXPECT_FALSE(run.out.empty());
  EXPECT_LT(run.out.size(), full.out.size());
  EXPECT_EQ(full.out.compare(0, run.out.size(), run.out), 0) << "not a prefix of the whole output";
}

// A line that says reading stopped is told past the problems only counted:
// after 25 problems, a cut stream still says so, or the output would look
// whole.
TEST(Gzip, CutIsToldPastTheCountedProblems) {
  std::string text;
  for (int k = 0; k < 25; ++k) text += "Polygon \"P\" [0 0 0 1 0 0]\n";
  text += kThree;
  TempDir tmp;
  const std::size_t n = text.rfind("2 1 0");
  write_file(tmp / "cut.rib", stored_cut(text, n));
  const Result run = translate_path(tmp / "cut.rib", "cut.rib");
  // Of the 25 polygons with two vertices 20 are shown. The cut comes next although the limit is
  // reached, and the count of the other 5 stands last: 20 + 1 + 1 = 22. The check is fatal because
  // the lines below index the messages.
  ASSERT_EQ(run.messages.size(), 22U) << listing(run.messages);
  expect_messages({run.messages[20]},
                  {in_file("cut.rib", position_after(text, n),
                           "cut|short|end|truncat|unexpected|corrupt|compress")});
  EXPECT_EQ(run.messages[21], "trisplit: 5 more problems not shown");
  EXPECT_EQ(run.outcome, Outcome::problems);
}

TEST(Gzip, CorruptFromTheStartIsOneProblem) {
  std::string gz = gzip_bytes(kThree, 6);
  // Byte 10 is the first after the gzip header. Its lowest bit marks the last block and the next
  // two hold the type, so 0x06 sets the type and leaves the mark alone. Nothing can be unpacked,
  // so the problem stands at 1:1.
  gz[10] = static_cast<char>(gz[10] | 0x06);  // the first block's type: 3, which does not exist
  TempDir tmp;
  write_file(tmp / "bad.rib", gz);
  const Result run = translate_path(tmp / "bad.rib", "bad.rib");
  EXPECT_EQ(run.out, "");
  expect_messages(run.messages, {in_file("bad.rib", "1:1", "corrupt|invalid|compress|data")});
  EXPECT_EQ(run.outcome, Outcome::problems);
}

TEST(Gzip, CorruptMidwayKeepsWhatCameBefore) {
  // Stored blocks: the first block's bytes are good, the second's length
  // check is broken. A comment line in front is lengthened until the first
  // block ends inside a point list, so the polygons before it are complete.
  const std::string body = many_polygons(3000);
  const std::size_t line = body.find('\n') + 1;
  // One more byte in the comment line moves the block's end back by one within the polygon lines,
  // so trying as many paddings as a line has bytes passes through the different places it can end.
  for (std::size_t pad = 0; pad < line; ++pad) {
    const std::string text = "#" + std::string(pad, '-') + "\n" + body;
    std::string gz = gzip_bytes(text, 0);
    const std::size_t data = gz.find(text.substr(0, 8));
    ASSERT_EQ(data, 15U);  // 10 bytes of gzip header, 5 of the stored block's
    // Byte 10 is the block's header and bytes 11 and 12 are its length, low byte first. The casts
    // to unsigned char keep bytes from 0x80 up from turning negative when they are widened.
    const std::size_t first = static_cast<unsigned char>(gz[11]) |
                              static_cast<std::size_t>(static_cast<unsigned char>(gz[12])) << 8;
    // There must be a second block to damage. The body is 3000 * 36 = 108000 bytes and a stored
    // block holds at most 65535, so one block can't take it all.
    ASSERT_LT(first, text.size());
    // The comment line takes pad + 2 bytes with its # and line feed. What is left of the first
    // block, taken modulo the line length, says how many bytes of the last polygon line it holds.
    const std::size_t in_line = (first - (pad + 2)) % line;
    // The opening bracket ends after 13 bytes of a line and the closing one is its 35th, so values
    // from 15 to 33 leave the array open.
    if (in_line < 15 || in_line > line - 3) continue;  // not inside a point list
    // The second block starts at data + first with one header byte and two of length, so its
    // complement check is at offset 3. The inflater compares the two before it passes on any byte
    // of that block.
    gz[data + first + 3] = static_cast<char>(gz[data + first + 3] ^ 0x55);  // next block's NLEN
    TempDir tmp;
    write_file(tmp / "bad.rib", gz);
    const Result run = translate_path(tmp / "bad.rib", "bad.rib");
    // A polygon cut in the middle isn't written, so the complete lines before the damage give the
    // number of triangles to expect.
    const std::size_t whole_lines = (first - (pad + 2)) / line;
    const Result full = run_in_pieces(body, "bad.rib", {});
    // Compared by count and as a prefix: thousands of lines would drown the report.
    EXPECT_EQ(split_lines(run.out).size(), whole_lines) << "triangles before the damage";
    EXPECT_EQ(full.out.compare(0, run.out.size(), run.out), 0)
        << "not a prefix of the whole output";
    expect_messages(run.messages, {in_file("bad.rib", position_after(text, first),
                                           "corrupt|invalid|compress|data|length")});
    EXPECT_EQ(run.outcome, Outcome::problems);
    // One fitting padding is enough, so the remaining ones aren't tried. Leaving the loop any
    // other way means that nothing was tested, which the FAIL below reports.
    return;
  }
  FAIL() << "no padding put the block end inside a point list";
}

TEST(Gzip, BadChecksumIsOneProblemAfterTheText) {
  std::string gz = gzip_bytes(kThree, 6);
  // A gzip member ends in 8 bytes, four of checksum and four of length, so this is the first byte
  // of the checksum. Flipping its bits is sure to change it, while the text itself unpacks without
  // fault.
  gz[gz.size() - 8] = static_cast<char>(gz[gz.size() - 8] ^ 0xFF);  // the CRC
  TempDir tmp;
  write_file(tmp / "bad.rib", gz);
  const Result run = translate_path(tmp / "bad.rib", "bad.rib");
  // The fault stands where reading stopped, after the last polygon's point
  // list: like any problem, it skips the request still being gathered there.
  EXPECT_EQ(run.out, tris({"0 0 0 1 0 0 0 1 0 T1_1_1", "0 0 1 1 0 1 0 1 1 T1_1_1"}));
  expect_messages(run.messages, {in_file("bad.rib", position_after(kThree, kThree.size()),
                                         "corrupt|check|crc|compress|data")});
  EXPECT_EQ(run.outcome, Outcome::problems);
}

// A request kept in a definition holds its own bytes, not the room a larger
// request before it needed: memory grows with the definitions, not with
// their count times the largest primitive.
// What instances and archives can do to each other: problems that only show
// when an instance runs are told, objects defined by an archive an instance
// reads are objects like any other, and nested archives cannot multiply the
// scene without end.
struct Expansion {
  // There is no outcome field: a row with messages must end in problems and one without in done.
  // Notes, which leave the outcome at done, therefore don't belong in these rows.
  const char* name;
  std::string rib;
  std::string out;
  std::vector<Msg> messages;
};

// Cases by name, in test listings and failures.
void PrintTo(const Expansion& e, std::ostream* os) {
  *os << e.name;
}

class Expansions : public ::testing::TestWithParam<Expansion> {};

TEST_P(Expansions, Convert) {
  const Expansion& e = GetParam();
  const Result run = run_every_way(e.rib);
  EXPECT_EQ(run.out, e.out);
  expect_messages(run.messages, e.messages);
  EXPECT_EQ(run.outcome, e.messages.empty() ? Outcome::done : Outcome::problems);
}

// Problems found while an instance runs stand where the faulty request is written, not at
// ObjectInstance: "ArchiveBegin \"x\" " takes 17 bytes, so the short Color is at 1:18. The two
// rows with 1e300 scale twice to overflow a double. It does no harm around a definition and is
// told only when the instance itself is placed there.
const Expansion kExpansions[] = {
    {"ArchiveReadByAnInstanceIsChecked",
     "ArchiveBegin \"x\" Color 1 2 ArchiveEnd\nObjectBegin 1 ReadArchive \"x\" ObjectEnd\n"
     "ObjectInstance 1\n",
     "",
     {at("1:18", "3|number")}},
    {"MissingArchiveOfAnInstance",
     "ObjectBegin 1 ReadArchive \"missing.rib\" ObjectEnd ObjectInstance 1\n",
     "",
     {at("1:15", "missing.rib")}},
    {"PlacedWhereInstancedNotWhereDefined",
     "Scale 1e300 1e300 1e300 Scale 1e300 1e300 1e300\nObjectBegin 1 " + kTri +
         " ObjectEnd\nIdentity ObjectInstance 1\n",
     tris({"0 0 0 1 0 0 0 1 0 T1_1_1"}),
     {}},
    {"OverflowWhereInstancedIsAProblem",
     "ObjectBegin 1 " + kAxes +
         " ObjectEnd\nScale 1e300 1e300 1e300 Scale 1e300 1e300 1e300 ObjectInstance 1\n",
     "",
     {at("1:15", "finite|world")}},
    {"ObjectDefinedByAnArchiveAnInstanceReads",
     "ArchiveBegin \"x\" ObjectBegin \"p\" " + kTri +
         " ObjectEnd ArchiveEnd\nObjectBegin \"o\" ReadArchive \"x\" ObjectEnd\n"
         "ObjectInstance \"o\" Translate 5 0 0 ObjectInstance \"p\"\n",
     tris({"5 0 0 6 0 0 5 1 0 T1_1_1"}),
     {}},
};
INSTANTIATE_TEST_SUITE_P(Objects, Expansions, ::testing::ValuesIn(kExpansions),
                         [](const ::testing::TestParamInfo<Expansion>& p) {
                           return std::string(p.param.name);
                         });

TEST(Archives, NestedInlineArchivesCannotMultiplyWithoutEnd) {
  // Each archive reads the one before it twice: 2^40 polygons if nothing
  // stopped it.
  std::string rib = "ArchiveBegin \"a0\" " + kTri + " ArchiveEnd\n";
  // The scene grows by one short line a level while its expansion doubles, so limiting the size of
  // the text could not hold it back. It is the number of requests run that must be bounded.
  for (int i = 1; i <= 40; ++i) {
    rib += "ArchiveBegin \"a" + std::to_string(i) + "\" ReadArchive \"a" + std::to_string(i - 1) +
           "\" ReadArchive \"a" + std::to_string(i - 1) + "\" ArchiveEnd\n";
  }
  rib += "ReadArchive \"a40\"\n";
  trisplit::StringSink sink;
  std::vector<std::string> messages;
  trisplit::RibOptions options;
  // A small limit keeps the test quick. The reader is built by hand here because run_every_way has
  // no way to pass options.
  options.max_expanded = 5000;
  trisplit::RibReader reader(sink, "scene.rib", options,
                             [&](const std::string& line) { messages.push_back(line); });
  reader.feed(rib.data(), rib.size());
  EXPECT_EQ(reader.finish(), Outcome::problems);
  // A single message is expected although many nested reads are still open when the limit is
  // reached. They must unwind without each adding a problem.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("more than 5000 requests"), std::string::npos) << messages[0];
  // Every request within the budget ran: at most one polygon each.
  const auto lines = static_cast<std::size_t>(std::count(sink.text.begin(), sink.text.end(), '\n'));
  // The lower bound shows that drawing went on up to the limit and the scene wasn't refused
  // outright. The count stays below the limit since the ReadArchive requests on the way use up
  // some of it.
  EXPECT_GT(lines, 100u);
  EXPECT_LE(lines, 5000u);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TRISPLIT_NO_MALLINFO
#endif
#endif
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && \
    !defined(TRISPLIT_NO_MALLINFO)
// The test measures the heap with mallinfo2, which belongs to glibc's own allocator. Sanitizers
// put another allocator in its place and the figures would mean nothing, so it is left out of
// those builds.
TEST(Objects, DefinitionsAfterALargePrimitiveStaySmall) {
  std::string rib = "Polygon \"P\" [";
  for (int i = 0; i < 100000; ++i) rib += std::to_string(i) + " 0 0 ";
  rib += "]\nObjectBegin 1\n";
  for (int i = 0; i < 2000; ++i) rib += "Color 1 0 0\n";
  rib += "ObjectEnd\n";
  trisplit::StringSink sink;
  trisplit::RibReader reader(sink, "scene.rib", trisplit::RibOptions{}, [](const std::string&) {});
  // The figure is taken after the scene text was built, so that text doesn't count as growth.
  // uordblks is the number of bytes in use, not what the heap has set aside.
  const std::size_t before = mallinfo2().uordblks;
  reader.feed(rib.data(), rib.size());
  // It is measured before finish, while the definition is still held. The min keeps the unsigned
  // subtraction from wrapping around if less memory is in use than before.
  const std::size_t grown = mallinfo2().uordblks - std::min(before, mallinfo2().uordblks);
  EXPECT_EQ(reader.finish(), Outcome::done);
  // The polygon itself takes a few megabytes; 2000 copies of its room would
  // take gigabytes.
  EXPECT_LT(grown, std::size_t{64} << 20);
}

// A request that is passed over keeps none of its arguments, however many.
TEST(Memory, PassedOverRequestsKeepNoArguments) {
  std::string rib = "Attribute \"user\" \"float[]\" [";
  for (int i = 0; i < 1000000; ++i) rib += "0 ";
  rib += "]\n" + kTri + "\n";
  trisplit::StringSink sink;
  trisplit::RibReader reader(sink, "scene.rib", trisplit::RibOptions{}, [](const std::string&) {});
  const std::size_t before = mallinfo2().uordblks;
  // The scene goes in as pieces of 4096 bytes, so the array of a million numbers spans many calls
  // and anything kept from one call to the next adds up.
  for (std::size_t at = 0; at < rib.size(); at += 4096) {
    reader.feed(rib.data() + at, std::min<std::size_t>(4096, rib.size() - at));
  }
  const std::size_t grown = mallinfo2().uordblks - std::min(before, mallinfo2().uordblks);
  EXPECT_EQ(reader.finish(), Outcome::done);
  EXPECT_EQ(sink.text, tris({"0 0 0 1 0 0 0 1 0 T1_1_1"}));
  // The limit is 1 MiB, while the array's text alone is 2 MB. Keeping even the bare bytes of the
  // arguments would fail the test.
  EXPECT_LT(grown, std::size_t{1} << 20);  // a million numbers kept would take 10 MB
}
#endif

// ---- output failures and odd input ---------------------------------------------------

class FailingSink final : public trisplit::OutputSink {
 public:
  // It refuses the very first bytes, so the reader meets a failed write as soon as it passes any
  // output on.
  bool put(const char*, std::size_t) override { return false; }
};

// The result of feed is not looked at, since output may still be waiting when it returns. It is
// finish that must report the failure, and as a failed write rather than as a problem in the
// scene.
TEST(Output, WriteFailureIsReported) {
  FailingSink sink;
  trisplit::RibReader reader(sink, "scene.rib", trisplit::RibOptions{}, [](const std::string&) {});
  reader.feed(kTri.data(), kTri.size());
  EXPECT_EQ(reader.finish(), Outcome::write_failed);
}

TEST(Output, FeedStopsAfterAFailedWrite) {
  FailingSink sink;
  trisplit::RibReader reader(sink, "scene.rib", trisplit::RibOptions{}, [](const std::string&) {});
  const std::string block = many_polygons(1000);
  bool refused = false;
  // The reader may gather output before it hands it to the sink, so the refusal needn't come with
  // the first block. The loop allows 40 blocks of 36000 bytes and ends at the first feed that
  // returns false.
  for (int k = 0; k < 40 && !refused; ++k) refused = !reader.feed(block.data(), block.size());
  EXPECT_TRUE(refused) << "feed kept accepting after the sink failed";
  EXPECT_EQ(reader.finish(), Outcome::write_failed);
}

TEST(Robustness, OddInputsEndCleanly) {
  // Nothing to compare but that each ends, the same way for every split, with
  // problems where something is wrong.
  const std::vector<std::string> scenes = {
      "",
      "]]]]",
      "[[[[",
      "\"",
      "\\",
      "#",
      "1 2 3",
      "Polygon",
      "Polygon \"P\"",
      "Polygon \"P\" []",
      "Polygon \"P\" [1e999 0 0 1 0 0 0 1 0]",
      "Translate 1e999 0 0 Polygon \"P\" [0 0 0 1 0 0 0 1 0]",
      "Scale 0 0 0 Polygon \"P\" [0 0 0 1 0 0 0 1 0]",
      "Rotate 90 0 0 0 Polygon \"P\" [0 0 0 1 0 0 0 1 0]",
      "PointsPolygons [1e9] [0] \"P\" [0 0 0]",
      "PointsPolygons [-3] [0 1 2] \"P\" [0 0 0 1 0 0 0 1 0]",
      "PointsPolygons [4294967299] [0 1 2] \"P\" [0 0 0 1 0 0 0 1 0]",
      "PointsPolygons [3] [0 1 2.5] \"P\" [0 0 0 1 0 0 0 1 0]",
      "PointsGeneralPolygons [1e18] [3] [0 1 2] \"P\" [0 0 0 1 0 0 0 1 0]",
      "GeneralPolygon [4] \"P\" [0 0 0 2 2 0 2 0 0 0 2 0]",  // crossing edges
      "GeneralPolygon [3 3] \"P\" [0 0 0 1 0 0 0 1 0 0 0 0 1 0 0 0 1 0]",
      "GeneralPolygon [] \"P\" []",
      "ObjectInstance \"\"",
      "ObjectBegin 1 ObjectInstance 1 ObjectEnd ObjectInstance 1",
      "ObjectBegin 1 ObjectEnd ObjectBegin 2 ObjectInstance 1 ObjectEnd ObjectInstance 2",
      "ArchiveBegin \"a\" ReadArchive \"a\" ArchiveEnd ReadArchive \"a\"",
      "ArchiveBegin \"a\" ArchiveBegin \"b\" ArchiveEnd",
      "ArchiveEnd",
      "ReadArchive \"\"",
      "ReadArchive",
      "CoordSysTransform",
      "Declare \"Cs\"",
      "Polygon \"P\" [0 0 0 1 0 0 0 1 0] \"Cs\"",
      "Polygon \"P\" [0 0 0 1 0 0 0 1 0] \"Cs\" [\"a\" \"b\" \"c\"]",
      "Polygon \"P\" [0 0 0 \"x\" 0 0 0 1 0]",
      "Color [[1 0 0]]",
      "Polygon \"P\" [0 0 0 1 0 0 0 1 0] \x80",
      kTri + std::string(2, '\0'),
  };
  // Some scenes aim at a particular slip: 4294967299 is 2^32 + 3 and would pass for 3 if cut to 32
  // bits, and counts of 1e9 and 1e18 must be held against the short arrays beside them before
  // anything is sized by them. The last scene adds its NUL bytes as a std::string, because a
  // literal would end at the first.
  for (const std::string& scene : scenes) {
    SCOPED_TRACE(scene);
    const Result run = run_every_way(scene);
    // Either of the other outcomes is accepted, as some of these scenes are merely odd. The memory
    // sink can't fail, so a failed write would be a false report.
    EXPECT_NE(run.outcome, Outcome::write_failed);
  }
}

TEST(Robustness, MutatedScenesGiveTheSameResultInAnySplit) {
  // Bytes of the table scenes changed, dropped or doubled at random.
  std::vector<std::string> seeds;
  // The tables are reached through pointers so that the loop doesn't copy them. Starting from
  // scenes that exercise real requests keeps the altered ones close enough to valid to get past
  // the first token.
  for (const auto* table :
       {&kRequests, &kColours, &kPlacement, &kBlocks, &kObjects, &kMotion, &kErrors}) {
    for (const Case& c : *table) seeds.push_back(c.rib);
  }
  // Mostly bytes that mean something to the reader, such as brackets, quotes, escapes, digits and
  // line ends, so a single change tends to alter the structure. \x80 brings in a byte outside
  // ASCII.
  const std::string alphabet = " \n\r\t[]\"#\\0123456789.-+eEPolygnCsTx@\x80";
  // The fixed seed makes a failing round come back on the next run. std::mt19937 gives the same
  // numbers everywhere, and taking remainders instead of a standard distribution keeps the choices
  // the same too.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::string scene = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 4);
    // An earlier edit may have erased the last byte, and the remainder by a size of zero below
    // would be undefined, so the loop stops at an empty scene.
    for (int e = 0; e < edits && !scene.empty(); ++e) {
      const std::size_t at_byte = rng() % scene.size();
      switch (rng() % 3) {
        case 0:
          scene[at_byte] = alphabet[rng() % alphabet.size()];
          break;
        case 1:
          // One to eight bytes go. erase stops at the end of the string by itself, so a position
          // near the end needs no check.
          scene.erase(at_byte, 1 + rng() % 8);
          break;
        default:
          // A stretch of up to 16 bytes is repeated in place, which doubles tokens, brackets or
          // quotes. substr makes a copy first, so inserting into the same string is sound.
          scene.insert(at_byte, scene.substr(at_byte, 1 + rng() % 16));
          break;
      }
    }
    SCOPED_TRACE(scene);
    // The result is not compared with anything expected, since nobody knows what an altered scene
    // should give. The check lies in run_every_way, which requires the different splits to agree.
    run_every_way(scene);
  }
}

}  // namespace
