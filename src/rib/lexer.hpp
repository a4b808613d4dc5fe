// The RIB reader's tokenizer: names, numbers, strings and brackets, each with
// the line and column where it starts.
//
// Like the default reader it is fed blocks of bytes, and any split of the
// input gives the same tokens and problems.
//
// Where a token starts, a byte from 0x80 on begins a binary token, and the
// tokens it stands for are handed over as if written in ASCII: a request code
// as its name, a float array as [ numbers ], a number with a text of its own
// making. Request and string definitions last as long as the Lexer (one file).
#ifndef TRISPLIT_RIB_LEXER_HPP
#define TRISPLIT_RIB_LEXER_HPP

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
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
  // [A-Za-z_][A-Za-z0-9_]*, or the name a binary request code was defined as;
  // empty for a code never defined, and a problem follows it, so that the
  // arguments after it go with a request that is skipped.
  name,
  // The longest C number at that point: 1, -1, +2, .5, 5., 1e-3, 2.5E+10. A
  // binary integer is its decimal digits; any other binary number is the
  // shortest text that reads back as the same 32-bit float (a double is
  // rounded to float, as a renderer takes every number).
  number,
  // "..." with its escapes applied, line ends as written (a backslash before
  // a line end drops both), or a binary string's bytes
  string,
  open,   // [, or where a binary float array begins
  close,  // ], or where a binary float array ends
};

struct Token {
  TokenKind kind;
  // A name or a number as written (or made, from a binary token); a string's
  // contents after its escapes; "[" or "]". Valid only during the call that
  // hands the token over.
  std::string_view text;
  // The token's first byte: a string's opening quote, a binary token's code;
  // a number in a binary array stands at its own first byte, the array's
  // brackets both at the code.
  Position at;
  // A number's value where the tokens were lexed ahead and their values read
  // there (TokenTape::read_values); NaN otherwise, left to whoever needs it.
  double value = std::numeric_limits<double>::quiet_NaN();
  // The 32 bytes from the text's start may be read, past its end when it is
  // shorter, so a short text can be copied in one piece.
  bool padded = false;
};

// How many bytes from a padded token's start may be read.
constexpr std::size_t kTokenPadding = 32;

class TokenSink {
 public:
  virtual ~TokenSink() = default;
  virtual void token(const Token& token) = 0;
  // A fault in the bytes themselves: a byte that starts no token, a reserved
  // binary code, an undefined request or string code, a binary number that
  // is no finite float (at its first byte).
  virtual void problem(Position at, std::string_view message) = 0;
  // The end of the input cuts a token: a string (at its opening quote) or a
  // binary token (at its first byte). `argument`: the token would have been
  // an argument, not a request code or a definition, so that the request
  // before it may lack one.
  virtual void cut(Position at, std::string_view message, bool argument) {
    (void)argument;
    problem(at, message);
  }
};

class TokenTape;

class Lexer {
 public:
  explicit Lexer(TokenSink& sink);
  ~Lexer();
  Lexer(const Lexer&) = delete;
  Lexer& operator=(const Lexer&) = delete;

  void feed(const char* data, std::size_t size);
  // The end of the input: a name or number still open is handed over, a
  // string or binary token still open is cut (TokenSink::cut).
  void finish();
  // Hands what finish() would hand over now to `sink` instead, and leaves
  // this lexer as it is, ready for more bytes.
  void finish_into(TokenSink& sink) const;

  // Tokens from now on go to `sink`.
  void set_sink(TokenSink& sink);

  // Where the next byte fed would stand. A binary token's bytes end no line,
  // whatever their values.
  Position position() const { return pos_; }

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
    in_string_cr,   // a string's CR ended the last block: an LF now is the same line end
    number_sign,    // + or -
    number_dot,     // a leading . (after a sign or not): a digit must follow
    number_int,     // digits
    number_frac,    // digits then . then maybe digits, or . then digits
    number_e,       // a number then e or E
    number_e_sign,  // ... then + or -
    number_exp,     // ... then digits
    in_binary,      // a binary token, its bytes so far in text_
  };
  struct Definitions;

  // Lexes p[i, n) from the idle state with pos_ standing at p[i], until the
  // end of the block; leaves pos_ standing after the last byte.
  void scan(const unsigned char* p, std::size_t i, std::size_t n);
  // Carries the open token (or comment) on over p[i, n) with pos_ standing at
  // p[i]; returns the index of the first byte it did not take.
  std::size_t resume(const unsigned char* p, std::size_t i, std::size_t n);
  // A string's bytes from p[i] on (state in_string, in_escape, in_octal or
  // in_string_cr).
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
  // The binary token at p[i], with `at` its position: handed over when the
  // block holds all of it, else kept open. Returns the index after it.
  std::size_t binary(const unsigned char* p, std::size_t i, std::size_t n, Position at);
  // Carries the open binary token on over p[i, n); returns the index of the
  // first byte it did not take.
  std::size_t resume_binary(const unsigned char* p, std::size_t i, std::size_t n);
  // Hands over what the `size` bytes at b, a whole binary token, stand for.
  void binary_token(const unsigned char* b, std::size_t size, Position at);
  void binary_number(double value, Position at);
  void emit(TokenKind kind, const void* text, std::size_t size, Position at);
  void problem_at(Position at, unsigned char byte);

  TokenSink* sink_;
  TokenTape* tape_;  // sink_, when it is a tape
  Position pos_;
  bool after_cr_ = false;  // the last byte was a CR: an LF now ends no further line
  State state_ = idle;
  unsigned char digits_ = 0;           // octal digits of the escape under way
  unsigned octal_ = 0;                 // their value
  Position start_;                     // where the open token starts
  std::string text_;                   // the open token's bytes so far
  std::unique_ptr<Definitions> defs_;  // made at the first binary definition
};

}  // namespace trisplit::rib

#endif
