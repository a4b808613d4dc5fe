// The one writer of triangle lines that every reader shares: an output buffer
// handed to a sink in large blocks.
//
// A triangle line is three point texts, a blank after each, then the colour
// label, which carries the line's CR LF.
#ifndef TRISPLIT_WRITER_HPP
#define TRISPLIT_WRITER_HPP

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace trisplit {

// Where the triangle lines go. put() returns false when the bytes could not
// be written; the writer then stops.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual bool put(const char* data, std::size_t size) = 0;
};

// Appends everything to a string; for tests, fuzzers and small inputs.
class StringSink final : public OutputSink {
 public:
  bool put(const char* data, std::size_t size) override {
    text.append(data, size);
    return true;
  }
  std::string text;
};

// Writes to a stream the caller opened and will close. A failed write keeps
// the system's error number for the message.
class FileSink final : public OutputSink {
 public:
  explicit FileSink(std::FILE* file) : file_(file) {}
  bool put(const char* data, std::size_t size) override;
  // Pushes what the stream holds to the system; false on failure.
  bool flush();
  int error() const { return error_; }

 private:
  std::FILE* file_;
  int error_ = 0;
};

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

}  // namespace trisplit

#endif
