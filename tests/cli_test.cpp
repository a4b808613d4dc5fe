// The program as a user runs it: operands, files, the overwrite question,
// messages and exit statuses, checked byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

  // Runs trisplit with the given operands; `input` is its standard input, or
  // /dev/null when absent.
  Ran run(const std::vector<std::string>& operands, const std::string* input = nullptr) {
    const fs::path in = at(".stdin"), out = at(".stdout"), err = at(".stderr");
    spit(in, input ? *input : std::string());
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(127);
      const int fd0 = open(input ? in.c_str() : "/dev/null", O_RDONLY);
      const int fd1 = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int fd2 = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd0, 0);
      dup2(fd1, 1);
      dup2(fd2, 2);
      std::vector<char*> argv{const_cast<char*>(TRISPLIT_EXE)};
      for (const auto& operand : operands) argv.push_back(const_cast<char*>(operand.c_str()));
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
      {}, {"scene.rib"}, {"scene.rib", "a.tri", "b.tri"}, {"scene.rib", "a.tri", "b.tri", "c"}};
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

TEST_F(Cli, FullDiskIsAFailure) {
  spit(at("scene.rib"), kScene);
  const std::string yes = "y";
  const Ran r = run({"scene.rib", "/dev/full"}, &yes);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "trisplit: fatal error: can't write '/dev/full'\n");
}

TEST_F(Cli, UnreadableSceneIsAFailure) {
  fs::create_directory(at("scenes"));
  const Ran r = run({"scenes", "out.tri"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "trisplit: fatal error: can't read 'scenes'\n");
}

TEST_F(Cli, SceneEndingInsideAPointListIsAFailureThatKeepsEarlierLines) {
  spit(at("scene.rib"), std::string(kScene) + "Polygon \"P\" [\r\n0 0 0\r\n1 0 0\r\n1 1 0\r\n0 1");
  const Ran r = run({"scene.rib", "out.tri"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "trisplit: fatal error: 'scene.rib' ends inside a point list\n");
  EXPECT_EQ(slurp(at("out.tri")), kTriangles);
}

TEST_F(Cli, RefusesToWriteOverTheScene) {
  spit(at("scene.rib"), kScene);
  fs::create_hard_link(at("scene.rib"), at("hard.rib"));
  fs::create_symlink("scene.rib", at("soft.rib"));
  for (const char* output : {"scene.rib", "./scene.rib", "hard.rib", "soft.rib"}) {
    SCOPED_TRACE(output);
    const std::string yes = "y";
    const Ran r = run({"scene.rib", output}, &yes);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("trisplit: fatal error: '") + output + "' is the scene file\n");
    EXPECT_EQ(slurp(at("scene.rib")), kScene);
  }
}

TEST_F(Cli, ConvertsTheShippedExamples) {
  for (const char* name : {"sample", "house"}) {
    SCOPED_TRACE(name);
    const fs::path examples = TRISPLIT_EXAMPLES;
    const Ran r = run({(examples / (std::string(name) + ".rib")).string(), "out.tri"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(slurp(at("out.tri")), slurp(examples / (std::string(name) + ".tri")));
    fs::remove(at("out.tri"));
  }
}

// The question on a real terminal: one key, no Enter, no echo, and the
// terminal's settings back as they were afterwards.
class Terminal : public Cli {
 protected:
  struct Session {
    int status;
    std::string screen;  // everything the program showed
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
    Session session{-1, {}};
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
