// Drives the RIB reader from memory. For every input: no sanitizer report, no
// hang, and the same triangles and messages whether the scene comes whole or
// in blocks cut where the input itself says, and whether those blocks come as
// bytes or lexed apart, as tokens (as the two-thread reader takes them, some
// of them lexed as they are fed, some with their numbers' values read).
// The same holds for the mesh formats' bytes, lexed apart too.
// Archives are not read from files, so a run depends on its bytes alone.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rib/reader.hpp"
#include "writers/mesh.hpp"

namespace {

struct Read {
  std::string text;
  std::vector<std::string> messages;
  trisplit::Outcome outcome;
};

enum class Way { whole, split, lexed };

// Feeds `scene` to `reader` the given way and ends it.
trisplit::Outcome feed(trisplit::RibReader& reader, const std::string& scene, Way way) {
  trisplit::rib::BlockLexer lexer;
  trisplit::rib::LexedBlock lexed;
  std::size_t at = 0;
  std::size_t k = 0;
  while (at < scene.size()) {
    std::size_t n = scene.size() - at;
    if (way != Way::whole) {
      n = std::min<std::size_t>(n, static_cast<unsigned char>(scene[k++ % scene.size()]) % 17 + 1);
    }
    // Each block in a buffer of its own, so that a read past its end is a
    // sanitizer report, not a look at the next block's bytes.
    const std::vector<char> block(scene.begin() + static_cast<std::ptrdiff_t>(at),
                                  scene.begin() + static_cast<std::ptrdiff_t>(at + n));
    if (way == Way::lexed && k % 8 < 5) {
      // Numbers' values read on the tape in some blocks, left to the
      // reader in others.
      lexer.lex(block.data(), n, lexed, k % 8 < 3);
      reader.feed(lexed);
    } else if (way == Way::lexed) {
      reader.feed(lexer, block.data(), n);  // lexed as fed, as after a hand-over
    } else {
      reader.feed(block.data(), n);
    }
    at += n;
  }
  return way == Way::lexed ? reader.finish_lexed() : reader.finish();
}

Read read(const std::string& scene, Way way) {
  trisplit::StringSink sink;
  Read result;
  trisplit::RibOptions options;
  options.read_files = false;
  options.detail = 3;            // surfaces small enough to keep runs fast
  options.max_expanded = 20000;  // archives and instances too
  options.max_triangles = 1000;  // low enough that inputs reach the stop, and what follows it
  trisplit::RibReader reader(sink, "fuzz.rib", options,
                             [&](const std::string& line) { result.messages.push_back(line); });
  result.outcome = feed(reader, scene, way);
  result.text = sink.text;
  return result;
}

// The scene as a mesh format, whole or split: the bytes of the file.
std::string mesh(const std::string& scene, trisplit::Format format, Way way) {
  static std::FILE* file = std::tmpfile();
  if (file == nullptr || ftruncate(fileno(file), 0) != 0) std::abort();
  std::rewind(file);
  trisplit::FileSink sink(file);
  trisplit::MeshOptions mesh_options;
  mesh_options.version = "fuzz";
  mesh_options.point_values = true;  // as --parse writes them
  auto writer = trisplit::make_mesh_writer(format, sink, mesh_options);
  trisplit::RibOptions options;
  options.read_files = false;
  options.detail = 3;
  options.max_expanded = 20000;
  options.max_triangles = 1000;
  options.mesh = writer.get();
  options.up = trisplit::scene::Up::y;
  options.cameras_and_lights = true;
  trisplit::RibReader reader(sink, "fuzz.rib", options, [](const std::string&) {});
  feed(reader, scene, way);
  writer->finish();
  sink.flush();
  std::string bytes;
  std::rewind(file);
  char block[4096];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, file)) != 0;) bytes.append(block, n);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string scene(reinterpret_cast<const char*>(data), size);
  const Read whole = read(scene, Way::whole);
  const Read split = read(scene, Way::split);
  const Read lexed = read(scene, Way::lexed);
  if (whole.text != split.text || whole.messages != split.messages ||
      whole.outcome != split.outcome || lexed.text != split.text ||
      lexed.messages != split.messages || lexed.outcome != split.outcome) {
    std::abort();
  }
  // The scene as the mesh formats take it (objects, looks, instances, the
  // camera, lights, frames kept back) comes out the same for any split.
  for (const trisplit::Format format : {trisplit::Format::glb, trisplit::Format::obj}) {
    const std::string bytes = mesh(scene, format, Way::whole);
    if (bytes != mesh(scene, format, Way::split) || bytes != mesh(scene, format, Way::lexed)) {
      std::abort();
    }
  }
  return 0;
}
