/*
 * Builds geometry that faces the viewer: a ribbon of quads along each curve and a flat fan of
 * triangles for each point. The caller gets a Viewer in object space from viewer_of, passes the
 * input through check_curves or check_points, and only then calls curves or points, which rely on
 * the counts, steps and finiteness checked there. Results leave through the emit callback in a
 * single Grid or Piece that is refilled each time, so a sink must use or copy it before returning.
 * The stop callback is asked after each emission and ends the work when it returns true.
 */
#include "rib/curves.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "rib/geometry.hpp"

namespace trisplit::rib {

namespace {

using Class = ShapeValues::Class;

double length(const double v[3]) {
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// `out` must not be the same array as a or b, since it is written while they are still being read.
void cross(const double a[3], const double b[3], double out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// Scales v to length 1; false when it has none.
bool normalize(double v[3]) {
  // The negated test also catches NaN. On failure v is left as it was, which lets callers go on
  // with the unscaled vector or put in their own.
  const double n = length(v);
  if (!(n > 0) || !std::isfinite(n)) return false;
  for (int d = 0; d < 3; ++d) v[d] /= n;
  return true;
}

// The direction from p toward the viewer.
void toward(const Viewer& view, const double p[3], double out[3]) {
  // `view.at` is a position in a perspective view and a direction in a parallel one. A point
  // exactly at the eye has no direction, and gets -z below.
  if (view.perspective) {
    for (int d = 0; d < 3; ++d) out[d] = view.at[d] - p[d];
  } else {
    std::memcpy(out, view.at, sizeof(double) * 3);
  }
  if (!normalize(out)) {
    out[0] = out[1] = 0;
    out[2] = -1;
  }
}

bool all_finite(const double* v, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k)
    if (!std::isfinite(v[k])) return false;
  return true;
}

const char* class_name(Class c) {
  switch (c) {
    case Class::uniform:
      return "uniform";
    case Class::varying:
      return "varying";
    case Class::vertex:
      return "vertex";
    default:
      return "constant";
  }
}

// A parameter's count against its class: "" or the problem.
std::string check_values(const char* request, const char* name, const ShapeValues& v, int per,
                         std::size_t uniform, std::size_t varying, std::size_t vertex) {
  // Class none means the parameter was not given, which is no error.
  if (v.cls == Class::none) return {};
  const std::size_t need = v.cls == Class::constant  ? 1
                           : v.cls == Class::uniform ? uniform
                           : v.cls == Class::varying ? varying
                                                     : vertex;
  if (v.count != need)
    return std::string(request) + ": \"" + name + "\" has " + std::to_string(v.count) +
           (v.count == 1 ? " value" : " values") + "; " + class_name(v.cls) + " needs " +
           std::to_string(need);
  // Tested only once the count is known to match, so the read stays within the array.
  if (!all_finite(v.values, need * static_cast<std::size_t>(per)))
    return std::string(request) + ": a \"" + name + "\" number is not finite";
  return {};
}

// Segments of a curve of n vertices.
std::int64_t segments(const CurvesInput& in, std::int64_t n) {
  // Linear with 5 vertices has 4 segments, or 5 when periodic. Cubic with a step of 3 and 7
  // vertices has (7 - 4) / 3 + 1 = 2. The divisions are exact only for counts that check_curves
  // has accepted.
  if (!in.cubic) return in.periodic ? n : n - 1;
  return in.periodic ? n / in.basis.step : (n - 4) / in.basis.step + 1;
}

}  // namespace

Viewer viewer_of(const double object_to_camera[16], bool perspective) {
  Matrix m, inv;
  std::memcpy(m.m, object_to_camera, sizeof m.m);
  Viewer v;
  v.perspective = perspective;
  // A matrix without an inverse gives no eye position, so the view becomes parallel along the
  // Viewer's default direction.
  if (!invert(m, inv)) {
    v.perspective = false;
    return v;
  }
  // The eye is the camera's origin (0, 0, 0, 1) taken back to object space, which is the last row
  // of the inverse, divided by its w. With w = 0 the eye is infinitely far off, so the view is
  // handled as parallel.
  if (perspective && inv.m[15] != 0) {
    for (int d = 0; d < 3; ++d) v.at[d] = inv.m[12 + d] / inv.m[15];
  } else {
    // Toward the viewer: camera space's -z.
    v.perspective = false;
    for (int d = 0; d < 3; ++d) v.at[d] = -inv.m[8 + d];
    if (!normalize(v.at)) {
      v.at[0] = v.at[1] = 0;
      v.at[2] = -1;
    }
  }
  // The division above can overflow; a parallel view along -z then takes its place.
  if (!all_finite(v.at, 3)) {
    v.perspective = false;
    v.at[0] = v.at[1] = 0;
    v.at[2] = -1;
  }
  return v;
}

// ---------------------------------------------------------------- curves

std::string check_curves(const CurvesInput& in) {
  const std::string req = "Curves: ";
  if (in.cubic) {
    // Tested first because the step is a divisor in the checks below and in segments().
    if (in.basis.step < 1) return req + "the v step is " + std::to_string(in.basis.step);
    if (!all_finite(in.basis.m, 16)) return req + "a basis number is not finite";
  }
  std::size_t total = 0, varying = 0;
  for (std::size_t c = 0; c < in.ncurves; ++c) {
    const std::int64_t n = in.nvertices[c];
    const std::string which = "curve " + std::to_string(c) + " has " + std::to_string(n) +
                              (n == 1 ? " vertex" : " vertices");
    if (n < 1) return req + which;
    if (!in.cubic && n < 2) return req + which + "; linear needs at least 2";
    // With a step of 3, counts of 4, 7 and 10 pass, and 5 or 6 do not.
    if (in.cubic && !in.periodic && (n < 4 || (n - 4) % in.basis.step != 0))
      return req + which + "; cubic needs 4, and more by the v step of " +
             std::to_string(in.basis.step);
    if (in.cubic && in.periodic && (n < in.basis.step || n % in.basis.step != 0))
      return req + which + "; periodic cubic needs a multiple of the v step of " +
             std::to_string(in.basis.step);
    total += static_cast<std::size_t>(n);
    const std::int64_t s = segments(in, n);
    // An open curve has a varying value at both ends of its run of segments, one more than it has
    // segments. A periodic curve ends on its first value again, so it needs just one a segment.
    varying += static_cast<std::size_t>(in.periodic ? s : s + 1);
  }
  if (total != in.points)
    return req + "the vertex counts add up to " + std::to_string(total) + ", but \"P\" has " +
           std::to_string(in.points) + (in.points == 1 ? " point" : " points");
  if (!all_finite(in.p, 3 * in.points)) return req + "a point number is not finite";
  // The total number of points serves as the vertex count and the number of curves as the uniform
  // count. Each later check runs only if the ones before found nothing, so the first problem is
  // the one returned.
  std::string bad = check_values("Curves", "width", in.width, 1, in.ncurves, varying, total);
  if (bad.empty()) bad = check_values("Curves", "N", in.normal, 3, in.ncurves, varying, total);
  if (bad.empty()) bad = check_values("Curves", "Cs", in.colour, 3, in.ncurves, varying, total);
  return bad;
}

// A grid is one quad wide: each row adds two points, one on either edge of the ribbon. Rows gather
// in g until the curve ends, breaks at a joint or reaches the strip limit, and flush() then emits
// them.
void curves(const CurvesInput& in, const Viewer& view, int detail, bool flip, const GridSink& emit,
            const std::function<bool()>& stop, std::size_t strip_rows) {
  // A linear segment is straight, so one cell is enough whatever the detail.
  const int cells = in.cubic ? std::clamp(detail, 1, 1024) : 1;
  strip_rows = std::max<std::size_t>(strip_rows, 1);
  std::size_t first_vertex = 0, first_varying = 0;
  Grid g;
  // Only these two classes need colours row by row; a uniform colour goes out as the curve's index
  // in g.uniform.
  const bool coloured = in.colour.cls == Class::varying || in.colour.cls == Class::vertex;
  const int order = in.cubic ? 4 : 2;
  for (std::size_t c = 0; c < in.ncurves; ++c) {
    const std::int64_t n = in.nvertices[c];
    const std::int64_t segs = segments(in, n);
    const std::int64_t nvary = in.periodic ? segs : segs + 1;
    // The vertices of segment s, and how each value of a point of it is had.
    auto vertex = [&](std::int64_t s, int k) {
      const std::int64_t step = in.cubic ? in.basis.step : 1;
      // The modulo wraps a periodic curve: with 6 vertices and a step of 3, vertex 3 of segment 1
      // is (3 + 3) % 6 = 0. On an open curve the index stays below n, so nothing wraps.
      return first_vertex + static_cast<std::size_t>((s * step + k) % n);
    };
    // Evaluates one parameter at t on segment s. `source` receives the index of the given value
    // when the result is exactly that value, and -1 when it is blended. Class none leaves `out`
    // untouched, so the caller's default survives. The weights w matter only for vertex values on
    // a cubic.
    auto value = [&](const ShapeValues& v, int per, std::int64_t s, double t, const double* w,
                     double* out, std::int32_t* source) {
      const double* x = v.values;
      std::size_t k0 = 0, k1 = 0;
      *source = -1;
      switch (v.cls) {
        case Class::none:
          return;
        case Class::constant:
          std::memcpy(out, x, sizeof(double) * static_cast<std::size_t>(per));
          *source = 0;
          return;
        case Class::uniform:
          std::memcpy(out, x + per * static_cast<std::ptrdiff_t>(c),
                      sizeof(double) * static_cast<std::size_t>(per));
          *source = static_cast<std::int32_t>(c);
          return;
        case Class::varying:
          k0 = first_varying + static_cast<std::size_t>(s);
          // The modulo brings the last segment of a periodic curve back to its first value; on an
          // open curve it changes nothing.
          k1 = first_varying + static_cast<std::size_t>((s + 1) % nvary);
          break;
        case Class::vertex:
          // Vertex values follow the same basis as the points. Since the result mixes four values,
          // `source` stays -1.
          if (in.cubic) {
            for (int d = 0; d < per; ++d) {
              double sum = 0;
              for (int k = 0; k < 4; ++k)
                sum +=
                    w[k] *
                    x[static_cast<std::size_t>(per) * vertex(s, k) + static_cast<std::size_t>(d)];
              // Adding 0.0 turns a negative zero into a positive one, so equal values also have
              // equal bits.
              out[d] = sum + 0.0;
            }
            return;
          }
          k0 = vertex(s, 0);
          k1 = vertex(s, 1);
          break;
      }
      if (t == 0 || t == 1) *source = static_cast<std::int32_t>(t == 0 ? k0 : k1);
      for (int d = 0; d < per; ++d) {
        const double a = x[static_cast<std::size_t>(per) * k0 + static_cast<std::size_t>(d)];
        const double b = x[static_cast<std::size_t>(per) * k1 + static_cast<std::size_t>(d)];
        // The ends are copied, not computed, because a + 1 * (b - a) can miss b through rounding:
        // with a = 1e16 and b = 1 it gives 0. Segments that share an end therefore get the same
        // number there.
        out[d] = (t == 0 ? a : t == 1 ? b : a + t * (b - a)) + 0.0;
      }
    };
    // The basis weights at t, and those of the tangent.
    auto weights = [&](double t, double* w, double* dw) {
      // The linear case sets just the first two weights, which is why callers start their arrays
      // at zero.
      w[0] = 1 - t;
      w[1] = t;
      dw[0] = -1;
      dw[1] = 1;
      if (!in.cubic) return;
      // The powers of t multiply the basis from the left, so column k gives the weight of control
      // point k. At t = 0 only the last power is nonzero, and the weights are the basis's last
      // row. `dt` holds the derivatives of the same powers.
      const double tt[4] = {t * t * t, t * t, t, 1};
      const double dt[4] = {3 * t * t, 2 * t, 1, 0};
      for (int k = 0; k < 4; ++k) {
        w[k] = dw[k] = 0;
        for (int q = 0; q < 4; ++q) {
          w[k] += tt[q] * in.basis.m[4 * q + k];
          dw[k] += dt[q] * in.basis.m[4 * q + k];
        }
      }
    };
    // The point and tangent of segment s at t.
    auto at = [&](std::int64_t s, double t, double* p, double* tangent) {
      double w[4] = {}, dw[4] = {};
      weights(t, w, dw);
      for (int d = 0; d < 3; ++d) p[d] = tangent[d] = 0;
      for (int k = 0; k < order; ++k) {
        const double* q = in.p + 3 * vertex(s, k);
        for (int d = 0; d < 3; ++d) {
          p[d] += w[k] * q[d];
          tangent[d] += dw[k] * q[d];
        }
      }
      // Linear ends are copied from the input so that neighbouring segments meet without any
      // rounding.
      if (!in.cubic && (t == 0 || t == 1)) std::memcpy(p, in.p + 3 * vertex(s, t == 0 ? 0 : 1), 24);
      if (length(tangent) == 0) {
        // Repeated control points: along the segment's chord.
        const double* a = in.p + 3 * vertex(s, 0);
        const double* b = in.p + 3 * vertex(s, order - 1);
        // If the chord is zero as well, the tangent stays zero and side_of reports that there is
        // no side.
        for (int d = 0; d < 3; ++d) tangent[d] = b[d] - a[d];
      }
    };
    // The unit side at p, across the tangent and the view (or "N"); false
    // when it has none (seen along the tangent).
    auto side_of = [&](const double* p, const double* tangent, std::int64_t s, double t,
                       double* side) {
      double across[3];
      // A given "N" takes the place of the view direction, so the ribbon faces along it instead of
      // toward the viewer. Its length does not matter, because the side is normalized.
      if (in.normal.cls != Class::none) {
        double w[4] = {}, dw[4] = {};
        std::int32_t src;
        weights(t, w, dw);
        value(in.normal, 3, s, t, w, across, &src);
      } else {
        toward(view, p, across);
      }
      // A tangent of (0, 1, 0) with `across` (0, 0, -1) gives the side (-1, 0, 0).
      cross(tangent, across, side);
      return normalize(side);
    };
    // Both start afresh for each curve, so a curve never takes its side from the one before. The
    // (1, 0, 0) is what joint() falls back on when no row has been made yet.
    double last_side[3] = {1, 0, 0};
    bool have_side = false;
    std::size_t rows = 0;  // in g
    auto start = [&] {
      g.nu = 1;
      g.nv = 0;
      g.row0 = 0;
      g.p.clear();
      g.p_source.clear();
      g.uniform = in.colour.cls == Class::uniform ? static_cast<std::int64_t>(c) : -1;
      g.c.clear();
      g.c_source.clear();
      rows = 0;
    };
    bool stopped = false;
    auto flush = [&] {
      // A single row encloses no quad, so it is not emitted.
      if (rows >= 2) {
        g.nv = static_cast<int>(rows - 1);
        emit(g);
        stopped = stop && stop();
      }
    };
    // A row at segment s, t: its point, the side given (or computed), its
    // width and colour.
    auto row = [&](std::int64_t s, double t, const double* p, const double* given) {
      double side[3];
      if (given != nullptr) {
        std::memcpy(side, given, sizeof side);
      } else {
        double p2[3], tangent[3];
        // Only the tangent is wanted here; the row is placed at the caller's p.
        at(s, t, p2, tangent);
        if (!side_of(p, tangent, s, t, side)) {
          // Seen along its tangent: as the point before.
          if (have_side) {
            std::memcpy(side, last_side, sizeof side);
          } else {
            // With no earlier side to repeat, any direction across the view will do. The z axis is
            // used unless the view runs nearly along it, where the cross product would almost
            // vanish; the x axis then replaces it.
            const double up[3] = {0, 0, 1}, right[3] = {1, 0, 0};
            double across[3];
            toward(view, p, across);
            cross(std::fabs(across[2]) < 0.9 ? up : right, across, side);
            if (!normalize(side)) side[0] = 1, side[1] = side[2] = 0;
          }
        }
      }
      std::memcpy(last_side, side, sizeof side);
      have_side = true;
      double w[4] = {}, dw[4] = {};
      weights(t, w, dw);
      double width = 1;
      std::int32_t src = -1;
      if (in.width.cls != Class::none) value(in.width, 1, s, t, w, &width, &src);
      // A negative width swaps the two edge points, which reverses the winding of the quads. At
      // the origin with width 2 and side (1, 0, 0), the edges go from x = -1, 1 to x = 1, -1.
      const double half = (flip ? -width : width) / 2;
      for (int d = 0; d < 3; ++d) g.p.push_back(p[d] - half * side[d] + 0.0);
      for (int d = 0; d < 3; ++d) g.p.push_back(p[d] + half * side[d] + 0.0);
      if (coloured) {
        double col[3];
        // Both edges take the same colour, so it and its source are stored twice. This call
        // overwrites the `src` that the width left behind.
        value(in.colour, 3, s, t, w, col, &src);
        g.c.insert(g.c.end(), col, col + 3);
        g.c.insert(g.c.end(), col, col + 3);
        g.c_source.push_back(src);
        g.c_source.push_back(src);
      }
      ++rows;
    };
    // Where segment s - 1 ends and s begins: one row with the side of the
    // two tangents' mean where that agrees with both segments' own sides;
    // otherwise (the curve turns by more than a right angle seen from the
    // viewer) a shared row would twist the ribbon, so it breaks there, the
    // strip before ending with its own side and the next starting with its.
    struct Joint {
      // When smooth, `mean` is the side to use on the shared row; otherwise `before` ends the old
      // strip and `after` starts the new one.
      bool smooth;
      double before[3], after[3], mean[3];
    };
    auto joint = [&](std::int64_t s) {
      Joint j{};
      double p[3], tb[3], ta[3];
      // At s = 0 the segment before is the last one, which makes sense only on a periodic curve.
      at(s == 0 ? segs - 1 : s - 1, 1, p, tb);
      at(s, 0, p, ta);
      const bool b = side_of(p, tb, s, 0, j.before), a = side_of(p, ta, s, 0, j.after);
      // The tangents are scaled to length 1 before they are added, so the longer one does not
      // dominate: (3, 0, 0) and (0, 1, 0) give (1, 1, 0). Opposite tangents cancel to zero, so the
      // mean has no side and the ribbon breaks.
      double mean[3] = {tb[0], tb[1], tb[2]}, unit_a[3] = {ta[0], ta[1], ta[2]};
      if (normalize(mean) && normalize(unit_a))
        for (int d = 0; d < 3; ++d) mean[d] += unit_a[d];
      const bool m = side_of(p, mean, s, 0, j.mean);
      j.smooth =
          b && a && m &&
          (j.mean[0] * j.before[0] + j.mean[1] * j.before[1] + j.mean[2] * j.before[2]) > 0 &&
          (j.mean[0] * j.after[0] + j.mean[1] * j.after[1] + j.mean[2] * j.after[2]) > 0;
      if (!b || !a) {
        // Seen along one tangent or both: the other's side, or the last.
        j.smooth = true;
        std::memcpy(j.mean, a ? j.after : b ? j.before : last_side, sizeof j.mean);
      }
      return j;
    };
    start();
    // Each segment makes rows from t = 0 up to but not including 1, because its end is the next
    // segment's start. Two cubic segments of 8 cells make 16 rows here and one more after the
    // loop, which is 16 quads if no joint breaks.
    for (std::int64_t s = 0; s < segs && !stopped; ++s) {
      for (int step = 0; step < cells && !stopped; ++step) {
        const double t = static_cast<double>(step) / cells;
        double p[3], tangent[3];
        at(s, t, p, tangent);
        // The first row of an open curve has no segment before it and so is no joint.
        if (step == 0 && (s > 0 || in.periodic)) {
          const Joint j = joint(s);
          if (j.smooth) {
            row(s, 0, p, j.mean);
          } else {
            // At s = 0 there is no strip to close yet; the row after the loop closes the one that
            // ends at this joint.
            if (s > 0) {
              // Made as the end of segment s - 1, so that width and colour are also evaluated on
              // that segment.
              row(s - 1, 1, p, j.before);
              flush();
              start();
            }
            row(s, 0, p, j.after);
          }
        } else {
          row(s, t, p, nullptr);
        }
        if (rows > strip_rows) {
          // A long strip goes on in the next grid, from its last row.
          const std::size_t keep = g.p.size() - 6;
          // The last row is copied out before start() empties g. It is two points of three numbers
          // each, and repeating it lets the two grids meet without a gap. With a strip_rows of 2,
          // a grid goes out at its third row, holding 2 quads.
          std::vector<double> lp(g.p.begin() + static_cast<std::ptrdiff_t>(keep), g.p.end());
          std::vector<double> lc;
          std::vector<std::int32_t> ls;
          if (coloured) {
            lc.assign(g.c.end() - 6, g.c.end());
            ls.assign(g.c_source.end() - 2, g.c_source.end());
          }
          flush();
          start();
          g.p = lp;
          g.c = lc;
          g.c_source = ls;
          rows = 1;
        }
      }
    }
    if (!stopped) {
      // The curve's end: the last segment at t = 1, or the joint back to the
      // start of a periodic one.
      double p[3], tangent[3];
      at(segs - 1, 1, p, tangent);
      if (in.periodic) {
        // Where the joint is smooth, the closing row takes the mean side as the opening row did,
        // so the ribbon's edges meet.
        const Joint j = joint(0);
        row(segs - 1, 1, p, j.smooth ? j.mean : j.before);
      } else {
        row(segs - 1, 1, p, nullptr);
      }
      flush();
    }
    if (stopped) return;
    // Both offsets must advance by the same counts that check_curves added up, or later curves
    // would read another curve's values.
    first_vertex += static_cast<std::size_t>(n);
    first_varying += static_cast<std::size_t>(nvary);
  }
}

// ---------------------------------------------------------------- points

std::string check_points(const PointsInput& in) {
  if (!all_finite(in.p, 3 * in.count)) return "Points: a point number is not finite";
  // All the points together count as one primitive, so uniform needs a single value, just as
  // constant does, while varying and vertex need one a point.
  std::string bad = check_values("Points", "width", in.width, 1, 1, in.count, in.count);
  if (bad.empty()) bad = check_values("Points", "Cs", in.colour, 3, 1, in.count, in.count);
  return bad;
}

void points(const PointsInput& in, const Viewer& view, int detail, bool flip, const PieceSink& emit,
            const std::function<bool()>& stop) {
  // Half the detail, but never fewer than 6 sides: a detail of 8 gives 6, and 32 gives 16. The
  // clamp limits a disc to 512.
  const int sides = std::max(6, std::clamp(detail, 1, 1024) / 2);
  std::vector<double> cosines(static_cast<std::size_t>(sides)), sines(cosines.size());
  for (int k = 0; k < sides; ++k)
    sin_cos_degrees(360.0 * k / sides, sines[static_cast<std::size_t>(k)],
                    cosines[static_cast<std::size_t>(k)]);
  Piece piece;
  for (std::size_t n = 0; n < in.count; ++n) {
    const double* p = in.p + 3 * n;
    double width = 1;
    if (in.width.cls == Class::constant || in.width.cls == Class::uniform)
      width = in.width.values[0];
    if (in.width.cls == Class::varying || in.width.cls == Class::vertex) width = in.width.values[n];
    double d[3], u[3], v[3];
    toward(view, p, d);
    // Across the disc: d crossed with the axis it leans on least.
    double axis[3] = {0, 0, 0};
    const double ax = std::fabs(d[0]), ay = std::fabs(d[1]), az = std::fabs(d[2]);
    // The smallest part of a unit vector is at most about 0.58, so the cross product below cannot
    // come near zero and the result of normalize needs no test. For d = (0, 0, -1) the x axis is
    // picked and u becomes (0, -1, 0).
    axis[ax <= ay && ax <= az ? 0 : ay <= az ? 1 : 2] = 1;
    cross(d, axis, u);
    normalize(u);
    // d and u are perpendicular and of length 1, so v already has length 1.
    cross(d, u, v);
    const double r = width / 2;
    // The centre is point 0 and the rim points follow as 1 to `sides`, with ids that match their
    // positions.
    piece.p.assign(p, p + 3);
    piece.id.clear();
    piece.id.push_back(0);
    piece.triangles.clear();
    for (int k = 0; k < sides; ++k) {
      const double c = cosines[static_cast<std::size_t>(k)];
      // Negating the sine runs the rim the other way round, which turns the triangles over.
      const double s =
          flip ? -sines[static_cast<std::size_t>(k)] : sines[static_cast<std::size_t>(k)];
      for (int q = 0; q < 3; ++q) piece.p.push_back(p[q] + r * (c * u[q] + s * v[q]) + 0.0);
      piece.id.push_back(static_cast<std::uint64_t>(k) + 1);
      // The modulo closes the fan: with 6 sides the first triangle is (1, 2, 0) and the last is
      // (6, 1, 0).
      piece.triangles.insert(piece.triangles.end(), {k + 1, (k + 1) % sides + 1, 0});
    }
    piece.c.clear();
    // The index of the disc's one colour: its own for varying and vertex, the single shared one
    // for constant and uniform, or -1 for none.
    piece.uniform = in.colour.cls == Class::varying || in.colour.cls == Class::vertex
                        ? static_cast<std::int64_t>(n)
                    : in.colour.cls == Class::none ? -1
                                                   : 0;
    piece.first = true;
    emit(piece);
    if (stop && stop()) return;
  }
}

}  // namespace trisplit::rib
