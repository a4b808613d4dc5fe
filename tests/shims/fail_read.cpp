// Loaded with LD_PRELOAD into trisplit by the tests: reading a regular file
// at or past byte TRISPLIT_FAIL_AT fails with EIO, through stdio and through
// pread alike, so that a failing disk can be had at any offset.
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

long long fail_at(void) {
  const char* at = getenv("TRISPLIT_FAIL_AT");
  return at != nullptr ? atoll(at) : -1;
}

int regular(int fd) {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

ssize_t fail_pread(int fd, void* buf, size_t count, off_t offset,
                   ssize_t (*real)(int, void*, size_t, off_t)) {
  const long long limit = fail_at();
  if (limit < 0 || !regular(fd) || (long long)offset + (long long)count <= limit) {
    return real(fd, buf, count, offset);
  }
  if ((long long)offset < limit) return real(fd, buf, (size_t)(limit - offset), offset);
  errno = EIO;
  return -1;
}

}  // namespace

extern "C" {

size_t fread(void* ptr, size_t size, size_t n, FILE* stream) {
  static size_t (*real)(void*, size_t, size_t, FILE*);
  if (real == nullptr)
    real = reinterpret_cast<size_t (*)(void*, size_t, size_t, FILE*)>(dlsym(RTLD_NEXT, "fread"));
  const long long limit = fail_at();
  if (limit < 0 || size != 1 || !regular(fileno(stream))) return real(ptr, size, n, stream);
  const long long at = (long long)ftello(stream);
  if (at + (long long)n <= limit) return real(ptr, size, n, stream);
  const size_t before = at < limit ? (size_t)(limit - at) : 0;
  const size_t got = before != 0 ? real(ptr, 1, before, stream) : 0;
  // glibc's own mark of a failed read, which ferror() reports.
  stream->_flags |= 0x20;
  errno = EIO;
  return got;
}

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  static ssize_t (*real)(int, void*, size_t, off_t);
  if (real == nullptr)
    real = reinterpret_cast<ssize_t (*)(int, void*, size_t, off_t)>(dlsym(RTLD_NEXT, "pread"));
  return fail_pread(fd, buf, count, offset, real);
}

ssize_t pread64(int fd, void* buf, size_t count, off_t offset) {
  static ssize_t (*real)(int, void*, size_t, off_t);
  if (real == nullptr)
    real = reinterpret_cast<ssize_t (*)(int, void*, size_t, off_t)>(dlsym(RTLD_NEXT, "pread64"));
  return fail_pread(fd, buf, count, offset, real);
}

}  // extern "C"
