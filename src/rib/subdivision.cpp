#include "rib/subdivision.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#if TRISPLIT_SUBDIVISION
#include <opensubdiv/bfr/refinerSurfaceFactory.h>
#include <opensubdiv/bfr/surface.h>
#include <opensubdiv/bfr/tessellation.h>
#include <opensubdiv/far/error.h>
#include <opensubdiv/far/topologyDescriptor.h>
#include <opensubdiv/far/topologyRefiner.h>
#include <opensubdiv/far/topologyRefinerFactory.h>
#include <opensubdiv/sdc/crease.h>
#include <opensubdiv/sdc/options.h>
#include <opensubdiv/sdc/types.h>
#endif

namespace trisplit::rib {

// A quarter of the detail, rounded up, after limiting it to 1 to 1024. Detail 1 gives rate 1,
// detail 5 gives (5 + 3) / 4 = 2, and 1024 gives 256, so the rate lies between 1 and 256.
int subdivision_rate(int detail) {
  return (std::clamp(detail, 1, 1024) + 3) / 4;
}

namespace {

using ColourClass = SubdivisionInput::ColourClass;

// OpenSubdiv takes no more vertices a face, nor faces a vertex.
constexpr int kMaxFaceSize = (1 << 16) - 1;
// OpenSubdiv's infinitely sharp crease.
constexpr float kInfinitelySharp = 10.0f;

enum class Scheme { catmull_clark, loop, bilinear };

// What the tags ask of the surface, once checked.
struct Settings {
  Scheme scheme = Scheme::catmull_clark;
  int boundary = 0;  // interpolateboundary: 0 none, 1 edges and corners, 2 edges only
  bool chaikin = false;
  bool smooth_triangles = false;
  std::vector<int> crease_pairs;  // vertex pairs, 2 a crease edge
  // One entry a crease edge: entry k belongs to the vertices at 2k and 2k + 1 of crease_pairs.
  std::vector<float> crease_sharpness;
  std::vector<int> corners;
  // Runs parallel to corners, one sharpness a vertex.
  std::vector<float> corner_sharpness;
  std::vector<int> holes;
};

std::string text(std::string_view s) {
  return std::string(s);
}

// Checks a sharpness: "" or the problem.
std::string sharpness(double s, std::string_view tag, float& out) {
  // NaN needs its own test, since it is not below 0 by comparison.
  if (std::isnan(s) || s < 0) {
    return "\"" + text(tag) + "\" has sharpness " + std::to_string(s) +
           "; a sharpness is 0 or more";
  }
  // Limits before converting, so a huge or infinite double never reaches the cast: 12 becomes 10,
  // 2.5 stays 2.5.
  out = s >= kInfinitelySharp ? kInfinitelySharp : static_cast<float>(s);
  return "";
}

// A smooth face's surface is built from the faces around its corners: its
// cost grows with the product of their corners and its own patch points, so
// that a face of few corners among large ones (a petal of a flower of
// 64-gons) costs as much as a face past the bound. Counts, for each face,
// the corners of the distinct faces around its corners (itself included),
// stopping past kMaxSmoothNeighbourhood: "" or the problem. `first_at`
// holds the faces at each vertex, as counts from index 1 on; it is made
// into offsets here.
std::string check_neighbourhoods(const SubdivisionInput& in, std::vector<std::size_t>& first_at) {
  const std::size_t nfaces = in.nvertices.size();
  for (std::size_t v = 1; v < first_at.size(); ++v) first_at[v] += first_at[v - 1];
  std::vector<std::size_t> start(nfaces + 1, 0);
  for (std::size_t f = 0; f < nfaces; ++f) {
    start[f + 1] = start[f] + static_cast<std::size_t>(in.nvertices[f]);
  }
  // The faces at each vertex, vertex after vertex.
  std::vector<int> faces(in.vertices.size());
  {
    std::vector<std::size_t> fill(first_at.begin(), first_at.end() - 1);
    for (std::size_t f = 0; f < nfaces; ++f) {
      for (std::size_t k = start[f]; k < start[f + 1]; ++k) {
        faces[fill[static_cast<std::size_t>(in.vertices[k])]++] = static_cast<int>(f);
      }
    }
  }
  std::vector<int> seen(nfaces, -1);
  for (std::size_t f = 0; f < nfaces; ++f) {
    std::size_t corners = 0;
    for (std::size_t k = start[f]; k < start[f + 1]; ++k) {
      const auto v = static_cast<std::size_t>(in.vertices[k]);
      for (std::size_t a = first_at[v]; a < first_at[v + 1]; ++a) {
        const auto g = static_cast<std::size_t>(faces[a]);
        if (seen[g] == static_cast<int>(f)) continue;
        seen[g] = static_cast<int>(f);
        corners += static_cast<std::size_t>(in.nvertices[g]);
      }
      if (corners > kMaxSmoothNeighbourhood) {
        return "the faces around face " + std::to_string(f) + "'s corners have more than " +
               std::to_string(kMaxSmoothNeighbourhood) + " corners";
      }
    }
  }
  return "";
}

// Checks everything that needs no subdivision: "" or the problem (without
// the request's name).
std::string check(const SubdivisionInput& in, Settings& s, std::vector<std::string>& ignored) {
  if (in.scheme == "catmull-clark") {
    s.scheme = Scheme::catmull_clark;
  } else if (in.scheme == "loop") {
    s.scheme = Scheme::loop;
  } else if (in.scheme == "bilinear") {
    s.scheme = Scheme::bilinear;
  } else {
    return "unknown scheme \"" + text(in.scheme) + "\" (catmull-clark, loop, bilinear)";
  }
  const std::size_t nfaces = in.nvertices.size();
  if (nfaces > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2)) {
    return "too many faces";
  }
  std::size_t total = 0;
  for (std::size_t f = 0; f < nfaces; ++f) {
    const int n = in.nvertices[f];
    if (n < 3) {
      return "face " + std::to_string(f) + " has " + std::to_string(n) +
             " vertices; a face needs 3 or more";
    }
    const int most = s.scheme == Scheme::bilinear ? kMaxFaceSize : kMaxSmoothFaceVertices;
    if (n > most) {
      return "face " + std::to_string(f) + " has " + std::to_string(n) + " vertices, more than " +
             std::to_string(most);
    }
    if (s.scheme == Scheme::loop && n != 3) {
      return "face " + std::to_string(f) + " has " + std::to_string(n) +
             " vertices; the loop scheme takes triangles only";
    }
    total += static_cast<std::size_t>(n);
  }
  if (total != in.vertices.size()) {
    return "nvertices adds up to " + std::to_string(total) + " vertices, but vertices has " +
           std::to_string(in.vertices.size());
  }
  if (total > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2) ||
      in.point_count > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2)) {
    return "too many vertices";
  }
  const int npoints = static_cast<int>(in.point_count);
  for (const int v : in.vertices) {
    if (v < 0 || v >= npoints) {
      return "vertex index " + std::to_string(v) + " is out of range (\"P\" has " +
             std::to_string(npoints) + " points)";
    }
  }
  // OpenSubdiv takes so many faces at a vertex only, and a smooth surface's
  // cost grows with the cube of the faces there (see kMaxSmoothValence).
  std::vector<std::size_t> first_at(in.point_count + 1, 0);  // faces at each vertex, as offsets
  {
    const int most = s.scheme == Scheme::bilinear ? kMaxFaceSize : kMaxSmoothValence;
    for (const int v : in.vertices) {
      if (++first_at[static_cast<std::size_t>(v) + 1] > static_cast<std::size_t>(most)) {
        return "vertex " + std::to_string(v) + " is in more than " + std::to_string(most) +
               " faces";
      }
    }
  }
  {
    std::vector<int> seen(in.point_count, -1);
    std::size_t k = 0;
    for (std::size_t f = 0; f < nfaces; ++f) {
      for (int i = 0; i < in.nvertices[f]; ++i, ++k) {
        int& last = seen[static_cast<std::size_t>(in.vertices[k])];
        if (last == static_cast<int>(f)) {
          return "face " + std::to_string(f) + " has vertex " + std::to_string(in.vertices[k]) +
                 " twice";
        }
        last = static_cast<int>(f);
      }
    }
  }
  if (s.scheme != Scheme::bilinear) {
    const std::string trouble = check_neighbourhoods(in, first_at);
    if (!trouble.empty()) return trouble;
  }
  for (std::size_t k = 0; k < 3 * in.point_count; ++k) {
    if (!std::isfinite(in.points[k])) return "\"P\" has a number that is not finite";
  }

  // Tags: each one's counts, then its arguments.
  const std::size_t per = in.hierarchical ? 3 : 2;
  if (in.nargs.size() != per * in.tags.size()) {
    return "nargs has " + std::to_string(in.nargs.size()) + " numbers; " +
           std::to_string(in.tags.size()) + " tags need " + std::to_string(per * in.tags.size());
  }
  std::size_t sum[3] = {0, 0, 0};
  for (std::size_t t = 0; t < in.tags.size(); ++t) {
    for (std::size_t k = 0; k < per; ++k) {
      const int n = in.nargs[per * t + k];
      if (n < 0) return "nargs has a negative count for \"" + text(in.tags[t]) + "\"";
      sum[k] += static_cast<std::size_t>(n);
    }
  }
  const std::size_t have[3] = {in.intargs.size(), in.floatargs.size(), in.stringargs.size()};
  const char* const names[3] = {"intargs", "floatargs", "stringargs"};
  for (std::size_t k = 0; k < 3; ++k) {
    if (sum[k] != have[k]) {
      return "the tags' counts in nargs add up to " + std::to_string(sum[k]) + " " + names[k] +
             ", which has " + std::to_string(have[k]);
    }
  }
  std::size_t at[3] = {0, 0, 0};
  for (std::size_t t = 0; t < in.tags.size(); ++t) {
    const std::string_view tag = in.tags[t];
    const std::size_t ni = static_cast<std::size_t>(in.nargs[per * t]);
    const std::size_t nf = static_cast<std::size_t>(in.nargs[per * t + 1]);
    const std::size_t ns = per == 3 ? static_cast<std::size_t>(in.nargs[per * t + 2]) : 0;
    const int* ints = in.intargs.data() + at[0];
    const double* floats = in.floatargs.data() + at[1];
    const std::string_view* strings = in.stringargs.data() + at[2];
    at[0] += ni;
    at[1] += nf;
    at[2] += ns;
    auto vertex = [&](int v) { return v >= 0 && v < npoints; };
    if (tag == "interpolateboundary") {
      const int b = ni == 0 ? 1 : ints[0];
      if (b < 0 || b > 2) {
        return "\"interpolateboundary\" " + std::to_string(b) + " (it takes 0, 1 or 2)";
      }
      s.boundary = b;
    } else if (tag == "crease") {
      if (ni < 2) return "\"crease\" needs 2 or more vertices, got " + std::to_string(ni);
      if (nf != 1) return "\"crease\" needs one sharpness, got " + std::to_string(nf);
      float w = 0;
      std::string trouble = sharpness(floats[0], tag, w);
      if (!trouble.empty()) return trouble;
      for (std::size_t k = 0; k < ni; ++k) {
        if (!vertex(ints[k])) {
          return "\"crease\" vertex " + std::to_string(ints[k]) + " is out of range";
        }
      }
      for (std::size_t k = 0; k + 1 < ni; ++k) {
        s.crease_pairs.push_back(ints[k]);
        s.crease_pairs.push_back(ints[k + 1]);
        s.crease_sharpness.push_back(w);
      }
    } else if (tag == "corner") {
      if (nf != 1 && nf != ni) {
        return "\"corner\" needs one sharpness or one a vertex (" + std::to_string(ni) + "), got " +
               std::to_string(nf);
      }
      for (std::size_t k = 0; k < ni; ++k) {
        if (!vertex(ints[k])) {
          return "\"corner\" vertex " + std::to_string(ints[k]) + " is out of range";
        }
        float w = 0;
        std::string trouble = sharpness(floats[nf == 1 ? 0 : k], tag, w);
        if (!trouble.empty()) return trouble;
        s.corners.push_back(ints[k]);
        s.corner_sharpness.push_back(w);
      }
    } else if (tag == "hole") {
      for (std::size_t k = 0; k < ni; ++k) {
        if (ints[k] < 0 || static_cast<std::size_t>(ints[k]) >= nfaces) {
          return "\"hole\" face " + std::to_string(ints[k]) + " is out of range (" +
                 std::to_string(nfaces) + " faces)";
        }
        s.holes.push_back(ints[k]);
      }
    } else if (tag == "creasemethod") {
      if (ns != 1) return "\"creasemethod\" needs one string, got " + std::to_string(ns);
      if (strings[0] == "chaikin") {
        s.chaikin = true;
      } else if (strings[0] == "normal") {
        s.chaikin = false;
      } else {
        return "\"creasemethod\" \"" + text(strings[0]) + "\" (it takes chaikin or normal)";
      }
    } else if (tag == "smoothtriangles") {
      s.smooth_triangles = ni == 0 || ints[0] != 0;
    } else if (tag == "facevaryinginterpolateboundary" || tag == "facevaryingpropagatecorners") {
      // Face-varying data is interpolated linearly: nothing to set.
    } else {
      ignored.push_back(text(tag));
    }
  }

  // "Cs": a count that fits its class, finite numbers.
  std::size_t want = 0;
  const char* cls = "";
  switch (in.cs_class) {
    case ColourClass::none:
      break;
    case ColourClass::constant:
      want = 1;
      cls = "constant";
      break;
    case ColourClass::uniform:
      want = nfaces;
      cls = "uniform";
      break;
    case ColourClass::varying:
    case ColourClass::vertex:
      want = in.point_count;
      cls = in.cs_class == ColourClass::varying ? "varying" : "vertex";
      break;
    case ColourClass::facevarying:
      want = total;
      cls = "facevarying";
      break;
  }
  if (in.cs_class != ColourClass::none) {
    if (in.cs_count != want) {
      return "\"Cs\" has " + std::to_string(in.cs_count) + " colours; " + cls + " needs " +
             std::to_string(want);
    }
    for (std::size_t k = 0; k < 3 * in.cs_count; ++k) {
      if (!std::isfinite(in.cs[k])) return "\"Cs\" has a number that is not finite";
    }
  }
  return "";
}

