// The scene translator: turns RIB scene text into triangle lines.
//
// The translator is a state machine fed with blocks of bytes. Every state it
// needs between two blocks lives in the object, so any split of the input
// gives the same output: tests and fuzzers drive it from memory, and
// translate_file() drives it from a file in large blocks.
#ifndef TRISPLIT_TRANSLATE_HPP
#define TRISPLIT_TRANSLATE_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "source.hpp"
#include "writers/triangle_lines.hpp"

namespace trisplit {

namespace scene {
class Sink;
}
using MeshWriter = scene::Sink;

// The first place where a scene showed what the default reader's layout
// never holds: it is read all the same, byte for byte as always, and the
// driver tells of it once.
struct LayoutFault {
  enum class Kind {
    none,
    point_line,        // a point line that is not three numbers
    colour_unopened,   // a colour statement whose text has no '[' before it
    colour_past_line,  // a colour statement whose text runs past its line
  };
  Kind kind = Kind::none;
  std::uint64_t line = 0;     // 1-based
  std::size_t numbers = 0;    // point_line: how many blank-separated fields it holds
  bool only_numbers = false;  // point_line: every field a number (digits, + - . e E)

  // What was found, as the note says it: "a point line of 4 numbers".
  std::string what() const;
};

enum class Outcome {
  done,                   // the scene was used up between statements
  unfinished_point_list,  // the scene ended inside a point list
  read_failed,            // the scene could not be read
  write_failed,           // the output could not be written
  problems,               // problems were reported on stderr already
  missing_frame,          // the frame asked for is not in the scene (told already)
};

class Translator {
 public:
  explicit Translator(OutputSink& out);
  Translator(const Translator&) = delete;
  Translator& operator=(const Translator&) = delete;

  // Translates the next block of the scene. Returns false once a write has
  // failed; later calls then do nothing.
  bool feed(const char* data, std::size_t size);

  // Ends the scene: hands every pending byte to the sink and tells how the
  // scene ended. An unfinished point list writes nothing.
  Outcome finish();

  // How many point lists the scene has opened so far.
  std::size_t lists_opened() const { return lists_opened_; }

  // The first place that is not in the layout, so far.
  const LayoutFault& fault() const { return fault_; }

  // The writer the lines go through, for a driver that takes each block's
  // lines away itself.
  TriangleWriter& writer() { return out_; }

  // Hands the triangles to `mesh` instead of writing triangle lines: each
  // point list is a primitive, its corners numbered by their point lines
  // (0 for the list's first). Null goes back to triangle lines. The caller
  // finishes the mesh.
  void set_mesh(MeshWriter* mesh) { mesh_ = mesh; }

 private:
  enum class State {
    between,        // between statements
    after_c,        // just after a 'C'
    after_open,     // just after a '['
    after_open_cr,  // just after '[' CR
    skipping,       // the five bytes after "Co"
    colour,         // the colour characters, up to ']'
    points,         // inside a point list
  };

  const char* scan_between(const char* p, const char* end);
  const char* scan_colour(const char* p, const char* end);
  const char* scan_points(const char* p, const char* end);
  void open_list();
  std::size_t index_lines(const char* base, std::size_t at, std::size_t to);
  std::size_t index_and_look(const char* base, std::size_t at, std::size_t to);
  void end_line(const char* base, std::size_t lf);
  void close_list(const char* base, const char* limit);
  bool repeats(const char* base, std::size_t later, std::size_t earlier) const;
  void write_triangle(const char* base, const char* limit, std::size_t a, std::size_t b,
                      std::size_t c);
  void close_list_mesh(const char* base);
  void end_label();

  TriangleWriter out_;
  State state_ = State::between;
  std::size_t skip_ = 0;  // bytes still to skip after "Co"

  // The colour label: 'T', the colour characters, CR, LF; `colrcnt` bytes,
  // followed by padding.
  std::string texray;
  std::size_t colrcnt = 0;

  // The current point list. A list that lies whole in one block is read where
  // it lies; one that runs over the end of a block is gathered, line ends and
  // all, in `vertray`. Either way the text of point line v starts `rowray`[v]
  // bytes into the list and is `cntray`[v] bytes long, its line end left out.
  std::vector<char> vertray;
  std::vector<std::size_t> rowray;
  std::vector<std::size_t> cntray;
  std::size_t linestart_ = 0;  // where the line being filled starts in the list

  // A list whose third point repeats its second, or whose fourth repeats its
  // first, is one triangle rather than a fan. Both start out true for a list
  // and are settled when point lines 2 and 3 end.
  bool twoeq3 = true;
  bool oneeq4 = true;

  std::size_t lists_opened_ = 0;
  MeshWriter* mesh_ = nullptr;

  // Where the scene is: line ends passed, counted as each state passes over
  // bytes (a point list's lines when it closes), and the first line of the
  // current point list and of the current colour statement.
  void fault_at(LayoutFault::Kind kind, std::uint64_t line);
  void point_fault(std::size_t fields, bool odd);
  void look_at_first_line(const char* base, const char* limit);
  std::uint64_t lines_ = 0;
  std::uint64_t list_line_ = 0;
  std::uint64_t colour_line_ = 0;
  LayoutFault fault_;
  bool checking_ = true;  // no fault found yet: point lines are looked at
  // Every point line of the scene's first kLinesLookedAt is looked at, and
  // after them the first line of every kListsApart-th list: looking at every
  // byte of every line costs a tenth of the reader's time, the first line of
  // every list a fortieth, and a scene written otherwise (indices, several
  // points a line) shows it in its first lists.
  static constexpr std::uint64_t kLinesLookedAt = 100000;
  static constexpr std::size_t kListsApart = 16;
  std::uint64_t point_lines_ = 0;  // point lines of the lists closed so far
  bool first_line_ = false;        // this list's first line is looked at
  bool whole_list_ = true;         // every line of this list is looked at
  // The point line being indexed: its fields so far, whether one of its
  // bytes is none of a number's, and whether the byte before was not blank.
  std::size_t fields_ = 0;
  bool odd_ = false;
  unsigned after_field_ = 0;
};

// What translate_file saw of the scene, for the driver's note on scenes
// written in other layouts.
struct ScanCount {
  bool any_bytes = false;  // the scene held at least one byte
  std::size_t lists = 0;   // point lists opened
  LayoutFault fault;       // the first place not in the layout
};

// Reads the scene from fdIn block by block and writes its triangle lines to
// fdOut, flushed but not closed. When `seen` is given it tells what was read.
// With `threads` 2 a plain regular file is read by two threads taking
// alternate blocks; any other scene, or `threads` 1, by this one. With a
// `mesh` the triangles go to it, on one thread, and it is finished at the end;
// its failure is write_failed and its reason() says why.
Outcome translate_file(ByteSource& fdIn, FileSink& fdOut, ScanCount* seen = nullptr,
                       int threads = 1, MeshWriter* mesh = nullptr);

}  // namespace trisplit

#endif
