// The RIB reader writing a mesh format: the OBJ it writes, its faces read
// back through their points, holds exactly the triangles of the triangle
// lines, and the points a primitive shares are written once: a polygon
// mesh's vertices, a surface's grid points across its strips, a face's
// crossing points, never another face's or another primitive's. The STL it
// writes holds the same triangles, each with its own points.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "rib/reader.hpp"
#include "writers/mesh.hpp"

namespace {

std::string lines_of(const std::string& rib, int detail) {
  trisplit::StringSink sink;
  trisplit::RibOptions options;
  options.read_files = false;
  options.detail = detail;
  trisplit::RibReader reader(sink, "scene.rib", options, [](const std::string&) {});
  reader.feed(rib.data(), rib.size());
  EXPECT_EQ(reader.finish(), trisplit::Outcome::done);
  return sink.text;
}

struct Obj {
  std::vector<std::string> points;  // "x y z" of each v line
  std::string triangles;            // the faces as triangle lines, labels left out
};

// The file the reader writes in `format`.
std::string written(const std::string& rib, int detail, trisplit::Format format) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  trisplit::FileSink sink(file);
  trisplit::MeshOptions mesh_options;
  mesh_options.problems = [](std::uint64_t, const char* what) { ADD_FAILURE() << what; };
  mesh_options.version = "test";
  auto mesh = trisplit::make_mesh_writer(format, sink, mesh_options);
  trisplit::RibOptions options;
  options.read_files = false;
  options.detail = detail;
  options.mesh = mesh.get();
  trisplit::RibReader reader(sink, "scene.rib", options, [](const std::string&) {});
  reader.feed(rib.data(), rib.size());
  EXPECT_EQ(reader.finish(), trisplit::Outcome::done);
  EXPECT_TRUE(mesh->finish());
  EXPECT_TRUE(sink.flush());
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  std::fclose(file);
  return text;
}

Obj obj_of(const std::string& rib, int detail) {
  const std::string text = written(rib, detail, trisplit::Format::obj);
  Obj obj;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "v") {
      std::string x, y, z;
      words >> x >> y >> z;
      obj.points.push_back(x + " " + y + " " + z);
    } else if (kind == "f") {
      std::size_t a, b, c;
      words >> a >> b >> c;
      obj.triangles +=
          obj.points.at(a - 1) + " " + obj.points.at(b - 1) + " " + obj.points.at(c - 1) + "\n";
    }
  }
  return obj;
}

// The points of an STL file's facets, as floats.
std::vector<float> stl_points(const std::string& stl) {
  std::vector<float> points;
  std::uint32_t count = 0;
  EXPECT_GE(stl.size(), 84u);
  std::memcpy(&count, stl.data() + 80, 4);
  EXPECT_EQ(stl.size(), 84 + 50 * std::size_t{count});
  for (std::size_t k = 0; k < count && 84 + 50 * k + 50 <= stl.size(); ++k) {
    for (int v = 3; v < 12; ++v) {  // after the normal
      float f;
      std::memcpy(&f, stl.data() + 84 + 50 * k + 4 * static_cast<std::size_t>(v), 4);
      points.push_back(f);
    }
  }
  return points;
}

// The points of triangle lines, as floats.
std::vector<float> line_points(const std::string& lines) {
  std::vector<float> points;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    for (int v = 0; v < 9; ++v) {
      std::string word;
      words >> word;
      points.push_back(std::stof(word));
    }
  }
  return points;
}

// The triangle lines without their labels.
std::string points_of(const std::string& lines) {
  std::string out;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    out += line.substr(0, line.rfind(' ')) + "\n";
  }
  return out;
}

struct Case {
  const char* name;
  std::string rib;
  int detail;
  std::size_t points;  // points the OBJ writes
};

