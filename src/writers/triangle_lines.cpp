#include "writers/triangle_lines.hpp"

#include <algorithm>

namespace trisplit {

void TriangleWriter::grow(std::size_t need) {
  // The buffer grows to its full size only for outputs that need it: small
  // scenes, tests and fuzzers translate many times and pay for every byte.
  // A single line longer than a block gets room of its own. Past a block it
  // grows by quarters: a buffer that holds a whole input block's lines stays
  // near the size they need.
  const std::size_t size = buf_.size();
  const std::size_t next = size < kBlock ? 2 * size : size + size / 4;
  buf_.resize(std::max(need, std::min(next, limit_ + kSlack)));
}

void TriangleWriter::lend(std::vector<char>& buffer) {
  if (len_ != 0) flush();
  buf_.swap(buffer);
}

void TriangleWriter::give_back(std::vector<char>& buffer, std::size_t& used) {
  if (failed_) return;
  if (used != 0) {
    flush();
    return;
  }
  buf_.swap(buffer);
  used = len_;
  len_ = 0;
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
