#include "rib/subdivision_requests.hpp"

#include <cfloat>
#include <cmath>
#include <limits>

#include "rib/geometry.hpp"

namespace trisplit::rib {

namespace {

bool is_numbers(const Arg& a) {
  return a.kind == Arg::Kind::number || a.kind == Arg::Kind::numbers;
}

bool is_array(const Arg& a) {
  return a.kind == Arg::Kind::numbers || a.kind == Arg::Kind::strings;
}

// The strings of an array argument; an empty array ("[]") holds none.
bool strings_of(const Request& r, const Arg& a, std::vector<std::string_view>& out) {
  if (a.kind == Arg::Kind::numbers && a.count == 0) return true;
  if (a.kind != Arg::Kind::strings) return false;
  for (std::uint32_t k = 0; k < a.count; ++k) out.push_back(r.str(a.first + k));
  return true;
}

SubdivisionInput::ColourClass colour_class(CsClass c) {
  using C = SubdivisionInput::ColourClass;
  switch (c) {
    case CsClass::constant:
      return C::constant;
    case CsClass::uniform:
      return C::uniform;
    case CsClass::varying:
      return C::varying;
    case CsClass::vertex:
      return C::vertex;
    case CsClass::facevarying:
      return C::facevarying;
  }
  return C::varying;
}

}  // namespace

bool SubdivisionRequests::whole_numbers(const Request& r, std::size_t k, const char* what,
                                        std::vector<int>& out) {
  if (k >= r.args.size() || !is_numbers(r.args[k])) {
    problems_.problem(r, r.name + " needs " + what + ", an array of whole numbers");
    return false;
  }
  const Arg& a = r.args[k];
  out.resize(a.count);
  for (std::uint32_t i = 0; i < a.count; ++i) {
    const double v = r.num(a.first + i);
    if (!(v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max()) ||
        v != std::floor(v)) {
      problems_.problem(r, r.name + ": " + what + " holds " + std::string(r.num_text(a.first + i)) +
                               ", not a whole number within int range");
      return false;
    }
    out[i] = static_cast<int>(v);
  }
  return true;
}

// scheme [nvertices] [vertices] [tags] [nargs] [intargs] [floatargs]
// ([stringargs] when hierarchical) parameters. Exporters that give no tags
// leave the tag arrays out: the parameters then follow the vertices.
bool SubdivisionRequests::read_arguments(const Request& r, SubdivisionInput& in,
                                         std::size_t& params) {
  in.hierarchical = r.name == "HierarchicalSubdivisionMesh";
  if (!string_arg(problems_, r, 0, in.scheme)) return false;
  if (!whole_numbers(r, 1, "nvertices", in.nvertices) ||
      !whole_numbers(r, 2, "vertices", in.vertices)) {
    return false;
  }
  params = 3;
  if (params < r.args.size() && is_array(r.args[params])) {
    if (!strings_of(r, r.args[3], in.tags)) {
      problems_.problem(r, r.name + ": the tags are strings");
      return false;
    }
    if (!whole_numbers(r, 4, "nargs", in.nargs) || !whole_numbers(r, 5, "intargs", in.intargs))
      return false;
    if (6 >= r.args.size() || !is_numbers(r.args[6])) {
      problems_.problem(r, r.name + " needs floatargs, an array of numbers");
      return false;
    }
    const Arg& f = r.args[6];
    in.floatargs.resize(f.count);
    for (std::uint32_t i = 0; i < f.count; ++i) in.floatargs[i] = r.num(f.first + i);
    params = 7;
    if (in.hierarchical) {
      if (7 >= r.args.size() || !is_array(r.args[7]) || !strings_of(r, r.args[7], in.stringargs)) {
        problems_.problem(r, r.name + " needs stringargs, an array of strings");
        return false;
      }
      params = 8;
    }
  }
  return true;
}

bool SubdivisionRequests::may_overflow() const {
  // The limit surface lies within its control points' hull (every rule
  // averages with positive weights), and an affine transformation keeps
  // hulls: control points well inside 32-bit floats in world space keep
  // every limit point there. Otherwise the mesh is evaluated once to check.
  const Attributes& attr = state_.attr;
  const double* m = attr.ctm.m;
  if (!attr.identity && !(m[3] == 0 && m[7] == 0 && m[11] == 0 && m[15] == 1)) return true;
  constexpr double kSafe = FLT_MAX / 16;
  for (std::size_t k = 0; k + 2 < points_.size(); k += 3) {
    double out[3] = {points_[k], points_[k + 1], points_[k + 2]};
    if (!attr.identity) {
      const double in[4] = {points_[k], points_[k + 1], points_[k + 2], 1.0};
      if (!transform(attr.ctm, in, out)) return true;
    }
    if (!(std::fabs(out[0]) <= kSafe && std::fabs(out[1]) <= kSafe && std::fabs(out[2]) <= kSafe))
      return true;
  }
  return false;
}

void SubdivisionRequests::mesh(const Request& r) {
  SubdivisionInput in;
  std::size_t params = 0;
  if (!read_arguments(r, in, params)) return;
  Vertices vs;
  Colours cs;
  if (!out_.geometry_params(r, params, vs, cs)) return;
  if (vs.homogeneous) {
    problems_.problem(r, r.name + ": no \"P\" (\"Pw\" is not taken by subdivision meshes)");
    return;
  }
  points_.resize(3 * vs.count);
  for (std::size_t k = 0; k < points_.size(); ++k) points_[k] = r.num(vs.first + k);
  in.points = points_.data();
  in.point_count = vs.count;
  colours_.clear();
  if (cs.given) {
    colours_.resize(3 * cs.count);
    for (std::size_t k = 0; k < colours_.size(); ++k) colours_[k] = cs.r->num(cs.first + k);
    in.cs_class = colour_class(cs.cls);
    in.cs = colours_.data();
    in.cs_count = cs.count;
  }

  std::vector<std::string> ignored;
  if (out_.dry) {
    // A definition is placed where it is instanced: only the mesh itself is
    // checked here, at the lowest rate.
    const std::string trouble = subdivide(
        in, 1, [](const SubdivisionFace&) {}, ignored);
    if (!trouble.empty()) problems_.problem(r, trouble);
    return;
  }
  if (may_overflow()) {
    // Faces come one by one: every point must land in world space before the
    // first is written, or the mesh would be left half written.
    bool fits = true;
    const std::string trouble = subdivide(
        in, detail_,
        [&](const SubdivisionFace& f) {
          fits = fits && out_.points_fit(f.p.data(), f.p.size() / 3);
        },
        ignored);
    if (!trouble.empty() || !fits) {
      problems_.problem(r, !trouble.empty()
                               ? trouble
                               : r.name + ": a point is not a finite 32-bit float in world space");
      return;
    }
    ignored.clear();
  }
  // Constant and uniform colours are labels as written; the others are
  // evaluated on the surface and written as computed.
  const bool as_written = cs.given && (cs.cls == CsClass::constant || cs.cls == CsClass::uniform);
  out_.make_labels(as_written ? cs : Colours{});
  bool ok = true;
  bool first = true;  // the mesh is one primitive, its faces' points numbered across it
  in.smooth = out_.wants_values();
  CsClass st_class = CsClass::varying;
  if (out_.given_st(r, st_class, st_)) {
    std::size_t corners = 0;
    for (const int n : in.nvertices) corners += static_cast<std::size_t>(n);
    const std::size_t need = st_class == CsClass::constant      ? 1
                             : st_class == CsClass::uniform     ? in.nvertices.size()
                             : st_class == CsClass::facevarying ? corners
                                                                : vs.count;
    bool finite = true;
    for (const double x : st_) finite = finite && std::isfinite(x);
    if (st_.size() == 2 * need && finite) {
      in.st_class = colour_class(st_class);
      in.st = st_.data();
    } else {
      problems_.problem(r, r.name + ": \"st\" does not fit its class; the faces' own are written");
    }
  }
  const std::string trouble = subdivide(
      in, detail_,
      [&](const SubdivisionFace& f) {
        if (ok && !out_.stopped()) ok = out_.write_subdivision_face(r, cs, f, first);
        first = false;
      },
      ignored);
  if (!trouble.empty()) {
    problems_.problem(r, trouble);
    return;
  }
  for (const std::string& tag : ignored) {
    const std::string name = "\"" + tag + "\"";
    bool found = false;
    for (auto& entry : ignored_) {
      if (entry.first == name) {
        ++entry.second;
        found = true;
        break;
      }
    }
    if (!found) ignored_.emplace_back(name, 1);
  }
}

}  // namespace trisplit::rib
