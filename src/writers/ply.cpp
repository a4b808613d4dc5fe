#include "writers/ply.hpp"

#include <limits>

#include "writers/common.hpp"

namespace trisplit::mesh {

namespace {

constexpr std::size_t kHeaderSize = 384;

class PlyWriter final : public SharedWriter {
 public:
  PlyWriter(FileSink& out, WriterProblems problems, std::string_view version)
      : SharedWriter(out, std::move(problems), true),
        version_(version.substr(0, 32)),  // the header keeps one length
        patch_(out.patchable()),
        points_out_(patch_ ? static_cast<OutputSink*>(&out) : &points_file_),
        faces_out_(&faces_file_) {
    if (patch_) {
      base_ = out.position();
      const std::string head = header();
      points_out_.put(head.data(), head.size());
    }
  }

  bool finish() override {
    if (failed()) return false;
    if (!check(points_out_.flush() && faces_out_.flush())) return false;
    const std::string head = header();
    if (patch_) {
      return check(faces_file_.move_to(out_) && out_.write_at(base_, head.data(), head.size()) &&
                   out_.flush());
    }
    return check(out_.put(head.data(), head.size()) && points_file_.move_to(out_) &&
                 faces_file_.move_to(out_) && out_.flush());
  }

 private:
  std::string header() const {
    const std::string comment = "comment written by trisplit " + version_;
    std::string head = "ply\nformat binary_little_endian 1.0\n";
    std::string rest = "element vertex " + std::to_string(points_) +
                       "\nproperty float x\nproperty float y\nproperty float z\n"
                       "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                       "element face " +
                       std::to_string(faces_) +
                       "\nproperty list uchar int vertex_indices\nend_header\n";
    head += comment;
    // Readers take a comment's trailing blanks as part of it.
    head.append(kHeaderSize - std::min(kHeaderSize, head.size() + 1 + rest.size()), ' ');
    head += '\n';
    head += rest;
    return head;
  }

  PointStatus read(std::string_view text, int slot) override {
    return read_point(text, xyz_[slot]);
  }

  bool fits(int points) override {
    // The faces index the points with ints.
    if (points_ + static_cast<std::uint64_t>(points) >
        static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      return fail("too many points for one PLY file");
    }
    return true;
  }

  void write_point(int slot, const Colour& colour) override {
    char* q = points_out_.room(15);
    if (q == nullptr) {
      fail();
      return;
    }
    for (const float v : xyz_[slot]) q = put_f32(q, v);
    std::memcpy(q, colour.bytes, 3);
    points_out_.wrote(15);
  }

  void write_face(std::uint64_t a, std::uint64_t b, std::uint64_t c) override {
    char* q = faces_out_.room(13);
    if (q == nullptr) {
      fail();
      return;
    }
    *q++ = 3;
    for (const std::uint64_t i : {a, b, c}) q = put_u32(q, static_cast<std::uint32_t>(i));
    faces_out_.wrote(13);
  }

  bool hold_parts() override {
    return points_out_.flush() && faces_out_.flush() && points_out_.sink()->hold() &&
           faces_file_.hold();
  }
  bool drop_parts() override {
    points_out_.discard();
    faces_out_.discard();
    return points_out_.sink()->drop() && faces_file_.drop();
  }
  bool release_parts() override {
    return points_out_.flush() && faces_out_.flush() && points_out_.sink()->release() &&
           faces_file_.release();
  }
  int other_error() const override {
    return points_file_.error() != 0 ? points_file_.error() : faces_file_.error();
  }

  std::string version_;
  bool patch_;
  std::uint64_t base_ = 0;
  TempFile points_file_;
  TempFile faces_file_;
  Channel points_out_;
  Channel faces_out_;
  float xyz_[3][3] = {};
};

}  // namespace

std::unique_ptr<MeshWriter> make_ply_writer(FileSink& out, WriterProblems problems,
                                            std::string_view version) {
  return std::make_unique<PlyWriter>(out, std::move(problems), version);
}

}  // namespace trisplit::mesh
