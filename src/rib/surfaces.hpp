// Surfaces of the RIB reader: quadrics, patches, patch meshes and NURBS,
// evaluated on grids in object space. Placing the points in world space and
// writing the triangles is the reader's work.
//
// Grid rule: a piece is evaluated at u = i/nu, v = j/nv for i = 0..nu,
// j = 0..nv, points stored u fastest; cell (i, j) gives the triangles
// (i,j) (i+1,j) (i+1,j+1) and (i,j) (i+1,j+1) (i,j+1).
#ifndef TRISPLIT_RIB_SURFACES_HPP
#define TRISPLIT_RIB_SURFACES_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "rib/trim.hpp"

namespace trisplit::rib {

// A basis matrix for one direction, row by row, for [t^3 t^2 t 1], and the
// step between patches of a patch mesh.
struct Basis {
  double m[16];
  int step;
};

// bezier, b-spline, catmull-rom, hermite, power; false for any other name.
bool named_basis(std::string_view name, Basis& out);
Basis bezier_basis();

// "Cs" as the primitive gives it: 3 numbers a colour.
struct SurfaceColours {
  enum class Class { none, constant, uniform, varying, vertex };
  Class cls = Class::none;  // facevarying arrives here as varying
  const double* values = nullptr;
  std::size_t count = 0;  // colours, not numbers
};

// One evaluated piece.
struct Grid {
  int nu = 0;  // cells along u
  int nv = 0;  // cells along v
  // The row of the whole surface this grid's first row is, where a surface
  // comes as strips of rows (NuPatch): point (i, j) of the grid is point
  // (row0 + j) (nu + 1) + i of the surface. 0 for a grid that is a whole piece.
  int row0 = 0;
  // (nu + 1) (nv + 1) points, 3 numbers each, u fastest.
  std::vector<double> p;
  // Empty, or for each point the control point it is, used as given (the
  // corners of a bilinear patch), else -1: such a point keeps its text.
  std::vector<std::int32_t> p_source;
  // Colours, by class: `uniform` names the given colour of the whole piece
  // (uniform class); otherwise `c` holds 3 numbers a point (varying, vertex)
  // and `c_source`, when not empty, the given colour a point takes as it is,
  // else -1. Constant colours and no colours leave all three unset.
  std::int64_t uniform = -1;
  std::vector<double> c;
  std::vector<std::int32_t> c_source;
  // For a sink that asks (GridSink::smooth), each point's unit normal in
  // object space, 3 numbers a point: the direction of dP/du x dP/dv computed
  // with the point, or where both vanish or are parallel (a pole, an apex, a
  // collapsed edge) its limit as the point moves into the surface. And each
  // point's (u, v), 2 numbers a point, each 0 to 1 over the whole surface:
  // a patch mesh's over the whole mesh, a NuPatch's over the range written.
  std::vector<double> n;
  std::vector<double> uv;
  // The sink's given texture coordinates (GridSink::st), 2 numbers a point,
  // interpolated as colours of their class are; empty when none are given,
  // or when their count does not fit their class.
  std::vector<double> st;
};

// Texture coordinates a primitive gives ("st"), 2 numbers a value, by class
// as "Cs" counts them (facevarying as varying).
struct SurfaceValues {
  SurfaceColours::Class cls = SurfaceColours::Class::none;
  const double* values = nullptr;
  std::size_t count = 0;  // values, not numbers
};

// Where the grids go: a function of the grid, and whether it wants each
// point's normal and (u, v) as well.
class GridSink {
 public:
  GridSink() = default;
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, GridSink>>>
  GridSink(F take, bool smooth = false, SurfaceValues st = {})  // NOLINT: any function of a grid
      : take_(std::move(take)), smooth_(smooth), st_(st) {}
  void operator()(const Grid& g) const { take_(g); }
  bool smooth() const { return smooth_; }
  // Texture coordinates to evaluate at each point (Grid::st), with smooth().
  const SurfaceValues& st() const { return st_; }

