// The translator, driven from memory: a table of scenes and the exact bytes
// they must give, each fed whole, one byte at a time and in random splits.
#include "translate.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "reference.hpp"

namespace {

using trisplit::Outcome;

// Scenes and triangle lines are written with "\n" for readability; the real
// bytes have CR LF.
std::string crlf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

struct Result {
  std::string text;
  Outcome outcome;
  trisplit::LayoutFault fault;
};

std::string describe(const trisplit::LayoutFault& f) {
  return f.kind == trisplit::LayoutFault::Kind::none ? "(none)"
                                                     : std::to_string(f.line) + ": " + f.what();
}

Result translate_in_pieces(const std::string& scene, const std::vector<std::size_t>& cuts) {
  trisplit::StringSink sink;
  trisplit::Translator translator(sink);
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    translator.feed(scene.data() + from, cut - from);
    from = cut;
  }
  translator.feed(scene.data() + from, scene.size() - from);
  const Outcome outcome = translator.finish();
  return {sink.text, outcome, translator.fault()};
}

// Every way of feeding a scene must give the same bytes; returns the one
// result after checking that.
Result translate_every_way(const std::string& scene) {
  const Result whole = translate_in_pieces(scene, {});

  std::vector<std::size_t> every_byte;
  for (std::size_t i = 1; i < scene.size(); ++i) every_byte.push_back(i);
  const Result bytewise = translate_in_pieces(scene, every_byte);
  EXPECT_EQ(bytewise.text, whole.text) << "fed one byte at a time";
  EXPECT_EQ(bytewise.outcome, whole.outcome) << "fed one byte at a time";
  EXPECT_EQ(describe(bytewise.fault), describe(whole.fault)) << "fed one byte at a time";

  std::mt19937 rng(12345);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::size_t> cuts;
    std::size_t at = 0;
    while (scene.size() > 0) {
      at += std::uniform_int_distribution<std::size_t>(0, 9)(rng);
      if (at >= scene.size()) break;
      cuts.push_back(at);
    }
    const Result split = translate_in_pieces(scene, cuts);
    EXPECT_EQ(split.text, whole.text) << "random split, round " << round;
    EXPECT_EQ(split.outcome, whole.outcome) << "random split, round " << round;
    EXPECT_EQ(describe(split.fault), describe(whole.fault)) << "random split, round " << round;
  }
  return whole;
}

struct Case {
  const char* name;
  std::string scene;     // "\n" stands for CR LF unless raw
  std::string expected;  // "\n" stands for CR LF unless raw
  Outcome outcome = Outcome::done;
  bool raw = false;  // take scene and expected byte for byte
};

