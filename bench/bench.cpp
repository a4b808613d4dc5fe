// End-to-end benchmark: trisplit against the floor, a plain copy of the same
// bytes.
//
//   trisplit_bench TRISPLIT WORKDIR [SCENE_MB] [ROUNDS]
//
// Makes a deterministic scene of SCENE_MB megabytes (default 200) in WORKDIR,
// then times, alternating over ROUNDS rounds (default 9):
//   A  trisplit SCENE OUT            (a new output file each time; two threads
//                                     when two processors are free to it)
//   B  cat SCENE OUT > COPY          (the floor: every byte read and written)
//   C  trisplit --threads 1 SCENE OUT
//   D  taskset -c 0 trisplit SCENE OUT   (one processor: the one-thread path)
//   E  taskset -c 0 cat SCENE OUT > COPY (the floor on one processor)
// and prints the medians, the ratios A / B, C / B and D / E, the throughput
// and trisplit's peak resident memory for this scene and for a 2 MB one. Then
// the RIB reader (the same polygons in free layout, and again with every
// polygon moved; on one processor too), surfaces, a subdivision mesh, and the
// mesh formats
// (--format obj, ply, stl, glb) against the triangle lines on the same scene, with either reader
// (--parse on the free-layout scene). The scenes stay in
// WORKDIR for the next run; every output is removed before it ends.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A small deterministic generator, so every run and machine sees the same scene.
struct Rng {
  std::uint64_t state;
  std::uint64_t next() {
    state += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
};

// A coordinate with 1 to 17 significant digits, as exporters write them.
std::string coordinate(Rng& rng) {
  const int digits = 1 + rng.below(17);
  std::string s;
  if (rng.below(3) == 0) s += '-';
  const int before = 1 + rng.below(std::min(digits, 4));
  for (int i = 0; i < digits; ++i) {
    if (i == before) s += '.';
    s += static_cast<char>('0' + (i == 0 ? 1 + rng.below(9) : rng.below(10)));
  }
  return s;
}

std::string point(Rng& rng) {
  return coordinate(rng) + " " + coordinate(rng) + " " + coordinate(rng);
}

// Writes a scene of about `bytes` bytes in the layout the default reader
// reads, and beside it, when `free_path` is given, the same polygons as
// free-layout RIB for the RIB reader: bare and bracketed colours, several
// requests on a line, comments, runs of polygons as one PointsPolygons. Both
// give the same triangle lines; the free scene ends with a few transformed
// instances, whose triangles come after. Its large polygons come first, so a
// small scene made the same way holds the same largest polygon. When
// `moved_path` is given, the free-layout scene is written there too with
// every polygon request under a Translate and a Scale of its own, so that
// every point is computed, as in most real scenes.
void make_scene(const std::string& path, std::size_t bytes, const std::string& free_path = "",
                const std::string& moved_path = "") {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::FILE* g = free_path.empty() ? nullptr : std::fopen(free_path.c_str(), "wb");
  std::FILE* h = moved_path.empty() ? nullptr : std::fopen(moved_path.c_str(), "wb");
  if (f == nullptr || (!free_path.empty() && g == nullptr) ||
      (!moved_path.empty() && h == nullptr)) {
    std::perror(path.c_str());
    std::exit(2);
  }
  Rng rng{42};
  std::string text = "##RenderMan RIB\r\nversion 3.04\r\nWorldBegin\r\n";
  std::string free = "##RenderMan RIB\nversion 3.04 WorldBegin\n";
  std::string moved = free;
  static const char* const kMove = "AttributeBegin Translate 0.5 -1.25 2 Scale 1.5 1.5 1.5\n";
  // Polygons waiting to go out as one PointsPolygons: their points, and how
  // many each has.
  std::vector<std::string> mesh_points;
  std::vector<int> mesh_counts;
  const auto flush_mesh = [&] {
    if (mesh_counts.empty()) return;
    const std::size_t from = free.size();
    free += "PointsPolygons [";
    for (const int n : mesh_counts) free += " " + std::to_string(n);
    free += " ] [";
    for (std::size_t i = 0; i < mesh_points.size(); ++i) free += " " + std::to_string(i);
    free += " ]\n  \"P\" [";
    for (const auto& p : mesh_points) free += " " + p;
    free += "]\n";
    if (h != nullptr) moved += kMove + free.substr(from) + "AttributeEnd\n";
    mesh_points.clear();
    mesh_counts.clear();
  };
  std::size_t written = 0;
  for (long polygon = 0; written + text.size() < bytes; ++polygon) {
    if (polygon % 7 == 0) {
      const std::string colour = coordinate(rng) + " " + coordinate(rng) + " " + coordinate(rng);
      text += "Color [" + colour + "]\r\n";
      flush_mesh();
      const std::string line =
          polygon % 2 == 0 ? "Color " + colour + "\n" : "Color [" + colour + "] # bracketed\n";
      free += line;
      if (h != nullptr) moved += line;
    }
    int corners = 3 + rng.below(10);
    if (polygon < 4) corners = 2000 + 1000 * static_cast<int>(polygon);  // the large ones
    text += "Polygon \"P\" [\r\n";
    const std::string first = point(rng);
    text += first + "\r\n";
    std::vector<std::string> points{first};
    for (int i = 1; i < corners; ++i) {
      points.push_back(point(rng));
      text += points.back() + "\r\n";
    }
    text += first + "\r\n]\r\n";
    if (polygon % 3 == 2) {
      mesh_points.insert(mesh_points.end(), points.begin(), points.end());
      mesh_counts.push_back(corners);
    } else {
      flush_mesh();
      const std::size_t from = free.size();
      free += "Polygon \"P\" [";
      for (const auto& p : points) free += p + "  ";
      free += polygon % 4 == 0 ? "] " : "]\n";
      if (h != nullptr) moved += kMove + free.substr(from) + "AttributeEnd\n";
    }
    if (text.size() > (1u << 20)) {
      std::fwrite(text.data(), 1, text.size(), f);
      written += text.size();
      text.clear();
      if (g != nullptr) std::fwrite(free.data(), 1, free.size(), g);
      free.clear();
      if (h != nullptr) std::fwrite(moved.data(), 1, moved.size(), h);
      moved.clear();
    }
  }
  flush_mesh();
  text += "WorldEnd\r\n";
  const char* const tail =
      "\nObjectBegin 1 Polygon \"P\" [0 0 0 1 0 0 1 1 0 0 1 0] ObjectEnd\n"
      "AttributeBegin Translate 1 2 3 ObjectInstance 1 AttributeEnd\n"
      "AttributeBegin Rotate 30 0 0 1 Scale 2 2 2 ObjectInstance 1 AttributeEnd\n"
      "WorldEnd\n";
  free += tail;
  moved += tail;
  std::fwrite(text.data(), 1, text.size(), f);
  if (g != nullptr) std::fwrite(free.data(), 1, free.size(), g);
  if (h != nullptr) std::fwrite(moved.data(), 1, moved.size(), h);
  if (std::fclose(f) != 0 || (g != nullptr && std::fclose(g) != 0) ||
      (h != nullptr && std::fclose(h) != 0)) {
    std::perror(path.c_str());
    std::exit(2);
  }
}

// Bicubic patches, each a gently bent 4 x 4 net of control points.
void make_patches(const std::string& path, int count) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::perror(path.c_str());
    std::exit(2);
  }
  Rng rng{7};
  for (int k = 0; k < count; ++k) {
    std::string text = "Patch \"bicubic\" \"P\" [";
    for (int v = 0; v < 4; ++v) {
      for (int u = 0; u < 4; ++u) {
        text += " " + std::to_string(k % 300 + u) + " " + std::to_string(k / 300 + v) + " " +
                coordinate(rng);
      }
    }
    text += "]\n";
    std::fwrite(text.data(), 1, text.size(), f);
  }
  if (std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::exit(2);
  }
}

