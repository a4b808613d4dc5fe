// The RIB tokenizer.
//
// Two paths share the work. scan() is the fast one: one switch on a token's
// first byte, then a tight loop over the rest of it inside the block, and a
// token that lies wholly in the block is handed over as a view into it. The
// usual numbers (digits and a dot, no exponent) are measured 16 bytes at a
// time with SSE2 where the compiler has it; every other number, and one near
// the end of a block, goes through the number automaton, run_number().
//
// Only a token that the end of a block cuts is copied, into text_, and
// resume() carries it on over the next block, in the same steps, until it
// ends; then scan() takes over again. Positions are kept in pos_ between
// calls; scan() keeps them in locals (the line, and the index where it
// began).
//
// A binary token goes the same way: binary() decodes it in place when the
// block holds all of it, else its bytes gather in text_ until they are all
// there. Its size follows from its first few bytes (binary_size()), so no
// byte after it is ever looked at, and any split gives the same tokens.
#include "rib/lexer.hpp"

#include <array>
#include <bitset>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "numbers.hpp"
#include "rib/geometry.hpp"
#include "rib/tape.hpp"

#if defined(__SSE2__) && defined(__GNUC__)
#include <emmintrin.h>
#define TRISPLIT_LEXER_SSE2 1
#endif

namespace trisplit::rib {
namespace {

// What a byte starts outside strings and comments.
enum Class : unsigned char {
  c_bad,    // nothing: a problem
  c_space,  // blank, tab
  c_lf,
  c_cr,
  c_name,   // A-Z a-z _
  c_digit,  // 0-9; the three that may start a number stand together
  c_sign,   // + -
  c_dot,    // .
  c_quote,  // "
  c_open,   // [
  c_close,  // ]
  c_hash,   // #
  c_high,   // 0x80-0xFF: a binary token
};

struct Tables {
  std::array<unsigned char, 256> cls{};
  std::array<bool, 256> ident{};    // may go on a name
  std::array<bool, 256> special{};  // ends a string's run of ordinary bytes
};

constexpr Tables make_tables() {
  Tables t{};
  for (int c = 0; c < 256; ++c) {
    unsigned char k = c_bad;
    bool ident = false;
    if (c == ' ' || c == '\t') {
      k = c_space;
    } else if (c == '\n') {
      k = c_lf;
    } else if (c == '\r') {
      k = c_cr;
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') {
      k = c_name;
      ident = true;
    } else if (c >= '0' && c <= '9') {
      k = c_digit;
      ident = true;
    } else if (c == '+' || c == '-') {
      k = c_sign;
    } else if (c == '.') {
      k = c_dot;
    } else if (c == '"') {
      k = c_quote;
    } else if (c == '[') {
      k = c_open;
    } else if (c == ']') {
      k = c_close;
    } else if (c == '#') {
      k = c_hash;
    } else if (c >= 0x80) {
      k = c_high;
    }
    t.cls[static_cast<std::size_t>(c)] = k;
    t.ident[static_cast<std::size_t>(c)] = ident;
    t.special[static_cast<std::size_t>(c)] = c == '"' || c == '\\' || c == '\n' || c == '\r';
  }
  return t;
}

constexpr Tables kTables = make_tables();

inline bool is_digit(unsigned char c) {
  return static_cast<unsigned>(c - '0') < 10u;
}
inline bool is_line_end(unsigned char c) {
  return c == '\n' || c == '\r';
}
inline bool starts_number(unsigned char c) {
  return static_cast<unsigned>(kTables.cls[c] - c_digit) <= c_dot - c_digit;
}

// The byte that `\c` stands for in a string, c not an octal digit or a line end.
inline unsigned char unescape(unsigned char c) {
  switch (c) {
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    default:
      return c;  // \\ \" and unknown escapes alike
  }
}

constexpr const char* kUnterminated = "unterminated string";

// ---- binary tokens ----------------------------------------------------------
//
// First byte      then
// 0x80 + 4d + w   w+1 bytes, a signed integer n: n / 256^d
// 0x90 + w        w bytes: a string
// 0xA0 + l        l+1 bytes of length L, then L bytes: a string
// 0xA4 / 0xA5     an IEEE single / double
// 0xA6            a request code c
// 0xC8 + l        l+1 bytes of count N, then N singles: a float array
// 0xCC            a request code c, then a string token: its name
// 0xCD + w        w+1 bytes of string number t, then a string token: its text
// 0xCF + w        w+1 bytes t: the string defined as t
// any other       reserved
// Fields are big-endian.

// Returned by binary_size() for a definition whose name or text does not
// begin with a string token.
constexpr std::uint64_t kNoString = ~std::uint64_t{0};

inline std::uint64_t big_endian(const unsigned char* b, std::size_t count) {
  std::uint64_t v = 0;
  for (std::size_t k = 0; k < count; ++k) v = v << 8 | b[k];
  return v;
}

// The bytes before a definition's string token.
inline std::size_t definition_head(unsigned char c) {
  return c == 0xCC ? 2 : static_cast<std::size_t>(c - 0xCD) + 2;
}

// The bytes before a string token's contents.
inline std::size_t string_head(unsigned char c) {
  return c < 0xA0 ? 1 : static_cast<std::size_t>(c & 3) + 2;
}

inline bool starts_string(unsigned char c) {
  return c >= 0x90 && c <= 0xA3;
}

// The size of the binary token whose first `have` bytes (one at least) are at
// b, when those bytes tell it; else how many bytes tell more (more than
// `have`); kNoString for a definition without its string.
std::uint64_t binary_size(const unsigned char* b, std::size_t have) {
  const unsigned char c = b[0];
  if (c < 0x90) return (c & 3u) + 2u;
  if (c < 0xA0) return (c & 15u) + 1u;
  if (c < 0xA4 || (c >= 0xC8 && c <= 0xCB)) {
    const std::size_t head = static_cast<std::size_t>(c & 3) + 2;
    if (have < head) return head;
    return head + big_endian(b + 1, head - 1) * (c < 0xA4 ? 1 : 4);
  }
  if (c >= 0xCC && c <= 0xCE) {
    const std::size_t head = definition_head(c);
    if (have <= head) return head + 1;
    if (!starts_string(b[head])) return kNoString;
    return head + binary_size(b + head, have - head);
  }
  switch (c) {
    case 0xA4:
      return 5;
    case 0xA5:
      return 9;
    case 0xA6:
    case 0xCF:
      return 2;
    case 0xD0:
      return 3;
    default:
      return 1;  // reserved: its size is unknown, and the problem takes one byte
  }
}

// The text of a decimal number.
template <typename T>
std::size_t decimal(T value, char* out) {
  return static_cast<std::size_t>(std::to_chars(out, out + 24, value).ptr - out);
}

#ifdef TRISPLIT_LEXER_SSE2
// Which of the 16 bytes at p are digits, and which are dots, one bit a byte.
inline void digits_and_dots(const unsigned char* p, unsigned& digits, unsigned& dots) {
  trisplit::digits_and_dots(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), digits, dots);
}

// A number's body at p (after its sign), when it is the usual kind: digits
// with at most one dot among or around them, then a byte that is no e or E,
// all within the `avail` bytes at p (16 at least). Its length then, else 0.
// Reads p[0, 16), and p[16, 32) for a body of 16 bytes or more (exporters
// write 17 significant digits), and does not branch on the digits, so that
// numbers of mixed lengths cost no mispredictions.
inline std::size_t short_number(const unsigned char* p, std::size_t avail) {
  unsigned digits = 0;
  unsigned dots = 0;
  digits_and_dots(p, digits, dots);
  unsigned stops = ~(digits | dots) & 0xFFFFu;  // neither a digit nor a dot
  if (stops == 0) {
    if (avail < 32) return 0;
    unsigned high_digits = 0;
    unsigned high_dots = 0;
    digits_and_dots(p + 16, high_digits, high_dots);
    digits |= high_digits << 16;
    dots |= high_dots << 16;
    stops = ~(digits | dots);
    if (stops == 0) return 0;
  }
  const auto size = static_cast<unsigned>(__builtin_ctz(stops));
  const unsigned before = (1u << size) - 1;
  const unsigned d = dots & before;
  if ((digits & before) == 0 || (d & (d - 1)) != 0) return 0;
  return (p[size] | 0x20) == 'e' ? 0 : size;
}
#endif

}  // namespace

