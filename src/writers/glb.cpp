/*
 * GlbWriter gives HeadedWriter the parts that are particular to GLB: the prefix text, a size
 * check, and the byte layout of a point and of a face. write_point() widens bounds_ as points go
 * out, and head() puts those bounds into the JSON together with the counts points_ and faces_, so
 * a head built before the last point describes only what was written until then. hold_parts() and
 * drop_parts() save and restore the bounds along with the base class's own state.
 */
#include "writers/glb.hpp"

#include <charconv>
#include <limits>

#include "writers/common.hpp"

namespace trisplit::mesh {

namespace {

constexpr std::size_t kJsonSize = 1024;  // a multiple of 4, as chunks must be
// File header 12, JSON chunk header 8, JSON 1024, binary chunk header 8: 1052 bytes.
constexpr std::size_t kPrefixSize = 12 + 8 + kJsonSize + 8;
constexpr std::size_t kPointSize = 16;
constexpr std::size_t kFaceSize = 12;

std::string number(float v) {
  // The float's own value, as the shortest text a double reads back exactly,
  // so that min and max equal the points' values however a reader parses.
  char text[32];
  // 0.1f, for example, comes out as 0.10000000149011612, not 0.1. The shortest form of a double
  // takes at most 24 characters, so the 32 here are enough.
  return std::string(text, std::to_chars(text, text + sizeof text, static_cast<double>(v)).ptr);
}

class GlbWriter final : public HeadedWriter {
 public:
  GlbWriter(FileSink& out, WriterProblems problems, std::string_view version, std::uint64_t limit)
      : HeadedWriter(out, std::move(problems)),
        version_(version.substr(0, 32)),  // the JSON keeps one length
        limit_(limit) {
    for (int i = 0; i < 3; ++i) {
      // Starting from the opposite infinities, the first point replaces both ends on each axis.
      // JSON has no infinity, and head() leaves the bounds out while there are no faces.
      bounds_.min[i] = std::numeric_limits<float>::infinity();
      bounds_.max[i] = -std::numeric_limits<float>::infinity();
    }
    // Called here and not in the base constructor: head() is virtual and reads version_, and
    // neither is ready before this class's members are built.
    begin();
  }

 private:
  // The file header, the JSON chunk and the binary chunk's header, for the
  // points and faces written so far: kPrefixSize bytes whatever they count.
  std::string head() const override {
    const std::string generator = "trisplit " + version_;
    std::string json = "{\"asset\":{\"version\":\"2.0\",\"generator\":\"" + generator + "\"}";
    // With 4 points and 2 faces: 64 bytes of points, 24 of indices, 88 of data and a total of
    // 1140. The index view starts at byte 64 and its accessor counts 6 indices.
    const std::uint64_t points_size = kPointSize * points_;
    const std::uint64_t faces_size = kFaceSize * faces_;
    const std::uint64_t data_size = points_size + faces_size;
    if (faces_ == 0) {
      // glTF allows no empty buffer or accessor: a scene without nodes.
      json += ",\"scene\":0,\"scenes\":[{}]}";
    } else {
      std::string min;
      std::string max;
      for (int i = 0; i < 3; ++i) {
        min += (i != 0 ? "," : "") + number(bounds_.min[i]);
        max += (i != 0 ? "," : "") + number(bounds_.max[i]);
      }
      json +=
          ",\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}],"
          "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0,\"COLOR_0\":1},"
          "\"indices\":2,\"mode\":4}]}],"
          "\"buffers\":[{\"byteLength\":" +
          std::to_string(data_size) +
          "}],"
          "\"bufferViews\":[{\"buffer\":0,\"byteOffset\":0,\"byteLength\":" +
          std::to_string(points_size) +
          ",\"byteStride\":16,\"target\":34962},"
          "{\"buffer\":0,\"byteOffset\":" +
          std::to_string(points_size) + ",\"byteLength\":" + std::to_string(faces_size) +
          ",\"target\":34963}],"
          "\"accessors\":[{\"bufferView\":0,\"byteOffset\":0,\"componentType\":5126,"
          "\"count\":" +
          std::to_string(points_) + ",\"type\":\"VEC3\",\"min\":[" + min + "],\"max\":[" + max +
          "]},"
          "{\"bufferView\":0,\"byteOffset\":12,\"componentType\":5121,\"normalized\":true,"
          "\"count\":" +
          std::to_string(points_) +
          ",\"type\":\"VEC4\"},"
          "{\"bufferView\":1,\"byteOffset\":0,\"componentType\":5125,\"count\":" +
          std::to_string(3 * faces_) + ",\"type\":\"SCALAR\"}]}";
    }
    // Without triangles the JSON chunk takes the binary chunk's header's
    // place too: the file keeps its size.
    const std::size_t json_size = faces_ == 0 ? kJsonSize + 8 : kJsonSize;
    // resize() would cut a longer text as readily as it pads a short one, so anything added to the
    // JSON must still fit in 1024 bytes with the longest counts, bounds and version.
    json.resize(json_size, ' ');
    const std::uint64_t total = faces_ == 0 ? kPrefixSize : kPrefixSize + data_size;
    std::string head(12 + 8, '\0');
    char* q = head.data();
    q = put_u32(q, 0x46546C67);  // "glTF"
    q = put_u32(q, 2);
    // GLB lengths are 32-bit. fits() holds the total to limit_, which by default is the largest
    // such number, so the cast loses nothing.
    q = put_u32(q, static_cast<std::uint32_t>(total));
    q = put_u32(q, static_cast<std::uint32_t>(json_size));
    put_u32(q, 0x4E4F534A);  // "JSON"
    head += json;
    if (faces_ != 0) {
      char bin[8];
      put_u32(bin, static_cast<std::uint32_t>(data_size));
      put_u32(bin + 4, 0x004E4942);  // "BIN\0"
      head.append(bin, 8);
    }
    return head;
  }

