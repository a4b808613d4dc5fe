#include "output.hpp"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#endif

namespace trisplit {

namespace {

// Where a path's last part starts: after its last separator.
std::size_t last_part(const std::string& path) {
#ifdef _WIN32
  const std::size_t slash = path.find_last_of("/\\:");
#else
  const std::size_t slash = path.rfind('/');
#endif
  return slash == std::string::npos ? 0 : slash + 1;
}

// A hidden name beside `path`, without its random part: ".NAME.trisplit-".
// A long name is shortened, so that the hidden one still fits the folder.
std::string hidden_stem(const std::string& path) {
  const std::size_t at = last_part(path);
  return path.substr(0, at) + "." + path.substr(at, 200) + ".trisplit-";
}

// Six letters that differ from call to call and from process to process.
std::string random_part() {
  static unsigned counter = 0;
#ifdef _WIN32
  unsigned long long x = GetTickCount64() ^ (static_cast<unsigned long long>(_getpid()) << 20);
#else
  unsigned long long x = static_cast<unsigned long long>(std::time(nullptr)) ^
                         (static_cast<unsigned long long>(getpid()) << 20);
#endif
  x = (x + ++counter * 0x9e3779b97f4a7c15ULL) * 0xbf58476d1ce4e5b9ULL;
  std::string part;
  for (int i = 0; i < 6; ++i) {
    part += "abcdefghijklmnopqrstuvwxyz0123456789"[x % 36];
    x /= 36;
  }
  return part;
}

}  // namespace

OutputFile::~OutputFile() {
  discard();
}

void OutputFile::open_standard_output() {
  file_ = stdout;
  how_ = How::standard_output;
}

bool OutputFile::open_in_place(const char* name) {
  errno = 0;
  file_ = std::fopen(name, "wb");
  if (file_ == nullptr) {
    error_ = errno != 0 ? errno : EACCES;
    return false;
  }
  how_ = How::in_place;
  return true;
}

bool OutputFile::close_stream() {
  if (file_ == nullptr) return true;
  errno = 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!closed && error_ == 0) error_ = errno != 0 ? errno : EIO;
  return closed;
}

#ifdef _WIN32

namespace {

// Whether the system deletes the file when its last handle closes; `handle`
// was opened with DELETE access.
bool delete_on_close(HANDLE handle, bool yes) {
  FILE_DISPOSITION_INFO info;
  info.DeleteFile = yes ? TRUE : FALSE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &info, sizeof info) != 0;
}

}  // namespace

bool OutputFile::open(const char* name, bool) {
  target_ = name;
  struct _stati64 st;
  const bool exists = _stati64(name, &st) == 0;
  if (exists && (st.st_mode & _S_IFMT) != _S_IFREG) return open_in_place(name);
  if (exists) {
    // A file this user may not write is not replaced either.
    const HANDLE file =
        CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      error_ = EACCES;
      return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool linked = GetFileInformationByHandle(file, &info) != 0 && info.nNumberOfLinks > 1;
    CloseHandle(file);
    if (linked) return open_in_place(name);
  }
  const std::string stem = hidden_stem(target_);
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
    hidden_ = stem + random_part();
    handle = CreateFileA(hidden_.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (handle == INVALID_HANDLE_VALUE) {  // the folder refuses a new file
    hidden_.clear();
    return open_in_place(name);
  }
  // Gone however the process ends, until commit() keeps it.
  delete_on_close(handle, true);
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    DeleteFileA(hidden_.c_str());
    hidden_.clear();
    return open_in_place(name);
  }
  file_ = _fdopen(fd, "wb");
  if (file_ == nullptr) {
    _close(fd);
    DeleteFileA(hidden_.c_str());
    hidden_.clear();
    return open_in_place(name);
  }
  how_ = How::hidden;
  return true;
}