const Case kCases[] = {
    {"sample scene", "Color [0.5 0.25 1]\nPolygon \"P\" [\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 0 0\n]\n",
     "0 0 0 1 0 0 1 1 0 T0o5_0o25_1\n0 0 0 1 1 0 0 1 0 T0o5_0o25_1\n"},
    {"closed quadrilateral", "Color [1 0 0]\n[\na\nb\nc\nd\na\n]\n",
     "a b c T1_0_0\na c d T1_0_0\n"},
    {"closed pentagon", "Color [1 0 0]\n[\na\nb\nc\nd\ne\na\n]\n",
     "a b c T1_0_0\na c d T1_0_0\na d e T1_0_0\n"},
    {"open quadrilateral loses its last triangle", "Color [1 0 0]\n[\na\nb\nc\nd\n]\n",
     "a b c T1_0_0\n"},
    {"no colour yet: default white", "[\na\nb\nc\nd\na\n]\n", "a b c T1_1_1\na c d T1_1_1\n"},
    {"tab among colour values kept", "Color [1\t2.5]\n[\na\nb\nc\nd\na\n]\n",
     "a b c T1\t2o5\na c d T1\t2o5\n"},
    {"exactly five bytes skipped after Co", "Color  [1 1 1]\n[\na\nb\nc\nd\n]\n",
     "a b c T[1_1_1\n"},
    {"empty colour", "Color []\n[\na\nb\nc\nd\n]\n", "a b c T\n"},
    {"any Co starts a colour", "Cone 1 [2]\n[\na\nb\nc\nd\n]\n", "a b c T[2\n"},
    {"colour runs to the next bracket, swallowing a point list",
     "Color [1\n[\na\nb\nc\nd\na\n]\n[\nx\ny\nz\nw\n]\n", "x y z T1\n[\na\nb\nc\nd\na\n\n"},
    {"second colour replaces the first",
     "Color [1 0 0]\n[\na\nb\nc\nd\n]\nColor [0 1 0]\n[\ne\nf\ng\nh\n]\n",
     "a b c T1_0_0\ne f g T0_1_0\n"},
    {"colour right after a closing bracket", "[\na\nb\nc\nd\n]Color [0 0 1][\ne\nf\ng\nh\n]",
     "a b c T1_1_1\ne f g T0_0_1\n"},
    {"C C o does not start a colour", "CCo12345]\n[\na\nb\nc\nd\n]\n", "a b c T1_1_1\n"},
    {"C directly before [ CR still opens a list", "C[\na\nb\nc\nd\n]\n", "a b c T1_1_1\n"},
    {"[ [ CR does not open a list", "[[\na\nb\nc\nd\n]\n", ""},
    {"[ and a blank before the line end opens nothing", "Polygon [ \na\nb\nc\nd\n]\n", ""},
    {"only other statements", "WorldBegin\n# a comment\nWorldEnd\n", ""},
    {"empty scene", "", ""},
    {"empty point line", "[\na\n\nc\nd\n]\n", "a  c T1_1_1\n"},
    {"blanks and tabs inside point text kept", "[\n  1\t2 \nb\nc\nd\n]\n", "  1\t2  b c T1_1_1\n"},
    {"byte 0xFF is an ordinary byte", "[\n\xff\nb\nc\nd\n]\n", "\xff b c T1_1_1\n"},
    {"bracket at the end of the last point line", "[\na\nb\nc\nd\ne]\n", "a b c T1_1_1\n"},
    {"lists of three lines or fewer write nothing", "[\na\nb\nc\n]\n[\na\n]\n[\n]\n", ""},
    {"LF line ends give the same triangles", "Color [1 0 0]\nPolygon [\na\nb\nc\nd\na\n]\n",
     "a b c T1_0_0\r\na c d T1_0_0\r\n", Outcome::done, true},
    {"[ CR without LF keeps the byte after the CR", "[\rxa\r\nb\r\nc\r\nd\r\n]",
     "xa b c T1_1_1\r\n", Outcome::done, true},
    {"a CR inside a point line is kept, only the one before LF goes",
     "[\r\na\rb\r\nc\r\r\nd\r\ne\r\n]", "a\rb c\r d T1_1_1\r\n", Outcome::done, true},
    {"end inside a colour statement", "[\na\nb\nc\nd\n]\nColor [1 0", "a b c T1_1_1\n"},
    {"end inside the bytes skipped after Co", "[\na\nb\nc\nd\n]\nCol", "a b c T1_1_1\n"},
    {"end right after C or [", "[\na\nb\nc\nd\n]\nC", "a b c T1_1_1\n"},
    {"end inside a point list", "[\na\nb\nc\nd\n]\n[\na\nb\nc\nd\ne\n", "a b c T1_1_1\n",
     Outcome::unfinished_point_list},
    {"end right after [ CR", "[\r", "", Outcome::unfinished_point_list, true},
};

// A case shows as its name in failures, where it would otherwise show the
// case's bytes, and names its test: its words joined by '_', the only other
// byte a test's name may hold, with '[' spelled out ("[ CR": "bracket_CR").
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  bool gap = false;
  for (const char c : std::string(info.param.name)) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (word || c == '[') {
      if (gap && !name.empty()) name += '_';
      name += c == '[' ? "bracket" : std::string(1, c);
      gap = c == '[';
    } else {
      gap = true;
    }
  }
  return name;
}

class TranslateTable : public ::testing::TestWithParam<Case> {};

