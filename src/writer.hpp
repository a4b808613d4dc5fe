// The one writer of triangle lines that every reader shares: an output buffer
// handed to a sink in large blocks.
//
// A triangle line is three point texts, a blank after each, then the colour
// label, which carries the line's CR LF.
#ifndef TRISPLIT_WRITER_HPP
#define TRISPLIT_WRITER_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace trisplit {

// Where the triangle lines go. put() returns false when the bytes could not
// be written; the writer then stops.
//
// Frames: a scene may write output that a later part of it makes useless.
// hold() remembers the present end of the output (forgetting any point held
// before), drop() takes back every byte put since the held point, as if it
// had never been put, and keeps holding there, and release() forgets the held
// point, so that what was put since stays. Each returns false when it failed
// or when the sink cannot do it (the default), and drop() without a held point
// does nothing.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual bool put(const char* data, std::size_t size) = 0;
  virtual bool hold() { return false; }
  virtual bool drop() { return false; }
  virtual bool release() { return false; }
};

// Appends everything to a string; for tests, fuzzers and small inputs.
class StringSink final : public OutputSink {
 public:
  bool put(const char* data, std::size_t size) override {
    text.append(data, size);
    return true;
  }
  bool hold() override {
    held_ = text.size();
    return true;
  }
  bool drop() override {
    if (held_ != kNotHeld) text.resize(held_);
    return true;
  }
  bool release() override {
    held_ = kNotHeld;
    return true;
  }
  std::string text;

 private:
  static constexpr std::size_t kNotHeld = ~std::size_t{0};
  std::size_t held_ = kNotHeld;
};

class FileSink;

// The system's error number of the first temporary file of this process that
// failed (a TempFile, or a reader's own), or 0: a run that failed there
// names the temporary file as what failed, not its output.
int temporary_failure();
void note_temporary_failure(int error);

// A file of the system's temporary folder that no one else sees and that
// vanishes when it is closed or the process ends, however it ends. It is made
// at the first byte put, so an unused one costs nothing. A failure keeps the
// system's error number.
class TempFile final : public OutputSink {
 public:
  TempFile() = default;
  ~TempFile() override;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool put(const char* data, std::size_t size) override;
  bool hold() override;
  bool drop() override;
  bool release() override;

  std::uint64_t size() const { return size_; }
  // Takes the file back to its first `size` bytes.
  bool cut(std::uint64_t size);
  // Puts every byte of the file into `out`, then empties the file; false when
  // either side failed (error() is this file's; the sink keeps its own).
  bool move_to(OutputSink& out);
  // Reads `size` bytes from `offset` into `data`; false on failure.
  bool read_at(std::uint64_t offset, char* data, std::size_t size);
  int error() const { return error_; }

 private:
  bool open();
  bool fail();

  std::FILE* file_ = nullptr;
  std::uint64_t size_ = 0;
  std::uint64_t held_ = 0;
  bool holding_ = false;
  int error_ = 0;
};

// Writes to a stream the caller opened and will close. A failed write keeps
// the system's error number for the message.
//
// A held point on a regular file is kept by truncating the file back to it;
// on any other output (a pipe, a terminal) the bytes put after it wait in a
// temporary file until release() or flush() hands them on.
class FileSink final : public OutputSink {
 public:
  explicit FileSink(std::FILE* file);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  bool put(const char* data, std::size_t size) override;
  bool hold() override;
  bool drop() override;
  bool release() override;
  // Pushes what the stream holds to the system, bytes waiting for a release
  // included (the held point is forgotten); false on failure.
  bool flush();
  int error() const { return error_; }
  // How many bytes the output holds now: those put, less those taken back.
  std::uint64_t kept() const { return kept_; }
  // The stream, for a writer that hands it to a library writing it itself.
  std::FILE* file() const { return file_; }

  // Whether bytes already written can be written over with write_at(): a
  // regular file other than standard output (which may be appending).
  bool patchable();
  // Offset of the next byte put from the start of the file; patchable only.
  std::uint64_t position();
  // Writes `size` bytes at `offset` over what is there, then goes on at the
  // end; patchable only.
  bool write_at(std::uint64_t offset, const char* data, std::size_t size);

 private:
  bool regular();
  bool fail();

  std::FILE* file_;
  int error_ = 0;
  int regular_ = -1;  // -1 until looked at
  bool holding_ = false;
  std::uint64_t held_ = 0;
  std::uint64_t kept_ = 0;
  std::uint64_t kept_held_ = 0;      // kept_ at the held point
  std::unique_ptr<TempFile> spool_;  // the bytes after the held point, on a pipe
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

}  // namespace trisplit

#endif