std::string request_name(const SubdivisionInput& in) {
  return in.hierarchical ? "HierarchicalSubdivisionMesh" : "SubdivisionMesh";
}

}  // namespace

#if !TRISPLIT_SUBDIVISION

bool subdivision_available() {
  return false;
}

std::string subdivide(const SubdivisionInput& in, int,
                      const std::function<void(const SubdivisionFace&)>&,
                      std::vector<std::string>& ignored) {
  // The input is checked first, so a faulty mesh is reported for its own problem and only a sound
  // one for the build. The result is therefore never empty, and the face callback is not called.
  Settings s;
  std::string trouble = check(in, s, ignored);
  if (trouble.empty()) trouble = "subdivision meshes are not converted by this build";
  return request_name(in) + ": " + trouble;
}

#else

bool subdivision_available() {
  return true;
}

namespace {

namespace Osd = OpenSubdiv;
using Surface = Osd::Bfr::Surface<double>;
using PointDescriptor = Surface::PointDescriptor;

// What an allocation that fails (std::bad_alloc, or std::length_error for a
// size past what a vector holds) makes of the mesh.
constexpr const char* kOutOfMemory = "out of memory";

// OpenSubdiv reports through process-wide callbacks: each thread collects
// its own messages while it builds a mesh.
thread_local std::string* osd_messages = nullptr;

// Messages that arrive while the thread's pointer is null are dropped; several in one build are
// joined with "; ".
void osd_error(Osd::Far::ErrorType, const char* message) {
  if (osd_messages != nullptr) {
    if (!osd_messages->empty()) *osd_messages += "; ";
    *osd_messages += message;
  }
}

void osd_warning(const char*) {
  // Warnings name what the checks before building already refused, or
  // topology OpenSubdiv copes with (non-manifold parts): nothing to say.
}

void install_callbacks() {
  // The callbacks belong to the whole process, so they are set once however many threads build
  // meshes. Each message then finds its mesh through the thread's own pointer.
  static std::once_flag once;
  std::call_once(once, [] {
    Osd::Far::SetErrorCallback(osd_error);
    Osd::Far::SetWarningCallback(osd_warning);
  });
}

// A face size's tessellation at the mesh's rate, in the face's parameter
// space: boundary points first, then inner ones.
struct Pattern {
  std::vector<double> uv;      // 2 numbers a point
  std::vector<int> triangles;  // 3 indices a triangle
  // For each boundary point: its face corner i (edge -1), or its edge i and
  // step k (1..R-1) from the edge's first vertex; inner points have none.
  std::vector<int> corner;
  std::vector<int> edge;
  std::vector<int> step;
  // The boundary point of edge i's step k at (R - 1) i + k - 1, or -1.
  std::vector<int> at_step;
};

// OpenSubdiv keeps what it builds for each irregular neighbourhood (a patch
// tree: a dense table of weights from every control point to each of its
// patch points) for the faces to come whose neighbourhood looks the same. Its
// own cache keeps every one: a mesh of many different neighbourhoods holds a
// table for most of its faces (a randomly triangulated mesh of 170,000
// faces: 140 MB; 256 faces of distinct neighbourhoods around one vertex
// of 256: 860 MB). This one holds up to a budget, letting the least recently
// used go, each table charged as the surface that added it is made. Making a
// table again costs time: a budget of 32 MiB alone made that triangulated
// mesh 1.7 times slower, so the budget grows with the mesh, as its topology
// does.
class BoundedCache : public Osd::Bfr::SurfaceFactoryCache {
 public:
  void set_budget(std::size_t faces) { budget_ = (std::size_t{32} << 20) + 512 * faces; }

