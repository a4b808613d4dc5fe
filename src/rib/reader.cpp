// The RIB reader itself: the request table that sends each request to the
// room that knows it, the problems it tells (one line each, the first few
// shown), and the closing note.
#include "rib/reader.hpp"

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sched.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <thread>
#endif

#include "rib/blobby_requests.hpp"
#include "rib/curve_requests.hpp"
#include "rib/expansion.hpp"
#include "rib/lexer.hpp"
#include "rib/lights.hpp"
#include "rib/looks.hpp"
#include "rib/motion.hpp"
#include "rib/placing.hpp"
#include "rib/polygons.hpp"
#include "rib/requests.hpp"
#include "rib/state.hpp"
#include "rib/subdivision.hpp"
#include "rib/subdivision_requests.hpp"
#include "rib/surface_requests.hpp"

namespace trisplit {

namespace {

using rib::Position;
using rib::Request;

constexpr std::size_t kMaxShown = 20;  // problems shown before they are only counted

// Primitives whose surfaces are not turned into triangles: counted for the
// closing note.
const char* const kNotConverted[] = {"SubdivisionMesh", "HierarchicalSubdivisionMesh", "Procedural",
                                     "Volume"};

// The requests of RIB that do not bear on the triangles: passed over, but
// known, so that a scene that begins with one is taken for RIB.
constexpr std::string_view kPassedOver =
    " version Option Attribute Display DisplayChannel Hider PixelSamples PixelVariance"
    " PixelFilter Exposure Imager Quantize CropWindow DepthOfField Shutter ClippingPlane"
    " ColorSamples RelativeDetail Camera Perspective Opacity TextureCoordinates LightSource"
    " AreaLightSource Illuminate Surface Displacement Atmosphere Interior Exterior Shader"
    " ShadingRate ShadingInterpolation Matte Bound Detail DetailRange GeometricApproximation"
    " Sides Deformation ScopedCoordinateSystem SolidBegin SolidEnd MotionBegin MotionEnd"
    " MakeTexture MakeBump MakeLatLongEnvironment MakeCubeFaceEnvironment MakeShadow"
    " MakeBrickMap ErrorHandler ArchiveRecord Resource ResourceBegin ResourceEnd IfBegin ElseIf"
    " Else IfEnd Integrator Bxdf Pattern Light DisplayFilter SampleFilter System ";

bool not_converted(std::string_view name) {
  // A build without OpenSubdiv keeps counting subdivision meshes.
  if ((name == "SubdivisionMesh" || name == "HierarchicalSubdivisionMesh") &&
      rib::subdivision_available()) {
    return false;
  }
  for (const char* n : kNotConverted) {
    if (name == n) return true;
  }
  return false;
}

// A problem is one line, whatever the strings and file names it quotes hold:
// their control bytes are written as RIB escapes. A backslash stays as it is,
// so that a Windows path reads as it was written.
std::string one_line(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7F) {
      out.push_back(c);
      continue;
    }
    out.push_back('\\');
    switch (c) {
      case '\n':
        out.push_back('n');
        break;
      case '\r':
        out.push_back('r');
        break;
      case '\t':
        out.push_back('t');
        break;
      default:
        out.push_back(static_cast<char>('0' + (b >> 6)));
        out.push_back(static_cast<char>('0' + ((b >> 3) & 7)));
        out.push_back(static_cast<char>('0' + (b & 7)));
        break;
    }
  }
  return out;
}

}  // namespace

struct RibReader::Impl final : rib::Problems, rib::Runner {
  Impl(OutputSink& out, std::string name, const RibOptions& options, MessageSink messages)
      : say(std::move(messages)),
        scene_name(name),
        frame_choice(options.frames),
        frame_number(options.frame),
        axes(options.mesh != nullptr && options.up != scene::Up::rib
                 ? std::make_unique<scene::Axes>(*options.mesh, options.up)
                 : nullptr),
        options_mesh(axes != nullptr ? axes.get() : options.mesh),
        requests(std::move(name), *this, *this),
        declarations(*this),
        state(*this),
        looks(state, declarations, *this),
        emitter(out, state.attr, declarations, *this,
                {options_mesh, options.frames, options.frame, options.max_triangles,
                 options.cameras_and_lights}),
        lights(state, declarations, emitter, *this),
        polygons(emitter, *this),
        surfaces(state, emitter, *this, options.detail),
        subdivisions(state, emitter, *this, options.detail),
        blobbies(state, emitter, *this, options.detail),
        curves(state, emitter, declarations, *this, options.detail),
        expansion({options.read_files, options.is_output, options.max_expanded}, requests, state,
                  emitter, *this, *this),
        motion(*this) {}

