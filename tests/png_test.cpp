// The picture of the triangles: small scenes whose pixels are known exactly,
// each written as a PNG and read back with libpng.
#include "writers/png.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "png_read.hpp"
#include "writers/raster.hpp"

namespace {

using png_read::background;
using png_read::Image;
using png_read::read_png;
using png_read::Rgb;
constexpr Rgb kRed = {200, 40, 255};
constexpr Rgb kBlue = {10, 20, 240};

using trisplit::Camera;
using trisplit::Picture;

Image render(Picture& picture) {
  Image image;
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return image;
  std::string error;
  EXPECT_TRUE(picture.write_png(file, error)) << error;
  std::rewind(file);
  EXPECT_TRUE(read_png(file, image));
  std::fclose(file);
  EXPECT_EQ(image.color_type, PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(image.bit_depth, 8);
  EXPECT_EQ(image.width, picture.width());
  EXPECT_EQ(image.height, picture.height());
  EXPECT_EQ(image.rgb.size(),
            static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3);
  return image;
}

using Point = std::array<float, 3>;

void triangle(Picture& picture, const Point& a, const Point& b, const Point& c, const Rgb& rgb) {
  picture.triangle(a.data(), b.data(), c.data(), rgb.data());
}

// Corners in turn around the outline; two triangles.
void quad(Picture& picture, const Point& a, const Point& b, const Point& c, const Point& d,
          const Rgb& rgb) {
  triangle(picture, a, b, c, rgb);
  triangle(picture, a, c, d, rgb);
}

// The square [x0, x1] x [y0, y1] at depth z, facing the camera.
void square(Picture& picture, float x0, float x1, float y0, float y1, float z, const Rgb& rgb) {
  quad(picture, {x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}, rgb);
}

struct Rect {
  int x0, x1, y0, y1;  // [x0, x1) x [y0, y1)
};

// Every pixel of `rect` is `rgb` and every other one background.
void expect_rect(const Image& image, const Rect& rect, const Rgb& rgb) {
  int wrong_inside = 0;
  int wrong_outside = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const bool inside = x >= rect.x0 && x < rect.x1 && y >= rect.y0 && y < rect.y1;
      if (inside && image.at(x, y) != rgb) ++wrong_inside;
      if (!inside && image.drawn(x, y)) ++wrong_outside;
    }
  }
  EXPECT_EQ(wrong_inside, 0) << "pixels of the rectangle not drawn as expected";
  EXPECT_EQ(wrong_outside, 0) << "pixels drawn outside the rectangle";
}

Camera camera(int xres, int yres, bool perspective = false, double fov = 90) {
  Camera c;
  c.xres = xres;
  c.yres = yres;
  c.perspective = perspective;
  c.fov = fov;
  return c;
}

// --- The camera's view: sizes, projections, screen window, frame -------------

struct SquareCase {
  const char* name;
  Camera cam;
  float x0, x1, y0, y1, z;
  Rect expect;
};

Camera with_screen(Camera c, double l, double r, double b, double t) {
  c.screen_window_given = true;
  c.screen[0] = l;
  c.screen[1] = r;
  c.screen[2] = b;
  c.screen[3] = t;
  return c;
}
Camera with_pixel_aspect(Camera c, double aspect) {
  c.pixel_aspect = aspect;
  return c;
}
Camera with_frame_aspect(Camera c, double aspect) {
  c.frame_aspect = aspect;
  return c;
}

void PrintTo(const SquareCase& c, std::ostream* os) {
  *os << c.name;
}

class SquareTable : public testing::TestWithParam<SquareCase> {};

TEST_P(SquareTable, CoversExactlyThePixelsOfItsProjection) {
  const SquareCase& t = GetParam();
  Picture picture(t.cam);
  square(picture, t.x0, t.x1, t.y0, t.y1, t.z, kRed);
  expect_rect(render(picture), t.expect, kRed);
}

