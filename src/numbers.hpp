// Number texts read exactly at the speed the RIB reader needs: every point of
// a moved scene is read from its text. Each reader here gives the double
// nearest the text, what std::from_chars gives, or declines and leaves the
// text to it.
#ifndef TRISPLIT_NUMBERS_HPP
#define TRISPLIT_NUMBERS_HPP

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#ifdef __SSE2__
#include <emmintrin.h>
#ifdef __SIZEOF_INT128__
#define TRISPLIT_NUMBERS_WIDE 1
#endif
#endif

namespace trisplit {

#ifdef __SSE2__
// Which of the 16 bytes in `v` are digits, and which are dots, one bit a byte.
inline void digits_and_dots(__m128i v, unsigned& digits, unsigned& dots) {
  // Signed compares: bytes from 0x80 on are negative, so no digits.
  const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                      _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
  digits = static_cast<unsigned>(_mm_movemask_epi8(digit));
  dots = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.'))));
}
#endif

// The usual number, read exactly without the general parser: [+-] digits
// [. digits] or [+-] . digits, then an optional e or E, [+-], digits, the
// whole of [p, end) and nothing else. Exact when its digits make an integer
// of at most 2^53 and its power of ten is at most 22 either way (both are
// then exact doubles, and one correctly rounded product or quotient is the
// nearest double to the text). Returns false, and leaves `out` alone, for
// anything else, which the caller hands to the general parser.
inline bool read_plain_decimal(const char* p, const char* end, double& out) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (p == end) return false;
  bool negative = false;
  if (*p == '-' || *p == '+') {
    negative = *p == '-';
    ++p;
  }
  std::uint64_t digits = 0;
  int count = 0;     // digits taken into `digits`, leading zeros not counted
  int any = 0;       // digits seen at all
  int exponent = 0;  // the power of ten `digits` is scaled by
  for (; p != end; ++p) {
    const auto d = static_cast<unsigned>(static_cast<unsigned char>(*p) - '0');
    if (d > 9) break;
    ++any;
    if (digits == 0 && d == 0) continue;
    if (++count > 19) return false;
    digits = digits * 10 + d;
  }
  if (p != end && *p == '.') {
    for (++p; p != end; ++p) {
      const auto d = static_cast<unsigned>(static_cast<unsigned char>(*p) - '0');
      if (d > 9) break;
      ++any;
      --exponent;
      if (digits == 0 && d == 0) continue;
      if (++count > 19) return false;
      digits = digits * 10 + d;
    }
  }
  if (any == 0) return false;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool down = false;
    if (p != end && (*p == '-' || *p == '+')) {
      down = *p == '-';
      ++p;
    }
    if (p == end) return false;
    int e = 0;
    for (; p != end; ++p) {
      const auto d = static_cast<unsigned>(static_cast<unsigned char>(*p) - '0');
      if (d > 9) return false;
      if (e < 10000) e = e * 10 + static_cast<int>(d);
    }
    exponent += down ? -e : e;
  }
  if (p != end) return false;
  if (digits > (std::uint64_t{1} << 53)) return false;
  double v = static_cast<double>(digits);
  if (digits != 0) {
    if (exponent < -22 || exponent > 22) return false;
    v = exponent < 0 ? v / kPowers[-exponent] : v * kPowers[exponent];
  }
  out = negative ? -v : v;
  return true;
}

