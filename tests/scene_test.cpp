// What a mesh file holds of the scene the RIB reader reads: its axes (right-
// handed, the camera's up as the output's), its named objects, shared
// instances, materials, the camera and the lights, read back from the GLB
// (and the other formats where they carry it). Every GLB written here goes
// to Khronos' validator at the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gltf_read.hpp"
#include "rib/reader.hpp"
#include "rib_convert.hpp"
#include "scene/axes.hpp"
#include "validator.hpp"
#include "writers/mesh.hpp"
#ifdef TRISPLIT_PICTURE
#include "png_read.hpp"
#include "writers/picture_writer.hpp"
#endif

namespace {

using gltf_read::Value;
using trisplit::Format;
using trisplit::scene::Up;

// The GLBs the tests wrote, for the validator.
std::vector<std::string>& written_glbs() {
  static std::vector<std::string> all;
  return all;
}

using rib_convert::Converted;
using Options = rib_convert::Options;

// The scene read by the RIB reader and written in `format`, as --parse does.
Converted convert(const std::string& rib, Format format, const Options& o = {}) {
  Converted c = rib_convert::written(rib, format, o);
  if (format == Format::glb || format == Format::gltf) written_glbs().push_back(c.bytes);
  return c;
}

// The triangle lines of the same scene.
std::string lines_of(const std::string& rib) {
  trisplit::StringSink sink;
  trisplit::RibOptions options;
  options.read_files = false;
  trisplit::RibReader reader(sink, "scene.rib", options, [](const std::string&) {});
  reader.feed(rib.data(), rib.size());
  reader.finish();
  return sink.text;
}

gltf_read::Glb glb_of(const std::string& rib, const Options& o = {}) {
  const gltf_read::Glb g = gltf_read::read(convert(rib, Format::glb, o).bytes);
  EXPECT_EQ(g.error, "");
  return g;
}

using Point = std::array<float, 3>;
using Oriented = std::array<Point, 3>;

// A triangle with its corners turned to start at the least one: the same
// triangle, the same way round, whichever corner it starts at.
Oriented canonical(const Oriented& t) {
  std::size_t first = 0;
  for (std::size_t k = 1; k < 3; ++k) {
    if (t[k] < t[first]) first = k;
  }
  return {t[first], t[(first + 1) % 3], t[(first + 2) % 3]};
}

std::multiset<Oriented> oriented(const gltf_read::Scene& s) {
  std::multiset<Oriented> out;
  for (const auto& t : s.triangles) out.insert(canonical(t.p));
  return out;
}

// The triangles of triangle lines, as floats.
std::multiset<Oriented> oriented_lines(const std::string& lines) {
  std::multiset<Oriented> out;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    Oriented t;
    for (auto& p : t) {
      for (float& v : p) {
        std::string number;
        words >> number;
        v = std::strtof(number.c_str(), nullptr);
      }
    }
    out.insert(canonical(t));
  }
  return out;
}

const Value* node_named(const gltf_read::Glb& g, const std::string& name) {
  const Value* nodes = g.json.get("nodes");
  if (nodes == nullptr) return nullptr;
  for (const Value& n : nodes->items) {
    if (n.str("name") == name) return &n;
  }
  return nullptr;
}

std::size_t count_named(const gltf_read::Glb& g, const std::string& name) {
  std::size_t n = 0;
  if (const Value* nodes = g.json.get("nodes")) {
    for (const Value& v : nodes->items) n += v.str("name") == name;
  }
  return n;
}

// ---- axes -----------------------------------------------------------------

// One triangle at (1, 2, 3), (0, 0, 0), (0, 1, 0) under a camera: where the
// output puts its first corner, and whether its corners turned round.
struct AxesCase {
  const char* name;
  const char* camera;  // the requests before WorldBegin
  Up up;
  Point first;
  bool turned;
};

const AxesCase kAxes[] = {
    // RIB's default camera, the identity: the world is left-handed.
    {"no_camera", "", Up::y, {1, 2, -3}, true},
    {"translate", "Translate 0 0 10", Up::y, {1, 2, -3}, true},
    // A modeller's camera flips z itself: the world is right-handed already.
    {"modeller", "Translate 0 0 10 Scale 1 1 -1", Up::y, {1, 2, 3}, false},
    // +Z up: the camera's up is the world's z, and it looks along +y.
    {"z_up",
     "ConcatTransform [1 0 0 0 0 0 1 0 0 1 0 0 0 0 0 1] Translate 0 10 0",
     Up::y,
     {1, 3, -2},
     false},
    {"z_up_kept_for_printers",
     "ConcatTransform [1 0 0 0 0 0 1 0 0 1 0 0 0 0 0 1] Translate 0 10 0",
     Up::z,
     {1, 2, 3},
     false},
    {"translate_for_printers", "Translate 0 0 10", Up::z, {1, 3, 2}, true},
    // A camera that is no transformation counts as the identity.
    {"singular", "Scale 0 0 0", Up::y, {1, 2, -3}, true},
    {"as_the_scene_gives_it", "Translate 0 0 10", Up::rib, {1, 2, 3}, false},
};

class Axes : public testing::TestWithParam<AxesCase> {};

TEST_P(Axes, MapEachCoordinateToOneOfTheWorlds) {
  const AxesCase& c = GetParam();
  const std::string rib =
      std::string(c.camera) + "\nWorldBegin Polygon \"P\" [1 2 3 0 0 0 0 1 0] WorldEnd\n";
  for (const Format format : {Format::glb, Format::ply, Format::stl}) {
    SCOPED_TRACE(static_cast<int>(format));
    gltf_read::Scene s;
    if (format == Format::glb) s = gltf_read::triangles(glb_of(rib, {c.up}));
    if (format != Format::glb) {
      // PLY and STL hold the same points: read the STL's first triangle.
      const std::string bytes = convert(rib, Format::stl, {c.up}).bytes;
      ASSERT_EQ(bytes.size(), 84u + 50u);
      gltf_read::Triangle t;
      for (std::size_t k = 0; k < 3; ++k) {
        for (std::size_t i = 0; i < 3; ++i) t.p[k][i] = gltf_read::f32(bytes, 96 + 12 * k + 4 * i);
      }
      s.triangles.push_back(t);
    }
    ASSERT_EQ(s.triangles.size(), 1u);
    const Oriented& t = s.triangles[0].p;
    EXPECT_EQ(t[0], c.first);
    // (0, 1, 0) is the third corner unless the corners turned round.
    const Point origin{0, 0, 0};
    EXPECT_EQ(t[1] == origin ? 0 : 1, c.turned ? 1 : 0);
  }
  // OBJ writes the same map of the texts: a coordinate's text, its sign
  // changed where the map changes it, and a zero unsigned.
  const std::string obj = convert(rib, Format::obj, {c.up}).bytes;
  std::string want = "v";
  for (const float v : c.first) {
    char text[16];
    std::snprintf(text, sizeof text, " %g", static_cast<double>(v));
    want += text;
  }
  EXPECT_NE(obj.find(want + " 1 1 1\n"), std::string::npos) << obj;
  EXPECT_EQ(obj.find("-0 "), std::string::npos) << obj;
}