// Orthographic 640 x 480: the screen spans x -4/3..4/3, y -1..1, 240 pixels a
// unit. At 101 x 51 a unit is 25.5 pixels, so pixel centres fall on the left
// and the bottom edge: the left one keeps them, the bottom one does not.
const SquareCase kSquares[] = {
    {"unit_640x480", camera(640, 480), 0, 1, 0, 1, 1, {320, 560, 0, 240}},
    {"unit_101x51", camera(101, 51), 0, 1, 0, 1, 1, {50, 76, 0, 25}},
    {"unit_portrait", camera(480, 640), 0, 1, 0, 1, 1, {240, 480, 80, 320}},
    {"whole_picture", camera(64, 48), -10, 10, -10, 10, 1, {0, 64, 0, 48}},
    {"size_1x1", camera(1, 1), -0.5f, 0.5f, -0.5f, 0.5f, 1, {0, 1, 0, 1}},
    // fov 90 at distance 4: a side of 2 spans half a unit of screen.
    {"perspective_fov90", camera(640, 480, true), -1, 1, -1, 1, 4, {260, 380, 180, 300}},
    // fov 60: 1 / (4 tan 30) = 0.433 of a unit, 103.92 pixels each way.
    {"perspective_fov60", camera(640, 480, true, 60), -1, 1, -1, 1, 4, {216, 424, 136, 344}},
    {"orthographic_far_away", camera(640, 480), -1, 1, -1, 1, 4, {80, 560, 0, 480}},
    // The screen window given stretches onto the whole picture.
    {"screen_window",
     with_screen(camera(640, 480), -2, 2, -1, 1),
     0,
     1,
     0,
     1,
     1,
     {320, 480, 0, 240}},
    {"screen_window_off_centre",
     with_screen(camera(100, 100), 0, 4, 0, 2),
     1,
     2,
     1,
     2,
     1,
     {25, 50, 0, 50}},
    // Wide pixels: the frame is 1280 x 480 in square units, x spans -8/3..8/3.
    {"pixel_aspect_2", with_pixel_aspect(camera(640, 480), 2), 0, 1, 0, 1, 1, {320, 440, 0, 240}},
    // A square frame in a wider picture: 480 x 480 at the top left.
    {"frame_square", with_frame_aspect(camera(640, 480), 1), 0, 1, 0, 1, 1, {240, 480, 0, 240}},
    {"frame_square_full",
     with_frame_aspect(camera(640, 480), 1),
     -9,
     9,
     -9,
     9,
     1,
     {0, 480, 0, 480}},
    {"frame_wide_full", with_frame_aspect(camera(640, 480), 2), -9, 9, -9, 9, 1, {0, 640, 0, 320}},
};
INSTANTIATE_TEST_SUITE_P(Png, SquareTable, testing::ValuesIn(kSquares),
                         [](const testing::TestParamInfo<SquareCase>& param) {
                           return std::string(param.param.name);
                         });

TEST(Png, PictureSizes) {
  const struct {
    int xres, yres, width, height;
  } cases[] = {{640, 480, 640, 480},
               {1, 1, 1, 1},
               {8192, 3, 8192, 3},
               {0, 5, 640, 480},
               {20000, 100, 8192, 41}};
  for (const auto& c : cases) {
    Picture picture(camera(c.xres, c.yres));
    const Image image = render(picture);
    EXPECT_EQ(image.width, c.width) << c.xres << "x" << c.yres;
    EXPECT_EQ(image.height, c.height) << c.xres << "x" << c.yres;
    EXPECT_EQ(image.count_drawn(), 0);
  }
}

// The background is a gradient of greys, lightest at the top: no grey lies on
// more than 1/16 of the rows plus two, so that a flat surface of any grey,
// here mid grey facing the camera across the whole picture, matches it on a
// few rows only. By a camera and fitted, at every size.
TEST(Png, BackgroundIsAGradientNoSurfaceMatchesOnMoreThanAFewRows) {
  constexpr int kWidth = 3;
  const Rgb mid = {128, 128, 128};
  for (const int height : {1, 2, 3, 15, 16, 17, 111, 112, 113, 480, 1000, 8192}) {
    for (const bool fitted : {false, true}) {
      SCOPED_TRACE(std::to_string(height) + (fitted ? " fitted" : " camera"));
      std::unique_ptr<Picture> empty = fitted ? std::make_unique<Picture>(kWidth, height)
                                              : std::make_unique<Picture>(camera(kWidth, height));
      const Image image = render(*empty);
      ASSERT_EQ(image.height, height);
      std::vector<int> rows(256, 0);
      int wrong = 0;
      for (int y = 0; y < height; ++y) {
        const Rgb p = image.at(0, y);
        ++rows[p[0]];
        wrong += p[0] != p[1] || p[1] != p[2] ? 1 : 0;
        if (y > 0) wrong += p[0] > image.at(0, y - 1)[0] ? 1 : 0;
        for (int x = 1; x < kWidth; ++x) wrong += image.at(x, y) != p ? 1 : 0;
      }
      EXPECT_EQ(wrong, 0) << "not one grey a row, lighter above";
      EXPECT_LE(*std::max_element(rows.begin(), rows.end()), height / 16 + 2);
      if (height >= 113) {
        EXPECT_EQ(image.at(0, 0)[0], 176);
        EXPECT_EQ(image.at(0, height - 1)[0], 64);
      }
      Picture surface(with_screen(camera(kWidth, height), -1, 1, -1, 1));
      square(surface, -2, 2, -2, 2, 1, mid);
      const Image drawn = render(surface);
      int matching = 0;
      for (int y = 0; y < height; ++y) matching += drawn.at(1, y) == image.at(1, y) ? 1 : 0;
      EXPECT_EQ(drawn.at(1, height / 2), mid);
      EXPECT_LE(matching, height / 16 + 2);
    }
  }
}

TEST(Png, ParsesSize) {
  const struct {
    const char* text;
    bool ok;
    int width, height;
  } cases[] = {
      {"640x480", true, 640, 480}, {"1x1", true, 1, 1},       {"8192x8192", true, 8192, 8192},
      {"007x08", true, 7, 8},      {"0x5", false, 0, 0},      {"5x0", false, 0, 0},
      {"8193x1", false, 0, 0},     {"640", false, 0, 0},      {"640x", false, 0, 0},
      {"x480", false, 0, 0},       {"+640x480", false, 0, 0}, {"640X480", false, 0, 0},
      {"640x480x2", false, 0, 0},  {" 640x480", false, 0, 0}, {"99999999999x1", false, 0, 0}};
  for (const auto& c : cases) {
    int width = -1;
    int height = -1;
    EXPECT_EQ(trisplit::parse_picture_size(c.text, width, height), c.ok) << c.text;
    EXPECT_EQ(width, c.ok ? c.width : -1) << c.text;
    EXPECT_EQ(height, c.ok ? c.height : -1) << c.text;
  }
}

