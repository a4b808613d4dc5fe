#include "console.hpp"

#include <cstdio>

#ifdef _WIN32

#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace trisplit {

namespace {

bool open_descriptor(int fd, bool& closed) {
  const intptr_t handle = _get_osfhandle(fd);
  closed = handle == -1 || handle == -2;  // -2: the CRT's "no handle"
  if (!closed) return true;
  const int null = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
  if (null < 0) return false;
  if (null == fd) return true;
  const bool moved = _dup2(null, fd) == 0;
  _close(null);
  return moved;
}

FileId id_of(HANDLE handle) {
  FileId id;
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return id;
  const DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
    id.kind = FileId::Kind::passes;
    return id;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return id;
  id.kind = FileId::Kind::holds;
  id.volume = info.dwVolumeSerialNumber;
  id.index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return id;
}

}  // namespace

bool open_closed_standard_descriptors(bool closed[3]) {
  // The C runtime keeps descriptors 0 to 2 for the standard streams even when
  // the process got no handles, so no file can take their place; the null
  // device only makes reading and writing them behave.
  return open_descriptor(0, closed[0]) && open_descriptor(1, closed[1]) &&
         open_descriptor(2, closed[2]);
}

void set_binary(std::FILE* stream) {
  _setmode(_fileno(stream), _O_BINARY);
}

int read_key() {
  if (_isatty(_fileno(stdin))) {
    const int c = _getch();
    while (_kbhit()) _getch();  // keys typed ahead, and a special key's second code
    return c;
  }
  const int c = std::getchar();
  return c == EOF ? -1 : c;
}

FileId file_id(std::FILE* stream) {
  return id_of(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}

FileId file_id(const char* name) {
  // No access asked: only what the file is. Folders open with backup semantics.
  const HANDLE handle = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    FileId id;
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      id.kind = FileId::Kind::missing;
    }
    return id;
  }
  const FileId id = id_of(handle);
  CloseHandle(handle);
  return id;
}

}  // namespace trisplit

#else

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace trisplit {

namespace {

termios saved;

// A signal from outside (a hang-up, a kill) while the terminal is raw: put the
// terminal back, then die of the signal as usual.
extern "C" void restore_and_die(int sig) {
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

int read_byte() {
  unsigned char c = 0;
  ssize_t n;
  do {
    n = read(STDIN_FILENO, &c, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1 ? c : -1;
}

FileId id_of(const struct stat& st) {
  FileId id;
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISBLK(st.st_mode)) {
    id.kind = FileId::Kind::holds;
    id.volume = static_cast<unsigned long long>(st.st_dev);
    id.index = static_cast<unsigned long long>(st.st_ino);
  } else {
    id.kind = FileId::Kind::passes;
  }
  return id;
}

}  // namespace

bool open_closed_standard_descriptors(bool closed[3]) {
  // In order, so that the lowest free descriptor open() takes is this one.
  for (int fd = 0; fd <= 2; ++fd) {
    closed[fd] = fcntl(fd, F_GETFD) == -1 && errno == EBADF;
    if (!closed[fd]) continue;
    const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null < 0) return false;
    if (null != fd) {
      const bool moved = dup2(null, fd) == fd;
      close(null);
      if (!moved) return false;
    }
  }
  return true;
}

void set_binary(std::FILE*) {}

int read_key() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return read_byte();

  constexpr int kSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
  struct sigaction act {};
  act.sa_handler = restore_and_die;
  sigemptyset(&act.sa_mask);
  struct sigaction old[4];
  for (int i = 0; i < 4; ++i) sigaction(kSignals[i], &act, &old[i]);

  // ISIG off: Ctrl-C arrives as a key like any other and so refuses, instead of
  // killing the process in the middle of the question.
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  int c = -1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
    c = read_byte();
    // What was typed after the key ("es" of "yes", an Enter) is not left for
    // the shell to run.
    tcflush(STDIN_FILENO, TCIFLUSH);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  }
  for (int i = 0; i < 4; ++i) sigaction(kSignals[i], &old[i], nullptr);
  return c;
}

FileId file_id(std::FILE* stream) {
  struct stat st {};
  if (fstat(fileno(stream), &st) != 0) return {};
  return id_of(st);
}

FileId file_id(const char* name) {
  struct stat st {};
  if (stat(name, &st) == 0) return id_of(st);
  FileId id;
  if (errno == ENOENT || errno == ENOTDIR) id.kind = FileId::Kind::missing;
  return id;
}

}  // namespace trisplit

#endif
