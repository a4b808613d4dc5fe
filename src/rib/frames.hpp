// Which frames of a scene reach the output. Multi-pass scenes render shadow
// and environment maps in earlier frames and the picture last, so by default
// only the last frame is written; geometry outside every frame always is.
//
// Nothing waits in memory: a frame is written as it is read, with the output
// holding the point where it began, and dropped back to that point when a
// later frame replaces it. Geometry outside frames that arrives while a
// finished frame is held goes to a temporary file, and follows that frame (or
// takes its place) once it is known whether the frame stays.
#ifndef TRISPLIT_RIB_FRAMES_HPP
#define TRISPLIT_RIB_FRAMES_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scene/recording.hpp"
#include "scene/scene.hpp"

namespace trisplit::rib {

enum class FrameChoice {
  last,      // the last frame, and everything outside frames
  all,       // every frame
  numbered,  // the frames of one number, and everything outside frames
};

// What the closing note counts: primitives not converted, by request name,
// and NuPatches drawn without their trim curves. Counted for what is
// written only.
struct NoteCounts {
  using Counts = std::vector<std::pair<std::string, std::size_t>>;
  Counts unconverted;
  std::size_t trimmed = 0;
  // Lights and cameras a format that carries them could not take, by kind.
  Counts lights;
  Counts cameras;

  static void count(Counts& counts, const std::string& name, std::size_t n = 1);
  void add_unconverted(const std::string& name, std::size_t n = 1) { count(unconverted, name, n); }
  void add(const NoteCounts& other);
};

// Itself a sink: what it is handed goes to the output, or waits in the
// temporary file, or is left out, as the frame rules say.
class Frames final : public scene::Sink {
 public:
  Frames(scene::Sink& out, FrameChoice choice, std::int64_t number);
  Frames(const Frames&) = delete;
  Frames& operator=(const Frames&) = delete;

  // Whether what is made now goes straight to the output: checked for every
  // triangle, so it is one load.
  bool direct() const { return mode_ == Mode::direct; }
  // Whether what is made now is left out: a frame not chosen.
  bool skipping() const { return mode_ == Mode::skip; }

  void begin_object(std::string_view name) override;
  void end_object() override;
  void look(const scene::Look& look) override;
  void primitive() override;
  void triangle(const Corner& a, const Corner& b, const Corner& c, std::string_view label) override;
  void forget(std::uint32_t first, std::uint32_t count) override;
  bool shares_instances() const override { return out_.shares_instances(); }
  bool wants_texts() const override { return out_.wants_texts(); }
  bool wants_values() const override { return out_.wants_values(); }
  // A mesh is there to place only while the output is written directly:
  // what waits may follow a frame that is taken back with the mesh.
  bool has_mesh(std::string_view key) const override {
    return mode_ == Mode::direct && out_.has_mesh(key);
  }
  void begin_mesh(std::string_view key) override;
  void end_mesh() override;
  void instance(std::string_view key, std::string_view name,
                const scene::Transform& to_world) override;
  void camera(const Camera& camera) override;
  void light(const scene::Light& light) override;
  // The frames hold the output themselves, at their ends.
  bool hold() override { return !failed_; }
  bool drop() override { return !failed_; }
  bool release() override { return !failed_; }
  bool finish() override;
  // Whether the temporary file failed: the output says for itself.
  bool failed() const override { return failed_; }
  std::string reason() const override { return spool_.reason(); }

  // FrameBegin and FrameEnd of a frame at the top level (not nested in
  // another frame). False once writing failed.
  bool begin(std::int64_t number);
  bool end();

  // The note's counts for what is being made now.
  NoteCounts& counts() { return mode_ == Mode::skip ? skipped_ : *live_; }
  // After finish(): the counts of everything written.
  const NoteCounts& written() const { return committed_; }

  // After finish(): the numbers of the frames, in order, that were left out
  // (without --frame only); how many frames the scene had; whether a frame
  // of the chosen number was there.
  const std::vector<std::int64_t>& left_out() const { return left_out_; }
  std::size_t frames() const { return frames_; }
  bool found() const { return found_; }
  // Frames written to their end so far, with --frame all or a number.
  std::size_t written_frames() const { return written_; }
  // Why writing failed, when the temporary file failed (errno), else 0.
  int spool_error() const { return spool_.error(); }

 private:
  enum class Mode : unsigned char {
    direct,  // to the output
    spool,   // kept in the temporary file until the held frame is settled
    skip,    // left out
  };

  // Where what is made now goes, or null when it is left out.
  scene::Sink* to() {
    switch (mode_) {
      case Mode::direct:
        return &out_;
      case Mode::spool:
        return &spool_;
      case Mode::skip:
        break;
    }
    return nullptr;
  }
  bool replay();

  scene::Sink& out_;
  FrameChoice choice_;
  std::int64_t number_;
  Mode mode_ = Mode::direct;
  bool in_frame_ = false;
  bool held_ = false;  // a finished frame is in the output, after the held point
  std::int64_t held_number_ = 0;
  std::size_t frames_ = 0;
  std::size_t written_ = 0;
  bool found_ = false;
  std::vector<std::int64_t> left_out_;

  // Counts: committed_ for what stays whatever comes, frame_ for the frame
  // being written or held, spooled_ for geometry in the temporary file.
  NoteCounts committed_;
  NoteCounts frame_;
  NoteCounts spooled_;
  NoteCounts skipped_;
  NoteCounts* live_ = &committed_;

  scene::Recording spool_;
  bool failed_ = false;
};

}  // namespace trisplit::rib

#endif
