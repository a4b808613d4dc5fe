#include "rib/blobby.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "rib/geometry.hpp"

namespace trisplit::rib {

namespace {

constexpr int kLeaf = -1;
enum : int { kAdd = 0, kMul = 1, kMax = 2, kMin = 3, kSub = 4, kDiv = 5, kNeg = 6, kIdent = 7 };

// Grid points the leaves' balls may cover in all, over every leaf, before
// the grid is made coarser; a program with operators also counts, for each
// grid point, its instructions. About three seconds of field on one core.
constexpr double kWorkBudget = 3e9;
// Entries of the buckets that find the leaves near a point.
constexpr double kBucketEntries = 1 << 23;

// ---------------------------------------------------------------- the case table

// Corner c of a cell lies at (c & 1, c >> 1 & 1, c >> 2 & 1).
constexpr int kEdgeCorners[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                     {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
// Each face's corners in turn, and its outward normal.
struct CubeFace {
  int corners[4];
  int normal[3];
};
constexpr CubeFace kFaces[6] = {{{0, 2, 6, 4}, {-1, 0, 0}}, {{1, 3, 7, 5}, {1, 0, 0}},
                                {{0, 1, 5, 4}, {0, -1, 0}}, {{2, 3, 7, 6}, {0, 1, 0}},
                                {{0, 1, 3, 2}, {0, 0, -1}}, {{4, 5, 7, 6}, {0, 0, 1}}};

constexpr int kMaxCaseEntries = 40;

int edge_of(int a, int b) {
  for (int e = 0; e < 12; ++e) {
    if ((kEdgeCorners[e][0] == a && kEdgeCorners[e][1] == b) ||
        (kEdgeCorners[e][0] == b && kEdgeCorners[e][1] == a))
      return e;
  }
  return -1;
}

// The table is made, not typed: on each face of a cell the surface crosses
// from one cut edge to another, and a face whose inside corners sit across a
// diagonal always cuts each inside corner off on its own. Every face is
// shared by two cells that see the same corners and so cut it the same way,
// which is what keeps the surface closed. Each cut is directed with the
// inside on its right seen from outside the cell; the cuts of a cell then
// join into loops around its surface, each cut into a fan of triangles
// facing outside.
struct CaseTable {
  std::int8_t tri[256][kMaxCaseEntries];

  CaseTable() {
    for (unsigned inside = 0; inside < 256; ++inside) build(inside);
  }

  void build(unsigned inside) {
    auto in = [&](int c) { return ((inside >> c) & 1u) != 0; };
    auto pos = [](int c, double* p) {
      p[0] = c & 1;
      p[1] = (c >> 1) & 1;
      p[2] = (c >> 2) & 1;
    };
    auto mid = [&](int e, double* p) {
      double a[3], b[3];
      pos(kEdgeCorners[e][0], a);
      pos(kEdgeCorners[e][1], b);
      for (int d = 0; d < 3; ++d) p[d] = (a[d] + b[d]) / 2;
    };
    int next[12];
    std::fill(next, next + 12, -1);
    for (const CubeFace& f : kFaces) {
      // cut[q]: edge q (corner q to corner q + 1) changes side.
      int edges[4];
      bool cut[4];
      for (int q = 0; q < 4; ++q) {
        const int a = f.corners[q], b = f.corners[(q + 1) % 4];
        edges[q] = edge_of(a, b);
        cut[q] = in(a) != in(b);
      }
      // Cuts as (first edge, second edge, an inside corner beside them).
      int cuts[2][3];
      int n = 0;
      const int count = cut[0] + cut[1] + cut[2] + cut[3];
      if (count == 2) {
        int qa = -1, qb = -1;
        for (int q = 0; q < 4; ++q) {
          if (!cut[q]) continue;
          (qa < 0 ? qa : qb) = q;
        }
        const int a0 = f.corners[qa], a1 = f.corners[(qa + 1) % 4];
        cuts[n][0] = edges[qa];
        cuts[n][1] = edges[qb];
        cuts[n][2] = in(a0) ? a0 : a1;
        ++n;
      } else if (count == 4) {
        for (int q = 0; q < 4; ++q) {
          if (!in(f.corners[q])) continue;
          cuts[n][0] = edges[(q + 3) % 4];
          cuts[n][1] = edges[q];
          cuts[n][2] = f.corners[q];
          ++n;
        }
      }
      for (int k = 0; k < n; ++k) {
        double a[3], b[3], c[3];
        mid(cuts[k][0], a);
        mid(cuts[k][1], b);
        pos(cuts[k][2], c);
        const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double nx = f.normal[0], ny = f.normal[1], nz = f.normal[2];
        const double left[3] = {ny * d[2] - nz * d[1], nz * d[0] - nx * d[2],
                                nx * d[1] - ny * d[0]};
        const double side =
            (c[0] - a[0]) * left[0] + (c[1] - a[1]) * left[1] + (c[2] - a[2]) * left[2];
        int from = cuts[k][0], to = cuts[k][1];
        if (side > 0) std::swap(from, to);
        next[from] = to;
      }
    }
    std::int8_t* out = tri[inside];
    int used = 0;
    bool seen[12] = {};
    for (int start = 0; start < 12; ++start) {
      if (next[start] < 0 || seen[start]) continue;
      int loop[12];
      int m = 0;
      for (int e = start; !seen[e]; e = next[e]) {
        seen[e] = true;
        loop[m++] = e;
      }
      for (int k = 1; k + 1 < m; ++k) {
        out[used++] = static_cast<std::int8_t>(loop[0]);
        out[used++] = static_cast<std::int8_t>(loop[k]);
        out[used++] = static_cast<std::int8_t>(loop[k + 1]);
      }
    }
    out[used] = -1;
  }
};

const CaseTable& case_table() {
  static const CaseTable table;
  return table;
}

// ---------------------------------------------------------------- matrices

// The matrix of 16 floats as the reader reads ConcatTransform's, affine
// (its last column 0 0 0 w, w not 0); false otherwise.
bool affine(const double* f, Matrix& m) {
  for (int k = 0; k < 16; ++k) m.m[k] = f[k];
  if (m.m[3] != 0 || m.m[7] != 0 || m.m[11] != 0 || m.m[15] == 0) return false;
  const double w = m.m[15];
  for (double& x : m.m) x /= w;
  return true;
}

// The box of the ball of radius `r` about `c` (matrix space) in object space.
void ball_box(const Matrix& m, const double c[3], double r, double lo[3], double hi[3]) {
  for (int j = 0; j < 3; ++j) {
    const double centre = c[0] * m.m[j] + c[1] * m.m[4 + j] + c[2] * m.m[8 + j] + m.m[12 + j];
    const double reach =
        r * std::sqrt(m.m[j] * m.m[j] + m.m[4 + j] * m.m[4 + j] + m.m[8 + j] * m.m[8 + j]);
    lo[j] = centre - reach;
    hi[j] = centre + reach;
  }
}

double falloff(double r2) {
  if (!(r2 < 1)) return 0;
  const double s = 1 - r2;
  return s * s * s;
}

std::string at_instruction(std::size_t k) {
  return "instruction " + std::to_string(k);
}

}  // namespace

const std::int8_t* marching_cubes_case(unsigned inside) {
  return case_table().tri[inside & 255u];
}

// ---------------------------------------------------------------- compiling

std::string Blobby::compile(const BlobbyInput& in, BlobbyCounts& counts) {
  leaves_.clear();
  code_.clear();
  args_.clear();
  colours_.clear();
  counts = BlobbyCounts{};
  const std::string req = "Blobby: ";
  if (in.nleaf < 0) return req + "nleaf is " + std::to_string(in.nleaf);
  // The code's numbers are whole numbers from 0.
  for (std::size_t k = 0; k < in.code_count; ++k) {
    const double v = in.code[k];
    if (!(v >= 0 && v <= 2147483647.0) || v != std::floor(v))
      return req + "code number " + std::to_string(k) + " is not a whole number from 0";
  }
  auto code = [&](std::size_t k) { return static_cast<std::size_t>(in.code[k]); };
  bool operators = false;
  std::size_t pc = 0;
  while (pc < in.code_count) {
    const std::size_t k = code_.size();
    const std::size_t op = code(pc);
    // Operands this instruction takes after its code.
    std::size_t take = 0;
    if (op >= 1000 && op <= 1002) {
      take = 1;
    } else if (op == 1003) {
      take = 2;
    } else if (op == 1004) {
      take = 5;
    } else if (op >= 9000 || op <= kMin) {
      if (pc + 1 >= in.code_count)
        return req + "the code ends inside " + at_instruction(k) + " (code " + std::to_string(op) +
               ")";
      take = 1 + code(pc + 1);
    } else if (op == kSub || op == kDiv) {
      take = 2;
    } else if (op == kNeg || op == kIdent) {
      take = 1;
    } else {
      return req + "code " + std::to_string(op) + " of " + at_instruction(k) +
             " is no operator or leaf";
    }
    if (take > in.code_count - pc - 1)
      return req + "the code ends inside " + at_instruction(k) + " (code " + std::to_string(op) +
             ")";
    const std::size_t a = pc + 1;  // its first operand
    Instr ins;
    ins.op = op >= 1000 ? kLeaf : static_cast<int>(op);
    if (ins.op == kLeaf) {
      Leaf leaf;
      leaf.instruction = k;
      auto floats = [&](std::size_t first, std::size_t n) -> std::string {
        if (first > in.float_count || n > in.float_count - first)
          return req + "leaf " + std::to_string(leaves_.size()) + " (" + at_instruction(k) +
                 ") needs floats " + std::to_string(first) + " to " +
                 std::to_string(first + n - 1) + ", but there are " +
                 std::to_string(in.float_count);
        for (std::size_t i = first; i < first + n; ++i)
          if (!std::isfinite(in.floats[i]))
            return req + "float " + std::to_string(i) + " is not finite";
        return {};
      };
      auto string_at = [&](std::size_t s) -> std::string {
        if (s >= in.string_count)
          return req + "leaf " + std::to_string(leaves_.size()) + " (" + at_instruction(k) +
                 ") names string " + std::to_string(s) + ", but there are " +
                 std::to_string(in.string_count);
        return {};
      };
      std::string bad;
      if (op == 1000) {
        bad = floats(code(a), 1);
        if (bad.empty()) {
          leaf.kind = Leaf::Kind::constant;
          leaf.value = in.floats[code(a)];
        }
      } else if (op == 1001 || op == 1002) {
        const bool segment = op == 1002;
        const std::size_t f = code(a);
        bad = floats(f, segment ? 23 : 16);
        Matrix m, inv;
        if (bad.empty() && !affine(in.floats + f + (segment ? 7 : 0), m))
          bad = req + "the matrix of leaf " + std::to_string(leaves_.size()) + " is not affine";
        // A matrix that flattens the unit ball leaves no inside: a leaf of
        // value 0, as its field is 0 almost everywhere.
        if (bad.empty() && invert(m, inv)) {
          for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c) leaf.inv[3 * r + c] = inv.m[4 * r + c];
          if (!segment) {
            leaf.kind = Leaf::Kind::ellipsoid;
            const double o[3] = {0, 0, 0};
            ball_box(m, o, 1, leaf.lo, leaf.hi);
          } else {
            const double* s = in.floats + f;
            const double radius = std::fabs(s[6]);
            if (radius > 0) {
              leaf.kind = Leaf::Kind::segment;
              double blo[3], bhi[3];
              ball_box(m, s, radius, leaf.lo, leaf.hi);
              ball_box(m, s + 3, radius, blo, bhi);
              double len2 = 0;
              for (int d = 0; d < 3; ++d) {
                leaf.lo[d] = std::min(leaf.lo[d], blo[d]);
                leaf.hi[d] = std::max(leaf.hi[d], bhi[d]);
                leaf.a[d] = s[d];
                leaf.ab[d] = s[3 + d] - s[d];
                len2 += leaf.ab[d] * leaf.ab[d];
              }
              leaf.ab2inv = len2 > 0 ? 1 / len2 : 0;
              leaf.r2inv = 1 / (radius * radius);
            }
          }
          for (int d = 0; d < 3; ++d)
            if (!std::isfinite(leaf.lo[d]) || !std::isfinite(leaf.hi[d]))
              leaf.kind = Leaf::Kind::zero;
        }
      } else if (op == 1003) {
        bad = string_at(code(a));
        if (bad.empty() && code(a + 1) >= in.float_count)
          bad = req + "leaf " + std::to_string(leaves_.size()) + " (" + at_instruction(k) +
                ") names float " + std::to_string(code(a + 1)) + ", but there are " +
                std::to_string(in.float_count);
        ++counts.planes;
      } else if (op == 1004) {
        // name, nfloats, first float, nstrings, first string
        bad = string_at(code(a));
        if (bad.empty() && code(a + 1) > 0) bad = floats(code(a + 2), code(a + 1));
        if (bad.empty() && code(a + 3) > 0) {
          bad = string_at(code(a + 4));
          if (bad.empty() && code(a + 3) > in.string_count - code(a + 4))
            bad = string_at(code(a + 4) + code(a + 3) - 1);
        }
        ++counts.left_out;
      } else {
        ++counts.left_out;  // a renderer's own leaf: its operands are its own
      }
      if (!bad.empty()) return bad;
      ins.first = static_cast<std::uint32_t>(leaves_.size());
      leaves_.push_back(leaf);
    } else {
      operators = true;
      const std::size_t first = op <= kMin ? a + 1 : a;
      const std::size_t n = op <= kMin ? code(a) : take;
      if (n == 0) return req + at_instruction(k) + " has no operands";
      ins.first = static_cast<std::uint32_t>(args_.size());
      ins.count = static_cast<std::uint32_t>(n);
      for (std::size_t i = first; i < first + n; ++i) {
        if (code(i) >= k)
          return req + at_instruction(k) + " uses the result of instruction " +
                 std::to_string(code(i)) + ", which does not come before it";
        args_.push_back(static_cast<std::uint32_t>(code(i)));
      }
    }
    code_.push_back(ins);
    pc = a + take;
  }
  operators_ = operators;
  if (static_cast<std::uint64_t>(in.nleaf) != leaves_.size())
    return req + "nleaf is " + std::to_string(in.nleaf) + ", but the code holds " +
           std::to_string(leaves_.size()) + (leaves_.size() == 1 ? " leaf" : " leaves");

  cs_ = in.cs;
  using Class = SurfaceColours::Class;
  if (cs_.cls == Class::varying || cs_.cls == Class::vertex || cs_.cls == Class::uniform ||
      cs_.cls == Class::constant) {
    const bool each = cs_.cls == Class::varying || cs_.cls == Class::vertex;
    const std::size_t need = each ? leaves_.size() : 1;
    if (cs_.count != need)
      return req + "\"Cs\" has " + std::to_string(cs_.count) + " colours; " +
             (each ? "one a leaf needs " : "needs ") + std::to_string(need);
    for (std::size_t k = 0; k < 3 * need; ++k)
      if (!std::isfinite(cs_.values[k])) return req + "a \"Cs\" number is not finite";
    if (each) colours_.assign(cs_.values, cs_.values + 3 * need);
  }

  // Which leaves bear on the field, and in a program of sums and
  // differences alone, by what weight: that field is a weighted sum of the
  // leaves, each added over its own ball.
  linear_ = true;
  for (const Instr& ins : code_)
    if (ins.op == kMul || ins.op == kMax || ins.op == kMin || ins.op == kDiv) linear_ = false;
  std::vector<double> coef(code_.size(), 0);
  std::vector<bool> reach(code_.size(), false);
  if (!code_.empty()) {
    if (!operators) {
      std::fill(coef.begin(), coef.end(), 1.0);
      std::fill(reach.begin(), reach.end(), true);
    } else {
      coef.back() = 1;
      reach.back() = true;
    }
    for (std::size_t k = code_.size(); operators && k-- > 0;) {
      const Instr& ins = code_[k];
      if (ins.op == kLeaf || !reach[k]) continue;
      for (std::uint32_t i = 0; i < ins.count; ++i) {
        const std::uint32_t o = args_[ins.first + i];
        reach[o] = true;
        const double sign = (ins.op == kSub && i == 1) || ins.op == kNeg ? -1.0 : 1.0;
        coef[o] += sign * coef[k];
      }
    }
  }
  // Sums that use a result many times over can weigh a leaf beyond any
  // number: such a program is run as it stands.
  for (const double c : coef)
    if (!(std::fabs(c) <= 1e300)) linear_ = false;
  constant_ = 0;
  constants_.clear();
  for (Leaf& leaf : leaves_) {
    const std::size_t k = leaf.instruction;
    leaf.weight = coef[k];
    const bool bears = linear_ ? coef[k] != 0 : bool(reach[k]);
    leaf.used = bears && leaf.kind != Leaf::Kind::zero;
    if (leaf.kind == Leaf::Kind::constant && leaf.used) {
      constant_ += leaf.weight * leaf.value;
      constants_.push_back(static_cast<std::uint32_t>(&leaf - leaves_.data()));
    }
  }

  // The box: the balls of the leaves that can raise the field. In a sum,
  // a leaf of negative weight only lowers it, unless the constant part
  // already reaches the surface.
  empty_ = true;
  for (const Leaf& leaf : leaves_) {
    if (!leaf.used || leaf.kind == Leaf::Kind::constant) continue;
    if (linear_ && leaf.weight < 0 && constant_ <= kBlobbyThreshold) continue;
    for (int d = 0; d < 3; ++d) {
      lo_[d] = empty_ ? leaf.lo[d] : std::min(lo_[d], leaf.lo[d]);
      hi_[d] = empty_ ? leaf.hi[d] : std::max(hi_[d], leaf.hi[d]);
    }
    empty_ = false;
  }
  if (!empty_ && !(std::max({hi_[0] - lo_[0], hi_[1] - lo_[1], hi_[2] - lo_[2]}) > 0))
    empty_ = true;

  // Buckets over every leaf in use, lowering ones too: as many as keep the
  // entries within bounds, at most 64 along the longest side.
  bucket_first_.clear();
  bucket_leaves_.clear();
  bool none = true;
  for (const Leaf& leaf : leaves_) {
    if (!leaf.used || leaf.kind == Leaf::Kind::constant) continue;
    for (int d = 0; d < 3; ++d) {
      blo_[d] = none ? leaf.lo[d] : std::min(blo_[d], leaf.lo[d]);
      bhi_[d] = none ? leaf.hi[d] : std::max(bhi_[d], leaf.hi[d]);
    }
    none = false;
  }
  buckets_[0] = buckets_[1] = buckets_[2] = 0;
  if (none) return {};
  const double longest =
      std::max({bhi_[0] - blo_[0], bhi_[1] - blo_[1], bhi_[2] - blo_[2], 1e-300});
  auto range = [&](const Leaf& leaf, int d, int n, double size, int& first, int& last) {
    const double f = std::floor((leaf.lo[d] - blo_[d]) / size);
    const double l = std::floor((leaf.hi[d] - blo_[d]) / size);
    first = static_cast<int>(std::clamp(f, 0.0, n - 1.0));
    last = static_cast<int>(std::clamp(l, 0.0, n - 1.0));
  };
  for (int per = 64;; per /= 2) {
    const double size = longest / per;
    double entries = 0;
    for (int d = 0; d < 3; ++d) {
      buckets_[d] = std::max(1, static_cast<int>(std::ceil((bhi_[d] - blo_[d]) / size)));
      bucket_size_[d] = size;
    }
    for (const Leaf& leaf : leaves_) {
      if (!leaf.used || leaf.kind == Leaf::Kind::constant) continue;
      double cells = 1;
      for (int d = 0; d < 3; ++d) {
        int f, l;
        range(leaf, d, buckets_[d], size, f, l);
        cells *= l - f + 1;
      }
      entries += cells;
    }
    if (entries <= kBucketEntries || per == 1) break;
  }
  const std::size_t total = static_cast<std::size_t>(buckets_[0]) *
                            static_cast<std::size_t>(buckets_[1]) *
                            static_cast<std::size_t>(buckets_[2]);
  bucket_first_.assign(total + 1, 0);
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t n = 0; n < leaves_.size(); ++n) {
      const Leaf& leaf = leaves_[n];
      if (!leaf.used || leaf.kind == Leaf::Kind::constant) continue;
      int f[3], l[3];
      for (int d = 0; d < 3; ++d) range(leaf, d, buckets_[d], bucket_size_[d], f[d], l[d]);
      for (int z = f[2]; z <= l[2]; ++z)
        for (int y = f[1]; y <= l[1]; ++y)
          for (int x = f[0]; x <= l[0]; ++x) {
            const std::size_t b =
                (static_cast<std::size_t>(z) * static_cast<std::size_t>(buckets_[1]) +
                 static_cast<std::size_t>(y)) *
                    static_cast<std::size_t>(buckets_[0]) +
                static_cast<std::size_t>(x);
            if (pass == 0) {
              ++bucket_first_[b + 1];
            } else {
              bucket_leaves_[bucket_first_[b]++] = static_cast<std::uint32_t>(n);
            }
          }
    }
    if (pass == 0) {
      for (std::size_t b = 0; b < total; ++b) bucket_first_[b + 1] += bucket_first_[b];
      bucket_leaves_.resize(bucket_first_[total]);
    } else {
      // Filling moved each start to the next bucket's: move them back.
      for (std::size_t b = total; b > 0; --b) bucket_first_[b] = bucket_first_[b - 1];
      bucket_first_[0] = 0;
    }
  }
  return {};
}

