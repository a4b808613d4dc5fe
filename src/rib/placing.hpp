// Placing and emitting: a primitive's points in world space and their texts,
// its colours as labels, and its triangles handed to the writer as lines; or,
// for a mesh format, with the scene around them: the objects they are in,
// their looks, shared instances, the camera and the lights.
#ifndef TRISPLIT_RIB_PLACING_HPP
#define TRISPLIT_RIB_PLACING_HPP

#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rib/frames.hpp"
#include "rib/looks.hpp"
#include "rib/requests.hpp"
#include "rib/state.hpp"
#include "rib/surfaces.hpp"
#include "scene/scene.hpp"
#include "writers/mesh.hpp"
#include "writers/triangle_lines.hpp"

namespace trisplit::rib {

struct SubdivisionFace;

// 'T', the three numbers with '.' as 'o' joined by '_', CR LF.
std::string make_label(const std::string_view* texts);

// The vertices of a primitive, from "P" (3 numbers each) or "Pw" (4).
struct Vertices {
  const Request* r = nullptr;
  std::size_t first = 0;  // into r->nums
  std::size_t count = 0;  // vertices
  bool homogeneous = false;
  double value(std::size_t v, int k) const {
    return r->num(first + v * (homogeneous ? 4 : 3) + static_cast<std::size_t>(k));
  }
};

// A primitive's "Cs".
struct Colours {
  bool given = false;
  CsClass cls = CsClass::varying;
  const Request* r = nullptr;
  std::size_t first = 0;  // into r->nums
  std::size_t count = 0;  // colours
};

// A value a primitive gives for its points besides "P" and "Cs": "N", "st",
// "s" or "t", as the parameter list has it.
struct GivenValues {
  bool given = false;
  CsClass cls = CsClass::varying;
  std::size_t first = 0;  // into the request's nums
  std::size_t count = 0;  // numbers
};

// Where a triangle's corner takes a primitive's given values from: the point
// (vertex and varying values) and the corner of the vertex list
// (facevarying ones). A point made where edges cross takes a corner's.
struct CornerOf {
  std::size_t point;
  std::size_t corner;
};

// A primitive's "Os", when it is one opacity for the whole primitive.
struct Opacity {
  bool given = false;
  double rgb[3] = {1, 1, 1};
};

// What the emitter is told besides the output.
struct EmitterOptions {
  MeshWriter* mesh = nullptr;  // a mesh format, or null for the triangle lines
  FrameChoice frames = FrameChoice::last;
  std::int64_t frame = 0;
  std::uint64_t max_triangles = 0;  // 0: no limit
  // Whether the format carries the camera and lights, which are then counted
  // when it cannot take them.
  bool cameras_and_lights = false;
};

class Emitter final {
 public:
  Emitter(OutputSink& out, const Attributes& attr, const Declarations& declared, Problems& problems,
          const EmitterOptions& options = {})
      : writer(out),
        attr_(attr),
        declared_(declared),
        problems_(problems),
        mesh_(options.mesh),
        floats_only_(mesh_ != nullptr && !mesh_->wants_texts()),
        values_(mesh_ != nullptr && mesh_->wants_values()),
        lines_(writer),
        frames_(mesh_ != nullptr ? *mesh_ : static_cast<scene::Sink&>(lines_), options.frames,
                options.frame),
        choice_(options.frames),
        cameras_and_lights_(options.cameras_and_lights),
        limit_(options.max_triangles != 0 ? options.max_triangles : ~std::uint64_t{0}) {}

  // The triangle lines; a mesh format takes the triangles instead when set.
  TriangleWriter writer;
  // Checking an object definition: nothing is placed, written or counted,
  // for a definition is placed where it is instanced.
  bool dry = false;

