#include "rib/tape.hpp"

#include <algorithm>
#include <utility>

namespace trisplit::rib {

void TokenTape::start(const char* block, std::size_t size) {
  block_ = block;
  first_ = reinterpret_cast<std::uintptr_t>(block);
  size_ = block == nullptr ? 0 : size;
  count_ = 0;
  own_.clear();
}

void TokenTape::record(unsigned char kind, std::string_view text, Position at) {
  if (count_ == cap_) {
    cap_ = std::max<std::size_t>(1024, 2 * cap_);
    events_.resize(cap_);
  }
  // Compared as numbers, so that a text from elsewhere is never taken for
  // one in the block.
  const auto here = reinterpret_cast<std::uintptr_t>(text.data());
  if (here - first_ < size_ && text.size() <= size_ - (here - first_)) {
    events_[count_++] = {static_cast<std::uint32_t>(here - first_),
                         static_cast<std::uint32_t>(text.size()), at, kind, false};
    return;
  }
  events_[count_++] = {static_cast<std::uint32_t>(own_.size()),
                       static_cast<std::uint32_t>(text.size()), at, kind, true};
  own_.append(text);
}

void TokenTape::problem(Position at, std::string_view message) {
  record(kProblem, message, at);
}

void TokenTape::replay(TokenSink& sink) const {
  for (std::size_t k = 0; k < count_; ++k) {
    const Event& e = events_[k];
    const std::string_view text((e.own ? own_.data() : block_) + e.off, e.size);
    if (e.kind == kProblem) {
      sink.problem(e.at, text);
    } else {
      sink.token(Token{static_cast<TokenKind>(e.kind), text, e.at});
    }
  }
}

void TokenTape::swap(TokenTape& other) noexcept {
  std::swap(block_, other.block_);
  std::swap(first_, other.first_);
  std::swap(size_, other.size_);
  events_.swap(other.events_);
  std::swap(count_, other.count_);
  std::swap(cap_, other.cap_);
  own_.swap(other.own_);
}

void BlockLexer::lex(const char* data, std::size_t size, LexedBlock& out) {
  tape_.start(data, size);
  lexer_.feed(data, size);
  tape_.swap(out.tokens);
  out.end.start(nullptr, 0);
  lexer_.finish_into(out.end);
  out.after = lexer_.position();
}

}  // namespace trisplit::rib