bool Blobby::bounds(double lo[3], double hi[3]) const {
  if (empty_) return false;
  std::copy(lo_, lo_ + 3, lo);
  std::copy(hi_, hi_ + 3, hi);
  return true;
}

// ---------------------------------------------------------------- the field

double Blobby::leaf_value(const Leaf& leaf, const double p[3]) const {
  switch (leaf.kind) {
    case Leaf::Kind::constant:
      return leaf.value;
    case Leaf::Kind::zero:
      return 0;
    case Leaf::Kind::ellipsoid:
    case Leaf::Kind::segment:
      break;
  }
  for (int d = 0; d < 3; ++d)
    if (p[d] < leaf.lo[d] || p[d] > leaf.hi[d]) return 0;
  const double* m = leaf.inv;
  double q[3];
  for (int j = 0; j < 3; ++j) q[j] = p[0] * m[j] + p[1] * m[3 + j] + p[2] * m[6 + j] + m[9 + j];
  if (leaf.kind == Leaf::Kind::ellipsoid) return falloff(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
  double d[3] = {q[0] - leaf.a[0], q[1] - leaf.a[1], q[2] - leaf.a[2]};
  double t = (d[0] * leaf.ab[0] + d[1] * leaf.ab[1] + d[2] * leaf.ab[2]) * leaf.ab2inv;
  t = std::clamp(t, 0.0, 1.0);
  for (int k = 0; k < 3; ++k) d[k] -= t * leaf.ab[k];
  return falloff((d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) * leaf.r2inv);
}

double Blobby::run(const std::vector<double>& leaf_values) const {
  thread_local std::vector<double> v;
  v.resize(code_.size());
  for (std::size_t k = 0; k < code_.size(); ++k) {
    const Instr& ins = code_[k];
    const std::uint32_t* a = args_.data() + ins.first;
    double x = 0;
    switch (ins.op) {
      case kLeaf:
        x = leaves_[ins.first].kind == Leaf::Kind::constant ? leaves_[ins.first].value
                                                            : leaf_values[ins.first];
        break;
      case kAdd:
        for (std::uint32_t i = 0; i < ins.count; ++i) x += v[a[i]];
        break;
      case kMul:
        x = 1;
        for (std::uint32_t i = 0; i < ins.count; ++i) x *= v[a[i]];
        break;
      case kMax:
        x = v[a[0]];
        for (std::uint32_t i = 1; i < ins.count; ++i) x = std::max(x, v[a[i]]);
        break;
      case kMin:
        x = v[a[0]];
        for (std::uint32_t i = 1; i < ins.count; ++i) x = std::min(x, v[a[i]]);
        break;
      case kSub:
        x = v[a[0]] - v[a[1]];
        break;
      case kDiv:
        x = v[a[1]] != 0 ? v[a[0]] / v[a[1]] : 0;
        break;
      case kNeg:
        x = -v[a[0]];
        break;
      default:
        x = v[a[0]];
        break;
    }
    v[k] = std::isfinite(x) ? x : 0;
  }
  if (code_.empty()) return 0;
  // Without operators every instruction is a leaf: they are added.
  if (operators_) return v.back();
  double sum = 0;
  for (const double x : v) sum += x;
  return sum;
}

bool Blobby::bucket(const double p[3], std::size_t& b) const {
  b = 0;
  if (buckets_[0] == 0) return false;
  for (int d = 2; d >= 0; --d) {
    const double at = std::floor((p[d] - blo_[d]) / bucket_size_[d]);
    if (!(at >= 0 && at < buckets_[d])) return false;
    b = b * static_cast<std::size_t>(buckets_[d]) + static_cast<std::size_t>(at);
  }
  return true;
}

double Blobby::field(const double p[3]) const {
  std::size_t b = 0;
  const bool inside = bucket(p, b);
  if (linear_) {
    double sum = constant_;
    if (!inside) return sum;
    for (std::uint32_t k = bucket_first_[b]; k < bucket_first_[b + 1]; ++k) {
      const Leaf& leaf = leaves_[bucket_leaves_[k]];
      sum += leaf.weight * leaf_value(leaf, p);
    }
    return sum;
  }
  // Leaves not near the point are 0 in the scratch values, and are left so.
  thread_local std::vector<double> values;
  if (values.size() < leaves_.size()) values.resize(leaves_.size(), 0);
  if (inside) {
    for (std::uint32_t k = bucket_first_[b]; k < bucket_first_[b + 1]; ++k) {
      const std::uint32_t n = bucket_leaves_[k];
      values[n] = leaf_value(leaves_[n], p);
    }
  }
  const double f = run(values);
  if (inside) {
    for (std::uint32_t k = bucket_first_[b]; k < bucket_first_[b + 1]; ++k)
      values[bucket_leaves_[k]] = 0;
  }
  return f;
}

// ---------------------------------------------------------------- the grid

void Blobby::grid(int detail, int cells[3], double& size) const {
  cells[0] = cells[1] = cells[2] = 0;
  size = 0;
  if (empty_) return;
  const double extent[3] = {hi_[0] - lo_[0], hi_[1] - lo_[1], hi_[2] - lo_[2]};
  const double longest = std::max({extent[0], extent[1], extent[2]});
  int n = std::max(8, std::clamp(detail, 1, 1024));
  for (;;) {
    size = longest / n;
    double points = 1;
    for (int d = 0; d < 3; ++d) {
      cells[d] = std::max(1, static_cast<int>(std::ceil(extent[d] / size - 1e-9)));
      points *= cells[d] + 1;
    }
    double work = linear_ ? 0 : points * static_cast<double>(code_.size());
    for (const Leaf& leaf : leaves_) {
      if (!leaf.used || leaf.kind == Leaf::Kind::constant) continue;
      double covered = 1;
      for (int d = 0; d < 3; ++d)
        covered *= std::min(cells[d] + 1.0, (leaf.hi[d] - leaf.lo[d]) / size + 2);
      work += covered;
    }
    if (work <= kWorkBudget || n == 8) return;
    // Work grows as the cube of the cells along a side.
    n = std::max(8, static_cast<int>(n * std::cbrt(kWorkBudget / work) * 0.98));
  }
}

// ---------------------------------------------------------------- polygonizing

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// Points of the surface found so far in one slice of grid points (on its
// edges along x and y, or on its points) or one slab (on edges along z).
struct Store {
  std::vector<double> p;          // 3 numbers a point
  std::vector<double> c;          // 3 numbers a point, when coloured
  std::vector<std::int64_t> own;  // the point's number in the piece being made, or -1
  void clear() {
    p.clear();
    c.clear();
    own.clear();
  }
};

struct Slice {
  std::vector<double> value;
  std::vector<std::uint8_t> in;
  std::vector<std::uint8_t> row_any;  // a row holds an inside point
  // References to points (store << 30 | index), or kNone, for edges along x
  // (nx by ny + 1), along y (nx + 1 by ny) and grid points.
  std::vector<std::uint32_t> ex, ey, gp;
  std::vector<std::uint32_t> touched;  // which of them to clear: tag << 30 | index
  Store store;
};

}  // namespace

