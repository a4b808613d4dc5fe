// The four polygon requests: convex polygons become fans, general polygons
// (with holes, or any outline) go through GLU's tessellator.
#ifndef TRISPLIT_RIB_POLYGONS_HPP
#define TRISPLIT_RIB_POLYGONS_HPP

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "rib/geometry.hpp"
#include "rib/placing.hpp"
#include "rib/requests.hpp"

namespace trisplit::rib {

class Polygons {
 public:
  Polygons(Emitter& out, Problems& problems) : out_(out), problems_(problems) {}

  void polygon(const Request& r);
  void general_polygon(const Request& r);
  void points_polygons(const Request& r);
  void points_general_polygons(const Request& r);

 private:
  bool indexed_faces(const Request& r, const Arg& nverts, const Arg& verts, std::size_t points,
                     std::vector<std::size_t>& counts, std::vector<std::size_t>& index);
  bool loop_counts(const Request& r, const Arg& a, std::vector<std::size_t>& out);
  void general_faces(const Request& r, const Vertices& vs, const Colours& cs,
                     const std::vector<std::size_t>& polys, const std::vector<std::size_t>& counts,
                     const std::vector<std::size_t>& index);

  Emitter& out_;
  Problems& problems_;
  // Scratch space reused from polygon to polygon.
  std::vector<std::size_t> pp_counts_, pp_index_, pp_sizes_;  // points_polygons()
  std::vector<double> coords_;
  std::vector<std::uint32_t> tris_;
  std::vector<double> extra_;
  // Every face of a general polygon, cut before any is written: where its
  // triangles, corners and crossing points start in the arrays below.
  struct Face {
    std::size_t tris;
    std::size_t corners;
    std::size_t extra;
  };
  std::vector<Face> faces_;
  // Cuts kept before writing, in bytes: past this, faces are cut again.
  static constexpr std::size_t kKeptCuts = std::size_t{16} << 20;
  std::size_t kept_bytes() const {
    return face_tris_.size() * sizeof(std::uint32_t) + face_corners_.size() * sizeof(std::size_t) +
           face_extra_.size() * sizeof(double);
  }
  bool cut_face(const Request& r, const Vertices& vs, const std::vector<std::size_t>& polys,
                const std::vector<std::size_t>& counts, const std::vector<std::size_t>& index,
                const std::vector<std::size_t>& sizes, std::pair<std::size_t, std::size_t> start,
                std::size_t f, std::vector<std::size_t>& corner, bool check);
  std::vector<std::uint32_t> face_tris_;
  std::vector<std::size_t> face_corners_;
  std::vector<double> face_extra_;
  std::vector<std::size_t> loops_;
  Tessellator tess_;
};

}  // namespace trisplit::rib

#endif