// What binary definitions have named so far.
struct Lexer::Definitions {
  std::array<std::string, 256> requests;
  std::bitset<256> defined;
  std::unordered_map<std::uint32_t, std::string> strings;
};

Lexer::Lexer(TokenSink& sink) : sink_(&sink), tape_(dynamic_cast<TokenTape*>(&sink)) {
  text_.reserve(256);
}

void Lexer::set_sink(TokenSink& sink) {
  sink_ = &sink;
  tape_ = dynamic_cast<TokenTape*>(&sink);
}

Lexer::~Lexer() = default;

void Lexer::emit(TokenKind kind, const void* text, std::size_t size, Position at) {
  const Token t{kind, std::string_view(static_cast<const char*>(text), size), at};
  // A tape, the usual sink of the tokenizing thread, takes most tokens
  // inline; a call through the sink costs as much again.
  if (tape_ != nullptr) {
    tape_->token(t);
  } else {
    sink_->token(t);
  }
}

void Lexer::problem_at(Position at, unsigned char byte) {
  static constexpr char hex[] = "0123456789ABCDEF";
  char message[32];
  std::size_t size = 0;
  auto put = [&](const char* s) {
    while (*s != '\0') message[size++] = *s++;
  };
  if (byte >= 0x20 && byte < 0x7F) {
    put("unexpected character '");
    message[size++] = static_cast<char>(byte);
    message[size++] = '\'';
  } else {
    put("unexpected byte 0x");
    message[size++] = hex[byte >> 4];
    message[size++] = hex[byte & 15];
  }
  sink_->problem(at, std::string_view(message, size));
}