INSTANTIATE_TEST_SUITE_P(Cameras, Axes, testing::ValuesIn(kAxes),
                         [](const testing::TestParamInfo<AxesCase>& p) { return p.param.name; });

// The same F and the same boxes, written once by a renderer's exporter (a
// left-handed world, the camera a plain translation) and once by a
// modeller's (a right-handed world: z the other way, and the camera's
// Scale 1 1 -1 turning it back, each polygon listed the other way round),
// look alike in RIB; their GLBs hold the same triangles, the same way
// round, and from the glTF camera the F reads forward.
TEST(Axes, ChiralSceneComesOutTheSameWhicheverWayItWasWritten) {
  // Clockwise as the camera sees them: RIB's outside, facing the camera.
  const std::vector<std::vector<std::array<float, 3>>> shapes = {
      {{0, 0, 0}, {1, 5, 0}, {1, 0, 0}},  // the F's stem, in triangles
      {{0, 0, 0}, {0, 5, 0}, {1, 5, 0}},       {{1, 4, 0}, {3, 5, 0}, {3, 4, 0}},  // its top bar
      {{1, 2, 0}, {2.5f, 3, 0}, {2.5f, 2, 0}},                                     // its middle bar
      {{6, 0, 0}, {7, 1, 0}, {7, 0, 0}},                                           // a box on +x
      {{0, 7, 0}, {1, 8, 0}, {1, 7, 0}},                                           // on +y
      {{0, 0, 4}, {1, 1, 4}, {1, 0, 4}},                                           // on +z
  };
  const auto scene = [&](bool modeller) {
    std::string rib = "Format 200 200 1 Projection \"perspective\" \"fov\" [60]\n";
    rib += modeller ? "Translate -1 -2 20 Scale 1 1 -1\n" : "Translate -1 -2 20\n";
    rib += "WorldBegin\n";
    for (auto shape : shapes) {
      if (modeller) std::reverse(shape.begin(), shape.end());
      rib += "Polygon \"P\" [";
      for (const auto& p : shape) {
        char text[64];
        std::snprintf(text, sizeof text, " %g %g %g", double(p[0]), double(p[1]),
                      double(modeller ? -p[2] : p[2]));
        rib += text;
      }
      rib += "]\n";
    }
    return rib + "WorldEnd\n";
  };
  const gltf_read::Glb a = glb_of(scene(false));
  const gltf_read::Glb b = glb_of(scene(true));
  EXPECT_EQ(oriented(gltf_read::triangles(a)), oriented(gltf_read::triangles(b)));
  // Into the camera's space: its node places it, looking along its -Z.
  for (const gltf_read::Glb* g : {&a, &b}) {
    const Value* camera = node_named(*g, "camera");
    ASSERT_NE(camera, nullptr);
    const Value& m = *camera->get("matrix");
    const auto x_seen = [&](float x, float y, float z) {
      // The camera's right (the matrix's first column) from its place.
      const double d[3] = {x - m[12].number, y - m[13].number, z - m[14].number};
      return d[0] * m[0].number + d[1] * m[1].number + d[2] * m[2].number;
    };
    // The bars stand to the right of the stem, and the camera looks at the
    // F's front: its stem's outside faces the camera.
    EXPECT_GT(x_seen(3, 5, 0), x_seen(0.5f, 5, 0));
    const gltf_read::Scene s = gltf_read::triangles(*g);
    const auto& stem = s.triangles[0].p;
    double u[3], w[3];
    for (std::size_t i = 0; i < 3; ++i) {
      u[i] = double(stem[1][i]) - stem[0][i];
      w[i] = double(stem[2][i]) - stem[0][i];
    }
    const double normal_z = u[0] * w[1] - u[1] * w[0];
    const double camera_z = m[14].number;  // the camera stands on the F's +Z side
    EXPECT_GT(normal_z * camera_z, 0);
  }
}

// ---- objects ----------------------------------------------------------------

const std::string kObjectsScene =
    "WorldBegin\n"
    "Polygon \"P\" [0 0 0 1 0 0 0 1 0]\n"  // unnamed
    "AttributeBegin Attribute \"identifier\" \"name\" [\"table\"]\n"
    "  Polygon \"P\" [0 0 1 1 0 1 0 1 1]\n"
    "  AttributeBegin Attribute \"identifier\" \"string name\" [\"leg \\\"one\\\"\"]\n"
    "    Polygon \"P\" [0 0 2 1 0 2 0 1 2]\n"
    "    AttributeBegin Polygon \"P\" [0 0 3 1 0 3 0 1 3] AttributeEnd\n"  // inherits it
    "  AttributeEnd\n"
    "  Polygon \"P\" [0 0 4 1 0 4 0 1 4]\n"  // the table again
    "AttributeEnd\n"
    "AttributeBegin Attribute \"identifier\" \"name\" [\"table\"]\n"  // another of that name
    "  Polygon \"P\" [0 0 5 1 0 5 0 1 5]\n"
    "AttributeEnd\n"
    "Polygon \"P\" [0 0 6 1 0 6 0 1 6]\n"  // unnamed again
    "WorldEnd\n";

