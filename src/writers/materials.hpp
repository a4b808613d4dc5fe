// The materials of a mesh file: one for each distinct look among its
// primitives, named after their shaders.
#ifndef TRISPLIT_WRITERS_MATERIALS_HPP
#define TRISPLIT_WRITERS_MATERIALS_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "scene/scene.hpp"

namespace trisplit::mesh {

class Materials {
 public:
  // Distinct looks kept as materials of their own. A scene that gives every
  // primitive a colour of its own would make a material of each; past this
  // many, a look whose colour is its primitive's own takes the material of
  // its shader that leaves the colour to the points.
  static constexpr std::size_t kMost = 1024;

  // The material of `look`, made when it is new. `colour_at_points` is set
  // when the points must carry the look's colour (a material past kMost).
  std::uint32_t find(const scene::Look& look, bool& colour_at_points);

  std::size_t size() const { return looks_.size(); }
  const scene::Look& look(std::size_t k) const { return looks_[k]; }
  // The name of every material, in order: its shader's name, or "default",
  // with ".2", ".3", ... for the second and later looks of one shader.
  std::vector<std::string> names() const;
  // The name of material `k` alone.
  std::string name(std::size_t k) const;
  // Forgets the materials made after the first `n`.
  void truncate(std::size_t n);

 private:
  std::uint32_t add(const scene::Look& look);
  std::vector<scene::Look> looks_;
  std::unordered_map<std::string, std::uint32_t> index_;
};

}  // namespace trisplit::mesh

#endif
