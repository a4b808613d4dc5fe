// What a reader hands the writers: a scene as values. Points with the texts
// the triangle lines copy, the faces between them, the objects they belong
// to, the look of each primitive, shared instances, the camera and the
// lights. Every writer (the mesh formats, the picture, the triangle lines
// kept back for a frame) takes the scene through one interface, Sink.
#ifndef TRISPLIT_SCENE_SCENE_HPP
#define TRISPLIT_SCENE_SCENE_HPP

#include <cstdint>
#include <string>
#include <string_view>

#include "scene/camera.hpp"

namespace trisplit {

// One corner of a triangle: its point text as the triangle lines write it
// ("x y z"), the point's number within its primitive, and the point as 32-bit
// floats when the reader has them (null: the writer reads the text). A point
// with floats may come without its text: a writer of texts then writes the
// shortest text of each float, as the triangle lines would. Numbers
// are small and dense (0, 1, 2, ... in each primitive), as a writer keeps a
// slot for each number up to the largest seen.
//
// What the point carries besides its place, for the formats that write it,
// each null where it carries none: its unit normal (x y z, in the axes of
// `xyz`), its texture coordinates (s t, (0, 0) at the image's first pixel)
// and its colour (r g b). Corners of one number may carry different values
// (a cube's corner with a normal for each face): the writers share a point
// only where its number and every value are the same. The points of one
// primitive all carry the same kinds of values.
struct Corner {
  std::string_view text;
  std::uint32_t id;
  const float* xyz = nullptr;
  const float* normal = nullptr;
  const float* st = nullptr;
  const float* rgb = nullptr;
};

namespace scene {

// How a primitive looks: what a material is made of. Two primitives with
// equal looks share a material.
struct Look {
  // The shader's name ("plastic", "PxrDisney"); empty for none.
  std::string shader;
  // The base colour, each 0 to 1. When the colours vary over the primitive
  // (`varies`), the points carry them and the base is white.
  double colour[3] = {1, 1, 1};
  bool varies = false;
  double alpha = 1;  // the mean opacity
  double metallic = 0;
  double roughness = 1;
  bool unlit = false;
  double emission[3] = {0, 0, 0};
  bool double_sided = true;

  bool operator==(const Look& o) const;
  bool operator!=(const Look& o) const { return !(*this == o); }
};

// A light the mesh formats can carry, in world space.
struct Light {
  enum class Kind { point, spot, directional };
  Kind kind = Kind::point;
  std::string name;  // its handle, as nodes are named
  double position[3] = {0, 0, 0};
  // Where it shines (spot, directional): a direction, not normalized.
  double direction[3] = {0, 0, 1};
  double colour[3] = {1, 1, 1};
  double intensity = 1;
  double inner_cone = 0;  // radians, spot only
  double outer_cone = 0;
};

// A 4 by 4 transformation in RIB's layout, row by row with points as rows
// (p' = p M, a translation in [12], [13], [14]): glTF's column-major layout
// of the same transformation acting on columns.
struct Transform {
  double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// Whether `t` is a scale along its own axes, then a rotation, then a
// translation, as a glTF node's matrix must be: no skew, no projection.
bool splits_into_trs(const Transform& t);

// Where a reader sends a scene. Every call after a failed write does nothing.
//
// Calls come in this shape: begin_object/end_object nest; look() then
// primitive() start each primitive, whose triangles follow; begin_mesh/
// end_mesh wrap the primitives of a mesh meant for instances, which
// instance() then places. camera() and light() may come anywhere.
class Sink {
 public:
  virtual ~Sink();

  // A named object begins, inside the one open (or at the top); it holds
  // the primitives until its end_object().
  virtual void begin_object(std::string_view name) { (void)name; }
  virtual void end_object() {}

  // The look of the primitive that starts next and of those after it.
  virtual void look(const Look& look) { (void)look; }

  // A new primitive starts: no later corner shares a point with an earlier one.
  virtual void primitive() = 0;

  // One triangle, corners in the order whose right-hand rule gives its
  // outside; `label` as the triangle lines end it: 'T', the colour, CR LF.
  virtual void triangle(const Corner& a, const Corner& b, const Corner& c,
                        std::string_view label) = 0;