TEST(Objects, NamedBlocksAreNodesAndTheRestIsTheScenes) {
  const std::string& rib = kObjectsScene;
  const gltf_read::Glb g = glb_of(rib);
  const Value& nodes = *g.json.get("nodes");
  // Node by node: its name, its parent's name, its triangles' z values.
  std::map<std::size_t, std::string> parent;
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    if (const Value* kids = nodes[k].get("children")) {
      for (const Value& c : kids->items) parent[std::size_t(c.number)] = nodes[k].str("name");
    }
  }
  std::vector<std::string> seen;
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    seen.push_back(nodes[k].str("name") + "<" + parent[k]);
  }
  // The camera (RIB's default one) comes last.
  EXPECT_EQ(seen, (std::vector<std::string>{"scene<", "table<", "leg \"one\"<table", "table<",
                                            "camera<"}));
  const gltf_read::Scene s = gltf_read::triangles(g);
  std::map<std::string, std::vector<float>> depth;
  for (const auto& t : s.triangles) depth[t.node].push_back(-t.p[0][2]);  // Z is -z
  EXPECT_EQ(depth["scene"], (std::vector<float>{0, 6}));
  EXPECT_EQ(depth["leg \"one\""], (std::vector<float>{2, 3}));
  EXPECT_EQ(depth["table"], (std::vector<float>{1, 4, 5}));
  // OBJ: an o line before each object's faces.
  const std::string obj = convert(rib, Format::obj).bytes;
  std::vector<std::string> objects;
  std::istringstream in(obj);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("o ", 0) == 0) objects.push_back(line.substr(2));
  }
  EXPECT_EQ(objects,
            (std::vector<std::string>{"scene", "table", "leg \"one\"", "table", "table", "scene"}));
}

// ---- instances --------------------------------------------------------------

const std::string kInstancesScene =
    "WorldBegin\n"
    "ObjectBegin 5 Translate 0 0 1 Polygon \"P\" [0 0 0 1 0 0 1 1 0 0 1 0] ObjectEnd\n"
    "ObjectBegin \"cap\" Polygon \"P\" [0 0 0 2 0 0 0 2 0] ObjectEnd\n"
    "ObjectBegin 9 Polygon \"P\" [0 0 0 3 0 0 0 3 0] ObjectEnd\n"  // never instanced
    "AttributeBegin Translate 5 0 0 ObjectInstance 5 AttributeEnd\n"
    "AttributeBegin Rotate 30 0 1 0 Scale 2 2 2 ObjectInstance 5 AttributeEnd\n"
    "AttributeBegin Scale -1 1 1 ObjectInstance 5 AttributeEnd\n"  // a mirror
    "AttributeBegin Translate 0 3 0 ObjectInstance \"cap\" AttributeEnd\n"
    "AttributeBegin Skew 30 1 0 0 0 1 0 ObjectInstance 5 AttributeEnd\n"  // no TRS: expanded
    "AttributeBegin Color [1 0 0] ObjectInstance 5 AttributeEnd\n"        // another colour
    "WorldEnd\n";

TEST(Instances, OneMeshPlacedByANodeForEachInstance) {
  const std::string& rib = kInstancesScene;
  const gltf_read::Glb g = glb_of(rib, {Up::rib});
  EXPECT_EQ(count_named(g, "object 5"), 5u);
  EXPECT_EQ(count_named(g, "cap"), 1u);
  const Value& nodes = *g.json.get("nodes");
  std::map<double, int> uses;  // meshes of object 5's nodes with a matrix
  for (const Value& n : nodes.items) {
    if (n.str("name") == "object 5" && n.get("matrix") != nullptr) ++uses[n.num("mesh")];
  }
  // Three instances share one mesh, the red one has its own; the skewed one
  // is expanded, without a matrix.
  ASSERT_EQ(uses.size(), 2u);
  EXPECT_EQ(uses.begin()->second + std::next(uses.begin())->second, 4);
  EXPECT_EQ(g.json.get("meshes")->size(), 4u);  // 5, red 5, cap, the expanded one
  // Placed by their nodes, they are the triangle lines' triangles, each the
  // same way round.
  const gltf_read::Scene s = gltf_read::triangles(g);
  const auto mine = oriented(s);
  const auto theirs = oriented_lines(lines_of(rib));
  ASSERT_EQ(mine.size(), theirs.size());
  auto a = mine.begin();
  for (auto b = theirs.begin(); b != theirs.end(); ++a, ++b) {
    for (std::size_t k = 0; k < 3; ++k) {
      for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR((*a)[k][i], (*b)[k][i], 1e-5);
    }
  }
  // Formats that do not share instances expand them, in objects named after
  // them.
  const std::string obj = convert(rib, Format::obj).bytes;
  std::size_t named = 0;
  for (std::size_t at = 0; (at = obj.find("\no object 5\n", at)) != std::string::npos; ++at)
    ++named;
  EXPECT_EQ(named, 5u);
}

// ---- materials ---------------------------------------------------------------

struct MaterialCase {
  const char* name;
  const char* requests;  // before the polygon
  const char* material;  // its name
  std::array<double, 4> base;
  double metallic;
  double roughness;
  bool blend;
  bool double_sided;
  bool unlit;
  std::array<double, 3> emissive;
  bool colours_at_points;
};