bool OutputFile::commit() {
  if (!replacing()) {
    how_ = How::none;
    return close_stream();
  }
  errno = 0;
  bool ok = std::fflush(file_) == 0;
  if (!ok) error_ = errno != 0 ? errno : EIO;
  if (ok && !delete_on_close(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file_))), false)) {
    error_ = EACCES;
    ok = false;
  }
  ok = close_stream() && ok;
  if (ok) {
    SetFileAttributesA(hidden_.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (MoveFileExA(hidden_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
      error_ = EACCES;
      ok = false;
    }
  }
  if (!ok) DeleteFileA(hidden_.c_str());
  hidden_.clear();
  how_ = How::none;
  return ok;
}

void OutputFile::discard() {
  if (how_ == How::standard_output) file_ = nullptr;  // closed by the C library at exit
  close_stream();
  if (!hidden_.empty()) DeleteFileA(hidden_.c_str());
  hidden_.clear();
  how_ = How::none;
}

#else

namespace {

// Hidden names to remove when a signal ends the process: a fixed table, so
// that the handler needs nothing but unlink().
constexpr int kSlots = 4;
char hidden_names[kSlots][PATH_MAX];
volatile std::sig_atomic_t slot_used[kSlots];
constexpr int kSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXCPU, SIGXFSZ, SIGABRT};

extern "C" void remove_hidden_and_die(int sig) {
  for (int k = 0; k < kSlots; ++k) {
    if (slot_used[k] != 0) unlink(hidden_names[k]);
  }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Keeps `path` to be removed if a signal ends the process; the slot, or -1
// when there is none (the path is then too long for any folder).
int remember(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int k = 0; k < kSlots; ++k) {
    if (slot_used[k] != 0) continue;
    std::memcpy(hidden_names[k], path.c_str(), path.size() + 1);
    slot_used[k] = 1;
    for (const int sig : kSignals) {
      // A signal the caller ignores (nohup's SIGHUP), or handles itself,
      // stays so.
      struct sigaction old {};
      if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
      struct sigaction act {};
      act.sa_handler = remove_hidden_and_die;
      sigemptyset(&act.sa_mask);
      sigaction(sig, &act, nullptr);
    }
    return k;
  }
  return -1;
}

void forget(int& slot) {
  if (slot >= 0) slot_used[slot] = 0;
  slot = -1;
}

// The folder a path lies in ("." for a bare name).
std::string folder_of(const std::string& path) {
  const std::size_t at = last_part(path);
  if (at == 0) return ".";
  return path.substr(0, at == 1 ? 1 : at - 1);
}

// Follows symbolic links from `name` to the name of the file they lead to,
// which need not exist yet (a dangling link is written through, as open()
// would).
std::string follow_links(const char* name) {
  std::string path = name;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::string to(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
    const ssize_t n = readlink(path.c_str(), &to[0], to.size());
    if (n <= 0) break;
    to.resize(static_cast<std::size_t>(n));
    path = to[0] == '/' || path.find('/') == std::string::npos ? to : folder_of(path) + "/" + to;
  }
  return path;
}

mode_t creation_mask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Gives the new file what the old one had: owner and group where this
// process may (its own files, or any as root), then the permission bits,
// which a change of owner may have cleared.
void take_over(int fd, const struct stat& old) {
  if (old.st_uid != geteuid() || old.st_gid != getegid()) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Not allowed: the file becomes this user's, as a copy would.
    }
  }
  fchmod(fd, old.st_mode & 07777);
}

}  // namespace

bool OutputFile::open(const char* name, bool unnamed) {
  target_ = follow_links(name);
  struct stat st {};
  const bool exists = stat(target_.c_str(), &st) == 0;
  if (exists && (!S_ISREG(st.st_mode) || st.st_nlink > 1)) return open_in_place(name);
  if (exists) {
    // A file this user may not write is not replaced either: the run fails
    // as it would have had it opened the file itself.
    const int probe = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (probe < 0) {
      error_ = errno;
      return false;
    }
    close(probe);
  }
  const std::string folder = folder_of(target_);
  int fd = -1;
#ifdef O_TMPFILE
  // Linked in at the end through /proc/self/fd: without /proc, a hidden name.
  if (unnamed && access("/proc/self/fd", X_OK) == 0) {
    fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) how_ = How::unnamed;
  }
#else
  (void)unnamed;
#endif
  if (fd < 0) {
    const std::string stem = hidden_stem(target_);
    std::string templ = stem + "XXXXXX";
    fd = mkstemp(&templ[0]);
    if (fd < 0) return open_in_place(name);  // the folder refuses a new file
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    hidden_ = templ;
    slot_ = remember(hidden_);
    fchmod(fd, 0666 & ~creation_mask());
    how_ = How::hidden;
  }
  if (exists) take_over(fd, st);
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    error_ = errno;
    close(fd);
    discard();
    return open_in_place(name);
  }
  return true;
}

bool OutputFile::commit() {
  if (!replacing()) {
    // Standard output too: a failure to write its last bytes shows here.
    how_ = How::none;
    return close_stream();
  }
  errno = 0;
  if (std::fflush(file_) != 0) {
    error_ = errno != 0 ? errno : EIO;
    discard();
    return false;
  }
  if (how_ == How::unnamed) {
    // A name of its own first, so that closing (which may still fail) comes
    // before the file of the name is replaced.
    const std::string stem = hidden_stem(target_);
    const std::string fd_path = "/proc/self/fd/" + std::to_string(fileno(file_));
    int linked = -1;
    for (int attempt = 0; attempt < 100 && linked != 0; ++attempt) {
      hidden_ = stem + random_part();
      linked = linkat(AT_FDCWD, fd_path.c_str(), AT_FDCWD, hidden_.c_str(), AT_SYMLINK_FOLLOW);
      if (linked != 0 && errno != EEXIST) break;
    }
    if (linked != 0) {
      error_ = errno;
      hidden_.clear();
      discard();
      return false;
    }
    slot_ = remember(hidden_);
  }
  bool ok = close_stream();
  if (ok && rename(hidden_.c_str(), target_.c_str()) != 0) {
    error_ = errno;
    ok = false;
  }
  if (!ok) unlink(hidden_.c_str());
  hidden_.clear();
  forget(slot_);
  how_ = How::none;
  return ok;
}

void OutputFile::discard() {
  if (how_ == How::standard_output) file_ = nullptr;  // closed by the C library at exit
  close_stream();
  if (!hidden_.empty()) unlink(hidden_.c_str());
  hidden_.clear();
  forget(slot_);
  how_ = How::none;
}

#endif

}  // namespace trisplit