// One catmull-clark mesh of 100,000 quads: a torus of 400 x 250 faces, its
// points gently uneven, every vertex of four faces (as most of a modeller's
// mesh is).
void make_subdivision(const std::string& path) {
  constexpr int nu = 400, nv = 250;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::perror(path.c_str());
    std::exit(2);
  }
  std::string text = "SubdivisionMesh \"catmull-clark\" [";
  for (int k = 0; k < nu * nv; ++k) text += "4 ";
  text += "]\n[";
  for (int j = 0; j < nv; ++j) {
    for (int i = 0; i < nu; ++i) {
      const int i1 = (i + 1) % nu, j1 = (j + 1) % nv;
      text += std::to_string(j * nu + i) + " " + std::to_string(j * nu + i1) + " " +
              std::to_string(j1 * nu + i1) + " " + std::to_string(j1 * nu + i) + "\n";
    }
  }
  text += "] [] [] [] [] \"P\" [\n";
  Rng rng{11};
  const double pi = 3.14159265358979323846;
  for (int j = 0; j < nv; ++j) {
    for (int i = 0; i < nu; ++i) {
      const double u = 2 * pi * i / nu, v = 2 * pi * j / nv;
      const double r = 3 + 0.05 * static_cast<double>(rng.below(1000)) / 1000;
      char buf[96];
      const int n =
          std::snprintf(buf, sizeof buf, "%.6g %.6g %.6g\n", (10 + r * std::cos(v)) * std::cos(u),
                        (10 + r * std::cos(v)) * std::sin(u), r * std::sin(v));
      text.append(buf, static_cast<std::size_t>(n));
    }
  }
  text += "]\n";
  std::fwrite(text.data(), 1, text.size(), f);
  if (std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::exit(2);
  }
}

