// OBJ: text, one "v x y z r g b" line a point and one "f i j k" line a face
// with 1-based indices counted from the start of the file. Nothing is
// patched afterwards, so it streams to any output.
#ifndef TRISPLIT_WRITERS_OBJ_HPP
#define TRISPLIT_WRITERS_OBJ_HPP

#include "writers/mesh.hpp"

namespace trisplit::mesh {

std::unique_ptr<MeshWriter> make_obj_writer(FileSink& out, WriterProblems problems,
                                            std::string_view version);

}  // namespace trisplit::mesh

#endif
