// What the mesh writers share: reading a label's colour and a point's
// numbers, numbering the points of a primitive, buffered output, and the
// bookkeeping of writers whose faces index shared points.
#ifndef TRISPLIT_WRITERS_COMMON_HPP
#define TRISPLIT_WRITERS_COMMON_HPP

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "writers/mesh.hpp"

namespace trisplit::mesh {

// A label's colour: each component clamped to 0..1, as a number, as a byte
// (times 255, rounded to nearest, halves up) and as OBJ text ("r g b", each
// the shortest text that reads back as the number).
struct Colour {
  double rgb[3] = {1, 1, 1};
  std::uint8_t bytes[3] = {255, 255, 255};
  std::string text = "1 1 1";
};

// The colour of a label: 'T', three fields split at '_', each a number once
// every 'o' is read as '.', then an optional line end. Any other label is
// white.
Colour colour_of_label(std::string_view label);

// The last label's colour: most triangles share their label with the one
// before.
class LabelCache {
 public:
  const Colour& get(std::string_view label) {
    if (label.size() != last_.size() ||
        std::memcmp(label.data(), last_.data(), label.size()) != 0) {
      last_.assign(label.data(), label.size());
      colour_ = colour_of_label(label);
    }
    return colour_;
  }

 private:
  std::string last_ = "T1_1_1\r\n";
  Colour colour_;
};

// A point text is three C numbers (an optional sign, digits with at most one
// '.' and at least one digit, then an optional exponent: e or E, an optional
// sign, digits), with blanks or tabs between them and optionally before and
// after; nothing else.
enum class PointStatus { ok, not_numbers, beyond };
const char* problem_text(PointStatus status);

// The length of the C number at the start of [p, end), or 0 when none starts
// there.
std::size_t number_length(const char* p, const char* end);

// The three blank-separated parts of a point text. `plain` when each is a
// number of digits, with a '-' first or not and one '.' after a digit or
// not, too short to lie beyond a float; `compact` when the text is just the
// parts with one ' ' between them.
struct Parts {
  std::string_view f[3];
  bool plain = false;
  bool compact = false;
};
// False when the text has not three parts.
bool split_parts(std::string_view text, Parts& parts);

// Splits a point text into its three number texts.
bool split_point(std::string_view text, std::string_view (&fields)[3]);

// The 32-bit float nearest to a number text (correctly rounded, subnormals
// kept; below half the smallest subnormal, zero of the same sign).
PointStatus read_number(std::string_view number, float& value);
bool read_float(std::string_view number, float& value);

// The three floats of a point text. A text with a part that is no number is
// not_numbers, whatever else it holds.
PointStatus read_point(std::string_view text, float (&xyz)[3]);

// A corner's point: its floats when the reader gave them, else its text's.
inline PointStatus read_xyz(const Corner& corner, float (&xyz)[3]) {
  if (corner.xyz == nullptr) return read_point(corner.text, xyz);
  std::memcpy(xyz, corner.xyz, sizeof xyz);
  return PointStatus::ok;
}

// A point text as OBJ writes it: the three numbers with one blank between
// them, a leading '+' dropped and a '0' put before a leading '.'. `out` is
// set to the text itself when it is that already, else to `room`, which has
// text.size() + 3 bytes; `size` to the length.
PointStatus obj_point(std::string_view text, const char*& out, std::size_t& size, char* room);

// Little-endian numbers, whatever the machine's byte order.
inline char* put_u32(char* q, std::uint32_t v) {
  q[0] = static_cast<char>(v & 0xFF);
  q[1] = static_cast<char>((v >> 8) & 0xFF);
  q[2] = static_cast<char>((v >> 16) & 0xFF);
  q[3] = static_cast<char>(v >> 24);
  return q + 4;
}
inline char* put_f32(char* q, float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return put_u32(q, bits);
}

// Output gathered in large blocks before it goes to a sink.
class Channel {
 public:
  static constexpr std::size_t kBlock = std::size_t{1} << 18;

  explicit Channel(OutputSink* sink = nullptr) : sink_(sink), buf_(kBlock + 256) {}
  void attach(OutputSink* sink) { sink_ = sink; }
  OutputSink* sink() const { return sink_; }

