#include "source.hpp"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace trisplit {

namespace {

// Large enough that the cost of a read call vanishes, small enough to stay in
// cache while the block is translated.
constexpr std::size_t kBlock = ByteSource::kBlockSize;

}  // namespace

struct ByteSource::Inflater {
  z_stream z{};
  bool member_done = false;  // the last gzip member ended at its trailer
  Inflater() {
    // 16 + 15: gzip wrapper, the largest window.
    if (inflateInit2(&z, 16 + 15) != Z_OK) throw std::bad_alloc();
  }
  ~Inflater() { inflateEnd(&z); }
};

ByteSource::ByteSource(std::FILE* file) : file_(file) {}

ByteSource::ByteSource(std::FILE* file, std::uint64_t limit)
    : file_(file), limited_(true), left_(limit) {}

ByteSource::ByteSource(RawInput& input) : file_(nullptr), input_(&input) {}

ByteSource::~ByteSource() = default;

void ByteSource::fail(std::string reason) {
  if (!failed_) {
    failed_ = true;
    reason_ = std::move(reason);
  }
}

// Reads the next raw block; false at the end of the file or on failure.
bool ByteSource::fill_raw() {
  raw_len_ = 0;
  if (eof_ || failed_) return false;
  if (raw_.size() < kBlock) raw_.resize(kBlock);
  if (input_ != nullptr) return fill_from_input();
  std::size_t want = raw_.size();
  if (limited_ && left_ < want) want = static_cast<std::size_t>(left_);
  if (want == 0) {
    eof_ = true;
    return false;
  }
  errno = 0;
  raw_len_ = std::fread(raw_.data(), 1, want, file_);
  if (limited_) left_ -= raw_len_;
  if (raw_len_ < want) {
    if (std::ferror(file_)) {
      fail(std::strerror(errno != 0 ? errno : EIO));
      // What was read before the failure is not handed out: the scene is
      // already known to be incomplete.
      raw_len_ = 0;
    }
    eof_ = true;
  }
  return raw_len_ != 0;
}

bool ByteSource::fill_from_input() {
  // A whole block unless the input ends, as a file's reads give.
  while (raw_len_ < raw_.size()) {
    std::string reason;
    const std::ptrdiff_t n = input_->read(raw_.data() + raw_len_, raw_.size() - raw_len_, reason);
    if (n < 0) {
      fail(reason.empty() ? std::string(std::strerror(EIO)) : reason);
      raw_len_ = 0;
      eof_ = true;
      return false;
    }
    if (n == 0) {
      eof_ = true;
      break;
    }
    raw_len_ += static_cast<std::size_t>(n);
  }
  return raw_len_ != 0;
}

bool ByteSource::prime() {
  if (primed_) return !failed_;
  primed_ = true;
  fill_raw();
  if (failed_) return false;
  primed_pending_ = true;
  if (raw_len_ >= 2 && static_cast<unsigned char>(raw_[0]) == 0x1f &&
      static_cast<unsigned char>(raw_[1]) == 0x8b) {
    inflater_ = std::make_unique<Inflater>();
  }
  return true;
}

std::string_view ByteSource::peek() {
  if (!primed_ && !prime()) return {};
  if (failed_) return {};
  if (inflater_ == nullptr) return primed_pending_ ? std::string_view(raw_.data(), raw_len_) : "";
  if (!peeked_) {
    peeked_block_ = inflate_next();
    peeked_ = true;
  }
  return peeked_block_;
}

std::string_view ByteSource::next() {
  if (!primed_ && !prime()) return {};
  if (peeked_) {
    peeked_ = false;
    return peeked_block_;
  }
  if (failed_) return {};
  if (inflater_ != nullptr) return inflate_next();
  if (primed_pending_) {
    primed_pending_ = false;
  } else if (!fill_raw()) {
    return {};
  }
  return {raw_.data(), raw_len_};
}

std::string_view ByteSource::inflate_next() {
  z_stream& z = inflater_->z;
  if (out_.size() < kBlock) out_.resize(kBlock);
  z.next_out = reinterpret_cast<Bytef*>(out_.data());
  z.avail_out = static_cast<uInt>(out_.size());
  while (z.avail_out == out_.size()) {
    if (z.avail_in == 0) {
      if (primed_pending_) {
        primed_pending_ = false;
      } else if (!fill_raw()) {
        if (failed_) return {};
        if (!inflater_->member_done) fail("compressed data cut short");
        return {};
      }
      z.next_in = reinterpret_cast<Bytef*>(raw_.data());
      z.avail_in = static_cast<uInt>(raw_len_);
    }
    if (inflater_->member_done) {
      // Another member follows the last one: gzip reads them on as one.
      inflater_->member_done = false;
      inflateReset(&z);
    }
    const int rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      inflater_->member_done = true;
    } else if (rc == Z_MEM_ERROR) {
      fail("out of memory");
      break;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      fail(z.msg != nullptr ? std::string("corrupt compressed data: ") + z.msg
                            : std::string("corrupt compressed data"));
      break;
    }
  }
  // What was inflated before a fault is still the scene's: handed out now,
  // the failure shows at the next call.
  return {out_.data(), out_.size() - z.avail_out};
}

}  // namespace trisplit