  // Finds "P"/"Pw" and "Cs" in the parameter list from argument `from` on.
  // Without `want_points` (quadrics) "P" and "Pw" are not looked at.
  bool geometry_params(const Request& r, std::size_t from, Vertices& vs, Colours& cs,
                       bool want_points = true);
  // Whether "Cs" has the count its class needs; `uniform`, `varying` and
  // `facevarying` are the counts of faces, points and face corners.
  bool colours_fit(const Request& r, const Colours& cs, std::size_t uniform, std::size_t varying,
                   std::size_t facevarying);
  // Labels for every colour of "Cs", as given.
  void make_labels(const Colours& cs);

  // Whether the writer takes each point's normal, texture coordinates and
  // colour: surfaces then evaluate them (grid_writer() asks for them).
  bool wants_values() const { return values_ && !dry; }
  // The "N", "st" ("s", "t") and colours ("Cs" of class vertex, varying or
  // facevarying) that geometry_params() found, for the triangles that
  // follow with their corners (the triangle() that takes CornerOf): after
  // place(), with the primitive's counts of faces and of face corners. A
  // count that does not fit its class is a problem, and the value is left
  // out. Nothing without wants_values().
  void given_values(const Request& r, const Colours& cs, std::size_t faces, std::size_t corners);
  // The texture coordinates geometry_params() found, "st" or "s" and "t" of
  // one class, 2 numbers a value into `out`, for a primitive that evaluates
  // them itself; false when none were given (or values are not wanted).
  // Numbers that make no whole values leave `out` empty.
  bool given_st(const Request& r, CsClass& cls, std::vector<double>& out) const;

  // The current colour's label.
  std::string_view colour() const { return {attr_.colour.data(), attr_.colour.size() - kSlack}; }
  // The label of colour `k` of "Cs" (0 for constant), or the current colour.
  std::string_view label(const Colours& cs, std::size_t k) const {
    if (!cs.given) return colour();
    if (cs.cls == CsClass::constant) k = 0;
    return {labels_.data() + label_of_[k].off, label_of_[k].len};
  }
  // The label of a triangle of face `f` whose first corner is point `point`,
  // corner `corner` of the vertex list.
  std::string_view face_label(const Colours& cs, std::size_t f, std::size_t point,
                              std::size_t corner) const;

  // The text of every vertex in world space: kept as written under the
  // identity, computed otherwise. False, after a problem, when a point cannot
  // be placed.
  bool place(const Request& r, const Vertices& vs);
  // A point made by the tessellator, in object space: placed like any
  // computed point and added after the primitive's own; its index.
  std::size_t extra_point(const double p[3]);
  // Points made for one face are let go after it: points_mark() before the
  // first, drop_points() with its result after the face is written.
  std::size_t points_mark() {
    to_own_texts();
    return pts_.size();
  }
  void drop_points(std::size_t mark) {
    if (mark >= pts_.size()) return;
    const std::size_t n = pts_.size() - mark;
    // The writer lets them go, and their numbers serve the next face.
    if (mesh_ != nullptr) frames_.forget(id_of(mark), static_cast<std::uint32_t>(n));
    ptext_.shrink_to(pts_[mark].off);
    pts_.resize(mark);
    if (mesh_ != nullptr) pxyz_.resize(3 * mark);
  }
  // The closing vertex of a loop repeats its first by value: it is dropped.
  static bool closes(const Vertices& vs, std::size_t first, std::size_t last) {
    const int n = vs.homogeneous ? 4 : 3;
    for (int k = 0; k < n; ++k) {
      // The same text is the same number; other texts may be too (0 and -0).
      const std::size_t a =
          vs.first + first * static_cast<std::size_t>(n) + static_cast<std::size_t>(k);
      const std::size_t b =
          vs.first + last * static_cast<std::size_t>(n) + static_cast<std::size_t>(k);
      if (vs.r->num_text(a) != vs.r->num_text(b) && vs.r->num(a) != vs.r->num(b)) return false;
    }
    return true;
  }

