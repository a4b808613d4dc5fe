// The mesh formats: every scene written in each format and read back by the
// small readers below must hold exactly the triangles, corners, order and
// colours of the triangle lines the same calls give; pipes and files give
// the same bytes; frames drop as if never written; failures say why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "gltf_read.hpp"
#include "writers/common.hpp"
#include "writers/glb.hpp"
#include "writers/mesh.hpp"
#include "writers/triangle_lines.hpp"

namespace trisplit {
namespace {

// ---- scenes -----------------------------------------------------------------

struct Step {
  // Each kind stands for one writer call, which play() makes. Only a triangle step uses text, id
  // and label, so the other kinds leave them empty.
  enum Kind { primitive, triangle, hold, drop, release } kind;
  std::array<std::string, 3> text{};
  // Point numbers count within one primitive: the same number after the next primitive step is
  // another point, and shared_points() counts it apart.
  std::array<std::uint32_t, 3> id{};
  std::string label;
};
using Scene = std::vector<Step>;

Step prim() {
  return {Step::primitive, {}, {}, {}};
}
Step tri(std::array<std::uint32_t, 3> id, std::array<std::string, 3> text,
         const std::string& label = "T1_1_1\r\n") {
  return {Step::triangle, std::move(text), id, label};
}

// Nine significant digits are enough to tell any two 32-bit floats apart, so the texts do not blur
// neighbouring coordinates.
std::string xyz(double x, double y, double z) {
  std::ostringstream s;
  s.precision(9);
  s << x << ' ' << y << ' ' << z;
  return s.str();
}

// A fan around point 0 of a polygon of `n` points, as the default reader
// makes of a point list.
Scene fan(int n, const std::string& label = "T0o5_0o25_1\r\n") {
  // Gives n - 2 triangles over n points: fan(12) makes 10 triangles, and fan(5) makes 3. Below
  // three points only the primitive step is left.
  std::vector<std::string> p;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i / n;
    p.push_back(xyz(std::cos(a), std::sin(a), 0.5));
  }
  Scene s{prim()};
  for (int i = 1; i + 1 < n; ++i) {
    const auto at = static_cast<std::size_t>(i);
    s.push_back(tri({0, std::uint32_t(i), std::uint32_t(i + 1)}, {p[0], p[at], p[at + 1]}, label));
  }
  return s;
}

// A surface's grid of (n+1) x (n+1) points, two triangles a cell.
Scene grid(int n, const std::string& label) {
  Scene s{prim()};
  // Row by row numbering with n + 1 points a row: for n = 6, at(1, 0) is 7 and the last corner
  // at(6, 6) is 48, so 49 points carry 72 triangles.
  const auto at = [n](int i, int j) { return std::uint32_t(i * (n + 1) + j); };
  // The text depends on i and j alone, so neighbouring cells give a shared point the same number
  // and the same text. The height runs through -1, 0 and 1.
  const auto text = [](int i, int j) { return xyz(i * 0.25, j * 0.25, (i * j) % 3 - 1.0); };
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      // Both triangles of a cell use the diagonal from (i, j) to (i + 1, j + 1) and go round in
      // the same direction.
      s.push_back(tri({at(i, j), at(i + 1, j), at(i + 1, j + 1)},
                      {text(i, j), text(i + 1, j), text(i + 1, j + 1)}, label));
      s.push_back(tri({at(i, j), at(i + 1, j + 1), at(i, j + 1)},
                      {text(i, j), text(i + 1, j + 1), text(i, j + 1)}, label));
    }
  }
  return s;
}

// Two primitives of a mesh with shared points, numbers as the mesh gives
// them; the second primitive uses the same numbers for other points, and
// texts of every form a number may take.
Scene shared_mesh() {
  // The first primitive uses five points and the second three, eight in all. The last triangle is
  // the one before it reversed, so corner order has to survive even though no new point is needed.
  return {prim(),
          tri({0, 1, 2}, {"0 0 0", "1 0 0", "1 1 0"}),
          tri({0, 2, 3}, {"0 0 0", "1 1 0", "0 1 0"}),
          tri({3, 2, 4}, {"0 1 0", "1 1 0", "0.5 2 0"}),
          prim(),
          tri({0, 1, 2}, {"+1 .5 -.25", "5. 1e-45 -0", "\t2E+3  3e-2 1 "}, "T0_0_1\r\n"),
          tri({2, 1, 0}, {"\t2E+3  3e-2 1 ", "5. 1e-45 -0", "+1 .5 -.25"}, "T0_0_1\r\n")};
}

// The same points used with different colours: one point for each colour.
Scene mixed_colours() {
  // Counted by number and colour this makes 16 points: five for red, five for green, three for the
  // clamped label and three for the unreadable one, which means white.
  return {prim(),
          tri({0, 1, 2}, {"0 0 0", "1 0 0", "1 1 0"}, "T1_0_0\r\n"),
          tri({0, 2, 3}, {"0 0 0", "1 1 0", "0 1 0"}, "T0_1_0\r\n"),
          tri({0, 3, 4}, {"0 0 0", "0 1 0", "-1 1 0"}, "T1_0_0\r\n"),
          tri({0, 4, 1}, {"0 0 0", "-1 1 0", "1 0 0"}, "T0_1_0\r\n"),
          tri({1, 2, 3}, {"1 0 0", "1 1 0", "0 1 0"}, "T2_-1_0o5\r\n"),
          tri({1, 2, 4}, {"1 0 0", "1 1 0", "-1 1 0"}, "Tnot a colour\r\n")};
}

struct Table {
  const char* name;
  Scene scene;
};

// "empty" does not even start a primitive, while "empty_primitives" starts two without a triangle.
// The fan of 20000 points gives 19998 triangles.
std::vector<Table> scenes() {
  return {{"fan", fan(12)},
          {"shared_mesh", shared_mesh()},
          {"grid", grid(6, "T0o2_0o4_0o6\r\n")},
          {"mixed_colours", mixed_colours()},
          {"empty", {}},
          {"empty_primitives", {prim(), prim()}},
          {"huge_polygon", fan(20000, "T1_1_1\r\n")}};
}