  MessageSink say;
  std::string scene_name;
  rib::FrameChoice frame_choice;
  std::int64_t frame_number;
  std::size_t problems = 0;
  std::size_t shown = 0;
  bool finished = false;  // the output took every line at the end

  // A write failed: nothing more is read.
  bool failed() const {
    return emitter.writer.failed() || emitter.frames().failed() ||
           (options_mesh != nullptr && options_mesh->failed());
  }
  // The mesh format's axes, between the reader and the writer.
  std::unique_ptr<scene::Axes> axes;
  MeshWriter* options_mesh = nullptr;

  rib::RequestAssembler requests;
  rib::Declarations declarations;
  rib::GraphicsState state;
  rib::Looks looks;
  rib::Emitter emitter;
  rib::Lights lights;
  rib::Polygons polygons;
  rib::SurfaceRequests surfaces;
  rib::SubdivisionRequests subdivisions;
  rib::BlobbyRequests blobbies;
  rib::CurveRequests curves;
  rib::Expansion expansion;
  rib::MotionBlocks motion;

  // ---- problems ------------------------------------------------------------

  void problem_at(const std::string& file, Position at, const std::string& message) override {
    tell(file, at, message, false);
  }

  void stop_at(const std::string& file, Position at, const std::string& message) override {
    tell(file, at, message, true);
  }

  void tell(const std::string& file, Position at, const std::string& message, bool always) {
    // Once the reader has stopped, what follows is not read, and how far the
    // block being read went past the stop must not show: only a stop is told.
    if (!always && emitter.stopped()) return;
    ++problems;
    if (problems <= kMaxShown || always) {
      ++shown;
      say(one_line("trisplit: " + file + ":" + std::to_string(at.line) + ":" +
                   std::to_string(at.column) + ": " + message));
    }
  }

  std::size_t count() const override { return problems; }

  // A triangle the mesh writer left out, told as the driver tells it, among
  // the reader's own problems and under their cap.
  void writer_problem(std::uint64_t triangle, const char* what) {
    ++problems;
    if (problems <= kMaxShown) {
      ++shown;
      say(one_line("trisplit: " + scene_name + ": triangle " + std::to_string(triangle) + ": " +
                   what));
    }
  }

  // ---- the request table ---------------------------------------------------

  using Handler = void (*)(Impl&, const Request&);

  const void* handler_for(std::string_view name) const override { return handler_of(name); }

