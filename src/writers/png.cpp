#include "writers/png.hpp"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>

#include "writers/raster.hpp"

namespace trisplit {

namespace {

constexpr double kDefaultNear = 1e-10;

struct Vec {
  double x, y, z;
};

// Triangles of the fitted view wait in the temporary file as their nine
// coordinates and colour, padded to a multiple of four bytes.
constexpr std::size_t kRecord = 9 * sizeof(float) + 4;
constexpr std::size_t kSpoolRecords = 4096;

// Where a failed write of the PNG leaves its reason. Plain data: libpng leaves
// its calls by longjmp.
struct PngTarget {
  std::FILE* file;
  int error;
  char message[160];
};

void on_png_error(png_structp png, png_const_charp message) {
  auto* target = static_cast<PngTarget*>(png_get_error_ptr(png));
  if (target->error == 0 && target->message[0] == '\0') {
    std::snprintf(target->message, sizeof target->message, "%s", message);
  }
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void on_png_write(png_structp png, png_bytep data, std::size_t size) {
  auto* target = static_cast<PngTarget*>(png_get_io_ptr(png));
  errno = 0;
  if (std::fwrite(data, 1, size, target->file) != size) {
    target->error = errno != 0 ? errno : EIO;
    png_error(png, "write failed");
  }
}

void on_png_flush(png_structp png) {
  auto* target = static_cast<PngTarget*>(png_get_io_ptr(png));
  errno = 0;
  if (std::fflush(target->file) != 0) {
    target->error = errno != 0 ? errno : EIO;
    png_error(png, "write failed");
  }
}

// Only locals set before setjmp are used after a longjmp back to it.
bool encode_png(PngTarget& target, const unsigned char* rgb, int width, int height) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &target, on_png_error, on_png_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &target, on_png_write, on_png_flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  for (int y = 0; y < height; ++y) png_write_row(png, rgb + static_cast<std::size_t>(y) * stride);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool finite(double v) {
  return std::isfinite(v);
}

}  // namespace

bool parse_picture_size(std::string_view text, int& width, int& height) {
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos) return false;
  int sides[2];
  const std::string_view parts[2] = {text.substr(0, x), text.substr(x + 1)};
  for (int i = 0; i < 2; ++i) {
    if (parts[i].empty()) return false;
    long v = 0;
    for (const char ch : parts[i]) {
      if (ch < '0' || ch > '9') return false;
      v = v * 10 + (ch - '0');
      if (v > kMaxPictureSide) return false;
    }
    if (v < 1) return false;
    sides[i] = static_cast<int>(v);
  }
  width = sides[0];
  height = sides[1];
  return true;
}

// How camera space becomes the picture. A camera-space point p gives the
// pixel position (px p.x / w + cx, py p.y / w + cy), w being p.z under
// perspective and 1 otherwise, and a depth that grows towards the viewer and
// is linear on the picture: 1 / z, or -z.
struct PictureView {
  double m[16];
  bool affine;  // w stays 1
  bool perspective;
  double px, cx, py, cy;
  // Half-spaces a x + b y + c z + d >= 0 of what may be drawn: between the
  // clipping planes, and near enough the picture for the raster's fixed point.
  double plane[6][4];
  int planes;
  double near, far;
  int width, height;
  int limit_x, limit_y;
};

namespace {

using View = PictureView;
constexpr double kPi = 3.14159265358979323846;

void make_view(const Camera& camera, View& v) {
  std::memcpy(v.m, camera.world_to_camera, sizeof v.m);
  v.affine = v.m[3] == 0 && v.m[7] == 0 && v.m[11] == 0 && v.m[15] == 1;
  int xres = camera.xres;
  int yres = camera.yres;
  if (xres < 1 || yres < 1) {
    xres = 640;
    yres = 480;
  }
  const double pixel_aspect =
      finite(camera.pixel_aspect) && camera.pixel_aspect > 0 ? camera.pixel_aspect : 1.0;
  const bool aspect_given = finite(camera.frame_aspect) && camera.frame_aspect > 0;
  double frame_aspect = aspect_given ? camera.frame_aspect : xres * pixel_aspect / yres;
  if (std::max(xres, yres) > kMaxPictureSide) {
    const double f = static_cast<double>(kMaxPictureSide) / std::max(xres, yres);
    xres = std::clamp(static_cast<int>(std::lround(xres * f)), 1, kMaxPictureSide);
    yres = std::clamp(static_cast<int>(std::lround(yres * f)), 1, kMaxPictureSide);
  }
  v.width = xres;
  v.height = yres;

  // The frame: the whole picture unless FrameAspectRatio asks for another
  // shape, then the largest of that shape at the top left.
  double frame_w = xres;
  double frame_h = yres;
  if (aspect_given) {
    if (frame_aspect >= xres * pixel_aspect / yres) {
      frame_h = xres * pixel_aspect / frame_aspect;
    } else {
      frame_w = yres * frame_aspect / pixel_aspect;
    }
  }
  // Pixels whose centres lie inside the frame.
  v.limit_x = std::clamp(static_cast<int>(std::ceil(frame_w - 0.5)), 0, xres);
  v.limit_y = std::clamp(static_cast<int>(std::ceil(frame_h - 0.5)), 0, yres);

  double l, r, b, t;
  const double* s = camera.screen;
  if (camera.screen_window_given && finite(s[0]) && finite(s[1]) && finite(s[2]) && finite(s[3]) &&
      s[0] != s[1] && s[2] != s[3]) {
    l = s[0];
    r = s[1];
    b = s[2];
    t = s[3];
  } else if (frame_aspect >= 1) {
    l = -frame_aspect;
    r = frame_aspect;
    b = -1;
    t = 1;
  } else {
    l = -1;
    r = 1;
    b = -1 / frame_aspect;
    t = 1 / frame_aspect;
  }
  const double kx = frame_w / (r - l);
  const double ky = -frame_h / (t - b);
  v.cx = -l * kx;
  v.cy = -t * ky;
  v.perspective = camera.perspective;
  if (camera.perspective) {
    const double fov = finite(camera.fov) && camera.fov > 0 && camera.fov < 180 ? camera.fov : 90;
    const double tan_half = std::tan(fov * (kPi / 360));
    v.px = kx / tan_half;
    v.py = ky / tan_half;
  } else {
    v.px = kx;
    v.py = ky;
  }

  const double near = camera.near_clip >= kDefaultNear ? camera.near_clip : kDefaultNear;
  int n = 0;
  auto add = [&](double a, double bb, double c, double d) {
    v.plane[n][0] = a;
    v.plane[n][1] = bb;
    v.plane[n][2] = c;
    v.plane[n][3] = d;
    ++n;
  };
  v.near = near;
  v.far = std::isnan(camera.far_clip) ? HUGE_VAL : camera.far_clip;
  add(0, 0, 1, -near);
  if (v.far < HUGE_VAL) add(0, 0, -1, v.far);
  // x_pixel >= -reach, x_pixel <= reach, likewise y, multiplied by w > 0.
  const double wz = v.perspective ? 1 : 0;
  const double w1 = v.perspective ? 0 : 1;
  const double g = Raster::kReach;
  add(v.px, 0, (v.cx + g) * wz, (v.cx + g) * w1);
  add(-v.px, 0, (g - v.cx) * wz, (g - v.cx) * w1);
  add(0, v.py, (v.cy + g) * wz, (v.cy + g) * w1);
  add(0, -v.py, (g - v.cy) * wz, (g - v.cy) * w1);
  v.planes = n;
}

double distance(const double p[4], const Vec& v) {
  return p[0] * v.x + p[1] * v.y + p[2] * v.z + p[3];
}

// p M, divided by w unless M is affine. Not finite where the point is not:
// then v - v is not 0.
inline void to_camera(const double m[16], bool affine, const float in[3], Vec& out) {
  const double x = in[0], y = in[1], z = in[2];
  out.x = x * m[0] + y * m[4] + z * m[8] + m[12];
  out.y = x * m[1] + y * m[5] + z * m[9] + m[13];
  out.z = x * m[2] + y * m[6] + z * m[10] + m[14];
  if (!affine) {
    const double w = x * m[3] + y * m[7] + z * m[11] + m[15];
    out.x /= w;
    out.y /= w;
    out.z /= w;
  }
}

// Where a camera-space point falls on the picture, and its depth. The one
// computation for every corner: a corner two triangles share lands on the
// same spot for both.
inline void project(const View& v, const Vec& p, double& x, double& y, double& depth) {
  if (v.perspective) {
    const double inv = 1 / p.z;
    x = v.px * p.x * inv + v.cx;
    y = v.py * p.y * inv + v.cy;
    depth = inv;
  } else {
    x = v.px * p.x + v.cx;
    y = v.py * p.y + v.cy;
    depth = -p.z;
  }
}

}  // namespace

Camera fitted_camera(const double lo[3], const double hi[3], int width, int height) {
  // Camera space is left-handed: right = view x up keeps a right-handed world
  // unmirrored.
  const double r2 = std::sqrt(0.5);
  const double r6 = std::sqrt(1.0 / 6);
  const double r3 = std::sqrt(1.0 / 3);
  const double axis[3][3] = {{r2, 0, -r2}, {-r6, 2 * r6, -r6}, {-r3, -r3, -r3}};
  double centre[3] = {0, 0, 0};
  double half[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    if (finite(lo[i]) && finite(hi[i]) && lo[i] <= hi[i]) {
      centre[i] = lo[i] / 2 + hi[i] / 2;
      half[i] = hi[i] / 2 - lo[i] / 2;
    }
  }
  // The bounds' outline on the picture: half its width and height.
  double extent[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    for (int i = 0; i < 3; ++i) extent[k] += half[i] * std::fabs(axis[k][i]);
  }
  const double radius = std::sqrt(half[0] * half[0] + half[1] * half[1] + half[2] * half[2]);

  Camera camera;
  for (int k = 0; k < 3; ++k) {
    double along = 0;
    for (int i = 0; i < 3; ++i) {
      camera.world_to_camera[4 * i + k] = axis[k][i];
      along += centre[i] * axis[k][i];
    }
    // The centre at (0, 0, radius + 1): everything in front of the camera.
    camera.world_to_camera[12 + k] = k == 2 ? radius + 1 - along : -along;
    camera.world_to_camera[4 * k + 3] = 0;
  }
  camera.world_to_camera[15] = 1;
  camera.xres = std::clamp(width, 1, kMaxPictureSide);
  camera.yres = std::clamp(height, 1, kMaxPictureSide);
  // Pixels a unit of world space spans.
  double scale = 1;
  if (extent[0] > 0 || extent[1] > 0) {
    const double sx = extent[0] > 0 ? camera.xres / (2 * extent[0]) : HUGE_VAL;
    const double sy = extent[1] > 0 ? camera.yres / (2 * extent[1]) : HUGE_VAL;
    scale = 0.9 * std::min(sx, sy);
  }
  camera.screen_window_given = true;
  camera.screen[0] = -camera.xres / (2 * scale);
  camera.screen[1] = camera.xres / (2 * scale);
  camera.screen[2] = -camera.yres / (2 * scale);
  camera.screen[3] = camera.yres / (2 * scale);
  return camera;
}

Picture::Picture(const Camera& camera) : view_(new PictureView) {
  make_view(camera, *view_);
  raster_.reset(new Raster(view_->width, view_->height));
  raster_->limit(view_->limit_x, view_->limit_y);
}

Picture::Picture(int width, int height)
    : raster_(new Raster(std::clamp(width, 1, kMaxPictureSide),
                         std::clamp(height, 1, kMaxPictureSide))),
      fitted_(true),
      spool_buffer_(new unsigned char[kRecord * kSpoolRecords]) {
  for (int i = 0; i < 3; ++i) {
    lo_[i] = kept_lo_[i] = HUGE_VAL;
    hi_[i] = kept_hi_[i] = -HUGE_VAL;
  }
  errno = 0;
  spool_ = std::tmpfile();
  if (spool_ == nullptr) spool_error_ = errno != 0 ? errno : EIO;
}

Picture::~Picture() {
  if (spool_ != nullptr) std::fclose(spool_);
}

int Picture::width() const {
  return raster_->width();
}
int Picture::height() const {
  return raster_->height();
}

void Picture::triangle(const float a[3], const float b[3], const float c[3],
                       const unsigned char rgb[3]) {
  if (fitted_) {
    spool(a, b, c, rgb);
  } else {
    draw(a, b, c, rgb);
  }
}

bool Picture::spool(const float a[3], const float b[3], const float c[3],
                    const unsigned char rgb[3]) {
  for (const float* p : {a, b, c}) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return true;
  }
  if (spool_error_ != 0) return false;
  for (const float* p : {a, b, c}) {
    for (int i = 0; i < 3; ++i) {
      lo_[i] = std::min<double>(lo_[i], p[i]);
      hi_[i] = std::max<double>(hi_[i], p[i]);
    }
  }
  unsigned char* q = spool_buffer_.get() + spool_used_ * kRecord;
  std::memcpy(q, a, 3 * sizeof(float));
  std::memcpy(q + 3 * sizeof(float), b, 3 * sizeof(float));
  std::memcpy(q + 6 * sizeof(float), c, 3 * sizeof(float));
  std::memcpy(q + 9 * sizeof(float), rgb, 3);
  q[9 * sizeof(float) + 3] = 0;
  ++spooled_;
  if (++spool_used_ == kSpoolRecords) {
    errno = 0;
    if (std::fwrite(spool_buffer_.get(), kRecord, spool_used_, spool_) != spool_used_) {
      spool_error_ = errno != 0 ? errno : EIO;
    }
    spool_used_ = 0;
  }
  return spool_error_ == 0;
}

