// Temporaries that a process killed between creating and renaming them left in a cache
// folder: the next write into the folder removes them, and only them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "cache/cache_file_io.h"
#include "cache_test_support.h"

namespace pulsor::cache {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// Last written an hour ago.
void MakeOld(const fs::path& path) {
  const timespec old{std::time(nullptr) - 3600, 0};
  const timespec times[2] = {old, old};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A child process that holds an exclusive lock on path, as a writer does while it writes,
// until it is killed.
pid_t HoldLockInChild(const fs::path& path) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    const int descriptor = ::open(path.c_str(), O_WRONLY);
    const bool locked = descriptor >= 0 && ::flock(descriptor, LOCK_EX) == 0;
    const char answer = locked ? 'y' : 'n';
    (void)!::write(ready[1], &answer, 1);
    for (;;) ::pause();
  }
  char answer = 0;
  const bool told = ::read(ready[0], &answer, 1) == 1;
  ::close(ready[0]);
  ::close(ready[1]);
  return told && answer == 'y' ? child : -1;
}

void Kill(pid_t child) {
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(StaleTemporaries, TheNextWriteRemovesOnlyOldUnheldTemporariesOfOurOwnName) {
  TempFolder folder;
  const fs::path outside = folder / "outside";
  fs::create_directory(outside);
  const fs::path cacheFolder = folder / "cache";
  fs::create_directory(cacheFolder);
  auto file = [&](const std::string& name) {
    test::WriteBytes(cacheFolder / name, {1, 2, 3});
    return cacheFolder / name;
  };

  struct Entry {
    std::string name;
    bool removed;
  };
  std::vector<Entry> entries;
  // Left by a writer that died before its rename.
  MakeOld(file(".pulsor-a1B2c3.tmp"));
  entries.push_back({".pulsor-a1B2c3.tmp", true});
  // Left by a writer that held its lock and was killed: the lock went with it.
  {
    const fs::path killed = file(".pulsor-Killed.tmp");
    const pid_t writer = HoldLockInChild(killed);
    ASSERT_GT(writer, 0);
    Kill(writer);
    MakeOld(killed);
    entries.push_back({".pulsor-Killed.tmp", true});
  }
  // Still being written: recent, or old but locked by a writer that lives.
  file(".pulsor-recent.tmp");
  entries.push_back({".pulsor-recent.tmp", false});
  const fs::path held = file(".pulsor-Held00.tmp");
  MakeOld(held);
  const pid_t liveWriter = HoldLockInChild(held);
  ASSERT_GT(liveWriter, 0);
  entries.push_back({".pulsor-Held00.tmp", false});
  // Names that are not quite ours, and our cache files, however old.
  for (const std::string name : {".pulsor-abc12.tmp", ".pulsor-abc1234.tmp", ".pulsor-ab_123.tmp", "pulsor-abc123.tmp",
                                 ".pulsor-abc123.tmp.bak", ".pulsor-abc123.TMP", ".Pulsor-abc123.tmp", "song.mp3.bt",
                                 "song.mp3.pulsr"}) {
    MakeOld(file(name));
    entries.push_back({name, false});
  }
  // Our name on what is no regular file: a link to an old file elsewhere, a folder, a pipe.
  test::WriteBytes(outside / "target", {4, 5, 6});
  MakeOld(outside / "target");
  fs::create_symlink(outside / "target", cacheFolder / ".pulsor-linked.tmp");
  MakeOld(cacheFolder / ".pulsor-linked.tmp");
  entries.push_back({".pulsor-linked.tmp", false});
  fs::create_directory(cacheFolder / ".pulsor-folder.tmp");
  MakeOld(cacheFolder / ".pulsor-folder.tmp");
  entries.push_back({".pulsor-folder.tmp", false});
  ASSERT_EQ(::mkfifo((cacheFolder / ".pulsor-pipe00.tmp").c_str(), 0600), 0);
  MakeOld(cacheFolder / ".pulsor-pipe00.tmp");
  entries.push_back({".pulsor-pipe00.tmp", false});
  // Another user's, where this process may change owners (root).
  if (::geteuid() == 0) {
    const fs::path foreign = file(".pulsor-Others.tmp");
    MakeOld(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 12345, 12345), 0);
    entries.push_back({".pulsor-Others.tmp", false});
  }

  ASSERT_TRUE(ReplaceFileContents((cacheFolder / "new.bt").string(), std::vector<uint8_t>{7, 8, 9}));
  Kill(liveWriter);

  for (const Entry& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(!fs::exists(fs::symlink_status(cacheFolder / e.name)), e.removed);
  }
  EXPECT_EQ(test::ReadBytes(outside / "target"), std::vector<uint8_t>({4, 5, 6}));
  EXPECT_EQ(test::ReadBytes(cacheFolder / "new.bt"), std::vector<uint8_t>({7, 8, 9}));
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(cacheFolder)) ++count;
  size_t kept = 1;  // new.bt
  for (const Entry& e : entries) kept += e.removed ? 0 : 1;
  EXPECT_EQ(count, kept) << "nothing but the removed temporaries went";
}

}  // namespace
}  // namespace pulsor::cache
