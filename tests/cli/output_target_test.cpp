// -o names more than regular files: a symbolic link keeps being a link (the file it leads to
// gets the output), a pipe and a character device are written into and stay what they
// are, and a folder or a block device is refused in one line. Device nodes are made in a
// folder of the test's own, never under /dev, and only when the test runs as root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <cstring>

#include "cli/cli_fixture.h"

namespace pulsor::cli_test {
namespace {

class OutputTargetTest : public MusicFileTest {
 protected:
  static std::vector<std::string> Args(const fs::path& target, const char* command = "analyze") {
    if (std::string(command) == "plot") return {"plot", "--no-cache", music_.native(), "-o", target.native()};
    if (std::string(command) == "generate-example") return {"generate-example", "--seconds", "2", target.native()};
    return {"analyze", "--no-cache", "--format", "json", "-o", target.native(), music_.native()};
  }
  // What the command writes for the same input to a plain new file.
  static std::string Expected(const char* command, const std::string& ending) {
    TempFolder folder;
    const fs::path plain = folder / ("plain" + ending);
    const RunResult run = Pulsor(Args(plain, command));
    EXPECT_EQ(run.status, 0) << run.err;
    return ReadText(plain);
  }
  static struct stat Status(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path << ": " << std::strerror(errno);
    return status;
  }
};

// A reader of a pipe on a thread of its own, from `delay` on, until the writer is done.
class PipeReader {
 public:
  PipeReader(const fs::path& pipe, std::chrono::milliseconds delay)
      : thread_([this, pipe, delay] {
          std::this_thread::sleep_for(delay);
          // Non-blocking, so that a pipe nobody ever writes to cannot keep the test waiting.
          const int descriptor = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
          if (descriptor < 0) return;
          char buffer[4096];
          for (;;) {
            const ssize_t n = ::read(descriptor, buffer, sizeof buffer);
            if (n > 0) {
              text_.append(buffer, static_cast<size_t>(n));
            } else if (n == 0 && writerDone_) {
              break;
            } else {
              std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
          }
          ::close(descriptor);
        }) {}
  // Everything read, once the writer has ended.
  std::string Finish() {
    writerDone_ = true;
    thread_.join();
    return text_;
  }
  ~PipeReader() {
    if (thread_.joinable()) Finish();
  }

 private:
  std::atomic<bool> writerDone_{false};
  std::string text_;
  std::thread thread_;
};

TEST_F(OutputTargetTest, ALinkStaysALinkAndTheFileItLeadsToGetsTheOutput) {
  struct Case {
    const char* name;
    const char* command;
    const char* ending;
    bool targetExists;
    bool relative;  // the link names its target relative to its own folder
  };
  const Case cases[] = {
      {"analyze, to an older file", "analyze", ".json", true, false},
      {"analyze, to a file still to be made", "analyze", ".json", false, false},
      {"analyze, relative", "analyze", ".json", true, true},
      {"plot", "plot", ".svg", true, false},
      {"generate-example", "generate-example", ".wav", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder links;
    TempFolder targets;
    const fs::path target = targets / (std::string("result") + c.ending);
    if (c.targetExists) WriteText(target, "an older result");
    const fs::path link = links / (std::string("link") + c.ending);
    fs::create_symlink(c.relative ? fs::relative(target, links.Path()) : target, link);
    const RunResult run = Pulsor(Args(link, c.command));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(ReadText(target), Expected(c.command, c.ending));
    EXPECT_EQ(links.Entries(), std::vector<std::string>{link.filename()});  // no temporary left
    EXPECT_EQ(targets.Entries(), std::vector<std::string>{target.filename()});
  }
}

// A name as long as the folder's file system allows is written, and no temporary stays.
TEST_F(OutputTargetTest, ANameAsLongAsTheFileSystemAllowsIsWritten) {
  TempFolder folder;
  const long longest = ::pathconf(folder.Path().c_str(), _PC_NAME_MAX);
  ASSERT_GT(longest, 10);
  const fs::path target = folder / (std::string(static_cast<size_t>(longest) - 5, 'n') + ".json");
  const RunResult run = Pulsor(Args(target));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadText(target), Expected("analyze", ".json"));
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{target.filename()});
}

TEST_F(OutputTargetTest, APipeIsWrittenIntoAndStaysAPipe) {
  struct Case {
    const char* name;
    const char* command;
    const char* ending;
    std::chrono::milliseconds readerAfter;  // the tool waits for a reader that comes late
    bool throughLink;
  };
  const Case cases[] = {
      {"analyze", "analyze", ".json", std::chrono::milliseconds(0), false},
      {"analyze, the reader late", "analyze", ".json", std::chrono::milliseconds(300), false},
      {"analyze, through a link", "analyze", ".json", std::chrono::milliseconds(0), true},
      {"plot", "plot", ".svg", std::chrono::milliseconds(0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const fs::path pipe = folder / (std::string("pipe") + c.ending);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);
    const fs::path named = c.throughLink ? folder / (std::string("link") + c.ending) : pipe;
    if (c.throughLink) fs::create_symlink(pipe, named);
    PipeReader reader(pipe, c.readerAfter);
    const RunResult run = Pulsor(Args(named, c.command));
    const std::string read = reader.Finish();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(S_ISFIFO(Status(pipe).st_mode));
    EXPECT_EQ(read, Expected(c.command, c.ending));
  }
}

// The tool says once that it waits for a pipe's reader, and Ctrl-C then ends the wait as any
// interrupt does. The signal goes as the line appears, 30 s after the start at the latest.
TEST_F(OutputTargetTest, CtrlCEndsTheWaitForAPipesReader) {
  struct Case {
    const char* command;
    const char* ending;
  };
  for (const Case& c : {Case{"analyze", ".json"}, Case{"plot", ".svg"}, Case{"generate-example", ".wav"}}) {
    SCOPED_TRACE(c.command);
    TempFolder folder;
    const fs::path pipe = folder / (std::string("pipe") + c.ending);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);
    const std::string waiting = "pulsor: waiting for a reader of " + pipe.native() + " (Ctrl-C to stop)\n";
    RunSettings settings;
    settings.interruptWhen = [&](const std::string& err) { return err.find(waiting) != std::string::npos; };
    settings.interruptAfter = std::chrono::seconds(30);
    const RunResult run = Pulsor(Args(pipe, c.command), settings);
    EXPECT_TRUE(run.cueSeen) << run.err;
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(waiting, 0), 0u) << run.err;  // said once, first
    EXPECT_EQ(run.err.find(waiting, 1), std::string::npos) << run.err;
    EXPECT_TRUE(S_ISFIFO(Status(pipe).st_mode));
  }
}

// A link to the file standard output goes to, as /dev/stdout is: the output lands there,
// after what was already written, as with -o -.
TEST_F(OutputTargetTest, ALinkToStandardOutputWritesToStandardOutput) {
  TempFolder folder;
  const fs::path link = folder / "out.json";
  fs::create_symlink("/proc/self/fd/1", link);
  const RunResult run = Pulsor(Args(link));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, Expected("analyze", ".json"));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
}

