#include "writers/common.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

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
  char text[64];
  if (field.empty() || field.size() >= sizeof text) return false;
  for (std::size_t i = 0; i < field.size(); ++i) text[i] = field[i] == 'o' ? '.' : field[i];
  if (number_length(text, text + field.size()) != field.size()) return false;
  text[field.size()] = '\0';
  value = std::strtod(text, nullptr);  // the C locale: '.' is the decimal point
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

bool split_point(std::string_view text, std::string_view (&fields)[3]) {
  const char* p = text.data();
  const char* const end = p + text.size();
  for (int i = 0; i < 3; ++i) {
    const char* const start = p;
    while (p < end && is_blank(*p)) ++p;
    if (i != 0 && p == start) return false;  // numbers need a blank between them
    const std::size_t n = number_length(p, end);
    if (n == 0) return false;
    fields[i] = std::string_view(p, n);
    p += n;
  }
  while (p < end && is_blank(*p)) ++p;
  return p == end;
}

bool read_float(std::string_view number, float& value) {
  const char* first = number.data();
  const char* const last = first + number.size();
  if (*first == '+') ++first;  // from_chars takes no plus sign
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec == std::errc() && ptr == last) return true;
  if (ec != std::errc::result_out_of_range) return false;
  // Beyond the largest float, or below half the smallest one, which is a
  // zero: a double tells which. Rare, so the copy costs nothing.
  const std::string text(number);
  const double d = std::strtod(text.c_str(), nullptr);
  if (!(std::fabs(d) < 1)) return false;
  value = number[0] == '-' ? -0.0f : 0.0f;
  return true;
}

PointStatus read_point(std::string_view text, float (&xyz)[3]) {
  std::string_view fields[3];
  if (!split_point(text, fields)) return PointStatus::not_numbers;
  for (int i = 0; i < 3; ++i) {
    if (!read_float(fields[i], xyz[i])) return PointStatus::beyond;
  }
  return PointStatus::ok;
}

PointStatus obj_point(std::string_view text, char* out, std::size_t& size) {
  std::string_view fields[3];
  if (!split_point(text, fields)) return PointStatus::not_numbers;
  char* q = out;
  for (int i = 0; i < 3; ++i) {
    std::string_view f = fields[i];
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
    if (exponent || whole >= 39) {
      float v;
      if (!read_float(f, v)) return PointStatus::beyond;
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
  size = static_cast<std::size_t>(q - out);
  return PointStatus::ok;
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

void PointMap::add(std::uint32_t id, const double (&key)[3], std::uint64_t point) {
  if (id >= slots_.size())
    slots_.resize(std::max<std::size_t>(std::size_t{id} + 1, 2 * slots_.size()));
  Slot& head = slots_[id];
  Slot entry;
  entry.generation = generation_;
  std::copy(key, key + 3, entry.key);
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
  const Colour& colour = labels_.get(label);
  double key[3];
  for (int i = 0; i < 3; ++i) key[i] = eight_bit_ ? colour.bytes[i] : colour.rgb[i];
  const Corner* const corners[3] = {&a, &b, &c};
  std::uint64_t index[3];
  int fresh = 0;
  for (int i = 0; i < 3; ++i) {
    index[i] = map_.find(corners[i]->id, key);
    if (index[i] != PointMap::kNone) continue;
    const PointStatus status = read(corners[i]->text, i);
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
    index[i] = map_.find(corners[i]->id, key);
    if (index[i] != PointMap::kNone) continue;
    index[i] = points_++;
    write_point(i, colour);
    map_.add(corners[i]->id, key, index[i]);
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

}  // namespace trisplit::mesh
