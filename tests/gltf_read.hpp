// Reads back the binary glTF files the tests write: a small JSON reader, the
// GLB chunks, and the scene's triangles in world space, each with its
// node's name, its material and its corners' colours.
#ifndef TRISPLIT_TESTS_GLTF_READ_HPP
#define TRISPLIT_TESTS_GLTF_READ_HPP

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace gltf_read {

// One JSON value. `kind` says which of the other fields holds the content; the rest keep their
// defaults. A fresh Value is already null.
struct Value {
  enum class Kind { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<Value> items;
  // An object's members in file order. A repeated key is kept each time it occurs, and `get` then
  // finds the first.
  std::vector<std::pair<std::string, Value>> members;

  // Gives nullptr for an absent key, and also when this value is not an object, since `members` is
  // then empty. The pointer leads into this Value and lasts only as long as it does.
  const Value* get(const std::string& key) const {
    for (const auto& m : members) {
      if (m.first == key) return &m.second;
    }
    return nullptr;
  }
  // A missing key and a value of another kind both give `otherwise`, so an absent byteOffset reads
  // as 0.
  double num(const std::string& key, double otherwise = 0) const {
    const Value* v = get(key);
    return v != nullptr && v->kind == Kind::number ? v->number : otherwise;
  }
  std::string str(const std::string& key) const {
    const Value* v = get(key);
    return v != nullptr && v->kind == Kind::string ? v->string : std::string();
  }
  std::size_t size() const { return items.size(); }
  // Unchecked: `k` must be below `size()`, and only arrays have items.
  const Value& operator[](std::size_t k) const { return items[k]; }
};

// Recursive descent over the text with one shared cursor, `at_`. Each method moves it past what it
// accepts. After a false result the output may be half filled and must not be used.
class Parser {
 public:
  explicit Parser(const std::string& text) : s_(text) {}
  bool parse(Value& out) {
    if (!value(out)) return false;
    // Blanks may follow the top value, but anything else fails: `{} x` is refused.
    blanks();
    return at_ == s_.size();
  }

 private:
  void blanks() {
    while (at_ < s_.size() &&
           (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\r' || s_[at_] == '\t')) {
      ++at_;
    }
  }
  bool literal(const char* word) {
    const std::size_t n = std::strlen(word);
    // A remainder shorter than the word compares unequal, so no bounds check is needed. The cursor
    // stays put on a mismatch, which lets `value` try the next word.
    if (s_.compare(at_, n, word) != 0) return false;
    at_ += n;
    return true;
  }
  // Reads a string from its opening quote to just past its closing one. It appends to `out`, so
  // callers pass an empty string.
  bool text(std::string& out) {
    if (at_ >= s_.size() || s_[at_] != '"') return false;
    ++at_;
    while (at_ < s_.size() && s_[at_] != '"') {
      const char c = s_[at_++];
      if (static_cast<unsigned char>(c) < 0x20) return false;  // JSON escapes control bytes
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= s_.size()) return false;
      const char e = s_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u': {
          if (at_ + 4 > s_.size()) return false;
          const unsigned long v = std::stoul(s_.substr(at_, 4), nullptr, 16);
          at_ += 4;
          // Writes the code as one to three UTF-8 bytes. For 00E9, v is 233: the first byte is C0
          // | 3 = C3, the second 80 | 29 = A9.
          if (v < 0x80) {
            out += static_cast<char>(v);
          } else if (v < 0x800) {
            out += static_cast<char>(0xC0 | (v >> 6));
            out += static_cast<char>(0x80 | (v & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | (v >> 12));
            out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (v & 0x3F));
          }
          break;
        }
        default:
          return false;
      }
    }
    if (at_ >= s_.size()) return false;
    ++at_;
    return true;
  }
  // Picks the kind by the first character after blanks and recurses for nested values. `out` must
  // be fresh, because items, members and text are appended to it.
  bool value(Value& out) {
    blanks();
    if (at_ >= s_.size()) return false;
    const char c = s_[at_];
    if (c == '{') {
      out.kind = Value::Kind::object;
      ++at_;
      blanks();
      // The empty object is settled here because the loop demands a key on every pass, also after
      // a comma; `{"a":1,}` therefore fails.
      if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
      for (;;) {
        blanks();
        std::string key;
        if (!text(key)) return false;
        blanks();
        if (at_ >= s_.size() || s_[at_++] != ':') return false;
        Value v;
        if (!value(v)) return false;
        out.members.emplace_back(std::move(key), std::move(v));
        blanks();
        if (at_ >= s_.size()) return false;
        if (s_[at_] == ',') {
          ++at_;
          continue;
        }
        return s_[at_++] == '}';
      }
    }
    if (c == '[') {
      out.kind = Value::Kind::array;
      ++at_;
      blanks();
      if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
      for (;;) {
        Value v;
        if (!value(v)) return false;
        out.items.push_back(std::move(v));
        blanks();
        if (at_ >= s_.size()) return false;
        if (s_[at_] == ',') {
          ++at_;
          continue;
        }
        return s_[at_++] == ']';
      }
    }
    if (c == '"') {
      out.kind = Value::Kind::string;
      return text(out.string);
    }
    if (literal("true")) {
      out.kind = Value::Kind::boolean;
      out.boolean = true;
      return true;
    }
    if (literal("false")) {
      out.kind = Value::Kind::boolean;
      return true;
    }
    if (literal("null")) return true;
    // strtod stops at the first character it cannot use, so an unmoved `end` means there was no
    // number. The finite test turns away overflow such as 1e999, and the words for infinity and
    // NaN that strtod takes but JSON does not have.
    char* end = nullptr;
    out.number = std::strtod(s_.c_str() + at_, &end);
    if (end == s_.c_str() + at_ || !std::isfinite(out.number)) return false;
    out.kind = Value::Kind::number;
    at_ = static_cast<std::size_t>(end - s_.c_str());
    return true;
  }

  // A reference, not a copy: the text must outlive the parser.
  const std::string& s_;
  std::size_t at_ = 0;
};