TEST_F(OutputTargetTest, AFolderIsRefusedInOneLine) {
  TempFolder folder;
  fs::create_directory(folder / "results.json");
  RunSettings settings;
  settings.workingFolder = folder.Path();
  const RunResult run = Pulsor({"analyze", "--no-cache", "-o", "results.json", music_.native()}, settings);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "pulsor: cannot write results.json: is a folder\n");
  EXPECT_TRUE(fs::is_directory(folder / "results.json"));
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"results.json"});
}

// Nodes with the numbers of /dev/null and /dev/full, and a block device of a number kept
// for local use (no driver behind it), in the test's own folder.
TEST_F(OutputTargetTest, DevicesAreWrittenIntoOrRefusedAndStayDevices) {
  if (::geteuid() != 0) GTEST_SKIP() << "making device nodes needs root";
  struct Case {
    const char* name;
    mode_t kind;
    dev_t device;
    int status;
    std::string error;  // after "pulsor: cannot write NAME: "
  };
  const Case cases[] = {
      {"like /dev/null", S_IFCHR, makedev(1, 3), 0, ""},
      {"like /dev/full", S_IFCHR, makedev(1, 7), 1, std::strerror(ENOSPC)},
      {"a block device", S_IFBLK, makedev(240, 0), 1, "is a block device; give a file, a pipe or a character device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const fs::path node = folder / "device.json";
    if (::mknod(node.c_str(), c.kind | 0666, c.device) != 0) {
      GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    }
    if (c.kind == S_IFCHR) {
      const int probe = ::open(node.c_str(), O_WRONLY | O_CLOEXEC);
      if (probe < 0) GTEST_SKIP() << "the temporary folder opens no device (mounted nodev?): " << std::strerror(errno);
      ::close(probe);
    }
    RunSettings settings;
    settings.workingFolder = folder.Path();
    const RunResult run = Pulsor({"analyze", "--no-cache", "-o", "device.json", music_.native()}, settings);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.err, c.error.empty() ? "" : "pulsor: cannot write device.json: " + c.error + "\n");
    const struct stat status = Status(node);
    EXPECT_EQ(status.st_mode & S_IFMT, c.kind);
    EXPECT_EQ(status.st_rdev, c.device);
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"device.json"});
  }
}

}  // namespace
}  // namespace pulsor::cli_test
