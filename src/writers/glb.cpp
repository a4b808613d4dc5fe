/*
 * Gathers triangles into groups by mesh, material and point layout, and writes them as one binary
 * glTF file or as glTF JSON with its data in base64. SharedWriter numbers the points; fits() picks
 * the group, and write_point() and write_face() fill its buffers, which spill to two temporary
 * files as chunks. Objects, looks, instances, camera and lights are only recorded until finish(),
 * because the JSON stands before the data and needs the final counts, bounds and offsets. json()
 * and write_groups() go through the groups in the same order and skip those without faces, which
 * is what makes offsets and bytes agree.
 */
#include "writers/glb.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "writers/common.hpp"
#include "writers/json.hpp"
#include "writers/materials.hpp"

namespace trisplit::mesh {

namespace {

// Three indices of 32 bits each: 3 * 4 bytes.
constexpr std::uint64_t kFaceSize = 12;
// Stands for "no node" and "no mesh"; node and mesh numbers are signed so that it can lie outside
// them.
constexpr std::int64_t kNone = -1;
// What the header and the chunk headers take besides the JSON and the data.
constexpr std::uint64_t kFraming = 12 + 8 + 8;

// How the points of a run carry colours: not at all (the material has the
// colour), the labels' colours (they vary over the primitives), or one
// colour that the material leaves to them.
enum class Colours : unsigned char { none, labels, constant };

// Where a stretch of a group's points or indices lies in its temporary file.
struct Chunk {
  // Counted in bytes from the start of the file, and taken just before the chunk is appended.
  std::uint64_t offset;
  std::uint64_t size;
};

// A node's place in nodes_ is its number in the JSON, so nodes are appended or cut from the end,
// never moved. A parent stands before its children, since it is open when they are made.
struct Node {
  std::string name;
  std::int64_t parent = kNone;  // a node, or none at the top
  std::int64_t mesh = kNone;
  bool has_matrix = false;
  scene::Transform matrix;
};

void add(double (&out)[3], const double (&a)[3], double s, const double (&b)[3]) {
  for (int k = 0; k < 3; ++k) out[k] = a[k] + s * b[k];
}
double dot(const double (&a)[3], const double (&b)[3]) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
// `out` must be neither `a` nor `b`: its first component is written before theirs are read again.
void cross(const double (&a)[3], const double (&b)[3], double (&out)[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}
// The negated test turns away a length that is not a number as well as zero. On false, `v` is left
// as it was.
bool normalize(double (&v)[3]) {
  const double n = std::sqrt(dot(v, v));
  if (!(n > 0) || !std::isfinite(n)) return false;
  for (double& c : v) c /= n;
  return true;
}
double clamp01(double v) {
  return v < 0 ? 0 : v > 1 ? 1 : v;
}

// A node's matrix that turns its -Z toward `forward`, with `up` as near its
// +Y as can be, and puts it at `at`; false when the directions are no frame.
bool look_along(const double (&forward)[3], const double (&up)[3], const double (&at)[3],
                scene::Transform& out) {
  // The node's +Z points backwards, because glTF's cameras and lights look along -Z.
  double back[3] = {-forward[0], -forward[1], -forward[2]};
  if (!normalize(back)) return false;
  double u[3];
  // Takes out of `up` the part that lies along `back`, which leaves the part square to it. With up
  // (0, 1, 0) and back (0, 0.6, 0.8) the dot product is 0.6, so u is (0, 0.64, -0.48) and, made
  // unit length, (0, 0.8, -0.6).
  add(u, up, -dot(up, back), back);
  if (!normalize(u)) {
    // `up` lies along the view: any other axis will do.
    const double axes[3][3] = {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}};
    // `back` can lie along one of these axes at most, so the first or the second gives a usable
    // `u`.
    for (const auto& axis : axes) {
      add(u, axis, -dot(axis, back), back);
      if (normalize(u)) break;
    }
  }
  double r[3];
  // Y cross Z gives X, which keeps the frame right-handed. `u` and `back` are unit vectors square
  // to each other, so `r` needs no normalizing.
  cross(u, back, r);
  // The axes go to m[0..2], m[4..6] and m[8..10] and the place to m[12..14]. That is glTF's column
  // by column order, so json() can write the 16 numbers as they stand.
  const double* rows[3] = {r, u, back};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out.m[i * 4 + j] = rows[i][j];
    out.m[i * 4 + 3] = 0;
  }
  for (int j = 0; j < 3; ++j) out.m[12 + j] = at[j];
  out.m[15] = 1;
  return true;
}

// The triangles of one mesh and material, with colours at their points or
// not: one glTF primitive. Its points and indices gather in buffers, which
// go to the temporary files in chunks.
struct Group {
  // A number below meshes_, not yet the one in the file: json() leaves out empty meshes and
  // numbers the rest again.
  std::int64_t mesh = -1;
  // The index in materials_, which is also the material's number in the JSON.
  std::uint32_t material = 0;
  bool colours = false;
  bool normals = false;  // the points carry normals
  bool st = false;       // and texture coordinates
  // Counts every point of the group, whether still in the buffer or already in the file; it is
  // also the index the next point gets.
  std::uint64_t points = 0;
  std::uint64_t faces = 0;
  // Set from the group's first point, so these zeros never count as a bound.
  float min[3] = {0, 0, 0};
  float max[3] = {0, 0, 0};
  // In the order written: joined end to end they give the points in the order of their indices.
  std::vector<Chunk> point_chunks;
  std::vector<Chunk> face_chunks;
  std::string point_buffer;
  std::string face_buffer;
};

// A group's buffers hold this much before they go to the files, and every
// group's together this much.
constexpr std::size_t kBuffer = std::size_t{1} << 16;
// Each group has two buffers that stay below 64 KiB, so passing these 4 MiB takes more than 32
// groups with part-filled buffers. This is what bounds the memory of a scene with very many
// materials or objects.
constexpr std::uint64_t kAllBuffers = std::uint64_t{1} << 22;

// Whatever changes the mesh or the look sets pending_, and the next triangle then chooses its
// group in fits(). Until that happens, current_, first_point_, first_in_group_, colours_now_ and
// constant_ describe the group and primitive being written and must change together.
class GlbWriter final : public SharedWriter {
 public:
  bool wants_texts() const override { return false; }
  bool wants_values() const override { return values_; }
  // The base takes only `problems` out of `options`; the other members are still whole when the
  // later initializers read them. `limit` is in bytes and covers the whole file.
  GlbWriter(FileSink& out, MeshOptions options, std::uint64_t limit, bool embedded)
      : SharedWriter(out, std::move(options.problems), true),
        version_(std::move(options.version)),
        root_name_(std::move(options.root)),
        limit_(limit),
        embedded_(embedded),
        values_(options.point_values) {
    // A reader that tells no look has its colours at the points.
    look_.varies = true;
  }

