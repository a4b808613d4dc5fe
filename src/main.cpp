// trisplit: converts a RIB scene into a list of triangles.
//
// The driver: reads the options and operands, opens both files, asks before
// an existing output is replaced, runs one of the two readers and turns every
// failure into one line on stderr and exit status 1.
#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console.hpp"
#include "output.hpp"
#include "pipeline.hpp"
#include "rib/reader.hpp"
#include "scene/axes.hpp"
#include "sinks.hpp"
#include "source.hpp"
#include "translate.hpp"
#include "writers/mesh.hpp"
#ifdef TRISPLIT_PICTURE
#include "writers/picture_writer.hpp"
#include "writers/png.hpp"
#endif

namespace {

using trisplit::FileId;
using trisplit::Outcome;

const char kSyntax[] = "SYNTAX: trisplit <infile> <outfile> \n";
const char kQuestion[] = "File exists. Overwrite? ";

const char kVersion[] = "trisplit " TRISPLIT_VERSION
                        "\n"
                        "This is free software: you may copy, change and share it.\n";

const char kHelp[] =
    "Usage: trisplit [OPTION]... <scene> <output>\n"
    "Write the polygons of the RIB scene <scene> to <output> as triangles, one\n"
    "line each: the three corner points as the scene wrote them, then a label\n"
    "made from the colour that was current. The default reader reads the layout\n"
    "exporters write, one colour statement per line and one point per line;\n"
    "--parse reads any layout. A <scene> of - is standard input, an <output> of\n"
    "- is standard output.\n"
    "\n"
    "Options, before or after the operands (-- ends them):\n"
    "  -f, --force       replace an existing <output> without asking\n"
    "  -p, --parse       read the scene with the RIB reader, whatever its layout\n"
    "      --detail N    grid size of the RIB reader's surfaces, a whole number\n"
    "                    from 1 to 1024 (default 16); needs --parse\n"
    "      --frame N     write only the frames numbered N, or every frame with\n"
    "                    --frame all (default: the last frame); needs --parse\n"
    "      --max-triangles N  stop after N triangles (default 100000000; 0: no\n"
    "                    limit); needs --parse\n"
    "      --threads N   translate with 1 thread or 2 (default: 2 when two\n"
    "                    processors are free to this process)\n"
    "      --format F    write <output> as F: tri (the triangle lines), obj, ply,\n"
    "                    stl (binary), glb (binary glTF), gltf (glTF as one\n"
    "                    JSON file) or png (a picture); without it the\n"
    "                    extension of <output> (.obj, .ply, .stl, .glb, .gltf,\n"
    "                    .png, any case) chooses, and any other name gives tri\n"
    "      --size WxH    the picture's size, each side 1 to 8192 (default: the\n"
    "                    scene's Format, or 640x480); needs --format png\n"
    "      --up AXIS     the mesh formats' axes: y (obj, ply, glb) or z (stl)\n"
    "                    puts the camera's up on that axis, right-handed; rib\n"
    "                    keeps the scene's own; needs --parse\n"
    "  -h, --help        show this help and exit\n"
    "      --version     show the version and exit\n"
    "\n"
    "The mesh formats hold the same triangles, in the same order, with the\n"
    "colour read back from each label; the points a point list shares are written\n"
    "once. Their numbers are 32-bit floats: a triangle whose point is not three\n"
    "numbers, or lies beyond 32-bit floats, is left out and reported. With\n"
    "--parse they hold the scene: its named objects and materials (an OBJ file's\n"
    "in NAME.mtl beside it), and in glb its instances, camera and lights too.\n"
    "\n"
    "The picture (png) shows the triangles flat-shaded, each in its colour, lit\n"
    "along the view, on a grey gradient. With --parse it is taken by the scene's\n"
    "camera: the transformation at WorldBegin, Projection, Format, ScreenWindow,\n"
    "FrameAspectRatio and Clipping. Without a camera (no WorldBegin before the\n"
    "first triangle, or the default reader) it looks along (-1, -1, -1) at the\n"
    "triangles, which fill 90% of it.\n"
    "\n"
    "When <output> is an existing file or a folder, trisplit first asks\n"
    "\"File exists. Overwrite? \" and reads one key: y or Y replaces it, any other\n"
    "key leaves it as it was. With - as <scene> there is no one to ask: use\n"
    "--force. trisplit never writes over <scene> itself, and a file is replaced\n"
    "only once the run has finished: a run that fails leaves it as it was.\n"
    "\n"
    "Exit status: 0 when the scene was converted (and for --help and --version);\n"
    "1 when the command line was wrong, a file could not be opened, read or\n"
    "written, the scene ended inside a point list or (--parse) was not RIB, the\n"
    "RIB reader reported problems, a triangle was left out of a mesh format, or\n"
    "the answer was not y.\n";

const char kDetailRange[] = "--detail takes a whole number from 1 to 1024";
const char kThreadsRange[] = "--threads takes 1 or 2";
const char kFrameValue[] =
    "--frame takes a frame number (a whole number from -2147483648 to 2147483647) or all";
const char kMaxTrianglesValue[] = "--max-triangles takes a whole number";
const char kFormatWords[] = "--format takes tri, obj, ply, stl, glb, gltf or png";
const char kSizeValue[] = "--size takes WIDTHxHEIGHT, each from 1 to 8192";
const char kUpValue[] = "--up takes y, z or rib";

// Long options without a letter of their own.
enum : int {
  kVersionOption = 256,
  kDetailOption,
  kThreadsOption,
  kFrameOption,
  kMaxTrianglesOption,
  kFormatOption,
  kSizeOption,
  kUpOption
};

const option kOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersionOption},
    {"force", no_argument, nullptr, 'f'},
    {"parse", no_argument, nullptr, 'p'},
    {"detail", required_argument, nullptr, kDetailOption},
    {"threads", required_argument, nullptr, kThreadsOption},
    {"frame", required_argument, nullptr, kFrameOption},
    {"max-triangles", required_argument, nullptr, kMaxTrianglesOption},
    {"format", required_argument, nullptr, kFormatOption},
    {"size", required_argument, nullptr, kSizeOption},
    {"up", required_argument, nullptr, kUpOption},
    {nullptr, 0, nullptr, 0},
};

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
int fatal(const char* format, ...) {
  std::fputs("trisplit: fatal error: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  return 1;
}

// A command line that cannot be run: one line, and the syntax after it when
// `with_syntax`.
int usage_error(const std::string& message, bool with_syntax) {
  std::fprintf(stderr, "trisplit: %s\n", message.c_str());
  if (with_syntax) std::fputs(kSyntax, stderr);
  return 1;
}

// The long options a typed "--start" (or "--start=value") could stand for,
// when it could stand for more than one, as glibc's getopt_long lists them
// (" '--force' '--format'"), in alphabetical order; empty otherwise.
std::string options_starting(const std::string& typed) {
  if (typed.compare(0, 2, "--") != 0) return {};
  const std::string start = typed.substr(2, typed.find('=') - 2);
  std::vector<std::string> names;
  for (const option* o = kOptions; o->name != nullptr; ++o) {
    if (std::strncmp(o->name, start.c_str(), start.size()) == 0) names.emplace_back(o->name);
  }
  if (names.size() < 2) return {};
  std::sort(names.begin(), names.end());
  std::string list;
  for (const std::string& name : names) list += " '--" + name + "'";
  return list;
}

// The option getopt_long refused, as the user typed it.
int bad_option(char** argv) {
  switch (optopt) {
    case kDetailOption:  // --detail last, without its number
      return usage_error(kDetailRange, false);
    case kThreadsOption:
      return usage_error(kThreadsRange, false);
    case kFrameOption:
      return usage_error(kFrameValue, false);
    case kMaxTrianglesOption:
      return usage_error(kMaxTrianglesValue, false);
    case kFormatOption:
      return usage_error(kFormatWords, false);
    case kSizeOption:
      return usage_error(kSizeValue, false);
    case kUpOption:
      return usage_error(kUpValue, false);
    case 0: {  // an unknown or ambiguous long option; getopt_long has passed over it
      const std::string typed = argv[optind - 1];
      const std::string matches = options_starting(typed);
      if (!matches.empty()) {
        return usage_error("option '" + typed + "' is ambiguous; possibilities:" + matches, true);
      }
      return usage_error("unrecognized option '" + typed + "'", true);
    }
    case 'h':
    case 'f':
    case 'p':
    case kVersionOption: {  // a long option given a value it does not take: --force=yes
      const std::string typed = argv[optind - 1];
      return usage_error("option '" + typed.substr(0, typed.find('=')) + "' takes no argument",
                         true);
    }
    default:  // an unknown letter, perhaps among others (-fz)
      return usage_error("unrecognized option '-" + std::string(1, static_cast<char>(optopt)) + "'",
                         true);
  }
}

// --detail's value: plain decimal digits, 1 to 1024.
bool read_detail(const char* text, int& detail) {
  if (*text == '\0') return false;
  int value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    if (value > 1024) return false;
  }
  if (value < 1) return false;
  detail = value;
  return true;
}

