// Expected messages and results for the RIB reader's tests: how a wanted
// message is matched against the lines the reader reported, and how outcomes
// print when an assertion fails. Shared so every reader test judges messages
// by one rule.
#ifndef TRISPLIT_TESTS_RIB_EXPECT_HPP
#define TRISPLIT_TESTS_RIB_EXPECT_HPP

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <functional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "rib/reader.hpp"

namespace trisplit {
// Outcomes by name in failure messages.
inline void PrintTo(Outcome outcome, std::ostream* os) {
  switch (outcome) {
    case Outcome::done:
      *os << "done";
      return;
    case Outcome::unfinished_point_list:
      *os << "unfinished_point_list";
      return;
    case Outcome::read_failed:
      *os << "read_failed";
      return;
    case Outcome::write_failed:
      *os << "write_failed";
      return;
    case Outcome::problems:
      *os << "problems";
      return;
    case Outcome::missing_frame:
      *os << "missing_frame";
      return;
  }
}
}  // namespace trisplit

namespace rib_expect {

// An expected message. With `words` empty, `head` is the whole line; else the
// line starts with `head` ("trisplit: FILE:LINE:COLUMN: ") and the rest
// contains one of `words` ('|' between alternatives, any case): the wording
// is the reader's own, the position is not.
struct Msg {
  std::string head;
  std::string words;
};

inline std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

inline bool contains_one_of(const std::string& text, const std::string& words) {
  const std::string t = lower(text);
  std::size_t from = 0;
  while (from <= words.size()) {
    std::size_t bar = words.find('|', from);
    if (bar == std::string::npos) bar = words.size();
    const std::string word = lower(words.substr(from, bar - from));
    if (!word.empty() && t.find(word) != std::string::npos) return true;
    from = bar + 1;
  }
  return false;
}

inline std::string listing(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += "    " + line + "\n";
  return all.empty() ? "    (none)\n" : all;
}

inline void expect_messages(const std::vector<std::string>& got, const std::vector<Msg>& want) {
  ASSERT_EQ(got.size(), want.size()) << "messages were:\n" << listing(got);
  for (std::size_t i = 0; i < got.size(); ++i) {
    const Msg& w = want[i];
    if (w.words.empty()) {
      EXPECT_EQ(got[i], w.head) << "message " << i;
      continue;
    }
    EXPECT_EQ(got[i].substr(0, w.head.size()), w.head) << "message " << i << ": " << got[i];
    EXPECT_TRUE(contains_one_of(got[i].substr(std::min(w.head.size(), got[i].size())), w.words))
        << "message " << i << " \"" << got[i] << "\" says none of: " << w.words;
  }
}

// What one run of the reader gave: the triangle lines, the messages in order
// and how it ended.
struct Result {
  std::string out;
  std::vector<std::string> messages;
  trisplit::Outcome outcome;
};

inline void expect_same(const Result& a, const Result& b, const char* how) {
  EXPECT_EQ(a.out, b.out) << how;
  EXPECT_EQ(a.messages, b.messages) << how;
  EXPECT_EQ(a.outcome, b.outcome) << how;
}

// Feeds a scene whole, one byte at a time and in `rounds` random splits (a
// fixed `seed`) through `run`, which is given the offsets to cut at; every
// way must give the same output, messages and outcome. Returns that result.
inline Result run_every_way_with(
    const std::string& rib, int rounds, unsigned seed,
    const std::function<Result(const std::vector<std::size_t>&)>& run) {
  const Result whole = run({});
  std::vector<std::size_t> every_byte;
  for (std::size_t i = 1; i < rib.size(); ++i) every_byte.push_back(i);
  expect_same(run(every_byte), whole, "fed one byte at a time");
  std::mt19937 rng(seed);
  for (int round = 0; round < rounds && rib.size() > 1; ++round) {
    std::set<std::size_t> cuts;
    std::uniform_int_distribution<std::size_t> pick(1, rib.size() - 1);
    const std::size_t count = 1 + pick(rng) % 12;
    for (std::size_t k = 0; k < count; ++k) cuts.insert(pick(rng));
    expect_same(run({cuts.begin(), cuts.end()}), whole, "fed in random splits");
  }
  return whole;
}

// The triangle lines of an output, without their CR LF.
// Feeds `rib` to a reader in pieces cut at `cuts`: its lines, messages and
// outcome. Every message must be one line.
inline Result run_reader(const std::string& rib, const trisplit::RibOptions& options,
                         const std::string& name, const std::vector<std::size_t>& cuts) {
  trisplit::StringSink sink;
  Result run{{}, {}, trisplit::Outcome::done};
  trisplit::RibReader reader(sink, name, options,
                             [&](const std::string& line) { run.messages.push_back(line); });
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    reader.feed(rib.data() + from, cut - from);
    from = cut;
  }
  reader.feed(rib.data() + from, rib.size() - from);
  run.outcome = reader.finish();
  run.out = sink.text;
  for (const std::string& m : run.messages) {
    EXPECT_EQ(m.find_first_of("\r\n"), std::string::npos) << "a message holds a line end: " << m;
  }
  return run;
}

inline std::vector<std::string> split_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < out.size()) {
    const std::size_t end = out.find("\r\n", from);
    if (end == std::string::npos) {
      ADD_FAILURE() << "output does not end in CR LF: " << out.substr(from);
      break;
    }
    lines.push_back(out.substr(from, end - from));
    from = end + 2;
  }
  return lines;
}

}  // namespace rib_expect

#endif  // TRISPLIT_TESTS_RIB_EXPECT_HPP
