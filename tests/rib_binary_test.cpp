// Binary RIB through the RIB reader: scenes written in ASCII are encoded
// token by token in binary, in several styles (all binary, mixed with ASCII,
// requests and strings by definition), and must give the lines their ASCII
// form gives, numbers aside; and faults in binary tokens skip the request
// they stand in, as faults in ASCII ones do.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "rib/lexer.hpp"
#include "rib/reader.hpp"
#include "rib_encode.hpp"
#include "rib_expect.hpp"

namespace {

namespace enc = rib_encode;
namespace fs = std::filesystem;
using rib_expect::expect_messages;
using rib_expect::Msg;
using rib_expect::Result;
using rib_expect::run_every_way_with;
using rib_expect::split_lines;
using trisplit::Outcome;
using trisplit::rib::Position;
using trisplit::rib::Token;
using trisplit::rib::TokenKind;

// ---- encoding a scene -----------------------------------------------------

enum class Style {
  binary,  // every token binary: requests by code, arrays of singles, short strings
  mixed,   // ASCII names and brackets beside binary numbers and strings, no blanks
  defined  // strings by number, numbers as integers, doubles and fixed point
};

// Reads an ASCII scene with the tokenizer and writes each token again.
class Encoder : public trisplit::rib::TokenSink {
 public:
  explicit Encoder(Style style) : style_(style) {}

  void token(const Token& t) override {
    const std::string text(t.text);
    switch (t.kind) {
      case TokenKind::name:
        if (style_ == Style::mixed && ++names_ % 2 == 0) {
          ascii(text);
        } else {
          auto it = requests_.find(text);
          if (it == requests_.end()) {
            it = requests_.emplace(text, static_cast<unsigned>(requests_.size())).first;
            out += enc::define_request(it->second, text);
          }
          out += enc::request(it->second);
        }
        return;
      case TokenKind::number:
        if (in_array_ && style_ == Style::binary) {
          array_.push_back(std::strtof(text.c_str(), nullptr));
        } else {
          out += number(text);
        }
        return;
      case TokenKind::string:
        if (style_ == Style::defined) {
          auto it = strings_.find(text);
          if (it == strings_.end()) {
            it = strings_.emplace(text, static_cast<std::uint32_t>(300 + strings_.size())).first;
            out += enc::define_string(it->second, text, 2);
          }
          out += enc::string_ref(it->second, 2);
        } else {
          out += enc::str(text);
        }
        last_word_ = false;
        return;
      case TokenKind::open:
        in_array_ = true;
        array_.clear();
        if (style_ != Style::binary) ascii("[");
        return;
      case TokenKind::close:
        in_array_ = false;
        if (style_ == Style::binary) {
          out += enc::floats(array_, array_.size() % 2 == 0 ? 1 : 2);
        } else {
          ascii("]");
        }
        return;
    }
  }
  void problem(Position at, std::string_view message) override {
    ADD_FAILURE() << "the ASCII scene has a fault at " << at.line << ":" << at.column << ": "
                  << message;
  }

  std::string out;

 private:
  // ASCII tokens need a blank only between two of them that would run on.
  void ascii(const std::string& text) {
    const bool word = text != "[" && text != "]";
    if (word && last_word_) out += ' ';
    out += text;
    last_word_ = word;
  }

  std::string number(const std::string& text) {
    last_word_ = false;
    const bool integral = text.find_first_of(".eE") == std::string::npos;
    if (style_ == Style::defined) {
      const double v = std::strtod(text.c_str(), nullptr);
      if (integral) return enc::integer(static_cast<std::int64_t>(v), v < 128 && v >= -128 ? 1 : 4);
      const double scaled = v * 65536;
      if (scaled == std::floor(scaled) && std::fabs(scaled) < 2147483648.0) {
        return enc::integer(static_cast<std::int64_t>(scaled), 4, 2);  // fixed point
      }
      return enc::dbl(v);
    }
    return enc::single(std::strtof(text.c_str(), nullptr));
  }

