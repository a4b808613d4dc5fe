// The output file a run replaces only when it has finished: each layout of
// files, through both kinds of temporary file (unnamed, and the hidden name
// of systems without one), committed and discarded, and ended by a signal.
#include "output.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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

void spit(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Every name in `dir` and its folders, links as "name -> target".
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    std::string name = entry.path().lexically_relative(dir).string();
    if (entry.is_symlink()) name += " -> " + fs::read_symlink(entry.path()).string();
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The files laid out before the output is opened, and the name it is opened
// by; `file` is the file that name leads to.
struct Layout {
  const char* name;
  const char* output;
  const char* file;
  void (*make)(const fs::path& dir);
  bool replacing;  // written under a temporary name, not in place
};

const Layout kLayouts[] = {
    {"new_file", "out.tri", "out.tri", [](const fs::path&) {}, true},
    {"existing_file", "out.tri", "out.tri",
     [](const fs::path& d) {
       spit(d / "out.tri", "old");
       fs::permissions(d / "out.tri", fs::perms(0640));
     },
     true},
    {"in_a_folder", "sub/out.tri", "sub/out.tri",
     [](const fs::path& d) {
       fs::create_directory(d / "sub");
       spit(d / "sub/out.tri", "old");
     },
     true},
    {"link_to_a_file", "link.tri", "sub/real.tri",
     [](const fs::path& d) {
       fs::create_directory(d / "sub");
       spit(d / "sub/real.tri", "old");
       fs::permissions(d / "sub/real.tri", fs::perms(0604));
       fs::create_symlink("sub/real.tri", d / "link.tri");
     },
     true},
    {"link_to_a_link", "link.tri", "real.tri",
     [](const fs::path& d) {
       fs::create_directory(d / "sub");
       spit(d / "real.tri", "old");
       fs::create_symlink("../real.tri", d / "sub/middle.tri");
       fs::create_symlink("sub/middle.tri", d / "link.tri");
     },
     true},
    {"dangling_link", "link.tri", "made.tri",
     [](const fs::path& d) { fs::create_symlink("made.tri", d / "link.tri"); }, true},
    // A new file would part the names: it is written in place.
    {"hard_linked_file", "out.tri", "out.tri",
     [](const fs::path& d) {
       spit(d / "out.tri", "old");
       fs::create_hard_link(d / "out.tri", d / "other.tri");
     },
     false},
};

struct Case {
  Layout layout;
  bool unnamed;  // O_TMPFILE where the system has it, or the hidden name
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.layout.name << (c.unnamed ? " (unnamed)" : " (hidden name)");
}

std::string case_name(const testing::TestParamInfo<Case>& info) {
  return std::string(info.param.layout.name) + (info.param.unnamed ? "_unnamed" : "_hidden");
}

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const Layout& layout : kLayouts) {
    for (const bool unnamed : {true, false}) all.push_back({layout, unnamed});
  }
  return all;
}

class OutputFileTable : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/trisplit-output-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    old_dir_ = fs::current_path();
    fs::current_path(dir_);
    GetParam().layout.make(dir_);
  }
  void TearDown() override {
    fs::current_path(old_dir_);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  fs::path old_dir_;
};

TEST_P(OutputFileTable, CommitReplacesTheFileOnlyThen) {
  const Layout& l = GetParam().layout;
  const bool existed = fs::exists(l.file);
  const mode_t mask = umask(0);
  umask(mask);
  // The old file's bits, or those any new file gets.
  const mode_t mode = existed ? mode_of(l.file) : 0666 & ~mask;
  const std::vector<std::string> before = listing(dir_);
  trisplit::OutputFile out;
  ASSERT_TRUE(out.open(l.output, GetParam().unnamed));
  EXPECT_EQ(out.replacing(), l.replacing);
  ASSERT_EQ(std::fputs("new", out.stream()), 1);
  ASSERT_EQ(std::fflush(out.stream()), 0);
  if (l.replacing) {
    // Until the commit the name holds what it held.
    EXPECT_EQ(fs::exists(l.file), existed);
    if (existed) {
      EXPECT_EQ(slurp(l.file), "old");
    }
  } else {
    EXPECT_EQ(slurp(l.file), "new");
  }
  ASSERT_TRUE(out.commit()) << std::strerror(out.error());
  EXPECT_EQ(slurp(l.file), "new");
  EXPECT_EQ(mode_of(l.file), mode);
  // The same names as before (links still links), and the file made.
  std::vector<std::string> after = before;
  if (!existed) after.push_back(l.file);
  std::sort(after.begin(), after.end());
  EXPECT_EQ(listing(dir_), after);
}