// --- Depth and clipping ------------------------------------------------------

TEST(Png, NearerOfTwoOverlappingWins) {
  for (const bool perspective : {false, true}) {
    for (const bool near_first : {false, true}) {
      Picture picture(camera(640, 480, perspective));
      // Under perspective the far square is scaled to cover the same
      // pixels as the near one: depth alone decides.
      const float f = perspective ? 2 : 1;
      if (near_first) square(picture, 0, 1, 0, 1, 1, kRed);
      square(picture, 0, f, 0, f, 2, kBlue);
      if (!near_first) square(picture, 0, 1, 0, 1, 1, kRed);
      expect_rect(render(picture), {320, 560, 0, 240}, kRed);
    }
  }
}

TEST(Png, TriangleBehindTheCameraDrawsNothing) {
  for (const bool perspective : {false, true}) {
    Picture picture(camera(64, 48, perspective));
    square(picture, -1, 1, -1, 1, -1, kRed);
    triangle(picture, {-1, -1, 0}, {1, -1, 0}, {0, 1, 0}, kRed);  // on the eye plane
    EXPECT_EQ(render(picture).count_drawn(), 0) << perspective;
  }
}

// A quad tilted so that z = x, seen orthographically: only its part between
// the clipping planes is drawn (240 pixels a unit, x = 0 at column 320).
TEST(Png, TriangleAcrossTheClippingPlanesDrawsItsPartBetweenThem) {
  const struct {
    double near, far;
    Rect expect;
  } cases[] = {
      {1e-10, HUGE_VAL, {320, 560, 120, 360}},
      {0.5, HUGE_VAL, {440, 560, 120, 360}},
      {0.5, 0.75, {440, 500, 120, 360}},
      {2, HUGE_VAL, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    Camera cam = camera(640, 480);
    cam.near_clip = c.near;
    cam.far_clip = c.far;
    Picture picture(cam);
    quad(picture, {-1, -0.5f, -1}, {1, -0.5f, 1}, {1, 0.5f, 1}, {-1, 0.5f, -1}, kRed);
    SCOPED_TRACE(c.near);
    // The quad is tilted by 45 degrees: 0.25 + 0.75 cos 45 of each channel.
    const double light = 0.25 + 0.75 * std::sqrt(0.5);
    const Rgb shaded = {static_cast<unsigned char>(std::lround(kRed[0] * light)),
                        static_cast<unsigned char>(std::lround(kRed[1] * light)),
                        static_cast<unsigned char>(std::lround(kRed[2] * light))};
    expect_rect(render(picture), c.expect, shaded);
  }
}

// Perspective, a floor at y = -1 from behind the camera to z = 3, |x| <= 1:
// what shows is the floor in front, from the horizon's side (z = 3, screen
// y = -1/3) to the bottom of the picture, and nothing above. A pixel centre
// at screen (sx, sy) sees the floor at z = -1 / sy.
TEST(Png, PerspectiveTriangleAcrossTheNearPlane) {
  Picture picture(camera(640, 480, true));
  quad(picture, {-1, -1, -1}, {-1, -1, 3}, {1, -1, 3}, {1, -1, -1}, kRed);
  const Image image = render(picture);
  int inside = 0;
  int wrong = 0;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      const double sx = (x + 0.5 - 320) / 240;
      const double sy = (240 - (y + 0.5)) / 240;
      // Clear of the outline by a pixel either way.
      const double margin = 1.0 / 240;
      const bool surely_in = sy < -1.0 / 3 - margin && std::fabs(sx) < -sy - margin;
      const bool surely_out = sy > -1.0 / 3 + margin || std::fabs(sx) > -sy + margin;
      if (surely_in) ++inside;
      if ((surely_in && !image.drawn(x, y)) || (surely_out && image.drawn(x, y))) ++wrong;
    }
  }
  EXPECT_GT(inside, 10000);
  EXPECT_EQ(wrong, 0);
}

// Corners far beyond the fixed point's reach: cut back to it first, all of
// the picture drawn. Beyond what a double can cut precisely (1e30) the
// picture is not known, but the drawing stays within bounds.
TEST(Png, HugeTriangleCoversThePicture) {
  for (const bool perspective : {false, true}) {
    Picture picture(camera(64, 48, perspective));
    triangle(picture, {-1e6f, -1e6f, 5}, {1e6f, -1e6f, 5}, {0, 1e6f, 5}, kRed);
    expect_rect(render(picture), {0, 64, 0, 48}, kRed);
    Picture absurd(camera(64, 48, perspective));
    triangle(absurd, {-1e30f, -1e30f, 5}, {1e30f, -1e30f, 5}, {0, 1e30f, 5}, kRed);
    triangle(absurd, {-1e30f, -1e30f, -1e30f}, {1e30f, -1e30f, 1e30f}, {0, 1e30f, 1e-30f}, kRed);
    render(absurd);
  }
}

// --- Coverage along shared edges ---------------------------------------------

