/*
 * Routes scene output to the real output, to a temporary recording or nowhere, according to a mode
 * that begin, end and finish switch. When the last frame is wanted, begin sets a hold point and
 * writes directly, and end turns to the recording. The next begin drops the held frame and replays
 * the recording in its place, while finish releases the frame and replays after it. The note
 * counts move along with the geometry they describe, and a failure, once set, stays set.
 */
#include "rib/frames.hpp"

#include <cerrno>
#include <cstring>

namespace trisplit::rib {

void NoteCounts::count(Counts& counts, const std::string& name, std::size_t n) {
  // A linear search keeps the names in the order they were first counted.
  for (auto& entry : counts) {
    if (entry.first == name) {
      entry.second += n;
      return;
    }
  }
  counts.emplace_back(name, n);
}

void NoteCounts::add(const NoteCounts& other) {
  for (const auto& entry : other.unconverted) count(unconverted, entry.first, entry.second);
  for (const auto& entry : other.lights) count(lights, entry.first, entry.second);
  for (const auto& entry : other.cameras) count(cameras, entry.first, entry.second);
  trimmed += other.trimmed;
}

Frames::Frames(scene::Sink& out, FrameChoice choice, std::int64_t number)
    : out_(out), choice_(choice), number_(number), spool_(out.shares_instances()) {}

void Frames::begin_object(std::string_view name) {
  if (scene::Sink* s = to()) s->begin_object(name);
}
void Frames::end_object() {
  if (scene::Sink* s = to()) s->end_object();
}
void Frames::look(const scene::Look& look) {
  if (scene::Sink* s = to()) s->look(look);
}
void Frames::primitive() {
  if (scene::Sink* s = to()) s->primitive();
}
void Frames::triangle(const Corner& a, const Corner& b, const Corner& c, std::string_view label) {
  if (scene::Sink* s = to()) s->triangle(a, b, c, label);
}
void Frames::forget(std::uint32_t first, std::uint32_t count) {
  if (scene::Sink* s = to()) s->forget(first, count);
}
void Frames::begin_mesh(std::string_view key) {
  if (scene::Sink* s = to()) s->begin_mesh(key);
}
void Frames::end_mesh() {
  if (scene::Sink* s = to()) s->end_mesh();
}
void Frames::instance(std::string_view key, std::string_view name,
                      const scene::Transform& to_world) {
  if (scene::Sink* s = to()) s->instance(key, name, to_world);
}
void Frames::camera(const Camera& camera) {
  if (scene::Sink* s = to()) s->camera(camera);
}
void Frames::light(const scene::Light& light) {
  if (scene::Sink* s = to()) s->light(light);
}

// Hands what the temporary file kept to the output, in order, and empties it.
bool Frames::replay() {
  if (failed_) return false;
  committed_.add(spooled_);
  spooled_ = NoteCounts{};
  if (spool_.replay(out_)) return true;
  // Sets the failure flag and returns false in one expression.
  return !(failed_ = true);
}

bool Frames::begin(std::int64_t number) {
  ++frames_;
  in_frame_ = true;
  switch (choice_) {
    case FrameChoice::all:
      return !failed_;
    case FrameChoice::numbered:
      // Stays true once a match is seen, even when later frames have other numbers.
      if (number == number_) found_ = true;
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
    // The drop must come before the replay, and the new hold after it: the replayed geometry then
    // lies ahead of the hold point and survives the next drop. For frames 1, 2 and 3, left_out_
    // ends as 1, 2.
    if (!out_.drop()) return !(failed_ = true);
    mode_ = Mode::direct;
    if (!replay()) return false;
  }
  if (!out_.hold()) return !(failed_ = true);
  // Starting afresh discards the counts of a dropped frame, which were not yet committed.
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
      ++written_;
      return !failed_;
    case FrameChoice::numbered:
      if (mode_ == Mode::direct) ++written_;
      // Geometry after a skipped frame lies outside frames and is written again.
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
  // A frame still open when the scene ends counts as the last one and is kept.
  if (choice_ == FrameChoice::last && (held_ || in_frame_)) {
    held_ = false;
    in_frame_ = false;
    if (!out_.release()) return !(failed_ = true);
    committed_.add(frame_);
    frame_ = NoteCounts{};
    mode_ = Mode::direct;
    live_ = &committed_;
    if (!replay()) return false;
  }
  // Also covers a numbered scene that ends inside a skipped frame, whose mode would otherwise
  // remain skip.
  mode_ = Mode::direct;
  live_ = &committed_;
  return !failed_;
}

}  // namespace trisplit::rib