  // The points numbered `first` to `first + count - 1` in the present
  // primitive are done with: those numbers may come again for other points.
  // A general polygon's faces make points where their edges cross, which
  // are no other face's: their numbers are given again face after face, so
  // that what a writer keeps stays the size of one face.
  virtual void forget(std::uint32_t first, std::uint32_t count) {
    (void)first;
    (void)count;
  }

  // Instances. A sink that shares them takes each object definition once per
  // `key` (the definition with what it inherits where it is instanced) as a
  // mesh in the definition's own coordinates, then places it as often as it
  // is instanced. Other sinks take every instance expanded.
  virtual bool shares_instances() const { return false; }
  // Whether the mesh `key` was written, and is still there.
  virtual bool has_mesh(std::string_view key) const {
    (void)key;
    return false;
  }
  // The primitives up to end_mesh() make the mesh `key`, in no object.
  virtual void begin_mesh(std::string_view key) { (void)key; }
  virtual void end_mesh() {}
  // Mesh `key` placed by `to_world`, as a node named `name` in the object
  // open. A mesh never written places nothing.
  virtual void instance(std::string_view key, std::string_view name, const Transform& to_world) {
    (void)key;
    (void)name;
    (void)to_world;
  }

  // Whether the sink writes the corners' texts: one that writes only their
  // floats reads a text only where a corner has none.
  virtual bool wants_texts() const { return true; }
  // Whether the sink writes the corners' normals, texture coordinates and
  // colours: a reader computes them only for one that does.
  virtual bool wants_values() const { return false; }

  // The scene's camera, as it stands at a WorldBegin.
  virtual void camera(const Camera& camera) { (void)camera; }
  virtual void light(const Light& light) { (void)light; }

  // Frames: hold() remembers this point of the output (forgetting any
  // earlier), drop() takes back everything written since, as if never
  // written, and keeps holding there; release() forgets the held point.
  // The points of the present primitive are not shared across a drop().
  // False once writing has failed.
  virtual bool hold() = 0;
  virtual bool drop() = 0;
  virtual bool release() = 0;

  // Writes what must follow the last triangle and flushes. False on failure.
  virtual bool finish() = 0;

  virtual bool failed() const = 0;
  // Why writing failed, for the driver's "can't write 'NAME': REASON".
  virtual std::string reason() const = 0;
};

// A sink that hands everything on to another: the base of a step between a
// reader and a writer that changes only some of what passes.
class Forward : public Sink {
 public:
  explicit Forward(Sink& out) : out_(out) {}

  void begin_object(std::string_view name) override { out_.begin_object(name); }
  void end_object() override { out_.end_object(); }
  void look(const Look& look) override { out_.look(look); }
  void primitive() override { out_.primitive(); }
  void triangle(const Corner& a, const Corner& b, const Corner& c,
                std::string_view label) override {
    out_.triangle(a, b, c, label);
  }
  void forget(std::uint32_t first, std::uint32_t count) override { out_.forget(first, count); }
  bool shares_instances() const override { return out_.shares_instances(); }
  bool has_mesh(std::string_view key) const override { return out_.has_mesh(key); }
  void begin_mesh(std::string_view key) override { out_.begin_mesh(key); }
  void end_mesh() override { out_.end_mesh(); }
  void instance(std::string_view key, std::string_view name, const Transform& to_world) override {
    out_.instance(key, name, to_world);
  }
  bool wants_texts() const override { return out_.wants_texts(); }
  bool wants_values() const override { return out_.wants_values(); }
  void camera(const Camera& camera) override { out_.camera(camera); }
  void light(const Light& light) override { out_.light(light); }
  bool hold() override { return out_.hold(); }
  bool drop() override { return out_.drop(); }
  bool release() override { return out_.release(); }
  bool finish() override { return out_.finish(); }
  bool failed() const override { return out_.failed(); }
  std::string reason() const override { return out_.reason(); }

 protected:
  Sink& out_;
};

}  // namespace scene
}  // namespace trisplit

#endif
