// trisplit: converts a RIB scene into a list of triangles.
//
// The driver: checks the operands, opens both files, asks before an existing
// output is replaced, runs the translator and turns every failure into one
// line on stderr and exit status 1.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "console.hpp"
#include "translate.hpp"

namespace {

int fatal(const char* format, const char* name) {
  std::fputs("trisplit: fatal error: ", stderr);
  std::fprintf(stderr, format, name);
  std::fputc('\n', stderr);
  return 1;
}

bool name_exists(const char* name) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(name, ec);
  // When the name cannot even be looked at, ask rather than replace blindly.
  return !std::filesystem::status_known(status) || std::filesystem::exists(status);
}

bool same_file(const char* a, const char* b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("SYNTAX: trisplit <infile> <outfile> \n", stderr);
    return 1;
  }
  const char* const scene = argv[1];
  const char* const output = argv[2];

  std::FILE* fdInput = std::fopen(scene, "rb");
  if (fdInput == nullptr) return fatal("can't open '%s'", scene);

  if (name_exists(output)) {
    // Opening the output empties it: never let that happen to the scene.
    if (same_file(scene, output)) {
      std::fclose(fdInput);
      return fatal("'%s' is the scene file", output);
    }
    std::fputs("File exists. Overwrite? ", stdout);
    std::fflush(stdout);
    const int c = trisplit::read_key();
    if (c != 'y' && c != 'Y') {
      std::fclose(fdInput);
      return 1;
    }
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

  std::FILE* fdOutput = std::fopen(output, "wb");
  if (fdOutput == nullptr) {
    std::fclose(fdInput);
    return fatal("can't open '%s'", output);
  }

  trisplit::ByteSource source(fdInput);
  trisplit::FileSink sink(fdOutput);
  const trisplit::Outcome outcome = trisplit::translate_file(source, sink);
  std::fclose(fdInput);
  // A full disk often shows only when the last block is written at close.
  const bool closed = std::fclose(fdOutput) == 0;

  if (outcome == trisplit::Outcome::write_failed || !closed) {
    return fatal("can't write '%s'", output);
  }
  if (outcome == trisplit::Outcome::read_failed) return fatal("can't read '%s'", scene);
  if (outcome == trisplit::Outcome::unfinished_point_list) {
    return fatal("'%s' ends inside a point list", scene);
  }
  return 0;
}