TEST_P(TranslateTable, GivesExactBytes) {
  const Case& c = GetParam();
  const std::string scene = c.raw ? c.scene : crlf(c.scene);
  const std::string expected = c.raw ? c.expected : crlf(c.expected);
  const Result result = translate_every_way(scene);
  EXPECT_EQ(result.text, expected);
  EXPECT_EQ(result.outcome, c.outcome);
}

INSTANTIATE_TEST_SUITE_P(Scenes, TranslateTable, ::testing::ValuesIn(kCases), case_name);

// Point lists whose third line repeats the second, or whose fourth repeats
// the first, are one triangle. Lists are written "a b c" for their lines.
std::string list(const std::string& lines) {
  std::string scene = "Polygon \"P\" [\n";
  for (const char c : lines) scene += c == ' ' ? std::string("\n") : std::string(1, c);
  return scene + (lines.empty() ? "" : "\n") + "]\n";
}

const Case kRepeatedPoints[] = {
    {"closed triangle", list("a b c a"), "a b c T1_1_1\n"},
    {"third repeats second", list("a b b d a"), "a b d T1_1_1\n"},
    {"fourth repeats first", list("a b c a a"), "a b c T1_1_1\n"},
    {"both repeat: the first shape wins", list("a b b a a"), "a b a T1_1_1\n"},
    {"the rest of a long list is not written", list("a b b d e a"), "a b d T1_1_1\n"},
    {"empty third line matches any second", "[\na\nb\n\nd\na\n]\n", "a b d T1_1_1\n"},
    {"third line a leading part of the second", "[\n0 0 0\n1 0 0.5\n1 0 0\n0 1 0\n0 0 0\n]\n",
     "0 0 0 1 0 0.5 0 1 0 T1_1_1\n"},
    {"third line longer than the second", "[\n0 0 0\n1 0 0\n1 0 0 5\n0 1 0\n0 0 0\n]\n",
     "0 0 0 1 0 0 1 0 0 5 T1_1_1\n0 0 0 1 0 0 5 0 1 0 T1_1_1\n"},
    {"fourth line longer than the first", list("a b c ax a"), "a b c T1_1_1\na c ax T1_1_1\n"},
    {"CR LF and LF lines are the same point", "[\r\na\r\nb\r\nb\nd\r\na\r\n]", "a b d T1_1_1\r\n",
     Outcome::done, true},
    {"lists of 0 to 3 lines write nothing",
     list("") + list("a") + list("a b") + list("a b b") + list("a b c") + list("a b a"), ""},
    {"a short list after a long one writes nothing of the long one",
     "Color [1 0 0]\n" + list("p q r s p") + list("q") + list("p q") + list("p q q"),
     "p q r T1_0_0\np r s T1_0_0\n"},
    {"every point line empty", "[\n\n\n\n\n]\n", "   T1_1_1\n"},
    {"bracket cuts the fourth line short", "[\na\nb\nc\na]\n", ""},
};

INSTANTIATE_TEST_SUITE_P(RepeatedPoints, TranslateTable, ::testing::ValuesIn(kRepeatedPoints),
                         case_name);

// What the layout never holds is found at its first place, the line that
// holds it, whatever the split; the lines written stay what they were.
struct Layout {
  const char* name;
  std::string scene;  // "\n" stands for CR LF
  std::string fault;  // "LINE: what", or "(none)"
};

const std::string kInLayout =
    "Color [0.5 0.25 1]\nPolygon \"P\" [\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 0 0\n]\n";

