// A plain, byte-at-a-time model of the translator: one read per byte, one
// decision per byte, nothing clever. It shares no code with the translator,
// which it checks in the tests and under the fuzzer.
#ifndef TRISPLIT_REFERENCE_HPP
#define TRISPLIT_REFERENCE_HPP

#include <string>

namespace reference {

struct Result {
  std::string text;         // the triangle lines
  bool unfinished = false;  // the scene ended inside a point list
};

Result translate(const std::string& scene);

}  // namespace reference

#endif
