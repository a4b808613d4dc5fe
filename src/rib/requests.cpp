/*
 * Tokens are gathered into one request per open file, and a request goes to the runner once the
 * next name or the end of its file shows it complete. The open files form a stack with the scene
 * at the bottom, and tokens feed the file on top, so an archive opened while a request runs is
 * read before the scene goes on. Problems among the arguments mark a request so that it is dropped
 * at its end. The free functions then read a finished request by indexes into its numbers and
 * strings, and the declarations turn its tail into name and value pairs.
 */
#include "rib/requests.hpp"

#include <cmath>

namespace trisplit::rib {

RequestAssembler::RequestAssembler(std::string scene_name, Runner& runner, Problems& problems)
    : runner_(runner), problems_(problems) {
  files_.push_back(
      std::make_unique<File>(std::make_shared<const std::string>(std::move(scene_name))));
  current_ = files_.back().get();
}

// When a scene marked as cut short is the sole open file, the message is swallowed, but the
// request is still dropped. Inside an archive the problem is told as usual.
void RequestAssembler::problem(Position at, std::string_view message) {
  File& f = *files_.back();
  if (cut_ && files_.size() == 1) {
    f.skip = true;
    return;
  }
  problems_.problem_at(*f.name, at, std::string(message));
  f.skip = true;
}

void RequestAssembler::cut(Position at, std::string_view message, bool argument) {
  File& f = *files_.back();
  if (cut_ && files_.size() == 1) {
    f.skip = true;
    return;
  }
  // Clearing in_array keeps end_file() from telling of the same array a second time.
  if (f.in_array) {
    // The array is unterminated because the input ends: that is the one
    // problem, and the request does not run.
    f.in_array = false;
    f.in_numbers = false;
    f.skip = true;
  } else if (argument) {
    f.skip = true;  // the request may lack this argument
  } else {
    // This also clears have_req, so the end_file() that follows finds nothing left to run.
    end_request(f);  // complete before the cut, and told of before it
  }
  problems_.problem_at(*f.name, at, std::string(message));
}

void RequestAssembler::stop(Position at, std::string_view message) {
  File& f = *files_.back();
  problems_.stop_at(*f.name, at, std::string(message));
  f.skip = true;
}

// Arguments need a request to belong to.
[[gnu::always_inline]] inline bool RequestAssembler::argument_allowed(File& f, const Token& t) {
  if (f.have_req) return true;
  // Told once for a run of stray arguments: for 1 2 3 before the first name, 1 is reported and 2
  // and 3 are dropped quietly. The next name sets the flag back.
  if (!f.orphan_reported) {
    problems_.problem_at(*f.name, t.at, "arguments before any request");
    f.orphan_reported = true;
  }
  return false;
}

namespace {

// Field by field into its place: an argument built whole on the stack and
// copied would be loaded in one piece right after its parts were stored,
// which the processor cannot forward.
void add_arg(Request& r, Arg::Kind kind, Position at, std::size_t first, std::uint32_t count) {
  Arg& a = r.args.emplace_back();
  a.kind = kind;
  a.at = at;
  a.first = static_cast<std::uint32_t>(first);
  a.count = count;
}

}  // namespace

[[gnu::always_inline]] inline void RequestAssembler::add_value(File& f, const Token& t) {
  Request& r = f.req;
  const bool number = t.kind == TokenKind::number;
  if (f.in_array) {
    // The array's own Arg is still the last one: '[' added it, and nothing else is added before
    // ']'. That needs f.keep unchanged inside the array, which holds because it is cleared only
    // while args is empty.
    Arg& a = r.args.back();
    if (!f.array_typed) {
      f.array_typed = true;
      // From here token() takes further numbers by its short path, which touches args.back()
      // unchecked. The flag may therefore be set only once the Arg exists.
      f.in_numbers = number;
      a.kind = number ? Arg::Kind::numbers : Arg::Kind::strings;
      // The index waits for the first element, since '[' does not tell which list the array uses.
      // After three numbers and one string, an array of strings starts at 1, one of numbers at 3.
      a.first = static_cast<std::uint32_t>(number ? r.nums.size() : r.strs.size());
    } else if ((a.kind == Arg::Kind::numbers) != number) {
      problems_.problem_at(*f.name, t.at, "an array mixes numbers and strings");
      f.skip = true;
      return;
    }
    ++a.count;
  } else {
    add_arg(r, number ? Arg::Kind::number : Arg::Kind::string, t.at,
            number ? r.nums.size() : r.strs.size(), 1);
  }
  const auto off = static_cast<std::uint32_t>(r.text.size());
  r.text.append(t.text.data(), t.text.size());
  const Span s{off, static_cast<std::uint32_t>(t.text.size())};
  if (number) {
    // The blank is outside the span: 0.5 and 12 in an empty buffer give "0.5 12 " with spans (0,
    // 3) and (4, 2).
    r.text.push(' ');
    r.nums.push_back(s, t.value);
  } else {
    r.strs.push_back(s);
  }
}

// Every token but a number inside an array of numbers. Kept out of line, so
// that the path in token() saves no registers.
void RequestAssembler::other_token(File& f, const Token& t) {
  switch (t.kind) {
    case TokenKind::name:
      // A name inside brackets means the ']' is missing. The problem is placed at the '[', and
      // skip must be set before end_request() or the damaged request would run.
      if (f.in_array) {
        problems_.problem_at(*f.name, f.array_at, "unterminated array");
        f.in_array = false;
        f.in_numbers = false;
        f.skip = true;
      }
      // The previous request has to run before the clear, because both use the same buffers: in "A
      // 1 B 2", A runs when B arrives.
      end_request(f);
      f.req.clear();
      f.req.name.assign(t.text);
      {
        // The slot may be taken over by another name later, so its values are copied rather than
        // the reference kept.
        const Known& k = known(t.text);
        f.req.handler = k.handler;
        f.keep = k.keep;
      }
      f.req.at = t.at;
      f.req.file = f.name;
      f.have_req = true;
      f.skip = false;
      f.orphan_reported = false;
      return;
    case TokenKind::number:
    case TokenKind::string:
      if (!argument_allowed(f, t)) return;
      // The runner is asked once, at a leading string. If it declines, the request still
      // completes, but with no handler and no arguments.
      if (f.keep && t.kind == TokenKind::string && f.req.args.empty() &&
          !runner_.keeps(f.req.name, t.text)) {
        f.keep = false;
        f.req.handler = nullptr;
      }
      // A request passed over keeps nothing, however long its arrays.
      if (f.keep) add_value(f, t);
      return;
    case TokenKind::open:
      if (!argument_allowed(f, t)) return;
      if (f.in_array) {
        problems_.problem_at(*f.name, t.at, "'[' inside an array");
        f.skip = true;
        return;
      }
      // Brackets are tracked even when arguments are not kept, so misplaced ones are still
      // reported.
      f.in_array = true;
      f.array_at = t.at;
      f.array_typed = false;
      // The kind is provisional until the first element arrives. An empty [] stays an array of
      // numbers with count 0.
      if (f.keep) add_arg(f.req, Arg::Kind::numbers, t.at, f.req.nums.size(), 0);
      return;
    case TokenKind::close:
      if (!f.in_array) {
        problems_.problem_at(*f.name, t.at, "unexpected ']'");
        f.skip = true;
        return;
      }
      f.in_array = false;
      f.in_numbers = false;
      return;
  }
}

// A cache with one entry per slot, picked by the length and the first, middle and last bytes. For
// "Sphere" the sum is 786 + 581 + 3131 + 101 = 4599, which is slot 119 of 128. The full name is
// compared, so a collision costs a new lookup and not a wrong answer.
const RequestAssembler::Known& RequestAssembler::known(std::string_view name) {
  std::size_t h = name.size();
  if (!name.empty()) {
    h = h * 131 + static_cast<unsigned char>(name.front()) * 7u +
        static_cast<unsigned char>(name[name.size() / 2]) * 31u +
        static_cast<unsigned char>(name.back());
  }
  Known& k = known_[h % known_.size()];
  // The test for an empty slot matters for an empty name, which would otherwise match a slot not
  // yet filled.
  if (k.name.empty() || k.name != name) {
    k.name.assign(name);
    k.handler = runner_.handler_for(name);
    k.keep = k.handler != nullptr || runner_.counted(name);
  }
  return k;
}

// The request gathered in `f` is complete: run it, unless a problem stood
// among its arguments.
void RequestAssembler::end_request(File& f) {
  if (!f.have_req) return;
  // Cleared before anything runs, and for skipped requests too, so one request cannot be completed
  // twice.
  f.have_req = false;
  if (f.skip) return;
  runner_.complete(f.req, files_.size() > 1);
  // Read after complete(), since num() counts while the request runs. Skipped requests add to
  // neither total.
  values_taken_ += f.req.values_taken;
  numbers_held_ += f.req.nums.size();
  f.req.values_taken = 0;
}

// A scene cut short loses its last request silently. For other files an open array is reported and
// sets skip, so end_request() drops the request.
void RequestAssembler::end_file(File& f) {
  if (cut_ && &f == files_.front().get()) {
    // The last request of a scene cut short may have lost arguments.
    f.have_req = false;
    return;
  }
  if (f.in_array) {
    problems_.problem_at(*f.name, f.array_at, "unterminated array");
    f.in_array = false;
    f.in_numbers = false;
    f.skip = true;
  }
  end_request(f);
}

void RequestAssembler::open_file(const std::string& name) {
  // Each File is held by pointer, so references to the outer files stay valid while the list
  // grows, even from within a running request. The shared name lets copies of a request outlive
  // the file.
  files_.push_back(std::make_unique<File>(std::make_shared<const std::string>(name)));
  current_ = files_.back().get();
}

// To be called before close_file(), which then finds neither a request to run nor an open array to
// report.
void RequestAssembler::abandon_request() {
  files_.back()->have_req = false;
  files_.back()->in_array = false;
}

void RequestAssembler::close_file() {
  // The last request runs while its file is still on the stack, so it counts as coming from an
  // archive. Any file it opens must be closed again before the pop, which removes whatever is on
  // top.
  end_file(*files_.back());
  files_.pop_back();
  current_ = files_.back().get();
}

// ---- arguments --------------------------------------------------------------

std::vector<std::size_t> leading_numbers(const Request& r, std::size_t& next) {
  // These are indexes into r.nums, not values: 1 [2 3] "st" gives 0, 1, 2 and leaves next at 2.
  std::vector<std::size_t> idx;
  next = 0;
  for (; next < r.args.size(); ++next) {
    const Arg& a = r.args[next];
    if (a.kind != Arg::Kind::number && a.kind != Arg::Kind::numbers) break;
    for (std::uint32_t k = 0; k < a.count; ++k) idx.push_back(a.first + k);
  }
  return idx;
}

bool leading_values(const Request& r, std::size_t n, double* out, std::size_t& count) {
  // Walked in place: Translate, Scale, ConcatTransform and the like come once
  // for every object of a scene, and a list of them would be allocated.
  count = 0;
  std::size_t args = 0;
  for (; args < r.args.size(); ++args) {
    const Arg& a = r.args[args];
    if (a.kind != Arg::Kind::number && a.kind != Arg::Kind::numbers) break;
    count += a.count;
  }
  // Nothing is written to out unless the count is exact, so a longer list cannot overrun it.
  if (count != n) return false;
  std::size_t k = 0;
  for (std::size_t j = 0; j < args; ++j) {
    const Arg& a = r.args[j];
    for (std::uint32_t i = 0; i < a.count; ++i) out[k++] = r.num(a.first + i);
  }
  return true;
}

bool numbers(Problems& p, const Request& r, std::size_t n, double* out) {
  std::size_t count = 0;
  if (!leading_values(r, n, out, count)) {
    p.problem(r, r.name + " needs " + std::to_string(n) + " numbers, got " + std::to_string(count));
    return false;
  }
  // On this failure out has already been filled.
  for (std::size_t k = 0; k < n; ++k) {
    if (!std::isfinite(out[k])) {
      p.problem(r, r.name + ": a number is not finite");
      return false;
    }
  }
  return true;
}

bool string_arg(Problems& p, const Request& r, std::size_t k, std::string_view& out) {
  if (k >= r.args.size() || r.args[k].kind != Arg::Kind::string) {
    p.problem(r, r.name + " needs a string");
    return false;
  }
  // The view points into the request's text and lasts only while that text is unchanged.
  out = r.str(r.args[k].first);
  return true;
}

// A bare number passes as an array of one, and an empty array passes too, so callers must look at
// the count.
bool number_array(Problems& p, const Request& r, std::size_t k, const char* what) {
  if (k < r.args.size() &&
      (r.args[k].kind == Arg::Kind::numbers || r.args[k].kind == Arg::Kind::number)) {
    return true;
  }
  p.problem(r, r.name + " needs " + what);
  return false;
}

bool number_at(Problems& p, const Request& r, std::size_t k, double& out) {
  if (k >= r.args.size() || !(r.args[k].kind == Arg::Kind::number ||
                              (r.args[k].kind == Arg::Kind::numbers && r.args[k].count == 1))) {
    p.problem(r, r.name + " needs a number at argument " + std::to_string(k + 1));
    return false;
  }
  out = r.num(r.args[k].first);
  return true;
}

bool whole_number(Problems& p, const Request& r, std::size_t k, std::int64_t& out) {
  double v = 0;
  if (!number_at(p, r, k, v)) return false;
  // The negated range test also rejects NaN. Within 1e15 a double holds whole numbers exactly and
  // the cast below cannot overflow: 3.0 passes, 2.5 fails against its floor 2.
  if (!(v >= -1e15 && v <= 1e15) || v != std::floor(v)) {
    p.problem(r, r.name + ": argument " + std::to_string(k + 1) + " is not a whole number");
    return false;
  }
  out = static_cast<std::int64_t>(v);
  return true;
}

// ---- parameter lists and declarations ---------------------------------------

bool class_word(std::string_view w, CsClass& cls) {
  // An unknown word leaves cls as it was, so callers can pass every word of a declaration, types
  // included, and keep their default.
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

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    std::size_t j = i;
    while (j < s.size() && !(s[j] == ' ' || s[j] == '\t' || s[j] == '\n' || s[j] == '\r')) ++j;
    // Trailing blanks leave i equal to j at the end, and no empty word is added.
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

void Declarations::declare(const Request& r) {
  std::string_view name, decl;
  if (!string_arg(problems_, r, 0, name) || !string_arg(problems_, r, 1, decl)) return;
  CsClass cls = CsClass::uniform;  // a declaration without a class
  for (const std::string_view w : words(decl)) class_word(w, cls);
  // Declaring a name again replaces its class.
  declared_[std::string(name)] = cls;
}

// Names and values point into the request, so the list must not outlive it. On failure the pairs
// read so far remain in out.
bool Declarations::params(const Request& r, std::size_t from, std::vector<Param>& out) const {
  out.clear();
  for (std::size_t k = from; k < r.args.size(); k += 2) {
    const Arg& a = r.args[k];
    if (a.kind != Arg::Kind::string) {
      problems_.problem(r, r.name + ": expected a parameter name");
      return false;
    }
    if (k + 1 >= r.args.size()) {
      problems_.problem(
          r, r.name + ": parameter \"" + std::string(r.str(a.first)) + "\" has no value");
      return false;
    }
    Param p;
    parse_declaration(r.str(a.first), p);
    p.value = &r.args[k + 1];
    out.push_back(p);
  }
  return true;
}

void Declarations::parse_declaration(std::string_view text, Param& p) const {
  if (text.find_first_of(" \t\r\n") == std::string_view::npos) {
    // A plain name, as nearly every scene writes them.
    p.name = text;
    // No class is set for an undeclared name; has_class stays false.
    const auto it = declared_.find(p.name);
    if (it != declared_.end()) {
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
    // The last word is left out, as it is the name: "vertex point P" gives P the class vertex,
    // whatever Declare said of P.
    for (std::size_t k = 0; k + 1 < w.size(); ++k) class_word(w[k], p.cls);
    return;
  }
  // A single word with blanks around it, such as " P ", is looked up like a plain name.
  const auto it = declared_.find(p.name);
  if (it != declared_.end()) {
    p.has_class = true;
    p.cls = it->second;
  }
}

}  // namespace trisplit::rib
