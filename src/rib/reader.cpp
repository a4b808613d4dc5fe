// The RIB reader's requests and graphics state.
//
// Tokens arrive from the tokenizer one at a time; a request is its name and
// every token up to the next name, so a request runs when the next name (or
// the end of its file) arrives. Numbers keep their text, each followed by one
// blank in the request's text buffer: three numbers of a point given one after
// another are then already the point's text, as the identity transformation
// writes it.
#include "rib/reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pipeline.hpp"
#include "rib/geometry.hpp"
#include "rib/lexer.hpp"
#include "rib/surfaces.hpp"

namespace trisplit {

namespace {

using rib::Position;
using rib::Token;
using rib::TokenKind;

constexpr std::size_t kMaxShown = 20;  // problems shown before they are only counted
// A general polygon of more vertices than this has its crossing edges counted
// first, and is refused past kMaxCrossings of them.
constexpr std::size_t kCrossingsCheckedFrom = 64;
constexpr std::uint64_t kMaxCrossings = 2000;
constexpr int kMaxArchiveDepth = 100;  // archives reading archives

// A growing byte buffer whose bytes stay readable kSlack past the end, so
// texts in it can be copied with copy_text.
// Copies take only the bytes in use: a request kept in an object definition
// must not carry the room an earlier, larger request needed.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena& o)
      : buf_(o.buf_.begin(),
             o.buf_.begin() + static_cast<std::ptrdiff_t>(o.buf_.empty() ? 0 : o.size_ + kSlack)),
        size_(o.size_) {}
  Arena& operator=(const Arena& o) {
    if (this != &o) *this = Arena(o);
    return *this;
  }
  Arena(Arena&&) = default;
  Arena& operator=(Arena&&) = default;

  void clear() { size_ = 0; }
  std::size_t size() const { return size_; }
  const char* data() const { return buf_.data(); }
  char* grow(std::size_t n) {
    if (size_ + n + kSlack > buf_.size())
      buf_.resize(std::max(2 * buf_.size(), size_ + n + kSlack));
    char* at = buf_.data() + size_;
    size_ += n;
    return at;
  }
  void append(const char* s, std::size_t n) {
    char* at = grow(n);
    if (n != 0) std::memcpy(at, s, n);
  }
  void push(char c) { *grow(1) = c; }
  void shrink_to(std::size_t n) { size_ = n; }

 private:
  std::vector<char> buf_;
  std::size_t size_ = 0;
};

// Copies `n` bytes without a call for the short texts numbers are, reading
// and writing nothing outside the two ranges.
inline void copy_short(char* q, const char* s, std::size_t n) {
  std::uint64_t a, b;
  if (n >= 8 && n <= 16) {
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(q, &a, 8);
    std::memcpy(q + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    std::uint32_t x, y;
    std::memcpy(&x, s, 4);
    std::memcpy(&y, s + n - 4, 4);
    std::memcpy(q, &x, 4);
    std::memcpy(q + n - 4, &y, 4);
  } else if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) q[i] = s[i];
  } else {
    std::memcpy(q, s, n);
  }
}

// A text kept in an arena: offset and length.
struct Span {
  std::uint32_t off;
  std::uint32_t len;
};

// The spans of a request's numbers: appended once per number, so the append
// stays inline and only growing is a call. Copies take only the spans in use.
class Spans {
 public:
  Spans() = default;
  Spans(const Spans& o)
      : buf_(o.buf_.begin(), o.buf_.begin() + static_cast<std::ptrdiff_t>(o.size_)),
        size_(o.size_) {}
  Spans& operator=(const Spans& o) {
    if (this != &o) *this = Spans(o);
    return *this;
  }
  Spans(Spans&&) = default;
  Spans& operator=(Spans&&) = default;

  void clear() { size_ = 0; }
  std::size_t size() const { return size_; }
  const Span& operator[](std::size_t i) const { return buf_[i]; }
  void push_back(Span s) {
    if (size_ == buf_.size()) grow();
    buf_[size_++] = s;
  }

 private:
  void grow() { buf_.resize(std::max<std::size_t>(64, 2 * buf_.size())); }
  std::vector<Span> buf_;
  std::size_t size_ = 0;
};

double parse_number(std::string_view text) {
  // Vertex indices and counts are most of what is parsed: plain digits need
  // no general parser.
  if (text.size() <= 9) {
    std::uint32_t whole = 0;
    std::size_t k = 0;
    for (; k < text.size(); ++k) {
      const auto digit = static_cast<std::uint32_t>(static_cast<unsigned char>(text[k]) - '0');
      if (digit > 9) break;
      whole = whole * 10 + digit;
    }
    if (k == text.size() && k != 0) return whole;
  }
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: what strtod makes of it (an
    // infinity, or a zero), which later checks treat as they should.
    const std::string copy(text);
    v = std::strtod(copy.c_str(), nullptr);
  }
  return v;
}

// A parsed argument: a number, a string, or an array of either.
struct Arg {
  enum class Kind : unsigned char { number, string, numbers, strings };
  Kind kind;
  Position at;
  std::uint32_t first;  // into Request::nums or Request::strs
  std::uint32_t count;
};

struct Request {
  std::string name;
  // What runs it, looked up once when its name is read: an opaque handler,
  // or null for requests passed over, whose arguments are then not kept.
  const void* handler = nullptr;
  Position at;
  std::shared_ptr<const std::string> file;
  std::vector<Arg> args;
  Spans nums;              // into text; each number is followed there by one blank
  std::vector<Span> strs;  // into text
  Arena text;

  void clear() {
    args.clear();
    nums.clear();
    strs.clear();
    text.clear();
  }
  std::string_view num_text(std::size_t i) const {
    return {text.data() + nums[i].off, nums[i].len};
  }
  double num(std::size_t i) const { return parse_number(num_text(i)); }
  std::string_view str(std::size_t i) const { return {text.data() + strs[i].off, strs[i].len}; }
};

// Where a request came from, for messages and for relative archive names.
struct Origin {
  std::shared_ptr<const std::string> file;
  Position at;
};

enum class CsClass { constant, uniform, varying, vertex, facevarying };

struct Label {
  std::string text;  // 'T', the numbers with '.' as 'o' joined by '_', CR LF
};

std::string make_label(const std::string_view* texts) {
  std::string label = "T";
  for (int k = 0; k < 3; ++k) {
    if (k != 0) label += '_';
    for (const char c : texts[k]) label += c == '.' ? 'o' : c;
  }
  label += "\r\n";
  return label;
}

// The graphics state that attribute blocks save and restore.
// A label followed by kSlack bytes, so it can be copied with copy_text.
std::string padded(std::string label) {
  label.append(kSlack, '\0');
  return label;
}

struct Attributes {
  std::string colour = padded("T1_1_1\r\n");  // the renderer's default white, padded
  rib::Matrix ctm = rib::Matrix::identity();
  bool identity = true;  // ctm is exactly the identity: point texts are kept
  rib::Basis ubasis = rib::bezier_basis();
  rib::Basis vbasis = rib::bezier_basis();
  bool trimmed = false;  // a TrimCurve is in force
};

enum class BlockKind { attribute, transform, world, frame, object };

const char* block_name(BlockKind kind) {
  switch (kind) {
    case BlockKind::attribute:
      return "Attribute";
    case BlockKind::transform:
      return "Transform";
    case BlockKind::world:
      return "World";
    case BlockKind::frame:
      return "Frame";
    case BlockKind::object:
      return "Object";
  }
  return "";
}

struct Definition {
  std::vector<Request> requests;
  // The surface attributes in force where the object is defined: its patches
  // keep them, whatever is in force where it is instanced.
  rib::Basis ubasis;
  rib::Basis vbasis;
  bool trimmed = false;
};

// An inline archive's requests, kept to be read later.
struct Recording {
  std::vector<Request> requests;
};

struct Block {
  BlockKind kind;
  Attributes saved;
  Origin origin;
};

// Primitives whose surfaces are not turned into triangles: counted for the
// closing note.
const char* const kNotConverted[] = {"SubdivisionMesh", "HierarchicalSubdivisionMesh",
                                     "Blobby",          "Curves",
                                     "Points",          "Procedural",
                                     "Volume",          "Geometry"};

}  // namespace

struct RibReader::Impl final : rib::TokenSink {
  Impl(OutputSink& out, std::string name, const RibOptions& options, MessageSink messages)
      : writer(out),
        detail(options.detail),
        read_files(options.read_files),
        is_output(options.is_output),
        say(std::move(messages)),
        budget(options.max_expanded) {
    files.push_back(std::make_unique<File>(std::make_shared<const std::string>(std::move(name))));
    current = files.back().get();
  }

  // ---- one file being read: its tokens become requests -------------------

  struct File {
    explicit File(std::shared_ptr<const std::string> file_name) : name(std::move(file_name)) {}
    std::shared_ptr<const std::string> name;
    Request req;            // the request being gathered
    bool have_req = false;  // a request name has been read
    bool skip = false;      // a problem among its arguments: it will not run
    bool in_array = false;  // inside [ ... ]
    Position array_at;      // where that array opened
    Arg::Kind array_kind = Arg::Kind::numbers;
    bool array_typed = false;  // the array has an element, so its kind is known
    bool in_numbers = false;   // inside an array whose elements are numbers
    bool keep = true;          // the request's arguments matter and are kept
    bool orphan_reported = false;
  };

  TriangleWriter writer;
  int detail;
  bool read_files;
  std::function<bool(std::FILE*)> is_output;
  MessageSink say;
  std::vector<std::unique_ptr<File>> files;  // the scene, then the archives it is reading
  File* current = nullptr;                   // files.back()

  // Graphics state.
  Attributes attr;
  std::vector<Block> blocks;
  std::unordered_map<std::string, rib::Matrix> coord_systems;
  rib::Matrix camera = rib::Matrix::identity();
  std::map<std::string, CsClass, std::less<>> declared;  // classes set by Declare
  std::map<std::string, std::shared_ptr<const Definition>> objects;
  std::map<std::string, std::shared_ptr<const Recording>> archives;

