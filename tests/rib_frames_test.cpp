// Which frames reach the output: a table of scenes written as events (a
// triangle named by one letter, frames by number) and the triangles that stay;
// and the frame numbers the reader takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rib/frames.hpp"
#include "rib/reader.hpp"
#include "rib_expect.hpp"

namespace {

using trisplit::Corner;
using trisplit::rib::FrameChoice;
using trisplit::rib::Frames;

// What the tests' outputs share: nothing fails.
struct TestOutput : trisplit::scene::Sink {
  bool finish() override { return true; }
  bool failed() const override { return false; }
  std::string reason() const override { return {}; }
};

// Writes each triangle as its label and each primitive as '|', and goes back
// to the held point as a rewound file would.
class Recorder final : public TestOutput {
 public:
  void primitive() override { text += '|'; }
  void triangle(const Corner& a, const Corner&, const Corner&, std::string_view label) override {
    text += std::string(label) + std::string(a.text);
  }
  bool hold() override {
    held = text.size();
    holding = true;
    return true;
  }
  bool drop() override {
    EXPECT_TRUE(holding);
    text.resize(held);
    return true;
  }
  bool release() override {
    EXPECT_TRUE(holding);
    holding = false;
    return true;
  }
  std::string text;
  std::size_t held = 0;
  bool holding = false;
};

// Events: a lower-case letter is a triangle labelled with it, '|' a new
// primitive, a digit FrameBegin with that number, ')' FrameEnd, 'u' a
// primitive not converted.
struct Played {
  std::string out;
  std::vector<std::int64_t> left_out;
  std::size_t frames;
  bool found;
  std::size_t unconverted;
};

Played play(const std::string& events, FrameChoice choice, std::int64_t number = 0) {
  Recorder rec;
  Frames frames(rec, choice, number);
  for (const char e : events) {
    if (e >= '0' && e <= '9') {
      EXPECT_TRUE(frames.begin(e - '0'));
    } else if (e == ')') {
      EXPECT_TRUE(frames.end());
    } else if (e == 'u') {
      frames.counts().add_unconverted("Blobby");
    } else if (e == '|') {
      if (frames.direct()) {
        rec.primitive();
      } else {
        frames.primitive();
      }
    } else {
      const std::string label(1, e);
      // A corner text that only lives during the call, as the reader's do.
      std::string text = "";
      if (frames.direct()) {
        rec.triangle({text, 0}, {text, 1}, {text, 2}, label);
      } else {
        frames.triangle({text, 0}, {text, 1}, {text, 2}, label);
      }
    }
  }
  EXPECT_TRUE(frames.finish());
  EXPECT_FALSE(rec.holding);
  std::size_t unconverted = 0;
  for (const auto& entry : frames.written().unconverted) unconverted += entry.second;
  return {rec.text, frames.left_out(), frames.frames(), frames.found(), unconverted};
}

struct Case {
  const char* name;
  const char* events;
  FrameChoice choice;
  std::int64_t number;
  const char* out;
  std::vector<std::int64_t> left_out;
  bool found;
  std::size_t unconverted;
};

const Case kCases[] = {
    {"no_frames", "ab|c", FrameChoice::last, 0, "ab|c", {}, false, 0},
    {"one_frame", "a1bc)d", FrameChoice::last, 0, "abcd", {}, false, 0},
    {"last_of_three", "1a)2b)3c)", FrameChoice::last, 0, "c", {1, 2}, false, 0},
    {"outside_before_and_after", "x1a)2b)y", FrameChoice::last, 0, "xby", {1}, false, 0},
    // Geometry between frames stays, in its place, whatever frame follows.
    {"between_frames_stays", "x1a)y|z2b)w", FrameChoice::last, 0, "xy|zbw", {1}, false, 0},
    {"between_then_end", "1a)y|z", FrameChoice::last, 0, "ay|z", {}, false, 0},
    {"between_twice", "1a)y2b)z3c)w", FrameChoice::last, 0, "yzcw", {1, 2}, false, 0},
    {"frame_left_open", "1a)2b", FrameChoice::last, 0, "b", {1}, false, 0},
    {"empty_last_frame", "1a)2)", FrameChoice::last, 0, "", {1}, false, 0},
    {"all", "x1a)2b)y", FrameChoice::all, 0, "xaby", {}, false, 0},
    {"numbered", "x1a)2b)1c)y", FrameChoice::numbered, 1, "xacy", {}, true, 0},
    {"numbered_missing", "x1a)2b)y", FrameChoice::numbered, 7, "xy", {}, false, 0},
    // The note counts only what is written.
    {"counts_follow_the_last", "u1uu)2u)u", FrameChoice::last, 0, "", {1}, false, 3},
    {"counts_between_frames", "1uu)u2)", FrameChoice::last, 0, "", {1}, false, 1},
    {"counts_numbered", "1u)2uu)", FrameChoice::numbered, 2, "", {}, true, 2},
};

// A case shows as its name in failures, where it would otherwise show its bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class FramesTable : public testing::TestWithParam<Case> {};

TEST_P(FramesTable, KeepsWhatTheRulesSay) {
  const Case& c = GetParam();
  const Played r = play(c.events, c.choice, c.number);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.left_out, c.left_out);
  EXPECT_EQ(r.found, c.found);
  EXPECT_EQ(r.unconverted, c.unconverted);
}

