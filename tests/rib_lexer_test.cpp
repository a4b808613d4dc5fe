// The RIB tokenizer: a table of inputs and the token streams they give, each
// fed whole, a byte at a time and in random splits, which must all agree; a
// simple whole-input model that random inputs are checked against; and long
// tokens fed byte by byte. Binary tokens are written by rib_encode.hpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "rib/geometry.hpp"
#include "rib/lexer.hpp"
#include "rib_encode.hpp"

namespace trisplit::rib {
namespace {

using namespace std::string_literals;

// ---------------------------------------------------------------------------
// Rendering: one item per token or problem, separated by blanks.
//   N:Polygon@1:1   a name        #:-1.5@1:9   a number
//   S"P"@1:9        a string (\\ \" and bytes outside 0x20-0x7E as \xHH)
//   [@1:13 ]@1:20   brackets      !<unterminated string>@2:1   a problem

std::string at_text(Position at) {
  return "@" + std::to_string(at.line) + ":" + std::to_string(at.column);
}

// Renders any byte string as quoted printable ASCII. A byte outside 0x20-0x7E takes exactly two
// hex digits, so "\x018" can be read back without doubt as the byte 0x01 followed by the character
// 8.
std::string escaped(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    // Plain char may be signed. Without the cast the byte 0xC3 would be negative and print through
    // %02X as FFFFFFC3 instead of C3.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7E) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Turns a token into the text the tables compare. For brackets the text itself is not printed, so
// a wrong one is marked "(bad text)", which makes the comparison with the expected stream fail.
std::string render(const Token& t) {
  switch (t.kind) {
    case TokenKind::name:
      return "N:" + std::string(t.text) + at_text(t.at);
    case TokenKind::number:
      return "#:" + std::string(t.text) + at_text(t.at);
    case TokenKind::string:
      return "S" + escaped(t.text) + at_text(t.at);
    case TokenKind::open:
      return "[" + at_text(t.at) + (t.text == "[" ? "" : "(bad text)");
    case TokenKind::close:
      return "]" + at_text(t.at) + (t.text == "]" ? "" : "(bad text)");
  }
  // Reached only by a kind outside the five cases; the "?" then shows up as a mismatch.
  return "?";
}

// Where each line starts in `input`: CR LF, CR and LF each end one line.
std::vector<std::size_t> line_starts(std::string_view input) {
  std::vector<std::size_t> starts{0, 0};  // lines count from 1
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Steps onto the LF of a CR LF, so that the pair adds one start, the one after the LF, and not
    // two.
    if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') ++i;
    if (input[i] == '\r' || input[i] == '\n') starts.push_back(i + 1);
  }
  return starts;
}

// Records what the lexer hands over, and checks the views as they come: a
// name, number, bracket or escape-free string that lies wholly in the block
// being fed, with the bytes that decide where it ends, must be a view into
// that block.
class Recorder : public TokenSink {
 public:
  // The recorder keeps a view of the input, not a copy, so the input must outlive it. The line
  // starts are worked out once here and later turn a token's line and column back into an offset.
  explicit Recorder(std::string_view input) : input_(input), starts_(line_starts(input)) {}

  void token(const Token& t) override {
    if (!out.empty()) out += ' ';
    // The text is copied into `out` during the call, because the token's view may point into a
    // block that lex() frees right after the feed.
    out += render(t);
    // Without a block there is nothing to compare against: that holds during finish(), and
    // throughout a run with the view checks off.
    if (block_ != nullptr) check_view(t);
  }
  void problem(Position at, std::string_view message) override {
    if (!out.empty()) out += ' ';
    out += "!<" + std::string(message) + ">" + at_text(at);
  }

  // Tells the recorder which bytes of the input the block at `data` holds: those from `offset` to
  // `offset + size`. A null `data` turns the view check off.
  void set_block(const char* data, std::size_t offset, std::size_t size) {
    block_ = data;
    block_offset_ = offset;
    block_size_ = size;
  }

  std::string out;
  std::vector<std::string> view_faults;

 private:
  // Finds the token's bytes in the input from its position, works out how far past them the lexer
  // had to look, and demands a view only when that whole stretch lies in the current block.
  // Otherwise the lexer had to gather the text from several blocks, and any pointer will do.
  void check_view(const Token& t) {
    // A line past the table would index out of range. Such a position is left to the comparison of
    // the rendered streams.
    if (t.at.line >= starts_.size()) return;
    // Lines and columns both count from 1. In "a\r\nb" the name at 2:1 gives 3 + 1 - 1, offset 3.
    const std::size_t off = starts_[t.at.line] + t.at.column - 1;
    std::size_t first = off;  // the token's first byte as written
    std::size_t decided = 0;  // how far the lexer must have looked to hand it over
    switch (t.kind) {
      case TokenKind::name:
        // A name is known to end once the byte after it has been seen, hence the one extra byte.
        decided = off + t.text.size() + 1;
        break;
      case TokenKind::number:
        // The longest look ahead is an e, a sign and the byte after them. This is the worst case
        // for all numbers: "12 " in a block of three bytes would need five, so it is simply not
        // checked there.
        decided = off + t.text.size() + 3;  // 1e+x: 1 ends at the x
        break;
      case TokenKind::open:
      case TokenKind::close:
        decided = off + 1;
        break;
      case TokenKind::string: {
        first = off + 1;
        // The raw bytes after the opening quote are compared with the token's text. If they are
        // equal up to a closing quote, with no backslash among them, the string was written
        // without escapes and can be handed over as it stands.
        const std::string_view raw = input_.substr(first);
        if (raw.size() <= t.text.size() || raw.substr(0, t.text.size()) != t.text ||
            raw[t.text.size()] != '"' ||
            raw.substr(0, t.text.size()).find('\\') != std::string_view::npos) {
          return;  // it had escapes: it cannot be a view
        }
        // The closing quote must be in the block too. An empty string is checked as well: its view
        // must point at the byte just after the opening quote.
        decided = first + t.text.size() + 1;
        break;
      }
    }
    // For a string, `off` is the opening quote, so a string whose quote came in an earlier block
    // is left out even if all its text is in this one.
    if (off < block_offset_ || decided > block_offset_ + block_size_) return;
    // Equal contents are not enough here: the pointer must be the very place in the block. With `x
    // "P" ` fed whole, the string stands at offset 2, its text at 3, so the view must begin at
    // block_ + 3.
    if (t.text.data() != block_ + (first - block_offset_)) {
      // Faults are collected, not reported at once, so that check_splits() can say how the input
      // was fed when one appears.
      view_faults.push_back(render(t) + " is not a view into its block");
    }
  }