// Each triangle drawn alone, then all together: the counts add up (no pixel
// drawn twice) and the whole equals `whole` (no gap).
void expect_exact_cover(const Camera& cam, const std::vector<std::array<Point, 3>>& triangles,
                        const Image& whole) {
  int sum = 0;
  for (const auto& t : triangles) {
    Picture alone(cam);
    triangle(alone, t[0], t[1], t[2], kRed);
    sum += render(alone).count_drawn();
  }
  Picture all(cam);
  for (const auto& t : triangles) triangle(all, t[0], t[1], t[2], kRed);
  const Image image = render(all);
  EXPECT_EQ(sum, image.count_drawn()) << "pixels drawn by two triangles";
  int differ = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) differ += image.drawn(x, y) != whole.drawn(x, y) ? 1 : 0;
  }
  EXPECT_EQ(differ, 0) << "pixels left out or added";
}

TEST(Png, TrianglesSharingAnEdgeCoverEachPixelOnce) {
  // The diagonal of the unit square passes through 240 pixel centres, and
  // its corners' edges along pixel borders.
  const Camera cam = camera(640, 480);
  Picture whole(cam);
  square(whole, 0, 1, 0, 1, 1, kRed);
  const Image square_image = render(whole);
  EXPECT_EQ(square_image.count_drawn(), 240 * 240);
  expect_exact_cover(cam,
                     {{{{0, 0, 1}, {1, 0, 1}, {1, 1, 1}}}, {{{0, 0, 1}, {1, 1, 1}, {0, 1, 1}}}},
                     square_image);
  // Both windings and both diagonals.
  expect_exact_cover(cam,
                     {{{{0, 0, 1}, {1, 1, 1}, {1, 0, 1}}}, {{{0, 0, 1}, {1, 1, 1}, {0, 1, 1}}}},
                     square_image);
  expect_exact_cover(cam,
                     {{{{1, 0, 1}, {0, 1, 1}, {0, 0, 1}}}, {{{1, 0, 1}, {1, 1, 1}, {0, 1, 1}}}},
                     square_image);
}

TEST(Png, TrianglesCutByTheNearPlaneStillCoverEachPixelOnce) {
  // The quad tilted so that z = x, cut at z = 0.5 (column 440), as a fan
  // around an inner point: the cut edges meet at the same points.
  Camera cam = camera(640, 480);
  cam.near_clip = 0.5;
  Picture whole(cam);
  quad(whole, {-1, -0.5f, -1}, {1, -0.5f, 1}, {1, 0.5f, 1}, {-1, 0.5f, -1}, kRed);
  const Image image = render(whole);
  EXPECT_EQ(image.count_drawn(), 120 * 240);
  const Point ring[4] = {{-1, -0.5f, -1}, {1, -0.5f, 1}, {1, 0.5f, 1}, {-1, 0.5f, -1}};
  const Point inner = {0.3f, 0.1f, 0.3f};
  std::vector<std::array<Point, 3>> fan;
  for (int i = 0; i < 4; ++i) fan.push_back({inner, ring[i], ring[(i + 1) % 4]});
  expect_exact_cover(cam, fan, image);
}

TEST(Png, FanAndStripOfAPolygonCoverTheSamePixels) {
  // A 13-gon at odd angles under perspective, cut from its centre and from a
  // corner: the two sets of inner edges differ, the pixels must not.
  const Camera cam = camera(200, 150, true, 53);
  std::vector<Point> ring;
  const int n = 13;
  for (int i = 0; i < n; ++i) {
    const double a = 0.3 + 2 * 3.14159265358979 * i / n;
    ring.push_back({static_cast<float>(1.1 * std::cos(a) + 0.17),
                    static_cast<float>(0.9 * std::sin(a) - 0.05),
                    static_cast<float>(3.3 + 0.4 * std::cos(a))});
  }
  std::vector<std::array<Point, 3>> from_centre;
  const Point centre = {0.17f, -0.05f, 3.3f};
  for (std::size_t i = 0; i < ring.size(); ++i) {
    from_centre.push_back({centre, ring[i], ring[(i + 1) % ring.size()]});
  }
  std::vector<std::array<Point, 3>> from_corner;
  for (std::size_t i = 1; i + 1 < ring.size(); ++i)
    from_corner.push_back({ring[0], ring[i], ring[i + 1]});

  Picture reference(cam);
  for (const auto& t : from_corner) triangle(reference, t[0], t[1], t[2], kRed);
  const Image image = render(reference);
  EXPECT_GT(image.count_drawn(), 5000);
  expect_exact_cover(cam, from_centre, image);
  expect_exact_cover(cam, from_corner, image);
}

