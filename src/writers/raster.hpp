// A picture in memory: RGB pixels with a depth buffer, and the filling of
// triangles already placed on it.
#ifndef TRISPLIT_WRITERS_RASTER_HPP
#define TRISPLIT_WRITERS_RASTER_HPP

#include <cstddef>
#include <vector>

namespace trisplit {

class Raster {
 public:
  // Corners may lie up to twice this far from the picture's corner, in
  // pixels, on any side: the filling works in 64-bit fixed point, exact
  // within that range.
  static constexpr double kReach = 1 << 20;

  // Nothing drawn: the background, each side 1 or more.
  Raster(int width, int height);

  // The background's grey on `row` of a picture `height` rows high: a ramp
  // from light grey (176) at the top edge to dark grey (64) at the bottom
  // one, as a modelling program's viewport draws it, taken at each row's
  // middle. Each grey covers at most height / 112 + 1 rows, so a flat
  // surface of one grey matches it on a few rows only.
  static unsigned char background(int row, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  // Row by row from the top, 3 bytes a pixel.
  const unsigned char* pixels() const { return rgb_.data(); }

  // Pixels outside the first `width` columns and `height` rows stay as they
  // are: the part of the picture a frame of another shape leaves out.
  void limit(int width, int height);

  // Fills the triangle with corners (x[i], y[i]) in pixels (x to the right,
  // y down, a pixel's centre at its index plus one half) where it is nearer
  // than what is there: `depth` grows towards the viewer and is interpolated
  // linearly on the picture. A pixel is filled when its centre is inside the
  // triangle, or on a top or left edge: two triangles sharing an edge fill
  // each pixel along it exactly once. Either corner order; corners are
  // rounded to 1/256 pixel first, and a triangle of no area there fills
  // nothing. The work grows with the rows the triangle spans and the pixels
  // it fills, not with its bounding box: a thin sliver across the picture
  // costs its rows.
  void fill(const double x[3], const double y[3], const double depth[3],
            const unsigned char rgb[3]);

  // Frames: keep() remembers the picture as it is (forgetting what it
  // remembered before), back() returns to it and goes on remembering it,
  // forget() stops. Without keep(), back() returns to the empty picture.
  // Only the tiles drawn into since keep() are kept, each copied the first
  // time a triangle reaches it, and none when the picture was empty at keep():
  // a frame that draws nothing costs nothing, and what is kept is never more
  // than one copy of the picture.
  void keep();
  void back();
  void forget();
  // Bytes kept for back(): the pixels and depths of the tiles copied.
  std::size_t kept_bytes() const { return saved_rgb_.size() + saved_depth_.size() * sizeof(float); }

 private:
  void save(std::size_t row, std::size_t from, std::size_t to);
  void clear();

  int width_;
  int height_;
  int limit_x_;
  int limit_y_;
  std::vector<unsigned char> rgb_;
  std::vector<float> depth_;
  // What keep() remembers: for each tile whether it was copied, the tiles
  // copied in order, and their pixels and depths row by row.
  bool empty_ = true;  // nothing drawn since clear()
  bool keeping_ = false;
  bool kept_empty_ = false;  // the picture was empty at keep(): nothing copied
  std::size_t tiles_across_ = 0;
  std::vector<unsigned char> saved_;
  std::vector<std::size_t> saved_tiles_;
  std::vector<unsigned char> saved_rgb_;
  std::vector<float> saved_depth_;
};

}  // namespace trisplit

#endif