// Whether a scene starts as binary RIB does: past blanks and comments, the
// first byte has its top bit set. The default reader finds no point list in
// such a scene, and its note should say why.
bool starts_binary(std::string_view block) {
  bool comment = false;
  for (const char c : block) {
    if (comment) {
      comment = c != '\n' && c != '\r';
    } else if (c == '#') {
      comment = true;
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      return (static_cast<unsigned char>(c) & 0x80) != 0;
    }
  }
  return false;
}

// A whole number in plain decimal digits that fits `out`.
template <typename Int>
bool read_whole(const char* text, Int& out) {
  if (*text == '\0') return false;
  Int value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    const auto digit = static_cast<Int>(*p - '0');
    if (value > (std::numeric_limits<Int>::max() - digit) / 10) return false;
    value = static_cast<Int>(value * 10 + digit);
  }
  out = value;
  return true;
}

// --frame's number: a 32-bit integer, as RIB's frame numbers are, in plain
// digits with a - before them when negative.
bool read_frame(const char* text, std::int64_t& out) {
  const bool negative = *text == '-';
  std::int64_t value = 0;
  if (!read_whole(text + (negative ? 1 : 0), value) ||
      value > (negative ? std::int64_t{2147483648} : std::int64_t{2147483647})) {
    return false;
  }
  out = negative ? -value : value;
  return true;
}

