// The shortest text of a float is byte for byte std::to_chars's, and nothing
// is written outside the 24 bytes it is given. Every one of the 2^32 floats
// was compared once by hand (`trisplit_numbers_bench check`, minutes); here
// the edge cases and a random sample.
#include "numbers_out.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

float from_bits(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

std::uint32_t to_bits(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// Compares one float; returns false (after one failure message) on a
// difference, so that a broken path reports a few floats, not millions.
bool same_as_to_chars(float f) {
  char want[32];
  const std::to_chars_result r = std::to_chars(want, want + sizeof want, f);
  const std::string expected(want, r.ptr);
  // 8 guard bytes on each side of the 24 the text may use.
  char buffer[40];
  std::memset(buffer, 0x55, sizeof buffer);
  char* out = buffer + 8;
  const std::size_t n = trisplit::float_text(f, out);
  bool ok = n == expected.size() && std::string(out, n) == expected && out[n] == '\0';
  for (int i = 0; i < 8; ++i) ok = ok && buffer[i] == 0x55 && buffer[32 + i] == 0x55;
  if (!ok) {
    ADD_FAILURE() << "bits " << std::hex << to_bits(f) << ": to_chars '" << expected << "', got '"
                  << std::string(out, std::min<std::size_t>(n, 24)) << "' (" << std::dec << n
                  << ")";
  }
  return ok;
}

void expect_all(const std::vector<float>& floats) {
  int failures = 0;
  for (const float f : floats) {
    if (!same_as_to_chars(f) && ++failures == 10) return;
  }
}

TEST(FloatText, EdgeCases) {
  std::vector<float> v;
  auto both_signs = [&v](float f) {
    v.push_back(f);
    v.push_back(-f);
  };
  const float inf = std::numeric_limits<float>::infinity();
  // Zeros, infinities, NaNs (with payloads).
  for (const std::uint32_t b : {0u, 0x7f800000u, 0x7fc00000u, 0x7f800001u, 0x7fffffffu}) {
    both_signs(from_bits(b));
  }
  // Each exponent's first, second, middle and last float: the first of each
  // (a power of two) has an interval reaching less far down; subnormals
  // and the smallest normal, the largest float.
  for (std::uint32_t e = 0; e < 255; ++e) {
    for (const std::uint32_t m : {0u, 1u, 2u, 0x400000u, 0x7ffffeu, 0x7fffffu}) {
      both_signs(from_bits(e << 23 | m));
    }
  }
  // The smallest subnormals, whose shortest texts have one or two digits.
  for (std::uint32_t b = 1; b < 200; ++b) v.push_back(from_bits(b));
  // Powers of ten and their neighbours.
  for (int k = -45; k <= 38; ++k) {
    const auto p = static_cast<float>(std::pow(10.0, k));
    both_signs(p);
    both_signs(std::nextafter(p, 0.0f));
    both_signs(std::nextafter(p, inf));
  }
  // Where fixed notation gives way to scientific, either way: 0.0001 is
  // 1e-04 but 0.00012 fixed, 10000 fixed but 1e+05, 120000 fixed but
  // 1.2e+06; and integers from 2^24 on, written in full in fixed notation.
  for (const float f : {1e-4f,       1.2e-4f,      1.23456789e-4f, 1e-3f,       1e-5f,
                        1.5e-5f,     1e4f,         1e5f,           1.2e5f,      1.2e6f,
                        1.23e7f,     123456789.0f, 1234567936.0f,  16777216.0f, 16777218.0f,
                        33554436.0f, 1e13f,        1.2345678e13f,  1e14f,       1.5e15f}) {
    both_signs(f);
  }
  // Integers, and their halves and quarters.
  for (int i = 0; i <= 2000; ++i) {
    v.push_back(static_cast<float>(i));
    v.push_back(static_cast<float>(i) + 0.5f);
    v.push_back(static_cast<float>(i) / 4);
  }
  for (int i = 1; i < 24; ++i) {
    both_signs(std::ldexp(1.0f, i) - 1);
    both_signs(std::ldexp(1.0f, i) - 0.5f);
  }
  // Binary fractions of few bits at every common exponent: their decimal
  // texts end in 5, so many lie exactly halfway between the two nearest
  // shortest candidates (2.06640625: 2.0664062, not ...63).
  for (std::uint32_t e = 100; e < 160; ++e) {
    for (std::uint32_t m = 0; m < (1u << 23); m += 1u << 13) v.push_back(from_bits(e << 23 | m));
  }
  expect_all(v);
}

TEST(FloatText, RandomSample) {
  std::mt19937_64 random(28);
  std::vector<float> v;
  // Any bit pattern.
  for (int i = 0; i < 1000000; ++i) v.push_back(from_bits(static_cast<std::uint32_t>(random())));
  // Coordinates as scenes have them, and any size.
  std::uniform_real_distribution<double> plain(-2000, 2000);
  std::uniform_int_distribution<int> exponent(-160, 116);  // within the float range
  for (int i = 0; i < 500000; ++i) {
    v.push_back(static_cast<float>(plain(random)));
    v.push_back(static_cast<float>(std::ldexp(plain(random), exponent(random))));
  }
  expect_all(v);
}

}  // namespace