// Reads four little-endian bytes, highest first, whatever the host's byte order: 02 00 00 00 gives
// 2. The cast keeps bytes above 7F from being sign-extended. The caller must make sure that four
// bytes exist at `at`.
inline std::uint32_t u32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(b[at + std::size_t(k)]);
  return v;
}
inline float f32(const std::string& b, std::size_t at) {
  const std::uint32_t v = u32(b, at);
  float f;
  // Copying the bits avoids reading one type through a pointer to another.
  std::memcpy(&f, &v, 4);
  return f;
}

// A file taken apart. An empty `error` means the reading succeeded; otherwise the other fields may
// be partly filled.
struct Glb {
  Value json;
  std::string json_text;
  std::string bin;
  std::string error;
};

inline Glb read(const std::string& bytes) {
  Glb g;
  // The size test comes first because `u32` does not check its range. The twenty bytes are the
  // 12-byte file header and the JSON chunk's length and type, so the JSON starts at 20.
  if (bytes.size() < 20 || bytes.compare(0, 4, "glTF") != 0 || u32(bytes, 4) != 2 ||
      u32(bytes, 8) != bytes.size() || bytes.compare(16, 4, "JSON") != 0) {
    g.error = "header";
    return g;
  }
  const std::size_t json_size = u32(bytes, 12);
  if (json_size % 4 != 0 || 20 + json_size > bytes.size()) {
    g.error = "JSON chunk";
    return g;
  }
  g.json_text = bytes.substr(20, json_size);
  if (!Parser(g.json_text).parse(g.json)) {
    g.error = "JSON";
    return g;
  }
  const std::size_t at = 20 + json_size;
  // The binary chunk is optional; without it `bin` stays empty.
  if (at == bytes.size()) return g;
  // The tag's length is given as 4 so that its closing zero byte is compared too. The chunk must
  // end exactly where the file does. With 100 bytes of JSON its header is at 120 and its data at
  // 128.
  if (at + 8 > bytes.size() || bytes.compare(at + 4, 4, std::string("BIN\0", 4)) != 0 ||
      at + 8 + u32(bytes, at) != bytes.size()) {
    g.error = "BIN chunk";
    return g;
  }
  g.bin = bytes.substr(at + 8);
  return g;
}