  // The object becomes a child of the innermost open one. It gets a mesh only when a triangle
  // comes while it is innermost, so objects that just hold others stay plain nodes.
  void begin_object(std::string_view name) override {
    if (failed()) return;
    if (mesh_target_ != kNone) {
      ++ignored_objects_;  // a mesh for instances holds no nodes
      return;
    }
    Node node;
    node.name.assign(name);
    node.parent = open_.empty() ? kNone : open_.back();
    nodes_.push_back(std::move(node));
    open_.push_back(static_cast<std::int64_t>(nodes_.size() - 1));
    pending_ = true;
  }

  // Ends are first set against the beginnings ignored inside a mesh for instances, so such an end
  // cannot close an object opened outside it. An end with nothing open pops nothing.
  void end_object() override {
    if (ignored_objects_ != 0) {
      --ignored_objects_;
      return;
    }
    if (!open_.empty()) open_.pop_back();
    pending_ = true;
  }

  // Only stored: the material is looked up at the next triangle, so a look that no triangle uses
  // adds no material.
  void look(const scene::Look& look) override {
    look_ = look;
    pending_ = true;
  }

  void primitive() override {
    SharedWriter::primitive();
    // The primitive's points are numbered in its group from here.
    if (!pending_ && current_ < groups_.size()) {
      first_point_ = points_;
      first_in_group_ = groups_[current_].points;
    }
  }

  bool shares_instances() const override { return true; }
  // True from begin_mesh() on, even while the mesh is still being written or if it got no
  // triangles; drop_parts() takes back the keys that came since the hold.
  bool has_mesh(std::string_view key) const override {
    return meshes_by_key_.find(std::string(key)) != meshes_by_key_.end();
  }
  // Takes a mesh number but makes no node: the triangles up to end_mesh() show in the scene only
  // where instance() places them. A call while such a mesh is open is ignored.
  void begin_mesh(std::string_view key) override {
    if (failed() || mesh_target_ != kNone) return;
    mesh_target_ = static_cast<std::int64_t>(meshes_++);
    std::string k(key);
    meshes_by_key_[k] = mesh_target_;
    // The map is sorted by key, so this list is what tells drop_parts() which keys came last.
    mesh_keys_.push_back(std::move(k));
    pending_ = true;
  }
  // Clearing the count keeps objects left open inside the mesh from swallowing the ends of objects
  // outside it.
  void end_mesh() override {
    mesh_target_ = kNone;
    ignored_objects_ = 0;
    pending_ = true;
  }
  // The nodes of objects carry no matrix, so a matrix to the world is right below any parent. An
  // unknown key adds nothing. The node is never opened, so it gets no children, and the current
  // group stays valid.
  void instance(std::string_view key, std::string_view name,
                const scene::Transform& to_world) override {
    if (failed()) return;
    const auto found = meshes_by_key_.find(std::string(key));
    if (found == meshes_by_key_.end()) return;
    Node node;
    node.name.assign(name);
    node.parent = open_.empty() ? kNone : open_.back();
    node.mesh = found->second;
    node.has_matrix = true;
    node.matrix = to_world;
    nodes_.push_back(std::move(node));
  }

  // A later camera replaces an earlier one: the file holds one at most.
  void camera(const Camera& camera) override {
    camera_ = camera;
    has_camera_ = true;
  }
  void light(const scene::Light& light) override { lights_.push_back(light); }

  bool finish() override;

 private:
  PointStatus read(const Corner& corner, int slot) override { return read_xyz(corner, xyz_[slot]); }

  // This also chooses the group, so it has to run before the triangle's points and face are
  // written. Corner 0 decides for the triangle whether there are normals and texture coordinates.
  bool fits(int points) override {
    // A primitive whose points carry other values than the group's takes a
    // group of its own: glTF gives every point of a primitive the same.
    const bool normals = corner(0).normal != nullptr;
    const bool st = corner(0).st != nullptr;
    // pending_ is tested first because groups_ may be empty, or current_ past its end after a
    // drop, and it is set in both cases.
    if (pending_ || groups_[current_].normals != normals || groups_[current_].st != st) {
      start_group(normals, st);
    }
    const Group& g = groups_[current_];
    // What is written so far and this triangle at most. With normals and colours the stride is 28,
    // so three new points and a face add 3 * 28 + 12 = 96 bytes. The JSON's size is not known yet;
    // finish() checks the whole.
    const std::uint64_t data = points_bytes_ + stride_of(g) * static_cast<std::uint64_t>(points) +
                               faces_bytes_ + kFaceSize;
    return data + kFraming <= limit_ || fail("too large for one GLB file");
  }

  // Each point: its place, then its normal, texture coordinates and colour
  // where the group has them.
  static std::uint64_t stride_of(const Group& g) {
    // At most 12 + 12 + 8 + 4 = 36 bytes, the size of `room` in write_point(). Each part is a
    // multiple of 4, which keeps the floats on the 4-byte steps glTF asks for.
    return 12 + (g.normals ? 12 : 0) + (g.st ? 8 : 0) + (g.colours ? 4 : 0);
  }

  // The order of the parts here must be that of stride_of() and of the accessors in json(), which
  // find each part by its offset.
  void write_point(int slot, const Colour& colour) override {
    Group& g = groups_[current_];
    const std::size_t size = static_cast<std::size_t>(stride_of(g));
    char room[36];
    char* q = room;
    for (int i = 0; i < 3; ++i) {
      const float v = xyz_[slot][i];
      q = put_f32(q, v);
      // The first point sets both bounds whatever its value: after a first x of 5 the minimum must
      // be 5, not the initial 0.
      if (g.points == 0 || v < g.min[i]) g.min[i] = v;
      if (g.points == 0 || v > g.max[i]) g.max[i] = v;
      // The bounds over all groups, from which camera_json() works out a far plane when the camera
      // has none.
      if (v < lo_[i]) lo_[i] = v;
      if (v > hi_[i]) hi_[i] = v;
    }
    const Corner& k = corner(slot);
    if (g.normals) {
      // For a corner without a normal in a group that has them: glTF wants unit length, which
      // zeros would not have.
      static constexpr float kUp[3] = {0, 0, 1};
      for (const float v :
           *reinterpret_cast<const float(*)[3]>(k.normal != nullptr ? k.normal : kUp))
        q = put_f32(q, v);
    }
    if (g.st) {
      static constexpr float kZero[2] = {0, 0};
      for (const float v : *reinterpret_cast<const float(*)[2]>(k.st != nullptr ? k.st : kZero))
        q = put_f32(q, v);
    }
    if (g.colours) {
      // With labels each point has its own colour, as SharedWriter hands it over. Otherwise the
      // look's one colour, made into bytes by start_group(), counts and `colour` is not used.
      if (colours_now_ == Colours::labels) {
        std::memcpy(q, colour.bytes, 3);
      } else {
        std::memcpy(q, constant_, 3);
      }
      // Full alpha, since glTF multiplies this colour with the material's, which carries the
      // look's alpha. The byte also fills the colour up to four.
      q[3] = static_cast<char>(0xFF);
    }
    g.point_buffer.append(room, size);
    points_bytes_ += size;
    ++g.points;
    buffered_ += size;
    // Tested after a whole point has gone in, so a chunk never ends inside one.
    if (g.point_buffer.size() >= kBuffer || buffered_ > kAllBuffers) spill(g);
  }

