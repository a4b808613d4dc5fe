// Wavefront OBJ: `v x y z r g b` for a point, `f i j k` for a face (1-based,
// counted from the file's start), LF line ends; an `o NAME` line before the
// faces of each object; and, with a materials file, `mtllib` first and
// `usemtl` before each run of faces of one material, whose colour (`Kd`),
// opacity (`d`) and shininess (`Ns`) the materials file holds.
#ifndef TRISPLIT_WRITERS_OBJ_HPP
#define TRISPLIT_WRITERS_OBJ_HPP

#include "writers/mesh.hpp"

namespace trisplit::mesh {

std::unique_ptr<MeshWriter> make_obj_writer(FileSink& out, MeshOptions options);

}  // namespace trisplit::mesh

#endif
