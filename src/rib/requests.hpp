// Tokens become requests: a request is its name and every token up to the
// next name, so a request is complete when the next name (or the end of its
// file) arrives. Numbers keep their text, each followed by one blank in the
// request's text buffer: three numbers of a point given one after another are
// then already the point's text, as the identity transformation writes it.
//
// Also here: reading a request's arguments and parameter lists, and the
// classes that Declare and inline declarations give parameters.
#ifndef TRISPLIT_RIB_REQUESTS_HPP
#define TRISPLIT_RIB_REQUESTS_HPP

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "numbers.hpp"
#include "rib/lexer.hpp"
#include "writers/triangle_lines.hpp"

namespace trisplit::rib {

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

// The spans of a request's numbers, and their values where the tokenizer
// read them (NaN where it did not: no number text reads as NaN): appended
// once per number, so the append stays inline and only growing is a call.
// Values take room only once one is given. Copies take only what is in use.
class Spans {
 public:
  Spans() = default;
  Spans(const Spans& o)
      : buf_(o.buf_.begin(), o.buf_.begin() + static_cast<std::ptrdiff_t>(o.size_)),
        vals_(o.vals_.begin(), o.vals_.begin() + static_cast<std::ptrdiff_t>(o.valued_)),
        size_(o.size_),
        valued_(o.valued_) {}
  Spans& operator=(const Spans& o) {
    if (this != &o) *this = Spans(o);
    return *this;
  }
  Spans(Spans&&) = default;
  Spans& operator=(Spans&&) = default;

  void clear() { size_ = valued_ = 0; }
  std::size_t size() const { return size_; }
  const Span& operator[](std::size_t i) const { return buf_[i]; }
  double value(std::size_t i) const {
    return i < valued_ ? vals_[i] : std::numeric_limits<double>::quiet_NaN();
  }
  void push_back(Span s, double value) {
    if (size_ == buf_.size()) grow();
    if (value == value) set_value(value);
    buf_[size_++] = s;
  }

 private:
  void grow() { buf_.resize(std::max<std::size_t>(64, 2 * buf_.size())); }
  // The value of the number about to be appended; those before it without
  // one are NaN.
  void set_value(double value) {
    if (vals_.size() < buf_.size()) vals_.resize(buf_.size());
    for (; valued_ < size_; ++valued_) vals_[valued_] = std::numeric_limits<double>::quiet_NaN();
    vals_[valued_++] = value;
  }
  std::vector<Span> buf_;
  std::vector<double> vals_;  // [0, valued_) in use
  std::size_t size_ = 0;
  std::size_t valued_ = 0;
};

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
  // Numbers' values asked for (num()) while the request ran: whether the
  // tokenizer should read the values of the numbers ahead.
  mutable std::size_t values_taken = 0;

  void clear() {
    values_taken = 0;
    args.clear();
    nums.clear();
    strs.clear();
    text.clear();
  }
  std::string_view num_text(std::size_t i) const {
    return {text.data() + nums[i].off, nums[i].len};
  }
  double num(std::size_t i) const {
    ++values_taken;
    const double v = nums.value(i);
    return v == v ? v : parse_number(num_text(i));
  }
  std::string_view str(std::size_t i) const { return {text.data() + strs[i].off, strs[i].len}; }
};

// Where a request came from, for messages and for relative archive names.
struct Origin {
  std::shared_ptr<const std::string> file;
  Position at;
};

// Where every room of the reader tells of a problem: one line, at a file and
// position. The reader decides how many are shown.
class Problems {
 public:
  virtual void problem_at(const std::string& file, Position at, const std::string& message) = 0;
  // A problem that ends the reading of a file or of the scene: told even
  // past the problems only counted, for output cut short must not look whole.
  virtual void stop_at(const std::string& file, Position at, const std::string& message) = 0;
  // Problems told so far.
  virtual std::size_t count() const = 0;
  // A problem with the request being run, at its name.
  void problem(const Request& r, const std::string& message) { problem_at(*r.file, r.at, message); }
  void stop(const Request& r, const std::string& message) { stop_at(*r.file, r.at, message); }

 protected:
  ~Problems() = default;
};

// What runs the requests the assembler completes: the reader's request table.
class Runner {
 public:
  // The handler of a request that bears on the triangles, or null. The
  // answer for a name never changes, so the assembler keeps it.
  virtual const void* handler_for(std::string_view name) const = 0;
  // Requests without a handler that are still counted for the closing note;
  // the same for a name every time.
  virtual bool counted(std::string_view name) const = 0;
  // Whether a request with a handler whose first argument is the string
  // `first` bears on the triangles: Attribute "identifier" does, the many
  // other attributes do not, and their arguments are not kept.
  virtual bool keeps(std::string_view request, std::string_view first) const {
    (void)request;
    (void)first;
    return true;
  }
  // A request is complete; `from_archive` when it was read from an archive
  // file rather than the scene.
  virtual void complete(const Request& r, bool from_archive) = 0;
  // Runs a request, whatever its origin.
  virtual void run(const Request& r) = 0;

 protected:
  ~Runner() = default;
};

// Gathers tokens into requests, one file at a time: the scene, then any
// archive file it reads, whose tokens arrive before the scene's next ones.
class RequestAssembler final : public TokenSink {
 public:
  // One file being read: the request being gathered from it.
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