TEST_P(OutputFileTable, DiscardLeavesTheFileAsItWas) {
  const Layout& l = GetParam().layout;
  const bool existed = fs::exists(l.file);
  const std::vector<std::string> before = listing(dir_);
  {
    trisplit::OutputFile out;
    ASSERT_TRUE(out.open(l.output, GetParam().unnamed));
    ASSERT_EQ(std::fputs("new", out.stream()), 1);
    // Not committed: the destructor discards it.
  }
  if (l.replacing) {
    EXPECT_EQ(listing(dir_), before);
    if (existed) {
      EXPECT_EQ(slurp(l.file), "old");
    }
  } else {
    EXPECT_EQ(slurp(l.file), "new");  // written in place, as any program writes it
  }
}

// A signal that ends the process before the commit leaves no file behind,
// and the file of the name as it was: the unnamed file dies with the
// process, the hidden name is removed on the way out.
TEST_P(OutputFileTable, EndedBySignalLeavesTheFileAsItWas) {
  const Layout& l = GetParam().layout;
  const bool existed = fs::exists(l.file);
  const std::vector<std::string> before = listing(dir_);
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(sig);
    const pid_t pid = fork();
    if (pid == 0) {
      signal(sig, SIG_DFL);  // not ignored, whatever the test was started with
      trisplit::OutputFile out;
      if (!out.open(l.output, GetParam().unnamed)) _exit(2);
      std::fputs("new", out.stream());
      std::fflush(out.stream());
      raise(sig);
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);
    if (sig == SIGKILL && !GetParam().unnamed && l.replacing) {
      // Nothing can remove a name on SIGKILL: only the hidden one is left.
      std::vector<std::string> now = listing(dir_);
      EXPECT_EQ(now.size(), before.size() + 1);
      for (const std::string& name : now) {
        if (std::find(before.begin(), before.end(), name) == before.end()) {
          EXPECT_NE(name.find(".trisplit-"), std::string::npos) << name;
          fs::remove(dir_ / name);
        }
      }
    }
    EXPECT_EQ(listing(dir_), before);
    // In place, what was written stays, as with any program.
    if (existed) {
      EXPECT_EQ(slurp(l.file), l.replacing ? "old" : "new");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, OutputFileTable, testing::ValuesIn(cases()), case_name);

class OutputFileFolder : public testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/trisplit-output-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all);
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

// A folder that refuses a new file: the file, which may be written, is
// written in place. Root may make files anywhere, so the check runs as
// another user then.
TEST_F(OutputFileFolder, RefusingANewFileIsWrittenInPlace) {
  spit(dir_ / "out.tri", "old");
  fs::permissions(dir_ / "out.tri", fs::perms(0666));
  fs::permissions(dir_, fs::perms(0555));
  const pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    trisplit::OutputFile out;
    if (!out.open((dir_ / "out.tri").c_str())) _exit(3);
    if (out.replacing()) _exit(4);
    std::fputs("new", out.stream());
    _exit(out.commit() ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slurp(dir_ / "out.tri"), "new");
}

// A file that may not be written is not replaced either, nor is anything
// made in its folder: opening fails as opening the file itself would.
TEST_F(OutputFileFolder, FileThatMayNotBeWrittenIsRefused) {
  spit(dir_ / "out.tri", "old");
  fs::permissions(dir_ / "out.tri", fs::perms(0444));
  fs::permissions(dir_, fs::perms(0777));
  const pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    trisplit::OutputFile out;
    if (out.open((dir_ / "out.tri").c_str())) _exit(3);
    _exit(out.error() == EACCES ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slurp(dir_ / "out.tri"), "old");
  EXPECT_EQ(listing(dir_), std::vector<std::string>{"out.tri"});
}

}  // namespace
