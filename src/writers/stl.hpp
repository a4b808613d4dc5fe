// STL, binary: an 80-byte header, the count of triangles, then each triangle
// alone: its unit normal, its three corners and an attribute of 0. The count
// is patched at the end on a regular file; elsewhere the triangles wait in a
// temporary file until it is known.
#ifndef TRISPLIT_WRITERS_STL_HPP
#define TRISPLIT_WRITERS_STL_HPP

#include "writers/mesh.hpp"

namespace trisplit::mesh {

std::unique_ptr<MeshWriter> make_stl_writer(FileSink& out, MeshOptions options);

}  // namespace trisplit::mesh

#endif