const Layout kLayouts[] = {
    {"in layout", "##RenderMan RIB\n" + kInLayout + kInLayout, "(none)"},
    {"numbers as exporters write them",
     "Polygon \"P\" [\n  -1.5e+3\t+2E-2  .5 \n1 2 3\n-0 0.0 1e9\n4 5 6\n]\n", "(none)"},
    {"a point line of four numbers", kInLayout + "PointsPolygons [\n0 1 2 3\n]\n",
     "10: a point line of 4 numbers"},
    {"a point line of two numbers", "Polygon \"P\" [\n0 0 0\n1 0\n]\n",
     "3: a point line of 2 numbers"},
    {"a point line of one number", "[\n7\n]\n", "2: a point line of 1 number"},
    {"an empty point line", "[\n0 0 0\n\n]\n", "3: a point line of 0 numbers"},
    {"a word among the numbers", "[\n0 0 0\n1 x 0\n]\n",
     "3: a point line that is not three numbers"},
    {"a quoted name", "[\n\"a\" \"b\" \"c\"\n]\n", "2: a point line that is not three numbers"},
    {"a line the bracket cuts short is no point line", "[\n0 0 0\n1 0 0\n1 1 0\n0 0 0 ]\n",
     "(none)"},
    {"[ CR without LF: the first point line is the bracket's", "[\r1 2\n]",
     "1: a point line of 2 numbers"},
    {"a colour without a bracket", kInLayout + "Color 1 1 1\n" + kInLayout,
     "9: a colour statement without ["},
    {"Co in a comment", "# Converted by hand\n" + kInLayout, "1: a colour statement without ["},
    {"a colour past its line", "Color [1\n0 0]\n" + kInLayout,
     "1: a colour statement that runs past its line"},
    {"a line end among the bytes skipped", "Co\nlo [1 0 0]\n",
     "1: a colour statement that runs past its line"},
    {"the first place wins", kInLayout + "[\n0 0\n]\nColor 1 1\n", "10: a point line of 2 numbers"},
    {"lines counted in every state", "C\n[ \n[\n0 0 0\n1 0 0\n1 1 0\n]\nCo\n",
     "8: a colour statement that runs past its line"},
    {"a scene ending inside a list", "[\n0 0 0\n1 1", "(none)"},
    {"a scene ending after a wrong line", "[\n0 0 0\n1 1\n", "3: a point line of 2 numbers"},
};

void PrintTo(const Layout& c, std::ostream* os) {
  *os << c.name;
}

class LayoutTable : public ::testing::TestWithParam<Layout> {};

TEST_P(LayoutTable, FindsTheFirstPlaceNotInTheLayout) {
  const Layout& c = GetParam();
  const std::string scene = crlf(c.scene);
  const Result result = translate_every_way(scene);
  EXPECT_EQ(describe(result.fault), c.fault);
  EXPECT_EQ(result.text, reference::translate(scene).text);  // read as always
  // LF line ends count the same lines.
  EXPECT_EQ(describe(translate_in_pieces(c.scene, {}).fault), c.fault);
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutTable, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& row) {
                           return case_name({Case{row.param.name, "", ""}, row.index});
                         });

// Past the scene's first 100,000 point lines only the first line of every
// sixteenth list is looked at, in whichever block it lies.
TEST(Translate, PastItsFirstLinesTheFirstLineOfEverySixteenthListIsLookedAt) {
  // 25,007 lists of 4 point lines: the next is the 25,008th, looked at.
  std::string lists;
  for (int k = 0; k < 25007; ++k) lists += crlf("[\n0 0 0\n1 0 0\n1 1 0\n0 0 0\n]\n");
  const std::string first = std::to_string(6 * 25007 + 2) + ": ";
  struct Late {
    std::string last;  // the lists after them
    std::string fault;
  };
  const Late cases[] = {
      {"[\n0 0 0 1\n1 0 0\n]\n", first + "a point line of 4 numbers"},
      {"[\nx 0 0\n1 0 0\n]\n", first + "a point line that is not three numbers"},
      {"[\n0 0 0 1\n1 0", first + "a point line of 4 numbers"},  // the scene ends in it
      {"[\n0 0 0\n1 0\n]\n", "(none)"},                          // a later line
      {"[\n0 0 0\n]\n[\n0 0\n]\n", "(none)"},                    // the 25,009th list
  };
  for (const Late& c : cases) {
    SCOPED_TRACE(c.last);
    const std::string scene = lists + crlf(c.last);
    std::vector<std::size_t> cuts;
    for (std::size_t at = 997; at < scene.size(); at += 997 + at % 13) cuts.push_back(at);
    EXPECT_EQ(describe(translate_in_pieces(scene, {}).fault), c.fault);
    EXPECT_EQ(describe(translate_in_pieces(scene, cuts).fault), c.fault);
    // Cut inside the first line, and right after it.
    for (const std::size_t tail : {std::size_t{4}, std::size_t{9}, std::size_t{12}}) {
      EXPECT_EQ(describe(translate_in_pieces(scene, {lists.size() + tail}).fault), c.fault) << tail;
    }
  }
}

