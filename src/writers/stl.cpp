/*
 * Writes triangles as fixed-size binary facets into one buffered channel. The channel leads either
 * straight to the output, when that can be patched, or to a temporary file. The facet count stands
 * before the facets but is known only at the end, so finish() must run last: it rewrites the
 * header in place, or sends the header first and the waiting facets after it. hold() marks the
 * counts and the sink, drop() returns to that mark, and after the first failure the writer accepts
 * nothing more.
 */
#include "writers/stl.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

#include "writers/common.hpp"

namespace trisplit::mesh {

namespace {

// Twelve 4-byte floats (normal and three corners) and a 2-byte attribute: 48 + 2.
constexpr std::size_t kFacetSize = 50;

// The unit normal of the triangle by the right-hand rule, or 0 0 0 when it
// has none (no area, or an area too small or large for a double).
void normal_of(const float (&p)[3][3], float (&n)[3]) {
  double u[3];
  double v[3];
  for (int i = 0; i < 3; ++i) {
    // Widened before subtracting: 3e38 minus -3e38 would overflow a float.
    u[i] = static_cast<double>(p[1][i]) - p[0][i];
    v[i] = static_cast<double>(p[2][i]) - p[0][i];
  }
  const double w[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                       u[0] * v[1] - u[1] * v[0]};
  const double length = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  for (int i = 0; i < 3; ++i) {
    n[i] = length > 0 && std::isfinite(length) ? static_cast<float>(w[i] / length) : 0.0f;
  }
}

class StlWriter final : public MeshWriter {
 public:
  bool wants_texts() const override { return false; }
  StlWriter(FileSink& out, WriterProblems problems, std::string_view version)
      : out_(out),
        problems_(std::move(problems)),
        version_(version),
        patch_(out.patchable()),
        body_(patch_ ? static_cast<OutputSink*>(&out) : &file_) {
    if (patch_) {
      base_ = out.position();
      const std::string head = header();
      body_.put(head.data(), head.size());
    }
  }

  void primitive() override { points_.next_primitive(); }
  void forget(std::uint32_t first, std::uint32_t count) override { points_.forget(first, count); }

  void triangle(const Corner& a, const Corner& b, const Corner& c, std::string_view) override {
    if (failed_) return;
    // Counted before the corners are read, so a reported number is the triangle's place in the
    // input; faces_ counts only facets written.
    ++triangles_;
    float p[3][3];
    const Corner* const corners[3] = {&a, &b, &c};
    for (int i = 0; i < 3; ++i) {
      const PointStatus status = points_.read(*corners[i], p[i]);
      if (status != PointStatus::ok) {
        if (problems_) problems_(triangles_, problem_text(status));
        return;
      }
    }
    // The header's count has 32 bits; one more facet would wrap it to 0.
    if (faces_ == 0xFFFFFFFFu) {
      fail("too many triangles for one STL file");
      return;
    }
    char* q = body_.room(kFacetSize);
    if (q == nullptr) {
      fail();
      return;
    }
    float n[3];
    normal_of(p, n);
    for (const float v : n) q = put_f32(q, v);
    for (const auto& point : p) {
      for (const float v : point) q = put_f32(q, v);
    }
    q[0] = 0;
    q[1] = 0;
    body_.wrote(kFacetSize);
    ++faces_;
  }

  bool hold() override {
    if (failed_) return false;
    held_ = {faces_, triangles_};
    holding_ = true;
    // Flushed first, so that facets made before the mark are in the sink and drop()'s discard()
    // can't lose them.
    return body_.flush() && body_.sink()->hold() ? true : fail();
  }
  bool drop() override {
    if (failed_) return false;
    if (!holding_) return true;
    faces_ = held_.faces;
    triangles_ = held_.triangles;
    // The cached points belong to the dropped triangles' primitive. holding_ stays set, so the
    // same mark can be dropped to again.
    primitive();
    body_.discard();
    return body_.sink()->drop() ? true : fail();
  }
  bool release() override {
    if (failed_) return false;
    holding_ = false;
    return body_.flush() && body_.sink()->release() ? true : fail();
  }

  bool finish() override {
    if (failed_) return false;
    if (!body_.flush()) return fail();
    const std::string head = header();
    const bool ok = patch_
                        ? out_.write_at(base_, head.data(), head.size()) && out_.flush()
                        : out_.put(head.data(), head.size()) && file_.move_to(out_) && out_.flush();
    return ok ? true : fail();
  }

  bool failed() const override { return failed_; }
  std::string reason() const override {
    if (!why_.empty()) return why_;
    const int error = out_.error() != 0 ? out_.error() : file_.error();
    return std::strerror(error != 0 ? error : EIO);
  }

 private:
  std::string header() const {
    std::string head = "binary STL written by trisplit " + version_;
    head.resize(80, ' ');
    char count[4];
    put_u32(count, static_cast<std::uint32_t>(faces_));
    head.append(count, 4);
    return head;
  }

  bool fail(const char* why = nullptr) {
    // Only the first failure may set the reason; later ones are its consequences.
    if (!failed_ && why != nullptr) why_ = why;
    failed_ = true;
    return false;
  }

  FileSink& out_;
  WriterProblems problems_;
  std::string version_;
  bool patch_;
  std::uint64_t base_ = 0;
  TempFile file_;
  // Declared after patch_ and file_, since its initialiser uses both.
  Channel body_;
  std::uint64_t faces_ = 0;
  std::uint64_t triangles_ = 0;
  struct Held {
    std::uint64_t faces, triangles;
  } held_{0, 0};
  bool holding_ = false;
  bool failed_ = false;
  std::string why_;
  PointCache points_;  // of the present primitive
};

}  // namespace

std::unique_ptr<MeshWriter> make_stl_writer(FileSink& out, MeshOptions options) {
  return std::make_unique<StlWriter>(out, std::move(options.problems), options.version);
}

}  // namespace trisplit::mesh