  void write_face(std::uint64_t a, std::uint64_t b, std::uint64_t c) override {
    Group& g = groups_[current_];
    char room[kFaceSize];
    char* q = room;
    // The writer numbers points across the file; glTF within the group.
    for (const std::uint64_t i : {a, b, c}) {
      // If the primitive began at the writer's point 100 when the group held 40 points, point 103
      // gets index 103 - 100 + 40 = 43.
      q = put_u32(q, static_cast<std::uint32_t>(i - first_point_ + first_in_group_));
    }
    g.face_buffer.append(room, kFaceSize);
    faces_bytes_ += kFaceSize;
    ++g.faces;
    buffered_ += kFaceSize;
    if (g.face_buffer.size() >= kBuffer || buffered_ > kAllBuffers) spill(g);
  }

  // What the buffers hold goes to the temporary files, a chunk each; past
  // kAllBuffers in all, every group's.
  void spill(Group& g) {
    // Past the total, emptying `g` alone might free very little, as the bytes may lie in many
    // small buffers.
    if (buffered_ > kAllBuffers) {
      for (Group& other : groups_) spill_one(other);
      buffered_ = 0;
      return;
    }
    // Has to come before spill_one(), which clears the buffers whose sizes are subtracted.
    buffered_ -= g.point_buffer.size() + g.face_buffer.size();
    spill_one(g);
  }
  // Leaves buffered_ to its callers. A write that fails marks the writer failed and the loop goes
  // on; finish() stops at that mark before any chunk is read.
  void spill_one(Group& g) {
    if (!g.point_buffer.empty()) {
      g.point_chunks.push_back({points_file_.size(), g.point_buffer.size()});
      check(points_file_.put(g.point_buffer.data(), g.point_buffer.size()));
      g.point_buffer.clear();
    }
    if (!g.face_buffer.empty()) {
      g.face_chunks.push_back({faces_file_.size(), g.face_buffer.size()});
      check(faces_file_.put(g.face_buffer.data(), g.face_buffer.size()));
      g.face_buffer.clear();
    }
  }
  // Afterwards the files hold everything, as hold_parts() and write_groups() need.
  void spill_all() {
    for (Group& g : groups_) spill_one(g);
    buffered_ = 0;
  }

  // The group the next triangles belong to: of the mesh being written, and
  // of the look's material, with colours at the points or not. A scene whose
  // primitives take turns between two colours makes two glTF primitives, not
  // one for each.
  void start_group(bool normals, bool st) {
    pending_ = false;
    std::int64_t mesh = mesh_target_;
    if (mesh == kNone) {
      // Kept as a number and not as a reference, since root() may append to nodes_ and so move the
      // nodes.
      std::int64_t node = open_.empty() ? root() : open_.back();
      // The node's mesh number is given out with its first triangle and kept, so an object that
      // comes back to after its children goes on with the same mesh.
      if (nodes_[static_cast<std::size_t>(node)].mesh == kNone) {
        nodes_[static_cast<std::size_t>(node)].mesh = static_cast<std::int64_t>(meshes_++);
      }
      mesh = nodes_[static_cast<std::size_t>(node)].mesh;
    }
    bool at_points = false;
    const std::uint32_t material = materials_.find(look_, at_points);
    // Colours that vary win over what the material lookup says; `at_points` matters only for a
    // look of one colour.
    colours_now_ = look_.varies ? Colours::labels : at_points ? Colours::constant : Colours::none;
    for (int k = 0; k < 3; ++k) {
      // Rounded to nearest: a component of 0.5 is 127.5 and becomes 128.
      constant_[k] = static_cast<char>(std::lround(clamp01(look_.colour[k]) * 255));
    }
    // Label colours and a constant colour share a group, since both take the same four bytes in
    // each point. The layout flags belong to the key because one stride serves the whole group.
    const auto key = std::make_tuple(mesh, material, colours_now_ != Colours::none, normals, st);
    auto it = group_of_.find(key);
    if (it == group_of_.end()) {
      // The size before the push_back below is the index the new group gets.
      it = group_of_.emplace(key, groups_.size()).first;
      Group g;
      g.mesh = mesh;
      g.material = material;
      g.colours = colours_now_ != Colours::none;
      g.normals = normals;
      g.st = st;
      groups_.push_back(std::move(g));
    }
    current_ = it->second;
    first_point_ = points_;
    // A group taken up again goes on after the points it has; a new one starts at 0.
    first_in_group_ = groups_[current_].points;
  }

  // The node of what no object holds, made when first needed.
  std::int64_t root() {
    if (root_ == kNone) {
      // Without a parent it stands at the top of the scene. Its number depends on how many nodes
      // came before, which is why root_ remembers it.
      Node node;
      node.name = root_name_;
      nodes_.push_back(std::move(node));
      root_ = static_cast<std::int64_t>(nodes_.size() - 1);
    }
    return root_;
  }

  // Spilling first means that chunk counts and the files' own holds describe all the data, and no
  // buffer needs to be copied.
  bool hold_parts() override {
    spill_all();
    // Filled by position: the order must stay that of the members of State.
    held_ = State{groups_.size(), nodes_.size(),
                  meshes_,        materials_.size(),
                  lights_.size(), mesh_keys_.size(),
                  open_,          root_,
                  has_camera_,    camera_,
                  points_bytes_,  faces_bytes_,
                  lo_[0],         lo_[1],
                  lo_[2],         hi_[0],
                  hi_[1],         hi_[2]};
    // Groups are only ever appended, so entry k belongs to groups_[k] for as long as the hold
    // lasts.
    held_groups_.clear();
    for (const Group& g : groups_) {
      held_groups_.push_back({g.points,
                              g.faces,
                              g.point_chunks.size(),
                              g.face_chunks.size(),
                              {g.min[0], g.min[1], g.min[2]},
                              {g.max[0], g.max[1], g.max[2]}});
    }
    return !failed() && points_file_.hold() && faces_file_.hold();
  }