const MaterialCase kMaterials[] = {
    {"colour",
     "Color [0.5 0.25 1]",
     "default",
     {0.5, 0.25, 1, 1},
     0,
     1,
     false,
     true,
     false,
     {0, 0, 0},
     false},
    {"constant_cs_instead",
     "Color [1 0 0]",
     "default",
     {0, 1, 0, 1},
     0,
     1,
     false,
     true,
     false,
     {0, 0, 0},
     false},
    {"clamped",
     "Color [2 -1 0.5]",
     "default",
     {1, 0, 0.5, 1},
     0,
     1,
     false,
     true,
     false,
     {0, 0, 0},
     false},
    {"plastic",
     "Color [1 0 0] Surface \"plastic\" \"float roughness\" [0.3]",
     "plastic",
     {1, 0, 0, 1},
     0,
     0.3,
     false,
     true,
     false,
     {0, 0, 0},
     false},
    {"plastic_default",
     "Surface \"plastic\"",
     "plastic",
     {1, 1, 1, 1},
     0,
     0.1,
     false,
     true,
     false,
     {0, 0, 0},
     false},
    {"metal",
     "Surface \"metal\" \"roughness\" 0.2",
     "metal",
     {1, 1, 1, 1},
     1,
     0.2,
     false,
     true,
     false,
     {0, 0, 0},
     false},
    {"shinymetal",
     "Surface \"shinymetal\"",
     "shinymetal",
     {1, 1, 1, 1},
     1,
     0.1,
     false,
     true,
     false,
     {0, 0, 0},
     false},
    {"constant",
     "Color [0 1 0] Surface \"constant\"",
     "constant",
     {0, 1, 0, 1},
     0,
     1,
     false,
     true,
     true,
     {0, 0, 0},
     false},
    {"other_shader",
     "Surface \"wood\" \"Kd\" [0.8]",
     "wood",
     {1, 1, 1, 1},
     0,
     1,
     false,
     true,
     false,
     {0, 0, 0},
     false},
    {"disney",
     "Bxdf \"PxrDisney\" \"d\" \"color baseColor\" [0.2 0.4 0.6] \"float metallic\" [0.7] "
     "\"float roughness\" [0.4] \"color emitColor\" [0.1 0 0]",
     "PxrDisney",
     {0.2, 0.4, 0.6, 1},
     0.7,
     0.4,
     false,
     true,
     false,
     {0.1, 0, 0},
     false},
    {"diffuse",
     "Color [1 0 0] Bxdf \"PxrDiffuse\" \"d\" \"color diffuseColor\" [0 0 1]",
     "PxrDiffuse",
     {0, 0, 1, 1},
     0,
     1,
     false,
     true,
     false,
     {0, 0, 0},
     false},
    {"surface",
     "Bxdf \"PxrSurface\" \"s\" \"color diffuseColor\" [0.5 0.5 0.2] \"float diffuseGain\" [0.5] "
     "\"float specularRoughness\" [0.6]",
     "PxrSurface",
     {0.25, 0.25, 0.1, 1},
     0,
     0.6,
     false,
     true,
     false,
     {0, 0, 0},
     false},
    {"pxr_constant",
     "Bxdf \"PxrConstant\" \"c\" \"color emitColor\" [1 1 0]",
     "PxrConstant",
     {1, 1, 0, 1},
     0,
     1,
     false,
     true,
     true,
     {0, 0, 0},
     false},
    {"emission",
     "Bxdf \"PxrLightEmission\" \"e\"",
     "PxrLightEmission",
     {1, 1, 1, 1},
     0,
     1,
     false,
     true,
     false,
     {1, 1, 1},
     false},
    {"opacity",
     "Opacity [0.2 0.4 0.6]",
     "default",
     {1, 1, 1, 0.4},
     0,
     1,
     true,
     true,
     false,
     {0, 0, 0},
     false},
    {"one_sided", "Sides 1", "default", {1, 1, 1, 1}, 0, 1, false, false, false, {0, 0, 0}, false},
    {"varying_colours", "", "default", {1, 1, 1, 1}, 0, 1, false, true, false, {0, 0, 0}, true},
};

class Materials : public testing::TestWithParam<MaterialCase> {};

TEST_P(Materials, TakeTheLookOfTheirPrimitive) {
  const MaterialCase& c = GetParam();
  std::string polygon = "Polygon \"P\" [0 0 0 1 0 0 0 1 0]";
  if (std::string(c.name) == "constant_cs_instead") {
    polygon = "Polygon \"P\" [0 0 0 1 0 0 0 1 0] \"constant color Cs\" [0 1 0]";
  } else if (std::string(c.name) == "varying_colours") {
    polygon = "Polygon \"P\" [0 0 0 1 0 0 0 1 0] \"Cs\" [1 0 0 0 1 0 0 0 1]";
  }
  const gltf_read::Glb g =
      glb_of("WorldBegin " + std::string(c.requests) + " " + polygon + " WorldEnd\n");
  const Value& materials = *g.json.get("materials");
  ASSERT_EQ(materials.size(), 1u);
  const Value& m = materials[0];
  EXPECT_EQ(m.str("name"), c.material);
  const Value& pbr = *m.get("pbrMetallicRoughness");
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_DOUBLE_EQ((*pbr.get("baseColorFactor"))[k].number, c.base[k]) << k;
  }
  EXPECT_DOUBLE_EQ(pbr.num("metallicFactor"), c.metallic);
  EXPECT_DOUBLE_EQ(pbr.num("roughnessFactor"), c.roughness);
  EXPECT_EQ(m.str("alphaMode") == "BLEND", c.blend);
  EXPECT_EQ(m.get("doubleSided")->boolean, c.double_sided);
  EXPECT_EQ(m.get("extensions") != nullptr, c.unlit);
  const Value* glow = m.get("emissiveFactor");
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(glow != nullptr ? (*glow)[k].number : 0, c.emissive[k]);
  }
  const Value& prim = (*(*g.json.get("meshes"))[0].get("primitives"))[0];
  EXPECT_EQ(prim.get("attributes")->get("COLOR_0") != nullptr, c.colours_at_points);
}

INSTANTIATE_TEST_SUITE_P(Looks, Materials, testing::ValuesIn(kMaterials),
                         [](const testing::TestParamInfo<MaterialCase>& p) {
                           return p.param.name;
                         });

TEST(Materials, OneForEachLookNamedInTheOrderTheyCome) {
  const std::string tri = " Polygon \"P\" [0 0 0 1 0 0 0 1 0]";
  const gltf_read::Glb g =
      glb_of("WorldBegin Surface \"plastic\" Color [1 0 0]" + tri + tri +  // one look, one run
             " Color [0 1 0]" + tri + " Surface \"matte\"" + tri +
             " Surface \"plastic\" Color [1 0 0]" + tri + " Color [0 0 1]" + tri + " WorldEnd\n");
  std::vector<std::string> names;
  for (const Value& m : g.json.get("materials")->items) names.push_back(m.str("name"));
  EXPECT_EQ(names, (std::vector<std::string>{"plastic", "plastic.2", "matte", "plastic.3"}));
  std::vector<double> runs;
  for (const Value& p : (*g.json.get("meshes"))[0].get("primitives")->items) {
    runs.push_back(p.num("material"));
  }
  // One primitive for each material, wherever its triangles came.
  EXPECT_EQ(runs, (std::vector<double>{0, 1, 2, 3}));
  // The OBJ's materials file holds the same.
  const Converted obj = convert("WorldBegin Surface \"plastic\" Color [1 0 0]" + tri +
                                    " Opacity [0.5 0.5 0.5] Surface \"metal\" \"roughness\" 0.5" +
                                    tri + " WorldEnd\n",
                                Format::obj);
  EXPECT_EQ(
      obj.bytes.find("# written by trisplit test\nmtllib scene.mtl\no scene\nusemtl plastic\n"), 0u)
      << obj.bytes;
  EXPECT_NE(obj.bytes.find("\nusemtl metal\n"), std::string::npos);
  // Ns = 1000 (1 - roughness)^2.
  EXPECT_EQ(obj.materials,
            "# written by trisplit with the OBJ file beside it\n\nnewmtl plastic\nKd 1 0 0\nd 1\n"
            "Ns 810\n\nnewmtl metal\nKd 1 0 0\nd 0.5\nNs 250\n");
}