// read_plain_decimal for a text of [+-] and at most 16 digits with at most
// one dot among or around them, the number most scenes are made of, read
// without a branch on its length: the 16 bytes after the sign are taken in
// one load, so they must be readable (the text and what follows it).
inline bool read_padded_decimal(const char* p, std::size_t size, double& out) {
#ifdef TRISPLIT_NUMBERS_WIDE
  __extension__ typedef unsigned __int128 u128;
  const bool negative = p[0] == '-';
  const std::size_t sign = negative || p[0] == '+' ? 1 : 0;
  if (size == sign || size - sign > 16) return read_plain_decimal(p, p + size, out);
  const auto body = static_cast<unsigned>(size - sign);
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + sign));
  unsigned digit_bits = 0;
  unsigned dot_bits = 0;
  digits_and_dots(v, digit_bits, dot_bits);
  const unsigned valid = (1u << body) - 1u;
  const unsigned dots = dot_bits & valid;
  if (((digit_bits | dots) & valid) != valid || (dots & (dots - 1)) != 0 ||
      (digit_bits & valid) == 0) {
    return read_plain_decimal(p, p + size, out);
  }
  // Where the dot is; with none, past the digits.
  const auto point = static_cast<unsigned>(__builtin_ctz(dots | (1u << body)));
  const unsigned count = body - (dots != 0 ? 1 : 0);  // digits
  const unsigned fraction = dots != 0 ? body - 1 - point : 0;
  u128 d;
  std::memcpy(&d, &v, 16);
  // The bytes below k, for every k: masks looked up rather than made with a
  // shift by a variable count, which on two registers takes several steps.
  struct Masks {
    u128 below[17];
  };
  static constexpr Masks kMasks = [] {
    Masks t{};
    for (unsigned k = 0; k < 16; ++k) t.below[k] = (u128{1} << (8 * k)) - 1;
    t.below[16] = ~u128{0};
    return t;
  }();
  // Digit values, the bytes past the text zero.
  const u128 ones = ~u128{0} / 255;
  d ^= ones * 0x30;
  d &= kMasks.below[body];
  // Without the dot: the bytes after it move down one.
  const u128 below_point = kMasks.below[point];
  d = (d & below_point) | ((d >> 8) & ~below_point);
  const auto eight = [](std::uint64_t x) {
    x = x * 10 + (x >> 8);
    return ((x & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32)) +
            ((x >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32))) >>
               32 &
           0xFFFFFFFFULL;
  };
  static constexpr double kPowers[] = {1e0, 1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7, 1e8,
                                       1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16};
  // The digits as they stand, left in the 16 places, are the number's
  // digits times 10^(16 - count), below 10^16 < 2^54: all sixteen places
  // digits, an integer, converted correctly rounded; fewer, an even integer,
  // which a double holds exactly. The fraction's digits are among the count,
  // so the power is at most 10^16, exact too: the quotient is correctly
  // rounded.
  const std::uint64_t wide =
      eight(static_cast<std::uint64_t>(d)) * 100000000 + eight(static_cast<std::uint64_t>(d >> 64));
  const double value = static_cast<double>(wide) / kPowers[16 - count + fraction];
  // The sign set without a branch: signs are as good as random in a scene.
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  bits |= static_cast<std::uint64_t>(negative) << 63;
  std::memcpy(&out, &bits, sizeof out);
  return true;
#else
  return read_plain_decimal(p, p + size, out);
#endif
}

// The value of a number text as the RIB reader takes it. Kept inline: every
// computed point parses its numbers. A text of up to 17 bytes must be followed
// by readable bytes up to 17 bytes from its start (a request's arena keeps that
// slack); a longer one is read within itself.
inline double parse_number(std::string_view text) {
  // Indices, counts and coordinates of up to 16 digits, most of what is
  // parsed, need no general parser.
  double v = 0;
  if (read_padded_decimal(text.data(), text.size(), v)) return v;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: what strtod makes of it (an
    // infinity, or a zero), which later checks treat as they should.
    const std::string copy(text);
    v = std::strtod(copy.c_str(), nullptr);
  }
  return v;
}

// The float nearest a number text, from `d`, the double nearest it, where
// that tells it: rounding the text to a double keeps it on the same side of
// every point halfway between two floats, so rounding `d` on to a float
// gives the float nearest the text, unless `d` is itself such a point.
// False then, and for NaN, floats beyond the largest or below the smallest
// normal one (where the halfway points lie elsewhere): read the text.
inline bool nearest_float(double d, float& out) {
  constexpr double kMax = std::numeric_limits<float>::max();
  constexpr double kMin = std::numeric_limits<float>::min();
  const double a = d < 0 ? -d : d;
  if (!(a <= kMax) || (a != 0 && a < kMin)) return false;
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  // The 29 bits a float has not: exactly halfway is 1 then zeros.
  if ((bits & 0x1FFFFFFFu) == 0x10000000u) return false;
  out = static_cast<float>(d);
  return true;
}

}  // namespace trisplit

#endif