// The colour each label of the scenes above means, as bytes and numbers.
struct Rgb {
  // PLY and GLB are compared by the bytes, OBJ by the numbers.
  std::array<int, 3> bytes;
  std::array<double, 3> value;
};
Rgb colour_for(const std::string& label) {
  // A byte is the number times 255, rounded: 0.5 gives 127.5 and so 128, 0.25 gives 63.75 and so
  // 64. Numbers outside 0 to 1 are clamped first, so 2 counts as 1 and -1 as 0. The keys keep the
  // line ending, as the labels carry it.
  static const std::map<std::string, Rgb> known = {
      {"T1_1_1\r\n", {{255, 255, 255}, {1, 1, 1}}},
      {"T0o5_0o25_1\r\n", {{128, 64, 255}, {0.5, 0.25, 1}}},
      {"T0o2_0o4_0o6\r\n", {{51, 102, 153}, {0.2, 0.4, 0.6}}},
      {"T0_0_1\r\n", {{0, 0, 255}, {0, 0, 1}}},
      {"T1_0_0\r\n", {{255, 0, 0}, {1, 0, 0}}},
      {"T0_1_0\r\n", {{0, 255, 0}, {0, 1, 0}}},
      {"T2_-1_0o5\r\n", {{255, 0, 128}, {1, 0, 0.5}}},
      {"Tnot a colour\r\n", {{255, 255, 255}, {1, 1, 1}}},
  };
  const auto it = known.find(label);
  // An unlisted label fails the test but does not stop it: the caller goes on with an all-zero
  // colour. A new label in a scene needs a row above.
  if (it == known.end()) ADD_FAILURE() << "no colour listed for " << label;
  return it == known.end() ? Rgb{} : it->second;
}

// ---- writing ------------------------------------------------------------------

struct Written {
  std::string bytes;
  bool ok = false;
  std::string reason;
  // The number of the triangle, counted from 1 and including triangles left out, with the writer's
  // message.
  std::vector<std::pair<std::uint64_t, std::string>> problems;
};

void play(MeshWriter& w, const Scene& scene) {
  for (const Step& s : scene) {
    switch (s.kind) {
      case Step::primitive:
        w.primitive();
        break;
      case Step::triangle:
        // A corner is its text together with its point number; formats with shared points rely on
        // the number to find a point again.
        w.triangle({s.text[0], s.id[0]}, {s.text[1], s.id[1]}, {s.text[2], s.id[2]}, s.label);
        break;
      case Step::hold:
        w.hold();
        break;
      case Step::drop:
        w.drop();
        break;
      case Step::release:
        w.release();
        break;
    }
  }
}

// The triangle lines of a scene's calls, frames dropped as the mesh drops.
std::string triangle_lines(const Scene& scene) {
  // This text is the reference the mesh formats are compared with. Triangle lines know no
  // primitives, so those steps are passed over.
  StringSink sink;
  TriangleWriter w(sink);
  for (const Step& s : scene) {
    if (s.kind == Step::triangle) w.triangle(s.text[0], s.text[1], s.text[2], s.label);
    if (s.kind == Step::hold) w.hold();
    if (s.kind == Step::drop) w.drop();
    if (s.kind == Step::release) w.release();
  }
  w.flush();
  return sink.text;
}

// A file can be sought back into and a pipe cannot. PLY and STL state their counts ahead of the
// data, so a pipe shows whether the counts are right without going back.
enum class Output { file, pipe };

// Works on a stream the caller opened and still has to close. The reason is filled in only when
// finish() fails, so it stays empty for a good run.
Written run_writer(Format format, FILE* file, const Scene& scene, std::uint64_t glb_limit) {
  Written r;
  FileSink sink(file);
  // Captures r by reference; r is declared before the writer and so is still there whenever the
  // writer calls back.
  const WriterProblems problems = [&r](std::uint64_t k, const char* what) {
    r.problems.emplace_back(k, what);
  };
  MeshOptions options;
  options.problems = problems;
  // A made-up version, so that the readers below can look for "trisplit 9.9.9" and know that the
  // option reached the file.
  options.version = "9.9.9";
  // make_mesh_writer() is given no limit here, so a GLB with a limit of its own is made directly.
  // For the other formats glb_limit has no effect.
  const std::unique_ptr<MeshWriter> w = format == Format::glb && glb_limit != mesh::kGlbLimit
                                            ? mesh::make_glb_writer(sink, options, glb_limit)
                                            : make_mesh_writer(format, sink, options);
  play(*w, scene);
  r.ok = w->finish();
  if (!r.ok) r.reason = w->reason();
  return r;
}

Written write(Format format, const Scene& scene, Output output = Output::file,
              std::uint64_t glb_limit = mesh::kGlbLimit) {
  if (output == Output::file) {
    // Must be a writable array: mkstemp puts the chosen name in place of the X's. Opening with
    // "w+b" lets the same stream be read back afterwards.
    char name[] = "/tmp/trisplit-formats-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    FILE* file = fdopen(fd, "w+b");
    Written r = run_writer(format, file, scene, glb_limit);
    // A stream that was just written to must be flushed or repositioned before it is read, and
    // reading has to start at the first byte.
    std::fflush(file);
    std::rewind(file);
    char block[65536];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, file)) != 0;)
      r.bytes.append(block, n);
    std::fclose(file);
    unlink(name);
    return r;
  }
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::string bytes;
  // The pipe has to be emptied while the writer runs, or the writer would block once the pipe is
  // full. The huge polygon in PLY takes 15 * 20000 + 13 * 19998 = 559974 bytes after its header,
  // far more than a pipe usually holds.
  std::thread reader([&bytes, fd = fds[0]] {
    char block[65536];
    for (ssize_t n; (n = read(fd, block, sizeof block)) > 0;) bytes.append(block, std::size_t(n));
    close(fd);
  });
  FILE* file = fdopen(fds[1], "wb");
  Written r = run_writer(format, file, scene, glb_limit);
  // The order matters: the reader sees the end only once the write end is closed, so joining first
  // would wait for ever. After the join the bytes can be taken without a race.
  std::fclose(file);
  reader.join();
  r.bytes = bytes;
  return r;
}

// ---- reading back -------------------------------------------------------------

struct Triangle {
  std::array<std::array<float, 3>, 3> p{};
  std::array<int, 3> bytes{};       // the colour as bytes (PLY, GLB)
  std::array<double, 3> value{};    // as numbers (OBJ)
  std::array<std::string, 3> text;  // the point texts (OBJ)
};

struct Mesh {
  std::vector<Triangle> triangles;
  std::size_t points = 0;
  // Empty for a readable file. Some checks note an error and read on, so a later error may replace
  // an earlier one; those that would make the next access go out of bounds return at once.
  std::string error;  // what makes the file unreadable
};

float to_float(const std::string& text) {
  // Takes the forms the scenes use, such as "+1", ".5" and "5.", and rounds straight to a float
  // without passing through a double.
  return std::strtof(text.c_str(), nullptr);
}

