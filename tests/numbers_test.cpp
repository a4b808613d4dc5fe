// The fast readers of number texts give exactly what std::from_chars gives,
// or decline: whatever bytes follow the text, whatever its length.
#include "numbers.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// from_chars's double for the whole of `text` ('+' allowed), or false.
bool reference(const std::string& text, double& out) {
  const char* first = text.c_str();
  if (*first == '+') ++first;
  if (*first == '+' || *first == '-' ? first != text.c_str() : false) return false;
  const auto r = std::from_chars(first, text.c_str() + text.size(), out);
  return r.ec == std::errc() && r.ptr == text.c_str() + text.size();
}

// Checks both readers on `text`, followed in memory by `after`.
void check(const std::string& text, const std::string& after) {
  SCOPED_TRACE("'" + text + "' then '" + after + "'");
  std::string padded = text + after;
  padded.resize(text.size() + 32, '7');
  double want = 0;
  const bool valid = reference(text, want);
  double got = -1;
  if (trisplit::read_plain_decimal(padded.data(), padded.data() + text.size(), got)) {
    ASSERT_TRUE(valid);
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << got << " " << want;
  }
  got = -1;
  if (trisplit::read_padded_decimal(padded.data(), text.size(), got)) {
    ASSERT_TRUE(valid);
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << got << " " << want;
  }
}

TEST(Numbers, ReadExactlyOrDeclined) {
  const char* const texts[] = {
      "0",
      "-0",
      "+5",
      "5.",
      ".5",
      "-.5",
      "0.1",
      "-0.30000000000000004",
      "3.14159",
      "1234567890123456",   // 16 digits, beyond 2^53: declined or exact
      "9007199254740993",   // 2^53 + 1: ties to even
      "9007199254740992",   // 2^53
      "0.000000000000001",  // a power of ten past the table's end for 16 digits
      "123.456e2",
      "1e22",
      "1e23",
      "-1E-22",
      "2.5e+10",
      "1e",
      "1e+",
      "00000000000000000001.5",
      "0.0000000000000000000001",
      "12345678901234567890",
      "1.2.3",
      "--1",
      "+-1",
      "-",
      "+",
      ".",
      "",
      "1x",
      "0x10",
      "inf",
      "nan",
      "1 2",
      "99999999999999999",
      "4503599627370497.5",
      "9.5",                // its 16 places past 2^53: the digits moved right
      "9.007199254740993",  // past 2^53 either way
      "90.07199254740992",  // 2^53 exactly in the 16 places
      "-0.9",
      "1.000000000000000",
      "0.00000000001"};
  for (const char* text : texts) {
    for (const char* after : {"", " ", "5", ".", "e5", "]"}) check(text, after);
  }
}

TEST(Numbers, RandomTextsAgreeWithFromChars) {
  std::mt19937_64 rng(12345);
  const auto below = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
  for (int round = 0; round < 300000; ++round) {
    std::string text;
    const unsigned sign = below(4);
    if (sign == 0) text += '-';
    if (sign == 1) text += '+';
    const unsigned digits = below(20);
    const int dot = below(3) == 0 ? -1 : static_cast<int>(below(digits + 1));
    for (unsigned k = 0; k < digits; ++k) {
      if (static_cast<int>(k) == dot) text += '.';
      text += static_cast<char>('0' + (below(4) == 0 ? 0 : below(10)));
    }
    if (dot == static_cast<int>(digits)) text += '.';
    if (below(10) == 0) {
      text += below(2) == 0 ? 'e' : 'E';
      if (below(2) == 0) text += below(2) == 0 ? '-' : '+';
      for (unsigned k = below(4); k > 0; --k) text += static_cast<char>('0' + below(10));
    }
    check(text, std::string(1, "0123456789 .e]-"[below(15)]));
  }
  // Sixteen digits past 2^53, where a double holds only every other
  // integer: a dot anywhere among them.
  for (int round = 0; round < 100000; ++round) {
    std::string text = std::to_string(9007199254740993ULL + 2 * (rng() % 496400372629503ULL));
    text.insert(below(17), ".");
    check(text, " ");
  }
}

// The float a text rounds to, from the double it rounds to: either the
// float from_chars reads from the text, bit for bit, or declined. Texts at,
// just off and far off the points halfway between two floats, where
// rounding twice would go wrong, and at the ends of the floats' range.
// parse_number of `text` with the readable bytes it needs after it.
double value_of(const std::string& text) {
  const std::string padded = text + std::string(32, ' ');
  return trisplit::parse_number(std::string_view(padded.data(), text.size()));
}

TEST(Numbers, NearestFloatFromTheDouble) {
  std::vector<std::string> texts = {"0",
                                    "-0",
                                    "0.5",
                                    "-3.25",
                                    "1e10",
                                    "16777217",
                                    "0.1",
                                    "1e-30",
                                    "1e-38",
                                    "1e-40",
                                    "1e-50",
                                    "1e39",
                                    "-1e39",
                                    "3.4028234663852886e38",
                                    "3.4028235e38",
                                    "3.40282357e38",
                                    "1.1754943508222875e-38",
                                    "1.17549435e-38",
                                    "33554435",
                                    "33554436"};
  std::mt19937_64 rng(99);
  char buf[128];
  for (int k = 0; k < 20000; ++k) {
    // A midpoint between two neighbouring floats, and texts around it.
    const auto bits = static_cast<std::uint32_t>(rng() % 0x7F000000u) + 0x00800000u;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    const float up = std::nextafter(f, std::numeric_limits<float>::infinity());
    const double mid = (static_cast<double>(f) + static_cast<double>(up)) / 2;
    std::snprintf(buf, sizeof buf, "%.60e", mid);  // exactly the midpoint
    const std::string exact = buf;
    texts.push_back(exact);
    texts.push_back(std::string(exact).insert(exact.find('e'), "1"));  // just above it
    std::snprintf(buf, sizeof buf, "%.17g", std::nextafter(mid, 0.0));
    texts.push_back(buf);
    std::snprintf(buf, sizeof buf, "%.17g", std::nextafter(mid, 1e300));
    texts.push_back(buf);
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(f));
    texts.push_back(buf);
    std::snprintf(buf, sizeof buf, "%.*g", static_cast<int>(1 + rng() % 17),
                  static_cast<double>(rng() % 2000000) / 64.0 - 15000.0);
    texts.push_back(buf);
  }
  std::size_t taken = 0;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    float want = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), want);
    const double d = value_of(text);
    float got = 0;
    if (!trisplit::nearest_float(d, got)) continue;
    ++taken;
    ASSERT_EQ(r.ec, std::errc());
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << got << " " << want;
  }
  // The texts a scene holds are taken, not left to be read again.
  for (const char* text : {"0", "-0", "0.5", "-3.25", "1e10", "3.4028234663852886e38"}) {
    float got = 0;
    EXPECT_TRUE(trisplit::nearest_float(value_of(text), got)) << text;
  }
  EXPECT_GT(taken, texts.size() / 2);
}

}  // namespace
