#include "writers/raster.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace trisplit {

namespace {

// Sub-pixel steps of the fixed-point corners. Within twice kReach a corner takes
// 30 bits and an edge function 62: exact in 64 bits.
constexpr int kSubBits = 8;
constexpr std::int64_t kSub = std::int64_t{1} << kSubBits;
constexpr std::int64_t kHalf = kSub / 2;

// The side of the square tiles that keep() copies as a frame first draws
// into them, in pixels.
constexpr std::size_t kTile = 64;

std::int64_t floor_div(std::int64_t v) {
  return v >= 0 ? v / kSub : -((-v + kSub - 1) / kSub);
}
std::int64_t ceil_div(std::int64_t v) {
  return -floor_div(-v);
}

// To the nearest step, halves away from zero; inline, unlike llrint.
std::int64_t to_fixed(double v) {
  const double scaled = v * static_cast<double>(kSub);
  return static_cast<std::int64_t>(scaled >= 0 ? scaled + 0.5 : scaled - 0.5);
}

}  // namespace

Raster::Raster(int width, int height)
    : width_(width),
      height_(height),
      limit_x_(width),
      limit_y_(height),
      rgb_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3),
      depth_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
  clear();
}

unsigned char Raster::background(int row, int height) {
  const long y = row;
  const long h = std::max(height, 1);
  // 176 - 112 (y + 1/2) / h, rounded to nearest, halves to the darker grey.
  return static_cast<unsigned char>(176 - (112 * (2 * y + 1) + h) / (2 * h));
}

void Raster::clear() {
  const std::size_t stride = 3 * static_cast<std::size_t>(width_);
  for (int y = 0; y < height_; ++y) {
    const auto at = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * stride);
    std::fill(rgb_.begin() + at, rgb_.begin() + at + static_cast<std::ptrdiff_t>(stride),
              background(y, height_));
  }
  std::fill(depth_.begin(), depth_.end(), -std::numeric_limits<float>::infinity());
  empty_ = true;
}

void Raster::keep() {
  forget();
  keeping_ = true;
  kept_empty_ = empty_;
  tiles_across_ = (static_cast<std::size_t>(width_) + kTile - 1) / kTile;
  const std::size_t tiles =
      tiles_across_ * ((static_cast<std::size_t>(height_) + kTile - 1) / kTile);
  saved_.assign(tiles, 0);
}

void Raster::forget() {
  keeping_ = false;
  saved_ = {};
  saved_tiles_ = {};
  saved_rgb_ = {};
  saved_depth_ = {};
}

// Notes the tiles of `row` from column `from` to `to` that were not drawn
// into since keep(), and copies them whole unless the picture was empty then.
void Raster::save(std::size_t row, std::size_t from, std::size_t to) {
  const std::size_t width = static_cast<std::size_t>(width_);
  const std::size_t height = static_cast<std::size_t>(height_);
  const std::size_t y0 = row / kTile * kTile;
  const std::size_t y1 = std::min(y0 + kTile, height);
  for (std::size_t tx = from / kTile; tx <= to / kTile; ++tx) {
    const std::size_t tile = row / kTile * tiles_across_ + tx;
    if (saved_[tile] != 0) continue;
    saved_[tile] = 1;
    saved_tiles_.push_back(tile);
    if (kept_empty_) continue;
    const std::size_t x0 = tx * kTile;
    const std::size_t x1 = std::min(x0 + kTile, width);
    // Grown by doubling, but never past the picture's own size: each tile
    // is copied once at most.
    const std::size_t pixels = saved_depth_.size() + (x1 - x0) * (y1 - y0);
    if (pixels > saved_depth_.capacity()) {
      const std::size_t room =
          std::min(std::max(pixels, 2 * saved_depth_.capacity()), depth_.size());
      saved_depth_.reserve(room);
      saved_rgb_.reserve(3 * room);
    }
    for (std::size_t y = y0; y < y1; ++y) {
      const std::size_t at = y * width;
      saved_rgb_.insert(saved_rgb_.end(), rgb_.data() + 3 * (at + x0), rgb_.data() + 3 * (at + x1));
      saved_depth_.insert(saved_depth_.end(), depth_.data() + at + x0, depth_.data() + at + x1);
    }
  }
}

void Raster::back() {
  if (!keeping_) {
    clear();
    return;
  }
  const std::size_t width = static_cast<std::size_t>(width_);
  const std::size_t height = static_cast<std::size_t>(height_);
  const unsigned char* rgb = saved_rgb_.data();
  const float* depth = saved_depth_.data();
  for (const std::size_t tile : saved_tiles_) {
    const std::size_t x0 = tile % tiles_across_ * kTile;
    const std::size_t x1 = std::min(x0 + kTile, width);
    const std::size_t y0 = tile / tiles_across_ * kTile;
    const std::size_t y1 = std::min(y0 + kTile, height);
    for (std::size_t y = y0; y < y1; ++y) {
      unsigned char* rgb_at = rgb_.data() + 3 * (y * width + x0);
      float* depth_at = depth_.data() + y * width + x0;
      if (kept_empty_) {
        std::fill(rgb_at, rgb_at + 3 * (x1 - x0), background(static_cast<int>(y), height_));
        std::fill(depth_at, depth_at + (x1 - x0), -std::numeric_limits<float>::infinity());
        continue;
      }
      std::memcpy(rgb_at, rgb, 3 * (x1 - x0));
      std::memcpy(depth_at, depth, (x1 - x0) * sizeof(float));
      rgb += 3 * (x1 - x0);
      depth += x1 - x0;
    }
    saved_[tile] = 0;
  }
  saved_tiles_.clear();
  saved_rgb_.clear();
  saved_depth_.clear();
  empty_ = kept_empty_;
}

