// Tokens kept for later: a block is lexed on one thread and its tokens handed
// to the reader on another, as if the reader's own lexer had made them then.
//
// A token's text stays where the lexer found it, in the block, which the tape
// does not own: the block must outlive the replay. Texts the lexer made (a
// token cut by the end of a block, a string with escapes, binary numbers) are
// copied into the tape.
#ifndef TRISPLIT_RIB_TAPE_HPP
#define TRISPLIT_RIB_TAPE_HPP

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "rib/lexer.hpp"

namespace trisplit::rib {

class TokenTape final : public TokenSink {
 public:
  // Starts a tape for the tokens of `size` bytes at `block`.
  void start(const char* block, std::size_t size);
  // Kept inline: a scene is mostly tokens that lie in their block.
  void token(const Token& t) override {
    const auto here = reinterpret_cast<std::uintptr_t>(t.text.data());
    if (here - first_ < size_ && t.text.size() <= size_ - (here - first_) && count_ != cap_) {
      // Field by field: built whole on the stack and copied, the event
      // would be loaded in one piece right after its parts were stored.
      Event& e = events_[count_++];
      e.off = static_cast<std::uint32_t>(here - first_);
      e.size = static_cast<std::uint32_t>(t.text.size());
      e.line = t.at.line;
      e.column = t.at.column;
      e.kind = static_cast<unsigned char>(t.kind);
      e.own = false;
      return;
    }
    record(static_cast<unsigned char>(t.kind), t.text, t.at);
  }
  void problem(Position at, std::string_view message) override;
  void cut(Position at, std::string_view message, bool argument) override;
  // Hands every token and problem, in order, to `sink`; a template, so that
  // a final sink's token() is called directly.
  template <typename Sink>
  void replay(Sink& sink) const {
    for (std::size_t k = 0; k < count_; ++k) {
      const Event& e = events_[k];
      const std::string_view text((e.own ? own_.data() : block_) + e.off, e.size);
      const Position at{e.line, e.column};
      if (e.kind < kCutOther) {
        // Own texts are followed by padding; the block's, but for its last
        // few, by the block's next bytes.
        sink.token(Token{static_cast<TokenKind>(e.kind), text, at,
                         valued_ && e.kind == static_cast<unsigned char>(TokenKind::number)
                             ? values_[k]
                             : std::numeric_limits<double>::quiet_NaN(),
                         e.own || size_ - e.off >= kTokenPadding});
      } else if (e.kind == kProblem) {
        sink.problem(at, text);
      } else {
        sink.cut(at, text, e.kind == kCutArgument);
      }
    }
  }
  // Reads the value of every number on the tape, for replay() to hand
  // over with it (until the tape starts again).
  void read_values();
  void swap(TokenTape& other) noexcept;
  // Becomes a copy of `other`, whose texts must all be its own (as those
  // of a tape started without a block are).
  void copy_own(const TokenTape& other);

 private:
  // Plain fields only, so that a new array of them is not initialized.
  struct Event {
    std::uint32_t off;   // into the block, or into own_
    std::uint32_t size;  // of the text
    std::uint32_t line;
    std::uint32_t column;
    unsigned char kind;  // a TokenKind, kProblem, kCutArgument or kCutOther
    bool own;            // the text is in own_
  };
  static constexpr unsigned char kProblem = 0xFF;
  static constexpr unsigned char kCutArgument = 0xFE;
  static constexpr unsigned char kCutOther = 0xFD;
  [[gnu::noinline]] void record(unsigned char kind, std::string_view text, Position at);

  const char* block_ = nullptr;
  std::uintptr_t first_ = 0;  // block_ as a number
  std::size_t size_ = 0;
  // events_[0, count_) are in use, of cap_; the rest is not initialized.
  std::unique_ptr<Event[]> events_;
  std::size_t count_ = 0;
  std::size_t cap_ = 0;
  std::string own_;  // texts, then kTokenPadding zeros (once it holds any)
  // values_[k] for a number at events_[k], once read_values() ran; the
  // others' are never written, nor read.
  std::unique_ptr<double[]> values_;
  std::size_t values_cap_ = 0;
  bool valued_ = false;
};

// What lexing a block leaves: its tokens, what the end of the input would add
// if it came right after the block, and where the next byte would stand.
struct LexedBlock {
  TokenTape tokens;
  TokenTape end;
  Position after;
};

// The lexer of one scene, block after block, its tokens on tapes.
class BlockLexer {
 public:
  BlockLexer() : lexer_(tape_) {}
  // `data` must stay put until `out` has been replayed. `values`: the
  // numbers' values are read too, here rather than where they are used.
  void lex(const char* data, std::size_t size, LexedBlock& out, bool values = false);
  // The same, its tokens handed to `sink` as they come: `out` gets no
  // tokens, only what the end would add and where the next byte stands.
  void lex_into(const char* data, std::size_t size, TokenSink& sink, LexedBlock& out);

 private:
  TokenTape tape_;  // the lexer's own, swapped with the block's
  Lexer lexer_;
};

}  // namespace trisplit::rib

#endif
