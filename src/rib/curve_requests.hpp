// The Curves and Points requests: their parameters read and checked here,
// their ribbons and discs made by curves.* facing the camera, and written by
// the emitter.
#ifndef TRISPLIT_RIB_CURVE_REQUESTS_HPP
#define TRISPLIT_RIB_CURVE_REQUESTS_HPP

#include <cstdint>
#include <vector>

#include "rib/curves.hpp"
#include "rib/placing.hpp"
#include "rib/requests.hpp"
#include "rib/state.hpp"
#include "rib/subdivision.hpp"

namespace trisplit::rib {

class CurveRequests {
 public:
  CurveRequests(GraphicsState& state, Emitter& out, const Declarations& declared,
                Problems& problems, int detail)
      : state_(state), out_(out), declared_(declared), problems_(problems), detail_(detail) {}

  // Curves type [nvertices] wrap parameters.
  void curves(const Request& r);
  // Points parameters.
  void points(const Request& r);

 private:
  // "P" (or "Pw", divided out) into points_, "Cs" into colours_, and
  // "width"/"constantwidth" and (for curves) "N" from the parameter list.
  bool inputs(const Request& r, std::size_t from, Vertices& vs, Colours& cs, ShapeValues& width,
              ShapeValues* normal, ShapeValues& colour);
  bool values(const Request& r, const Param& p, std::size_t per, ShapeValues::Class cls,
              std::vector<double>& into, ShapeValues& out);
  Viewer viewer() const;
  // Whether every point within `reach` of the origin in object space lands
  // on a finite 32-bit float in world space, known without placing them.
  bool surely_fits(double reach) const;

  GraphicsState& state_;
  Emitter& out_;
  const Declarations& declared_;
  Problems& problems_;
  int detail_;
  std::vector<Param> params_;
  std::vector<double> points_, colours_, widths_, normals_;
  std::vector<std::int64_t> nvertices_;
  SubdivisionFace face_;  // each disc, as the emitter writes it
};

}  // namespace trisplit::rib

#endif
