// What a cache folder holds of the engine's, counted and cleared through the shared engine:
// its result and block files and nothing else (no other name, no link and what it leads
// to, no folder, no writer's temporary but a dead writer's), the folders it refuses, and
// the C form's struct that may be shorter or longer.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine_support.h"
#include "pulsor/engine.h"
#include "pulsor/engine_c.h"
#include "support/temp_folder.h"

namespace pulsor {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// The files one analysis keeps (a result and the block measurements), made once by the
// engine itself and copied into each test's folder.
struct KeptFiles {
  // Relative to folder, so that the same path can be joined to any test's cache folder, or cut
  // down to its name for the flat layout.
  std::string result;  // paths in the cache folder: a subfolder, then the name
  std::string blocks;
  fs::path folder;
};

// The analysis runs on the first call, and later calls hand back the same paths. The temporary
// folder is a static declared before the paths and so lives to the end of the program: tests copy
// out of it at any time and must leave its files as they are.
const KeptFiles& Kept() {
  static TempFolder made;
  static const KeptFiles kept = [] {
    KeptFiles files;
    files.folder = made / "cache";
    Options options = test::Classic();
    options.cacheFolder = files.folder.string();
    // Both kinds of file are needed, and the two checks on empty paths below fail if the analysis
    // left either one out.
    options.featureCache = true;
    const std::string music = test::WritePiece(made, test::PieceNamed("drums174"));
    EXPECT_EQ(test::MakeEngine(options)->AnalyzeFile(music).status, Status::kOk);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(files.folder)) {
      // The recursive walk also yields the subfolders themselves, which are passed over here.
      if (!entry.is_regular_file()) continue;
      // A name that begins with "r-" is taken as the result and any other regular file as the
      // block measurements, so this relies on the folder holding just the files of one analysis.
      const std::string name = entry.path().filename().string();
      (name.rfind("r-", 0) == 0 ? files.result : files.blocks) = fs::relative(entry.path(), files.folder).string();
    }
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to return
    // the paths.
    EXPECT_FALSE(files.result.empty());
    EXPECT_FALSE(files.blocks.empty());
    return files;
  }();
  return kept;
}

// A kept file at to, its folders made.
void CopyKept(const std::string& kept, const fs::path& to) {
  fs::create_directories(to.parent_path());
  // copy_file throws when the target exists, so each target in a test must be a new path.
  fs::copy_file(Kept().folder / kept, to);
}

std::string NameOf(const std::string& kept) { return fs::path(kept).filename().string(); }

// A writer's temporary, written `minutesAgo` minutes ago.
void MakeTemporary(const fs::path& path, int minutesAgo) {
  fs::create_directories(path.parent_path());
  test::WriteBytes(path.string(), {1, 2, 3});
  // The time is set after the bytes are written, since writing would set it to now again.
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(minutesAgo));
}

// A kept file's name with its 16 hex digits replaced by digit.
std::string OtherHash(const std::string& kept, char digit) {
  std::string other = NameOf(kept);
  // Positions 2 to 17 are the 16 digits after a two-character prefix such as "r-"; whatever
  // follows them stays. The name must have at least 18 characters. The outcome has the form of a
  // kept file's name but collides with no other entry, as each use below takes its own digit.
  for (size_t i = 2; i < 18; ++i) other[i] = digit;
  return other;
}

// Says what the usage numbers include, not what clearing removes: a dead writer's temporary is kNo
// and is still deleted.
enum class Counted { kNo, kResult, kBlocks };