  static const void* handler_of(std::string_view name) {
    static const std::unordered_map<std::string_view, Handler> handlers = {
        {"Color", [](Impl& s, const Request& r) { s.state.color(r); }},
        {"Identity", [](Impl& s, const Request& r) { s.state.identity(r); }},
        {"Transform", [](Impl& s, const Request& r) { s.state.transform(r); }},
        {"ConcatTransform", [](Impl& s, const Request& r) { s.state.concat_transform(r); }},
        {"Translate", [](Impl& s, const Request& r) { s.state.translate(r); }},
        {"Rotate", [](Impl& s, const Request& r) { s.state.rotate(r); }},
        {"Scale", [](Impl& s, const Request& r) { s.state.scale(r); }},
        {"Skew", [](Impl& s, const Request& r) { s.state.skew(r); }},
        {"TransformBegin", [](Impl& s, const Request& r) { s.state.transform_begin(r); }},
        {"TransformEnd", [](Impl& s, const Request& r) { s.state.transform_end(r); }},
        {"AttributeBegin", [](Impl& s, const Request& r) { s.state.attribute_begin(r); }},
        {"AttributeEnd", [](Impl& s, const Request& r) { s.state.attribute_end(r); }},
        {"WorldBegin",
         [](Impl& s, const Request& r) {
           if (s.expansion.outside_definition(r) && s.state.world_begin(r)) {
             s.emitter.camera(s.state.view);
           }
         }},
        {"WorldEnd",
         [](Impl& s, const Request& r) {
           if (s.expansion.outside_definition(r)) s.state.world_end(r);
         }},
        {"FrameBegin",
         [](Impl& s, const Request& r) {
           std::int64_t number = 0;
           if (s.expansion.outside_definition(r) && s.state.frame_begin(r, number)) {
             s.emitter.frames().begin(number);
           }
         }},
        {"FrameEnd",
         [](Impl& s, const Request& r) {
           if (s.expansion.outside_definition(r) && s.state.frame_end(r)) {
             s.emitter.frames().end();
           }
         }},
        {"CoordinateSystem", [](Impl& s, const Request& r) { s.state.coordinate_system(r); }},
        {"CoordSysTransform", [](Impl& s, const Request& r) { s.state.coord_sys_transform(r); }},
        {"Orientation", [](Impl& s, const Request& r) { s.state.orientation(r); }},
        {"ReverseOrientation", [](Impl& s, const Request& r) { s.state.reverse_orientation(r); }},
        {"Projection", [](Impl& s, const Request& r) { s.state.projection(r); }},
        {"Format", [](Impl& s, const Request& r) { s.state.format(r); }},
        {"ScreenWindow", [](Impl& s, const Request& r) { s.state.screen_window(r); }},
        {"FrameAspectRatio", [](Impl& s, const Request& r) { s.state.frame_aspect_ratio(r); }},
        {"Clipping", [](Impl& s, const Request& r) { s.state.clipping(r); }},
        {"Declare", [](Impl& s, const Request& r) { s.declarations.declare(r); }},
        {"Surface", [](Impl& s, const Request& r) { s.looks.surface(r); }},
        {"Bxdf", [](Impl& s, const Request& r) { s.looks.bxdf(r); }},
        {"Opacity", [](Impl& s, const Request& r) { s.looks.opacity(r); }},
        {"Sides", [](Impl& s, const Request& r) { s.looks.sides(r); }},
        {"Attribute", [](Impl& s, const Request& r) { s.looks.attribute(r); }},
        {"LightSource", [](Impl& s, const Request& r) { s.lights.light(r); }},
        {"AreaLightSource", [](Impl& s, const Request& r) { s.lights.light(r); }},
        {"Light", [](Impl& s, const Request& r) { s.lights.light(r); }},
        {"ObjectBegin", [](Impl& s, const Request& r) { s.expansion.object_begin(r); }},
        {"ObjectEnd", [](Impl& s, const Request& r) { s.expansion.object_end(r); }},
        {"ObjectInstance", [](Impl& s, const Request& r) { s.expansion.object_instance(r); }},
        {"ReadArchive", [](Impl& s, const Request& r) { s.expansion.read_archive(r); }},
        {"ArchiveBegin", [](Impl& s, const Request& r) { s.expansion.archive_begin(r); }},
        {"ArchiveEnd", [](Impl& s, const Request& r) { s.expansion.archive_end(r); }},
        {"Option", [](Impl& s, const Request& r) { s.expansion.option(r); }},
        {"Polygon", [](Impl& s, const Request& r) { s.polygons.polygon(r); }},
        {"GeneralPolygon", [](Impl& s, const Request& r) { s.polygons.general_polygon(r); }},
        {"PointsPolygons", [](Impl& s, const Request& r) { s.polygons.points_polygons(r); }},
        {"PointsGeneralPolygons",
         [](Impl& s, const Request& r) { s.polygons.points_general_polygons(r); }},
        {"Basis", [](Impl& s, const Request& r) { s.surfaces.basis(r); }},
        {"TrimCurve", [](Impl& s, const Request& r) { s.surfaces.trim_curve(r); }},
        {"TextureCoordinates",
         [](Impl& s, const Request& r) { s.surfaces.texture_coordinates(r); }},
        {"Sphere", [](Impl& s, const Request& r) { s.surfaces.quadric(r); }},
        {"Cylinder", [](Impl& s, const Request& r) { s.surfaces.quadric(r); }},
        {"Cone", [](Impl& s, const Request& r) { s.surfaces.quadric(r); }},
        {"Disk", [](Impl& s, const Request& r) { s.surfaces.quadric(r); }},
        {"Paraboloid", [](Impl& s, const Request& r) { s.surfaces.quadric(r); }},
        {"Hyperboloid", [](Impl& s, const Request& r) { s.surfaces.quadric(r); }},
        {"Torus", [](Impl& s, const Request& r) { s.surfaces.quadric(r); }},
        {"Patch", [](Impl& s, const Request& r) { s.surfaces.patch(r); }},
        {"PatchMesh", [](Impl& s, const Request& r) { s.surfaces.patch_mesh(r); }},
        {"NuPatch", [](Impl& s, const Request& r) { s.surfaces.nu_patch(r); }},
        {"Geometry", [](Impl& s, const Request& r) { s.surfaces.geometry(r); }},
        {"Blobby", [](Impl& s, const Request& r) { s.blobbies.blobby(r); }},
        {"Curves", [](Impl& s, const Request& r) { s.curves.curves(r); }},
        {"Points", [](Impl& s, const Request& r) { s.curves.points(r); }},
        {"Procedural", [](Impl& s, const Request& r) { s.procedural(r); }},
        {"Procedural2", [](Impl& s, const Request& r) { s.procedural(r); }},
        // Taken by the motion blocks before they are dispatched (complete());
        // here so that their arguments are kept.
        {"MotionBegin", [](Impl&, const Request&) {}},
        {"MotionEnd", [](Impl&, const Request&) {}},
    };
    const auto it = handlers.find(name);
    if (it != handlers.end()) return &it->second;
    // A build without OpenSubdiv passes them over, counted in the note.
    static const Handler subdivision = [](Impl& s, const Request& r) { s.subdivisions.mesh(r); };
    if ((name == "SubdivisionMesh" || name == "HierarchicalSubdivisionMesh") &&
        rib::subdivision_available()) {
      return &subdivision;
    }
    return nullptr;
  }

