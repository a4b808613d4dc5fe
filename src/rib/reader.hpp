// The RIB reader: reads the RIB language itself, whatever the layout, and
// writes the same triangle lines as the default reader.
#ifndef TRISPLIT_RIB_READER_HPP
#define TRISPLIT_RIB_READER_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "rib/frames.hpp"
#include "rib/tape.hpp"
#include "scene/axes.hpp"
#include "sinks.hpp"
#include "source.hpp"
#include "translate.hpp"
#include "writers/mesh.hpp"

namespace trisplit {

namespace rib {
class Lexer;
}

struct RibOptions {
  int detail = 16;  // sets the grid sizes of surfaces
  // Whether ReadArchive may open files; a fuzzer keeps to the bytes it makes.
  bool read_files = true;
  // How many requests archives and object instances may run in all: archives
  // that read an archive twice, nested, would otherwise double the scene at
  // every level.
  std::uint64_t max_expanded = 100'000'000;
  // Whether an archive, once open, is the file this run writes: it is not
  // read, for it holds only what has been written so far. Unset: none is.
  std::function<bool(std::FILE*)> is_output;
  // Which frames are written; with FrameChoice::numbered, the frames
  // numbered `frame`.
  rib::FrameChoice frames = rib::FrameChoice::last;
  std::int64_t frame = 0;
  // How many triangles a run may make, so that a small scene cannot make
  // terabytes; the rest of the scene is skipped past it. 0: no limit.
  std::uint64_t max_triangles = 100'000'000;
  // A mesh format to write instead of the triangle lines; null for these.
  MeshWriter* mesh = nullptr;
  // Where the mesh format's writer tells of the triangles it leaves out:
  // while it reads, the reader puts its own handler here, so that those
  // problems are counted and shown with its own, in the order they come.
  WriterProblems* writer_problems = nullptr;
  // The mesh format's axes: the camera's up as the output's, right-handed
  // (y, z), or the world's as the scene gives it (rib).
  scene::Up up = scene::Up::rib;
  // Whether the mesh format carries the camera and lights: those it cannot
  // take are counted in the closing note.
  bool cameras_and_lights = false;
  // With two threads, the block after which the tokenizing thread hands its
  // work over to the other, for tests; 0: when it finds it has no processor
  // of its own.
  std::size_t hand_over_at = 0;
};

// Takes each line the reader has to say (problems, the closing note), without
// its line end.
using MessageSink = std::function<void(const std::string& line)>;

// Fed the scene in blocks of any size, like the default reader; archives it
// names are read from files.
class RibReader {
 public:
  // `name` is the scene's name as messages show it; archives named with a
  // relative name are looked up beside it first.
  RibReader(OutputSink& out, std::string name, const RibOptions& options, MessageSink messages);
  ~RibReader();
  RibReader(const RibReader&) = delete;
  RibReader& operator=(const RibReader&) = delete;

  // False once a write has failed; later calls then do nothing.
  bool feed(const char* data, std::size_t size);
  // Hands every line made so far to the sink; false once a write has failed.
  bool flush();
  // The scene could not be read on: `reason`, unless empty, is a problem where
  // reading stopped. The request the failure cut short does not run.
  void cut(const std::string& reason);
  // Ends the scene: runs the last request, hands every pending byte to the
  // sink and says the closing lines. done, problems (some were reported) or
  // write_failed.
  Outcome finish();

  // The same, for a scene lexed elsewhere (rib::BlockLexer, on another
  // thread): each block's tokens in place of its bytes. A reader takes its
  // scene one way or the other, never both.
  bool feed(const rib::LexedBlock& block);
  // A block of bytes lexed by `lexer` (whose earlier blocks came lexed) as
  // it is fed: one thread taking over from two.
  bool feed(rib::BlockLexer& lexer, const char* data, std::size_t size);
  // Whether the reader takes no more of the scene (a failed write, the
  // triangle limit): feeding it more changes nothing.
  bool stopped() const;
  // Whether the requests of the last blocks fed lexed asked for most of
  // their numbers' values: then the blocks ahead are best lexed with them.
  bool wants_values() const { return wants_values_; }

  // Whether `name` is a request of RIB this reader knows: one it runs,
  // counts as not converted or passes over ("version" too).
  static bool knows_request(std::string_view name);
  void cut_lexed(const std::string& reason);
  Outcome finish_lexed();

 private:
  Outcome outcome() const;

  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<rib::Lexer> lexer_;
  WriterProblems* writer_problems_;
  // What the end of the scene adds after the last block taken, and where it
  // stands, when the scene comes lexed.
  rib::TokenTape lexed_end_;
  rib::Position lexed_after_;
  rib::LexedBlock scratch_;  // what lexing a block in place leaves
  bool wants_values_ = false;
};

// Reads the scene named `name` from `in` and writes its triangles to `out`.
// Problems and the closing note go to `diag` as they are found. With
// `threads` 2 a plain regular file is read by two threads taking alternate
// blocks, as translate_file does.
Outcome translate_rib(ByteSource& in, const std::string& name, FileSink& out,
                      const RibOptions& options, std::FILE* diag, int threads = 1);

}  // namespace trisplit

#endif