  // Cuts each list back to its held length, which works because the lists grow only at the end,
  // and puts the other values back.
  bool drop_parts() override {
    groups_.resize(held_.groups);
    for (std::size_t k = 0; k < groups_.size(); ++k) {
      Group& g = groups_[k];
      const HeldGroup& h = held_groups_[k];
      g.points = h.points;
      g.faces = h.faces;
      g.point_chunks.resize(h.point_chunks);
      g.face_chunks.resize(h.face_chunks);
      // The buffers were empty at the hold, so all they contain came later.
      g.point_buffer.clear();
      g.face_buffer.clear();
      std::copy(h.min, h.min + 3, g.min);
      std::copy(h.max, h.max + 3, g.max);
    }
    buffered_ = 0;
    // Entries for groups that were cut would otherwise lead start_group() to an index past the
    // end.
    for (auto it = group_of_.begin(); it != group_of_.end();) {
      it = it->second >= groups_.size() ? group_of_.erase(it) : std::next(it);
    }
    nodes_.resize(held_.nodes);
    meshes_ = held_.meshes;
    // A node older than the hold may have got its mesh since. That number will be given out again,
    // so the node must let go of it.
    for (Node& node : nodes_) {
      if (node.mesh >= static_cast<std::int64_t>(meshes_)) node.mesh = kNone;
    }
    materials_.truncate(held_.materials);
    lights_.resize(held_.lights);
    for (std::size_t k = held_.mesh_keys; k < mesh_keys_.size(); ++k) {
      meshes_by_key_.erase(mesh_keys_[k]);
    }
    mesh_keys_.resize(held_.mesh_keys);
    open_ = held_.open;
    root_ = held_.root;
    has_camera_ = held_.has_camera;
    camera_ = held_.camera;
    points_bytes_ = held_.points_bytes;
    faces_bytes_ = held_.faces_bytes;
    lo_[0] = held_.lo0;
    lo_[1] = held_.lo1;
    lo_[2] = held_.lo2;
    hi_[0] = held_.hi0;
    hi_[1] = held_.hi1;
    hi_[2] = held_.hi2;
    // Objects and meshes begun since the hold are gone, and with them the count of ends to ignore.
    mesh_target_ = kNone;
    ignored_objects_ = 0;
    // current_ may point at a group that was cut, so the next triangle has to choose again before
    // it is used.
    pending_ = true;
    return points_file_.drop() && faces_file_.drop();
  }

  bool release_parts() override { return points_file_.release() && faces_file_.release(); }

  int other_error() const override {
    return points_file_.error() != 0 ? points_file_.error() : faces_file_.error();
  }

  // Sets `bin_size` to the bytes write_groups() will hand over, 0 when no group has a face.
  std::string json(std::uint64_t& bin_size) const;
  bool finish_embedded(const std::string& json, std::uint64_t bin_size);
  // Hands the binary chunk's bytes to `put`, group by group.
  template <typename Put>
  bool write_groups(Put put);
  bool camera_json(std::string& cameras, scene::Transform& place) const;

  std::string version_;
  std::string root_name_;
  std::uint64_t limit_;
  bool embedded_;  // .gltf: the JSON alone, its buffer in it
  bool values_;
  TempFile points_file_;
  TempFile faces_file_;
  // Bytes of points in all groups, buffered or spilled; fits() adds them to those of the faces.
  std::uint64_t points_bytes_ = 0;
  std::uint64_t faces_bytes_ = 0;
  // The triangle's points by slot, kept from read() until write_point().
  float xyz_[3][3] = {};

  scene::Look look_;
  bool pending_ = true;  // the next triangle may start a run
  // The look's colour as bytes, for Colours::constant.
  char constant_[3] = {};
  Colours colours_now_ = Colours::labels;  // the present primitive's
  Materials materials_;
  std::vector<Group> groups_;
  // From mesh, material, colours, normals and texture coordinates to the index in groups_.
  std::map<std::tuple<std::int64_t, std::uint32_t, bool, bool, bool>, std::size_t> group_of_;
  std::size_t current_ = 0;        // the group being written
  std::uint64_t first_point_ = 0;  // the writer's number of the primitive's first point
  // The points the group had when the primitive began in it; write_face() adds it to the index.
  std::uint64_t first_in_group_ = 0;
  std::uint64_t buffered_ = 0;  // bytes in every group's buffers
  std::vector<Node> nodes_;
  // Mesh numbers given out so far, those of meshes that stay empty included.
  std::uint64_t meshes_ = 0;
  std::vector<std::int64_t> open_;  // the objects open, outermost first
  std::int64_t root_ = kNone;
  std::int64_t mesh_target_ = kNone;  // the mesh for instances being written
  int ignored_objects_ = 0;
  std::map<std::string, std::int64_t> meshes_by_key_;
  std::vector<std::string> mesh_keys_;  // in the order they came
  bool has_camera_ = false;
  Camera camera_;
  std::vector<scene::Light> lights_;
  // Starting at the infinities lets the first point set every bound; lo_ above hi_ means that no
  // point was written.
  float lo_[3] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                  std::numeric_limits<float>::infinity()};
  float hi_[3] = {-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                  -std::numeric_limits<float>::infinity()};

  // What drop_parts() restores for the writer as a whole; held_groups_ has the part of each group.
  struct State {
    std::size_t groups, nodes;
    std::uint64_t meshes;
    std::size_t materials, lights, mesh_keys;
    std::vector<std::int64_t> open;
    std::int64_t root;
    bool has_camera;
    Camera camera;
    std::uint64_t points_bytes, faces_bytes;
    float lo0, lo1, lo2, hi0, hi1, hi2;
  } held_{};
  struct HeldGroup {
    std::uint64_t points, faces;
    std::size_t point_chunks, face_chunks;
    float min[3];
    float max[3];
  };
  std::vector<HeldGroup> held_groups_;
};

