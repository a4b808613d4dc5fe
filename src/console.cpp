#include "console.hpp"

#include <cstdio>

#ifdef _WIN32

#include <conio.h>
#include <io.h>

namespace trisplit {

int read_key() {
  if (_isatty(_fileno(stdin))) return _getch();
  const int c = std::getchar();
  return c == EOF ? -1 : c;
}

}  // namespace trisplit

#else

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

}  // namespace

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
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  }
  for (int i = 0; i < 4; ++i) sigaction(kSignals[i], &old[i], nullptr);
  return c;
}

}  // namespace trisplit

#endif