// One table drives the whole test: each entry is made in the folder, the expected usage is summed
// from the entries that count, and then measuring, clearing and measuring again are checked
// against the table.
TEST(CacheUsage, CountsAndClearsTheEnginesFilesAndNothingElse) {
  TempFolder folder;
  const fs::path cache = folder / "cache";
  const fs::path elsewhere = folder / "elsewhere";
  fs::create_directories(cache);
  fs::create_directories(elsewhere);
  const std::string result = Kept().result;
  const std::string blocks = Kept().blocks;
  // The target for both links below, the one to a file and the one to a folder. It lies outside
  // the cache folder, so its survival shows that clearing does not go through links.
  CopyKept(result, elsewhere / result);
  // Set when the last entry is made and kept open over the measuring and clearing, because the
  // lock ends when the descriptor is closed.
  int heldDescriptor = -1;
  // Subfolders of the store's names other than the two the kept files lie in (their hashes
  // differ from run to run: the key holds the music file's path).
  std::vector<std::string> others;
  // The entries use others[0] to others[5]. At most two names are skipped, so eight tries are
  // enough: with the kept files in "00" and "03", the six are 01, 02, 04, 05, 06 and 07.
  for (int i = 0; i < 256 && others.size() < 6; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%02x", static_cast<unsigned>(i));
    if (fs::path(result).parent_path() != name && fs::path(blocks).parent_path() != name) others.push_back(name);
  }

  // Paths in the cache folder: the subfolders by hash, the folder of temporaries, and the
  // flat layout of earlier versions.
  struct Entry {
    const char* what;
    std::string name;
    Counted counted;
    // Kept apart from counted because the two differ for dead temporaries, which are not counted
    // and yet do not survive.
    bool survivesClear;
    // Gets the full path, the cache folder joined with name, and must leave something there; the
    // loop below checks that it did.
    std::function<void(const fs::path&)> make;
  };
  // Entries are made in this order and share one folder, so their paths must not overlap: the link
  // named as a subfolder, for one, needs others[3] to be still free. The lambdas hold references
  // to the locals above.
  const std::vector<Entry> entries = {
      {"a result", result, Counted::kResult, false, [&](const fs::path& p) { CopyKept(result, p); }},
      {"block measurements", blocks, Counted::kBlocks, false, [&](const fs::path& p) { CopyKept(blocks, p); }},
      {"another result", others[0] + "/" + OtherHash(result, '7'), Counted::kResult, false,
       [&](const fs::path& p) { CopyKept(result, p); }},
      {"a result of the flat layout", OtherHash(result, '5'), Counted::kResult, false,
       [&](const fs::path& p) { CopyKept(result, p); }},
      {"block measurements of the flat layout", OtherHash(blocks, '6'), Counted::kBlocks, false,
       [&](const fs::path& p) { CopyKept(blocks, p); }},
      {"someone else's file", "notes.txt", Counted::kNo, true, [](const fs::path& p) { test::WriteBytes(p.string(), {7}); }},
      {"someone else's file in a subfolder", others[1] + "/notes.txt", Counted::kNo, true,
       [](const fs::path& p) {
         fs::create_directories(p.parent_path());
         test::WriteBytes(p.string(), {7});
       }},
      {"a result's name and more", NameOf(result) + ".old", Counted::kNo, true,
       [&](const fs::path& p) { CopyKept(result, p); }},
      {"a link to a result elsewhere", others[2] + "/" + OtherHash(result, '0'), Counted::kNo, true,
       [&](const fs::path& p) {
         fs::create_directories(p.parent_path());
         // The name has the form of a result's and the target is a real result, so being a link is
         // the one thing that keeps it out of the count.
         fs::create_symlink(elsewhere / result, p);
       }},
      {"a link named as a subfolder", others[3], Counted::kNo, true,
       [&](const fs::path& p) { fs::create_directory_symlink(elsewhere / fs::path(result).parent_path(), p); }},
      {"a folder of another name holding a result", "sub", Counted::kNo, true,
       [&](const fs::path& p) { CopyKept(result, p / NameOf(result)); }},
      {"a result two folders down", others[4] + "/4c", Counted::kNo, true,
       [&](const fs::path& p) { CopyKept(result, p / NameOf(result)); }},
      {"a folder named as a result", others[5] + "/" + OtherHash(result, '1'), Counted::kNo, true,
       [](const fs::path& p) { fs::create_directories(p); }},
      {"a dead writer's temporary", "tmp/.pulsor-aB3xYz.tmp", Counted::kNo, false,
       [](const fs::path& p) { MakeTemporary(p, 11); }},
      {"a dead writer's temporary of the flat layout", ".pulsor-aB3xY0.tmp", Counted::kNo, false,
       [](const fs::path& p) { MakeTemporary(p, 11); }},
      {"a temporary being written", "tmp/.pulsor-Fresh1.tmp", Counted::kNo, true,
       [](const fs::path& p) { MakeTemporary(p, 0); }},
      {"an old temporary a writer holds", "tmp/.pulsor-Held22.tmp", Counted::kNo, true,
       [&](const fs::path& p) {
         // Older than the 11 minutes at which the unheld temporaries above are removed, so it is
         // the lock and not the age that saves this one.
         MakeTemporary(p, 30);
         heldDescriptor = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
         ASSERT_GE(heldDescriptor, 0);
         // A flock lock belongs to this opening of the file, not to the process, so the engine
         // finds it held even though it runs in the same process.
         ASSERT_EQ(::flock(heldDescriptor, LOCK_EX | LOCK_NB), 0);
       }},
  };
  CacheUsage expected;
  for (const Entry& entry : entries) {
    SCOPED_TRACE(entry.what);
    entry.make(cache / entry.name);
    // symlink_status looks at the entry itself; a plain exists would follow a link and answer for
    // its target.
    ASSERT_TRUE(fs::exists(fs::symlink_status(cache / entry.name)));
    if (entry.counted == Counted::kNo) continue;
    // Sizes are read from the disk before anything is measured. The table gives three results and
    // two block files, so resultBytes ends as three times the size of the kept result, and
    // blockBytes as twice that of the kept blocks.
    const auto bytes = static_cast<int64_t>(fs::file_size(cache / entry.name));
    (entry.counted == Counted::kResult ? expected.resultFiles : expected.blockFiles) += 1;
    (entry.counted == Counted::kResult ? expected.resultBytes : expected.blockBytes) += bytes;
  }
  // With empty files the byte totals would match whatever was counted.
  ASSERT_GT(expected.resultBytes, 0);
  ASSERT_GT(expected.blockBytes, 0);
  const auto same = [](const CacheUsage& a, const CacheUsage& b) {
    return a.resultFiles == b.resultFiles && a.resultBytes == b.resultBytes && a.blockFiles == b.blockFiles &&
           a.blockBytes == b.blockBytes;
  };

  CacheUsage measured;
  // Filled beforehand, so that the check for an empty string shows that a successful call clears
  // it.
  std::string problem = "stale";
  ASSERT_EQ(MeasureCacheFolder(cache.string(), &measured, &problem), Status::kOk) << problem;
  EXPECT_TRUE(problem.empty());
  EXPECT_TRUE(same(measured, expected));
  for (const Entry& entry : entries) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(cache / entry.name))) << entry.what << ": measuring changes nothing";
  }

  CacheUsage removed;
  ASSERT_EQ(ClearCacheFolder(cache.string(), &removed, &problem), Status::kOk) << problem;
  // Clearing reports what it removed in the same terms as measuring. The two dead temporaries go
  // as well but do not appear in these numbers.
  EXPECT_TRUE(same(removed, expected));
  for (const Entry& entry : entries) {
    EXPECT_EQ(fs::exists(fs::symlink_status(cache / entry.name)), entry.survivesClear) << entry.what;
  }
  EXPECT_TRUE(fs::exists(elsewhere / result)) << "what the links lead to";
  EXPECT_TRUE(fs::is_directory(cache / fs::path(result).parent_path())) << "folders stay";
  ::close(heldDescriptor);

  ASSERT_EQ(MeasureCacheFolder(cache.string(), &measured, &problem), Status::kOk) << problem;
  // measured still holds the first counts when the call is made, so zeros here mean that it was
  // overwritten.
  EXPECT_TRUE(same(measured, CacheUsage()));
  EXPECT_EQ(ClearCacheFolder(cache.string(), nullptr, &problem), Status::kOk) << "and clearing again finds nothing";
}

