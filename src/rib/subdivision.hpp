// Subdivision meshes of the RIB reader (`SubdivisionMesh`,
// `HierarchicalSubdivisionMesh`), evaluated on OpenSubdiv's limit surfaces
// and tessellated face by face. Placing the points in world space, writing
// them and giving each triangle a colour is the reader's work.
//
// Only the control mesh stays in memory: OpenSubdiv's topology of it (about
// 220 bytes a quad of a closed quad mesh, all told), a limit point
// and a bit for each control vertex, and a bit for each face; each face's
// surface is evaluated, handed over and forgotten.
#ifndef TRISPLIT_RIB_SUBDIVISION_HPP
#define TRISPLIT_RIB_SUBDIVISION_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace trisplit::rib {

// The request's arguments as given, numbers already taken as whole numbers
// where the request has integers.
struct SubdivisionInput {
  bool hierarchical = false;   // HierarchicalSubdivisionMesh: 3 counts a tag, strings
  std::string_view scheme;     // "catmull-clark", "loop", "bilinear"
  std::vector<int> nvertices;  // vertices of each face
  std::vector<int> vertices;   // the faces' vertex indices, face after face
  // "P": 3 numbers a point, object space; the vertex indices count these.
  const double* points = nullptr;
  std::size_t point_count = 0;  // points, not numbers
  std::vector<std::string_view> tags;
  std::vector<int> nargs;  // 2 counts a tag (ints, floats), 3 when hierarchical (+ strings)
  std::vector<int> intargs;
  std::vector<double> floatargs;
  std::vector<std::string_view> stringargs;  // hierarchical only
  // "Cs": 3 numbers a colour. Counts: constant 1, uniform one a face, vertex
  // and varying one a point of "P", facevarying one a face vertex.
  enum class ColourClass { none, constant, uniform, varying, vertex, facevarying };
  ColourClass cs_class = ColourClass::none;
  const double* cs = nullptr;
  std::size_t cs_count = 0;  // colours, not numbers
  // Whether each point's normal and (u, v) are wanted too.
  bool smooth = false;
  // "st", 2 numbers a value, counted as "Cs" is (checked by the caller), for
  // SubdivisionFace::uv in place of the faces' own (u, v).
  ColourClass st_class = ColourClass::none;
  const double* st = nullptr;
};

// One control face's tessellation. The same object is refilled for each face.
struct SubdivisionFace {
  int face = 0;           // index of the control face
  std::vector<double> p;  // points on the limit surface, 3 numbers a point
  // For each point a number, unique within the mesh, naming the limit point:
  // a point two faces share (a control corner, a point inside a shared edge)
  // carries the same number and bitwise the same coordinates in both.
  // Corners are the control vertex's index; other points are numbered from
  // point_count on.
  std::vector<std::uint64_t> id;
  // Varying, vertex and facevarying "Cs": 3 numbers a point. A face's
  // colours are its own: facevarying colours of a shared point differ from
  // face to face.
  std::vector<double> c;
  // Constant "Cs": 0; uniform "Cs": the face's own index; otherwise -1.
  int uniform = -1;
  // With SubdivisionInput::smooth: the limit surface's unit normal at each
  // point, Du x Dv of OpenSubdiv's evaluation there (where they vanish or are
  // parallel, their limit toward the face's centre), 3 numbers a point,
  // the same bits for a point two faces share; and each point's (u, v) on its
  // face, 2 numbers a point, each 0 to 1 (a face of other than four corners
  // under catmull-clark: on the quadrant of its corner), a face's own; or
  // the given "st" there, evaluated as colours of its class are.
  std::vector<double> n;
  std::vector<double> uv;
  // Whether `uv` differs from face to face where faces meet (the faces' own
  // (u, v), facevarying or uniform "st"): no point is then two faces'.
  bool uv_per_face = false;
  // 3 point indices a triangle, turning as the face's vertices do, in the
  // order OpenSubdiv's tessellation gives them.
  std::vector<int> triangles;
};

// The tessellation rate for --detail N: max(1, ceil(N / 4)). A quad gives
// R x R cells (2 R^2 triangles), a loop triangle R^2 triangles.
int subdivision_rate(int detail);

// Whether this build evaluates subdivision meshes at all (the Windows build
// has no OpenSubdiv: the reader keeps counting those meshes as not converted).
bool subdivision_available();

// Checks the mesh, then hands over each face that has a limit surface, in
// face order. Returns "" or the one problem that skips the mesh, beginning
// with the request's name ("SubdivisionMesh: ..."); on a problem nothing has
// been handed over. Problems: an unknown scheme, counts that do not fit (faces
// and vertices, tags and their arguments, "Cs" and its class), indices out of
// range, a face of fewer than 3 vertices (or not a triangle under loop), a
// negative sharpness, a crease between vertices that share no edge, numbers
// that are not finite, and topology OpenSubdiv cannot evaluate: a face with a
// vertex twice, a vertex whose faces do not make one fan (non-manifold), a
// crease reaching a vertex inside the mesh with only two faces, a vertex in
// more than 65535 faces, or what OpenSubdiv itself refuses. Faces of holes,
// and with "interpolateboundary" absent or 0 the faces on an open boundary,
// have no limit surface and give nothing. `ignored` gets the name of each tag
// passed over (one entry per tag). Deterministic: a second call gives the
// same faces, bit for bit.
std::string subdivide(const SubdivisionInput& in, int detail,
                      const std::function<void(const SubdivisionFace&)>& emit,
                      std::vector<std::string>& ignored);

}  // namespace trisplit::rib

#endif
