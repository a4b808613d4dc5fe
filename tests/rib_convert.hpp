// A RIB scene read by the RIB reader and written in a mesh format (or the
// picture), as the command line writes it with --parse: for the tests of
// what a mesh file holds.
#ifndef TRISPLIT_TESTS_RIB_CONVERT_HPP
#define TRISPLIT_TESTS_RIB_CONVERT_HPP

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "rib/reader.hpp"
#include "rib/tape.hpp"
#include "scene/axes.hpp"
#include "writers/mesh.hpp"
#ifdef TRISPLIT_PICTURE
#include "writers/picture_writer.hpp"
#endif

namespace rib_convert {

struct Converted {
  std::string bytes;
  std::string materials;  // an OBJ's
  std::vector<std::string> messages;
};

struct Options {
  trisplit::scene::Up up = trisplit::scene::Up::y;
  trisplit::rib::FrameChoice frames = trisplit::rib::FrameChoice::last;
  std::int64_t frame = 0;
  int detail = 16;
  bool values = true;  // the points' normals, texture coordinates and colours
  // Lexed apart in blocks of this many bytes, as the two-thread reader
  // takes them, the numbers' values read on the tape in two blocks of
  // three; 0: fed whole.
  std::size_t lexed_blocks = 0;
};

inline std::string slurp(std::FILE* file) {
  std::string text;
  std::rewind(file);
  for (int ch; (ch = std::fgetc(file)) != EOF;) text += static_cast<char>(ch);
  std::fclose(file);
  return text;
}

inline Converted written(const std::string& rib, trisplit::Format format, const Options& o) {
  using trisplit::Format;
  Converted c;
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  trisplit::FileSink sink(file);
  std::unique_ptr<trisplit::MeshWriter> mesh;
  const trisplit::WriterProblems problems = [](std::uint64_t, const char* what) {
    ADD_FAILURE() << what;
  };
#ifdef TRISPLIT_PICTURE
  if (format == Format::png) mesh = trisplit::make_picture_writer(sink, problems, 0, 0);
#endif
  std::FILE* mtl = format == Format::obj ? std::tmpfile() : nullptr;
  trisplit::FileSink mtl_sink(mtl);
  if (mesh == nullptr) {
    trisplit::MeshOptions mesh_options;
    mesh_options.problems = problems;
    mesh_options.version = "test";
    mesh_options.root = "scene";
    mesh_options.point_values = o.values;
    if (mtl != nullptr) {
      mesh_options.materials = &mtl_sink;
      mesh_options.materials_name = "scene.mtl";
    }
    mesh = trisplit::make_mesh_writer(format, sink, mesh_options);
  }
  trisplit::RibOptions options;
  options.read_files = false;
  options.mesh = mesh.get();
  options.up = format == Format::png ? trisplit::scene::Up::rib : o.up;
  options.cameras_and_lights = format == Format::glb || format == Format::gltf;
  options.frames = o.frames;
  options.frame = o.frame;
  options.detail = o.detail;
  trisplit::RibReader reader(sink, "scene.rib", options,
                             [&c](const std::string& line) { c.messages.push_back(line); });
  if (o.lexed_blocks == 0) {
    reader.feed(rib.data(), rib.size());
    EXPECT_NE(reader.finish(), trisplit::Outcome::write_failed);
  } else {
    trisplit::rib::BlockLexer lexer;
    trisplit::rib::LexedBlock lexed;
    for (std::size_t at = 0, k = 0; at < rib.size(); at += o.lexed_blocks, ++k) {
      const std::vector<char> block(
          rib.begin() + static_cast<std::ptrdiff_t>(at),
          rib.begin() + static_cast<std::ptrdiff_t>(std::min(rib.size(), at + o.lexed_blocks)));
      lexer.lex(block.data(), block.size(), lexed, k % 3 != 2);
      reader.feed(lexed);
    }
    EXPECT_NE(reader.finish_lexed(), trisplit::Outcome::write_failed);
  }
  EXPECT_TRUE(mesh->finish()) << mesh->reason();
  EXPECT_TRUE(sink.flush());
  c.bytes = slurp(file);
  if (mtl != nullptr) c.materials = slurp(mtl);
  return c;
}

}  // namespace rib_convert

#endif
