/*
 * Reads a Curves or Points request into flat arrays, checks them, and has the ribbons or discs
 * made and written out. Both requests take the same path: inputs() fills the member vectors,
 * check_curves or check_points validates them, a dry pass stops there, and the generator then
 * feeds the emitter. If the bounds test cannot promise that the result fits, the generator first
 * runs once just to test its points, so a request that fails is refused before any of it is
 * written. The generator's input holds bare pointers into the member vectors, which must stay
 * unchanged until the last run ends.
 */
#include "rib/curve_requests.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "rib/geometry.hpp"

namespace trisplit::rib {

namespace {

ShapeValues::Class shape_class(CsClass c) {
  switch (c) {
    case CsClass::constant:
      return ShapeValues::Class::constant;
    case CsClass::uniform:
      return ShapeValues::Class::uniform;
    case CsClass::vertex:
      return ShapeValues::Class::vertex;
    case CsClass::varying:
    case CsClass::facevarying:
      break;
  }
  return ShapeValues::Class::varying;
}

// Largest magnitude, and 0 for an empty array, so a request without widths can still be bounded.
double largest(const std::vector<double>& v) {
  double most = 0;
  for (const double x : v) most = std::max(most, std::fabs(x));
  return most;
}

}  // namespace

// Accepts a count that is a multiple of `per`: 12 numbers of "N" become 4 values. Whether 4 is the
// right number for the class is left to check_values. `out` borrows the storage of `into`, so its
// pointer is taken after the resize, which may move the buffer.
bool CurveRequests::values(const Request& r, const Param& p, std::size_t per,
                           ShapeValues::Class cls, std::vector<double>& into, ShapeValues& out) {
  const Arg& a = *p.value;
  if ((a.kind != Arg::Kind::number && a.kind != Arg::Kind::numbers) || a.count % per != 0) {
    problems_.problem(r, r.name + ": \"" + std::string(p.name) + "\" needs " +
                             (per == 1 ? "numbers" : "3 numbers a value"));
    return false;
  }
  into.resize(a.count);
  for (std::uint32_t k = 0; k < a.count; ++k) into[k] = r.num(a.first + k);
  out.cls = cls;
  out.values = into.data();
  out.count = a.count / per;
  return true;
}

// `from` is where the parameter list starts: 3 for Curves, 0 for Points. Points passes a null
// `normal`, and an "N" in its list is then passed over.
bool CurveRequests::inputs(const Request& r, std::size_t from, Vertices& vs, Colours& cs,
                           ShapeValues& width, ShapeValues* normal, ShapeValues& colour) {
  if (!out_.geometry_params(r, from, vs, cs)) return false;
  points_.resize(3 * vs.count);
  for (std::size_t v = 0; v < vs.count; ++v) {
    // A homogeneous point (2, 4, 6, 2) is stored as (1, 2, 3). A tiny weight can still overflow
    // the division; the finiteness test in check_curves or check_points catches that.
    const double w = vs.homogeneous ? vs.value(v, 3) : 1.0;
    if (w == 0) {
      problems_.problem(r, r.name + ": a \"Pw\" weight is 0");
      return false;
    }
    for (int k = 0; k < 3; ++k) points_[3 * v + static_cast<std::size_t>(k)] = vs.value(v, k) / w;
  }
  if (!declared_.params(r, from, params_)) return false;
  width = ShapeValues{};
  if (normal != nullptr) *normal = ShapeValues{};
  // "width" and "constantwidth" share widths_, so if both are given the later one wins. The latter
  // is constant whatever class it was declared with, and a parameter without a class counts as
  // varying.
  for (const Param& p : params_) {
    const ShapeValues::Class cls = p.has_class ? shape_class(p.cls) : ShapeValues::Class::varying;
    if (p.name == "width" && !values(r, p, 1, cls, widths_, width)) return false;
    if (p.name == "constantwidth" && !values(r, p, 1, ShapeValues::Class::constant, widths_, width))
      return false;
    if (p.name == "N" && normal != nullptr && !values(r, p, 3, cls, normals_, *normal))
      return false;
  }
  colour = ShapeValues{};
  colours_.clear();
  if (cs.given) {
    // The pointer into colours_ is taken only after this loop, since push_back may move the
    // buffer.
    for (std::size_t k = 0; k < 3 * cs.count; ++k) colours_.push_back(cs.r->num(cs.first + k));
    colour.cls = shape_class(cs.cls);
    colour.values = colours_.data();
    colour.count = cs.count;
  }
  return true;
}

// The camera as object space sees it: object space to camera space is the
// current transformation, then the world's to the camera's.
Viewer CurveRequests::viewer() const {
  const Matrix to_world = state_.attr.ctm;
  Matrix to_camera;
  std::copy(state_.view.world_to_camera, state_.view.world_to_camera + 16, to_camera.m);
  const Matrix m = concat(to_world, to_camera);
  return viewer_of(m.m, state_.view.perspective);
}

// An affine map takes a cube to the convex hull of its mapped corners, so testing eight corners
// covers everything inside. False means "not known" rather than "does not fit", and the callers
// then test the real points.
bool CurveRequests::surely_fits(double reach) const {
  const double* m = state_.attr.ctm.m;
  if (!state_.attr.identity && !(m[3] == 0 && m[7] == 0 && m[11] == 0 && m[15] == 1)) return false;
  // Written as a negation so that a NaN reach is turned down too.
  if (!(reach < FLT_MAX)) return false;
  double corners[24];
  // Bit d of c picks the sign on axis d: c = 5 is (+reach, -reach, +reach).
  for (int c = 0; c < 8; ++c)
    for (int d = 0; d < 3; ++d) corners[3 * c + d] = (c >> d & 1) != 0 ? reach : -reach;
  return out_.points_fit(corners, 8);
}

void CurveRequests::curves(const Request& r) {
  std::string_view type, wrap;
  if (!string_arg(problems_, r, 0, type) || !number_array(problems_, r, 1, "[nvertices]") ||
      !string_arg(problems_, r, 2, wrap)) {
    return;
  }
  CurvesInput in;
  if (type == "cubic") {
    in.cubic = true;
  } else if (type != "linear") {
    problems_.problem(r, "Curves: the type is \"" + std::string(type) + "\", not linear or cubic");
    return;
  }
  if (wrap == "periodic") {
    in.periodic = true;
  } else if (wrap != "nonperiodic") {
    problems_.problem(
        r, "Curves: the wrap is \"" + std::string(wrap) + "\", not periodic or nonperiodic");
    return;
  }
  const Arg& counts = r.args[1];
  nvertices_.clear();
  for (std::uint32_t k = 0; k < counts.count; ++k) {
    const double n = r.num(counts.first + k);
    // The negated range test also refuses NaN, and the upper bound keeps the cast to a 64-bit
    // integer exact. A count of 0 passes here and is refused by check_curves.
    if (!(n >= 0 && n <= 1e15) || n != std::floor(n)) {
      problems_.problem(r, "Curves: a vertex count is not a whole number");
      return;
    }
    nvertices_.push_back(static_cast<std::int64_t>(n));
  }
  Vertices vs;
  Colours cs;
  if (!inputs(r, 3, vs, cs, in.width, &in.normal, in.colour)) return;
  in.basis = state_.attr.vbasis;
  in.nvertices = nvertices_.data();
  in.ncurves = nvertices_.size();
  in.p = points_.data();
  in.points = points_.size() / 3;
  // Has to come before any call of rib::curves, which indexes and divides by these counts without
  // testing them again.
  const std::string trouble = check_curves(in);
  if (!trouble.empty()) {
    problems_.problem(r, trouble);
    return;
  }
  if (out_.dry) return;  // placed where the object is instanced
  const Viewer view = viewer();
  const bool flip = state_.attr.inside_out;
  // The ribbons lie within the basis's reach of the control points, and
  // half the widest width beyond.
  double gain = 1;
  // The sum of the absolute basis weights bounds how far a curve point can lie out, relative to
  // the largest control coordinate. Linear weights are never negative and add up to 1, hence the
  // gain of 1 above; a cubic basis may overshoot, so its sum is sampled at 65 values of t.
  if (in.cubic) {
    gain = 0;
    for (int k = 0; k <= 64; ++k) {
      const double t = k / 64.0, tt[4] = {t * t * t, t * t, t, 1};
      double sum = 0;
      for (int c = 0; c < 4; ++c) {
        double w = 0;
        for (int q = 0; q < 4; ++q) w += tt[q] * in.basis.m[4 * q + c];
        sum += std::fabs(w);
      }
      gain = std::max(gain, sum);
    }
    gain *= 2;  // between the samples
  }
  // Linear points up to 10 with width 4 give 10 + 2 + 1 = 13. The added 1 also covers half the
  // default width of 1 when no width is given.
  const double reach = gain * largest(points_) + largest(widths_) / 2 + 1;
  if (!surely_fits(reach)) {
    bool fits = true;
    // Trial run: the sink only tests each grid, and the stop callback ends the run after the first
    // that does not fit.
    rib::curves(
        in, view, detail_, flip, [&](const Grid& g) { fits = fits && out_.grid_fits(g); },
        [&] { return !fits; });
    if (!fits) {
      problems_.problem(r, "Curves: a point is not a finite 32-bit float in world space");
      return;
    }
  }
  out_.make_labels(cs);
  bool ok = true;
  const Vertices none;
  // A failed write clears `ok`, which the stop callback reads to end the generation early.
  rib::curves(in, view, detail_, flip, out_.grid_writer(r, none, cs, ok),
              [&] { return !ok || out_.stopped(); });
}

void CurveRequests::points(const Request& r) {
  PointsInput in;
  Vertices vs;
  Colours cs;
  if (!inputs(r, 0, vs, cs, in.width, nullptr, in.colour)) return;
  in.p = points_.data();
  in.count = points_.size() / 3;
  const std::string trouble = check_points(in);
  if (!trouble.empty()) {
    problems_.problem(r, trouble);
    return;
  }
  if (out_.dry) return;  // placed where the object is instanced
  const Viewer view = viewer();
  const bool flip = state_.attr.inside_out;
  // No basis gain is needed here: a rim point lies half a width from its centre, so no coordinate
  // moves by more than that.
  if (!surely_fits(largest(points_) + largest(widths_) / 2 + 1)) {
    bool fits = true;
    rib::points(
        in, view, detail_, flip,
        [&](Piece& p) { fits = fits && out_.points_fit(p.p.data(), p.id.size()); },
        [&] { return !fits; });
    if (!fits) {
      problems_.problem(r, "Points: a point is not a finite 32-bit float in world space");
      return;
    }
  }
  out_.make_labels(cs);
  bool ok = true;
  rib::points(
      in, view, detail_, flip, [&](Piece& p) { ok = out_.write_piece(r, cs, face_, p, true); },
      [&] { return !ok || out_.stopped(); });
}

}  // namespace trisplit::rib