// The camera as glTF has it: its projection into `cameras`, its place into
// `place`; false when glTF has no camera for it.
bool GlbWriter::camera_json(std::string& cameras, scene::Transform& place) const {
  // On false, `cameras` may already hold an opening brace; json() uses the text and the place only
  // on true.
  const Camera& c = camera_;
  if (c.other_projection) return false;
  double inv[3][3];
  double at[3];
  if (!camera_in_world(c.world_to_camera, inv, at)) return false;
  // Row 2 of `inv` serves as the direction of view and row 1 as up.
  if (!look_along(inv[2], inv[1], at, place)) return false;
  const int xres = c.xres > 0 ? c.xres : 640;
  const int yres = c.yres > 0 ? c.yres : 480;
  const double pixel = c.pixel_aspect > 0 ? c.pixel_aspect : 1;
  const double aspect = c.frame_aspect > 0 ? c.frame_aspect : xres * pixel / yres;
  // The shorter side of the window runs from -1 to 1. An aspect of 4/3 gives x from -1.333 to
  // 1.333 and y from -1 to 1; an aspect of 0.5 gives x from -1 to 1 and y from -2 to 2.
  double w[4] = {-aspect, aspect, -1, 1};
  if (aspect < 1) {
    w[0] = -1;
    w[1] = 1;
    w[2] = -1 / aspect;
    w[3] = 1 / aspect;
  }
  if (c.screen_window_given) {
    for (int k = 0; k < 4; ++k) w[k] = c.screen[k];
    // glTF's cameras look through the middle of their window.
    const auto centred = [](double lo, double hi) {
      // The tolerance goes with the size of the window: -1.5 to 1.5 passes, while -1 to 1.2 is off
      // by 0.2 and does not. An empty or reversed range fails too.
      return hi > lo && std::fabs(lo + hi) <= 1e-9 * (std::fabs(lo) + std::fabs(hi));
    };
    if (!centred(w[0], w[1]) || !centred(w[2], w[3])) return false;
  }
  const double width = w[1] - w[0];
  const double height = w[3] - w[2];
  // A perspective camera in glTF needs a near plane above zero, so one at or close to zero is
  // moved to 1e-4.
  const double znear = c.near_clip > 1e-10 ? c.near_clip : 1e-4;
  cameras += '{';
  if (c.perspective) {
    constexpr double kPi = 3.14159265358979323846;
    // The field of view is in degrees and spans a window height of 2; dividing by 360 gives half
    // of it in radians. For 90 degrees, a height of 2 gives tan 1 and a yfov of 1.571, a height of
    // 4 gives tan 2 and 2.214.
    const double half = std::tan(c.fov * kPi / 360) * height / 2;
    double yfov = 2 * std::atan(half);
    if (!(yfov > 0)) return false;
    if (yfov >= kPi) yfov = std::nextafter(kPi, 0.0);
    cameras += "\"type\":\"perspective\",\"perspective\":{\"aspectRatio\":";
    json::put_number(cameras, width / height);
    cameras += ",\"yfov\":";
    json::put_number(cameras, yfov);
    cameras += ",\"znear\":";
    json::put_number(cameras, znear);
    // glTF lets a perspective camera go without a far plane and then sees without end, so one that
    // is infinite or not beyond the near plane is left out.
    if (std::isfinite(c.far_clip) && c.far_clip > znear) {
      cameras += ",\"zfar\":";
      json::put_number(cameras, c.far_clip);
    }
    cameras += "}}";
    return true;
  }
  // Orthographic: glTF needs a far plane. Without one, twice the farthest
  // corner of the points' bounds along the view.
  double zfar = c.far_clip;
  if (!std::isfinite(zfar)) {
    zfar = 0;
    // Without any point zfar stays 0, and the test after the near plane makes it one unit beyond
    // that.
    if (lo_[0] <= hi_[0]) {
      // The three bits of `corner` choose the low or high bound of each axis: 5 is high x, low y,
      // high z.
      for (int corner = 0; corner < 8; ++corner) {
        const double p[3] = {corner & 1 ? hi_[0] : lo_[0], corner & 2 ? hi_[1] : lo_[1],
                             corner & 4 ? hi_[2] : lo_[2]};
        double d[3];
        for (int k = 0; k < 3; ++k) d[k] = p[k] - at[k];
        // The view runs along -Z, so the depth is minus the product with the Z axis in m[8..10]. A
        // corner 10 units ahead gives 20; corners behind the camera come out negative and lose to
        // the 0.
        zfar = std::max(zfar, 2 * -(d[0] * place.m[8] + d[1] * place.m[9] + d[2] * place.m[10]));
      }
    }
  }
  const double near_ortho = c.near_clip > 1e-10 ? c.near_clip : 0;
  // The far plane must lie beyond the near one. The negated test also catches a value that is not
  // a number.
  if (!(zfar > near_ortho)) zfar = near_ortho + 1;
  cameras += "\"type\":\"orthographic\",\"orthographic\":{\"xmag\":";
  json::put_number(cameras, width / 2);
  cameras += ",\"ymag\":";
  json::put_number(cameras, height / 2);
  cameras += ",\"znear\":";
  json::put_number(cameras, near_ortho);
  cameras += ",\"zfar\":";
  json::put_number(cameras, zfar);
  cameras += "}}";
  return true;
}

