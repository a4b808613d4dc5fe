// Reading a PNG back with libpng, as any viewer would, for the tests of the
// picture.
#ifndef TRISPLIT_TESTS_PNG_READ_HPP
#define TRISPLIT_TESTS_PNG_READ_HPP

#include <png.h>

#include <array>
#include <csetjmp>
#include <cstdio>
#include <vector>

namespace png_read {

using Rgb = std::array<unsigned char, 3>;
// The background of row `y` (0 at the top) of a picture `height` rows high,
// as the README gives it: the grey 176 - 112 (y + 1/2) / height, rounded to
// nearest, halves to the darker grey.
inline Rgb background(int y, int height) {
  const long twice = 112 * (2 * static_cast<long>(y) + 1);  // 2 x 112 (y + 1/2)
  const long steps = (twice + height) / (2 * static_cast<long>(height));
  const auto grey = static_cast<unsigned char>(176 - steps);
  return {grey, grey, grey};
}

struct Image {
  int width = 0;
  int height = 0;
  int color_type = -1;
  int bit_depth = -1;
  std::vector<unsigned char> rgb;

  Rgb at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                           static_cast<std::size_t>(x)) *
                          3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
  bool drawn(int x, int y) const { return at(x, y) != background(y, height); }
  int count_drawn() const {
    int n = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) n += drawn(x, y) ? 1 : 0;
    }
    return n;
  }
};

// Reads a PNG with libpng as any viewer would; fails the test on a broken one.
inline bool read_png(std::FILE* file, Image& image) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here; one raised while reading leaves `image` as it was.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, file);
  // No conversion is asked for, so the type and depth are the file's own.
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  image.width = static_cast<int>(png_get_image_width(png, info));
  image.height = static_cast<int>(png_get_image_height(png, info));
  image.color_type = png_get_color_type(png, info);
  image.bit_depth = png_get_bit_depth(png, info);
  // Equals width * 3 only for 8-bit RGB, which at() relies on.
  const std::size_t stride = png_get_rowbytes(png, info);
  png_bytepp rows = png_get_rows(png, info);
  image.rgb.clear();
  for (int y = 0; y < image.height; ++y)
    image.rgb.insert(image.rgb.end(), rows[y], rows[y] + stride);
  // This frees the rows too, so they are copied first.
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace png_read

#endif
