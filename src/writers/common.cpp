#include "writers/common.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace trisplit::mesh {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// A colour field once its 'o's are '.': a C number, nothing else. Numbers
// beyond a double's range clamp as the infinities they round to.
bool read_component(std::string_view field, double& value) {
  // Numbers of any length: exporters write colours with all 17 digits, and
  // some with many more.
  char room[64];
  std::string longer;
  char* text = room;
  if (field.empty()) return false;
  if (field.size() >= sizeof room) {
    longer.resize(field.size() + 1);
    text = longer.data();
  }
  for (std::size_t i = 0; i < field.size(); ++i) text[i] = field[i] == 'o' ? '.' : field[i];
  if (number_length(text, text + field.size()) != field.size()) return false;
  text[field.size()] = '\0';
  const char* const first = text[0] == '+' ? text + 1 : text;  // from_chars takes no '+'
  const auto [ptr, ec] = std::from_chars(first, text + field.size(), value);
  if (ec == std::errc::result_out_of_range) {
    value = std::strtod(text, nullptr);  // an infinity or a zero; the C locale's '.'
  }
  (void)ptr;
  return true;
}

}  // namespace

Colour colour_of_label(std::string_view label) {
  Colour colour;
  if (label.size() >= 2 && label.substr(label.size() - 2) == "\r\n") {
    label.remove_suffix(2);
  } else if (!label.empty() && label.back() == '\n') {
    label.remove_suffix(1);
  }
  if (label.empty() || label[0] != 'T') return colour;
  label.remove_prefix(1);
  double rgb[3];
  for (int i = 0; i < 3; ++i) {
    const std::size_t cut = i < 2 ? label.find('_') : std::string_view::npos;
    if (i < 2 && cut == std::string_view::npos) return colour;
    const std::string_view field = label.substr(0, cut);
    if (i == 2 && field.find('_') != std::string_view::npos) return colour;
    if (!read_component(field, rgb[i])) return colour;
    if (i < 2) label.remove_prefix(cut + 1);
  }
  colour.text.clear();
  for (int i = 0; i < 3; ++i) {
    const double v = std::clamp(rgb[i], 0.0, 1.0);
    colour.rgb[i] = v;
    colour.bytes[i] = static_cast<std::uint8_t>(std::floor(v * 255.0 + 0.5));
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    if (i != 0) colour.text.push_back(' ');
    colour.text.append(text, end);
  }
  return colour;
}

const char* problem_text(PointStatus status) {
  return status == PointStatus::beyond ? "point is beyond 32-bit floats"
                                       : "point is not three numbers";
}

std::size_t number_length(const char* p, const char* end) {
  const char* q = p;
  if (q < end && (*q == '+' || *q == '-')) ++q;
  const char* const digits = q;
  while (q < end && is_digit(*q)) ++q;
  bool any = q != digits;
  if (q < end && *q == '.') {
    ++q;
    const char* const fraction = q;
    while (q < end && is_digit(*q)) ++q;
    any = any || q != fraction;
  }
  if (!any) return 0;
  if (q < end && (*q == 'e' || *q == 'E')) {
    const char* r = q + 1;
    if (r < end && (*r == '+' || *r == '-')) ++r;
    const char* const exponent = r;
    while (r < end && is_digit(*r)) ++r;
    if (r != exponent) q = r;
  }
  return static_cast<std::size_t>(q - p);
}

namespace {

// The parts the slow way: any length, no form noted.
bool split_slowly(std::string_view text, Parts& parts) {
  const char* p = text.data();
  const char* const end = p + text.size();
  for (auto& part : parts.f) {
    while (p < end && is_blank(*p)) ++p;
    const char* const start = p;
    while (p < end && !is_blank(*p)) ++p;
    if (p == start) return false;
    part = std::string_view(start, static_cast<std::size_t>(p - start));
  }
  while (p < end && is_blank(*p)) ++p;
  parts.plain = false;
  parts.compact = false;
  return p == end;
}

}  // namespace