// The rule itself, pixel by pixel, against the filling's rows: random
// triangles with corners in the filling's own steps of 1/256 pixel, so that
// centres fall on edges and a least step off them, small ones where every
// step counts, long ones running off the picture. A centre is inside when it
// is on the inner side of all three edges; on an edge, when the triangle lies
// right of it (below, for a horizontal one).
TEST(Png, FillsExactlyThePixelCentresInside) {
  constexpr int kSide = 12;
  std::mt19937 random(11);
  const struct {
    const char* name;
    int spread;  // corners lie within this many steps of the first
    int count;
  } cases[] = {{"tiny", 300, 20000}, {"small", 1500, 5000}, {"long", 40 * 256, 2000}};
  const unsigned char colour[3] = {255, 0, 0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uniform_int_distribution<int> where(-2 * 256, (kSide + 2) * 256);
    std::uniform_int_distribution<int> offset(-c.spread, c.spread);
    int wrong = 0;
    int inside = 0;
    for (int n = 0; n < c.count; ++n) {
      std::int64_t px[3], py[3];
      px[0] = where(random);
      py[0] = where(random);
      for (int i = 1; i < 3; ++i) {
        px[i] = px[0] + offset(random);
        // Every fourth triangle has an edge along a row or a column.
        py[i] = n % 4 == 0 && i == 1 ? py[0] : py[0] + offset(random);
      }
      double x[3], y[3];
      const double depth[3] = {1, 1, 1};
      for (int i = 0; i < 3; ++i) {
        x[i] = static_cast<double>(px[i]) / 256;
        y[i] = static_cast<double>(py[i]) / 256;
      }
      trisplit::Raster raster(kSide, kSide);
      raster.fill(x, y, depth, colour);
      const std::int64_t turn =
          (px[1] - px[0]) * (py[2] - py[0]) - (py[1] - py[0]) * (px[2] - px[0]);
      for (int row = 0; row < kSide; ++row) {
        for (int col = 0; col < kSide; ++col) {
          const std::int64_t cx = col * 256 + 128;
          const std::int64_t cy = row * 256 + 128;
          bool in = turn != 0;
          for (int i = 0; i < 3 && in; ++i) {
            const int a = (i + 1) % 3;
            const int b = (i + 2) % 3;
            const std::int64_t side =
                ((px[b] - px[a]) * (cy - py[a]) - (py[b] - py[a]) * (cx - px[a])) *
                (turn > 0 ? 1 : -1);
            if (side != 0) {
              in = side > 0;
              continue;
            }
            // On the edge: the third corner tells the triangle's side.
            if (py[a] == py[b]) {
              in = py[i] > py[a];
            } else {
              // Right of the edge where it crosses the third corner's row.
              const std::int64_t beside =
                  (px[i] - px[a]) * (py[b] - py[a]) - (px[b] - px[a]) * (py[i] - py[a]);
              in = (beside > 0) == (py[b] > py[a]);
            }
          }
          const unsigned char* p = raster.pixels() + 3 * (row * kSide + col);
          const bool drawn = p[0] == 255 && p[1] == 0;
          inside += in ? 1 : 0;
          wrong += drawn != in ? 1 : 0;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(inside, c.count / 10);
  }
}

// Parallelograms one pixel wide along every row, from row 0 to the picture's
// last, side by side across the whole picture: each pixel centre lies in
// exactly one of them, found from where its left edge crosses the centre's row
// (a centre on that edge is its own, on the right edge its neighbour's). The
// slivers are drawn alternately into two pictures, so that a pixel drawn by
// its neighbour as well shows up. Each spans every row and far more columns
// than it covers: a filling that scans bounding boxes takes minutes here.
TEST(Png, SliversAcrossThePictureCoverOnePixelInEachRow) {
  constexpr int kWidth = 1536;
  constexpr int kHeight = 1024;
  // Pixel x is world x and pixel y world -y.
  const Camera cam = with_screen(camera(kWidth, kHeight), 0, kWidth, -kHeight, 0);
  const struct {
    const char* name;
    double top, bottom;  // where the left edge of sliver 0 meets rows 0 and kHeight
  } cases[] = {
      {"steep", 0.25, 40.5},
      {"leaning_left", 700.75, -300.125},
      {"upright_through_centres", 0.5, 0.5},
      {"diagonal_through_centres", 0.5, 1024.5},
      {"shallow", 0, 6000.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int first = static_cast<int>(std::floor(-std::max(c.top, c.bottom))) - 1;
    const int last = static_cast<int>(std::ceil(kWidth - std::min(c.top, c.bottom))) + 1;
    const auto colour = [first](int k) {
      const int n = k - first;
      return Rgb{static_cast<unsigned char>(n & 255), static_cast<unsigned char>(n >> 8), 0};
    };
    for (int parity = 0; parity < 2; ++parity) {
      Picture picture(cam);
      for (int k = first; k <= last; ++k) {
        if (((k - first) & 1) != parity) continue;
        const auto top = static_cast<float>(c.top + k);
        const auto bottom = static_cast<float>(c.bottom + k);
        const float h = -static_cast<float>(kHeight);
        quad(picture, {top, 0, 1}, {bottom, h, 1}, {bottom + 1, h, 1}, {top + 1, 0, 1}, colour(k));
      }
      const Image image = render(picture);
      int wrong = 0;
      int drawn = 0;
      for (int y = 0; y < kHeight; ++y) {
        // Exact: the edges' corners are multiples of 1/256 and kHeight a
        // power of two.
        const double left = c.top + (c.bottom - c.top) * (y + 0.5) / kHeight;
        for (int x = 0; x < kWidth; ++x) {
          const int k = static_cast<int>(std::floor(x + 0.5 - left));
          const bool mine = ((k - first) & 1) == parity;
          const Rgb expect = mine ? colour(k) : background(y, kHeight);
          wrong += image.at(x, y) != expect ? 1 : 0;
          drawn += image.drawn(x, y) ? 1 : 0;
        }
      }
      EXPECT_EQ(wrong, 0) << "parity " << parity;
      EXPECT_NEAR(drawn, kWidth * kHeight / 2, kHeight);
    }
  }
}

// --- Shading -------------------------------------------------------------------

TEST(Png, FlatShadingByTheAngleToTheCamera) {
  const float c60 = 0.5f;
  const float s60 = static_cast<float>(std::sqrt(0.75));
  const struct {
    const char* name;
    Point a, b, c, d;
    Rgb expect;
  } cases[] = {
      {"facing", {-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}, {200, 40, 255}},
      {"facing_away", {-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}, {1, -1, 1}, {200, 40, 255}},
      // Turned 60 degrees about x: 0.625 of each channel (159.375 -> 159).
      {"tilted_60",
       {-1, -c60, 2 - s60},
       {1, -c60, 2 - s60},
       {1, c60, 2 + s60},
       {-1, c60, 2 + s60},
       {125, 25, 159}},
      // 0.25 + 0.75 * cos 45 = 0.78033: 156.07, 31.21, 198.98.
      {"tilted_45", {-1, -1, 1}, {1, -1, 1}, {1, 1, 3}, {-1, 1, 3}, {156, 31, 199}},
  };
  for (const auto& c : cases) {
    Picture picture(camera(64, 48));
    quad(picture, c.a, c.b, c.c, c.d, kRed);
    const Image image = render(picture);
    EXPECT_EQ(image.at(32, 24), c.expect) << c.name;
    int other = 0;
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 64; ++x) other += image.drawn(x, y) && image.at(x, y) != c.expect ? 1 : 0;
    }
    EXPECT_EQ(other, 0) << c.name;
  }
}

TEST(Png, ShadingUsesTheCameraAxisNotTheWorldAxis) {
  // The camera turned 90 degrees about y (z into the picture is world -x...):
  // a square facing world x faces the camera, full brightness.
  Camera cam = camera(64, 48);
  const double m[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
  std::copy(m, m + 16, cam.world_to_camera);
  Picture picture(cam);
  quad(picture, {-2, -1, -1}, {-2, -1, 1}, {-2, 1, 1}, {-2, 1, -1}, kBlue);
  const Image image = render(picture);
  EXPECT_EQ(image.at(32, 24), kBlue);
  EXPECT_EQ(image.count_drawn(), 48 * 48);
}

// --- The fitted view -------------------------------------------------------------

// The unit cube's faces: seen along (-1, -1, -1) its outline is a hexagon
// sqrt 2 wide and 4 / sqrt 6 high, every face at cos = 1 / sqrt 3 to the view.
void unit_cube(Picture& picture, const Rgb& rgb) {
  for (std::size_t axis = 0; axis < 3; ++axis) {
    for (const float side : {0.0f, 1.0f}) {
      Point p[4];
      const float u[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      for (std::size_t i = 0; i < 4; ++i) {
        p[i][axis] = side;
        p[i][(axis + 1) % 3] = u[i][0];
        p[i][(axis + 2) % 3] = u[i][1];
      }
      quad(picture, p[0], p[1], p[2], p[3], rgb);
    }
  }
}

TEST(Png, FittedViewFillsNinetyPercentOfThePicture) {
  const struct {
    int width, height;
    Rect outline;
  } cases[] = {
      // Height limits: 432 of 480 rows; 264.5 pixels a unit, width 374.1.
      {640, 480, {133, 507, 24, 456}},
      // Width limits (--size 200x400): 180 of 200 columns.
      {200, 400, {10, 190, 96, 304}},
  };
  for (const auto& c : cases) {
    Picture picture(c.width, c.height);
    unit_cube(picture, {255, 255, 255});
    const Image image = render(picture);
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, c.height);
    int x0 = c.width, x1 = 0, y0 = c.height, y1 = 0, other = 0;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        if (!image.drawn(x, y)) continue;
        x0 = std::min(x0, x);
        x1 = std::max(x1, x + 1);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y + 1);
        // 255 * (0.25 + 0.75 / sqrt 3) = 174.17
        other += image.at(x, y) != Rgb{174, 174, 174} ? 1 : 0;
      }
    }
    EXPECT_EQ(x0, c.outline.x0);
    EXPECT_EQ(x1, c.outline.x1);
    EXPECT_EQ(y0, c.outline.y0);
    EXPECT_EQ(y1, c.outline.y1);
    EXPECT_EQ(other, 0);
  }
}

