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
  // Implementation detail; see rib_lexer.cpp.
  TokenSink& sink_;
  Position pos_;
  bool stopped_ = false;
  bool after_cr_ = false;  // the last byte was a CR: an LF now ends no further line
  int state_ = 0;          // what the bytes fed so far leave open
  int sub_ = 0;            // a little more of that state (escape digits and the like)
  int octal_ = 0;
  Position start_;    // where the open token starts
  std::string text_;  // the open token's bytes so far
};

}  // namespace trisplit::rib

#endif
