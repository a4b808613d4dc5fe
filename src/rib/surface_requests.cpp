/*
 * Turns parsed surface requests into calls on the evaluators in rib:: and routes what they produce
 * to the emitter. Basis, texture coordinate and trim requests only change state_.attr, which later
 * patches read. A drawing request reads its leading arguments, has surface_inputs() load the
 * points and colours, and then evaluates; surfaces of several grids or pieces may first be
 * evaluated just to check placement. The buffers cp_ and cvals_ are refilled for each surface
 * while evaluators hold bare pointers into them, so one surface must be finished before the next
 * is loaded.
 */
#include "rib/surface_requests.hpp"

#include <algorithm>
#include <cmath>

#include "rib/teapot.hpp"

namespace trisplit::rib {

// Both directions are parsed into locals and stored after the last check, so a refused request
// leaves the current bases alone. k walks pairs of basis and step: "bezier" 3 "b-spline" 1 reads
// the u basis at argument 0, its step at 1, the v basis at 2 and its step at 3.
void SurfaceRequests::basis(const Request& r) {
  Basis b[2];
  std::size_t k = 0;
  for (int d = 0; d < 2; ++d) {
    if (k >= r.args.size()) {
      problems_.problem(r, "Basis needs a basis and a step for u and for v");
      return;
    }
    const Arg& a = r.args[k];
    if (a.kind == Arg::Kind::string || (a.kind == Arg::Kind::strings && a.count == 1)) {
      const std::string_view name = r.str(a.first);
      if (!named_basis(name, b[d])) {
        problems_.problem(r, "unknown basis \"" + std::string(name) + "\"");
        return;
      }
    } else if (a.kind == Arg::Kind::numbers && a.count == 16) {
      for (std::uint32_t i = 0; i < 16; ++i) {
        b[d].m[i] = r.num(a.first + i);
        if (!std::isfinite(b[d].m[i])) {
          problems_.problem(r, "Basis: a number is not finite");
          return;
        }
      }
    } else {
      problems_.problem(r, "Basis needs a basis name or 16 numbers");
      return;
    }
    ++k;
    if (k >= r.args.size() || !(r.args[k].kind == Arg::Kind::number ||
                                (r.args[k].kind == Arg::Kind::numbers && r.args[k].count == 1))) {
      problems_.problem(r, "Basis needs a step after each basis");
      return;
    }
    const double step = r.num(r.args[k].first);
    // The range test is negated so that a NaN fails it too, and its upper bound keeps the cast to
    // int below defined.
    if (!(step >= 1 && step <= 2147483647) || step != std::floor(step)) {
      problems_.problem(r, "Basis: a step must be a whole number from 1");
      return;
    }
    // named_basis() has already set the basis' usual step, but the one in the request wins:
    // "bezier" followed by 1 steps by 1, not 3.
    b[d].step = static_cast<int>(step);
    ++k;
  }
  state_.attr.ubasis = b[0];
  state_.attr.vbasis = b[1];
}

void SurfaceRequests::texture_coordinates(const Request& r) {
  double st[8];
  if (numbers(problems_, r, 8, st)) std::copy(st, st + 8, state_.attr.st_map);
}

// The loops apply to the NuPatches that follow in the attribute block; a
// TrimCurve replaces the one before, and one of no loops ends the trimming.
void SurfaceRequests::trim_curve(const Request& r) {
  // This table and the one of vectors below both run in argument order: k picks the name for the
  // message and the vector to fill, so the two must stay in step.
  static const char* const kArrays[9] = {"[ncurves]", "[order]", "[knot]", "[min]", "[max]",
                                         "[n]",       "[u]",     "[v]",    "[w]"};
  TrimCurveInput in;
  std::vector<double>* arrays[9] = {&in.ncurves, &in.order, &in.knot, &in.min, &in.max,
                                    &in.n,       &in.u,     &in.v,    &in.w};
  for (std::size_t k = 0; k < 9; ++k) {
    if (!number_array(problems_, r, k, kArrays[k])) return;
    const Arg& a = r.args[k];
    for (std::uint32_t i = 0; i < a.count; ++i) arrays[k]->push_back(r.num(a.first + i));
  }
  // Built apart from the loops in force, so that trouble here leaves the current trimming in
  // place.
  auto loops = std::make_shared<TrimLoops>();
  const std::string trouble = trim_loops(in, detail_, *loops);
  if (!trouble.empty()) {
    problems_.problem(r, trouble);
    return;
  }
  if (loops->sizes.empty()) {
    state_.attr.trim = nullptr;
  } else {
    state_.attr.trim = std::move(loops);
  }
}

// On success cp_ holds x y z w for each point, with w = 1 where plain "P" was given, and sc points
// into cvals_; both last until the next call. Where vs.r is null, cp_ stays empty.
bool SurfaceRequests::surface_inputs(const Request& r, std::size_t from, bool want_points,
                                     Vertices& vs, Colours& cs, SurfaceColours& sc) {
  if (!out_.geometry_params(r, from, vs, cs, want_points)) return false;
  cp_.clear();
  if (vs.r != nullptr) {
    for (std::size_t v = 0; v < vs.count; ++v) {
      for (int k = 0; k < 3; ++k) cp_.push_back(vs.value(v, k));
      const double w = vs.homogeneous ? vs.value(v, 3) : 1.0;
      // Points are later divided by their weight, so 0 gives no position. Negative weights pass.
      if (vs.homogeneous && w == 0) {
        problems_.problem(r, r.name + ": a \"Pw\" weight is 0");
        return false;
      }
      cp_.push_back(w);
    }
    for (const double x : cp_) {
      if (!std::isfinite(x)) {
        problems_.problem(r, r.name + ": a number is not finite");
        return false;
      }
    }
  }
  cvals_.clear();
  sc = SurfaceColours{};
  if (cs.given) {
    // cs.first is a position among the numbers of cs.r, so the colours are read through cs.r
    // rather than r.
    for (std::size_t k = 0; k < 3 * cs.count; ++k) cvals_.push_back(cs.r->num(cs.first + k));
    switch (cs.cls) {
      case CsClass::constant:
        sc.cls = SurfaceColours::Class::constant;
        break;
      case CsClass::uniform:
        sc.cls = SurfaceColours::Class::uniform;
        break;
      // Facevarying is handled as varying, one colour for each corner of the patch grid: a single
      // Patch needs 4 either way.
      case CsClass::varying:
      case CsClass::facevarying:
        sc.cls = SurfaceColours::Class::varying;
        break;
      case CsClass::vertex:
        sc.cls = SurfaceColours::Class::vertex;
        break;
    }
    // Taken after the last push_back, since growing cvals_ would move its storage.
    sc.values = cvals_.data();
    sc.count = cs.count;
    // check_colours() in surfaces.cpp lets the constant class through without counting, so its
    // count is checked here.
    if (cs.cls == CsClass::constant && cs.count != 1) {
      problems_.problem(
          r, r.name + ": \"Cs\" has " + std::to_string(cs.count) + " colours; constant needs 1");
      return false;
    }
  }
  out_.make_labels(cs);
  return true;
}

// Evaluators return an empty string on success, so their result can be passed straight in.
void SurfaceRequests::report(const Request& r, const std::string& trouble) {
  if (!trouble.empty()) problems_.problem(r, trouble);
}

// The number of leading values is not checked here: rib::quadric() compares it with what the named
// shape needs, 4 for a Sphere or 7 for a Hyperboloid. The shape arrives as one grid, so no
// all_placed() pass is made.
void SurfaceRequests::quadric(const Request& r) {
  std::size_t next = 0;
  const std::vector<std::size_t> idx = leading_numbers(r, next);
  std::vector<double> a(idx.size());
  for (std::size_t k = 0; k < idx.size(); ++k) a[k] = r.num(idx[k]);
  Vertices vs;
  Colours cs;
  SurfaceColours sc;
  if (!surface_inputs(r, next, false, vs, cs, sc)) return;
  vs = Vertices{};  // "P" on a quadric is not its shape
  bool ok = true;
  report(r, rib::quadric(r.name, a.data(), a.size(), detail_, sc, out_.grid_writer(r, vs, cs, ok)));
}

void SurfaceRequests::patch(const Request& r) {
  std::string_view type;
  if (!string_arg(problems_, r, 0, type)) return;
  Vertices vs;
  Colours cs;
  SurfaceColours sc;
  if (!surface_inputs(r, 1, true, vs, cs, sc)) return;
  bool ok = true;
  const Attributes& attr = state_.attr;
  report(r, rib::patch(type, attr.ubasis, attr.vbasis, cp_.data(), vs.count, detail_, sc,
                       out_.grid_writer(r, vs, cs, ok)));
}

void SurfaceRequests::patch_mesh(const Request& r) {
  std::string_view type, uwrap, vwrap;
  std::int64_t nu = 0, nv = 0;
  if (!string_arg(problems_, r, 0, type) || !whole_number(problems_, r, 1, nu) ||
      !string_arg(problems_, r, 2, uwrap) || !whole_number(problems_, r, 3, nv) ||
      !string_arg(problems_, r, 4, vwrap)) {
    return;
  }
  // Older RIB writes the wrap modes so.
  for (std::string_view* wrap : {&uwrap, &vwrap}) {
    // rib::patch_mesh() accepts only the two long names. The views may point at these literals
    // because literals live as long as the program.
    if (*wrap == "wrap") *wrap = "periodic";
    if (*wrap == "nowrap") *wrap = "nonperiodic";
  }
  Vertices vs;
  Colours cs;
  SurfaceColours sc;
  if (!surface_inputs(r, 5, true, vs, cs, sc)) return;
  const Attributes& attr = state_.attr;
  // A mesh is many grids.
  if (!all_placed(r, [&](const GridSink& sink) {
        return rib::patch_mesh(type, nu, uwrap, nv, vwrap, attr.ubasis, attr.vbasis, cp_.data(),
                               vs.count, detail_, sc, sink);
      })) {
    return;
  }
  bool ok = true;
  report(r, rib::patch_mesh(type, nu, uwrap, nv, vwrap, attr.ubasis, attr.vbasis, cp_.data(),
                            vs.count, detail_, sc, out_.grid_writer(r, vs, cs, ok)));
}

// A surface of many grids is evaluated twice under a transformation: every
// point must land in world space before the first grid is written, or the
// surface would be left half written. False, after the problem, when one
// does not (or the evaluation has a problem of its own).
bool SurfaceRequests::all_placed(const Request& r,
                                 const std::function<std::string(const GridSink&)>& evaluate) {
  // Without a transformation there is nothing to check, and a definition read dry is placed only
  // where it is instanced.
  if (state_.attr.identity || out_.dry) return true;
  bool fits = true;
  const std::string trouble = evaluate([&](const Grid& g) { fits = fits && out_.grid_fits(g); });
  if (trouble.empty() && fits) return true;
  report(r, !trouble.empty() ? trouble
                             : r.name + ": a point is not a finite 32-bit float in world space");
  return false;
}

// Each direction takes five arguments: n, order, knots, min and max. So u uses arguments 0 to 4, v
// uses 5 to 9, and the parameters start at 10.
void SurfaceRequests::nu_patch(const Request& r) {
  NuDirection d[2];
  std::size_t k = 0;
  std::vector<double> knots[2];
  for (int i = 0; i < 2; ++i) {
    if (!whole_number(problems_, r, k, d[i].n) || !whole_number(problems_, r, k + 1, d[i].order))
      return;
    if (!number_array(problems_, r, k + 2, "a knot vector")) return;
    const Arg& a = r.args[k + 2];
    for (std::uint32_t j = 0; j < a.count; ++j) knots[i].push_back(r.num(a.first + j));
    if (!number_at(problems_, r, k + 3, d[i].min) || !number_at(problems_, r, k + 4, d[i].max))
      return;
    k += 5;
  }
  // d only borrows the knots, so both vectors must outlive every evaluation below.
  d[0].knots = knots[0].data();
  d[0].knot_count = knots[0].size();
  d[1].knots = knots[1].data();
  d[1].knot_count = knots[1].size();
  Vertices vs;
  Colours cs;
  SurfaceColours sc;
  if (!surface_inputs(r, k, true, vs, cs, sc)) return;
  if (state_.attr.trim != nullptr) {
    trimmed_nu_patch(r, d[0], d[1], vs, cs, sc);
    return;
  }
  // The surface comes in strips of rows.
  if (!all_placed(r, [&](const GridSink& sink) {
        return rib::nu_patch(d[0], d[1], cp_.data(), vs.count, detail_, sc, sink);
      })) {
    return;
  }
  bool ok = true;
  report(r, rib::nu_patch(d[0], d[1], cp_.data(), vs.count, detail_, sc,
                          out_.grid_writer(r, vs, cs, ok)));
}

// Pieces of one primitive, each written as it comes. Under a transformation
// every point is placed once first: a point beyond 32-bit floats must skip
// the whole surface.
void SurfaceRequests::trimmed_nu_patch(const Request& r, const NuDirection& u, const NuDirection& v,
                                       const Vertices& vs, const Colours& cs,
                                       const SurfaceColours& sc) {
  const TrimLoops& loops = *state_.attr.trim;
  // The same shortcut as in all_placed(), which cannot be used here because the evaluator hands
  // over a Piece, not a Grid. A piece has one id for each point, so id.size() is its point count.
  if (!state_.attr.identity && !out_.dry) {
    bool fits = true;
    const std::string trouble = rib::nu_patch_trimmed(
        u, v, cp_.data(), vs.count, detail_, sc, loops,
        [&](Piece& p) { fits = fits && out_.points_fit(p.p.data(), p.id.size()); });
    if (!trouble.empty() || !fits) {
      report(r, !trouble.empty()
                    ? trouble
                    : r.name + ": a point is not a finite 32-bit float in world space");
      return;
    }
  }
  bool ok = true;
  report(r, rib::nu_patch_trimmed(u, v, cp_.data(), vs.count, detail_, sc, loops, [&](Piece& p) {
           // The sink cannot break off the evaluation, so after a failed write or a stop the
           // remaining pieces are still computed and dropped here.
           if (!ok || out_.stopped()) return;
           // p.first is true just for the first piece handed over, which marks where the primitive
           // begins; face_ is reused from piece to piece.
           ok = out_.write_piece(r, cs, face_, p, p.first);
         }));
}

void SurfaceRequests::geometry(const Request& r) {
  std::string_view kind;
  if (!string_arg(problems_, r, 0, kind)) return;
  if (kind != "teapot") {
    if (!out_.dry) out_.frames().counts().add_unconverted("Geometry \"" + std::string(kind) + "\"");
    return;
  }
  Vertices vs;
  Colours cs;
  SurfaceColours sc;
  if (!surface_inputs(r, 1, false, vs, cs, sc)) return;
  vs = Vertices{};  // "P" is not its shape
  // Both evaluations must get the same detail_ and sc, or the check would not cover the points
  // that are written.
  if (!all_placed(r, [&](const GridSink& sink) { return rib::teapot(detail_, sc, sink); })) return;
  bool ok = true;
  report(r, rib::teapot(detail_, sc, out_.grid_writer(r, vs, cs, ok)));
}

}  // namespace trisplit::rib
