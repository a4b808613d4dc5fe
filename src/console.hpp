// What the driver does differently on each system: the standard streams,
// the one-key answer to the overwrite question, and telling whether two names
// or streams are one file.
#ifndef TRISPLIT_CONSOLE_HPP
#define TRISPLIT_CONSOLE_HPP

#include <cstdio>

namespace trisplit {

// Opens the null device on each of descriptors 0, 1 and 2 that is closed, so
// that no file the program opens can take their place (a scene read as the
// answer, an output written by the question), and sets closed[fd] for each.
// False when that failed.
bool open_closed_standard_descriptors(bool closed[3]);

// Makes a standard stream carry bytes unchanged (Windows' binary mode); does
// nothing elsewhere.
void set_binary(std::FILE* stream);

// Reads one key from standard input and returns its byte value, or -1 when
// there is none. On a terminal the key counts at once, without echo and
// without Enter, whatever else was typed with it is thrown away, and the
// terminal's settings are put back before returning (or before the process
// dies of a signal). Anywhere else one byte is read.
int read_key();

// What a name or a stream leads to, and where it lies.
struct FileId {
  enum class Kind {
    unknown,  // it could not be looked at (permission denied on a folder, say)
    missing,  // nothing has that name
    holds,    // a file whose bytes a write replaces: a regular file, a folder,
              // a block device
    passes,   // a terminal, a pipe, the null device: writing loses nothing
  };
  Kind kind = Kind::unknown;
  unsigned long long volume = 0;  // with `index`, set for `holds` only
  unsigned long long index = 0;
};

// The file a stream is open on, and the file a name leads to, links followed.
FileId file_id(std::FILE* stream);
FileId file_id(const char* name);

// Whether both are one file that holds data.
inline bool same_file(const FileId& a, const FileId& b) {
  return a.kind == FileId::Kind::holds && b.kind == FileId::Kind::holds && a.volume == b.volume &&
         a.index == b.index;
}

}  // namespace trisplit

#endif
