#include "writers/obj.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "numbers_out.hpp"
#include "writers/common.hpp"
#include "writers/materials.hpp"

namespace trisplit::mesh {

namespace {

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// `v` in decimal at q; returns the end. Two digits a step, written in place
// from the end its length gives: faces are most of an OBJ file's numbers.
char* decimal(char* q, std::uint64_t v) {
  static constexpr std::uint64_t kTens[20] = {1,
                                              10,
                                              100,
                                              1000,
                                              10000,
                                              100000,
                                              1000000,
                                              10000000,
                                              100000000,
                                              1000000000,
                                              10000000000,
                                              100000000000,
                                              1000000000000,
                                              10000000000000,
                                              100000000000000,
                                              1000000000000000,
                                              10000000000000000,
                                              100000000000000000,
                                              1000000000000000000,
                                              10000000000000000000u};
  // The digits: about log10 of 2 times the bits, then one more or not.
  const int bits = 64 - __builtin_clzll(v | 1);
  const int t = (bits * 1233) >> 12;
  const int n = t + (v >= kTens[t] ? 1 : 0);
  char* const end = q + (n == 0 ? 1 : n);
  char* p = end;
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
  return end;
}

// ` v` with six decimals, trailing zeros dropped (a unit normal's or a
// texture coordinate's: 5e-7 at most from the float); the float's shortest
// text where it is too large for that. Returns the end.
char* six_decimals(char* q, float v) {
  *q++ = ' ';
  const double d = v;
  const double a = d < 0 ? -d : d;
  if (!(a < 1e9)) return std::to_chars(q, q + 20, v).ptr;
  const auto n = static_cast<std::uint64_t>(static_cast<std::int64_t>(a * 1e6 + 0.5));
  if (n == 0) {
    *q++ = '0';
    return q;
  }
  if (d < 0) *q++ = '-';
  const std::uint64_t whole = n / 1000000;
  const auto frac = static_cast<std::uint32_t>(n % 1000000);
  q = whole < 10 ? (*q = static_cast<char>('0' + whole), q + 1) : decimal(q, whole);
  if (frac == 0) return q;
  // The six digits in one word, the first in its lowest byte; the last
  // digit other than 0 is its highest byte that is not '0'.
  char digits[8] = {'.', 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(digits + 1, kPairs + 2 * (frac / 10000), 2);
  std::memcpy(digits + 3, kPairs + 2 * (frac / 100 % 100), 2);
  std::memcpy(digits + 5, kPairs + 2 * (frac % 100), 2);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::uint64_t word;
  std::memcpy(&word, digits, 8);
  const std::uint64_t past = (word - 0x0030303030303000u) & 0x00FFFFFFFFFFFF00u;
  const int last = (63 - __builtin_clzll(past)) / 8;  // the byte of the last digit kept
#else
  int last = 6;
  while (digits[last] == '0') --last;
#endif
  std::memcpy(q, digits, 8);
  return q + last + 1;
}

// A name on a line of its own: line ends and other control bytes would end
// it or cut it.
std::string one_line(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  }
  return out;
}

class ObjWriter final : public SharedWriter {
 public:
  ObjWriter(FileSink& out, MeshOptions options)
      : SharedWriter(out, std::move(options.problems), false),
        channel_(&out),
        root_(one_line(options.root)),
        materials_out_(options.materials),
        objects_told_(options.objects),
        values_(options.point_values) {
    std::string first = "# written by trisplit " + options.version + "\n";
    if (materials_out_ != nullptr) first += "mtllib " + one_line(options.materials_name) + "\n";
    channel_.put(first.data(), first.size());
  }

  void begin_object(std::string_view name) override {
    open_.push_back({++objects_, one_line(name)});
    pending_ = true;
  }
  void end_object() override {
    if (!open_.empty()) open_.pop_back();
    pending_ = true;
  }
  void look(const scene::Look& look) override {
    look_ = look;
    pending_ = true;
  }
  void primitive() override {
    SharedWriter::primitive();
    pending_ = true;
    counted_ = false;
  }
  bool wants_values() const override { return values_; }

  bool finish() override {
    if (failed()) return false;
    if (!check(channel_.flush() && out_.flush())) return false;
    return materials_out_ == nullptr || write_materials();
  }