TEST(Png, FittedViewLooksFromPlusXYZWithYUp) {
  // Small markers at the ends of the axes: x to the lower right, z to the
  // lower left, y straight up.
  Picture picture(300, 300);
  const Rgb colours[3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  for (std::size_t axis = 0; axis < 3; ++axis) {
    Point a = {0, 0, 0}, b = {0, 0, 0}, c = {0, 0, 0};
    a[axis] = 1;
    b[axis] = 1;
    c[axis] = 1;
    const std::size_t u = (axis + 1) % 3, v = (axis + 2) % 3;
    a[u] = -0.05f;
    b[u] = 0.05f;
    c[v] = 0.05f;
    triangle(picture, a, b, c, colours[axis]);
    // The bounds reach -0.05 on each axis anyway; nothing at the origin.
  }
  const Image image = render(picture);
  double sum_x[3] = {0, 0, 0}, sum_y[3] = {0, 0, 0};
  int count[3] = {0, 0, 0};
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < 300; ++x) {
      const Rgb p = image.at(x, y);
      for (std::size_t k = 0; k < 3; ++k) {
        if (p[k] > 100 && p[(k + 1) % 3] == 0 && p[(k + 2) % 3] == 0) {
          sum_x[k] += x;
          sum_y[k] += y;
          ++count[k];
        }
      }
    }
  }
  for (int k = 0; k < 3; ++k) ASSERT_GT(count[k], 0) << k;
  const double mx[3] = {sum_x[0] / count[0], sum_x[1] / count[1], sum_x[2] / count[2]};
  const double my[3] = {sum_y[0] / count[0], sum_y[1] / count[1], sum_y[2] / count[2]};
  EXPECT_GT(mx[0], 200);  // x right
  EXPECT_LT(mx[2], 100);  // z left
  EXPECT_NEAR(mx[1], 150, 20);
  EXPECT_LT(my[1], 100);  // y up
  EXPECT_GT(my[0], my[1] + 100);
  EXPECT_GT(my[2], my[1] + 100);
}

