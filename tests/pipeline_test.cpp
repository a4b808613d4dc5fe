// Both readers over files with two threads taking alternate blocks, against
// the same readers with one thread: scenes of many blocks, cut at every kind
// of place, ending anywhere, and outputs that fail part way.
#include "pipeline.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rib/reader.hpp"
#include "translate.hpp"

namespace {

using trisplit::Outcome;

constexpr std::size_t kBlock = trisplit::ByteSource::kBlockSize;

struct Converted {
  Outcome outcome;
  std::string text;
  trisplit::ScanCount seen;
  std::string reason;  // the source's reason, when reading failed
};

std::string read_all(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

std::FILE* file_holding(const std::string& text) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return nullptr;
  if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) std::abort();
  std::rewind(file);
  return file;
}

// The scene through translate_file (or translate_rib with `parse`), from a
// file into a file, as the program runs it.
Converted convert(const std::string& scene, int threads, bool parse = false,
                  const trisplit::RibOptions& options = {}) {
  std::FILE* in = file_holding(scene);
  std::FILE* out = std::tmpfile();
  EXPECT_NE(in, nullptr);
  EXPECT_NE(out, nullptr);
  Converted run{};
  {
    trisplit::ByteSource source(in);
    EXPECT_TRUE(source.prime());
    // A plain regular file is what takes the two-thread path.
    EXPECT_TRUE(trisplit::BlockPipeline::suits(source));
    trisplit::FileSink sink(out);
    if (parse) {
      std::FILE* diag = std::tmpfile();
      run.outcome = trisplit::translate_rib(source, "scene.rib", sink, options, diag, threads);
      run.text = read_all(out) + "|" + read_all(diag);
      std::fclose(diag);
    } else {
      run.outcome = trisplit::translate_file(source, sink, &run.seen, threads);
      run.text = read_all(out);
    }
    run.reason = source.reason();
  }
  std::fclose(in);
  std::fclose(out);
  return run;
}

std::string fault_of(const Converted& run) {
  const trisplit::LayoutFault& f = run.seen.fault;
  return f.kind == trisplit::LayoutFault::Kind::none ? "(none)"
                                                     : std::to_string(f.line) + ": " + f.what();
}

std::string list(int points, int salt) {
  std::string text = "Polygon \"P\" [\r\n";
  for (int i = 0; i < points; ++i) {
    text += std::to_string(i * 7 + salt) + " 0." + std::to_string(i % 13) + " -" +
            std::to_string(salt % 17) + "\r\n";
  }
  return text + "0 0.0 -" + std::to_string(salt % 17) + "\r\n]\r\n";
}

// A scene of several blocks; at each block end a statement of another kind
// is cut there: inside a colour, in the bytes after "Co", right after '[',
// between CR and LF, inside a point line, and by a list that spans whole
// blocks.
std::string many_block_scene() {
  const std::vector<std::string> cuts = {
      "Color [0.25 0.5",        "Col", "Polygon \"P\" [", "[\r", "Polygon \"P\" [\r\na\r\nb\r",
      "Polygon \"P\" [\r\n12 3"};
  std::string scene;
  int salt = 0;
  for (const std::string& cut : cuts) {
    const std::size_t end = (scene.size() / kBlock + 1) * kBlock;
    while (scene.size() + 400 < end) {
      scene += "Color [0." + std::to_string(salt % 97) + " 1 1]\r\n" + list(3 + salt % 11, salt);
      ++salt;
    }
    scene += std::string(end - cut.size() / 2 - scene.size(), '#');
    scene += cut;
    scene += cut.back() == '[' ? "\r\n" : cut.back() == '\r' ? "\n" : "x\r\n";
    scene += "d\r\ne\r\n]\r\n";
  }
  // A list more than two blocks long.
  scene += list(60000, 5);
  return scene;
}

std::string reference(const std::string& scene) {
  trisplit::StringSink sink;
  trisplit::Translator translator(sink);
  translator.feed(scene.data(), scene.size());
  translator.finish();
  return sink.text;
}

