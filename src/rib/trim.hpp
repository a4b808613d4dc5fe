// Trim curves: TrimCurve's loops evaluated into closed polylines in the
// (u, v) domain of the NuPatches that follow, and a NuPatch's grid of
// parameters cut by them, all in parameter space. The surface keeps what
// lies inside an odd number of loops.
#ifndef TRISPLIT_RIB_TRIM_HPP
#define TRISPLIT_RIB_TRIM_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rib/geometry.hpp"

namespace trisplit::rib {

// Closed loops of (u, v) points, each loop's last point joined to its first.
struct TrimLoops {
  std::vector<double> uv;          // 2 numbers a point, loop after loop
  std::vector<std::size_t> sizes;  // points of each loop
};

// TrimCurve [ncurves] [order] [knot] [min] [max] [n] [u] [v] [w], as numbers.
struct TrimCurveInput {
  std::vector<double> ncurves, order, knot, min, max, n, u, v, w;
};

// The most points the loops of one TrimCurve may have in all.
constexpr std::size_t kMaxTrimPoints = std::size_t{1} << 20;

// Evaluates each curve over [min, max] (within its knots) at `detail` points
// a knot span (one for order 2: its spans are straight), each point (u/w,
// v/w), and joins each loop's curves in order; a point repeating the one
// before, or the loop's first, is dropped. Loops of fewer than 3 points
// enclose nothing and are left out. "" or the problem, beginning
// "TrimCurve: ": counts that do not fit, an order below 2 or above 32, fewer
// points than the order, knots that decrease, numbers that are not finite, a
// weight of 0, more than kMaxTrimPoints points, loops of more than 64 points
// that cross or run along each other more than 2,000 times.
std::string trim_loops(const TrimCurveInput& in, int detail, TrimLoops& out);

// What one cell of a trimmed grid keeps.
struct TrimCell {
  int i = 0;           // its column
  bool whole = false;  // all of it: the grid rule's two triangles
  // Otherwise its pieces: points (u, v), and triangles, 3 indices into them
  // each, turning counter-clockwise in (u, v) as the grid rule's do. A point
  // on the cell's border has, bit for bit, the coordinates the neighbouring
  // cell gives it; a grid point is given as its own (U[i], V[j]).
  std::vector<double> uv;
  std::vector<std::uint32_t> triangles;
};

// Cuts a grid of parameters by loops: cells no loop reaches are kept whole
// or left out by the number of loops around them; the others are cut by
// GLU's tessellator, the cell's square and the loops within it, under the
// odd winding rule.
class TrimCutter {
 public:
  // `u` and `v`: the grid's parameters, increasing (cells + 1 of each). ""
  // or the problem: coordinates beyond GLU's range, or loops that reach more
  // than kMaxTrimCells cells.
  std::string prepare(const std::vector<double>& u, const std::vector<double>& v,
                      const TrimLoops& loops);
  // The cells of row j (0 to rows - 1) that keep anything, by column. False
  // when the tessellator fails on a cell (out of memory).
  bool row(int j, std::vector<TrimCell>& out);

  // The most cells and segments of loops met in them that a cut may hold.
  static constexpr std::size_t kMaxTrimCells = std::size_t{1} << 22;

 private:
  struct Segment {
    double a[2], b[2];
    std::uint32_t loop, k;  // segment k of the loop: point k to point k + 1
  };
  bool cut_cell(int i, int j, const std::uint32_t* segs, std::size_t count, double x, double y,
                bool odd, TrimCell& out);

  std::vector<double> u_, v_;
  std::vector<Segment> segments_;
  std::vector<std::uint32_t> loop_size_;
  // The segments reaching each cell (row-major), and each row's band.
  std::vector<std::uint64_t> cell_first_;                            // by row: into cell_pairs_
  std::vector<std::pair<std::uint32_t, std::uint32_t>> cell_pairs_;  // (column, segment)
  std::vector<std::uint64_t> row_first_;                             // into row_segments_
  std::vector<std::uint32_t> row_segments_;
  std::vector<double> critical_;  // the v of points on vertical grid lines, by row
  std::vector<std::uint64_t> critical_first_;
  Tessellator tess_;
  // Scratch.
  std::vector<double> crossings_, coords_, extra_;
  std::vector<std::size_t> loops_;
  std::vector<std::uint32_t> tris_;
};

}  // namespace trisplit::rib

#endif