// Number states: sign and dot take no number yet; int, frac and exp are
// numbers; e and e_sign are a number with one or two bytes after it.
std::size_t Lexer::run_number(const unsigned char* p, std::size_t i, std::size_t n, State& s) {
  for (;;) {
    switch (s) {
      case number_sign:
        if (i == n) return i;
        if (is_digit(p[i])) {
          s = number_int;
        } else if (p[i] == '.') {
          s = number_dot;
        } else {
          return i;
        }
        ++i;
        break;
      case number_dot:
        if (i == n || !is_digit(p[i])) return i;
        s = number_frac;
        ++i;
        break;
      case number_int:
        while (i < n && is_digit(p[i])) ++i;
        if (i == n) return i;
        if (p[i] == '.') {
          s = number_frac;
        } else if ((p[i] | 0x20) == 'e') {
          s = number_e;
        } else {
          return i;
        }
        ++i;
        break;
      case number_frac:
        while (i < n && is_digit(p[i])) ++i;
        if (i == n || (p[i] | 0x20) != 'e') return i;
        s = number_e;
        ++i;
        break;
      case number_e:
        if (i == n) return i;
        if (is_digit(p[i])) {
          s = number_exp;
        } else if (p[i] == '+' || p[i] == '-') {
          s = number_e_sign;
        } else {
          return i;
        }
        ++i;
        break;
      case number_e_sign:
        if (i == n || !is_digit(p[i])) return i;
        s = number_exp;
        ++i;
        break;
      case number_exp:
        while (i < n && is_digit(p[i])) ++i;
        return i;
      default:
        return i;
    }
  }
}

std::size_t Lexer::accepted(State s, std::size_t size) {
  switch (s) {
    case number_int:
    case number_frac:
    case number_exp:
      return size;
    case number_e:
      return size - 1;
    case number_e_sign:
      return size - 2;
    default:
      return 0;
  }
}

void Lexer::feed(const char* data, std::size_t size) {
  if (size == 0) return;
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  std::size_t i = 0;
  if (after_cr_) {
    // An LF after a CR ends no further line. A CR leaves only the idle state
    // or a string (after a backslash), and both drop the LF alike.
    after_cr_ = false;
    if (p[0] == '\n') i = 1;
  }
  if (state_ != idle) {
    i = resume(p, i, size);
    if (state_ != idle) return;
  }
  scan(p, i, size);
}

void Lexer::finish() {
  while (state_ != idle) {
    switch (state_) {
      case in_name:
        state_ = idle;
        emit(TokenKind::name, text_.data(), text_.size(), start_);
        break;
      case in_comment:
        state_ = idle;
        break;
      case in_string:
      case in_escape:
      case in_octal:
      case in_string_cr:
        state_ = idle;
        sink_->cut(start_, kUnterminated, true);
        break;
      case in_binary: {
        state_ = idle;
        // A request code or a definition is no argument of the request
        // before it.
        const auto c = static_cast<unsigned char>(text_[0]);
        sink_->cut(start_, "the input ends inside a binary token",
                   c != 0xA6 && !(c >= 0xCC && c <= 0xCE));
        break;
      }
      default:
        end_number(0);  // may leave an e or a sign open, which the loop ends
        break;
    }
  }
  text_.clear();
}