std::string GlbWriter::json(std::uint64_t& bin_size) const {
  const std::vector<Group>& groups = groups_;
  // Meshes without triangles are not written; the others are numbered again.
  std::vector<std::vector<std::size_t>> groups_of(meshes_);
  for (std::size_t k = 0; k < groups.size(); ++k) {
    if (groups[k].faces != 0) groups_of[static_cast<std::size_t>(groups[k].mesh)].push_back(k);
  }
  std::vector<std::int64_t> mesh_number(meshes_, kNone);
  std::int64_t meshes_written = 0;
  // With meshes 0, 1 and 2 of which 1 is empty, 0 stays 0 and 2 becomes 1. Nodes have to go
  // through this table for their mesh.
  for (std::size_t m = 0; m < meshes_; ++m) {
    if (!groups_of[m].empty()) mesh_number[m] = meshes_written++;
  }

  std::string j = "{\"asset\":{\"version\":\"2.0\",\"generator\":";
  json::put_string(j, "trisplit " + version_);
  j += '}';

  bool unlit = false;
  for (std::size_t k = 0; k < materials_.size(); ++k) unlit = unlit || materials_.look(k).unlit;
  std::string cameras;
  scene::Transform camera_place;
  // When the camera cannot be expressed, its node and the list of cameras are both left out.
  const bool camera = has_camera_ && camera_json(cameras, camera_place);
  // glTF wants the extensions a file uses named here; the comma is needed only when the lights
  // came first.
  if (unlit || !lights_.empty()) {
    j += ",\"extensionsUsed\":[";
    if (!lights_.empty()) j += "\"KHR_lights_punctual\"";
    if (unlit) j += std::string(lights_.empty() ? "" : ",") + "\"KHR_materials_unlit\"";
    j += ']';
  }
  if (!lights_.empty()) {
    j += ",\"extensions\":{\"KHR_lights_punctual\":{\"lights\":[";
    for (std::size_t k = 0; k < lights_.size(); ++k) {
      const scene::Light& l = lights_[k];
      if (k != 0) j += ',';
      j += "{\"name\":";
      json::put_string(j, l.name);
      // Indexed by the light's kind, so the order must be that of scene::Light::Kind.
      static const char* const kTypes[] = {"point", "spot", "directional"};
      j += ",\"type\":\"";
      j += kTypes[static_cast<int>(l.kind)];
      j += "\",\"color\":";
      const double colour[3] = {clamp01(l.colour[0]), clamp01(l.colour[1]), clamp01(l.colour[2])};
      json::put_numbers(j, colour, 3);
      j += ",\"intensity\":";
      json::put_number(j, l.intensity > 0 ? l.intensity : 0);
      if (l.kind == scene::Light::Kind::spot) {
        constexpr double kQuarter = 1.57079632679489661923;
        // glTF asks for an outer angle above 0 and at most a quarter turn, and an inner one from 0
        // to below the outer. Two equal angles of 0.5 give an inner one of 0.4999999995.
        double outer = l.outer_cone;
        if (!(outer > 0)) outer = 1e-6;
        if (outer > kQuarter) outer = kQuarter;
        double inner = l.inner_cone > 0 ? l.inner_cone : 0;
        if (inner >= outer) inner = outer * (1 - 1e-9);
        j += ",\"spot\":{\"innerConeAngle\":";
        json::put_number(j, inner);
        j += ",\"outerConeAngle\":";
        json::put_number(j, outer);
        j += '}';
      }
      j += '}';
    }
    j += "]}}";
  }

  // Nodes: the objects and instances in order, then the camera and lights.
  std::vector<std::vector<std::size_t>> children(nodes_.size());
  // glTF lists children at the parent, while Node knows only its parent, so the links are turned
  // round here.
  std::vector<std::size_t> top;
  for (std::size_t k = 0; k < nodes_.size(); ++k) {
    if (nodes_[k].parent == kNone) {
      top.push_back(k);
    } else {
      children[static_cast<std::size_t>(nodes_[k].parent)].push_back(k);
    }
  }
  // The camera and the lights take the numbers after the nodes: with 5 nodes, a camera and 2
  // lights they are 5, 6 and 7. The nodes array below must be written in just this order.
  std::size_t next = nodes_.size();
  const std::size_t camera_node = camera ? next++ : 0;
  const std::size_t first_light = next;
  if (camera) top.push_back(camera_node);
  for (std::size_t k = 0; k < lights_.size(); ++k) top.push_back(first_light + k);

  j += ",\"scene\":0,\"scenes\":[{";
  // glTF allows no empty arrays, so a list with nothing in it is left out altogether, here and
  // below.
  if (!top.empty()) {
    j += "\"nodes\":[";
    for (std::size_t k = 0; k < top.size(); ++k) j += (k != 0 ? "," : "") + std::to_string(top[k]);
    j += ']';
  }
  j += "}]";
  if (!top.empty()) {
    j += ",\"nodes\":[";
    for (std::size_t k = 0; k < nodes_.size(); ++k) {
      const Node& n = nodes_[k];
      if (k != 0) j += ',';
      j += "{\"name\":";
      json::put_string(j, n.name);
      // A node whose mesh got no triangles is still written, for its name and children, but
      // without a mesh.
      if (n.mesh != kNone && mesh_number[static_cast<std::size_t>(n.mesh)] != kNone) {
        j += ",\"mesh\":" + std::to_string(mesh_number[static_cast<std::size_t>(n.mesh)]);
      }
      if (n.has_matrix) {
        j += ",\"matrix\":";
        json::put_numbers(j, n.matrix.m, 16);
      }
      if (!children[k].empty()) {
        j += ",\"children\":[";
        for (std::size_t c = 0; c < children[k].size(); ++c) {
          j += (c != 0 ? "," : "") + std::to_string(children[k][c]);
        }
        j += ']';
      }
      j += '}';
    }
    if (camera) {
      if (!nodes_.empty()) j += ',';
      j += "{\"name\":\"camera\",\"camera\":0,\"matrix\":";
      json::put_numbers(j, camera_place.m, 16);
      // The resolution and pixel aspect have no place in a glTF camera, so they go into the
      // extras, with the same defaults as in camera_json().
      const double format[3] = {static_cast<double>(camera_.xres > 0 ? camera_.xres : 640),
                                static_cast<double>(camera_.yres > 0 ? camera_.yres : 480),
                                camera_.pixel_aspect > 0 ? camera_.pixel_aspect : 1};
      j += ",\"extras\":{\"format\":";
      json::put_numbers(j, format, 3);
      j += "}}";
    }
    for (std::size_t k = 0; k < lights_.size(); ++k) {
      const scene::Light& l = lights_[k];
      if (!nodes_.empty() || camera || k != 0) j += ',';
      scene::Transform place;
      const double up[3] = {0, 1, 0};
      // A point light has no direction to turn to. A light whose direction gives no frame is
      // placed in the same way, by its position alone.
      if (l.kind == scene::Light::Kind::point || !look_along(l.direction, up, l.position, place)) {
        place = scene::Transform{};
        for (int c = 0; c < 3; ++c) place.m[12 + c] = l.position[c];
      }
      j += "{\"name\":";
      json::put_string(j, l.name);
      j += ",\"matrix\":";
      json::put_numbers(j, place.m, 16);
      j += ",\"extensions\":{\"KHR_lights_punctual\":{\"light\":" + std::to_string(k) + "}}}";
    }
    j += ']';
  }
  if (camera) j += ",\"cameras\":[" + cameras + "]";

  // Without triangles there are no materials, meshes, accessors, views or buffer, only the scene.
  if (meshes_written != 0) {
    const std::vector<std::string> names = materials_.names();
    j += ",\"materials\":[";
    // All materials are written, in their order, because the primitives name them by index.
    for (std::size_t k = 0; k < materials_.size(); ++k) {
      const scene::Look& look = materials_.look(k);
      if (k != 0) j += ',';
      j += "{\"name\":";
      json::put_string(j, names[k]);
      const double base[4] = {clamp01(look.colour[0]), clamp01(look.colour[1]),
                              clamp01(look.colour[2]), clamp01(look.alpha)};
      j += ",\"pbrMetallicRoughness\":{\"baseColorFactor\":";
      json::put_numbers(j, base, 4);
      j += ",\"metallicFactor\":";
      json::put_number(j, clamp01(look.metallic));
      j += ",\"roughnessFactor\":";
      json::put_number(j, clamp01(look.roughness));
      j += '}';
      // glTF takes a material as opaque unless told otherwise and then ignores its alpha.
      if (base[3] < 1) j += ",\"alphaMode\":\"BLEND\"";
      j += look.double_sided ? ",\"doubleSided\":true" : ",\"doubleSided\":false";
      const double glow[3] = {clamp01(look.emission[0]), clamp01(look.emission[1]),
                              clamp01(look.emission[2])};
      if (glow[0] != 0 || glow[1] != 0 || glow[2] != 0) {
        j += ",\"emissiveFactor\":";
        json::put_numbers(j, glow, 3);
      }
      if (look.unlit) j += ",\"extensions\":{\"KHR_materials_unlit\":{}}";
      j += '}';
    }
    j += ']';

    // Each group: a view of its points and one of its indices, and its
    // accessors; the points of every group come first in the binary chunk,
    // then the indices.
    std::string views;
    std::string accessors;
    // The group's first accessor, its positions. The others follow in the order normals, texture
    // coordinates, colours, indices, as far as the group has them.
    std::vector<std::size_t> first_accessor(groups.size());
    std::size_t n_views = 0;
    std::size_t n_accessors = 0;
    std::uint64_t points_total = 0;
    std::uint64_t faces_total = 0;
    // The index views start after the points of all groups, so that total is needed before the
    // first view is written.
    for (const Group& g : groups) {
      if (g.faces == 0) continue;
      points_total += stride_of(g) * g.points;
      faces_total += kFaceSize * g.faces;
    }
    std::uint64_t points_at = 0;
    // Take two groups, 3 points of 12 bytes with 1 face and 4 points of 28 bytes with 2 faces. The
    // points start at 0 and 36 and end at 148, the indices start at 148 and 160, and the data is
    // 184 bytes long.
    std::uint64_t faces_at = points_total;
    for (std::size_t k = 0; k < groups.size(); ++k) {
      const Group& g = groups[k];
      if (g.faces == 0) continue;
      const std::uint64_t stride = stride_of(g);
      if (n_views != 0) views += ',';
      views += "{\"buffer\":0,\"byteOffset\":" + std::to_string(points_at) +
               ",\"byteLength\":" + std::to_string(stride * g.points) +
               ",\"byteStride\":" + std::to_string(stride) + ",\"target\":34962},";
      views += "{\"buffer\":0,\"byteOffset\":" + std::to_string(faces_at) +
               ",\"byteLength\":" + std::to_string(kFaceSize * g.faces) + ",\"target\":34963}";
      points_at += stride * g.points;
      faces_at += kFaceSize * g.faces;
      first_accessor[k] = n_accessors;
      if (n_accessors != 0) accessors += ',';
      double lo[3];
      double hi[3];
      for (int c = 0; c < 3; ++c) {
        lo[c] = g.min[c];
        hi[c] = g.max[c];
      }
      // Positions start each point, so they need no offset; glTF requires the bounds on this
      // accessor.
      accessors += "{\"bufferView\":" + std::to_string(n_views) +
                   ",\"componentType\":5126,\"count\":" + std::to_string(g.points) +
                   ",\"type\":\"VEC3\",\"min\":";
      json::put_numbers(accessors, lo, 3);
      accessors += ",\"max\":";
      json::put_numbers(accessors, hi, 3);
      accessors += '}';
      ++n_accessors;
      // Moves on by each part the group has: with normals and texture coordinates, they lie at 12
      // and 24 and the colours at 32.
      std::uint64_t offset = 12;
      const auto floats = [&](const char* type, std::uint64_t size) {
        accessors += ",{\"bufferView\":" + std::to_string(n_views) +
                     ",\"byteOffset\":" + std::to_string(offset) +
                     ",\"componentType\":5126,\"count\":" + std::to_string(g.points) +
                     ",\"type\":\"" + type + "\"}";
        offset += size;
        ++n_accessors;
      };
      if (g.normals) floats("VEC3", 12);
      if (g.st) floats("VEC2", 8);
      // Normalized bytes, so that 255 is read as 1.
      if (g.colours) {
        accessors +=
            ",{\"bufferView\":" + std::to_string(n_views) +
            ",\"byteOffset\":" + std::to_string(offset) +
            ",\"componentType\":5121,\"normalized\":true,\"count\":" + std::to_string(g.points) +
            ",\"type\":\"VEC4\"}";
        ++n_accessors;
      }
      // The indices are in the second of the group's two views, three for each face.
      accessors += ",{\"bufferView\":" + std::to_string(n_views + 1) +
                   ",\"componentType\":5125,\"count\":" + std::to_string(3 * g.faces) +
                   ",\"type\":\"SCALAR\"}";
      ++n_accessors;
      n_views += 2;
    }

    j += ",\"meshes\":[";
    bool first_mesh = true;
    for (std::size_t m = 0; m < meshes_; ++m) {
      if (groups_of[m].empty()) continue;
      if (!first_mesh) j += ',';
      first_mesh = false;
      j += "{\"primitives\":[";
      for (std::size_t i = 0; i < groups_of[m].size(); ++i) {
        const std::size_t k = groups_of[m][i];
        const Group& g = groups[k];
        // Counts through the group's accessors in the order they were added above, and ends at the
        // indices. A new attribute has to go into both places at the same point.
        std::size_t a = first_accessor[k];
        if (i != 0) j += ',';
        j += "{\"attributes\":{\"POSITION\":" + std::to_string(a++);
        if (g.normals) j += ",\"NORMAL\":" + std::to_string(a++);
        if (g.st) j += ",\"TEXCOORD_0\":" + std::to_string(a++);
        if (g.colours) j += ",\"COLOR_0\":" + std::to_string(a++);
        j += "},\"indices\":" + std::to_string(a) + ",\"material\":" + std::to_string(g.material) +
             ",\"mode\":4}";
      }
      j += "]}";
    }
    j += "],\"accessors\":[" + accessors + "],\"bufferViews\":[" + views + "]";
    bin_size = points_total + faces_total;
    j += ",\"buffers\":[{\"byteLength\":" + std::to_string(bin_size);
    // The data itself comes where the marker stands, which no name can hold:
    // names escape their control bytes.
    if (embedded_) j += ",\"uri\":\"data:application/octet-stream;base64,\x01\"";
    j += "}]";
  } else {
    bin_size = 0;
  }
  j += '}';
  return j;
}

