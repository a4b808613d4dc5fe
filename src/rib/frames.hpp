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
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trisplit::rib {

// One corner of a triangle: its point's text, and the point's number within
// its primitive (the same number for the same point).
struct FrameCorner {
  std::string_view text;
  std::uint32_t id;
};

// Where the triangles go, whatever the format.
class FrameOutput {
 public:
  virtual ~FrameOutput() = default;
  // Points are shared within one primitive only: a new one starts.
  virtual void primitive() = 0;
  virtual void triangle(const FrameCorner& a, const FrameCorner& b, const FrameCorner& c,
                        std::string_view label) = 0;
  // hold() remembers the output's present point, drop() goes back to it,
  // dropping what was written since, release() forgets it. False once
  // writing failed.
  virtual bool hold() = 0;
  virtual bool drop() = 0;
  virtual bool release() = 0;
};

enum class FrameChoice {
  last,      // the last frame, and everything outside frames
  all,       // every frame
  numbered,  // the frames of one number, and everything outside frames
};

// What the closing note counts: primitives not converted, by request name,
// and NuPatches drawn without their trim curves. Counted for what is
// written only.
struct NoteCounts {
  std::vector<std::pair<std::string, std::size_t>> unconverted;
  std::size_t trimmed = 0;

  void add_unconverted(const std::string& name, std::size_t n = 1);
  void add(const NoteCounts& other);
};

class Frames {
 public:
  Frames(FrameOutput& out, FrameChoice choice, std::int64_t number);
  ~Frames();
  Frames(const Frames&) = delete;
  Frames& operator=(const Frames&) = delete;

  // Whether triangles made now go straight to the output: checked for every
  // triangle, so it is one load.
  bool direct() const { return mode_ == Mode::direct; }
  // Whether what is made now is left out: a frame not chosen.
  bool skipping() const { return mode_ == Mode::skip; }
  // Triangles and primitives made while not direct: kept for later or left
  // out, as the frame rules say.
  void primitive();
  void triangle(const FrameCorner& a, const FrameCorner& b, const FrameCorner& c,
                std::string_view label);

  // FrameBegin and FrameEnd of a frame at the top level (not nested in
  // another frame). False once writing failed.
  bool begin(std::int64_t number);
  bool end();
  // The scene ended: a held frame stays, and geometry kept back follows it.
  // Then nothing is held any more. False once writing failed.
  bool finish();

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
  // Why writing failed, when the temporary file failed (errno), else 0.
  int spool_error() const { return spool_error_; }
  bool failed() const { return failed_; }

 private:
  enum class Mode : unsigned char {
    direct,  // to the output
    spool,   // kept in the temporary file until the held frame is settled
    skip,    // left out
  };

  bool replay();
  bool spool_bytes(const void* data, std::size_t size);

  FrameOutput& out_;
  FrameChoice choice_;
  std::int64_t number_;
  Mode mode_ = Mode::direct;
  bool in_frame_ = false;
  bool held_ = false;  // a finished frame is in the output, after the held point
  std::int64_t held_number_ = 0;
  std::size_t frames_ = 0;
  bool found_ = false;
  std::vector<std::int64_t> left_out_;

  // Counts: committed_ for what stays whatever comes, frame_ for the frame
  // being written or held, spooled_ for geometry in the temporary file.
  NoteCounts committed_;
  NoteCounts frame_;
  NoteCounts spooled_;
  NoteCounts skipped_;
  NoteCounts* live_ = &committed_;

  std::FILE* spool_ = nullptr;
  bool spool_used_ = false;
  int spool_error_ = 0;
  bool failed_ = false;
};

}  // namespace trisplit::rib

#endif