void Lexer::finish_into(TokenSink& sink) const {
  if (state_ == idle) return;
  // A comment, a name, a number, a string or a binary token is open: a copy
  // ends it. Binary definitions play no part in that.
  Lexer copy(sink);
  copy.pos_ = pos_;
  copy.after_cr_ = after_cr_;
  copy.state_ = state_;
  copy.digits_ = digits_;
  copy.octal_ = octal_;
  copy.start_ = start_;
  copy.text_ = text_;
  copy.finish();
}

void Lexer::scan(const unsigned char* p, std::size_t i, std::size_t n) {
  std::uint32_t line = pos_.line;
  // The column of p[k] is k - begin + 1: begin is the index where the line
  // began, before the block (negative) when it began in an earlier one.
  std::ptrdiff_t begin =
      static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(pos_.column) + 1;
  auto at = [&](std::size_t k) {
    return Position{line, static_cast<std::uint32_t>(static_cast<std::ptrdiff_t>(k) - begin + 1)};
  };
  // The end of the block cuts the token that starts at p[k]: keep its bytes.
  auto keep = [&](State s, std::size_t k) {
    state_ = s;
    start_ = at(k);
    text_.assign(reinterpret_cast<const char*>(p + k), n - k);
  };

  while (i < n) {
    const unsigned char c = p[i];
    switch (kTables.cls[c]) {
      case c_space:
        ++i;
        break;
      case c_lf:
        ++line;
        begin = static_cast<std::ptrdiff_t>(++i);
        break;
      case c_cr:
        ++line;
        if (++i < n) {
          if (p[i] == '\n') ++i;
        } else {
          after_cr_ = true;
        }
        begin = static_cast<std::ptrdiff_t>(i);
        break;
      case c_name: {
        std::size_t j = i + 1;
        while (j < n && kTables.ident[p[j]]) ++j;
        if (j == n) {
          keep(in_name, i);
          i = n;
          break;
        }
        emit(TokenKind::name, p + i, j - i, at(i));
        i = j;
        break;
      }
      case c_digit:
      case c_sign:
      case c_dot: {
#ifdef TRISPLIT_LEXER_SSE2
        {
          // The usual numbers first, one after another while a blank at
          // most parts them: [sign] digits [. [digits]], then a byte that
          // takes the number no further.
          const std::size_t first = i;
          std::size_t d = c == '+' || c == '-' ? i + 1 : i;
          while (n - d >= 16) {
            const std::size_t size = short_number(p + d, n - d);
            if (size == 0) break;
            const std::size_t j = d + size;
            emit(TokenKind::number, p + i, j - i, at(i));
            i = j;
            if (p[i] == ' ') ++i;  // a branch: the next load need not wait for this one
            if (i == n || !starts_number(p[i])) break;
            d = p[i] == '+' || p[i] == '-' ? i + 1 : i;
          }
          if (i != first) break;
        }
#endif
        // Any other: the automaton, and the longest number it read.
        State s = c == '.' ? number_dot : is_digit(c) ? number_int : number_sign;
        const std::size_t j = run_number(p, i + 1, n, s);
        if (j == n) {
          keep(s, i);
          i = n;
          break;
        }
        const std::size_t size = accepted(s, j - i);
        if (size == 0) {
          problem_at(at(i), c);  // a lone sign or dot: lex on from the next byte
          ++i;
        } else {
          emit(TokenKind::number, p + i, size, at(i));
          i += size;
        }
        break;
      }
      case c_quote: {
        std::size_t j = i + 1;
        while (j < n && !kTables.special[p[j]]) ++j;
        if (j < n && p[j] == '"') {
          emit(TokenKind::string, p + i + 1, j - i - 1, at(i));
          i = j + 1;
          break;
        }
        if (j < n && is_line_end(p[j])) {
          // Line ends, as written: still a view when the block holds the
          // whole string and it has no escape.
          std::uint32_t lines = line;
          std::ptrdiff_t starts = begin;
          std::size_t k = j;
          while (k < n && p[k] != '"' && p[k] != '\\') {
            if (is_line_end(p[k])) {
              if (p[k] == '\r' && k + 1 < n && p[k + 1] == '\n') ++k;
              ++lines;
              starts = static_cast<std::ptrdiff_t>(k + 1);
            }
            ++k;
          }
          if (k < n && p[k] == '"') {
            emit(TokenKind::string, p + i + 1, k - i - 1, at(i));
            line = lines;
            begin = starts;
            i = k + 1;
            break;
          }
        }
        // An escape, a line end, or the end of the block: go on in the
        // string's steps.
        state_ = in_string;
        start_ = at(i);
        text_.assign(reinterpret_cast<const char*>(p + i + 1), j - i - 1);
        pos_ = at(j);
        i = resume_string(p, j, n);
        if (state_ != idle) return;  // resume_string took the block to its end
        line = pos_.line;
        begin = static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(pos_.column) + 1;
        break;
      }
      case c_open:
        emit(TokenKind::open, p + i, 1, at(i));
        ++i;
        break;
      case c_close:
        emit(TokenKind::close, p + i, 1, at(i));
        ++i;
        break;
      case c_hash: {
        std::size_t j = i + 1;
        while (j < n && !is_line_end(p[j])) ++j;
        if (j == n) state_ = in_comment;
        i = j;
        break;
      }
      case c_high:
        i = binary(p, i, n, at(i));
        break;
      default:
        problem_at(at(i), c);
        ++i;
        break;
    }
  }
  pos_ = at(n);
}

