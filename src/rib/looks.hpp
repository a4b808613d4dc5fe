// Looks: how the primitives' surfaces look (Surface, Bxdf, Opacity, Sides)
// and what their objects are called (Attribute "identifier" "name"), kept in
// the graphics state as attribute blocks keep the colour; and the look a
// primitive hands the mesh formats, which make their materials of it.
#ifndef TRISPLIT_RIB_LOOKS_HPP
#define TRISPLIT_RIB_LOOKS_HPP

#include <cstdint>
#include <string>
#include <vector>

#include "rib/requests.hpp"
#include "rib/state.hpp"
#include "scene/scene.hpp"

namespace trisplit::rib {

class Looks {
 public:
  Looks(GraphicsState& state, const Declarations& declared, Problems& problems)
      : state_(state), declared_(declared), problems_(problems) {}

  // Surface "name" parameters..., and Bxdf "name" "handle" parameters...
  void surface(const Request& r);
  void bxdf(const Request& r);
  void opacity(const Request& r);
  void sides(const Request& r);
  // Attribute "identifier" "name" ["NAME"] names the block it stands in;
  // other attributes do not bear on the triangles.
  void attribute(const Request& r);

 private:
  void shade(const Request& r, std::string_view shader, std::size_t from);

  GraphicsState& state_;
  const Declarations& declared_;
  Problems& problems_;
  std::vector<Param> ps_;
  std::uint64_t shadings_ = 0;
  std::uint64_t names_ = 0;
};

// The look of a primitive under `attr`: its colour `rgb` (the current colour,
// or its constant "Cs") unless the colours vary over it (`varies`), and its
// opacity, the constant "Os" when `os` is not null.
scene::Look look_of(const Attributes& attr, const double (&rgb)[3], bool varies, const double* os);

}  // namespace trisplit::rib

#endif
