// The one writer of triangle lines that every reader shares: an output buffer
// handed to a sink in large blocks; and the same lines as a scene::Sink, for
// triangles that reach them by way of a frame kept back.
//
// A triangle line is three point texts, a blank after each, then the colour
// label, which carries the line's CR LF. The readers write most lines straight
// into the TriangleWriter: a line is three texts and a label, which nothing
// between could make faster.
#ifndef TRISPLIT_WRITERS_TRIANGLE_LINES_HPP
#define TRISPLIT_WRITERS_TRIANGLE_LINES_HPP

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "scene/scene.hpp"
#include "sinks.hpp"

namespace trisplit {

// Short texts are copied as one fixed-size move, which the compiler turns into
// a few vector moves; buffers they come from and go to keep this many readable
// bytes past their end.
constexpr std::size_t kSlack = 64;

// Copies `n` bytes from `s`, whose buffer is readable up to `limit`, to `q`,
// which has kSlack bytes to spare; returns the end of the copy.
inline char* copy_text(char* q, const char* s, std::size_t n, const char* limit) {
  if (n <= kSlack && static_cast<std::size_t>(limit - s) >= kSlack) {
    std::memcpy(q, s, kSlack);
  } else if (n != 0) {  // s may be null when n is 0
    std::memcpy(q, s, n);
  }
  return q + n;
}

class TriangleWriter {
 public:
  // Lines are handed to the sink in blocks this large: big enough that the
  // cost of a call vanishes, small enough to stay in cache.
  static constexpr std::size_t kBlock = std::size_t{1} << 18;

  explicit TriangleWriter(OutputSink& out) : out_(out) {}
  TriangleWriter(const TriangleWriter&) = delete;
  TriangleWriter& operator=(const TriangleWriter&) = delete;

  // Room for `n` more bytes, with kSlack bytes to spare behind them; null once
  // a write has failed. The caller fills some of it and says how much with
  // wrote().
  char* room(std::size_t n) {
    if (failed_ || (len_ + n > limit_ && !flush())) return nullptr;
    if (len_ + n + kSlack > buf_.size()) grow(len_ + n + kSlack);
    return buf_.data() + len_;
  }
  void wrote(std::size_t n) { len_ += n; }

  // One triangle line from three point texts and a label ending in CR LF.
  void triangle(std::string_view a, std::string_view b, std::string_view c, std::string_view label);

  // Hands everything buffered to the sink; false once a write has failed.
  bool flush();
  bool failed() const { return failed_; }

  // Frames, as OutputSink says: the lines buffered go to the sink first.
  bool hold() { return flush() && !(failed_ = !out_.hold()); }
  bool drop() { return flush() && !(failed_ = !out_.drop()); }
  bool release() { return flush() && !(failed_ = !out_.release()); }

  // For a driver that writes each input block's lines itself, from a buffer
  // of the thread that made them: lines go to the sink only past `limit`
  // buffered bytes; lend() puts `buffer` in place of the writer's own, and
  // give_back() swaps them again, `used` set to the length of the lines made
  // since. When `used` already counts lines the sink took meanwhile, the rest
  // follow them through the sink instead.
  void set_flush_limit(std::size_t limit) { limit_ = limit; }
  void lend(std::vector<char>& buffer);
  void give_back(std::vector<char>& buffer, std::size_t& used);

 private:
  void grow(std::size_t need);

  OutputSink& out_;
  std::vector<char> buf_;
  std::size_t len_ = 0;
  std::size_t limit_ = kBlock;
  bool failed_ = false;
};

class TriangleLines final : public scene::Sink {
 public:
  explicit TriangleLines(TriangleWriter& writer) : writer_(writer) {}

  void primitive() override {}
  void triangle(const Corner& a, const Corner& b, const Corner& c,
                std::string_view label) override {
    writer_.triangle(a.text, b.text, c.text, label);
  }
  bool hold() override { return writer_.hold(); }
  bool drop() override { return writer_.drop(); }
  bool release() override { return writer_.release(); }
  bool finish() override { return writer_.flush(); }
  bool failed() const override { return writer_.failed(); }
  // The sink under the writer keeps the reason.
  std::string reason() const override { return std::strerror(EIO); }

 private:
  TriangleWriter& writer_;
};

}  // namespace trisplit

#endif