// A scene whose every primitive has a colour of its own would make a
// material of each: past the first thousand and more, the colours go to the
// points instead, under their shader's material.
TEST(Materials, ManyColoursShareTheirShadersMaterial) {
  std::string rib = "WorldBegin\n";
  for (int k = 0; k < 3000; ++k) {
    rib += "Color [" + std::to_string(k % 256 / 255.0) + " " + std::to_string(k / 256 / 255.0) +
           " 0] Polygon \"P\" [0 0 0 1 0 0 0 1 0]\n";
  }
  rib += "WorldEnd\n";
  const gltf_read::Glb g = glb_of(rib);
  EXPECT_EQ(g.json.get("materials")->size(), 1025u);
  const gltf_read::Scene s = gltf_read::triangles(g);
  ASSERT_EQ(s.triangles.size(), 3000u);
  // Each triangle keeps its colour, from its material or its points.
  for (int k = 0; k < 3000; k += 997) {
    EXPECT_EQ(s.triangles[std::size_t(k)].rgb[0][0], k % 256) << k;
    EXPECT_EQ(s.triangles[std::size_t(k)].rgb[0][1], k / 256) << k;
  }
  EXPECT_LT(g.json.get("meshes")->items[0].get("primitives")->size(), 1100u);
}

// ---- camera -------------------------------------------------------------------

struct CameraCase {
  const char* name;
  const char* options;
  const char* type;
  double a, b;         // yfov and aspectRatio, or xmag and ymag
  double znear, zfar;  // zfar 0: none
};

const CameraCase kCameras[] = {
    {"perspective", "Format 640 480 1 Projection \"perspective\" \"fov\" [60]", "perspective",
     60 * M_PI / 180, 4.0 / 3, 1e-4, 0},
    // The fov spans the shorter side: the width of a portrait picture.
    {"portrait", "Format 300 600 1 Projection \"perspective\" \"fov\" [60]", "perspective",
     2 * std::atan(std::tan(M_PI / 6) * 2), 0.5, 1e-4, 0},
    {"pixel_aspect", "Format 400 400 2 Projection \"perspective\" \"fov\" [90]", "perspective",
     M_PI / 2, 2, 1e-4, 0},
    {"frame_aspect", "Format 640 480 1 FrameAspectRatio 2 Projection \"perspective\" \"fov\" [90]",
     "perspective", M_PI / 2, 2, 1e-4, 0},
    {"screen_window",
     "Format 640 480 1 ScreenWindow -1 1 -2 2 Projection \"perspective\" \"fov\" [90]",
     "perspective", 2 * std::atan(2.0), 0.5, 1e-4, 0},
    {"clipping", "Clipping 0.5 100 Projection \"perspective\" \"fov\" [45]", "perspective",
     M_PI / 4, 4.0 / 3, 0.5, 100},
    {"orthographic", "Format 200 100 1 Projection \"orthographic\" Clipping 1 50", "orthographic",
     2, 1, 1, 50},
    {"orthographic_window", "ScreenWindow -3 3 -1.5 1.5", "orthographic", 3, 1.5, 0, 0},
};

class Cameras : public testing::TestWithParam<CameraCase> {};

