// The subdivision mesh requests, SubdivisionMesh and
// HierarchicalSubdivisionMesh: their arguments read and checked here, their
// surfaces evaluated by subdivision.* and each face written by the emitter.
#ifndef TRISPLIT_RIB_SUBDIVISION_REQUESTS_HPP
#define TRISPLIT_RIB_SUBDIVISION_REQUESTS_HPP

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "rib/placing.hpp"
#include "rib/requests.hpp"
#include "rib/state.hpp"
#include "rib/subdivision.hpp"

namespace trisplit::rib {

class SubdivisionRequests {
 public:
  SubdivisionRequests(GraphicsState& state, Emitter& out, Problems& problems, int detail)
      : state_(state), out_(out), problems_(problems), detail_(detail) {}

  // Both requests: HierarchicalSubdivisionMesh has three counts a tag and
  // string arguments.
  void mesh(const Request& r);

  // Tags passed over on the meshes drawn, by name in the order first met,
  // for the closing note.
  const std::vector<std::pair<std::string, std::size_t>>& ignored_tags() const { return ignored_; }

 private:
  bool read_arguments(const Request& r, SubdivisionInput& in, std::size_t& params);
  bool whole_numbers(const Request& r, std::size_t k, const char* what, std::vector<int>& out);
  // Whether every limit point may land outside 32-bit floats in world space,
  // so that the mesh must be evaluated once to check before it is written.
  bool may_overflow() const;

  GraphicsState& state_;
  Emitter& out_;
  Problems& problems_;
  int detail_;
  std::vector<std::pair<std::string, std::size_t>> ignored_;
  // The mesh's "P" and "Cs" as numbers.
  std::vector<double> points_;
  std::vector<double> colours_;
  std::vector<double> st_;  // the mesh's "st", 2 numbers a value
};

}  // namespace trisplit::rib

#endif
