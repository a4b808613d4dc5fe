#include "rib/polygons.hpp"

#include <cmath>
#include <string>

namespace trisplit::rib {

namespace {

// A general polygon of more vertices than this has its crossing edges counted
// first, and is refused past kMaxCrossings of them.
constexpr std::size_t kCrossingsCheckedFrom = 64;
constexpr std::uint64_t kMaxCrossings = 2000;

bool closes_by_index(const Vertices& vs, std::size_t a, std::size_t b) {
  return a == b || Emitter::closes(vs, a, b);
}

}  // namespace

void Polygons::polygon(const Request& r) {
  Vertices vs;
  Colours cs;
  if (!out_.geometry_params(r, 0, vs, cs)) return;
  if (!out_.colours_fit(r, cs, 1, vs.count, vs.count)) return;
  std::size_t n = vs.count;
  if (n >= 2 && Emitter::closes(vs, 0, n - 1)) --n;
  if (n < 3) {
    problems_.problem(r, "Polygon needs at least 3 vertices, has " + std::to_string(n));
    return;
  }
  if (!out_.place(r, vs)) return;
  out_.make_labels(cs);
  out_.given_values(r, cs, 1, vs.count);
  // Every triangle of the fan starts at vertex 0, and takes its colour.
  const std::string_view lab = out_.label(cs, 0);
  for (std::size_t k = 1; k + 1 < n; ++k) {
    const CornerOf of[3] = {{0, 0}, {k, k}, {k + 1, k + 1}};
    out_.triangle(0, k, k + 1, lab, 0, of);
  }
}

// Validates [nverts] [vertices] against the points: every face's count is at
// least 1, the counts add up, every index is in range.
bool Polygons::indexed_faces(const Request& r, const Arg& nverts, const Arg& verts,
                             std::size_t points, std::vector<std::size_t>& counts,
                             std::vector<std::size_t>& index) {
  counts.clear();
  index.clear();
  std::size_t total = 0;
  for (std::uint32_t k = 0; k < nverts.count; ++k) {
    const double c = r.num(nverts.first + k);
    if (!(c >= 0 && c <= 1e9) || c != std::floor(c)) {
      problems_.problem(r, r.name + ": a vertex count is not a whole number");
      return false;
    }
    counts.push_back(static_cast<std::size_t>(c));
    total += counts.back();
  }
  if (total != verts.count) {
    problems_.problem(r, r.name + ": the vertex counts add up to " + std::to_string(total) +
                             ", but " + std::to_string(verts.count) + " vertices are given");
    return false;
  }
  for (std::uint32_t k = 0; k < verts.count; ++k) {
    const double v = r.num(verts.first + k);
    if (!(v >= 0 && v < static_cast<double>(points)) || v != std::floor(v)) {
      problems_.problem(r, r.name + ": vertex index " + std::string(r.num_text(verts.first + k)) +
                               " is out of range (" + std::to_string(points) + " points)");
      return false;
    }
    index.push_back(static_cast<std::size_t>(v));
  }
  return true;
}

void Polygons::points_polygons(const Request& r) {
  if (!number_array(problems_, r, 0, "[nverts]") || !number_array(problems_, r, 1, "[vertices]"))
    return;
  Vertices vs;
  Colours cs;
  if (!out_.geometry_params(r, 2, vs, cs)) return;
  // Scratch kept from request to request: scenes are made of many.
  std::vector<std::size_t>& counts = pp_counts_;
  std::vector<std::size_t>& index = pp_index_;
  std::vector<std::size_t>& sizes = pp_sizes_;
  if (!indexed_faces(r, r.args[0], r.args[1], vs.count, counts, index)) return;
  if (!out_.colours_fit(r, cs, counts.size(), vs.count, index.size())) return;
  // Every face is checked before anything is written.
  sizes.resize(counts.size());
  std::size_t at = 0;
  for (std::size_t f = 0; f < counts.size(); ++f) {
    std::size_t n = counts[f];
    if (n >= 2 && closes_by_index(vs, index[at], index[at + n - 1])) --n;
    if (n < 3) {
      problems_.problem(r, "PointsPolygons: face " + std::to_string(f) + " has " +
                               std::to_string(n) + " vertices, fewer than 3");
      return;
    }
    sizes[f] = n;
    at += counts[f];
  }
  if (!out_.place(r, vs)) return;
  out_.make_labels(cs);
  out_.given_values(r, cs, counts.size(), index.size());
  at = 0;
  for (std::size_t f = 0; f < counts.size(); ++f) {
    const std::string_view lab = out_.face_label(cs, f, index[at], at);
    for (std::size_t k = 1; k + 1 < sizes[f]; ++k) {
      const CornerOf of[3] = {
          {index[at], at}, {index[at + k], at + k}, {index[at + k + 1], at + k + 1}};
      out_.triangle(index[at], index[at + k], index[at + k + 1], lab, f, of);
    }
    at += counts[f];
  }
}

void Polygons::general_polygon(const Request& r) {
  if (!number_array(problems_, r, 0, "[nverts]")) return;
  Vertices vs;
  Colours cs;
  if (!out_.geometry_params(r, 1, vs, cs)) return;
  const Arg& nverts = r.args[0];
  std::vector<std::size_t> index(vs.count);
  for (std::size_t k = 0; k < vs.count; ++k) index[k] = k;
  std::vector<std::size_t> counts;
  if (!loop_counts(r, nverts, counts)) return;
  std::size_t total = 0;
  for (const std::size_t c : counts) total += c;
  if (total != vs.count) {
    problems_.problem(r, "GeneralPolygon: the loops take " + std::to_string(total) +
                             " vertices, but \"P\" has " + std::to_string(vs.count));
    return;
  }
  if (!out_.colours_fit(r, cs, 1, vs.count, vs.count)) return;
  const std::vector<std::size_t> polys(1, counts.size());
  general_faces(r, vs, cs, polys, counts, index);
}

bool Polygons::loop_counts(const Request& r, const Arg& a, std::vector<std::size_t>& out) {
  out.clear();
  for (std::uint32_t k = 0; k < a.count; ++k) {
    const double c = r.num(a.first + k);
    if (!(c >= 0 && c <= 1e9) || c != std::floor(c)) {
      problems_.problem(r, r.name + ": a count is not a whole number");
      return false;
    }
    out.push_back(static_cast<std::size_t>(c));
  }
  return true;
}

void Polygons::points_general_polygons(const Request& r) {
  if (!number_array(problems_, r, 0, "[nloops]") || !number_array(problems_, r, 1, "[nverts]") ||
      !number_array(problems_, r, 2, "[vertices]")) {
    return;
  }
  Vertices vs;
  Colours cs;
  if (!out_.geometry_params(r, 3, vs, cs)) return;
  std::vector<std::size_t> nloops;
  if (!loop_counts(r, r.args[0], nloops)) return;
  std::size_t loops_total = 0;
  for (const std::size_t c : nloops) loops_total += c;
  if (loops_total != r.args[1].count) {
    problems_.problem(r, "PointsGeneralPolygons: the loop counts add up to " +
                             std::to_string(loops_total) + ", but " +
                             std::to_string(r.args[1].count) + " loops are given");
    return;
  }
  std::vector<std::size_t> counts, index;
  if (!indexed_faces(r, r.args[1], r.args[2], vs.count, counts, index)) return;
  if (!out_.colours_fit(r, cs, nloops.size(), vs.count, index.size())) return;
  general_faces(r, vs, cs, nloops, counts, index);
}

// Faces of loops: `polys` says how many loops each face has, `counts` how many
// vertices each loop has, `index` the points in order.
void Polygons::general_faces(const Request& r, const Vertices& vs, const Colours& cs,
                             const std::vector<std::size_t>& polys,
                             const std::vector<std::size_t>& counts,
                             const std::vector<std::size_t>& index) {
  // Check every loop first: nothing is written for a primitive with a problem.
  std::vector<std::size_t> sizes(counts.size());
  std::size_t at = 0;
  for (std::size_t l = 0; l < counts.size(); ++l) {
    std::size_t n = counts[l];
    if (n >= 2 && closes_by_index(vs, index[at], index[at + n - 1])) --n;
    if (n < 3) {
      problems_.problem(r, r.name + ": loop " + std::to_string(l) + " has " + std::to_string(n) +
                               " vertices, fewer than 3");
      return;
    }
    sizes[l] = n;
    at += counts[l];
  }
  if (!out_.place(r, vs)) return;
  // Where each face's loops and vertices start.
  std::vector<std::pair<std::size_t, std::size_t>> starts(polys.size());
  std::size_t loop = 0;
  at = 0;
  for (std::size_t f = 0; f < polys.size(); ++f) {
    starts[f] = {loop, at};
    for (std::size_t k = 0; k < polys[f]; ++k, ++loop) at += counts[loop];
  }
  // Every face is cut into triangles before any is written: a face refused
  // halfway through the primitive must not leave its first faces behind.
  // The cuts are kept up to a few megabytes; faces past that are cut again
  // when written, so a primitive of many faces does not hold them all.
  face_tris_.clear();
  face_corners_.clear();
  face_extra_.clear();
  faces_.clear();
  std::vector<std::size_t> corner;  // corner of the face -> position in `index`
  for (std::size_t f = 0; f < polys.size(); ++f) {
    if (!cut_face(r, vs, polys, counts, index, sizes, starts[f], f, corner, true)) return;
    if (kept_bytes() < kKeptCuts) {
      faces_.push_back({face_tris_.size(), face_corners_.size(), face_extra_.size()});
      face_tris_.insert(face_tris_.end(), tris_.begin(), tris_.end());
      face_corners_.insert(face_corners_.end(), corner.begin(), corner.end());
      face_extra_.insert(face_extra_.end(), extra_.begin(), extra_.end());
    }
  }
  if (out_.dry) return;
  out_.make_labels(cs);
  out_.given_values(r, cs, polys.size(), index.size());
  const std::size_t kept = faces_.size();
  faces_.push_back({face_tris_.size(), face_corners_.size(), face_extra_.size()});
  std::vector<std::size_t> made;  // where the face's edges cross: their points
  for (std::size_t f = 0; f < polys.size(); ++f) {
    const std::uint32_t* tris = nullptr;
    std::size_t tri_count = 0;
    const std::size_t* corner_at = nullptr;
    std::size_t corners = 0;
    const double* extra = nullptr;
    std::size_t extra_count = 0;
    if (f < kept) {
      const Face& face = faces_[f];
      tris = face_tris_.data() + face.tris;
      tri_count = faces_[f + 1].tris - face.tris;
      corner_at = face_corners_.data() + face.corners;
      corners = faces_[f + 1].corners - face.corners;
      extra = face_extra_.data() + face.extra;
      extra_count = faces_[f + 1].extra - face.extra;
    } else {
      // Checked already: cutting it again gives the same triangles.
      cut_face(r, vs, polys, counts, index, sizes, starts[f], f, corner, false);
      tris = tris_.data();
      tri_count = tris_.size();
      corner_at = corner.data();
      corners = corner.size();
      extra = extra_.data();
      extra_count = extra_.size();
    }
    // Each crossing point is placed once, and let go after its face, so a
    // primitive of many faces holds no more than one face's.
    made.clear();
    const std::size_t mark = extra_count == 0 ? 0 : out_.points_mark();
    for (std::size_t e = 0; e < extra_count; e += 3) made.push_back(out_.extra_point(extra + e));
    for (std::size_t t = 0; t + 2 < tri_count; t += 3) {
      std::size_t p[3];
      CornerOf of[3];
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t c = tris[t + static_cast<std::size_t>(k)];
        p[k] = c < corners ? index[corner_at[c]] : made[c - corners];
        // A point where edges cross takes the values of the face's first
        // corner.
        const std::size_t at_corner = c < corners ? corner_at[c] : corner_at[0];
        of[k] = {index[at_corner], at_corner};
      }
      const std::uint32_t first = tris[t];
      const std::size_t first_corner = first < corners ? corner_at[first] : corner_at[0];
      const std::string_view lab = out_.face_label(cs, f, index[first_corner], first_corner);
      out_.triangle(p[0], p[1], p[2], lab, f, of);
    }
    if (!made.empty()) out_.drop_points(mark);
    if (out_.stopped()) return;
  }
}