  RequestAssembler(std::string scene_name, Runner& runner, Problems& problems);

  void token(const Token& t) override {
    File& f = *current_;
    // Most tokens of a scene are numbers inside arrays of numbers.
    if (t.kind == TokenKind::number && f.in_numbers) {
      Request& r = f.req;
      ++r.args.back().count;
      const auto off = static_cast<std::uint32_t>(r.text.size());
      const std::size_t n = t.text.size();
      char* q = r.text.grow(n + 1);
      static_assert(kSlack >= kTokenPadding, "the arena takes a padded copy");
      // In one piece where it can be: the lengths of numbers are as good as
      // random, and a branch on them is mispredicted.
      if (t.padded && n <= kTokenPadding) {
        std::memcpy(q, t.text.data(), kTokenPadding);
      } else {
        copy_short(q, t.text.data(), n);
      }
      q[n] = ' ';
      r.nums.push_back({off, static_cast<std::uint32_t>(n)}, t.value);
      return;
    }
    other_token(f, t);
  }

  void problem(Position at, std::string_view message) override;
  // One problem for a token the end of a file cuts, whatever array it stands
  // in; a request before a cut request code still runs.
  void cut(Position at, std::string_view message, bool argument) override;
  // Reading the innermost file stopped there (see Problems::stop_at).
  void stop(Position at, std::string_view message);

  // The scene was cut short: what the tokenizer makes of its end is not news,
  // and its last request does not run.
  void cut() { cut_ = true; }

  // An archive file whose tokens come next, until close_file().
  void open_file(const std::string& name);
  // The innermost file could not be read to its end: the request the failure
  // cut short may lack arguments, and does not run.
  void abandon_request();
  // The innermost archive file has ended: its last request runs.
  void close_file();
  // The scene has ended: its last request runs.
  void end_scene() { end_file(*files_.front()); }

  const std::string& scene_name() const { return *files_.front()->name; }
  // Files being read: the scene and the archives it is reading.
  std::size_t depth() const { return files_.size(); }
  // Numbers' values the requests run so far asked for, and numbers they
  // held.
  std::size_t values_taken() const { return values_taken_; }
  std::size_t numbers_held() const { return numbers_held_; }

 private:
  [[gnu::noinline]] void other_token(File& f, const Token& t);
  // The runner's handler for a request name, and whether its arguments are
  // kept: a scene names few requests, over and over.
  struct Known {
    std::string name;
    const void* handler = nullptr;
    bool keep = false;
  };
  const Known& known(std::string_view name);
  bool argument_allowed(File& f, const Token& t);
  void add_value(File& f, const Token& t);
  void end_request(File& f);
  void end_file(File& f);

  Runner& runner_;
  Problems& problems_;
  std::vector<std::unique_ptr<File>> files_;  // the scene, then the archives it is reading
  File* current_ = nullptr;                   // files_.back()
  bool cut_ = false;
  std::size_t values_taken_ = 0;
  std::size_t numbers_held_ = 0;
  std::array<Known, 128> known_;  // by a hash of the name, the last one seen there
};

// ---- arguments ------------------------------------------------------------

// The numbers that open the argument list, bare or bracketed, up to the first
// string; `next` is left at the first argument after them.
std::vector<std::size_t> leading_numbers(const Request& r, std::size_t& next);
// Exactly `n` leading numbers' values into `out`; false, with `count` the
// number of them, when there are not `n`.
bool leading_values(const Request& r, std::size_t n, double* out, std::size_t& count);
// Exactly `n` leading numbers as finite values, or a problem.
bool numbers(Problems& p, const Request& r, std::size_t n, double* out);
// A string argument at `k`, or a problem.
bool string_arg(Problems& p, const Request& r, std::size_t k, std::string_view& out);
// A number or an array of numbers at `k`, or a problem that names `what`.
bool number_array(Problems& p, const Request& r, std::size_t k, const char* what);
// One number at `k` (bare or in a one-element array), or a problem.
bool number_at(Problems& p, const Request& r, std::size_t k, double& out);
// One whole number at `k`, or a problem.
bool whole_number(Problems& p, const Request& r, std::size_t k, std::int64_t& out);

// ---- parameter lists and declarations ---------------------------------------

enum class CsClass { constant, uniform, varying, vertex, facevarying };

// One name and value pair of a parameter list.
struct Param {
  std::string_view name;  // the bare name, inline declaration removed
  bool has_class = false;
  CsClass cls = CsClass::varying;
  const Arg* value = nullptr;
};

// "vertex point P", "constant color Cs", "Cs": the last word is the name, a
// class word before it says the class.
bool class_word(std::string_view w, CsClass& cls);
std::vector<std::string_view> words(std::string_view s);

// The classes Declare gives names, which parameter lists then look up.
class Declarations {
 public:
  explicit Declarations(Problems& problems) : problems_(problems) {}
  // The Declare request.
  void declare(const Request& r);
  // The parameter list: name and value pairs from argument `from` on.
  bool params(const Request& r, std::size_t from, std::vector<Param>& out) const;
  void parse_declaration(std::string_view text, Param& p) const;

 private:
  Problems& problems_;
  std::map<std::string, CsClass, std::less<>> declared_;
};

}  // namespace trisplit::rib

#endif