void Picture::keep() {
  if (!fitted_) {
    raster_->keep();
    return;
  }
  // The records buffered go to the file first: back() then only moves the
  // file's end.
  errno = 0;
  if (spool_error_ == 0 && spool_used_ != 0 &&
      std::fwrite(spool_buffer_.get(), kRecord, spool_used_, spool_) != spool_used_) {
    spool_error_ = errno != 0 ? errno : EIO;
  }
  spool_used_ = 0;
  kept_spooled_ = spooled_;
  std::copy(lo_, lo_ + 3, kept_lo_);
  std::copy(hi_, hi_ + 3, kept_hi_);
}

bool Picture::restart(const Camera& camera) {
  if (fitted_) return false;
  std::unique_ptr<PictureView> view(new PictureView);
  make_view(camera, *view);
  if (view->width != raster_->width() || view->height != raster_->height()) return false;
  back();
  view_ = std::move(view);
  raster_->limit(view_->limit_x, view_->limit_y);
  return true;
}

bool Picture::restart(int width, int height) {
  if (!fitted_ || std::clamp(width, 1, kMaxPictureSide) != raster_->width() ||
      std::clamp(height, 1, kMaxPictureSide) != raster_->height()) {
    return false;
  }
  back();
  return true;
}

void Picture::forget() {
  raster_->forget();
}