TEST_P(Cameras, AreTheScenesProjection) {
  const CameraCase& c = GetParam();
  const gltf_read::Glb g = glb_of(std::string(c.options) +
                                  " Translate 0 0 5 WorldBegin Polygon \"P\" [0 0 0 1 0 0 0 1 0] "
                                  "Polygon \"P\" [0 0 3 1 0 3 0 1 3] WorldEnd\n");
  const Value* cameras = g.json.get("cameras");
  ASSERT_NE(cameras, nullptr);
  const Value& cam = (*cameras)[0];
  EXPECT_EQ(cam.str("type"), c.type);
  const Value& p = *cam.get(c.type);
  if (std::string(c.type) == "perspective") {
    EXPECT_NEAR(p.num("yfov"), c.a, 1e-12);
    EXPECT_NEAR(p.num("aspectRatio"), c.b, 1e-12);
    EXPECT_DOUBLE_EQ(p.num("znear"), c.znear);
    EXPECT_EQ(p.get("zfar") != nullptr, c.zfar != 0);
    if (c.zfar != 0) {
      EXPECT_DOUBLE_EQ(p.num("zfar"), c.zfar);
    }
  } else {
    EXPECT_DOUBLE_EQ(p.num("xmag"), c.a);
    EXPECT_DOUBLE_EQ(p.num("ymag"), c.b);
    EXPECT_DOUBLE_EQ(p.num("znear"), c.znear);
    // Without a far plane: twice the farthest point along the view (the
    // points lie 5 and 8 in front of the camera).
    EXPECT_DOUBLE_EQ(p.num("zfar"), c.zfar != 0 ? c.zfar : 16);
  }
  const Value* node = node_named(g, "camera");
  ASSERT_NE(node, nullptr);
  // Placed 5 in front of the world's origin, looking at it: the world's z is
  // the output's -Z.
  const Value& m = *node->get("matrix");
  const double want[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1};
  for (std::size_t k = 0; k < 16; ++k) EXPECT_DOUBLE_EQ(m[k].number, want[k]) << k;
  const Value& format = *node->get("extras")->get("format");
  EXPECT_EQ(format.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Projections, Cameras, testing::ValuesIn(kCameras),
                         [](const testing::TestParamInfo<CameraCase>& p) { return p.param.name; });

TEST(Cameras, ThoseGltfHasNoneForAreCountedInTheNote) {
  for (const char* options : {"ScreenWindow 0 2 -1 1 Projection \"perspective\" \"fov\" [40]",
                              "Projection \"fisheye\""}) {
    SCOPED_TRACE(options);
    const Converted c =
        convert(std::string(options) + " WorldBegin Polygon \"P\" [0 0 0 1 0 0 0 1 0] WorldEnd\n",
                Format::glb);
    const gltf_read::Glb g = gltf_read::read(c.bytes);
    EXPECT_EQ(g.json.get("cameras"), nullptr);
    EXPECT_EQ(node_named(g, "camera"), nullptr);
    ASSERT_EQ(c.messages.size(), 1u);
    EXPECT_EQ(c.messages[0].rfind("trisplit: note: cameras not carried: 1 ", 0), 0u)
        << c.messages[0];
  }
}

// The format the camera's node keeps for the picture's size: the scene's, or
// RIB's 640 x 480 where it gives none.
TEST(Cameras, TheNodeKeepsTheFormat) {
  for (const auto& [options, want] : std::vector<std::pair<std::string, std::array<double, 3>>>{
           {"Format 1280 720 1.5", {1280, 720, 1.5}}, {"", {640, 480, 1}}}) {
    const gltf_read::Glb g = glb_of(options + " WorldBegin WorldEnd\n");
    const Value* node = node_named(g, "camera");
    ASSERT_NE(node, nullptr);
    const Value& format = *node->get("extras")->get("format");
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(format[k].number, want[k]);
  }
}

#ifdef TRISPLIT_PICTURE
// A point the picture draws at a pixel lands on the same pixel through the
// glTF camera: the small squares' centres, by perspective and orthographic
// cameras of several shapes.
TEST(Cameras, ProjectWhereThePictureDraws) {
  struct Shot {
    const char* options;
    int width, height;
  };
  const Shot shots[] = {
      {"Format 160 120 1 Projection \"perspective\" \"fov\" [50]", 160, 120},
      {"Format 90 160 1 Projection \"perspective\" \"fov\" [70]", 90, 160},
      {"Format 160 120 1 Projection \"orthographic\" ScreenWindow -4 4 -3 3", 160, 120},
  };
  const double centres[][3] = {{0, 0, 0}, {1.5, 1, 1}, {-2, -1.2, -1}, {1, -1.5, 2}};
  for (const Shot& shot : shots) {
    SCOPED_TRACE(shot.options);
    std::string rib =
        std::string(shot.options) + " Translate 0.2 -0.1 8 Rotate 20 0 1 0 WorldBegin\n";
    for (const auto& c : centres) {
      char text[200];
      const double h = 0.08;
      std::snprintf(text, sizeof text, "Polygon \"P\" [%g %g %g %g %g %g %g %g %g %g %g %g]\n",
                    c[0] - h, c[1] - h, c[2], c[0] + h, c[1] - h, c[2], c[0] + h, c[1] + h, c[2],
                    c[0] - h, c[1] + h, c[2]);
      rib += text;
    }
    rib += "WorldEnd\n";
    const std::string png = convert(rib, Format::png).bytes;
    png_read::Image picture;
    std::FILE* f = fmemopen(const_cast<char*>(png.data()), png.size(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(png_read::read_png(f, picture));
    std::fclose(f);
    ASSERT_EQ(picture.width, shot.width);
    const gltf_read::Glb g = glb_of(rib);
    const Value& cam = (*g.json.get("cameras"))[0];
    const Value& m = *node_named(g, "camera")->get("matrix");
    for (const auto& c : centres) {
      // The output's point: the world's with its z turned (this camera keeps
      // handedness), in the camera's space by its node.
      const double p[3] = {c[0], c[1], -c[2]};
      double d[3], q[3];
      for (int i = 0; i < 3; ++i) d[i] = p[i] - m[std::size_t(12 + i)].number;
      for (int j = 0; j < 3; ++j) {
        q[j] = d[0] * m[std::size_t(4 * j)].number + d[1] * m[std::size_t(4 * j + 1)].number +
               d[2] * m[std::size_t(4 * j + 2)].number;
      }
      double nx, ny;  // -1 to 1 across the picture
      if (cam.str("type") == "perspective") {
        const Value& pp = *cam.get("perspective");
        const double t = std::tan(pp.num("yfov") / 2);
        ny = q[1] / (-q[2] * t);
        nx = q[0] / (-q[2] * t * pp.num("aspectRatio"));
      } else {
        const Value& po = *cam.get("orthographic");
        nx = q[0] / po.num("xmag");
        ny = q[1] / po.num("ymag");
      }
      const double px = (nx + 1) / 2 * shot.width;
      const double py = (1 - ny) / 2 * shot.height;
      // The square's pixels in the picture: their centre.
      double sx = 0, sy = 0, n = 0;
      for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
          if (picture.drawn(x, y)) {
            if (std::hypot(x + 0.5 - px, y + 0.5 - py) < 6) {
              sx += x + 0.5;
              sy += y + 0.5;
              ++n;
            }
          }
        }
      }
      ASSERT_GT(n, 0) << c[0] << " " << c[1] << " " << c[2] << " at " << px << " " << py;
      EXPECT_NEAR(sx / n, px, 1.0);
      EXPECT_NEAR(sy / n, py, 1.0);
    }
  }
}
#endif

#ifdef TRISPLIT_PICTURE
// Sides 1 leaves out of the picture what the eye sees from its inner side;
// Sides 2, the default, draws both sides. Two squares, the left one turned
// to the camera (clockwise as it sees it: RIB's outside), the right one away.
TEST(Picture, OneSidedSurfacesSeenFromBehindAreLeftOut) {
  const std::string squares =
      "Polygon \"P\" [-2 -2 0 -2 2 0 -0.2 2 0 -0.2 -2 0] "
      "Polygon \"P\" [0.2 -2 0 2 -2 0 2 2 0 0.2 2 0]";
  struct Case {
    const char* name;
    std::string rib;
    bool left, right;
  };
  const std::string perspective = "Format 64 64 1 Projection \"perspective\" \"fov\" [60] ";
  const Case cases[] = {
      {"two_sided", perspective + "Translate 0 0 5 WorldBegin " + squares + " WorldEnd", true,
       true},
      {"one_sided", perspective + "Translate 0 0 5 WorldBegin Sides 1 " + squares + " WorldEnd",
       true, false},
      {"inside_out",
       perspective + "Translate 0 0 5 WorldBegin Sides 1 ReverseOrientation " + squares +
           " WorldEnd",
       false, true},
      // A mirror turns the squares' outsides along with their points.
      {"mirrored",
       perspective + "Translate 0 0 5 WorldBegin Sides 1 Scale 1 1 -1 " + squares + " WorldEnd",
       false, true},
      {"orthographic",
       "Format 64 64 1 ScreenWindow -3 3 -3 3 Translate 0 0 5 WorldBegin Sides 1 " + squares +
           " WorldEnd",
       true, false},
      {"kept_by_attribute_blocks",
       perspective + "Translate 0 0 5 WorldBegin AttributeBegin Sides 1 AttributeEnd " + squares +
           " WorldEnd",
       true, true},
      {"instance_takes_the_sides_where_it_stands",
       perspective + "Translate 0 0 5 WorldBegin ObjectBegin 1 " + squares +
           " ObjectEnd Sides 1 ObjectInstance 1 WorldEnd",
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string png = convert(c.rib + "\n", Format::png).bytes;
    png_read::Image picture;
    std::FILE* f = fmemopen(const_cast<char*>(png.data()), png.size(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(png_read::read_png(f, picture));
    std::fclose(f);
    EXPECT_EQ(picture.drawn(16, 32), c.left);
    EXPECT_EQ(picture.drawn(48, 32), c.right);
  }
}
#endif

// ---- lights -----------------------------------------------------------------

struct LightCase {
  const char* name;
  const char* request;
  const char* type;
  const char* node;
  Point at;      // the node's place, in the output's axes
  Point shines;  // where its -Z points (spot, directional)
  double intensity;
  std::array<double, 3> colour;
  double inner, outer;
};

const LightCase kLights[] = {
    {"point",
     "LightSource \"pointlight\" 1 \"from\" [1 2 3] \"intensity\" [5]",
     "point",
     "light 1",
     {1, 2, -3},
     {0, 0, -1},
     5,
     {1, 1, 1},
     0,
     0},
    {"point_moved",
     "Translate 1 0 0 LightSource \"pointlight\" 2",
     "point",
     "light 2",
     {1, 0, 0},
     {0, 0, -1},
     1,
     {1, 1, 1},
     0,
     0},
    {"spot",
     "LightSource \"spotlight\" \"key\" \"from\" [0 2 0] \"to\" [0 0 0] \"lightcolor\" [1 0.5 0] "
     "\"coneangle\" [0.6] \"conedeltaangle\" [0.1]",
     "spot",
     "key",
     {0, 2, 0},
     {0, -1, 0},
     1,
     {1, 0.5, 0},
     0.5,
     0.6},
    {"spot_defaults",
     "LightSource \"spotlight\" 3",
     "spot",
     "light 3",
     {0, 0, 0},
     {0, 0, -1},
     1,
     {1, 1, 1},
     25 * M_PI / 180,
     30 * M_PI / 180},
    {"distant",
     "LightSource \"distantlight\" 4 \"from\" [0 0 0] \"to\" [1 0 0]",
     "directional",
     "light 4",
     {0, 0, 0},
     {1, 0, 0},
     1,
     {1, 1, 1},
     0,
     0},
    {"sphere",
     "Translate 0 3 0 Light \"PxrSphereLight\" \"lamp\" \"float intensity\" [2] "
     "\"color lightColor\" [0 1 0]",
     "point",
     "lamp",
     {0, 3, 0},
     {0, 0, -1},
     2,
     {0, 1, 0},
     0,
     0},
};

class Lights : public testing::TestWithParam<LightCase> {};

TEST_P(Lights, ArePlacedAndKeepTheirParameters) {
  const LightCase& c = GetParam();
  const gltf_read::Glb g = glb_of("WorldBegin " + std::string(c.request) + " WorldEnd\n");
  const Value* ext = g.json.get("extensions");
  ASSERT_NE(ext, nullptr);
  const Value& light = (*ext->get("KHR_lights_punctual")->get("lights"))[0];
  EXPECT_EQ(light.str("type"), c.type);
  EXPECT_DOUBLE_EQ(light.num("intensity"), c.intensity);
  for (std::size_t k = 0; k < 3; ++k)
    EXPECT_DOUBLE_EQ((*light.get("color"))[k].number, c.colour[k]);
  if (const Value* spot = light.get("spot")) {
    EXPECT_NEAR(spot->num("innerConeAngle"), c.inner, 1e-12);
    EXPECT_NEAR(spot->num("outerConeAngle"), c.outer, 1e-12);
  }
  const Value* node = node_named(g, c.node);
  ASSERT_NE(node, nullptr);
  const Value& m = *node->get("matrix");
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(m[12 + i].number, c.at[i], 1e-12);
    EXPECT_NEAR(-m[8 + i].number, c.shines[i], 1e-12);  // its -Z
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Lights, testing::ValuesIn(kLights),
                         [](const testing::TestParamInfo<LightCase>& p) { return p.param.name; });

TEST(Lights, OthersAreCountedInTheNote) {
  const Converted c = convert(
      "WorldBegin LightSource \"ambientlight\" 1 LightSource \"ambientlight\" 2 "
      "Light \"PxrDomeLight\" \"dome\" LightSource \"pointlight\" 3 WorldEnd\n",
      Format::glb);
  EXPECT_EQ(c.messages, (std::vector<std::string>{
                            "trisplit: note: lights not carried: 2 ambientlight, 1 PxrDomeLight"}));
  // Formats without lights say nothing of them.
  EXPECT_TRUE(convert("WorldBegin LightSource \"ambientlight\" 1 WorldEnd\n", Format::obj)
                  .messages.empty());
}

// ---- frames -------------------------------------------------------------------

const std::string kFramesScene =
    "FrameBegin 1 Format 100 100 1 Translate 0 0 1 WorldBegin "
    "LightSource \"pointlight\" \"one\" Polygon \"P\" [0 0 0 1 0 0 0 1 0] WorldEnd FrameEnd\n"
    "FrameBegin 2 Format 200 100 1 Translate 0 0 2 WorldBegin "
    "LightSource \"pointlight\" \"two\" Polygon \"P\" [0 0 0 1 0 0 0 1 0] WorldEnd FrameEnd\n";

TEST(Frames, TheWrittenFramesCameraAndLights) {
  const std::string& rib = kFramesScene;
  struct Want {
    Options options;
    const char* light;
    double format_x, camera_z;
  };
  const Want wants[] = {
      {{Up::y, trisplit::rib::FrameChoice::last, 0}, "two", 200, 2},
      {{Up::y, trisplit::rib::FrameChoice::numbered, 1}, "one", 100, 1},
      {{Up::y, trisplit::rib::FrameChoice::all, 0}, "one", 100, 1},  // the first frame written
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.light);
    const gltf_read::Glb g = glb_of(rib, w.options);
    const Value& lights = *g.json.get("extensions")->get("KHR_lights_punctual")->get("lights");
    ASSERT_EQ(lights.size(), 1u);
    EXPECT_EQ(lights[0].str("name"), w.light);
    const Value* camera = node_named(g, "camera");
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ((*camera->get("extras")->get("format"))[0].number, w.format_x);
    EXPECT_DOUBLE_EQ((*camera->get("matrix"))[14].number, w.camera_z);
    EXPECT_EQ(count_named(g, "camera"), 1u);
  }
}

// ---- gltf -----------------------------------------------------------------------

// A .gltf file is the GLB's JSON with the binary chunk in it, as base64.
TEST(Gltf, HoldsWhatTheGlbHolds) {
  for (const std::string& rib :
       {kObjectsScene, kInstancesScene, kFramesScene, std::string("WorldBegin WorldEnd\n")}) {
    const gltf_read::Glb glb = glb_of(rib);
    const std::string text = convert(rib, Format::gltf).bytes;
    ASSERT_EQ(text.back(), '\n');
    const gltf_read::Glb gltf = gltf_read::read_gltf(text);
    ASSERT_EQ(gltf.error, "");
    EXPECT_EQ(gltf.bin, glb.bin);
    // The same JSON but the buffer's uri.
    std::string without = text.substr(0, text.size() - 1);
    const std::size_t uri = without.find(",\"uri\":\"");
    if (uri != std::string::npos) without.erase(uri, without.find('"', uri + 8) + 1 - uri);
    std::string padded = glb.json_text;
    while (!padded.empty() && padded.back() == ' ') padded.pop_back();
    EXPECT_EQ(without, padded);
  }
}

// ---- assimp ---------------------------------------------------------------------

// A reader no one here wrote takes every format of the scenes above, objects,
// instances, camera and lights included, and finds the faces they hold.
TEST(Assimp, ReadsTheScenesInEveryFormat) {
  if (std::system("assimp version >/dev/null 2>&1") != 0) {
    if (std::getenv("TRISPLIT_REQUIRE_CHECKS") != nullptr) FAIL() << "assimp is not installed";
    GTEST_SKIP() << "assimp (Debian assimp-utils) is not installed";
  }
  const struct {
    Format format;
    const char* extension;
  } formats[] = {{Format::glb, "glb"},
                 {Format::gltf, "gltf"},
                 {Format::obj, "obj"},
                 {Format::ply, "ply"},
                 {Format::stl, "stl"}};
  for (const std::string& rib : {kObjectsScene, kInstancesScene, kFramesScene}) {
    for (const auto& f : formats) {
      SCOPED_TRACE(f.extension);
      const std::string bytes = convert(rib, f.format).bytes;
      char name[] = "/tmp/trisplit-assimp-XXXXXX";
      const int fd = mkstemp(name);
      ASSERT_GE(fd, 0);
      close(fd);
      const std::string path = std::string(name) + "." + f.extension;
      std::FILE* out = std::fopen(path.c_str(), "wb");
      ASSERT_NE(out, nullptr);
      std::fwrite(bytes.data(), 1, bytes.size(), out);
      std::fclose(out);
      std::string said;
      int status = -1;
      if (std::FILE* p = popen(("assimp info '" + path + "' 2>&1").c_str(), "r")) {
        char block[4096];
        for (std::size_t n; (n = std::fread(block, 1, sizeof block, p)) != 0;)
          said.append(block, n);
        status = pclose(p);
      }
      std::remove(path.c_str());
      std::remove(name);
      EXPECT_EQ(status, 0) << said.substr(0, 2000);
      const std::size_t at = said.find("Faces:");
      ASSERT_NE(at, std::string::npos) << said.substr(0, 2000);
      EXPECT_GT(std::strtoul(said.c_str() + at + 6, nullptr, 10), 0u) << said.substr(0, 2000);
    }
  }
}

// ---- the validator --------------------------------------------------------------

// The scenes above, every one through Khronos' validator, which must find no
// error and no warning in their GLBs.
TEST(Validator, PassesTheGlbOfEveryScene) {
  if (!validator::available()) {
    if (std::getenv("TRISPLIT_REQUIRE_CHECKS") != nullptr) {
      FAIL() << "the npm package gltf-validator is not found";
    }
    GTEST_SKIP() << "the npm package gltf-validator is not installed (./setup.sh installs it)";
  }
  const std::string tri = " Polygon \"P\" [0 0 0 1 0 0 0 1 0] ";
  for (const AxesCase& c : kAxes) {
    convert(std::string(c.camera) + " WorldBegin" + tri + "WorldEnd\n", Format::glb, {c.up});
  }
  for (const MaterialCase& c : kMaterials) {
    convert("WorldBegin " + std::string(c.requests) + tri + "WorldEnd\n", Format::glb);
  }
  for (const CameraCase& c : kCameras) {
    convert(std::string(c.options) + " Translate 0 0 5 WorldBegin" + tri + "WorldEnd\n",
            Format::glb);
  }
  for (const LightCase& c : kLights) {
    convert("WorldBegin " + std::string(c.request) + " WorldEnd\n", Format::glb);
  }
  for (const std::string& rib : {kObjectsScene, kInstancesScene, kFramesScene}) {
    for (const Up up : {Up::y, Up::z, Up::rib}) convert(rib, Format::glb, {up});
  }
  for (const std::string& rib : {kObjectsScene, kInstancesScene}) convert(rib, Format::gltf);
  convert("WorldBegin WorldEnd\n", Format::glb);  // a camera only
  convert("", Format::glb);                       // nothing at all
  std::string out;
  const int status = validator::validate(TRISPLIT_VALIDATE_GLB, written_glbs(), out);
  EXPECT_EQ(status, 0) << out;
}

}  // namespace