TEST(CacheUsage, RefusesWhatIsNoFolderAndTakesAMissingOneAsEmpty) {
  TempFolder folder;
  const fs::path cache = folder / "cache";
  fs::create_directories(cache);
  CopyKept(Kept().result, cache / Kept().result);
  const auto resultBytes = static_cast<int64_t>(fs::file_size(cache / Kept().result));
  test::WriteBytes(folder.File("file"), {1});
  // A subfolder that cannot be listed makes the folder one that cannot be read whole.
  fs::create_directories(folder / "unreadable-subfolder" / "ab");
  // The name "ab" is two hex digits, like the store's own subfolders, so the engine has to look
  // inside; a folder of another name would be passed over, as "sub" is in the test above.
  fs::permissions(folder / "unreadable-subfolder" / "ab", fs::perms::none);
  fs::create_directory(folder / "unreadable");
  fs::permissions(folder / "unreadable", fs::perms::none);
  fs::create_directory_symlink(cache, folder / "link");

  struct Case {
    const char* what;
    // A std::string and not a C string, so that the case with a zero byte keeps what follows it.
    std::string folder;
    Status status;
    int64_t resultFiles;  // on success
    bool asRootToo;       // root lists a folder whatever its permissions
  };
  const Case cases[] = {
      {"no name", "", Status::kInvalidArgument, 0, true},
      {"a zero byte in the name", cache.string() + std::string(1, '\0') + "x", Status::kInvalidArgument, 0, true},
      {"a regular file", folder.File("file"), Status::kCannotOpen, 0, true},
      {"below a regular file", folder.File("file") + "/cache", Status::kCannotOpen, 0, true},
      {"a folder that cannot be listed", folder.File("unreadable"), Status::kCannotOpen, 0, false},
      {"a subfolder that cannot be listed", folder.File("unreadable-subfolder"), Status::kCannotOpen, 0, false},
      {"no such folder", folder.File("missing"), Status::kOk, 0, true},
      {"a link naming the folder", folder.File("link"), Status::kOk, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.asRootToo && ::geteuid() == 0) continue;
    // Measuring must come first: for the link both calls expect one result, and clearing takes it
    // away. For the same reason no later case may count on the files in cache.
    for (const bool clear : {false, true}) {
      SCOPED_TRACE(clear ? "clear" : "measure");
      CacheUsage usage;
      // The refused cases expect zeros too, so a call that fails without resetting the usage is
      // caught by the 99s.
      usage.resultFiles = usage.blockFiles = usage.resultBytes = usage.blockBytes = 99;
      std::string problem;
      const Status status = clear ? ClearCacheFolder(c.folder, &usage, &problem)
                                  : MeasureCacheFolder(c.folder, &usage, &problem);
      EXPECT_EQ(status, c.status) << problem;
      EXPECT_EQ(problem.empty(), c.status == Status::kOk) << problem;
      if (c.status == Status::kCannotOpen) {
        // The message has to hold the folder's name as the caller gave it; a longer path that
        // begins with it, such as that of the subfolder, passes as well.
        EXPECT_NE(problem.find(c.folder), std::string::npos) << problem;
      }
      EXPECT_EQ(usage.resultFiles, c.resultFiles);
      EXPECT_EQ(usage.resultBytes, c.resultFiles * resultBytes);
      EXPECT_EQ(usage.blockFiles, 0);
      EXPECT_EQ(usage.blockBytes, 0);
    }
  }
  EXPECT_TRUE(fs::exists(folder / "file"));
  EXPECT_TRUE(fs::is_symlink(folder / "link")) << "the link itself stays; what it named was cleared";
  // Removed through the link, as no case names cache itself with success.
  EXPECT_FALSE(fs::exists(cache / Kept().result));

  // The C form: a null or empty name, and no place for the usage.
  pulsor_cache_usage usage{};
  // The C calls read the size from the struct, so it is set before the first of them; a size of 0
  // is refused, as the next test shows.
  usage.struct_size = sizeof usage;
  char problem[64] = "stale";
  EXPECT_EQ(pulsor_cache_measure(nullptr, &usage, problem, sizeof problem), PULSOR_INVALID_ARGUMENT);
  EXPECT_NE(problem[0], '\0');
  EXPECT_EQ(pulsor_cache_clear("", &usage, problem, sizeof problem), PULSOR_INVALID_ARGUMENT);
  // The C form of measuring needs a place for the usage, while the C++ clearing above takes a null
  // one.
  EXPECT_EQ(pulsor_cache_measure(cache.c_str(), nullptr, problem, sizeof problem), PULSOR_INVALID_ARGUMENT);
  EXPECT_EQ(pulsor_cache_measure(folder.File("file").c_str(), &usage, problem, sizeof problem), PULSOR_CANNOT_OPEN);
}

