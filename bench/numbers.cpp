// Times the shortest texts of 32-bit floats, which the RIB reader writes for
// every computed point, against std::to_chars, on three kinds of numbers:
// the benchmark's moved points (coordinates of 1 to 17 digits scaled by 1.5
// and moved), any finite float, and short numbers (a hand-written scene's
// 0.25 and 12). `digits alone` finds the digits without laying them out
// into text; `digits + plain layout` lays the same digits out the plain way,
// the integer's text, then the point, zeros and exponent a character or a
// run at a time.
//
//   trisplit_numbers_bench [ROUNDS]         nanoseconds a number, medians
//   trisplit_numbers_bench check [THREADS]  every one of the 2^32 floats
//                                           against std::to_chars (minutes)
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "numbers_out.hpp"
#include "rib/geometry.hpp"

namespace {

// The same generator and coordinates as the end-to-end benchmark's scenes.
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

double coordinate(Rng& rng) {
  const int digits = 1 + rng.below(17);
  std::string s;
  if (rng.below(3) == 0) s += '-';
  const int before = 1 + rng.below(std::min(digits, 4));
  for (int i = 0; i < digits; ++i) {
    if (i == before) s += '.';
    s += static_cast<char>('0' + (i == 0 ? 1 + rng.below(9) : rng.below(10)));
  }
  return std::strtod(s.c_str(), nullptr);
}

constexpr std::size_t kCount = std::size_t{1} << 18;

std::vector<double> moved_points() {
  Rng rng{1};
  static const double kMove[3] = {0.5, -1.25, 2};
  std::vector<double> v(kCount);
  for (std::size_t i = 0; i < kCount; ++i) v[i] = coordinate(rng) * 1.5 + kMove[i % 3];
  return v;
}

std::vector<double> any_floats() {
  Rng rng{2};
  std::vector<double> v;
  while (v.size() < kCount) {
    const auto bits = static_cast<std::uint32_t>(rng.next());
    float f;
    std::memcpy(&f, &bits, 4);
    if (f - f == 0) v.push_back(f);
  }
  return v;
}

std::vector<double> short_numbers() {
  Rng rng{3};
  std::vector<double> v(kCount);
  for (double& x : v) x = (rng.below(2001) - 1000) / (rng.below(2) == 0 ? 4.0 : 10.0);
  return v;
}

std::size_t with_to_chars(double v, char* out) {
  const std::to_chars_result r = std::to_chars(out, out + 23, static_cast<float>(v));
  *r.ptr = '\0';
  return static_cast<std::size_t>(r.ptr - out);
}

#ifdef TRISPLIT_NUMBERS_OUT_WIDE
trisplit::numbers_out::Decimal digits_of(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  const std::uint32_t mantissa = bits & 0x7fffffu, biased = (bits >> 23) & 0xffu;
  const std::uint32_t normal = biased != 0;
  return trisplit::numbers_out::shortest(mantissa | normal << 23,
                                         static_cast<int>(biased + (1 - normal)) - 150,
                                         mantissa == 0 && biased > 1);
}

bool written_by_library(float f) {
  return f == 0 || f - f != 0 || std::fabs(f) >= 16777216;
}

// The digits alone, as a number and its power of ten: what a layout starts
// from.
std::size_t digits_only(double v, char*) {
  const auto f = static_cast<float>(v);
  if (written_by_library(f)) return 1;
  const trisplit::numbers_out::Decimal d = digits_of(f);
  return (d.digits + static_cast<std::uint32_t>(d.exponent)) & 15;
}

// The same digits laid out the plain way, a character or a run at a time.
std::size_t plain_layout(double v, char* out) {
  const auto f = static_cast<float>(v);
  if (written_by_library(f)) return with_to_chars(v, out);
  trisplit::numbers_out::Decimal d = digits_of(f);
  while (d.digits % 10 == 0) {
    d.digits /= 10;
    ++d.exponent;
  }
  char digits[12];
  const auto n =
      static_cast<int>(std::to_chars(digits, digits + sizeof digits, d.digits).ptr - digits);
  const int e = d.exponent, big = e + n - 1;
  char* p = out;
  if (f < 0) *p++ = '-';
  const int several = n > 1;
  if (big < -3 - several || e > 4 + several) {
    *p++ = digits[0];
    if (n > 1) {
      *p++ = '.';
      std::memcpy(p, digits + 1, static_cast<std::size_t>(n - 1));
      p += n - 1;
    }
    *p++ = 'e';
    *p++ = big < 0 ? '-' : '+';
    const int x = big < 0 ? -big : big;
    *p++ = static_cast<char>('0' + x / 10);
    *p++ = static_cast<char>('0' + x % 10);
  } else if (big < 0) {
    *p++ = '0';
    *p++ = '.';
    for (int z = 0; z < -big - 1; ++z) *p++ = '0';
    std::memcpy(p, digits, static_cast<std::size_t>(n));
    p += n;
  } else if (e < 0) {
    std::memcpy(p, digits, static_cast<std::size_t>(big + 1));
    p += big + 1;
    *p++ = '.';
    std::memcpy(p, digits + big + 1, static_cast<std::size_t>(n - big - 1));
    p += n - big - 1;
  } else {
    std::memcpy(p, digits, static_cast<std::size_t>(n));
    p += n;
    std::memset(p, '0', static_cast<std::size_t>(e));
    p += e;
  }
  *p = '\0';
  return static_cast<std::size_t>(p - out);
}
#endif

using Format = std::size_t (*)(double, char*);

// Seconds for the whole set, written one text after another as the reader
// lays out a point's texts.
double time_one(Format format, const std::vector<double>& values, std::vector<char>& buffer,
                std::size_t& sink) {
  const auto t0 = std::chrono::steady_clock::now();
  char* out = buffer.data();
  for (const double v : values) out += format(v, out) + 1;
  const auto t1 = std::chrono::steady_clock::now();
  sink += static_cast<std::size_t>(out - buffer.data());
  return std::chrono::duration<double>(t1 - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int check_all(unsigned threads) {
  std::atomic<unsigned long> bad{0};
  std::atomic<unsigned> shown{0};
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&bad, &shown, t, threads] {
      const std::uint64_t all = std::uint64_t{1} << 32;
      for (std::uint64_t b = all * t / threads; b < all * (t + 1) / threads; ++b) {
        const auto bits = static_cast<std::uint32_t>(b);
        float f;
        std::memcpy(&f, &bits, 4);
        char want[32];
        const std::to_chars_result r = std::to_chars(want, want + 31, f);
        *r.ptr = '\0';
        char got[32];
        std::memset(got, 'x', sizeof got);
        const std::size_t n = trisplit::rib::format_number(f, got);
        if (n != static_cast<std::size_t>(r.ptr - want) || std::memcmp(got, want, n + 1) != 0) {
          ++bad;
          if (shown++ < 20) {
            std::printf("%08x: to_chars %s, format_number %.*s\n", bits, want,
                        static_cast<int>(std::min<std::size_t>(n, 24)), got);
          }
        }
      }
    });
  }
  for (std::thread& t : pool) t.join();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%lu of 2^32 floats differ from std::to_chars (%.1f s on %u threads)\n", bad.load(),
              s, threads);
  return bad.load() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "check") {
    const int threads = argc > 2 ? std::atoi(argv[2]) : 0;
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    return check_all(threads > 0 ? static_cast<unsigned>(threads) : hardware);
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  struct Set {
    const char* name;
    std::vector<double> values;
  };
  const Set sets[] = {{"moved points", moved_points()},
                      {"any finite float", any_floats()},
                      {"short numbers", short_numbers()}};
  struct Way {
    const char* name;
    Format format;
    bool writes;  // a text, to be checked
  };
  const Way ways[] = {
      {"std::to_chars", with_to_chars, true},
      {"format_number", trisplit::rib::format_number, true},
#ifdef TRISPLIT_NUMBERS_OUT_WIDE
      {"digits alone", digits_only, false},
      {"digits + plain layout", plain_layout, true},
#endif
  };
  std::vector<char> buffer(kCount * 24);
  std::size_t sink = 0;
  std::printf("%zu numbers a set, %d rounds, median ns a number:\n", kCount, rounds);
  for (const Set& set : sets) {
    // Every way that writes texts writes the library's.
    for (const Way& way : ways) {
      if (!way.writes) continue;
      for (const double v : set.values) {
        char want[32], got[32];
        with_to_chars(v, want);
        way.format(v, got);
        if (std::strcmp(want, got) != 0) {
          std::fprintf(stderr, "%s: %s for %s\n", way.name, got, want);
          return 1;
        }
      }
    }
    std::vector<std::vector<double>> times(std::size(ways));
    for (int r = 0; r < rounds; ++r) {
      for (std::size_t w = 0; w < std::size(ways); ++w) {
        times[w].push_back(time_one(ways[w].format, set.values, buffer, sink));
      }
    }
    std::printf("  %-17s", set.name);
    for (std::size_t w = 0; w < std::size(ways); ++w) {
      std::printf("  %s %5.1f", ways[w].name, median(times[w]) * 1e9 / kCount);
    }
    std::printf("\n");
  }
  return sink == 0 ? 1 : 0;
}