struct Timing {
  double wall;  // seconds
  double cpu;   // seconds, user + system
  long rss_kib;
};

// Runs a command, its standard output going to `out` when given.
Timing run(const std::vector<std::string>& argv, const std::string& out = "") {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (!out.empty()) {
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench: %s failed\n", argv[0].c_str());
    std::exit(2);
  }
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return {wall, seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

long file_size(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fclose(f);
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: trisplit_bench TRISPLIT WORKDIR [SCENE_MB] [ROUNDS] [BASELINE]\n");
    return 2;
  }
  const std::string trisplit = argv[1];
  const std::string dir = argv[2];
  const long megabytes = argc > 3 ? std::atol(argv[3]) : 200;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 9;
  // Another build of trisplit (the last release, say) to time the surfaces'
  // formats against in the same run.
  const std::string baseline = argc > 5 ? argv[5] : "";
  const std::string scene = dir + "/bench-" + std::to_string(megabytes) + "mb.rib";
  const std::string free_scene = dir + "/bench-" + std::to_string(megabytes) + "mb-free.rib";
  const std::string moved_scene = dir + "/bench-" + std::to_string(megabytes) + "mb-moved.rib";
  const std::string small = dir + "/bench-2mb.rib";
  const std::string small_free = dir + "/bench-2mb-free.rib";
  const std::string patches = dir + "/bench-patches.rib";
  const std::string subdivision = dir + "/bench-subdivision.rib";
  const std::string out = dir + "/bench-out.tri";
  const std::string copy = dir + "/bench-copy";

  if (file_size(scene) == 0 || file_size(free_scene) == 0 || file_size(moved_scene) == 0) {
    make_scene(scene, static_cast<std::size_t>(megabytes) << 20, free_scene, moved_scene);
  }
  if (file_size(small) == 0 || file_size(small_free) == 0) {
    make_scene(small, std::size_t{2} << 20, small_free);
  }
  if (file_size(patches) == 0) make_patches(patches, 100000);
  if (file_size(subdivision) == 0) make_subdivision(subdivision);

  std::remove(out.c_str());
  const long small_rss = run({trisplit, small, out}).rss_kib;
  std::remove(out.c_str());
  run({trisplit, scene, out});  // also brings the scene into the page cache
  const std::string kept = dir + "/bench-out-kept.tri";
  std::rename(out.c_str(), kept.c_str());

  std::vector<double> a_wall, a_cpu, b_wall, b_cpu, c_wall, c_cpu, o_wall, o_cpu, e_wall, e_cpu;
  long rss = 0;
  for (int round = 0; round < rounds; ++round) {
    std::remove(out.c_str());
    const Timing a = run({trisplit, scene, out});
    a_wall.push_back(a.wall);
    a_cpu.push_back(a.cpu);
    rss = std::max(rss, a.rss_kib);
    std::remove(copy.c_str());
    const Timing b = run({"cat", scene, kept}, copy);
    b_wall.push_back(b.wall);
    b_cpu.push_back(b.cpu);
    std::remove(out.c_str());
    const Timing c = run({trisplit, "--threads", "1", scene, out});
    c_wall.push_back(c.wall);
    c_cpu.push_back(c.cpu);
    std::remove(out.c_str());
    const Timing d = run({"taskset", "-c", "0", trisplit, scene, out});
    o_wall.push_back(d.wall);
    o_cpu.push_back(d.cpu);
    std::remove(copy.c_str());
    const Timing e = run({"taskset", "-c", "0", "cat", scene, kept}, copy);
    e_wall.push_back(e.wall);
    e_cpu.push_back(e.cpu);
    std::fprintf(stderr,
                 "round %d: trisplit %.3f s, cat %.3f s, --threads 1 %.3f s; one processor: "
                 "trisplit %.3f s, cat %.3f s\n",
                 round + 1, a.wall, b.wall, c.wall, d.wall, e.wall);
  }
  std::remove(out.c_str());
  std::remove(copy.c_str());

  const double in_mb = static_cast<double>(file_size(scene)) / 1e6;
  const double out_mb = static_cast<double>(file_size(kept)) / 1e6;
  // The scenes stay for the next run; the triangle lines, as large again, go.
  std::remove(kept.c_str());
  const double tw = median(a_wall), bw = median(b_wall);
  std::printf("scene %.1f MB, triangle lines %.1f MB, %d rounds, medians:\n", in_mb, out_mb,
              rounds);
  std::printf("  trisplit  wall %.3f s  cpu %.3f s  (%.0f MB/s in, %.0f MB/s out)\n", tw,
              median(a_cpu), in_mb / tw, out_mb / tw);
  std::printf("  cat       wall %.3f s  cpu %.3f s  (floor: %.0f MB copied)\n", bw, median(b_cpu),
              in_mb + out_mb);
  std::printf("  ratio trisplit / floor: %.2f (wall), %.2f (cpu)\n", tw / bw,
              median(a_cpu) / median(b_cpu));
  std::printf("  --threads 1  wall %.3f s  cpu %.3f s  ratio to floor %.2f (wall)\n",
              median(c_wall), median(c_cpu), median(c_wall) / bw);
  std::printf("one processor (taskset -c 0), medians:\n");
  std::printf("  trisplit  wall %.3f s  cpu %.3f s\n", median(o_wall), median(o_cpu));
  std::printf("  cat       wall %.3f s  cpu %.3f s\n", median(e_wall), median(e_cpu));
  std::printf("  ratio trisplit / floor: %.2f (wall), %.2f (cpu)\n",
              median(o_wall) / median(e_wall), median(o_cpu) / median(e_cpu));
  std::printf("  trisplit peak RSS: %ld KiB for this scene, %ld KiB for a 2 MB scene\n", rss,
              small_rss);

  // The RIB reader on the same polygons in free layout, and on those
  // polygons each moved, against the default reader on the layout scene,
  // alternating; then each reader on one processor.
  std::vector<double> p_wall, p_cpu, d_wall, d_cpu, m_wall, m_cpu, p1_wall, d1_wall;
  long parse_rss = 0, moved_rss = 0;
  const long parse_small_rss = run({trisplit, "--force", "--parse", small_free, out}).rss_kib;
  for (int round = 0; round < rounds; ++round) {
    std::remove(out.c_str());
    const Timing d = run({trisplit, scene, out});
    d_wall.push_back(d.wall);
    d_cpu.push_back(d.cpu);
    std::remove(out.c_str());
    const Timing p = run({trisplit, "--parse", free_scene, out});
    p_wall.push_back(p.wall);
    p_cpu.push_back(p.cpu);
    parse_rss = std::max(parse_rss, p.rss_kib);
    std::remove(out.c_str());
    const Timing m = run({trisplit, "--parse", moved_scene, out});
    m_wall.push_back(m.wall);
    m_cpu.push_back(m.cpu);
    moved_rss = std::max(moved_rss, m.rss_kib);
    std::remove(out.c_str());
    const Timing d1 = run({"taskset", "-c", "0", trisplit, scene, out});
    d1_wall.push_back(d1.wall);
    std::remove(out.c_str());
    const Timing p1 = run({"taskset", "-c", "0", trisplit, "--parse", free_scene, out});
    p1_wall.push_back(p1.wall);
    std::fprintf(stderr,
                 "round %d: default %.3f s, --parse %.3f s, moved %.3f s; one processor: "
                 "default %.3f s, --parse %.3f s\n",
                 round + 1, d.wall, p.wall, m.wall, d1.wall, p1.wall);
  }
  std::remove(out.c_str());
  const double free_mb = static_cast<double>(file_size(free_scene)) / 1e6;
  const double moved_mb = static_cast<double>(file_size(moved_scene)) / 1e6;
  std::printf("free-layout scene %.1f MB, the same polygons, medians:\n", free_mb);
  std::printf("  --parse   wall %.3f s  cpu %.3f s  (%.0f MB/s in)\n", median(p_wall),
              median(p_cpu), free_mb / median(p_wall));
  std::printf("  default   wall %.3f s  cpu %.3f s  (on the layout scene)\n", median(d_wall),
              median(d_cpu));
  std::printf("  ratio --parse / default: %.2f (wall), %.2f (cpu)\n",
              median(p_wall) / median(d_wall), median(p_cpu) / median(d_cpu));
  std::printf(
      "  moved     wall %.3f s  cpu %.3f s  (%.1f MB, every polygon under a Translate and"
      " a Scale)\n",
      median(m_wall), median(m_cpu), moved_mb);
  std::printf("  ratio moved / default: %.2f (wall)\n", median(m_wall) / median(d_wall));
  std::printf("  one processor: --parse wall %.3f s, default %.3f s, ratio %.2f\n", median(p1_wall),
              median(d1_wall), median(p1_wall) / median(d1_wall));
  std::printf("  --parse peak RSS: %ld KiB for this scene, %ld KiB for a 2 MB one, %ld KiB moved\n",
              parse_rss, parse_small_rss, moved_rss);

  // Surfaces: 100,000 bicubic patches at the default detail, 128 triangles each.
  std::vector<double> s_wall, s_cpu;
  long surface_rss = 0;
  for (int round = 0; round < std::max(1, rounds / 3); ++round) {
    std::remove(out.c_str());
    const Timing s = run({trisplit, "--parse", patches, out});
    s_wall.push_back(s.wall);
    s_cpu.push_back(s.cpu);
    surface_rss = std::max(surface_rss, s.rss_kib);
  }
  std::remove(out.c_str());
  const double triangles = 100000.0 * 128;
  std::printf("100,000 bicubic patches, 12.8 M triangles, medians:\n");
  std::printf("  --parse   wall %.3f s  cpu %.3f s  (%.1f M triangles/s), peak RSS %ld KiB\n",
              median(s_wall), median(s_cpu), triangles / median(s_wall) / 1e6, surface_rss);

  // A subdivision mesh of 100,000 quads at the default detail: R = 4, 32
  // triangles a face.
  std::vector<double> u_wall, u_cpu;
  long subdivision_rss = 0;
  for (int round = 0; round < std::max(1, rounds / 3); ++round) {
    std::remove(out.c_str());
    const Timing u = run({trisplit, "--parse", subdivision, out});
    u_wall.push_back(u.wall);
    u_cpu.push_back(u.cpu);
    subdivision_rss = std::max(subdivision_rss, u.rss_kib);
  }
  std::remove(out.c_str());
  std::printf("catmull-clark mesh of 100,000 quads, 3.2 M triangles, medians:\n");
  std::printf("  --parse   wall %.3f s  cpu %.3f s  (%.1f M triangles/s), peak RSS %ld KiB\n",
              median(u_wall), median(u_cpu), 100000.0 * 32 / median(u_wall) / 1e6, subdivision_rss);

  // The mesh formats parse every number the triangle lines copy, on one
  // thread: against tri (as run by default, and on one thread), alternating.
  const char* const formats[] = {"tri", "obj", "ply", "stl", "glb"};
  std::vector<double> f_wall[5], f_cpu[5];
  long f_rss[5] = {0, 0, 0, 0, 0};
  std::vector<double> t1_wall;
  const std::string mesh_out = dir + "/bench-out.mesh";
  for (int round = 0; round < std::max(1, rounds / 3); ++round) {
    std::remove(out.c_str());
    t1_wall.push_back(run({trisplit, "--threads", "1", scene, out}).wall);
    for (int k = 0; k < 5; ++k) {
      std::remove(mesh_out.c_str());
      const Timing f = run({trisplit, "--format", formats[k], scene, mesh_out});
      f_wall[k].push_back(f.wall);
      f_cpu[k].push_back(f.cpu);
      f_rss[k] = std::max(f_rss[k], f.rss_kib);
    }
  }
  std::remove(out.c_str());
  std::remove(mesh_out.c_str());
  std::printf("the formats on the %.1f MB scene, medians (tri --threads 1: wall %.3f s):\n", in_mb,
              median(t1_wall));
  for (int k = 0; k < 5; ++k) {
    std::printf(
        "  %s  wall %.3f s  cpu %.3f s  ratio to tri %.2f (wall), to tri --threads 1 %.2f,"
        " peak RSS %ld KiB\n",
        formats[k], median(f_wall[k]), median(f_cpu[k]), median(f_wall[k]) / median(f_wall[0]),
        median(f_wall[k]) / median(t1_wall), f_rss[k]);
  }

  // The same formats through the RIB reader, on the free-layout scene: the
  // points reach the writers with the scene around them (objects, looks,
  // the axes turned), against its triangle lines.
  std::vector<double> r_wall[5], r_cpu[5];
  long r_rss[5] = {0, 0, 0, 0, 0};
  for (int round = 0; round < std::max(1, rounds / 3); ++round) {
    for (int k = 0; k < 5; ++k) {
      std::remove(mesh_out.c_str());
      // An OBJ's materials file beside it, left by the round before, would
      // be asked about.
      std::remove((dir + "/bench-out.mtl").c_str());
      const Timing f = run({trisplit, "--parse", "--format", formats[k], free_scene, mesh_out});
      r_wall[k].push_back(f.wall);
      r_cpu[k].push_back(f.cpu);
      r_rss[k] = std::max(r_rss[k], f.rss_kib);
    }
  }
  std::remove(mesh_out.c_str());
  std::remove((dir + "/bench-out.mtl").c_str());
  std::printf("the formats with --parse on the free-layout scene, medians:\n");
  for (int k = 0; k < 5; ++k) {
    std::printf("  %s  wall %.3f s  cpu %.3f s  ratio to tri %.2f (wall), peak RSS %ld KiB\n",
                formats[k], median(r_wall[k]), median(r_cpu[k]),
                median(r_wall[k]) / median(r_wall[0]), r_rss[k]);
  }

  // The mesh formats on the surfaces with --parse, where every point has a
  // normal and texture coordinates: against the baseline's same format,
  // alternating.
  const char* const surface_formats[] = {"obj", "ply", "stl", "glb"};
  std::vector<double> sf_wall[4], sb_wall[4];
  long sf_rss[4] = {0, 0, 0, 0};
  for (int round = 0; round < rounds; ++round) {
    for (int k = 0; k < 4; ++k) {
      const std::string to = mesh_out + "." + surface_formats[k];
      std::remove(to.c_str());
      const Timing f = run({trisplit, "--force", "--parse", patches, to});
      sf_wall[k].push_back(f.wall);
      sf_rss[k] = std::max(sf_rss[k], f.rss_kib);
      if (!baseline.empty()) {
        std::remove(to.c_str());
        sb_wall[k].push_back(run({baseline, "--force", "--parse", patches, to}).wall);
      }
      std::remove(to.c_str());
      std::remove((mesh_out + ".mtl").c_str());
    }
  }
  std::printf("the formats on the 100,000 bicubic patches with --parse, medians%s:\n",
              baseline.empty() ? "" : " (against the baseline)");
  for (int k = 0; k < 4; ++k) {
    std::printf("  %s  wall %.3f s, peak RSS %ld KiB", surface_formats[k], median(sf_wall[k]),
                sf_rss[k]);
    if (!baseline.empty()) {
      std::printf("; baseline %.3f s, ratio %.2f", median(sb_wall[k]),
                  median(sf_wall[k]) / median(sb_wall[k]));
    }
    std::printf("\n");
  }
  return 0;
}