std::size_t Picture::kept_bytes() const {
  return raster_->kept_bytes();
}

void Picture::back() {
  if (!fitted_) {
    raster_->back();
    return;
  }
  spool_used_ = 0;
  spooled_ = kept_spooled_;
  std::copy(kept_lo_, kept_lo_ + 3, lo_);
  std::copy(kept_hi_, kept_hi_ + 3, hi_);
  // Later records are written over those taken back; replay() reads only
  // as many as were spooled.
  errno = 0;
  if (spool_error_ == 0 &&
      std::fseek(spool_, static_cast<long>(kept_spooled_ * kRecord), SEEK_SET) != 0) {
    spool_error_ = errno != 0 ? errno : EIO;
  }
}

bool Picture::replay(std::string& error) {
  errno = 0;
  if (spool_error_ == 0 && spool_used_ != 0 &&
      std::fwrite(spool_buffer_.get(), kRecord, spool_used_, spool_) != spool_used_) {
    spool_error_ = errno != 0 ? errno : EIO;
  }
  spool_used_ = 0;
  if (spool_error_ == 0 && (std::fflush(spool_) != 0 || std::fseek(spool_, 0, SEEK_SET) != 0)) {
    spool_error_ = errno != 0 ? errno : EIO;
  }
  view_.reset(new PictureView);
  make_view(fitted_camera(lo_, hi_, raster_->width(), raster_->height()), *view_);
  std::uint64_t left = spooled_;
  unsigned char* buffer = spool_buffer_.get();
  while (spool_error_ == 0 && left != 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kSpoolRecords));
    errno = 0;
    if (std::fread(buffer, kRecord, n, spool_) != n) {
      spool_error_ = errno != 0 ? errno : EIO;
      break;
    }
    for (std::size_t i = 0; i < n; ++i) {
      float p[9];
      const unsigned char* q = buffer + i * kRecord;
      std::memcpy(p, q, sizeof p);
      draw(p, p + 3, p + 6, q + sizeof p);
    }
    left -= n;
  }
  if (spool_error_ != 0) {
    error = std::string("temporary file: ") + std::strerror(spool_error_);
    return false;
  }
  return true;
}