 private:
  PointStatus read(const Corner& corner, int slot) override {
    std::string_view text = corner.text;
    std::string& room = rooms_[slot];
    if (text.empty() && corner.xyz != nullptr) {
      // A computed point: the shortest texts of its floats, which need no
      // reading back.
      if (room.size() < 3 * 24) room.resize(3 * 24);
      char* q = room.data();
      for (int k = 0; k < 3; ++k) {
        if (k != 0) *q++ = ' ';
        q += float_text(corner.xyz[k] + 0.0f, q);
      }
      texts_[slot] = room.data();
      sizes_[slot] = static_cast<std::size_t>(q - room.data());
      return PointStatus::ok;
    }
    if (room.size() < text.size() + 3) room.resize(text.size() + 3);
    return obj_point(text, texts_[slot], sizes_[slot], room.data());
  }

  // Before a primitive's first face: the object and the material it is in,
  // when they are new.
  bool fits(int points) override {
    (void)points;
    if (!counted_) {
      // Each point of a primitive writes one `vn` and one `vt` line when the
      // primitive's points carry them: a face's corners find theirs by its
      // point's number.
      counted_ = true;
      normals_ = corner(0).normal != nullptr;
      st_ = corner(0).st != nullptr;
      normal_base_ = points_ - normal_lines_;
      st_base_ = points_ - st_lines_;
    }
    if (pending_) {
      pending_ = false;
      const std::uint64_t object = open_.empty() ? 0 : open_.back().id;
      std::string lines;
      if (objects_told_ && (object != object_written_ || !started_)) {
        lines = "o " + (open_.empty() ? root_ : open_.back().name) + "\n";
        object_written_ = object;
        material_written_ = kNoMaterial;
        started_ = true;
      }
      if (materials_out_ != nullptr) {
        bool at_points = false;
        const std::uint32_t material = materials_.find(look_, at_points);
        if (material != material_written_) {
          lines += "usemtl " + one_line(materials_.name(material)) + "\n";
          material_written_ = material;
        }
      }
      if (!lines.empty() && !check(channel_.put(lines.data(), lines.size()))) return false;
    }
    return true;
  }

