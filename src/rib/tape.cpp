/*
 * Stores a lexer's output as an array of events to be handed on later in the same order. An event
 * names its text by offset, into the block given to start() or into own_, where record() copies
 * texts from elsewhere. start() comes before a block's tokens and read_values() after them, as it
 * fills one slot an event. BlockLexer fills its own tape and swaps it with the caller's, so
 * buffers of both go on being used.
 */
#include "rib/tape.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "numbers.hpp"

namespace trisplit::rib {

void TokenTape::start(const char* block, std::size_t size) {
  block_ = block;
  first_ = reinterpret_cast<std::uintptr_t>(block);
  // With no block the size is 0, so no text can pass record()'s range test and each one is copied
  // into own_.
  size_ = block == nullptr ? 0 : size;
  count_ = 0;
  own_.clear();
  valued_ = false;
}

void TokenTape::record(unsigned char kind, std::string_view text, Position at) {
  if (count_ == cap_) {
    cap_ = std::max<std::size_t>(4096, 2 * cap_);
    std::unique_ptr<Event[]> more(new Event[cap_]);
    if (count_ != 0) std::memcpy(more.get(), events_.get(), count_ * sizeof(Event));
    events_ = std::move(more);
  }
  // Compared as numbers, so that a text from elsewhere is never taken for
  // one in the block.
  const auto here = reinterpret_cast<std::uintptr_t>(text.data());
  // A text that lies before the block wraps to a huge unsigned difference and fails the first
  // test; the second subtracts rather than adds, so it cannot overflow.
  if (here - first_ < size_ && text.size() <= size_ - (here - first_)) {
    events_[count_++] = {static_cast<std::uint32_t>(here - first_),
                         static_cast<std::uint32_t>(text.size()),
                         at.line,
                         at.column,
                         kind,
                         false};
    return;
  }
  // A new text overwrites the padding of the one before: after "abc" alone, the next starts at
  // offset 3. Offsets stay good when own_ moves as it grows.
  const std::size_t off = own_.empty() ? 0 : own_.size() - kTokenPadding;
  events_[count_++] = {static_cast<std::uint32_t>(off),
                       static_cast<std::uint32_t>(text.size()),
                       at.line,
                       at.column,
                       kind,
                       true};
  own_.resize(off);
  own_.append(text);
  own_.append(kTokenPadding, '\0');
}

void TokenTape::read_values() {
  if (values_cap_ < count_) {
    // Tapes of one scene hold about as many tokens each: some room over
    // this one's, not the events' doubling.
    values_cap_ = count_ + count_ / 8;
    values_.reset(new double[values_cap_]);
  }
  char copy[32];
  for (std::size_t k = 0; k < count_; ++k) {
    const Event& e = events_[k];
    if (e.kind != static_cast<unsigned char>(TokenKind::number)) continue;
    const char* text = (e.own ? own_.data() : block_) + e.off;
    const std::size_t room = e.own ? own_.size() - e.off : size_ - e.off;
    // A short number reads 17 bytes from its start: near the end of what
    // holds it, from a copy with room after it.
    if (e.size <= 17 && room < 17) {
      std::memset(copy, 0, sizeof copy);
      std::memcpy(copy, text, e.size);
      text = copy;
    }
    values_[k] = parse_number(std::string_view(text, e.size));
  }
  valued_ = true;
}

void TokenTape::problem(Position at, std::string_view message) {
  record(kProblem, message, at);
}

void TokenTape::cut(Position at, std::string_view message, bool argument) {
  record(argument ? kCutArgument : kCutOther, message, at);
}

void TokenTape::swap(TokenTape& other) noexcept {
  std::swap(block_, other.block_);
  std::swap(first_, other.first_);
  std::swap(size_, other.size_);
  events_.swap(other.events_);
  std::swap(count_, other.count_);
  std::swap(cap_, other.cap_);
  own_.swap(other.own_);
  values_.swap(other.values_);
  std::swap(values_cap_, other.values_cap_);
  std::swap(valued_, other.valued_);
}

void TokenTape::copy_own(const TokenTape& other) {
  start(nullptr, 0);
  for (std::size_t k = 0; k < other.count_; ++k) {
    const Event& e = other.events_[k];
    record(e.kind, std::string_view(other.own_.data() + e.off, e.size), Position{e.line, e.column});
  }
}

void BlockLexer::lex(const char* data, std::size_t size, LexedBlock& out, bool values) {
  tape_.start(data, size);
  lexer_.feed(data, size);
  // Before the swap, while tape_ still holds this block's events.
  if (values) tape_.read_values();
  tape_.swap(out.tokens);
  out.end.start(nullptr, 0);
  lexer_.finish_into(out.end);
  out.after = lexer_.position();
}

void BlockLexer::lex_into(const char* data, std::size_t size, TokenSink& sink, LexedBlock& out) {
  out.tokens.start(nullptr, 0);
  lexer_.set_sink(sink);
  lexer_.feed(data, size);
  // Back to the tape, or the next lex() would send its tokens to a sink that may be gone.
  lexer_.set_sink(tape_);
  out.end.start(nullptr, 0);
  lexer_.finish_into(out.end);
  out.after = lexer_.position();
}

}  // namespace trisplit::rib
