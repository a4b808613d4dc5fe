#include "translate.hpp"

#include <algorithm>
#include <cstring>

#include "pipeline.hpp"
#include "writers/mesh.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace trisplit {

namespace {

constexpr char CR = 13;
constexpr char LF = 10;

constexpr std::size_t kNone = ~std::size_t{0};

// A point list before any colour statement gets the renderer's default colour.
constexpr char kDefaultLabel[] = "T1_1_1\r\n";

// The first `c` in [p, end), or null.
const char* find(const char* p, const char* end, char c) {
  return static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end - p)));
}

}  // namespace

Translator::Translator(OutputSink& out) : out_(out), texray(kDefaultLabel) {
  end_label();
}

// The label is complete: note its length and pad it for copy_text.
void Translator::end_label() {
  colrcnt = texray.size();
  texray.append(kSlack, '\0');
}

bool Translator::feed(const char* data, std::size_t size) {
  const char* p = data;
  const char* const end = data + size;
  while (p < end && !out_.failed()) {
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
  return !out_.failed();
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
  const char* const close = find(p, end, ']');
  const char* const stop = close != nullptr ? close : end;
  for (; p < stop; ++p) {
    const char c = *p;
    texray.push_back(c == '.' ? 'o' : c == ' ' ? '_' : c);
  }
  if (close == nullptr) return end;
  texray.push_back(CR);
  texray.push_back(LF);
  end_label();
  state_ = State::between;
  return close + 1;
}

const char* Translator::scan_points(const char* p, const char* end) {
  // The list's bytes are read where they lie in the block, unless earlier
  // blocks brought some of them: then the list goes on in `vertray`.
  const char* base = p;
  std::size_t from = 0;
  std::size_t to = static_cast<std::size_t>(end - p);
  if (!vertray.empty()) {
    const char* const close = find(p, end, ']');
    from = vertray.size();
    vertray.insert(vertray.end(), p, close != nullptr ? close + 1 : end);
    base = vertray.data();
    to = vertray.size();
  }
  const std::size_t close = index_lines(base, from, to);
  if (close == kNone) {
    if (base == p) vertray.assign(p, end);  // the offsets indexed so far stay true
    return end;
  }
  // A point line cut short by the bracket is not one: it was never indexed.
  close_list(base, base + to);
  state_ = State::between;
  return p + (close - from) + 1;
}

void Translator::open_list() {
  ++lists_opened_;
  state_ = State::points;
  vertray.clear();
  rowray.clear();
  cntray.clear();
  linestart_ = 0;
  twoeq3 = true;
  oneeq4 = true;
}

// Records every point line that ends between offsets `at` and `to` of the
// list starting at `base`, up to the list's closing bracket. Returns the
// bracket's offset, or kNone.
std::size_t Translator::index_lines(const char* base, std::size_t at, std::size_t to) {
#ifdef __SSE2__
  // Sixteen bytes at a time: masks of where the LFs and brackets are, then
  // each LF before the first bracket in turn.
  const __m128i lf = _mm_set1_epi8(LF);
  const __m128i bracket = _mm_set1_epi8(']');
  for (; to - at >= 16; at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at));
    auto lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)));
    const auto close = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, bracket)));
    if (close != 0) lfs &= (close & (0u - close)) - 1;
    for (; lfs != 0; lfs &= lfs - 1) {
      end_line(base, at + static_cast<std::size_t>(__builtin_ctz(lfs)));
    }
    if (close != 0) return at + static_cast<std::size_t>(__builtin_ctz(close));
  }
#endif
  for (; at < to; ++at) {
    if (base[at] == ']') return at;
    if (base[at] == LF) end_line(base, at);
  }
  return kNone;
}

// Point line ends at the LF at offset `lf` of the list.
void Translator::end_line(const char* base, std::size_t lf) {
  std::size_t text_end = lf;
  if (text_end > linestart_ && base[text_end - 1] == CR) --text_end;
  rowray.push_back(linestart_);
  cntray.push_back(text_end - linestart_);
  linestart_ = lf + 1;
  if (cntray.size() == 3) twoeq3 = repeats(base, 2, 1);
  if (cntray.size() == 4) oneeq4 = repeats(base, 3, 0);
}

// Whether every byte of point line `later` but its CRs stands at the same
// position in point line `earlier`: the same point, or a leading part of it.
bool Translator::repeats(const char* base, std::size_t later, std::size_t earlier) const {
  const char* const a = base + rowray[later];
  const char* const b = base + rowray[earlier];
  for (std::size_t p = 0; p < cntray[later]; ++p) {
    if (a[p] != CR && (p >= cntray[earlier] || a[p] != b[p])) return false;
  }
  return true;
}

void Translator::close_list(const char* base, const char* limit) {
  if (mesh_ != nullptr) {
    close_list_mesh(base);
    return;
  }
  const std::size_t vertcnt = cntray.size();
  // A bracket where point line 2 or 3 would be is a line that differs.
  if (vertcnt == 2) twoeq3 = false;
  if (vertcnt == 3) oneeq4 = false;

  // A shape that names a point line this list never completed writes
  // nothing: there is no such point.
  if (twoeq3) {
    if (vertcnt > 3) write_triangle(base, limit, 0, 1, 3);
    return;
  }
  if (oneeq4) {
    if (vertcnt > 2) write_triangle(base, limit, 0, 1, 2);
    return;
  }
  // A fan around point line 0. The point lists repeat their first point as
  // their last line, so the last line closes the polygon and starts no
  // triangle of its own: n lines give n - 3 triangles.
  for (std::size_t tricnt = 0; tricnt + 3 < vertcnt; ++tricnt) {
    write_triangle(base, limit, 0, tricnt + 1, tricnt + 2);
  }
}

