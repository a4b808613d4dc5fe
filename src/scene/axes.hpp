// The output's axes: RIB's camera space is left-handed, so a scene's world is
// left-handed whenever its camera transformation keeps handedness, and every
// mesh reader would show its mirror image; and scenes model with any axis up.
// Between the reader and a mesh format this step turns the world so that the
// camera's up is the output's up and the scene is right-handed, by a signed
// permutation of the coordinates: no number is rounded by it.
#ifndef TRISPLIT_SCENE_AXES_HPP
#define TRISPLIT_SCENE_AXES_HPP

#include <string>
#include <string_view>
#include <vector>

#include "scene/scene.hpp"

namespace trisplit::scene {

enum class Up {
  y,    // +Y up, +Z toward the viewer (glTF, OBJ, PLY)
  z,    // +Z up, +Y away from the viewer (printers, CAD)
  rib,  // the world as the scene gives it
};

// The word --up takes: "y", "z" or "rib"; false for any other.
bool parse_up(std::string_view word, Up& up);

// Output coordinate k is sign[k] times world coordinate from[k].
struct AxisMap {
  int from[3] = {0, 1, 2};
  double sign[3] = {1, 1, 1};
  bool mirror = false;  // the map flips handedness

  // The map for a camera (its world_to_camera, a singular one taken as the
  // identity): `up` says where the camera's up goes; the output is
  // right-handed.
  static AxisMap for_camera(const Camera& camera, Up up);

  template <typename T>
  void point(const T (&in)[3], T (&out)[3]) const {
    // Adding zero turns -0 into 0, as the texts keep a zero unsigned.
    for (int k = 0; k < 3; ++k) out[k] = static_cast<T>(sign[k] * in[from[k]]) + T(0);
  }
  // A transformation acting on world points, as it acts on output points.
  Transform transform(const Transform& t) const;
  // A world-to-camera transformation, taking output points instead.
  void world_to_camera(const double (&in)[16], double (&out)[16]) const;
  // A point text "x y z" mapped the same way, into `out`; false when the
  // text is not three blank-separated parts (it is then copied).
  bool text(std::string_view in, std::string& out) const;

 private:
  bool put_parts(const std::string_view (&part)[3], std::string& out) const;
};

// Maps everything that passes to the writer `out`. The map is the first
// camera's since the start or the held point (the scene's default camera's
// until one comes); a later camera is not passed on.
class Axes final : public Forward {
 public:
  Axes(Sink& out, Up up);

  void primitive() override;
  void triangle(const Corner& a, const Corner& b, const Corner& c, std::string_view label) override;
  void forget(std::uint32_t first, std::uint32_t count) override;
  void instance(std::string_view key, std::string_view name, const Transform& to_world) override;
  void camera(const Camera& camera) override;
  void light(const Light& light) override;
  bool hold() override;
  bool drop() override;

  const AxisMap& map() const { return map_; }

 private:
  Up up_;
  AxisMap map_;
  bool taken_ = false;  // a camera set the map
  AxisMap held_map_;
  bool held_taken_ = false;
  // The points of the present primitive mapped so far, by number: a point
  // is a corner of several triangles, and is mapped once.
  struct Mapped {
    std::uint32_t generation = 0;
    bool has_text = false;
    bool has_xyz = false;
    std::string text;
    float xyz[3] = {0, 0, 0};
  };
  const Mapped& mapped(const Corner& c, bool texts);
  std::vector<Mapped> mapped_;
  std::uint32_t generation_ = 1;
};

}  // namespace trisplit::scene

#endif
