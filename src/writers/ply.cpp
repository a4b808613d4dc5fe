#include "writers/ply.hpp"

#include <limits>

#include "writers/common.hpp"

namespace trisplit::mesh {

namespace {

// The header's size, whatever the counts: room for the longest.
constexpr std::size_t kHeaderSize = 384;
constexpr std::size_t kValuesHeaderSize = 512;

class PlyWriter final : public HeadedWriter {
 public:
  bool wants_texts() const override { return false; }
  bool wants_values() const override { return values_; }
  // `values`: every point holds a normal and texture coordinates (PLY gives
  // every point the same properties), as the RIB reader gives them.
  PlyWriter(FileSink& out, WriterProblems problems, std::string_view version, bool values)
      : HeadedWriter(out, std::move(problems)),
        version_(version.substr(0, 32)),  // the header keeps one length
        values_(values) {
    begin();
  }

 private:
  std::string head() const override {
    const std::string comment = "comment written by trisplit " + version_;
    std::string head = "ply\nformat binary_little_endian 1.0\n";
    std::string rest = "element vertex " + std::to_string(points_) +
                       "\nproperty float x\nproperty float y\nproperty float z\n" +
                       (values_ ? "property float nx\nproperty float ny\nproperty float nz\n"
                                  "property float s\nproperty float t\n"
                                : "") +
                       "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                       "element face " +
                       std::to_string(faces_) +
                       "\nproperty list uchar int vertex_indices\nend_header\n";
    head += comment;
    // Readers take a comment's trailing blanks as part of it.
    const std::size_t size = values_ ? kValuesHeaderSize : kHeaderSize;
    head.append(size - std::min(size, head.size() + 1 + rest.size()), ' ');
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
    const std::size_t size = values_ ? 35 : 15;
    char* q = points_out_.room(size);
    if (q == nullptr) {
      fail();
      return;
    }
    for (const float v : xyz_[slot]) q = put_f32(q, v);
    if (values_) {
      // A point without a normal has 0 0 0, without texture coordinates
      // 0 0. PLY puts (0, 0) at the image's bottom left: t is turned over.
      const Corner& k = corner(slot);
      for (int d = 0; d < 3; ++d) q = put_f32(q, k.normal != nullptr ? k.normal[d] : 0.0f);
      q = put_f32(q, k.st != nullptr ? k.st[0] : 0.0f);
      q = put_f32(q, k.st != nullptr ? 1 - k.st[1] : 0.0f);
    }
    std::memcpy(q, colour.bytes, 3);
    points_out_.wrote(size);
  }

  void write_face(std::uint64_t a, std::uint64_t b, std::uint64_t c) override {
    // One byte for the list's length, which is 3 for a triangle, and three 4-byte indices.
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
  bool values_;
};

}  // namespace

std::unique_ptr<MeshWriter> make_ply_writer(FileSink& out, MeshOptions options) {
  return std::make_unique<PlyWriter>(out, std::move(options.problems), options.version,
                                     options.point_values);
}

}  // namespace trisplit::mesh
