// A PNG picture of the triangles: flat-shaded, with a depth buffer, seen by
// the scene's own camera or from a view fitted to the triangles.
//
// Memory is the picture and its depth buffer, whatever the scene's size: with
// a camera each triangle is drawn as it comes; the fitted view needs the
// bounds first, so its triangles wait in a temporary file until write_png().
#ifndef TRISPLIT_WRITERS_PNG_HPP
#define TRISPLIT_WRITERS_PNG_HPP

#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "scene/camera.hpp"

namespace trisplit {

class Raster;
struct PictureView;

// Reads "WxH" (plain digits, each 1 to kMaxPictureSide). False otherwise,
// leaving the numbers as they were.
bool parse_picture_size(std::string_view text, int& width, int& height);

// The camera of the fitted view for triangles within [lo, hi]: orthographic,
// looking along (-1, -1, -1) at the bounds' centre with world y up, the
// bounds' outline filling 90% of a `width` x `height` picture in the
// direction where it fits more tightly.
Camera fitted_camera(const double lo[3], const double hi[3], int width, int height);

class Picture {
 public:
  // Drawn by this camera.
  explicit Picture(const Camera& camera);
  // Fitted to the triangles (fitted_camera() of their bounds); each side 1 to
  // kMaxPictureSide.
  Picture(int width, int height);
  ~Picture();
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  int width() const;
  int height() const;

  // One triangle, corners in world space in the order whose (b - a) x (c - a)
  // points outside, in the colour `rgb`. Either side may face the camera: it
  // is lit by a light along the camera's z axis, each channel times 0.25 +
  // 0.75 |cos| of the angle between the normal and that axis (both in camera
  // space), rounded to nearest. A corner that is not finite leaves the
  // triangle out.
  void triangle(const float a[3], const float b[3], const float c[3], const unsigned char rgb[3]);

  // Frames: keep() remembers the picture as drawn so far (forgetting what it
  // remembered before), back() returns to it, as if nothing had been drawn
  // since, and goes on remembering it; forget() stops remembering. By a
  // camera the parts of the picture drawn into after keep() are copied as
  // they are first drawn into (never more than one copy of the picture); the
  // fitted view's triangles waiting in the temporary file are counted, with
  // their bounds.
  void keep();
  void back();
  void forget();
  // Goes back() and draws on from there by `camera` (or, the second, fitted
  // to the triangles at `width` x `height`), keeping the memory it has: a
  // picture begun in a frame left out, with keep() called at its start, is
  // the next frame's empty picture at the cost of what that frame drew.
  // False, nothing changed, when the picture is of another kind or size.
  bool restart(const Camera& camera);
  bool restart(int width, int height);
  // The bytes keep() holds now for back().
  std::size_t kept_bytes() const;

  // Writes the picture as an 8-bit RGB PNG; call it once, after the last
  // triangle. False when it could not be written, with `error` the reason
  // (the system's message of the failed write, or of the temporary file with
  // "temporary file: " before it). The stream stays open; it is flushed.
  bool write_png(std::FILE* out, std::string& error);

 private:
  void draw(const float a[3], const float b[3], const float c[3], const unsigned char rgb[3]);
  bool spool(const float a[3], const float b[3], const float c[3], const unsigned char rgb[3]);
  bool replay(std::string& error);

  std::unique_ptr<Raster> raster_;
  std::unique_ptr<PictureView> view_;
  // The fitted view: the triangles waiting for their bounds.
  bool fitted_ = false;
  std::FILE* spool_ = nullptr;
  int spool_error_ = 0;
  std::size_t spool_used_ = 0;
  std::unique_ptr<unsigned char[]> spool_buffer_;
  std::uint64_t spooled_ = 0;
  double lo_[3];
  double hi_[3];
  // What keep() saw of the fitted view.
  std::uint64_t kept_spooled_ = 0;
  double kept_lo_[3];
  double kept_hi_[3];
};

}  // namespace trisplit

#endif
