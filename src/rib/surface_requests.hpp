// The surface requests: Basis and TrimCurve, the quadrics, Patch, PatchMesh,
// NuPatch and the teapot, whose grids surfaces.* and teapot.* evaluate and
// the emitter writes.
#ifndef TRISPLIT_RIB_SURFACE_REQUESTS_HPP
#define TRISPLIT_RIB_SURFACE_REQUESTS_HPP

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "rib/placing.hpp"
#include "rib/requests.hpp"
#include "rib/state.hpp"
#include "rib/subdivision.hpp"
#include "rib/surfaces.hpp"

namespace trisplit::rib {

class SurfaceRequests {
 public:
  SurfaceRequests(GraphicsState& state, Emitter& out, Problems& problems, int detail)
      : state_(state), out_(out), problems_(problems), detail_(detail) {}

  void basis(const Request& r);
  void texture_coordinates(const Request& r);
  void trim_curve(const Request& r);
  void quadric(const Request& r);
  void patch(const Request& r);
  void patch_mesh(const Request& r);
  void nu_patch(const Request& r);
  // `Geometry "teapot"`; other kinds are counted in the closing note by name.
  void geometry(const Request& r);

 private:
  void trimmed_nu_patch(const Request& r, const NuDirection& u, const NuDirection& v,
                        const Vertices& vs, const Colours& cs, const SurfaceColours& sc);

  bool all_placed(const Request& r, const std::function<std::string(const GridSink&)>& evaluate);
  bool surface_inputs(const Request& r, std::size_t from, bool want_points, Vertices& vs,
                      Colours& cs, SurfaceColours& sc);
  void report(const Request& r, const std::string& trouble);

  GraphicsState& state_;
  Emitter& out_;
  Problems& problems_;
  int detail_;
  // Homogeneous control points (x y z w) and colour values of a surface.
  std::vector<double> cp_;
  std::vector<double> cvals_;
  SubdivisionFace face_;  // each piece of a trimmed NuPatch, as the emitter writes it
};

}  // namespace trisplit::rib

#endif
