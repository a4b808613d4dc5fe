// The camera as a scene gives it: the picture draws by it, the mesh formats
// that hold cameras carry it.
#ifndef TRISPLIT_SCENE_CAMERA_HPP
#define TRISPLIT_SCENE_CAMERA_HPP

#include <limits>

namespace trisplit {

// The largest picture side: a picture this size both ways takes some 470 MB
// (colour and depth).
constexpr int kMaxPictureSide = 8192;

// The camera as RIB describes it.
struct Camera {
  // World space to camera space: the transformation in force at WorldBegin,
  // row by row, RIB's way (p' = p M, a translation in [12], [13], [14]).
  // Camera space is left-handed: x right, y up, z into the picture.
  double world_to_camera[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Projection "perspective" with its "fov" in degrees (outside (0, 180):
  // 90); otherwise orthographic, RIB's default.
  bool perspective = false;
  double fov = 90;
  // A projection other than those two: drawn orthographic, and no camera of
  // a mesh format can stand for it.
  bool other_projection = false;
  // Format xres yres pixel_aspect. Sides below 1 give 640 x 480; a side
  // beyond kMaxPictureSide shrinks the picture to fit, keeping its shape.
  // `--size` sets these two.
  int xres = 640;
  int yres = 480;
  double pixel_aspect = 1;
  // FrameAspectRatio; 0 (or anything not positive): xres * pixel_aspect /
  // yres. A frame of another shape than the picture is the largest that fits
  // in it, at its top left corner; the rest stays background.
  double frame_aspect = 0;
  // ScreenWindow left right bottom top, mapped onto the frame. Not given: the
  // frame's shorter side spans -1 to 1 and the longer one as much more as its
  // shape asks.
  bool screen_window_given = false;
  double screen[4] = {-1, 1, -1, 1};
  // Clipping near far in camera z: nothing nearer than `near_clip` (at least
  // RIB's 1e-10) or beyond `far_clip` is drawn; a triangle across either
  // plane draws its part between them.
  double near_clip = 1e-10;
  double far_clip = std::numeric_limits<double>::infinity();
};

// Where a camera stands and looks in world space: `axes` the directions of
// camera space's +x, +y and +z (right, up and forward; not normalized),
// `eye` its origin. False, both left as they were, when world_to_camera is
// singular.
bool camera_in_world(const double (&world_to_camera)[16], double (&axes)[3][3], double (&eye)[3]);

}  // namespace trisplit

#endif
