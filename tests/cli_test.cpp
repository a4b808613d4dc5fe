// The program as a user runs it: operands, files, the overwrite question,
// messages and exit statuses, checked byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "png_read.hpp"

namespace fs = std::filesystem;

namespace {

const char kScene[] =
    "Color [0.5 0.25 1]\r\nPolygon \"P\" [\r\n0 0 0\r\n1 0 0\r\n1 1 0\r\n0 1 0\r\n0 0 0\r\n]\r\n";
const char kTriangles[] = "0 0 0 1 0 0 1 1 0 T0o5_0o25_1\r\n0 0 0 1 1 0 0 1 0 T0o5_0o25_1\r\n";
const char kQuestion[] = "File exists. Overwrite? ";

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void spit(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct Ran {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Where the program's standard streams lead, beyond the usual: standard input
// from a text (or /dev/null), standard output and error captured in files.
struct Io {
  const std::string* input = nullptr;  // standard input's text; /dev/null when absent
  std::string stdin_from;              // a file of the test's folder as standard input instead
  std::string stdout_to;               // a file standard output appends to instead of being
                                       // captured (Ran::out is then empty)
  std::vector<int> closed;             // descriptors closed before the program starts
  rlim_t file_size_limit = 0;          // the largest file the program may write; 0: no limit
};

// Each test works in a directory of its own, which is also the program's
// working directory, so relative names are what the messages show.
class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/trisplit-cli-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path at(const std::string& name) const { return dir_ / name; }

  // Runs trisplit with the given arguments; `input` is its standard input, or
  // /dev/null when absent.
  Ran run(const std::vector<std::string>& args, const std::string* input = nullptr) {
    Io io;
    io.input = input;
    return run(args, io);
  }

  Ran run(const std::vector<std::string>& args, const Io& io) {
    const fs::path in = dir_.parent_path() / (dir_.filename().string() + ".stdin");
    const fs::path out = dir_.parent_path() / (dir_.filename().string() + ".stdout");
    const fs::path err = dir_.parent_path() / (dir_.filename().string() + ".stderr");
    spit(in, io.input ? *io.input : std::string());
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(127);
      const char* const stdin_name = !io.stdin_from.empty() ? io.stdin_from.c_str()
                                     : io.input             ? in.c_str()
                                                            : "/dev/null";
      const int fd0 = open(stdin_name, O_RDONLY);
      const int fd1 = io.stdout_to.empty() ? open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                                           : open(io.stdout_to.c_str(), O_WRONLY | O_APPEND);
      const int fd2 = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd0 < 0 || fd1 < 0 || fd2 < 0) _exit(127);
      dup2(fd0, 0);
      dup2(fd1, 1);
      dup2(fd2, 2);
      for (const int fd : {fd0, fd1, fd2}) {
        if (fd > 2) close(fd);
      }
      for (const int fd : io.closed) close(fd);
      if (io.file_size_limit != 0) {
        const rlimit limit{io.file_size_limit, io.file_size_limit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
      }
      std::vector<char*> argv{const_cast<char*>(TRISPLIT_EXE)};
      for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(TRISPLIT_EXE, argv.data());
      _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    Ran result;
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.out = slurp(out);
    result.err = slurp(err);
    fs::remove(in);
    fs::remove(out);
    fs::remove(err);
    return result;
  }

  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(Cli, WrongOperandCountGivesUsageAndTouchesNothing) {
  spit(at("scene.rib"), kScene);
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"scene.rib"},
      {"scene.rib", "a.tri", "b.tri"},
      {"scene.rib", "a.tri", "b.tri", "c"},
      {"--"},
      {"-f", "scene.rib"},
      {"--force", "--parse", "-"},
      {"--", "-f", "scene.rib", "a.tri"},  // after --, -f is an operand
      {"-p", "--detail", "8", "scene.rib"}};
  for (const auto& operands : cases) {
    const Ran r = run(operands);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "SYNTAX: trisplit <infile> <outfile> \n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(listing(), std::vector<std::string>{"scene.rib"});
  }
}

TEST_F(Cli, ConvertsToANewFileSilently) {
  spit(at("scene.rib"), kScene);
  const Ran r = run({"scene.rib", "out.tri"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(at("out.tri")), kTriangles);
}

TEST_F(Cli, EmptySceneGivesEmptyOutput) {
  spit(at("scene.rib"), "");
  const Ran r = run({"scene.rib", "out.tri"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(fs::exists(at("out.tri")));
  EXPECT_EQ(slurp(at("out.tri")), "");
}

TEST_F(Cli, MissingSceneIsReportedBeforeAnyQuestion) {
  spit(at("out.tri"), "keep me");
  const std::string yes = "y";
  const Ran r = run({"nope.rib", "out.tri"}, &yes);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "trisplit: fatal error: can't open 'nope.rib'\n");
  EXPECT_EQ(slurp(at("out.tri")), "keep me");
}

TEST_F(Cli, AnswersToTheQuestionThroughAPipe) {
  struct Answer {
    const char* input;  // nullptr: standard input is /dev/null
    bool accepted;
  };
  const Answer answers[] = {{"y", true},   {"Y", true},  {"y\n", true},
                            {"n", false},  {"N", false}, {"\n", false},
                            {"yes", true}, {"", false},  {nullptr, false}};
  spit(at("scene.rib"), kScene);
  for (const Answer& answer : answers) {
    SCOPED_TRACE(answer.input ? answer.input : "(/dev/null)");
    spit(at("out.tri"), "keep me");
    const std::string input = answer.input ? answer.input : "";
    const Ran r = run({"scene.rib", "out.tri"}, answer.input ? &input : nullptr);
    EXPECT_EQ(r.err, "");
    if (answer.accepted) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, std::string(kQuestion) + "\n");
      EXPECT_EQ(slurp(at("out.tri")), kTriangles);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, kQuestion);
      EXPECT_EQ(slurp(at("out.tri")), "keep me");
    }
  }
}

TEST_F(Cli, UnopenableOutputIsReportedAfterTheQuestion) {
  spit(at("scene.rib"), kScene);
  fs::create_directory(at("dir"));
  const std::string yes = "y";
  const Ran r = run({"scene.rib", "dir"}, &yes);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string(kQuestion) + "\n");
  EXPECT_EQ(r.err, "trisplit: fatal error: can't open 'dir'\n");
}

