// The Blobby request: its code array read and checked here, its surface
// polygonized by blobby.* and written by the emitter in pieces.
#ifndef TRISPLIT_RIB_BLOBBY_REQUESTS_HPP
#define TRISPLIT_RIB_BLOBBY_REQUESTS_HPP

#include <vector>

#include "rib/blobby.hpp"
#include "rib/placing.hpp"
#include "rib/requests.hpp"
#include "rib/state.hpp"
#include "rib/subdivision.hpp"

namespace trisplit::rib {

// What the closing note says of leaves a Blobby was converted without.
constexpr const char* kBlobbyPlanesNote = "Blobby repelling planes ignored";
constexpr const char* kBlobbyLeavesNote = "Blobby leaves left out";

class BlobbyRequests {
 public:
  BlobbyRequests(GraphicsState& state, Emitter& out, Problems& problems, int detail)
      : state_(state), out_(out), problems_(problems), detail_(detail) {}

  // Blobby nleaf [code] [floats] [strings] parameters.
  void blobby(const Request& r);

 private:
  bool numbers(const Request& r, std::size_t k, const char* what, std::vector<double>& out);

  GraphicsState& state_;
  Emitter& out_;
  Problems& problems_;
  int detail_;
  Blobby blobby_;
  std::vector<double> code_, floats_, colours_;
  SubdivisionFace face_;  // each piece, as the emitter writes it
};

}  // namespace trisplit::rib

#endif