  // Every label handed to triangle() lies in a padded buffer, and so does
  // every point text: both are copied with copy_text.
  // Corners a, b, c are in the primitive's own order, which faces its outside
  // when it is not inside out and its transformation keeps handedness. When
  // exactly one of the two fails, b and c swap places, so that (b - a) x
  // (c - a) points outside in world space; the label stays the first corner's.
  void triangle(std::size_t a, std::size_t b, std::size_t c, std::string_view lab) {
    if (dry) return;
    const bool swap = attr_.mirrored != attr_.inside_out;
    if (swap) std::swap(b, c);
    if (++made_ > limit_) {
      over_limit();
      return;
    }
    if (mesh_ != nullptr || !frames_.direct()) {
      other_triangle(a, b, c, lab);
      return;
    }
    const char* base = pbuf_->data();
    const Span& pa = pts_[a];
    const Span& pb = pts_[b];
    const Span& pc = pts_[c];
    const std::size_t total = pa.len + pb.len + pc.len + 3 + lab.size();
    char* q = writer.room(total);
    if (q == nullptr) return;
    for (const Span* s : {&pa, &pb, &pc}) {
      q = copy_text(q, base + s->off, s->len, base + s->off + s->len + kSlack);
      *q++ = ' ';
    }
    copy_text(q, lab.data(), lab.size(), lab.data() + lab.size() + kSlack);
    writer.wrote(total);
  }

  // A triangle of face `face` whose corners take the given values from `of`
  // (given_values()); the others as triangle() above.
  void triangle(std::size_t a, std::size_t b, std::size_t c, std::string_view lab, std::size_t face,
                const CornerOf (&of)[3]) {
    if (corner_values_) corner_values(face, of);
    triangle(a, b, c, lab);
  }

  // Which frames reach the output, and the closing note's counts.
  Frames& frames() { return frames_; }
  const Frames& frames() const { return frames_; }
  // Nothing more is written: a write failed, or the triangles reached their
  // limit.
  bool stopped() const {
    return writer.failed() || over_ || (mesh_ != nullptr && mesh_->failed()) || frames_.failed();
  }
  // A WorldBegin: the writer is told the camera, unless the frame is left
  // out or an object is being defined. With --frame all, or a frame number,
  // the first frame written gives the camera and the lights.
  void camera(const Camera& camera);
  // A light placed in world space, for a format that carries lights; one it
  // cannot take, by its shader's name, for the note.
  bool carries_lights() const { return cameras_and_lights_ && !dry; }
  void light(const scene::Light& light);
  void light_not_carried(const std::string& shader);

  // Instances, for a writer that shares them: the definition's mesh under
  // `key`, then each instance placing it.
  bool shares_instances() const { return mesh_ != nullptr && mesh_->shares_instances(); }
  bool has_mesh(std::string_view key) const { return frames_.has_mesh(key); }
  void begin_mesh(std::string_view key);
  void end_mesh();
  void instance(std::string_view key, std::string_view name, const scene::Transform& to_world);
  // What an instance inherits that makes its mesh differ: its colour, look
  // and orientation, with the definition's `serial`.
  std::string mesh_key(std::uint64_t serial) const;
  // The scene has ended: a held frame stays, and every line goes to the
  // sink. False when a write failed.
  bool finish();

  // Each grid is written as it comes. A point that overflows in world space
  // stops the primitive there: grids before it are already written.
  GridSink grid_writer(const Request& r, const Vertices& vs, const Colours& cs, bool& ok);
  // Whether every point of the grid lands on a finite point of world space.
  bool grid_fits(const Grid& g) const;

  // Writes the triangles of one tessellated subdivision face: every point
  // computed in world space, a triangle two of whose corners are equal as
  // 32-bit floats dropped. Colours: constant and uniform "Cs" as labelled by
  // make_labels, the face's evaluated colours as computed labels, else the
  // current colour. Points are the face's own here; the face's ids name the
  // limit points it shares with its neighbours, for writers that share them.
  // False, after a problem, when a point cannot be placed.
  // `first`: the mesh's first face, which starts the primitive.
  bool write_subdivision_face(const Request& r, const Colours& cs, const SubdivisionFace& f,
                              bool first);
  // A piece a surface, a blob or a curve was cut into, written as a face
  // through `face`, the caller's scratch, which takes over its vectors.
  bool write_piece(const Request& r, const Colours& cs, SubdivisionFace& face, Piece& p,
                   bool first);
  // Whether `count` points (3 numbers each, object space) land on finite
  // 32-bit points of world space.
  bool points_fit(const double* p, std::size_t count) const;

