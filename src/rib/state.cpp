/*
 * Carries out the requests that change colour, transformation, orientation, blocks, coordinate
 * systems and camera options. Arguments are checked before anything is stored, so a refused
 * request reports a problem and leaves attributes and camera options as they were. Each change of
 * transformation goes through set_ctm, directly or by concat, which keeps the identity and
 * mirrored flags in step with the matrix. A begin request pushes a copy of the attributes; its end
 * request first asks closes_refused, then pop_block, and only then takes back what was saved.
 * Camera options live outside the attributes, so frames save and restore them separately.
 */
#include "rib/state.hpp"

#include <algorithm>
#include <cmath>

namespace trisplit::rib {

// Only the sign matters to the callers here: set_ctm and orientation test for a value below 0.
// With -1, 1, 1, 1 on the diagonal and zeros elsewhere, s0 is -1 and c5 is 1, so the result is -1:
// handedness flips.
double determinant(const Matrix& m) {
  const double* a = m.m;
  // Expansion by the 2 by 2 minors of the first two rows and the last two.
  const double s0 = a[0] * a[5] - a[1] * a[4];
  const double s1 = a[0] * a[6] - a[2] * a[4];
  const double s2 = a[0] * a[7] - a[3] * a[4];
  const double s3 = a[1] * a[6] - a[2] * a[5];
  const double s4 = a[1] * a[7] - a[3] * a[5];
  const double s5 = a[2] * a[7] - a[3] * a[6];
  const double c5 = a[10] * a[15] - a[11] * a[14];
  const double c4 = a[9] * a[15] - a[11] * a[13];
  const double c3 = a[9] * a[14] - a[10] * a[13];
  const double c2 = a[8] * a[15] - a[11] * a[12];
  const double c1 = a[8] * a[14] - a[10] * a[12];
  const double c0 = a[8] * a[13] - a[9] * a[12];
  return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
}

// The zero bytes become part of the string, so size() counts them too. GraphicsState::color builds
// its labels with the same tail.
std::string padded(std::string label) {
  label.append(kSlack, '\0');
  return label;
}

const char* block_name(BlockKind kind) {
  switch (kind) {
    case BlockKind::attribute:
      return "Attribute";
    case BlockKind::transform:
      return "Transform";
    case BlockKind::world:
      return "World";
    case BlockKind::frame:
      return "Frame";
    case BlockKind::object:
      return "Object";
  }
  // Reached only by a value outside the enumerators. Without a default case, compilers can warn
  // when a new kind is not handled above.
  return "";
}

bool GraphicsState::push_block(const Request& r, BlockKind kind) {
  // With 10000 blocks open the next one is refused and only counted, so that its end can be
  // matched later by closes_refused.
  if (blocks.size() >= kMaxBlockDepth && kind != BlockKind::object) {
    ++refused_;
    problems_.problem(r, r.name + ": blocks nested deeper than " + std::to_string(kMaxBlockDepth));
    return false;
  }
  blocks.push(kind, attr, {r.file, r.at});
  return true;
}

// Must run before pop_block in every end request: while refused blocks remain they are the
// innermost, and their ends must not touch the real ones. Ends are matched by count, not by kind.
// After two refused begins, the next two ends take the count from 2 to 0 and the third closes a
// real block.
bool GraphicsState::closes_refused() {
  if (refused_ == 0) return false;
  --refused_;
  return true;
}

// Closes nothing; it only reports. For attribute, object, transform and from = 0 it reports the
// attribute block and returns 2; called again with 2 it reports the transform block and returns 3,
// the size, which tells the caller to stop.
std::size_t GraphicsState::report_open_blocks(std::size_t from) {
  for (; from < blocks.size(); ++from) {
    const Block& b = blocks[from];
    if (b.kind == BlockKind::object) return from + 1;
    const std::string name = block_name(b.kind);
    problems_.problem_at(*b.origin.file, b.origin.at, name + "Begin without " + name + "End");
  }
  return from;
}

// Only checks, despite its name: the caller removes the block, by restore or blocks.pop_back,
// after using what it saved. On a mismatch every block stays open.
bool GraphicsState::pop_block(const Request& r, BlockKind kind) {
  if (blocks.empty() || blocks.back().kind != kind) {
    problems_.problem(r, r.name + " without " + block_name(kind) + "Begin" +
                             (blocks.empty() ? std::string()
                                             : std::string(" (the innermost block is ") +
                                                   block_name(blocks.back().kind) + "Begin)"));
    return false;
  }
  return true;
}

// Needs an open block. The attributes are copied rather than moved out, so the closed block keeps
// its storage for the next push, and the copy comes before the pop because back() then means
// another block.
void GraphicsState::restore() {
  attr = blocks.back().saved;
  blocks.pop_back();
}

// ---- colour and transformations ---------------------------------------------

void GraphicsState::color(const Request& r) {
  // The three numbers, bare or bracketed, are the request's first three.
  std::size_t count = 0;
  for (const Arg& a : r.args) {
    // Counting stops at the first argument that is not numeric; numbers after it do not count.
    if (a.kind != Arg::Kind::number && a.kind != Arg::Kind::numbers) break;
    count += a.count;
  }
  if (count != 3) {
    problems_.problem(r, "Color needs 3 numbers, got " + std::to_string(count));
    return;
  }
  std::string& label = attr.colour;
  // Rebuilt in place from the numbers' text, not their values: texts 1, 0.5 and 0 give T1_0o5_0,
  // then the line end and the zero bytes. Equal colours written differently, such as 1 and 1.0,
  // therefore get different labels.
  label.assign(1, 'T');
  for (std::size_t k = 0; k < 3; ++k) {
    if (k != 0) label += '_';
    for (const char ch : r.num_text(k)) label += ch == '.' ? 'o' : ch;
  }
  label += "\r\n";
  label.append(kSlack, '\0');
}

void GraphicsState::identity(const Request&) {
  set_ctm(Matrix::identity());
}

// On false, m may already be partly filled, so callers use it only on true.
bool GraphicsState::matrix16(const Request& r, Matrix& m) {
  std::size_t count = 0;
  if (!leading_values(r, 16, m.m, count)) {
    problems_.problem(r, r.name + " needs a matrix of 16 numbers, got " + std::to_string(count));
    return false;
  }
  for (std::size_t k = 0; k < 16; ++k) {
    // A NaN would make the determinant test in set_ctm false whatever the other entries are, and
    // would spread through later concatenations.
    if (!std::isfinite(m.m[k])) {
      problems_.problem(r, r.name + ": a number is not finite");
      return false;
    }
  }
  return true;
}

void GraphicsState::transform(const Request& r) {
  Matrix m;
  if (matrix16(r, m)) set_ctm(m);
}

void GraphicsState::concat_transform(const Request& r) {
  Matrix m;
  if (matrix16(r, m)) concat(m);
}

void GraphicsState::translate(const Request& r) {
  double v[3];
  if (numbers(problems_, r, 3, v)) concat(translation(v[0], v[1], v[2]));
}

void GraphicsState::scale(const Request& r) {
  double v[3];
  if (numbers(problems_, r, 3, v)) concat(scaling(v[0], v[1], v[2]));
}

void GraphicsState::rotate(const Request& r) {
  double v[4];
  if (!numbers(problems_, r, 4, v)) return;
  Matrix m;
  // An axis of zero length gives no direction to turn about, so the current transformation is left
  // alone.
  if (!rotation(v[0], v[1], v[2], v[3], m)) {
    problems_.problem(r, "Rotate: the axis is zero");
    return;
  }
  concat(m);
}

void GraphicsState::skew(const Request& r) {
  double v[7];
  if (!numbers(problems_, r, 7, v)) return;
  Matrix m;
  // The qualifier is needed: inside the class, plain skew names this member function. The seven
  // numbers are the angle, then two axes of three.
  if (!rib::skew(v[0], v + 1, v + 4, m)) {
    problems_.problem(r, "Skew: no skew turns the first axis by that angle");
    return;
  }
  concat(m);
}

// ---- blocks -----------------------------------------------------------------

void GraphicsState::transform_begin(const Request& r) {
  push_block(r, BlockKind::transform);
}

void GraphicsState::transform_end(const Request& r) {
  if (closes_refused() || !pop_block(r, BlockKind::transform)) return;
  // Only the transformation comes back; a colour or orientation set inside the block stays in
  // force, unlike at an attribute end. set_ctm reads the matrix from the block, so the pop must
  // follow it.
  set_ctm(blocks.back().saved.ctm);
  blocks.pop_back();
}

void GraphicsState::attribute_begin(const Request& r) {
  push_block(r, BlockKind::attribute);
}

void GraphicsState::attribute_end(const Request& r) {
  if (!closes_refused() && pop_block(r, BlockKind::attribute)) restore();
}

bool GraphicsState::world_begin(const Request& r) {
  // Pushed before the transformation is reset, so that the end of the world brings back the one in
  // force here.
  if (!push_block(r, BlockKind::world)) return false;
  Matrix inverse;
  // Up to here ctm takes world space to camera space, so its inverse goes the other way. A matrix
  // that cannot be inverted leaves the identity in camera, while view still receives ctm as it is.
  // Both must read ctm before the reset below.
  camera = invert(attr.ctm, inverse) ? inverse : Matrix::identity();
  std::copy(attr.ctm.m, attr.ctm.m + 16, view.world_to_camera);
  set_ctm(Matrix::identity());
  return true;
}

void GraphicsState::world_end(const Request& r) {
  if (!closes_refused() && pop_block(r, BlockKind::world)) restore();
}

namespace {

bool in_frame(const BlockStack& blocks) {
  for (const Block& b : blocks) {
    if (b.kind == BlockKind::frame) return true;
  }
  return false;
}

}  // namespace

// False covers both a refused request and a frame nested in another. For a nested one, number is
// still set.
bool GraphicsState::frame_begin(const Request& r, std::int64_t& number) {
  // Frame numbers are 32-bit integers, as in a renderer's interface.
  double v = 0;
  if (!number_at(problems_, r, 0, v)) return false;
  // Written as a negated range so that NaN, which fails every comparison, is refused as well; the
  // cast below is then always defined.
  if (!(v >= -2147483648.0 && v <= 2147483647.0)) {
    problems_.problem(r, "FrameBegin: the frame number " +
                             std::string(r.num_text(r.args[0].first)) +
                             " is not a 32-bit integer (-2147483648 to 2147483647)");
    return false;
  }
  if (v != std::floor(v)) {
    problems_.problem(r, "FrameBegin: argument 1 is not a whole number");
    return false;
  }
  number = static_cast<std::int64_t>(v);
  // Asked before the push, or the new frame would find itself and never count as top.
  const bool top = !in_frame(blocks);
  if (!push_block(r, BlockKind::frame)) return false;
  // The depth is taken after the push, so it counts the frame's own block; frame_end compares it
  // with the size before its block is dropped.
  frame_views_.emplace_back(blocks.size(), view);
  return top;
}

bool GraphicsState::frame_end(const Request& r) {
  if (closes_refused() || !pop_block(r, BlockKind::frame)) return false;
  // Entries deeper than this frame belong to frames an instance closed.
  while (!frame_views_.empty() && frame_views_.back().first > blocks.size()) {
    frame_views_.pop_back();
  }
  // Suppose frames were opened at depths 1 and 4 and the inner one was closed without a FrameEnd.
  // At the end of the outer one the entry for 4 is discarded above, and the entry for 1 matches
  // here. This must come before restore, which lowers the size.
  if (!frame_views_.empty() && frame_views_.back().first == blocks.size()) {
    view = frame_views_.back().second;
    frame_views_.pop_back();
  }
  restore();
  return !in_frame(blocks);
}

// ---- coordinate systems -------------------------------------------------------

void GraphicsState::coordinate_system(const Request& r) {
  std::string_view name;
  // A repeated name replaces the earlier matrix. The table is not part of the attributes, so names
  // outlive the block they were given in.
  if (string_arg(problems_, r, 0, name)) coord_systems[std::string(name)] = attr.ctm;
}

void GraphicsState::coord_sys_transform(const Request& r) {
  std::string_view name;
  if (!string_arg(problems_, r, 0, name)) return;
  const auto it = coord_systems.find(std::string(name));
  // Names given by the scene come first, so one called "world" or "camera" hides the built-in
  // meaning. An "object" the scene has not named changes nothing and is no problem.
  if (it != coord_systems.end()) {
    set_ctm(it->second);
  } else if (name == "world") {
    set_ctm(Matrix::identity());
  } else if (name == "camera") {
    set_ctm(camera);
  } else if (name != "object") {
    problems_.problem(r, "unknown coordinate system \"" + std::string(name) + "\"");
  }
}

// ---- orientation ------------------------------------------------------------

void GraphicsState::orientation(const Request& r) {
  const Arg* a = r.args.size() == 1 ? &r.args[0] : nullptr;
  // Anything but a single string leaves word empty and ends in the problem below.
  const bool one_string = a != nullptr && (a->kind == Arg::Kind::string ||
                                           (a->kind == Arg::Kind::strings && a->count == 1));
  const std::string_view word = one_string ? r.str(a->first) : std::string_view();
  // The camera's coordinate system is left-handed; each transformation that
  // flips handedness, the camera's and the current one, flips it again.
  const bool camera_mirrored = determinant(camera) < 0;
  // Two flips cancel out, so equal flags mean left-handed. With a mirrored camera and an
  // unmirrored ctm the system is right-handed: "rh" then sets inside_out to false and "lh" sets it
  // to true.
  const bool left_handed = attr.mirrored == camera_mirrored;
  if (word == "outside") {
    attr.inside_out = false;
  } else if (word == "inside") {
    attr.inside_out = true;
  } else if (word == "lh") {
    attr.inside_out = !left_handed;
  } else if (word == "rh") {
    attr.inside_out = left_handed;
  } else {
    problems_.problem(r, "Orientation needs \"outside\", \"inside\", \"lh\" or \"rh\"");
  }
}

void GraphicsState::reverse_orientation(const Request& r) {
  if (!r.args.empty()) {
    problems_.problem(r, "ReverseOrientation takes no arguments");
    return;
  }
  attr.inside_out = !attr.inside_out;
}

// ---- the camera's options -----------------------------------------------------

void GraphicsState::projection(const Request& r) {
  std::string_view name;
  if (!string_arg(problems_, r, 0, name)) return;
  double fov = 90;
  // After the name come pairs of parameter name and value. view is written only after the loop, so
  // a bad pair late in the list discards the whole request.
  for (std::size_t k = 1; k < r.args.size(); k += 2) {
    const Arg& a = r.args[k];
    if (a.kind != Arg::Kind::string) {
      problems_.problem(r, r.name + ": expected a parameter name");
      return;
    }
    if (k + 1 >= r.args.size()) {
      problems_.problem(
          r, r.name + ": parameter \"" + std::string(r.str(a.first)) + "\" has no value");
      return;
    }
    // The name's last word: "fov", or "float fov" declared inline.
    const std::string_view declared = r.str(a.first);
    const std::size_t blank = declared.find_last_of(" \t\r\n");
    const std::string_view param =
        blank == std::string_view::npos ? declared : declared.substr(blank + 1);
    // Other parameters are passed over, though they still need a name and a value. If "fov" is
    // repeated, the last one wins.
    if (param != "fov") continue;
    const Arg& v = r.args[k + 1];
    if ((v.kind != Arg::Kind::number && v.kind != Arg::Kind::numbers) || v.count != 1) {
      problems_.problem(r, r.name + ": \"fov\" needs one number");
      return;
    }
    fov = r.num(v.first);
    if (!(fov > 0 && fov < 180)) {
      problems_.problem(r, r.name + ": \"fov\" must lie between 0 and 180 degrees");
      return;
    }
  }
  // Renderers pass over projections they do not know, keeping their default.
  view.perspective = name == "perspective";
  view.other_projection = !view.perspective && name != "orthographic";
  // The angle is checked for any projection but kept only for perspective; the others go back to
  // 90.
  view.fov = view.perspective ? fov : 90;
}

void GraphicsState::format(const Request& r) {
  double v[3];
  if (!numbers(problems_, r, 3, v)) return;
  // A value of zero or below asks for its default: exporters write -1 for
  // "the renderer's own".
  const Camera defaults;
  // Each value falls back on its own: -1 -1 1 takes both default resolutions and keeps the aspect
  // of 1.
  if (v[0] <= 0) v[0] = defaults.xres;
  if (v[1] <= 0) v[1] = defaults.yres;
  if (v[2] <= 0) v[2] = defaults.pixel_aspect;
  // Fractions such as 0.5 fail the floor test, as does NaN, and infinity fails the upper bound.
  // What passes fits a 32-bit int, so the casts below are defined.
  if (v[0] != std::floor(v[0]) || v[1] != std::floor(v[1]) || v[0] > 1e9 || v[1] > 1e9) {
    problems_.problem(r, "Format: the resolution must be whole numbers up to 1e9");
    return;
  }
  view.xres = static_cast<int>(v[0]);
  view.yres = static_cast<int>(v[1]);
  view.pixel_aspect = v[2];
}

void GraphicsState::screen_window(const Request& r) {
  double v[4];
  if (!numbers(problems_, r, 4, v)) return;
  // Only equal edges are refused here; a window given in reverse order is stored as written.
  if (v[0] == v[1] || v[2] == v[3]) {
    problems_.problem(r, "ScreenWindow: the window has no area");
    return;
  }
  view.screen_window_given = true;
  std::copy(v, v + 4, view.screen);
}

void GraphicsState::frame_aspect_ratio(const Request& r) {
  double v;
  if (!numbers(problems_, r, 1, &v)) return;
  // The negated test refuses NaN along with zero and negative values.
  if (!(v > 0)) {
    problems_.problem(r, "FrameAspectRatio must be above 0");
    return;
  }
  view.frame_aspect = v;
}

void GraphicsState::clipping(const Request& r) {
  std::size_t next = 0;
  const std::vector<std::size_t> idx = leading_numbers(r, next);
  if (idx.size() != 2) {
    problems_.problem(r, "Clipping needs 2 numbers, got " + std::to_string(idx.size()));
    return;
  }
  // The far plane may be at infinity, as RI_INFINITY writes it.
  const double near = r.num(idx[0]);
  const double far = r.num(idx[1]);
  // An infinite far plane passes while an infinite near one does not. NaN in either place is
  // refused, and both planes are stored together or not at all.
  if (!(near > 0) || !std::isfinite(near) || std::isnan(far) || !(far > near)) {
    problems_.problem(r, "Clipping needs 0 < near < far");
    return;
  }
  view.near_clip = near;
  view.far_clip = far;
}

}  // namespace trisplit::rib