void Blobby::polygonize(int detail, const PieceSink& emit, const std::function<bool()>& stop,
                        std::size_t piece_points) const {
  int cells[3];
  double h = 0;
  grid(detail, cells, h);
  if (cells[0] == 0) return;
  const int nx = cells[0], ny = cells[1], nz = cells[2];
  const std::size_t cols = static_cast<std::size_t>(nx) + 1;
  const std::size_t plane = cols * (static_cast<std::size_t>(ny) + 1);
  double origin[3];
  for (int d = 0; d < 3; ++d) origin[d] = lo_[d] + ((hi_[d] - lo_[d]) - cells[d] * h) / 2;
  auto coord = [&](int d, int i) { return origin[d] + i * h; };
  // A point is at most tolerance / 2 from the root, itself within the
  // bracket, plus the snap: within 0.9 / detail of a cell's size.
  const double tolerance = 0.9 / std::max(8, std::clamp(detail, 1, 1024));
  const double snap = tolerance / 2;
  const bool coloured = !colours_.empty();

  // Leaves in use, with the grid points their balls may cover.
  struct Reach {
    std::uint32_t leaf;
    int lo[3], hi[3];
  };
  std::vector<Reach> reach;
  for (std::size_t n = 0; n < leaves_.size(); ++n) {
    const Leaf& leaf = leaves_[n];
    if (!leaf.used || leaf.kind == Leaf::Kind::constant) continue;
    Reach r{static_cast<std::uint32_t>(n), {}, {}};
    bool any = true;
    for (int d = 0; d < 3; ++d) {
      const double first = std::ceil((leaf.lo[d] - origin[d]) / h);
      const double last = std::floor((leaf.hi[d] - origin[d]) / h);
      r.lo[d] = static_cast<int>(std::clamp(first, 0.0, cells[d] + 1.0));
      r.hi[d] = static_cast<int>(std::clamp(last, -1.0, static_cast<double>(cells[d])));
      any = any && r.lo[d] <= r.hi[d];
    }
    if (any) reach.push_back(r);
  }
  std::vector<double> zero_values(leaves_.size(), 0);
  const double outside_value = linear_ ? constant_ : run(zero_values);

  // The field on slice k of grid points.
  std::vector<const Reach*> active;
  std::vector<double> leaf_values(leaves_.size(), 0);
  struct Event {
    int at;
    std::uint32_t reach;
  };
  std::vector<std::vector<std::uint32_t>> rows(static_cast<std::size_t>(ny) + 1);
  auto fill = [&](int k, Slice& s) {
    s.value.assign(plane, outside_value);
    const double z = coord(2, k);
    active.clear();
    for (const Reach& r : reach)
      if (r.lo[2] <= k && k <= r.hi[2]) active.push_back(&r);
    if (linear_) {
      for (const Reach* r : active) {
        const Leaf& leaf = leaves_[r->leaf];
        const double* m = leaf.inv;
        for (int j = r->lo[1]; j <= r->hi[1]; ++j) {
          const double y = coord(1, j);
          double* row = s.value.data() + static_cast<std::size_t>(j) * cols;
          int i0 = r->lo[0], i1 = r->hi[0];
          if (leaf.kind == Leaf::Kind::ellipsoid) {
            // q(x) = b + x d; only where |q|^2 < 1.
            double b[3], dq[3];
            for (int c = 0; c < 3; ++c) {
              b[c] = y * m[3 + c] + z * m[6 + c] + m[9 + c];
              dq[c] = m[c];
            }
            const double qa = dq[0] * dq[0] + dq[1] * dq[1] + dq[2] * dq[2];
            const double qb = 2 * (b[0] * dq[0] + b[1] * dq[1] + b[2] * dq[2]);
            const double qc = b[0] * b[0] + b[1] * b[1] + b[2] * b[2] - 1;
            const double disc = qb * qb - 4 * qa * qc;
            if (!(disc > 0) || !(qa > 0)) continue;
            const double root = std::sqrt(disc);
            const double x0 = (-qb - root) / (2 * qa), x1 = (-qb + root) / (2 * qa);
            const double f0 = std::floor((x0 - origin[0]) / h);
            const double f1 = std::ceil((x1 - origin[0]) / h);
            i0 = static_cast<int>(std::clamp(f0, static_cast<double>(i0), i1 + 1.0));
            i1 = static_cast<int>(std::clamp(f1, i0 - 1.0, static_cast<double>(i1)));
            for (int i = i0; i <= i1; ++i) {
              const double x = coord(0, i);
              const double q0 = x * dq[0] + b[0], q1 = x * dq[1] + b[1], q2 = x * dq[2] + b[2];
              const double r2 = q0 * q0 + q1 * q1 + q2 * q2;
              if (r2 < 1) {
                const double t = 1 - r2;
                row[i] += leaf.weight * (t * t * t);
              }
            }
          } else {
            for (int i = i0; i <= i1; ++i) {
              const double p[3] = {coord(0, i), y, z};
              row[i] += leaf.weight * leaf_value(leaf, p);
            }
          }
        }
      }
    } else if (!active.empty()) {
      // A program with operators runs at every grid point some leaf covers:
      // along each row, the leaves whose balls cover the point come and go.
      for (auto& r : rows) r.clear();
      for (std::size_t a = 0; a < active.size(); ++a)
        for (int j = active[a]->lo[1]; j <= active[a]->hi[1]; ++j)
          rows[static_cast<std::size_t>(j)].push_back(static_cast<std::uint32_t>(a));
      std::vector<Event> starts, ends;
      std::vector<std::uint32_t> on;
      std::vector<std::size_t> where(active.size());
      for (int j = 0; j <= ny; ++j) {
        const auto& here = rows[static_cast<std::size_t>(j)];
        if (here.empty()) continue;
        starts.clear();
        ends.clear();
        for (const std::uint32_t a : here) {
          starts.push_back({active[a]->lo[0], a});
          ends.push_back({active[a]->hi[0], a});
        }
        auto by_at = [](const Event& x, const Event& y) { return x.at < y.at; };
        std::sort(starts.begin(), starts.end(), by_at);
        std::sort(ends.begin(), ends.end(), by_at);
        on.clear();
        std::size_t si = 0, ei = 0;
        const double y = coord(1, j);
        double* row = s.value.data() + static_cast<std::size_t>(j) * cols;
        for (int i = starts.front().at; i <= nx && (si < starts.size() || !on.empty()); ++i) {
          for (; si < starts.size() && starts[si].at == i; ++si) {
            where[starts[si].reach] = on.size();
            on.push_back(starts[si].reach);
          }
          if (on.empty()) {
            if (si < starts.size()) i = starts[si].at - 1;
            continue;
          }
          const double p[3] = {coord(0, i), y, z};
          for (const std::uint32_t a : on) {
            const std::uint32_t n = active[a]->leaf;
            leaf_values[n] = leaf_value(leaves_[n], p);
          }
          row[i] = run(leaf_values);
          for (const std::uint32_t a : on) leaf_values[active[a]->leaf] = 0;
          for (; ei < ends.size() && ends[ei].at == i; ++ei) {
            const std::uint32_t a = ends[ei].reach;
            const std::size_t w = where[a];
            on[w] = on.back();
            where[on[w]] = w;
            on.pop_back();
          }
        }
      }
    }
    // Inside where the field passes the threshold; never on the grid's
    // outer points, so the surface closes within the grid.
    s.in.assign(plane, 0);
    s.row_any.assign(static_cast<std::size_t>(ny) + 1, 0);
    if (k == 0 || k == nz) return;
    for (int j = 1; j < ny; ++j) {
      const std::size_t first = static_cast<std::size_t>(j) * cols;
      std::uint8_t any = 0;
      for (std::size_t i = 1; i < cols - 1; ++i) {
        const std::uint8_t v = s.value[first + i] > kBlobbyThreshold ? 1 : 0;
        s.in[first + i] = v;
        any |= v;
      }
      s.row_any[static_cast<std::size_t>(j)] = any;
    }
  };

  Slice slices[2];
  Store slab;
  std::vector<std::uint32_t> ez(plane, kNone), ez_touched;
  for (Slice& s : slices) {
    s.ex.assign(plane, kNone);
    s.ey.assign(plane, kNone);
    s.gp.assign(plane, kNone);
  }
  Piece piece;
  auto begin_piece = [&] {
    piece.p.clear();
    piece.id.clear();
    piece.c.clear();
    piece.triangles.clear();
    piece.first = true;
    piece.uniform =
        cs_.cls == SurfaceColours::Class::constant || cs_.cls == SurfaceColours::Class::uniform
            ? 0
            : -1;
  };
  begin_piece();
  Store* stores[3] = {&slices[0].store, &slices[1].store, &slab};
  // A piece holding enough points is handed over; points of the slab it
  // shares with the next piece are numbered again there.
  auto flush = [&] {
    if (!piece.triangles.empty()) emit(piece);
    begin_piece();
    for (Store* st : stores) std::fill(st->own.begin(), st->own.end(), -1);
  };

  // The colour at a point: the leaves' colours weighted by their fields.
  auto colour_at = [&](const double p[3], double* out) {
    double sum = 0, acc[3] = {0, 0, 0};
    auto add = [&](std::size_t n, double w) {
      if (!(w > 0)) return;
      sum += w;
      for (int d = 0; d < 3; ++d) acc[d] += w * colours_[3 * n + static_cast<std::size_t>(d)];
    };
    for (const std::uint32_t n : constants_) add(n, leaves_[n].value);
    std::size_t b = 0;
    const bool inside = bucket(p, b);
    for (std::uint32_t k = inside ? bucket_first_[b] : 0; inside && k < bucket_first_[b + 1]; ++k) {
      const std::uint32_t n = bucket_leaves_[k];
      add(n, leaf_value(leaves_[n], p));
    }
    if (!(sum > 0)) {
      // No leaf reaches the point: the mean of them all.
      sum = static_cast<double>(leaves_.size());
      for (std::size_t n = 0; n < leaves_.size(); ++n)
        for (int d = 0; d < 3; ++d) acc[d] += colours_[3 * n + static_cast<std::size_t>(d)];
    }
    for (int d = 0; d < 3; ++d) out[d] = acc[d] / sum + 0.0;
  };
  auto new_point = [&](int store, const double p[3]) {
    Store& st = *stores[store];
    const std::size_t n = st.own.size();
    st.p.insert(st.p.end(), p, p + 3);
    if (coloured) {
      double c[3];
      colour_at(p, c);
      st.c.insert(st.c.end(), c, c + 3);
    }
    st.own.push_back(-1);
    return static_cast<std::uint32_t>(store) << 30 | static_cast<std::uint32_t>(n);
  };
  // The piece's number for a point.
  auto own = [&](std::uint32_t ref) {
    Store& st = *stores[ref >> 30];
    const std::size_t n = ref & 0x3FFFFFFFu;
    if (st.own[n] < 0) {
      st.own[n] = static_cast<std::int64_t>(piece.id.size());
      piece.id.push_back(piece.id.size());
      piece.p.insert(piece.p.end(), st.p.begin() + static_cast<std::ptrdiff_t>(3 * n),
                     st.p.begin() + static_cast<std::ptrdiff_t>(3 * n + 3));
      if (coloured)
        piece.c.insert(piece.c.end(), st.c.begin() + static_cast<std::ptrdiff_t>(3 * n),
                       st.c.begin() + static_cast<std::ptrdiff_t>(3 * n + 3));
    }
    return static_cast<int>(st.own[n]);
  };

  // The point on a grid point's own, in its slice (0 or 1 of the slab).
  int lower = 0;  // which of slices[] is slice k
  auto grid_point = [&](int side, int i, int j, int k) {
    Slice& s = slices[side == 0 ? lower : 1 - lower];
    const std::size_t at = static_cast<std::size_t>(j) * cols + static_cast<std::size_t>(i);
    if (s.gp[at] == kNone) {
      const double p[3] = {coord(0, i), coord(1, j), coord(2, k)};
      s.gp[at] = new_point(side == 0 ? lower : 1 - lower, p);
      s.touched.push_back(2u << 30 | static_cast<std::uint32_t>(at));
    }
    return s.gp[at];
  };
  // The surface's point on the edge from grid point a to b (along `axis`),
  // one of them inside.
  auto edge_point = [&](int axis, int i, int j, int k, int side_a, int side_b, double va, double vb,
                        bool a_in) -> std::uint32_t {
    // From the inside end: f(0) > 0 >= f(1).
    const int ia[3] = {i, j, k};
    int ib[3] = {i, j, k};
    ++ib[axis];
    const int* pin = a_in ? ia : ib;
    const int* pout = a_in ? ib : ia;
    double fa = (a_in ? va : vb) - kBlobbyThreshold;
    double fb = std::min(0.0, (a_in ? vb : va) - kBlobbyThreshold);
    const double c_in = coord(axis, pin[axis]), c_out = coord(axis, pout[axis]);
    double p[3] = {coord(0, i), coord(1, j), coord(2, k)};
    double lo = 0, hi = 1, t = 1;
    auto f = [&](double at) {
      p[axis] = c_in + at * (c_out - c_in);
      const double v = field(p) - kBlobbyThreshold;
      return std::isfinite(v) ? v : -1.0;
    };
    // The root stays within [lo, hi], which narrows to the tolerance. First
    // a linear guess, then an inverse quadratic one through the three values
    // known, bracketed from both sides: a smooth field needs no more. Else
    // regula falsi, Illinois style, each estimate bracketed from its far
    // side, with halving wherever the bracket did not halve.
    if (fb < 0) {
      auto narrow = [&](double at, double v) {
        if (v > 0) {
          lo = at;
          fa = v;
        } else {
          hi = at;
          fb = v;
          if (v == 0) lo = at;
        }
      };
      const double f0 = fa, f1 = fb;
      t = fa / (fa - fb);
      const double ft = f(t);
      narrow(t, ft);
      const double d01 = f0 - ft, d02 = f0 - f1, d12 = ft - f1;
      if (hi - lo > tolerance && d01 != 0 && d02 != 0 && d12 != 0) {
        const double guess = t * f0 * f1 / (-d01 * d12) + 1 * f0 * ft / (d02 * d12);
        if (guess > lo && guess < hi) {
          const double a = std::max(lo, guess - 0.45 * tolerance);
          const double b = std::min(hi, guess + 0.45 * tolerance);
          if (a > lo) narrow(a, f(a));
          if (b < hi && hi - lo > tolerance) narrow(b, f(b));
        }
      }
      int side = 0;
      for (int iter = 0; iter < 100 && hi - lo > tolerance; ++iter) {
        const double width = hi - lo;
        t = (fa * hi - fb * lo) / (fa - fb);
        if (!(t > lo && t < hi)) t = (lo + hi) / 2;
        const double fv = f(t);
        if (fv > 0) {
          lo = t;
          fa = fv;
          if (side == 1) fb /= 2;
          side = 1;
        } else {
          hi = t;
          fb = fv;
          if (side == -1) fa /= 2;
          side = -1;
          if (fv == 0) lo = t;
        }
        if (hi - lo > tolerance) {
          const double q =
              side == 1 ? std::min(hi, lo + 0.9 * tolerance) : std::max(lo, hi - 0.9 * tolerance);
          narrow(q, f(q));
        }
        if (hi - lo > tolerance && hi - lo > 0.5 * width) {
          const double m = (lo + hi) / 2;
          narrow(m, f(m));
        }
      }
      t = (lo + hi) / 2;
    }
    if (t <= snap) return grid_point(pin == ia ? side_a : side_b, pin[0], pin[1], pin[2]);
    if (t >= 1 - snap) return grid_point(pout == ia ? side_a : side_b, pout[0], pout[1], pout[2]);
    p[axis] = c_in + t * (c_out - c_in);
    const int store = axis == 2 ? 2 : (side_a == 0 ? lower : 1 - lower);
    return new_point(store, p);
  };

  fill(0, slices[0]);
  for (int k = 0; k < nz; ++k) {
    Slice& s0 = slices[lower];
    Slice& s1 = slices[1 - lower];
    fill(k + 1, s1);
    for (int j = 0; j < ny; ++j) {
      const std::size_t r0 = static_cast<std::size_t>(j), r1 = r0 + 1;
      if (!(s0.row_any[r0] | s0.row_any[r1] | s1.row_any[r0] | s1.row_any[r1])) continue;
      for (int i = 0; i < nx; ++i) {
        const std::size_t a = static_cast<std::size_t>(j) * cols + static_cast<std::size_t>(i);
        const std::size_t at[4] = {a, a + 1, a + cols, a + cols + 1};
        unsigned cube = 0;
        for (int c = 0; c < 4; ++c) {
          cube |= static_cast<unsigned>(s0.in[at[c]]) << c;
          cube |= static_cast<unsigned>(s1.in[at[c]]) << (c + 4);
        }
        if (cube == 0 || cube == 255) continue;
        const std::int8_t* tris = case_table().tri[cube];
        int ref[12];
        std::fill(ref, ref + 12, -1);
        auto point_of = [&](int e) {
          if (ref[e] >= 0) return ref[e];
          const int c0 = kEdgeCorners[e][0];
          const int di = c0 & 1, dj = (c0 >> 1) & 1, dk = (c0 >> 2) & 1;
          const int gi = i + di, gj = j + dj;
          const std::size_t g = static_cast<std::size_t>(gj) * cols + static_cast<std::size_t>(gi);
          Slice& sa = dk == 0 ? s0 : s1;
          std::uint32_t* slot = nullptr;
          int axis = 0;
          double va = 0, vb = 0;
          bool a_in = false;
          int side_b = dk;
          if (e < 4) {
            axis = 0;
            slot = &sa.ex[g];
            va = sa.value[g];
            vb = sa.value[g + 1];
            a_in = sa.in[g] != 0;
          } else if (e < 8) {
            axis = 1;
            slot = &sa.ey[g];
            va = sa.value[g];
            vb = sa.value[g + cols];
            a_in = sa.in[g] != 0;
          } else {
            axis = 2;
            slot = &ez[g];
            va = s0.value[g];
            vb = s1.value[g];
            a_in = s0.in[g] != 0;
            side_b = 1;
          }
          if (*slot == kNone) {
            *slot = edge_point(axis, gi, gj, k + dk, dk, side_b, va, vb, a_in);
            if (axis == 2) {
              ez_touched.push_back(static_cast<std::uint32_t>(g));
            } else {
              sa.touched.push_back(static_cast<std::uint32_t>(axis) << 30 |
                                   static_cast<std::uint32_t>(g));
            }
          }
          ref[e] = own(*slot);
          return ref[e];
        };
        for (int t = 0; tris[t] >= 0; t += 3) {
          const int p0 = point_of(tris[t]), p1 = point_of(tris[t + 1]), p2 = point_of(tris[t + 2]);
          // Points put on one grid point are one point: such a triangle has
          // no area.
          if (p0 == p1 || p1 == p2 || p0 == p2) continue;
          piece.triangles.insert(piece.triangles.end(), {p0, p1, p2});
        }
      }
      if (piece.id.size() >= piece_points) flush();
    }
    // The slab is done: its edges along z are forgotten, and slice k too.
    for (const std::uint32_t g : ez_touched) ez[g] = kNone;
    ez_touched.clear();
    slab.clear();
    for (const std::uint32_t t : s0.touched) {
      const std::size_t g = t & 0x3FFFFFFFu;
      (t >> 30 == 0 ? s0.ex : t >> 30 == 1 ? s0.ey : s0.gp)[g] = kNone;
    }
    s0.touched.clear();
    s0.store.clear();
    lower = 1 - lower;
    if (k + 1 == nz) {
      flush();
    } else if (stop && stop()) {
      return;
    }
  }
}

}  // namespace trisplit::rib