  bool counted(std::string_view name) const override { return not_converted(name); }

  bool keeps(std::string_view request, std::string_view first) const override {
    if (request == "Attribute") return first == "identifier";
    if (request == "Option") return first == "searchpath";
    return true;
  }

  void complete(const Request& r, bool from_archive) override {
    if (emitter.stopped()) return;
    if (from_archive && !expansion.within_budget(r)) return;
    if (motion.takes(r)) {
      motion.take(r, [this](const Request& q) { expansion.dispatch(q); });
      return;
    }
    expansion.dispatch(r);
  }

  void run(const Request& r) override {
    if (r.handler != nullptr) {
      (*static_cast<const Handler*>(r.handler))(*this, r);
    } else if (not_converted(r.name)) {
      count_unconverted(r.name);
    }
    // Any other request does not bear on the triangles: passed over.
  }

  // A delayed archive is read as ReadArchive reads it (its bound is not
  // needed: everything is read). A scene never runs a program nor loads
  // code: those procedurals are counted by kind, the rest by request.
  void procedural(const Request& r) {
    using rib::Arg;
    std::string_view kind;
    if (!r.args.empty() && r.args[0].kind == Arg::Kind::string) kind = r.str(r.args[0].first);
    auto name_at = [&](std::size_t k, std::string_view& file) {
      if (k >= r.args.size()) return false;
      const Arg& a = r.args[k];
      if (a.kind != Arg::Kind::string && !(a.kind == Arg::Kind::strings && a.count >= 1))
        return false;
      file = r.str(a.first);
      return true;
    };
    std::string_view file;
    if (r.name == "Procedural" && kind == "DelayedReadArchive") {
      // Procedural "DelayedReadArchive" ["file"] [bound]
      if (!name_at(1, file)) {
        problem(r, "Procedural \"DelayedReadArchive\" needs the archive's name");
        return;
      }
      expansion.read_archive_named(r, file);
      return;
    }
    if (r.name == "Procedural2" && kind == "DelayedReadArchive2") {
      // Procedural2 "DelayedReadArchive2" "SimpleBound" ... "string filename" ["file"] ...
      for (std::size_t k = 1; k + 1 < r.args.size(); ++k) {
        if (r.args[k].kind != Arg::Kind::string) continue;
        const std::vector<std::string_view> w = rib::words(r.str(r.args[k].first));
        if (w.empty() || w.back() != "filename") continue;
        if (!name_at(k + 1, file)) break;
        expansion.read_archive_named(r, file);
        return;
      }
      problem(r, "Procedural2 \"DelayedReadArchive2\" needs a \"string filename\"");
      return;
    }
    if (kind == "RunProgram" || kind == "DynamicLoad") {
      count_unconverted(r.name + " \"" + std::string(kind) + "\"");
    } else {
      count_unconverted(r.name);
    }
  }