// The triangles of the triangle lines: nine numbers and a label a line.
std::vector<Triangle> read_lines(const std::string& lines) {
  std::vector<Triangle> out;
  std::size_t at = 0;
  while (at < lines.size()) {
    // Relies on each line ending in a newline, which the labels of the scenes bring with them as
    // "\r\n".
    const std::size_t end = lines.find('\n', at) + 1;
    const std::string line = lines.substr(at, end - at);
    at = end;
    // The point texts of the scenes hold no blank beyond their separators
    // but leading or trailing ones: read nine numbers, then the label.
    std::istringstream in(line);
    Triangle t;
    for (auto& p : t.p) {
      std::string a, b, c;
      in >> a >> b >> c;
      p = {to_float(a), to_float(b), to_float(c)};
    }
    std::string label;
    // Takes the rest of the line, since a label such as "Tnot a colour" holds blanks. getline
    // removes the newline but leaves the '\r', so adding "\n" again gives the key colour_for()
    // knows.
    std::getline(in >> std::ws, label, '\n');
    const Rgb rgb = colour_for(label + "\n");
    for (std::size_t i = 0; i < 3; ++i) {
      t.bytes[i] = rgb.bytes[i];
      t.value[i] = rgb.value[i];
    }
    out.push_back(t);
  }
  return out;
}

std::uint32_t u32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  // Little-endian, built from the highest byte down: the bytes 1, 2, 0, 0 give 2 * 256 + 1 = 513.
  // Without the cast a byte above 127 could be negative and spoil the higher bits.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + std::size_t(i)]);
  return v;
}
float f32(const std::string& b, std::size_t at) {
  const std::uint32_t bits = u32(b, at);
  float f;
  // Copies the bit pattern unchanged, so the sign of -0 and very small values come through
  // exactly.
  std::memcpy(&f, &bits, 4);
  return f;
}

Mesh read_obj(const std::string& bytes) {
  Mesh m;
  // Holds the points read so far, each in slot 0 of a Triangle. Faces are checked against it as
  // they come, so a face may use only points written above it.
  std::vector<Triangle> points;  // a point as a corner of a triangle
  std::istringstream in(bytes);
  std::string line;
  if (!std::getline(in, line) || line.rfind("# ", 0) != 0 ||
      line.find("trisplit 9.9.9") == std::string::npos) {
    m.error = "no first comment naming trisplit";
  }
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string kind;
    f >> kind;
    if (kind == "v") {
      Triangle p;
      std::string x, y, z;
      // The colour follows the coordinates on the same line: x y z r g b.
      f >> x >> y >> z >> p.value[0] >> p.value[1] >> p.value[2];
      // The scenes hold "+1", ".5" and "-.25", so this fails if the writer copies such texts
      // unchanged. "5." and "1e-45" pass.
      for (const std::string* t : {&x, &y, &z}) {
        // Forms common readers refuse.
        if ((*t)[0] == '+' || (*t)[0] == '.' || t->rfind("-.", 0) == 0) m.error = "form " + *t;
      }
      p.text[0] = x + " " + y + " " + z;
      p.p[0] = {to_float(x), to_float(y), to_float(z)};
      points.push_back(p);
    } else if (kind == "f") {
      Triangle t;
      for (std::size_t k = 0; k < 3; ++k) {
        std::size_t i = 0;
        f >> i;
        // OBJ counts points from 1. A missing or unreadable index leaves i at 0 and ends here too,
        // before it is used to look up a point.
        if (i < 1 || i > points.size()) {
          m.error = "index out of range: " + line;
          return m;
        }
        t.p[k] = points[i - 1].p[0];
        t.text[k] = points[i - 1].text[0];
        // The first corner gives the triangle its colour and the others must agree, which holds
        // only if a point used with two colours was written twice.
        if (k == 0) t.value = points[i - 1].value;
        if (points[i - 1].value != t.value) m.error = "corners of different colours";
      }
      m.triangles.push_back(t);
    } else if (kind == "o") {
      // Objects: the root one, named as the writer was told.
      if (line != "o scene") m.error = "object: " + line;
    } else if (kind != "usemtl" && kind != "mtllib") {
      m.error = "unknown line: " + line;
    }
  }
  m.points = points.size();
  return m;
}

Mesh read_ply(const std::string& bytes) {
  Mesh m;
  const std::size_t end = bytes.find("end_header\n");
  if (bytes.rfind("ply\nformat binary_little_endian 1.0\n", 0) != 0 || end == std::string::npos) {
    m.error = "no PLY header";
    return m;
  }
  const std::string header = bytes.substr(0, end);
  // Matched as one piece, so the order and the types are fixed: three floats and three bytes make
  // 15 bytes a point. A face is a count byte and three 4-byte indices, 13 bytes.
  const std::string props =
      "property float x\nproperty float y\nproperty float z\nproperty uchar red\n"
      "property uchar green\nproperty uchar blue\nelement face ";
  if (header.find("\ncomment written by trisplit 9.9.9") == std::string::npos ||
      header.find(props) == std::string::npos ||
      header.find("\nproperty list uchar int vertex_indices\n") == std::string::npos) {
    m.error = "header: " + header;
    return m;
  }
  std::size_t points = 0;
  std::size_t faces = 0;
  std::sscanf(header.c_str() + header.find("element vertex "), "element vertex %zu", &points);
  std::sscanf(header.c_str() + header.find("element face "), "element face %zu", &faces);
  // Skips "end_header" and its newline, 11 bytes; the data starts right after.
  std::size_t at = end + 11;
  // The size must match to the byte, which also keeps the reads below within the data. For 12
  // points and 10 faces that is 180 + 130 = 310 bytes after the header.
  if (bytes.size() != at + 15 * points + 13 * faces) {
    m.error = "size";
    return m;
  }
  const std::size_t first_face = at + 15 * points;
  for (at = first_face; at < bytes.size(); at += 13) {
    if (bytes[at] != 3) m.error = "not three corners";
    Triangle t;
    for (std::size_t k = 0; k < 3; ++k) {
      // The header calls the indices int. Read as unsigned, a negative one becomes very large and
      // fails the range check.
      const std::uint32_t i = u32(bytes, at + 1 + 4 * k);
      if (i >= points) {
        m.error = "index out of range";
        return m;
      }
      const std::size_t v = end + 11 + 15 * std::size_t(i);
      t.p[k] = {f32(bytes, v), f32(bytes, v + 4), f32(bytes, v + 8)};
      std::array<int, 3> c;
      // Going through unsigned char keeps 255 from becoming -1 where char is signed.
      for (std::size_t j = 0; j < 3; ++j) c[j] = static_cast<unsigned char>(bytes[v + 12 + j]);
      if (k != 0 && c != t.bytes) m.error = "corners of different colours";
      t.bytes = c;
    }
    m.triangles.push_back(t);
  }
  m.points = points;
  return m;
}

