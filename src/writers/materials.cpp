/*
 * Numbers distinct looks in order of first use and bounds how many there can be. looks_ holds them
 * by number and index_ leads from a look's bytes back to its number; add() and truncate() change
 * both together, and find() relies on that. Numbers stay the same until truncate() drops them, so
 * a writer can keep them and ask for names later.
 */
#include "writers/materials.hpp"

#include <cstring>
#include <map>

namespace trisplit::mesh {

namespace {

// The bytes that tell looks apart.
std::string key_of(const scene::Look& look) {
  std::string key = look.shader;
  key += '\0';
  const double values[] = {look.colour[0],   look.colour[1],   look.colour[2],
                           look.alpha,       look.metallic,    look.roughness,
                           look.emission[0], look.emission[1], look.emission[2]};
  // Looks match by the bits of their values, not by nearness: 0.0 and -0.0 make two materials.
  key.append(reinterpret_cast<const char*>(values), sizeof values);
  key += static_cast<char>(look.varies | look.unlit << 1 | look.double_sided << 2);
  return key;
}

}  // namespace

std::uint32_t Materials::add(const scene::Look& look) {
  std::string key = key_of(look);
  const auto found = index_.find(key);
  if (found != index_.end()) return found->second;
  const auto k = static_cast<std::uint32_t>(looks_.size());
  looks_.push_back(look);
  index_.emplace(std::move(key), k);
  return k;
}

std::uint32_t Materials::find(const scene::Look& look, bool& colour_at_points) {
  colour_at_points = false;
  // Looks that vary may fill the table up to 2 * kMost, others only up to kMost, which leaves room
  // for the plain looks made below.
  if (looks_.size() < kMost || look.varies) {
    const std::string key = key_of(look);
    const auto found = index_.find(key);
    if (found != index_.end()) return found->second;
    if (looks_.size() < 2 * kMost) return add(look);
  } else {
    const auto found = index_.find(key_of(look));
    if (found != index_.end()) return found->second;
  }
  // Too many looks: the colour goes to the points, and the material is the
  // look without it.
  scene::Look plain = look;
  for (double& c : plain.colour) c = 1;
  plain.varies = true;
  colour_at_points = !look.varies;
  // With 2048 looks held, an unknown plain look gives way to one default look shared by all
  // shaders. add() finds that one again on later calls, so the table stops at 2049.
  if (looks_.size() >= 2 * kMost) {
    const auto found = index_.find(key_of(plain));
    if (found != index_.end()) return found->second;
    plain = scene::Look{};
    plain.varies = true;
  }
  return add(plain);
}

std::vector<std::string> Materials::names() const {
  std::vector<std::string> names;
  std::map<std::string, std::size_t> seen;
  for (const scene::Look& look : looks_) {
    const std::string base = look.shader.empty() ? "default" : look.shader;
    const std::size_t n = ++seen[base];
    names.push_back(n == 1 ? base : base + "." + std::to_string(n));
  }
  return names;
}

std::string Materials::name(std::size_t k) const {
  const std::string& shader = looks_[k].shader;
  std::size_t n = 1;
  // Counts the earlier looks of this shader: for shaders a, b, a, look 2 is "a.2". The cost grows
  // with k.
  for (std::size_t i = 0; i < k; ++i) n += looks_[i].shader == shader;
  const std::string base = shader.empty() ? "default" : shader;
  return n == 1 ? base : base + "." + std::to_string(n);
}

void Materials::truncate(std::size_t n) {
  if (n >= looks_.size()) return;
  looks_.resize(n);
  // The index must lose the same looks, or find() would return numbers past the end of looks_.
  for (auto it = index_.begin(); it != index_.end();) {
    it = it->second >= n ? index_.erase(it) : std::next(it);
  }
}

}  // namespace trisplit::mesh