  void count_unconverted(const std::string& name) {
    if (!emitter.dry) emitter.frames().counts().add_unconverted(name);
  }

  // What was left out of a scene of several frames, or that the frame asked
  // for is not there.
  void frames_note() {
    const rib::Frames& frames = emitter.frames();
    if (frame_choice == rib::FrameChoice::numbered) {
      if (!frames.found()) {
        ++problems;
        ++shown;
        say("trisplit: note: no frame " + std::to_string(frame_number) + " in '" + scene_name +
            "'");
      }
      return;
    }
    const std::vector<std::int64_t>& left = frames.left_out();
    if (frame_choice != rib::FrameChoice::last || left.empty()) return;
    std::string list;
    for (std::size_t k = 0; k < left.size() && k < 10; ++k) {
      list += (k == 0 ? "" : ", ") + std::to_string(left[k]);
    }
    if (left.size() > 10) list += ", ...";
    say(one_line("trisplit: note: " + std::to_string(left.size()) + " of " +
                 std::to_string(frames.frames()) + " frames not converted (" +
                 (left.size() == 1 ? "frame " : "frames ") + list + "); --frame N picks one"));
  }

  // ---- the end ---------------------------------------------------------------

  void finish_scene() {
    requests.end_scene();
    motion.finish([this](const Request& q) { expansion.dispatch(q); });
    // Blocks left open, in the order they were opened; an object block's
    // problem is its definition's.
    const std::size_t inside = state.report_open_blocks(0);
    expansion.finish();
    state.report_open_blocks(inside);
    finished = emitter.finish();
    if (problems > shown) {
      say("trisplit: " + std::to_string(problems - shown) + " more problems not shown");
    }
    frames_note();
    const rib::NoteCounts& counts = emitter.frames().written();
    std::string note;
    // What converted primitives left out is told by itself after what was
    // not converted at all: "Blobby leaves left out: 2".
    std::string left_out;
    for (const auto& entry : counts.unconverted) {
      if (entry.first == rib::kBlobbyPlanesNote || entry.first == rib::kBlobbyLeavesNote) {
        left_out += "; " + entry.first + ": " + std::to_string(entry.second);
        continue;
      }
      note += (note.empty() ? "not converted: " : ", ") + std::to_string(entry.second) + " " +
              entry.first;
    }
    if (!left_out.empty()) note += note.empty() ? left_out.substr(2) : left_out;
    const auto list = [&note](const char* what, const rib::NoteCounts::Counts& c) {
      if (c.empty()) return;
      if (!note.empty()) note += "; ";
      note += what;
      for (std::size_t k = 0; k < c.size(); ++k) {
        note += (k == 0 ? " " : ", ") + std::to_string(c[k].second) + " " + c[k].first;
      }
    };
    list("lights not carried:", counts.lights);
    list("cameras not carried:", counts.cameras);
    const auto& ignored = subdivisions.ignored_tags();
    if (!ignored.empty()) {
      if (!note.empty()) note += "; ";
      note += "ignored subdivision tags:";
      for (std::size_t k = 0; k < ignored.size(); ++k) {
        note += (k == 0 ? " " : ", ") + std::to_string(ignored[k].second) + " " + ignored[k].first;
      }
    }
    if (!note.empty()) say("trisplit: note: " + note);
  }
};