Mesh read_stl(const std::string& bytes) {
  Mesh m;
  // A binary STL has an 80-byte header and a 4-byte count. One beginning with "solid" could be
  // taken for the text form of STL, so that is refused.
  if (bytes.size() < 84 || bytes.rfind("solid", 0) == 0 ||
      bytes.substr(0, 80).find("trisplit 9.9.9") == std::string::npos) {
    m.error = "header";
    return m;
  }
  const std::uint32_t n = u32(bytes, 80);
  // Each triangle takes 50 bytes: 12 for the normal, 36 for the corners and 2 for the attribute.
  // Ten triangles make 84 + 500 = 584 bytes.
  if (bytes.size() != 84 + 50 * std::size_t(n)) {
    m.error = "size";
    return m;
  }
  for (std::size_t at = 84; at < bytes.size(); at += 50) {
    Triangle t;
    for (std::size_t k = 0; k < 3; ++k) {
      // The first 12 bytes of a record are the normal, so corner k starts at 12 + 12 * k.
      const std::size_t v = at + 12 + 12 * k;
      t.p[k] = {f32(bytes, v), f32(bytes, v + 4), f32(bytes, v + 8)};
    }
    // The normal: unit length along the right-hand rule's, or 0 0 0.
    double u[3], w[3], c[3];
    for (std::size_t i = 0; i < 3; ++i) {
      // Worked out in double, because products of very small or very large float differences could
      // vanish or overflow in float.
      u[i] = double(t.p[1][i]) - t.p[0][i];
      w[i] = double(t.p[2][i]) - t.p[0][i];
    }
    c[0] = u[1] * w[2] - u[2] * w[1];
    c[1] = u[2] * w[0] - u[0] * w[2];
    c[2] = u[0] * w[1] - u[1] * w[0];
    const double len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    for (int i = 0; i < 3; ++i) {
      // A triangle without area has no direction, and the file must then say 0 0 0. The tolerance
      // below allows for the normal being stored as floats.
      const double expect = len > 0 ? c[i] / len : 0;
      if (std::fabs(f32(bytes, at + 4 * std::size_t(i)) - expect) > 1e-6) m.error = "normal";
    }
    if (bytes[at + 48] != 0 || bytes[at + 49] != 0) m.error = "attribute";
    t.bytes = {255, 255, 255};  // STL has no colour
    m.triangles.push_back(t);
  }
  // STL shares no points: three are written for each triangle.
  m.points = 3 * m.triangles.size();
  return m;
}

Mesh read_glb(const std::string& bytes) {
  Mesh m;
  const gltf_read::Glb g = gltf_read::read(bytes);
  if (!g.error.empty()) {
    m.error = g.error;
    return m;
  }
  if (g.json.get("asset") == nullptr || g.json.get("asset")->str("generator") != "trisplit 9.9.9" ||
      g.json.get("asset")->str("version") != "2.0") {
    m.error = "asset";
  }
  // A scene without triangles may have no data at all, but then there must be no accessors
  // pointing at it.
  if (g.bin.empty() && g.json.get("accessors") != nullptr) m.error = "accessors without data";
  const gltf_read::Scene scene = gltf_read::triangles(g);
  if (!scene.error.empty()) {
    m.error = scene.error;
    return m;
  }
  for (const gltf_read::Triangle& t : scene.triangles) {
    Triangle out;
    out.p = t.p;
    out.bytes = t.rgb[0];
    // The colour is stored for each point, so all three corners are compared before one of them
    // stands for the triangle.
    if (t.rgb[1] != t.rgb[0] || t.rgb[2] != t.rgb[0]) m.error = "corners of different colours";
    m.triangles.push_back(out);
  }
  m.points = scene.points;
  return m;
}

Mesh read_back(Format format, const std::string& bytes) {
  switch (format) {
    case Format::obj:
      return read_obj(bytes);
    case Format::ply:
      return read_ply(bytes);
    case Format::stl:
      return read_stl(bytes);
    // Of the formats in kFormats only glb comes here.
    default:
      return read_glb(bytes);
  }
}

// How many points a format with shared points writes for the scene: one for
// each number of a primitive and each colour it is used with.
std::size_t shared_points(const Scene& scene) {
  // A point is told apart by primitive, number and colour. Hold, drop and release are not
  // followed, so the count fits only scenes without frames.
  std::set<std::tuple<int, std::uint32_t, std::string>> seen;
  int primitive = 0;
  for (const Step& s : scene) {
    if (s.kind == Step::primitive) ++primitive;
    if (s.kind != Step::triangle) continue;
    // The key is the colour and not the label: two labels that both mean white share a point.
    const Rgb rgb = colour_for(s.label);
    std::ostringstream key;
    key << rgb.value[0] << ' ' << rgb.value[1] << ' ' << rgb.value[2];
    for (const std::uint32_t id : s.id) seen.emplace(primitive, id, key.str());
  }
  return seen.size();
}

// Same triangles, same order, same corners, same colours.
void expect_same(Format format, const Mesh& mesh, const std::vector<Triangle>& lines) {
  // An ASSERT in a helper leaves only the helper; the calling test goes on after it.
  ASSERT_EQ(mesh.error, "");
  ASSERT_EQ(mesh.triangles.size(), lines.size());
  for (std::size_t t = 0; t < lines.size(); ++t) {
    SCOPED_TRACE("triangle " + std::to_string(t + 1));
    for (std::size_t k = 0; k < 3; ++k) {
      for (std::size_t i = 0; i < 3; ++i) {
        // Bit for bit: -0 is not 0.
        EXPECT_EQ(std::signbit(mesh.triangles[t].p[k][i]), std::signbit(lines[t].p[k][i]));
        EXPECT_EQ(mesh.triangles[t].p[k][i], lines[t].p[k][i]);
      }
    }
    // OBJ carries the colour as numbers, PLY and GLB as bytes, so each is compared in its own
    // terms. STL is compared by its corners alone.
    if (format == Format::obj) {
      EXPECT_EQ(mesh.triangles[t].value, lines[t].value);
    }
    if (format == Format::ply || format == Format::glb) {
      EXPECT_EQ(mesh.triangles[t].bytes, lines[t].bytes);
    }
  }
}

const Format kFormats[] = {Format::obj, Format::ply, Format::stl, Format::glb};

std::string name_of(Format f) {
  switch (f) {
    case Format::obj:
      return "obj";
    case Format::ply:
      return "ply";
    case Format::stl:
      return "stl";
    case Format::glb:
      return "glb";
    default:
      return "tri";
  }
}