// The C struct as callers built against other forms of it have it: set struct_size bytes
// and not one more.
TEST(CacheUsage, TheCStructGetsTheFieldsItsSizeHolds) {
  constexpr unsigned char kUntouched = 0xA5;
  struct Case {
    const char* what;
    // What the caller claims in struct_size. The memory behind it is the same length in every
    // case, whatever the claim.
    size_t structSize;
    pulsor_status status;
  };
  const Case cases[] = {
      {"this form", sizeof(pulsor_cache_usage), PULSOR_OK},
      {"an older form: results only", offsetof(pulsor_cache_usage, block_files), PULSOR_OK},
      {"the oldest form: nothing but its size", sizeof(uint32_t), PULSOR_OK},
      {"a newer, longer form", sizeof(pulsor_cache_usage) + 16, PULSOR_OK},
      {"no size set", 0, PULSOR_INVALID_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool clear : {false, true}) {
      SCOPED_TRACE(clear ? "clear" : "measure");
      // A new folder for each call, since clearing empties it and every run expects one result and
      // one block file.
      TempFolder folder;
      CopyKept(Kept().result, folder / Kept().result);
      CopyKept(Kept().blocks, folder / Kept().blocks);
      const auto resultBytes = static_cast<int64_t>(fs::file_size(folder / Kept().result));
      const auto blockBytes = static_cast<int64_t>(fs::file_size(folder / Kept().blocks));

      // The 32 spare bytes reach past the longest claim, the struct and 16 more, so a write beyond
      // either end lands in memory the test can inspect.
      std::vector<unsigned char> memory(sizeof(pulsor_cache_usage) + 32, kUntouched);
      auto* usage = reinterpret_cast<pulsor_cache_usage*>(memory.data());
      usage->struct_size = static_cast<uint32_t>(c.structSize);
      char problem[64];
      const std::string name = folder.Path().string();
      const pulsor_status status = clear ? pulsor_cache_clear(name.c_str(), usage, problem, sizeof problem)
                                         : pulsor_cache_measure(name.c_str(), usage, problem, sizeof problem);
      ASSERT_EQ(status, c.status) << problem;
      EXPECT_EQ(usage->struct_size, c.structSize) << "the caller's size stays";
      // The bytes the call may fill: the shorter of the caller's struct and the library's, and
      // none when refused. A claim of 16 bytes more than the struct still gives the size of the
      // struct.
      const size_t written = c.status == PULSOR_OK ? std::min(c.structSize, sizeof(pulsor_cache_usage)) : 0;
      // A field counts only when all 8 of its bytes fit. With the oldest form written is 4, so no
      // field is checked; with the older form the two result fields are and the block fields are
      // not.
      const auto holds = [&](size_t offset) { return offset + sizeof(int64_t) <= written; };
      const auto field = [&](size_t offset) {
        int64_t value;
        // Copied out of the raw bytes, so that the offset alone decides what is read.
        std::memcpy(&value, memory.data() + offset, sizeof value);
        return value;
      };
      const struct {
        size_t offset;
        int64_t value;
      } fields[] = {{offsetof(pulsor_cache_usage, result_files), 1},
                    {offsetof(pulsor_cache_usage, result_bytes), resultBytes},
                    {offsetof(pulsor_cache_usage, block_files), 1},
                    {offsetof(pulsor_cache_usage, block_bytes), blockBytes}};
      for (const auto& f : fields) {
        if (holds(f.offset)) {
          EXPECT_EQ(field(f.offset), f.value) << "at " << f.offset;
        }
      }
      // Starts no earlier than byte 4, because the test itself wrote struct_size there: in the
      // refused case written is 0, and the first four bytes would not hold the pattern.
      for (size_t i = std::max(written, sizeof(uint32_t)); i < memory.size(); ++i) {
        ASSERT_EQ(memory[i], kUntouched) << "byte " << i << " lies beyond what the caller's struct holds";
      }
      // The result is gone after a successful clearing, even where the caller's struct has no room
      // for any count, and is still there after measuring or a refusal.
      EXPECT_EQ(fs::exists(folder / Kept().result), !clear || c.status != PULSOR_OK);
    }
  }
}

}  // namespace
}  // namespace pulsor