// Cuts face `f` into triangles (tris_, extra_), its corners into `corner`;
// with `check`, a face past the limits is a problem and false.
bool Polygons::cut_face(const Request& r, const Vertices& vs, const std::vector<std::size_t>& polys,
                        const std::vector<std::size_t>& counts,
                        const std::vector<std::size_t>& index,
                        const std::vector<std::size_t>& sizes,
                        std::pair<std::size_t, std::size_t> start, std::size_t f,
                        std::vector<std::size_t>& corner, bool check) {
  coords_.clear();
  loops_.clear();
  corner.clear();
  std::size_t loop = start.first;
  std::size_t at = start.second;
  for (std::size_t k = 0; k < polys[f]; ++k, ++loop) {
    for (std::size_t c = 0; c < sizes[loop]; ++c) {
      const std::size_t v = index[at + c];
      for (int d = 0; d < 3; ++d) {
        coords_.push_back(vs.homogeneous ? vs.value(v, d) / vs.value(v, 3) : vs.value(v, d));
      }
      corner.push_back(at + c);
    }
    loops_.push_back(sizes[loop]);
    at += counts[loop];
  }
  // Loops that repeat another cancel under the odd rule; GLU would spend
  // its time on them all the same.
  if (loops_.size() > 1) cancel_repeated_loops(coords_, loops_, corner);
  if (check && corner.size() > kMaxFaceCorners) {
    problems_.problem(r, r.name + ": face " + std::to_string(f) + " has " +
                             std::to_string(corner.size()) + " vertices, more than " +
                             std::to_string(kMaxFaceCorners));
    return false;
  }
  // Past some thousands of crossings, or of edges lying along each other,
  // GLU's sweep can take minutes: such an outline is no modelling artefact,
  // and is refused.
  if (check && corner.size() > kCrossingsCheckedFrom) {
    const Tangles t = count_tangles(coords_.data(), loops_, kMaxCrossings);
    if (t.crossings + t.overlaps > kMaxCrossings) {
      problems_.problem(
          r, r.name +
                 (t.overlaps == 0 ? ": its edges cross each other more than "
                                  : ": its edges cross or overlap each other more than ") +
                 std::to_string(kMaxCrossings) + " times");
      return false;
    }
  }
  tris_.clear();
  extra_.clear();
  if (!tess_.run(coords_.data(), corner.size(), loops_, tris_, extra_)) {
    problems_.problem(r, r.name + ": the polygon could not be triangulated");
    return false;
  }
  return true;
}

}  // namespace trisplit::rib