// ---- the tests ------------------------------------------------------------------

TEST(Formats, EveryFormatHoldsTheTrianglesOfTheTriangleLines) {
  for (const Format format : kFormats) {
    for (const Table& t : scenes()) {
      SCOPED_TRACE(name_of(format) + " " + t.name);
      const Written file = write(format, t.scene, Output::file);
      ASSERT_TRUE(file.ok) << file.reason;
      EXPECT_TRUE(file.problems.empty());
      const Mesh mesh = read_back(format, file.bytes);
      expect_same(format, mesh, read_lines(triangle_lines(t.scene)));
      EXPECT_EQ(mesh.points,
                format == Format::stl ? 3 * mesh.triangles.size() : shared_points(t.scene));
      const Written pipe = write(format, t.scene, Output::pipe);
      ASSERT_TRUE(pipe.ok) << pipe.reason;
      // Compared inside EXPECT_TRUE, so a difference does not print both outputs, which can be
      // hundreds of kilobytes of binary data.
      EXPECT_TRUE(pipe.bytes == file.bytes) << "a pipe gets other bytes than a file";
    }
  }
}

TEST(Formats, ObjWritesTheTextsInFormsReadersTake) {
  const Written w = write(Format::obj, shared_mesh());
  ASSERT_TRUE(w.ok);
  // The first primitive takes points 1 to 5, so the second starts at 6, and its reversed triangle
  // uses the same three again. "+1 .5 -.25" loses the plus and gains leading zeros, while "5." and
  // "-0" stay as they are.
  EXPECT_NE(w.bytes.find("\nv 1 0.5 -0.25 0 0 1\nv 5. 1e-45 -0 0 0 1\nv 2E+3 3e-2 1 0 0 1\n"
                         "f 6 7 8\nf 8 7 6\n"),
            std::string::npos)
      << w.bytes;
  // The labels end in "\r\n"; nothing of that may reach the file.
  EXPECT_EQ(w.bytes.find('\r'), std::string::npos);
  const Written colours = write(Format::obj, fan(4));
  EXPECT_NE(colours.bytes.find(" 0.5 0.25 1\n"), std::string::npos) << colours.bytes;
}

// Each frame: hold, then what follows dropped or kept.
TEST(Formats, DroppedFramesAreAsIfNeverWritten) {
  const Scene a = fan(5, "T1_0_0\r\n");
  const Scene b = grid(2, "T0_1_0\r\n");
  const Scene c = shared_mesh();
  const auto join = [](std::initializer_list<Scene> parts) {
    Scene s;
    for (const Scene& p : parts) s.insert(s.end(), p.begin(), p.end());
    return s;
  };
  const Step hold{Step::hold, {}, {}, {}};
  const Step drop{Step::drop, {}, {}, {}};
  const Step release{Step::release, {}, {}, {}};
  // Each case pairs a scene with frames with the one it must equal. A drop goes back to the hold
  // but keeps it, so in the second case b vanishes too. A second hold moves the mark forward, so
  // in the fourth b stays. A release forgets the mark, and a drop without a hold does nothing. In
  // the last case fan(5) gives three triangles and the eight of the grid are dropped, so the bad
  // triangle is number 4 and not 12.
  const struct {
    Scene framed;
    Scene plain;
  } cases[] = {
      {join({a, {hold}, b, {drop}, c, {release}}), join({a, c})},
      {join({{hold}, a, {drop}, b, {drop}, c}), c},
      {join({a, {hold}, b, {release}, {hold}, c, {drop}}), join({a, b})},
      {join({a, {hold}, b, {hold}, c, {drop}}), join({a, b})},
      {join({{drop}, a, {release}}), a},
      // Problems numbered as if the dropped triangles never were.
      {join({a, {hold}, b, {drop}, {prim(), tri({0, 1, 2}, {"1 2", "0 0 0", "1 1 1"})}}),
       join({a, {prim(), tri({0, 1, 2}, {"1 2", "0 0 0", "1 1 1"})}})},
  };
  for (const Format format : kFormats) {
    for (const Output output : {Output::file, Output::pipe}) {
      for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(name_of(format) + (output == Output::file ? " file " : " pipe ") +
                     std::to_string(i));
        const Written framed = write(format, cases[i].framed, output);
        const Written plain = write(format, cases[i].plain, output);
        ASSERT_TRUE(framed.ok) << framed.reason;
        EXPECT_TRUE(framed.bytes == plain.bytes);
        EXPECT_EQ(framed.problems, plain.problems);
        // The triangle lines would still hold the bad triangle, which the mesh formats leave out,
        // so the two can be compared only when there was no problem.
        if (framed.problems.empty()) {
          expect_same(format, read_back(format, framed.bytes),
                      read_lines(triangle_lines(cases[i].framed)));
        }
      }
    }
  }
}

TEST(Formats, BadPointsLeaveTheirTriangleOutAndAreCounted) {
  const Scene scene = {prim(),
                       tri({0, 1, 2}, {"0 0 0", "1 0 0", "1 1 0"}),
                       tri({0, 2, 3}, {"0 0 0", "1 1 0", "1 1"}),
                       tri({0, 3, 4}, {"0 0 0", "0 1 0", "1e39 0 0"}),
                       tri({0, 4, 5}, {"0 0 0", "1 0 x", "0 1 0"}),
                       tri({0, 5, 6}, {"0 0 0", "0 1 0", "-3.5e38 0 0"}),
                       tri({0, 6, 7}, {"0 0 0", "1 1 1", "0 0 1"})};
  // The numbers count all triangles from 1, left out or not. 1e39 and -3.5e38 are sound numbers
  // but lie outside the largest float, about 3.4028235e38, hence the other message.
  const std::vector<std::pair<std::uint64_t, std::string>> expected = {
      {2, "point is not three numbers"},
      {3, "point is beyond 32-bit floats"},
      {4, "point is not three numbers"},
      {5, "point is beyond 32-bit floats"}};
  for (const Format format : kFormats) {
    SCOPED_TRACE(name_of(format));
    const Written w = write(format, scene);
    // A bad point is a reported problem and not a failure: the file is still finished.
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.problems, expected);
    const Mesh m = read_back(format, w.bytes);
    ASSERT_EQ(m.error, "");
    ASSERT_EQ(m.triangles.size(), 2u);
    // A point of a triangle left out is not written.
    EXPECT_EQ(m.points, format == Format::stl ? 6u : 5u);
  }
}

