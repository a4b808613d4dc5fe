// End-to-end benchmark: trisplit against the floor, a plain copy of the same
// bytes.
//
//   trisplit_bench TRISPLIT WORKDIR [SCENE_MB] [ROUNDS]
//
// Makes a deterministic scene of SCENE_MB megabytes (default 200) in WORKDIR,
// then times, alternating over ROUNDS rounds (default 9):
//   A  trisplit SCENE OUT            (a new output file each time)
//   B  cat SCENE OUT > COPY          (the floor: every byte read and written)
// and prints the medians, the ratio A / B, the throughput and trisplit's peak
// resident memory for this scene and for a 2 MB one. The scenes stay in
// WORKDIR for the next run; every output is removed before it ends.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

// Writes a scene of about `bytes` bytes. Its large polygons come first, so a
// small scene made the same way holds the same largest polygon.
void make_scene(const std::string& path, std::size_t bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::perror(path.c_str());
    std::exit(2);
  }
  Rng rng{42};
  std::string text = "##RenderMan RIB\r\nversion 3.04\r\nWorldBegin\r\n";
  std::size_t written = 0;
  for (long polygon = 0; written + text.size() < bytes; ++polygon) {
    if (polygon % 7 == 0) {
      text += "Color [" + coordinate(rng) + " " + coordinate(rng) + " " + coordinate(rng) + "]\r\n";
    }
    int corners = 3 + rng.below(10);
    if (polygon < 4) corners = 2000 + 1000 * static_cast<int>(polygon);  // the large ones
    text += "Polygon \"P\" [\r\n";
    const std::string first = point(rng);
    text += first + "\r\n";
    for (int i = 1; i < corners; ++i) text += point(rng) + "\r\n";
    text += first + "\r\n]\r\n";
    if (text.size() > (1u << 20)) {
      std::fwrite(text.data(), 1, text.size(), f);
      written += text.size();
      text.clear();
    }
  }
  text += "WorldEnd\r\n";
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
    std::fprintf(stderr, "usage: trisplit_bench TRISPLIT WORKDIR [SCENE_MB] [ROUNDS]\n");
    return 2;
  }
  const std::string trisplit = argv[1];
  const std::string dir = argv[2];
  const long megabytes = argc > 3 ? std::atol(argv[3]) : 200;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 9;
  const std::string scene = dir + "/bench-" + std::to_string(megabytes) + "mb.rib";
  const std::string small = dir + "/bench-2mb.rib";
  const std::string out = dir + "/bench-out.tri";
  const std::string copy = dir + "/bench-copy";

  if (file_size(scene) == 0) make_scene(scene, static_cast<std::size_t>(megabytes) << 20);
  if (file_size(small) == 0) make_scene(small, std::size_t{2} << 20);

  std::remove(out.c_str());
  const long small_rss = run({trisplit, small, out}).rss_kib;
  std::remove(out.c_str());
  run({trisplit, scene, out});  // also brings the scene into the page cache
  const std::string kept = dir + "/bench-out-kept.tri";
  std::rename(out.c_str(), kept.c_str());

  std::vector<double> a_wall, a_cpu, b_wall, b_cpu;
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
    std::fprintf(stderr, "round %d: trisplit %.3f s, cat %.3f s\n", round + 1, a.wall, b.wall);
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
  std::printf("  trisplit peak RSS: %ld KiB for this scene, %ld KiB for a 2 MB scene\n", rss,
              small_rss);
  return 0;
}
