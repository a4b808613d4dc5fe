// How fast the picture draws: small triangles of a tessellated surface, in the
// order a reader hands them over, the same triangles shuffled (the worst case
// for the caches), and thin slivers across the whole picture (the worst case
// for a filling that walks a triangle's bounding box).
//
//   trisplit_picture_bench [GRID [SLIVERS]]
//
// The surface is GRID x GRID quads (default 1000: 2 million triangles, most
// smaller than a pixel of the 640 x 480 picture); SLIVERS (default 100,000)
// triangles run corner to corner, each a pixel or two wide. For the orthographic camera,
// the perspective one and the fitted view it prints the best of 5 runs of
// drawing, of writing the PNG (for the fitted view: the drawing too), and
// triangles a second over both. Times are this thread's processor time: the
// machine may be shared.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "writers/png.hpp"

namespace {

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Scene {
  std::vector<float> points;  // 9 a triangle
  std::vector<unsigned char> colours;
  std::size_t size() const { return colours.size() / 3; }
};

// A wavy sheet facing the camera, x -1.3 to 1.3, y -1 to 1, z 2.2 to 2.8.
Scene sheet(int grid) {
  Scene scene;
  auto at = [grid](int i, int j, float* q) {
    const double u = -1.3 + 2.6 * i / grid;
    const double v = -1 + 2.0 * j / grid;
    q[0] = static_cast<float>(u);
    q[1] = static_cast<float>(v);
    q[2] = static_cast<float>(2.5 + 0.3 * std::sin(5 * u) * std::cos(4 * v));
  };
  for (int j = 0; j < grid; ++j) {
    for (int i = 0; i < grid; ++i) {
      float corner[4][3];
      at(i, j, corner[0]);
      at(i + 1, j, corner[1]);
      at(i + 1, j + 1, corner[2]);
      at(i, j + 1, corner[3]);
      const int order[2][3] = {{0, 1, 2}, {0, 2, 3}};
      for (const auto& t : order) {
        for (const int k : t) scene.points.insert(scene.points.end(), corner[k], corner[k] + 3);
        scene.colours.push_back(static_cast<unsigned char>(i));
        scene.colours.push_back(static_cast<unsigned char>(j));
        scene.colours.push_back(200);
      }
    }
  }
  return scene;
}

// Slivers from the lower left to the upper right of the sheet's extent, each
// turned a little from the one before, all at about the same depth.
Scene slivers(int count) {
  Scene scene;
  for (int i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / count;
    const float z = static_cast<float>(2.5 + 0.2 * t);
    const float a[3] = {-1.3f, static_cast<float>(-1 + 0.5 * t), z};
    const float b[3] = {1.3f, static_cast<float>(1 - 0.5 * t), z};
    const float c[3] = {1.3f, static_cast<float>(1 - 0.5 * t - 0.006), z};
    for (const float* p : {a, b, c}) scene.points.insert(scene.points.end(), p, p + 3);
    scene.colours.push_back(static_cast<unsigned char>(i));
    scene.colours.push_back(static_cast<unsigned char>(i >> 8));
    scene.colours.push_back(90);
  }
  return scene;
}

void shuffle(Scene& scene) {
  std::uint64_t state = 1;
  for (std::size_t i = scene.size() - 1; i > 0; --i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const std::size_t j = static_cast<std::size_t>((state >> 33) % (i + 1));
    std::swap_ranges(scene.points.begin() + static_cast<std::ptrdiff_t>(9 * i),
                     scene.points.begin() + static_cast<std::ptrdiff_t>(9 * i + 9),
                     scene.points.begin() + static_cast<std::ptrdiff_t>(9 * j));
  }
}

void run(const Scene& scene, const char* name) {
  const char* views[] = {"orthographic", "perspective", "fitted"};
  for (int view = 0; view < 3; ++view) {
    double best_draw = HUGE_VAL;
    double best_write = HUGE_VAL;
    for (int round = 0; round < 5; ++round) {
      trisplit::Camera camera;
      camera.perspective = view == 1;
      camera.fov = 45;
      std::unique_ptr<trisplit::Picture> picture(view == 2 ? new trisplit::Picture(640, 480)
                                                           : new trisplit::Picture(camera));
      const double start = cpu_seconds();
      for (std::size_t i = 0; i < scene.size(); ++i) {
        const float* p = scene.points.data() + 9 * i;
        picture->triangle(p, p + 3, p + 6, scene.colours.data() + 3 * i);
      }
      const double drawn = cpu_seconds();
      std::FILE* out = std::fopen("/dev/null", "wb");
      std::string error;
      if (out == nullptr || !picture->write_png(out, error)) {
        std::fprintf(stderr, "trisplit_picture_bench: can't write the picture: %s\n",
                     error.c_str());
        std::exit(1);
      }
      std::fclose(out);
      best_draw = std::min(best_draw, drawn - start);
      best_write = std::min(best_write, cpu_seconds() - drawn);
    }
    const double n = static_cast<double>(scene.size());
    std::printf("%-12s %-8s %zu triangles: drawing %.3f s (%.3g M/s), writing %.3f s; %.3g M/s\n",
                views[view], name, scene.size(), best_draw, n / best_draw / 1e6, best_write,
                n / (best_draw + best_write) / 1e6);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int grid = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int count = argc > 2 ? std::atoi(argv[2]) : 100000;
  if (grid < 1 || grid > 4000 || count < 1 || count > 10000000) {
    std::fprintf(stderr,
                 "usage: trisplit_picture_bench [GRID, 1 to 4000 [SLIVERS, 1 to 10000000]]\n");
    return 2;
  }
  Scene scene = sheet(grid);
  run(scene, "in order");
  shuffle(scene);
  run(scene, "shuffled");
  run(slivers(count), "slivers");
  return 0;
}
