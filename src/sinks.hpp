// Where every writer's bytes go: a stream, a string, a temporary file; each
// able to take back what a frame wrote when a later part of the scene makes
// it useless.
#ifndef TRISPLIT_SINKS_HPP
#define TRISPLIT_SINKS_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace trisplit {

// Where a writer's bytes go. put() returns false when the bytes could not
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

}  // namespace trisplit

#endif