bool GlbWriter::finish() {
  if (failed()) return false;
  // write_groups() reads the files only, so nothing may be left in the buffers.
  spill_all();
  if (failed()) return false;
  std::uint64_t bin_size = 0;
  std::string json = this->json(bin_size);
  if (embedded_) return finish_embedded(json, bin_size);
  // Chunks keep 4-byte steps: the JSON's is padded with blanks.
  json.append((4 - json.size() % 4) % 4, ' ');
  // 12 bytes of file header, 8 before each chunk. A padded JSON of 1004 bytes and 184 bytes of
  // data make 12 + 8 + 1004 + 8 + 184 = 1216. The data needs no padding, as strides and faces are
  // multiples of 4.
  const std::uint64_t total = 12 + 8 + json.size() + (bin_size != 0 ? 8 + bin_size : 0);
  // The check that counts the JSON too, which fits() could not; nothing has gone to the output
  // yet.
  if (total > limit_) return fail("too large for one GLB file");
  std::string head(12 + 8, '\0');
  char* q = head.data();
  q = put_u32(q, 0x46546C67);  // "glTF"
  q = put_u32(q, 2);
  q = put_u32(q, static_cast<std::uint32_t>(total));
  q = put_u32(q, static_cast<std::uint32_t>(json.size()));
  put_u32(q, 0x4E4F534A);  // "JSON"
  // Growing the string may move its bytes, so `q` must not be used from here on.
  head += json;
  // Without data the binary chunk is left out, its header too.
  if (bin_size != 0) {
    char bin[8];
    put_u32(bin, static_cast<std::uint32_t>(bin_size));
    put_u32(bin + 4, 0x004E4942);  // "BIN\0"
    head.append(bin, 8);
  }
  if (!check(out_.put(head.data(), head.size()))) return false;
  if (bin_size != 0 &&
      !write_groups([this](const char* data, std::size_t n) { return out_.put(data, n); })) {
    return false;
  }
  return check(out_.flush());
}

