// Writes binary RIB tokens, for the tests of the RIB reader and its
// tokenizer: one function a code, each returning the token's bytes.
#ifndef TRISPLIT_TESTS_RIB_ENCODE_HPP
#define TRISPLIT_TESTS_RIB_ENCODE_HPP

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace rib_encode {

// One byte, as a string that the others add to.
inline std::string byte(unsigned v) {
  return std::string(1, static_cast<char>(static_cast<unsigned char>(v)));
}

// `v` in `count` bytes, most significant first.
inline std::string big_endian(std::uint64_t v, int count) {
  std::string out;
  for (int k = count - 1; k >= 0; --k) out += byte(static_cast<unsigned>((v >> (8 * k)) & 0xFF));
  return out;
}

// The number n / 256^d, n a signed integer of `bytes` bytes (1 to 4).
inline std::string integer(std::int64_t n, int bytes, int d = 0) {
  return byte(0x80u + 4u * static_cast<unsigned>(d) + static_cast<unsigned>(bytes - 1)) +
         big_endian(static_cast<std::uint64_t>(n), bytes);
}

// A string of 0 to 15 bytes in one byte more.
inline std::string short_string(std::string_view s) {
  return byte(0x90u + static_cast<unsigned>(s.size())) + std::string(s);
}

// A string whose length takes `length_bytes` bytes (1 to 4).
inline std::string long_string(std::string_view s, int length_bytes) {
  return byte(0xA0u + static_cast<unsigned>(length_bytes - 1)) +
         big_endian(s.size(), length_bytes) + std::string(s);
}

// A string in its shortest form.
inline std::string str(std::string_view s) {
  if (s.size() < 16) return short_string(s);
  int bytes = 1;
  while (bytes < 4 && s.size() >> (8 * bytes) != 0) ++bytes;
  return long_string(s, bytes);
}

inline std::string single(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return byte(0xA4) + big_endian(bits, 4);
}

inline std::string dbl(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return byte(0xA5) + big_endian(bits, 8);
}

// An array of singles whose count takes `count_bytes` bytes (1 to 4).
inline std::string floats(const std::vector<float>& values, int count_bytes = 1) {
  std::string out =
      byte(0xC8u + static_cast<unsigned>(count_bytes - 1)) + big_endian(values.size(), count_bytes);
  for (const float f : values) out += single(f).substr(1);
  return out;
}

inline std::string request(unsigned code) {
  return byte(0xA6) + byte(code);
}

inline std::string define_request(unsigned code, std::string_view name) {
  return byte(0xCC) + byte(code) + str(name);
}

// String number t in `bytes` bytes (1 or 2).
inline std::string define_string(std::uint32_t t, std::string_view s, int bytes = 1) {
  return byte(0xCDu + static_cast<unsigned>(bytes - 1)) + big_endian(t, bytes) + str(s);
}

inline std::string string_ref(std::uint32_t t, int bytes = 1) {
  return byte(0xCFu + static_cast<unsigned>(bytes - 1)) + big_endian(t, bytes);
}

}  // namespace rib_encode

#endif  // TRISPLIT_TESTS_RIB_ENCODE_HPP
