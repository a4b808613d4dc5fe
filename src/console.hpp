// Reading the answer to the overwrite question.
#ifndef TRISPLIT_CONSOLE_HPP
#define TRISPLIT_CONSOLE_HPP

namespace trisplit {

// Reads one key from standard input and returns its byte value, or -1 when
// there is none. On a terminal the key counts at once, without echo and
// without Enter, and the terminal's settings are put back before returning
// (or before the process dies of a signal). Anywhere else one byte is read.
int read_key();

}  // namespace trisplit

#endif