bool split_parts(std::string_view text, Parts& parts) {
#ifdef __SSE2__
  // A point text is short: its bytes are classed 16 at a time into masks of
  // spaces, digits, points and minus signs, and the parts and their form read
  // from the masks without a branch for each byte. Any other byte (a tab, a
  // '+', an exponent, a letter) takes the slow way.
  const std::size_t n = text.size();
  if (n == 0 || n > 64) return split_slowly(text, parts);
  alignas(16) char buf[64] = {};
  std::memcpy(buf, text.data(), n);
  std::uint64_t spaces = 0;
  std::uint64_t digits = 0;
  std::uint64_t dots = 0;
  std::uint64_t minus = 0;
  for (std::size_t k = 0; k < n; k += 16) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(buf + k));
    const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    const auto bits = [](__m128i m) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m)));
    };
    spaces |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))) << k;
    digits |= bits(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d)) << k;
    dots |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('.'))) << k;
    minus |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('-'))) << k;
  }
  const std::uint64_t valid = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
  spaces &= valid;
  const std::uint64_t solid = valid & ~spaces;
  if ((solid & ~(digits | dots | minus)) != 0) return split_slowly(text, parts);
  const std::uint64_t starts = solid & ~(solid << 1);
  const std::uint64_t ends = solid & ~(solid >> 1);
  // Exactly three parts. (No popcount: where the processor's instruction is
  // not assumed it is a library call.)
  const std::uint64_t second = starts & (starts - 1);
  const std::uint64_t third = second & (second - 1);
  if (second == 0 || third == 0 || (third & (third - 1)) != 0) return false;
  std::uint64_t s = starts;
  std::uint64_t e = ends;
  bool plain = (minus & ~starts) == 0 && (((starts & ~minus) | (minus << 1)) & ~digits) == 0;
  for (auto& part : parts.f) {
    const auto first = static_cast<std::size_t>(__builtin_ctzll(s));
    const auto last = static_cast<std::size_t>(__builtin_ctzll(e));
    part = text.substr(first, last - first + 1);
    // One point at most, and too short to lie beyond a float.
    const std::uint64_t own = dots & ((e & (0 - e)) * 2 - (s & (0 - s)));
    plain = plain && (own & (own - 1)) == 0 && part.size() < 39;
    s &= s - 1;
    e &= e - 1;
  }
  parts.plain = plain;
  // Two spaces, and a part at either end: one space between each part and
  // the next.
  const std::uint64_t other_spaces = spaces & (spaces - 1);
  parts.compact = (starts & 1) != 0 && (ends >> (n - 1)) == 1 && other_spaces != 0 &&
                  (other_spaces & (other_spaces - 1)) == 0;
  return true;
#else
  return split_slowly(text, parts);
#endif
}

bool split_point(std::string_view text, std::string_view (&fields)[3]) {
  Parts parts;
  if (!split_parts(text, parts)) return false;
  for (int i = 0; i < 3; ++i) {
    if (number_length(parts.f[i].data(), parts.f[i].data() + parts.f[i].size()) !=
        parts.f[i].size()) {
      return false;
    }
    fields[i] = parts.f[i];
  }
  return true;
}