void Picture::draw(const float a[3], const float b[3], const float c[3],
                   const unsigned char rgb[3]) {
  const PictureView& v = *view_;
  Vec poly[12];
  to_camera(v.m, v.affine, a, poly[0]);
  to_camera(v.m, v.affine, b, poly[1]);
  to_camera(v.m, v.affine, c, poly[2]);
  double zero = 0;
  for (int i = 0; i < 3; ++i)
    zero += (poly[i].x - poly[i].x) + (poly[i].y - poly[i].y) + (poly[i].z - poly[i].z);
  if (zero != 0) return;
  const Vec e1 = {poly[1].x - poly[0].x, poly[1].y - poly[0].y, poly[1].z - poly[0].z};
  const Vec e2 = {poly[2].x - poly[0].x, poly[2].y - poly[0].y, poly[2].z - poly[0].z};
  const Vec n = {e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
  const double length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  if (!(length > 0) || !finite(length)) return;
  const double light = 0.25 + 0.75 * std::min(1.0, std::fabs(n.z) / length);
  unsigned char shade[3];
  for (int i = 0; i < 3; ++i) {
    shade[i] = static_cast<unsigned char>(std::min(255, static_cast<int>(rgb[i] * light + 0.5)));
  }

  double x[12], y[12], depth[12];
  // Nearly every triangle lies between the clipping planes and within the
  // raster's reach: drawn as it is.
  if (poly[0].z >= v.near && poly[1].z >= v.near && poly[2].z >= v.near && poly[0].z <= v.far &&
      poly[1].z <= v.far && poly[2].z <= v.far) {
    bool within = true;
    for (int i = 0; i < 3; ++i) {
      project(v, poly[i], x[i], y[i], depth[i]);
      within = within && std::fabs(x[i]) <= Raster::kReach && std::fabs(y[i]) <= Raster::kReach;
    }
    if (within) {
      raster_->fill(x, y, depth, shade);
      return;
    }
  }

  // Which planes each corner is outside of.
  unsigned outside[3] = {0, 0, 0};
  for (int k = 0; k < v.planes; ++k) {
    for (int i = 0; i < 3; ++i) {
      if (distance(v.plane[k], poly[i]) < 0) outside[i] |= 1u << k;
    }
  }
  if ((outside[0] & outside[1] & outside[2]) != 0) return;
  int count = 3;
  const unsigned crossed = outside[0] | outside[1] | outside[2];
  if (crossed != 0) {
    // Cut at each plane crossed. A new corner is computed from the corner
    // inside towards the one outside whichever way the edge runs, so the
    // triangle on the other side of a shared edge gets the same point.
    Vec next[12];
    for (int k = 0; k < v.planes && count >= 3; ++k) {
      if ((crossed & (1u << k)) == 0) continue;
      int m = 0;
      for (int i = 0; i < count; ++i) {
        const Vec& p = poly[i];
        const Vec& q = poly[(i + 1) % count];
        const double dp = distance(v.plane[k], p);
        const double dq = distance(v.plane[k], q);
        if (dp >= 0) next[m++] = p;
        if ((dp >= 0) != (dq >= 0)) {
          const Vec& in = dp >= 0 ? p : q;
          const Vec& out = dp >= 0 ? q : p;
          const double din = dp >= 0 ? dp : dq;
          const double dout = dp >= 0 ? dq : dp;
          const double t = din / (din - dout);
          next[m++] = {in.x + t * (out.x - in.x), in.y + t * (out.y - in.y),
                       in.z + t * (out.z - in.z)};
        }
      }
      count = m;
      std::copy(next, next + m, poly);
    }
    if (count < 3) return;
  }

  // A corner cut from an edge between points much farther out than the
  // picture may still lie off its reach (the cut cancels most digits): it is
  // held at twice the reach, the same way for both triangles of an edge.
  const double reach = 2 * Raster::kReach;
  for (int i = 0; i < count; ++i) {
    project(v, poly[i], x[i], y[i], depth[i]);
    if (!finite(x[i]) || !finite(y[i]) || !finite(depth[i])) return;
    x[i] = std::clamp(x[i], -reach, reach);
    y[i] = std::clamp(y[i], -reach, reach);
  }
  for (int i = 1; i + 1 < count; ++i) {
    const double fx[3] = {x[0], x[i], x[i + 1]};
    const double fy[3] = {y[0], y[i], y[i + 1]};
    const double fd[3] = {depth[0], depth[i], depth[i + 1]};
    raster_->fill(fx, fy, fd, shade);
  }
}

bool Picture::write_png(std::FILE* out, std::string& error) {
  if (fitted_ && !replay(error)) return false;
  PngTarget target{out, 0, {}};
  const bool done = encode_png(target, raster_->pixels(), raster_->width(), raster_->height());
  errno = 0;
  if (done && std::fflush(out) != 0) target.error = errno != 0 ? errno : EIO;
  if (done && target.error == 0) return true;
  if (target.error != 0) {
    error = std::strerror(target.error);
  } else {
    error = target.message[0] != '\0' ? target.message : "out of memory";
  }
  return false;
}

}  // namespace trisplit
