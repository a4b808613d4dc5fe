/*
 * Lets written bytes be taken back: a sink notes a held point, then either returns its output to
 * that point or lets the bytes stand. Temporary files and regular output files are truncated back.
 * For other outputs FileSink collects the bytes after the point in a TempFile, which release()
 * copies to the stream through FileSink's own put(). A nonzero stored error number marks a sink as
 * failed, so errno is cleared before the stream calls whose failure is recorded, lest a stale
 * value be taken for the reason.
 */
#include "sinks.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace trisplit {

namespace {

bool seek_to(std::FILE* file, std::uint64_t offset) {
#ifdef _WIN32
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

bool seek_end(std::FILE* file) {
#ifdef _WIN32
  return _fseeki64(file, 0, SEEK_END) == 0;
#else
  return fseeko(file, 0, SEEK_END) == 0;
#endif
}

bool tell(std::FILE* file, std::uint64_t& offset) {
#ifdef _WIN32
  const __int64 at = _ftelli64(file);
#else
  const off_t at = ftello(file);
#endif
  if (at < 0) return false;
  offset = static_cast<std::uint64_t>(at);
  return true;
}

// Flushes the stream, cuts the file to `size` bytes and goes on writing there.
bool truncate_to(std::FILE* file, std::uint64_t size) {
  // Bytes still buffered would otherwise reach the file after the cut and lengthen it again.
  if (std::fflush(file) != 0) return false;
#ifdef _WIN32
  if (_chsize_s(_fileno(file), static_cast<__int64>(size)) != 0) return false;
#else
  if (ftruncate(fileno(file), static_cast<off_t>(size)) != 0) return false;
#endif
  // Truncating does not move the file position; writing on from the old one would leave a gap of
  // zeros.
  return seek_to(file, size);
}

int error_now() {
  // The result is never 0, because an error number of 0 means no failure to the callers.
  return errno != 0 ? errno : EIO;
}

}  // namespace

namespace {
std::atomic<int> first_temporary_failure{0};
}  // namespace

int temporary_failure() {
  return first_temporary_failure.load();
}

void note_temporary_failure(int error) {
  int none = 0;
  // The exchange succeeds only while the stored value is 0, so the first failure stays, whichever
  // thread reports it.
  first_temporary_failure.compare_exchange_strong(none, error != 0 ? error : EIO);
}

TempFile::~TempFile() {
  if (file_ != nullptr) std::fclose(file_);
}

bool TempFile::open() {
  errno = 0;
#ifdef _WIN32
  // The C library's tmpfile() makes its file in the root of the drive, where
  // a user may not write; this one lives in the user's temporary folder and
  // the system deletes it when the last handle closes, whatever ends the
  // process.
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH || GetTempFileNameW(folder, L"tri", 0, name) == 0) {
    errno = EACCES;
    return fail();
  }
  // GetTempFileNameW has already created the file under this name, hence CREATE_ALWAYS to open
  // over it and the DeleteFileW below if that fails.
  const HANDLE handle = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DeleteFileW(name);
    errno = EACCES;
    return fail();
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return fail();
  }
  // Ownership moves from handle to descriptor to stream; each failure path closes just the
  // outermost one reached.
  file_ = _fdopen(fd, "w+b");
  if (file_ == nullptr) {
    _close(fd);
    return fail();
  }
#else
  // Unlinked as soon as it is made: nothing is left behind on any exit.
  file_ = std::tmpfile();
  if (file_ == nullptr) return fail();
#endif
  return true;
}

bool TempFile::fail() {
  if (error_ == 0) {
    error_ = error_now();
    note_temporary_failure(error_);
  }
  return false;
}

bool TempFile::put(const char* data, std::size_t size) {
  if (error_ != 0) return false;
  if (size == 0) return true;
  if (file_ == nullptr && !open()) return false;
  errno = 0;
  if (std::fwrite(data, 1, size, file_) != size) return fail();
  size_ += size;
  return true;
}

bool TempFile::cut(std::uint64_t size) {
  if (error_ != 0) return false;
  // This also covers a file never opened: its size_ is 0, so the null file_ is not touched.
  if (size >= size_) return true;
  errno = 0;
  if (!truncate_to(file_, size)) return fail();
  size_ = size;
  return true;
}

bool TempFile::read_at(std::uint64_t offset, char* data, std::size_t size) {
  if (error_ != 0) return false;
  if (size == 0) return true;
  // With 10 bytes stored, reading 4 at offset 8 would end at 12 and is refused with EIO.
  if (file_ == nullptr || offset + size > size_) {
    error_ = EIO;
    return false;
  }
  errno = 0;
  // The flush is needed before reading what was just written, and the last seek returns to the end
  // so that the next put() appends.
  if (std::fflush(file_) != 0 || !seek_to(file_, offset) ||
      std::fread(data, 1, size, file_) != size || !seek_to(file_, size_)) {
    return fail();
  }
  return true;
}