// Old exporters were limited to 77 colour characters, 50-byte point lines and
// 99 points; real scenes are not.
TEST(Translate, NoLimitOnColourPointLineOrPointCount) {
  std::string colour(300, '7');
  std::string scene = "Color [" + colour + "]\r\nPolygon \"P\" [\r\n";
  std::vector<std::string> points;
  for (int i = 0; i < 1000; ++i) {
    points.push_back(std::to_string(i) + ".0123456789012345678901234567890123456789012345678 1 2");
  }
  points.push_back(points[0]);
  for (const auto& point : points) scene += point + "\r\n";
  scene += "]\r\n";

  std::string expected;
  for (std::size_t k = 0; k + 3 < points.size(); ++k) {
    expected += points[0] + " " + points[k + 1] + " " + points[k + 2] + " T" + colour + "\r\n";
  }
  const Result result = translate_every_way(scene);
  EXPECT_EQ(result.outcome, Outcome::done);
  EXPECT_EQ(result.text, expected);
}

// Random scenes made of the bytes that matter, checked against the plain
// byte-at-a-time model. Short alphabets make the rare shapes common: Co, [ CR,
// repeated points, brackets inside lines, cut-off statements.
TEST(Translate, AgreesWithTheByteAtATimeModel) {
  const std::string pieces[] = {"C", "o", "Color [", "[", "]",   "\r",    "\n",   "\r\n", "[\r\n",
                                " ", ".", "a",       "b", "0 0", "1 0 0", "\xff", "\t"};
  std::mt19937 rng(2026);
  for (int round = 0; round < 3000; ++round) {
    std::string scene;
    const int count = std::uniform_int_distribution<int>(0, 60)(rng);
    for (int i = 0; i < count; ++i) {
      scene += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(rng)];
    }
    const reference::Result model = reference::translate(scene);
    const Result result = translate_in_pieces(scene, {scene.size() / 2});
    ASSERT_EQ(result.text, model.text) << "scene: " << ::testing::PrintToString(scene);
    // Byte by byte every byte is looked at alone, not sixteen at a time.
    std::vector<std::size_t> every_byte;
    for (std::size_t i = 1; i < scene.size(); ++i) every_byte.push_back(i);
    ASSERT_EQ(describe(translate_in_pieces(scene, every_byte).fault), describe(result.fault))
        << "scene: " << ::testing::PrintToString(scene);
    ASSERT_EQ(result.outcome == Outcome::unfinished_point_list, model.unfinished)
        << "scene: " << ::testing::PrintToString(scene);
  }
}

// The translator reads lists where they lie in a block, sixteen bytes at a
// time, and copies short texts in fixed-size pieces; a block boundary at any
// byte of a point line, a colour statement or a CR LF pair must not show.
TEST(Translate, ACutAtEveryPositionGivesTheSameOutput) {
  std::string scene = "Color [0.25 0.5 0.75]\r\nPolygon \"P\" [\r\n";
  std::string first;
  for (int length = 0; length < 80; length += 7) {
    std::string point;
    for (int i = 0; i < length; ++i) point += static_cast<char>('0' + (i * 7 + length) % 10);
    if (first.empty()) first = point + "x";
    scene += point + "\r\n";
  }
  scene += first + "\r\n]Color [1 2]\r\nPolygon [\nb\nc\nd\ne\n]\r\n";
  const Result whole = translate_in_pieces(scene, {});
  ASSERT_EQ(whole.text, reference::translate(scene).text);
  for (std::size_t cut = 1; cut < scene.size(); ++cut) {
    ASSERT_EQ(translate_in_pieces(scene, {cut}).text, whole.text) << "cut at " << cut;
    ASSERT_EQ(translate_in_pieces(scene, {cut / 2, cut}).text, whole.text) << "cuts at " << cut;
  }
}

