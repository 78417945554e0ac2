// A kept file is on the disk before its name is: the writers sync the temporary and only
// then rename it, so that a crash between the two never leaves a renamed, empty file. This
// program (a program of its own) puts its own fsync and rename in front of the C library's
// and records the order of the calls.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "cache/cache_file_io.h"
#include "cache_test_support.h"

namespace {

std::mutex callsMutex;
std::vector<std::string> calls;

void Record(const std::string& call) {
  std::lock_guard<std::mutex> lock(callsMutex);
  calls.push_back(call);
}

std::string PathOfDescriptor(int descriptor) {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(descriptor), error).string();
}

}  // namespace

extern "C" int fsync(int descriptor) {
  Record("fsync " + PathOfDescriptor(descriptor));
  static const auto next = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
  return next(descriptor);
}

extern "C" int rename(const char* from, const char* to) {
  Record("rename " + std::filesystem::absolute(from).string());
  static const auto next = reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(RTLD_NEXT, "rename"));
  return next(from, to);
}

namespace pulsor::cache {
namespace {

namespace fs = std::filesystem;

TEST(SyncBeforeRename, BothWritersSyncTheTemporaryBeforeItTakesItsName) {
  test::TempFolder folder;
  fs::create_directory(folder / "temporaries");
  const std::vector<uint8_t> bytes(5000, 7);
  struct Row {
    const char* name;
    bool (*write)(const fs::path& folder, const std::vector<uint8_t>& bytes);
  };
  const Row rows[] = {
      {"the library's cache files", [](const fs::path& f, const std::vector<uint8_t>& b) {
         return ReplaceFileContents((f / "song.wav.bt").string(), b);
       }},
      {"the engine's kept results", [](const fs::path& f, const std::vector<uint8_t>& b) {
         return ReplaceFileContentsThrough((f / "r-0123456789abcdef.pulsor").string(), b, (f / "temporaries").string());
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      std::lock_guard<std::mutex> lock(callsMutex);
      calls.clear();
    }
    ASSERT_TRUE(row.write(folder.Path(), bytes));
    std::lock_guard<std::mutex> lock(callsMutex);
    ASSERT_EQ(calls.size(), 2u) << (calls.empty() ? std::string("no call") : calls.front());
    ASSERT_EQ(calls[1].rfind("rename ", 0), 0u) << calls[1];
    const std::string temporary = calls[1].substr(7);
    EXPECT_EQ(calls[0], "fsync " + temporary) << "the file renamed is the one synced, before the rename";
    EXPECT_NE(temporary.find("/.pulsor-"), std::string::npos) << temporary;
  }
}

}  // namespace
}  // namespace pulsor::cache
