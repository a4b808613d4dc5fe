// The RIB reader: reads the RIB language itself, whatever the layout, and
// writes the same triangle lines as the default reader.
#ifndef TRISPLIT_RIB_READER_HPP
#define TRISPLIT_RIB_READER_HPP

#include <cstdio>
#include <string>

#include "source.hpp"
#include "translate.hpp"
#include "writer.hpp"

namespace trisplit {

struct RibOptions {
  int detail = 16;  // grid sizes of surfaces
};

// Reads the scene named `name` from `in` and writes its triangles to `out`.
// Problems and the closing note go to `diag` as they are found.
Outcome translate_rib(ByteSource& in, const std::string& name, FileSink& out,
                      const RibOptions& options, std::FILE* diag);

}  // namespace trisplit

#endif
