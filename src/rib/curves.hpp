// Curves and Points as renderers draw them: flat ribbons and discs facing
// the camera, in object space. Placing the points and writing the triangles
// is the reader's work.
#ifndef TRISPLIT_RIB_CURVES_HPP
#define TRISPLIT_RIB_CURVES_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rib/surfaces.hpp"

namespace trisplit::rib {

// Where the camera is, seen from object space: its eye (perspective), or the
// direction toward it (orthographic).
struct Viewer {
  bool perspective = false;
  double at[3] = {0, 0, -1};
};

// The viewer of a camera whose object space goes to camera space by
// `object_to_camera` (row vectors, as RIB's matrices): camera space looks
// along +z from its origin. A matrix that cannot be inverted gives an
// orthographic viewer along -z.
Viewer viewer_of(const double object_to_camera[16], bool perspective);

// A parameter of a curve or point: its class and values (`per` numbers each).
struct ShapeValues {
  enum class Class { none, constant, uniform, varying, vertex };
  Class cls = Class::none;
  const double* values = nullptr;
  std::size_t count = 0;  // values, not numbers
};

// `Curves type [nvertices] wrap`: "P" (3 numbers a vertex), "width" or
// "constantwidth" (1 a value; 1 when not given), "N" (3 a value), "Cs".
// Counts: vertex, one a vertex; varying, one a segment end of each curve
// (segments + 1, or segments when periodic); uniform, one a curve; constant 1.
struct CurvesInput {
  bool cubic = false;
  bool periodic = false;
  Basis basis;  // the v basis and its step, for cubic curves
  const std::int64_t* nvertices = nullptr;
  std::size_t ncurves = 0;
  const double* p = nullptr;
  std::size_t points = 0;
  ShapeValues width, normal, colour;
};

// Checks the curves: "" or the problem, beginning "Curves: ".
std::string check_curves(const CurvesInput& in);

// Each curve swept into a ribbon of its width across the view: at each
// evaluated point, sideways along the tangent crossed with the direction to
// the viewer (or with "N"), so its triangles face the viewer (away from it
// with `flip`, for a caller whose writer turns them round). Linear segments
// are straight, one cell each; cubic ones take `detail` cells, evaluated by
// the basis (points and vertex values) or linearly between segment ends
// (varying values). Each ribbon comes as grids of 1 cell across (i = 0 on
// the left of the tangent seen from the viewer, 1 on the right) and at most
// `strip_rows` cells along, each grid's first row the last of the one before
// on the same curve, each a whole piece (row0 0). Colours: varying and vertex
// ones in `c`, with `c_source` naming a given colour where a point takes it
// as it is; uniform as `uniform`, the curve's number. Call check_curves
// first.
// `stop` is asked after each grid: true ends the sweep there.
void curves(const CurvesInput& in, const Viewer& view, int detail, bool flip, const GridSink& emit,
            const std::function<bool()>& stop = {}, std::size_t strip_rows = 4096);

// `Points`: "P", "width" or "constantwidth", "Cs". Vertex and varying
// values one a point; uniform and constant 1.
struct PointsInput {
  const double* p = nullptr;
  std::size_t count = 0;
  ShapeValues width, colour;
};

std::string check_points(const PointsInput& in);

// A disc of its width across at each point, facing the viewer (away with
// `flip`), of max(6, detail / 2) sides: one piece each, its centre first,
// then its rim counter-clockwise seen from the viewer, the triangles rim,
// next rim, centre. The piece's `uniform` is the point's colour where "Cs"
// gives one a point, 0 for one colour, else -1.
// `stop` is asked after each disc.
void points(const PointsInput& in, const Viewer& view, int detail, bool flip, const PieceSink& emit,
            const std::function<bool()>& stop = {});

}  // namespace trisplit::rib

#endif