RibReader::RibReader(OutputSink& out, std::string name, const RibOptions& options,
                     MessageSink messages)
    : impl_(std::make_unique<Impl>(out, std::move(name), options, std::move(messages))),
      lexer_(std::make_unique<rib::Lexer>(impl_->requests)),
      writer_problems_(options.writer_problems) {
  if (writer_problems_ != nullptr) {
    Impl* const impl = impl_.get();
    *writer_problems_ = [impl](std::uint64_t triangle, const char* what) {
      impl->writer_problem(triangle, what);
    };
  }
}

bool RibReader::knows_request(std::string_view name) {
  if (name.empty()) return false;
  if (Impl::handler_of(name) != nullptr || not_converted(name)) return true;
  // A whole word of the list, blanks either side.
  for (std::size_t at = kPassedOver.find(name); at != std::string_view::npos;
       at = kPassedOver.find(name, at + 1)) {
    if (kPassedOver[at - 1] == ' ' && kPassedOver[at + name.size()] == ' ') return true;
  }
  return false;
}

RibReader::~RibReader() {
  if (writer_problems_ != nullptr) *writer_problems_ = nullptr;
  // The frames' temporary file is theirs: a failure there is its own.
  if (const int error = impl_->emitter.frames().spool_error()) note_temporary_failure(error);
}

bool RibReader::feed(const char* data, std::size_t size) {
  if (!impl_->emitter.stopped()) lexer_->feed(data, size);
  return !impl_->failed();
}

bool RibReader::flush() {
  return impl_->emitter.writer.flush() && !impl_->failed();
}

void RibReader::cut(const std::string& reason) {
  if (!reason.empty()) impl_->requests.stop(lexer_->position(), reason);
  impl_->requests.cut();
}

Outcome RibReader::finish() {
  lexer_->finish();
  impl_->finish_scene();
  return outcome();
}

Outcome RibReader::outcome() const {
  if (!impl_->finished || impl_->failed()) return Outcome::write_failed;
  if (impl_->frame_choice == rib::FrameChoice::numbered && !impl_->emitter.frames().found()) {
    return Outcome::missing_frame;
  }
  return impl_->problems != 0 ? Outcome::problems : Outcome::done;
}

bool RibReader::stopped() const {
  return impl_->emitter.stopped();
}

// As feed() does with bytes, a block's tokens are passed over once the
// reader has stopped, and what the end of the scene adds is what it would
// have added after the last block taken.
bool RibReader::feed(const rib::LexedBlock& block) {
  if (!impl_->emitter.stopped()) {
    const std::size_t taken = impl_->requests.values_taken();
    const std::size_t held = impl_->requests.numbers_held();
    block.tokens.replay(impl_->requests);
    // Values are read where they are used unless most are: the numbers of
    // points copied as they were written are never read.
    const std::size_t more_taken = impl_->requests.values_taken() - taken;
    const std::size_t more_held = impl_->requests.numbers_held() - held;
    if (more_held != 0) wants_values_ = 2 * more_taken >= more_held;
    lexed_end_.copy_own(block.end);
    lexed_after_ = block.after;
  }
  return !impl_->failed();
}

bool RibReader::feed(rib::BlockLexer& lexer, const char* data, std::size_t size) {
  if (!impl_->emitter.stopped()) {
    lexer.lex_into(data, size, impl_->requests, scratch_);
    lexed_end_.copy_own(scratch_.end);
    lexed_after_ = scratch_.after;
  }
  return !impl_->failed();
}

void RibReader::cut_lexed(const std::string& reason) {
  if (!reason.empty()) impl_->requests.stop(lexed_after_, reason);
  impl_->requests.cut();
}

Outcome RibReader::finish_lexed() {
  lexed_end_.replay(impl_->requests);
  impl_->finish_scene();
  return outcome();
}

namespace {

// What the reader says about an input block is told once the lines that
// block made are written: a failed write then silences the same messages
// whether one thread reads or two, where the second thread would otherwise
// have run ahead.
class HeldMessages {
#ifdef _WIN32
  // One thread only there (no std::thread in mingw-w64's default model).
  struct NoMutex {
    void lock() {}
    void unlock() {}
  };
  using Mutex = NoMutex;
#else
  using Mutex = std::mutex;
#endif

 public:
  explicit HeldMessages(std::FILE* diag) : diag_(diag) {}

