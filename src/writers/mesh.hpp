// The mesh formats: the same triangles the triangle lines give, written as
// OBJ, PLY, STL or binary glTF for the programs that read those, or drawn as
// a PNG picture (writers/picture_writer.hpp, in builds with libpng).
//
// A reader hands each triangle to a MeshWriter (a scene::Sink) with its three
// corners and its colour label, as it would hand them to the triangle lines,
// and starts a new primitive wherever the points it numbers start over.
// Corners of one primitive with the same number and colour are one point of
// the mesh, written once; points are never shared between primitives.
#ifndef TRISPLIT_WRITERS_MESH_HPP
#define TRISPLIT_WRITERS_MESH_HPP

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "scene/scene.hpp"
#include "sinks.hpp"

namespace trisplit {

enum class Format { tri, obj, ply, stl, glb, gltf, png };

// The format a --format word names: "tri", "obj", "ply", "stl", "glb",
// "gltf" or "png".
// False, `out` untouched, for any other word.
bool parse_format(std::string_view word, Format& out);

// The format an output name asks for by its extension, in any letter case:
// .obj, .ply, .stl, .glb, .gltf, .png; any other name, and "-", give tri.
Format format_for_output(std::string_view output_name);

// Told of each triangle the writer leaves out: its 1-based number among the
// triangles written (as the triangle lines would number them) and what is
// wrong with it ("point is not three numbers", "point is beyond 32-bit
// floats").
using WriterProblems = std::function<void(std::uint64_t triangle, const char* what)>;

// Every writer takes the scene as a reader hands it over.
using MeshWriter = scene::Sink;

// What a mesh writer is told besides its output.
struct MeshOptions {
  WriterProblems problems;
  std::string version;  // trisplit's, named in the file
  // The name of the object that holds what no named object holds: the
  // scene file's base name.
  std::string root = "scene";
  // Where OBJ writes its materials (NAME.mtl beside the output), or null
  // for none; `materials_name` is the name the OBJ file gives it.
  FileSink* materials = nullptr;
  std::string materials_name;
  // Whether the reader tells objects: OBJ then names each with an `o` line.
  // The default reader tells none, and its OBJ files stay as they were.
  bool objects = true;
  // Whether the formats write the normals, texture coordinates and colours
  // that the reader's points carry (the RIB reader's; the default reader's
  // carry none). PLY, whose points all have the same properties, then gives
  // every point a normal and texture coordinates.
  bool point_values = false;
};

// The object name for the scene named `scene` on the command line: its base
// name without its extension ("-" for standard input).
std::string root_name(std::string_view scene);

// A writer of `format` (not tri, not png: make_picture_writer) into `out`, whose file may be
// patched when it is a regular file.
std::unique_ptr<MeshWriter> make_mesh_writer(Format format, FileSink& out, MeshOptions options);

}  // namespace trisplit

#endif
