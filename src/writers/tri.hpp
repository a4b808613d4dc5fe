// The triangle lines as a scene::Sink, for triangles that reach them by way
// of a frame kept back. The readers write most lines straight into the
// TriangleWriter (writer.hpp): a line is three texts and a label, which
// nothing between could make faster.
#ifndef TRISPLIT_WRITERS_TRI_HPP
#define TRISPLIT_WRITERS_TRI_HPP

#include <cerrno>
#include <cstring>
#include <string>

#include "scene/scene.hpp"
#include "writer.hpp"

namespace trisplit {

class TriangleLines final : public scene::Sink {
 public:
  explicit TriangleLines(TriangleWriter& writer) : writer_(writer) {}

  void primitive() override {}
  void triangle(const Corner& a, const Corner& b, const Corner& c,
                std::string_view label) override {
    writer_.triangle(a.text, b.text, c.text, label);
  }
  bool hold() override { return writer_.hold(); }
  bool drop() override { return writer_.drop(); }
  bool release() override { return writer_.release(); }
  bool finish() override { return writer_.flush(); }
  bool failed() const override { return writer_.failed(); }
  // The sink under the writer keeps the reason.
  std::string reason() const override { return std::strerror(EIO); }

 private:
  TriangleWriter& writer_;
};

}  // namespace trisplit

#endif