  std::string_view input_;
  std::vector<std::size_t> starts_;
  const char* block_ = nullptr;
  std::size_t block_offset_ = 0;
  std::size_t block_size_ = 0;
};

// What one run of the lexer gave. lex() fills the fields by order, so a new field must keep in
// step with its return statement.
struct Lexed {
  std::string out;
  Position end;  // position() after finish()
  std::vector<std::string> view_faults;
};

// Feeds `input` in blocks of the sizes given (which add up to its size), each
// block in a fresh allocation freed after its feed, then finishes. Views are
// checked unless `views` is false: the check finds tokens by lines that bytes
// inside binary tokens would seem to end.
Lexed lex(std::string_view input, const std::vector<std::size_t>& sizes, bool views = true) {
  // Declared before the lexer that reports to it, so it is also destroyed after it.
  Recorder rec(input);
  Lexer lexer(rec);
  std::size_t offset = 0;
  for (std::size_t size : sizes) {
    // An allocation per block means that a lexer keeping a pointer past feed() reads freed memory,
    // which a memory checker reports. An empty block still gets a pointer that is not null, since
    // null stands for no block in the recorder.
    std::unique_ptr<char[]> block(new char[size + 1]);
    std::copy(input.begin() + static_cast<std::ptrdiff_t>(offset),
              input.begin() + static_cast<std::ptrdiff_t>(offset + size), block.get());
    if (views) rec.set_block(block.get(), offset, size);
    lexer.feed(block.get(), size);
    // Cleared before the block is freed at the end of the loop body, so that tokens handed over by
    // finish() are not measured against memory that is gone.
    rec.set_block(nullptr, 0, 0);
    offset += size;
  }
  lexer.finish();
  // The position is read after finish(), so runs that split the input differently can be compared
  // on where they end.
  return {rec.out, lexer.position(), rec.view_faults};
}

// One block, also for an empty input: the list then holds a single 0 and the lexer is fed once
// with no bytes.
std::vector<std::size_t> whole(std::string_view input) {
  return {input.size()};
}

// Parentheses matter: this is input.size() elements of value 1, where braces would make a list of
// two numbers. An empty input gives no blocks, so the lexer goes straight to finish().
std::vector<std::size_t> bytes(std::string_view input) {
  return std::vector<std::size_t>(input.size(), 1);
}

// Random block sizes, mostly small, some empty, now and then large.
std::vector<std::size_t> random_split(std::string_view input, std::mt19937& rng) {
  std::vector<std::size_t> sizes;
  std::size_t left = input.size();
  // An empty block leaves `left` as it was, so a pass may make no progress. With one pick in eight
  // being empty, the loop still comes to its end.
  while (left > 0) {
    std::size_t size;
    // One pick in eight gives an empty block, five in eight give 1 to 4 bytes and two in eight
    // give 1 to 64. The remainder of the raw generator output is used, and that output is fixed by
    // the standard, so a seed gives the same splits on every platform.
    const unsigned pick = rng() % 8;
    if (pick == 0) {
      size = 0;
    } else if (pick < 6) {
      size = 1 + rng() % 4;
    } else {
      size = 1 + rng() % 64;
    }
    // Cuts the last block to what is left, which keeps the sizes adding up to the input's size, as
    // lex() needs.
    size = std::min(size, left);
    sizes.push_back(size);
    left -= size;
  }
  // Half of the splits end with an empty block, so that a feed of nothing just before finish() is
  // tried as well.
  if (rng() % 2 == 0) sizes.push_back(0);
  return sizes;
}

std::string show(std::string_view input) {
  return "input " + escaped(input);
}

// Whole, byte by byte and 20 random splits must all give `expected`, end at
// the same position, and hand over views where they can; and so must the
// input with blanks after it, unless `pad` is false (they would complete a
// binary token the end cuts).
void check_splits(std::string_view input, const std::string& expected, bool views = true,
                  bool pad = true) {
  // The whole feed is the reference for the end position. The tables give no end position
  // themselves, so the other runs are held to this one.
  const Lexed first = lex(input, whole(input), views);
  EXPECT_EQ(first.out, expected) << show(input) << " fed whole";
  // Calling front() on an empty vector would be undefined, but gtest evaluates the streamed
  // message only when the assertion fails, and then there is at least one fault.
  EXPECT_TRUE(first.view_faults.empty()) << show(input) << ": " << first.view_faults.front();
  auto same = [&](const Lexed& run, const std::string& how) {
    EXPECT_EQ(run.out, expected) << show(input) << " fed " << how;
    EXPECT_EQ(run.end.line, first.end.line) << show(input) << " fed " << how;
    EXPECT_EQ(run.end.column, first.end.column) << show(input) << " fed " << how;
    EXPECT_TRUE(run.view_faults.empty())
        << show(input) << " fed " << how << ": " << run.view_faults.front();
  };
  same(lex(input, bytes(input), views), "byte by byte");
  // Blanks after the end change no token, and give the fast paths room.
  if (pad) {
    // The padding also brings the view check to tokens at the end. "42" fed whole is not checked,
    // as its deciding bytes would reach offset 5 of a 2-byte block; with 24 blanks after it, it
    // is.
    const std::string padded = std::string(input) + std::string(24, ' ');
    // The end position is not compared for this run, since the blanks move it.
    const Lexed blanks = lex(padded, whole(padded), views);
    EXPECT_EQ(blanks.out, expected) << show(input) << " fed whole with blanks after";
    EXPECT_TRUE(blanks.view_faults.empty()) << show(input) << ": " << blanks.view_faults.front();
  }
  // Seeded afresh for each input, so a failing round gives the same split again whatever other
  // cases run before it.
  std::mt19937 rng(12345);
  for (int round = 0; round < 20; ++round) {
    same(lex(input, random_split(input, rng), views), "in random split " + std::to_string(round));
  }
}

// One row of a table. Both sides are std::string, so an input can hold zero bytes if it is built
// with its length.
struct Case {
  std::string input;
  std::string expected;
};

// Runs check_splits() on each row. The trace names the row's input in any failure inside it, and a
// failure does not stop the rows after it.
void check_table(const std::vector<Case>& cases, bool views = true, bool pad = true) {
  for (const Case& c : cases) {
    SCOPED_TRACE(show(c.input));
    check_splits(c.input, c.expected, views, pad);
  }
}

// ---------------------------------------------------------------------------
// The table.

TEST(RibLexer, EmptyAndBlankInputs) {
  // There are no tokens to compare here, so the end positions carry the test. "\n\r\n\r" is LF, CR
  // LF, CR: three line ends, however the blocks cut the pair.
  check_table({
      {"", ""},
      {" ", ""},
      {" \t \t", ""},
      {"\n\r\n\r", ""},
  });
}

// A name starts with a letter or underscore and runs over letters, digits and underscores, so any
// other byte ends it and no blank is needed. The words inf, nan and Infinity are names too: no
// number can start with a letter.
TEST(RibLexer, Names) {
  check_table({
      {"Polygon", "N:Polygon@1:1"},
      {"Polygon PointsPolygons", "N:Polygon@1:1 N:PointsPolygons@1:9"},
      {"_ _a a_1 A9_z", "N:_@1:1 N:_a@1:3 N:a_1@1:6 N:A9_z@1:10"},
      {"polygon Polygon", "N:polygon@1:1 N:Polygon@1:9"},  // case-sensitive
      {"inf nan Infinity", "N:inf@1:1 N:nan@1:5 N:Infinity@1:9"},
      {"\tSphere\t", "N:Sphere@1:2"},
      {"a[b]c", "N:a@1:1 [@1:2 N:b@1:3 ]@1:4 N:c@1:5"},
      {"x\"s\"y", "N:x@1:1 S\"s\"@1:2 N:y@1:5"},
  });
}

// An ASCII number is handed over as it was written, not normalised: 007 keeps its zeros, +2 its
// sign and 5. its dot. Binary numbers differ, since their text has to be made.
TEST(RibLexer, NumberForms) {
  check_table({
      {"0", "#:0@1:1"},
      {"42", "#:42@1:1"},
      {"-1", "#:-1@1:1"},
      {"+2", "#:+2@1:1"},
      {".5", "#:.5@1:1"},
      {"-.5", "#:-.5@1:1"},
      {"+.25", "#:+.25@1:1"},
      {"5.", "#:5.@1:1"},
      {"-5.", "#:-5.@1:1"},
      {"1.25", "#:1.25@1:1"},
      {"1e3", "#:1e3@1:1"},
      {"1E3", "#:1E3@1:1"},
      {"1e-3", "#:1e-3@1:1"},
      {"1e+3", "#:1e+3@1:1"},
      {"2.5E+10", "#:2.5E+10@1:1"},
      {"5.e2", "#:5.e2@1:1"},
      {".5e-2", "#:.5e-2@1:1"},
      {"-0.000001", "#:-0.000001@1:1"},
      {"007", "#:007@1:1"},
      {"0.123456 -1.5 2", "#:0.123456@1:1 #:-1.5@1:10 #:2@1:15"},
      {"1 2\t3", "#:1@1:1 #:2@1:3 #:3@1:5"},
  });
}

// The hard rows are those where the lexer must take bytes back. In "1e+x" the e and the + could
// begin an exponent until the x is seen; then the number is just 1, the e is lexed anew as a name
// at 1:2, the + is a problem at 1:3 and x a name at 1:4. Split feeds must reach the same result
// with those bytes in separate blocks.
TEST(RibLexer, LongestNumberRule) {
  check_table({
      // A number ends where a longer one cannot go on.
      {"1Polygon", "#:1@1:1 N:Polygon@1:2"},
      {"1.2.3", "#:1.2@1:1 #:.3@1:4"},
      {"1..2", "#:1.@1:1 #:.2@1:3"},
      {"1-2", "#:1@1:1 #:-2@1:2"},
      {"1+2", "#:1@1:1 #:+2@1:2"},
      {"1e5e5", "#:1e5@1:1 N:e5@1:4"},
      {"1e5.5", "#:1e5@1:1 #:.5@1:4"},
      {"1e-3-4", "#:1e-3@1:1 #:-4@1:5"},
      {"0x1F", "#:0@1:1 N:x1F@1:2"},
      {"3[", "#:3@1:1 [@1:2"},
      {"]3]", "]@1:1 #:3@1:2 ]@1:3"},
      {"2\"s\"", "#:2@1:1 S\"s\"@1:2"},
      {"2#c", "#:2@1:1"},
      // An e that no digit follows is no part of the number.
      {"1e", "#:1@1:1 N:e@1:2"},
      {"1E", "#:1@1:1 N:E@1:2"},
      {"1ex", "#:1@1:1 N:ex@1:2"},
      {"1e_2", "#:1@1:1 N:e_2@1:2"},
      {"1e ", "#:1@1:1 N:e@1:2"},
      {"2.e", "#:2.@1:1 N:e@1:3"},
      {"1e+", "#:1@1:1 N:e@1:2 !<unexpected character '+'>@1:3"},
      {"1e-", "#:1@1:1 N:e@1:2 !<unexpected character '-'>@1:3"},
      {"1e+x", "#:1@1:1 N:e@1:2 !<unexpected character '+'>@1:3 N:x@1:4"},
      {"1e+ 2", "#:1@1:1 N:e@1:2 !<unexpected character '+'>@1:3 #:2@1:5"},
      {"1e+.5", "#:1@1:1 N:e@1:2 #:+.5@1:3"},
      {"1e-.", "#:1@1:1 N:e@1:2 !<unexpected character '-'>@1:3 !<unexpected character '.'>@1:4"},
      {"1e--2", "#:1@1:1 N:e@1:2 !<unexpected character '-'>@1:3 #:-2@1:4"},
      {"1e+e", "#:1@1:1 N:e@1:2 !<unexpected character '+'>@1:3 N:e@1:4"},
      {"1e\n", "#:1@1:1 N:e@1:2"},
      {"1e+\r\n2", "#:1@1:1 N:e@1:2 !<unexpected character '+'>@1:3 #:2@2:1"},
      // A lone sign or dot starts no token: a problem, and lexing goes on
      // with the next byte.
      {"+", "!<unexpected character '+'>@1:1"},
      {"-", "!<unexpected character '-'>@1:1"},
      {".", "!<unexpected character '.'>@1:1"},
      {"+ 1", "!<unexpected character '+'>@1:1 #:1@1:3"},
      {"+.", "!<unexpected character '+'>@1:1 !<unexpected character '.'>@1:2"},
      {"-.x", "!<unexpected character '-'>@1:1 !<unexpected character '.'>@1:2 N:x@1:3"},
      {"+-1", "!<unexpected character '+'>@1:1 #:-1@1:2"},
      {"--.5", "!<unexpected character '-'>@1:1 #:-.5@1:2"},
      {"..5", "!<unexpected character '.'>@1:1 #:.5@1:2"},
      {".e5", "!<unexpected character '.'>@1:1 N:e5@1:2"},
      {"-e", "!<unexpected character '-'>@1:1 N:e@1:2"},
      {"+[", "!<unexpected character '+'>@1:1 [@1:2"},
  });
}

TEST(RibLexer, Brackets) {
  check_table({
      {"[]", "[@1:1 ]@1:2"},
      {"[[ ]]", "[@1:1 [@1:2 ]@1:4 ]@1:5"},
      {"]", "]@1:1"},  // array structure is not the lexer's business
      {"Polygon \"P\" [0 0 0 1 0 0 1 1 0]",
       "N:Polygon@1:1 S\"P\"@1:9 [@1:13 #:0@1:14 #:0@1:16 #:0@1:18 #:1@1:20 #:0@1:22 "
       "#:0@1:24 #:1@1:26 #:1@1:28 #:0@1:30 ]@1:31"},
  });
}

// A string's position is that of its opening quote, and columns count bytes, not characters. In
// the row with C3 A9 the quote is at 1, those two bytes at 5 and 6, the closing quote at 7, and so
// x at 9.
TEST(RibLexer, Strings) {
  check_table({
      {"\"P\"", "S\"P\"@1:1"},
      {"\"\"", "S\"\"@1:1"},
      {"\"a b\tc\"", "S\"a b\\x09c\"@1:1"},
      {"\"#not a comment\"", "S\"#not a comment\"@1:1"},
      {"\"[1 2]\"", "S\"[1 2]\"@1:1"},
      {"\"a\"\"b\"", "S\"a\"@1:1 S\"b\"@1:4"},
      {"\"caf\xC3\xA9\" x", "S\"caf\\xC3\\xA9\"@1:1 N:x@1:9"},  // high bytes are ordinary
      {"\"\x01\x7F\" x", "S\"\\x01\\x7F\"@1:1 N:x@1:6"},
      {"\"P\" \"N\"", "S\"P\"@1:1 S\"N\"@1:5"},
  });
}

// Octal values wrap: \501 is 5*64 + 0*8 + 1 = 321, and 321 - 256 = 65, the letter A. The digits
// stop at three or at the first byte that is no octal digit, so \18 is the byte 1 followed by the
// character 8. In the row "\1\" the last quote is escaped, so the string has no end.
TEST(RibLexer, StringEscapes) {
  check_table({
      {"\"\\n\\r\\t\\b\\f\"", "S\"\\x0A\\x0D\\x09\\x08\\x0C\"@1:1"},
      {"\"a\\\\b\"", "S\"a\\\\b\"@1:1"},
      {"\"a\\\"b\" x", "S\"a\\\"b\"@1:1 N:x@1:8"},
      {"\"\\q\\z\\N\\x\"", "S\"qzNx\"@1:1"},  // unknown escapes give the byte
      {"\"\\'\\?\\ \"", "S\"'? \"@1:1"},
      {"\"\\\xE9\"", "S\"\\xE9\"@1:1"},
      // Octal: one to three digits, taken mod 256.
      {"\"\\101\"", "S\"A\"@1:1"},
      {"\"\\0\"", "S\"\\x00\"@1:1"},
      {"\"\\7\"", "S\"\\x07\"@1:1"},
      {"\"\\12\"", "S\"\\x0A\"@1:1"},
      {"\"\\1012\"", "S\"A2\"@1:1"},
      {"\"\\18\"", "S\"\\x018\"@1:1"},
      {"\"\\09\"", "S\"\\x009\"@1:1"},
      {"\"\\0000\"", "S\"\\x000\"@1:1"},
      {"\"\\377\"", "S\"\\xFF\"@1:1"},
      {"\"\\400\"", "S\"\\x00\"@1:1"},
      {"\"\\777\"", "S\"\\xFF\"@1:1"},
      {"\"\\501\"", "S\"A\"@1:1"},
      {"\"\\1\\2\"", "S\"\\x01\\x02\"@1:1"},
      {"\"\\1\\\"", "!<unterminated string>@1:1"},
      {"\"\\12\" y", "S\"\\x0A\"@1:1 N:y@1:7"},
      {"\"a\\101\\x\\\\\"", "S\"aAx\\\\\"@1:1"},
      // A backslash and a line end: the string goes on on the next line.
      {"\"ab\\\ncd\" x", "S\"abcd\"@1:1 N:x@2:5"},
      {"\"ab\\\r\ncd\" x", "S\"abcd\"@1:1 N:x@2:5"},
      {"\"ab\\\rcd\" x", "S\"abcd\"@1:1 N:x@2:5"},
      {"\"ab\\\r\rcd\" x", "S\"ab\\x0Dcd\"@1:1 N:x@3:5"},  // the second line end is kept
      {"\"ab\\\n\ncd\" x", "S\"ab\\x0Acd\"@1:1 N:x@3:5"},
      {"\"\\\n\\\r\n\\\r\" z", "S\"\"@1:1 N:z@4:3"},
      {"\"a\\\n\"", "S\"a\"@1:1"},
      {"\"a\\\r\"", "S\"a\"@1:1"},
      {"\"\\1\\\n2\"", "S\"\\x012\"@1:1"},   // a line continuation ends an octal escape
      {"\"\\\\\n\"", "S\"\\\\\\x0A\"@1:1"},  // an escaped backslash continues nothing
  });
}

// Line ends inside a string are its bytes, as written, and later positions
// count them.
TEST(RibLexer, StringsHoldLineEnds) {
  // Two things are checked together: the bytes in the text and the line count after it. In
  // `"a\r\n"b"` the quote at 2:1 closes the string, b is a name at 2:2, and the quote at 2:3 opens
  // a string that nothing closes.
  check_table({
      {"\"a\nb\" x", "S\"a\\x0Ab\"@1:1 N:x@2:4"},
      {"\"a\r\nb\" x", "S\"a\\x0D\\x0Ab\"@1:1 N:x@2:4"},
      {"\"a\rb\" x", "S\"a\\x0Db\"@1:1 N:x@2:4"},
      {"\"a\n\rb\" x", "S\"a\\x0A\\x0Db\"@1:1 N:x@3:4"},
      {"\"\n\r\n\r\" x", "S\"\\x0A\\x0D\\x0A\\x0D\"@1:1 N:x@4:3"},
      {"\"a\r\n\"b\"", "S\"a\\x0D\\x0A\"@1:1 N:b@2:2 !<unterminated string>@2:3"},
      {"a \"b\n\"c\"", "N:a@1:1 S\"b\\x0A\"@1:3 N:c@2:2 !<unterminated string>@2:3"},
      {"Procedural \"RunProgram\" [\"gen\" \"-n 4\n-s\"]\n@",
       "N:Procedural@1:1 S\"RunProgram\"@1:12 [@1:25 S\"gen\"@1:26 S\"-n 4\\x0A-s\"@1:32 ]@2:4 "
       "!<unexpected character '@'>@3:1"},
      // With escapes before or after the line end.
      {"  \"a\\101\n1\" y", "S\"aA\\x0A1\"@1:3 N:y@2:4"},
      {"\"\\1\r\n2\"", "S\"\\x01\\x0D\\x0A2\"@1:1"},
      {"\"\\\"\n\"", "S\"\\\"\\x0A\"@1:1"},
      {"\"a\n\\tb\" x", "S\"a\\x0A\\x09b\"@1:1 N:x@2:6"},
  });
}

// Only the end of the input leaves a string unterminated: a problem at its
// opening quote.
TEST(RibLexer, UnterminatedStrings) {
  // The rows stop in the different states a string can be in: plain text, after a backslash, after
  // one, two or three octal digits, and after an escaped CR, CR LF or LF. Whatever follows the
  // opening quote belongs to the string, so the x on a later line gives no token.
  check_table({
      {"\"", "!<unterminated string>@1:1"},
      {"\"abc", "!<unterminated string>@1:1"},
      {"x \"abc def", "N:x@1:1 !<unterminated string>@1:3"},
      {"\"abc\nx", "!<unterminated string>@1:1"},
      {"\"abc\r\nx\r", "!<unterminated string>@1:1"},
      {"\"\n", "!<unterminated string>@1:1"},
      {"\"abc\\", "!<unterminated string>@1:1"},
      {"\"abc\\1", "!<unterminated string>@1:1"},
      {"\"abc\\12", "!<unterminated string>@1:1"},
      {"\"abc\\123", "!<unterminated string>@1:1"},
      {"\"abc\\\r", "!<unterminated string>@1:1"},
      {"\"abc\\\r\n", "!<unterminated string>@1:1"},
      {"\"abc\\\n", "!<unterminated string>@1:1"},
      {"\n \"\xFF", "!<unterminated string>@2:2"},
  });
}

// A comment stops before its line end, which is then counted as usual. Bytes that would be
// problems elsewhere pass silently inside it, and a # directly after a number or a bracket ends
// that token like any other byte.
TEST(RibLexer, Comments) {
  check_table({
      {"# a comment", ""},
      {"##RenderMan RIB\nversion 3.03", "N:version@2:1 #:3.03@2:9"},
      {"#\n#\r\n#\rx", "N:x@4:1"},
      {"a#b\nc", "N:a@1:1 N:c@2:1"},
      {"1#2", "#:1@1:1"},
      {"[#]\n]", "[@1:1 ]@2:1"},
      {"# \"not a string\n\"s\"", "S\"s\"@2:1"},
      {"# \x80\xFF binary is fine here\nx", "N:x@2:1"},
      {"# \x01\x7F{}\n+1", "#:+1@2:1"},
      {"#", ""},
      {"x #", "N:x@1:1"},
      {"Polygon # \"P\" [1]\r\n\"P\"", "N:Polygon@1:1 S\"P\"@2:1"},
  });
}

TEST(RibLexer, LineEnds) {
  check_table({
      {"a\nb", "N:a@1:1 N:b@2:1"},
      {"a\r\nb", "N:a@1:1 N:b@2:1"},
      {"a\rb", "N:a@1:1 N:b@2:1"},
      {"a\n\nb", "N:a@1:1 N:b@3:1"},
      {"a\r\rb", "N:a@1:1 N:b@3:1"},
      {"a\r\n\r\nb", "N:a@1:1 N:b@3:1"},
      {"a\n\rb", "N:a@1:1 N:b@3:1"},  // LF then a lone CR: two line ends
      {"a\r\n\nb", "N:a@1:1 N:b@3:1"},
      {"a\r\r\nb", "N:a@1:1 N:b@3:1"},
      {"a\rb\nc\r\nd\n\re", "N:a@1:1 N:b@2:1 N:c@3:1 N:d@4:1 N:e@6:1"},
      {"  a\n   b\r\n    c\r     d", "N:a@1:3 N:b@2:4 N:c@3:5 N:d@4:6"},
      {"1\r2\n3\r\n4", "#:1@1:1 #:2@2:1 #:3@3:1 #:4@4:1"},
      {"x\r\n\t[ 1 ]", "N:x@1:1 [@2:2 #:1@2:4 ]@2:6"},
      {"Polygon \"P\" [\r\n0 0 0\r\n1 0 0\r\n1 1 0\r\n]\r\n",
       "N:Polygon@1:1 S\"P\"@1:9 [@1:13 #:0@2:1 #:0@2:3 #:0@2:5 #:1@3:1 #:0@3:3 #:0@3:5 "
       "#:1@4:1 #:1@4:3 #:0@4:5 ]@5:1"},
  });
}

// Printable bytes are named by their character, the others below 0x80 by their hex value. The row
// with a zero byte gives its length, as the literal would otherwise end at the zero, and "1\x7F"
// stands apart from "2" because the hex escape would take the 2 as a further digit.
TEST(RibLexer, StrayBytes) {
  check_table({
      {"{", "!<unexpected character '{'>@1:1"},
      {"a{b", "N:a@1:1 !<unexpected character '{'>@1:2 N:b@1:3"},
      {"'x'", "!<unexpected character '''>@1:1 N:x@1:2 !<unexpected character '''>@1:3"},
      {"\\", "!<unexpected character '\\'>@1:1"},
      {"(1,2)",
       "!<unexpected character '('>@1:1 #:1@1:2 !<unexpected character ','>@1:3 #:2@1:4 "
       "!<unexpected character ')'>@1:5"},
      {"~!@$%^&*=|;:<>?/`}",
       "!<unexpected character '~'>@1:1 !<unexpected character '!'>@1:2 "
       "!<unexpected character '@'>@1:3 !<unexpected character '$'>@1:4 "
       "!<unexpected character '%'>@1:5 !<unexpected character '^'>@1:6 "
       "!<unexpected character '&'>@1:7 !<unexpected character '*'>@1:8 "
       "!<unexpected character '='>@1:9 !<unexpected character '|'>@1:10 "
       "!<unexpected character ';'>@1:11 !<unexpected character ':'>@1:12 "
       "!<unexpected character '<'>@1:13 !<unexpected character '>'>@1:14 "
       "!<unexpected character '?'>@1:15 !<unexpected character '/'>@1:16 "
       "!<unexpected character '`'>@1:17 !<unexpected character '}'>@1:18"},
      {"\x01", "!<unexpected byte 0x01>@1:1"},
      {std::string("a\0b", 3), "N:a@1:1 !<unexpected byte 0x00>@1:2 N:b@1:3"},
      {"\x0B\x0C", "!<unexpected byte 0x0B>@1:1 !<unexpected byte 0x0C>@1:2"},
      {"\x1B\x1F\x7F",
       "!<unexpected byte 0x1B>@1:1 !<unexpected byte 0x1F>@1:2 !<unexpected byte 0x7F>@1:3"},
      {"1\x7F"
       "2",
       "#:1@1:1 !<unexpected byte 0x7F>@1:2 #:2@1:3"},
      {"\n  {", "!<unexpected character '{'>@2:3"},
  });
}

// ---------------------------------------------------------------------------
// Binary tokens.

namespace enc = rib_encode;

// Both messages lack a position, which each row adds. They are turned into std::string first,
// since two C strings cannot be joined with +.
constexpr const char* kCut = "!<the input ends inside a binary token>";
constexpr const char* kNoString = "!<a binary definition needs a string token>";

// Binary tables: views are not checked (see lex()).
void check_binary_table(const std::vector<Case>& cases, bool pad = true) {
  check_table(cases, false, pad);
}

// The second argument is the width in bytes, and the rows reach the limits of the widths, such as
// -128 and 127 for one byte. 16777217 is 2^24 + 1, which a float cannot hold: made by way of a
// float, the text would be 16777216.
TEST(RibLexer, BinaryIntegers) {
  check_binary_table({
      {enc::integer(0, 1), "#:0@1:1"},
      {enc::integer(-1, 1), "#:-1@1:1"},
      {enc::integer(127, 1), "#:127@1:1"},
      {enc::integer(-128, 1), "#:-128@1:1"},
      {enc::integer(300, 2), "#:300@1:1"},
      {enc::integer(-32768, 2), "#:-32768@1:1"},
      {enc::integer(-2, 2), "#:-2@1:1"},
      {enc::integer(8388607, 3), "#:8388607@1:1"},
      {enc::integer(-8388608, 3), "#:-8388608@1:1"},
      {enc::integer(2147483647, 4), "#:2147483647@1:1"},
      {enc::integer(-2147483648, 4), "#:-2147483648@1:1"},
      // Past 2^24 an integer keeps every digit: it may be a vertex index.
      {enc::integer(16777217, 4), "#:16777217@1:1"},
      {enc::integer(5, 4), "#:5@1:1"},
  });
}

// The third argument is how many of the bytes are fraction, so the integer is divided by 256 for
// each: 384 / 256 = 1.5, and 1 / 65536 = 1.5258789e-05. Unlike whole integers, these results are
// rounded to a float before they become text.
TEST(RibLexer, BinaryFixedPoint) {
  check_binary_table({
      {enc::integer(384, 2, 1), "#:1.5@1:1"},
      {enc::integer(-1, 1, 1), "#:-0.00390625@1:1"},
      {enc::integer(1, 1, 1), "#:0.00390625@1:1"},
      {enc::integer(1, 1, 2), "#:1.5258789e-05@1:1"},
      {enc::integer(123456789, 4, 2), "#:1883.8011@1:1"},
      {enc::integer(-5, 3, 3), "#:-2.9802322e-07@1:1"},
      // 2147483647 / 2^24 is 127.99999994: the nearest float is 128.
      {enc::integer(2147483647, 4, 3), "#:128@1:1"},
      {enc::integer(-2147483648, 4, 3), "#:-128@1:1"},
      {enc::integer(0, 4, 3), "#:0@1:1"},
  });
}

// The text is the shortest that reads back as the same float, so 1e6 becomes 1e+06, which is
// shorter than its plain digits, while 16777216 stays plain. After a number that is not finite,
// lexing goes on behind the whole token: x follows five bytes and stands at 1:6.
TEST(RibLexer, BinaryFloats) {
  const float inf = std::numeric_limits<float>::infinity();
  check_binary_table({
      {enc::single(0.5f), "#:0.5@1:1"},
      {enc::single(0.1f), "#:0.1@1:1"},
      {enc::single(-0.0f), "#:-0@1:1"},
      {enc::single(1e-45f), "#:1e-45@1:1"},  // the least subnormal
      {enc::single(3.4028235e38f), "#:3.4028235e+38@1:1"},
      {enc::single(1e6f), "#:1e+06@1:1"},
      {enc::single(16777216.0f), "#:16777216@1:1"},
      // A double is rounded to float once, as a renderer takes it.
      {enc::dbl(0.1), "#:0.1@1:1"},
      {enc::dbl(1.0 / 3.0), "#:0.33333334@1:1"},
      {enc::dbl(-2.5), "#:-2.5@1:1"},
      {enc::dbl(16777217.0), "#:16777216@1:1"},
      {enc::dbl(1e-300), "#:0@1:1"},
      // No text for what is not a finite float: the request is skipped.
      {enc::single(inf), "!<a binary number is not a finite 32-bit float>@1:1"},
      {enc::single(-inf) + "x", "!<a binary number is not a finite 32-bit float>@1:1 N:x@1:6"},
      {enc::single(std::numeric_limits<float>::quiet_NaN()),
       "!<a binary number is not a finite 32-bit float>@1:1"},
      {enc::dbl(1e300), "!<a binary number is not a finite 32-bit float>@1:1"},
      {enc::dbl(std::numeric_limits<double>::quiet_NaN()) + " 1",
       "!<a binary number is not a finite 32-bit float>@1:1 #:1@1:11"},
  });
}

TEST(RibLexer, BinaryStrings) {
  std::vector<Case> cases;
  const std::string sixteen = "0123456789abcdef";
  // Sizes 0 to 15 fit in the code byte itself. With size 3 the code is at column 1, the text at 2
  // to 4 and the x at 5, which is size + 2.
  for (std::size_t size = 0; size < 16; ++size) {
    const std::string s = sixteen.substr(0, size);
    cases.push_back(
        {enc::short_string(s) + "x", "S\"" + s + "\"@1:1 N:x@1:" + std::to_string(size + 2)});
  }
  // Here a length field of 1 to 4 bytes follows the code. With 2 such bytes and 16 of text the
  // token takes 19 bytes, so x stands at column 20, which is bytes + 18.
  for (int bytes = 1; bytes <= 4; ++bytes) {
    cases.push_back(
        {enc::long_string("", bytes) + "x", "S\"\"@1:1 N:x@1:" + std::to_string(bytes + 2)});
    cases.push_back({enc::long_string(sixteen, bytes) + "x",
                     "S\"" + sixteen + "\"@1:1 N:x@1:" + std::to_string(bytes + 18)});
  }
  const std::string long_text(300, 'L');
  cases.push_back({enc::long_string(long_text, 2) + "1", "S\"" + long_text + "\"@1:1 #:1@1:304"});
  // Taken as they are: no escapes, and any byte, line ends too.
  cases.push_back(
      {enc::str("a\\n\"\x80\n\r\xFF") + "x", "S\"a\\\\n\\\"\\x80\\x0A\\x0D\\xFF\"@1:1 N:x@1:10"});
  // The length is passed because a C string would end at the zero and give an empty string.
  cases.push_back({enc::str(std::string("\0", 1)), "S\"\\x00\"@1:1"});
  check_binary_table(cases);
}

// The second argument is the width of the count, 1 if left out. With a one-byte count the first
// number stands at column 3 and the next ones 4 columns apart. The closing bracket carries the
// array's own position, so positions in the stream can go backwards. An infinity gives a problem
// in its place and the numbers after it still come.
TEST(RibLexer, BinaryFloatArrays) {
  check_binary_table({
      {enc::floats({}), "[@1:1 ]@1:1"},
      {enc::floats({}, 4) + "x", "[@1:1 ]@1:1 N:x@1:6"},
      // Each number stands at its first byte; the brackets at the array's.
      {enc::floats({1.0f, 2.5f, -3.0f}), "[@1:1 #:1@1:3 #:2.5@1:7 #:-3@1:11 ]@1:1"},
      {enc::floats({0.1f, 7.0f}, 2), "[@1:1 #:0.1@1:4 #:7@1:8 ]@1:1"},
      {enc::floats({0.1f, 7.0f}, 3), "[@1:1 #:0.1@1:5 #:7@1:9 ]@1:1"},
      {enc::floats({0.1f, 7.0f}, 4) + "]", "[@1:1 #:0.1@1:6 #:7@1:10 ]@1:1 ]@1:14"},
      {"P" + enc::floats({-0.0f}) + "[1]", "N:P@1:1 [@1:2 #:-0@1:4 ]@1:2 [@1:8 #:1@1:9 ]@1:10"},
      {enc::floats({1.0f, std::numeric_limits<float>::infinity(), 2.0f}),
       "[@1:1 #:1@1:3 !<a binary number is not a finite 32-bit float>@1:7 #:2@1:11 ]@1:1"},
  });
  // Past a block: a count of 1000 in two bytes.
  std::vector<float> many;
  std::string expected = "[@1:1";
  for (int k = 0; k < 1000; ++k) {
    // Quarters are exact in a float, so the expected text can be put together from k / 4 and a
    // fixed ending: k = 5 gives 1 and .25. Up to 249.75 no value has a shorter form with an
    // exponent.
    many.push_back(static_cast<float>(k) / 4);
    expected += " #:" + std::to_string(k / 4) +
                (k % 4 == 0   ? ""
                 : k % 4 == 1 ? ".25"
                 : k % 4 == 2 ? ".5"
                              : ".75");
    // The code takes one byte and the count two, so number 0 is at column 4, and number 5 at 4 +
    // 20 = 24.
    expected += "@1:" + std::to_string(4 + 4 * k);
  }
  check_binary_table({{enc::floats(many, 2), expected + " ]@1:1"}});
}

// Defining code 1 as Polygon takes 10 bytes: the definition code, the number, the string's code
// and 7 letters. So the request after it is at 1:11. Strings share one table whichever width their
// number is written in. When no string token follows, only the definition code and its number are
// passed, and the next byte is lexed as if it stood alone.
TEST(RibLexer, BinaryDefinitions) {
  check_binary_table({
      // A definition hands over nothing; the code then stands for the name.
      {enc::define_request(1, "Polygon"), ""},
      {enc::define_request(1, "Polygon") + enc::request(1), "N:Polygon@1:11"},
      {enc::define_request(0, "A") + enc::define_request(255, "B") + enc::request(255) +
           enc::request(0) + enc::request(255),
       "N:B@1:9 N:A@1:11 N:B@1:13"},
      // A later definition replaces an earlier one.
      {enc::define_request(9, "Sphere") + enc::request(9) + enc::define_request(9, "Color") +
           enc::request(9),
       "N:Sphere@1:10 N:Color@1:20"},
      // Any string token names it, a long one too, and its bytes are taken as
      // they are.
      {enc::define_request(2, "") + enc::request(2), "N:@1:4"},
      {enc::byte(0xCC) + enc::byte(3) + enc::long_string("WorldBegin", 2) + enc::request(3),
       "N:WorldBegin@1:16"},
      {enc::define_request(4, "two words") + enc::request(4), "N:two words@1:13"},
      // Strings by number, in one byte or two.
      {enc::define_string(5, "Cs") + enc::string_ref(5), "S\"Cs\"@1:6"},
      {enc::define_string(0, "a") + enc::define_string(0, "b") + enc::string_ref(0), "S\"b\"@1:9"},
      {enc::define_string(0x1234, "P", 2) + enc::string_ref(0x1234, 2) + enc::string_ref(0x1234, 2),
       "S\"P\"@1:6 S\"P\"@1:9"},
      {enc::define_string(7, "short", 2) + enc::string_ref(7) + enc::string_ref(7, 2),
       "S\"short\"@1:10 S\"short\"@1:12"},
      {enc::define_string(8, std::string(20, 'z')) + enc::string_ref(8),
       "S\"" + std::string(20, 'z') + "\"@1:25"},
      {enc::define_string(3, "") + "[" + enc::string_ref(3) + "]", "[@1:4 S\"\"@1:5 ]@1:7"},
      // Undefined: an empty name and a problem; a string's problem alone.
      {enc::request(7), "N:@1:1 !<binary request code 7 is not defined>@1:1"},
      {enc::request(200) + enc::single(1.0f) + "[2]",
       "N:@1:1 !<binary request code 200 is not defined>@1:1 #:1@1:3 [@1:8 #:2@1:9 ]@1:10"},
      {enc::define_request(1, "A") + enc::request(2),
       "N:@1:5 !<binary request code 2 is not defined>@1:5"},
      {"x " + enc::string_ref(9) + " 1", "N:x@1:1 !<binary string 9 is not defined>@1:3 #:1@1:6"},
      {enc::string_ref(0x1234, 2), "!<binary string 4660 is not defined>@1:1"},
      // A string defined by number is no request code, nor the other way.
      {enc::define_string(1, "P") + enc::request(1) + enc::define_request(2, "Q") +
           enc::string_ref(2),
       "N:@1:5 !<binary request code 1 is not defined>@1:5 "
       "!<binary string 2 is not defined>@1:11"},
      // A definition needs a binary string: without one, a problem, and the
      // byte that is none is lexed again.
      {enc::byte(0xCC) + enc::byte(1) + "P", std::string(kNoString) + "@1:1 N:P@1:3"},
      {enc::byte(0xCC) + enc::byte(1) + "\"P\"", std::string(kNoString) + "@1:1 S\"P\"@1:3"},
      {enc::byte(0xCC) + enc::byte(1) + enc::single(2.0f), std::string(kNoString) + "@1:1 #:2@1:3"},
      {enc::byte(0xCD) + enc::byte(5) + enc::define_request(1, "A") + enc::request(1),
       std::string(kNoString) + "@1:1 N:A@1:7"},
      {enc::byte(0xCE) + enc::byte(0) + enc::byte(5) + " x",
       std::string(kNoString) + "@1:1 N:x@1:5"},
      {enc::byte(0xCC) + enc::byte(1) + "\n" + enc::request(1),
       std::string(kNoString) + "@1:1 N:@2:1 !<binary request code 1 is not defined>@2:1"},
  });
}

TEST(RibLexer, BinaryReservedCodes) {
  std::vector<Case> cases;
  auto hex = [](int c) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", c);
    return std::string(text);
  };
  // Goes over the codes from 0xA7 up, leaving out 0xC8 to 0xD0, which have a meaning. The 1 after
  // each code must come out as a number at 1:2, which shows that just one byte was passed.
  for (int c = 0xA7; c <= 0xFF; ++c) {
    if (c >= 0xC8 && c <= 0xD0) continue;
    // The code's size is unknown: reading goes on at the next byte.
    cases.push_back({std::string(1, static_cast<char>(c)) + "1",
                     "!<reserved binary code " + hex(c) + ">@1:1 #:1@1:2"});
  }
  cases.push_back(
      {"\xFF\xFF", "!<reserved binary code 0xFF>@1:1 !<reserved binary code 0xFF>@1:2"});
  cases.push_back({"\xE0" + enc::str("s"), "!<reserved binary code 0xE0>@1:1 S\"s\"@1:2"});
  check_binary_table(cases);
}

// Every prefix of a token, but the whole: a problem at its first byte, and
// nothing after.
TEST(RibLexer, BinaryTokensCutByTheEnd) {
  // One or more tokens of each binary form, with various widths. Definitions are cut inside their
  // string token as well as before it, and the problem must still stand at the definition's first
  // byte.
  const std::vector<std::string> tokens = {
      enc::integer(1, 1),
      enc::integer(-1, 2, 1),
      enc::integer(70000, 3, 2),
      enc::integer(-7, 4, 3),
      enc::short_string("abc"),
      enc::short_string("0123456789abcde"),
      enc::long_string("abc", 1),
      enc::long_string("abc", 2),
      enc::long_string("ab", 3),
      enc::long_string("", 4),
      enc::single(1.5f),
      enc::dbl(1.5),
      enc::request(1),
      enc::floats({1.0f, 2.0f}, 1),
      enc::floats({3.0f}, 2),
      enc::floats({}, 3),
      enc::floats({4.0f}, 4),
      enc::define_request(1, "Polygon"),
      enc::byte(0xCC) + enc::byte(1) + enc::long_string("Polygon", 3),
      enc::define_string(2, "P"),
      enc::define_string(300, "Cs", 2),
      enc::define_string(2, std::string(17, 's')),
      enc::string_ref(2),
      enc::string_ref(2, 2),
  };
  std::vector<Case> cases;
  for (const std::string& token : tokens) {
    // Starts at 1, as a prefix of no bytes is no token, and stops short of the full size. The "x\n
    // " in front puts the cut token at 2:2, so its position is not simply the start of the input.
    for (std::size_t size = 1; size < token.size(); ++size) {
      cases.push_back({"x\n " + token.substr(0, size), "N:x@1:1 " + std::string(kCut) + "@2:2"});
    }
  }
  // A length or count bigger than the input is a cut too.
  cases.push_back(
      {enc::byte(0xA3) + enc::big_endian(0xFFFFFFFF, 4) + "abc", std::string(kCut) + "@1:1"});
  // The count claims over four billion floats and one follows. Not even the opening bracket may
  // come out, so the lexer has to know that an array is complete before it hands over any of it.
  cases.push_back({enc::byte(0xCB) + enc::big_endian(0xFFFFFFFF, 4) + enc::single(1.0f).substr(1),
                   std::string(kCut) + "@1:1"});
  // No padding here: a one-byte integer cut after its code would take the first blank, 0x20, as
  // its value and come out as 32.
  check_binary_table(cases, false);
}

// Binary tokens among ASCII ones, with blanks between them or none.
TEST(RibLexer, BinaryMixedWithAscii) {
  // A binary code ends a name or a number like any byte that cannot continue it, and "1e" before
  // one falls back to 1 and the name e. Inside a quoted string or a comment the same bytes mean
  // nothing special. Arrays may stand inside ASCII brackets, where both pairs are reported.
  check_binary_table({
      {"Polygon" + enc::str("P") + "[" + enc::single(0.5f) + " 1 " + enc::integer(2, 1) + "]",
       "N:Polygon@1:1 S\"P\"@1:8 [@1:10 #:0.5@1:11 #:1@1:17 #:2@1:19 ]@1:21"},
      {"Polygon " + enc::str("P") + " [ " + enc::single(0.5f) + " ]",
       "N:Polygon@1:1 S\"P\"@1:9 [@1:12 #:0.5@1:14 ]@1:20"},
      {"a" + enc::str("b") + "c", "N:a@1:1 S\"b\"@1:2 N:c@1:4"},
      {"12" + enc::integer(3, 1) + "4", "#:12@1:1 #:3@1:3 #:4@1:5"},
      {"1.5" + enc::single(2.0f) + ".5", "#:1.5@1:1 #:2@1:4 #:.5@1:9"},
      {"1e" + enc::integer(3, 1), "#:1@1:1 N:e@1:2 #:3@1:3"},
      {"1e+" + enc::integer(3, 1), "#:1@1:1 N:e@1:2 !<unexpected character '+'>@1:3 #:3@1:4"},
      {"-" + enc::integer(3, 1), "!<unexpected character '-'>@1:1 #:3@1:2"},
      {"." + enc::integer(3, 1), "!<unexpected character '.'>@1:1 #:3@1:2"},
      {"\"s\"" + enc::str("t") + "\"u\"", "S\"s\"@1:1 S\"t\"@1:4 S\"u\"@1:6"},
      {enc::integer(1, 1) + "#" + enc::integer(2, 1) + "\n" + enc::integer(3, 1),
       "#:1@1:1 #:3@2:1"},
      {"\"abc\n" + enc::integer(3, 1) + "\"", "S\"abc\\x0A\\x80\\x03\"@1:1"},  // string bytes
      {"\"caf\xC3\xA9\"" + enc::str("\xC3\xA9"),
       "S\"caf\\xC3\\xA9\"@1:1 S\"\\xC3\\xA9\"@1:8"},  // high bytes in a quoted string
      {enc::define_request(1, "Color") + "\r\n" + enc::request(1) + " 1 " + enc::single(0.25f) +
           enc::integer(0, 1) + "\nColor [" + enc::floats({1, 0, 0}) + "]",
       "N:Color@2:1 #:1@2:4 #:0.25@2:6 #:0@2:11 N:Color@3:1 [@3:7 [@3:8 #:1@3:10 #:0@3:14 "
       "#:0@3:18 ]@3:8 ]@3:22"},
  });
}

// Line ends: bytes 0x0A and 0x0D inside a binary token end no line; a # comment
// runs to the line end whatever its bytes, none of them a code.
TEST(RibLexer, BinaryTokensAndLineEnds) {
  check_binary_table({
      {enc::integer(10, 1) + "x", "#:10@1:1 N:x@1:3"},
      {enc::integer(13, 1) + "\nx", "#:13@1:1 N:x@2:1"},
      {enc::integer(0x0D0A, 2) + "x", "#:3338@1:1 N:x@1:4"},
      {"\r" + enc::integer(10, 1) + "x", "#:10@2:1 N:x@2:3"},
      {"\r\n" + enc::integer(10, 1) + "\n", "#:10@2:1"},
      {enc::str("\n\r\n") + "x\ry", "S\"\\x0A\\x0D\\x0A\"@1:1 N:x@1:5 N:y@2:1"},
      {enc::long_string("0123456789", 1) + "x", "S\"0123456789\"@1:1 N:x@1:13"},  // length 0x0A
      {"# \xA0\xCC\x01\n" + enc::str("s"), "S\"s\"@2:1"},
      {"# " + enc::define_request(1, "A") + "\n" + enc::request(1),
       "N:@2:1 !<binary request code 1 is not defined>@2:1"},
      {"#\x81\rx", "N:x@2:1"},
      {enc::define_string(10, "\n") + "#" + enc::string_ref(10) + "\n" + enc::string_ref(10),
       "S\"\\x0A\"@3:1"},
  });
}

// Every whole single from -100000 to 100000, and a few others, has the text
// the reader writes for a computed point: the shortest that reads back.
TEST(RibLexer, BinaryWholeNumbersHaveTheirShortestTexts) {
  std::vector<float> values;
  for (int n = -100000; n <= 100000; ++n) values.push_back(static_cast<float>(n));
  for (const float f : {0.5f, -0.0f, 123456.0f, 16777216.0f, 1e10f, -99999.5f}) values.push_back(f);
  std::string input;
  for (const float f : values) input += enc::single(f);
  // Keeps just the texts, without positions or view checks. The text is copied because its view
  // need not last beyond the call, and any problem fails the test at once.
  struct Texts : TokenSink {
    std::vector<std::string> got;
    void token(const Token& t) override { got.emplace_back(t.text); }
    void problem(Position, std::string_view message) override { ADD_FAILURE() << message; }
  } sink;
  Lexer lexer(sink);
  lexer.feed(input.data(), input.size());
  lexer.finish();
  // The sizes must agree before the loop indexes `got` by the positions in `values`.
  ASSERT_EQ(sink.got.size(), values.size());
  for (std::size_t k = 0; k < values.size(); ++k) {
    char text[32];
    // format_number() gives the length of what it wrote, and the string is built from that length,
    // so nothing relies on a closing zero in the buffer.
    const std::size_t size = format_number(values[k], text);
    ASSERT_EQ(sink.got[k], std::string(text, size)) << values[k];
  }
}

// Definitions hold for the rest of the input, across feeds.
TEST(RibLexer, BinaryDefinitionsLastTheInput) {
  // The recorder's input can be empty here because no block is ever set, so the view check that
  // would use it does not run.
  Recorder rec("");
  Lexer lexer(rec);
  const std::string def = enc::define_request(1, "Sphere") + enc::define_string(2, "P");
  lexer.feed(def.data(), def.size());
  const std::string text(1000, ' ');
  for (int k = 0; k < 100; ++k) lexer.feed(text.data(), text.size());
  const std::string use = enc::request(1) + enc::string_ref(2);
  lexer.feed(use.data(), use.size());
  lexer.finish();
  // The two definitions take 9 and 4 bytes and the blanks 100000, so the request is at column
  // 100014. It takes two bytes, which puts the string at 100016.
  EXPECT_EQ(rec.out, "N:Sphere@1:100014 S\"P\"@1:100016");
}

// Random splits use blocks of at most 64 bytes, so a run of 300 spans at least five of them. The
// long number takes 300 + 1 + 300 + 2 + 300 = 903 bytes, and with a blank after it the 1 stands at
// 905. In the e+x row the lexer has to give back the e and the + after a long run of digits.
TEST(RibLexer, TokensLongerThanABlock) {
  const std::string name(300, 'n');
  const std::string digits(300, '7');
  const std::string text(300, 's');
  check_table({
      {name + " " + name, "N:" + name + "@1:1 N:" + name + "@1:302"},
      {digits + "." + digits + "e-" + digits + " 1",
       "#:" + digits + "." + digits + "e-" + digits + "@1:1 #:1@1:905"},
      {digits + "e+x",
       "#:" + digits + "@1:1 N:e@1:301 !<unexpected character '+'>@1:302 N:x@1:303"},
      {"\"" + text + "\" x", "S\"" + text + "\"@1:1 N:x@1:304"},
      {"\"" + text + "\\101" + text + "\"", "S\"" + text + "A" + text + "\"@1:1"},
      {"\"" + text + "\\\r\n" + text + "\" x", "S\"" + text + text + "\"@1:1 N:x@2:303"},
      {"\"" + text, "!<unterminated string>@1:1"},
      {"#" + text + "\n" + name, "N:" + name + "@2:1"},
  });
}

TEST(RibLexer, PositionIsWhereTheNextByteStands) {
  Recorder rec("");
  Lexer lexer(rec);
  EXPECT_EQ(lexer.position().line, 1u);
  EXPECT_EQ(lexer.position().column, 1u);
  lexer.feed("ab c", 4);
  EXPECT_EQ(lexer.position().line, 1u);
  EXPECT_EQ(lexer.position().column, 5u);
  // The line moves on at the CR itself, without waiting to see whether an LF follows.
  lexer.feed("\r", 1);
  EXPECT_EQ(lexer.position().line, 2u);
  EXPECT_EQ(lexer.position().column, 1u);
  // This LF belongs to the CR of the feed before, so neither the line nor the column may change.
  // The LF fed after it stands alone and ends a line.
  lexer.feed("\n", 1);  // the rest of a CR LF
  EXPECT_EQ(lexer.position().line, 2u);
  EXPECT_EQ(lexer.position().column, 1u);
  lexer.feed("\n", 1);
  EXPECT_EQ(lexer.position().line, 3u);
  EXPECT_EQ(lexer.position().column, 1u);
  lexer.feed("\"x\\\r", 4);
  EXPECT_EQ(lexer.position().line, 4u);
  EXPECT_EQ(lexer.position().column, 1u);
  // The LF completes the line end and counts for nothing. Then y, the quote, the blank and z fill
  // columns 1 to 4, which leaves the next byte at column 5.
  lexer.feed("\ny\" z", 5);
  EXPECT_EQ(lexer.position().line, 4u);
  EXPECT_EQ(lexer.position().column, 5u);
  // z could still have gone on, so it takes finish() to hand it over. The expected stream has it
  // last, at 4:4.
  lexer.finish();
  EXPECT_EQ(rec.out, "N:ab@1:1 N:c@1:4 S\"xy\"@3:1 N:z@4:4");
}

// A CR LF split between blocks ends one line, in each state a CR can leave.
TEST(RibLexer, CrLfSplitBetweenBlocks) {
  // The CR comes after a name, after a backslash in a string, as a string's own byte, at the end
  // of a comment, and after an exponent that is still undecided.
  for (const char* input : {"a\r\nb", "\"s\\\r\nt\" b", "\"s\r\nt\" b", "#c\r\nb", "1e+\r\nb"}) {
    const std::string s(input);
    const std::size_t cr = s.find('\r');
    // The first block ends with the CR and the second starts with the LF.
    const Lexed split = lex(s, {cr + 1, s.size() - cr - 1});
    const Lexed one = lex(s, whole(s));
    EXPECT_EQ(split.out, one.out) << show(s);
    EXPECT_NE(one.out.find("@2:"), std::string::npos) << show(s) << " gave " << one.out;
    EXPECT_EQ(one.out.find("@3:"), std::string::npos) << show(s) << " gave " << one.out;
  }
}

// A token that lies wholly in a block, with the bytes that end it, is handed
// over as a view into that block.
TEST(RibLexer, TokensInsideABlockAreViewsIntoIt) {
  // Counts texts by whether they lie in the fed buffer. This reaches tokens that Recorder leaves
  // out: `.5]` and the LF are four bytes, while its worst case for a number asks for five.
  struct Views : TokenSink {
    const char* begin = nullptr;
    const char* end = nullptr;
    int inside = 0;
    int outside = 0;
    void token(const Token& t) override {
      if (t.text.data() >= begin && t.text.data() + t.text.size() <= end) {
        ++inside;
      } else {
        ++outside;
      }
    }
    void problem(Position, std::string_view) override {}
  } sink;
  Lexer lexer(sink);
  const std::string scene = "Polygon \"P\" [0.5 -1 2e3 .5]\n";
  sink.begin = scene.data();
  sink.end = scene.data() + scene.size();
  lexer.feed(scene.data(), scene.size());
  // Checked before finish(), so all eight tokens must come out of feed() itself: the name, the
  // string, two brackets and four numbers.
  EXPECT_EQ(sink.inside, 8);
  EXPECT_EQ(sink.outside, 0);
  lexer.finish();
  // Checked again in case finish() hands over something more from a buffer of its own.
  EXPECT_EQ(sink.outside, 0);
}

// ---------------------------------------------------------------------------
// A whole-input model of the language, written apart from the lexer, that
// random inputs are checked against.

struct BinaryDefinitions {
  // What earlier definitions in the input set up. Requests and strings are kept apart, so number 1
  // can be defined in one and not in the other. Strings are keyed by number alone, whatever width
  // it was written in.
  std::map<int, std::string> requests;
  std::map<std::uint64_t, std::string> strings;
};

// The binary token at in[i], at `at`: what it gives goes to `add`; returns the
// index after it (the end of the input after a cut).
template <typename Add>
std::size_t model_binary(std::string_view in, std::size_t i, Position at, BinaryDefinitions& defs,
                         Add& add) {
  // The caller makes sure that i is inside the input and in[i] is 0x80 or more. The line is not
  // touched here, so bytes in a token that look like line ends count as columns.
  const std::size_t n = in.size();
  const int c = static_cast<unsigned char>(in[i]);
  // Reads `count` bytes, the most significant first: 01 2C is 1 * 256 + 44 = 300. There is no
  // bounds check, so each caller first makes sure that the bytes are there.
  auto field = [&](std::size_t k, std::size_t count) {
    std::uint64_t v = 0;
    for (std::size_t m = 0; m < count; ++m) v = v * 256 + static_cast<unsigned char>(in[k + m]);
    return v;
  };
  // Rounds to float first and then takes the shortest text for that float. The position is passed
  // in, because the numbers of an array do not stand where the array does.
  auto number = [&](double v, Position p) {
    const auto f = static_cast<float>(v);
    if (!std::isfinite(f)) {
      add("!<a binary number is not a finite 32-bit float>" + at_text(p));
      return;
    }
    char text[32];
    add("#:" + std::string(text, std::to_chars(text, text + 32, f).ptr) + at_text(p));
  };
  auto single = [&](std::size_t k) {
    const auto bits = static_cast<std::uint32_t>(field(k, 4));
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  };
  // The string token at in[k]: 1 and its text and end, 0 when cut, -1 when
  // there is none.
  auto string_at = [&](std::size_t k, std::string& text, std::size_t& end) {
    // No byte left where the string token should begin counts as a cut, not as a missing string,
    // since more input could have supplied one.
    if (k >= n) return 0;
    const int s = static_cast<unsigned char>(in[k]);
    std::size_t from = k + 1;
    std::uint64_t size = 0;
    if (s >= 0x90 && s <= 0x9F) {
      size = static_cast<std::uint64_t>(s - 0x90);
    } else if (s >= 0xA0 && s <= 0xA3) {
      // Codes A0 to A3 have 1 to 4 length bytes; the text starts after them.
      from += static_cast<std::size_t>(s - 0xA0 + 1);
      if (from > n) return 0;
      size = field(k + 1, from - k - 1);
    } else {
      return -1;
    }
    // Compares with what is left instead of adding `size` to `from`, so a huge length cannot wrap
    // around. `from` is at most n here, so the subtraction cannot either.
    if (size > n - from) return 0;
    text = std::string(in.substr(from, size));
    end = from + size;
    return 1;
  };
  auto cut_short = [&] {
    add("!<the input ends inside a binary token>" + at_text(at));
    // Returning the end of the input stops the model's loop, so a cut token is the last item.
    return n;
  };
  // Codes 80 to 8F hold two fields: the low two bits are the width less one, the next two the
  // number of fraction bytes. 0x85 means width 2 and one fraction byte, so 85 01 80 is 384 / 256 =
  // 1.5.
  if (c < 0x90) {
    const std::size_t w = static_cast<std::size_t>(c & 3) + 1;
    if (i + 1 + w > n) return cut_short();
    std::int64_t v = static_cast<std::int64_t>(field(i + 1, w));
    // Two's complement by hand: with one byte, 255 is at least 128 and becomes 255 - 256 = -1. 64
    // bits leave room for the shift by 32 that four bytes need.
    if (v >= std::int64_t{1} << (8 * w - 1)) v -= std::int64_t{1} << (8 * w);
    const int d = (c >> 2) & 3;
    // Without fraction bytes the integer is printed directly. Sent through number() it would be
    // rounded to a float and lose digits past 2^24.
    if (d == 0) {
      add("#:" + std::to_string(v) + at_text(at));
    } else {
      // A 32-bit integer is exact in a double, and so is its division by a power of two, so the
      // one rounding is the one to float in number().
      number(static_cast<double>(v) / std::pow(256.0, d), at);
    }
    return i + 1 + w;
  }
  if (c <= 0xA3) {
    std::string text;
    std::size_t end = 0;
    // Only a cut needs a test: the code is known to be a string code here, so the result cannot be
    // -1.
    if (string_at(i, text, end) == 0) return cut_short();
    add("S" + escaped(text) + at_text(at));
    return end;
  }
  if (c == 0xA4 || c == 0xA5) {
    const std::size_t size = c == 0xA4 ? 4 : 8;
    if (i + 1 + size > n) return cut_short();
    if (c == 0xA4) {
      number(single(i + 1), at);
    } else {
      const std::uint64_t bits = field(i + 1, 8);
      double v;
      std::memcpy(&v, &bits, 8);
      number(v, at);
    }
    return i + 1 + size;
  }
  if (c == 0xA6) {
    if (i + 2 > n) return cut_short();
    const int code = static_cast<unsigned char>(in[i + 1]);
    const auto it = defs.requests.find(code);
    if (it != defs.requests.end()) {
      add("N:" + it->second + at_text(at));
    } else {
      // An undefined request still gives a name, an empty one, and the problem follows it at the
      // same position. The lexer has to match that order.
      add("N:" + at_text(at));
      add("!<binary request code " + std::to_string(code) + " is not defined>" + at_text(at));
    }
    return i + 2;
  }
  if (c >= 0xC8 && c <= 0xCB) {
    const std::size_t w = static_cast<std::size_t>(c & 3) + 1;
    if (i + 1 + w > n) return cut_short();
    const std::uint64_t count = field(i + 1, w);
    const std::size_t from = i + 1 + w;
    // Dividing the bytes left by 4 avoids a multiplication that a large count could overflow. The
    // test stands before the opening bracket is added, so a cut array gives the problem and
    // nothing else.
    if (count > (n - from) / 4) return cut_short();
    add("[" + at_text(at));
    for (std::size_t k = 0; k < count; ++k) {
      // The numbers follow the code and the w count bytes. For an array at column 1 with w = 1,
      // number 0 is at column 3 and number 1 at column 7.
      number(single(from + 4 * k),
             Position{at.line, at.column + static_cast<std::uint32_t>(1 + w + 4 * k)});
    }
    add("]" + at_text(at));
    return from + 4 * count;
  }
  if (c >= 0xCC && c <= 0xCE) {
    // CC and CD are followed by one byte of number, CE by two.
    const std::size_t w = c == 0xCC ? 1 : static_cast<std::size_t>(c - 0xCD) + 1;
    std::string text;
    std::size_t end = 0;
    const int got = i + 1 + w < n ? string_at(i + 1 + w, text, end) : 0;
    if (got == 0) return cut_short();
    // There is a byte, but it begins no string token. Returning the index just after the number
    // leaves that byte to be lexed on its own, and nothing is defined.
    if (got < 0) {
      add("!<a binary definition needs a string token>" + at_text(at));
      return i + 1 + w;
    }
    if (c == 0xCC) {
      // Assignment replaces an earlier definition of the same number, where insert() would keep
      // the old one.
      defs.requests[static_cast<unsigned char>(in[i + 1])] = text;
    } else {
      defs.strings[field(i + 1, w)] = text;
    }
    return end;
  }
  if (c == 0xCF || c == 0xD0) {
    const std::size_t w = static_cast<std::size_t>(c - 0xCF) + 1;
    if (i + 1 + w > n) return cut_short();
    const std::uint64_t t = field(i + 1, w);
    const auto it = defs.strings.find(t);
    if (it != defs.strings.end()) {
      add("S" + escaped(it->second) + at_text(at));
    } else {
      add("!<binary string " + std::to_string(t) + " is not defined>" + at_text(at));
    }
    return i + 1 + w;
  }
  // What is left are the codes A7 to C7 and D1 to FF. One byte is passed, as nothing tells how
  // long such a token would be.
  char hex[8];
  std::snprintf(hex, sizeof hex, "%02X", c);
  add("!<reserved binary code 0x"s + hex + ">" + at_text(at));
  return i + 1;
}

// Takes the whole input at once and looks ahead freely by index, so it has none of the states a
// lexer fed in blocks must carry over. The items it joins have the same form as those of Recorder,
// so the two results can be compared as strings.
std::string model(std::string_view in) {
  std::string out;
  auto add = [&](const std::string& item) {
    if (!out.empty()) out += ' ';
    out += item;
  };
  const std::size_t n = in.size();
  // Past the end this gives -1, which no test for a character matches. The code below can
  // therefore look ahead without checking the length first.
  auto byte = [&](std::size_t k) -> int { return k < n ? static_cast<unsigned char>(in[k]) : -1; };
  auto digit = [&](std::size_t k) { return byte(k) >= '0' && byte(k) <= '9'; };
  auto alpha = [&](std::size_t k) {
    const int c = byte(k);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  };
  BinaryDefinitions defs;
  std::uint32_t line = 1;
  std::size_t line_start = 0;
  // Uses the line and line start as they are when it is called, so a token's position has to be
  // taken before line_end() moves them on.
  auto pos = [&](std::size_t k) {
    return Position{line, static_cast<std::uint32_t>(k - line_start + 1)};
  };
  // Passes the line end at k; returns the index after it.
  auto line_end = [&](std::size_t k) {
    // Moves over the CR when an LF follows, so that the pair counts as one line. It also updates
    // the line and its start, so it must be called once for each line end.
    if (byte(k) == '\r' && byte(k + 1) == '\n') ++k;
    ++k;
    ++line;
    line_start = k;
    return k;
  };
  std::size_t i = 0;
  while (i < n) {
    const int c = byte(i);
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (c == '\r' || c == '\n') {
      i = line_end(i);
    } else if (c == '#') {
      while (i < n && byte(i) != '\r' && byte(i) != '\n') ++i;
    } else if (alpha(i)) {
      std::size_t j = i;
      while (alpha(j) || digit(j)) ++j;
      add("N:" + std::string(in.substr(i, j - i)) + at_text(pos(i)));
      i = j;
    } else if (digit(i) || c == '.' || c == '+' || c == '-') {
      std::size_t j = i;
      if (c == '+' || c == '-') ++j;
      bool number = false;
      // Digits before the dot make the number complete, so "5." is one. Without them a digit has
      // to follow the dot.
      if (digit(j)) {
        number = true;
        while (digit(j)) ++j;
        if (byte(j) == '.') {
          ++j;
          while (digit(j)) ++j;
        }
      } else if (byte(j) == '.' && digit(j + 1)) {
        number = true;
        ++j;
        while (digit(j)) ++j;
      }
      // No digit was found, so the sign or dot alone is the problem and just that byte is passed:
      // in "+-1" the + is reported and -1 is then read as a number.
      if (!number) {
        add("!<unexpected character '"s + static_cast<char>(c) + "'>" + at_text(pos(i)));
        ++i;
        continue;
      }
      if (byte(j) == 'e' || byte(j) == 'E') {
        // A second index tries the exponent, and j follows only if a digit is found. For "1e+x" k
        // stops at the x, j stays at 1, and the e starts the next token.
        std::size_t k = j + 1;
        if (byte(k) == '+' || byte(k) == '-') ++k;
        if (digit(k)) {
          while (digit(k)) ++k;
          j = k;
        }
      }
      add("#:" + std::string(in.substr(i, j - i)) + at_text(pos(i)));
      i = j;
    } else if (c == '"') {
      // Kept now, since line ends inside the string change what pos() would give, and both
      // outcomes are reported at the opening quote.
      const Position at = pos(i);
      std::string text;
      std::size_t k = i + 1;
      bool closed = false;
      for (;;) {
        const int d = byte(k);
        if (d < 0) break;  // unterminated
        if (d == '\r' || d == '\n') {
          // Kept as written, and a line ends.
          const std::size_t after = line_end(k);
          // Both bytes of a CR LF go into the text as written, though they count as one line end.
          text += std::string(in.substr(k, after - k));
          k = after;
          continue;
        }
        if (d == '"') {
          closed = true;
          ++k;
          break;
        }
        if (d != '\\') {
          text += static_cast<char>(d);
          ++k;
          continue;
        }
        const int e = byte(k + 1);
        if (e < 0) {
          // A backslash as the last byte: the index goes to the end, so that the outer loop stops
          // after reporting the string.
          k = n;
          break;
        }
        if (e == '\r' || e == '\n') {
          // A continued line adds nothing to the text but still counts as a line.
          k = line_end(k + 1);
        } else if (e >= '0' && e <= '7') {
          unsigned value = 0;
          std::size_t m = k + 1;
          // Takes the bytes at k + 1 to k + 3 at most, so a fourth digit is ordinary text.
          while (m < k + 4 && byte(m) >= '0' && byte(m) <= '7') {
            value = value * 8 + static_cast<unsigned>(byte(m) - '0');
            ++m;
          }
          text += static_cast<char>(value % 256);
          k = m;
        } else {
          // Two parallel lists: a byte found in the first becomes the one at the same place in the
          // second, and any other byte stands for itself. The loop stops at five, so an escaped
          // zero byte is not matched with the end of the list.
          const char* from = "nrtbf";
          const char* to = "\n\r\t\b\f";
          char out_byte = static_cast<char>(e);
          for (int x = 0; x < 5; ++x) {
            if (e == from[x]) out_byte = to[x];
          }
          text += out_byte;
          k += 2;
        }
      }
      if (closed) {
        add("S" + escaped(text) + at_text(at));
      } else {
        add("!<unterminated string>" + at_text(at));
      }
      i = k;
    } else if (c == '[' || c == ']') {
      add(std::string(1, static_cast<char>(c)) + at_text(pos(i)));
      ++i;
    } else if (c >= 0x80) {
      // The model's line and line start stay as they are, so columns after the token simply go on
      // counting its bytes.
      i = model_binary(in, i, pos(i), defs, add);
    } else if (c > 0x20 && c < 0x7F) {
      // Digits, letters, quotes, brackets, signs, dots and # were taken by the branches above, so
      // what comes here is the rest of the printable bytes. Control bytes and 0x7F go to the last
      // branch.
      add("!<unexpected character '"s + static_cast<char>(c) + "'>" + at_text(pos(i)));
      ++i;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%02X", c);
      add("!<unexpected byte 0x"s + hex + ">" + at_text(pos(i)));
      ++i;
    }
  }
  return out;
}

TEST(RibLexer, ModelAgreesWithTheTable) {
  // The model is checked on a few table rows, so that a fault in it shows.
  EXPECT_EQ(model("1e+x"), "#:1@1:1 N:e@1:2 !<unexpected character '+'>@1:3 N:x@1:4");
  EXPECT_EQ(model("\"ab\\\r\ncd\" x"), "S\"abcd\"@1:1 N:x@2:5");
  EXPECT_EQ(model("a\rb\nc\r\nd\n\re"), "N:a@1:1 N:b@2:1 N:c@3:1 N:d@4:1 N:e@6:1");
  EXPECT_EQ(model("\"\\1012\" +.5e"), "S\"A2\"@1:1 #:+.5@1:9 N:e@1:12");
  // The definition takes 10 bytes, the request 2 and the array 2 + 12, so they stand at 1, 11 and
  // 13, and the integer at 27. Its value is -1 with one fraction byte, -1/256.
  EXPECT_EQ(model(rib_encode::define_request(1, "Polygon") + rib_encode::request(1) +
                  rib_encode::floats({1.0f, 2.5f, -3.0f}) + rib_encode::integer(-1, 2, 1)),
            "N:Polygon@1:11 [@1:13 #:1@1:15 #:2.5@1:19 #:-3@1:23 ]@1:13 #:-0.00390625@1:27");
  // The four bytes left are the code, two bytes of length saying 3, and the a: two bytes too few.
  EXPECT_EQ(model("x " + rib_encode::long_string("abc", 2).substr(0, 4)),
            "N:x@1:1 !<the input ends inside a binary token>@1:3");
}

// Random inputs over the bytes that matter, fed in random splits, give what
// the model gives.
TEST(RibLexer, RandomInputsMatchTheModel) {
  // Some pieces are longer than a byte, so that line ends, exponents and escapes turn up more
  // often than chance would bring them.
  const std::string alphabet[] = {
      "0", "1",  "9", ".", "e", "E", "+", "-",    "a",    "_", "\"", "\\", "\r", "\n",  "\r\n",
      " ", "\t", "#", "[", "]", "7", "{", "\x01", "\x7F", "x", "12", ".5", "1e", "\\1", "\\\r\n"};
  // Binary tokens, whole and in pieces, and bytes that begin them.
  namespace enc = rib_encode;
  // A piece that merely begins a token takes its missing bytes from whatever comes next: "\x80"
  // followed by "1" is the integer 49.
  const std::string binary[] = {enc::integer(-2, 1),
                                enc::integer(0x0A0D, 2, 1),
                                enc::single(0.5f),
                                enc::dbl(-0.25),
                                enc::str("a\n"),
                                enc::long_string("x\"", 1),
                                enc::floats({1.0f, 2.0f}),
                                enc::floats({}, 2),
                                enc::request(1),
                                enc::request(2),
                                enc::define_request(1, "Sphere"),
                                enc::define_string(10, "s"),
                                enc::string_ref(10),
                                enc::string_ref(11, 2),
                                "\x80",
                                "\x93",
                                "\xA1\x00",
                                "\xA6",
                                "\xC8\x02",
                                "\xCC",
                                "\xCE\x00",
                                "\xD0",
                                "\xE0"};
  std::mt19937 rng(2024);
  for (int round = 0; round < 10000; ++round) {
    std::string input;
    const int parts = static_cast<int>(rng() % 24);
    // About half the inputs are plain ASCII. The view check runs on those alone, since binary
    // bytes that look like line ends would lead its offsets astray.
    const bool with_binary = rng() % 2 == 0;
    for (int k = 0; k < parts; ++k) {
      input += with_binary && rng() % 3 == 0 ? binary[rng() % std::size(binary)]
                                             : alphabet[rng() % std::size(alphabet)];
    }
    // The model gives no end position, so the split runs below are compared with the whole feed
    // for that.
    const std::string expected = model(input);
    const Lexed one = lex(input, whole(input), !with_binary);
    // ASSERT ends the test at the first mismatch, rather than reporting it again for the splits
    // and rounds that follow.
    ASSERT_EQ(one.out, expected) << show(input) << " fed whole";
    ASSERT_TRUE(one.view_faults.empty()) << show(input) << ": " << one.view_faults.front();
    const Lexed by_byte = lex(input, bytes(input), !with_binary);
    ASSERT_EQ(by_byte.out, expected) << show(input) << " fed byte by byte";
    ASSERT_EQ(by_byte.end.line, one.end.line) << show(input);
    ASSERT_EQ(by_byte.end.column, one.end.column) << show(input);
    for (int split = 0; split < 3; ++split) {
      const Lexed run = lex(input, random_split(input, rng), !with_binary);
      ASSERT_EQ(run.out, expected) << show(input) << " fed in random split";
      ASSERT_EQ(run.end.line, one.end.line) << show(input);
      ASSERT_EQ(run.end.column, one.end.column) << show(input);
      ASSERT_TRUE(run.view_faults.empty()) << show(input) << ": " << run.view_faults.front();
    }
  }
}

// Runs of number bytes of every length, fed whole with room after them (the
// fast path) and in random splits, give what the model gives.
TEST(RibLexer, NumberSoupMatchesTheModel) {
  // There are no quotes, comments or binary codes here, so the view check can stay on throughout.
  // Dots and blanks are listed twice to come up more often.
  const std::string alphabet[] = {"0", "5", "9",  ".", ".", "+",       "-",   "e",    "E",
                                  " ", " ", "\n", "x", "[", "1234567", "0.5", "-1.25"};
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::string input;
    const int parts = static_cast<int>(rng() % 40);
    for (int k = 0; k < parts; ++k) input += alphabet[rng() % std::size(alphabet)];
    if (rng() % 2 == 0) input += std::string(rng() % 40, ' ');  // room for two loads
    const std::string expected = model(input);
    const Lexed one = lex(input, whole(input));
    ASSERT_EQ(one.out, expected) << show(input) << " fed whole";
    ASSERT_TRUE(one.view_faults.empty()) << show(input) << ": " << one.view_faults.front();
    const Lexed run = lex(input, random_split(input, rng));
    ASSERT_EQ(run.out, expected) << show(input) << " fed in random split";
  }
}

