/*
 * Turns trim curves into closed polygons of (u, v) points and cuts a grid of parameters by them,
 * keeping what lies inside an odd number of loops. trim_loops() checks the input and samples the
 * curves; prepare() makes segments of the loops and files them by the rows and cells they may
 * touch. row() then decides cells no segment reaches by one test point and passes the others to
 * cut_cell(), which builds closed contours and has them tessellated. prepare() must have succeeded
 * before row(), and the rows of one cutter share its scratch vectors, so they cannot run at the
 * same time.
 */
#include "rib/trim.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace trisplit::rib {

namespace {

// Also the size of the stack arrays in basis() and trim_loops(), so an order must be checked
// against it before a curve is evaluated.
constexpr std::int64_t kMaxTrimOrder = 32;
// GLU refuses coordinates beyond this.
constexpr double kMaxCoordinate = 1e150;
// Loops of more points than this have their crossings counted.
constexpr std::size_t kCountedFrom = 64;
constexpr std::uint64_t kMaxCrossings = 2000;

bool whole(double x) {
  // NaN fails the comparisons, and the upper bound keeps the later casts to integers in range.
  return x >= 0 && x <= 1e9 && x == std::floor(x);
}

// Nonzero B-spline basis functions of span k at t (The NURBS Book, A2.2).
void basis(const double* knots, std::size_t k, int order, double t, double* out) {
  // Each round j raises the degree by one, in place, so out[0..order-1] holds the result. It needs
  // order - 1 <= k < number of points, to stay inside the knots. With order 2, knots 0 0 1 1, k =
  // 1 and t = 0.25: left[1] = 0.25, right[1] = 0.75, and out becomes 0.75, 0.25.
  double left[kMaxTrimOrder], right[kMaxTrimOrder];
  out[0] = 1.0;
  for (int j = 1; j < order; ++j) {
    left[j] = t - knots[k + 1 - static_cast<std::size_t>(j)];
    right[j] = knots[k + static_cast<std::size_t>(j)] - t;
    double saved = 0.0;
    for (int r = 0; r < j; ++r) {
      const double den = right[r + 1] + left[j - r];
      // Equal knots can make the divisor 0; the term then counts as 0 instead of spreading NaN
      // through the sums.
      const double temp = den != 0 ? out[r] / den : 0;
      out[r] = saved + right[r + 1] * temp;
      saved = left[j - r] * temp;
    }
    out[j] = saved;
  }
}

}  // namespace

// ---------------------------------------------------------------- the loops