  // A surface was just made: if it added a table, charge it.
  void charge(const Surface& s) {
    if (!added_) return;
    added_ = false;
    const auto cvs = static_cast<std::size_t>(s.GetNumControlPoints());
    const auto pps = static_cast<std::size_t>(s.GetNumPatchPoints());
    const std::size_t bytes = 256 + (pps > cvs ? pps - cvs : 0) * cvs * sizeof(double);
    const auto found = map_.find(last_);
    if (found == map_.end()) return;
    found->second.bytes = bytes;
    held_ += bytes;
    while (held_ > budget_ && order_.size() > 1) {
      const auto oldest = map_.find(order_.back());
      held_ -= oldest->second.bytes;
      map_.erase(oldest);
      order_.pop_back();
    }
  }

 protected:
  DataType Find(const KeyType& key) const override {
    const auto found = map_.find(key);
    if (found == map_.end()) return DataType();
    order_.splice(order_.begin(), order_, found->second.at);
    return found->second.data;
  }
  DataType Add(const KeyType& key, const DataType& data) override {
    const auto found = map_.find(key);
    if (found != map_.end()) return found->second.data;
    order_.push_front(key);
    map_.emplace(key, Entry{data, order_.begin(), 0});
    added_ = true;
    last_ = key;
    return data;
  }

