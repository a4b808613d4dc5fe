// Binary glTF 2.0: one buffer holding the points (three floats and four
// normalized bytes of colour each, interleaved, so they stream) and then the
// faces' indices (unsigned 32-bit); one mesh with one primitive, one node, one
// scene.
//
// The JSON chunk has a fixed size, padded with blanks, so the header, the
// JSON and the binary chunk's header are written first and written again at
// the end on a regular file; the indices wait in a temporary file until the
// last point is written. A scene without triangles is a GLB whose scene is
// empty, without buffers or accessors.
#ifndef TRISPLIT_WRITERS_GLB_HPP
#define TRISPLIT_WRITERS_GLB_HPP

#include <cstdint>

#include "writers/mesh.hpp"

namespace trisplit::mesh {

// The most bytes one GLB file can hold.
constexpr std::uint64_t kGlbLimit = 0xFFFFFFFFu;

// `limit`, for tests, is the most bytes the file may hold; a triangle that
// would go beyond it fails the writer with "too large for one GLB file".
std::unique_ptr<MeshWriter> make_glb_writer(FileSink& out, WriterProblems problems,
                                            std::string_view version,
                                            std::uint64_t limit = kGlbLimit);

}  // namespace trisplit::mesh

#endif