std::string trim_loops(const TrimCurveInput& in, int detail, TrimLoops& out) {
  // A problem found while sampling leaves the points made so far in `out`, so its contents count
  // only when the returned string is empty.
  out.uv.clear();
  out.sizes.clear();
  const std::string req = "TrimCurve: ";
  std::size_t curves = 0;
  for (const double c : in.ncurves) {
    if (!whole(c)) return req + "a curve count is not a whole number";
    curves += static_cast<std::size_t>(c);
  }
  // These sizes are settled first, because the loops below index all four arrays by curve.
  if (in.order.size() != curves || in.min.size() != curves || in.max.size() != curves ||
      in.n.size() != curves)
    return req + "the loops hold " + std::to_string(curves) +
           " curves, but order, min, max and n give " + std::to_string(in.order.size()) + ", " +
           std::to_string(in.min.size()) + ", " + std::to_string(in.max.size()) + " and " +
           std::to_string(in.n.size());
  std::size_t knots = 0, points = 0;
  for (std::size_t c = 0; c < curves; ++c) {
    if (!whole(in.order[c]) || !whole(in.n[c]))
      return req + "curve " + std::to_string(c) + ": an order or count is not a whole number";
    const auto order = static_cast<std::int64_t>(in.order[c]);
    const auto n = static_cast<std::int64_t>(in.n[c]);
    if (order < 2 || order > kMaxTrimOrder)
      return req + "curve " + std::to_string(c) + " has order " + std::to_string(order) +
             "; orders run from 2 to " + std::to_string(kMaxTrimOrder);
    if (n < order)
      return req + "curve " + std::to_string(c) + " has " + std::to_string(n) +
             " points, fewer than its order " + std::to_string(order);
    // A curve of n points has n + order knots: 7 points of order 4 need 11. The totals are
    // compared below, before the curves' slices are read.
    knots += static_cast<std::size_t>(n + order);
    points += static_cast<std::size_t>(n);
  }
  if (in.knot.size() != knots)
    return req + "the knots number " + std::to_string(in.knot.size()) + "; the curves need " +
           std::to_string(knots);
  if (in.u.size() != points || in.v.size() != points || in.w.size() != points)
    return req + "u, v and w hold " + std::to_string(in.u.size()) + ", " +
           std::to_string(in.v.size()) + " and " + std::to_string(in.w.size()) +
           " numbers; the curves need " + std::to_string(points);
  auto finite = [](const std::vector<double>& x) {
    return std::all_of(x.begin(), x.end(), [](double y) { return std::isfinite(y); });
  };
  if (!finite(in.knot) || !finite(in.min) || !finite(in.max) || !finite(in.u) || !finite(in.v) ||
      !finite(in.w))
    return req + "a number is not finite";
  // Negative weights pass, so the weighted sum can still vanish at some parameter; `point` below
  // leaves such a point out.
  for (const double w : in.w)
    if (w == 0) return req + "a weight is 0";

  const int per_span = std::max(1, std::min(detail, 1024));
  std::size_t knot_at = 0, point_at = 0, curve = 0;
  double b[kMaxTrimOrder];
  for (const double loop_curves : in.ncurves) {
    const std::size_t first = out.uv.size() / 2;
    auto add = [&](double u, double v) {
      const std::size_t n = out.uv.size() / 2;
      // Where one curve of a loop ends the next usually starts, and the shared point is kept once.
      // The test against `first` keeps the comparison from reaching into the loop before.
      if (n > first && out.uv[2 * n - 2] == u && out.uv[2 * n - 1] == v) return;
      // Adding 0.0 turns -0 into 0 and changes no other value.
      out.uv.push_back(u + 0.0);
      out.uv.push_back(v + 0.0);
    };
    for (std::size_t c = 0; c < static_cast<std::size_t>(loop_curves); ++c, ++curve) {
      const int order = static_cast<int>(in.order[curve]);
      const auto n = static_cast<std::size_t>(in.n[curve]);
      const double* k = in.knot.data() + knot_at;
      const std::size_t p = point_at;
      // Advanced before the curve can be skipped for an empty range, so that the next curve still
      // finds its own knots and points.
      knot_at += n + static_cast<std::size_t>(order);
      point_at += n;
      for (std::size_t i = 1; i < n + static_cast<std::size_t>(order); ++i)
        if (k[i] < k[i - 1])
          return req + "the knots of curve " + std::to_string(curve) + " decrease";
      // The basis is complete only from knot order - 1 to knot n, so min and max are clipped to
      // that. With knots 0 0 0 0 1 1 1 1, order 4 and n 4, a range 0.25 to 2 becomes 0.25 to 1.
      const double lo = std::max(in.min[curve], k[order - 1]);
      const double hi = std::min(in.max[curve], k[n]);
      if (!(lo < hi)) continue;
      // A curve of order 2 is straight between knots, weights or not, so the ends of each span
      // give it exactly.
      const int cells = order == 2 ? 1 : per_span;
      auto point = [&](std::size_t span, double t) {
        basis(k, span, order, t, b);
        double u = 0, v = 0, w = 0;
        for (int a = 0; a < order; ++a) {
          // Span s of a curve draws on its points s + 1 - order to s: points 0 to 3 for order 4
          // and span 3.
          const std::size_t q =
              p + span + 1 - static_cast<std::size_t>(order) + static_cast<std::size_t>(a);
          u += b[a] * in.u[q];
          v += b[a] * in.v[q];
          w += b[a] * in.w[q];
        }
        if (w != 0) add(u / w, v / w);
      };
      // Each span gives its start and inner points but not its end, which is the next span's
      // start; only the last adds hi. Two spans at detail 4 give 9 points. Spans of no length,
      // from repeated knots or outside lo to hi, are passed over.
      for (std::size_t s = static_cast<std::size_t>(order) - 1; s < n; ++s) {
        const double a = std::max(k[s], lo), e = std::min(k[s + 1], hi);
        if (!(a < e)) continue;
        for (int i = 0; i < cells; ++i) point(s, i == 0 ? a : a + (e - a) * i / cells);
        if (e == hi) {
          point(s, hi);
          break;
        }
      }
      if (out.uv.size() / 2 > kMaxTrimPoints)
        return req + "the loops would have more than " + std::to_string(kMaxTrimPoints) + " points";
    }
    // Loops close implicitly, from last point to first, so a last point equal to the first is
    // dropped: it would make a segment of no length.
    std::size_t n = out.uv.size() / 2 - first;
    if (n > 1 && out.uv[2 * first] == out.uv[2 * first + 2 * n - 2] &&
        out.uv[2 * first + 1] == out.uv[2 * first + 2 * n - 1]) {
      --n;
      out.uv.resize(2 * (first + n));
    }
    // Fewer than three points enclose nothing. The loop's points go too, since `sizes` must
    // account for the points in `uv` one run after another.
    if (n < 3) {
      out.uv.resize(2 * first);
      continue;
    }
    out.sizes.push_back(n);
  }
  // Written as a negated comparison so that NaN is refused as well.
  for (const double x : out.uv)
    if (!(std::fabs(x) <= kMaxCoordinate)) return req + "a point is beyond 1e150";
  // Each cell the loops cross is cut by GLU, whose time grows steeply with
  // the crossings (and edges along each other) it meets: loops that cross
  // that often are no trim of a modelled surface.
  if (out.uv.size() / 2 > kCountedFrom) {
    std::vector<double> xyz;
    xyz.reserve(out.uv.size() / 2 * 3);
    for (std::size_t k = 0; k + 1 < out.uv.size(); k += 2)
      xyz.insert(xyz.end(), {out.uv[k], out.uv[k + 1], 0});
    const Tangles t = count_tangles(xyz.data(), out.sizes, kMaxCrossings);
    if (t.crossings + t.overlaps > kMaxCrossings)
      return req + "its loops cross or run along each other more than " +
             std::to_string(kMaxCrossings) + " times";
  }
  return {};
}