// --size's value, "WxH": each side 1 to 8192.
bool read_size(const char* text, int& width, int& height) {
#ifdef TRISPLIT_PICTURE
  return trisplit::parse_picture_size(text, width, height);
#else
  // No picture in this build: --format png says so.
  (void)text;
  width = height = 1;
  return true;
#endif
}

// The name of the materials file an OBJ file `output` has beside it: its name
// with .mtl in place of its extension.
std::string materials_name(const std::string& output) {
  const std::size_t slash = output.find_last_of('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = output.find_last_of('.');
  if (dot != std::string::npos && dot > base) return output.substr(0, dot) + ".mtl";
  return output + ".mtl";
}

// The question before a file is replaced; false when the answer is not y.
bool ask_to_replace() {
  std::fputs(kQuestion, stdout);
  std::fflush(stdout);
  const int c = trisplit::read_key();
  if (c != 'y' && c != 'Y') return false;
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return true;
}

// A mesh format's writer, counting the triangles it is handed and keeps, for
// the note on a run that wrote none: a frame taken back takes its triangles
// back, and a triangle left out (`left_out`, counted by the problems the
// writer reports) was not written.
class CountedMesh final : public trisplit::scene::Forward {
 public:
  CountedMesh(trisplit::MeshWriter* mesh, const std::uint64_t& left_out)
      : Forward(*mesh), left_out_(left_out) {}

  std::uint64_t written() const {
    return triangles_ > left_out_ - left_out_held_ ? triangles_ - (left_out_ - left_out_held_) : 0;
  }

  void triangle(const trisplit::Corner& a, const trisplit::Corner& b, const trisplit::Corner& c,
                std::string_view label) override {
    ++triangles_;
    out_.triangle(a, b, c, label);
  }
  bool hold() override {
    held_ = triangles_;
    held_left_out_ = left_out_;
    return out_.hold();
  }
  bool drop() override {
    triangles_ = held_;
    left_out_held_ += left_out_ - held_left_out_;
    held_left_out_ = left_out_;
    return out_.drop();
  }

 private:
  const std::uint64_t& left_out_;
  std::uint64_t triangles_ = 0;
  std::uint64_t held_ = 0;
  std::uint64_t held_left_out_ = 0;  // left out when the frame was held
  std::uint64_t left_out_held_ = 0;  // left out of frames taken back
};

// Whether a scene begins as RIB does: past blanks (and a UTF-8 byte order
// mark), with a comment, a request the RIB reader knows (a `version` line
// too), or a binary request or request definition (bytes 0246 and 0314). A
// first block that holds no token at all says nothing against it.
bool begins_as_rib(std::string_view block) {
  std::size_t k = block.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (k < block.size() &&
         (block[k] == ' ' || block[k] == '\t' || block[k] == '\r' || block[k] == '\n')) {
    ++k;
  }
  if (k == block.size()) return true;
  const auto first = static_cast<unsigned char>(block[k]);
  if (first == '#' || first == 0246 || first == 0314) return true;
  const auto letter = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  };
  if (!letter(first)) return false;
  std::size_t end = k + 1;
  while (end < block.size() && (letter(static_cast<unsigned char>(block[end])) ||
                                (block[end] >= '0' && block[end] <= '9'))) {
    ++end;
  }
  return trisplit::RibReader::knows_request(block.substr(k, end - k));
}

