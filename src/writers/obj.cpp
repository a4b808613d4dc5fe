#include "writers/obj.hpp"

#include <charconv>

#include "writers/common.hpp"

namespace trisplit::mesh {

namespace {

class ObjWriter final : public SharedWriter {
 public:
  ObjWriter(FileSink& out, WriterProblems problems, std::string_view version)
      : SharedWriter(out, std::move(problems), false), channel_(&out) {
    const std::string first = "# written by trisplit " + std::string(version) + "\n";
    channel_.put(first.data(), first.size());
  }

  bool finish() override {
    if (failed()) return false;
    return check(channel_.flush() && out_.flush());
  }

 private:
  PointStatus read(std::string_view text, int slot) override {
    std::string& point = points_text_[slot];
    if (point.size() < text.size() + 3) point.resize(text.size() + 3);
    return obj_point(text, point.data(), sizes_[slot]);
  }

  void write_point(int slot, const Colour& colour) override {
    const std::size_t n = sizes_[slot];
    const std::size_t total = 2 + n + 1 + colour.text.size() + 1;
    if (total <= 256) {
      char* q = channel_.room(total);
      if (q == nullptr) {
        fail();
        return;
      }
      *q++ = 'v';
      *q++ = ' ';
      std::memcpy(q, points_text_[slot].data(), n);
      q += n;
      *q++ = ' ';
      std::memcpy(q, colour.text.data(), colour.text.size());
      q[colour.text.size()] = '\n';
      channel_.wrote(total);
      return;
    }
    check(channel_.put("v ", 2) && channel_.put(points_text_[slot].data(), n) &&
          channel_.put(" ", 1) && channel_.put(colour.text.data(), colour.text.size()) &&
          channel_.put("\n", 1));
  }

  void write_face(std::uint64_t a, std::uint64_t b, std::uint64_t c) override {
    char* const start = channel_.room(3 * 21 + 3);
    if (start == nullptr) {
      fail();
      return;
    }
    char* q = start;
    *q++ = 'f';
    for (const std::uint64_t i : {a, b, c}) {
      *q++ = ' ';
      q = std::to_chars(q, q + 21, i + 1).ptr;
    }
    *q++ = '\n';
    channel_.wrote(static_cast<std::size_t>(q - start));
  }

  bool hold_parts() override { return channel_.flush() && out_.hold(); }
  bool drop_parts() override {
    channel_.discard();
    return out_.drop();
  }
  bool release_parts() override { return channel_.flush() && out_.release(); }

  Channel channel_;
  std::string points_text_[3];
  std::size_t sizes_[3] = {0, 0, 0};
};

}  // namespace

std::unique_ptr<MeshWriter> make_obj_writer(FileSink& out, WriterProblems problems,
                                            std::string_view version) {
  return std::make_unique<ObjWriter>(out, std::move(problems), version);
}

}  // namespace trisplit::mesh
