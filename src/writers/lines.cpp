/*
 * Cuts incoming bytes into lines at each LF, whatever the sizes of the blocks, and hands each line
 * to the MeshWriter as one primitive with one triangle.
 */
#include "writers/lines.hpp"

#include <cstring>

namespace trisplit {

bool LineMeshSink::put(const char* data, std::size_t size) {
  const char* p = data;
  const char* const end = data + size;
  while (p < end) {
    const auto* lf =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (lf == nullptr) {
      pending_.append(p, end);
      break;
    }
    if (pending_.empty()) {
      line(std::string_view(p, static_cast<std::size_t>(lf + 1 - p)));
    } else {
      pending_.append(p, lf + 1);
      // The view passed on points into pending_, so clearing has to wait until line() returns.
      line(pending_);
      pending_.clear();
    }
    p = lf + 1;
  }
  return !mesh_.failed();
}

// In "0 0 0 1 0 0 0 1 0 T..." the points are cut at offsets 0, 6 and 12 and the label starts at
// 18, its line end included. A line that runs out of blanks gives its rest to the current point
// and leaves later points and the label empty.
void LineMeshSink::line(std::string_view text) {
  // Nine numbers, a blank after each, then the label.
  std::string_view points[3];
  std::size_t at = 0;
  for (std::string_view& point : points) {
    const std::size_t start = at;
    for (int k = 0; k < 3 && at != std::string_view::npos; ++k) {
      at = text.find(' ', at);
      if (at != std::string_view::npos) ++at;
    }
    if (at == std::string_view::npos) {
      point = text.substr(start);
      at = text.size();
    } else {
      point = text.substr(start, at - 1 - start);
    }
  }
  mesh_.primitive();
  mesh_.triangle({points[0], 0}, {points[1], 1}, {points[2], 2}, text.substr(at));
}

}  // namespace trisplit
