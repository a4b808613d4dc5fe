// Triangle lines read back into triangles, for a reader that writes only
// triangle lines: each line's three points (three blank-separated numbers
// each) and its label go to a MeshWriter. A line does not tell which points
// it shares with others, so every triangle is a primitive of its own.
#ifndef TRISPLIT_WRITERS_LINES_HPP
#define TRISPLIT_WRITERS_LINES_HPP

#include <string>
#include <string_view>

#include "writers/mesh.hpp"

namespace trisplit {

class LineMeshSink final : public OutputSink {
 public:
  explicit LineMeshSink(MeshWriter& mesh) : mesh_(mesh) {}
  bool put(const char* data, std::size_t size) override;
  // Lines are whole when these are called: a writer hands over whole lines.
  bool hold() override { return mesh_.hold(); }
  bool drop() override { return mesh_.drop(); }
  bool release() override { return mesh_.release(); }

 private:
  void line(std::string_view text);

  MeshWriter& mesh_;
  std::string pending_;  // the start of a line the last put() cut short
};

}  // namespace trisplit

#endif