TEST(Formats, PointTexts) {
  struct Case {
    const char* text;
    mesh::PointStatus status;
    std::array<float, 3> xyz;
  };
  // The smallest float above zero, about 1.4e-45, which is what "1e-45" must round to. "-1e-50" is
  // nearer to zero and must keep its sign as -0.
  const float tiny = std::nextafter(0.0f, 1.0f);
  // Halfway between 1 and the next float lies 1.000000059604644775390625, and the long text is a
  // trace above that, so it must round up. Reading it as a double first would lose the trace, and
  // the tie would then go down to 1.
  const Case cases[] = {
      {"1 2 3", mesh::PointStatus::ok, {1, 2, 3}},
      {" \t1\t 2  3\t ", mesh::PointStatus::ok, {1, 2, 3}},
      {"+1 .5 5.", mesh::PointStatus::ok, {1, 0.5f, 5}},
      {"-.5 1E+2 2e-1", mesh::PointStatus::ok, {-0.5f, 100, 0.2f}},
      // Correctly rounded: the nearest float, not the nearest of a double.
      {"1.00000005960464477539062500001 0 0", mesh::PointStatus::ok, {1.00000012f, 0, 0}},
      {"1e-45 -1e-50 3.4028235e38", mesh::PointStatus::ok, {tiny, -0.0f, 3.4028235e38f}},
      {"1e39 0 0", mesh::PointStatus::beyond, {}},
      {"0 0 -1e400", mesh::PointStatus::beyond, {}},
      {"1 2", mesh::PointStatus::not_numbers, {}},
      {"1 2 3 4", mesh::PointStatus::not_numbers, {}},
      {"1,2,3", mesh::PointStatus::not_numbers, {}},
      {"1 2 3e", mesh::PointStatus::not_numbers, {}},
      {"inf 0 0", mesh::PointStatus::not_numbers, {}},
      {"nan 0 0", mesh::PointStatus::not_numbers, {}},
      {"0x10 0 0", mesh::PointStatus::not_numbers, {}},
      {". 0 0", mesh::PointStatus::not_numbers, {}},
      {"- 0 0", mesh::PointStatus::not_numbers, {}},
      {"1 2 3\r", mesh::PointStatus::not_numbers, {}},
      {"", mesh::PointStatus::not_numbers, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Filled with 9, which no expected value is, so a coordinate that was not set shows up.
    float xyz[3] = {9, 9, 9};
    EXPECT_EQ(mesh::read_point(c.text, xyz), c.status);
    // The coordinates are compared only after ok; what a refused point leaves in them is not part
    // of the check.
    if (c.status != mesh::PointStatus::ok) continue;
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(xyz[i], c.xyz[i]);
      EXPECT_EQ(std::signbit(xyz[i]), std::signbit(c.xyz[i]));
    }
  }
}

// The usual numbers take a shorter way than the general reader: both must
// give the nearest float, halfway cases included.
TEST(Formats, NumbersAreCorrectlyRounded) {
  // 16777217 lies halfway between the floats 16777216 and 16777218, and 16777219 halfway between
  // 16777218 and 16777220. Ties go to the even mantissa, so the results are 16777216 and 16777220.
  std::vector<std::string> texts = {"16777217",
                                    "16777219",
                                    "-16777217.0",
                                    "33554434.",
                                    "0.1",
                                    "1.00000006",
                                    "1.000000059604644",
                                    "3.4028235e38",
                                    "340282356779733661637539395458142568447.9",
                                    "1e-40",
                                    "0.000000000000001",
                                    "-0",
                                    "999999999999999.9"};
  // A fixed start gives the same texts in each run, so a failure can be repeated. The shift drops
  // the low bits, which repeat soonest in this kind of generator.
  std::uint64_t state = 12345;
  const auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  };
  for (int i = 0; i < 200000; ++i) {
    std::string t = next() % 3 == 0 ? "-" : "";
    const int digits = 1 + int(next() % 18);
    // Runs from 0 to digits. 0 puts the point in front, as in ".25"; a value equal to digits is
    // never reached by the loop and gives a whole number.
    const int point = int(next() % std::uint64_t(digits + 1));
    for (int d = 0; d < digits; ++d) {
      if (d == point) t += '.';
      t += char('0' + next() % 10);
    }
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    float expected = 0;
    const char* first = t.c_str();
    // The standard library's reader gives the nearest float and serves as the reference. It takes
    // no leading plus, so none of the texts has one.
    std::from_chars(first, first + t.size(), expected);
    float got = 0;
    ASSERT_EQ(mesh::read_number(t, got), mesh::PointStatus::ok) << t;
    ASSERT_EQ(got, expected) << t;
    ASSERT_EQ(std::signbit(got), std::signbit(expected)) << t;
    // And as each part of a point text.
    float xyz[3];
    // The number stands first and last in the text, so it is read both with more text behind it
    // and at the very end.
    ASSERT_EQ(mesh::read_point(t + " 0 " + t, xyz), mesh::PointStatus::ok) << t;
    ASSERT_EQ(xyz[0], expected) << t;
    ASSERT_EQ(xyz[2], expected) << t;
    ASSERT_EQ(std::signbit(xyz[0]), std::signbit(expected)) << t;
  }
}

TEST(Formats, LabelColours) {
  // An 'o' stands for the decimal point, so "T1o_o5_+1e-1" means 1, 0.5 and 0.1, and 0.1 * 255 =
  // 25.5 rounds to 26. The line ending may be missing. Too few or too many numbers, an empty or
  // unreadable one, or no leading T all give white.
  const struct {
    const char* label;
    std::array<int, 3> bytes;
    const char* text;
  } cases[] = {
      {"T1_1_1\r\n", {255, 255, 255}, "1 1 1"},   {"T0o5_0o25_1\r\n", {128, 64, 255}, "0.5 0.25 1"},
      {"T2_-1_0o5", {255, 0, 128}, "1 0 0.5"},    {"T1o_o5_+1e-1\r\n", {255, 128, 26}, "1 0.5 0.1"},
      {"T0_0_0\n", {0, 0, 0}, "0 0 0"},           {"T1_1\r\n", {255, 255, 255}, "1 1 1"},
      {"T0_0_0_0\r\n", {255, 255, 255}, "1 1 1"}, {"T_0_0_0\r\n", {255, 255, 255}, "1 1 1"},
      {"T0_x_0\r\n", {255, 255, 255}, "1 1 1"},   {"0_0_0\r\n", {255, 255, 255}, "1 1 1"},
      {"\r\n", {255, 255, 255}, "1 1 1"},
  };
  // A number of any length is read: a long one is not white.
  const std::string long_half = "T0o5" + std::string(80, '0') + "1_0_0\r\n";
  const mesh::Colour half = mesh::colour_of_label(long_half);
  EXPECT_EQ(half.bytes[0], 128);
  EXPECT_EQ(half.bytes[1], 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const mesh::Colour colour = mesh::colour_of_label(c.label);
    EXPECT_EQ((std::array<int, 3>{colour.bytes[0], colour.bytes[1], colour.bytes[2]}), c.bytes);
    EXPECT_EQ(colour.text, c.text);
  }
}

