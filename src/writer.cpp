#include "writer.hpp"

#include <algorithm>
#include <cerrno>

namespace trisplit {

bool FileSink::put(const char* data, std::size_t size) {
  errno = 0;
  if (std::fwrite(data, 1, size, file_) == size) return true;
  error_ = errno != 0 ? errno : EIO;
  return false;
}

bool FileSink::flush() {
  errno = 0;
  if (std::fflush(file_) == 0) return true;
  if (error_ == 0) error_ = errno != 0 ? errno : EIO;
  return false;
}

void TriangleWriter::grow(std::size_t need) {
  // The buffer grows to its full size only for outputs that need it: small
  // scenes, tests and fuzzers translate many times and pay for every byte.
  // A single line longer than a block gets room of its own.
  buf_.resize(std::max(need, std::min(2 * buf_.size(), kBlock + kSlack)));
}

void TriangleWriter::triangle(std::string_view a, std::string_view b, std::string_view c,
                              std::string_view label) {
  const std::size_t total = a.size() + b.size() + c.size() + 3 + label.size();
  char* const start = room(total);
  if (start == nullptr) return;
  char* q = start;
  for (const std::string_view text : {a, b, c}) {
    if (!text.empty()) std::memcpy(q, text.data(), text.size());
    q += text.size();
    *q++ = ' ';
  }
  if (!label.empty()) std::memcpy(q, label.data(), label.size());
  wrote(total);
}

bool TriangleWriter::flush() {
  if (!failed_ && len_ != 0) {
    failed_ = !out_.put(buf_.data(), len_);
    len_ = 0;
  }
  return !failed_;
}

}  // namespace trisplit
