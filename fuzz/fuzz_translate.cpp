// Drives the translator from memory. For every input: no sanitizer report,
// the same output (and the same first place not in the layout) whether the
// scene comes whole or in blocks cut where the input itself says, and the
// same output as the byte-at-a-time model.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "reference.hpp"
#include "translate.hpp"

namespace {

struct Translated {
  std::string text;
  trisplit::Outcome outcome;
  trisplit::LayoutFault fault;
};

bool same(const trisplit::LayoutFault& a, const trisplit::LayoutFault& b) {
  return a.kind == b.kind && a.line == b.line && a.numbers == b.numbers &&
         a.only_numbers == b.only_numbers;
}

// Block lengths are taken from the scene's own bytes, so the fuzzer steers
// where the cuts fall; `whole` feeds it in one block.
Translated translate(const std::string& scene, bool whole) {
  trisplit::StringSink sink;
  trisplit::Translator translator(sink);
  std::size_t at = 0;
  std::size_t k = 0;
  while (at < scene.size()) {
    std::size_t n = scene.size() - at;
    if (!whole) {
      n = std::min<std::size_t>(n, static_cast<unsigned char>(scene[k++ % scene.size()]) % 13 + 1);
    }
    // Each block in a buffer of its own, so that a read past its end is a
    // sanitizer report, not a look at the next block's bytes.
    const std::vector<char> block(scene.begin() + static_cast<std::ptrdiff_t>(at),
                                  scene.begin() + static_cast<std::ptrdiff_t>(at + n));
    translator.feed(block.data(), n);
    at += n;
  }
  const trisplit::Outcome outcome = translator.finish();
  return {sink.text, outcome, translator.fault()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string scene(reinterpret_cast<const char*>(data), size);
  const Translated whole = translate(scene, true);
  const Translated split = translate(scene, false);
  const reference::Result model = reference::translate(scene);
  if (split.text != whole.text || split.outcome != whole.outcome) std::abort();
  if (!same(split.fault, whole.fault)) std::abort();
  if (whole.text != model.text) std::abort();
  const auto expected =
      model.unfinished ? trisplit::Outcome::unfinished_point_list : trisplit::Outcome::done;
  if (whole.outcome != expected) std::abort();
  return 0;
}