  MessageSink sink() {
    return [this](const std::string& line) {
      std::lock_guard<Mutex> lock(mutex_);
      held_.emplace_back(block_, line);
    };
  }
  // Messages from now on are about block `k`.
  void block(std::size_t k) {
    std::lock_guard<Mutex> lock(mutex_);
    block_ = k;
  }
  // Tells the messages about blocks up to `k`.
  void release(std::size_t k) {
    std::lock_guard<Mutex> lock(mutex_);
    std::size_t n = 0;
    for (; n < held_.size() && held_[n].first <= k; ++n) {
      std::fputs(held_[n].second.c_str(), diag_);
      std::fputc('\n', diag_);
    }
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
  }

 private:
  std::FILE* diag_;
  Mutex mutex_;
  std::size_t block_ = 0;
  std::vector<std::pair<std::size_t, std::string>> held_;
};

constexpr std::size_t kEnd = static_cast<std::size_t>(-1);  // after the last block

// The end of the scene, whichever way it was read: how reading ended, the
// last request, the closing note.
template <typename Cut, typename Finish>
Outcome end_scene(ByteSource& in, FileSink& out, const RibOptions& options, HeldMessages& said,
                  Cut cut, Finish finish) {
  said.block(kEnd);
  bool read_failed = false;
  if (in.failed()) {
    // Compressed data that is corrupt or cut short is a fault of the scene, told
    // where it stands; a failing device is a failure to read.
    if (in.compressed()) {
      cut(in.reason());
    } else {
      read_failed = true;
      cut("");  // the driver tells of it; the request cut short does not run
    }
  }
  const Outcome outcome = finish();
  if (outcome == Outcome::write_failed || (options.mesh != nullptr && !options.mesh->finish()) ||
      !out.flush()) {
    return Outcome::write_failed;
  }
  said.release(kEnd);
  return read_failed ? Outcome::read_failed : outcome;
}

#ifndef _WIN32
// Whether the scene is read from a regular file, gzip or not: its reads end,
// so a reader that gives up can wait for the reading thread. A pipe's next
// block may never come.
bool regular_file(const ByteSource& in) {
  struct stat st {};
  return !in.failed() && in.file() != nullptr && fstat(fileno(in.file()), &st) == 0 &&
         S_ISREG(st.st_mode);
}

// The processors this process may run on.
int processors_available() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
#endif
  return 2;
}

// How many threads of the whole machine are running or ready to run now,
// or -1 where that cannot be known.
int running_threads() {
#ifdef __linux__
  std::FILE* f = std::fopen("/proc/stat", "r");
  if (f == nullptr) return -1;
  char line[256];
  int running = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "procs_running ", 14) == 0) {
      running = std::atoi(line + 14);
      break;
    }
  }
  std::fclose(f);
  return running;
#else
  return -1;
#endif
}