// --help and --version: a text on standard output.
int show(const char* text) {
  std::fputs(text, stdout);
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    return fatal("can't write '-': %s", std::strerror(errno != 0 ? errno : EIO));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed standard descriptor would be taken by the first file opened: the
  // scene read as the answer, or the question written into the output.
  bool was_closed[3] = {false, false, false};
  if (!trisplit::open_closed_standard_descriptors(was_closed)) return 1;
#ifdef SIGXFSZ
  // Past a limit on the size of files a write fails, and is reported, rather
  // than kill the run without a word.
  std::signal(SIGXFSZ, SIG_IGN);
#endif

  bool force = false;
  bool parse = false;
  bool detail_given = false;
  const char* needs_parse = nullptr;  // an option given that only --parse takes
  int threads = 0;                    // 0: as many as are free, up to 2
  bool format_given = false;
  trisplit::Format format = trisplit::Format::tri;
  int width = 0;  // --size; 0 x 0: the camera's, or the fitted view's
  int height = 0;
  bool up_given = false;
  trisplit::scene::Up up = trisplit::scene::Up::y;
  trisplit::RibOptions rib_options;
  opterr = 0;  // the messages are ours
  for (int c; (c = getopt_long(argc, argv, ":hfp", kOptions, nullptr)) != -1;) {
    switch (c) {
      case 'h':
        return show(kHelp);
      case kVersionOption:
        return show(kVersion);
      case 'f':
        force = true;
        break;
      case 'p':
        parse = true;
        break;
      case kDetailOption:
        if (!read_detail(optarg, rib_options.detail)) return usage_error(kDetailRange, false);
        detail_given = true;
        break;
      case kFrameOption:
        if (std::strcmp(optarg, "all") == 0) {
          rib_options.frames = trisplit::rib::FrameChoice::all;
        } else if (read_frame(optarg, rib_options.frame)) {
          rib_options.frames = trisplit::rib::FrameChoice::numbered;
        } else {
          return usage_error(kFrameValue, false);
        }
        needs_parse = "--frame";
        break;
      case kMaxTrianglesOption:
        if (!read_whole(optarg, rib_options.max_triangles)) {
          return usage_error(kMaxTrianglesValue, false);
        }
        needs_parse = "--max-triangles";
        break;
      case kThreadsOption:
        if (std::strcmp(optarg, "1") != 0 && std::strcmp(optarg, "2") != 0) {
          return usage_error(kThreadsRange, false);
        }
        threads = *optarg - '0';
        break;
      case kFormatOption:
        if (!trisplit::parse_format(optarg, format)) return usage_error(kFormatWords, false);
        format_given = true;
        break;
      case kSizeOption:
        if (!read_size(optarg, width, height)) return usage_error(kSizeValue, false);
        break;
      case kUpOption:
        if (!trisplit::scene::parse_up(optarg, up)) return usage_error(kUpValue, false);
        up_given = true;
        break;
      default:  // '?' or ':'
        return bad_option(argv);
    }
  }
  if (detail_given && !parse) return usage_error("--detail needs --parse", false);
  if (needs_parse != nullptr && !parse) {
    return usage_error(std::string(needs_parse) + " needs --parse", false);
  }
  if (up_given && !parse) return usage_error("--up needs --parse", false);
  if (argc - optind != 2) {
    std::fputs(kSyntax, stderr);
    return 1;
  }
  const char* const scene = argv[optind];
  const char* const output = argv[optind + 1];
  const bool scene_is_stdin = std::strcmp(scene, "-") == 0;
  if (!format_given) format = trisplit::format_for_output(output);
  if (width != 0 && format != trisplit::Format::png) {
    return usage_error("--size needs --format png", false);
  }
  if (up_given && (format == trisplit::Format::tri || format == trisplit::Format::png)) {
    return usage_error("--up needs --format obj, ply, stl, glb or gltf", false);
  }
  // Printers and CAD take +Z as up; the other formats' readers +Y.
  if (!up_given)
    up = format == trisplit::Format::stl ? trisplit::scene::Up::z : trisplit::scene::Up::y;
#ifndef TRISPLIT_PICTURE
  if (format == trisplit::Format::png) {
    return usage_error("--format png is not in this build (it has no libpng)", false);
  }
#endif
  bool output_is_stdout = std::strcmp(output, "-") == 0;

  // `-` naming a stream that was closed names nothing: the null device in
  // its place would read as an empty scene, or swallow the output.
  if (scene_is_stdin && was_closed[0]) return fatal("can't read '-': %s", std::strerror(EBADF));
  if (std::strcmp(output, "-") == 0 && was_closed[1]) {
    return fatal("can't write '-': %s", std::strerror(EBADF));
  }

  std::FILE* fdInput = stdin;
  if (scene_is_stdin) {
    trisplit::set_binary(stdin);
  } else {
    fdInput = std::fopen(scene, "rb");
    if (fdInput == nullptr) return fatal("can't open '%s'", scene);
  }

  // Opening the output empties it: never let that happen to the scene, by
  // any name or as standard output.
  const FileId scene_id = trisplit::file_id(fdInput);
  const FileId stdout_id = trisplit::file_id(stdout);
  FileId output_id;
  if (output_is_stdout) {
    if (trisplit::same_file(stdout_id, scene_id)) return fatal("'%s' is the scene file", output);
  } else {
    output_id = trisplit::file_id(output);
    if (trisplit::same_file(output_id, scene_id)) return fatal("'%s' is the scene file", output);
    // Another name for standard output's own file (/dev/stdout, say): write
    // there as for -, where the shell put it; the question would land in it.
    output_is_stdout = trisplit::same_file(output_id, stdout_id);
  }

  // Ask only where data would be lost: a file, a folder, or a name that
  // cannot be looked at. A terminal, a pipe or the null device loses nothing.
  const bool ask =
      !force && !output_is_stdout &&
      (output_id.kind == FileId::Kind::holds || output_id.kind == FileId::Kind::unknown);
  if (ask && scene_is_stdin) {
    return fatal("'%s' exists; use --force to replace it", output);
  }

  // An OBJ file written to a file has its materials in a file beside it,
  // which is asked about as the output is; a pipe gets no materials.
  std::string materials;
  bool ask_materials = false;
  if (format == trisplit::Format::obj && parse && !output_is_stdout &&
      (output_id.kind == FileId::Kind::missing || output_id.kind == FileId::Kind::holds)) {
    materials = materials_name(output);
    const FileId materials_id = trisplit::file_id(materials.c_str());
    if (materials == output || trisplit::same_file(materials_id, output_id)) {
      materials.clear();
    } else if (trisplit::same_file(materials_id, scene_id)) {
      return fatal("'%s' is the scene file", materials.c_str());
    } else {
      ask_materials = !force && (materials_id.kind == FileId::Kind::holds ||
                                 materials_id.kind == FileId::Kind::unknown);
      if (ask_materials && scene_is_stdin) {
        return fatal("'%s' exists; use --force to replace it", materials.c_str());
      }
    }
  }

  // The scene is read before the output is touched: one that opens but cannot
  // be read (a folder), or that is not RIB at all, leaves an existing output
  // as it was.
  trisplit::ByteSource source(fdInput);
  if (!source.prime()) return fatal("can't read '%s': %s", scene, source.reason().c_str());
  if (parse && !begins_as_rib(source.peek())) return fatal("'%s' is not a RIB scene", scene);

  const bool binary = !parse && starts_binary(source.peek());

  if (ask && !ask_to_replace()) return 1;
  if (ask_materials && !ask_to_replace()) return 1;

  // A file is written under a temporary name and replaces the old one only
  // once the run has finished.
  trisplit::OutputFile out;
  if (output_is_stdout) {
    trisplit::set_binary(stdout);
    out.open_standard_output();
  } else if (!out.open(output)) {
    return fatal("can't open '%s'", output);
  }
  std::FILE* const fdOutput = out.stream();
  // The materials file beside an OBJ file follows the same rules.
  trisplit::OutputFile materials_out;
  if (!materials.empty() && !materials_out.open(materials.c_str())) {
    return fatal("can't open '%s'", materials.c_str());
  }

  // An archive the scene reads may be the output, which holds only what this
  // run writes: the reader refuses it, by the file being written or by the
  // output's own name, rather than read that back.
  const FileId written = parse ? trisplit::file_id(fdOutput) : FileId{};
  if (written.kind == FileId::Kind::holds) {
    rib_options.is_output = [written, output_id](std::FILE* archive) {
      const FileId id = trisplit::file_id(archive);
      return trisplit::same_file(id, written) || trisplit::same_file(id, output_id);
    };
  }

  trisplit::FileSink sink(fdOutput);
  trisplit::ScanCount seen;
  // The RIB reader's lines cross between the cores in its own buffer, which
  // costs about what the second thread saves: it keeps to one unless told.
  if (threads == 0) threads = trisplit::automatic_threads();
  std::unique_ptr<trisplit::MeshWriter> mesh;
  std::unique_ptr<trisplit::FileSink> materials_sink;
  if (materials_out.stream() != nullptr) {
    materials_sink = std::make_unique<trisplit::FileSink>(materials_out.stream());
  }
  std::uint64_t left_out = 0;
  trisplit::WriterProblems reader_problems;
  if (format != trisplit::Format::tri) {
    // The RIB reader takes these among its own problems while it reads.
    trisplit::WriterProblems problems = [scene, &left_out, &reader_problems](std::uint64_t triangle,
                                                                             const char* what) {
      ++left_out;
      if (reader_problems) {
        reader_problems(triangle, what);
        return;
      }
      std::fprintf(stderr, "trisplit: %s: triangle %llu: %s\n", scene,
                   static_cast<unsigned long long>(triangle), what);
    };
    if (parse) rib_options.writer_problems = &reader_problems;
#ifdef TRISPLIT_PICTURE
    if (format == trisplit::Format::png) {
      mesh = trisplit::make_picture_writer(sink, std::move(problems), width, height);
    }
#endif
    if (mesh == nullptr) {
      trisplit::MeshOptions mesh_options;
      mesh_options.problems = std::move(problems);
      mesh_options.version = TRISPLIT_VERSION;
      mesh_options.root = trisplit::root_name(scene);
      mesh_options.materials = materials_sink.get();
      mesh_options.objects = parse;
      mesh_options.point_values = parse;
      if (!materials.empty()) {
        const std::size_t slash = materials.find_last_of('/');
        mesh_options.materials_name =
            slash == std::string::npos ? materials : materials.substr(slash + 1);
      }
      mesh = trisplit::make_mesh_writer(format, sink, std::move(mesh_options));
    }
    // The default reader sees no camera: its points stay as the scene has them.
    if (format != trisplit::Format::png) rib_options.up = up;
    rib_options.cameras_and_lights =
        format == trisplit::Format::glb || format == trisplit::Format::gltf;
  }
  std::unique_ptr<CountedMesh> counted;
  if (mesh != nullptr) {
    counted = std::make_unique<CountedMesh>(mesh.get(), left_out);
    rib_options.mesh = counted.get();
  }
  const Outcome outcome =
      parse ? trisplit::translate_rib(source, scene, sink, rib_options, stderr, threads)
            : trisplit::translate_file(source, sink, &seen, threads, rib_options.mesh);
  if (fdInput != stdin) std::fclose(fdInput);

  // Only a run that has finished replaces the output: the whole scene read,
  // every write done and the frame asked for found. A scene with problems
  // finishes. A full disk often shows only when the last bytes are written.
  const bool finished = outcome == Outcome::done || outcome == Outcome::problems ||
                        outcome == Outcome::unfinished_point_list;
  const bool closed = out.end(finished);
  const bool materials_closed = materials_out.stream() == nullptr || materials_out.end(finished);

  if (outcome == Outcome::write_failed && trisplit::temporary_failure() != 0) {
    return fatal("can't write a temporary file: %s", std::strerror(trisplit::temporary_failure()));
  }
  if (materials_sink != nullptr && (materials_sink->error() != 0 || !materials_closed)) {
    const int error = materials_sink->error() != 0 ? materials_sink->error()
                      : materials_out.error() != 0 ? materials_out.error()
                                                   : EIO;
    return fatal("can't write '%s': %s", materials.c_str(), std::strerror(error));
  }
  if (outcome == Outcome::write_failed && mesh != nullptr && mesh->failed()) {
    // The picture's own temporary file says so in its reason.
    const std::string reason = mesh->reason();
    const std::string temporary = "temporary file: ";
    if (reason.compare(0, temporary.size(), temporary) == 0) {
      return fatal("can't write a temporary file: %s", reason.c_str() + temporary.size());
    }
    return fatal("can't write '%s': %s", output, reason.c_str());
  }
  if (outcome == Outcome::write_failed || !closed) {
    const int error = outcome == Outcome::write_failed && sink.error() != 0 ? sink.error()
                      : out.error() != 0                                    ? out.error()
                                                                            : EIO;
    return fatal("can't write '%s': %s", output, std::strerror(error));
  }
  if (outcome == Outcome::read_failed) {
    return fatal("can't read '%s': %s", scene,
                 source.reason().empty() ? std::strerror(EIO) : source.reason().c_str());
  }
  if (seen.fault.kind != trisplit::LayoutFault::Kind::none) {
    std::fprintf(stderr,
                 "trisplit: note: %s:%llu: %s: this scene is not in the layout the default reader "
                 "reads; --parse reads any RIB\n",
                 scene, static_cast<unsigned long long>(seen.fault.line),
                 seen.fault.what().c_str());
  }
  if (outcome == Outcome::unfinished_point_list) {
    return fatal("'%s' ends inside a point list", scene);
  }
  if (outcome == Outcome::missing_frame) return 1;  // told already
  if (!parse && seen.any_bytes && seen.lists == 0) {
    std::fprintf(stderr, "trisplit: note: no point list found in '%s'; %s\n", scene,
                 binary ? "binary RIB is read by --parse" : "for other RIB layouts try --parse");
  }
  const std::uint64_t triangles = mesh != nullptr ? counted->written() : sink.kept();
  if (triangles == 0) std::fputs("trisplit: note: no triangles written\n", stderr);
  // Problems, and the triangles left out, were reported.
  return outcome == Outcome::problems || left_out != 0 ? 1 : 0;
}