  Style style_;
  std::map<std::string, unsigned> requests_;
  std::map<std::string, std::uint32_t> strings_;
  int names_ = 0;
  bool in_array_ = false;
  bool last_word_ = false;
  std::vector<float> array_;
};

std::string encode(const std::string& ascii, Style style) {
  Encoder e(style);
  trisplit::rib::Lexer lexer(e);
  lexer.feed(ascii.data(), ascii.size());
  lexer.finish();
  return e.out;
}

// ---- running the reader -----------------------------------------------------

Result run_in_pieces(const std::string& rib, const std::vector<std::size_t>& cuts,
                     const std::string& name = "scene.rib") {
  return rib_expect::run_reader(rib, trisplit::RibOptions{}, name, cuts);
}

Result run_every_way(const std::string& rib, const std::string& name = "scene.rib") {
  return run_every_way_with(rib, 6, 20261217, [&](const std::vector<std::size_t>& cuts) {
    return run_in_pieces(rib, cuts, name);
  });
}

// The numbers of a triangle line, its label's among them ("T0o5_1_-0": 0.5 1
// -0), as floats.
std::vector<float> numbers_of(const std::string& line) {
  std::vector<float> values;
  std::istringstream in(line);
  for (std::string word; in >> word;) {
    if (word[0] == 'T') {
      std::string label = word.substr(1);
      for (char& c : label) {
        if (c == 'o') c = '.';
        if (c == '_') c = ' ';
      }
      std::istringstream parts(label);
      for (std::string part; parts >> part;) values.push_back(std::strtof(part.c_str(), nullptr));
    } else {
      values.push_back(std::strtof(word.c_str(), nullptr));
    }
  }
  return values;
}

// ---- scenes -------------------------------------------------------------------

struct Scene {
  const char* name;
  std::string rib;
  // Its numbers are written as the shortest texts of their floats: the
  // binary form's lines are the same bytes.
  bool canonical;
};

const std::string kTri = R"(Polygon "P" [0 0 0 1 0 0 0 1 0])";
const std::string kSquare = R"(Polygon "P" [0 0 0 1 0 0 1 1 0 0 1 0] )";

const Scene kScenes[] = {
    {"Triangle", kTri, true},
    {"PolygonWithCs", kSquare + R"("Cs" [1 0 0 0 1 0 0 0 1 1 1 0])", true},
    {"UniformCs", kSquare + R"("uniform color Cs" [0 0.5 0])", true},
    {"PointsPolygons",
     "Color 0.25 0.5 1 PointsPolygons [3 3] [0 1 2 2 3 0] \"P\" [0 0 0 1 0 0 1 1 0 0 1 0]", true},
    {"GeneralPolygon", R"(GeneralPolygon [4 3] "P" [0 0 0 4 0 0 4 4 0 0 4 0 1 1 0 2 1 0 1 2 0])",
     true},
    {"Translate", "Translate 1 2 3 " + kTri, true},
    {"TransformsInBlocks",
     "AttributeBegin Translate 0.1 0 0 Rotate 90 0 0 1 Scale 2 2 2 " + kTri +
         " AttributeEnd TransformBegin ConcatTransform [1 0 0 0 0 1 0 0 0 0 1 0 0 0 3 1] " + kTri +
         " TransformEnd " + kSquare,
     true},
    {"ObjectInstance",
     "ObjectBegin 1 Translate 0 1 0 " + kTri +
         " ObjectEnd Translate 1 0 0 ObjectInstance 1 Color 0 1 0 ObjectInstance 1",
     true},
    {"NamedObject",
     "ObjectBegin \"a\" Color 1 0 0 Translate 1 0 0 " + kTri + " ObjectEnd ObjectInstance \"a\" " +
         kTri,
     true},
    {"InlineArchive",
     "ArchiveBegin \"part\" " + kTri + " ArchiveEnd Translate 0 0 1 ReadArchive \"part\"", true},
    {"DeclareAndPatch",
     "Declare \"Kd\" \"uniform float\" Patch \"bilinear\" \"P\" [0 0 0 1 0 0 0 1 0 1 1 0] "
     "\"Kd\" [0.5]",
     true},
    {"Sphere", "Sphere 1 -1 1 360", true},
    // Texts that are not their float's shortest: the same points and colours.
    {"TextsAsWritten",
     "Color .5 1E0 -0.0 Polygon \"P\" [0.50 0 0 1.0 0 0 0 1e0 0.1] "
     "Translate 0.3333333333 0 0 Polygon \"P\" [0 0 0 1 0 0 0 1 0]",
     false},
};

void PrintTo(const Scene& scene, std::ostream* os) {
  *os << scene.name;
}

class BinaryScene : public ::testing::TestWithParam<Scene> {};

TEST_P(BinaryScene, GivesTheLinesOfItsAsciiForm) {
  const Scene& scene = GetParam();
  const Result ascii = run_in_pieces(scene.rib, {});
  ASSERT_EQ(ascii.outcome, Outcome::done) << rib_expect::listing(ascii.messages);
  ASSERT_FALSE(ascii.out.empty());
  for (const Style style : {Style::binary, Style::mixed, Style::defined}) {
    const std::string rib = encode(scene.rib, style);
    SCOPED_TRACE("style " + std::to_string(static_cast<int>(style)));
    const Result binary = run_every_way(rib);
    EXPECT_EQ(binary.outcome, ascii.outcome);
    EXPECT_EQ(binary.messages, ascii.messages);
    if (scene.canonical) {
      EXPECT_EQ(binary.out, ascii.out);
      continue;
    }
    const std::vector<std::string> want = split_lines(ascii.out);
    const std::vector<std::string> got = split_lines(binary.out);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(numbers_of(got[k]), numbers_of(want[k])) << got[k] << " against " << want[k];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Reader, BinaryScene, ::testing::ValuesIn(kScenes),
                         [](const ::testing::TestParamInfo<Scene>& p) {
                           return std::string(p.param.name);
                         });

// A non-canonical scene keeps its texts in ASCII and not in binary: the lines
// are not the same bytes, only the same numbers.
TEST(BinaryScene, NumbersHaveTheirFloatsShortestTexts) {
  const std::string ascii = R"(Polygon "P" [0.50 0 0 1.0 0 0 0 1e0 0.1])";
  EXPECT_EQ(run_in_pieces(ascii, {}).out, "0.50 0 0 1.0 0 0 0 1e0 0.1 T1_1_1\r\n");
  EXPECT_EQ(run_in_pieces(encode(ascii, Style::binary), {}).out,
            "0.5 0 0 1 0 0 0 1 0.1 T1_1_1\r\n");
  // A double is rounded to float before its text is made.
  const std::string tri = enc::define_request(0, "Polygon") + enc::request(0) + enc::str("P") +
                          "[" + enc::dbl(0.1) + enc::dbl(1.0 / 3) + "0 1 0 0 0 1 0]";
  EXPECT_EQ(run_in_pieces(tri, {}).out, "0.1 0.33333334 0 1 0 0 0 1 0 T1_1_1\r\n");
}

// ---- faults ---------------------------------------------------------------------

Msg at(const std::string& line_col, const std::string& words) {
  return {"trisplit: scene.rib:" + line_col + ": ", words};
}

struct Fault {
  const char* name;
  std::string rib;
  std::string out;
  std::vector<Msg> messages;
};

const std::string kPolygon = enc::define_request(1, "Polygon");  // 10 bytes
const std::string kP = enc::str("P");
std::string tri_at(float z) {
  return enc::request(1) + kP + enc::floats({0, 0, z, 1, 0, z, 0, 1, z});
}
const std::string kLine0 = "0 0 0 1 0 0 0 1 0 T1_1_1\r\n";
const std::string kLine2 = "0 0 2 1 0 2 0 1 2 T1_1_1\r\n";

const Fault kFaults[] = {
    // The request before an undefined code runs; the arguments after it go
    // with it, unread, and the next request runs.
    {"UndefinedRequestCode",
     kPolygon + tri_at(0) + "\n" + enc::request(7) + kP + enc::floats({1, 1, 1}) + "\n" + tri_at(2),
     kLine0 + kLine2,
     {at("2:1", "request code 7")}},
    {"UndefinedRequestCodeInsideAnArray",
     kPolygon + enc::request(1) + kP + "[0 0 0 1 0 0 " + enc::request(9) + "0 1 0]\n" + tri_at(2),
     kLine2,
     {at("1:15", "unterminated"), at("1:28", "request code 9"), at("1:35", "']'")}},
    {"UndefinedString",
     kPolygon + enc::request(1) + enc::string_ref(4) + enc::floats({0, 0, 0, 1, 0, 0, 0, 1, 0}) +
         "\n" + tri_at(2),
     kLine2,
     {at("1:13", "string 4")}},
    {"ReservedCodeAmongArguments",
     kPolygon + enc::request(1) + kP + "\xE0" + enc::floats({0, 0, 0, 1, 0, 0, 0, 1, 0}) + "\n" +
         tri_at(2),
     kLine2,
     {at("1:15", "reserved")}},
    {"NumberNotFinite",
     kPolygon + enc::request(1) + kP +
         enc::floats({0, 0, 0, 1, 0, 0, 0, 1, std::numeric_limits<float>::infinity()}) + "\n" +
         tri_at(2),
     kLine2,
     {at("1:49", "finite")}},
    // A definition may stand among a request's arguments: a fault in one
    // skips the request it stands in, here the one before it.
    {"DefinitionWithoutItsString",
     kPolygon + tri_at(0) + "\n\xCC\x01 Polygon \"P\" [0 0 2 1 0 2 0 1 2]",
     kLine2,
     {at("2:1", "string")}},
    // The end of the scene cuts the last request's array: it does not run,
    // and the cut is its one problem.
    {"CutArray",
     kPolygon + tri_at(0) + "\n" + tri_at(2).substr(0, 20),
     kLine0,
     {at("2:5", "binary token")}},
    {"CutNumberInsideAnArray",
     kPolygon + tri_at(0) + "\n" + enc::request(1) + kP + "[0 0 2 1 0 2 0 1 " +
         enc::single(2).substr(0, 3),
     kLine0,
     {at("2:22", "binary token")}},
    {"CutRequestCodeInsideAnArray",
     kPolygon + tri_at(0) + "\n" + enc::request(1) + kP + "[0 0 2 1 0 2 0 1 2 \xA6",
     kLine0,
     {at("2:24", "binary token")}},
    // A cut request code or definition is no argument: the request before
    // it is complete and runs.
    {"CutRequestCode",
     kPolygon + tri_at(0) + "\n" + tri_at(2) + "\xA6",
     kLine0 + kLine2,
     {at("2:43", "binary token")}},
    {"CutDefinition",
     kPolygon + tri_at(0) + "\n" + tri_at(2) + enc::define_request(2, "Sphere").substr(0, 5),
     kLine0 + kLine2,
     {at("2:43", "binary token")}},
    // A number after a complete request is an argument of it: the request is
    // left out, whole or cut.
    {"StrayNumberAfterARequest",
     kPolygon + tri_at(0) + "\n" + tri_at(2) + enc::integer(5, 1),
     kLine0,
     {at("2:1", "parameter name")}},
    {"CutNumberAfterARequest",
     kPolygon + tri_at(0) + "\n" + tri_at(2) + enc::single(5).substr(0, 2),
     kLine0,
     {at("2:43", "binary token")}},
};

void PrintTo(const Fault& fault, std::ostream* os) {
  *os << fault.name;
}

class BinaryFault : public ::testing::TestWithParam<Fault> {};

TEST_P(BinaryFault, SkipsTheRequestItStandsIn) {
  const Fault& f = GetParam();
  const Result r = run_every_way(f.rib);
  EXPECT_EQ(r.out, f.out);
  expect_messages(r.messages, f.messages);
  EXPECT_EQ(r.outcome, Outcome::problems);
}

INSTANTIATE_TEST_SUITE_P(Reader, BinaryFault, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& p) {
                           return std::string(p.param.name);
                         });

// An archive read from a file has definitions of its own: the scene's do not
// reach into it, nor its out.
TEST(BinaryArchive, HasDefinitionsOfItsOwn) {
  std::string dir = (fs::temp_directory_path() / "rib-binary-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  {
    std::ofstream part(dir + "/part.rib", std::ios::binary);
    part << tri_at(5) << "\n"
         << enc::define_request(4, "Polygon") << enc::request(4) << kP
         << enc::floats({0, 0, 6, 1, 0, 6, 0, 1, 6});
  }
  const std::string scene = kPolygon + tri_at(0) + "\n" + enc::define_request(3, "ReadArchive") +
                            enc::request(3) + enc::str("part.rib") + "\n" + enc::request(4) + kP +
                            enc::floats({0, 0, 7, 1, 0, 7, 0, 1, 7}) + "\n" + tri_at(2);
  const Result r = run_in_pieces(scene, {}, dir + "/scene.rib");
  EXPECT_EQ(r.out, kLine0 + "0 0 6 1 0 6 0 1 6 T1_1_1\r\n" + kLine2);
  expect_messages(r.messages, {{"trisplit: " + dir + "/part.rib:1:1: ", "request code 1"},
                               {"trisplit: " + dir + "/scene.rib:3:1: ", "request code 4"}});
  fs::remove_all(dir);
}

}  // namespace