 private:
  struct Entry {
    DataType data;
    std::list<KeyType>::iterator at;
    std::size_t bytes;
  };
  mutable std::list<KeyType> order_;  // most recently used first
  std::unordered_map<KeyType, Entry> map_;
  bool added_ = false;
  KeyType last_ = 0;
  std::size_t held_ = 0;
  std::size_t budget_ = 0;
};

// A face's vertex surface with its patch points, kept for a few faces:
// the points inside an edge are always evaluated from the edge's first face.
struct Slot {
  int face = -1;
  std::uint64_t used = 0;
  Surface surface;
  std::vector<double> pp;   // patch points of "P"
  std::vector<double> pc;   // patch points of vertex "Cs"
  std::vector<double> pst;  // patch points of vertex "st"
};

class Mesh {
 public:
  Mesh(const SubdivisionInput& in, const Settings& s, int rate,
       const std::function<void(const SubdivisionFace&)>& emit)
      : in_(in), s_(s), rate_(rate), emit_(emit) {}

  // Builds OpenSubdiv's topology: "" or the problem.
  std::string build() {
    Osd::Sdc::SchemeType type = Osd::Sdc::SCHEME_CATMARK;
    if (s_.scheme == Scheme::loop) type = Osd::Sdc::SCHEME_LOOP;
    if (s_.scheme == Scheme::bilinear) type = Osd::Sdc::SCHEME_BILINEAR;
    Osd::Sdc::Options options;
    // A bilinear surface is its faces: the boundary rule would only take
    // away the boundary faces, which a bilinear mesh has a surface for.
    const int boundary = s_.scheme == Scheme::bilinear ? 1 : s_.boundary;
    options.SetVtxBoundaryInterpolation(boundary == 0 ? Osd::Sdc::Options::VTX_BOUNDARY_NONE
                                        : boundary == 2
                                            ? Osd::Sdc::Options::VTX_BOUNDARY_EDGE_ONLY
                                            : Osd::Sdc::Options::VTX_BOUNDARY_EDGE_AND_CORNER);
    options.SetFVarLinearInterpolation(Osd::Sdc::Options::FVAR_LINEAR_ALL);
    options.SetCreasingMethod(s_.chaikin ? Osd::Sdc::Options::CREASE_CHAIKIN
                                         : Osd::Sdc::Options::CREASE_UNIFORM);
    options.SetTriangleSubdivision(s_.smooth_triangles ? Osd::Sdc::Options::TRI_SUB_SMOOTH
                                                       : Osd::Sdc::Options::TRI_SUB_CATMARK);

    Osd::Far::TopologyDescriptor d;
    d.numVertices = static_cast<int>(in_.point_count);
    d.numFaces = static_cast<int>(in_.nvertices.size());
    d.numVertsPerFace = in_.nvertices.data();
    d.vertIndicesPerFace = in_.vertices.data();
    d.numCreases = static_cast<int>(s_.crease_sharpness.size());
    d.creaseVertexIndexPairs = s_.crease_pairs.data();
    d.creaseWeights = s_.crease_sharpness.data();
    d.numCorners = static_cast<int>(s_.corners.size());
    d.cornerVertexIndices = s_.corners.data();
    d.cornerWeights = s_.corner_sharpness.data();
    d.numHoles = static_cast<int>(s_.holes.size());
    d.holeIndices = s_.holes.data();
    // Each face vertex its own colour, and its own texture coordinates.
    std::vector<int> fvar;
    Osd::Far::TopologyDescriptor::FVarChannel channels[2];
    const bool fvar_cs = in_.cs_class == ColourClass::facevarying;
    const bool fvar_st = in_.smooth && in_.st_class == ColourClass::facevarying;
    if (fvar_cs || fvar_st) {
      fvar.resize(in_.vertices.size());
      for (std::size_t k = 0; k < fvar.size(); ++k) fvar[k] = static_cast<int>(k);
      for (Osd::Far::TopologyDescriptor::FVarChannel& channel : channels) {
        channel.numValues = static_cast<int>(fvar.size());
        channel.valueIndices = fvar.data();
      }
      cs_fvar_ = 0;
      st_fvar_ = fvar_cs ? 1 : 0;
      d.numFVarChannels = (fvar_cs ? 1 : 0) + (fvar_st ? 1 : 0);
      d.fvarChannels = channels;
    }

    install_callbacks();
    std::string messages;
    osd_messages = &messages;
    using Factory = Osd::Far::TopologyRefinerFactory<Osd::Far::TopologyDescriptor>;
    refiner_.reset(Factory::Create(d, Factory::Options(type, options)));
    osd_messages = nullptr;
    if (!refiner_) {
      return "OpenSubdiv refuses the topology: " +
             (messages.empty() ? std::string("no reason given") : messages);
    }
    const Osd::Far::TopologyLevel& level = refiner_->GetLevel(0);
    for (std::size_t k = 0; k < s_.crease_sharpness.size(); ++k) {
      const int a = s_.crease_pairs[2 * k], b = s_.crease_pairs[2 * k + 1];
      if (level.FindEdge(a, b) == Osd::Far::INDEX_INVALID) {
        return "\"crease\" runs from vertex " + std::to_string(a) + " to " + std::to_string(b) +
               ", which is not an edge";
      }
    }
    // OpenSubdiv's surfaces around a vertex whose faces do not make one fan
    // (or an edge with more than two faces) read out of bounds.
    for (int v = 0; v < level.GetNumVertices(); ++v) {
      if (level.IsVertexNonManifold(v) && level.GetVertexFaces(v).size() > 0) {
        return "the surface is not manifold at vertex " + std::to_string(v) +
               " (OpenSubdiv cannot evaluate it)";
      }
    }
    // Nor does it build the surface around a crease that reaches a vertex
    // inside the mesh with only two faces.
    auto two_faces = [&](int v) {
      return !level.IsVertexBoundary(v) && level.GetVertexFaces(v).size() == 2;
    };
    for (std::size_t k = 0; k < s_.crease_pairs.size(); ++k) {
      const int v = s_.crease_pairs[k];
      if (s_.crease_sharpness[k / 2] > 0 && two_faces(v)) {
        return "a crease reaches vertex " + std::to_string(v) +
               ", which has only two faces (OpenSubdiv cannot evaluate it)";
      }
    }
    Osd::Bfr::SurfaceFactory::Options fo;
    if (in_.cs_class == ColourClass::facevarying) fo.SetDefaultFVarID(0);
    cache_.set_budget(in_.nvertices.size());
    fo.SetExternalCache(&cache_);
    factory_ = std::make_unique<Osd::Bfr::RefinerSurfaceFactory<> >(*refiner_, fo);
    return "";
  }