// Every byte value, in every state, fed whole and byte by byte: nothing
// crashes, and both agree.
TEST(RibLexer, AnyByteInAnyState) {
  const std::string prefixes[] = {"",         "a",        "1",        "1.",           "1e",
                                  "1e+",      "+",        ".",        "+.",           "\"",
                                  "\"\\",     "\"\\1",    "\"\\12",   "\"\r",         "#",
                                  "\r",       "\x81",     "\xA1",     "\xA6",         "\xC8\x01",
                                  "\xCC\x01", "\xCD\x01", "\xCE\x00", "\xCE\x00\x01", "\xCF"};
  for (const std::string& prefix : prefixes) {
    for (int b = 0; b < 256; ++b) {
      // The "1 " shows where lexing goes on after the byte: the 1 may become part of the token,
      // complete a binary one, or stand as a number that the blank then ends.
      const std::string input = prefix + static_cast<char>(b) + "1 ";
      const std::string expected = model(input);
      // Views are not checked, because many of these inputs hold binary codes.
      ASSERT_EQ(lex(input, whole(input), false).out, expected) << show(input);
      ASSERT_EQ(lex(input, bytes(input), false).out, expected) << show(input);
    }
  }
}

// ---------------------------------------------------------------------------
// Long tokens fed a byte at a time take linear time.

