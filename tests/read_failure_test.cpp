// One thread or two, the same run on every path: a scene whose disk fails at
// any offset, and an output that cannot be written, give the same output,
// messages and status either way. A shim loaded into the program makes reads
// fail at a chosen byte (tests/shims/fail_read.cpp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Ran {
  int status;
  std::string out;
  std::string err;
};

class ReadFailure : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("trisplit-read-failure-" +
            std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs trisplit with `args`, reads failing at `fail_at` (none when
  // negative), standard output and error to files.
  Ran run(const std::string& args, long long fail_at, const std::string& shell = "") {
    std::string env;
    if (fail_at >= 0) {
      // A sanitizer's runtime wants to come first among the libraries: the
      // shim is loaded ahead of it here.
      env = "ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=" TRISPLIT_FAIL_READ
            " TRISPLIT_FAIL_AT=" +
            std::to_string(fail_at) + " ";
    }
    const std::string cmd = "cd '" + dir_.string() + "' && (" + shell + env + TRISPLIT_EXE " " +
                            args + " >out 2>err); echo $? >status";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return {std::stoi(slurp(dir_ / "status")), slurp(dir_ / "out"), slurp(dir_ / "err")};
  }

  fs::path dir_;
};

// A scene of many blocks whose requests carry colours, so that a request cut
// by the failure would show (written without its "Cs"), with a problem now
// and then.
std::string scene(bool parse) {
  std::string text;
  for (int k = 0; k < 40000; ++k) {
    if (parse) {
      text +=
          "Polygon \"P\" [0 0 0 1 0 0 0 1 " + std::to_string(k) + "] \"Cs\" [1 0 0 0 1 0 0 0 1]\n";
      if (k % 997 == 0) text += "Polygon \"P\" [0 0 0 1 0 0]\n";
    } else {
      text += "Color [1 0 " + std::to_string(k) + "]\r\nPolygon \"P\" [\r\n0 0 0\r\n1 0 0\r\n0 1 " +
              std::to_string(k) + "\r\n0 0 0\r\n]\r\n";
    }
  }
  return text;
}

TEST_F(ReadFailure, OneAndTwoThreadsAgreeWhereverReadingFails) {
  for (const bool parse : {false, true}) {
    std::ofstream(dir_ / "scene.rib", std::ios::binary) << scene(parse);
    const long long size = static_cast<long long>(fs::file_size(dir_ / "scene.rib"));
    const std::string reader = parse ? "-p " : "";
    const long long block = 1 << 18;
    for (const long long at :
         {0LL, 1LL, block - 1, block, block + 1, 2 * block + 12345, 3 * block, size - 1}) {
      SCOPED_TRACE((parse ? "--parse, failing at " : "failing at ") + std::to_string(at));
      const Ran one = run(reader + "--threads 1 scene.rib -", at);
      const Ran two = run(reader + "--threads 2 scene.rib -", at);
      EXPECT_EQ(one.status, 1);
      EXPECT_NE(one.err.find("trisplit: fatal error: can't read 'scene.rib': Input/output error\n"),
                std::string::npos)
          << one.err;
      EXPECT_EQ(two.status, one.status);
      EXPECT_EQ(two.err, one.err);
      EXPECT_EQ(two.out, one.out);
    }
  }
}

// A failed write stops the reading at once, on both paths: the same problem
// lines, whatever comes after the failure in the scene.
TEST_F(ReadFailure, OneAndTwoThreadsAgreeWhenWritingFails) {
  for (const bool parse : {false, true}) {
    SCOPED_TRACE(parse ? "--parse" : "default reader");
    std::ofstream(dir_ / "scene.rib", std::ios::binary) << scene(parse);
    const std::string reader = parse ? "-p " : "";
    const Ran one = run(reader + "--threads 1 scene.rib /dev/full", -1);
    const Ran two = run(reader + "--threads 2 scene.rib /dev/full", -1);
    EXPECT_EQ(one.status, 1);
    EXPECT_NE(one.err.find("can't write '/dev/full': No space left on device"), std::string::npos)
        << one.err;
    EXPECT_EQ(two.err, one.err);
    EXPECT_EQ(two.status, one.status);
    // A file that may not grow past 1 MiB: the write fails part-way through
    // the scene, after some blocks' problems were told.
    const std::string limited = "trap '' XFSZ; ulimit -f 1024; ";
    const Ran cut1 = run(reader + "-f --threads 1 scene.rib out.tri", -1, limited);
    const Ran cut2 = run(reader + "-f --threads 2 scene.rib out.tri", -1, limited);
    EXPECT_EQ(cut1.status, 1);
    EXPECT_NE(cut1.err.find("can't write 'out.tri': File too large"), std::string::npos)
        << cut1.err;
    EXPECT_EQ(cut2.err, cut1.err);
    EXPECT_EQ(cut2.status, cut1.status);
  }
}

}  // namespace