TEST_F(Cli, FullDiskIsAFailureThatSaysWhy) {
  // A device is not asked about: writing to it destroys no file.
  spit(at("scene.rib"), kScene);
  const Ran r = run({"scene.rib", "/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "trisplit: fatal error: can't write '/dev/full': No space left on device\n");
}

TEST_F(Cli, FullStandardOutputIsAFailureThatSaysWhy) {
  spit(at("scene.rib"), kScene);
  Io io;
  io.stdout_to = "/dev/full";
  const Ran r = run({"scene.rib", "-"}, io);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "trisplit: fatal error: can't write '-': No space left on device\n");
}

TEST_F(Cli, UnreadableSceneIsAFailureThatSaysWhy) {
  fs::create_directory(at("scenes"));
  const Ran r = run({"scenes", "out.tri"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "trisplit: fatal error: can't read 'scenes': Is a directory\n");
  EXPECT_FALSE(fs::exists(at("out.tri")));  // read first, so nothing was created
}

TEST_F(Cli, CorruptCompressedSceneSaysWhy) {
  // gzip's magic bytes, then an unknown compression method.
  spit(at("bad.rib"), std::string("\x1f\x8b\x09\x00\x00\x00\x00\x00\x00\x03junk", 14));
  // A gzip header and nothing after it.
  spit(at("cut.rib"), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10));
  Ran r = run({"bad.rib", "out.tri"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "trisplit: fatal error: can't read 'bad.rib': corrupt compressed data: unknown "
            "compression method\n");
  r = run({"cut.rib", "cut.tri"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "trisplit: fatal error: can't read 'cut.rib': compressed data cut short\n");
}

TEST_F(Cli, SceneEndingInsideAPointListIsAFailureThatKeepsEarlierLines) {
  spit(at("scene.rib"), std::string(kScene) + "Polygon \"P\" [\r\n0 0 0\r\n1 0 0\r\n1 1 0\r\n0 1");
  const Ran r = run({"scene.rib", "out.tri"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "trisplit: fatal error: 'scene.rib' ends inside a point list\n");
  EXPECT_EQ(slurp(at("out.tri")), kTriangles);
}

TEST_F(Cli, RefusesToWriteOverTheSceneEvenWithForce) {
  spit(at("scene.rib"), kScene);
  fs::create_hard_link(at("scene.rib"), at("hard.rib"));
  fs::create_symlink("scene.rib", at("soft.rib"));
  for (const char* force : {"", "--force"}) {
    for (const char* output : {"scene.rib", "./scene.rib", "hard.rib", "soft.rib"}) {
      SCOPED_TRACE(std::string(force) + " " + output);
      const std::string yes = "y";
      std::vector<std::string> args{"scene.rib", output};
      if (*force != '\0') args.push_back(force);
      const Ran r = run(args, &yes);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, std::string("trisplit: fatal error: '") + output + "' is the scene file\n");
      EXPECT_EQ(slurp(at("scene.rib")), kScene);
    }
  }
}

// Every shipped scene gives its shipped output: NAME.rib with the default
// reader, NAME.parse.rib with --parse.
TEST_F(Cli, ConvertsTheShippedExamples) {
  const fs::path examples = TRISPLIT_EXAMPLES;
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(examples)) {
    const fs::path scene = entry.path();
    if (scene.extension() != ".rib") continue;
    SCOPED_TRACE(scene.filename().string());
    const bool parse = scene.stem().extension() == ".parse";
    std::vector<std::string> args{scene.string(), "out.tri"};
    if (parse) args.insert(args.begin(), "--parse");
    const Ran r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    fs::path expected = scene;
    EXPECT_EQ(slurp(at("out.tri")), slurp(expected.replace_extension(".tri")));
    fs::remove(at("out.tri"));
    ++seen;
  }
  EXPECT_GE(seen, 4) << "the shipped examples were not found";
}

// The command line as a table: arguments, the files laid out beforehand, what
// standard input holds, and the status, stdout, stderr and files afterwards.
// Every case starts with scene.rib holding kScene.
const char kSyntax[] = "SYNTAX: trisplit <infile> <outfile> \n";
const char kHelpStart[] = "Usage: trisplit [OPTION]... <scene> <output>\n";
const char kVersion[] =
    "trisplit 1.1.0\nThis is free software: you may copy, change and share it.\n";
const char kDetailRange[] = "trisplit: --detail takes a whole number from 1 to 1024\n";
const char kThreadsRange[] = "trisplit: --threads takes 1 or 2\n";
const char kAbsent[] = "(absent)";  // an expected file that must not exist
const char kReadsPart[] = "ReadArchive \"part.rib\"\nPolygon \"P\" [0 0 0 1 0 0 0 1 0]\n";
const std::string kPart = "Polygon \"P\" [5 5 5 1 0 0 0 1 0]\n";
const char kNoList[] = "WorldBegin\nSphere 1 -1 1 360\nWorldEnd\n";
const char kNoTriangles[] = "trisplit: note: no triangles written\n";

struct Line {
  const char* name;  // the test's name
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> files;  // laid out besides scene.rib
  const char* input;                                       // standard input; null: /dev/null
  int status;
  std::string out;  // standard output; kHelpStart: the help, whatever follows its first line
  std::string err;
  std::vector<std::pair<std::string, std::string>> after = {};  // files afterwards, or kAbsent
  std::string stdin_from = "";                                  // a file as standard input
  std::string stdout_to = "";                                   // a file standard output appends to
};

std::string fatal(const std::string& text) {
  return "trisplit: fatal error: " + text + "\n";
}
std::string unrecognized(const std::string& option) {
  return "trisplit: unrecognized option '" + option + "'\n" + kSyntax;
}

const std::string kKeep = "keep me";
const std::pair<std::string, std::string> kExisting{"out.tri", kKeep};
const std::pair<std::string, std::string> kKept{"out.tri", kKeep};
const std::pair<std::string, std::string> kReplaced{"out.tri", kTriangles};
const std::pair<std::string, std::string> kNotMade{"out.tri", kAbsent};

const char kFrameValue[] =
    "trisplit: --frame takes a frame number (a whole number from -2147483648 to 2147483647) or "
    "all\n";
const char kFormatWords[] = "trisplit: --format takes tri, obj, ply, stl, glb, gltf or png\n";
const char kSizeValue[] = "trisplit: --size takes WIDTHxHEIGHT, each from 1 to 8192\n";
const char kObj[] =
    "# written by trisplit 1.1.0\nv 0 0 0 0.5 0.25 1\nv 1 0 0 0.5 0.25 1\nv 1 1 0 0.5 0.25 1\n"
    "f 1 2 3\nv 0 1 0 0.5 0.25 1\nf 1 3 4\n";
// The RIB reader's OBJ: the world mirrored into right-handed axes (the
// scene has RIB's default camera), so each face's corners turn the other
// way; its object and its material, which the file beside it holds.
const char kObjParse[] =
    "# written by trisplit 1.1.0\nmtllib out.mtl\no scene\nusemtl default\n"
    "v 0 0 0 0.5 0.25 1\nv 1 1 0 0.5 0.25 1\nv 1 0 0 0.5 0.25 1\nf 1 2 3\n"
    "v 0 1 0 0.5 0.25 1\nf 1 4 2\n";
const char kMtl[] =
    "# written by trisplit with the OBJ file beside it\n\nnewmtl default\nKd 0.5 0.25 1\nd 1\n"
    "Ns 0\n";
const char kBadPoints[] =
    "Polygon \"P\" [\r\n0 0 0\r\n1 0 0\r\n1 1\r\n1e39 1 0\r\n0 1 0\r\n-1 0 0\r\n0 0 0\r\n]\r\n";

const char kFrames[] =
    "FrameBegin 1\n"
    "ObjectBegin 5 Polygon \"P\" [0 0 0 1 0 0 0 1 0] ObjectEnd\n"
    "WorldBegin Color 1 0 0 Polygon \"P\" [1 1 1 2 1 1 1 2 1] Volume 1 WorldEnd\n"
    "FrameEnd\n"
    "Polygon \"P\" [9 9 9 8 9 9 9 8 9]\n"
    "FrameBegin 2\n"
    "WorldBegin ObjectInstance 5 WorldEnd\n"
    "FrameEnd\n"
    "FrameBegin 3\n"
    "WorldBegin Scale -1 1 1 ObjectInstance 5 Volume 2 WorldEnd\n"
    "FrameEnd\n";
const char kFrameFirst[] = "1 1 1 2 1 1 1 2 1 T1_0_0\r\n";
const char kBetween[] = "9 9 9 8 9 9 9 8 9 T1_1_1\r\n";
const char kFrameTwo[] = "0 0 0 1 0 0 0 1 0 T1_1_1\r\n";
const char kFrameThree[] = "0 0 0 0 1 0 -1 0 0 T1_1_1\r\n";
const char kLeftOut[] =
    "trisplit: note: 2 of 3 frames not converted (frames 1, 2); --frame N picks one\n";

const Line kLines[] = {
    // Frames: the last by default, with what lies outside frames in its
    // place; an object defined in a frame left out still counts later.
    {"frames_last",
     {"-p", "frames.rib", "-"},
     {{"frames.rib", kFrames}},
     nullptr,
     0,
     std::string(kBetween) + kFrameThree,
     std::string(kLeftOut) + "trisplit: note: not converted: 1 Volume\n"},
    {"frames_numbered",
     {"-p", "--frame", "2", "frames.rib", "-"},
     {{"frames.rib", kFrames}},
     nullptr,
     0,
     std::string(kBetween) + kFrameTwo,
     ""},
    {"frames_all",
     {"-p", "--frame", "all", "frames.rib", "-"},
     {{"frames.rib", kFrames}},
     nullptr,
     0,
     std::string(kFrameFirst) + kBetween + kFrameTwo + kFrameThree,
     "trisplit: note: not converted: 2 Volume\n"},
    {"frames_missing",
     {"-p", "--frame=7", "frames.rib", "-"},
     {{"frames.rib", kFrames}},
     nullptr,
     1,
     kBetween,
     "trisplit: note: no frame 7 in 'frames.rib'\n"},
    // Frame numbers are 32-bit integers, negative ones too, on both sides.
    {"frame_negative",
     {"-p", "--frame", "-3", "neg.rib", "-"},
     {{"neg.rib",
       "FrameBegin -3 Polygon \"P\" [0 0 0 1 0 0 0 1 0] FrameEnd FrameBegin 3 Polygon \"P\" "
       "[9 9 9 8 9 9 9 8 9] FrameEnd"}},
     nullptr,
     0,
     kFrameTwo,
     ""},
    {"frame_lowest",
     {"-p", "--frame", "-2147483648", "frames.rib", "-"},
     {{"frames.rib", kFrames}},
     nullptr,
     1,
     kBetween,
     "trisplit: note: no frame -2147483648 in 'frames.rib'\n"},
    {"frames_one_of_two",
     {"-p", "two.rib", "-"},
     {{"two.rib", "FrameBegin 4 Polygon \"P\" [0 0 0 1 0 0 0 1 0] FrameEnd FrameBegin 9 FrameEnd"}},
     nullptr,
     0,
     "",
     "trisplit: note: 1 of 2 frames not converted (frame 4); --frame N picks one\n" +
         std::string(kNoTriangles)},
    {"frames_many",
     {"-p", "many.rib", "-"},
     {{"many.rib",
       "FrameBegin 1 FrameEnd FrameBegin 2 FrameEnd FrameBegin 3 FrameEnd FrameBegin 4 FrameEnd "
       "FrameBegin 5 FrameEnd FrameBegin 6 FrameEnd FrameBegin 7 FrameEnd FrameBegin 8 FrameEnd "
       "FrameBegin 9 FrameEnd FrameBegin 10 FrameEnd FrameBegin 11 FrameEnd FrameBegin 12 "
       "Polygon \"P\" [0 0 0 1 0 0 0 1 0] FrameEnd"}},
     nullptr,
     0,
     kFrameTwo,
     "trisplit: note: 11 of 12 frames not converted (frames 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, ...); "
     "--frame N picks one\n"},
    {"frame_without_a_number",
     {"-p", "nonum.rib", "-"},
     {{"nonum.rib", "FrameBegin Polygon \"P\" [0 0 0 1 0 0 0 1 0] FrameEnd"}},
     nullptr,
     1,
     kFrameTwo,
     "trisplit: nonum.rib:1:1: FrameBegin needs a number at argument 1\n"
     "trisplit: nonum.rib:1:44: FrameEnd without FrameBegin\n"},
    // The triangles a run may make.
    {"max_triangles",
     {"-p", "--max-triangles", "2", "frames.rib", "-"},
     {{"frames.rib", kFrames}},
     nullptr,
     1,
     kBetween,
     // Told where the instance's polygon was defined, as problems in
     // instances are; the triangles of frames left out count too.
     "trisplit: frames.rib:2:15: more than 2 triangles; the rest is skipped (--max-triangles "
     "raises the limit)\n"
     "trisplit: note: 1 of 2 frames not converted (frame 1); --frame N picks one\n"},
    {"max_triangles_zero_lifts_the_limit",
     {"-p", "--max-triangles", "0", "--frame", "all", "frames.rib", "-"},
     {{"frames.rib", kFrames}},
     nullptr,
     0,
     std::string(kFrameFirst) + kBetween + kFrameTwo + kFrameThree,
     "trisplit: note: not converted: 2 Volume\n"},
    // The mesh formats: by name, by the output's extension, or tri.
    // The glTF as one JSON file, by its extension.
    {"format_gltf",
     {"-p", "scene.rib", "out.gltf"},
     {},
     nullptr,
     0,
     "",
     ""},
    {"format_unknown",
     {"--format", "fbx", "scene.rib", "out.obj"},
     {},
     nullptr,
     1,
     "",
     kFormatWords,
     {{"out.obj", kAbsent}}},
    {"format_upper_case",
     {"--format=OBJ", "scene.rib", "out.obj"},
     {},
     nullptr,
     1,
     "",
     kFormatWords},
    {"format_without_value",
     {"scene.rib", "out.obj", "--format"},
     {},
     nullptr,
     1,
     "",
     kFormatWords},
    {"format_by_extension", {"scene.rib", "out.Obj"}, {}, nullptr, 0, "", "", {{"out.Obj", kObj}}},
    {"format_named", {"--format", "obj", "scene.rib", "-"}, {}, nullptr, 0, kObj, ""},
    {"format_tri_over_extension",
     {"--format", "tri", "scene.rib", "out.obj"},
     {},
     nullptr,
     0,
     "",
     "",
     {{"out.obj", kTriangles}}},
    {"format_from_standard_input",
     {"-f", "-", "out.obj"},
     {},
     kScene,
     0,
     "",
     "",
     {{"out.obj", kObj}}},
    // The RIB reader shares a polygon's points as the default reader does.
    {"format_parse",
     {"-p", "scene.rib", "out.obj"},
     {},
     nullptr,
     0,
     "",
     "",
     {{"out.obj", kObjParse}, {"out.mtl", kMtl}}},
    {"format_parse_as_the_scene_gives_it",
     {"-p", "--up", "rib", "--format", "obj", "scene.rib", "-"},
     {},
     nullptr,
     0,
     "# written by trisplit 1.1.0\no scene\nv 0 0 0 0.5 0.25 1\nv 1 0 0 0.5 0.25 1\n"
     "v 1 1 0 0.5 0.25 1\nf 1 2 3\nv 0 1 0 0.5 0.25 1\nf 1 3 4\n",
     ""},
    {"format_bad_points",
     {"bad.rib", "out.obj"},
     {{"bad.rib", kBadPoints}},
     nullptr,
     1,
     "",
     "trisplit: bad.rib: triangle 1: point is not three numbers\n"
     "trisplit: bad.rib: triangle 2: point is not three numbers\n"
     "trisplit: bad.rib: triangle 3: point is beyond 32-bit floats\n"
     "trisplit: note: bad.rib:4: a point line of 2 numbers: this scene is not in the layout the "
     "default reader reads; --parse reads any RIB\n",
     {{"out.obj",
       "# written by trisplit 1.1.0\nv 0 0 0 1 1 1\nv 0 1 0 1 1 1\nv -1 0 0 1 1 1\nf 1 2 3\n"}}},
    {"format_obj_full_device",
     {"--format", "obj", "scene.rib", "/dev/full"},
     {},
     nullptr,
     1,
     "",
     fatal("can't write '/dev/full': No space left on device")},
    {"format_ply_full_device",
     {"--format", "ply", "scene.rib", "/dev/full"},
     {},
     nullptr,
     1,
     "",
     fatal("can't write '/dev/full': No space left on device")},
    {"format_stl_full_device",
     {"--format", "stl", "scene.rib", "/dev/full"},
     {},
     nullptr,
     1,
     "",
     fatal("can't write '/dev/full': No space left on device")},
    {"format_glb_full_device",
     {"--format", "glb", "-p", "scene.rib", "/dev/full"},
     {},
     nullptr,
     1,
     "",
     fatal("can't write '/dev/full': No space left on device")},
    {"format_png_full_device",
     {"--format", "png", "-p", "scene.rib", "/dev/full"},
     {},
     nullptr,
     1,
     "",
     fatal("can't write '/dev/full': No space left on device")},
    // A picture's points are read as the binary formats read them.
    {"format_png_bad_points",
     {"bad.rib", "out.PNG"},
     {{"bad.rib", kBadPoints}},
     nullptr,
     1,
     "",
     "trisplit: bad.rib: triangle 1: point is not three numbers\n"
     "trisplit: bad.rib: triangle 2: point is not three numbers\n"
     "trisplit: bad.rib: triangle 3: point is beyond 32-bit floats\n"
     "trisplit: note: bad.rib:4: a point line of 2 numbers: this scene is not in the layout the "
     "default reader reads; --parse reads any RIB\n"},
    // The picture's size.
    {"size_zero",
     {"--size", "0x10", "scene.rib", "out.png"},
     {},
     nullptr,
     1,
     "",
     kSizeValue,
     {{"out.png", kAbsent}}},
    {"size_too_large", {"--size=8193x1", "scene.rib", "out.png"}, {}, nullptr, 1, "", kSizeValue},
    {"size_one_number", {"--size", "64", "scene.rib", "out.png"}, {}, nullptr, 1, "", kSizeValue},
    {"size_without_value", {"scene.rib", "out.png", "--size"}, {}, nullptr, 1, "", kSizeValue},
    {"size_without_png",
     {"--size", "64x48", "scene.rib", "out.obj"},
     {},
     nullptr,
     1,
     "",
     "trisplit: --size needs --format png\n",
     {{"out.obj", kAbsent}}},
    {"size_with_png_over_extension",
     {"--size", "64x48", "--format", "obj", "scene.rib", "out.png"},
     {},
     nullptr,
     1,
     "",
     "trisplit: --size needs --format png\n"},
    // Help and version, wherever they stand; nothing else is done.
    {"help_short", {"-h"}, {}, nullptr, 0, kHelpStart, ""},
    {"help_long", {"--help"}, {}, nullptr, 0, kHelpStart, ""},
    {"help_after_operands",
     {"scene.rib", "out.tri", "--help"},
     {},
     nullptr,
     0,
     kHelpStart,
     "",
     {kNotMade}},
    {"help_abbreviated", {"--hel"}, {}, nullptr, 0, kHelpStart, ""},
    {"version", {"--version"}, {}, nullptr, 0, kVersion, ""},
    {"version_with_operands",
     {"scene.rib", "out.tri", "--version"},
     {},
     nullptr,
     0,
     kVersion,
     "",
     {kNotMade}},

    // Options before, between and after the operands.
    {"converts_silently", {"scene.rib", "out.tri"}, {}, nullptr, 0, "", "", {kReplaced}},
    {"force_first_replaces_unasked",
     {"-f", "scene.rib", "out.tri"},
     {kExisting},
     nullptr,
     0,
     "",
     "",
     {kReplaced}},
    {"force_between_replaces_unasked",
     {"scene.rib", "--force", "out.tri"},
     {kExisting},
     nullptr,
     0,
     "",
     "",
     {kReplaced}},
    {"force_last_replaces_unasked",
     {"scene.rib", "out.tri", "-f"},
     {kExisting},
     nullptr,
     0,
     "",
     "",
     {kReplaced}},
    {"force_on_a_new_file",
     {"--force", "scene.rib", "out.tri"},
     {},
     nullptr,
     0,
     "",
     "",
     {kReplaced}},
    {"without_force_the_question",
     {"scene.rib", "out.tri"},
     {kExisting},
     nullptr,
     1,
     kQuestion,
     "",
     {kKept}},
    {"force_still_refuses_the_scene",
     {"-f", "scene.rib", "scene.rib"},
     {},
     nullptr,
     1,
     "",
     fatal("'scene.rib' is the scene file"),
     {{"scene.rib", kScene}}},
    {"double_dash_ends_options",
     {"--", "scene.rib", "out.tri"},
     {},
     nullptr,
     0,
     "",
     "",
     {kReplaced}},
    {"after_double_dash_a_dash_name_is_an_output",
     {"scene.rib", "--", "-f"},
     {},
     nullptr,
     0,
     "",
     "",
     {{"-f", kTriangles}}},
    {"after_double_dash_options_are_operands",
     {"-f", "--", "scene.rib", "--force"},
     {},
     nullptr,
     0,
     "",
     "",
     {{"--force", kTriangles}}},

    // - for standard input and standard output.
    {"dash_scene_reads_stdin", {"-", "out.tri"}, {}, kScene, 0, "", "", {kReplaced}},
    {"dash_output_writes_stdout", {"scene.rib", "-"}, {}, nullptr, 0, kTriangles, ""},
    {"dash_both_ways", {"-", "-"}, {}, kScene, 0, kTriangles, ""},
    {"dash_both_ways_after_double_dash", {"--", "-", "-"}, {}, kScene, 0, kTriangles, ""},
    {"dash_output_asks_nothing_and_leaves_a_file_named_dash",
     {"scene.rib", "-"},
     {{"-", kKeep}},
     "y",
     0,
     kTriangles,
     "",
     {{"-", kKeep}}},
    {"dash_scene_cannot_ask",
     {"-", "out.tri"},
     {kExisting},
     kScene,
     1,
     "",
     fatal("'out.tri' exists; use --force to replace it"),
     {kKept}},
    {"dash_scene_cannot_ask_even_for_a_folder",
     {"-", "out.tri"},
     {{"out.tri/", ""}},
     kScene,
     1,
     "",
     fatal("'out.tri' exists; use --force to replace it")},
    {"dash_scene_with_force_replaces",
     {"-", "out.tri", "--force"},
     {kExisting},
     kScene,
     0,
     "",
     "",
     {kReplaced}},
    {"dash_scene_from_a_file", {"-", "out.tri"}, {}, nullptr, 0, "", "", {kReplaced}, "scene.rib"},
    {"dash_scene_refuses_its_own_file_as_output",
     {"-", "scene.rib"},
     {},
     nullptr,
     1,
     "",
     fatal("'scene.rib' is the scene file"),
     {{"scene.rib", kScene}},
     "scene.rib"},
    {"stdout_appending_to_the_scene_is_refused",
     {"scene.rib", "-"},
     {},
     nullptr,
     1,
     "",
     fatal("'-' is the scene file"),
     {{"scene.rib", kScene}},
     "",
     "scene.rib"},
    {"stdout_appending_to_the_dash_scene_is_refused",
     {"-", "-"},
     {},
     nullptr,
     1,
     "",
     fatal("'-' is the scene file"),
     {{"scene.rib", kScene}},
     "scene.rib",
     "scene.rib"},
    {"stdout_appending_to_a_file",
     {"scene.rib", "-"},
     {kExisting},
     nullptr,
     0,
     "",
     "",
     {{"out.tri", kKeep + kTriangles}},
     "",
     "out.tri"},
    {"dev_stdout_into_a_file_asks_nothing",
     {"scene.rib", "/dev/stdout"},
     {kExisting},
     nullptr,
     0,
     "",
     "",
     {{"out.tri", kKeep + kTriangles}},
     "",
     "out.tri"},

    // Options that cannot be run: a message, nothing written.
    {"unknown_long_option",
     {"--bogus", "scene.rib", "out.tri"},
     {},
     nullptr,
     1,
     "",
     unrecognized("--bogus"),
     {kNotMade}},
    {"unknown_long_option_with_a_value",
     {"scene.rib", "out.tri", "--bogus=1"},
     {},
     nullptr,
     1,
     "",
     unrecognized("--bogus=1"),
     {kNotMade}},
    // A start that several options share, as glibc words it.
    {"ambiguous_long_option",
     {"--f", "scene.rib", "out.tri"},
     {},
     nullptr,
     1,
     "",
     std::string("trisplit: option '--f' is ambiguous; possibilities: '--force' '--format' "
                 "'--frame'\n") +
         kSyntax,
     {kNotMade}},
    {"ambiguous_long_option_with_a_value",
     {"scene.rib", "out.tri", "--fo=obj"},
     {kExisting},
     nullptr,
     1,
     "",
     std::string("trisplit: option '--fo=obj' is ambiguous; possibilities: '--force' "
                 "'--format'\n") +
         kSyntax,
     {kKept}},
    {"unknown_short_option",
     {"scene.rib", "out.tri", "-z"},
     {},
     nullptr,
     1,
     "",
     unrecognized("-z"),
     {kNotMade}},
    {"unknown_short_option_among_known_ones",
     {"-fz", "scene.rib", "out.tri"},
     {kExisting},
     nullptr,
     1,
     "",
     unrecognized("-z"),
     {kKept}},
    {"unknown_short_option_after_a_long_one",
     {"--force", "-zf", "scene.rib", "out.tri"},
     {kExisting},
     nullptr,
     1,
     "",
     unrecognized("-z"),
     {kKept}},
    {"value_for_an_option_that_takes_none",
     {"--force=yes", "scene.rib", "out.tri"},
     {kExisting},
     nullptr,
     1,
     "",
     std::string("trisplit: option '--force' takes no argument\n") + kSyntax,
     {kKept}},
    {"value_for_version",
     {"--version=2"},
     {},
     nullptr,
     1,
     "",
     std::string("trisplit: option '--version' takes no argument\n") + kSyntax},
    {"first_bad_option_wins_over_help", {"-z", "--help"}, {}, nullptr, 1, "", unrecognized("-z")},
    {"detail_needs_parse",
     {"--detail", "8", "scene.rib", "out.tri"},
     {kExisting},
     nullptr,
     1,
     "",
     "trisplit: --detail needs --parse\n",
     {kKept}},
    {"frame_needs_parse",
     {"--frame", "2", "scene.rib", "out.tri"},
     {kExisting},
     nullptr,
     1,
     "",
     "trisplit: --frame needs --parse\n",
     {kKept}},
    {"frame_all_needs_parse",
     {"scene.rib", "out.tri", "--frame=all"},
     {kExisting},
     nullptr,
     1,
     "",
     "trisplit: --frame needs --parse\n",
     {kKept}},
    {"max_triangles_needs_parse",
     {"--max-triangles", "0", "scene.rib", "out.tri"},
     {kExisting},
     nullptr,
     1,
     "",
     "trisplit: --max-triangles needs --parse\n",
     {kKept}},
    // --up: where both faults stand, the reader is told first.
    {"up_needs_parse",
     {"--up", "z", "scene.rib", "out.tri"},
     {kExisting},
     nullptr,
     1,
     "",
     "trisplit: --up needs --parse\n",
     {kKept}},
    {"up_needs_a_mesh_format",
     {"-p", "--up", "z", "scene.rib", "out.png"},
     {},
     nullptr,
     1,
     "",
     "trisplit: --up needs --format obj, ply, stl, glb or gltf\n"},
    {"up_needs_a_mesh_format_not_lines",
     {"-p", "--up=rib", "scene.rib", "-"},
     {},
     nullptr,
     1,
     "",
     "trisplit: --up needs --format obj, ply, stl, glb or gltf\n"},
    {"up_takes_three_words",
     {"-p", "--up", "x", "scene.rib", "out.obj"},
     {},
     nullptr,
     1,
     "",
     "trisplit: --up takes y, z or rib\n"},
    {"up_without_its_word", {"-p", "scene.rib", "out.obj", "--up"}, {}, nullptr, 1, "",
     "trisplit: --up takes y, z or rib\n"},
    // The materials file beside an OBJ file is asked about as the output is.
    {"materials_file_asked_about",
     {"-p", "scene.rib", "out.obj"},
     {{"out.mtl", "keep me"}},
     "n",
     1,
     "File exists. Overwrite? ",
     "",
     {{"out.mtl", "keep me"}}},
    {"materials_file_replaced_on_y",
     {"-p", "scene.rib", "out.obj"},
     {{"out.mtl", "old"}},
     "y",
     0,
     "File exists. Overwrite? \n",
     "",
     {{"out.obj", kObjParse}, {"out.mtl", kMtl}}},
    {"materials_file_with_force",
     {"-p", "-f", "scene.rib", "out.obj"},
     {{"out.mtl", "old"}},
     nullptr,
     0,
     "",
     "",
     {{"out.obj", kObjParse}, {"out.mtl", kMtl}}},
    {"materials_file_and_a_scene_on_standard_input",
     {"-p", "-", "out.obj"},
     {{"out.mtl", "keep me"}},
     kScene,
     1,
     "",
     "trisplit: fatal error: 'out.mtl' exists; use --force to replace it\n",
     {{"out.mtl", "keep me"}}},
    {"frame_not_a_number",
     {"-p", "--frame", "x", "scene.rib", "out.tri"},
     {kExisting},
     nullptr,
     1,
     "",
     kFrameValue,
     {kKept}},
    {"frame_signed",
     {"-p", "--frame", "+2", "scene.rib", "out.tri"},
     {kExisting},
     nullptr,
     1,
     "",
     kFrameValue,
     {kKept}},
    {"frame_below_32_bits",
     {"-p", "--frame", "-2147483649", "scene.rib", "out.tri"},
     {kExisting},
     nullptr,
     1,
     "",
     kFrameValue,
     {kKept}},
    {"frame_above_32_bits",
     {"-p", "--frame", "2147483648", "scene.rib", "out.tri"},
     {kExisting},
     nullptr,
     1,
     "",
     kFrameValue,
     {kKept}},
    {"frame_empty",
     {"-p", "--frame", "", "scene.rib", "out.tri"},
     {kExisting},
     nullptr,
     1,
     "",
     kFrameValue,
     {kKept}},
    {"frame_too_large",
     {"-p", "--frame", "9223372036854775808", "scene.rib", "out.tri"},
     {kExisting},
     nullptr,
     1,
     "",
     kFrameValue,
     {kKept}},
    {"max_triangles_not_a_number",
     {"-p", "--max-triangles", "1e6", "scene.rib", "out.tri"},
     {kExisting},
     nullptr,
     1,
     "",
     "trisplit: --max-triangles takes a whole number\n",
     {kKept}},
    {"max_triangles_too_large",
     {"-p", "--max-triangles", "18446744073709551616", "scene.rib", "out.tri"},
     {kExisting},
     nullptr,
     1,
     "",
     "trisplit: --max-triangles takes a whole number\n",
     {kKept}},
    {"frame_missing_its_value",
     {"-p", "scene.rib", "out.tri", "--frame"},
     {kExisting},
     nullptr,
     1,
     "",
     kFrameValue,
     {kKept}},
    {"detail_zero",
     {"-p", "--detail", "0", "scene.rib", "out.tri"},
     {},
     nullptr,
     1,
     "",
     kDetailRange,
     {kNotMade}},
    {"detail_above_1024",
     {"-p", "--detail=1025", "scene.rib", "out.tri"},
     {},
     nullptr,
     1,
     "",
     kDetailRange,
     {kNotMade}},
    {"detail_far_above_1024",
     {"-p", "--detail", "99999999999999999999", "scene.rib", "out.tri"},
     {},
     nullptr,
     1,
     "",
     kDetailRange,
     {kNotMade}},
    {"detail_negative",
     {"-p", "--detail", "-1", "scene.rib", "out.tri"},
     {},
     nullptr,
     1,
     "",
     kDetailRange,
     {kNotMade}},
    {"detail_with_a_sign",
     {"-p", "--detail", "+8", "scene.rib", "out.tri"},
     {},
     nullptr,
     1,
     "",
     kDetailRange,
     {kNotMade}},
    {"detail_with_a_blank",
     {"-p", "--detail", " 8", "scene.rib", "out.tri"},
     {},
     nullptr,
     1,
     "",
     kDetailRange,
     {kNotMade}},
    {"detail_with_a_unit",
     {"-p", "--detail", "8x", "scene.rib", "out.tri"},
     {},
     nullptr,
     1,
     "",
     kDetailRange,
     {kNotMade}},
    {"detail_in_hex",
     {"-p", "--detail", "0x10", "scene.rib", "out.tri"},
     {},
     nullptr,
     1,
     "",
     kDetailRange,
     {kNotMade}},
    {"detail_with_a_fraction",
     {"-p", "--detail", "8.0", "scene.rib", "out.tri"},
     {},
     nullptr,
     1,
     "",
     kDetailRange,
     {kNotMade}},
    {"detail_empty",
     {"-p", "--detail=", "scene.rib", "out.tri"},
     {},
     nullptr,
     1,
     "",
     kDetailRange,
     {kNotMade}},
    {"detail_missing_its_number",
     {"-p", "scene.rib", "out.tri", "--detail"},
     {},
     nullptr,
     1,
     "",
     kDetailRange,
     {kNotMade}},
    {"detail_bad_even_without_parse",
     {"--detail", "0", "scene.rib", "out.tri"},
     {},
     nullptr,
     1,
     "",
     kDetailRange,
     {kNotMade}},
    // 1 and 1024 pass: the run gets as far as opening the scene.
    {"detail_1_accepted",
     {"-p", "--detail", "1", "nope.rib", "out.tri"},
     {},
     nullptr,
     1,
     "",
     fatal("can't open 'nope.rib'"),
     {kNotMade}},
    {"detail_1024_accepted",
     {"--detail=1024", "nope.rib", "out.tri", "--parse"},
     {},
     nullptr,
     1,
     "",
     fatal("can't open 'nope.rib'"),
     {kNotMade}},

    // --threads: 1 or 2, either reader; anything else opens no file.
    {"threads_1", {"--threads", "1", "scene.rib", "out.tri"}, {}, nullptr, 0, "", "", {kReplaced}},
    {"threads_2", {"scene.rib", "out.tri", "--threads=2"}, {}, nullptr, 0, "", "", {kReplaced}},
    {"threads_2_parse",
     {"-p", "--thr", "2", "scene.rib", "out.tri"},
     {},
     nullptr,
     0,
     "",
     "",
     {kReplaced}},
    {"threads_2_full_device",
     {"--threads", "2", "scene.rib", "/dev/full"},
     {},
     nullptr,
     1,
     "",
     fatal("can't write '/dev/full': No space left on device")},
    {"threads_1_full_device",
     {"--threads", "1", "scene.rib", "/dev/full"},
     {},
     nullptr,
     1,
     "",
     fatal("can't write '/dev/full': No space left on device")},
    {"threads_0",
     {"--threads", "0", "scene.rib", "out.tri"},
     {},
     nullptr,
     1,
     "",
     kThreadsRange,
     {kNotMade}},
    {"threads_3",
     {"--threads=3", "scene.rib", "out.tri"},
     {},
     nullptr,
     1,
     "",
     kThreadsRange,
     {kNotMade}},
    {"threads_with_a_unit",
     {"--threads", "2x", "scene.rib", "out.tri"},
     {},
     nullptr,
     1,
     "",
     kThreadsRange,
     {kNotMade}},
    {"threads_leading_zero",
     {"--threads", "02", "scene.rib", "out.tri"},
     {},
     nullptr,
     1,
     "",
     kThreadsRange,
     {kNotMade}},
    {"threads_empty",
     {"--threads=", "scene.rib", "out.tri"},
     {},
     nullptr,
     1,
     "",
     kThreadsRange,
     {kNotMade}},
    {"threads_missing_its_number",
     {"scene.rib", "out.tri", "--threads"},
     {},
     nullptr,
     1,
     "",
     kThreadsRange,
     {kNotMade}},

    // With --parse, a scene whose first token no RIB scene begins with is
    // refused before the question, and the output is left alone.
    {"not_rib_a_picture",
     {"-p", "pic.png", "out.tri"},
     {{"pic.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)}, kExisting},
     "y",
     1,
     "",
     fatal("'pic.png' is not a RIB scene"),
     {kKept}},
    {"not_rib_a_document",
     {"-p", "doc.pdf", "out.tri"},
     {{"doc.pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n"}},
     nullptr,
     1,
     "",
     fatal("'doc.pdf' is not a RIB scene"),
     {kNotMade}},
    {"not_rib_a_word_that_is_no_request",
     {"-p", "-", "-"},
     {},
     "root:x:0:0:root:/root:/bin/bash\n",
     1,
     "",
     fatal("'-' is not a RIB scene")},
    {"not_rib_a_number_first",
     {"-p", "nums.rib", "-"},
     {{"nums.rib", "  \n0 0 0 1 0 0 0 1 0\n"}},
     nullptr,
     1,
     "",
     fatal("'nums.rib' is not a RIB scene")},
    {"rib_by_a_version_line",
     {"-p", "v.rib", "-"},
     {{"v.rib", "version 3.04\nPolygon \"P\" [0 0 0 1 0 0 0 1 0]\n"}},
     nullptr,
     0,
     kFrameTwo,
     ""},
    {"rib_by_a_request_passed_over",
     {"-p", "d.rib", "-"},
     {{"d.rib", "\r\n\tDisplay \"x.tif\" \"file\" \"rgb\" Polygon \"P\" [0 0 0 1 0 0 0 1 0]\n"}},
     nullptr,
     0,
     kFrameTwo,
     ""},
    {"rib_by_a_binary_request_definition",
     {"-p", "b.rib", "-"},
     {{"b.rib", std::string("\xcc\x00\x97Polygon\xa6\x00", 12) + "\"P\" [0 0 0 1 0 0 0 1 0]\n"}},
     nullptr,
     0,
     kFrameTwo,
     ""},
    {"rib_by_a_byte_order_mark_and_a_comment",
     {"-p", "bom.rib", "-"},
     {{"bom.rib", "\xef\xbb\xbf# exported\nPolygon \"P\" [0 0 0 1 0 0 0 1 0]\n"}},
     nullptr,
     1,
     kFrameTwo,
     // Not a request, but what an editor may put first: the reader's own
     // problems tell of it.
     "trisplit: bom.rib:1:1: reserved binary code 0xEF\n"
     "trisplit: bom.rib:1:2: reserved binary code 0xBB\n"
     "trisplit: bom.rib:1:3: reserved binary code 0xBF\n"},
    {"rib_with_nothing_in_it",
     {"-p", "blank.rib", "-"},
     {{"blank.rib", " \n\n"}},
     nullptr,
     0,
     "",
     kNoTriangles},

    // What the default reader's layout never holds: told once, at its first
    // place, and the lines are written as always.
    {"layout_note_for_a_point_line",
     {"idx.rib", "-"},
     {{"idx.rib", std::string(kScene) + "PointsPolygons [4] [\r\n0 1 2 3\r\n]\r\n" + kScene +
                      "Color 1 1 1\r\n"}},
     nullptr,
     0,
     std::string(kTriangles) + kTriangles,
     "trisplit: note: idx.rib:10: a point line of 4 numbers: this scene is not in the layout the "
     "default reader reads; --parse reads any RIB\n"},
    {"layout_note_for_a_colour",
     {"bare.rib", "out.obj"},
     {{"bare.rib", "Color 1 0 0\n" + std::string(kScene)}},
     nullptr,
     0,
     "",
     "trisplit: note: bare.rib:1: a colour statement without [: this scene is not in the layout "
     "the default reader reads; --parse reads any RIB\n"},
    {"no_layout_note_with_parse",
     {"-p", "bare.rib", "-"},
     {{"bare.rib", "Color 1 0 0\n" + std::string(kScene)}},
     nullptr,
     0,
     "0 0 0 1 0 0 1 1 0 T0o5_0o25_1\r\n0 0 0 1 1 0 0 1 0 T0o5_0o25_1\r\n",
     ""},

    // The default reader finds no point list: a note, the run still succeeds.
    {"no_point_list_note",
     {"plain.rib", "out.tri"},
     {{"plain.rib", kNoList}},
     nullptr,
     0,
     "",
     "trisplit: note: no point list found in 'plain.rib'; for other RIB layouts try --parse\n" +
         std::string(kNoTriangles),
     {{"out.tri", ""}}},
    {"no_point_list_note_for_stdin",
     {"-", "-"},
     {},
     kNoList,
     0,
     "",
     "trisplit: note: no point list found in '-'; for other RIB layouts try --parse\n" +
         std::string(kNoTriangles)},
    // A binary scene has no point list for the default reader to find: the
    // note says why, past a leading comment too.
    {"binary_scene_note",
     {"bin.rib", "out.tri"},
     {{"bin.rib", "##RenderMan RIB\n\xcc\x00\x97Polygon\xa6\x00"}},
     nullptr,
     0,
     "",
     "trisplit: note: no point list found in 'bin.rib'; binary RIB is read by --parse\n" +
         std::string(kNoTriangles),
     {{"out.tri", ""}}},
    // A run that writes no triangle says so, whatever the reason, in every
    // format; the status stays what it would be.
    {"empty_scene_writes_no_triangle",
     {"empty.rib", "out.tri"},
     {{"empty.rib", ""}},
     nullptr,
     0,
     "",
     kNoTriangles,
     {{"out.tri", ""}}},
    // The mesh writer's problems come among the reader's, in the order of
    // the scene, and under the same cap.
    {"writer_problems_in_order",
     {"-p", "bad.rib", "out.glb"},
     {{"bad.rib",
       "Polygon \"P\" [1e39 0 0 1 0 0 0 1 0]\nPolygon \"P\" [1 2]\n"
       "Polygon \"P\" [0 0 0 1e39 0 0 0 1 0]\n"}},
     nullptr,
     1,
     "",
     "trisplit: bad.rib: triangle 1: point is beyond 32-bit floats\n"
     "trisplit: bad.rib:2:1: Polygon: \"P\" has 2 numbers, not 3 a point\n"
     "trisplit: bad.rib: triangle 2: point is beyond 32-bit floats\n" +
         std::string(kNoTriangles)},
    {"writer_problems_capped",
     {"-p", "bad.rib", "out.stl"},
     {{"bad.rib", [] {
        std::string rib;
        for (int k = 0; k < 23; ++k) rib += "Polygon \"P\" [1e39 0 0 1 0 0 0 1 0]\n";
        return rib;
      }()}},
     nullptr,
     1,
     "",
     [] {
       std::string err;
       for (int k = 1; k <= 20; ++k) {
         err += "trisplit: bad.rib: triangle " + std::to_string(k) +
                ": point is beyond 32-bit floats\n";
       }
       return err + "trisplit: 3 more problems not shown\n" + kNoTriangles;
     }()},
    {"lights_and_settings_write_no_triangle",
     {"-p", "lights.rib", "out.glb"},
     {{"lights.rib",
       "Display \"x.tif\" \"file\" \"rgb\"\nWorldBegin\nLightSource \"ambient\" 1\n"
       "Surface \"matte\"\nWorldEnd\n"}},
     nullptr,
     0,
     "",
     std::string("trisplit: note: lights not carried: 1 ambient\n") + kNoTriangles},
    {"missing_archives_write_no_triangle",
     {"-p", "gone.rib", "-"},
     {{"gone.rib", "ReadArchive \"a.rib\"\n"}},
     nullptr,
     1,
     "",
     "trisplit: gone.rib:1:1: can't open archive 'a.rib': No such file or directory\n" +
         std::string(kNoTriangles)},
    {"triangles_all_left_out_are_none_written",
     {"--format", "stl", "bad.rib", "-"},
     {{"bad.rib", "Polygon \"P\" [\r\n0 0 0\r\n1 0 0\r\n1 1\r\n0 0 0\r\n]\r\n"}},
     nullptr,
     1,
     std::string("binary STL written by trisplit 1.1.0") + std::string(44, ' ') +
         std::string(4, '\0'),
     "trisplit: bad.rib: triangle 1: point is not three numbers\n"
     "trisplit: note: bad.rib:4: a point line of 2 numbers: this scene is not in the layout the "
     "default reader reads; --parse reads any RIB\n" +
         std::string(kNoTriangles)},
    // A scene on standard input that is the file an archive names is being
    // read already: it is not read a second time.
    {"stdin_scene_is_not_its_own_archive",
     {"-p", "-", "out.tri"},
     {{"self.rib", "Polygon \"P\" [0 0 0 1 0 0 0 1 0]\nReadArchive \"self.rib\"\n"}},
     nullptr,
     1,
     "",
     "trisplit: -:2:1: archive 'self.rib' is already being read\n",
     {{"out.tri", "0 0 0 1 0 0 0 1 0 T1_1_1\r\n"}},
     "self.rib"},
    // An archive that is the output is refused, as cat refuses to read its
    // own output: by the output's name (whose file holds what was there
    // before the run) or as standard output's file.
    {"archive_is_the_output",
     {"-f", "-p", "reads.rib", "part.rib"},
     {{"reads.rib", kReadsPart}, {"part.rib", kPart}},
     nullptr,
     1,
     "",
     "trisplit: reads.rib:1:1: archive 'part.rib' is the output file\n",
     {{"part.rib", "0 0 0 1 0 0 0 1 0 T1_1_1\r\n"}}},
    {"archive_is_standard_outputs_file",
     {"-p", "reads.rib", "-"},
     {{"reads.rib", kReadsPart}, {"part.rib", kPart}},
     nullptr,
     1,
     "",
     "trisplit: reads.rib:1:1: archive 'part.rib' is the output file\n",
     {{"part.rib", kPart + "0 0 0 1 0 0 0 1 0 T1_1_1\r\n"}},
     "",
     "part.rib"},
    {"no_point_list_note_when_a_list_writes_nothing",
     {"short.rib", "out.tri"},
     {{"short.rib", "Polygon \"P\" [\n0 0 0\n1 0 0\n0 0 0\n]\n"}},
     nullptr,
     0,
     "",
     kNoTriangles,
     {{"out.tri", ""}}},
};

// A line shows as its name, in the test's name and in failures, where it
// would otherwise show the line's bytes.
void PrintTo(const Line& line, std::ostream* os) {
  *os << line.name;
}
std::string line_name(const ::testing::TestParamInfo<Line>& info) {
  return info.param.name;
}

class CliTable : public Cli, public ::testing::WithParamInterface<Line> {};

TEST_P(CliTable, Runs) {
  const Line& line = GetParam();
  spit(at("scene.rib"), kScene);
  for (const auto& [name, text] : line.files) {
    if (!name.empty() && name.back() == '/') {
      fs::create_directory(at(name));
    } else {
      spit(at(name), text);
    }
  }
  const std::string input = line.input ? line.input : "";
  Io io;
  io.input = line.input ? &input : nullptr;
  io.stdin_from = line.stdin_from;
  io.stdout_to = line.stdout_to;
  const Ran r = run(line.args, io);
  EXPECT_EQ(r.status, line.status);
  if (line.out == kHelpStart) {
    EXPECT_EQ(r.out.substr(0, line.out.size()), line.out);
  } else {
    EXPECT_EQ(r.out, line.out);
  }
  EXPECT_EQ(r.err, line.err);
  for (const auto& [name, text] : line.after) {
    SCOPED_TRACE(name);
    if (text == kAbsent) {
      EXPECT_FALSE(fs::exists(at(name)));
    } else {
      EXPECT_EQ(slurp(at(name)), text);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(CommandLines, CliTable, ::testing::ValuesIn(kLines), line_name);

TEST_F(Cli, HelpNamesEveryOptionAndTheExitStatus) {
  const Ran r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* text : {"-f, --force", "-p, --parse", "--detail N", "--threads N", "--format F",
                           "--size WxH", "-h, --help", "--version", "--", "standard input",
                           "standard output", "Exit status", "File exists. Overwrite? "}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(run({"-h"}).out, r.out);
}

// Standard output, which cannot be patched, goes through a temporary file:
// the same bytes as a file of its own.
TEST_F(Cli, EveryFormatGivesTheSameBytesOnStandardOutput) {
  spit(at("scene.rib"), kScene);
  for (const char* format : {"obj", "ply", "stl", "glb"}) {
    SCOPED_TRACE(format);
    const std::string name = std::string("out.") + format;
    const Ran file = run({"scene.rib", name});
    const Ran piped = run({"--format", format, "scene.rib", "-"});
    EXPECT_EQ(file.status, 0);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(file.err + piped.err, "");
    EXPECT_GT(slurp(at(name)).size(), 80u);
    EXPECT_TRUE(slurp(at(name)) == piped.out);
  }
}

// ---- the picture ------------------------------------------------------------

using png_read::Image;
using png_read::Rgb;

// The picture in a file of the test's folder, read back with libpng.
Image read_picture(const fs::path& path) {
  Image image;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  EXPECT_NE(file, nullptr) << path;
  if (file == nullptr) return image;
  EXPECT_TRUE(png_read::read_png(file, image)) << path;
  std::fclose(file);
  EXPECT_EQ(image.color_type, PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(image.bit_depth, 8);
  return image;
}

// The pixels of one colour: how many, and the box around them.
struct Cover {
  int count = 0;
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;  // x1, y1 past the last
};
Cover cover(const Image& image, const Rgb& rgb) {
  Cover c;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (image.at(x, y) != rgb) continue;
      ++c.count;
      c.x0 = std::min(c.x0, x);
      c.y0 = std::min(c.y0, y);
      c.x1 = std::max(c.x1, x + 1);
      c.y1 = std::max(c.y1, y + 1);
    }
  }
  return c;
}

constexpr Rgb kRedPixel = {255, 0, 0};
constexpr Rgb kGreenPixel = {0, 255, 0};
// A unit square facing the camera, its corner at the origin, at depth 5.
const char kSquareAtFive[] =
    "WorldBegin Color 1 0 0 Polygon \"P\" [0 0 5 1 0 5 1 1 5 0 1 5] WorldEnd\n";

// A frame with a green square beside the unit square.
const char kGreenFrame[] =
    "FrameBegin 1 WorldBegin Color 0 1 0 Polygon \"P\" [-2 0 5 -1 0 5 -1 1 5 -2 1 5] WorldEnd "
    "FrameEnd\n";

// A camera outside frames, before any triangle.
const char kCameraOutside[] = "Format 40 30 1 ScreenWindow -2 2 -1.5 1.5 WorldBegin WorldEnd\n";
// A frame with a camera of its own, drawing a green square over the picture.
const char kGreenFrameOwnCamera[] =
    "FrameBegin 1 Format 20 10 1 WorldBegin Color 0 1 0\n"
    "Polygon \"P\" [-9 -9 5 9 -9 5 9 9 5 -9 9 5] WorldEnd FrameEnd\n";

// Each scene's camera: the pixels the square covers, exactly.
TEST_F(Cli, PictureByTheScenesCamera) {
  struct Case {
    const char* name;
    std::string scene;
    std::vector<std::string> options;
    int width, height;
    int x0, y0, x1, y1;
  };
  const Case cases[] = {
      // The transformation at WorldBegin moves the world 2 in front of the
      // camera; 90 degrees span the picture: x/z from 0 to 0.5.
      {"perspective",
       "Projection \"perspective\" \"fov\" [90] Format 40 40 1 Translate 0 0 2\n"
       "WorldBegin Color 1 0 0 Polygon \"P\" [0 0 0 1 0 0 1 1 0 0 1 0] WorldEnd\n",
       {},
       40,
       40,
       20,
       10,
       30,
       20},
      // Orthographic by default: the window spans 4 by 3, 10 pixels a unit.
      {"orthographic",
       std::string("Format 40 30 1 ScreenWindow -2 2 -1.5 1.5\n") + kSquareAtFive,
       {},
       40,
       30,
       20,
       5,
       30,
       15},
      {"size_given",
       std::string("Format 40 30 1 ScreenWindow -2 2 -1.5 1.5\n") + kSquareAtFive,
       {"--size", "80x60"},
       80,
       60,
       40,
       10,
       60,
       30},
      // By default the shorter side spans -1 to 1.
      {"default_window",
       std::string("Format 60 20 1\n") + kSquareAtFive,
       {},
       60,
       20,
       30,
       0,
       40,
       10},
      // Beyond the far plane nothing is drawn.
      {"clipped_away",
       std::string("Format 60 20 1 Clipping 1 4\n") + kSquareAtFive,
       {},
       60,
       20,
       1 << 30,
       1 << 30,
       -1,
       -1},
      // The last frame's camera, and only its triangles.
      {"last_frame",
       "FrameBegin 1 Format 20 10 1 WorldBegin Color 0 1 0\n"
       "Polygon \"P\" [-9 -9 5 9 -9 5 9 9 5 -9 9 5] WorldEnd FrameEnd\n"
       "FrameBegin 2 Format 40 30 1 ScreenWindow -2 2 -1.5 1.5\n" +
           std::string(kSquareAtFive) + "FrameEnd\n",
       {},
       40,
       30,
       20,
       5,
       30,
       15},
      // What lies outside frames stays, before the first frame or between
      // frames, however many later frames replace the one before.
      {"outside_frames_stays",
       std::string("Format 40 30 1 ScreenWindow -2 2 -1.5 1.5\n") + kSquareAtFive + kGreenFrame +
           kGreenFrame + "FrameBegin 3 FrameEnd\n",
       {},
       40,
       30,
       20,
       5,
       30,
       15},
      {"between_frames_stays",
       std::string("Format 40 30 1 ScreenWindow -2 2 -1.5 1.5\n") + kGreenFrame + kSquareAtFive +
           kGreenFrame + kGreenFrame + "FrameBegin 3 FrameEnd\n",
       {},
       40,
       30,
       20,
       5,
       30,
       15},
      // A frame left out, camera and all: the picture is by the camera in
      // force outside frames, whichever frame is picked.
      {"left_out_frames_camera",
       std::string(kCameraOutside) + kGreenFrameOwnCamera +
           "FrameBegin 2 Color 1 0 0 Polygon \"P\" [0 0 5 1 0 5 1 1 5 0 1 5] FrameEnd\n",
       {},
       40,
       30,
       20,
       5,
       30,
       15},
      // The same size, another screen window: the picture begun in frame 1
      // is taken up again, empty, by the camera outside frames.
      {"left_out_frames_camera_same_size",
       std::string(kCameraOutside) +
           "FrameBegin 1 Format 40 30 1 ScreenWindow -20 20 -15 15 WorldBegin Color 0 1 0\n"
           "Polygon \"P\" [-9 -9 5 9 -9 5 9 9 5 -9 9 5] WorldEnd FrameEnd\n"
           "FrameBegin 2 Color 1 0 0 Polygon \"P\" [0 0 5 1 0 5 1 1 5 0 1 5] FrameEnd\n",
       {},
       40,
       30,
       20,
       5,
       30,
       15},
      {"left_out_frames_camera_frame_2",
       std::string(kCameraOutside) + kGreenFrameOwnCamera +
           "FrameBegin 2 Color 1 0 0 Polygon \"P\" [0 0 5 1 0 5 1 1 5 0 1 5] FrameEnd\n",
       {"--frame", "2"},
       40,
       30,
       20,
       5,
       30,
       15},
      // A camera taken between frames stays when the frame before is left out.
      {"camera_between_frames",
       std::string(kGreenFrameOwnCamera) + "Format 40 30 1 ScreenWindow -2 2 -1.5 1.5\n" +
           kSquareAtFive + "FrameBegin 2 FrameEnd\n",
       {},
       40,
       30,
       20,
       5,
       30,
       15},
      // A frame's options end with it.
      {"options_end_with_the_frame",
       std::string("Format 40 30 1 ScreenWindow -2 2 -1.5 1.5\n"
                   "FrameBegin 1 Format 50 50 1 ScreenWindow 0 1 0 1 FrameEnd\n") +
           kSquareAtFive,
       {},
       40,
       30,
       20,
       5,
       30,
       15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    spit(at("scene.rib"), c.scene);
    std::vector<std::string> args = c.options;
    for (const char* a : {"-f", "-p", "scene.rib", "out.png"}) args.push_back(a);
    const Ran r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("trisplit: scene.rib"), std::string::npos) << r.err;
    const Image image = read_picture(at("out.png"));
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    const Cover red = cover(image, kRedPixel);
    EXPECT_EQ(red.count, c.x1 > c.x0 ? (c.x1 - c.x0) * (c.y1 - c.y0) : 0);
    EXPECT_EQ(red.x0, c.x0);
    EXPECT_EQ(red.y0, c.y0);
    EXPECT_EQ(red.x1, c.x1);
    EXPECT_EQ(red.y1, c.y1);
    EXPECT_EQ(cover(image, kGreenPixel).count, 0);
    EXPECT_EQ(image.count_drawn(), red.count) << "pixels neither red nor background";
  }
}

// Without a camera, with either reader, the triangles fill the picture's
// middle, seen along (-1, -1, -1): the square's colour times 0.25 + 0.75 /
// sqrt(3).
TEST_F(Cli, PictureWithoutACameraIsFitted) {
  spit(at("scene.rib"), kScene);
  const Rgb shaded = {87, 44, 174};
  for (const bool parse : {false, true}) {
    SCOPED_TRACE(parse ? "--parse" : "default reader");
    for (const char* size : {"", "64x48"}) {
      SCOPED_TRACE(size);
      std::vector<std::string> args{"-f", "scene.rib", "out.png"};
      if (parse) args.push_back("-p");
      if (*size != '\0') {
        args.push_back("--size");
        args.push_back(size);
      }
      const Ran r = run(args);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      const Image image = read_picture(at("out.png"));
      const int w = *size != '\0' ? 64 : 640;
      const int h = *size != '\0' ? 48 : 480;
      ASSERT_EQ(image.width, w);
      ASSERT_EQ(image.height, h);
      EXPECT_EQ(image.at(w / 2, h / 2), shaded);
      EXPECT_EQ(image.at(0, 0), png_read::background(0, h));
      // The square's outline spans 90% of the height (sqrt(1.5) units): a
      // parallelogram of area 1 / sqrt(3) units, give or take its edge.
      const Cover c = cover(image, shaded);
      EXPECT_NEAR(c.y1 - c.y0, 0.9 * h, 1.5);
      const double scale = 0.9 * h / std::sqrt(1.5);
      EXPECT_NEAR(c.count, scale * scale / std::sqrt(3.0), 0.05 * c.count);
    }
  }
}

// The picture on standard output is the same as in a file.
TEST_F(Cli, PictureOnStandardOutput) {
  spit(at("scene.rib"), std::string("Format 40 30 1\n") + kSquareAtFive);
  const Ran file = run({"-p", "scene.rib", "out.png"});
  const Ran piped = run({"-p", "--format", "png", "scene.rib", "-"});
  EXPECT_EQ(file.status, 0);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(file.err + piped.err, "");
  EXPECT_EQ(piped.out.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_TRUE(slurp(at("out.png")) == piped.out);
}

TEST_F(Cli, HelpAndVersionThatCannotBeWrittenFail) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    Io io;
    io.stdout_to = "/dev/full";
    const Ran r = run({option}, io);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, fatal("can't write '-': No space left on device"));
  }
}

// Mend: the scene is read before the output is touched. A folder opens as a
// scene but cannot be read; once the output was emptied before that showed.
TEST_F(Cli, SceneThatCannotBeReadLeavesTheOutputIntact) {
  fs::create_directory(at("scenes"));
  spit(at("out.tri"), "keep me");
  const std::string yes = "y";
  for (const char* force : {"", "-f"}) {
    SCOPED_TRACE(force);
    std::vector<std::string> args{"scenes", "out.tri"};
    if (*force != '\0') args.push_back(force);
    const Ran r = run(args, &yes);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");  // nothing asked
    EXPECT_EQ(r.err, fatal("can't read 'scenes': Is a directory"));
    EXPECT_EQ(slurp(at("out.tri")), "keep me");
  }
}

// A run that does not finish (a read or a write fails, a temporary file
// fails, the frame asked for is missing) leaves an existing output as it was
// and makes no new one; what it wrote meanwhile, under a name of its own, is
// gone too.
TEST_F(Cli, UnfinishedRunLeavesTheOutputAsItWas) {
  std::string big;
  for (int k = 0; k < 20000; ++k) big += kScene;
  spit(at("big.rib"), big);
  ASSERT_EQ(
      std::system(("gzip -c " + at("big.rib").string() + " > " + at("cut.gz").string()).c_str()),
      0);
  const std::string gz = slurp(at("cut.gz"));
  spit(at("cut.gz"), gz.substr(0, gz.size() - 64));
  // Geometry after a frame waits in a temporary file until the scene ends.
  std::string frames = "FrameBegin 1 Polygon \"P\" [0 0 0 1 0 0 0 1 0] FrameEnd\n";
  for (int k = 0; k < 20000; ++k) frames += "Polygon \"P\" [0 0 0 1 0 0 0 1 0]\n";
  spit(at("frames.rib"), frames);
  struct Unfinished {
    const char* name;
    std::vector<std::string> args;
    rlim_t file_size_limit;
    std::string err;
  };
  const Unfinished cases[] = {
      {"read failure",
       {"-f", "cut.gz", "out.tri"},
       0,
       fatal("can't read 'cut.gz': compressed data cut short")},
      {"write failure",
       {"-f", "big.rib", "out.tri"},
       100000,
       fatal("can't write 'out.tri': File too large")},
      {"write failure, RIB reader",
       {"-f", "-p", "big.rib", "out.ply"},
       100000,
       fatal("can't write 'out.ply': File too large")},
      {"temporary file failure",
       {"-f", "-p", "frames.rib", "out.tri"},
       100000,
       fatal("can't write a temporary file: File too large")},
      {"temporary file failure, mesh format",
       {"-f", "--format", "ply", "big.rib", "-"},
       100000,
       fatal("can't write a temporary file: File too large")},
      {"temporary file failure, picture",
       {"-f", "big.rib", "out.png"},
       100000,
       fatal("can't write a temporary file: File too large")},
      {"missing frame",
       {"-f", "-p", "--frame", "9", "big.rib", "out.tri"},
       0,
       "trisplit: note: no frame 9 in 'big.rib'\n"},
  };
  for (const Unfinished& c : cases) {
    const std::string output = c.args.back();
    for (const bool existing : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (existing ? ", existing output" : ", new output"));
      if (existing) {
        spit(at(output), "keep me");
      } else {
        fs::remove(at(output));
      }
      const std::vector<std::string> before = listing();
      Io io;
      io.file_size_limit = c.file_size_limit;
      const Ran r = run(c.args, io);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.err);
      if (existing) {
        EXPECT_EQ(slurp(at(output)), "keep me");
      } else {
        EXPECT_FALSE(fs::exists(at(output)));
      }
      EXPECT_EQ(listing(), before);
    }
  }
}

// Killed part way, a run leaves the output as it was, and no other file.
TEST_F(Cli, KilledRunLeavesTheOutputAsItWas) {
  ASSERT_EQ(mkfifo(at("scene.fifo").c_str(), 0600), 0);
  spit(at("out.tri"), "keep me");
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (chdir(dir_.c_str()) != 0 || null < 0) _exit(127);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execl(TRISPLIT_EXE, TRISPLIT_EXE, "-f", "scene.fifo", "out.tri", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  void (*const old_handler)(int) = signal(SIGPIPE, SIG_IGN);
  const int fifo = open(at("scene.fifo").c_str(), O_WRONLY);
  ASSERT_GE(fifo, 0);
  // Once all but the pipe's few kilobytes are taken, the run has opened its
  // output and written to it.
  std::string scene;
  for (int k = 0; k < 50000; ++k) scene += kScene;
  EXPECT_EQ(write(fifo, scene.data(), scene.size()), static_cast<ssize_t>(scene.size()));
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(fifo);
  signal(SIGPIPE, old_handler);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(slurp(at("out.tri")), "keep me");
  EXPECT_EQ(listing(), (std::vector<std::string>{"out.tri", "scene.fifo"}));
}

// Mend: ask only where data would be lost. A device or a pipe keeps nothing,
// and once the question for it was refused by a script's empty input.
TEST_F(Cli, NullDeviceIsNotAskedAbout) {
  spit(at("scene.rib"), kScene);
  const Ran r = run({"scene.rib", "/dev/null"});  // standard input: nothing, a refusal
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST_F(Cli, FifoIsNotAskedAbout) {
  spit(at("scene.rib"), kScene);
  ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
  // Open for reading and writing, the FIFO has a reader, so the program's
  // open does not wait; the lines stay in it until read here.
  const int fifo = open(at("pipe").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fifo, 0);
  const Ran r = run({"scene.rib", "pipe"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  std::string lines(4096, '\0');
  const ssize_t n = read(fifo, lines.data(), lines.size());
  close(fifo);
  lines.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  EXPECT_EQ(lines, kTriangles);
}

TEST_F(Cli, LinkToAFileIsAskedAboutButADanglingLinkIsNot) {
  spit(at("scene.rib"), kScene);
  spit(at("out.tri"), "keep me");
  fs::create_symlink("out.tri", at("link.tri"));
  fs::create_symlink("new.tri", at("dangling.tri"));
  Ran r = run({"scene.rib", "link.tri"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kQuestion);
  EXPECT_EQ(slurp(at("out.tri")), "keep me");
  r = run({"scene.rib", "dangling.tri"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(slurp(at("new.tri")), kTriangles);
}

TEST_F(Cli, NameThatCannotBeLookedAtIsAskedAbout) {
  // A link to itself: its status cannot be read (as behind a folder without
  // permission, which root, who may run the tests, never meets).
  spit(at("scene.rib"), kScene);
  fs::create_symlink("loop.tri", at("loop.tri"));
  const Ran r = run({"scene.rib", "loop.tri"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kQuestion);
  EXPECT_EQ(r.err, "");
}

// The driver looks at how a scene begins before the default reader reads
// it: for a gzip scene that look inflates the first block, which the reader
// must still get, once.
TEST_F(Cli, GzipSceneReadsTheSameAfterTheFirstLook) {
  std::string scene;
  for (int k = 0; k < 20000; ++k) scene += kScene;  // several blocks, inflated
  spit(at("scene.rib"), scene);
  ASSERT_EQ(
      std::system(
          ("gzip -c " + at("scene.rib").string() + " > " + at("scene.rib.gz").string()).c_str()),
      0);
  const Ran plain = run({"scene.rib", "plain.tri"});
  const Ran gz = run({"scene.rib.gz", "gz.tri"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(gz.status, 0);
  EXPECT_EQ(gz.err, "");
  EXPECT_EQ(slurp(at("gz.tri")), slurp(at("plain.tri")));
  EXPECT_EQ(slurp(at("gz.tri")).size(), 20000 * (sizeof kTriangles - 1));
}

// A frame is written as it is read and dropped when a later one replaces
// it: a regular file is cut back, a pipe gets the frame from a temporary
// file once it is known to stay. Every way gives the same bytes, for the
// lines and for a mesh format.
TEST_F(Cli, FramesGiveTheSameBytesToAFileAPipeAndStandardOutput) {
  std::string big;
  for (int f = 1; f <= 3; ++f) {
    big += "FrameBegin " + std::to_string(f) + "\n";
    for (int k = 0; k < 30000; ++k) {
      big += "Polygon \"P\" [" + std::to_string(f) + " 0 0 1 0 0 0 1 " + std::to_string(k) + "]\n";
    }
    big += "FrameEnd\nPolygon \"P\" [7 7 " + std::to_string(f) + " 1 0 0 0 1 0]\n";
  }
  spit(at("big.rib"), big);
  const std::string exe = TRISPLIT_EXE;
  const std::string dir = dir_.string();
  for (const char* ext : {"tri", "obj", "ply", "glb"}) {
    SCOPED_TRACE(ext);
    const std::string e = ext;
    const std::string fmt = " --format " + e + " ";
    ASSERT_EQ(std::system(("cd '" + dir + "' && " + exe + " -f -p" + fmt + "big.rib file." + e +
                           " && " + exe + " -p" + fmt + "big.rib - | cat > pipe." + e + " && " +
                           exe + " -p" + fmt + "big.rib - > stdout." + e + " 2>/dev/null")
                              .c_str()),
              0);
    std::string file = slurp(at("file." + e));
    if (e == "obj") {
      // A file has its materials beside it; a pipe has none.
      std::string kept;
      for (std::size_t at = 0; at < file.size();) {
        const std::size_t end = file.find('\n', at) + 1;
        const std::string line = file.substr(at, end - at);
        if (line.rfind("mtllib ", 0) != 0 && line.rfind("usemtl ", 0) != 0) kept += line;
        at = end;
      }
      file = kept;
    }
    EXPECT_TRUE(slurp(at("pipe." + e)) == file);
    EXPECT_TRUE(slurp(at("stdout." + e)) == file);
    if (e == "tri") {
      // The last frame's 30,000 triangles and what lies outside frames.
      std::size_t lines = 0;
      for (const char c : file) lines += c == '\n';
      EXPECT_EQ(lines, 30003u);
      EXPECT_EQ(file.find("3 0 0 1 0 0 0 1 0 T1_1_1\r\n"), 2 * 26u);
    }
  }
}

// Mend: a closed standard descriptor gets the null device. Once, with
// standard input closed, the scene became descriptor 0 and its own bytes
// answered the question: a scene of 'y' past the first block said yes.
TEST_F(Cli, ClosedStandardInputRefuses) {
  spit(at("scene.rib"), std::string(300000, 'y'));
  spit(at("out.tri"), "keep me");
  Io io;
  io.closed = {0};
  const Ran r = run({"scene.rib", "out.tri"}, io);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kQuestion);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(at("out.tri")), "keep me");
}

// With standard output closed the scene became descriptor 1, and - wrote
// into it; then the null device in its place swallowed every line with
// status 0. A - that names a closed stream is an error, as cat's is, for
// both readers and both directions.
TEST_F(Cli, DashNamingAClosedStreamIsAnError) {
  spit(at("scene.rib"), kScene);
  struct Case {
    std::vector<std::string> args;
    int closed;
    const char* err;
  };
  const Case cases[] = {
      {{"scene.rib", "-"}, 1, "trisplit: fatal error: can't write '-': Bad file descriptor\n"},
      {{"-p", "scene.rib", "-"},
       1,
       "trisplit: fatal error: can't write '-': Bad file descriptor\n"},
      {{"-", "out.tri"}, 0, "trisplit: fatal error: can't read '-': Bad file descriptor\n"},
      {{"-p", "-", "-"}, 0, "trisplit: fatal error: can't read '-': Bad file descriptor\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    Io io;
    io.closed = {c.closed};
    const Ran r = run(c.args, io);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(slurp(at("scene.rib")), kScene);
    EXPECT_FALSE(std::filesystem::exists(at("out.tri")));
  }
}

// The question on a real terminal: one key, no Enter, no echo, and the
// terminal's settings back as they were afterwards.
class Terminal : public Cli {
 protected:
  struct Session {
    int status;
    std::string screen;  // everything the program showed
    std::string left;    // what the terminal still holds for the next reader (the shell)
  };

  // Starts trisplit on a new pseudo-terminal, waits for the question, types
  // `key` (or, when it is empty, sends SIGTERM) and collects what it shows
  // until it exits. `status` is -1 when it died of a signal.
  Session answer(const std::string& key) {
    int master = -1, slave = -1;
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    tcgetattr(slave, &before);
    const pid_t pid = fork();
    if (pid == 0) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);
      close(master);
      if (chdir(dir_.c_str()) != 0) _exit(127);
      execl(TRISPLIT_EXE, TRISPLIT_EXE, "scene.rib", "out.tri", static_cast<char*>(nullptr));
      _exit(127);
    }
    Session session{-1, {}, {}};
    read_until(master, session.screen, kQuestion);
    EXPECT_NE(session.screen.find(kQuestion), std::string::npos) << "no question shown";

    // While it waits for the key the terminal must be raw: nothing echoed,
    // no Enter needed, Ctrl-C a key like any other.
    termios during{};
    for (int i = 0; i < 100; ++i) {  // the mode changes just after the question
      tcgetattr(slave, &during);
      if ((during.c_lflag & ICANON) == 0) break;
      usleep(10000);
    }
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);

    if (key.empty()) {
      kill(pid, SIGTERM);  // no key: the process is told to stop while it waits
    } else {
      EXPECT_EQ(write(master, key.data(), key.size()), static_cast<ssize_t>(key.size()));
    }
    int wstatus = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(pid, &wstatus, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &wstatus, 0);
        ADD_FAILURE() << "trisplit still waits after the key";
        break;
      }
      read_until(master, session.screen, nullptr, 10);
    }
    read_until(master, session.screen, nullptr, 50);
    session.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;

    termios after{};
    tcgetattr(slave, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(0, std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc));

    // Whatever the program left unread is what the shell would read next.
    fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);
    char buffer[256];
    for (ssize_t n; (n = read(slave, buffer, sizeof buffer)) > 0;) {
      session.left.append(buffer, static_cast<std::size_t>(n));
    }
    close(master);
    close(slave);
    return session;
  }

  // Reads what the terminal shows until `stop` appears or nothing comes for
  // `idle_ms`.
  static void read_until(int master, std::string& screen, const char* stop, int idle_ms = 5000) {
    for (;;) {
      if (stop != nullptr && screen.find(stop) != std::string::npos) return;
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, idle_ms) <= 0) return;
      char buffer[256];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) return;
      screen.append(buffer, static_cast<std::size_t>(n));
    }
  }
};

TEST_F(Terminal, OneKeyWithoutEnterAccepts) {
  spit(at("scene.rib"), kScene);
  spit(at("out.tri"), "keep me");
  const Session s = answer("y");
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.screen, std::string(kQuestion) + "\r\n");  // the key is not echoed
  EXPECT_EQ(slurp(at("out.tri")), kTriangles);
}

// Mend: keys typed ahead are thrown away. Typing "yes" and Enter once left
// "es" and the Enter for the shell to run.
TEST_F(Terminal, KeysTypedAfterTheAnswerAreDiscarded) {
  spit(at("scene.rib"), kScene);
  for (const char* typed : {"yes\n", "no\n"}) {
    SCOPED_TRACE(typed);
    spit(at("out.tri"), "keep me");
    const Session s = answer(typed);
    EXPECT_EQ(s.left, "");
    EXPECT_EQ(s.status, typed[0] == 'y' ? 0 : 1);
    EXPECT_EQ(slurp(at("out.tri")), typed[0] == 'y' ? kTriangles : "keep me");
  }
}

TEST_F(Terminal, OtherKeysAndCtrlCRefuse) {
  spit(at("scene.rib"), kScene);
  for (const char* key : {"n", "\x03", "\r"}) {
    SCOPED_TRACE(static_cast<int>(key[0]));
    spit(at("out.tri"), "keep me");
    const Session s = answer(key);
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.screen, kQuestion);
    EXPECT_EQ(slurp(at("out.tri")), "keep me");
  }
}

TEST_F(Terminal, StoppedWhileWaitingLeavesTheTerminalAsItWas) {
  spit(at("scene.rib"), kScene);
  spit(at("out.tri"), "keep me");
  const Session s = answer("");
  EXPECT_EQ(s.status, -1);  // dies of the signal, as usual
  EXPECT_EQ(slurp(at("out.tri")), "keep me");
}

}  // namespace
