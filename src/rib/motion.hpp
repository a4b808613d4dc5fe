// Motion blocks: MotionBegin [t0 t1 ...] ... MotionEnd holds one request for
// each time sample, a transformation, a primitive or an attribute as it stands
// at that time. A still picture is the shutter's opening: the first sample is
// taken and the others are passed over.
//
// Requests come here as they are read, before an object definition or an
// inline archive records them, so that what is recorded holds the first
// sample only.
#ifndef TRISPLIT_RIB_MOTION_HPP
#define TRISPLIT_RIB_MOTION_HPP

#include <cstddef>
#include <functional>
#include <string>

#include "rib/requests.hpp"

namespace trisplit::rib {

class MotionBlocks {
 public:
  using Run = std::function<void(const Request&)>;

  explicit MotionBlocks(Problems& problems) : problems_(problems) {}

  // Whether `r` is the motion blocks' to take: MotionBegin, MotionEnd, or any
  // request while a block is open. Every request asks.
  bool takes(const Request& r) const {
    return open_ || (!r.name.empty() && r.name[0] == 'M' &&
                     (r.name == "MotionBegin" || r.name == "MotionEnd"));
  }
  // Takes such a request; `run` runs what takes effect: the block's first
  // request, at its MotionEnd, and a request that ends a block left open.
  void take(const Request& r, const Run& run);
  // The end of the scene: a block still open is a problem, and its first
  // request runs.
  void finish(const Run& run);

 private:
  void open(const Request& r);
  // Ends the open block and runs its first request; `check`: whether its
  // requests must match its times.
  void close(const Run& run, bool check);

  Problems& problems_;
  bool open_ = false;
  Origin begin_;           // where the open block's MotionBegin stands
  std::size_t times_ = 0;  // its times; 0 when they are not known
  std::size_t count_ = 0;  // its requests so far
  Request first_;          // its first request, run at its end
  std::string other_;      // the first request of another kind than the first, if any
};

}  // namespace trisplit::rib

#endif