// ---------------------------------------------------------------- cutting

namespace {

// The first index from which `values` (increasing) reach `x`, less one,
// within [0, cells - 1]: the lowest cell a closed interval from x may meet.
int first_cell(const std::vector<double>& values, double x) {
  // For values 0 1 2 3 and x = 1 this gives cell 0, which x touches at its right end, while
  // last_cell() gives cell 1; for x = 1.5 both give 1. An x outside the values is clamped to the
  // first or last cell, so callers test the outer bounds themselves.
  const auto at = std::lower_bound(values.begin(), values.end(), x) - values.begin();
  return static_cast<int>(
      std::clamp<std::ptrdiff_t>(at - 1, 0, static_cast<std::ptrdiff_t>(values.size()) - 2));
}
int last_cell(const std::vector<double>& values, double x) {
  const auto at = std::upper_bound(values.begin(), values.end(), x) - values.begin();
  return static_cast<int>(
      std::clamp<std::ptrdiff_t>(at - 1, 0, static_cast<std::ptrdiff_t>(values.size()) - 2));
}

// A little more than rounding, to reach every cell a segment may touch.
double slack(double a, double b) {
  // The tiny constant keeps the margin above zero when both numbers are 0.
  return 1e-12 * (std::fabs(a) + std::fabs(b)) + 1e-300;
}

}  // namespace