// The same triangles as close_list(), in the same order, to the mesh.
void Translator::close_list_mesh(const char* base) {
  const std::size_t vertcnt = cntray.size();
  if (vertcnt == 2) twoeq3 = false;
  if (vertcnt == 3) oneeq4 = false;
  mesh_->primitive();
  const std::string_view label(texray.data(), colrcnt);
  const auto corner = [&](std::size_t v) {
    return Corner{std::string_view(base + rowray[v], cntray[v]), static_cast<std::uint32_t>(v)};
  };
  if (twoeq3) {
    if (vertcnt > 3) mesh_->triangle(corner(0), corner(1), corner(3), label);
    return;
  }
  if (oneeq4) {
    if (vertcnt > 2) mesh_->triangle(corner(0), corner(1), corner(2), label);
    return;
  }
  const Corner first = corner(0);
  for (std::size_t tricnt = 0; tricnt + 3 < vertcnt; ++tricnt) {
    mesh_->triangle(first, corner(tricnt + 1), corner(tricnt + 2), label);
  }
}

void Translator::write_triangle(const char* base, const char* limit, std::size_t a, std::size_t b,
                                std::size_t c) {
  const std::size_t total = cntray[a] + cntray[b] + cntray[c] + 3 + colrcnt;
  char* q = out_.room(total);
  if (q == nullptr) return;
  for (const std::size_t v : {a, b, c}) {
    q = copy_text(q, base + rowray[v], cntray[v], limit);
    *q++ = ' ';
  }
  copy_text(q, texray.data(), colrcnt, texray.data() + texray.size());
  out_.wrote(total);
}

Outcome Translator::finish() {
  if (!out_.flush()) return Outcome::write_failed;
  if (state_ == State::points || state_ == State::after_open_cr) {
    return Outcome::unfinished_point_list;
  }
  return Outcome::done;
}

namespace {

Outcome translate_in_two_threads(ByteSource& fdIn, FileSink& fdOut, ScanCount* seen,
                                 bool& started) {
  BlockPipeline pipeline(fdIn, fdOut);
  Translator translator(pipeline.sink());
  TriangleWriter& writer = translator.writer();
  writer.set_flush_limit(BlockPipeline::kHeld);
  const BlockPipeline::Result result = pipeline.run(
      [&translator](const char* data, std::size_t size) { return translator.feed(data, size); },
      // Each thread fills a buffer of its own, so that the lines stay in the
      // cache of the core that writes them.
      [&writer](std::vector<char>& buffer, std::size_t& used, bool before) {
        if (before) {
          writer.lend(buffer);
        } else {
          writer.give_back(buffer, used);
        }
      });
  started = result != BlockPipeline::Result::not_started;
  if (!started) return Outcome::done;
  if (seen != nullptr) {
    seen->any_bytes = pipeline.any_bytes();
    seen->lists = translator.lists_opened();
  }
  if (result == BlockPipeline::Result::write_failed) return Outcome::write_failed;
  const Outcome outcome = translator.finish();
  if (outcome == Outcome::write_failed || !fdOut.flush()) return Outcome::write_failed;
  return result == BlockPipeline::Result::read_failed ? Outcome::read_failed : outcome;
}

}  // namespace

Outcome translate_file(ByteSource& fdIn, FileSink& fdOut, ScanCount* seen, int threads,
                       MeshWriter* mesh) {
  if (mesh != nullptr) {
    // Parsing numbers for a mesh leaves the second thread nothing to share.
    Translator translator(fdOut);
    translator.set_mesh(mesh);
    for (std::string_view block = fdIn.next(); !block.empty(); block = fdIn.next()) {
      if (seen != nullptr) seen->any_bytes = true;
      translator.feed(block.data(), block.size());
      if (seen != nullptr) seen->lists = translator.lists_opened();
      if (mesh->failed()) return Outcome::write_failed;
    }
    const Outcome outcome = translator.finish();
    if (outcome == Outcome::write_failed || !mesh->finish()) return Outcome::write_failed;
    return fdIn.failed() ? Outcome::read_failed : outcome;
  }
  if (threads > 1 && fdIn.prime() && BlockPipeline::suits(fdIn)) {
    bool started = false;
    const Outcome outcome = translate_in_two_threads(fdIn, fdOut, seen, started);
    if (started) return outcome;
  }
  Translator translator(fdOut);
  for (std::string_view block = fdIn.next(); !block.empty(); block = fdIn.next()) {
    if (seen != nullptr) seen->any_bytes = true;
    if (!translator.feed(block.data(), block.size())) return Outcome::write_failed;
    if (seen != nullptr) seen->lists = translator.lists_opened();
  }
  const Outcome outcome = translator.finish();
  if (outcome == Outcome::write_failed || !fdOut.flush()) return Outcome::write_failed;
  return fdIn.failed() ? Outcome::read_failed : outcome;
}

}  // namespace trisplit
