// A scene lexed block by block apart from the reader, and its tokens handed
// over later (as the two-thread reader does), reads exactly as the same
// blocks of bytes fed to the reader: the same lines, messages and outcome,
// however the blocks are cut, and wherever the reader stops taking them.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "rib/reader.hpp"
#include "rib/tape.hpp"
#include "rib_convert.hpp"
#include "rib_expect.hpp"

namespace {

using rib_expect::Result;

// Every block in a buffer of its own that is gone once its tokens are
// handed over: a token left pointing into it would be a sanitizer report.
// From block `in_place` on, blocks are lexed as they are fed (as after the
// tokenizing thread hands its work over). `values`: the numbers' values are
// read on the tape, in two blocks of every three, so that requests span
// blocks with values and blocks without.
Result run_lexed(const std::string& rib, const trisplit::RibOptions& options,
                 const std::vector<std::size_t>& cuts, std::size_t in_place, bool values = false) {
  trisplit::StringSink sink;
  Result run{{}, {}, trisplit::Outcome::done};
  trisplit::RibReader reader(sink, "t.rib", options,
                             [&](const std::string& line) { run.messages.push_back(line); });
  trisplit::rib::BlockLexer lexer;
  trisplit::rib::LexedBlock lexed;
  std::vector<std::size_t> ends(cuts);
  ends.push_back(rib.size());
  std::size_t from = 0;
  for (std::size_t k = 0; k < ends.size(); ++k) {
    {
      const std::vector<char> block(rib.begin() + static_cast<std::ptrdiff_t>(from),
                                    rib.begin() + static_cast<std::ptrdiff_t>(ends[k]));
      if (k < in_place) {
        lexer.lex(block.data(), block.size(), lexed, values && k % 3 != 2);
        reader.feed(lexed);
      } else {
        reader.feed(lexer, block.data(), block.size());
      }
    }
    from = ends[k];
  }
  run.outcome = reader.finish_lexed();
  run.out = sink.text;
  return run;
}

struct Case {
  const char* name;
  std::string rib;
  std::uint64_t max_triangles = 0;  // 0: the default limit
};

TEST(TokenTape, LexedApartReadsAsTheBytes) {
  const std::string polygons =
      "WorldBegin # a comment\r\n"
      "Color [1 0.5 0]\rPolygon \"P\" [0 0 0 1 0 0 1 1 0 0 1 0]\n"
      "Translate 1 2 3 Polygon \"P\" [-1.5e1 +2 .5 1. 0 0 1 1 1e-3]\n";
  const std::vector<Case> cases = {
      {"polygons, comments and every line end", polygons + "WorldEnd\n"},
      {"numbers read only by the general parser, moved",
       "WorldBegin Translate 0.1234567890123456789 -1e-320 +7.5E2 Scale 1e-8 2 "
       "1.00000000000000001\n"
       "Polygon \"P\" [12345678901234567890 -0.00000000000000000001 .5 1 0 0 1 1 0]\n"
       "Translate 1e999 0 0 Polygon \"P\" [0 0 0 1 0 0 1 1 0]\nScale 1 1 1"},
      {"the scene ends inside a number's exponent", polygons + "Sphere 1 -1 1 36e"},
      {"the scene ends after a lone sign", polygons + "Sphere 1 -1 1 -"},
      {"the scene ends inside a name", polygons + "WorldEn"},
      {"the scene ends inside a comment", polygons + "# the end"},
      {"the scene ends inside a string", polygons + "Attribute \"identifier\" \"name\" [\"open"},
      {"strings with escapes and a line that goes on",
       "Declare \"a\\101b\" \"uniform float\"\nAttribute \"user\" \"string x\" [\"1\\\n2\\n\"]\n" +
           polygons},
      {"bytes that start no token, and a lone dot", "@ Polygon . \"P\" [0 0 0 1 0 0 1 1 0]\n~"},
      {"binary tokens: a request defined, used, and a float",
       std::string("\xCC\x01\x97Polygon") + "\"P\" [0 0 0 1 0 0 1 1 0]\n\xA6\x01 \"P\" [0 0 0 " +
           std::string("\xA4\x3F\x80\x00\x00", 5) + " 0 0 1 1 0]\n\xA6\x02"},
      {"a binary token cut by the end of the scene", polygons + "\xA5\x01\x02"},
      {"a binary request code cut by the end of the scene", polygons + "\xA6"},
      {"a string over lines, then one left open inside an array",
       "Attribute \"a\" \"b\r\nc\" 1\n" + polygons + "Polygon \"P\" [1 \"x\ny"},
      {"stopped by the triangle limit, then a string left open",
       polygons + polygons + "Sphere 1 -1 1 360\n" + polygons + "Attribute \"open", 3},
      {"stopped by the triangle limit, then a number left open",
       polygons + polygons + polygons + "Sphere 1 -1 1 1.5e+", 2},
      {"stopped by the triangle limit, then faults of every kind",
       polygons + "AttributeBegin ArchiveBegin \"a\" ArchiveEnd " + polygons +
           "@ ] Color [1 \"x\"] Polygon \"P\" [0 0 0 1 0 0 1 1 0] 7\nObjectBegin 1 " +
           "Rotate 1 0 0 0\nPolygon [1 2 \xA5\x01",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trisplit::RibOptions options;
    options.read_files = false;
    if (c.max_triangles != 0) options.max_triangles = c.max_triangles;
    // Whole, a byte at a time, and in random splits.
    std::vector<std::vector<std::size_t>> splits(2);
    for (std::size_t i = 1; i < c.rib.size(); ++i) splits[1].push_back(i);
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> pick(1, c.rib.size() - 1);
    for (int round = 0; round < 40; ++round) {
      std::set<std::size_t> cuts;
      for (std::size_t k = 1 + pick(rng) % 12; k > 0; --k) cuts.insert(pick(rng));
      splits.emplace_back(cuts.begin(), cuts.end());
    }
    // Wherever the blocks are cut, and wherever the reader stops, the same.
    const Result whole = rib_expect::run_reader(c.rib, options, "t.rib", {});
    for (const auto& cuts : splits) {
      const Result bytes = rib_expect::run_reader(c.rib, options, "t.rib", cuts);
      rib_expect::expect_same(bytes, whole, "in blocks against whole");
      rib_expect::expect_same(run_lexed(c.rib, options, cuts, cuts.size() + 1), bytes,
                              "lexed apart against the bytes");
      rib_expect::expect_same(run_lexed(c.rib, options, cuts, cuts.size() / 2), bytes,
                              "lexed apart, then as fed, against the bytes");
      rib_expect::expect_same(run_lexed(c.rib, options, cuts, cuts.size() + 1, true), bytes,
                              "lexed apart with values, against the bytes");
    }
  }
}

// A mesh writer takes the floats of points the scene gave from the values
// read on the tape where it can, and from their texts where the value does
// not tell the float (exactly halfway between two, below the normal
// floats): the same file either way, for every format of floats.
TEST(TokenTape, MeshFormatsTakeTheTapesValues) {
  const std::string rib =
      "WorldBegin\nPolygon \"P\" [0 0 0 1.000000059604644775390625 0 0 1 16777217 0]\n"
      "Polygon \"P\" [1.0000000596046447753906251 -0 2 1e-40 .5 1. 2 3 4]\n"
      "Color [0.25 0.5 1] PointsPolygons [3 3] [0 1 2 2 1 3] \"P\" [0 0 0 1 0 0 1 1 0 "
      "-2.5e3 +7 1.17549435e-38]\nTranslate 1 2 3 Polygon \"P\" [0 0 0 1 0 0 1 1 0]\n"
      "WorldEnd\n";
  for (const trisplit::Format format :
       {trisplit::Format::ply, trisplit::Format::stl, trisplit::Format::glb}) {
    SCOPED_TRACE(static_cast<int>(format));
    const rib_convert::Converted fed = rib_convert::written(rib, format, {});
    EXPECT_TRUE(fed.messages.empty());
    for (const std::size_t block : {std::size_t{5}, std::size_t{23}, rib.size()}) {
      rib_convert::Options lexed;
      lexed.lexed_blocks = block;
      const rib_convert::Converted got = rib_convert::written(rib, format, lexed);
      EXPECT_EQ(got.bytes, fed.bytes) << "in blocks of " << block;
      EXPECT_EQ(got.messages, fed.messages);
    }
  }
}

}  // namespace