  // Hands over every face with a limit surface: "" or, when memory runs
  // out, the problem (the faces before it handed over).
  std::string run() {
    try {
      prepare();
    } catch (const std::bad_alloc&) {
      return kOutOfMemory;
    } catch (const std::length_error&) {
      return kOutOfMemory;
    }
    const int nfaces = refiner_->GetLevel(0).GetNumFaces();
    for (int f = 0; f < nfaces; ++f) {
      if (!has_limit(f)) continue;
      bool made = false;
      try {
        made = face(f);
      } catch (const std::bad_alloc&) {
        return kOutOfMemory;
      } catch (const std::length_error&) {
        return kOutOfMemory;
      }
      // The face's own numbers, and those of the edges no later face has,
      // are done with once it is written.
      out_.done.clear();
      if (made) out_.done.emplace_back(inner_base_, inner_next_);
      const auto fe = refiner_->GetLevel(0).GetFaceEdges(f);
      for (const int e : fe) {
        const auto k = static_cast<std::size_t>(e);
        if (edge_left_[k] == 0 || --edge_left_[k] != 0 || edge_block_[k] == kNoBlock) continue;
        out_.done.emplace_back(edge_id(edge_block_[k], 0), static_cast<std::uint64_t>(rate_ - 1));
        free_blocks_.push_back(edge_block_[k]);
        edge_block_[k] = kNoBlock;
      }
      // Outside the catch: what the receiver throws is its own.
      if (made) emit_(out_);
    }
    return "";
  }

 private:
  void prepare() {
    const Osd::Far::TopologyLevel& level = refiner_->GetLevel(0);
    const int nfaces = level.GetNumFaces();
    // Which faces have a limit surface: only holes and the boundary rule take
    // it away, and only then must every face be asked.
    const bool every = s_.holes.empty() && (s_.boundary != 0 || s_.scheme == Scheme::bilinear);
    if (!every) {
      has_limit_.assign(static_cast<std::size_t>(nfaces), false);
      for (int f = 0; f < nfaces; ++f) {
        has_limit_[static_cast<std::size_t>(f)] = factory_->FaceHasLimitSurface(f);
      }
    }
    limit_done_.assign(in_.point_count, false);
    limit_p_.resize(3 * in_.point_count);
    if (in_.cs_class == ColourClass::vertex) limit_c_.resize(3 * in_.point_count);
    if (in_.smooth) limit_n_.resize(3 * in_.point_count);
    const int r = rate_;
    // A face's own points are numbered after the control vertices, the same
    // numbers face after face: as many as the largest face has.
    std::size_t most = 0;
    std::vector<bool> sized;
    for (int f = 0; f < nfaces; ++f) {
      const int n = level.GetFaceVertices(f).size();
      if (n <= 0) continue;
      const auto k = static_cast<std::size_t>(n);
      if (k >= sized.size()) sized.resize(k + 1, false);
      if (sized[k]) continue;
      sized[k] = true;
      const Osd::Bfr::Parameterization param(refiner_->GetSchemeType(), n);
      if (param.IsValid()) most = std::max(most, pattern(param).uv.size() / 2);
    }
    inner_base_ = in_.point_count;
    edge_base_ = inner_base_ + most;
    // Each edge's points get their numbers while a face of it is written,
    // and give them back once its last face is: a writer keeps a slot for
    // each number, so numbers stay as few as the edges written around.
    const int edges = level.GetNumEdges();
    edge_block_.assign(static_cast<std::size_t>(edges), kNoBlock);
    edge_left_.assign(static_cast<std::size_t>(edges), 0);
    for (int e = 0; e < edges; ++e) {
      for (const int g : level.GetEdgeFaces(e)) {
        if (has_limit(g)) ++edge_left_[static_cast<std::size_t>(e)];
      }
    }
    (void)r;
  }

  bool has_limit(int f) const {
    return has_limit_.empty() || has_limit_[static_cast<std::size_t>(f)];
  }

