#include "writers/picture_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "writers/common.hpp"
#include "writers/png.hpp"

namespace trisplit {

namespace {

using mesh::LabelCache;
using mesh::PointStatus;

class PictureWriter final : public MeshWriter {
 public:
  bool wants_texts() const override { return false; }
  PictureWriter(FileSink& out, WriterProblems problems, int width, int height)
      : out_(out), problems_(std::move(problems)), width_(width), height_(height) {}

  void primitive() override { points_.next_primitive(); }
  void forget(std::uint32_t first, std::uint32_t count) override { points_.forget(first, count); }

  void camera(const Camera& camera) override {
    camera_ = camera;
    has_camera_ = true;
  }

  void triangle(const Corner& a, const Corner& b, const Corner& c,
                std::string_view label) override {
    if (failed_) return;
    ++triangles_;
    float p[3][3];
    const Corner* const corners[3] = {&a, &b, &c};
    for (int i = 0; i < 3; ++i) {
      const PointStatus status = points_.read(*corners[i], p[i]);
      if (status != PointStatus::ok) {
        if (problems_) problems_(triangles_, mesh::problem_text(status));
        return;
      }
    }
    if (picture_ == nullptr) begin();
    if (one_sided_ && from_behind(p)) return;
    picture_->triangle(p[0], p[1], p[2], labels_.get(label).bytes);
  }

  // Sides 1: the renderer leaves out a surface seen from its inner side.
  void look(const scene::Look& look) override { one_sided_ = !look.double_sided; }

  bool hold() override {
    if (failed_) return false;
    held_triangles_ = triangles_;
    holding_ = true;
    // A camera handed over after this point belongs to what a drop() takes
    // back: a frame left out must not draw the picture by its camera.
    held_camera_ = camera_;
    held_has_camera_ = has_camera_;
    // A picture begun before the held point keeps what it holds; one begun
    // after it is begun again, by the camera in force then.
    kept_ = picture_ != nullptr;
    if (kept_) picture_->keep();
    return true;
  }
  bool drop() override {
    if (failed_) return false;
    if (!holding_) return true;
    triangles_ = held_triangles_;
    camera_ = held_camera_;
    has_camera_ = held_has_camera_;
    if (kept_) {
      picture_->back();
    } else if (picture_ != nullptr) {
      // Begun again at the next triangle, in this memory when it fits.
      spare_ = std::move(picture_);
    }
    primitive();
    return true;
  }
  bool release() override {
    if (failed_) return false;
    holding_ = false;
    // Nothing can be taken back now: no tile needs keeping.
    if (picture_ != nullptr) picture_->forget();
    kept_ = false;
    return true;
  }

  bool finish() override {
    if (failed_) return false;
    // Without any triangle there is still a picture to write, blank and of the right size.
    if (picture_ == nullptr) begin();
    std::string error;
    if (!picture_->write_png(out_.file(), error)) {
      why_ = error;
      failed_ = true;
      return false;
    }
    return true;
  }

  bool failed() const override { return failed_; }
  std::string reason() const override { return why_.empty() ? std::strerror(EIO) : why_; }

 private:
  // Whether the eye sees the triangle's inner side: its outside, by the
  // right-hand rule, faces away from the eye (from the view, orthographic).
  bool from_behind(const float (&p)[3][3]) const {
    double u[3], w[3], n[3];
    for (int i = 0; i < 3; ++i) {
      u[i] = double(p[1][i]) - p[0][i];
      w[i] = double(p[2][i]) - p[0][i];
    }
    n[0] = u[1] * w[2] - u[2] * w[1];
    n[1] = u[2] * w[0] - u[0] * w[2];
    n[2] = u[0] * w[1] - u[1] * w[0];
    double d = 0;
    for (int i = 0; i < 3; ++i) {
      d += n[i] * (perspective_ ? eye_[i] - p[0][i] : -view_[i]);
    }
    return d < 0;
  }

  // Where the picture's eye stands and looks, in world space.
  void place_eye(const Camera& camera) {
    perspective_ = camera.perspective;
    double axes[3][3];
    if (!camera_in_world(camera.world_to_camera, axes, eye_)) return;
    for (int j = 0; j < 3; ++j) view_[j] = axes[2][j];
  }

  // A picture by the camera in force, at the size asked for. One begun
  // after the held point starts by remembering itself empty, so that a drop()
  // gives the next frame its memory back at the cost of what this one drew.
  void begin() {
    // The fitted view looks along (-1, -1, -1).
    perspective_ = false;
    view_[0] = view_[1] = view_[2] = -1;
    if (has_camera_) place_eye(camera_);
    if (!has_camera_) {
      const int width = width_ != 0 ? width_ : 640;
      const int height = height_ != 0 ? height_ : 480;
      if (spare_ != nullptr && spare_->restart(width, height)) {
        picture_ = std::move(spare_);
      } else {
        spare_.reset();
        picture_ = std::make_unique<Picture>(width, height);
      }
    } else {
      Camera camera = camera_;
      if (width_ != 0) {
        camera.xres = width_;
        camera.yres = height_;
      }
      if (spare_ != nullptr && spare_->restart(camera)) {
        picture_ = std::move(spare_);
      } else {
        spare_.reset();
        picture_ = std::make_unique<Picture>(camera);
      }
    }
    if (holding_) picture_->keep();
  }

  FileSink& out_;
  WriterProblems problems_;
  int width_;
  int height_;
  Camera camera_;
  bool has_camera_ = false;
  bool one_sided_ = false;  // the present primitive is under Sides 1
  bool perspective_ = false;
  double eye_[3] = {0, 0, 0};
  double view_[3] = {0, 0, 1};
  Camera held_camera_;  // as at hold()
  bool held_has_camera_ = false;
  std::unique_ptr<Picture> picture_;
  std::unique_ptr<Picture> spare_;  // a frame's picture, dropped
  LabelCache labels_;
  std::uint64_t triangles_ = 0;
  std::uint64_t held_triangles_ = 0;
  bool holding_ = false;
  bool kept_ = false;  // the picture was begun before the held point
  bool failed_ = false;
  std::string why_;
  mesh::PointCache points_;  // of the present primitive
};

}  // namespace

std::unique_ptr<MeshWriter> make_picture_writer(FileSink& out, WriterProblems problems, int width,
                                                int height) {
  return std::make_unique<PictureWriter>(out, std::move(problems), width, height);
}

}  // namespace trisplit