INSTANTIATE_TEST_SUITE_P(Frames, FramesTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) {
                           return param.param.name;
                         });

// Corner texts and numbers come back from the temporary file as they went in.
TEST(Frames, KeptTrianglesComeBackWhole) {
  struct Keeper final : TestOutput {
    void primitive() override { seen += "P;"; }
    void triangle(const Corner& a, const Corner& b, const Corner& c,
                  std::string_view label) override {
      for (const Corner* k : {&a, &b, &c}) {
        seen += std::string(k->text) + "#" + std::to_string(k->id) + ",";
      }
      seen += std::string(label) + ";";
    }
    // A face's crossing points, let go while the frame waits, are let go
    // when it comes back too: the writer keeps only one face's.
    void forget(std::uint32_t first, std::uint32_t count) override {
      seen += "F" + std::to_string(first) + "+" + std::to_string(count) + ";";
    }
    bool hold() override { return true; }
    bool drop() override { return true; }
    bool release() override { return true; }
    std::string seen;
  } out;
  Frames frames(out, FrameChoice::last, 0);
  ASSERT_TRUE(frames.begin(1));
  ASSERT_TRUE(frames.end());
  ASSERT_FALSE(frames.direct());
  frames.primitive();
  const std::string big(100000, 'z');
  frames.triangle({"1 2 3", 7}, {"", 0}, {big, 4000000000u}, "T1_1_1\r\n");
  frames.forget(5, 3);
  ASSERT_TRUE(frames.finish());
  EXPECT_EQ(out.seen, "P;1 2 3#7,#0," + big + "#4000000000,T1_1_1\r\n;F5+3;");
}

// Every 32-bit frame number, negative ones too, and no other: one past either
// end, or a number that is no whole one, is a problem at its FrameBegin, and
// that frame's geometry lies outside frames.
TEST(FrameNumbers, AreThirtyTwoBitIntegers) {
  const std::string a = " Polygon \"P\" [0 0 0 1 0 0 0 1 0] ";
  const std::string b = " Polygon \"P\" [0 0 2 1 0 2 0 1 2] ";
  const std::string line_a = "0 0 0 1 0 0 0 1 0 T1_1_1\r\n";
  const std::string line_b = "0 0 2 1 0 2 0 1 2 T1_1_1\r\n";
  const auto frames = [&](const std::string& first, const std::string& second) {
    return "FrameBegin " + first + a + "FrameEnd\nFrameBegin " + second + b + "FrameEnd\n";
  };
  struct Numbered {
    const char* name;
    std::string rib;
    FrameChoice choice;
    std::int64_t number;
    std::string out;
    std::vector<std::string> messages;
  };
  const Numbered cases[] = {
      {"negative", frames("-3", "2"), FrameChoice::numbered, -3, line_a, {}},
      {"lowest",
       frames("-2147483648", "2147483647"),
       FrameChoice::numbered,
       -2147483648LL,
       line_a,
       {}},
      {"highest",
       frames("-2147483648", "2147483647"),
       FrameChoice::numbered,
       2147483647,
       line_b,
       {}},
      {"last",
       frames("-2147483648", "1e3"),
       FrameChoice::last,
       0,
       line_b,
       {"trisplit: note: 1 of 2 frames not converted (frame -2147483648); --frame N picks one"}},
      {"past_a_doubles_integers",
       frames("9007199254740993", "2"),
       FrameChoice::numbered,
       2,
       line_a + line_b,
       {"trisplit: t.rib:1:1: FrameBegin: the frame number 9007199254740993 is not a 32-bit "
        "integer (-2147483648 to 2147483647)",
        "trisplit: t.rib:1:61: FrameEnd without FrameBegin"}},
      {"one_past_the_highest",
       frames("2147483648", "2"),
       FrameChoice::numbered,
       2,
       line_a + line_b,
       {"trisplit: t.rib:1:1: FrameBegin: the frame number 2147483648 is not a 32-bit integer "
        "(-2147483648 to 2147483647)",
        "trisplit: t.rib:1:55: FrameEnd without FrameBegin"}},
      {"one_past_the_lowest",
       frames("-2147483649", "2"),
       FrameChoice::numbered,
       2,
       line_a + line_b,
       {"trisplit: t.rib:1:1: FrameBegin: the frame number -2147483649 is not a 32-bit integer "
        "(-2147483648 to 2147483647)",
        "trisplit: t.rib:1:56: FrameEnd without FrameBegin"}},
      {"not_whole",
       frames("1.5", "2"),
       FrameChoice::numbered,
       2,
       line_a + line_b,
       {"trisplit: t.rib:1:1: FrameBegin: argument 1 is not a whole number",
        "trisplit: t.rib:1:48: FrameEnd without FrameBegin"}},
  };
  for (const Numbered& c : cases) {
    SCOPED_TRACE(c.name);
    trisplit::RibOptions options;
    options.read_files = false;
    options.frames = c.choice;
    options.frame = c.number;
    const rib_expect::Result r = rib_expect::run_reader(c.rib, options, "t.rib", {});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.messages, c.messages);
    EXPECT_EQ(r.outcome, c.messages.empty() || c.choice == FrameChoice::last
                             ? trisplit::Outcome::done
                             : trisplit::Outcome::problems);
  }
}

}  // namespace
