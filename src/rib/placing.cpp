/*
 * Places primitives in world space and hands their triangles on with a colour label each.
 * geometry_params finds the points and colours in a request, colours_fit checks the colour count,
 * and make_labels turns the colours into texts. place, write_grid and write_subdivision_face then
 * fill the shared point buffers and call start_primitive, which must come before the triangles.
 * Each of these starts the buffers afresh, so a point's index holds only until the next placing.
 * Named objects and looks are sent just ahead of the primitive they belong to, and finish closes
 * what is still open.
 */
#include "rib/placing.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "rib/geometry.hpp"
#include "rib/subdivision.hpp"
#include "writers/common.hpp"

namespace trisplit::rib {

// Joins three number texts into a colour label, writing each decimal point as "o": "0.5", "1" and
// "0" give "T0o5_1_0" and a line end. The line end is part of the label and of its length.
std::string make_label(const std::string_view* texts) {
  std::string label = "T";
  for (int k = 0; k < 3; ++k) {
    if (k != 0) label += '_';
    for (const char c : texts[k]) label += c == '.' ? 'o' : c;
  }
  label += "\r\n";
  return label;
}

// Fills `vs` and `cs` with positions in the request's number list, not with copies, so `r` must
// outlive both. What the last primitive left in the prim_ fields is reset first, or its colour or
// opacity would carry over. The result is false when the parameters cannot be used. A parameter
// without a declared class counts as varying.
bool Emitter::geometry_params(const Request& r, std::size_t from, Vertices& vs, Colours& cs,
                              bool want_points) {
  prim_varies_ = false;
  prim_cs_ = false;
  prim_os_ = Opacity{};
  if (values_) given_n_ = given_st_ = given_s_ = given_t_ = GivenValues{};
  if (!declared_.params(r, from, ps_)) return false;
  const Param* p = nullptr;
  const Param* pw = nullptr;
  for (const Param& q : ps_) {
    if (q.name == "P") p = &q;
    if (q.name == "Pw") pw = &q;
    if (values_ && (q.name == "N" || q.name == "st" || q.name == "s" || q.name == "t")) {
      const Arg& a = *q.value;
      GivenValues& g = q.name == "N"    ? given_n_
                       : q.name == "st" ? given_st_
                       : q.name == "s"  ? given_s_
                                        : given_t_;
      if (a.kind == Arg::Kind::number || a.kind == Arg::Kind::numbers) {
        g.given = true;
        g.cls = q.has_class ? q.cls : CsClass::varying;
        g.first = a.first;
        g.count = a.count;
      }
    }
    if (q.name == "Os" && mesh_ != nullptr) {
      // One opacity for the whole primitive is its material's.
      const Arg& a = *q.value;
      // Only three numbers count as one opacity for the whole. With another count the parameter is
      // passed over and the opacity of the attributes holds.
      if ((a.kind == Arg::Kind::number || a.kind == Arg::Kind::numbers) && a.count == 3) {
        prim_os_.given = true;
        for (int k = 0; k < 3; ++k) prim_os_.rgb[k] = r.num(a.first + static_cast<std::size_t>(k));
      }
    }
    if (q.name == "Cs") {
      const Arg& a = *q.value;
      if (a.kind != Arg::Kind::number && a.kind != Arg::Kind::numbers) {
        problems_.problem(r, r.name + ": \"Cs\" needs numbers");
        return false;
      }
      // From here on colours are counted, not numbers: 6 numbers are 2 colours, and 7 are refused.
      if (a.count % 3 != 0) {
        problems_.problem(
            r, r.name + ": \"Cs\" has " + std::to_string(a.count) + " numbers, not 3 a colour");
        return false;
      }
      cs.given = true;
      cs.cls = q.has_class ? q.cls : CsClass::varying;
      cs.r = &r;
      cs.first = a.first;
      cs.count = a.count / 3;
      if (mesh_ != nullptr) {
        // Either the colours vary or one colour serves as the material's, not both. Four varying
        // colours set prim_varies_; a single colour of any class sets prim_cs_. An empty list sets
        // neither, and the current colour is used.
        prim_varies_ = cs.count > 1 && cs.cls != CsClass::constant;
        prim_cs_ = !prim_varies_ && cs.count >= 1;
        for (int k = 0; prim_cs_ && k < 3; ++k) {
          prim_cs_rgb_[k] = r.num(a.first + static_cast<std::size_t>(k));
        }
      }
    }
  }
  // "P" counts when both are given.
  if (!want_points) return true;
  // The choice also sets how many numbers make a point: 12 numbers are 4 points as "P" but 3
  // points as "Pw", which carries a weight as its fourth number.
  const Param* use = p != nullptr ? p : pw;
  if (use == nullptr) {
    problems_.problem(r, r.name + ": no \"P\"");
    return false;
  }
  const Arg& a = *use->value;
  vs.homogeneous = use == pw;
  const std::size_t per = vs.homogeneous ? 4 : 3;
  if ((a.kind != Arg::Kind::number && a.kind != Arg::Kind::numbers) || a.count % per != 0) {
    problems_.problem(r, r.name + ": \"" + std::string(use->name) + "\" has " +
                             std::to_string(a.count) + " numbers, not " + std::to_string(per) +
                             " a point");
    return false;
  }
  vs.r = &r;
  vs.first = a.first;
  vs.count = a.count / per;
  return true;
}

// The caller says how many colours each class needs for its primitive. Two quads that share an
// edge need 2 uniform, 6 varying or vertex and 8 facevarying colours; constant needs 1. This check
// has to pass before face_label is used, which takes its indices as they come.
bool Emitter::colours_fit(const Request& r, const Colours& cs, std::size_t uniform,
                          std::size_t varying, std::size_t facevarying) {
  if (!cs.given) return true;
  std::size_t need = 1;
  const char* cls = "constant";
  switch (cs.cls) {
    case CsClass::constant:
      break;
    case CsClass::uniform:
      need = uniform;
      cls = "uniform";
      break;
    case CsClass::varying:
    case CsClass::vertex:
      need = varying;
      cls = cs.cls == CsClass::varying ? "varying" : "vertex";
      break;
    case CsClass::facevarying:
      need = facevarying;
      cls = "facevarying";
      break;
  }
  if (cs.count == need) return true;
  problems_.problem(r, r.name + ": \"Cs\" has " + std::to_string(cs.count) + " colours; " + cls +
                           " needs " + std::to_string(need));
  return false;
}

// Packs the labels end to end in one string and keeps offset and length for each, since the string
// may move as it grows. "T1_0_0" with its line end takes 8 characters, so the label after it
// starts at 8.
void Emitter::make_labels(const Colours& cs) {
  labels_.clear();
  label_of_.clear();
  if (!cs.given) return;
  for (std::size_t k = 0; k < cs.count; ++k) {
    const std::string_view t[3] = {cs.r->num_text(cs.first + 3 * k),
                                   cs.r->num_text(cs.first + 3 * k + 1),
                                   cs.r->num_text(cs.first + 3 * k + 2)};
    const std::string label = make_label(t);
    label_of_.push_back(
        {static_cast<std::uint32_t>(labels_.size()), static_cast<std::uint32_t>(label.size())});
    labels_.append(label.data(), label.size());
  }
}

// The class of the colours picks which of the three indices counts: the face, the point or the
// corner. A triangle has one label, so varying colours are not blended over it; the caller's
// `point` decides. Without "Cs" the current colour is used.
std::string_view Emitter::face_label(const Colours& cs, std::size_t f, std::size_t point,
                                     std::size_t corner) const {
  if (!cs.given) return colour();
  switch (cs.cls) {
    case CsClass::constant:
      return label(cs, 0);
    case CsClass::uniform:
      return label(cs, f);
    case CsClass::varying:
    case CsClass::vertex:
      return label(cs, point);
    case CsClass::facevarying:
      return label(cs, corner);
  }
  return colour();
}

// Fills pts_ with one text span for each point, in the order of the request, and pbuf_ with the
// buffer those spans point into. The result is false once a point cannot be placed, and
// start_primitive has then not been called.
bool Emitter::place(const Request& r, const Vertices& vs) {
  pts_.clear();
  pxyz_.clear();
  ptext_.clear();
  pbuf_ = &ptext_;
  if (dry) {
    // A definition is placed where it is instanced, not where it is
    // defined: only what does not depend on the transformation is checked.
    for (std::size_t v = 0; vs.homogeneous && v < vs.count; ++v) {
      if (vs.value(v, 3) == 0) {
        problems_.problem(r, r.name + ": a \"Pw\" weight is 0");
        return false;
      }
    }
    return true;
  }
  // Untransformed points keep the scene's own texts, so no digit changes. One span covers all
  // three numbers and what stands between them: with x at offset 10 and z at 18 with length 3, it
  // is offset 10, length 18 + 3 - 10 = 11.
  if (attr_.identity && !vs.homogeneous) {
    for (std::size_t v = 0; v < vs.count; ++v) {
      const Span& x = r.nums[vs.first + 3 * v];
      const Span& z = r.nums[vs.first + 3 * v + 2];
      pts_.push_back({x.off, z.off + z.len - x.off});
      if (floats_only_) {
        text_floats(r, vs.first + 3 * v);
      } else {
        point_floats(nullptr);
      }
    }
    // The spans just made are offsets into the request's text, so the buffer has to change with
    // them, and the request must stay alive while they are used.
    pbuf_ = &r.text;
    start_primitive(r, vs.count);
    return true;
  }
  for (std::size_t v = 0; v < vs.count; ++v) {
    double in[4] = {vs.value(v, 0), vs.value(v, 1), vs.value(v, 2),
                    vs.homogeneous ? vs.value(v, 3) : 1.0};
    // Checked ahead of world_point, which divides by the weight under the identity.
    if (vs.homogeneous && in[3] == 0) {
      problems_.problem(r, r.name + ": a \"Pw\" weight is 0");
      return false;
    }
    double out[3];
    if (!world_point(in, out)) {
      problems_.problem(r, r.name + ": a point is not a finite 32-bit float in world space");
      return false;
    }
    pts_.push_back(format_point(out));
    point_floats(out);
  }
  start_primitive(r, vs.count);
  return true;
}

// An `id_base` of 0 opens a new primitive; any other value continues the one before, whose object
// and look have been sent. The order of the last three calls matters: the object must be open
// before the look and the primitive go into it. ids_ is reset here, so a caller with its own
// numbering sets it afterwards.
void Emitter::start_primitive(const Request& req, std::size_t own, std::size_t id_base) {
  no_values();  // each kind of primitive says what its points carry
  req_ = &req;
  ids_ = nullptr;
  own_ = own;
  id_base_ = id_base;
  if (id_base != 0 || mesh_ == nullptr) return;  // the rest of a surface, or lines
  sync_objects();
  send_look();
  frames_.primitive();
}

// Adds three floats for the point that starts at number `first`. When a value does not give its
// nearest float directly, the whole text of the point is read again. A text that fails there too
// still adds three NaNs, so the floats of later points do not shift.
void Emitter::text_floats(const Request& r, std::size_t first) {
  // The values count as asked for, so that the tokenizer reads them ahead.
  r.values_taken += 3;
  float xyz[3];
  if (!nearest_float(r.nums.value(first), xyz[0]) ||
      !nearest_float(r.nums.value(first + 1), xyz[1]) ||
      !nearest_float(r.nums.value(first + 2), xyz[2])) {
    const Span& x = r.nums[first];
    const Span& z = r.nums[first + 2];
    if (mesh::read_point({r.text.data() + x.off, z.off + z.len - x.off}, xyz) !=
        mesh::PointStatus::ok) {
      xyz[0] = xyz[1] = xyz[2] = std::numeric_limits<float>::quiet_NaN();
    }
  }
  pxyz_.insert(pxyz_.end(), xyz, xyz + 3);
}

// Brings the open objects in line with the name in force. With A and B open and A and C wanted,
// `same` is 1: B is ended, C is begun and A stays open. open_ runs from the outermost object
// inwards and `path` the other way, hence the reversed index.
void Emitter::sync_objects() {
  if (in_mesh_) return;  // a mesh for instances is no object's
  const ObjectName* want = attr_.object.get();
  if (open_.empty() ? want == nullptr : open_.back().get() == want) return;
  std::vector<const ObjectName*> path;
  for (const ObjectName* o = want; o != nullptr; o = o->parent.get()) path.push_back(o);
  std::size_t same = 0;
  // Compared by id and not by name or pointer: an object renamed within its block stays open, and
  // two blocks that use one name stay two objects.
  while (same < open_.size() && same < path.size() &&
         open_[same]->id == path[path.size() - 1 - same]->id) {
    ++same;
  }
  while (open_.size() > same) {
    frames_.end_object();
    open_.pop_back();
  }
  // The shared pointers keep the names alive while they are open.
  std::vector<std::shared_ptr<const ObjectName>> chain;
  for (std::shared_ptr<const ObjectName> o = attr_.object; o != nullptr; o = o->parent) {
    chain.push_back(o);
  }
  for (std::size_t k = same; k < chain.size(); ++k) {
    const std::shared_ptr<const ObjectName>& o = chain[chain.size() - 1 - k];
    frames_.begin_object(o->name);
    open_.push_back(o);
  }
}

void Emitter::send_look() {
  const double* rgb = prim_rgb_;
  if (prim_cs_) {
    rgb = prim_cs_rgb_;
  } else {
    const std::string_view label = colour();
    // prim_rgb_ holds the numbers of the label in colour_label_, so the two change together, and
    // the label is read again only when the current colour has changed.
    if (label != colour_label_) {
      colour_label_.assign(label);
      const mesh::Colour c = mesh::colour_of_label(label);
      for (int k = 0; k < 3; ++k) prim_rgb_[k] = c.rgb[k];
    }
  }
  const double(&use)[3] = *reinterpret_cast<const double(*)[3]>(rgb);
  frames_.look(look_of(attr_, use, prim_varies_, prim_os_.given ? prim_os_.rgb : nullptr));
}

void Emitter::camera(const Camera& camera) {
  if (dry || frames_.skipping()) return;
  // Unless the last frame is wanted, a camera that comes after a frame has been written is passed
  // over. Lights go by the same rule.
  if (choice_ != FrameChoice::last && frames_.written_frames() != 0) return;
  if (mesh_ != nullptr && cameras_and_lights_) {
    bool centred = true;
    if (camera.screen_window_given) {
      const double* w = camera.screen;
      // The tolerance grows with the window: -1.5 to 1.5 sums to 0 and is centred, while -1 to 2
      // sums to 1 against a limit of 3e-9 and is not. A camera counted below is still handed on.
      centred = std::fabs(w[0] + w[1]) <= 1e-9 * (std::fabs(w[0]) + std::fabs(w[1])) &&
                std::fabs(w[2] + w[3]) <= 1e-9 * (std::fabs(w[2]) + std::fabs(w[3]));
    }
    if (camera.other_projection) {
      NoteCounts::count(frames_.counts().cameras, "of another projection");
    } else if (!centred) {
      NoteCounts::count(frames_.counts().cameras, "with its screen window off the centre");
    }
  }
  frames_.camera(camera);
}

void Emitter::light(const scene::Light& light) {
  if (!carries_lights() || frames_.skipping()) return;
  if (choice_ != FrameChoice::last && frames_.written_frames() != 0) return;
  frames_.light(light);
}

void Emitter::light_not_carried(const std::string& shader) {
  if (!carries_lights() || frames_.skipping()) return;
  if (choice_ != FrameChoice::last && frames_.written_frames() != 0) return;
  NoteCounts::count(frames_.counts().lights, shader);
}

// Between this and end_mesh, in_mesh_ keeps sync_objects from opening or closing objects, so the
// primitives in between go into the mesh alone.
void Emitter::begin_mesh(std::string_view key) {
  frames_.begin_mesh(key);
  in_mesh_ = true;
}

void Emitter::end_mesh() {
  frames_.end_mesh();
  in_mesh_ = false;
}

// The objects are brought up to date first, so that the instance lands in the object named where
// it stands.
void Emitter::instance(std::string_view key, std::string_view name,
                       const scene::Transform& to_world) {
  sync_objects();
  frames_.instance(key, name, to_world);
}

// The key joins what sets the look of a mesh apart: colour, shading, opacity and the two side
// flags. Whatever else comes to change a mesh's triangles or look must be added, or different
// meshes would get one key. The opacity goes in as raw bytes, so the key can hold zero bytes and
// needs its length. Of the flags, two_sided alone gives 2 and both give 3.
std::string Emitter::mesh_key(std::uint64_t serial) const {
  std::string key = std::to_string(serial);
  key += '\n';
  key += colour();
  const Shading* s = attr_.shading.get();
  key += std::to_string(s != nullptr ? s->serial : 0);
  key.append(reinterpret_cast<const char*>(attr_.opacity), sizeof attr_.opacity);
  key += static_cast<char>(attr_.inside_out | attr_.two_sided << 1);
  return key;
}

// Exactly one of mirrored and inside_out means that b and c came in swapped. Corner values 0, 1, 2
// are then taken as 0, 2, 1, so each point keeps its own; when both flags are set, the two turns
// cancel out.
void Emitter::other_triangle(std::size_t a, std::size_t b, std::size_t c, std::string_view lab) {
  // Corner values were taken in the primitive's order, before b and c swapped.
  const bool swap = corner_values_ && attr_.mirrored != attr_.inside_out;
  frames_.triangle(corner(a, 0), corner(b, swap ? 2 : 1), corner(c, swap ? 1 : 2), lab);
}

// May be called many times, but the problem is told once. Without a primitive to blame, the
// message carries no place in the scene.
void Emitter::over_limit() {
  made_ = limit_;
  if (over_) return;
  over_ = true;
  const std::string message = "more than " + std::to_string(limit_) +
                              " triangles; the rest is skipped (--max-triangles raises the limit)";
  if (req_ != nullptr) {
    problems_.stop(*req_, message);
  } else {
    problems_.stop_at("", {}, message);
  }
}

// Objects are closed from the innermost outwards, before the frames end.
bool Emitter::finish() {
  while (!open_.empty()) {
    frames_.end_object();
    open_.pop_back();
  }
  const bool kept = frames_.finish();
  if (mesh_ != nullptr) return kept && !mesh_->failed();
  // The flush stands first, so the text is written out even when the frames report a failure.
  return writer.flush() && kept;
}

// The point in world space; false when it is not finite there, or too large
// for the 32-bit float its text is written as.
bool Emitter::world_point(const double in[4], double out[3]) const {
  if (attr_.identity) {
    // A weight of 2 turns 2, 4, 6 into 1, 2, 3. Plain points come with a weight of 1 and stay as
    // they are.
    for (int k = 0; k < 3; ++k) out[k] = in[k] / in[3];
  } else if (!transform(attr_.ctm, in, out)) {
    return false;
  }
  constexpr double kMax = std::numeric_limits<float>::max();
  // The comparisons are false for NaN and for infinity as well, so no separate test for finite
  // values is needed.
  return std::fabs(out[0]) <= kMax && std::fabs(out[1]) <= kMax && std::fabs(out[2]) <= kMax;
}

// Appends the point's text to ptext_ and returns where it stands. The span is an offset, so it
// stays good when the buffer moves.
Span Emitter::format_point(const double p[3]) {
  const auto off = static_cast<std::uint32_t>(ptext_.size());
  // A writer of floats reads a text only where a point has no floats, and
  // a computed point has them: its text is never made.
  // A mesh writer has the point's floats: one that writes texts makes them
  // from those, after its own axes step.
  if (mesh_ != nullptr) return {off, 0};
  // Room for the longest case: three numbers of up to 24 characters and two spaces, 74 in all. "1
  // 2 3" uses 5 of them and the other 69 go back, so that the next point follows directly.
  char* q = ptext_.grow(3 * 24 + 2);
  std::size_t n = 0;
  for (int k = 0; k < 3; ++k) {
    if (k != 0) q[n++] = ' ';
    n += format_number(p[k], q + n);
  }
  // Give back what the texts did not use.
  ptext_.shrink_to(off + n);
  return {off, static_cast<std::uint32_t>(n)};
}

// Adds a point that the primitive does not list, such as one computed for a face, and returns its
// index for use in triangles. to_own_texts has to run before format_point: it clears ptext_ and
// would wipe the new text. A point that does not fit is put at the origin.
std::size_t Emitter::extra_point(const double p[3]) {
  double in[4] = {p[0], p[1], p[2], 1.0};
  double out[3];
  if (!world_point(in, out)) out[0] = out[1] = out[2] = 0;
  // Texts under the identity live in the request: computed ones go to
  // ptext_, so give every point its own base from here on.
  to_own_texts();
  pts_.push_back(format_point(out));
  point_floats(out);
  return pts_.size() - 1;
}

// Moves kept texts into ptext_, so all point texts share one buffer.
void Emitter::to_own_texts() {
  if (pbuf_ == &ptext_) return;
  const char* base = pbuf_->data();
  ptext_.clear();
  // Each span is copied out of the old buffer before its offset is changed: spans of length 5 at
  // 40 and 60 end up at 0 and 5.
  for (Span& s : pts_) {
    const auto off = static_cast<std::uint32_t>(ptext_.size());
    ptext_.append(base + s.off, s.len);
    s.off = off;
  }
  pbuf_ = &ptext_;
}

// Writes the triangles of one grid: each point placed in world space and
// rounded to a 32-bit float; a triangle two of whose corners are equal there
// is dropped.
bool Emitter::write_grid(const Request& r, const Vertices& vs, const Colours& cs, const Grid& g) {
  if (dry) return true;  // placed where the object is instanced
  // Cells are counted, so points are one more each way: nu = 2 and nv = 1 make 3 columns and 6
  // points, row by row. A strip with row0 = 4 and 3 columns then numbers its points from 12.
  const std::size_t cols = static_cast<std::size_t>(g.nu) + 1;
  const std::size_t count = cols * (static_cast<std::size_t>(g.nv) + 1);
  pts_.clear();
  pxyz_.clear();
  ptext_.clear();
  pbuf_ = &ptext_;
  wp_.clear();
  // A control point's own text can stand for a grid point only when nothing moves it and there is
  // no weight to divide by. p_source names that control point, and a negative value marks a
  // computed point.
  const bool keep_texts = attr_.identity && !vs.homogeneous && vs.r != nullptr;
  for (std::size_t k = 0; k < count; ++k) {
    double in[4] = {g.p[3 * k], g.p[3 * k + 1], g.p[3 * k + 2], 1.0};
    double out[3];
    if (!world_point(in, out)) {
      problems_.problem(r, r.name + ": a point is not a finite 32-bit float in world space");
      return false;
    }
    // Kept as floats because corners are compared as they are rounded: 1 and 1.000000001 differ as
    // doubles but are one point here.
    for (int d = 0; d < 3; ++d) wp_.push_back(static_cast<float>(out[d]));
    const bool source = keep_texts && !g.p_source.empty() && g.p_source[k] >= 0;
    if (source) {
      const std::size_t v = static_cast<std::size_t>(g.p_source[k]);
      const Span& x = vs.r->nums[vs.first + 3 * v];
      const Span& z = vs.r->nums[vs.first + 3 * v + 2];
      const auto off = static_cast<std::uint32_t>(ptext_.size());
      ptext_.append(vs.r->text.data() + x.off, z.off + z.len - x.off);
      pts_.push_back({off, z.off + z.len - x.off});
      if (floats_only_) {
        text_floats(*vs.r, vs.first + 3 * v);
      } else {
        point_floats(nullptr);
      }
    } else {
      pts_.push_back(format_point(out));
      point_floats(out);
    }
  }
  // A surface that comes in strips of rows is one primitive: its points are
  // numbered across the whole surface.
  start_primitive(r, count, static_cast<std::size_t>(g.row0) * cols);
  if (values_) grid_values(r, cs, g);
  // Computed colours become labels of their own.
  clabels_.clear();
  clabel_of_.clear();
  if (!g.c.empty()) {
    for (std::size_t k = 0; k < count; ++k) {
      // A colour taken straight from the scene keeps the label made from its own text; a negative
      // source means the colour was computed and its numbers are formatted anew. Either way each
      // point gets one entry, so clabel_of_ can be indexed by point.
      if (!g.c_source.empty() && g.c_source[k] >= 0) {
        const std::string_view l = label(cs, static_cast<std::size_t>(g.c_source[k]));
        clabel_of_.push_back(
            {static_cast<std::uint32_t>(clabels_.size()), static_cast<std::uint32_t>(l.size())});
        clabels_.append(l.data(), l.size());
        continue;
      }
      char buf[3][24];
      std::string_view t[3];
      for (int d = 0; d < 3; ++d) {
        t[d] = {buf[d], format_number(g.c[3 * k + static_cast<std::size_t>(d)], buf[d])};
      }
      const std::string l = make_label(t);
      clabel_of_.push_back(
          {static_cast<std::uint32_t>(clabels_.size()), static_cast<std::uint32_t>(l.size())});
      clabels_.append(l.data(), l.size());
    }
  }
  // The label for the whole grid when its points have none: the constant colour first, then the
  // grid's uniform one, then the current colour.
  std::string_view whole = colour();
  if (cs.given && cs.cls == CsClass::constant) {
    whole = label(cs, 0);
  } else if (g.uniform >= 0) {
    whole = label(cs, static_cast<std::size_t>(g.uniform));
  }
  auto corner_label = [&](std::size_t k) -> std::string_view {
    if (clabel_of_.empty()) return whole;
    return {clabels_.data() + clabel_of_[k].off, clabel_of_[k].len};
  };
  auto same = [&](std::size_t a, std::size_t b) {
    return wp_[3 * a] == wp_[3 * b] && wp_[3 * a + 1] == wp_[3 * b + 1] &&
           wp_[3 * a + 2] == wp_[3 * b + 2];
  };
  auto tri = [&](std::size_t a, std::size_t b, std::size_t c) {
    // A triangle takes the label of its first corner.
    if (!same(a, b) && !same(b, c) && !same(a, c)) triangle(a, b, c, corner_label(a));
  };
  for (std::size_t j = 0; j < static_cast<std::size_t>(g.nv); ++j) {
    for (std::size_t i = 0; i + 1 < cols; ++i) {
      const std::size_t a = j * cols + i;
      // Both triangles of a cell start at its first point and share the diagonal, so they turn the
      // same way. With 3 columns the first cell gives 0, 1, 4 and 0, 4, 3.
      tri(a, a + 1, a + cols + 1);
      tri(a, a + cols + 1, a + cols);
    }
  }
  return true;
}

// The sink holds references to the request, the points, the colours and `ok`, so all four must
// outlive it. `ok` turns false at the first grid that fails, and later grids are then skipped;
// they are also skipped once the run has stopped. The texture values stay in gst_, which must not
// be refilled while the sink is in use.
GridSink Emitter::grid_writer(const Request& r, const Vertices& vs, const Colours& cs, bool& ok) {
  ok = true;
  SurfaceValues st;
  st_given_ = false;
  st_told_ = false;
  if (wants_values()) {
    // "st", or "s" and "t" of one class, two numbers a value.
    const auto cls = [](CsClass c) {
      // A facevarying class leaves the switch and is handed on as varying.
      switch (c) {
        case CsClass::constant:
          return SurfaceColours::Class::constant;
        case CsClass::uniform:
          return SurfaceColours::Class::uniform;
        case CsClass::vertex:
          return SurfaceColours::Class::vertex;
        case CsClass::varying:
        case CsClass::facevarying:
          break;
      }
      return SurfaceColours::Class::varying;
    };
    CsClass given = CsClass::varying;
    st_given_ = given_st(r, given, gst_);
    if (st_given_) {
      st.cls = cls(given);
      st.count = gst_.size() / 2;
    }
    st.values = gst_.data();
  }
  return GridSink(
      [this, &r, &vs, &cs, &ok](const Grid& g) {
        if (ok && !stopped()) ok = write_grid(r, vs, cs, g);
      },
      wants_values(), st);
}

// Tries the points without writing anything, so that a caller can learn of a bad one before any
// triangle goes out. points_fit does the same for a plain array of `count` points.
bool Emitter::grid_fits(const Grid& g) const {
  for (std::size_t k = 0; k + 2 < g.p.size(); k += 3) {
    const double in[4] = {g.p[k], g.p[k + 1], g.p[k + 2], 1.0};
    double out[3];
    if (!world_point(in, out)) return false;
  }
  return true;
}

bool Emitter::points_fit(const double* p, std::size_t count) const {
  for (std::size_t k = 0; k < count; ++k) {
    const double in[4] = {p[3 * k], p[3 * k + 1], p[3 * k + 2], 1.0};
    double out[3];
    if (!world_point(in, out)) return false;
  }
  return true;
}

// The buffers are swapped rather than copied, so a piece costs no new memory. Afterwards `p` holds
// what `face` held before and is no longer the piece that was passed in.
bool Emitter::write_piece(const Request& r, const Colours& cs, SubdivisionFace& face, Piece& p,
                          bool first) {
  std::swap(face.p, p.p);
  std::swap(face.id, p.id);
  std::swap(face.c, p.c);
  std::swap(face.triangles, p.triangles);
  face.uniform = static_cast<int>(p.uniform);
  return write_subdivision_face(r, cs, face, first);
}

// Like write_grid, but every point is computed (a limit point is no control
// point) and the triangles are the face's own.
bool Emitter::write_subdivision_face(const Request& r, const Colours& cs, const SubdivisionFace& f,
                                     bool first) {
  if (dry) return true;  // placed where the object is instanced
  const std::size_t count = f.p.size() / 3;
  pts_.clear();
  pxyz_.clear();
  ptext_.clear();
  pbuf_ = &ptext_;
  wp_.clear();
  for (std::size_t k = 0; k < count; ++k) {
    const double in[4] = {f.p[3 * k], f.p[3 * k + 1], f.p[3 * k + 2], 1.0};
    double out[3];
    if (!world_point(in, out)) {
      problems_.problem(r, r.name + ": a point is not a finite 32-bit float in world space");
      return false;
    }
    for (int d = 0; d < 3; ++d) wp_.push_back(static_cast<float>(out[d]));
    pts_.push_back(format_point(out));
    point_floats(out);
  }
  // One primitive for the whole mesh: a face's points are numbered as the
  // mesh numbers them, so the faces share their edges' points.
  start_primitive(r, count, first ? 0 : 1);
  // Set after start_primitive, which resets it. The base of 1 given there only says that the mesh
  // goes on; the points' numbers come from f.id, so `f` must live until its triangles are written.
  ids_ = &f.id;
  if (values_ && f.uv_per_face) {
    // No point is another face's: the face's points are numbered within it,
    // and the numbers given again face after face, so that what a writer
    // keeps stays the size of one face.
    if (!first) frames_.forget(0, static_cast<std::uint32_t>(face_points_));
    // Replaced only after the call above, which needs the count of the face before. With no ids
    // and a base of 0, this face counts its points from 0.
    face_points_ = count;
    ids_ = nullptr;
    id_base_ = 0;
  }
  if (values_) subdivision_values(f, count, first);
  clabels_.clear();
  clabel_of_.clear();
  // Unlike a grid's, these colours have no source in the scene to copy a label from, so each is
  // formatted from its numbers.
  if (!f.c.empty()) {
    for (std::size_t k = 0; k < count; ++k) {
      char buf[3][24];
      std::string_view t[3];
      for (int d = 0; d < 3; ++d) {
        t[d] = {buf[d], format_number(f.c[3 * k + static_cast<std::size_t>(d)], buf[d])};
      }
      const std::string l = make_label(t);
      clabel_of_.push_back(
          {static_cast<std::uint32_t>(clabels_.size()), static_cast<std::uint32_t>(l.size())});
      clabels_.append(l.data(), l.size());
    }
  }
  std::string_view whole = colour();
  if (cs.given && f.uniform >= 0) whole = label(cs, static_cast<std::size_t>(f.uniform));
  auto same = [&](std::size_t a, std::size_t b) {
    return wp_[3 * a] == wp_[3 * b] && wp_[3 * a + 1] == wp_[3 * b + 1] &&
           wp_[3 * a + 2] == wp_[3 * b + 2];
  };
  for (std::size_t t = 0; t + 2 < f.triangles.size(); t += 3) {
    const auto a = static_cast<std::size_t>(f.triangles[t]);
    const auto b = static_cast<std::size_t>(f.triangles[t + 1]);
    const auto c = static_cast<std::size_t>(f.triangles[t + 2]);
    // Corners that fall together as floats would make a triangle without area.
    if (same(a, b) || same(b, c) || same(a, c)) continue;
    const std::string_view lab =
        clabel_of_.empty()
            ? whole
            : std::string_view(clabels_.data() + clabel_of_[a].off, clabel_of_[a].len);
    triangle(a, b, c, lab);
  }
  // What no later face of the mesh names again: the writer lets it go.
  if (mesh_ != nullptr) {
    // Comes after the triangles, whose corners may still name these points.
    for (const auto& [from, n] : f.done) {
      frames_.forget(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(n));
    }
  }
  return true;
}

}  // namespace trisplit::rib