// The JSON, with the binary chunk's bytes in base64 where the marker stands.
bool GlbWriter::finish_embedded(const std::string& json, std::uint64_t bin_size) {
  // There is no marker when no triangle was written; the JSON is then complete as it is.
  const std::size_t marker = json.find('\x01');
  if (marker == std::string::npos) {
    return check(out_.put(json.data(), json.size()) && out_.put("\n", 1) && out_.flush());
  }
  if (!check(out_.put(json.data(), marker))) return false;
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Holds the bytes left over between blocks, whose sizes need not divide by three: a full block
  // of 262144 bytes leaves 1. Encoding each block by itself would put padding into the middle of
  // the text.
  unsigned char carry[3];
  std::size_t carried = 0;
  std::string text;
  // Three bytes become four digits of six bits each: 77, 97, 110 split into 19, 22, 5, 46, which
  // is "TWFu".
  const auto encode = [&](const unsigned char* b) {
    text += kDigits[b[0] >> 2];
    text += kDigits[((b[0] & 3) << 4) | (b[1] >> 4)];
    text += kDigits[((b[1] & 15) << 2) | (b[2] >> 6)];
    text += kDigits[b[2] & 63];
  };
  const bool ok = write_groups([&](const char* data, std::size_t n) {
    text.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    std::size_t k = 0;
    while (carried != 0 && carried < 3 && k < n) carry[carried++] = p[k++];
    // If the block was too short to complete the three bytes, k is already at its end and the two
    // loops below do nothing.
    if (carried == 3) {
      encode(carry);
      carried = 0;
    }
    for (; k + 3 <= n; k += 3) encode(p + k);
    while (k < n) carry[carried++] = p[k++];
    return out_.put(text.data(), text.size());
  });
  if (!ok) return false;
  // The last one or two bytes, padded.
  text.clear();
  // One byte left gives two digits and "==", two give three digits and "=": a lone 77 becomes
  // "TQ==". The missing bytes count as zero.
  if (carried != 0) {
    unsigned char last[3] = {carry[0], carried > 1 ? carry[1] : static_cast<unsigned char>(0), 0};
    encode(last);
    text[3] = '=';
    if (carried == 1) text[2] = '=';
  }
  (void)bin_size;
  // The rest of the JSON goes on right after the marker, which is itself not written.
  return check(out_.put(text.data(), text.size()) &&
               out_.put(json.data() + marker + 1, json.size() - marker - 1) && out_.put("\n", 1) &&
               out_.flush());
}

// The points of each group, chunk after chunk, then their indices.
template <typename Put>
bool GlbWriter::write_groups(Put put) {
  // One block of 256 KiB serves all chunks, so memory does not grow with the size of the mesh.
  std::vector<char> block(std::size_t{1} << 18);
  const auto copy = [&](TempFile& from, const Chunk& chunk) {
    for (std::uint64_t at = chunk.offset, left = chunk.size; left != 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
      // A read that fails marks the writer failed here; so does a failed `put`, through check().
      // Callers need only pass the false on.
      if (!from.read_at(at, block.data(), n)) return fail();
      if (!check(put(block.data(), n))) return false;
      at += n;
      left -= n;
    }
    return true;
  };
  // Points of all groups before any indices, in the order of groups_: the offsets in json() count
  // on both.
  for (const Group& g : groups_) {
    if (g.faces == 0) continue;
    for (const Chunk& c : g.point_chunks) {
      if (!copy(points_file_, c)) return false;
    }
  }
  for (const Group& g : groups_) {
    if (g.faces == 0) continue;
    for (const Chunk& c : g.face_chunks) {
      if (!copy(faces_file_, c)) return false;
    }
  }
  return true;
}

}  // namespace

// `limit` is the largest size in bytes the finished file may have.
std::unique_ptr<MeshWriter> make_glb_writer(FileSink& out, MeshOptions options,
                                            std::uint64_t limit) {
  return std::make_unique<GlbWriter>(out, std::move(options), limit, false);
}

// Here the limit holds for the points and indices as fits() counts them; the JSON and the growth
// by base64, four characters for three bytes, are not counted.
std::unique_ptr<MeshWriter> make_gltf_writer(FileSink& out, MeshOptions options) {
  return std::make_unique<GlbWriter>(out, std::move(options), kGlbLimit, true);
}

}  // namespace trisplit::mesh
