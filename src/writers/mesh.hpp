// The mesh formats: the same triangles the triangle lines give, written as
// OBJ, PLY, STL or binary glTF for the programs that read those, or drawn as
// a PNG picture (writers/picture_writer.hpp, in builds with libpng).
//
// A reader hands each triangle to a MeshWriter with its three corners and its
// colour label, as it would hand them to the triangle lines, and starts a new
// primitive wherever the points it numbers start over. Corners of one
// primitive with the same number and colour are one point of the mesh,
// written once; points are never shared between primitives.
#ifndef TRISPLIT_WRITERS_MESH_HPP
#define TRISPLIT_WRITERS_MESH_HPP

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "writer.hpp"

namespace trisplit {

struct Camera;

enum class Format { tri, obj, ply, stl, glb, png };

// The format a --format word names: "tri", "obj", "ply", "stl", "glb" or
// "png".
// False, `out` untouched, for any other word.
bool parse_format(std::string_view word, Format& out);

// The format an output name asks for by its extension, in any letter case:
// .obj, .ply, .stl, .glb, .png; any other name, and "-", give tri.
Format format_for_output(std::string_view output_name);

// One corner of a triangle: its point text as the triangle lines write it
// ("x y z"), and the point's number within its primitive. Numbers are small
// and dense (0, 1, 2, ... in each primitive), as the writer keeps a slot for
// each number up to the largest seen.
struct Corner {
  std::string_view text;
  std::uint32_t id;
};

// Told of each triangle the writer leaves out: its 1-based number among the
// triangles written (as the triangle lines would number them) and what is
// wrong with it ("point is not three numbers", "point is beyond 32-bit
// floats").
using WriterProblems = std::function<void(std::uint64_t triangle, const char* what)>;

// Writes one mesh format. Every call after a failed write does nothing.
class MeshWriter {
 public:
  virtual ~MeshWriter();

  // A new primitive starts: no later corner shares a point with an earlier one.
  virtual void primitive() = 0;

  // One triangle, corners in the order the triangle lines write them (the
  // right-hand rule gives its outside); `label` as the triangle lines end it:
  // 'T', the colour, CR LF.
  virtual void triangle(const Corner& a, const Corner& b, const Corner& c,
                        std::string_view label) = 0;

  // Frames, as OutputSink says, for the whole mesh: hold() remembers this
  // point of the output (forgetting any earlier), drop() takes back every
  // point, face, problem number, bound and byte written since, as if never
  // written, and keeps holding there; release() forgets the held point. The
  // points of the present primitive are not shared across a drop(). False
  // once writing has failed.
  virtual bool hold() = 0;
  virtual bool drop() = 0;
  virtual bool release() = 0;

  // The points numbered `first` to `first + count - 1` in the present
  // primitive are done with: those numbers may come again for other points.
  // A general polygon's faces make points where their edges cross, which
  // are no other face's: their numbers are given again face after face, so
  // that what the writer keeps stays the size of one face.
  virtual void forget(std::uint32_t first, std::uint32_t count) {
    (void)first;
    (void)count;
  }

  // The scene's camera, as it stands at a WorldBegin: only a picture uses
  // it, the other formats pass it over.
  virtual void camera(const Camera& camera) { (void)camera; }

  // Writes what must follow the last triangle (counts, the parts that come
  // after the points) and flushes. False on failure.
  virtual bool finish() = 0;

  virtual bool failed() const = 0;
  // Why writing failed, for the driver's "can't write 'NAME': REASON".
  virtual std::string reason() const = 0;
};

// A writer of `format` (not tri, not png: make_picture_writer) into `out`, whose file may be
// patched when it is a regular file; `version` is trisplit's, named in the file.
std::unique_ptr<MeshWriter> make_mesh_writer(Format format, FileSink& out, WriterProblems problems,
                                             std::string_view version);

}  // namespace trisplit

#endif
