#include "translate.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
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

// The bytes of a point line, for the look at whether it is three numbers:
// blanks (any byte up to ' ', so CR and tab too) part the fields; a number
// is made of digits and + - . e E (and, not to cost a test, the , and / that
// lie among them).
bool blank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}
bool of_a_number(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= '+' && b <= '9') || (b | 0x20) == 'e';
}

// How many bits of a 16-bit mask are set, without a branch and without the
// processor's own count, which not every x86-64 has.
constexpr std::array<std::uint8_t, 256> kBits = [] {
  std::array<std::uint8_t, 256> n{};
  for (unsigned k = 1; k < 256; ++k) n[k] = static_cast<std::uint8_t>(n[k >> 1] + (k & 1));
  return n;
}();
unsigned bits(unsigned x) {
  return kBits[x & 0xFF] + kBits[(x >> 8) & 0xFF];
}

}  // namespace

std::string LayoutFault::what() const {
  switch (kind) {
    case Kind::point_line:
      if (!only_numbers) return "a point line that is not three numbers";
      return "a point line of " + std::to_string(numbers) + (numbers == 1 ? " number" : " numbers");
    case Kind::colour_unopened:
      return "a colour statement without [";
    case Kind::colour_past_line:
      return "a colour statement that runs past its line";
    case Kind::none:
      break;
  }
  return {};
}

void Translator::fault_at(LayoutFault::Kind kind, std::uint64_t line) {
  if (!checking_) return;
  fault_.kind = kind;
  fault_.line = line;
  checking_ = false;
}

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
          colour_line_ = lines_ + 1;
        } else {
          if (c == LF) ++lines_;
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
          ++lines_;
          open_list();
        } else {
          state_ = State::between;
        }
        break;
      }
      case State::after_open_cr:
        // A byte other than LF after '[' CR already belongs to point line 0.
        if (*p == LF) {
          ++p;
          ++lines_;
        }
        open_list();
        break;
      case State::skipping: {
        const std::size_t n = std::min(static_cast<std::size_t>(end - p), skip_);
        std::size_t ends = 0;
        for (std::size_t k = 0; k < n; ++k) ends += p[k] == LF;
        if (ends != 0) {
          lines_ += ends;
          fault_at(LayoutFault::Kind::colour_past_line, colour_line_);
        }
        p += n;
        skip_ -= n;
        if (skip_ == 0) {
          // The layout writes "Color [": the fifth byte skipped is the '['.
          if (p[-1] != '[') fault_at(LayoutFault::Kind::colour_unopened, colour_line_);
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
  std::uint64_t ends = 0;  // counted here, not in the object, byte by byte
  for (; p < end; ++p) {
    if (*p == 'C') {
      state_ = State::after_c;
      break;
    }
    if (*p == '[') {
      state_ = State::after_open;
      break;
    }
    ends += *p == LF;
  }
  lines_ += ends;
  return p < end ? p + 1 : p;
}

const char* Translator::scan_colour(const char* p, const char* end) {
  const char* const close = find(p, end, ']');
  const char* const stop = close != nullptr ? close : end;
  std::size_t ends = 0;
  for (; p < stop; ++p) {
    const char c = *p;
    ends += c == LF;
    texray.push_back(c == '.' ? 'o' : c == ' ' ? '_' : c);
  }
  if (ends != 0) {
    lines_ += ends;
    fault_at(LayoutFault::Kind::colour_past_line, colour_line_);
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
  if (checking_ && first_line_ && !cntray.empty()) look_at_first_line(base, base + to);
  lines_ += cntray.size();
  point_lines_ += cntray.size();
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
  list_line_ = lines_ + 1;
  whole_list_ = point_lines_ < kLinesLookedAt;
  first_line_ = !whole_list_ && lists_opened_ % kListsApart == 0;
  fields_ = 0;
  odd_ = false;
  after_field_ = 0;
}

// Records every point line that ends between offsets `at` and `to` of the
// list starting at `base`, up to the list's closing bracket. Returns the
// bracket's offset, or kNone.
std::size_t Translator::index_lines(const char* base, std::size_t at, std::size_t to) {
  if (checking_ && whole_list_) return index_and_look(base, at, to);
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

// The same, looking at each line meanwhile: how many fields it holds, and
// whether each is made of numbers.
std::size_t Translator::index_and_look(const char* base, std::size_t at, std::size_t to) {
  // The look works on copies, which end_line() cannot touch; a fault found
  // meanwhile stops point_fault() itself.
  std::size_t fields = fields_;
  bool odd_line = odd_;
  unsigned after_field = after_field_;
  std::size_t close = kNone;
#ifdef __SSE2__
  // As index_lines(), and masks of the bytes that start a field and of those
  // no number holds.
  const __m128i lf = _mm_set1_epi8(LF);
  const __m128i bracket = _mm_set1_epi8(']');
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i plus = _mm_set1_epi8('+');
  const __m128i span = _mm_set1_epi8('9' - '+');
  const __m128i lower = _mm_set1_epi8(0x20);
  const __m128i e = _mm_set1_epi8('e');
  for (; close == kNone && to - at >= 16; at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at));
    auto lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)));
    const auto brackets = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, bracket)));
    const unsigned before = brackets != 0 ? (brackets & (0u - brackets)) - 1 : 0xFFFFu;
    lfs &= before;
    const __m128i blanks = _mm_cmpeq_epi8(_mm_min_epu8(bytes, space), bytes);
    const __m128i shifted = _mm_sub_epi8(bytes, plus);
    const __m128i digits = _mm_cmpeq_epi8(_mm_min_epu8(shifted, span), shifted);
    const __m128i exponents = _mm_cmpeq_epi8(_mm_or_si128(bytes, lower), e);
    const __m128i fine = _mm_or_si128(blanks, _mm_or_si128(digits, exponents));
    const unsigned filled = ~static_cast<unsigned>(_mm_movemask_epi8(blanks)) & 0xFFFFu;
    unsigned starts = filled & ~((filled << 1) | after_field) & before;
    unsigned odd = ~static_cast<unsigned>(_mm_movemask_epi8(fine)) & before;
    after_field = filled >> 15;
    for (; lfs != 0; lfs &= lfs - 1) {
      const unsigned ahead = (lfs & (0u - lfs)) - 1;
      const std::size_t count = fields + bits(starts & ahead);
      const bool strange = odd_line || (odd & ahead) != 0;
      if (count != 3 || strange) point_fault(count, strange);
      fields = 0;
      odd_line = false;
      starts &= ~ahead;
      odd &= ~ahead;
      end_line(base, at + static_cast<std::size_t>(__builtin_ctz(lfs)));
    }
    fields += bits(starts);
    odd_line = odd_line || odd != 0;
    if (brackets != 0) close = at + static_cast<std::size_t>(__builtin_ctz(brackets));
  }
