// Times what a general polygon's face costs before and in GLU: counting its
// crossings and overlaps, dropping repeated loops, and GLU's tessellator on
// shapes that slow it (alike loops, loops touching at one corner, coincident
// edges, a comb). `trisplit_faces_bench [shape [n]]`; GLU runs of a shape
// stop growing past 20 s. `stars`: faces whose edges cross, cut on their
// crossings, alone and through the RIB reader. `subdivision`: OpenSubdiv's
// own cost for a face of n corners and around a vertex of n faces, past the
// bounds the reader holds meshes to.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rib/geometry.hpp"
#include "rib/reader.hpp"

#if TRISPLIT_SUBDIVISION
#include <opensubdiv/bfr/refinerSurfaceFactory.h>
#include <opensubdiv/bfr/surface.h>
#include <opensubdiv/far/topologyDescriptor.h>
#include <opensubdiv/far/topologyRefinerFactory.h>
#endif

using namespace trisplit::rib;

namespace {

constexpr double kPi = 3.14159265358979323846;

// One general polygon in the shape the calls below take it: the points of its loops lie one after
// another as x, y, z in `xyz`, and `loops` holds the number of corners of each. Three times the
// sum of `loops` must equal the size of `xyz`.
struct Face {
  std::vector<double> xyz;
  std::vector<std::size_t> loops;
  // One call makes one loop. The numbers must come in threes: nine of them count as 3 corners,
  // while a tenth would go into `xyz` uncounted and shift the loops after it.
  void add(std::initializer_list<double> points) {
    for (const double p : points) xyz.push_back(p);
    loops.push_back(points.size() / 3);
  }
  void triangle(double ax, double ay, double bx, double by, double cx, double cy) {
    add({ax, ay, 0, bx, by, 0, cx, cy, 0});
  }
};

// Keeps the fastest of three runs, which drops noise from the rest of the machine. As `f` runs
// three times, it must start afresh on each call, resetting whatever it sums up.
double seconds(const std::function<void()>& f) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

// The star {n/m} around (c, c) of radius r.
void star(Face& f, int n, int m, double c, double r) {
  std::vector<double> xyz;
  for (int i = 0; i < n; ++i) {
    // Steps m corners on at a time: for {61/30} the corners visited are 0, 30, 60, then 90 % 61 =
    // 29. n and m must share no factor, or the loop closes early and goes over the same corners
    // again.
    const double a = 2 * kPi * (i * m % n) / n;
    f.xyz.insert(f.xyz.end(), {c + r * std::cos(a), c + r * std::sin(a), 0});
  }
  f.loops.push_back(static_cast<std::size_t>(n));
}

// One loop without crossings: along the base, then back from right to left with four corners a
// tooth. It has 4 * teeth + 2 corners, so 10000 teeth give 40002.
Face comb(int teeth) {
  Face f;
  f.xyz = {0, 0, 0, 2.0 * teeth, 0, 0};
  for (int i = teeth - 1; i >= 0; --i) {
    const double x = 2.0 * i;
    f.xyz.insert(f.xyz.end(), {x + 2, 3, 0, x + 1, 3, 0, x + 1, 1, 0, x, 1, 0});
  }
  f.loops.push_back(f.xyz.size() / 3);
  return f;
}

void counting() {
  Face zigzag;
  // Corners alternate between x = 0 and x = 1e5, each one higher than the last. The long diagonals
  // do not cross one another, yet their bounding boxes overlap almost wholly, so a test on boxes
  // alone rules out next to nothing.
  for (int k = 0; k <= 6000; ++k) {
    zigzag.xyz.insert(zigzag.xyz.end(), {k % 2 == 0 ? 0.0 : 1e5, (k % 2 == 0 ? 0.0 : 1e5) + k, 0});
  }
  zigzag.loops.push_back(zigzag.xyz.size() / 3);
  // A second loop of the same face, centred at (3e5, 3e5) with radius 1e4, well clear of the
  // zigzag, which ends at x = 1e5.
  star(zigzag, 1201, 600, 3e5, 1e4);
  std::vector<std::pair<std::string, Face>> faces;
  faces.emplace_back("zigzag of 6000 edges + star {1201/600}", zigzag);
  faces.emplace_back("comb of 40002 corners", comb(10000));
  for (const auto& nm : {std::pair<int, int>{101, 50}, {401, 200}, {2001, 1000}}) {
    Face f;
    star(f, nm.first, nm.second, 0, 1);
    faces.emplace_back("star {" + std::to_string(nm.first) + "/" + std::to_string(nm.second) + "}",
                       f);
  }
  Face alike;
  for (int k = 0; k < 8000; ++k) alike.triangle(0, 0, 1, 0, 0, 1);
  faces.emplace_back("8000 alike triangles", alike);
  std::printf("%-40s %12s %10s %12s %10s\n", "face", "crossings", "ms", "+overlaps", "ms");
  for (const auto& [name, binding] : faces) {
    // clang 14 will not capture a structured binding in a lambda, so name the face first.
    const Face& f = binding;
    std::uint64_t c = 0;
    Tangles t;
    const double tc = seconds([&] { c = count_crossings(f.xyz.data(), f.loops, 2000); });
    const double tt = seconds([&] { t = count_tangles(f.xyz.data(), f.loops, 2000); });
    std::printf("%-40s %12llu %10.3f %12llu %10.3f\n", name.c_str(),
                static_cast<unsigned long long>(c), 1e3 * tc,
                static_cast<unsigned long long>(t.crossings + t.overlaps), 1e3 * tt);
  }
  // Timed once and by hand, not through `seconds`: the call is handed the vectors themselves, and
  // a second run would start from whatever the first left in them. The copy keeps `alike` whole.
  Face copy = alike;
  std::vector<std::size_t> corners(copy.xyz.size() / 3);
  const auto t0 = std::chrono::steady_clock::now();
  const std::size_t dropped = cancel_repeated_loops(copy.xyz, copy.loops, corners);
  const auto t1 = std::chrono::steady_clock::now();
  std::printf("cancel_repeated_loops on 8000 alike triangles: %zu dropped, %.3f ms\n", dropped,
              1e3 * std::chrono::duration<double>(t1 - t0).count());
}

// Counts what the reader writes, and keeps nothing.
class CountingSink final : public trisplit::OutputSink {
 public:
  // Returning true tells the reader that the write succeeded, so it carries on to the end of the
  // scene.
  bool put(const char*, std::size_t size) override {
    bytes += size;
    return true;
  }
  std::size_t bytes = 0;
};

// 2000 stars {61/30}: 1769 crossings and 1769 triangles each.
void stars() {
  Face f;
  // A star {n/m} has n * (m - 1) crossings, here 61 * 29 = 1769.
  star(f, 61, 30, 0, 1);
  // The tessellator and its two output vectors are made once, outside the timing, and serve all
  // the faces, so the figure is for cutting and not for setting up.
  Tessellator tess;
  std::vector<std::uint32_t> triangles;
  std::vector<double> extra;
  constexpr int kFaces = 2000;
  std::size_t made = 0;
  const double cut = seconds([&] {
    // Without this the three runs of `seconds` would add up, and the triangle count and rate would
    // come out three times too high.
    made = 0;
    for (int k = 0; k < kFaces; ++k) {
      tess.run(f.xyz.data(), f.xyz.size() / 3, f.loops, triangles, extra);
      made += triangles.size() / 3;
    }
  });
  const double count = seconds([&] {
    for (int k = 0; k < kFaces; ++k) count_tangles(f.xyz.data(), f.loops, 2000);
  });
  std::printf(
      "%d stars {61/30}, %zu triangles: cut %.3f s (%.1f us a face, %.1f M triangles/s);"
      " counting their crossings alone %.3f s\n",
      kFaces, made, cut, 1e6 * cut / kFaces, static_cast<double>(made) / cut / 1e6, count);
  // The same faces as a scene through the RIB reader, its lines thrown away.
  std::string request = "GeneralPolygon [61] \"P\" [";
  // The 61 in the request's header is written out by hand and must match the star made above. Nine
  // significant digits are fewer than a double holds, so the reader gets corners very slightly off
  // those cut directly.
  for (std::size_t i = 0; i < f.xyz.size(); ++i) {
    char number[32];
    std::snprintf(number, sizeof number, "%.9g ", f.xyz[i]);
    request += number;
  }
  request += "]\n";
  std::string scene;
  // The scene is put together before the clock starts, so the time below is for reading it alone.
  for (int k = 0; k < kFaces; ++k) scene += request;
  std::size_t bytes = 0;
  const double read = seconds([&] {
    // A new sink and reader for each run, so `bytes` ends as the size of one run's output and not
    // of three.
    CountingSink sink;
    trisplit::RibReader reader(sink, "stars.rib", trisplit::RibOptions{},
                               [](const std::string&) {});
    reader.feed(scene.data(), scene.size());
    reader.finish();
    bytes = sink.bytes;
  });
  // The sink counts bytes, not triangles, so the rate here uses `made` from the direct cuts above.
  std::printf(
      "the same as a scene (%.1f MB) through the RIB reader: %.3f s, %.1f M triangles/s,"
      " %.0f MB of lines\n",
      static_cast<double>(scene.size()) / 1e6, read, static_cast<double>(made) / read / 1e6,
      static_cast<double>(bytes) / 1e6);
}

#if TRISPLIT_SUBDIVISION
namespace Osd = OpenSubdiv;

// A control mesh as flat arrays: corners per face, the point indices of the faces one after
// another, and x, y, z per point. The sum of `sizes` must equal the length of `corners`.
struct Control {
  std::vector<int> sizes, corners;
  std::vector<double> points;
};

// A prism over an n-gon: faces 0 and 1 have n corners, n quads around them.
Control prism(int n) {
  Control m;
  for (int z = 0; z < 2; ++z) {
    for (int i = 0; i < n; ++i) {
      m.points.insert(m.points.end(),
                      {std::cos(2 * kPi * i / n), std::sin(2 * kPi * i / n), double(z)});
    }
  }
  m.sizes = {n, n};
  // The lower cap runs backwards, so that each edge it shares with a side quad is walked in
  // opposite directions by the two faces and the mesh is consistently oriented. The cap is face 0,
  // which lets `subdivision` time it alone by asking for one face.
  for (int i = n - 1; i >= 0; --i) m.corners.push_back(i);
  for (int i = 0; i < n; ++i) m.corners.push_back(n + i);
  for (int i = 0; i < n; ++i) {
    m.sizes.push_back(4);
    m.corners.insert(m.corners.end(), {i, (i + 1) % n, n + (i + 1) % n, n + i});
  }
  return m;
}

// Two cones over a ring of n points: vertices 0 and 1 each in n triangles.
Control double_cone(int n) {
  Control m;
  m.points = {0, 0, 1, 0, 0, -1};
  for (int i = 0; i < n; ++i) {
    m.points.insert(m.points.end(), {std::cos(2 * kPi * i / n), std::sin(2 * kPi * i / n), 0});
  }
  for (int i = 0; i < n; ++i) {
    // The ring starts at point 2, after the two tips. Each step adds one triangle to either cone,
    // wound oppositely, so there are 2n faces and each touches exactly one tip. With n = 4 this is
    // an octahedron of 8 faces.
    m.sizes.insert(m.sizes.end(), {3, 3});
    m.corners.insert(m.corners.end(), {0, 2 + i, 2 + (i + 1) % n, 1, 2 + (i + 1) % n, 2 + i});
  }
  return m;
}

// Each face's vertex surface and patch points, as the reader makes them;
// `faces` of them, from the first. Returns the seconds, and the largest
// table of weights in `table` (bytes).
double surfaces(const Control& m, int faces, bool cache, double& table) {
  // The descriptor points into the arrays of `m` instead of copying them, so `m` must stay
  // unchanged until the refiner has been created.
  Osd::Far::TopologyDescriptor d;
  d.numVertices = static_cast<int>(m.points.size() / 3);
  d.numFaces = static_cast<int>(m.sizes.size());
  d.numVertsPerFace = m.sizes.data();
  d.vertIndicesPerFace = m.corners.data();
  using Factory = Osd::Far::TopologyRefinerFactory<Osd::Far::TopologyDescriptor>;
  std::unique_ptr<Osd::Far::TopologyRefiner> refiner(
      Factory::Create(d, Factory::Options(Osd::Sdc::SCHEME_CATMARK, Osd::Sdc::Options())));
  Osd::Bfr::SurfaceFactory::Options options;
  options.EnableCaching(cache);
  Osd::Bfr::RefinerSurfaceFactory<> factory(*refiner, options);
  Osd::Bfr::Surface<double> surface;
  std::vector<double> patch;
  const Osd::Bfr::Surface<double>::PointDescriptor d3(3);
  table = 0;
  // The clock starts after the refiner and the factory are built; it covers the surfaces and their
  // patch points.
  const auto t0 = std::chrono::steady_clock::now();
  for (int f = 0; f < faces; ++f) {
    // False means that the face has no limit surface, so there are no points to prepare.
    if (!factory.InitVertexSurface<double>(f, &surface)) continue;
    patch.resize(3 * static_cast<std::size_t>(surface.GetNumPatchPoints()));
    surface.PreparePatchPoints(m.points.data(), d3, patch.data(), d3);
    // Patch points begin with the control points themselves; those beyond them are each a weighted
    // sum of all the control points. With 12 control and 20 patch points the table is 8 * 12
    // weights of 8 bytes, 768 bytes.
    const double rows = surface.GetNumPatchPoints() - surface.GetNumControlPoints();
    table = std::max(table, rows * surface.GetNumControlPoints() * sizeof(double));
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void subdivision() {
  std::printf("OpenSubdiv alone (Bfr, catmull-clark), by n:\n");
  std::printf("%6s | %-36s | %-40s\n", "n", "a face of n corners (a prism's cap)",
              "a vertex of n faces (each face's surface)");
  std::printf("%6s | %10s %12s %12s | %12s %12s %12s\n", "", "ms", "us a corner", "table MB",
              "us, new", "us, cached", "table MB");
  for (const int n : {4, 8, 16, 32, 64, 128, 256, 512, 1024}) {
    double cap_table = 0, cone_table = 0, ignored = 0;
    // Asks for one face, the n-cornered cap, since the prism's quads would blur its cost.
    const double cap = surfaces(prism(n), 1, false, cap_table);
    const Control cone = double_cone(n);
    const double fresh = surfaces(cone, 2 * n, false, cone_table);
    // Each call builds its own factory, so the cache starts empty and this time includes filling
    // it. The table size is the one already taken from the uncached run, hence `ignored`.
    const double cached = surfaces(cone, 2 * n, true, ignored);
    std::printf("%6d | %10.3f %12.2f %12.2f | %12.2f %12.2f %12.3f\n", n, 1e3 * cap, 1e6 * cap / n,
                cap_table / 1e6, 1e6 * fresh / (2 * n), 1e6 * cached / (2 * n), cone_table / 1e6);
    std::fflush(stdout);
    // Tested after the row is printed, so the slow size is still shown and the larger ones are
    // skipped.
    if (cap > 20 || fresh > 20) break;
  }
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // An empty name runs everything; otherwise just the part or shape of that name runs. The second
  // argument replaces the sizes of the GLU shapes and does not affect the other parts.
  const std::string which = argc > 1 ? argv[1] : "";
  std::vector<int> sizes = {250, 500, 1000, 2000, 4000};
  if (argc > 2) sizes = {std::atoi(argv[2])};
  if (which.empty() || which == "count") counting();
  if (which.empty() || which == "stars") stars();
#if TRISPLIT_SUBDIVISION
  if (which.empty() || which == "subdivision") subdivision();
#endif
  // Each shape of n loops (or teeth).
  const std::vector<std::pair<std::string, std::function<Face(int)>>> shapes = {
      {"alike",
       [](int n) {
         Face f;
         for (int i = 0; i < n; ++i) f.triangle(0, 0, 1, 0, 0, 1);
         return f;
       }},
      {"disjoint-holes",
       [](int n) {
         Face f;
         // The holes stand on a square grid of cells 3 wide. For n = 250 the side is 16 and the
         // outer square reaches 48, while the last hole ends at 46, so nothing touches. The outer
         // square is one of the n loops, hence n - 1 holes, wound against it.
         const int side = static_cast<int>(std::ceil(std::sqrt(n)));
         const double w = 3.0 * side;
         f.add({-1, -1, 0, w, -1, 0, w, w, 0, -1, w, 0});
         for (int i = 0; i + 1 < n; ++i) {
           const double x = 3.0 * (i % side), y = 3.0 * (i / side);
           f.triangle(x, y, x, y + 1, x + 1, y);
         }
         return f;
       }},
      {"nested",
       [](int n) {
         Face f;
         // Each triangle lies strictly inside the next: the corner moves out by one along the
         // diagonal and the legs grow by 3, from 3 to 6 to 9.
         for (int i = 0; i < n; ++i)
           f.triangle(-1.0 - i, -1.0 - i, 2.0 + 2 * i, -1.0 - i, -1.0 - i, 2.0 + 2 * i);
         return f;
       }},
      {"touching-at-a-corner",
       [](int n) {
         Face f;
         for (int i = 0; i < n; ++i) {
           // A quarter turn is split into n equal steps and each triangle fills the first half of
           // its step. For n = 250 that is 0.18 of every 0.36 degrees, so neighbours meet at the
           // origin and nowhere else.
           const double a = kPi / 2 * i / n, b = a + kPi / 4 / n;
           f.triangle(0, 0, 100 * std::cos(a), 100 * std::sin(a), 100 * std::cos(b),
                      100 * std::sin(b));
         }
         return f;
       }},
      {"squares-sharing-edges",
       [](int n) {
         Face f;
         const int side = static_cast<int>(std::ceil(std::sqrt(n)));
         for (int i = 0; i < n; ++i) {
           // The integer division gives the row. Neighbouring squares have an edge in common,
           // walked in opposite directions by the two.
           const double x = i % side, y = i / side;
           f.add({x, y, 0, x + 1, y, 0, x + 1, y + 1, 0, x, y + 1, 0});
         }
         return f;
       }},
      {"one-base",
       [](int n) {
         Face f;
         // The loops share the edge from (0, 0) to (1, 0), and their tips lie on one diagonal, so
         // the sides back to the origin overlap too.
         for (int i = 0; i < n; ++i) f.triangle(0, 0, 1, 0, 1.0 + i, 1.0 + i);
         return f;
       }},
      {"overlapping-sides",
       [](int n) {
         Face f;
         // Two sides of each triangle lie on the axes and overlap those of the others; the third
         // sides are parallel and stay apart.
         for (int i = 0; i < n; ++i) f.triangle(0, 0, 1.0 + i, 0, 0, 1.0 + i);
         return f;
       }},
      {"comb", [](int n) { return comb(n); }},
  };
  for (const auto& [name, make] : shapes) {
    if (!which.empty() && which != name) continue;
    for (const int n : sizes) {
      const Face f = make(n);
      Tessellator tess;
      std::vector<std::uint32_t> triangles;
      std::vector<double> extra;
      const auto t0 = std::chrono::steady_clock::now();
      const bool ok = tess.run(f.xyz.data(), f.xyz.size() / 3, f.loops, triangles, extra);
      const auto t1 = std::chrono::steady_clock::now();
      const double t = std::chrono::duration<double>(t1 - t0).count();
      // Counted outside the timed stretch, to set beside GLU's time.
      const Tangles k = count_tangles(f.xyz.data(), f.loops, 2000);
      std::printf("GLU %-22s n=%5d loops=%5zu corners=%6zu %8.3f s%s crossings+overlaps=%llu\n",
                  name.c_str(), n, f.loops.size(), f.xyz.size() / 3, t, ok ? "" : " (failed)",
                  static_cast<unsigned long long>(k.crossings + k.overlaps));
      std::fflush(stdout);
      // Ends this shape only; the next one starts again from the smallest size. This relies on
      // `sizes` being in rising order, and a run already under way is not cut short.
      if (t > 20) break;
    }
  }
}
