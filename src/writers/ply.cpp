#include "writers/ply.hpp"

#include <limits>

#include "writers/common.hpp"

namespace trisplit::mesh {

namespace {

constexpr std::size_t kHeaderSize = 384;

class PlyWriter final : public HeadedWriter {
 public:
  bool wants_texts() const override { return false; }
  PlyWriter(FileSink& out, WriterProblems problems, std::string_view version)
      : HeadedWriter(out, std::move(problems)),
        version_(version.substr(0, 32)) {  // the header keeps one length
    begin();
  }

 private:
  std::string head() const override {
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

  std::string version_;
};

}  // namespace

std::unique_ptr<MeshWriter> make_ply_writer(FileSink& out, MeshOptions options) {
  return std::make_unique<PlyWriter>(out, std::move(options.problems), options.version);
}

}  // namespace trisplit::mesh
