// A scene kept for later: every call a Sink takes, in order, in a temporary
// file, to be handed to another sink once it is known whether they stay. A
// frame of a scene is written as it is read; what arrives while it waits to be
// known as the last goes here.
#ifndef TRISPLIT_SCENE_RECORDING_HPP
#define TRISPLIT_SCENE_RECORDING_HPP

#include <cstdio>
#include <string>
#include <vector>

#include "scene/scene.hpp"

namespace trisplit::scene {

class Recording final : public Sink {
 public:
  // `shares`: whether the sink it will be replayed into shares instances.
  explicit Recording(bool shares) : shares_(shares) {}
  ~Recording() override;
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  void begin_object(std::string_view name) override;
  void end_object() override;
  void look(const Look& look) override;
  void primitive() override;
  void triangle(const Corner& a, const Corner& b, const Corner& c, std::string_view label) override;
  void forget(std::uint32_t first, std::uint32_t count) override;
  bool shares_instances() const override { return shares_; }
  // A mesh written before may be taken back before this is replayed: every
  // instance recorded brings its mesh with it.
  bool has_mesh(std::string_view key) const override {
    (void)key;
    return false;
  }
  void begin_mesh(std::string_view key) override;
  void end_mesh() override;
  void instance(std::string_view key, std::string_view name, const Transform& to_world) override;
  void camera(const Camera& camera) override;
  void light(const Light& light) override;
  // Frames are held by whoever replays this; it holds nothing itself.
  bool hold() override { return !failed(); }
  bool drop() override { return !failed(); }
  bool release() override { return !failed(); }
  bool finish() override { return !failed(); }
  bool failed() const override { return error_ != 0; }
  std::string reason() const override;

  // Whether anything was recorded since the last replay.
  bool used() const { return used_; }
  // Hands everything recorded to `out`, in order, and empties the recording.
  // False when the temporary file failed (error() says why).
  bool replay(Sink& out);
  // The system's error number of the temporary file's failure, or 0.
  int error() const { return error_; }

 private:
  void put(const void* data, std::size_t size);
  void put_text(std::string_view text);
  void put_corner(const Corner& c);
  bool get(void* data, std::size_t size);
  bool get_text(std::string& text);
  // `values`: room for the corner's point, normal, texture coordinates and
  // colour.
  bool get_corner(Corner& c, std::string& text, float (&values)[11]);

  bool shares_;
  std::FILE* file_ = nullptr;
  bool used_ = false;
  int error_ = 0;
};

}  // namespace trisplit::scene

#endif