  // Counts the file as it would be with `points` more points and one more face. A first triangle
  // with three new points needs 1052 + 48 + 12 = 1112 bytes: a limit of 1112 admits it, 1111 does
  // not.
  bool fits(int points) override {
    const std::uint64_t total = kPrefixSize +
                                kPointSize * (points_ + static_cast<std::uint64_t>(points)) +
                                kFaceSize * (faces_ + 1);
    return total <= limit_ || fail("too large for one GLB file");
  }

  void write_point(int slot, const Colour& colour) override {
    char* q = points_out_.room(kPointSize);
    if (q == nullptr) {
      fail();
      return;
    }
    for (int i = 0; i < 3; ++i) {
      const float v = xyz_[slot][i];
      q = put_f32(q, v);
      if (v < bounds_.min[i]) bounds_.min[i] = v;
      if (v > bounds_.max[i]) bounds_.max[i] = v;
    }
    std::memcpy(q, colour.bytes, 3);
    // The fourth colour byte is alpha, 255 for opaque. It also fills the record to the 16 bytes
    // that the JSON gives as the stride, with the colour at offset 12.
    q[3] = static_cast<char>(0xFF);
    points_out_.wrote(kPointSize);
  }

  void write_face(std::uint64_t a, std::uint64_t b, std::uint64_t c) override {
    char* q = faces_out_.room(kFaceSize);
    if (q == nullptr) {
      fail();
      return;
    }
    // Indices stay 0-based, as glTF wants them. At 16 bytes a point, the default limit keeps them
    // far below 32 bits.
    for (const std::uint64_t i : {a, b, c}) q = put_u32(q, static_cast<std::uint32_t>(i));
    faces_out_.wrote(kFaceSize);
  }

  // A minimum or maximum can't be undone by subtracting, so the bounds are copied whole. If x
  // reached 1 before the hold and 5 after it, a drop must bring the maximum back to 1. The copy is
  // left as it is by drop_parts(), so the same point can be returned to again.
  bool hold_parts() override {
    held_bounds_ = bounds_;
    return HeadedWriter::hold_parts();
  }
  bool drop_parts() override {
    bounds_ = held_bounds_;
    return HeadedWriter::drop_parts();
  }

  struct Bounds {
    float min[3];
    float max[3];
  };

  std::string version_;
  std::uint64_t limit_;
  Bounds bounds_{};
  Bounds held_bounds_{};
};

}  // namespace

std::unique_ptr<MeshWriter> make_glb_writer(FileSink& out, WriterProblems problems,
                                            std::string_view version, std::uint64_t limit) {
  return std::make_unique<GlbWriter>(out, std::move(problems), version, limit);
}

}  // namespace trisplit::mesh