std::size_t Lexer::resume(const unsigned char* p, std::size_t i, std::size_t n) {
  while (state_ != idle && i < n) {
    std::size_t j = i;
    switch (state_) {
      case in_name:
        while (j < n && kTables.ident[p[j]]) ++j;
        text_.append(reinterpret_cast<const char*>(p + i), j - i);
        pos_.column += static_cast<std::uint32_t>(j - i);
        if (j < n) {
          state_ = idle;
          emit(TokenKind::name, text_.data(), text_.size(), start_);
        }
        break;
      case in_comment:
        while (j < n && !is_line_end(p[j])) ++j;
        pos_.column += static_cast<std::uint32_t>(j - i);
        if (j < n) state_ = idle;
        break;
      case in_string:
      case in_escape:
      case in_octal:
      case in_string_cr:
        j = resume_string(p, i, n);
        break;
      case in_binary:
        j = resume_binary(p, i, n);
        break;
      default: {
        State s = state_;
        j = run_number(p, i, n, s);
        state_ = s;
        text_.append(reinterpret_cast<const char*>(p + i), j - i);
        pos_.column += static_cast<std::uint32_t>(j - i);
        if (j < n) j -= end_number(j - i);  // p[j] takes the number no further
        break;
      }
    }
    i = j;
  }
  return i;
}

std::size_t Lexer::resume_string(const unsigned char* p, std::size_t i, std::size_t n) {
  while (i < n) {
    const unsigned char c = p[i];
    switch (state_) {
      case in_string: {
        std::size_t j = i;
        while (j < n && !kTables.special[p[j]]) ++j;
        text_.append(reinterpret_cast<const char*>(p + i), j - i);
        pos_.column += static_cast<std::uint32_t>(j - i);
        i = j;
        if (i == n) return i;
        if (p[i] == '"') {
          ++pos_.column;
          state_ = idle;
          emit(TokenKind::string, text_.data(), text_.size(), start_);
          return i + 1;
        }
        if (p[i] == '\\') {
          ++pos_.column;
          state_ = in_escape;
          ++i;
          break;
        }
        // A line end is part of the string, as written: a procedural's
        // argument or a name may run over several lines.
        text_.push_back(static_cast<char>(p[i]));
        ++pos_.line;
        pos_.column = 1;
        if (p[i++] == '\r') {
          if (i == n) {
            state_ = in_string_cr;
          } else if (p[i] == '\n') {
            text_.push_back('\n');
            ++i;
          }
        }
        break;
      }
      case in_string_cr:
        // The LF of a CR LF the last block cut: the same line end.
        if (c == '\n') {
          text_.push_back('\n');
          ++i;
        }
        state_ = in_string;
        break;
      case in_escape:
        ++i;
        if (is_line_end(c)) {
          // The string goes on on the next line; both bytes are dropped.
          ++pos_.line;
          pos_.column = 1;
          if (c == '\r') {
            if (i == n) {
              after_cr_ = true;
            } else if (p[i] == '\n') {
              ++i;
            }
          }
          state_ = in_string;
        } else if (c >= '0' && c <= '7') {
          ++pos_.column;
          octal_ = c - '0';
          digits_ = 1;
          state_ = in_octal;
        } else {
          ++pos_.column;
          text_.push_back(static_cast<char>(unescape(c)));
          state_ = in_string;
        }
        break;
      case in_octal:
        if (c >= '0' && c <= '7') {
          ++pos_.column;
          ++i;
          octal_ = octal_ * 8 + (c - '0');
          if (++digits_ < 3) break;
        }
        text_.push_back(static_cast<char>(octal_ & 0xFFu));
        state_ = in_string;
        break;
      default:
        return i;
    }
  }
  return i;
}