  // Room for `n` bytes, n at most 256; null once a write failed.
  char* room(std::size_t n) {
    if (len_ + n > kBlock && !flush()) return nullptr;
    return buf_.data() + len_;
  }
  void wrote(std::size_t n) { len_ += n; }
  bool put(const char* data, std::size_t n);
  bool flush();
  // Forgets what is buffered.
  void discard() { len_ = 0; }
  bool failed() const { return failed_; }

 private:
  OutputSink* sink_;
  std::vector<char> buf_;
  std::size_t len_ = 0;
  bool failed_ = false;
};

// The colour of a corner that carries its own (Corner::rgb), clamped to 0..1;
// with `text`, OBJ's text of it too (each the shortest text of its float).
Colour colour_of_rgb(const float* rgb, bool text);

// What must be the same for two uses of a point number to be one point: the
// colour (as the format writes it), the normal and the texture coordinates,
// bit for bit. Compared a word at a time: every lookup compares one.
struct PointKey {
  std::uint64_t w[6] = {0, 0, 0, 0, 0, 0};  // colour (3 doubles), normal and st (5 floats)

  void set_colour(int k, double v) { std::memcpy(&w[k], &v, 8); }
  void set_values(const float* normal, const float* st) {
    float f[6] = {0, 0, 0, 0, 0, 0};
    if (normal != nullptr) std::memcpy(f, normal, 12);
    if (st != nullptr) std::memcpy(f + 3, st, 8);
    std::memcpy(&w[3], f, 24);
  }
  bool operator==(const PointKey& o) const {
    return ((w[0] ^ o.w[0]) | (w[1] ^ o.w[1]) | (w[2] ^ o.w[2]) | (w[3] ^ o.w[3]) |
            (w[4] ^ o.w[4]) | (w[5] ^ o.w[5])) == 0;
  }
};

// Which output point stands for each point number of the present primitive,
// one for each key the number is used with. Each lookup costs the same
// whatever the primitive's size; starting a primitive costs nothing.
class PointMap {
 public:
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};

  void next_primitive() {
    extra_.clear();
    if (++generation_ == 0) {  // the stamps wrapped: none may look current
      for (Slot& s : slots_) s.generation = 0;
      generation_ = 1;
    }
  }
  std::uint64_t find(std::uint32_t id, const PointKey& key) const {
    if (id >= slots_.size() || slots_[id].generation != generation_) return kNone;
    const Slot* s = &slots_[id];
    for (;;) {
      if (s->key == key) return s->point;
      if (s->next == 0) return kNone;
      s = &extra_[s->next - 1];
    }
  }
  void add(std::uint32_t id, const PointKey& key, std::uint64_t point);
  void forget(std::uint32_t first, std::uint32_t count) {
    for (std::size_t id = first; id < slots_.size() && id < std::size_t{first} + count; ++id) {
      slots_[id].generation = 0;
    }
  }

 private:
  struct Slot {
    std::uint32_t generation = 0;
    std::uint32_t next = 0;  // 1 + index in extra_ of the same number's next key, or 0
    PointKey key;
    std::uint64_t point = 0;
  };
  std::vector<Slot> slots_;
  std::vector<Slot> extra_;
  std::uint32_t generation_ = 1;
};

// The points of the present primitive read so far, by point number, for the
// formats that write each triangle's own points: a point is read from its
// text once, however many faces it is a corner of.
class PointCache {
 public:
  void next_primitive() {
    if (++generation_ == 0) {  // the stamps wrapped: none may look current
      for (Known& k : known_) k.generation = 0;
      generation_ = 1;
    }
  }
  // Corner `corner`'s point, from the cache or read from its text.
  PointStatus read(const Corner& corner, float (&xyz)[3]) {
    if (corner.xyz != nullptr) {
      std::memcpy(xyz, corner.xyz, sizeof xyz);
      return PointStatus::ok;
    }
    const std::uint32_t id = corner.id;
    if (id < known_.size() && known_[id].generation == generation_) {
      std::memcpy(xyz, known_[id].xyz, sizeof xyz);
      return PointStatus::ok;
    }
    const PointStatus status = read_point(corner.text, xyz);
    if (status != PointStatus::ok) return status;
    if (id >= known_.size())
      known_.resize(std::max<std::size_t>(std::size_t{id} + 1, 2 * known_.size()));
    known_[id].generation = generation_;
    std::memcpy(known_[id].xyz, xyz, sizeof xyz);
    return status;
  }
  // Numbers given again for other points from now on (MeshWriter::forget).
  void forget(std::uint32_t first, std::uint32_t count) {
    for (std::size_t id = first; id < known_.size() && id < std::size_t{first} + count; ++id) {
      known_[id].generation = 0;
    }
  }