// A triangle line longer than the output buffer, by its colour label.
TEST(Translate, LineLongerThanTheOutputBuffer) {
  const std::string colour(600000, '9');
  const std::string scene = "Color [" + colour + "]\r\n[\r\na\r\nb\r\nc\r\nd\r\na\r\n]\r\n";
  const std::string label = "T" + colour + "\r\n";
  const Result result = translate_in_pieces(scene, {scene.size() / 3});
  EXPECT_EQ(result.outcome, Outcome::done);
  EXPECT_EQ(result.text, "a b c " + label + "a c d " + label);
}

// A sink that takes a given number of bytes, then fails every write.
class FailingSink final : public trisplit::OutputSink {
 public:
  explicit FailingSink(std::size_t room) : room_(room) {}
  bool put(const char* data, std::size_t size) override {
    ++calls;
    if (size > room_) return false;
    room_ -= size;
    text.append(data, size);
    return true;
  }
  std::string text;
  int calls = 0;

 private:
  std::size_t room_;
};

TEST(Translate, StopsAtTheFirstFailedWrite) {
  std::string scene;
  for (int i = 0; i < 20000; ++i) scene += "[\r\na\r\nb\r\nc\r\nd\r\n]\r\n";
  FailingSink sink(1000);
  trisplit::Translator translator(sink);
  EXPECT_FALSE(translator.feed(scene.data(), scene.size()));
  const int calls = sink.calls;
  EXPECT_FALSE(translator.feed(scene.data(), scene.size()));
  EXPECT_EQ(translator.finish(), Outcome::write_failed);
  EXPECT_EQ(sink.calls, calls) << "wrote on after a failed write";
}

TEST(Translate, FailureOnTheLastWriteIsReported) {
  FailingSink sink(0);
  trisplit::Translator translator(sink);
  const std::string scene = crlf("[\na\nb\nc\nd\n]\n");
  EXPECT_TRUE(translator.feed(scene.data(), scene.size()));  // still buffered
  EXPECT_EQ(translator.finish(), Outcome::write_failed);
}

std::string read_all(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

Outcome translate_streams(std::FILE* in, std::FILE* out) {
  trisplit::ByteSource source(in);
  trisplit::FileSink sink(out);
  return trisplit::translate_file(source, sink);
}

TEST(TranslateFile, LargeSceneThroughFilesMatchesMemory) {
  // Larger than one read block, so lines and lists fall across block ends.
  std::string scene;
  for (int i = 0; i < 30000; ++i) {
    scene += "Color [0." + std::to_string(i % 97) + " 1 1]\r\nPolygon \"P\" [\r\n";
    for (int k = 0; k <= i % 9; ++k)
      scene += std::to_string(k * i) + " 0.5 -" + std::to_string(k) + "\r\n";
    scene += "0 0.5 -0\r\n]\r\n";
  }
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(std::fwrite(scene.data(), 1, scene.size(), in), scene.size());
  std::rewind(in);
  EXPECT_EQ(translate_streams(in, out), Outcome::done);
  EXPECT_EQ(read_all(out), translate_in_pieces(scene, {}).text);
  std::fclose(in);
  std::fclose(out);
}

#ifndef _WIN32
TEST(TranslateFile, ReportsReadAndWriteFailures) {
  std::FILE* directory = std::fopen(".", "rb");  // opens, but cannot be read
  std::FILE* out = std::tmpfile();
  ASSERT_NE(directory, nullptr);
  EXPECT_EQ(translate_streams(directory, out), Outcome::read_failed);
  std::fclose(directory);
  std::fclose(out);

  std::FILE* in = std::tmpfile();
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  const std::string scene = crlf("[\na\nb\nc\nd\n]\n");
  std::fwrite(scene.data(), 1, scene.size(), in);
  std::rewind(in);
  EXPECT_EQ(translate_streams(in, full), Outcome::write_failed);
  std::fclose(in);
  std::fclose(full);
}
#endif

}  // namespace