namespace {

constexpr double kTens[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The usual number, digits and a point: its value as the quotient of two
// doubles, each exact, which is the double nearest the number. Rounding that
// to a float gives the float nearest the number unless the double lies just
// between two floats, where the number may lie on either side: then, and for
// anything unusual, false.
bool read_plainly(const char* p, const char* end, float& value) {
  const bool negative = *p == '-';
  p += negative;
  std::uint64_t m = 0;
  int digits = 0;
  int after = 0;
  bool point = false;
  for (; p < end; ++p) {
    const auto d = static_cast<unsigned>(*p - '0');
    if (d < 10) {
      m = m * 10 + d;
      ++digits;
      after += point;
    } else if (*p == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  if (digits == 0 || digits > 15) return false;
  const double q = static_cast<double>(m) / kTens[after];
  std::uint64_t bits;
  std::memcpy(&bits, &q, sizeof bits);
  // Below the smallest normal float the halfway points lie elsewhere.
  if (q != 0 && (bits >> 52) < 1023 - 126) return false;
  if ((bits & ((std::uint64_t{1} << 29) - 1)) == std::uint64_t{1} << 28) return false;
  const auto f = static_cast<float>(q);
  value = negative ? -f : f;
  return true;
}

#ifdef __SSE2__
// `k` (0 to 8) digits at p, 8 bytes readable there, as a number: eight
// bytes at once, the bytes past the digits shifted out.
std::uint64_t eight_digits(const char* p, int k) {
  if (k == 0) return 0;
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  v -= 0x3030303030303030u;  // before the shift, so that no digit borrows
  v <<= 8 * (8 - k);
  v = v * 10 + (v >> 8);
  v = (((v & 0x000000FF000000FFu) * (100 + (1000000ull << 32))) +
       (((v >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32)))) >>
      32;
  return v & 0xFFFFFFFFu;
}

std::uint64_t digits_at(const char* p, int k) {
  return k <= 8 ? eight_digits(p, k)
                : eight_digits(p, k - 8) * 100000000u + eight_digits(p + k - 8, 8);
}

// A plain part as read_plainly reads it, without a branch for each digit;
// 16 bytes must be readable past its end.
bool read_plain_part(const char* p, std::size_t size, float& value) {
  const bool negative = *p == '-';
  p += negative;
  size -= negative;
  if (size > 16) return read_plainly(p - negative, p + size, value);
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const unsigned dots =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')))) &
      ((1u << size) - 1);
  const int whole = dots != 0 ? __builtin_ctz(dots) : static_cast<int>(size);
  const int after = dots != 0 ? static_cast<int>(size) - whole - 1 : 0;
  if (whole + after > 15) return read_plainly(p - negative, p + size, value);
  const std::uint64_t m = digits_at(p, whole) * static_cast<std::uint64_t>(kTens[after]) +
                          digits_at(p + whole + 1, after);
  const double q = static_cast<double>(m) / kTens[after];
  std::uint64_t bits;
  std::memcpy(&bits, &q, sizeof bits);
  if (q != 0 && (bits >> 52) < 1023 - 126) return read_plainly(p - negative, p + size, value);
  if ((bits & ((std::uint64_t{1} << 29) - 1)) == std::uint64_t{1} << 28) {
    return read_plainly(p - negative, p + size, value);
  }
  const auto f = static_cast<float>(q);
  value = negative ? -f : f;
  return true;
}
#endif

}  // namespace

PointStatus read_number(std::string_view part, float& value) {
  const char* p = part.data();
  const char* const end = p + part.size();
  // from_chars reads the same numbers, but no '+', and "inf" and "nan" too.
  if (p < end && *p == '+') ++p;
  const char* const body = p < end && *p == '-' && part[0] != '+' ? p + 1 : p;
  if (body == end || !(is_digit(*body) || *body == '.')) return PointStatus::not_numbers;
  if (read_plainly(p, end, value)) return PointStatus::ok;
  const auto [ptr, ec] = std::from_chars(p, end, value);
  if (ptr != end) return PointStatus::not_numbers;
  if (ec == std::errc()) return PointStatus::ok;
  if (ec != std::errc::result_out_of_range) return PointStatus::not_numbers;
  // Beyond the largest float, or below half the smallest one, which is a
  // zero: a double tells which. Rare, so the copy costs nothing.
  const std::string text(part);
  const double d = std::strtod(text.c_str(), nullptr);
  if (!(std::fabs(d) < 1)) return PointStatus::beyond;
  value = part[0] == '-' ? -0.0f : 0.0f;
  return PointStatus::ok;
}

bool read_float(std::string_view number, float& value) {
  return read_number(number, value) == PointStatus::ok;
}

PointStatus read_point(std::string_view text, float (&xyz)[3]) {
  Parts parts;
  if (!split_parts(text, parts)) return PointStatus::not_numbers;
  PointStatus worst = PointStatus::ok;
#ifdef __SSE2__
  if (parts.plain) {
    // split_parts took the plain way: the text is at most 64 bytes. A copy
    // with room behind it lets the digits be read 8 bytes at a time.
    char room[64 + 32] = {};
    std::memcpy(room, text.data(), text.size());
    for (int i = 0; i < 3; ++i) {
      const std::string_view f = parts.f[i];
      const char* const at = room + (f.data() - text.data());
      if (read_plain_part(at, f.size(), xyz[i])) continue;
      const PointStatus status = read_number(f, xyz[i]);
      if (status != PointStatus::ok) return status;
    }
    return PointStatus::ok;
  }
#endif
  for (int i = 0; i < 3; ++i) {
    const std::string_view f = parts.f[i];
    const PointStatus status = read_number(f, xyz[i]);
    if (status == PointStatus::not_numbers) return status;
    if (status == PointStatus::beyond) worst = status;
  }
  return worst;
}

PointStatus obj_point(std::string_view text, const char*& out, std::size_t& size, char* room) {
  Parts parts;
  if (!split_parts(text, parts)) return PointStatus::not_numbers;
  if (parts.compact && parts.plain) {
    out = text.data();
    size = text.size();
    return PointStatus::ok;
  }
  PointStatus worst = PointStatus::ok;
  char* q = room;
  for (int i = 0; i < 3; ++i) {
    std::string_view f = parts.f[i];
    if (!parts.plain) {
      if (number_length(f.data(), f.data() + f.size()) != f.size()) return PointStatus::not_numbers;
      // Only a number with an exponent, or with 39 digits or more before its
      // point, can lie beyond the largest float (about 3.4e38).
      bool exponent = false;
      bool point = false;
      std::size_t whole = 0;
      for (const char c : f) {
        exponent = exponent || c == 'e' || c == 'E';
        point = point || c == '.';
        whole += !point && is_digit(c);
      }
      float v;
      if ((exponent || whole >= 39) && read_number(f, v) == PointStatus::beyond) {
        worst = PointStatus::beyond;
      }
    }
    if (i != 0) *q++ = ' ';
    if (f[0] == '+') f.remove_prefix(1);
    if (f[0] == '-') {
      *q++ = '-';
      f.remove_prefix(1);
    }
    if (f[0] == '.') *q++ = '0';
    std::memcpy(q, f.data(), f.size());
    q += f.size();
  }
  out = room;
  size = static_cast<std::size_t>(q - room);
  return worst;
}

bool Channel::put(const char* data, std::size_t n) {
  if (failed_) return false;
  if (len_ + n > kBlock && !flush()) return false;
  if (n > kBlock) {
    failed_ = !sink_->put(data, n);
    return !failed_;
  }
  std::memcpy(buf_.data() + len_, data, n);
  len_ += n;
  return true;
}

bool Channel::flush() {
  if (!failed_ && len_ != 0) {
    failed_ = !sink_->put(buf_.data(), len_);
    len_ = 0;
  }
  return !failed_;
}

Colour colour_of_rgb(const float* rgb, bool text) {
  Colour colour;
  if (text) colour.text.clear();
  for (int i = 0; i < 3; ++i) {
    const float f = rgb[i] < 0 ? 0.0f : rgb[i] > 1 ? 1.0f : rgb[i];
    const double v = f == f ? f : 0.0;  // NaN: black
    colour.rgb[i] = v;
    colour.bytes[i] = static_cast<std::uint8_t>(std::floor(v * 255.0 + 0.5));
    if (text) {
      char room[32];
      const auto end = std::to_chars(room, room + sizeof room, static_cast<float>(v)).ptr;
      if (i != 0) colour.text.push_back(' ');
      colour.text.append(room, end);
    }
  }
  return colour;
}

void PointMap::add(std::uint32_t id, const PointKey& key, std::uint64_t point) {
  if (id >= slots_.size())
    slots_.resize(std::max<std::size_t>(std::size_t{id} + 1, 2 * slots_.size()));
  Slot& head = slots_[id];
  Slot entry;
  entry.generation = generation_;
  entry.key = key;
  entry.point = point;
  if (head.generation != generation_) {
    head = entry;
    return;
  }
  entry.next = head.next;
  extra_.push_back(entry);
  head.next = static_cast<std::uint32_t>(extra_.size());
}

void SharedWriter::triangle(const Corner& a, const Corner& b, const Corner& c,
                            std::string_view label) {
  if (failed_) return;
  ++triangles_;
  const Colour& whole = labels_.get(label);
  corners_[0] = &a;
  corners_[1] = &b;
  corners_[2] = &c;
  const Colour* colour[3];
  PointKey key[3];
  for (int i = 0; i < 3; ++i) {
    const Corner& k = *corners_[i];
    colour[i] = &whole;
    if (k.rgb != nullptr) {
      own_[i] = colour_of_rgb(k.rgb, false);
      colour[i] = &own_[i];
    }
    for (int j = 0; j < 3; ++j) {
      // + 0.0: a colour of -0 is the colour 0.
      key[i].set_colour(j, (eight_bit_ ? colour[i]->bytes[j] : colour[i]->rgb[j]) + 0.0);
    }
    if (k.normal != nullptr || k.st != nullptr) key[i].set_values(k.normal, k.st);
  }
  std::uint64_t index[3];
  int fresh = 0;
  for (int i = 0; i < 3; ++i) {
    index[i] = map_.find(corners_[i]->id, key[i]);
    if (index[i] != PointMap::kNone) continue;
    const PointStatus status = read(*corners_[i], i);
    if (status != PointStatus::ok) {
      if (problems_) problems_(triangles_, problem_text(status));
      return;
    }
    ++fresh;
  }
  if (!fits(fresh)) return;
  for (int i = 0; i < 3; ++i) {
    if (index[i] != PointMap::kNone) continue;
    // A corner may repeat one written just before it in this triangle.
    index[i] = map_.find(corners_[i]->id, key[i]);
    if (index[i] != PointMap::kNone) continue;
    index[i] = points_++;
    // OBJ writes a colour's text: made only for the points written.
    if (colour[i] == &own_[i] && !eight_bit_) own_[i] = colour_of_rgb(corners_[i]->rgb, true);
    write_point(i, *colour[i]);
    map_.add(corners_[i]->id, key[i], index[i]);
  }
  write_face(index[0], index[1], index[2]);
  ++faces_;
}

bool SharedWriter::hold() {
  if (failed_) return false;
  held_ = {points_, faces_, triangles_};
  holding_ = true;
  return check(hold_parts());
}

bool SharedWriter::drop() {
  if (failed_) return false;
  if (!holding_) return true;
  points_ = held_.points;
  faces_ = held_.faces;
  triangles_ = held_.triangles;
  map_.next_primitive();
  return check(drop_parts());
}

bool SharedWriter::release() {
  if (failed_) return false;
  holding_ = false;
  return check(release_parts());
}

bool SharedWriter::fail(const char* why) {
  if (!failed_ && why != nullptr) why_ = why;
  failed_ = true;
  return false;
}

std::string SharedWriter::reason() const {
  if (!why_.empty()) return why_;
  int error = out_.error();
  if (error == 0) error = other_error();
  return std::strerror(error != 0 ? error : EIO);
}

HeadedWriter::HeadedWriter(FileSink& out, WriterProblems problems)
    : SharedWriter(out, std::move(problems), true),
      patch_(out.patchable()),
      points_out_(patch_ ? static_cast<OutputSink*>(&out) : &points_file_),
      faces_out_(&faces_file_) {}

void HeadedWriter::begin() {
  if (patch_) {
    base_ = out_.position();
    const std::string first = head();
    points_out_.put(first.data(), first.size());
  }
}

bool HeadedWriter::finish() {
  if (failed()) return false;
  if (!check(points_out_.flush() && faces_out_.flush())) return false;
  const std::string last = head();
  if (patch_) {
    return check(faces_file_.move_to(out_) && out_.write_at(base_, last.data(), last.size()) &&
                 out_.flush());
  }
  return check(out_.put(last.data(), last.size()) && points_file_.move_to(out_) &&
               faces_file_.move_to(out_) && out_.flush());
}

bool HeadedWriter::hold_parts() {
  return points_out_.flush() && faces_out_.flush() && points_out_.sink()->hold() &&
         faces_file_.hold();
}

bool HeadedWriter::drop_parts() {
  points_out_.discard();
  faces_out_.discard();
  return points_out_.sink()->drop() && faces_file_.drop();
}

bool HeadedWriter::release_parts() {
  return points_out_.flush() && faces_out_.flush() && points_out_.sink()->release() &&
         faces_file_.release();
}

int HeadedWriter::other_error() const {
  return points_file_.error() != 0 ? points_file_.error() : faces_file_.error();
}

}  // namespace trisplit::mesh
