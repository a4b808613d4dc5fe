#include "reference.hpp"

#include <vector>

namespace reference {

namespace {

const int CR = 13;
const int LF = 10;
const int END = -1;

struct Scene {
  const std::string& bytes;
  std::size_t at = 0;
  int get() { return at < bytes.size() ? static_cast<unsigned char>(bytes[at++]) : END; }
};

// The text of a point line: its bytes without the CR that ends it, if any.
std::string point_text(const std::string& line) {
  if (!line.empty() && line.back() == '\r') return line.substr(0, line.size() - 1);
  return line;
}

void write_triangle(std::string& out, const std::vector<std::string>& lines, std::size_t a,
                    std::size_t b, std::size_t c, const std::string& label) {
  out +=
      point_text(lines[a]) + " " + point_text(lines[b]) + " " + point_text(lines[c]) + " " + label;
}

// Byte `c` of point line `later` stands at position `p`; the earlier line is
// compared with its LF, as it lay in the old fixed table. Past that table
// column's end there is nothing to match.
bool same_byte(const std::vector<std::string>& lines, std::size_t earlier, std::size_t p, int c) {
  const std::string column = lines[earlier] + "\n";
  return p < column.size() && static_cast<unsigned char>(column[p]) == c;
}

// Reads one point list after its opening line; `first` is a byte already read
// for it, or END. Returns false when the scene ends inside the list.
bool read_point_list(Scene& scene, int first, const std::string& label, std::string& out) {
  std::vector<std::string> lines;  // completed point lines, CR kept, LF dropped
  std::string line;
  bool twoeq3 = true;
  bool oneeq4 = true;
  int c = first;
  for (;;) {
    if (c == END) c = scene.get();
    if (c == END) return false;
    const std::size_t vertcnt = lines.size();
    if (c != CR && c != LF) {
      const std::size_t p = line.size();
      if (vertcnt == 2 && !same_byte(lines, 1, p, c)) twoeq3 = false;
      if (vertcnt == 3 && !same_byte(lines, 0, p, c)) oneeq4 = false;
    }
    if (c == ']') break;
    if (c == LF) {
      lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
    c = END;
  }
  const std::size_t vertcnt = lines.size();
  if (twoeq3) {
    if (vertcnt >= 4) write_triangle(out, lines, 0, 1, 3, label);
  } else if (oneeq4) {
    if (vertcnt >= 3) write_triangle(out, lines, 0, 1, 2, label);
  } else {
    for (std::size_t tricnt = 0; tricnt + 3 < vertcnt; ++tricnt) {
      write_triangle(out, lines, 0, tricnt + 1, tricnt + 2, label);
    }
  }
  return true;
}

}  // namespace

Result translate(const std::string& bytes) {
  Scene scene{bytes};
  Result result;
  std::string label = "T1_1_1\r\n";
  for (;;) {
    int c = scene.get();
    if (c == END) return result;
    if (c == 'C') {
      c = scene.get();
      if (c == 'o') {
        for (int i = 0; i < 5; ++i) scene.get();
        std::string colour = "T";
        for (;;) {
          c = scene.get();
          if (c == END) return result;
          if (c == ']') break;
          colour += c == '.' ? 'o' : c == ' ' ? '_' : static_cast<char>(c);
        }
        label = colour + "\r\n";
        continue;
      }
    }
    if (c == '[') {
      c = scene.get();
      if (c == LF) {
        if (!read_point_list(scene, END, label, result.text)) break;
      } else if (c == CR) {
        c = scene.get();
        if (!read_point_list(scene, c == LF ? END : c, label, result.text)) break;
      }
    }
  }
  result.unfinished = true;
  return result;
}

}  // namespace reference