  // Recording: an object definition (requests checked and kept) or an inline
  // archive (requests kept, not run).
  std::shared_ptr<Definition> defining;
  Origin defining_at;
  std::string defining_handle;
  std::shared_ptr<Recording> archiving;
  std::string archiving_name;
  Origin archiving_at;
  int archive_nesting = 0;  // ArchiveBegin inside the archive being recorded

  int replaying = 0;  // instances being replayed, outermost first
  // Requests run from archives and instances so far, against the budget that
  // keeps archives reading archives from multiplying without end.
  std::uint64_t expanded = 0;
  std::uint64_t budget;
  bool over_budget = false;
  bool dry = false;  // checking a definition: nothing is written or counted

  // Problems and the closing note.
  std::size_t problems = 0;
  std::vector<std::pair<std::string, std::size_t>> unconverted;
  std::size_t trimmed_drawn = 0;

  // Scratch space reused from primitive to primitive.
  Arena ptext;                 // computed point texts
  std::vector<Span> pts;       // the text of each point, into *pbuf
  const Arena* pbuf = &ptext;  // the request's own text, or ptext
  Arena labels;                // labels of a primitive's "Cs"
  std::vector<Span> label_of;  // into labels
  std::vector<double> coords;
  std::vector<std::uint32_t> tris;
  std::vector<double> extra;
  std::vector<std::size_t> loops;
  rib::Tessellator tess;

  // ---- messages ----------------------------------------------------------

  void problem_at(const std::string& file, Position at, const std::string& message) {
    ++problems;
    if (problems <= kMaxShown) {
      say(one_line("trisplit: " + file + ":" + std::to_string(at.line) + ":" +
                   std::to_string(at.column) + ": " + message));
    }
  }