// Collects three lists of pairs or triples headed by a row, sorts them, and flattens each into a
// plain array with an index of row starts. row() can then read what belongs to one row without
// searching.
std::string TrimCutter::prepare(const std::vector<double>& u, const std::vector<double>& v,
                                const TrimLoops& loops) {
  u_ = u;
  v_ = v;
  segments_.clear();
  loop_size_.clear();
  const std::string req = "NuPatch: ";
  for (const double x : u_)
    if (!(std::fabs(x) <= kMaxCoordinate)) return req + "a parameter is beyond 1e150";
  for (const double x : v_)
    if (!(std::fabs(x) <= kMaxCoordinate)) return req + "a parameter is beyond 1e150";
  std::size_t at = 0;
  for (std::size_t l = 0; l < loops.sizes.size(); ++l) {
    const std::size_t n = loops.sizes[l];
    loop_size_.push_back(static_cast<std::uint32_t>(n));
    for (std::size_t k = 0; k < n; ++k) {
      const double* a = &loops.uv[2 * (at + k)];
      // The modulus leads the last point back to the first. Loop and place in the loop are kept
      // with each segment, so that cut_cell() can tell which pieces follow one another.
      const double* b = &loops.uv[2 * (at + (k + 1) % n)];
      segments_.push_back({{a[0], a[1]},
                           {b[0], b[1]},
                           static_cast<std::uint32_t>(l),
                           static_cast<std::uint32_t>(k)});
    }
    at += n;
  }
  const int rows = static_cast<int>(v_.size()) - 1;
  // (row, column, segment) for every cell a segment may touch; the v of
  // each point of a loop on a vertical grid line or inside a row, by row;
  // the segments each row's band meets.
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> cells;
  std::vector<std::pair<std::uint32_t, double>> critical;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> bands;
  const std::string too_many = req + "its trim curves reach more than " +
                               std::to_string(kMaxTrimCells) + " cells of its grid";
  for (std::size_t s = 0; s < segments_.size(); ++s) {
    const Segment& g = segments_[s];
    const double ulo = std::min(g.a[0], g.b[0]), uhi = std::max(g.a[0], g.b[0]);
    const double vlo = std::min(g.a[1], g.b[1]), vhi = std::max(g.a[1], g.b[1]);
    const double su = slack(ulo, uhi), sv = slack(vlo, vhi);
    // A segment wholly above or below the grid can meet no row's ray, so it is dropped altogether.
    if (vhi + sv < v_.front() || vlo - sv > v_.back()) continue;
    const int r0 = first_cell(v_, vlo - sv), r1 = last_cell(v_, vhi + sv);
    for (int r = r0; r <= r1; ++r) bands.emplace_back(r, static_cast<std::uint32_t>(s));
    if (bands.size() > kMaxTrimCells) return too_many;
    // A loop's point inside a row's band.
    if (g.a[1] > v_.front() && g.a[1] < v_.back()) {
      // Each loop point is the start of exactly one segment, so looking at starts alone records it
      // once. A point on a line between rows goes to the upper one.
      const int r = last_cell(v_, g.a[1]);
      critical.emplace_back(r, g.a[1]);
    }
    // Past the grid's sides a segment reaches no cell, yet it has been entered in its bands: one
    // to the left still changes the parity of every cell in the row.
    if (uhi + su < u_.front() || ulo - su > u_.back()) continue;
    const int c0 = first_cell(u_, ulo - su), c1 = last_cell(u_, uhi + su);
    const double du = g.b[0] - g.a[0], dv = g.b[1] - g.a[1];
    // Where it crosses a vertical grid line inside the grid: a point of a
    // cell's border.
    for (int c = c0; du != 0 && c <= c1 + 1; ++c) {
      const double x = u_[static_cast<std::size_t>(c)];
      // Strict on both sides: the segment's ends are loop points, which are recorded as such.
      if (!(x > ulo && x < uhi)) continue;
      const double y = g.a[1] + (x - g.a[0]) / du * dv;
      if (y > v_.front() && y < v_.back()) critical.emplace_back(last_cell(v_, y), y);
    }
    for (int c = c0; c <= c1; ++c) {
      double lo = vlo, hi = vhi;
      // The part of the segment over this column gives the rows to enter. For (0, 0) to (2, 4) and
      // a column from 0.5 to 1, t runs from 0.25 to 0.5 and v from 1 to 2. A vertical segment
      // keeps its full range. The clamp stops the line from being followed past the segment's
      // ends.
      if (du != 0) {
        double t0 = (u_[static_cast<std::size_t>(c)] - g.a[0]) / du;
        double t1 = (u_[static_cast<std::size_t>(c) + 1] - g.a[0]) / du;
        if (t0 > t1) std::swap(t0, t1);
        t0 = std::clamp(t0, 0.0, 1.0);
        t1 = std::clamp(t1, 0.0, 1.0);
        lo = g.a[1] + t0 * dv;
        hi = g.a[1] + t1 * dv;
        if (lo > hi) std::swap(lo, hi);
      }
      const double e = slack(lo, hi);
      if (hi + e < v_.front() || lo - e > v_.back()) continue;
      const int r0c = first_cell(v_, lo - e), r1c = last_cell(v_, hi + e);
      for (int r = r0c; r <= r1c; ++r) cells.emplace_back(r, c, static_cast<std::uint32_t>(s));
      if (cells.size() > kMaxTrimCells) return too_many;
    }
  }
  // Sorting by row, then column, then segment lets row() read its cells' pairs in one pass from
  // left to right.
  std::sort(cells.begin(), cells.end());
  std::sort(critical.begin(), critical.end());
  std::sort(bands.begin(), bands.end());
  cell_first_.assign(static_cast<std::size_t>(rows) + 1, 0);
  cell_pairs_.clear();
  for (const auto& [r, c, s] : cells) {
    // Counted one place further on, so that the running sum below turns counts into starts: rows
    // with 2, 0 and 3 entries give 0 2 2 5, and row r owns the entries from [r] up to [r + 1].
    ++cell_first_[r + 1];
    cell_pairs_.emplace_back(c, s);
  }
  critical_first_.assign(static_cast<std::size_t>(rows) + 1, 0);
  critical_.clear();
  for (const auto& [r, y] : critical) {
    ++critical_first_[r + 1];
    critical_.push_back(y);
  }
  row_first_.assign(static_cast<std::size_t>(rows) + 1, 0);
  row_segments_.clear();
  for (const auto& [r, s] : bands) {
    ++row_first_[r + 1];
    row_segments_.push_back(s);
  }
  for (int r = 0; r < rows; ++r) {
    const auto k = static_cast<std::size_t>(r);
    cell_first_[k + 1] += cell_first_[k];
    critical_first_[k + 1] += critical_first_[k];
    row_first_[k + 1] += row_first_[k];
  }
  return {};
}