  const Pattern& pattern(const Osd::Bfr::Parameterization& param) {
    const int n = param.GetFaceSize();
    auto found = patterns_.find(n);
    if (found != patterns_.end()) return found->second;
    Pattern& pt = patterns_[n];
    Osd::Bfr::Tessellation t(param, rate_);
    pt.uv.resize(2 * static_cast<std::size_t>(t.GetNumCoords()));
    t.GetCoords(pt.uv.data());
    pt.triangles.resize(3 * static_cast<std::size_t>(t.GetNumFacets()));
    t.GetFacets(pt.triangles.data());
    // Name each boundary point by the corner or the edge step it is, by its
    // parameters: the same parameters the face's edges give. The boundary
    // goes round the face from its first corner, each corner followed by its
    // edge's steps: each point is looked for there first, so that a face
    // of many corners is not searched for each.
    const int nb = t.GetNumBoundaryCoords();
    pt.corner.assign(static_cast<std::size_t>(nb), -1);
    pt.edge.assign(static_cast<std::size_t>(nb), -1);
    pt.step.assign(static_cast<std::size_t>(nb), 0);
    const int r = rate_;
    std::vector<double> e(2 * static_cast<std::size_t>(std::max(1, r)));
    std::vector<double> corners(2 * static_cast<std::size_t>(n));
    std::vector<double> steps(2 * static_cast<std::size_t>(n) * static_cast<std::size_t>(r - 1));
    for (int i = 0; i < n; ++i) {
      t.GetVertexCoord(i, &corners[2 * static_cast<std::size_t>(i)]);
      if (t.GetEdgeCoords(i, e.data()) == r - 1) {
        std::copy_n(e.begin(), 2 * (r - 1), steps.begin() + 2 * i * (r - 1));
      } else {
        std::fill_n(steps.begin() + 2 * i * (r - 1), 2 * (r - 1), -1.0);  // not where expected
      }
    }
    const auto same = [](const double* a, const double* b) { return a[0] == b[0] && a[1] == b[1]; };
    for (int b = 0; b < nb; ++b) {
      const auto bu = static_cast<std::size_t>(b);
      const double* uv = &pt.uv[2 * bu];
      const int i = b / r, k = b % r;
      if (i < n && k == 0 && same(&corners[2 * static_cast<std::size_t>(i)], uv)) {
        pt.corner[bu] = i;
        continue;
      }
      if (i < n && k > 0 && same(&steps[2 * static_cast<std::size_t>(i * (r - 1) + k - 1)], uv)) {
        pt.edge[bu] = i;
        pt.step[bu] = k;
        continue;
      }
      for (int c = 0; c < n && pt.corner[bu] < 0 && pt.edge[bu] < 0; ++c) {
        if (same(&corners[2 * static_cast<std::size_t>(c)], uv)) {
          pt.corner[bu] = c;
          break;
        }
        const int m = t.GetEdgeCoords(c, e.data());
        for (int j = 0; j < m; ++j) {
          if (same(&e[2 * static_cast<std::size_t>(j)], uv)) {
            pt.edge[bu] = c;
            pt.step[bu] = j + 1;
            break;
          }
        }
      }
    }
    // Each edge step's boundary point, for the faces that share the edge.
    pt.at_step.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(r - 1), -1);
    for (int b = 0; b < nb; ++b) {
      const auto bu = static_cast<std::size_t>(b);
      if (pt.edge[bu] >= 0 && pt.step[bu] >= 1 && pt.step[bu] < r) {
        pt.at_step[static_cast<std::size_t>(pt.edge[bu] * (r - 1) + pt.step[bu] - 1)] = b;
      }
    }
    return pt;
  }

  // The vertex surface of face f, with its patch points, from the few kept.
  Slot& slot(int f, int pinned) {
    ++clock_;
    Slot* victim = nullptr;
    for (Slot& sl : slots_) {
      if (sl.face == f) {
        sl.used = clock_;
        return sl;
      }
      if (pinned >= 0 && sl.face == pinned) continue;
      if (victim == nullptr || sl.used < victim->used) victim = &sl;
    }
    Slot& sl = *victim;
    sl.face = -1;
    sl.used = clock_;
    const bool made = factory_->InitVertexSurface<double>(f, &sl.surface);
    cache_.charge(sl.surface);
    if (!made) return sl;
    const PointDescriptor d3(3);
    sl.pp.resize(3 * static_cast<std::size_t>(sl.surface.GetNumPatchPoints()));
    sl.surface.PreparePatchPoints(in_.points, d3, sl.pp.data(), d3);
    if (in_.cs_class == ColourClass::vertex) {
      sl.pc.resize(sl.pp.size());
      sl.surface.PreparePatchPoints(in_.cs, d3, sl.pc.data(), d3);
    }
    if (in_.smooth && in_.st_class == ColourClass::vertex) {
      const PointDescriptor d2(2);
      sl.pst.resize(2 * static_cast<std::size_t>(sl.surface.GetNumPatchPoints()));
      sl.surface.PreparePatchPoints(in_.st, d2, sl.pst.data(), d2);
    }
    sl.face = f;
    return sl;
  }

  void evaluate(const Slot& sl, const double* uv, double* p, double* c, double* n) const {
    const PointDescriptor d3(3);
    sl.surface.Evaluate(uv, sl.pp.data(), d3, p);
    if (c != nullptr) sl.surface.Evaluate(uv, sl.pc.data(), d3, c);
    if (n != nullptr) normal(sl, uv, n);
  }

  // The unit normal Du x Dv at uv; where it has no direction, a little way
  // toward the face's centre, which tends to the limit. The point is
  // evaluated on its own above, so that its bits do not depend on this.
  void normal(const Slot& sl, const double* uv, double* n) const {
    const PointDescriptor d3(3);
    double p[3], du[3], dv[3];
    sl.surface.Evaluate(uv, sl.pp.data(), d3, p, du, dv);
    if (unit_cross(du, dv, n)) return;
    double centre[2];
    sl.surface.GetParameterization().GetCenterCoord(centre);
    for (const double step : {1e-7, 1e-5, 1e-3, 1e-2}) {
      const double at[2] = {uv[0] + step * (centre[0] - uv[0]), uv[1] + step * (centre[1] - uv[1])};
      sl.surface.Evaluate(at, sl.pp.data(), d3, p, du, dv);
      if (unit_cross(du, dv, n)) return;
    }
    n[0] = 0;
    n[1] = 0;
    n[2] = 1;
  }

