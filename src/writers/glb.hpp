// Binary glTF 2.0: the scene as nodes. Each named object is a node holding a
// mesh of its own (an object named inside another is its child), what no
// object holds is in one root node named after the scene, an instanced object
// definition is one mesh that a node per instance places, the camera is a
// node with a glTF camera, and the lights are nodes with KHR_lights_punctual
// lights. A node's mesh holds one primitive per run of triangles of one
// material; each primitive has its own points (positions, and colours where
// they vary) and its indices.
//
// The points and the indices wait in temporary files while the scene is
// read, and the JSON that describes them is made at the end: the file is the
// header, the JSON and the binary chunk with the points and then the indices.
// A scene without triangles, camera or lights is a GLB whose scene is empty.
#ifndef TRISPLIT_WRITERS_GLB_HPP
#define TRISPLIT_WRITERS_GLB_HPP

#include <cstdint>

#include "writers/mesh.hpp"

namespace trisplit::mesh {

// The most bytes one GLB file can hold.
constexpr std::uint64_t kGlbLimit = 0xFFFFFFFFu;

// `limit`, for tests, is the most bytes the file may hold; a triangle that
// would go beyond it fails the writer with "too large for one GLB file".
std::unique_ptr<MeshWriter> make_glb_writer(FileSink& out, MeshOptions options,
                                            std::uint64_t limit = kGlbLimit);

// The same glTF as JSON, one file: its buffer embedded as a base64 data: URI.
std::unique_ptr<MeshWriter> make_gltf_writer(FileSink& out, MeshOptions options);

}  // namespace trisplit::mesh

#endif
