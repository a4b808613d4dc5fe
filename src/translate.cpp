#include "translate.hpp"

#include <algorithm>
#include <cstring>

namespace trisplit {

namespace {

constexpr char CR = 13;
constexpr char LF = 10;

// Scenes come in and triangle lines go out in blocks this large: big enough
// that the per-call cost of the stream vanishes, small enough to stay in cache.
constexpr std::size_t kBlock = std::size_t{1} << 18;

// A point list before any colour statement gets the renderer's default colour.
constexpr char kDefaultLabel[] = "T1_1_1\r\n";

class FileSink final : public OutputSink {
 public:
  explicit FileSink(std::FILE* file) : file_(file) {}
  bool put(const char* data, std::size_t size) override {
    return std::fwrite(data, 1, size, file_) == size;
  }

 private:
  std::FILE* file_;
};

}  // namespace

Translator::Translator(OutputSink& out) : out_(out), texray(kDefaultLabel) {}

bool Translator::feed(const char* data, std::size_t size) {
  const char* p = data;
  const char* const end = data + size;
  while (p < end && !failed_) {
    switch (state_) {
      case State::between:
        p = scan_between(p, end);
        break;
      case State::after_c: {
        // The byte after a 'C' is used up here: it is tested for 'o' and
        // for '[' but never for another 'C'.
        const char c = *p++;
        if (c == 'o') {
          skip_ = 5;
          state_ = State::skipping;
        } else {
          state_ = c == '[' ? State::after_open : State::between;
        }
        break;
      }
      case State::after_open: {
        // A line that ends right after '[' opens a point list, whether the
        // line end is CR LF or a bare LF; any other byte is used up here.
        const char c = *p++;
        if (c == CR) {
          state_ = State::after_open_cr;
        } else if (c == LF) {
          open_list();
        } else {
          state_ = State::between;
        }
        break;
      }
      case State::after_open_cr:
        // A byte other than LF after '[' CR already belongs to point line 0.
        if (*p == LF) ++p;
        open_list();
        break;
      case State::skipping: {
        const std::size_t n = std::min(static_cast<std::size_t>(end - p), skip_);
        p += n;
        skip_ -= n;
        if (skip_ == 0) {
          texray.assign(1, 'T');
          state_ = State::colour;
        }
        break;
      }
      case State::colour:
        p = scan_colour(p, end);
        break;
      case State::points:
        p = scan_points(p, end);
        break;
    }
  }
  return !failed_;
}

const char* Translator::scan_between(const char* p, const char* end) {
  for (; p < end; ++p) {
    if (*p == 'C') {
      state_ = State::after_c;
      return p + 1;
    }
    if (*p == '[') {
      state_ = State::after_open;
      return p + 1;
    }
  }
  return p;
}

const char* Translator::scan_colour(const char* p, const char* end) {
  const auto* close =
      static_cast<const char*>(std::memchr(p, ']', static_cast<std::size_t>(end - p)));
  const char* const stop = close != nullptr ? close : end;
  for (; p < stop; ++p) {
    const char c = *p;
    texray.push_back(c == '.' ? 'o' : c == ' ' ? '_' : c);
  }
  if (close == nullptr) return end;
  texray.push_back(CR);
  texray.push_back(LF);
  state_ = State::between;
  return close + 1;
}

const char* Translator::scan_points(const char* p, const char* end) {
  while (p < end) {
    const auto* lf =
        static_cast<const char*>(std::memchr(p, LF, static_cast<std::size_t>(end - p)));
    const char* const stop = lf != nullptr ? lf : end;
    const auto* close =
        static_cast<const char*>(std::memchr(p, ']', static_cast<std::size_t>(stop - p)));
    if (close != nullptr) {
      // The list ends here; a point line cut short by the bracket is not one.
      state_ = State::between;
      close_list();
      return close + 1;
    }
    vertray.insert(vertray.end(), p, stop);
    if (lf == nullptr) return end;
    std::size_t text_end = vertray.size();
    if (text_end > linestart_ && vertray[text_end - 1] == CR) --text_end;
    end_line(text_end);
    p = lf + 1;
  }
  return p;
}

void Translator::open_list() {
  state_ = State::points;
  vertray.clear();
  rowray.clear();
  cntray.clear();
  linestart_ = 0;
  twoeq3 = true;
  oneeq4 = true;
}

void Translator::end_line(std::size_t text_end) {
  vertray.resize(text_end);
  rowray.push_back(linestart_);
  cntray.push_back(text_end - linestart_);
  linestart_ = text_end;
  if (cntray.size() == 3) twoeq3 = repeats(2, 1);
  if (cntray.size() == 4) oneeq4 = repeats(3, 0);
}

// Whether every byte of point line `later` but its CRs stands at the same
// position in point line `earlier`: the same point, or a leading part of it.
bool Translator::repeats(std::size_t later, std::size_t earlier) const {
  const char* const a = vertray.data() + rowray[later];
  const char* const b = vertray.data() + rowray[earlier];
  const std::size_t n = cntray[later];
  if (n == 0) return true;  // and a, b may be null when every line is empty
  if (n <= cntray[earlier] && std::memcmp(a, b, n) == 0) return true;
  for (std::size_t p = 0; p < n; ++p) {
    if (a[p] != CR && (p >= cntray[earlier] || a[p] != b[p])) return false;
  }
  return true;
}

void Translator::close_list() {
  const std::size_t vertcnt = cntray.size();
  // A bracket where point line 2 or 3 would be is a line that differs.
  if (vertcnt == 2) twoeq3 = false;
  if (vertcnt == 3) oneeq4 = false;

  // A shape that names a point line this list never completed writes
  // nothing: those cells belong to an earlier list.
  if (twoeq3) {
    if (vertcnt > 3) write_triangle(0, 1, 3);
    return;
  }
  if (oneeq4) {
    if (vertcnt > 2) write_triangle(0, 1, 2);
    return;
  }
  // A fan around point line 0. The point lists repeat their first point as
  // their last line, so the last line closes the polygon and starts no
  // triangle of its own: n lines give n - 3 triangles.
  for (std::size_t tricnt = 0; tricnt + 3 < vertcnt; ++tricnt) {
    write_triangle(0, tricnt + 1, tricnt + 2);
  }
}

void Translator::write_triangle(std::size_t a, std::size_t b, std::size_t c) {
  const char* const base = vertray.data();
  const std::size_t total = cntray[a] + cntray[b] + cntray[c] + 3 + texray.size();
  if (outbuf_.size() + total <= kBlock) {
    // The common case: the whole line fits in the buffer, copy it in one go.
    const std::size_t at = outbuf_.size();
    outbuf_.resize(at + total);
    char* q = outbuf_.data() + at;
    for (const std::size_t v : {a, b, c}) {
      if (cntray[v] != 0) std::memcpy(q, base + rowray[v], cntray[v]);  // base may be null
      q += cntray[v];
      *q++ = ' ';
    }
    std::memcpy(q, texray.data(), texray.size());
    return;
  }
  for (const std::size_t v : {a, b, c}) {
    emit(base + rowray[v], cntray[v]);
    emit(" ", 1);
  }
  emit(texray.data(), texray.size());
}

void Translator::emit(const char* data, std::size_t size) {
  if (failed_) return;
  if (outbuf_.size() + size > kBlock && !flush()) return;
  if (size > kBlock) {
    failed_ = !out_.put(data, size);
    return;
  }
  outbuf_.insert(outbuf_.end(), data, data + size);
}

bool Translator::flush() {
  if (!failed_ && !outbuf_.empty()) {
    failed_ = !out_.put(outbuf_.data(), outbuf_.size());
    outbuf_.clear();
  }
  return !failed_;
}

Outcome Translator::finish() {
  if (!flush()) return Outcome::write_failed;
  if (state_ == State::points || state_ == State::after_open_cr) {
    return Outcome::unfinished_point_list;
  }
  return Outcome::done;
}

Outcome translate_file(std::FILE* fdIn, std::FILE* fdOut) {
  FileSink sink(fdOut);
  Translator translator(sink);
  std::vector<char> block(kBlock);
  for (;;) {
    const std::size_t n = std::fread(block.data(), 1, block.size(), fdIn);
    if (n > 0 && !translator.feed(block.data(), n)) return Outcome::write_failed;
    if (n < block.size()) break;
  }
  const bool read_failed = std::ferror(fdIn) != 0;
  Outcome outcome = translator.finish();
  if (outcome == Outcome::write_failed || std::fflush(fdOut) != 0) return Outcome::write_failed;
  return read_failed ? Outcome::read_failed : outcome;
}

}  // namespace trisplit