#endif
  for (; close == kNone && at < to; ++at) {
    const char c = base[at];
    if (c == ']') {
      close = at;
    } else if (c == LF) {
      if (fields != 3 || odd_line) point_fault(fields, odd_line);
      fields = 0;
      odd_line = false;
      after_field = 0;
      end_line(base, at);
    } else {
      const bool filled = !blank(c);
      fields += filled && after_field == 0;
      odd_line = odd_line || (filled && !of_a_number(c));
      after_field = filled;
    }
  }
  fields_ = fields;
  odd_ = odd_line;
  after_field_ = after_field;
  return close;
}

// Whether the list's first point line, which lies before `limit`, is three
// numbers, as index_and_look() looks at every line.
void Translator::look_at_first_line(const char* base, const char* limit) {
  const char* p = base + rowray[0];
  const char* const end = p + cntray[0];
  std::size_t fields = 0;
  unsigned odd = 0;
  unsigned after_field = 0;
#ifdef __SSE2__
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i plus = _mm_set1_epi8('+');
  const __m128i span = _mm_set1_epi8('9' - '+');
  const __m128i lower = _mm_set1_epi8(0x20);
  const __m128i e = _mm_set1_epi8('e');
  // Sixteen bytes at a time where sixteen can be read, those past the line
  // masked off.
  for (; p < end && limit - p >= 16; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned in = end - p >= 16 ? 0xFFFFu : (1u << (end - p)) - 1;
    const __m128i blanks = _mm_cmpeq_epi8(_mm_min_epu8(bytes, space), bytes);
    const __m128i shifted = _mm_sub_epi8(bytes, plus);
    const __m128i digits = _mm_cmpeq_epi8(_mm_min_epu8(shifted, span), shifted);
    const __m128i exponents = _mm_cmpeq_epi8(_mm_or_si128(bytes, lower), e);
    const __m128i fine = _mm_or_si128(blanks, _mm_or_si128(digits, exponents));
    const unsigned filled = ~static_cast<unsigned>(_mm_movemask_epi8(blanks)) & in;
    fields += bits(filled & ~((filled << 1) | after_field));
    odd |= ~static_cast<unsigned>(_mm_movemask_epi8(fine)) & in;
    after_field = (filled >> 15) & 1u;
  }
#else
  (void)limit;
#endif
  for (; p < end; ++p) {
    const bool filled = !blank(*p);
    fields += filled && after_field == 0;
    odd |= filled && !of_a_number(*p);
    after_field = filled;
  }
  if (fields != 3 || odd != 0) {
    fault_.numbers = fields;
    fault_.only_numbers = odd == 0;
    fault_at(LayoutFault::Kind::point_line, list_line_);
  }
}

// The point line about to be recorded is the scene's first fault.
void Translator::point_fault(std::size_t fields, bool odd) {
  if (!checking_) return;  // a later line of the sixteen bytes that held the first
  fault_.numbers = fields;
  fault_.only_numbers = !odd;
  fault_at(LayoutFault::Kind::point_line, list_line_ + cntray.size());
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
  if (state_ == State::points && checking_ && first_line_ && !cntray.empty()) {
    look_at_first_line(vertray.data(), vertray.data() + vertray.size());
  }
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
    seen->fault = translator.fault();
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
      if (seen != nullptr) {
        seen->lists = translator.lists_opened();
        seen->fault = translator.fault();
      }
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
    if (seen != nullptr) {
      seen->lists = translator.lists_opened();
      seen->fault = translator.fault();
    }
  }
  const Outcome outcome = translator.finish();
  if (outcome == Outcome::write_failed || !fdOut.flush()) return Outcome::write_failed;
  return fdIn.failed() ? Outcome::read_failed : outcome;
}

}  // namespace trisplit
