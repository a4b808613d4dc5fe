#include "pipeline.hpp"

#ifndef _WIN32
#include <sched.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#endif

namespace trisplit {

#ifdef _WIN32

// Debian's mingw-w64 toolchain has no std::thread in its default thread
// model: Windows keeps the one-thread path.
int automatic_threads() {
  return 1;
}

struct BlockPipeline::Impl {
  explicit Impl(FileSink& out) : out_(out) {}
  FileSink& out_;
};

bool BlockPipeline::suits(const ByteSource&) {
  return false;
}
BlockPipeline::BlockPipeline(ByteSource&, FileSink& out) : impl_(std::make_unique<Impl>(out)) {}
BlockPipeline::~BlockPipeline() = default;
OutputSink& BlockPipeline::sink() {
  return impl_->out_;
}
BlockPipeline::Result BlockPipeline::run(const Feed&, const Take&, const Written&) {
  return Result::not_started;
}
bool BlockPipeline::any_bytes() const {
  return false;
}

#else

namespace {

// The size of every block; the source read the first one already.
constexpr std::size_t kBlock = ByteSource::kBlockSize;

// Small pieces of lines wait for their block's turn up to this many bytes;
// a reader that buffers lines of its own (the RIB reader) holds as many
// again.
constexpr std::size_t kGathered = std::size_t{1} << 19;

}  // namespace

int automatic_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set) >= 2 ? 2 : 1;
}

bool BlockPipeline::suits(const ByteSource& in) {
  if (in.compressed() || in.failed() || in.file() == nullptr) return false;
  struct stat st {};
  return fstat(fileno(in.file()), &st) == 0 && S_ISREG(st.st_mode);
}

struct BlockPipeline::Impl final : OutputSink {
  // One thread's own buffers: the block it reads and the lines it made.
  struct Lane {
    std::vector<char> in;
    std::vector<char> out;
    std::size_t used = 0;
    std::size_t block = 0;
  };

  Impl(ByteSource& source, FileSink& out) : source_(source), out_(out) {}

  bool put(const char* data, std::size_t size) override;
  // Frames: what was put so far reaches the output, in its turn, before the
  // output holds or goes back.
  bool hold() override { return sync() && out_.hold(); }
  bool drop() override { return sync() && out_.drop(); }
  bool release() override { return sync() && out_.release(); }
  bool sync() {
    return current_ == nullptr ? !write_failed_ : write_in_turn(*current_, nullptr, 0);
  }
  void lane(Lane& me, std::size_t first);
  bool write_in_turn(Lane& me, const char* data, std::size_t size);
  void append(Lane& me, const char* data, std::size_t size);
  int read_block(Lane& me, std::size_t k, std::string_view& data) const;

  ByteSource& source_;
  FileSink& out_;
  int fd_ = -1;
  off_t base_ = 0;  // where block 1 starts in the file
  std::string_view first_;
  const Feed* feed_ = nullptr;
  const Take* take_ = nullptr;
  const Written* written_ = nullptr;
  // The lane translating now; null outside run(). Only the thread whose turn
  // it is touches it, and the turns pass under the mutex.
  Lane* current_ = nullptr;

  std::mutex mutex_;
  std::condition_variable turn_changed_;
  std::size_t translate_turn_ = 0;  // the block whose turn it is to be translated
  std::size_t write_turn_ = 0;      // the block whose turn it is to be written
  bool ended_ = false;              // a block held the end of the scene
  bool read_failed_ = false;
  bool write_failed_ = false;
};

void BlockPipeline::Impl::append(Lane& me, const char* data, std::size_t size) {
  const std::size_t need = me.used + size;  // at most kGathered
  if (need > me.out.size()) {
    me.out.resize(std::max(need, std::min(2 * me.out.size(), kGathered)));
  }
  std::memcpy(me.out.data() + me.used, data, size);
  me.used += size;
}

bool BlockPipeline::Impl::put(const char* data, std::size_t size) {
  if (current_ == nullptr) {  // after run(): straight through, unless a write failed
    if (write_failed_) return false;
    write_failed_ = !out_.put(data, size);
    return !write_failed_;
  }
  // Small pieces are gathered and written with the block; a piece as large
  // as a writer's whole buffer is written in its turn rather than copied.
  Lane& me = *current_;
  if (size < kHeld / 2 && me.used + size <= kGathered) {
    append(me, data, size);
    return true;
  }
  return write_in_turn(me, data, size);
}