  // A problem is one line, whatever the strings and file names it quotes
  // hold: their control bytes are written as RIB escapes. A backslash stays
  // as it is, so that a Windows path reads as it was written.
  static std::string one_line(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
      const auto b = static_cast<unsigned char>(c);
      if (b >= 0x20 && b != 0x7F) {
        out.push_back(c);
        continue;
      }
      out.push_back('\\');
      switch (c) {
        case '\n':
          out.push_back('n');
          break;
        case '\r':
          out.push_back('r');
          break;
        case '\t':
          out.push_back('t');
          break;
        default:
          out.push_back(static_cast<char>('0' + (b >> 6)));
          out.push_back(static_cast<char>('0' + ((b >> 3) & 7)));
          out.push_back(static_cast<char>('0' + (b & 7)));
          break;
      }
    }
    return out;
  }

  // A problem with the request being run, at its name.
  void problem(const Request& r, const std::string& message) { problem_at(*r.file, r.at, message); }

  // The scene was cut short: what the tokenizer makes of its end is not news.
  bool cut = false;

  void problem(Position at, std::string_view message) override {
    File& f = *files.back();
    if (cut && files.size() == 1) {
      f.skip = true;
      return;
    }
    problem_at(*f.name, at, std::string(message));
    f.skip = true;
  }

  void count_unconverted(const std::string& name) {
    if (dry) return;
    for (auto& entry : unconverted) {
      if (entry.first == name) {
        ++entry.second;
        return;
      }
    }
    unconverted.emplace_back(name, 1);
  }

  // ---- tokens ------------------------------------------------------------

  void token(const Token& t) override {
    File& f = *current;
    // Most tokens of a scene are numbers inside arrays of numbers.
    if (t.kind == TokenKind::number && f.in_numbers) {
      Request& r = f.req;
      ++r.args.back().count;
      const auto off = static_cast<std::uint32_t>(r.text.size());
      const std::size_t n = t.text.size();
      char* q = r.text.grow(n + 1);
      copy_short(q, t.text.data(), n);
      q[n] = ' ';
      r.nums.push_back({off, static_cast<std::uint32_t>(n)});
      return;
    }
    other_token(f, t);
  }

  // Every token but a number inside an array of numbers. Kept out of line, so
  // that the path above saves no registers.
  [[gnu::noinline]] void other_token(File& f, const Token& t) {
    switch (t.kind) {
      case TokenKind::name:
        if (f.in_array) {
          problem_at(*f.name, f.array_at, "unterminated array");
          f.in_array = false;
          f.in_numbers = false;
          f.skip = true;
        }
        end_request(f);
        f.req.clear();
        f.req.name.assign(t.text);
        f.req.handler = handler_for(t.text);
        f.keep = f.req.handler != nullptr || not_converted(t.text);
        f.req.at = t.at;
        f.req.file = f.name;
        f.have_req = true;
        f.skip = false;
        f.orphan_reported = false;
        return;
      case TokenKind::number:
      case TokenKind::string:
        if (!argument_allowed(f, t)) return;
        // A request passed over keeps nothing, however long its arrays.
        if (f.keep) add_value(f, t);
        return;
      case TokenKind::open:
        if (!argument_allowed(f, t)) return;
        if (f.in_array) {
          problem_at(*f.name, t.at, "'[' inside an array");
          f.skip = true;
          return;
        }
        f.in_array = true;
        f.array_at = t.at;
        f.array_typed = false;
        if (f.keep)
          f.req.args.push_back(
              {Arg::Kind::numbers, t.at, static_cast<std::uint32_t>(f.req.nums.size()), 0});
        return;
      case TokenKind::close:
        if (!f.in_array) {
          problem_at(*f.name, t.at, "unexpected ']'");
          f.skip = true;
          return;
        }
        f.in_array = false;
        f.in_numbers = false;
        return;
    }
  }

  // Arguments need a request to belong to.
  bool argument_allowed(File& f, const Token& t) {
    if (f.have_req) return true;
    if (!f.orphan_reported) {
      problem_at(*f.name, t.at, "arguments before any request");
      f.orphan_reported = true;
    }
    return false;
  }

  void add_value(File& f, const Token& t) {
    Request& r = f.req;
    const bool number = t.kind == TokenKind::number;
    if (f.in_array) {
      Arg& a = r.args.back();
      if (!f.array_typed) {
        f.array_typed = true;
        f.in_numbers = number;
        a.kind = number ? Arg::Kind::numbers : Arg::Kind::strings;
        a.first = static_cast<std::uint32_t>(number ? r.nums.size() : r.strs.size());
      } else if ((a.kind == Arg::Kind::numbers) != number) {
        problem_at(*f.name, t.at, "an array mixes numbers and strings");
        f.skip = true;
        return;
      }
      ++a.count;
    } else {
      r.args.push_back({number ? Arg::Kind::number : Arg::Kind::string, t.at,
                        static_cast<std::uint32_t>(number ? r.nums.size() : r.strs.size()), 1});
    }
    const auto off = static_cast<std::uint32_t>(r.text.size());
    r.text.append(t.text.data(), t.text.size());
    const Span s{off, static_cast<std::uint32_t>(t.text.size())};
    if (number) {
      r.text.push(' ');
      r.nums.push_back(s);
    } else {
      r.strs.push_back(s);
    }
  }

  // The request gathered in `f` is complete: run it, unless a problem stood
  // among its arguments.
  void end_request(File& f) {
    if (!f.have_req) return;
    f.have_req = false;
    if (f.skip) return;
    if (files.size() > 1 && !within_budget(f.req)) return;
    dispatch(f.req);
  }

  void end_file(File& f) {
    if (cut && &f == files.front().get()) {
      // The last request of a scene cut short may have lost arguments.
      f.have_req = false;
      return;
    }
    if (f.in_array) {
      problem_at(*f.name, f.array_at, "unterminated array");
      f.in_array = false;
      f.in_numbers = false;
      f.skip = true;
    }
    end_request(f);
  }

  // ---- running requests --------------------------------------------------

  // Recording comes first: inside an inline archive nothing runs, inside an
  // object definition requests are checked, then kept.
  void dispatch(const Request& r) {
    if (writer.failed()) return;  // nothing more can be written
    if (archiving != nullptr) {
      if (r.name == "ArchiveBegin") {
        ++archive_nesting;
      } else if (r.name == "ArchiveEnd") {
        if (archive_nesting == 0) {
          archives[archiving_name] = std::move(archiving);
          archiving = nullptr;
          return;
        }
        --archive_nesting;
      }
      archiving->requests.push_back(r);
      return;
    }
    if (defining != nullptr && r.name != "ObjectEnd") {
      const std::size_t before = problems;
      const bool was_dry = dry;
      dry = true;
      run(r);
      dry = was_dry;
      if (problems == before && keep_in_definition(r)) defining->requests.push_back(r);
      return;
    }
    run(r);
  }

  // Counts one request run from an archive or an instance; false, after one
  // problem, once the budget is spent.
  bool within_budget(const Request& r) {
    if (++expanded <= budget) return true;
    if (!over_budget) {
      over_budget = true;
      problem(r, "archives and instances expand to more than " + std::to_string(budget) +
                     " requests; the rest are skipped");
    }
    return false;
  }

  // Requests a definition keeps for its instances.
  static bool keep_in_definition(const Request& r) {
    return r.name != "Declare" && r.name != "ArchiveBegin";
  }

  using Handler = void (Impl::*)(const Request&);

  // The handler of a request that bears on the triangles, or null.
  static const Handler* handler_for(std::string_view name) {
    static const std::unordered_map<std::string_view, Handler> handlers = {
        {"Color", &Impl::do_color},
        {"Identity", &Impl::do_identity},
        {"Transform", &Impl::do_transform},
        {"ConcatTransform", &Impl::do_concat_transform},
        {"Translate", &Impl::do_translate},
        {"Rotate", &Impl::do_rotate},
        {"Scale", &Impl::do_scale},
        {"Skew", &Impl::do_skew},
        {"TransformBegin", &Impl::do_transform_begin},
        {"TransformEnd", &Impl::do_transform_end},
        {"AttributeBegin", &Impl::do_attribute_begin},
        {"AttributeEnd", &Impl::do_attribute_end},
        {"WorldBegin", &Impl::do_world_begin},
        {"WorldEnd", &Impl::do_world_end},
        {"FrameBegin", &Impl::do_frame_begin},
        {"FrameEnd", &Impl::do_frame_end},
        {"CoordinateSystem", &Impl::do_coordinate_system},
        {"CoordSysTransform", &Impl::do_coord_sys_transform},
        {"Declare", &Impl::do_declare},
        {"ObjectBegin", &Impl::do_object_begin},
        {"ObjectEnd", &Impl::do_object_end},
        {"ObjectInstance", &Impl::do_object_instance},
        {"ReadArchive", &Impl::do_read_archive},
        {"ArchiveBegin", &Impl::do_archive_begin},
        {"ArchiveEnd", &Impl::do_archive_end},
        {"Polygon", &Impl::do_polygon},
        {"GeneralPolygon", &Impl::do_general_polygon},
        {"PointsPolygons", &Impl::do_points_polygons},
        {"PointsGeneralPolygons", &Impl::do_points_general_polygons},
        {"Basis", &Impl::do_basis},
        {"TrimCurve", &Impl::do_trim_curve},
        {"Sphere", &Impl::do_quadric},
        {"Cylinder", &Impl::do_quadric},
        {"Cone", &Impl::do_quadric},
        {"Disk", &Impl::do_quadric},
        {"Paraboloid", &Impl::do_quadric},
        {"Hyperboloid", &Impl::do_quadric},
        {"Torus", &Impl::do_quadric},
        {"Patch", &Impl::do_patch},
        {"PatchMesh", &Impl::do_patch_mesh},
        {"NuPatch", &Impl::do_nu_patch},
    };
    const auto it = handlers.find(name);
    return it != handlers.end() ? &it->second : nullptr;
  }

  static bool not_converted(std::string_view name) {
    for (const char* n : kNotConverted) {
      if (name == n) return true;
    }
    return false;
  }

  void run(const Request& r) {
    if (r.handler != nullptr) {
      (this->*(*static_cast<const Handler*>(r.handler)))(r);
    } else if (not_converted(r.name)) {
      count_unconverted(r.name);
    }
    // Any other request does not bear on the triangles: passed over.
  }

  // ---- arguments ---------------------------------------------------------

  // The numbers that open the argument list, bare or bracketed, up to the
  // first string; `next` is left at the first argument after them.
  static std::vector<std::size_t> leading_numbers(const Request& r, std::size_t& next) {
    std::vector<std::size_t> idx;
    next = 0;
    for (; next < r.args.size(); ++next) {
      const Arg& a = r.args[next];
      if (a.kind != Arg::Kind::number && a.kind != Arg::Kind::numbers) break;
      for (std::uint32_t k = 0; k < a.count; ++k) idx.push_back(a.first + k);
    }
    return idx;
  }

  // Exactly `n` leading numbers as values, or a problem.
  bool numbers(const Request& r, std::size_t n, double* out) {
    std::size_t next = 0;
    const std::vector<std::size_t> idx = leading_numbers(r, next);
    if (idx.size() != n) {
      problem(r, r.name + " needs " + std::to_string(n) + " numbers, got " +
                     std::to_string(idx.size()));
      return false;
    }
    for (std::size_t k = 0; k < n; ++k) {
      out[k] = r.num(idx[k]);
      if (!std::isfinite(out[k])) {
        problem(r, r.name + ": a number is not finite");
        return false;
      }
    }
    return true;
  }

  // The parameter list: name and value pairs from argument `from` on.
  struct Param {
    std::string_view name;  // the bare name, inline declaration removed
    bool has_class = false;
    CsClass cls = CsClass::varying;
    const Arg* value = nullptr;
  };

  bool params(const Request& r, std::size_t from, std::vector<Param>& out) {
    out.clear();
    for (std::size_t k = from; k < r.args.size(); k += 2) {
      const Arg& a = r.args[k];
      if (a.kind != Arg::Kind::string) {
        problem(r, r.name + ": expected a parameter name");
        return false;
      }
      if (k + 1 >= r.args.size()) {
        problem(r, r.name + ": parameter \"" + std::string(r.str(a.first)) + "\" has no value");
        return false;
      }
      Param p;
      parse_declaration(r.str(a.first), p);
      p.value = &r.args[k + 1];
      out.push_back(p);
    }
    return true;
  }

  // "vertex point P", "constant color Cs", "Cs": the last word is the name,
  // a class word before it says the class.
  static bool class_word(std::string_view w, CsClass& cls) {
    if (w == "constant") {
      cls = CsClass::constant;
    } else if (w == "uniform") {
      cls = CsClass::uniform;
    } else if (w == "varying") {
      cls = CsClass::varying;
    } else if (w == "vertex") {
      cls = CsClass::vertex;
    } else if (w == "facevarying" || w == "facevertex") {
      cls = CsClass::facevarying;
    } else {
      return false;
    }
    return true;
  }

  static std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
      std::size_t j = i;
      while (j < s.size() && !(s[j] == ' ' || s[j] == '\t' || s[j] == '\n' || s[j] == '\r')) ++j;
      if (j > i) out.push_back(s.substr(i, j - i));
      i = j;
    }
    return out;
  }

  void parse_declaration(std::string_view text, Param& p) const {
    if (text.find_first_of(" \t\r\n") == std::string_view::npos) {
      // A plain name, as nearly every scene writes them.
      p.name = text;
      const auto it = declared.find(p.name);
      if (it != declared.end()) {
        p.has_class = true;
        p.cls = it->second;
      }
      return;
    }
    const std::vector<std::string_view> w = words(text);
    if (w.empty()) {
      p.name = text;
      return;
    }
    p.name = w.back();
    if (w.size() > 1) {
      // An inline declaration: its class, or uniform when it names none.
      p.has_class = true;
      p.cls = CsClass::uniform;
      for (std::size_t k = 0; k + 1 < w.size(); ++k) class_word(w[k], p.cls);
      return;
    }
    const auto it = declared.find(p.name);
    if (it != declared.end()) {
      p.has_class = true;
      p.cls = it->second;
    }
  }

  // ---- colour and transformations -----------------------------------------

  void do_color(const Request& r) {
    // The three numbers, bare or bracketed, are the request's first three.
    std::size_t count = 0;
    for (const Arg& a : r.args) {
      if (a.kind != Arg::Kind::number && a.kind != Arg::Kind::numbers) break;
      count += a.count;
    }
    if (count != 3) {
      problem(r, "Color needs 3 numbers, got " + std::to_string(count));
      return;
    }
    std::string& label = attr.colour;
    label.assign(1, 'T');
    for (std::size_t k = 0; k < 3; ++k) {
      if (k != 0) label += '_';
      for (const char ch : r.num_text(k)) label += ch == '.' ? 'o' : ch;
    }
    label += "\r\n";
    label.append(kSlack, '\0');
  }

  void set_ctm(const rib::Matrix& m) {
    attr.ctm = m;
    attr.identity = m.is_identity();
  }

  // RIB concatenates on the object side: the new transformation acts first.
  void concat(const rib::Matrix& m) { set_ctm(rib::concat(m, attr.ctm)); }

  void do_identity(const Request&) { set_ctm(rib::Matrix::identity()); }

  bool matrix16(const Request& r, rib::Matrix& m) {
    std::size_t next = 0;
    const std::vector<std::size_t> idx = leading_numbers(r, next);
    if (idx.size() != 16) {
      problem(r, r.name + " needs a matrix of 16 numbers, got " + std::to_string(idx.size()));
      return false;
    }
    for (std::size_t k = 0; k < 16; ++k) {
      m.m[k] = r.num(idx[k]);
      if (!std::isfinite(m.m[k])) {
        problem(r, r.name + ": a number is not finite");
        return false;
      }
    }
    return true;
  }

  void do_transform(const Request& r) {
    rib::Matrix m;
    if (matrix16(r, m)) set_ctm(m);
  }

  void do_concat_transform(const Request& r) {
    rib::Matrix m;
    if (matrix16(r, m)) concat(m);
  }

  void do_translate(const Request& r) {
    double v[3];
    if (numbers(r, 3, v)) concat(rib::translation(v[0], v[1], v[2]));
  }

  void do_scale(const Request& r) {
    double v[3];
    if (numbers(r, 3, v)) concat(rib::scaling(v[0], v[1], v[2]));
  }

  void do_rotate(const Request& r) {
    double v[4];
    if (!numbers(r, 4, v)) return;
    rib::Matrix m;
    if (!rib::rotation(v[0], v[1], v[2], v[3], m)) {
      problem(r, "Rotate: the axis is zero");
      return;
    }
    concat(m);
  }

  void do_skew(const Request& r) {
    double v[7];
    if (!numbers(r, 7, v)) return;
    rib::Matrix m;
    if (!rib::skew(v[0], v + 1, v + 4, m)) {
      problem(r, "Skew: no skew turns the first axis by that angle");
      return;
    }
    concat(m);
  }

  // ---- blocks --------------------------------------------------------------

  void push_block(const Request& r, BlockKind kind) {
    blocks.push_back({kind, attr, {r.file, r.at}});
  }

  bool pop_block(const Request& r, BlockKind kind) {
    if (blocks.empty() || blocks.back().kind != kind) {
      problem(r, r.name + " without " + block_name(kind) + "Begin" +
                     (blocks.empty() ? std::string()
                                     : std::string(" (the innermost block is ") +
                                           block_name(blocks.back().kind) + "Begin)"));
      return false;
    }
    return true;
  }

  void do_transform_begin(const Request& r) { push_block(r, BlockKind::transform); }
  void do_transform_end(const Request& r) {
    if (!pop_block(r, BlockKind::transform)) return;
    set_ctm(blocks.back().saved.ctm);
    blocks.pop_back();
  }
  void do_attribute_begin(const Request& r) { push_block(r, BlockKind::attribute); }
  void do_attribute_end(const Request& r) {
    if (!pop_block(r, BlockKind::attribute)) return;
    attr = blocks.back().saved;
    blocks.pop_back();
  }

  bool outside_definition(const Request& r) {
    if (defining == nullptr) return true;
    problem(r, r.name + " inside an object definition");
    return false;
  }

  void do_world_begin(const Request& r) {
    if (!outside_definition(r)) return;
    push_block(r, BlockKind::world);
    rib::Matrix inverse;
    camera = rib::invert(attr.ctm, inverse) ? inverse : rib::Matrix::identity();
    set_ctm(rib::Matrix::identity());
  }
  void do_world_end(const Request& r) {
    if (!outside_definition(r) || !pop_block(r, BlockKind::world)) return;
    attr = blocks.back().saved;
    blocks.pop_back();
  }
  void do_frame_begin(const Request& r) {
    if (outside_definition(r)) push_block(r, BlockKind::frame);
  }
  void do_frame_end(const Request& r) {
    if (!outside_definition(r) || !pop_block(r, BlockKind::frame)) return;
    attr = blocks.back().saved;
    blocks.pop_back();
  }

  // A string argument at `k`, or a problem.
  bool string_arg(const Request& r, std::size_t k, std::string_view& out) {
    if (k >= r.args.size() || r.args[k].kind != Arg::Kind::string) {
      problem(r, r.name + " needs a string");
      return false;
    }
    out = r.str(r.args[k].first);
    return true;
  }

  void do_coordinate_system(const Request& r) {
    std::string_view name;
    if (string_arg(r, 0, name)) coord_systems[std::string(name)] = attr.ctm;
  }

  void do_coord_sys_transform(const Request& r) {
    std::string_view name;
    if (!string_arg(r, 0, name)) return;
    const auto it = coord_systems.find(std::string(name));
    if (it != coord_systems.end()) {
      set_ctm(it->second);
    } else if (name == "world") {
      set_ctm(rib::Matrix::identity());
    } else if (name == "camera") {
      set_ctm(camera);
    } else if (name != "object") {
      problem(r, "unknown coordinate system \"" + std::string(name) + "\"");
    }
  }

  void do_declare(const Request& r) {
    std::string_view name, decl;
    if (!string_arg(r, 0, name) || !string_arg(r, 1, decl)) return;
    CsClass cls = CsClass::uniform;  // a declaration without a class
    for (const std::string_view w : words(decl)) class_word(w, cls);
    declared[std::string(name)] = cls;
  }

  // ---- objects and archives ------------------------------------------------

  // An object handle: a number (by value) or a string.
  bool handle(const Request& r, std::string& key) {
    if (r.args.empty()) {
      problem(r, r.name + " needs a handle");
      return false;
    }
    const Arg& a = r.args[0];
    if (a.kind == Arg::Kind::string || (a.kind == Arg::Kind::strings && a.count == 1)) {
      key = "s" + std::string(r.str(a.first));
      return true;
    }
    if (a.kind == Arg::Kind::number || (a.kind == Arg::Kind::numbers && a.count == 1)) {
      char buf[32];
      const double v = r.num(a.first);
      const auto res = std::to_chars(buf, buf + sizeof buf, v == 0 ? 0.0 : v);
      key = "n" + std::string(buf, res.ptr);
      return true;
    }
    problem(r, r.name + " needs a handle");
    return false;
  }

  void do_object_begin(const Request& r) {
    if (defining != nullptr) {
      problem(r, "ObjectBegin inside an object definition");
      return;
    }
    std::string key;
    if (!handle(r, key)) return;
    push_block(r, BlockKind::object);
    defining = std::make_shared<Definition>();
    defining->ubasis = attr.ubasis;
    defining->vbasis = attr.vbasis;
    defining->trimmed = attr.trimmed;
    defining_handle = key;
    defining_at = {r.file, r.at};
  }

  void do_object_end(const Request& r) {
    if (defining == nullptr || !pop_block(r, BlockKind::object)) {
      if (defining == nullptr) problem(r, "ObjectEnd without ObjectBegin");
      return;
    }
    // The definition changed nothing of the live state.
    attr = blocks.back().saved;
    blocks.pop_back();
    objects[defining_handle] = std::move(defining);
    defining = nullptr;
  }

  void do_object_instance(const Request& r) {
    std::string key;
    if (!handle(r, key)) return;
    const auto it = objects.find(key);
    if (it == objects.end()) {
      problem(r, "unknown object " + describe_handle(key));
      return;
    }
    if (dry) {
      // An instance inside a definition could multiply the scene without bound.
      problem(r, "ObjectInstance inside an object definition");
      return;
    }
    const std::shared_ptr<const Definition> def = it->second;
    const Attributes saved = attr;
    const std::size_t depth = blocks.size();
    attr.ubasis = def->ubasis;
    attr.vbasis = def->vbasis;
    attr.trimmed = def->trimmed;
    const bool was_defining = defining != nullptr;
    ++replaying;
    for (const Request& q : def->requests) {
      if (!within_budget(q) || writer.failed()) break;
      run(q);
    }
    --replaying;
    if (!was_defining && defining != nullptr) {
      // An archive read by the instance opened a definition and left it open.
      problem_at(*defining_at.file, defining_at.at, "ObjectBegin without ObjectEnd");
      defining = nullptr;
    }
    blocks.resize(std::min(depth, blocks.size()), Block{BlockKind::attribute, {}, {}});
    attr = saved;
  }

  static std::string describe_handle(const std::string& key) {
    return key[0] == 's' ? "\"" + key.substr(1) + "\"" : key.substr(1);
  }

  void do_archive_begin(const Request& r) {
    std::string_view name;
    if (!string_arg(r, 0, name)) return;
    archiving = std::make_shared<Recording>();
    archiving_name.assign(name);
    archiving_at = {r.file, r.at};
    archive_nesting = 0;
  }

  void do_archive_end(const Request& r) { problem(r, "ArchiveEnd without ArchiveBegin"); }

  struct FileId {
    std::uintmax_t dev;
    std::uintmax_t ino;
    std::string path;
  };
  std::vector<FileId> reading;  // the archives being read, outermost first

  void do_read_archive(const Request& r) {
    std::string_view name;
    if (!string_arg(r, 0, name)) return;
    if (dry) return;  // read when the instance runs
    const auto recorded = archives.find(std::string(name));
    if (recorded != archives.end()) {
      const std::string key(name);
      if (std::find(inline_reading.begin(), inline_reading.end(), key) != inline_reading.end()) {
        problem(r, "archive \"" + key + "\" is already being read");
        return;
      }
      if (files.size() + inline_reading.size() > static_cast<std::size_t>(kMaxArchiveDepth)) {
        problem(r, "archives nested deeper than " + std::to_string(kMaxArchiveDepth));
        return;
      }
      const std::shared_ptr<const Recording> rec = recorded->second;
      inline_reading.push_back(key);
      for (const Request& q : rec->requests) {
        if (!within_budget(q)) break;
        dispatch(q);
      }
      inline_reading.pop_back();
      return;
    }
    read_archive_file(r, std::string(name));
  }
  std::vector<std::string> inline_reading;  // inline archives being read, outermost first

  void read_archive_file(const Request& r, const std::string& name) {
    if (files.size() + inline_reading.size() > static_cast<std::size_t>(kMaxArchiveDepth)) {
      problem(r, "archives nested deeper than " + std::to_string(kMaxArchiveDepth));
      return;
    }
    if (!read_files) {
      // Nothing is looked up, so that what is said depends on the bytes alone.
      problem(r, "can't open archive '" + name + "': files are not read");
      return;
    }
    if (name.find('\0') != std::string::npos) {
      // The system would read the name only up to it: another file.
      problem(r, "can't open archive '" + name + "': a file name holds no NUL byte");
      return;
    }
    // A relative name is looked up beside the file that names it, then from
    // the working directory.
    namespace fs = std::filesystem;
    std::string path = name;
    const fs::path named(name);
    if (named.is_relative()) {
      const fs::path beside = fs::path(*r.file).parent_path() / named;
      std::error_code ec;
      if (!fs::path(*r.file).parent_path().empty() && fs::exists(beside, ec))
        path = beside.string();
    }
    std::FILE* file = open_regular(path);
    if (file == nullptr) {
      if (errno == 0) {
        problem(r, "archive '" + name + "' is not a regular file");
      } else {
        problem(r, "can't open archive '" + name + "': " + std::strerror(errno));
      }
      return;
    }
    struct stat st {};
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
      std::fclose(file);
      problem(r, "archive '" + name + "' is not a regular file");
      return;
    }
    if (is_output && is_output(file)) {
      std::fclose(file);
      problem(r, "archive '" + name + "' is the output file");
      return;
    }
    const FileId id{static_cast<std::uintmax_t>(st.st_dev), static_cast<std::uintmax_t>(st.st_ino),
                    canonical_or_same(path)};
    if (reading.empty()) {
      // The scene itself is being read too, when it is a file.
      struct stat scene {};
      const std::string& scene_name = *files.front()->name;
#ifndef _WIN32
      // "-" is standard input, which may be a file an archive names.
      const int known =
          scene_name == "-" ? fstat(STDIN_FILENO, &scene) : stat(scene_name.c_str(), &scene);
#else
      const int known = stat(scene_name.c_str(), &scene);
#endif
      if (known == 0 && S_ISREG(scene.st_mode)) {
        reading.push_back({static_cast<std::uintmax_t>(scene.st_dev),
                           static_cast<std::uintmax_t>(scene.st_ino),
                           canonical_or_same(scene_name)});
      } else {
        reading.push_back({0, 0, std::string()});
      }
    }
    for (const FileId& open : reading) {
      if (same_file(open, id)) {
        std::fclose(file);
        problem(r, "archive '" + name + "' is already being read");
        return;
      }
    }
    reading.push_back(id);
    files.push_back(std::make_unique<File>(std::make_shared<const std::string>(path)));
    current = files.back().get();
    rib::Lexer lexer(*this);
    ByteSource source(file);
    for (std::string_view block = source.next(); !block.empty() && !writer.failed();
         block = source.next()) {
      lexer.feed(block.data(), block.size());
    }
    if (source.failed()) {
      problem(lexer.position(), "can't read archive: " + source.reason());
      // The request the failure cut short may lack arguments: it does not run.
      files.back()->have_req = false;
      files.back()->in_array = false;
    }
    lexer.finish();
    end_file(*files.back());
    files.pop_back();
    current = files.back().get();
    reading.pop_back();
    if (reading.size() == 1) reading.clear();  // only the scene is left
    std::fclose(file);
  }

  // Opens a regular file for reading; null otherwise, with errno 0 when the
  // name is something else (a FIFO would wait for a writer, a device might
  // never end).
  static std::FILE* open_regular(const std::string& path) {
    struct stat st {};
    errno = 0;
    if (stat(path.c_str(), &st) != 0) return nullptr;
    if (!S_ISREG(st.st_mode)) {
      errno = 0;
      return nullptr;
    }
#ifdef _WIN32
    return std::fopen(path.c_str(), "rb");
#else
    // Not waiting, should the name have become a FIFO since.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat now {};
    if (fstat(fd, &now) != 0 || !S_ISREG(now.st_mode)) {
      close(fd);
      errno = 0;
      return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = fdopen(fd, "rb");
    if (file == nullptr) close(fd);
    return file;
#endif
  }

  static std::string canonical_or_same(const std::string& path) {
    std::error_code ec;
    const auto c = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : c.string();
  }

  static bool same_file(const FileId& a, const FileId& b) {
    // Where the system numbers its files, the numbers decide.
    if (a.ino != 0 || b.ino != 0) return a.dev == b.dev && a.ino == b.ino;
    if (a.path.empty() || b.path.empty()) return false;
    return a.path == b.path;
  }

  // ---- geometry: points and colours of one primitive ------------------------

  // The vertices of a primitive, from "P" (3 numbers each) or "Pw" (4).
  struct Vertices {
    const Request* r = nullptr;
    std::size_t first = 0;  // into r->nums
    std::size_t count = 0;  // vertices
    bool homogeneous = false;
    double value(std::size_t v, int k) const {
      return r->num(first + v * (homogeneous ? 4 : 3) + static_cast<std::size_t>(k));
    }
  };

  struct Colours {
    bool given = false;
    CsClass cls = CsClass::varying;
    const Request* r = nullptr;
    std::size_t first = 0;  // into r->nums
    std::size_t count = 0;  // colours
  };

  // Finds "P"/"Pw" and "Cs" in the parameter list from argument `from` on.
  // Without `want_points` (quadrics) "P" and "Pw" are not looked at.
  std::vector<Param> ps;  // reused from request to request

  bool geometry_params(const Request& r, std::size_t from, Vertices& vs, Colours& cs,
                       bool want_points = true) {
    if (!params(r, from, ps)) return false;
    const Param* p = nullptr;
    const Param* pw = nullptr;
    for (const Param& q : ps) {
      if (q.name == "P") p = &q;
      if (q.name == "Pw") pw = &q;
      if (q.name == "Cs") {
        const Arg& a = *q.value;
        if (a.kind != Arg::Kind::number && a.kind != Arg::Kind::numbers) {
          problem(r, r.name + ": \"Cs\" needs numbers");
          return false;
        }
        if (a.count % 3 != 0) {
          problem(r,
                  r.name + ": \"Cs\" has " + std::to_string(a.count) + " numbers, not 3 a colour");
          return false;
        }
        cs.given = true;
        cs.cls = q.has_class ? q.cls : CsClass::varying;
        cs.r = &r;
        cs.first = a.first;
        cs.count = a.count / 3;
      }
    }
    // "P" counts when both are given.
    if (!want_points) return true;
    const Param* use = p != nullptr ? p : pw;
    if (use == nullptr) {
      problem(r, r.name + ": no \"P\"");
      return false;
    }
    const Arg& a = *use->value;
    vs.homogeneous = use == pw;
    const std::size_t per = vs.homogeneous ? 4 : 3;
    if ((a.kind != Arg::Kind::number && a.kind != Arg::Kind::numbers) || a.count % per != 0) {
      problem(r, r.name + ": \"" + std::string(use->name) + "\" has " + std::to_string(a.count) +
                     " numbers, not " + std::to_string(per) + " a point");
      return false;
    }
    vs.r = &r;
    vs.first = a.first;
    vs.count = a.count / per;
    return true;
  }

  // Whether "Cs" has the count its class needs; `uniform`, `varying` and
  // `facevarying` are the counts of faces, points and face corners.
  bool colours_fit(const Request& r, const Colours& cs, std::size_t uniform, std::size_t varying,
                   std::size_t facevarying) {
    if (!cs.given) return true;
    std::size_t need = 1;
    const char* cls = "constant";
    switch (cs.cls) {
      case CsClass::constant:
        break;
      case CsClass::uniform:
        need = uniform;
        cls = "uniform";
        break;
      case CsClass::varying:
      case CsClass::vertex:
        need = varying;
        cls = cs.cls == CsClass::varying ? "varying" : "vertex";
        break;
      case CsClass::facevarying:
        need = facevarying;
        cls = "facevarying";
        break;
    }
    if (cs.count == need) return true;
    problem(r, r.name + ": \"Cs\" has " + std::to_string(cs.count) + " colours; " + cls +
                   " needs " + std::to_string(need));
    return false;
  }

  // Labels for every colour of "Cs", as given.
  void make_labels(const Colours& cs) {
    labels.clear();
    label_of.clear();
    if (!cs.given) return;
    for (std::size_t k = 0; k < cs.count; ++k) {
      const std::string_view t[3] = {cs.r->num_text(cs.first + 3 * k),
                                     cs.r->num_text(cs.first + 3 * k + 1),
                                     cs.r->num_text(cs.first + 3 * k + 2)};
      const std::string label = make_label(t);
      label_of.push_back(
          {static_cast<std::uint32_t>(labels.size()), static_cast<std::uint32_t>(label.size())});
      labels.append(label.data(), label.size());
    }
  }

  // The label of colour `k` of "Cs" (0 for constant), or the current colour.
  std::string_view colour() const {
    return {attr.colour.data(), attr.colour.size() - kSlack};
  }

  std::string_view label(const Colours& cs, std::size_t k) const {
    if (!cs.given) return colour();
    if (cs.cls == CsClass::constant) k = 0;
    return {labels.data() + label_of[k].off, label_of[k].len};
  }

  // The text of every vertex in world space: kept as written under the
  // identity, computed otherwise. False, after a problem, when a point cannot
  // be placed.
  bool place(const Request& r, const Vertices& vs) {
    pts.clear();
    ptext.clear();
    pbuf = &ptext;
    if (dry) {
      // A definition is placed where it is instanced, not where it is
      // defined: only what does not depend on the transformation is checked.
      for (std::size_t v = 0; vs.homogeneous && v < vs.count; ++v) {
        if (vs.value(v, 3) == 0) {
          problem(r, r.name + ": a \"Pw\" weight is 0");
          return false;
        }
      }
      return true;
    }
    if (attr.identity && !vs.homogeneous) {
      for (std::size_t v = 0; v < vs.count; ++v) {
        const Span& x = r.nums[vs.first + 3 * v];
        const Span& z = r.nums[vs.first + 3 * v + 2];
        pts.push_back({x.off, z.off + z.len - x.off});
      }
      pbuf = &r.text;
      return true;
    }
    for (std::size_t v = 0; v < vs.count; ++v) {
      double in[4] = {vs.value(v, 0), vs.value(v, 1), vs.value(v, 2),
                      vs.homogeneous ? vs.value(v, 3) : 1.0};
      if (vs.homogeneous && in[3] == 0) {
        problem(r, r.name + ": a \"Pw\" weight is 0");
        return false;
      }
      double out[3];
      if (!world_point(in, out)) {
        problem(r, r.name + ": a point is not a finite 32-bit float in world space");
        return false;
      }
      pts.push_back(format_point(out));
    }
    return true;
  }

  // The point in world space; false when it is not finite there, or too
  // large for the 32-bit float its text is written as.
  bool world_point(const double in[4], double out[3]) const {
    if (attr.identity) {
      for (int k = 0; k < 3; ++k) out[k] = in[k] / in[3];
    } else if (!rib::transform(attr.ctm, in, out)) {
      return false;
    }
    constexpr double kMax = std::numeric_limits<float>::max();
    return std::fabs(out[0]) <= kMax && std::fabs(out[1]) <= kMax && std::fabs(out[2]) <= kMax;
  }

  Span format_point(const double p[3]) {
    const auto off = static_cast<std::uint32_t>(ptext.size());
    char* q = ptext.grow(3 * 24 + 2);
    std::size_t n = 0;
    for (int k = 0; k < 3; ++k) {
      if (k != 0) q[n++] = ' ';
      n += rib::format_number(p[k], q + n);
    }
    // Give back what the texts did not use.
    ptext.shrink_to(off + n);
    return {off, static_cast<std::uint32_t>(n)};
  }

  // Every label handed to triangle() lies in a padded buffer, and so does
  // every point text: both are copied with copy_text.
  void triangle(std::size_t a, std::size_t b, std::size_t c, std::string_view lab) {
    if (dry) return;
    const char* base = pbuf->data();
    const Span& pa = pts[a];
    const Span& pb = pts[b];
    const Span& pc = pts[c];
    const std::size_t total = pa.len + pb.len + pc.len + 3 + lab.size();
    char* q = writer.room(total);
    if (q == nullptr) return;
    for (const Span* s : {&pa, &pb, &pc}) {
      q = copy_text(q, base + s->off, s->len, base + s->off + s->len + kSlack);
      *q++ = ' ';
    }
    copy_text(q, lab.data(), lab.size(), lab.data() + lab.size() + kSlack);
    writer.wrote(total);
  }

  // The closing vertex of a loop repeats its first by value: it is dropped.
  bool closes(const Vertices& vs, std::size_t first, std::size_t last) const {
    const int n = vs.homogeneous ? 4 : 3;
    for (int k = 0; k < n; ++k) {
      // The same text is the same number; other texts may be too (0 and -0).
      const std::size_t a =
          vs.first + first * static_cast<std::size_t>(n) + static_cast<std::size_t>(k);
      const std::size_t b =
          vs.first + last * static_cast<std::size_t>(n) + static_cast<std::size_t>(k);
      if (vs.r->num_text(a) != vs.r->num_text(b) && vs.r->num(a) != vs.r->num(b)) return false;
    }
    return true;
  }

  // ---- polygons -------------------------------------------------------------

  void do_polygon(const Request& r) {
    Vertices vs;
    Colours cs;
    if (!geometry_params(r, 0, vs, cs)) return;
    if (!colours_fit(r, cs, 1, vs.count, vs.count)) return;
    std::size_t n = vs.count;
    if (n >= 2 && closes(vs, 0, n - 1)) --n;
    if (n < 3) {
      problem(r, "Polygon needs at least 3 vertices, has " + std::to_string(n));
      return;
    }
    if (!place(r, vs)) return;
    make_labels(cs);
    // Every triangle of the fan starts at vertex 0, and takes its colour.
    const std::string_view lab = label(cs, 0);
    for (std::size_t k = 1; k + 1 < n; ++k) triangle(0, k, k + 1, lab);
  }

  // Validates [nverts] [vertices] against the points: every face's count is
  // at least 1, the counts add up, every index is in range.
  bool indexed_faces(const Request& r, const Arg& nverts, const Arg& verts, std::size_t points,
                     std::vector<std::size_t>& counts, std::vector<std::size_t>& index) {
    counts.clear();
    index.clear();
    std::size_t total = 0;
    for (std::uint32_t k = 0; k < nverts.count; ++k) {
      const double c = r.num(nverts.first + k);
      if (!(c >= 0 && c <= 1e9) || c != std::floor(c)) {
        problem(r, r.name + ": a vertex count is not a whole number");
        return false;
      }
      counts.push_back(static_cast<std::size_t>(c));
      total += counts.back();
    }
    if (total != verts.count) {
      problem(r, r.name + ": the vertex counts add up to " + std::to_string(total) + ", but " +
                     std::to_string(verts.count) + " vertices are given");
      return false;
    }
    for (std::uint32_t k = 0; k < verts.count; ++k) {
      const double v = r.num(verts.first + k);
      if (!(v >= 0 && v < static_cast<double>(points)) || v != std::floor(v)) {
        problem(r, r.name + ": vertex index " + std::string(r.num_text(verts.first + k)) +
                       " is out of range (" + std::to_string(points) + " points)");
        return false;
      }
      index.push_back(static_cast<std::size_t>(v));
    }
    return true;
  }

  bool number_array(const Request& r, std::size_t k, const char* what) {
    if (k < r.args.size() &&
        (r.args[k].kind == Arg::Kind::numbers || r.args[k].kind == Arg::Kind::number)) {
      return true;
    }
    problem(r, r.name + " needs " + what);
    return false;
  }

  bool closes_by_index(const Vertices& vs, std::size_t a, std::size_t b) const {
    return a == b || closes(vs, a, b);
  }

  void do_points_polygons(const Request& r) {
    if (!number_array(r, 0, "[nverts]") || !number_array(r, 1, "[vertices]")) return;
    Vertices vs;
    Colours cs;
    if (!geometry_params(r, 2, vs, cs)) return;
    std::vector<std::size_t> counts, index;
    if (!indexed_faces(r, r.args[0], r.args[1], vs.count, counts, index)) return;
    if (!colours_fit(r, cs, counts.size(), vs.count, index.size())) return;
    // Every face is checked before anything is written.
    std::vector<std::size_t> sizes(counts.size());
    std::size_t at = 0;
    for (std::size_t f = 0; f < counts.size(); ++f) {
      std::size_t n = counts[f];
      if (n >= 2 && closes_by_index(vs, index[at], index[at + n - 1])) --n;
      if (n < 3) {
        problem(r, "PointsPolygons: face " + std::to_string(f) + " has " + std::to_string(n) +
                       " vertices, fewer than 3");
        return;
      }
      sizes[f] = n;
      at += counts[f];
    }
    if (!place(r, vs)) return;
    make_labels(cs);
    at = 0;
    for (std::size_t f = 0; f < counts.size(); ++f) {
      const std::string_view lab = face_label(cs, f, index[at], at);
      for (std::size_t k = 1; k + 1 < sizes[f]; ++k) {
        triangle(index[at], index[at + k], index[at + k + 1], lab);
      }
      at += counts[f];
    }
  }

  // The label of a triangle of face `f` whose first corner is point `point`,
  // corner `corner` of the vertex list.
  std::string_view face_label(const Colours& cs, std::size_t f, std::size_t point,
                              std::size_t corner) const {
    if (!cs.given) return colour();
    switch (cs.cls) {
      case CsClass::constant:
        return label(cs, 0);
      case CsClass::uniform:
        return label(cs, f);
      case CsClass::varying:
      case CsClass::vertex:
        return label(cs, point);
      case CsClass::facevarying:
        return label(cs, corner);
    }
    return colour();
  }

  void do_general_polygon(const Request& r) {
    if (!number_array(r, 0, "[nverts]")) return;
    Vertices vs;
    Colours cs;
    if (!geometry_params(r, 1, vs, cs)) return;
    const Arg& nverts = r.args[0];
    std::vector<std::size_t> index(vs.count);
    for (std::size_t k = 0; k < vs.count; ++k) index[k] = k;
    std::vector<std::size_t> counts;
    if (!loop_counts(r, nverts, counts)) return;
    std::size_t total = 0;
    for (const std::size_t c : counts) total += c;
    if (total != vs.count) {
      problem(r, "GeneralPolygon: the loops take " + std::to_string(total) +
                     " vertices, but \"P\" has " + std::to_string(vs.count));
      return;
    }
    if (!colours_fit(r, cs, 1, vs.count, vs.count)) return;
    const std::vector<std::size_t> polys(1, counts.size());
    general_faces(r, vs, cs, polys, counts, index);
  }

  bool loop_counts(const Request& r, const Arg& a, std::vector<std::size_t>& out) {
    out.clear();
    for (std::uint32_t k = 0; k < a.count; ++k) {
      const double c = r.num(a.first + k);
      if (!(c >= 0 && c <= 1e9) || c != std::floor(c)) {
        problem(r, r.name + ": a count is not a whole number");
        return false;
      }
      out.push_back(static_cast<std::size_t>(c));
    }
    return true;
  }

  void do_points_general_polygons(const Request& r) {
    if (!number_array(r, 0, "[nloops]") || !number_array(r, 1, "[nverts]") ||
        !number_array(r, 2, "[vertices]")) {
      return;
    }
    Vertices vs;
    Colours cs;
    if (!geometry_params(r, 3, vs, cs)) return;
    std::vector<std::size_t> nloops;
    if (!loop_counts(r, r.args[0], nloops)) return;
    std::size_t loops_total = 0;
    for (const std::size_t c : nloops) loops_total += c;
    if (loops_total != r.args[1].count) {
      problem(r, "PointsGeneralPolygons: the loop counts add up to " + std::to_string(loops_total) +
                     ", but " + std::to_string(r.args[1].count) + " loops are given");
      return;
    }
    std::vector<std::size_t> counts, index;
    if (!indexed_faces(r, r.args[1], r.args[2], vs.count, counts, index)) return;
    if (!colours_fit(r, cs, nloops.size(), vs.count, index.size())) return;
    general_faces(r, vs, cs, nloops, counts, index);
  }

  // Faces of loops: `polys` says how many loops each face has, `counts` how
  // many vertices each loop has, `index` the points in order.
  void general_faces(const Request& r, const Vertices& vs, const Colours& cs,
                     const std::vector<std::size_t>& polys, const std::vector<std::size_t>& counts,
                     const std::vector<std::size_t>& index) {
    // Check every loop first: nothing is written for a primitive with a problem.
    std::vector<std::size_t> sizes(counts.size());
    std::size_t at = 0;
    for (std::size_t l = 0; l < counts.size(); ++l) {
      std::size_t n = counts[l];
      if (n >= 2 && closes_by_index(vs, index[at], index[at + n - 1])) --n;
      if (n < 3) {
        problem(r, r.name + ": loop " + std::to_string(l) + " has " + std::to_string(n) +
                       " vertices, fewer than 3");
        return;
      }
      sizes[l] = n;
      at += counts[l];
    }
    if (!place(r, vs)) return;
    make_labels(cs);
    std::size_t loop = 0;
    at = 0;
    std::vector<std::size_t> corner;  // corner of the face -> position in `index`
    for (std::size_t f = 0; f < polys.size(); ++f) {
      coords.clear();
      loops.clear();
      corner.clear();
      for (std::size_t k = 0; k < polys[f]; ++k, ++loop) {
        for (std::size_t c = 0; c < sizes[loop]; ++c) {
          const std::size_t v = index[at + c];
          for (int d = 0; d < 3; ++d) {
            coords.push_back(vs.homogeneous ? vs.value(v, d) / vs.value(v, 3) : vs.value(v, d));
          }
          corner.push_back(at + c);
        }
        loops.push_back(sizes[loop]);
        at += counts[loop];
      }
      tris.clear();
      extra.clear();
      // Past some thousands of crossings GLU's sweep can take minutes: such
      // an outline is no modelling artefact, and is refused.
      if (corner.size() > kCrossingsCheckedFrom &&
          rib::count_crossings(coords.data(), loops, kMaxCrossings) > kMaxCrossings) {
        problem(r, r.name + ": its edges cross each other more than " +
                       std::to_string(kMaxCrossings) + " times");
        return;
      }
      if (!tess.run(coords.data(), corner.size(), loops, tris, extra)) {
        problem(r, r.name + ": the polygon could not be triangulated");
        return;
      }
      if (dry) continue;
      for (std::size_t t = 0; t + 2 < tris.size(); t += 3) {
        std::size_t p[3];
        for (int k = 0; k < 3; ++k) {
          const std::uint32_t c = tris[t + static_cast<std::size_t>(k)];
          p[k] = c < corner.size() ? index[corner[c]] : extra_point(c - corner.size());
        }
        const std::uint32_t first = tris[t];
        const std::size_t first_corner = first < corner.size() ? corner[first] : corner[0];
        const std::string_view lab = face_label(cs, f, index[first_corner], first_corner);
        triangle(p[0], p[1], p[2], lab);
      }
    }
  }

  // A point where edges cross, made by the tessellator: placed like any
  // computed point and added after the primitive's own.
  std::size_t extra_point(std::size_t k) {
    double in[4] = {extra[3 * k], extra[3 * k + 1], extra[3 * k + 2], 1.0};
    double out[3];
    if (!world_point(in, out)) out[0] = out[1] = out[2] = 0;
    // Texts under the identity live in the request: computed ones go to
    // ptext, so give every point its own base from here on.
    to_own_texts();
    pts.push_back(format_point(out));
    return pts.size() - 1;
  }

  // Moves kept texts into ptext, so all point texts share one buffer.
  void to_own_texts() {
    if (pbuf == &ptext) return;
    const char* base = pbuf->data();
    ptext.clear();
    for (Span& s : pts) {
      const auto off = static_cast<std::uint32_t>(ptext.size());
      ptext.append(base + s.off, s.len);
      s.off = off;
    }
    pbuf = &ptext;
  }

  // ---- surfaces ---------------------------------------------------------------

  void do_basis(const Request& r) {
    rib::Basis b[2];
    std::size_t k = 0;
    for (int d = 0; d < 2; ++d) {
      if (k >= r.args.size()) {
        problem(r, "Basis needs a basis and a step for u and for v");
        return;
      }
      const Arg& a = r.args[k];
      if (a.kind == Arg::Kind::string || (a.kind == Arg::Kind::strings && a.count == 1)) {
        const std::string_view name = r.str(a.first);
        if (!rib::named_basis(name, b[d])) {
          problem(r, "unknown basis \"" + std::string(name) + "\"");
          return;
        }
      } else if (a.kind == Arg::Kind::numbers && a.count == 16) {
        for (std::uint32_t i = 0; i < 16; ++i) {
          b[d].m[i] = r.num(a.first + i);
          if (!std::isfinite(b[d].m[i])) {
            problem(r, "Basis: a number is not finite");
            return;
          }
        }
      } else {
        problem(r, "Basis needs a basis name or 16 numbers");
        return;
      }
      ++k;
      if (k >= r.args.size() || !(r.args[k].kind == Arg::Kind::number ||
                                  (r.args[k].kind == Arg::Kind::numbers && r.args[k].count == 1))) {
        problem(r, "Basis needs a step after each basis");
        return;
      }
      const double step = r.num(r.args[k].first);
      if (!(step >= 1 && step <= 2147483647) || step != std::floor(step)) {
        problem(r, "Basis: a step must be a whole number from 1");
        return;
      }
      b[d].step = static_cast<int>(step);
      ++k;
    }
    attr.ubasis = b[0];
    attr.vbasis = b[1];
  }

  void do_trim_curve(const Request& r) {
    attr.trimmed = !r.args.empty() && r.args[0].count > 0;
  }

  // Homogeneous control points (x y z w) and colour values for a surface.
  std::vector<double> cp;
  std::vector<double> cvals;

  bool surface_inputs(const Request& r, std::size_t from, bool want_points, Vertices& vs,
                      Colours& cs, rib::SurfaceColours& sc) {
    if (!geometry_params(r, from, vs, cs, want_points)) return false;
    cp.clear();
    if (vs.r != nullptr) {
      for (std::size_t v = 0; v < vs.count; ++v) {
        for (int k = 0; k < 3; ++k) cp.push_back(vs.value(v, k));
        const double w = vs.homogeneous ? vs.value(v, 3) : 1.0;
        if (vs.homogeneous && w == 0) {
          problem(r, r.name + ": a \"Pw\" weight is 0");
          return false;
        }
        cp.push_back(w);
      }
      for (const double x : cp) {
        if (!std::isfinite(x)) {
          problem(r, r.name + ": a number is not finite");
          return false;
        }
      }
    }
    cvals.clear();
    sc = rib::SurfaceColours{};
    if (cs.given) {
      for (std::size_t k = 0; k < 3 * cs.count; ++k) cvals.push_back(cs.r->num(cs.first + k));
      switch (cs.cls) {
        case CsClass::constant:
          sc.cls = rib::SurfaceColours::Class::constant;
          break;
        case CsClass::uniform:
          sc.cls = rib::SurfaceColours::Class::uniform;
          break;
        case CsClass::varying:
        case CsClass::facevarying:
          sc.cls = rib::SurfaceColours::Class::varying;
          break;
        case CsClass::vertex:
          sc.cls = rib::SurfaceColours::Class::vertex;
          break;
      }
      sc.values = cvals.data();
      sc.count = cs.count;
      if (cs.cls == CsClass::constant && cs.count != 1) {
        problem(r,
                r.name + ": \"Cs\" has " + std::to_string(cs.count) + " colours; constant needs 1");
        return false;
      }
    }
    make_labels(cs);
    return true;
  }

  // Writes the triangles of one grid: each point placed in world space and
  // rounded to a 32-bit float; a triangle two of whose corners are equal
  // there is dropped.
  std::vector<float> wp;
  Arena clabels;
  std::vector<Span> clabel_of;

  bool write_grid(const Request& r, const Vertices& vs, const Colours& cs, const rib::Grid& g) {
    if (dry) return true;  // placed where the object is instanced
    const std::size_t cols = static_cast<std::size_t>(g.nu) + 1;
    const std::size_t count = cols * (static_cast<std::size_t>(g.nv) + 1);
    pts.clear();
    ptext.clear();
    pbuf = &ptext;
    wp.clear();
    const bool keep_texts = attr.identity && !vs.homogeneous && vs.r != nullptr;
    for (std::size_t k = 0; k < count; ++k) {
      double in[4] = {g.p[3 * k], g.p[3 * k + 1], g.p[3 * k + 2], 1.0};
      double out[3];
      if (!world_point(in, out)) {
        problem(r, r.name + ": a point is not a finite 32-bit float in world space");
        return false;
      }
      for (int d = 0; d < 3; ++d) wp.push_back(static_cast<float>(out[d]));
      const bool source = keep_texts && !g.p_source.empty() && g.p_source[k] >= 0;
      if (source) {
        const std::size_t v = static_cast<std::size_t>(g.p_source[k]);
        const Span& x = vs.r->nums[vs.first + 3 * v];
        const Span& z = vs.r->nums[vs.first + 3 * v + 2];
        const auto off = static_cast<std::uint32_t>(ptext.size());
        ptext.append(vs.r->text.data() + x.off, z.off + z.len - x.off);
        pts.push_back({off, z.off + z.len - x.off});
      } else {
        pts.push_back(format_point(out));
      }
    }
    if (dry) return true;
    // Computed colours become labels of their own.
    clabels.clear();
    clabel_of.clear();
    if (!g.c.empty()) {
      for (std::size_t k = 0; k < count; ++k) {
        if (!g.c_source.empty() && g.c_source[k] >= 0) {
          const std::string_view l = label(cs, static_cast<std::size_t>(g.c_source[k]));
          clabel_of.push_back(
              {static_cast<std::uint32_t>(clabels.size()), static_cast<std::uint32_t>(l.size())});
          clabels.append(l.data(), l.size());
          continue;
        }
        char buf[3][24];
        std::string_view t[3];
        for (int d = 0; d < 3; ++d) {
          t[d] = {buf[d], rib::format_number(g.c[3 * k + static_cast<std::size_t>(d)], buf[d])};
        }
        const std::string l = make_label(t);
        clabel_of.push_back(
            {static_cast<std::uint32_t>(clabels.size()), static_cast<std::uint32_t>(l.size())});
        clabels.append(l.data(), l.size());
      }
    }
    std::string_view whole = colour();
    if (cs.given && cs.cls == CsClass::constant) {
      whole = label(cs, 0);
    } else if (g.uniform >= 0) {
      whole = label(cs, static_cast<std::size_t>(g.uniform));
    }
    auto corner_label = [&](std::size_t k) -> std::string_view {
      if (clabel_of.empty()) return whole;
      return {clabels.data() + clabel_of[k].off, clabel_of[k].len};
    };
    auto same = [&](std::size_t a, std::size_t b) {
      return wp[3 * a] == wp[3 * b] && wp[3 * a + 1] == wp[3 * b + 1] &&
             wp[3 * a + 2] == wp[3 * b + 2];
    };
    auto tri = [&](std::size_t a, std::size_t b, std::size_t c) {
      if (!same(a, b) && !same(b, c) && !same(a, c)) triangle(a, b, c, corner_label(a));
    };
    for (std::size_t j = 0; j < static_cast<std::size_t>(g.nv); ++j) {
      for (std::size_t i = 0; i + 1 < cols; ++i) {
        const std::size_t a = j * cols + i;
        tri(a, a + 1, a + cols + 1);
        tri(a, a + cols + 1, a + cols);
      }
    }
    return true;
  }

  // Each grid is written as it comes. A point that overflows in world space
  // stops the primitive there: grids before it are already written.
  rib::GridSink grid_writer(const Request& r, const Vertices& vs, const Colours& cs, bool& ok) {
    ok = true;
    return [this, &r, &vs, &cs, &ok](const rib::Grid& g) {
      if (ok && !writer.failed()) ok = write_grid(r, vs, cs, g);
    };
  }

  // Whether every point of the grid lands on a finite point of world space.
  bool grid_fits(const rib::Grid& g) const {
    for (std::size_t k = 0; k + 2 < g.p.size(); k += 3) {
      const double in[4] = {g.p[k], g.p[k + 1], g.p[k + 2], 1.0};
      double out[3];
      if (!world_point(in, out)) return false;
    }
    return true;
  }

  void report(const Request& r, const std::string& trouble) {
    if (!trouble.empty()) problem(r, trouble);
  }

  void do_quadric(const Request& r) {
    std::size_t next = 0;
    const std::vector<std::size_t> idx = leading_numbers(r, next);
    std::vector<double> a(idx.size());
    for (std::size_t k = 0; k < idx.size(); ++k) a[k] = r.num(idx[k]);
    Vertices vs;
    Colours cs;
    rib::SurfaceColours sc;
    if (!surface_inputs(r, next, false, vs, cs, sc)) return;
    vs = Vertices{};  // "P" on a quadric is not its shape
    bool ok = true;
    report(r, rib::quadric(r.name, a.data(), a.size(), detail, sc, grid_writer(r, vs, cs, ok)));
  }

  void do_patch(const Request& r) {
    std::string_view type;
    if (!string_arg(r, 0, type)) return;
    Vertices vs;
    Colours cs;
    rib::SurfaceColours sc;
    if (!surface_inputs(r, 1, true, vs, cs, sc)) return;
    bool ok = true;
    report(r, rib::patch(type, attr.ubasis, attr.vbasis, cp.data(), vs.count, detail, sc,
                         grid_writer(r, vs, cs, ok)));
  }

  bool whole_number(const Request& r, std::size_t k, std::int64_t& out) {
    if (k >= r.args.size() || !(r.args[k].kind == Arg::Kind::number ||
                                (r.args[k].kind == Arg::Kind::numbers && r.args[k].count == 1))) {
      problem(r, r.name + " needs a number at argument " + std::to_string(k + 1));
      return false;
    }
    const double v = r.num(r.args[k].first);
    if (!(v >= -1e15 && v <= 1e15) || v != std::floor(v)) {
      problem(r, r.name + ": argument " + std::to_string(k + 1) + " is not a whole number");
      return false;
    }
    out = static_cast<std::int64_t>(v);
    return true;
  }

  bool number_at(const Request& r, std::size_t k, double& out) {
    if (k >= r.args.size() || !(r.args[k].kind == Arg::Kind::number ||
                                (r.args[k].kind == Arg::Kind::numbers && r.args[k].count == 1))) {
      problem(r, r.name + " needs a number at argument " + std::to_string(k + 1));
      return false;
    }
    out = r.num(r.args[k].first);
    return true;
  }

  void do_patch_mesh(const Request& r) {
    std::string_view type, uwrap, vwrap;
    std::int64_t nu = 0, nv = 0;
    if (!string_arg(r, 0, type) || !whole_number(r, 1, nu) || !string_arg(r, 2, uwrap) ||
        !whole_number(r, 3, nv) || !string_arg(r, 4, vwrap)) {
      return;
    }
    Vertices vs;
    Colours cs;
    rib::SurfaceColours sc;
    if (!surface_inputs(r, 5, true, vs, cs, sc)) return;
    if (!attr.identity && !dry) {
      // A mesh is many grids: every point must land in world space before
      // the first is written, or the mesh would be left half written.
      bool fits = true;
      const std::string trouble =
          rib::patch_mesh(type, nu, uwrap, nv, vwrap, attr.ubasis, attr.vbasis, cp.data(), vs.count,
                          detail, sc, [&](const rib::Grid& g) { fits = fits && grid_fits(g); });
      if (!trouble.empty() || !fits) {
        report(r, !trouble.empty()
                      ? trouble
                      : r.name + ": a point is not a finite 32-bit float in world space");
        return;
      }
    }
    bool ok = true;
    report(r, rib::patch_mesh(type, nu, uwrap, nv, vwrap, attr.ubasis, attr.vbasis, cp.data(),
                              vs.count, detail, sc, grid_writer(r, vs, cs, ok)));
  }

  void do_nu_patch(const Request& r) {
    rib::NuDirection d[2];
    std::size_t k = 0;
    std::vector<double> knots[2];
    for (int i = 0; i < 2; ++i) {
      if (!whole_number(r, k, d[i].n) || !whole_number(r, k + 1, d[i].order)) return;
      if (!number_array(r, k + 2, "a knot vector")) return;
      const Arg& a = r.args[k + 2];
      for (std::uint32_t j = 0; j < a.count; ++j) knots[i].push_back(r.num(a.first + j));
      if (!number_at(r, k + 3, d[i].min) || !number_at(r, k + 4, d[i].max)) return;
      k += 5;
    }
    d[0].knots = knots[0].data();
    d[0].knot_count = knots[0].size();
    d[1].knots = knots[1].data();
    d[1].knot_count = knots[1].size();
    Vertices vs;
    Colours cs;
    rib::SurfaceColours sc;
    if (!surface_inputs(r, k, true, vs, cs, sc)) return;
    bool ok = true;
    const std::string trouble =
        rib::nu_patch(d[0], d[1], cp.data(), vs.count, detail, sc, grid_writer(r, vs, cs, ok));
    if (trouble.empty() && attr.trimmed && !dry) ++trimmed_drawn;
    report(r, trouble);
  }

  // ---- the end ----------------------------------------------------------------

  void finish_scene() {
    end_file(*files.front());
    if (archiving != nullptr) {
      problem_at(*archiving_at.file, archiving_at.at, "ArchiveBegin without ArchiveEnd");
      archiving = nullptr;
    }
    if (defining != nullptr) {
      problem_at(*defining_at.file, defining_at.at, "ObjectBegin without ObjectEnd");
      defining = nullptr;
    }
    if (problems > kMaxShown) {
      say("trisplit: " + std::to_string(problems - kMaxShown) + " more problems not shown");
    }
    std::string note;
    if (!unconverted.empty()) {
      note = "not converted:";
      for (std::size_t k = 0; k < unconverted.size(); ++k) {
        note += (k == 0 ? " " : ", ") + std::to_string(unconverted[k].second) + " " +
                unconverted[k].first;
      }
    }
    if (trimmed_drawn != 0) {
      if (!note.empty()) note += "; ";
      note += "trim curves ignored: " + std::to_string(trimmed_drawn) + " NuPatch";
    }
    if (!note.empty()) say("trisplit: note: " + note);
  }
};

