// PLY, binary little-endian: float x, y, z and uchar red, green, blue a
// point; a list of three int indices a face. The header, which counts both,
// keeps one length whatever the counts (a comment line takes up the rest), so
// it is written first and written again at the end on a regular file; the
// faces wait in a temporary file until the last point is written.
#ifndef TRISPLIT_WRITERS_PLY_HPP
#define TRISPLIT_WRITERS_PLY_HPP

#include "writers/mesh.hpp"

namespace trisplit::mesh {

std::unique_ptr<MeshWriter> make_ply_writer(FileSink& out, MeshOptions options);

}  // namespace trisplit::mesh

#endif