  void write_point(int slot, const Colour& colour) override {
    if (normals_ || st_) write_values(corner(slot));
    const std::size_t n = sizes_[slot];
    const std::size_t total = 2 + n + 1 + colour.text.size() + 1;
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

  // `vn` and `vt` lines for a point (before its `v` line): OBJ puts (0, 0)
  // at the image's bottom left, so t is turned over.
  void write_values(const Corner& k) {
    static constexpr float kUp[3] = {0, 0, 1};
    static constexpr float kZero[2] = {0, 0};
    char* const line = channel_.room(5 * 22 + 8);
    if (line == nullptr) {
      fail();
      return;
    }
    char* q = line;
    const auto number = [&q](float v) { q = six_decimals(q, v); };
    if (normals_) {
      const float* n = k.normal != nullptr ? k.normal : kUp;
      *q++ = 'v';
      *q++ = 'n';
      for (int d = 0; d < 3; ++d) number(n[d]);
      *q++ = '\n';
      ++normal_lines_;
    }
    if (st_) {
      const float* st = k.st != nullptr ? k.st : kZero;
      *q++ = 'v';
      *q++ = 't';
      number(st[0]);
      number(1 - st[1]);
      *q++ = '\n';
      ++st_lines_;
    }
    channel_.wrote(static_cast<std::size_t>(q - line));
  }

  void write_face(std::uint64_t a, std::uint64_t b, std::uint64_t c) override {
    char* const start = channel_.room(3 * 63 + 3);
    if (start == nullptr) {
      fail();
      return;
    }
    char* q = start;
    *q++ = 'f';
    for (const std::uint64_t i : {a, b, c}) {
      *q++ = ' ';
      char* const v = q;
      q = decimal(q, i + 1);
      if (!normals_ && !st_) continue;
      const auto size = static_cast<std::size_t>(q - v);
      // Where every point has its lines, the three numbers are one.
      const auto index = [&](std::uint64_t base) {
        if (base == 0) {
          // 24 bytes, of which the number's: the line's room has that to spare.
          std::memmove(q, v, 24);
          q += size;
        } else {
          q = decimal(q, i - base + 1);
        }
      };
      *q++ = '/';
      if (st_) index(st_base_);
      if (normals_) {
        *q++ = '/';
        index(normal_base_);
      }
    }
    *q++ = '\n';
    channel_.wrote(static_cast<std::size_t>(q - start));
  }

  bool hold_parts() override {
    held_ = {open_,    objects_,          object_written_, material_written_,
             started_, materials_.size(), normal_lines_,   st_lines_};
    return channel_.flush() && out_.hold();
  }
  bool drop_parts() override {
    channel_.discard();
    open_ = held_.open;
    objects_ = held_.objects;
    object_written_ = held_.object_written;
    material_written_ = held_.material_written;
    started_ = held_.started;
    materials_.truncate(held_.materials);
    normal_lines_ = held_.normal_lines;
    st_lines_ = held_.st_lines;
    pending_ = true;
    counted_ = false;
    return out_.drop();
  }
  bool release_parts() override { return channel_.flush() && out_.release(); }
  int other_error() const override {
    return materials_out_ != nullptr ? materials_out_->error() : 0;
  }

  // The materials file: each material's colour, opacity and shininess.
  bool write_materials() {
    std::string text = "# written by trisplit with the OBJ file beside it\n";
    char number[32];
    const auto put = [&](double v) {
      v = v < 0 ? 0 : v > 1 ? 1 : v;
      text += ' ';
      text.append(number, std::to_chars(number, number + sizeof number, v).ptr);
    };
    for (std::size_t k = 0; k < materials_.size(); ++k) {
      const scene::Look& look = materials_.look(k);
      text += "\nnewmtl " + one_line(materials_.name(k)) + "\nKd";
      for (const double c : look.colour) put(c);
      text += "\nd";
      put(look.alpha);
      const double gloss = 1 - (look.roughness < 0 ? 0 : look.roughness > 1 ? 1 : look.roughness);
      text += "\nNs ";
      text.append(number, std::to_chars(number, number + sizeof number, 1000 * gloss * gloss).ptr);
      if (look.emission[0] != 0 || look.emission[1] != 0 || look.emission[2] != 0) {
        text += "\nKe";
        for (const double c : look.emission) put(c);
      }
      text += '\n';
    }
    return check(materials_out_->put(text.data(), text.size()) && materials_out_->flush());
  }

  static constexpr std::uint32_t kNoMaterial = ~std::uint32_t{0};
  struct Open {
    std::uint64_t id;
    std::string name;
  };

  Channel channel_;
  std::string rooms_[3];
  const char* texts_[3] = {nullptr, nullptr, nullptr};
  std::size_t sizes_[3] = {0, 0, 0};
  std::string root_;
  FileSink* materials_out_;
  bool objects_told_;
  bool values_;
  Materials materials_;
  scene::Look look_;
  bool pending_ = true;
  std::vector<Open> open_;
  std::uint64_t objects_ = 0;
  std::uint64_t object_written_ = 0;
  std::uint32_t material_written_ = kNoMaterial;
  bool started_ = false;  // an `o` line was written
  // `vn` and `vt` lines written, whether the present primitive's points
  // have them, and the number of its points less the number of their lines.
  std::uint64_t normal_lines_ = 0;
  std::uint64_t st_lines_ = 0;
  bool counted_ = false;
  bool normals_ = false;
  bool st_ = false;
  std::uint64_t normal_base_ = 0;
  std::uint64_t st_base_ = 0;
  struct Held {
    std::vector<Open> open;
    std::uint64_t objects = 0;
    std::uint64_t object_written = 0;
    std::uint32_t material_written = kNoMaterial;
    bool started = false;
    std::size_t materials = 0;
    std::uint64_t normal_lines = 0;
    std::uint64_t st_lines = 0;
  } held_;
};

}  // namespace

std::unique_ptr<MeshWriter> make_obj_writer(FileSink& out, MeshOptions options) {
  return std::make_unique<ObjWriter>(out, std::move(options));
}

}  // namespace trisplit::mesh