// Two threads: this one runs the requests and writes, while another reads the
// scene and lexes it, up to kAhead blocks ahead. Tokens are most of the work
// of a scene whose points are copied as they are written, and the reading
// goes with them. The output, the messages and the outcome are those of one
// thread: the blocks' tokens are taken in order, each block's messages told
// with it, and once the reader stops taking blocks the other thread only
// reads on (to know whether reading fails), as one thread does.
//
// Two threads on one processor cost more than one: when the reading thread
// finds, three times in a row, as many other threads running as leave it no
// processor of its own (another program keeps the second one busy), it hands
// the reading over to this thread and ends. So does it after
// options.hand_over_at blocks, when set.
Outcome translate_lexed(ByteSource& in, const std::string& name, FileSink& out,
                        const RibOptions& options, HeldMessages& said) {
  constexpr std::size_t kAhead = 4;
  constexpr std::size_t kWindow = 8;  // blocks between looks at how busy the processors are
  const int processors = processors_available();
  struct Slot {
    std::vector<char> bytes;
    rib::LexedBlock lexed;
    bool taken = true;  // lexed for the reader; false once it has stopped
  };
  std::array<Slot, kAhead> slots;
  rib::BlockLexer lexer;  // the reading thread's, then this one's after a hand-over
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t read = 0;   // blocks read (and lexed)
  std::size_t taken = 0;  // blocks the reader is done with
  bool ended = false;     // no block follows the last one read
  bool handed = false;    // the reading thread has handed its work over and ends
  bool quit = false;      // the reader has given up: a write failed
  std::atomic<bool> stopped{false};
  std::atomic<bool> values{false};  // the reader asks for numbers' values

  // Reads and lexes one block into `slot`; false at the end of the scene.
  const auto read_block = [&](Slot& slot) {
    const std::string_view block = in.next();
    if (block.empty()) return false;
    slot.taken = !stopped.load(std::memory_order_relaxed);
    if (slot.taken) {
      slot.bytes.assign(block.begin(), block.end());
      lexer.lex(slot.bytes.data(), slot.bytes.size(), slot.lexed,
                values.load(std::memory_order_relaxed));
    }
    return true;
  };

  std::thread reading([&] {
    // Windows in a row that found the processors busy; one alone may be the
    // kernel writing out what this run wrote.
    int crowded = 0;
    for (std::size_t k = 0;; ++k) {
      bool waiting = false;  // whether the other thread waits for a block
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return read - taken < kAhead || quit; });
        if (quit) return;
        if (k == options.hand_over_at && k != 0) {
          handed = true;
          break;
        }
        waiting = taken == read;
      }
      if (options.hand_over_at == 0 && k != 0 && k % kWindow == 0) {
        // Others that are running, besides this thread and the other one
        // (unless it waits): two threads are worth it while they leave a
        // processor to each.
        const int others = running_threads() - (waiting ? 1 : 2);
        crowded = others >= processors - 1 ? crowded + 1 : 0;
        if (crowded == 3) {
          std::lock_guard<std::mutex> lock(mutex);
          handed = true;
          break;
        }
      }
      const bool more = read_block(slots[read % kAhead]);
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (!more) {
          ended = true;
          break;
        }
        ++read;
      }
      changed.notify_all();
    }
    changed.notify_all();
  });
  const auto give_up = [&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      quit = true;
    }
    changed.notify_all();
    reading.join();
    return Outcome::write_failed;
  };

  RibReader reader(out, name, options, said.sink());
  bool alone = false;  // the reading thread has ended: this one reads on
  for (std::size_t k = 0;; ++k) {
    Slot& slot = slots[k % kAhead];
    if (!alone) {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return taken < read || ended || handed; });
      if (taken == read) {
        lock.unlock();
        reading.join();
        if (ended) break;
        alone = true;
      }
    }
    std::string_view block;
    if (alone) {
      block = in.next();
      if (block.empty()) break;
    }
    said.block(k);
    const bool ok = alone ? reader.feed(lexer, block.data(), block.size()) && reader.flush()
                          : !slot.taken || (reader.feed(slot.lexed) && reader.flush());
    if (reader.stopped()) stopped.store(true, std::memory_order_relaxed);
    values.store(reader.wants_values(), std::memory_order_relaxed);
    if (!alone) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        ++taken;
      }
      changed.notify_all();
    }
    if (!ok) return alone ? Outcome::write_failed : give_up();
    said.release(k);
  }
  return end_scene(
      in, out, options, said, [&](const std::string& reason) { reader.cut_lexed(reason); },
      [&] { return reader.finish_lexed(); });
}
#endif

}  // namespace

Outcome translate_rib(ByteSource& in, const std::string& name, FileSink& out,
                      const RibOptions& options, std::FILE* diag, int threads) {
  HeldMessages said(diag);
#ifndef _WIN32
  if (threads > 1 && in.prime() && regular_file(in)) {
    return translate_lexed(in, name, out, options, said);
  }
#else
  (void)threads;
#endif
  RibReader reader(out, name, options, said.sink());
  std::size_t k = 0;
  for (std::string_view block = in.next(); !block.empty(); block = in.next(), ++k) {
    said.block(k);
    if (!reader.feed(block.data(), block.size()) || !reader.flush()) return Outcome::write_failed;
    said.release(k);
  }
  return end_scene(
      in, out, options, said, [&](const std::string& reason) { reader.cut(reason); },
      [&] { return reader.finish(); });
}

}  // namespace trisplit