// Writes what `me` holds and then `data`, once it is the block's turn to be
// written; the translation waits meanwhile. False when a write failed.
bool BlockPipeline::Impl::write_in_turn(Lane& me, const char* data, std::size_t size) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    turn_changed_.wait(lock, [&] { return write_turn_ == me.block; });
    if (write_failed_) return false;
  }
  bool ok = me.used == 0 || out_.put(me.out.data(), me.used);
  me.used = 0;
  ok = ok && (size == 0 || out_.put(data, size));
  if (!ok) {
    std::lock_guard<std::mutex> lock(mutex_);
    write_failed_ = true;
  }
  return ok;
}

// Block k of the scene into `data`; 0, or the system's error number.
int BlockPipeline::Impl::read_block(Lane& me, std::size_t k, std::string_view& data) const {
  if (k == 0) {
    data = first_;
    return 0;
  }
  if (me.in.size() < kBlock) me.in.resize(kBlock);
  const off_t at = base_ + static_cast<off_t>((k - 1) * kBlock);
  std::size_t got = 0;
  while (got < kBlock) {
    const ssize_t n = pread(fd_, me.in.data() + got, kBlock - got, at + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno != 0 ? errno : EIO;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  data = std::string_view(me.in.data(), got);
  return 0;
}

// One thread's share: blocks first, first + 2, ... Every block passes both
// turns, even once the scene has ended or a write failed, so that the other
// thread never waits for a turn nobody gives.
void BlockPipeline::Impl::lane(Lane& me, std::size_t first) {
  for (std::size_t k = first;; k += 2) {
    std::string_view data;
    const int error = read_block(me, k, data);

    bool translate = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      turn_changed_.wait(lock, [&] { return translate_turn_ == k; });
      if (!ended_ && !write_failed_) {
        if (error != 0) {
          // As with one thread: what this block read is not handed out.
          ended_ = true;
          read_failed_ = true;
          source_.fail(std::strerror(error));
        } else {
          translate = !data.empty();
          // Only the end of the file stops a read short.
          if (data.size() < kBlock) ended_ = true;
        }
      }
    }
    if (translate) {
      me.block = k;
      current_ = &me;
      if (*take_) (*take_)(me.out, me.used, true);
      if ((*feed_)(data.data(), data.size()) && *take_) (*take_)(me.out, me.used, false);
      current_ = nullptr;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++translate_turn_;
    }
    turn_changed_.notify_all();

    bool write = false;
    bool fine = false;  // no write has failed so far
    {
      std::unique_lock<std::mutex> lock(mutex_);
      turn_changed_.wait(lock, [&] { return write_turn_ == k; });
      fine = !write_failed_;
      write = fine && me.used != 0;
    }
    bool failed = false;
    if (write) failed = !out_.put(me.out.data(), me.used);
    me.used = 0;
    // Still this block's write turn: what is said of it follows its lines.
    if (fine && !failed && *written_) (*written_)(k);
    bool stop = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (failed) write_failed_ = true;
      ++write_turn_;
      stop = ended_ || write_failed_;
    }
    turn_changed_.notify_all();
    if (stop) return;
  }
}

BlockPipeline::BlockPipeline(ByteSource& in, FileSink& out)
    : impl_(std::make_unique<Impl>(in, out)) {}

BlockPipeline::~BlockPipeline() = default;

OutputSink& BlockPipeline::sink() {
  return *impl_;
}

bool BlockPipeline::any_bytes() const {
  return !impl_->first_.empty();
}

BlockPipeline::Result BlockPipeline::run(const Feed& feed, const Take& take,
                                         const Written& written) {
  Impl& s = *impl_;
  s.fd_ = fileno(s.source_.file());
  // The source read the first block through its stream: the second starts
  // where the stream stands now.
  if (!s.source_.prime()) return Result::not_started;
  s.base_ = ftello(s.source_.file());
  if (s.base_ < 0) return Result::not_started;
  s.feed_ = &feed;
  s.take_ = &take;
  s.written_ = &written;
  Impl::Lane odd;
  std::thread other;
  try {
    other = std::thread([&s, &odd] { s.lane(odd, 1); });
  } catch (const std::system_error&) {
    return Result::not_started;
  }
  s.first_ = s.source_.next();
  Impl::Lane even;
  s.lane(even, 0);
  other.join();
  if (s.write_failed_) return Result::write_failed;
  return s.read_failed_ ? Result::read_failed : Result::done;
}

#endif

}  // namespace trisplit