std::size_t Lexer::end_number(std::size_t in_block) {
  const Position at = start_;
  const std::size_t size = accepted(state_, text_.size());
  std::size_t taken = size;
  if (size == 0) {
    problem_at(at, static_cast<unsigned char>(text_[0]));  // a lone sign or dot
    taken = 1;
  } else {
    emit(TokenKind::number, text_.data(), size, at);
  }
  // What follows the number is lexed again: an e and its sign, or the dot
  // after a sign. At most two bytes, all on the number's line. Those in the
  // caller's block are left to it, so that a token there is a view into it.
  const std::size_t count = text_.size() - taken;
  const std::size_t back = count < in_block ? count : in_block;
  const std::size_t early = count - back;
  state_ = idle;
  if (early != 0) {
    unsigned char rest[2];
    for (std::size_t k = 0; k < early; ++k) rest[k] = static_cast<unsigned char>(text_[taken + k]);
    text_.clear();
    pos_.column = at.column + static_cast<std::uint32_t>(taken);
    scan(rest, 0, early);  // may leave a name or a sign open, for the caller
  } else {
    text_.clear();
    pos_.column -= static_cast<std::uint32_t>(back);
  }
  return back;
}

// ---- binary tokens ----------------------------------------------------------

std::size_t Lexer::binary(const unsigned char* p, std::size_t i, std::size_t n, Position at) {
  const std::size_t have = n - i;
  const std::uint64_t size = binary_size(p + i, have);
  if (size == kNoString) {
    sink_->problem(at, "a binary definition needs a string token");
    return i + definition_head(p[i]);  // lex on from the byte that is none
  }
  if (size > have) {
    state_ = in_binary;
    start_ = at;
    text_.assign(reinterpret_cast<const char*>(p + i), have);
    return n;
  }
  binary_token(p + i, static_cast<std::size_t>(size), at);
  return i + static_cast<std::size_t>(size);
}

std::size_t Lexer::resume_binary(const unsigned char* p, std::size_t i, std::size_t n) {
  for (;;) {
    const auto* b = reinterpret_cast<const unsigned char*>(text_.data());
    const std::uint64_t size = binary_size(b, text_.size());
    if (size == kNoString) {
      // Only the byte just taken can tell this: it is lexed again.
      state_ = idle;
      sink_->problem(start_, "a binary definition needs a string token");
      text_.clear();
      --pos_.column;
      return i - 1;
    }
    if (size <= text_.size()) {
      state_ = idle;
      binary_token(b, text_.size(), start_);
      // A long string or array leaves no large buffer behind.
      if (text_.capacity() > (std::size_t{1} << 16)) {
        std::string().swap(text_);
        text_.reserve(256);
      }
      text_.clear();
      return i;
    }
    if (i == n) return i;
    const std::uint64_t need = size - text_.size();
    const std::size_t take = need < n - i ? static_cast<std::size_t>(need) : n - i;
    text_.append(reinterpret_cast<const char*>(p + i), take);
    pos_.column += static_cast<std::uint32_t>(take);
    i += take;
  }
}

