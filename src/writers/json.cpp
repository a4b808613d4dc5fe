/*
 * Appends JSON to the caller's string, one complete value a call; what stands between values is
 * left to the caller. put_string() has utf8_length() judge each sequence before copying it whole,
 * and put_numbers() builds on put_number(), so array elements follow its rules for zero and
 * non-finite values.
 */
#include "writers/json.hpp"

#include <charconv>
#include <cmath>

namespace trisplit::json {

namespace {

// The length of the UTF-8 sequence at `p` (1 to 4), or 0 when the bytes there
// are not one: overlong forms, surrogates and values past U+10FFFF included.
std::size_t utf8_length(const unsigned char* p, std::size_t left) {
  const unsigned char b = p[0];
  std::size_t n = 0;
  std::uint32_t v = 0;
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) {
    n = 2;
    v = b & 0x1Fu;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3;
    v = b & 0x0Fu;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4;
    v = b & 0x07u;
  } else {
    return 0;
  }
  // Checked before the loop, so a sequence cut short by the end of the text is not read past it.
  if (n > left) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (p[k] & 0x3Fu);
  }
  // The least value for each length n: C0 80 decodes to 0, below 0x80, and is refused; E2 82 AC
  // gives 0x20AC and returns 3.
  static constexpr std::uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kLeast[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

void put_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t k = 0; k < size;) {
    const unsigned char c = p[k];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++k;
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      ++k;
    } else {
      const std::size_t n = utf8_length(p + k, size - k);
      if (n == 0) {
        out += "\xEF\xBF\xBD";  // U+FFFD
        // Passing over one byte alone keeps a quote after a broken sequence escaped: E2 82 22
        // gives two U+FFFD, then \".
        ++k;
      } else {
        out.append(text.data() + k, n);
        k += n;
      }
    }
  }
  out += '"';
}

void put_number(std::string& out, double v) {
  if (!std::isfinite(v)) v = 0;
  if (v == 0) v = 0;  // no "-0"
  // A double's shortest text takes at most 24 characters, so to_chars() has room.
  char text[32];
  out.append(text, std::to_chars(text, text + sizeof text, v).ptr);
}

void put_numbers(std::string& out, const double* v, int count) {
  out += '[';
  for (int k = 0; k < count; ++k) {
    if (k != 0) out += ',';
    put_number(out, v[k]);
  }
  out += ']';
}

}  // namespace trisplit::json