TEST(Pipeline, ManyBlocksGiveTheOneThreadOutput) {
  const std::string scene = many_block_scene();
  ASSERT_GT(scene.size(), 8 * kBlock);
  const std::string expected = reference(scene);
  ASSERT_FALSE(expected.empty());
  // Ending anywhere: at a block's end (the last block empty), just after it,
  // inside a list, and before the second block.
  for (const std::size_t size : {scene.size(), 6 * kBlock, 6 * kBlock + 1, 5 * kBlock - 1, kBlock,
                                 kBlock - 1, kBlock + 1, std::size_t{0}}) {
    SCOPED_TRACE(size);
    const std::string part = scene.substr(0, size);
    const Converted one = convert(part, 1);
    const Converted two = convert(part, 2);
    EXPECT_EQ(two.outcome, one.outcome);
    EXPECT_EQ(two.text, one.text);
    EXPECT_EQ(two.seen.any_bytes, one.seen.any_bytes);
    EXPECT_EQ(two.seen.lists, one.seen.lists);
    EXPECT_EQ(fault_of(two), fault_of(one));
    if (size == scene.size()) {
      EXPECT_EQ(two.text, expected);
    }
  }
}

// The first place not in the layout is found by whichever thread reads its
// block, and told by its line as one thread tells it.
TEST(Pipeline, FirstPlaceNotInTheLayoutIsTheOneThreadsPlace) {
  std::string scene;
  for (int salt = 0; scene.size() < 5 * kBlock + 1000; ++salt) {
    scene += "Color [0." + std::to_string(salt % 97) + " 1 1]\r\n" + list(3 + salt % 11, salt);
  }
  const auto lines = std::count(scene.begin(), scene.end(), '\n');
  scene += "Polygon \"P\" [\r\n0 0 0\r\n1 2 3 4\r\n]\r\nColor 1 1 1\r\n";
  while (scene.size() < 8 * kBlock) scene += list(7, 3);
  const Converted one = convert(scene, 1);
  const Converted two = convert(scene, 2);
  EXPECT_EQ(fault_of(one), std::to_string(lines + 3) + ": a point line of 4 numbers");
  EXPECT_EQ(fault_of(two), fault_of(one));
  EXPECT_EQ(two.text, one.text);
}

// One block that makes far more lines than a thread holds: a long colour
// label on many short lists. They are written in turn as they come.
TEST(Pipeline, ABlockMakingMoreThanAThreadHoldsKeepsItsPlace) {
  std::string scene = "Color [" + std::string(600, '5') + "]\r\n";
  while (scene.size() < 3 * kBlock) scene += "[\r\na\r\nb\r\nc\r\nd\r\na\r\n]\r\n";
  scene += "Color [1 2 3]\r\n" + list(100, 3);
  const Converted two = convert(scene, 2);
  ASSERT_GT(two.text.size(), 10 * trisplit::BlockPipeline::kHeld);
  EXPECT_EQ(two.outcome, Outcome::done);
  EXPECT_EQ(two.text, reference(scene));
}

TEST(Pipeline, SceneEndingInsideAListOrHoldingNone) {
  std::string scene = many_block_scene();
  scene += "[\r\na\r\nb\r\nc\r\nd\r\n";
  Converted two = convert(scene, 2);
  EXPECT_EQ(two.outcome, Outcome::unfinished_point_list);
  EXPECT_EQ(two.text, convert(scene, 1).text);

  scene = std::string(3 * kBlock, 'x');
  two = convert(scene, 2);
  EXPECT_EQ(two.outcome, Outcome::done);
  EXPECT_TRUE(two.seen.any_bytes);
  EXPECT_EQ(two.seen.lists, 0u);
}

// The RIB reader keeps its own buffer and hands it on in pieces; its lines
// and messages must come out as with one thread.
TEST(Pipeline, RibReaderGivesTheOneThreadOutput) {
  std::string scene = "WorldBegin\n";
  for (int i = 0; scene.size() < 5 * kBlock; ++i) {
    scene += "Color " + std::to_string(i % 10) + " 0.5 1\nTranslate 1 0 0\n";
    scene += "Polygon \"P\" [0 0 0 1 0 " + std::to_string(i) + " 1 1 0 0 1 0.25]\n";
    if (i % 5000 == 0) scene += "Translate 1 0\n";
    if (i % 700 == 0) scene += "Sphere 1 -1 1 360\n";
  }
  scene += "WorldEnd\n";
  const Converted one = convert(scene, 1, true);
  EXPECT_EQ(one.outcome, Outcome::problems);
  // The tokenizing thread may hand its work over to the other at any block.
  for (const std::size_t hand_over : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
    trisplit::RibOptions options;
    options.hand_over_at = hand_over;
    const Converted two = convert(scene, 2, true, options);
    EXPECT_EQ(two.outcome, one.outcome);
    EXPECT_EQ(two.text, one.text) << hand_over;
  }
  // Stopped part way by the triangle limit, with blocks lexed past that
  // point, and with a string the scene leaves open.
  for (const std::uint64_t limit :
       {std::uint64_t{1}, std::uint64_t{20000}, std::uint64_t{150000}}) {
    trisplit::RibOptions options;
    options.max_triangles = limit;
    const Converted stopped_one = convert(scene + "Attribute \"a", 1, true, options);
    EXPECT_EQ(stopped_one.outcome, Outcome::problems);
    for (const std::size_t hand_over : {std::size_t{0}, std::size_t{2}}) {
      options.hand_over_at = hand_over;
      const Converted stopped_two = convert(scene + "Attribute \"a", 2, true, options);
      EXPECT_EQ(stopped_two.outcome, stopped_one.outcome);
      EXPECT_EQ(stopped_two.text, stopped_one.text) << limit << " " << hand_over;
    }
  }
}