 private:
  std::function<void(const Grid&)> take_;
  bool smooth_ = false;
  SurfaceValues st_;
};

// Triangles over points that are not a grid (a polygonized Blobby, a
// trimmed NuPatch): what the reader writes as one piece of its primitive.
struct Piece {
  std::vector<double> p;  // 3 numbers a point, object space
  // A number for each point, the same for a point another piece of the
  // primitive shares; dense from 0.
  std::vector<std::uint64_t> id;
  std::vector<double> c;       // computed colours, 3 numbers a point, or empty
  std::int64_t uniform = -1;   // the given colour of the whole piece, or -1
  std::vector<int> triangles;  // 3 point indices a triangle
  // The piece starts a primitive: its numbers start over.
  bool first = true;
};

// The sink may take the vectors of the piece it is handed (swap them out).
using PieceSink = std::function<void(Piece&)>;

// Each call returns an empty string, or the problem that skips the primitive
// (wrong counts, numbers that are not finite, a "Cs" whose count does not fit
// its class, a point that cannot be computed). `detail` is --detail, 1..1024.
// On a problem, nothing has been handed to `emit`. Messages begin with the
// request's name ("Sphere needs 4 numbers, got 3", "PatchMesh: ...").
// Points whose weights are all exactly 1 are evaluated as "P" (no division).
// A computed coordinate is never -0.

// Quadrics: `args` holds the numbers before the parameter list, `n` of them.
std::string quadric(std::string_view request, const double* args, std::size_t n, int detail,
                    const SurfaceColours& cs, const GridSink& emit);

// `Patch "bilinear"|"bicubic"`: `pw` holds x y z w for each of `count` points.
std::string patch(std::string_view type, const Basis& ubasis, const Basis& vbasis, const double* pw,
                  std::size_t count, int detail, const SurfaceColours& cs, const GridSink& emit);

// `PatchMesh type nu uwrap nv vwrap`: one grid per patch, u fastest.
std::string patch_mesh(std::string_view type, std::int64_t nu, std::string_view uwrap,
                       std::int64_t nv, std::string_view vwrap, const Basis& ubasis,
                       const Basis& vbasis, const double* pw, std::size_t count, int detail,
                       const SurfaceColours& cs, const GridSink& emit);

// `NuPatch`: knots as given; the grid over the whole surface (nothing when the
// range inside the knots is empty), handed over as strips of consecutive rows
// in order, each strip's first row the last of the strip before, so that
// writing each as it comes gives the triangles of the whole grid in its
// order, and memory stays that of a strip. Uniform "Cs": `c` and `c_source`
// for every point, each point taking the colour of the segment of the cell it
// starts (a triangle takes the colour of its first corner); `uniform` stays -1.
// Refused: an order above 32, a grid of more than 2^22 points, or of more
// than 2^16 points along u or along v.
struct NuDirection {
  std::int64_t n = 0;
  std::int64_t order = 0;
  const double* knots = nullptr;
  std::size_t knot_count = 0;
  double min = 0;
  double max = 0;
};
std::string nu_patch(const NuDirection& u, const NuDirection& v, const double* pw,
                     std::size_t count, int detail, const SurfaceColours& cs, const GridSink& emit);

// `NuPatch` cut by trim loops: what of nu_patch's grid lies inside an odd
// number of them, as pieces of one primitive, a row of cells at a time (for
// uniform "Cs", each row's cells of one segment at a time, the piece's
// `uniform` naming it), the first piece `first`. Grid point (i, j) is
// numbered j (cells along u + 1) + i, the cuts' points after all of them, a
// point two pieces share numbered and computed alike in both. Every point
// is evaluated on the surface at its (u, v); a cell no loop reaches keeps
// the grid rule's two triangles. Problems: nu_patch's, and the cut's
// (TrimCutter::prepare), all before the first piece.
std::string nu_patch_trimmed(const NuDirection& u, const NuDirection& v, const double* pw,
                             std::size_t count, int detail, const SurfaceColours& cs,
                             const TrimLoops& loops, const PieceSink& emit);

}  // namespace trisplit::rib

#endif