class Counter : public TokenSink {
 public:
  // Keeps the size of the last text and not the text, so the sink adds no copying of its own to
  // the time measured.
  void token(const Token& t) override {
    ++tokens;
    last_size = t.text.size();
  }
  void problem(Position, std::string_view) override { ++problems; }
  std::size_t tokens = 0;
  std::size_t problems = 0;
  std::size_t last_size = 0;
};

TEST(RibLexer, LongTokensFedByteByByte) {
  // 4194304 bytes. Copying or scanning the whole token again at each byte would touch about half
  // the square of that, some 8.8 million million bytes.
  const std::size_t size = 4u << 20;  // quadratic work here would take hours
  // A token as its beginning, the byte repeated `size` times, and the bytes that end it. A
  // text_size of 0 marks the comment, which gives no token.
  struct Long {
    std::string head;
    char fill;
    std::string tail;
    std::size_t text_size;
  };
  // The long fraction has 5 bytes besides the run, two in "1." and three in "e-7", hence size + 5.
  // For the string the quotes do not count.
  const Long cases[] = {
      {"", 'n', " ", size},     {"", '5', " ", size}, {"1.", '5', "e-7 ", size + 5},
      {"\"", 's', "\" ", size}, {"#", 'c', "\n", 0},
  };
  for (const Long& c : cases) {
    Counter counter;
    Lexer lexer(counter);
    const auto started = std::chrono::steady_clock::now();
    for (char h : c.head) lexer.feed(&h, 1);
    // The same one-byte buffer is fed again and again, so the token's text exists nowhere in one
    // piece unless the lexer gathers it.
    for (std::size_t k = 0; k < size; ++k) lexer.feed(&c.fill, 1);
    for (char t : c.tail) lexer.feed(&t, 1);
    lexer.finish();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(counter.problems, 0u);
    EXPECT_EQ(counter.tokens, c.text_size == 0 ? 0u : 1u) << c.head << c.fill;
    if (c.text_size != 0) {
      EXPECT_EQ(counter.last_size, c.text_size) << c.head << c.fill;
    }
    // A wide limit, meant to tell linear from quadratic work and not to measure speed.
    EXPECT_LT(seconds, 20.0) << c.head << c.fill;
  }
}

}  // namespace
}  // namespace trisplit::rib
