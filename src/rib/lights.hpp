// Lights: LightSource, AreaLightSource and Light, as the mesh formats that
// carry lights take them. The standard point, spot and distant lights and
// the sphere light are placed where the transformation in force puts them;
// every other light is counted for the closing note.
#ifndef TRISPLIT_RIB_LIGHTS_HPP
#define TRISPLIT_RIB_LIGHTS_HPP

#include <vector>

#include "rib/placing.hpp"
#include "rib/requests.hpp"
#include "rib/state.hpp"

namespace trisplit::rib {

class Lights {
 public:
  Lights(const GraphicsState& state, const Declarations& declared, Emitter& out, Problems& problems)
      : state_(state), declared_(declared), out_(out), problems_(problems) {}

  // LightSource "name" handle parameters... (AreaLightSource, and Light
  // "name" "handle" parameters..., alike).
  void light(const Request& r);

 private:
  const GraphicsState& state_;
  const Declarations& declared_;
  Emitter& out_;
  Problems& problems_;
  std::vector<Param> ps_;
};

}  // namespace trisplit::rib

#endif