 private:
  // A primitive's points start over: `req` made them, the first `own` are
  // its own (numbered from `id_base` for a mesh), later ones made for a face.
  // Only an `id_base` of 0 starts a new primitive of a mesh format: a later
  // strip of a surface, or face of a subdivision mesh, goes on with its own.
  void start_primitive(const Request& req, std::size_t own, std::size_t id_base = 0);
  // The number a mesh knows point `k` of pts_ by.
  std::uint32_t id_of(std::size_t k) const {
    if (ids_ != nullptr) return static_cast<std::uint32_t>((*ids_)[k]);
    return static_cast<std::uint32_t>(k < own_ ? k + id_base_ : k);
  }
  // Corner `k` as a mesh takes it: its floats when it was computed, and its
  // values: the point's, or those of the triangle's corner `slot`.
  Corner corner(std::size_t k, int slot) const {
    Corner c{{pbuf_->data() + pts_[k].off, pts_[k].len}, id_of(k)};
    if (k < pxyz_.size() / 3 && pxyz_[3 * k] == pxyz_[3 * k]) c.xyz = &pxyz_[3 * k];
    if (corner_values_) {
      const CornerValues& v = cv_[slot];
      if (has_n_) c.normal = v.n;
      if (has_st_) c.st = v.st;
      if (has_rgb_) c.rgb = v.rgb;
    } else {
      if (has_n_) c.normal = &pn_[3 * k];
      if (has_st_) c.st = &pst_[2 * k];
      if (has_rgb_) c.rgb = &prgb_[3 * k];
    }
    return c;
  }
  // The given values of a triangle's corners into cv_.
  void corner_values(std::size_t face, const CornerOf (&of)[3]);
  // No point carries values: each primitive says what its points carry.
  void no_values() {
    has_n_ = has_st_ = has_rgb_ = false;
    corner_values_ = false;
  }
  // The transformation of normals into world space: the inverse transpose.
  void normal_matrix();
  // A normal in object space into world space, of unit length.
  void world_normal(const double* n, float* out) const;
  // Whether the normals of the primitive begun face away from the outside
  // its triangles give; decided once, on the first of its triangles that has
  // an area. `tris`: 3 point indices a triangle, into pn_ and wp_.
  void decide_flip(const std::vector<std::size_t>& tris);
  // The texture coordinates of grid point k; `mapped`: a patch's, which
  // TextureCoordinates maps.
  void grid_st(bool mapped, const Grid& g, std::size_t k, float* out) const;
  // A point of pts_ given as a text only (NaN) or with its floats.
  void point_floats(const double* p) {
    if (mesh_ == nullptr) return;
    for (int d = 0; d < 3; ++d) {
      pxyz_.push_back(p != nullptr ? static_cast<float>(p[d])
                                   : std::numeric_limits<float>::quiet_NaN());
    }
  }
  // A point kept as the scene wrote it, its numbers r.nums[first, first +
  // 3): for a writer of floats, read once here, so that nothing between
  // reads it again (from the values the tokenizer read, where it did); NaN
  // where it cannot be (the writer tells why).
  void text_floats(const Request& r, std::size_t first);
  // The objects open in the writer are the state's.
  void sync_objects();
  void send_look();
  [[gnu::noinline]] void other_triangle(std::size_t a, std::size_t b, std::size_t c,
                                        std::string_view lab);
  [[gnu::noinline]] void over_limit();
  bool world_point(const double in[4], double out[3]) const;
  // A computed point's text, or none for a writer of floats.
  Span format_point(const double p[3]);
  void to_own_texts();
  bool write_grid(const Request& r, const Vertices& vs, const Colours& cs, const Grid& g);
  // The values of a grid's points, and of a subdivision face's, for a
  // writer that takes them (placing_values.cpp).
  void grid_values(const Request& r, const Colours& cs, const Grid& g);
  void subdivision_values(const SubdivisionFace& f, std::size_t count, bool first);

