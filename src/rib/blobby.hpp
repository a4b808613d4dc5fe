// Blobby: implicit surfaces of RIB, their code array compiled into a field
// and the field polygonized by marching cubes, in object space. Placing the
// points and writing the triangles is the reader's work.
//
// The field of an ellipsoid leaf at p is (1 - r^2)^3 for r^2 < 1, else 0, r
// the distance from the origin of p mapped by the inverse of the leaf's
// matrix; a segment leaf's r is the distance to its segment in the matrix's
// space over its radius. The surface is where the field is 27/64 (a lone
// ellipsoid's surface lies at half its radius); the inside is where the field
// is larger.
#ifndef TRISPLIT_RIB_BLOBBY_HPP
#define TRISPLIT_RIB_BLOBBY_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rib/surfaces.hpp"

namespace trisplit::rib {

constexpr double kBlobbyThreshold = 27.0 / 64.0;

// The request's arguments: `Blobby nleaf [code] [floats] [strings]`.
struct BlobbyInput {
  std::int64_t nleaf = 0;
  const double* code = nullptr;  // the code array's numbers, as numbers
  std::size_t code_count = 0;
  const double* floats = nullptr;
  std::size_t float_count = 0;
  std::size_t string_count = 0;  // strings are only indexed, never read
  // "Cs": constant and uniform 1 colour, varying and vertex one a leaf.
  SurfaceColours cs;
};

// What a Blobby holds that is not evaluated here, for the closing note.
struct BlobbyCounts {
  std::size_t planes = 0;    // repelling planes (1003): they need a depth map
  std::size_t left_out = 0;  // plugin (1004) and renderers' own (9000 on) leaves
};

class Blobby {
 public:
  // Reads and checks the code array: "" or the problem (beginning
  // "Blobby: "), before anything is evaluated. Codes: leaves 1000 f (a
  // constant), 1001 f (an ellipsoid, 16 floats), 1002 f (a segment, 23
  // floats), 1003 s f (a repelling plane), 1004 with five operands (a
  // plugin's field), and from 9000 on a code, a count n and n operands (a
  // renderer's own): the last three are leaves of value 0, counted.
  // Operators over earlier instructions' results, numbered from 0 in order
  // (leaves too): 0 n i... add, 1 n i... multiply, 2 n i... maximum, 3 n i...
  // minimum, 4 a b subtract, 5 a b divide (0 where b is 0), 6 a negate, 7 a
  // identity. The last instruction's value is the field; without operators
  // the leaves are added.
  std::string compile(const BlobbyInput& in, BlobbyCounts& counts);

  // The box holding the whole surface, that of the leaves' unit balls whose
  // field can raise the total; false when there is none (nothing to draw).
  bool bounds(double lo[3], double hi[3]) const;

  // The field at a point.
  double field(const double p[3]) const;

  // Polygonizes the surface by marching cubes: a grid over bounds(),
  // max(detail, 8) cells along its longest side (fewer when the leaves'
  // balls would cover more than about 3e9 grid points in all; see README),
  // each surface point found by root finding along its grid edge, bracketed
  // to 0.9 / max(detail, 8) of a cell, and put on the grid point itself when
  // within half that of it (within a cell's size / detail of the surface
  // either way), so that the cells around a grid point the
  // surface passes through make no sliver. Triangles face outside (down the
  // field's gradient); the grid's outer points count as outside, so the
  // surface is closed. Points come in pieces of about `piece_points` points,
  // each its own primitive (its point numbers start over), in slabs of the
  // grid along z; a point two pieces share has the same coordinates in both.
  // Colours: constant and uniform "Cs" as the piece's `uniform` (0), else the
  // leaves' colours weighted by their field values at each point. `stop` is
  // asked after every slab; true ends the polygonizing there.
  void polygonize(int detail, const PieceSink& emit, const std::function<bool()>& stop,
                  std::size_t piece_points = std::size_t{1} << 16) const;

  // The grid polygonize() uses at `detail`: cells along x, y, z and their
  // size.
  void grid(int detail, int cells[3], double& size) const;

 private:
  struct Leaf {
    enum class Kind : unsigned char { constant, ellipsoid, segment, zero } kind = Kind::zero;
    std::size_t instruction = 0;
    double value = 0;  // a constant's
    double inv[12] =
        {};  // q = p inv: q_j = p_0 inv[j] + p_1 inv[3 + j] + p_2 inv[6 + j] + inv[9 + j]
    double a[3] = {}, ab[3] = {};   // a segment's start and its end - start, matrix space
    double ab2inv = 0;              // 1 / |ab|^2, 0 for a segment of no length
    double r2inv = 1;               // 1 / radius^2
    double lo[3] = {}, hi[3] = {};  // box of its ball, object space
    double weight = 0;              // its coefficient in a linear program
    bool used = false;              // its field can change the surface
  };
  struct Instr {
    int op = 0;               // kLeaf or the operator code
    std::uint32_t first = 0;  // leaf index, or first operand in args_
    std::uint32_t count = 0;
  };

  double leaf_value(const Leaf& leaf, const double p[3]) const;
  // The bucket holding p; false outside them all.
  bool bucket(const double p[3], std::size_t& b) const;
  double run(const std::vector<double>& leaf_values) const;

  std::vector<Leaf> leaves_;
  std::vector<Instr> code_;
  std::vector<std::uint32_t> args_;
  bool linear_ = true;
  bool operators_ = false;
  double constant_ = 0;  // a linear program's constant part
  SurfaceColours cs_;
  std::vector<double> colours_;
  double lo_[3] = {}, hi_[3] = {};  // the box
  bool empty_ = true;
  // Leaves in use, by bucket of a coarse grid over them all, for the field
  // at a point.
  double blo_[3] = {}, bhi_[3] = {};
  int buckets_[3] = {0, 0, 0};
  double bucket_size_[3] = {1, 1, 1};
  std::vector<std::uint32_t> bucket_first_;  // prefix sums into bucket_leaves_
  std::vector<std::uint32_t> bucket_leaves_;
  std::vector<std::uint32_t> constants_;  // constant leaves in use
};

// The marching cubes case table, for the tests: corners numbered x + 2y + 4z
// (bit c of `inside` for corner c), edges 0 to 3 along x at (y, z) = (0, 0),
// (1, 0), (0, 1), (1, 1), 4 to 7 along y at (x, z) likewise, 8 to 11 along z
// at (x, y). The triangles (3 edges each, -1 after the last) of a cube whose
// corners `inside` are inside, facing outside.
const std::int8_t* marching_cubes_case(unsigned inside);

}  // namespace trisplit::rib

#endif