// Gives the kept cells of row j from left to right, and false when the tessellator fails on one of
// them. One horizontal ray serves the whole row: a cell is inside when an odd number of crossings
// lie left of its test point.
bool TrimCutter::row(int j, std::vector<TrimCell>& out) {
  out.clear();
  const auto r = static_cast<std::size_t>(j);
  const double y0 = v_[r], y1 = v_[r + 1];
  // The ray's height: amid the widest gap between the points of loops
  // inside the band, so that no point lies on it.
  double y = (y0 + y1) / 2;
  {
    double best = -1, prev = y0;
    // Runs one step past the recorded heights to take y1 as the last bound. For a band 0 to 1 with
    // heights 0.2 and 0.9 the gaps are 0.2, 0.7 and 0.1, so y is 0.55; with none it is the middle.
    for (std::size_t k = critical_first_[r]; k <= critical_first_[r + 1]; ++k) {
      const double next = k < critical_first_[r + 1] ? critical_[k] : y1;
      if (next - prev > best) {
        best = next - prev;
        y = prev + (next - prev) / 2;
      }
      prev = std::max(prev, next);
    }
  }
  crossings_.clear();
  for (std::size_t k = row_first_[r]; k < row_first_[r + 1]; ++k) {
    const Segment& g = segments_[row_segments_[k]];
    // Takes a segment only when its ends fall on different sides, which also leaves out horizontal
    // ones, so the division below never meets a zero.
    if ((g.a[1] < y) == (g.b[1] < y)) continue;
    crossings_.push_back(g.a[0] + (y - g.a[1]) * (g.b[0] - g.a[0]) / (g.b[1] - g.a[1]));
  }
  std::sort(crossings_.begin(), crossings_.end());
  const int cols = static_cast<int>(u_.size()) - 1;
  std::size_t pair = cell_first_[r];
  const std::size_t pairs_end = cell_first_[r + 1];
  std::vector<std::uint32_t> segs;
  TrimCell cell;
  for (int i = 0; i < cols; ++i) {
    const double x0 = u_[static_cast<std::size_t>(i)], x1 = u_[static_cast<std::size_t>(i) + 1];
    // The test point: amid the widest gap between crossings in the cell.
    const auto first = std::lower_bound(crossings_.begin(), crossings_.end(), x0);
    // Keeps the test point as far from the loops as the ray allows, so that rounding does not
    // change its side. In a cell 0 to 1 crossed at 0.5 both gaps are equal and the first wins: x =
    // 0.25.
    double x = (x0 + x1) / 2, best = -1, prev = x0;
    for (auto it = first;; ++it) {
      const bool end = it == crossings_.end() || *it > x1;
      const double next = end ? x1 : *it;
      if (next - prev > best) {
        best = next - prev;
        x = prev + (next - prev) / 2;
      }
      prev = std::max(prev, next);
      if (end) break;
    }
    // Crossings at 0.5 and 2.5 leave one to the left of x = 1.5, an odd number, so that point is
    // inside.
    const auto left =
        std::lower_bound(crossings_.begin(), crossings_.end(), x) - crossings_.begin();
    const bool odd = (left & 1) != 0;
    segs.clear();
    // `pair` only moves forward over the row, which works because the pairs are sorted by column
    // and each column is visited.
    while (pair < pairs_end && cell_pairs_[pair].first == static_cast<std::uint32_t>(i)) {
      segs.push_back(cell_pairs_[pair].second);
      ++pair;
    }
    cell.i = i;
    cell.uv.clear();
    cell.triangles.clear();
    cell.whole = false;
    // With no segment near, the whole cell lies on one side, so the test point speaks for all of
    // it. A whole cell carries no points or triangles of its own.
    if (segs.empty()) {
      if (!odd) continue;
      cell.whole = true;
      out.push_back(cell);
      continue;
    }
    // Segments are numbered loop by loop, so in this order each loop's segments stand together and
    // in the loop's direction, which the chains in cut_cell() rely on.
    std::sort(segs.begin(), segs.end());
    if (!cut_cell(i, j, segs.data(), segs.size(), x, y, odd, cell)) return false;
    if (!cell.triangles.empty()) out.push_back(cell);
  }
  return true;
}