 private:
  struct Known {
    std::uint32_t generation = 0;
    float xyz[3] = {0, 0, 0};
  };
  std::vector<Known> known_;
  std::uint32_t generation_ = 1;
};

// A writer whose faces index the points of a primitive written once each
// (per colour, normal and texture coordinates). It numbers points and
// triangles and reports the triangles it leaves out; the format writes points
// and faces.
class SharedWriter : public MeshWriter {
 public:
  void primitive() override { map_.next_primitive(); }
  void forget(std::uint32_t first, std::uint32_t count) override { map_.forget(first, count); }
  void triangle(const Corner& a, const Corner& b, const Corner& c, std::string_view label) override;
  bool hold() override;
  bool drop() override;
  bool release() override;
  bool failed() const override { return failed_; }
  std::string reason() const override;

 protected:
  SharedWriter(FileSink& out, WriterProblems problems, bool eight_bit)
      : out_(out), problems_(std::move(problems)), eight_bit_(eight_bit) {}

  // Numbers of triangles handed over, for a format's own problems.
  std::uint64_t triangles() const { return triangles_; }
  // The corners of the triangle being written, for read(), fits() and
  // write_point(): their normals and texture coordinates.
  const Corner& corner(int slot) const { return *corners_[slot]; }

  // Reads corner `slot`'s point (slot 0 to 2) for write_point(); the status
  // says whether it can be written.
  virtual PointStatus read(const Corner& corner, int slot) = 0;
  // Whether `points` more points and one more face fit the format; when not,
  // the writer has failed (fail()).
  virtual bool fits(int points) {
    (void)points;
    return true;
  }
  virtual void write_point(int slot, const Colour& colour) = 0;
  virtual void write_face(std::uint64_t a, std::uint64_t b, std::uint64_t c) = 0;
  // The format's own parts of hold(), drop() and release(): its channels and
  // files.
  virtual bool hold_parts() = 0;
  virtual bool drop_parts() = 0;
  virtual bool release_parts() = 0;
  // Error numbers of the files written besides the output, for reason().
  virtual int other_error() const { return 0; }

  // Marks the writer failed; `why` replaces the system's reason when given.
  bool fail(const char* why = nullptr);
  bool check(bool ok) { return ok || fail(); }

  FileSink& out_;
  std::uint64_t points_ = 0;
  std::uint64_t faces_ = 0;

 private:
  WriterProblems problems_;
  bool eight_bit_;
  LabelCache labels_;
  PointMap map_;
  const Corner* corners_[3] = {nullptr, nullptr, nullptr};
  Colour own_[3];  // the colours of corners that carry their own
  std::uint64_t triangles_ = 0;
  struct Held {
    std::uint64_t points, faces, triangles;
  } held_{0, 0, 0};
  bool holding_ = false;
  bool failed_ = false;
  std::string why_;
};

// A SharedWriter for a binary format whose points and faces follow a head
// that counts them and keeps one size: the points go right after a place kept
// for the head when the output can be written at an offset (the head goes
// there at the end), else to a temporary file; the faces go to a temporary
// file; the end puts the head, the points and the faces in their order.
class HeadedWriter : public SharedWriter {
 public:
  bool finish() override;

 protected:
  HeadedWriter(FileSink& out, WriterProblems problems);
  // Keeps the head's place: the constructor of the format calls it once
  // head() can be called.
  void begin();
  // The head for the points and faces written so far.
  virtual std::string head() const = 0;

  PointStatus read(const Corner& corner, int slot) override { return read_xyz(corner, xyz_[slot]); }
  bool hold_parts() override;
  bool drop_parts() override;
  bool release_parts() override;
  int other_error() const override;

  float xyz_[3][3] = {};  // the points read()

 private:
  bool patch_;
  std::uint64_t base_ = 0;
  TempFile points_file_;
  TempFile faces_file_;

 protected:
  Channel points_out_;
  Channel faces_out_;
};

}  // namespace trisplit::mesh

#endif
