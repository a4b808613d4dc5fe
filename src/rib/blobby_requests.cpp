/*
 * Turns one Blobby request into written mesh pieces. The arguments are copied into member vectors
 * that later requests reuse, compiled into a field, and polygonized piece by piece through the
 * emitter. Each check comes before the first piece is written, so a request that fails one reports
 * a problem and leaves no partial surface behind.
 */
#include "rib/blobby_requests.hpp"

#include <utility>

#include "rib/geometry.hpp"

namespace trisplit::rib {

// Copies argument k into out as doubles, replacing what an earlier request left there. A lone
// number passes as an array of one; a missing argument or another kind is reported here, so the
// caller just returns.
bool BlobbyRequests::numbers(const Request& r, std::size_t k, const char* what,
                             std::vector<double>& out) {
  if (k >= r.args.size() ||
      !(r.args[k].kind == Arg::Kind::numbers || r.args[k].kind == Arg::Kind::number)) {
    problems_.problem(r, std::string("Blobby needs ") + what);
    return false;
  }
  const Arg& a = r.args[k];
  out.resize(a.count);
  for (std::uint32_t i = 0; i < a.count; ++i) out[i] = r.num(a.first + i);
  return true;
}

void BlobbyRequests::blobby(const Request& r) {
  std::int64_t nleaf = 0;
  if (!whole_number(problems_, r, 0, nleaf)) return;
  if (!numbers(r, 1, "[code], an array of whole numbers", code_) ||
      !numbers(r, 2, "[floats], an array of numbers", floats_)) {
    return;
  }
  // [strings]; an exporter that has none may write [] or leave it out.
  std::size_t strings = 0, params = 3;
  // A plain string here already belongs to the parameter list, so params stays 3 and strings stays
  // 0.
  if (params < r.args.size()) {
    const Arg& a = r.args[params];
    if (a.kind == Arg::Kind::strings) {
      strings = a.count;
      ++params;
    } else if (a.kind == Arg::Kind::numbers && a.count == 0) {
      ++params;
    } else if (a.kind != Arg::Kind::string) {
      problems_.problem(r, "Blobby needs [strings], an array of strings");
      return;
    }
  }
  Vertices vs;
  Colours cs;
  if (!out_.geometry_params(r, params, vs, cs, false)) return;
  BlobbyInput in;
  in.nleaf = nleaf;
  in.code = code_.data();
  in.code_count = code_.size();
  in.floats = floats_.data();
  in.float_count = floats_.size();
  in.string_count = strings;
  colours_.clear();
  if (cs.given) {
    // Three numbers a colour: a count of 2 copies 6.
    for (std::size_t k = 0; k < 3 * cs.count; ++k) colours_.push_back(cs.r->num(cs.first + k));
    using Class = SurfaceColours::Class;
    in.cs.cls = cs.cls == CsClass::constant  ? Class::constant
                : cs.cls == CsClass::uniform ? Class::uniform
                : cs.cls == CsClass::vertex  ? Class::vertex
                                             : Class::varying;
    in.cs.values = colours_.data();
    in.cs.count = cs.count;
  }
  BlobbyCounts counts;
  const std::string trouble = blobby_.compile(in, counts);
  if (!trouble.empty()) {
    problems_.problem(r, trouble);
    return;
  }
  if (out_.dry) return;  // placed where the object is instanced
  double lo[3], hi[3];
  if (blobby_.bounds(lo, hi)) {
    // Every point lies in the box: an affine transformation that keeps its
    // corners within 32-bit floats keeps them all. Any other is checked by
    // polygonizing once before writing.
    const double* m = state_.attr.ctm.m;
    const bool affine =
        state_.attr.identity || (m[3] == 0 && m[7] == 0 && m[11] == 0 && m[15] == 1);
    bool fits = true;
    if (affine) {
      double corners[24];
      // Bit d of c picks the side on axis d: corner 5 (binary 101) is hi x, lo y, hi z.
      for (int c = 0; c < 8; ++c)
        for (int d = 0; d < 3; ++d) corners[3 * c + d] = (c >> d & 1) != 0 ? hi[d] : lo[d];
      fits = out_.points_fit(corners, 8);
    } else {
      // This pass only tests points, and ends after the slab in which one fails.
      blobby_.polygonize(
          detail_, [&](Piece& p) { fits = fits && out_.points_fit(p.p.data(), p.id.size()); },
          [&] { return !fits; });
    }
    if (!fits) {
      problems_.problem(r, "Blobby: a point is not a finite 32-bit float in world space");
      return;
    }
    out_.make_labels(cs);
    bool ok = true;
    blobby_.polygonize(
        detail_,
        [&](Piece& p) {
          // The stop function is asked only between slabs, so more pieces of the same slab can
          // arrive after a failure; they are dropped here.
          if (!ok || out_.stopped()) return;
          ok = out_.write_piece(r, cs, face_, p, true);
        },
        [&] { return !ok || out_.stopped(); });
  }
  // Reached even when bounds() finds nothing to draw, but not on a dry run, which has returned by
  // now.
  if (counts.planes != 0) out_.frames().counts().add_unconverted(kBlobbyPlanesNote, counts.planes);
  if (counts.left_out != 0)
    out_.frames().counts().add_unconverted(kBlobbyLeavesNote, counts.left_out);
}

}  // namespace trisplit::rib