void Lexer::binary_number(double value, Position at) {
  const auto f = static_cast<float>(value);
  if (!std::isfinite(f)) {
    sink_->problem(at, "a binary number is not a finite 32-bit float");
    return;
  }
  char text[32];
  // Counts, indices and the like are whole: below 100000 the shortest text
  // is the plain integer (from there on it may be 1e+05), and making it
  // costs a fraction of the general way.
  if (std::fabs(f) < 100000 && f == static_cast<float>(static_cast<int>(f)) &&
      !(f == 0 && std::signbit(f))) {
    emit(TokenKind::number, text, decimal(static_cast<int>(f), text), at);
    return;
  }
  emit(TokenKind::number, text, format_number(value, text), at);
}

void Lexer::binary_token(const unsigned char* b, std::size_t size, Position at) {
  const unsigned char c = b[0];
  if (c < 0x90) {
    // A signed integer of w+1 bytes, then scaled by 256^-d: exact in a double.
    const unsigned bits = 8 * ((c & 3u) + 1);
    const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
    const auto n = static_cast<std::int64_t>(big_endian(b + 1, size - 1) ^ sign) -
                   static_cast<std::int64_t>(sign);
    const unsigned d = (c >> 2) & 3u;
    if (d == 0) {
      char text[24];
      emit(TokenKind::number, text, decimal(n, text), at);
    } else {
      binary_number(std::ldexp(static_cast<double>(n), -8 * static_cast<int>(d)), at);
    }
    return;
  }
  if (starts_string(c)) {
    const std::size_t head = string_head(c);
    emit(TokenKind::string, b + head, size - head, at);
    return;
  }
  if (c >= 0xC8 && c <= 0xCB) {
    emit(TokenKind::open, "[", 1, at);
    for (std::size_t k = static_cast<std::size_t>(c & 3) + 2; k < size; k += 4) {
      const auto bits = static_cast<std::uint32_t>(big_endian(b + k, 4));
      float f;
      std::memcpy(&f, &bits, sizeof f);
      binary_number(f, Position{at.line, at.column + static_cast<std::uint32_t>(k)});
    }
    emit(TokenKind::close, "]", 1, at);
    return;
  }
  if (c >= 0xCC && c <= 0xCE) {
    const std::size_t head = definition_head(c);
    const std::size_t from = head + string_head(b[head]);
    if (defs_ == nullptr) defs_ = std::make_unique<Definitions>();
    const std::string_view what(reinterpret_cast<const char*>(b + from), size - from);
    if (c == 0xCC) {
      defs_->requests[b[1]].assign(what);
      defs_->defined.set(b[1]);
    } else {
      defs_->strings[static_cast<std::uint32_t>(big_endian(b + 1, head - 1))].assign(what);
    }
    return;
  }
  switch (c) {
    case 0xA4: {
      const auto bits = static_cast<std::uint32_t>(big_endian(b + 1, 4));
      float f;
      std::memcpy(&f, &bits, sizeof f);
      binary_number(f, at);
      return;
    }
    case 0xA5: {
      const std::uint64_t bits = big_endian(b + 1, 8);
      double v;
      std::memcpy(&v, &bits, sizeof v);
      binary_number(v, at);
      return;
    }
    case 0xA6:
      if (defs_ != nullptr && defs_->defined.test(b[1])) {
        const std::string& name = defs_->requests[b[1]];
        emit(TokenKind::name, name.data(), name.size(), at);
      } else {
        // An empty name ends the request before it, and the problem skips
        // this one with its arguments.
        emit(TokenKind::name, "", 0, at);
        sink_->problem(at, "binary request code " + std::to_string(b[1]) + " is not defined");
      }
      return;
    case 0xCF:
    case 0xD0: {
      const auto t = static_cast<std::uint32_t>(big_endian(b + 1, size - 1));
      if (defs_ != nullptr) {
        const auto it = defs_->strings.find(t);
        if (it != defs_->strings.end()) {
          emit(TokenKind::string, it->second.data(), it->second.size(), at);
          return;
        }
      }
      sink_->problem(at, "binary string " + std::to_string(t) + " is not defined");
      return;
    }
    default: {
      static constexpr char hex[] = "0123456789ABCDEF";
      char message[] = "reserved binary code 0x00";
      message[sizeof message - 3] = hex[c >> 4];
      message[sizeof message - 2] = hex[c & 15];
      sink_->problem(at, std::string_view(message, sizeof message - 1));
      return;
    }
  }
}

}  // namespace trisplit::rib
