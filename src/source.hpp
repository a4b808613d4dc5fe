// A scene's bytes as they were written: read from a plain file, or inflated
// on the way when the file is gzip (its first two bytes 1f 8b). Both readers
// take their blocks from here.
#ifndef TRISPLIT_SOURCE_HPP
#define TRISPLIT_SOURCE_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace trisplit {

// Where a byte source's bytes come from when they are not a file's: a member
// of a zip file, say.
class RawInput {
 public:
  // Reads up to `size` bytes into `data`: how many, 0 at the end; on failure
  // -1, with `reason` saying why.
  virtual std::ptrdiff_t read(char* data, std::size_t size, std::string& reason) = 0;

 protected:
  ~RawInput() = default;
};

class ByteSource {
 public:
  // The size of the blocks read from the file.
  static constexpr std::size_t kBlockSize = std::size_t{1} << 18;

  // Reads `file`, which the caller opened in binary mode and closes after.
  explicit ByteSource(std::FILE* file);
  // Reads no more than the first `limit` bytes of `file`: an archive is read
  // up to the size it had when it was opened, for a file that grows while it
  // is read, or that reports a size of 0 and never ends (/proc/self/pagemap),
  // would be read without end.
  ByteSource(std::FILE* file, std::uint64_t limit);
  // Reads the bytes `input` gives, which must outlive the source; file() is
  // then null.
  explicit ByteSource(RawInput& input);
  ~ByteSource();
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // Reads the first block of the file now, so that a file that opens but
  // cannot be read is known before anything else is done. False on failure.
  // next() calls it when nobody has.
  bool prime();

  // The next block of the scene, valid until the next call; empty at the end
  // of the scene or on failure.
  std::string_view next();

  // The block next() will hand out first, inflated when the scene is gzip,
  // for a look at how the scene begins; valid until next() is called.
  std::string_view peek();

  // Whether reading failed, and why: the system's reason, or what is wrong
  // with the compressed data.
  bool failed() const { return failed_; }
  const std::string& reason() const { return reason_; }
  bool compressed() const { return inflater_ != nullptr; }

  // The stream, for a reader that reads a plain file's later blocks itself,
  // and that reader's way to say reading failed. The first reason stays.
  std::FILE* file() const { return file_; }
  void fail(std::string reason);

 private:
  struct Inflater;

  bool fill_raw();
  bool fill_from_input();
  std::string_view inflate_next();

  std::FILE* file_;
  RawInput* input_ = nullptr;
  bool limited_ = false;
  std::uint64_t left_ = 0;  // with limited_, the bytes still to be read
  std::vector<char> raw_;   // bytes as read from the file
  std::size_t raw_len_ = 0;
  bool primed_ = false;
  bool primed_pending_ = false;  // the first block is still to be handed out
  bool peeked_ = false;          // peek() inflated the block next() hands out
  std::string_view peeked_block_;
  bool eof_ = false;
  bool failed_ = false;
  std::string reason_;
  std::unique_ptr<Inflater> inflater_;
  std::vector<char> out_;  // inflated bytes
};

}  // namespace trisplit

#endif
