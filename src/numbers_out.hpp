// The shortest text of a 32-bit float, byte for byte what std::to_chars(first,
// last, f) writes (`trisplit_numbers_bench check` compares all 2^32 of them),
// in well under the library's time: every point of a moved scene is written
// as the texts of three computed floats. The library finds the digits of any
// floating type and then lays them out one case at a time; here the digits of
// a float (at most 9) are found with one 64-bit power of ten, turned into
// characters 8 at a time, and laid out with a few whole-word stores.
#ifndef TRISPLIT_NUMBERS_OUT_HPP
#define TRISPLIT_NUMBERS_OUT_HPP

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SIZEOF_INT128__) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define TRISPLIT_NUMBERS_OUT_WIDE 1
#endif

namespace trisplit {

#ifdef TRISPLIT_NUMBERS_OUT_WIDE
namespace numbers_out {

__extension__ typedef unsigned __int128 u128;

// The digits are found as in Giulietti's Schubfach: the rounding interval of
// c 2^q (in quarters of its spacing: 4c - 2 to 4c + 2, or 4c - 1 below a power
// of two, closed when c is even) is scaled by 10^-k, where 10^k is the
// largest power of ten not above the interval's width, so that the scaled
// width lies in [1, 10). The scaled interval then holds at most one multiple
// of 10, the only text a digit shorter, else one or both of the integers
// around the scaled value. kPow10[k + 45] is floor(10^-k 2^(62 - b)) + 1,
// where 2^b is the largest power of two not above 10^-k, for k = -45..31,
// the range that 2^-149 to 2^104 need.
inline constexpr std::uint64_t kPow10[77] = {
    0x59aedfc10d7279c6, 0x47bf19673df52e38, 0x72cb5bd86321e38d, 0x5bd5e313828182d7,
    0x4977e8dc68679be0, 0x758ca7c70d7292ff, 0x5e0a1fd271287599, 0x4b3b4ca85a86c47b,
    0x785ee10d5da46d91, 0x604be73de4838ada, 0x4d0985cb1d3608af, 0x7b426fab61f00de4,
    0x629b8c891b267183, 0x4ee2d6d415b85acf, 0x7e37be2022c0914c, 0x64f964e68233a770,
    0x50c783eb9b5c85f3, 0x409f9cbc7c4a04c3, 0x6765c793fa10079e, 0x52b7d2dcc80cd2e5,
    0x422ca8b0a00a4251, 0x69e10de76676d081, 0x54b40b1f852bda01, 0x43c33c1937564801,
    0x6c6b935b8bbd4001, 0x56bc75e2d6310001, 0x4563918244f40001, 0x6f05b59d3b200001,
    0x58d15e1762800001, 0x470de4df82000001, 0x71afd498d0000001, 0x5af3107a40000001,
    0x48c2739500000001, 0x746a528800000001, 0x5d21dba000000001, 0x4a817c8000000001,
    0x7735940000000001, 0x5f5e100000000001, 0x4c4b400000000001, 0x7a12000000000001,
    0x61a8000000000001, 0x4e20000000000001, 0x7d00000000000001, 0x6400000000000001,
    0x5000000000000001, 0x4000000000000001, 0x6666666666666667, 0x51eb851eb851eb86,
    0x4189374bc6a7ef9e, 0x68db8bac710cb296, 0x53e2d6238da3c212, 0x431bde82d7b634db,
    0x6b5fca6af2bd215f, 0x55e63b88c230e77f, 0x44b82fa09b5a52cc, 0x6df37f675ef6eae0,
    0x57f5ff85e5925580, 0x465e6604b7a84466, 0x709709a125da070a, 0x5a126e1a84ae6c08,
    0x480ebe7b9d58566d, 0x734aca5f6226f0ae, 0x5c3bd5191b525a25, 0x49c97747490eae84,
    0x760f253edb4ab0d3, 0x5e72843249088d76, 0x4b8ed0283a6d3df8, 0x78e480405d7b9659,
    0x60b6cd004ac94514, 0x4d5f0a66a23a9daa, 0x7bcb43d769f762a9, 0x63090312bb2c4eee,
    0x4f3a68dbc8f03f25, 0x7ec3daf941806507, 0x65697bfa9acd1da0, 0x51212ffbaf0a7e19,
    0x40e7599625a1fe7b,
};

// floor(q log10(2)), floor(q log10(2) + log10(3/4)) and floor(e log2(10)),
// exact for every exponent a float has (the check of all floats uses each).
constexpr int floor_log10_pow2(int q) {
  return (q * 315653) >> 20;
}
constexpr int floor_log10_three_quarters_pow2(int q) {
  return (q * 631305 - 261663) >> 21;
}
constexpr int floor_log2_pow10(int e) {
  return (e * 1741647) >> 19;
}

// The scaled bound x g 2^-95 rounded to odd: its integer part, with the lowest
// bit set when anything was cut off, so that comparisons with integers of
// the scale are exact.
inline std::uint32_t round_to_odd(std::uint64_t g, std::uint64_t x) {
  const auto hi = static_cast<std::uint64_t>((static_cast<u128>(g) * x) >> 64);
  return static_cast<std::uint32_t>((hi >> 31) | (((hi & 0xffffffffu) + 0xffffffffu) >> 32));
}

// digits 10^exponent; the digits may end in zeros.
struct Decimal {
  std::uint32_t digits;
  int exponent;
};

// The shortest decimal that reads back as c 2^q (c > 0), nearest to it among
// those, ties to an even last digit; its digits are below 2^28.
__attribute__((always_inline)) inline Decimal shortest(std::uint32_t c, int q,
                                                       bool below_power_of_two) {
  const int k = below_power_of_two ? floor_log10_three_quarters_pow2(q) : floor_log10_pow2(q);
  const int h = q + floor_log2_pow10(-k) + 33;
  const std::uint64_t g = kPow10[k + 45];
  const std::uint64_t cb = std::uint64_t{c} << 2;
  const std::uint32_t open = c & 1;  // odd c: the bounds are not in the interval
  const std::uint32_t vb = round_to_odd(g, cb << h);
  const std::uint32_t vbl = round_to_odd(g, (cb - 2 + below_power_of_two) << h);
  const std::uint32_t vbr = round_to_odd(g, (cb + 2) << h);
  const std::uint32_t s = vb >> 2;
  const std::uint32_t s10 = s / 10;
  // A multiple of ten in the interval: the one text a digit shorter. Else
  // s or s + 1, the nearer when both are in, the even one on a tie. All
  // chosen without branches: which one wins is as good as random.
  const bool down = vbl + open <= s10 * 40;
  const bool up = (s10 + 1) * 40 + open <= vbr;
  const bool s_in = vbl + open <= s * 4;
  const bool t_in = (s + 1) * 4 + open <= vbr;
  const auto cmp = static_cast<std::int32_t>(vb - 4 * s - 2);
  const bool t = t_in & (!s_in | (cmp > 0) | ((cmp == 0) & ((s & 1) != 0)));
  const bool shorter = down != up;
  // A select the compiler keeps as arithmetic rather than a branch.
  const std::uint32_t choose = 0u - shorter;
  return {((s10 + up) & choose) | ((s + t) & ~choose), k + shorter};
}

// "00" to "99".
struct Pairs {
  char c[200];
};
constexpr Pairs make_pairs() {
  Pairs p{};
  for (int i = 0; i < 100; ++i) {
    p.c[2 * i] = static_cast<char>('0' + i / 10);
    p.c[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return p;
}
inline constexpr Pairs kPairs = make_pairs();

inline std::uint64_t pair(std::uint64_t x) {
  std::uint16_t v;
  std::memcpy(&v, kPairs.c + 2 * x, 2);
  return v;
}

// The 9 digits of x < 2^28, zeros in front: the first as a number, the other
// 8 as characters, the first of them in the lowest byte. x / 10^8 is taken in
// fixed point with 57 bits after the point, rounded up by less than 2^-31,
// too little to reach the next multiple of 10^-8; each two digits then come
// from multiplying what is left by 100: one short chain of multiplications.
inline std::uint64_t nine_digits(std::uint32_t x, std::uint32_t& head) {
  constexpr std::uint64_t kMask = (std::uint64_t{1} << 57) - 1;
  std::uint64_t y = x * std::uint64_t{1441151881};  // ceil(2^57 / 10^8)
  head = static_cast<std::uint32_t>(y >> 57);
  y = (y & kMask) * 100;
  std::uint64_t text = pair(y >> 57);
  y = (y & kMask) * 100;
  text |= pair(y >> 57) << 16;
  y = (y & kMask) * 100;
  text |= pair(y >> 57) << 32;
  y = (y & kMask) * 100;
  return text | pair(y >> 57) << 48;
}

inline void put8(char* p, std::uint64_t v) {
  std::memcpy(p, &v, 8);
}

// The library's text, for the few floats written otherwise: zeros, infinities,
// NaNs and integers from 2^24 on written out in full.
__attribute__((noinline, cold)) inline std::size_t library_text(float f, char* out) {
  const std::to_chars_result r = std::to_chars(out, out + 23, f);
  *r.ptr = '\0';
  return static_cast<std::size_t>(r.ptr - out);
}

}  // namespace numbers_out
#endif

// Writes std::to_chars's plain shortest text of `f` and a NUL after it, and
// returns the text's length (at most 15). `out` needs 24 bytes: the bytes
// after the NUL may be written over too.
inline std::size_t float_text(float f, char* out) {
#ifdef TRISPLIT_NUMBERS_OUT_WIDE
  using namespace numbers_out;
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  const std::uint32_t neg = bits >> 31;
  const std::uint32_t mantissa = bits & 0x7fffffu;
  const std::uint32_t biased = (bits >> 23) & 0xffu;
  out[0] = '-';
  char* p = out + neg;
  if (biased == 0xff || (bits << 1) == 0) return library_text(f, out);
  const std::uint32_t normal = biased != 0;
  const Decimal d = shortest(mantissa | normal << 23, static_cast<int>(biased + (1 - normal)) - 150,
                             mantissa == 0 && biased > 1);
  // The digits as 9 characters, zeros in front: the first alone, then 8.
  // Which of them are significant is counted on the characters, without
  // branches: the number of digits is as good as random.
  constexpr std::uint64_t kZeros = 0x3030303030303030u;
  std::uint32_t head;
  const std::uint64_t tail = nine_digits(d.digits, head);
  const std::uint64_t nonzero = tail ^ kZeros;  // a zero byte for each '0'
  const std::uint64_t has_head = 0 - std::uint64_t{head != 0};
  // The tail always has a digit that is not zero: digits of h 10^8 would
  // have been a multiple of ten in the interval, taken a digit shorter. (The
  // ors only keep the counts defined.)
  const auto leading = static_cast<unsigned>(__builtin_ctzll(nonzero | (1ull << 63))) / 8;
  const auto trailing = static_cast<unsigned>(__builtin_clzll(nonzero | 1)) / 8;
  // The significant digits, and the first 8 of them.
  const unsigned n = 8 - leading + (static_cast<unsigned>(has_head) & (1 + leading)) - trailing;
  const std::uint64_t first =
      (((head + '0') | (tail << 8)) & has_head) | ((tail >> (8 * leading)) & ~has_head);
  const std::uint64_t ninth = tail >> 56;
  const int e = d.exponent + static_cast<int>(trailing);
  const int big = e + static_cast<int>(n) - 1;  // the exponent of scientific notation
  // to_chars takes fixed notation when it is no longer than scientific:
  // 0.0001234 (as long as 1.234e-04) but 1e-04; up to 4 zeros after the
  // digits, 5 after 2 digits or more (10000, 120000 but 1e+05, 1.2e+06).
  const int several = n > 1;
  const bool scientific = ((big + 3 + several) | (4 + several - e)) < 0;  // one branch, not two
  unsigned length;
  // Each layout is a few stores of 8 bytes, the later ones over the earlier;
  // what lies past the text is left to the NUL and whatever comes after.
  if (scientific) {
    const int sign = big >> 31;
    const auto x = static_cast<unsigned>((big ^ sign) - sign);
    const unsigned x10 = (x * 103) >> 10;
    const std::uint32_t exponent = 'e' | static_cast<unsigned>('+' - 2 * sign) << 8 |
                                   (x10 + '0') << 16 | (x - 10 * x10 + '0') << 24;
    put8(p, first);
    put8(p + 2, (first >> 8) | (ninth << 56));
    p[1] = '.';
    length = n + (n > 1);
    std::memcpy(p + length, &exponent, 4);
    length += 4;
  } else if (big < 0) {
    // 0.0...digits
    const auto lead = static_cast<unsigned>(1 - big);
    put8(p, 0x3030303030302e30u);
    put8(p + lead, first);
    p[lead + 8] = static_cast<char>(ninth);
    length = n + lead;
  } else if (e < 0) {
    // The point inside the digits.
    const unsigned whole = static_cast<unsigned>(big) + 1;
    put8(p, first);
    p[whole] = '.';
    put8(p + whole + 1, (first >> 8 >> (8 * (whole - 1))) | (ninth << (8 * (8 - whole))));
    length = n + 1;
  } else if (biased > 150) {
    // From 2^24 on fixed notation writes the float's own integer, whose
    // digits may go on past the shortest ones.
    return library_text(f, out);
  } else {
    // An integer: the digits, then zeros.
    put8(p, first);
    p[8] = static_cast<char>(ninth);
    put8(p + n, kZeros);
    length = n + static_cast<unsigned>(e);
  }
  p[length] = '\0';
  return neg + length;
#else
  const std::to_chars_result r = std::to_chars(out, out + 23, f);
  *r.ptr = '\0';
  return static_cast<std::size_t>(r.ptr - out);
#endif
}

}  // namespace trisplit

#endif
