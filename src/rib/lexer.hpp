// The RIB reader's tokenizer: names, numbers, strings and brackets, each with
// the line and column where it starts.
//
// Like the default reader it is fed blocks of bytes, and any split of the
// input gives the same tokens and problems.
#ifndef TRISPLIT_RIB_LEXER_HPP
#define TRISPLIT_RIB_LEXER_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace trisplit::rib {

// Lines and columns count from 1; columns count bytes. CR LF, a lone CR and a
// lone LF each end one line.
struct Position {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
};

enum class TokenKind : unsigned char {
  name,    // [A-Za-z_][A-Za-z0-9_]*
  number,  // the longest C number at that point: 1, -1, +2, .5, 5., 1e-3, 2.5E+10
  string,  // "..." with its escapes applied
  open,    // [
  close,   // ]
};

struct Token {
  TokenKind kind;
  // A name or a number as written; a string's contents after its escapes;
  // "[" or "]". Valid only during the call that hands the token over.
  std::string_view text;
  Position at;  // the token's first byte (a string's opening quote)
};

class TokenSink {
 public:
  virtual ~TokenSink() = default;
  virtual void token(const Token& token) = 0;
  // A fault in the bytes themselves: a byte that starts no token, an
  // unterminated string (at its opening quote), binary RIB.
  virtual void problem(Position at, std::string_view message) = 0;
};

class Lexer {
 public:
  explicit Lexer(TokenSink& sink);
  Lexer(const Lexer&) = delete;
  Lexer& operator=(const Lexer&) = delete;

  void feed(const char* data, std::size_t size);
  // The end of the input: a name or number still open is handed over, a
  // string still open is a problem.
  void finish();

  // Where the next byte fed would stand.
  Position position() const { return pos_; }
  // Binary RIB was met: the rest of the input is not looked at.
  bool stopped() const { return stopped_; }

 private:
  // Implementation detail; see lexer.cpp.
  // What the bytes fed so far leave open: nothing, a comment, or a token that
  // starts at start_ and whose bytes so far are in text_ (a string's with its
  // escapes applied).
  enum State : unsigned char {
    idle,
    in_name,
    in_comment,
    in_string,      // a string's ordinary bytes
    in_escape,      // just after a backslash in a string
    in_octal,       // after a backslash and 1 or 2 octal digits (digits_, octal_)
    number_sign,    // + or -
    number_dot,     // a leading . (after a sign or not): a digit must follow
    number_int,     // digits
    number_frac,    // digits then . then maybe digits, or . then digits
    number_e,       // a number then e or E
    number_e_sign,  // ... then + or -
    number_exp,     // ... then digits
  };

  // Lexes p[i, n) from the idle state with pos_ standing at p[i], until the
  // end of the block or a stop; leaves pos_ standing after the last byte.
  void scan(const unsigned char* p, std::size_t i, std::size_t n);
  // Carries the open token (or comment) on over p[i, n) with pos_ standing at
  // p[i]; returns the index of the first byte it did not take.
  std::size_t resume(const unsigned char* p, std::size_t i, std::size_t n);
  // A string's bytes from p[i] on (state in_string, in_escape or in_octal).
  std::size_t resume_string(const unsigned char* p, std::size_t i, std::size_t n);
  // The open number ends before the byte at pos_ (or at the end of the
  // input): hands over its longest number, or the problem of a lone sign or
  // dot, and lexes again the bytes after that: those among the last
  // `in_block` bytes taken from the caller's block are left to the caller,
  // and it returns how many they are.
  std::size_t end_number(std::size_t in_block);
  // Runs the number automaton from state `s` over p[i, n): returns the index
  // of the first byte it did not take (n when it took them all).
  static std::size_t run_number(const unsigned char* p, std::size_t i, std::size_t n, State& s);
  // How many of the `size` bytes read in state `s` make the longest number.
  static std::size_t accepted(State s, std::size_t size);
  void emit(TokenKind kind, const void* text, std::size_t size, Position at);
  void problem_at(Position at, unsigned char byte);

  TokenSink& sink_;
  Position pos_;
  bool stopped_ = false;
  bool after_cr_ = false;  // the last byte was a CR: an LF now ends no further line
  State state_ = idle;
  unsigned char digits_ = 0;  // octal digits of the escape under way
  unsigned octal_ = 0;        // their value
  Position start_;            // where the open token starts
  std::string text_;          // the open token's bytes so far
};

}  // namespace trisplit::rib

#endif
