/*
 * Settles which writer a scene gets and what its root object is called. A format word goes
 * straight to parse_format(); an output name goes through format_for_output(), which lowers its
 * extension and asks the same table. make_mesh_writer() then builds the writer for the formats
 * that hold a mesh.
 */
#include "writers/mesh.hpp"

#include <cctype>

#include "writers/glb.hpp"
#include "writers/obj.hpp"
#include "writers/ply.hpp"
#include "writers/stl.hpp"

namespace trisplit {

namespace {

struct Name {
  const char* word;
  Format format;
};
// Words are matched exactly, so they stay in lower case: parse_format("OBJ") is false, while the
// name "a.OBJ" gives obj.
constexpr Name kNames[] = {{"tri", Format::tri}, {"obj", Format::obj}, {"ply", Format::ply},
                           {"stl", Format::stl}, {"glb", Format::glb}, {"gltf", Format::gltf},
                           {"png", Format::png}};

}  // namespace

bool parse_format(std::string_view word, Format& out) {
  for (const Name& name : kNames) {
    if (word == name.word) {
      out = name.format;
      return true;
    }
  }
  return false;
}

Format format_for_output(std::string_view output_name) {
  // Looking for slashes too keeps a directory's dot from counting: "out.obj/scene" stops at the
  // slash and gives tri.
  const std::size_t dot = output_name.find_last_of("./\\");
  if (dot == std::string_view::npos || output_name[dot] != '.') return Format::tri;
  const std::string_view after = output_name.substr(dot + 1);
  // The lengths of the table's words; an extension of another length needs a change here as well.
  if (after.size() != 3 && after.size() != 4) return Format::tri;
  std::string extension;
  for (const char c : after) {
    extension.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  // parse_format() leaves this alone for an unknown extension, so "scene.txt" stays tri.
  Format format = Format::tri;
  parse_format(extension, format);
  return format;
}

std::string root_name(std::string_view scene) {
  if (scene == "-") return "-";
  const std::size_t slash = scene.find_last_of("/\\");
  std::string_view base = slash == std::string_view::npos ? scene : scene.substr(slash + 1);
  // scene.rib.gz is the scene "scene", as scene.rib is.
  for (const std::string_view gz : {".gz", ".GZ", ".Gz", ".gZ"}) {
    if (base.size() > gz.size() && base.substr(base.size() - gz.size()) == gz) {
      base.remove_suffix(gz.size());
      break;
    }
  }
  const std::size_t dot = base.find_last_of('.');
  // Only the last extension goes, and a leading dot is kept: "shots/a.b.rib.gz" gives "a.b", and
  // ".rib" stays ".rib".
  if (dot != std::string_view::npos && dot != 0) base = base.substr(0, dot);
  // The base is empty when the name ends in a slash; the whole name then serves.
  return base.empty() ? std::string(scene) : std::string(base);
}

std::unique_ptr<MeshWriter> make_mesh_writer(Format format, FileSink& out, MeshOptions options) {
  switch (format) {
    case Format::obj:
      return mesh::make_obj_writer(out, std::move(options));
    case Format::ply:
      return mesh::make_ply_writer(out, std::move(options));
    case Format::stl:
      return mesh::make_stl_writer(out, std::move(options));
    case Format::glb:
      return mesh::make_glb_writer(out, std::move(options));
    case Format::gltf:
      return mesh::make_gltf_writer(out, std::move(options));
    // These two have no mesh writer here, so the caller gets null and must handle them itself.
    case Format::tri:
    case Format::png:
      break;
  }
  return nullptr;
}

}  // namespace trisplit