TEST(Png, FittedViewOfNothingIsBackground) {
  Picture picture(32, 16);
  const float bad[3] = {NAN, 0, 0};
  const float ok[3] = {0, 0, 0};
  picture.triangle(bad, ok, ok, kRed.data());
  const Image image = render(picture);
  EXPECT_EQ(image.width, 32);
  EXPECT_EQ(image.height, 16);
  EXPECT_EQ(image.count_drawn(), 0);
}

// Enough triangles to pass through the temporary file many times over, in an
// order where depth ties decide: the fitted picture is the one its camera
// draws as the triangles come.
TEST(Png, FittedViewEqualsItsCameraDrawingAsTheyCome) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> where(-3, 5);
  std::uniform_real_distribution<float> step(-0.2f, 0.2f);
  std::uniform_int_distribution<int> channel(0, 255);
  std::vector<std::array<Point, 3>> triangles;
  std::vector<Rgb> colours;
  for (int i = 0; i < 60000; ++i) {
    const Point a = {where(random), where(random), where(random)};
    std::array<Point, 3> t = {a, a, a};
    for (std::size_t k = 1; k < 3; ++k) {
      for (std::size_t j = 0; j < 3; ++j) t[k][j] += step(random);
    }
    // Some exact repeats in other colours: the first drawn stays.
    triangles.push_back(t);
    colours.push_back({static_cast<unsigned char>(channel(random)),
                       static_cast<unsigned char>(channel(random)),
                       static_cast<unsigned char>(channel(random))});
    if (i % 10 == 0) {
      triangles.push_back(t);
      colours.push_back({0, 255, 0});
    }
  }
  double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
  double hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (const auto& t : triangles) {
    for (const Point& p : t) {
      for (std::size_t j = 0; j < 3; ++j) {
        lo[j] = std::min<double>(lo[j], p[j]);
        hi[j] = std::max<double>(hi[j], p[j]);
      }
    }
  }
  Picture fitted(320, 200);
  Picture direct(trisplit::fitted_camera(lo, hi, 320, 200));
  for (std::size_t i = 0; i < triangles.size(); ++i) {
    triangle(fitted, triangles[i][0], triangles[i][1], triangles[i][2], colours[i]);
    triangle(direct, triangles[i][0], triangles[i][1], triangles[i][2], colours[i]);
  }
  const Image a = render(fitted);
  const Image b = render(direct);
  EXPECT_GT(a.count_drawn(), 10000);
  EXPECT_TRUE(a.rgb == b.rgb);
}

// --- Writing -------------------------------------------------------------------

// Frames: back() forgets what was drawn since keep(), by a camera and in the
// fitted view, whose bounds go back too; in pictures of one tile and of many,
// their last row and column of tiles cut short, and drawings across tiles.
TEST(Png, BackForgetsWhatWasDrawnSinceKeep) {
  for (const auto& size : {std::array<int, 2>{40, 30}, std::array<int, 2>{203, 130}}) {
    for (const bool fitted : {false, true}) {
      SCOPED_TRACE(std::to_string(size[0]) + (fitted ? " fitted" : " camera"));
      // 10 pixels a unit, the origin at the middle.
      const auto make = [fitted, size] {
        const double w = size[0] / 20.0, h = size[1] / 20.0;
        return fitted
                   ? std::make_unique<Picture>(size[0], size[1])
                   : std::make_unique<Picture>(with_screen(camera(size[0], size[1]), -w, w, -h, h));
      };
      const std::unique_ptr<Picture> kept = make();
      const std::unique_ptr<Picture> straight = make();
      Picture& picture = *kept;
      Picture& plain = *straight;
      for (Picture* p : {&picture, &plain}) square(*p, 0, 1, 0, 1, 5, kRed);
      picture.keep();
      square(picture, -2, -1, -1, 0, 5, kBlue);
      square(picture, -50, 50, -50, 50, 9, kBlue);
      picture.back();
      picture.keep();  // twice: only the last counts
      square(picture, 1, 2, -1, 0, 3, kBlue);
      picture.back();
      square(picture, -7, 3, -2, 4, 3, kBlue);  // back() goes on remembering
      picture.back();
      for (Picture* p : {&picture, &plain}) square(*p, 0.5f, 1.5f, 0, 1, 4, kBlue);
      // Forgotten: nothing to go back to but the empty picture.
      picture.forget();
      for (Picture* p : {&picture, &plain}) square(*p, -3, -2.5f, 2, 3, 2, kRed);
      const Image a = render(picture);
      const Image b = render(plain);
      EXPECT_GT(a.count_drawn(), 0);
      EXPECT_EQ(a.rgb, b.rgb);
    }
  }
}