// A .gltf file: its JSON, its one buffer decoded from its data: URI.
inline Glb read_gltf(const std::string& text) {
  Glb g;
  g.json_text = text;
  if (!Parser(text).parse(g.json)) {
    g.error = "JSON";
    return g;
  }
  const Value* buffers = g.json.get("buffers");
  // A file without buffers is no error; `bin` stays empty.
  if (buffers == nullptr) return g;
  const std::string uri = (*buffers)[0].str("uri");
  const std::string head = "data:application/octet-stream;base64,";
  if (uri.compare(0, head.size(), head) != 0) {
    g.error = "buffer uri";
    return g;
  }
  static const std::string kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // `bits` gathers six bits a digit and `n` counts those not yet written out. For "TW", the digits
  // 19 and 22 make 1238 with n = 12; a byte is due, n drops to 4, and 1238 >> 4 = 77 is "M". Bits
  // already written stay above and are masked off. Those left at the padding are dropped.
  std::uint32_t bits = 0;
  int n = 0;
  for (std::size_t k = head.size(); k < uri.size() && uri[k] != '='; ++k) {
    const std::size_t v = kDigits.find(uri[k]);
    if (v == std::string::npos) {
      g.error = "base64";
      return g;
    }
    bits = (bits << 6) | std::uint32_t(v);
    n += 6;
    if (n >= 8) {
      n -= 8;
      g.bin += static_cast<char>((bits >> n) & 0xFF);
    }
  }
  if (double(g.bin.size()) != (*buffers)[0].num("byteLength")) g.error = "byteLength";
  return g;
}

// One triangle of the scene, in world space.
struct Triangle {
  std::array<std::array<float, 3>, 3> p;
  std::array<std::array<int, 3>, 3> rgb;  // each corner's colour, as bytes
  // Each corner's NORMAL (placed by the nodes' matrices) and TEXCOORD_0,
  // where the primitive has them.
  bool has_normals = false;
  std::array<std::array<double, 3>, 3> n{};
  bool has_st = false;
  std::array<std::array<double, 2>, 3> st{};
  std::string node;  // the node it is in
  // Index into the file's materials, or -1 when the primitive names none.
  int material = -1;
  bool double_sided = true;
};

// The result of `triangles`. When `error` is set, the list may be incomplete.
struct Scene {
  std::vector<Triangle> triangles;
  std::size_t points = 0;  // of every primitive written, each once
  std::string error;
};