TEST(Formats, FormatNames) {
  Format f = Format::tri;
  EXPECT_TRUE(parse_format("glb", f));
  EXPECT_EQ(f, Format::glb);
  // Names must match in lower case, and a refused name leaves f as it was, which the check two
  // lines on confirms.
  EXPECT_FALSE(parse_format("GLB", f));
  EXPECT_FALSE(parse_format("", f));
  EXPECT_EQ(f, Format::glb);
  EXPECT_TRUE(parse_format("gltf", f));
  EXPECT_EQ(f, Format::gltf);
  EXPECT_EQ(format_for_output("a.obj"), Format::obj);
  // Unlike the format names, endings match in any case. Only the last ending counts, so
  // "x.obj.bak" falls back to tri, as does a name without a dot.
  EXPECT_EQ(format_for_output("dir.x/A.PlY"), Format::ply);
  EXPECT_EQ(format_for_output(".stl"), Format::stl);
  EXPECT_EQ(format_for_output("x.Glb"), Format::glb);
  EXPECT_EQ(format_for_output("x.tri"), Format::tri);
  EXPECT_EQ(format_for_output("x.GlTf"), Format::gltf);
  EXPECT_EQ(format_for_output("x.gltfx"), Format::tri);
  EXPECT_EQ(format_for_output("x.obj.bak"), Format::tri);
  EXPECT_EQ(format_for_output("xobj"), Format::tri);
  EXPECT_EQ(format_for_output("-"), Format::tri);
}

TEST(Formats, FullDiskIsReported) {
  for (const Format format : kFormats) {
    SCOPED_TRACE(name_of(format));
    // This device can be opened like a file, but writing to it fails for want of space, so
    // finish() has to notice an error that opening did not show.
    FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    const Written w = run_writer(format, full, fan(2000), mesh::kGlbLimit);
    std::fclose(full);
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.reason, "No space left on device");
  }
}

// A file-size limit hits the output and the temporary files alike.
TEST(Formats, FileSizeLimitIsReported) {
  for (const Format format : kFormats) {
    // All three limits lie below the full output: for this fan PLY needs over 559974 bytes and STL
    // 999984. They stop the writing at different stages.
    for (const rlim_t limit : {rlim_t{100}, rlim_t{5000}, rlim_t{200000}}) {
      SCOPED_TRACE(name_of(format) + " " + std::to_string(limit));
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      // The size limit holds for a whole process and a lowered hard limit cannot normally be
      // raised again, so it is set in a child and the test process keeps its own.
      const pid_t pid = fork();
      if (pid == 0) {
        close(fds[0]);
        // By default this signal ends the process. Ignored, the write fails instead, with the
        // error whose text is "File too large".
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit r{limit, limit};
        setrlimit(RLIMIT_FSIZE, &r);
        char name[] = "/tmp/trisplit-formats-XXXXXX";
        const int fd = mkstemp(name);
        // The name can go at once: the file lives on until its descriptor is closed, so nothing is
        // left behind when the child leaves.
        unlink(name);
        FILE* file = fdopen(fd, "w+b");
        const Written w = run_writer(format, file, fan(20000), mesh::kGlbLimit);
        const std::string said = w.ok ? "written" : w.reason;
        // The answer goes through a pipe, which the file-size limit does not touch. _exit then
        // leaves without running the exit handlers or flushing the stream buffers copied from the
        // parent.
        if (::write(fds[1], said.data(), said.size()) < 0) _exit(2);
        _exit(0);
      }
      // The parent has to close its copy of the write end, or the read loop below would never see
      // the end.
      close(fds[1]);
      std::string said;
      char block[256];
      for (ssize_t n; (n = read(fds[0], block, sizeof block)) > 0;)
        said.append(block, std::size_t(n));
      close(fds[0]);
      int status = 0;
      waitpid(pid, &status, 0);
      EXPECT_EQ(said, "File too large");
    }
  }
}

TEST(Formats, GlbBeyondItsLimitFailsBeforeWritingPastIt) {
  const Scene scene = fan(100);
  const Written whole = write(Format::glb, scene);
  ASSERT_TRUE(whole.ok);
  for (const Output output : {Output::file, Output::pipe}) {
    // The limit is inclusive: a file of exactly that many bytes is written, and one byte less must
    // fail. Measuring the whole file first keeps the test independent of the actual size.
    const Written just = write(Format::glb, scene, output, whole.bytes.size());
    EXPECT_TRUE(just.ok);
    const Written over = write(Format::glb, scene, output, whole.bytes.size() - 1);
    EXPECT_FALSE(over.ok);
    EXPECT_EQ(over.reason, "too large for one GLB file");
  }
}

// ---- the output sink's frames -------------------------------------------------

std::string run_sink(Output output, const std::function<void(FileSink&)>& body) {
  if (output == Output::file) {
    char name[] = "/tmp/trisplit-formats-XXXXXX";
    const int fd = mkstemp(name);
    FILE* file = fdopen(fd, "w+b");
    FileSink sink(file);
    body(sink);
    EXPECT_TRUE(sink.flush());
    std::fclose(file);
    std::FILE* in = std::fopen(name, "rb");
    std::string bytes;
    char block[4096];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, in)) != 0;) bytes.append(block, n);
    std::fclose(in);
    unlink(name);
    return bytes;
  }
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::string bytes;
  std::thread reader([&bytes, fd = fds[0]] {
    char block[4096];
    for (ssize_t n; (n = read(fd, block, sizeof block)) > 0;) bytes.append(block, std::size_t(n));
    close(fd);
  });
  FILE* file = fdopen(fds[1], "wb");
  {
    FileSink sink(file);
    body(sink);
    EXPECT_TRUE(sink.flush());
  }
  std::fclose(file);
  reader.join();
  return bytes;
}

