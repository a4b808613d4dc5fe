// An output file that a run replaces only once it has finished: a run that is
// killed, or stopped by a failure, leaves the file of that name as it was,
// never a cut file that looks whole.
//
// A regular file (or a name that is none yet) is written under a temporary
// name in its own folder: an unnamed file where the system makes one
// (O_TMPFILE), which vanishes with the process however it ends, else a
// hidden name (".NAME.trisplit-XXXXXX") removed on every exit the process
// sees (Windows: deleted by the system when the process ends). commit() puts
// it in place of the file of the name at once (rename), with that file's
// permission bits, owner and group. A symbolic link is followed: the file it
// names is replaced, the link stays.
//
// Anything else is written in place, as any program writes it: standard
// output, a pipe, a FIFO, a terminal, a device, a file that has other hard
// links (a new file would part them), and a file whose folder refuses a new
// one.
//
// Every file a run writes (the output, and any written beside it) is one of
// these, ended once the run is over:
//
//   OutputFile out;
//   if (!out.open(name)) ...  // can't open 'name' (out.error())
//   ... write to out.stream() ...
//   if (!out.end(finished)) ...  // can't write 'name' (out.error())
//
// One that is neither committed nor ended is discarded.
#ifndef TRISPLIT_OUTPUT_HPP
#define TRISPLIT_OUTPUT_HPP

#include <cstdio>
#include <string>

namespace trisplit {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // discard(), unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens `name` for writing, as above. False, with error(), when it cannot
  // be opened: nothing was created or changed then. `unnamed` false keeps to
  // the hidden name where an unnamed file could be made (for tests).
  bool open(const char* name, bool unnamed = true);
  // Standard output, written in place.
  void open_standard_output();

  // The stream to write; null until opened.
  std::FILE* stream() const { return file_; }
  // Whether the file of the name changes only at commit().
  bool replacing() const { return how_ == How::unnamed || how_ == How::hidden; }

  // The run has finished: closes the stream and, when replacing, puts what
  // was written in place of the file of the name. False, with error(), when
  // closing or that failed; a file replaced is then as it was.
  bool commit();
  // The run has not finished: closes the stream; what was written under a
  // temporary name is thrown away.
  void discard();
  // commit() when the run has finished, or when what was written cannot be
  // taken back (in place: closing still tells whether its last bytes were
  // written); discard() otherwise. False, with error(), when committing
  // failed.
  bool end(bool finished) {
    if (finished || !replacing()) return commit();
    discard();
    return true;
  }

  // The system's error number of the failure.
  int error() const { return error_; }

 private:
  enum class How { none, in_place, standard_output, unnamed, hidden };

  bool open_in_place(const char* name);
  bool close_stream();

  std::FILE* file_ = nullptr;
  How how_ = How::none;
  std::string target_;  // the file replaced, links followed
  std::string hidden_;  // the hidden name, while there is one
  int slot_ = -1;       // where the hidden name waits to be removed on a signal
  int error_ = 0;
};

}  // namespace trisplit

#endif
