// The renderer's built-in teapot, `Geometry "teapot"`: Newell's 32 bicubic
// Bezier patches over his 306 points, evaluated as `Patch "bicubic"` is, in
// object space. Placing the points and writing the triangles is the reader's
// work.
#ifndef TRISPLIT_RIB_TEAPOT_HPP
#define TRISPLIT_RIB_TEAPOT_HPP

#include <cstddef>
#include <string>

#include "rib/surfaces.hpp"

namespace trisplit::rib {

constexpr std::size_t kTeapotPatches = 32;
constexpr std::size_t kTeapotPoints = 306;

// The teapot as renderers place it: z up, its base at z = 0, the spout
// toward +x, the handle toward -x; each patch's grid faces outside under the
// grid rule. One grid a patch, in Newell's order (rim, body, handle, spout,
// lid, bottom), each a whole piece (row0 0), as `Patch "bicubic"` gives it at
// `detail` under the bezier basis, whatever Basis is in force.
//
// "Cs" counts: constant 1; uniform 32, one a patch (`uniform` names it);
// varying 128, each patch's four corners in patch order (`c_source` counts
// across the whole teapot); vertex 306, one a control point, evaluated with
// the points. Returns "" or the problem, beginning "Geometry: ".
std::string teapot(int detail, const SurfaceColours& cs, const GridSink& emit);

// Control point `k` (0 to 305) of the teapot, and the 16 control points of
// patch `k` (0 to 31), u fastest: for the tests.
const double* teapot_point(std::size_t k);
const int* teapot_patch(std::size_t k);

}  // namespace trisplit::rib

#endif