std::string star_faces(int faces) {
  // A five-pointed star drawn in one stroke crosses itself five times.
  std::string rib = "PointsGeneralPolygons [";
  for (int f = 0; f < faces; ++f) rib += "1 ";
  rib += "] [";
  for (int f = 0; f < faces; ++f) rib += "5 ";
  rib += "] [";
  for (int f = 0; f < faces; ++f) rib += "0 2 4 1 3 ";
  return rib + "] \"P\" [0 10 0 9.5 3.1 0 5.9 -8.1 0 -5.9 -8.1 0 -9.5 3.1 0]\n";
}

const Case kCases[] = {
    {"cube_shares_its_corners",
     "PointsPolygons [4 4 4 4 4 4] [0 1 3 2 2 3 7 6 6 7 5 4 4 5 1 0 1 5 7 3 4 0 2 6] \"P\" [0 0 0 "
     "1 0 0 0 1 0 1 1 0 0 0 1 1 0 1 0 1 1 1 1 1]\n",
     16, 8},
    {"two_polygons_share_nothing",
     "Polygon \"P\" [0 0 0 1 0 0 0 1 0] Polygon \"P\" [0 0 0 1 0 0 0 1 0]\n", 16, 6},
    {"patch_grid", "Patch \"bilinear\" \"P\" [0 0 0 1 0 0 0 1 0 1 1 0]\n", 16, 4},
    {"transformed_quad", "Rotate 30 0 0 1 Polygon \"P\" [0 0 0 1 0 0 1 1 0 0 1 0]\n", 16, 4},
    // 513 x 513 grid points, handed over in strips of rows.
    {"nupatch_strips_are_one_grid",
     "NuPatch 3 2 [0 0 1 2 2] 0 2 3 2 [0 0 1 2 2] 0 2 \"P\" [0 0 0 1 0 0 2 0 0 0 1 0 1 1 1 2 1 0 "
     "0 2 0 1 2 0 2 2 0]\n",
     1024, 513 * 513},
    // Each face: its five corners, shared with no other face, and its five
    // crossing points.
    {"star_faces_keep_their_crossing_points", star_faces(3), 16, 5 + 3 * 5},
    // Two faces that each cross themselves once, far apart: each crossing
    // point is the face's own, though both have the same number.
    {"bow_ties_apart_keep_their_crossing_points",
     "PointsGeneralPolygons [1 1] [4 4] [0 1 2 3 4 5 6 7] \"P\" [0 0 0 2 2 0 2 0 0 0 2 0 10 10 0 "
     "14 14 0 14 10 0 10 14 0]\n",
     16, 8 + 2},
    // A closed cube at rate 4: 8 corners, 3 points inside each of 12 edges
    // and 9 inside each of 6 faces, every one shared by the faces meeting
    // there.
    {"subdivision_faces_share_their_edges",
     "SubdivisionMesh \"catmull-clark\" [4 4 4 4 4 4] [0 1 3 2 2 3 7 6 6 7 5 4 4 5 1 0 1 5 7 3 "
     "4 0 2 6] [] [] [] [] \"P\" [0 0 0 1 0 0 0 1 0 1 1 0 0 0 1 1 0 1 0 1 1 1 1 1]\n",
     16, 8 + 12 * 3 + 6 * 9},
};

// A case shows as its name in failures, where it would otherwise show its bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class RibFormats : public testing::TestWithParam<Case> {};

TEST_P(RibFormats, ObjHoldsTheTriangleLinesWithSharedPoints) {
  const Case& c = GetParam();
  const std::string lines = lines_of(c.rib, c.detail);
  ASSERT_FALSE(lines.empty());
  const Obj obj = obj_of(c.rib, c.detail);
  EXPECT_EQ(obj.triangles, points_of(lines));
  EXPECT_EQ(obj.points.size(), c.points);
}

TEST_P(RibFormats, StlHoldsTheTriangleLines) {
  const Case& c = GetParam();
  const std::string lines = lines_of(c.rib, c.detail);
  EXPECT_EQ(stl_points(written(c.rib, c.detail, trisplit::Format::stl)), line_points(lines));
}

INSTANTIATE_TEST_SUITE_P(Scenes, RibFormats, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& p) { return p.param.name; });

}  // namespace