// An output that fills up part way, as a small disk would: a lower soft
// RLIMIT_FSIZE stops every file this process writes at that size, until it
// is raised again. The failure must be reported with its reason and leave a
// prefix of the right output.
void fill_up(bool parse) {
  std::string scene = parse ? "" : many_block_scene();
  while (parse && scene.size() < 4 * kBlock) {
    scene += "Sphere 1 -1 1 360 # " + std::string(4000, '.') + "\n";
  }
  std::string expected = parse ? convert(scene, 1, true).text : reference(scene);
  expected = expected.substr(0, expected.find('|'));
  const std::size_t limit = 1500000;
  ASSERT_GT(expected.size(), 2 * limit);
  std::FILE* in = file_holding(scene);
  std::FILE* out = std::tmpfile();
  std::FILE* diag = std::fopen("/dev/null", "w");
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  ASSERT_NE(diag, nullptr);

  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  if (before.rlim_max != RLIM_INFINITY && before.rlim_max < limit) GTEST_SKIP();
  void (*const old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  small.rlim_cur = limit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Outcome outcome;
  int error;
  {
    trisplit::ByteSource source(in);
    trisplit::FileSink sink(out);
    outcome = parse
                  ? trisplit::translate_rib(source, "s.rib", sink, trisplit::RibOptions{}, diag, 2)
                  : trisplit::translate_file(source, sink, nullptr, 2);
    error = sink.error();
  }
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, old_handler);

  EXPECT_EQ(outcome, Outcome::write_failed);
  EXPECT_EQ(error, EFBIG);
  const std::string text = read_all(out);
  EXPECT_EQ(text.size(), limit);
  EXPECT_EQ(text, expected.substr(0, text.size()));
  std::fclose(in);
  std::fclose(out);
  std::fclose(diag);
}

TEST(Pipeline, OutputFillingUpIsReportedAndKeepsAPrefix) {
  fill_up(false);
}

TEST(Pipeline, RibOutputFillingUpIsReported) {
  fill_up(true);
}

TEST(Pipeline, FullDeviceIsReported) {
  std::FILE* in = file_holding(many_block_scene());
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(in, nullptr);
  ASSERT_NE(full, nullptr);
  trisplit::ByteSource source(in);
  trisplit::FileSink sink(full);
  EXPECT_EQ(trisplit::translate_file(source, sink, nullptr, 2), Outcome::write_failed);
  EXPECT_EQ(sink.error(), ENOSPC);
  std::fclose(in);
  std::fclose(full);
}

// Scenes that are not plain regular files keep the one-thread path.
TEST(Pipeline, OnlyPlainRegularFilesSuit) {
  std::FILE* gz = file_holding(std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10));
  ASSERT_NE(gz, nullptr);
  trisplit::ByteSource compressed(gz);
  ASSERT_TRUE(compressed.prime());
  EXPECT_FALSE(trisplit::BlockPipeline::suits(compressed));
  std::fclose(gz);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "[\na\nb\nc\nd\n]\n", 12), 12);
  close(fds[1]);
  std::FILE* piped = fdopen(fds[0], "rb");
  ASSERT_NE(piped, nullptr);
  trisplit::ByteSource source(piped);
  ASSERT_TRUE(source.prime());
  EXPECT_FALSE(trisplit::BlockPipeline::suits(source));
  std::FILE* out = std::tmpfile();
  trisplit::FileSink sink(out);
  EXPECT_EQ(trisplit::translate_file(source, sink, nullptr, 2), Outcome::done);
  EXPECT_EQ(read_all(out), "a b c T1_1_1\r\n");
  std::fclose(out);
  std::fclose(piped);
}

}  // namespace