// The elements of accessor `a` as floats (normalized bytes become 0 to 1).
inline std::vector<std::vector<double>> elements(const Glb& g, std::size_t a, std::string& error) {
  std::vector<std::vector<double>> out;
  // `a` must be a valid accessor index, and both arrays must exist; neither is checked here.
  const Value& acc = (*g.json.get("accessors"))[a];
  const Value& view = (*g.json.get("bufferViews"))[std::size_t(acc.num("bufferView"))];
  const std::string type = acc.str("type");
  const std::size_t comps = type == "VEC3" ? 3 : type == "VEC4" ? 4 : type == "VEC2" ? 2 : 1;
  const int ct = int(acc.num("componentType"));
  const std::size_t csize = ct == 5126 || ct == 5125 ? 4 : ct == 5123 ? 2 : 1;
  // Without a byteStride the elements are packed tightly: 12 bytes for a VEC3 of floats.
  const std::size_t stride = std::size_t(view.num("byteStride", double(comps * csize)));
  // Both offsets add up. With the view at 100, the accessor at 12 and a stride of 24, element 2
  // starts at 160.
  const std::size_t base = std::size_t(view.num("byteOffset") + acc.num("byteOffset"));
  const std::size_t count = std::size_t(acc.num("count"));
  const std::size_t length = std::size_t(view.num("byteLength"));
  // The last element needs only its own bytes, not a full stride: ten 12-byte elements at stride
  // 24 take 24 * 9 + 12 = 228. Zero is tested first because `count - 1` would wrap around.
  if (count == 0 ||
      acc.num("byteOffset") + double(stride * (count - 1) + comps * csize) > double(length) ||
      view.num("byteOffset") + double(length) > double(g.bin.size())) {
    error = "accessor beyond its view";
    return out;
  }
  for (std::size_t k = 0; k < count; ++k) {
    std::vector<double> e;
    for (std::size_t c = 0; c < comps; ++c) {
      const std::size_t at = base + k * stride + c * csize;
      if (ct == 5126) {
        e.push_back(f32(g.bin, at));
      } else if (ct == 5125) {
        e.push_back(u32(g.bin, at));
      } else if (ct == 5121) {
        const double v = static_cast<unsigned char>(g.bin[at]);
        e.push_back(acc.get("normalized") != nullptr ? v / 255 : v);
      } else {
        // The loop carries on and leaves this element short, so callers must look at `error`
        // before they index the result.
        error = "component type";
      }
    }
    out.push_back(e);
  }
  return out;
}

// Applies a node's column-major matrix to a point.
inline std::array<float, 3> apply(const std::array<double, 16>& m, const std::array<float, 3>& p) {
  // No matrix leaves the points as they are, -0 included.
  const std::array<double, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // The sums below add zero terms, which would turn -0 into +0.
  if (m == identity) return p;
  std::array<float, 3> out{};
  for (int r = 0; r < 3; ++r) {
    // Columns start at 0, 4 and 8, and the translation at 12. The bottom row is not used, so the
    // matrix must be affine. The sum is made in double and rounded to float once.
    out[std::size_t(r)] =
        static_cast<float>(m[std::size_t(r)] * p[0] + m[std::size_t(4 + r)] * p[1] +
                           m[std::size_t(8 + r)] * p[2] + m[std::size_t(12 + r)]);
  }
  return out;
}

// The product a * b, column-major, with row r of column c at c * 4 + r. Applied to a point, `b`
// acts first and then `a`.
inline std::array<double, 16> times(const std::array<double, 16>& a,
                                    const std::array<double, 16>& b) {
  std::array<double, 16> c{};
  for (int col = 0; col < 4; ++col) {
    for (int row = 0; row < 4; ++row) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a[std::size_t(k * 4 + row)] * b[std::size_t(col * 4 + k)];
      c[std::size_t(col * 4 + row)] = s;
    }
  }
  return c;
}

// Determinant of the linear part; the translation plays no role. It is negative when the matrix
// mirrors.
inline double determinant3(const std::array<double, 16>& m) {
  return m[0] * (m[5] * m[10] - m[9] * m[6]) - m[4] * (m[1] * m[10] - m[9] * m[2]) +
         m[8] * (m[1] * m[6] - m[5] * m[2]);
}