void Raster::limit(int width, int height) {
  limit_x_ = std::clamp(width, 0, width_);
  limit_y_ = std::clamp(height, 0, height_);
}

void Raster::fill(const double x[3], const double y[3], const double depth[3],
                  const unsigned char rgb[3]) {
  std::int64_t px[3];
  std::int64_t py[3];
  double d[3];
  for (int i = 0; i < 3; ++i) {
    px[i] = to_fixed(x[i]);
    py[i] = to_fixed(y[i]);
    d[i] = depth[i];
  }
  // The edge function of a -> b at p: (b - a) x (p - a), positive inside once
  // the corners turn one way.
  std::int64_t area = (px[1] - px[0]) * (py[2] - py[0]) - (py[1] - py[0]) * (px[2] - px[0]);
  if (area == 0) return;
  if (area < 0) {
    std::swap(px[1], px[2]);
    std::swap(py[1], py[2]);
    std::swap(d[1], d[2]);
    area = -area;
  }

  const std::int64_t min_x = std::min({px[0], px[1], px[2]});
  const std::int64_t max_x = std::max({px[0], px[1], px[2]});
  const std::int64_t min_y = std::min({py[0], py[1], py[2]});
  const std::int64_t max_y = std::max({py[0], py[1], py[2]});
  // Pixels whose centres may be inside.
  const std::int64_t x0 = std::max<std::int64_t>(ceil_div(min_x - kHalf), 0);
  const std::int64_t x1 = std::min<std::int64_t>(floor_div(max_x - kHalf), limit_x_ - 1);
  const std::int64_t y0 = std::max<std::int64_t>(ceil_div(min_y - kHalf), 0);
  const std::int64_t y1 = std::min<std::int64_t>(floor_div(max_y - kHalf), limit_y_ - 1);
  if (x0 > x1 || y0 > y1) return;

  // Edge i runs from corner i+1 to corner i+2, so it is 0 at both and equals
  // the area at corner i: divided by the area it weighs corner i's depth.
  std::int64_t row[3];
  std::int64_t step_x[3];
  std::int64_t step_y[3];
  const std::int64_t sx = x0 * kSub + kHalf;
  const std::int64_t sy = y0 * kSub + kHalf;
  for (int i = 0; i < 3; ++i) {
    const int a = (i + 1) % 3;
    const int b = (i + 2) % 3;
    const std::int64_t dx = px[b] - px[a];
    const std::int64_t dy = py[b] - py[a];
    // Top-left rule: a pixel centre on an edge belongs to the triangle whose
    // inside lies below a horizontal edge, or right of any other; the one on
    // the far side of the edge runs it the other way and leaves the pixel.
    const bool top_left = dy < 0 || (dy == 0 && dx > 0);
    row[i] = dx * (sy - py[a]) - dy * (sx - px[a]) - (top_left ? 0 : 1);
    step_x[i] = -dy * kSub;
    step_y[i] = dx * kSub;
  }
  const double inv_area = 1.0 / static_cast<double>(area);
  const double grad_x =
      (static_cast<double>(step_x[0]) * d[0] + static_cast<double>(step_x[1]) * d[1] +
       static_cast<double>(step_x[2]) * d[2]) *
      inv_area;
  const unsigned char r = rgb[0];
  const unsigned char g = rgb[1];
  const unsigned char b = rgb[2];
  const std::size_t stride = static_cast<std::size_t>(width_);
  const std::int64_t last = x1 - x0;
  for (std::int64_t yy = y0; yy <= y1;
       ++yy, row[0] += step_y[0], row[1] += step_y[1], row[2] += step_y[2]) {
    // The row's pixels inside are those where every edge function is at
    // least 0; each is linear along the row, so each edge bounds them from
    // one side, found by one division: the work is the rows and the pixels
    // inside, not the bounding box.
    std::int64_t lo = 0;
    std::int64_t hi = last;
    for (int i = 0; i < 3; ++i) {
      const std::int64_t e = row[i];
      const std::int64_t s = step_x[i];
      if (s > 0) {
        if (e < 0) lo = std::max(lo, (-e + s - 1) / s);
      } else if (s < 0) {
        hi = e < 0 ? -1 : std::min(hi, e / -s);
      } else if (e < 0) {
        hi = -1;
      }
    }
    if (lo > hi) continue;
    // The depth at the span's first pixel from the exact edge values there
    // (the fill-rule bias of at most 1 is far below a double's notice), then
    // stepped along the span.
    double z = (static_cast<double>(row[0] + step_x[0] * lo) * d[0] +
                static_cast<double>(row[1] + step_x[1] * lo) * d[1] +
                static_cast<double>(row[2] + step_x[2] * lo) * d[2]) *
               inv_area;
    const std::size_t line = static_cast<std::size_t>(yy) * stride;
    const std::size_t from = static_cast<std::size_t>(x0 + lo);
    const std::size_t to = static_cast<std::size_t>(x0 + hi);
    empty_ = false;
    if (keeping_) save(static_cast<std::size_t>(yy), from, to);
    float* depth_at = depth_.data() + line;
    unsigned char* rgb_at = rgb_.data() + line * 3;
    for (std::size_t at = from; at <= to; ++at) {
      const float zf = static_cast<float>(z);
      if (zf > depth_at[at]) {
        depth_at[at] = zf;
        rgb_at[3 * at] = r;
        rgb_at[3 * at + 1] = g;
        rgb_at[3 * at + 2] = b;
      }
      z += grad_x;
    }
  }
}

}  // namespace trisplit