RibReader::RibReader(OutputSink& out, std::string name, const RibOptions& options,
                     MessageSink messages)
    : impl_(std::make_unique<Impl>(out, std::move(name), options, std::move(messages))),
      lexer_(std::make_unique<rib::Lexer>(*impl_)) {}

RibReader::~RibReader() = default;

bool RibReader::feed(const char* data, std::size_t size) {
  if (!impl_->writer.failed()) lexer_->feed(data, size);
  return !impl_->writer.failed();
}

void RibReader::cut(const std::string& reason) {
  if (!reason.empty()) impl_->problem(lexer_->position(), reason);
  impl_->cut = true;
}

Outcome RibReader::finish() {
  lexer_->finish();
  impl_->finish_scene();
  if (!impl_->writer.flush()) return Outcome::write_failed;
  return impl_->problems != 0 ? Outcome::problems : Outcome::done;
}

Outcome translate_rib(ByteSource& in, const std::string& name, FileSink& out,
                      const RibOptions& options, std::FILE* diag, int threads) {
  const auto say = [diag](const std::string& line) {
    std::fputs(line.c_str(), diag);
    std::fputc('\n', diag);
  };
  if (threads > 1 && in.prime() && BlockPipeline::suits(in)) {
    // The reader keeps its own output buffer: the pipeline's sink takes its
    // lines as they come, in order, with the block being read.
    BlockPipeline pipeline(in, out);
    RibReader reader(pipeline.sink(), name, options, say);
    const BlockPipeline::Result result = pipeline.run(
        [&reader](const char* data, std::size_t size) { return reader.feed(data, size); }, {});
    if (result != BlockPipeline::Result::not_started) {
      if (result == BlockPipeline::Result::write_failed) return Outcome::write_failed;
      const Outcome outcome = reader.finish();
      if (outcome == Outcome::write_failed || !out.flush()) return Outcome::write_failed;
      return result == BlockPipeline::Result::read_failed ? Outcome::read_failed : outcome;
    }
  }
  RibReader reader(out, name, options, say);
  for (std::string_view block = in.next(); !block.empty(); block = in.next()) {
    if (!reader.feed(block.data(), block.size())) return Outcome::write_failed;
  }
  bool read_failed = false;
  if (in.failed()) {
    // Compressed data that is corrupt or cut short is a fault of the scene, told
    // where it stands; a failing device is a failure to read.
    if (in.compressed()) {
      reader.cut(in.reason());
    } else {
      read_failed = true;
      reader.cut("");  // the driver tells of it; the request cut short does not run
    }
  }
  Outcome outcome = reader.finish();
  if (outcome == Outcome::write_failed || !out.flush()) return Outcome::write_failed;
  return read_failed ? Outcome::read_failed : outcome;
}

}  // namespace trisplit
