// Subdivision meshes of the RIB reader (`SubdivisionMesh`,
// `HierarchicalSubdivisionMesh`), evaluated on OpenSubdiv's limit surfaces
// and tessellated face by face. Placing the points in world space, writing
// them and giving each triangle a colour is the reader's work.
//
// Only the control mesh stays in memory: OpenSubdiv's topology of it (about
// 220 bytes a quad of a closed quad mesh, all told), a limit point
// and a bit for each control vertex, and a bit for each face, and the
// surfaces of irregular neighbourhoods kept for faces alike, up to 32 MiB and
// 512 bytes a face; each face's surface is evaluated, handed over and
// forgotten.
#ifndef TRISPLIT_RIB_SUBDIVISION_HPP
#define TRISPLIT_RIB_SUBDIVISION_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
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
  // Numbers no later face gives the same point, once this face is written:
  // runs (first, count) of them (the face's own points; an edge's points,
  // when it was the edge's last face). A writer may let them go, and they
  // come again for other points.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> done;
};

// Bounds on catmull-clark and loop meshes. OpenSubdiv builds the surface of
// a face that is not regular from the faces around it, as a table of weights
// from each of those faces' corners to each point of a refined patch: around
// a face of n corners, or a vertex in n faces, the table grows with n^2 and
// its making with n^3 (a face of 1000 corners: 2 s and 230 MB; 12,000: a
// std::length_error). Up to about 16 a face or a vertex costs what a quad's
// does; past 32 the cost turns superlinear; at 64 a scene of such faces, each
// a neighbourhood OpenSubdiv has not met before, takes about 6 s a megabyte
// (trisplit_faces_bench subdivision). Bilinear meshes build no such table and
// take up to OpenSubdiv's own limit, 65535.
constexpr int kMaxSmoothFaceVertices = 64;
constexpr int kMaxSmoothValence = 64;
// The corners of the distinct faces around a face's corners, the face
// itself included: a quad among quads has 36, a 64-gon among quads 320.
constexpr std::size_t kMaxSmoothNeighbourhood = 1024;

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
// crease reaching a vertex inside the mesh with only two faces, or what
// OpenSubdiv itself refuses; and the bounds: in catmull-clark and loop
// meshes a face of more than kMaxSmoothFaceVertices, a vertex in more than
// kMaxSmoothValence faces, a face whose neighbourhood passes
// kMaxSmoothNeighbourhood; in bilinear ones a face of more than 65535
// vertices, a vertex in more than 65535 faces. An allocation that fails
// is the problem "out of memory"; when it fails past the first face, the
// faces before it have been handed over. Faces of holes,
// and with "interpolateboundary" absent or 0 the faces on an open boundary,
// have no limit surface and give nothing. `ignored` gets the name of each tag
// passed over (one entry per tag). Deterministic: a second call gives the
// same faces, bit for bit.
std::string subdivide(const SubdivisionInput& in, int detail,
                      const std::function<void(const SubdivisionFace&)>& emit,
                      std::vector<std::string>& ignored);

}  // namespace trisplit::rib

#endif