bool TempFile::hold() {
  held_ = size_;
  holding_ = true;
  return error_ == 0;
}

bool TempFile::drop() {
  return !holding_ || cut(held_);
}

bool TempFile::release() {
  holding_ = false;
  return error_ == 0;
}

bool TempFile::move_to(OutputSink& out) {
  if (error_ != 0) return false;
  if (size_ == 0) return true;
  errno = 0;
  if (std::fflush(file_) != 0 || !seek_to(file_, 0)) return fail();
  std::vector<char> block(std::size_t{1} << 18);
  for (std::uint64_t left = size_; left != 0;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    errno = 0;
    if (std::fread(block.data(), 1, want, file_) != want) return fail();
    // error_ stays 0 here, which tells the caller that the receiving sink failed and not this
    // file.
    if (!out.put(block.data(), want)) return false;
    left -= want;
  }
  holding_ = false;
  return cut(0);
}

FileSink::FileSink(std::FILE* file) : file_(file) {}

FileSink::~FileSink() = default;

bool FileSink::fail() {
  if (error_ == 0) error_ = error_now();
  return false;
}

bool FileSink::put(const char* data, std::size_t size) {
  // Spooled bytes count as kept at once; drop() and release() correct the count.
  kept_ += size;
  if (spool_ != nullptr && holding_) {
    if (spool_->put(data, size)) return true;
    if (error_ == 0) error_ = spool_->error();
    return false;
  }
  errno = 0;
  if (std::fwrite(data, 1, size, file_) == size) return true;
  error_ = error_now();
  return false;
}

bool FileSink::regular() {
  if (regular_ < 0) {
#ifdef _WIN32
    struct _stati64 st;
    regular_ = _fstati64(_fileno(file_), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
#else
    struct stat st;
    regular_ = fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode);
#endif
    std::uint64_t at = 0;
    // Without a readable position hold() could not note where to truncate, so such a file is
    // treated like a pipe.
    if (regular_ != 0 && !tell(file_, at)) regular_ = 0;
  }
  return regular_ != 0;
}

bool FileSink::patchable() {
  return file_ != stdout && regular();
}

std::uint64_t FileSink::position() {
  std::uint64_t at = 0;
  tell(file_, at);
  return at;
}

bool FileSink::write_at(std::uint64_t offset, const char* data, std::size_t size) {
  errno = 0;
  if (std::fflush(file_) != 0 || !seek_to(file_, offset)) return fail();
  if (std::fwrite(data, 1, size, file_) != size) return fail();
  if (std::fflush(file_) != 0 || !seek_end(file_)) return fail();
  // kept_ is unchanged, since the bytes replace others already counted.
  return true;
}

bool FileSink::hold() {
  if (error_ != 0) return false;
  if (regular()) {
    errno = 0;
    if (std::fflush(file_) != 0 || !tell(file_, held_)) return fail();
  } else {
    // Bytes held back from a pipe earlier stay in order: they go first.
    if (holding_ && !release()) return false;
    if (spool_ == nullptr) spool_ = std::make_unique<TempFile>();
  }
  holding_ = true;
  kept_held_ = kept_;
  return true;
}

bool FileSink::drop() {
  if (error_ != 0) return false;
  if (!holding_) return true;
  kept_ = kept_held_;
  if (spool_ != nullptr) {
    // hold() passed on any earlier spooled bytes, so the spool has only those after the held point
    // and is emptied whole.
    if (spool_->cut(0)) return true;
    error_ = spool_->error();
    return false;
  }
  errno = 0;
  return truncate_to(file_, held_) || fail();
}

bool FileSink::release() {
  if (error_ != 0) return false;
  // This must come before move_to(), whose calls to put() would otherwise write back into the
  // spool being read.
  holding_ = false;
  if (spool_ == nullptr) return true;
  // With 100 bytes kept at the hold and 40 spooled, kept_ goes from 140 to 100 and put() brings it
  // back to 140.
  kept_ -= spool_->size();  // counted once already, as they were put
  if (spool_->move_to(*this)) return true;
  if (error_ == 0) error_ = spool_->error();
  return false;
}

bool FileSink::flush() {
  // On a regular file there is no spool, so the held point survives a flush.
  if (holding_ && spool_ != nullptr && !release()) return false;
  errno = 0;
  if (std::fflush(file_) == 0) return true;
  return fail();
}

}  // namespace trisplit
