/*
 * Decides which frames reach the output: all of them, those with one number, or the last. For the
 * last, begin() has the output hold the frame, and after end() whatever follows outside frames
 * goes to a temporary file, since only the next begin() or finish() tells whether the held frame
 * was the last. A later frame drops the held one and finish() releases it; both then replay the
 * file, so the order is kept. The note counts take the same route, from frame_ or spooled_ into
 * committed_.
 */
#include "rib/frames.hpp"

#include <cerrno>
#include <cstring>

namespace trisplit::rib {

// Keeps one entry per name, in order of first appearance: adding 2 and then 3 under the same name
// leaves a single entry of 5.
void NoteCounts::add_unconverted(const std::string& name, std::size_t n) {
  for (auto& entry : unconverted) {
    if (entry.first == name) {
      entry.second += n;
      return;
    }
  }
  unconverted.emplace_back(name, n);
}

void NoteCounts::add(const NoteCounts& other) {
  for (const auto& entry : other.unconverted) add_unconverted(entry.first, entry.second);
  trimmed += other.trimmed;
}

Frames::Frames(FrameOutput& out, FrameChoice choice, std::int64_t number)
    : out_(out), choice_(choice), number_(number) {}

Frames::~Frames() {
  if (spool_ != nullptr) std::fclose(spool_);
}

namespace {

// Records in the temporary file: a primitive's start, or a triangle: three
// corners (number, text) and the label.
constexpr char kPrimitive = 'P';
constexpr char kTriangle = 'T';

}  // namespace

bool Frames::spool_bytes(const void* data, std::size_t size) {
  // A failure is final: later writes do nothing, and replay() returns false. That lets triangle()
  // ignore the results of its separate writes.
  if (failed_) return false;
  if (spool_ == nullptr) {
    errno = 0;
    spool_ = std::tmpfile();
    if (spool_ == nullptr) {
      // The C library need not set errno here, so EIO stands in to keep the error from reading as
      // none.
      spool_error_ = errno != 0 ? errno : EIO;
      failed_ = true;
      return false;
    }
  }
  spool_used_ = true;
  errno = 0;
  if (size != 0 && std::fwrite(data, 1, size, spool_) != size) {
    spool_error_ = errno != 0 ? errno : EIO;
    failed_ = true;
    return false;
  }
  return true;
}

void Frames::primitive() {
  if (mode_ == Mode::spool) spool_bytes(&kPrimitive, 1);
}

void Frames::triangle(const FrameCorner& a, const FrameCorner& b, const FrameCorner& c,
                      std::string_view label) {
  if (mode_ != Mode::spool) return;
  spool_bytes(&kTriangle, 1);
  for (const FrameCorner* corner : {&a, &b, &c}) {
    // Lengths precede the bytes, so texts need no terminator. Three corners of 5 bytes and a label
    // of 2 take 1 + 3 * (8 + 5) + 4 + 2 = 46 bytes. Native byte order will do, as the same process
    // reads them back.
    const std::uint32_t head[2] = {corner->id, static_cast<std::uint32_t>(corner->text.size())};
    spool_bytes(head, sizeof head);
    spool_bytes(corner->text.data(), corner->text.size());
  }
  const auto size = static_cast<std::uint32_t>(label.size());
  spool_bytes(&size, sizeof size);
  spool_bytes(label.data(), label.size());
}

// Hands what the temporary file kept to the output, in order, and empties it.
bool Frames::replay() {
  if (failed_) return false;
  // Counts are moved before the test for an unused file, because notes can exist without any
  // bytes. Resetting them stops a second replay from adding them twice.
  committed_.add(spooled_);
  spooled_ = NoteCounts{};
  if (!spool_used_) return true;
  spool_used_ = false;
  errno = 0;
  // A stream must be flushed or repositioned between writing and reading. The flush also brings
  // out errors from writes still in the buffer.
  if (std::fflush(spool_) != 0 || std::fseek(spool_, 0, SEEK_SET) != 0) {
    spool_error_ = errno != 0 ? errno : EIO;
    return !(failed_ = true);
  }
  std::string texts[4];
  std::uint32_t ids[3] = {0, 0, 0};
  bool ok = true;
  for (int tag; ok && (tag = std::fgetc(spool_)) != EOF;) {
    if (tag == kPrimitive) {
      out_.primitive();
      continue;
    }
    for (int k = 0; ok && k < 4; ++k) {
      std::uint32_t head[2] = {0, 0};
      const std::size_t parts = k < 3 ? 2 : 1;
      // A corner reads its number and length; the label has only a length, read into head[1] so
      // that the code below is the same for both.
      ok = std::fread(k < 3 ? head : head + 1, sizeof(std::uint32_t), parts, spool_) == parts;
      if (!ok) break;
      if (k < 3) ids[k] = head[0];
      texts[k].resize(head[1]);
      ok = head[1] == 0 || std::fread(texts[k].data(), 1, head[1], spool_) == head[1];
    }
    if (ok) {
      out_.triangle({texts[0], ids[0]}, {texts[1], ids[1]}, {texts[2], ids[2]}, texts[3]);
    }
  }
  // A record cut short clears ok, while a read error at a tag looks like the end of the file and
  // is caught by ferror().
  if (!ok || std::ferror(spool_)) {
    spool_error_ = EIO;
    return !(failed_ = true);
  }
  // Empty again for the next frame's followers.
  std::fclose(spool_);
  // Null makes the next spool_bytes() create a new file.
  spool_ = nullptr;
  return true;
}

bool Frames::begin(std::int64_t number) {
  ++frames_;
  in_frame_ = true;
  switch (choice_) {
    case FrameChoice::all:
      return !failed_;
    case FrameChoice::numbered:
      if (number == number_) found_ = true;
      // Frames may repeat a number; each one that matches is written.
      mode_ = number == number_ ? Mode::direct : Mode::skip;
      skipped_ = NoteCounts{};
      return !failed_;
    case FrameChoice::last:
      break;
  }
  if (held_) {
    // A later frame: the held one is not the last. What came after it
    // outside frames takes its place.
    held_ = false;
    left_out_.push_back(held_number_);
    // The order matters: the old frame is dropped first, the material after it is replayed
    // straight to the output, and only then is the new frame held. Replayed inside the new hold,
    // that material would be lost if this frame were dropped in turn.
    if (!out_.drop()) return !(failed_ = true);
    mode_ = Mode::direct;
    if (!replay()) return false;
  }
  if (!out_.hold()) return !(failed_ = true);
  frame_ = NoteCounts{};
  live_ = &frame_;
  held_number_ = number;
  mode_ = Mode::direct;
  return !failed_;
}

bool Frames::end() {
  in_frame_ = false;
  switch (choice_) {
    case FrameChoice::all:
      return !failed_;
    case FrameChoice::numbered:
      mode_ = Mode::direct;
      return !failed_;
    case FrameChoice::last:
      break;
  }
  held_ = true;
  mode_ = Mode::spool;
  live_ = &spooled_;
  return !failed_;
}

bool Frames::finish() {
  // in_frame_ covers a scene that ends with its last frame still open.
  if (choice_ == FrameChoice::last && (held_ || in_frame_)) {
    held_ = false;
    in_frame_ = false;
    // Released before the replay, so the frame comes out ahead of what followed it.
    if (!out_.release()) return !(failed_ = true);
    committed_.add(frame_);
    frame_ = NoteCounts{};
    mode_ = Mode::direct;
    live_ = &committed_;
    if (!replay()) return false;
  }
  mode_ = Mode::direct;
  live_ = &committed_;
  return !failed_;
}

}  // namespace trisplit::rib
