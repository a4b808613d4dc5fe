// Geometry for the RIB reader: transformations, the text of computed
// numbers, and the triangulation of general polygons.
#ifndef TRISPLIT_RIB_GEOMETRY_HPP
#define TRISPLIT_RIB_GEOMETRY_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

namespace trisplit::rib {

// RIB's conventions: a point is a row vector and p' = p M; the 16 numbers are
// row by row, so a translation sits in m[12], m[13], m[14].
struct Matrix {
  double m[16];
  static Matrix identity();
  // Exactly the identity, number for number.
  bool is_identity() const;
};

// The transformation that applies `first`, then `second`: first * second.
Matrix concat(const Matrix& first, const Matrix& second);
Matrix translation(double dx, double dy, double dz);
Matrix scaling(double sx, double sy, double sz);
// A turn of `degrees` about the axis (dx, dy, dz), counter-clockwise looking
// down the axis towards the origin: Rotate 90 0 0 1 takes (1,0,0) to (0,1,0).
// False for a zero axis.
bool rotation(double degrees, double dx, double dy, double dz, Matrix& out);
// RIB's Skew: shifts points along (dx2, dy2, dz2) so that the vector
// (dx1, dy1, dz1) turns by `degrees` towards it. False where no such skew
// exists (a zero or parallel axis, an angle at or beyond the one between them).
bool skew(double degrees, const double d1[3], const double d2[3], Matrix& out);
// False when `m` cannot be inverted.
bool invert(const Matrix& m, Matrix& out);

// p M for the point (x, y, z, w); writes x'/w', y'/w', z'/w'. False when the
// result is not finite (w' = 0 included).
bool transform(const Matrix& m, const double in[4], double out[3]);

// Sine and cosine of an angle in degrees, exact at every multiple of 90.
void sin_cos_degrees(double degrees, double& s, double& c);

// The shortest text that reads back as the same 32-bit float as `v` (rounded
// to nearest); -0 is written "-0". Returns its length; `out` needs 24 bytes,
// and those past the text's NUL may be written over.
std::size_t format_number(double v, char* out);

// How many times the edges of `loops` (3 numbers a point in `xyz`, each loop
// closed) cross each other, seen on the plane across the largest component
// of their normal; edges that only touch, at a corner or along a line, do not
// count. Exact up to `stop`: counting stops once the count passes it, giving
// stop + 1. The coordinates are first rounded to whole multiples of a power
// of two, 2^-61 of the largest (no coordinate within 2^-8 of the largest in
// size moves); every test after that is exact. A sweep: time grows as
// (n + k) log n in the corners n and the crossings k counted, memory as n.
// GLU's sweep slows with the square of the crossings.
std::uint64_t count_crossings(const double* xyz, const std::vector<std::size_t>& loops,
                              std::uint64_t stop);

// Crossings as count_crossings counts them, and pairs of edges along one
// line that share more than a point: GLU slows with the square of either.
struct Tangles {
  std::uint64_t crossings = 0;
  std::uint64_t overlaps = 0;
};
// Counting stops once crossings + overlaps passes `stop`. Time grows as
// (n + k) log n, k the crossings and overlaps counted.
Tangles count_tangles(const double* xyz, const std::vector<std::size_t>& loops, std::uint64_t stop);

// Cuts a face whose edges cross (3 numbers a point in `xyz`, `count` points,
// `loops` as for Tessellator::run) by the odd winding rule, without GLU: the
// triangles and the crossing points as Tessellator::run gives them, the
// triangles turning as GLU's do. Takes only faces whose edges do cross, each
// crossing of exactly two edges away from every corner and other crossing,
// no edge touching or along another, all loops joined by crossings, and
// every region that is drawn convex; false, nothing written, for any other
// face. Time grows as (n + k) log n, n the corners and k the crossings.
bool cut_at_crossings(const double* xyz, std::size_t count, const std::vector<std::size_t>& loops,
                      std::vector<std::uint32_t>& triangles, std::vector<double>& extra);

// The most corners a general polygon's face may have: GLU's sweep keeps its
// active edges in a list, and its time grows with the corners times the edges
// across the sweep, more with coincident or touching loops. At this size the
// worst shapes measured (a comb, loops touching at one corner, a comb beside
// 2000 crossings) take GLU 0.2 to 0.4 s; at twice the size over a second
// (trisplit_faces_bench).
constexpr std::size_t kMaxFaceCorners = 4096;

// Drops the loops that repeat another loop of the face: the same points, by
// coordinates, in the same cyclic order from any start, forwards or
// backwards. Under the odd winding rule two such loops cancel, so they go in
// pairs: of three alike one stays (the first). `xyz` (3 numbers a corner),
// `loops` (corners a loop) and `corner_map` (anything kept per corner, one
// entry a corner) lose the dropped loops' corners, the rest keeping their
// order. Returns the number of loops dropped; with a coordinate that is not
// finite, none.
std::size_t cancel_repeated_loops(std::vector<double>& xyz, std::vector<std::size_t>& loops,
                                  std::vector<std::size_t>& corner_map);

// Triangulates one planar polygon given as loops of points: the first loop is
// the outline, the others holes; concave outlines allowed. Every corner of the
// triangles is a point of the loops, except where edges cross: such points are
// appended to `extra` (3 numbers each) and numbered from `count` on. A polygon
// of zero area gives no triangle. Reusable across calls.
class Tessellator {
 public:
  Tessellator();
  ~Tessellator();
  Tessellator(const Tessellator&) = delete;
  Tessellator& operator=(const Tessellator&) = delete;

  // `xyz`: 3 numbers for each of `count` points; `loops`: how many points each
  // loop takes, in order. Writes the triangles to `triangles` as triples of
  // point numbers. False when the tessellator fails (out of memory, say).
  bool run(const double* xyz, std::size_t count, const std::vector<std::size_t>& loops,
           std::vector<std::uint32_t>& triangles, std::vector<double>& extra);

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace trisplit::rib

#endif