// Cuts cell (i, j) by the segments that reach it. The loops' pieces inside
// the closed cell are joined into chains, each from one point of its border
// to another; the chains of a loop are then joined along the border,
// always counter-clockwise. Where a loop really went round the cell another
// way, every point inside the cell is wrong by the same number of turns:
// the count at the test point (x, y) against `odd`, the true one, says
// whether the cell's square must be added once more.
bool TrimCutter::cut_cell(int i, int j, const std::uint32_t* segs, std::size_t count, double x,
                          double y, bool odd, TrimCell& out) {
  const double x0 = u_[static_cast<std::size_t>(i)], x1 = u_[static_cast<std::size_t>(i) + 1];
  const double y0 = v_[static_cast<std::size_t>(j)], y1 = v_[static_cast<std::size_t>(j) + 1];
  const double w = x1 - x0, h = y1 - y0, perimeter = 2 * (w + h);
  struct Point {
    double u, v;
  };
  struct Clip {
    std::uint32_t loop, k;
    Point s, e;
    bool from_start, to_end;  // the clip begins at the segment's start, ends at its end
  };
  std::vector<Clip> clips;
  for (std::size_t n = 0; n < count; ++n) {
    const Segment& g = segments_[segs[n]];
    const double du = g.b[0] - g.a[0], dv = g.b[1] - g.a[1];
    // Liang-Barsky clipping: t0 and t1 shrink to the part inside the closed cell, borders in the
    // order left, right, bottom, top. For (-1, 0.5) to (1, 0.5) in the unit cell the left border
    // sets t0 = 0.5 and s0 = 0, while t1 stays 1 with s1 = -1, as the segment ends in the cell.
    double t0 = 0, t1 = 1;
    int s0 = -1, s1 = -1;  // the border that set t0, t1
    const double p[4] = {-du, du, -dv, dv};
    const double q[4] = {g.a[0] - x0, x1 - g.a[0], g.a[1] - y0, y1 - g.a[1]};
    bool in = true;
    for (int b = 0; b < 4 && in; ++b) {
      if (p[b] == 0) {
        if (q[b] < 0) in = false;
        continue;
      }
      const double t = q[b] / p[b];
      if (p[b] < 0) {
        if (t > t0) {
          t0 = t;
          s0 = b;
        }
      } else if (t < t1) {
        t1 = t;
        s1 = b;
      }
      if (t0 > t1) in = false;
    }
    if (!in) continue;
    const double border[4] = {x0, x1, y0, y1};
    auto at = [&](double t, int b, const double* end) {
      // An end no border cut is the loop's own point, unchanged, so that neighbouring clips meet
      // in equal numbers. A cut end gets the border's coordinate exactly, because the tests below
      // compare with ==.
      if (b < 0) return Point{end[0], end[1]};
      Point pt{g.a[0] + t * du, g.a[1] + t * dv};
      (b < 2 ? pt.u : pt.v) = border[b];
      pt.u = std::clamp(pt.u, x0, x1);
      pt.v = std::clamp(pt.v, y0, y1);
      return pt;
    };
    clips.push_back({g.loop, g.k, at(t0, s0, g.a), at(t1, s1, g.b), s0 < 0, s1 < 0});
  }
  // Chains, loop by loop (the clips come in loop order).
  struct Chain {
    std::uint32_t loop;
    std::vector<Point> points;
    bool closed = false;
  };
  std::vector<Chain> chains;
  auto add = [](std::vector<Point>& to, const Point& p) {
    if (to.empty() || to.back().u != p.u || to.back().v != p.v) to.push_back(p);
  };
  for (std::size_t a = 0; a < clips.size();) {
    std::size_t b = a;
    while (b < clips.size() && clips[b].loop == clips[a].loop) ++b;
    const std::size_t first_chain = chains.size();
    for (std::size_t k = a; k < b; ++k) {
      const Clip& c = clips[k];
      // A chain goes on only where the loop does not leave the cell: the segments follow one
      // another, and their shared point was clipped from neither.
      const bool joins = k > a && clips[k - 1].k + 1 == c.k && clips[k - 1].to_end && c.from_start;
      if (!joins) chains.push_back({c.loop, {}, false});
      add(chains.back().points, c.s);
      add(chains.back().points, c.e);
    }
    // The loop's last segment may lead into its first.
    const std::uint32_t m = loop_size_[clips[a].loop];
    if (clips[a].k == 0 && clips[a].from_start && clips[b - 1].k == m - 1 && clips[b - 1].to_end) {
      // One chain made of all m segments means the loop never leaves the cell, so it is a contour
      // already and needs no border.
      if (chains.size() - first_chain == 1 && b - a == m) {
        chains.back().closed = true;
        std::vector<Point>& pts = chains.back().points;
        if (pts.size() > 1 && pts.front().u == pts.back().u && pts.front().v == pts.back().v)
          pts.pop_back();
      } else if (chains.size() - first_chain > 1) {
        // The loop's numbering began in the middle of a passage through the cell. The last chain
        // is put in front of the first and takes its place: segments 8, 9 and 0, 1 of a loop of
        // ten become one chain 8, 9, 0, 1.
        Chain& last = chains.back();
        Chain& head = chains[first_chain];
        for (std::size_t q = 0; q < head.points.size(); ++q) add(last.points, head.points[q]);
        head.points = std::move(last.points);
        chains.pop_back();
      }
    }
    a = b;
  }
  // Where a point lies along the border, counter-clockwise from (x0, y0);
  // a chain's end not quite on it is put there.
  auto on_border = [&](Point& p) {
    // Distances to the bottom, right, top and left sides; the point moves to the nearest, so that
    // position() can place it.
    const double d[4] = {p.v - y0, x1 - p.u, y1 - p.v, p.u - x0};
    int best = 0;
    for (int b = 1; b < 4; ++b)
      if (d[b] < d[best]) best = b;
    if (d[best] != 0) {
      if (best == 0) p.v = y0;
      if (best == 1) p.u = x1;
      if (best == 2) p.v = y1;
      if (best == 3) p.u = x0;
    }
  };
  auto position = [&](const Point& p) {
    // In a unit cell (0.25, 0) is at 0.25, (1, 0.5) at 1.5, (0.5, 1) at 2.5 and (0, 0.5) at 3.5.
    // The order of the tests settles the corners: (x0, y0) is 0, not the full perimeter.
    if (p.v == y0) return p.u - x0;
    if (p.u == x1) return w + (p.v - y0);
    if (p.v == y1) return w + h + (x1 - p.u);
    return 2 * w + h + (y1 - p.v);
  };
  auto is_border = [&](const Point& p) { return p.u == x0 || p.u == x1 || p.v == y0 || p.v == y1; };
  // Besides the corners it collects the chains' points on the border, so that a contour following
  // the border gets a vertex wherever another one touches it.
  std::vector<std::pair<double, Point>> border = {
      {0, {x0, y0}}, {w, {x1, y0}}, {w + h, {x1, y1}}, {2 * w + h, {x0, y1}}};
  for (Chain& c : chains) {
    if (c.closed) {
      for (const Point& p : c.points)
        if (is_border(p)) border.emplace_back(position(p), p);
      continue;
    }
    on_border(c.points.front());
    on_border(c.points.back());
    for (const Point& p : c.points)
      if (is_border(p)) border.emplace_back(position(p), p);
  }
  std::sort(border.begin(), border.end(), [](const auto& a, const auto& b) {
    // Different points can round to the same position; ordering those by coordinates brings equal
    // points side by side, which std::unique needs.
    return a.first < b.first || (a.first == b.first && std::tie(a.second.u, a.second.v) <
                                                           std::tie(b.second.u, b.second.v));
  });
  border.erase(std::unique(border.begin(), border.end(),
                           [](const auto& a, const auto& b) {
                             return a.second.u == b.second.u && a.second.v == b.second.v;
                           }),
               border.end());
  // The border's points after `from` up to `to`, counter-clockwise, both
  // left out: none when they are one.
  auto along = [&](const Point& from, const Point& to, std::vector<Point>& pts) {
    const double a = position(from), b = position(to);
    // A negative span means the walk passes the corner (x0, y0). In a unit cell, from 3.5 to 0.5
    // gives -3 + 4 = 1, and that corner, at distance 0.5, is added.
    double span = b - a;
    if (span < 0) span += perimeter;
    if (from.u == to.u && from.v == to.v) return;
    std::size_t k = 0;
    while (k < border.size() && border[k].first <= a) ++k;
    for (std::size_t n = 0; n < border.size(); ++n) {
      const auto& [s, p] = border[(k + n) % border.size()];
      double d = s - a;
      if (d < 0) d += perimeter;
      if (d <= 0 || d >= span) {
        if (d >= span) break;
        continue;
      }
      pts.push_back(p);
    }
  };
  // The contours.
  std::vector<std::vector<Point>> contours;
  for (std::size_t a = 0; a < chains.size();) {
    if (chains[a].closed) {
      contours.push_back(chains[a].points);
      ++a;
      continue;
    }
    std::size_t b = a;
    while (b < chains.size() && chains[b].loop == chains[a].loop && !chains[b].closed) ++b;
    std::vector<Point> pts;
    for (std::size_t k = a; k < b; ++k) {
      for (const Point& p : chains[k].points) add(pts, p);
      // The last chain leads back to the first, and a lone chain to its own start, so the result
      // is a closed contour.
      const Point& next = chains[k + 1 < b ? k + 1 : a].points.front();
      along(chains[k].points.back(), next, pts);
    }
    if (pts.size() > 1 && pts.front().u == pts.back().u && pts.front().v == pts.back().v)
      pts.pop_back();
    contours.push_back(std::move(pts));
    a = b;
  }
  // The parity the contours give the test point, against the true one.
  bool parity = false;
  for (const auto& c : contours) {
    for (std::size_t k = 0; k < c.size(); ++k) {
      const Point& a = c[k];
      const Point& b = c[(k + 1) % c.size()];
      // The same one-sided test as in row(), so both counts treat a point at the ray's height
      // alike.
      if ((a.v < y) == (b.v < y)) continue;
      if (a.u + (y - a.v) * (b.u - a.u) / (b.v - a.v) < x) parity = !parity;
    }
  }
  if (parity != odd) {
    // One more contour around the cell flips the parity of every point inside. When no segment
    // really entered the cell there are no contours, and an inside cell comes from this square
    // alone. It takes all the border's points, to share vertices with the other contours.
    std::vector<Point> square;
    for (const auto& [s, p] : border) square.push_back(p);
    contours.push_back(std::move(square));
  }
  coords_.clear();
  loops_.clear();
  for (const auto& c : contours) {
    for (const Point& p : c) coords_.insert(coords_.end(), {p.u, p.v, 0});
    loops_.push_back(c.size());
  }
  const std::size_t n = coords_.size() / 3;
  if (!tess_.run(coords_.data(), n, loops_, tris_, extra_)) return false;
  out.uv.clear();
  // The contours' points come first and the tessellator's added points after them, matching the
  // numbers in the triangles: with 6 given points, the first added one is 6.
  for (std::size_t k = 0; k < n; ++k)
    out.uv.insert(out.uv.end(), {coords_[3 * k], coords_[3 * k + 1]});
  for (std::size_t k = 0; k + 2 < extra_.size(); k += 3)
    out.uv.insert(out.uv.end(), {extra_[k], extra_[k + 1]});
  // GLU turns its triangles by the normal it finds: all one way.
  double area = 0;
  auto twice_area = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    const double* p = &out.uv[2 * a];
    const double* q = &out.uv[2 * b];
    const double* s = &out.uv[2 * c];
    return (q[0] - p[0]) * (s[1] - p[1]) - (q[1] - p[1]) * (s[0] - p[0]);
  };
  for (std::size_t t = 0; t + 2 < tris_.size(); t += 3)
    area += twice_area(tris_[t], tris_[t + 1], tris_[t + 2]);
  for (std::size_t t = 0; t + 2 < tris_.size(); t += 3) {
    // The sum of the signed areas decides for all triangles together, so a sliver whose own area
    // rounds to the wrong sign is not turned alone. The result is counter-clockwise in (u, v),
    // like the grid rule's triangles.
    if (area < 0) std::swap(tris_[t + 1], tris_[t + 2]);
    out.triangles.insert(out.triangles.end(), {tris_[t], tris_[t + 1], tris_[t + 2]});
  }
  return true;
}

}  // namespace trisplit::rib