TEST(Formats, SinksHoldDropAndRelease) {
  const auto put = [](OutputSink& s, const std::string& text) {
    EXPECT_TRUE(s.put(text.data(), text.size()));
  };
  // Of the letters, b and c go with the first hold, whose mark outlives a drop, and g goes with
  // the last drop. What stays is a, d, e, f, h and i.
  const auto script = [&put](OutputSink& s) {
    put(s, "a");
    EXPECT_TRUE(s.drop());  // nothing held: nothing dropped
    EXPECT_TRUE(s.hold());
    // A long stretch has to vanish completely even on a pipe, where bytes once sent cannot be
    // taken back.
    put(s, std::string(100000, 'b'));
    EXPECT_TRUE(s.drop());
    put(s, "c");
    EXPECT_TRUE(s.drop());
    put(s, "d");
    EXPECT_TRUE(s.release());
    EXPECT_TRUE(s.drop());  // released: nothing dropped
    put(s, "e");
    EXPECT_TRUE(s.hold());
    put(s, "f");
    EXPECT_TRUE(s.hold());  // the earlier point is forgotten: f stays
    put(s, "g");
    EXPECT_TRUE(s.drop());
    put(s, "h");
    EXPECT_TRUE(s.hold());
    put(s, "i");  // held at the end: kept
  };
  StringSink strings;
  script(strings);
  EXPECT_EQ(strings.text, "adefhi");
  for (const Output output : {Output::file, Output::pipe}) {
    EXPECT_EQ(run_sink(output, [&](FileSink& s) { script(s); }), "adefhi");
  }
  // The same rules seen through TriangleWriter: the second triangle is dropped as a whole line,
  // and a release after the drop changes nothing.
  StringSink lines;
  TriangleWriter w(lines);
  w.triangle("1 2 3", "4 5 6", "7 8 9", "T1_1_1\r\n");
  w.hold();
  w.triangle("0 0 0", "0 0 0", "0 0 0", "T1_1_1\r\n");
  w.drop();
  w.release();
  w.flush();
  EXPECT_EQ(lines.text, "1 2 3 4 5 6 7 8 9 T1_1_1\r\n");
}

// ---- checks by programs no one here wrote -----------------------------------

// Whether the checks must run (CI) rather than be skipped.
bool checks_required() {
  // Only the presence of the variable counts; an empty value requires the checks too.
  return std::getenv("TRISPLIT_REQUIRE_CHECKS") != nullptr;
}

// The command goes through the shell, so callers quote paths and add "2>&1" when they want the
// error output as well. The status is -1 if the command could not be started or did not exit
// normally.
std::string run_command(const std::string& command, int& status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    status = -1;
    return out;
  }
  char block[4096];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, p)) != 0;) out.append(block, n);
  const int s = pclose(p);
  status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return out;
}

// The caller must remove the file returned. mkstemp reserves a unique name, and the rename adds
// the ending, by which assimp picks its reader.
std::string save(const std::string& bytes, const std::string& extension) {
  char name[] = "/tmp/trisplit-formats-XXXXXX";
  const int fd = mkstemp(name);
  close(fd);
  const std::string path = std::string(name) + "." + extension;
  std::rename(name, path.c_str());
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

TEST(Formats, AssimpReadsEveryFormat) {
  int status = 0;
  // A missing program makes the shell return a status other than 0, which tells a missing tool
  // from a failed check.
  run_command("assimp version >/dev/null 2>&1", status);
  if (status != 0) {
    if (checks_required()) FAIL() << "assimp is not installed";
    GTEST_SKIP() << "assimp (Debian assimp-utils) is not installed (./setup.sh installs it)";
  }
  for (const Format format : kFormats) {
    for (const Table& t : scenes()) {
      // This skips "empty" with no steps and "empty_primitives" with two; a scene with a triangle
      // here has at least three.
      if (t.scene.size() < 3) continue;  // assimp refuses a scene without meshes
      SCOPED_TRACE(name_of(format) + " " + t.name);
      const Written w = write(format, t.scene);
      const Mesh m = read_back(format, w.bytes);
      const std::string path = save(w.bytes, name_of(format));
      // "-r" asks for the raw import without further processing, so the counts are those of the
      // file and can be compared with read_back().
      const std::string out = run_command("assimp info '" + path + "' -r 2>&1", status);
      std::remove(path.c_str());
      EXPECT_EQ(status, 0) << out.substr(0, 2000);
      std::size_t points = 0, faces = 0;
      const std::size_t v = out.find("Vertices:");
      const std::size_t f = out.find("Faces:");
      ASSERT_NE(v, std::string::npos) << out.substr(0, 2000);
      ASSERT_NE(f, std::string::npos) << out.substr(0, 2000);
      std::sscanf(out.c_str() + v, "Vertices: %zu", &points);
      std::sscanf(out.c_str() + f, "Faces: %zu", &faces);
      EXPECT_EQ(faces, m.triangles.size());
      // assimp's OBJ reader makes each corner a point of its own.
      EXPECT_EQ(points, format == Format::obj ? 3 * m.triangles.size() : m.points);
    }
  }
}

TEST(Formats, GltfValidatorPassesEveryGlb) {
  int status = 0;
  // The validator is installed globally (setup.sh does it): node looks there
  // only when NODE_PATH says so, so the global folder npm names comes first.
  const std::string node = "NODE_PATH=\"$(npm root -g 2>/dev/null)${NODE_PATH:+:$NODE_PATH}\" node";
  run_command(node + " -e \"require('gltf-validator')\" >/dev/null 2>&1", status);
  if (status != 0) {
    if (checks_required()) FAIL() << "the npm package gltf-validator is not found";
    GTEST_SKIP() << "the npm package gltf-validator is not installed (./setup.sh installs it)";
  }
  std::string names;
  std::vector<std::string> paths;
  std::vector<Scene> all;
  for (const Table& t : scenes()) all.push_back(t.scene);
  // Valid files must come out even of triangles without area and of one that uses the same point
  // twice.
  all.push_back({prim(), tri({0, 1, 2}, {"0 0 0", "1 1 1", "2 2 2"}),  // no area
                 tri({0, 0, 1}, {"0 0 0", "0 0 0", "1 1 1"})});
  // Close to the ends of the float range, with a subnormal number and a -0.
  all.push_back({prim(), tri({0, 1, 2}, {"1e-45 0 0", "-3.4e38 0 0", "0 3.4e38 -0"})});
  for (const Scene& s : all) {
    for (const Output output : {Output::file, Output::pipe}) {
      const std::string path = save(write(Format::glb, s, output).bytes, "glb");
      paths.push_back(path);
      names += " '" + path + "'";
    }
  }
  // One node process checks all 18 files, nine scenes each as file and pipe. TRISPLIT_VALIDATE_GLB
  // has to be a string literal, as it is joined to its neighbours when compiled.
  const std::string out =
      run_command(node + " '" TRISPLIT_VALIDATE_GLB "'" + names + " 2>&1", status);
  // Removed before the status is checked, so a failed validation leaves no files behind.
  for (const std::string& p : paths) std::remove(p.c_str());
  EXPECT_EQ(status, 0) << out;
}

}  // namespace
}  // namespace trisplit
