/*
 * Writes each point and face as a line of text through one Channel, in the order they come. read()
 * checks a corner's text and notes where its output form lies, write_point() copies that form
 * instead of formatting floats again, and write_face() refers to points by number. Since the
 * Channel buffers ahead of the FileSink, hold, drop and release must settle the buffer before they
 * touch the sink.
 */
#include "writers/obj.hpp"

#include <charconv>

#include "writers/common.hpp"

namespace trisplit::mesh {

namespace {

// `v` in decimal at q; returns the end. Two digits a step: faces are most of
// an OBJ file's numbers.
char* decimal(char* q, std::uint64_t v) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  // The largest 64-bit number has 20 digits.
  char text[20];
  char* p = text + sizeof text;
  // Digits are filled in from the right: 12345 gives "45", then "23", and the 1 left over is
  // written below as a single digit.
  while (v >= 100) {
    const std::size_t k = 2 * static_cast<std::size_t>(v % 100);
    v /= 100;
    *--p = kPairs[k + 1];
    *--p = kPairs[k];
  }
  if (v >= 10) {
    const std::size_t k = 2 * static_cast<std::size_t>(v);
    *--p = kPairs[k + 1];
    *--p = kPairs[k];
  } else {
    *--p = static_cast<char>('0' + v);
  }
  const auto n = static_cast<std::size_t>(text + sizeof text - p);
  std::memcpy(q, p, n);
  return q + n;
}

class ObjWriter final : public SharedWriter {
 public:
  ObjWriter(FileSink& out, WriterProblems problems, std::string_view version)
      : SharedWriter(out, std::move(problems), false), channel_(&out) {
    const std::string first = "# written by trisplit " + std::string(version) + "\n";
    channel_.put(first.data(), first.size());
  }

  bool finish() override {
    if (failed()) return false;
    return check(channel_.flush() && out_.flush());
  }

 private:
  PointStatus read(std::string_view text, int slot) override {
    std::string& room = rooms_[slot];
    // The room only grows, so after the first few points a slot seldom allocates.
    if (room.size() < text.size() + 3) room.resize(text.size() + 3);
    // texts_[slot] is a bare pointer: what it points to must stay unchanged until write_point()
    // has copied it.
    return obj_point(text, texts_[slot], sizes_[slot], room.data());
  }

  void write_point(int slot, const Colour& colour) override {
    const std::size_t n = sizes_[slot];
    const std::size_t total = 2 + n + 1 + colour.text.size() + 1;
    // Usual lines are built in place in the channel's buffer. Longer ones go out piece by piece,
    // so a long point text or label needs no large room().
    if (total <= 256) {
      char* q = channel_.room(total);
      if (q == nullptr) {
        fail();
        return;
      }
      *q++ = 'v';
      *q++ = ' ';
      std::memcpy(q, texts_[slot], n);
      q += n;
      *q++ = ' ';
      std::memcpy(q, colour.text.data(), colour.text.size());
      q[colour.text.size()] = '\n';
      channel_.wrote(total);
      return;
    }
    check(channel_.put("v ", 2) && channel_.put(texts_[slot], n) && channel_.put(" ", 1) &&
          channel_.put(colour.text.data(), colour.text.size()) && channel_.put("\n", 1));
  }

  void write_face(std::uint64_t a, std::uint64_t b, std::uint64_t c) override {
    // Three times a blank and up to 20 digits, then the 'f' and the line end: 65 bytes at most.
    char* const start = channel_.room(3 * 21 + 3);
    if (start == nullptr) {
      fail();
      return;
    }
    char* q = start;
    *q++ = 'f';
    for (const std::uint64_t i : {a, b, c}) {
      *q++ = ' ';
      q = decimal(q, i + 1);
    }
    *q++ = '\n';
    channel_.wrote(static_cast<std::size_t>(q - start));
  }

  // Flushing first puts all bytes written so far before the held point. What the channel holds at
  // a later drop is then newer than that point.
  bool hold_parts() override { return channel_.flush() && out_.hold(); }
  bool drop_parts() override {
    // Without this, buffered lines of the dropped frame would still reach the file after the sink
    // went back.
    channel_.discard();
    return out_.drop();
  }
  bool release_parts() override { return channel_.flush() && out_.release(); }

  Channel channel_;
  std::string rooms_[3];
  const char* texts_[3] = {nullptr, nullptr, nullptr};
  std::size_t sizes_[3] = {0, 0, 0};
};

}  // namespace

std::unique_ptr<MeshWriter> make_obj_writer(FileSink& out, WriterProblems problems,
                                            std::string_view version) {
  return std::make_unique<ObjWriter>(out, std::move(problems), version);
}

}  // namespace trisplit::mesh