  const Attributes& attr_;
  const Declarations& declared_;
  Problems& problems_;
  MeshWriter* mesh_;
  bool floats_only_;     // the writer takes floats, not texts
  bool values_;          // the writer takes normals, texture coordinates and colours
  TriangleLines lines_;  // the lines kept back for a frame go through it
  Frames frames_;
  FrameChoice choice_;
  bool cameras_and_lights_;
  bool in_mesh_ = false;  // a mesh for instances: no objects
  // What geometry_params() read last of the primitive's colours, for its
  // look: whether they vary over it, else its one "Cs" when it has one.
  bool prim_varies_ = false;
  bool prim_cs_ = false;
  double prim_cs_rgb_[3] = {1, 1, 1};
  Opacity prim_os_;
  std::vector<std::shared_ptr<const ObjectName>> open_;  // the objects open in the writer
  std::string colour_label_;                             // the colour of prim_rgb_
  double prim_rgb_[3] = {1, 1, 1};
  std::uint64_t limit_;  // triangles a run may make
  std::uint64_t made_ = 0;
  bool over_ = false;
  const Request* req_ = nullptr;  // the request whose points are placed
  std::size_t own_ = 0;           // the primitive's own points in pts_
  std::size_t id_base_ = 0;
  // The numbers a subdivision face gives its points, the same for a point
  // two faces share; null for every other primitive.
  const std::vector<std::uint64_t>* ids_ = nullptr;

  // What geometry_params() found besides "P" and "Cs".
  GivenValues given_n_, given_st_, given_s_, given_t_;
  // What the points of the present primitive carry: per point (pn_, pst_,
  // prgb_), or per corner from tables of given values (corner_values_).
  bool has_n_ = false;
  bool has_st_ = false;
  bool has_rgb_ = false;
  bool corner_values_ = false;
  std::vector<float> pn_;    // 3 a point
  std::vector<float> pst_;   // 2 a point
  std::vector<float> prgb_;  // 3 a point
  struct Table {
    CsClass cls = CsClass::constant;
    int size = 0;  // numbers a value
    std::vector<float> v;
  };
  Table tn_, ts_, tt_, trgb_;  // normals (in world space), s (or st), t, colours
  struct CornerValues {
    float n[3];
    float st[2];
    float rgb[3];
  };
  CornerValues cv_[3] = {};
  double nm_[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // normals' transformation, rows as points
  bool flip_ = false;
  bool flip_known_ = false;
  std::vector<std::size_t> tris_;  // a grid's triangles, for decide_flip()
  std::vector<double> gst_;        // a surface's given texture coordinates, 2 a value
  bool st_given_ = false;          // the surface being written has them
  bool st_told_ = false;           // that they do not fit was told
  std::size_t face_points_ = 0;    // the last subdivision face's points, numbered within it

  // Scratch space reused from primitive to primitive.
  std::vector<Param> ps_;
  Arena ptext_;                  // computed point texts
  std::vector<Span> pts_;        // the text of each point, into *pbuf_
  std::vector<float> pxyz_;      // a mesh's floats of each point, NaN: its text only
  const Arena* pbuf_ = &ptext_;  // the request's own text, or ptext_
  Arena labels_;                 // labels of a primitive's "Cs"
  std::vector<Span> label_of_;   // into labels_
  std::vector<float> wp_;        // a grid's points in world space
  Arena clabels_;                // labels of a grid's computed colours
  std::vector<Span> clabel_of_;  // into clabels_
};

}  // namespace trisplit::rib

#endif