  static bool unit_cross(const double* a, const double* b, double* out) {
    const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                         a[0] * b[1] - a[1] * b[0]};
    const double len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    const double scale =
        a[0] * a[0] + a[1] * a[1] + a[2] * a[2] + b[0] * b[0] + b[1] * b[1] + b[2] * b[2];
    if (!(len > 1e-10 * scale) || !std::isfinite(scale)) return false;
    for (int d = 0; d < 3; ++d) out[d] = c[d] / len + 0.0;
    return true;
  }

  // Tessellates face f into out_: false when it has no limit surface after all.
  bool face(int f) {
    Slot& own = slot(f, -1);
    if (own.face != f) return false;
    const Osd::Far::TopologyLevel& level = refiner_->GetLevel(0);
    const Pattern& pt = pattern(own.surface.GetParameterization());
    const auto fv = level.GetFaceVertices(f);
    const auto fe = level.GetFaceEdges(f);
    const std::size_t count = pt.uv.size() / 2;
    const std::size_t nb = pt.corner.size();
    const bool vertex_cs = in_.cs_class == ColourClass::vertex;
    const bool linear_cs =
        in_.cs_class == ColourClass::varying || in_.cs_class == ColourClass::facevarying;
    out_.face = f;
    inner_next_ = 0;
    const bool smooth = in_.smooth;
    out_.n.resize(smooth ? 3 * count : 0);
    out_.uv.resize(smooth ? 2 * count : 0);
    const Osd::Bfr::Parameterization param = own.surface.GetParameterization();
    out_.p.resize(3 * count);
    out_.id.resize(count);
    out_.c.resize(vertex_cs || linear_cs ? 3 * count : 0);
    out_.uniform = in_.cs_class == ColourClass::constant  ? 0
                   : in_.cs_class == ColourClass::uniform ? f
                                                          : -1;
    for (std::size_t b = 0; b < count; ++b) {
      double* p = &out_.p[3 * b];
      double* c = vertex_cs ? &out_.c[3 * b] : nullptr;
      double* n = smooth ? &out_.n[3 * b] : nullptr;
      const double* uv = &pt.uv[2 * b];
      if (smooth) {
        double* st = &out_.uv[2 * b];
        if (param.HasSubFaces()) {
          param.ConvertCoordToNormalizedSubFace(uv, st);
        } else {
          st[0] = uv[0];
          st[1] = uv[1];
        }
      }
      if (b < nb && pt.corner[b] >= 0) {
        // A control corner: its limit point once for all its faces.
        const int v = fv[pt.corner[b]];
        const std::size_t vi = static_cast<std::size_t>(v);
        if (!limit_done_[vi]) {
          evaluate(own, uv, &limit_p_[3 * vi], vertex_cs ? &limit_c_[3 * vi] : nullptr,
                   smooth ? &limit_n_[3 * vi] : nullptr);
          limit_done_[vi] = true;
        }
        std::copy_n(&limit_p_[3 * vi], 3, p);
        if (c != nullptr) std::copy_n(&limit_c_[3 * vi], 3, c);
        if (n != nullptr) std::copy_n(&limit_n_[3 * vi], 3, n);
        out_.id[b] = static_cast<std::uint64_t>(v);
      } else if (b < nb && pt.edge[b] >= 0) {
        edge_point(f, own, pt, fv, fe, pt.edge[b], pt.step[b], uv, p, c, n, out_.id[b]);
      } else {
        evaluate(own, uv, p, c, n);
        out_.id[b] = inner_id(inner_next_++);
      }
    }
    if (linear_cs) {
      Surface& ls = linear_;
      const bool ok = in_.cs_class == ColourClass::varying
                          ? factory_->InitVaryingSurface<double>(f, &ls)
                          : factory_->InitFaceVaryingSurface<double>(f, &ls, cs_fvar_);
      if (ok) {
        const PointDescriptor d3(3);
        lp_.resize(3 * static_cast<std::size_t>(ls.GetNumPatchPoints()));
        ls.PreparePatchPoints(in_.cs, d3, lp_.data(), d3);
        for (std::size_t b = 0; b < count; ++b) {
          ls.Evaluate(&pt.uv[2 * b], lp_.data(), d3, &out_.c[3 * b]);
        }
      } else {
        std::fill(out_.c.begin(), out_.c.end(), 0.0);
      }
    }
    if (smooth && in_.st_class != ColourClass::none) given_st(f, own, pt, count);
    out_.uv_per_face = smooth && in_.st_class != ColourClass::vertex &&
                       in_.st_class != ColourClass::varying &&
                       in_.st_class != ColourClass::constant;
    out_.triangles = pt.triangles;
    return true;
  }

  // The given "st" at each point of face f, in place of its own (u, v).
  void given_st(int f, const Slot& own, const Pattern& pt, std::size_t count) {
    const PointDescriptor d2(2);
    switch (in_.st_class) {
      case ColourClass::none:
        return;
      case ColourClass::constant:
      case ColourClass::uniform: {
        const std::size_t k =
            in_.st_class == ColourClass::constant ? 0 : static_cast<std::size_t>(f);
        for (std::size_t b = 0; b < count; ++b) std::copy_n(in_.st + 2 * k, 2, &out_.uv[2 * b]);
        return;
      }
      case ColourClass::vertex:
        for (std::size_t b = 0; b < count; ++b) {
          own.surface.Evaluate(&pt.uv[2 * b], own.pst.data(), d2, &out_.uv[2 * b]);
        }
        return;
      case ColourClass::varying:
      case ColourClass::facevarying:
        break;
    }
    Surface& ls = linear_;
    const bool ok = in_.st_class == ColourClass::varying
                        ? factory_->InitVaryingSurface<double>(f, &ls)
                        : factory_->InitFaceVaryingSurface<double>(f, &ls, st_fvar_);
    if (!ok) return;  // the face's own stay
    lp_.resize(2 * static_cast<std::size_t>(ls.GetNumPatchPoints()));
    ls.PreparePatchPoints(in_.st, d2, lp_.data(), d2);
    for (std::size_t b = 0; b < count; ++b)
      ls.Evaluate(&pt.uv[2 * b], lp_.data(), d2, &out_.uv[2 * b]);
  }

  // A point inside face f's edge i, `step` steps from the edge's first
  // vertex: evaluated on the edge's first face with a limit surface, so
  // every face along the edge gets the same bits.
  template <class Vertices, class Edges>
  void edge_point(int f, Slot& own, const Pattern& pt, const Vertices& fv, const Edges& fe, int i,
                  int step, const double* own_uv, double* p, double* c, double* normal_out,
                  std::uint64_t& id) {
    const Osd::Far::TopologyLevel& level = refiner_->GetLevel(0);
    const int e = fe[i];
    int owner = -1;
    int j = i;  // the edge's place in the owner's edges
    const auto edge_faces = level.GetEdgeFaces(e);
    const auto edge_places = level.GetEdgeFaceLocalIndices(e);
    for (int k = 0; k < edge_faces.size(); ++k) {
      const int g = edge_faces[k];
      if (has_limit(g) && (owner < 0 || g < owner)) {
        owner = g;
        j = edge_places[k];
      }
    }
    if (owner < 0) {
      owner = f;
      j = i;
    }
    const Slot* sl = owner == f ? &own : &slot(owner, f);
    if (sl->face != owner) {
      // The owner has no surface after all: this face's own bits.
      sl = &own;
      owner = f;
      j = i;
    }
    const auto ov = owner == f ? fv : level.GetFaceVertices(owner);
    const auto oe = owner == f ? fe : level.GetFaceEdges(owner);
    const Pattern& opt = owner == f ? pt : pattern(sl->surface.GetParameterization());
    const int n = fv.size();
    const int on = ov.size();
    if (j < 0 || j >= oe.size() || oe[j] != e) {
      evaluate(own, own_uv, p, c, normal_out);
      id = inner_id(inner_next_++);
      return;
    }
    // The same direction along the edge, or the other.
    const bool same = ov[j] == fv[i] && ov[(j + 1) % on] == fv[(i + 1) % n];
    const int ostep = same ? step : rate_ - step;
    // That step on the owner's edge j among its boundary points.
    const int b = opt.at_step[static_cast<std::size_t>(j * (rate_ - 1) + ostep - 1)];
    if (b < 0) {
      evaluate(own, own_uv, p, c, normal_out);
      id = inner_id(inner_next_++);
      return;
    }
    evaluate(*sl, &opt.uv[2 * static_cast<std::size_t>(b)], p, c, normal_out);
    std::size_t& block = edge_block_[static_cast<std::size_t>(e)];
    if (block == kNoBlock) {
      if (free_blocks_.empty()) {
        block = blocks_++;
      } else {
        block = free_blocks_.back();
        free_blocks_.pop_back();
      }
    }
    id = edge_id(block, static_cast<std::uint64_t>(ostep - 1));
  }

  const SubdivisionInput& in_;
  const Settings& s_;
  int rate_;
  const std::function<void(const SubdivisionFace&)>& emit_;
  std::unique_ptr<Osd::Far::TopologyRefiner> refiner_;
  BoundedCache cache_;  // before the factory, which uses it
  std::unique_ptr<Osd::Bfr::RefinerSurfaceFactory<> > factory_;
  std::vector<bool> has_limit_;
  std::vector<bool> limit_done_;
  std::vector<double> limit_p_;
  std::vector<double> limit_c_;
  std::vector<double> limit_n_;
  std::unordered_map<int, Pattern> patterns_;
  Slot slots_[4];
  std::uint64_t clock_ = 0;
  Surface linear_;
  std::vector<double> lp_;
  // Numbers after the control vertices: first the points inside the face
  // being written, given again face after face, then the edges' points,
  // block by block.
  std::uint64_t edge_id(std::size_t block, std::uint64_t step) const {
    return edge_base_ + static_cast<std::uint64_t>(block) * static_cast<std::uint64_t>(rate_ - 1) +
           step;
  }
  std::uint64_t inner_id(std::uint64_t k) const { return inner_base_ + k; }
  static constexpr std::size_t kNoBlock = ~std::size_t{0};
  std::uint64_t inner_base_ = 0;
  std::uint64_t edge_base_ = 0;
  std::uint64_t inner_next_ = 0;  // the face's own points so far
  std::vector<std::size_t> edge_block_;
  std::vector<int> edge_left_;  // faces of the edge with a limit surface not yet written
  std::vector<std::size_t> free_blocks_;
  std::size_t blocks_ = 0;
  int cs_fvar_ = 0;  // the face-varying channels of "Cs" and "st"
  int st_fvar_ = 0;
  SubdivisionFace out_;
};

}  // namespace

std::string subdivide(const SubdivisionInput& in, int detail,
                      const std::function<void(const SubdivisionFace&)>& emit,
                      std::vector<std::string>& ignored) {
  Settings s;
  std::vector<std::string> passed;
  std::string trouble;
  std::optional<Mesh> mesh;
  try {
    trouble = check(in, s, passed);
    if (trouble.empty()) {
      mesh.emplace(in, s, subdivision_rate(detail), emit);
      trouble = mesh->build();
    }
  } catch (const std::bad_alloc&) {
    trouble = kOutOfMemory;
  } catch (const std::length_error&) {
    trouble = kOutOfMemory;
  }
  if (trouble.empty()) {
    ignored.insert(ignored.end(), passed.begin(), passed.end());
    trouble = mesh->run();
  }
  return trouble.empty() ? "" : request_name(in) + ": " + trouble;
}

#endif

}  // namespace trisplit::rib