// What keep() holds: nothing for a frame that draws nothing, the tiles of 64
// pixels a side that a frame draws into, and never more than one copy of the
// picture and its depths.
TEST(Png, KeepHoldsOnlyTheTilesDrawnInto) {
  constexpr int kWidth = 1000;
  constexpr int kHeight = 700;
  constexpr std::size_t kTile = 64 * 64 * 7;
  // One unit a pixel, the origin at the top left corner.
  Picture picture(with_screen(camera(kWidth, kHeight), 0, kWidth, -kHeight, 0));
  square(picture, 0, kWidth, -kHeight, 0, 9, kRed);
  EXPECT_EQ(picture.kept_bytes(), 0u);
  for (int frame = 0; frame < 50; ++frame) {
    picture.keep();
    picture.back();
  }
  EXPECT_EQ(picture.kept_bytes(), 0u);
  picture.keep();
  square(picture, 10, 20, -20, -10, 5, kBlue);  // inside one tile
  EXPECT_EQ(picture.kept_bytes(), kTile);
  square(picture, 60, 70, -70, -60, 5, kBlue);  // across four, one of them held already
  EXPECT_EQ(picture.kept_bytes(), 4 * kTile);
  square(picture, 10, 20, -20, -10, 7, kRed);  // behind the first: its tile is held already
  EXPECT_EQ(picture.kept_bytes(), 4 * kTile);
  square(picture, -10, kWidth + 10, -kHeight - 10, 10, 5, kBlue);  // all of it
  EXPECT_EQ(picture.kept_bytes(), static_cast<std::size_t>(kWidth) * kHeight * 7);
  picture.back();
  EXPECT_EQ(picture.kept_bytes(), 0u);
  square(picture, 10, 20, -20, -10, 5, kBlue);
  picture.forget();
  EXPECT_EQ(picture.kept_bytes(), 0u);
  const Image image = render(picture);
  EXPECT_EQ(image.at(15, 15), kBlue);
  EXPECT_EQ(image.at(500, 500), kRed);

  // Kept while empty: nothing is copied, and back() empties what was drawn.
  Picture fresh(with_screen(camera(kWidth, kHeight), 0, kWidth, -kHeight, 0));
  fresh.keep();
  square(fresh, -10, kWidth + 10, -kHeight - 10, 10, 5, kBlue);
  EXPECT_EQ(fresh.kept_bytes(), 0u);
  fresh.back();
  EXPECT_EQ(render(fresh).count_drawn(), 0);
}

// A picture begun in a frame that is left out is taken up again by the next
// frame's camera when it has the same size: the same as a new picture.
TEST(Png, RestartIsANewPictureByTheNewCamera) {
  for (const bool fitted : {false, true}) {
    SCOPED_TRACE(fitted ? "fitted" : "camera");
    const Camera first = with_frame_aspect(with_screen(camera(203, 130), -9, 9, -9, 9), 1);
    const Camera second = with_screen(camera(203, 130), -2, 2, -1.5, 1.5);
    std::unique_ptr<Picture> picture =
        fitted ? std::make_unique<Picture>(203, 130) : std::make_unique<Picture>(first);
    picture->keep();
    square(*picture, -50, 50, -50, 50, 2, kBlue);
    square(*picture, 0, 1, 0, 1, 9, kRed);
    EXPECT_FALSE(picture->restart(camera(204, 130)));
    EXPECT_FALSE(picture->restart(204, 130));
    EXPECT_FALSE(picture->restart(fitted ? second : Camera{}));
    ASSERT_TRUE(fitted ? picture->restart(203, 130) : picture->restart(second));
    std::unique_ptr<Picture> fresh =
        fitted ? std::make_unique<Picture>(203, 130) : std::make_unique<Picture>(second);
    for (Picture* p : {picture.get(), fresh.get()}) square(*p, 0.5f, 1.5f, 0, 1, 4, kRed);
    const Image a = render(*picture);
    const Image b = render(*fresh);
    EXPECT_GT(a.count_drawn(), 100);
    EXPECT_EQ(a.rgb, b.rgb);
  }
}

TEST(Png, FailedWriteIsReported) {
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  for (const bool fitted : {false, true}) {
    Picture camera_picture(camera(64, 48));
    Picture fitted_picture(64, 48);
    Picture& picture = fitted ? fitted_picture : camera_picture;
    square(picture, 0, 1, 0, 1, 1, kRed);
    std::string error;
    EXPECT_FALSE(picture.write_png(full, error));
    EXPECT_EQ(error, std::strerror(ENOSPC));
  }
  std::fclose(full);
}

}  // namespace
