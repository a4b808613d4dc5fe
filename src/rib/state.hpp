// The graphics state: what attribute blocks save and restore (colour,
// transformation, orientation, the surface bases), the block stack, named
// coordinate systems and the camera, and the requests that change them.
#ifndef TRISPLIT_RIB_STATE_HPP
#define TRISPLIT_RIB_STATE_HPP

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "rib/geometry.hpp"
#include "rib/requests.hpp"
#include "rib/surfaces.hpp"
#include "scene/camera.hpp"

namespace trisplit::rib {

// The determinant of the whole 4 by 4 matrix: its sign says whether the
// transformation keeps handedness.
double determinant(const Matrix& m);

// A label followed by kSlack bytes, so it can be copied with copy_text.
std::string padded(std::string label);

// What Surface and Bxdf say of how surfaces look, for the mesh formats'
// materials.
struct Shading {
  std::uint64_t serial = 0;  // tells shadings apart, as instances inherit them
  std::string shader;
  bool has_colour = false;  // the shader's own colour stands for the colour
  double colour[3] = {1, 1, 1};
  double metallic = 0;
  double roughness = 1;
  bool unlit = false;
  double emission[3] = {0, 0, 0};
};

// A named object: the attribute block that Attribute "identifier" "name"
// names, and what it holds.
struct ObjectName {
  std::uint64_t id;  // each naming its own, whatever the name
  std::string name;
  std::shared_ptr<const ObjectName> parent;  // the block it is named in, or null
  std::size_t depth;                         // of the block that named it
};

// The graphics state that attribute blocks save and restore.
struct Attributes {
  std::string colour = padded("T1_1_1\r\n");  // the renderer's default white, padded
  Matrix ctm = Matrix::identity();
  bool identity = true;   // ctm is exactly the identity: point texts are kept
  bool mirrored = false;  // det(ctm) < 0: the transformation flips handedness
  // The current orientation differs from the current coordinate system's
  // handedness. Transformations flip both together, so they never change it.
  bool inside_out = false;
  Basis ubasis = bezier_basis();
  Basis vbasis = bezier_basis();
  // The loops of the TrimCurve in force, or null.
  std::shared_ptr<const TrimLoops> trim;
  // TextureCoordinates: (s, t) at (u, v) = (0, 0), (1, 0), (0, 1), (1, 1).
  double st_map[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  // How surfaces look: the shader (null: none given), Opacity, Sides; and
  // the innermost named object (null: none).
  std::shared_ptr<const Shading> shading;
  double opacity[3] = {1, 1, 1};
  bool two_sided = true;
  std::shared_ptr<const ObjectName> object;
};

enum class BlockKind { attribute, transform, world, frame, object };

// How deep blocks may nest. Real scenes nest a few dozen deep, and each open
// block keeps a copy of the attributes (about 600 bytes): the bound keeps
// archives that read each other from holding millions of them.
constexpr std::size_t kMaxBlockDepth = 10000;

const char* block_name(BlockKind kind);

struct Block {
  BlockKind kind = BlockKind::attribute;
  Attributes saved;
  Origin origin;
};

// The open blocks, innermost last. A block closed keeps its storage for the
// next one opened at its depth, whose attributes are then copied into it
// without allocating: real scenes open a block for every object.
class BlockStack {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Block& back() { return items_[size_ - 1]; }
  const Block& back() const { return items_[size_ - 1]; }
  Block& operator[](std::size_t i) { return items_[i]; }
  const Block& operator[](std::size_t i) const { return items_[i]; }
  void push(BlockKind kind, const Attributes& saved, const Origin& origin) {
    if (size_ == items_.size()) items_.emplace_back();
    Block& b = items_[size_++];
    b.kind = kind;
    b.saved = saved;
    b.origin = origin;
  }
  void pop_back() { --size_; }
  const Block* begin() const { return items_.data(); }
  const Block* end() const { return items_.data() + size_; }
  // Closes blocks down to `n` open.
  void shrink_to(std::size_t n) { size_ = std::min(size_, n); }

 private:
  std::vector<Block> items_;  // [0, size_) open
  std::size_t size_ = 0;
};

class GraphicsState {
 public:
  explicit GraphicsState(Problems& problems) : problems_(problems) {}

  Attributes attr;
  BlockStack blocks;
  std::unordered_map<std::string, Matrix> coord_systems;
  // Camera space to world space, from the last WorldBegin.
  Matrix camera = Matrix::identity();
  // What the options say of the camera, and at a WorldBegin the transformation
  // from world space to camera space. Options belong to a frame: FrameEnd
  // gives back those in force at its FrameBegin.
  Camera view;

  void set_ctm(const Matrix& m) {
    attr.ctm = m;
    attr.identity = m.is_identity();
    attr.mirrored = !attr.identity && determinant(m) < 0;
  }
  // RIB concatenates on the object side: the new transformation acts first.
  void concat(const Matrix& m) { set_ctm(rib::concat(m, attr.ctm)); }

  // Opens a block. Past kMaxBlockDepth it is a problem and opens nothing,
  // and the end that closes it closes nothing either; false then. An object
  // block, which never nests, is always opened.
  bool push_block(const Request& r, BlockKind kind);
  // Whether the innermost block is of `kind`; a problem otherwise.
  bool pop_block(const Request& r, BlockKind kind);
  // Drops the innermost block, restoring what it saved.
  void restore();
  // The end of the scene: a problem at each block still open, outermost
  // first, from blocks[from] up to the first object block (whose problem is
  // the definition's); returns the index after that block, or blocks.size().
  std::size_t report_open_blocks(std::size_t from);

  // The requests.
  void color(const Request& r);
  void identity(const Request& r);
  void transform(const Request& r);
  void concat_transform(const Request& r);
  void translate(const Request& r);
  void rotate(const Request& r);
  void scale(const Request& r);
  void skew(const Request& r);
  void transform_begin(const Request& r);
  void transform_end(const Request& r);
  void attribute_begin(const Request& r);
  void attribute_end(const Request& r);
  // False when the block was not opened.
  bool world_begin(const Request& r);
  void world_end(const Request& r);
  // True when the request opens or closes a frame at the top, not one
  // nested in another; `number` is its number.
  bool frame_begin(const Request& r, std::int64_t& number);
  bool frame_end(const Request& r);
  void coordinate_system(const Request& r);
  void coord_sys_transform(const Request& r);
  void orientation(const Request& r);
  void reverse_orientation(const Request& r);
  void projection(const Request& r);
  void format(const Request& r);
  void screen_window(const Request& r);
  void frame_aspect_ratio(const Request& r);
  void clipping(const Request& r);

 private:
  bool matrix16(const Request& r, Matrix& m);

  // An end that closes a block opened past kMaxBlockDepth: it closes nothing.
  bool closes_refused();

  // The options saved by each open frame, with the depth of its block.
  std::vector<std::pair<std::size_t, Camera>> frame_views_;
  // Blocks opened past kMaxBlockDepth and not yet closed.
  std::size_t refused_ = 0;

  Problems& problems_;
};

}  // namespace trisplit::rib

#endif