// Every triangle of the scene's nodes, in node order, placed by the nodes'
// matrices; a node whose matrix mirrors has its corners turned back, as
// glTF readers draw it, so that the right-hand rule gives each outside.
inline Scene triangles(const Glb& g) {
  Scene s;
  s.error = g.error;
  if (!s.error.empty()) return s;
  const Value* nodes = g.json.get("nodes");
  const Value* meshes = g.json.get("meshes");
  const Value* materials = g.json.get("materials");
  const Value* scenes = g.json.get("scenes");
  if (scenes == nullptr || scenes->size() != 1) {
    s.error = "scenes";
    return s;
  }
  std::map<std::size_t, bool> counted;  // accessors whose points were counted
  const std::array<double, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Holds what the recursion shares. Its references are to locals of `triangles`, so it must not
  // outlive that call.
  struct Walker {
    const Glb& g;
    Scene& s;
    const Value* nodes;
    const Value* meshes;
    const Value* materials;
    std::map<std::size_t, bool>& counted;
    // Goes depth first, a node's own mesh before its children. `parent` is the product of all the
    // matrices above. The nodes must form a tree, as glTF demands, or the recursion would not end.
    void walk(std::size_t n, const std::array<double, 16>& parent) {
      const Value& node = (*nodes)[n];
      std::array<double, 16> m = parent;
      if (const Value* mat = node.get("matrix")) {
        std::array<double, 16> local{};
        for (std::size_t k = 0; k < 16; ++k) local[k] = (*mat)[k].number;
        // The parent stands on the left, so points pass through the node's own matrix first.
        m = times(parent, local);
      }
      if (const Value* mesh = node.get("mesh")) {
        const Value& prims = *(*meshes)[std::size_t(mesh->number)].get("primitives");
        for (std::size_t p = 0; p < prims.size(); ++p) primitive(prims[p], node.str("name"), m);
      }
      if (const Value* children = node.get("children")) {
        for (const Value& c : children->items) walk(std::size_t(c.number), m);
      }
    }
    void primitive(const Value& prim, const std::string& name, const std::array<double, 16>& m) {
      const Value& attrs = *prim.get("attributes");
      const auto pos_at = std::size_t(attrs.num("POSITION"));
      const auto pos = elements(g, pos_at, s.error);
      std::vector<std::vector<double>> col;
      if (attrs.get("COLOR_0") != nullptr)
        col = elements(g, std::size_t(attrs.num("COLOR_0")), s.error);
      std::vector<std::vector<double>> normals;
      if (attrs.get("NORMAL") != nullptr) {
        normals = elements(g, std::size_t(attrs.num("NORMAL")), s.error);
        if (normals.size() != pos.size()) s.error = "normals and points differ in count";
      }
      std::vector<std::vector<double>> st;
      if (attrs.get("TEXCOORD_0") != nullptr) {
        st = elements(g, std::size_t(attrs.num("TEXCOORD_0")), s.error);
        if (st.size() != pos.size()) s.error = "texture coordinates and points differ in count";
      }
      // One check covers all the reads above, since `elements` sets the error but never clears it.
      // It must come before anything is indexed.
      if (!s.error.empty()) return;
      // Normals go by the inverse transpose of the matrix's linear part: its
      // cofactors, over the determinant.
      const double det = determinant3(m);
      // Taking the next two rows and columns in a cycle gives each cofactor its sign without a
      // separate factor. A scale of 2 along x has det 2 and cof(0, 0) = 1 / 2.
      const auto cof = [&](std::size_t r, std::size_t c) {
        const std::size_t r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
        return (m[c1 * 4 + r1] * m[c2 * 4 + r2] - m[c2 * 4 + r1] * m[c1 * 4 + r2]) / det;
      };
      const auto idx = elements(g, std::size_t(prim.num("indices")), s.error);
      if (!s.error.empty()) return;
      if (!col.empty() && col.size() != pos.size()) s.error = "colours and points differ in count";
      // A new key starts as false. Two nodes showing the same mesh yield its triangles twice but
      // count its points once.
      if (!counted[pos_at]) {
        counted[pos_at] = true;
        s.points += pos.size();
      }
      // min and max hold exactly.
      const Value& acc = (*g.json.get("accessors"))[pos_at];
      for (std::size_t c = 0; c < 3; ++c) {
        double lo = INFINITY, hi = -INFINITY;
        for (const auto& e : pos) {
          lo = std::min(lo, e[c]);
          hi = std::max(hi, e[c]);
        }
        // The points are floats widened to double, so the JSON must spell out the float's value:
        // for a stored 0.1f, 0.10000000149011612 matches and 0.1 does not.
        if (acc.get("min") == nullptr || (*acc.get("min"))[c].number != lo ||
            (*acc.get("max"))[c].number != hi) {
          s.error = "min or max";
        }
      }
      int material = prim.get("material") != nullptr ? int(prim.num("material")) : -1;
      // White is the neutral factor: without a material the corner colours pass unchanged.
      std::array<double, 4> base{1, 1, 1, 1};
      bool two = false;
      if (material >= 0) {
        const Value& mat = (*materials)[std::size_t(material)];
        if (const Value* pbr = mat.get("pbrMetallicRoughness")) {
          if (const Value* f = pbr->get("baseColorFactor")) {
            for (std::size_t k = 0; k < 4; ++k) base[k] = (*f)[k].number;
          }
        }
        two = mat.get("doubleSided") != nullptr && mat.get("doubleSided")->boolean;
      }
      const bool mirror = determinant3(m) < 0;
      if (idx.size() % 3 != 0) s.error = "indices";
      for (std::size_t f = 0; f + 2 < idx.size(); f += 3) {
        Triangle t;
        t.node = name;
        t.material = material;
        t.double_sided = two;
        std::size_t order[3] = {0, 1, 2};
        // Indices 7 8 9 come out as 7 9 8. Normals, colours and texture coordinates are looked up
        // by the same index, so they follow their corner.
        if (mirror) std::swap(order[1], order[2]);
        for (std::size_t k = 0; k < 3; ++k) {
          const std::size_t i = std::size_t(idx[f + order[k]][0]);
          // Stops the primitive here; triangles already added stay in the list.
          if (i >= pos.size()) {
            s.error = "index out of range";
            return;
          }
          const std::array<float, 3> local{float(pos[i][0]), float(pos[i][1]), float(pos[i][2])};
          t.p[k] = apply(m, local);
          if (!normals.empty()) {
            t.has_normals = true;
            double len = 0;
            for (std::size_t r = 0; r < 3; ++r) {
              double v = 0;
              // Dividing by the signed determinant keeps normals pointing the right way under a
              // mirroring matrix.
              for (std::size_t c = 0; c < 3; ++c) v += cof(r, c) * normals[i][c];
              t.n[k][r] = v;
              len += v * v;
            }
            // An identity leaves them as written.
            const std::array<double, 16> unit{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
            // Other matrices can change the length, a uniform scale of 2 halving it, so the normal
            // is brought back to length 1.
            if (m != unit) {
              for (double& v : t.n[k]) v /= std::sqrt(len);
            } else {
              for (std::size_t c = 0; c < 3; ++c) t.n[k][c] = normals[i][c];
            }
          }
          if (!st.empty()) {
            t.has_st = true;
            t.st[k] = {st[i][0], st[i][1]};
          }
          for (std::size_t c = 0; c < 3; ++c) {
            // Corner colour times the material's factor, with white where there is no COLOR_0.
            // Halves round up: 0.5 * 255 = 127.5 becomes 128.
            const double v = (col.empty() ? 1.0 : col[i][c]) * base[c];
            t.rgb[k][c] = int(std::lround(v * 255));
          }
          // Corner colours must be fully opaque, exactly 1, which a normalized byte of 255 gives.
          // COLOR_0 needs four components here.
          if (!col.empty() && col[i][3] != 1) s.error = "alpha";
        }
        s.triangles.push_back(t);
      }
    }
  } walker{g, s, nodes, meshes, materials, counted};
  // A scene that lists no nodes gives no triangles and no error.
  if (const Value* top = (*scenes)[0].get("nodes")) {
    for (const Value& n : top->items) walker.walk(std::size_t(n.number), identity);
  }
  return s;
}

}  // namespace gltf_read

#endif
