// The engine's cache folder: a kept result answers only for the file and the options it was
// made with, is kept only when the file did not change while it was read, survives
// concurrent writers whole, and anything damaged reads as absent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "engine/result_store.h"
#include "engine/store_format.h"
#include "engine_support.h"
#include "golden_cases.h"
#include "pulsor/engine.h"
#include "support/bytes.h"
#include "support/full_file_system.h"
#include "support/temp_folder.h"

namespace pulsor {
namespace {

namespace fs = std::filesystem;
using engine::ResultStore;
using engine::StoreKey;
using engine::StoreKind;
using test::MakeEngine;
using test::TempFolder;

// Sets the file's last-write time to the nanosecond.
void SetModified(const std::string& path, int64_t seconds, int64_t nanoseconds) {
  const timespec time{static_cast<time_t>(seconds), static_cast<long>(nanoseconds)};
  const timespec times[2] = {time, time};
  // The array holds the access time, then the modification time, and both get the same value. Flag
  // 0 follows a link to the file behind it. The change time is not settable here: the system moves
  // it to now. ASSERT leaves only this helper, so a calling test goes on after a failure.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The files of folder and its subfolders whose names start with prefix ("r-" results, "b-"
// blocks).
std::vector<fs::path> KeptFiles(const fs::path& folder, const std::string& prefix) {
  std::vector<fs::path> files;
  // With an error code the constructor gives an empty walk for a missing folder instead of
  // throwing, so tests that expect nothing kept also work before the cache folder exists.
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
    // rfind from position 0 can match only at the start of the name, which makes it a prefix test.
    if (entry.path().filename().string().rfind(prefix, 0) == 0) files.push_back(entry.path());
  }
  return files;
}

// Compares exactly, floating-point fields included, since a kept result must be the very one the
// analysis gave. It does not look at source itself: callers compare an answer from the cache with
// a decoded one and check source on their own.
void ExpectWholeResultEqual(const Result& a, const Result& b) {
  test::ExpectSameAnalysis(a, b);
  EXPECT_EQ(a.durationMs, b.durationMs);
  EXPECT_EQ(a.tempoRounded, b.tempoRounded);
  EXPECT_EQ(a.meter, b.meter);
  EXPECT_EQ(a.method, b.method);
  EXPECT_EQ(a.loudnessStart, b.loudnessStart);
  EXPECT_EQ(a.loudnessBlockSeconds, b.loudnessBlockSeconds);
  // Every field of the lists, through their stored form.
  EXPECT_TRUE(engine::EncodeResult(a) == engine::EncodeResult(b));
}

// Takes the options by value, so the caller's stay without a cache folder and can still serve for
// the reference analysis.
Options Cached(const fs::path& folder, Options options = test::Classic()) {
  options.cacheFolder = folder.string();
  return options;
}

struct Choice {
  const char* name;
  Options options = test::Classic();
};

std::vector<Choice> Choices() {
  std::vector<Choice> choices;
  choices.push_back({"the classic method (the engine's default before the precise one)", test::Classic()});
  Options o = test::Classic();
  // The same o is carried from one choice to the next, so a field keeps its value until o is set
  // back to Classic(). "0 to 10 s, fold off" gets its end of 10 from the choice before it, and "5
  // s to the end" keeps the start of 5 and only sets the end to 0, which stands for the end of the
  // piece.
  o.fold = false;
  choices.push_back({"fold off", o});
  o = test::Classic();
  o.rangeEnd = 10.0;
  choices.push_back({"0 to 10 s", o});
  o.fold = false;
  choices.push_back({"0 to 10 s, fold off", o});
  o = test::Classic();
  o.rangeStart = 5.0;
  o.rangeEnd = 20.0;
  choices.push_back({"5 to 20 s", o});
  o.rangeEnd = 0.0;
  choices.push_back({"5 s to the end", o});
  // A result kept for the classic method, as every earlier version made by default, never
  // answers for today's default.
  choices.push_back({"the defaults: the precise method", Options()});
  return choices;
}

// 2n rows in one folder: each set of options first analyses afresh though the results of
// all the sets before it are kept there (none answers for options it was not made with: a
// key that missed an option would), and then, once all are kept, is answered from its own
// file (no later set took its place: a key or a name that two sets shared would). Both
// give what an analysis without a cache gives.
TEST(ResultStore, AKeptResultAnswersOnlyForTheOptionsItWasMadeWith) {
  TempFolder folder;
  const std::string path = test::WritePiece(folder, test::PieceNamed("drums120"));
  const std::vector<Choice> choices = Choices();
  std::vector<Result> fresh;
  // The references are made with the options as they stand, before any cache folder is given.
  for (const Choice& c : choices) fresh.push_back(MakeEngine(c.options)->AnalyzeFile(path));

  const fs::path cache = folder.Path() / "cache";
  // The passes are the outer loop so that the second starts only when every set has its file. With
  // 7 choices, the run for i = 3 in the first pass finds 3 kept results and must still decode; in
  // the second pass the first choice is read after 6 others were written.
  for (const bool kept : {false, true}) {
    for (size_t i = 0; i < choices.size(); ++i) {
      SCOPED_TRACE(std::string(kept ? "read again: " : "written after the ones before: ") + choices[i].name);
      const Result r = MakeEngine(Cached(cache, choices[i].options))->AnalyzeFile(path);
      ASSERT_EQ(r.status, Status::kOk);
      EXPECT_EQ(r.source, kept ? Source::kBeatCache : Source::kDecoded);
      ExpectWholeResultEqual(r, fresh[i]);
    }
  }
  // Two sets that shared a name would leave fewer than 7 files, and a second pass that stored
  // under new names would leave more.
  EXPECT_EQ(KeptFiles(cache, "r-").size(), choices.size()) << "one file for each";
}

// Stores one result under one key, then changes a single field of the key at a time and expects a
// miss, first with no file planted under the changed key and then with the stored bytes put where
// that key looks.
TEST(ResultStore, TheKeyHoldsVersionMethodRevisionOptionsAndWhichFileInWhichState) {
  TempFolder folder;
  const std::string path = test::WritePiece(folder, test::PieceNamed("drums92"));
  const Result result = MakeEngine()->AnalyzeFile(path);
  ASSERT_EQ(result.status, Status::kOk);
  const std::optional<engine::MusicStamp> stamp = engine::TakeMusicStamp(path);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->path, path) << "already absolute";
  struct stat status {};
  // The stamp is held against a stat call made here. Inode and change time matter because they
  // differ even when path, size and modification time have been made equal.
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(stamp->fileIndex, status.st_ino);
  EXPECT_EQ(stamp->changedSeconds, status.st_ctim.tv_sec);
  EXPECT_EQ(stamp->changedNanoseconds, status.st_ctim.tv_nsec);
  // The revision in the key is that of the method in the options, so a new revision of one method
  // leaves the results kept for the other valid.
  for (const Method method : {Method::kClassic, Method::kPrecise}) {
    Options options;
    options.method = method;
    const StoreKey k = engine::ResultKey(EngineVersion(), options, *stamp);
    EXPECT_EQ(k.revision, engine::CurrentRevision(method).number);
    EXPECT_EQ(k.revisionDigest, engine::CurrentRevision(method).digest);
  }
  const StoreKey key = engine::ResultKey(EngineVersion(), test::Classic(), *stamp);
  const ResultStore store(folder.File("cache"));
  ASSERT_TRUE(store.WriteResult(key, result));
  // The unchanged key must hit first; without this, the misses expected below would prove nothing.
  ASSERT_TRUE(store.ReadResult(key));
  // The name is only 16 hex digits of a hash, so two keys could in principle share one. That is
  // why the whole key is also stored inside the file.
  EXPECT_TRUE(std::regex_match(engine::StoreFileName(key), std::regex("r-[0-9a-f]{16}\\.pulsor")));

  struct Row {
    const char* name;
    void (*change)(StoreKey&);
  };
  // Each entry differs from the stored key in one field, so a field left out of the encoding fails
  // under its own name. The changes are as small as the field allows in places: a start of 1e-9 s
  // shows that the range is not rounded on its way into the key.
  const Row rows[] = {
      {"another version", [](StoreKey& k) { k.version += ".1"; }},
      {"another method", [](StoreKey& k) { k.method = 1; }},
      {"another revision of the method", [](StoreKey& k) { k.revision += 1; }},
      {"another digest of the revision", [](StoreKey& k) { k.revisionDigest ^= 1; }},
      {"fold off", [](StoreKey& k) { k.fold = false; }},
      {"a range start", [](StoreKey& k) { k.rangeStart = 1e-9; }},
      {"a range end", [](StoreKey& k) { k.rangeEnd = 30.0; }},
      {"another path", [](StoreKey& k) { k.path += "x"; }},
      {"a path one byte shorter", [](StoreKey& k) { k.path.pop_back(); }},
      {"another size", [](StoreKey& k) { k.size += 1; }},
      {"another second", [](StoreKey& k) { k.modifiedSeconds += 1; }},
      {"another nanosecond", [](StoreKey& k) { k.modifiedNanoseconds += 1; }},
      {"another device", [](StoreKey& k) { k.volume += 1; }},
      {"another inode", [](StoreKey& k) { k.fileIndex += 1; }},
      {"another change second", [](StoreKey& k) { k.changedSeconds += 1; }},
      {"another change nanosecond", [](StoreKey& k) { k.changedNanoseconds += 1; }},
      {"the blocks of the file", [](StoreKey& k) { k.kind = StoreKind::kBlocks; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh copy for each row keeps the changes from adding up.
    StoreKey other = key;
    row.change(other);
    EXPECT_NE(engine::EncodeKey(other), engine::EncodeKey(key));
    EXPECT_FALSE(store.ReadResult(other)) << "a miss, never the stored result";
    // Even under the same file name (a hash collision): the key inside tells them apart.
    test::WriteBytes(store.PathOf(other), test::ReadBytes(store.PathOf(key)));
    EXPECT_FALSE(store.ReadResult(other));
    // Takes the planted copy away again, so it cannot answer in a later row.
    fs::remove(store.PathOf(other));
  }
}

// Each kept file lies in the subfolder of its hash's first two digits, its temporary was
// made in "tmp", and the first write of a process sweeps only "tmp" for the temporaries of
// writers that died: never the subfolders, however many results they hold, nor the folder
// itself (ClearCacheFolder sweeps those).
TEST(ResultStore, KeptFilesFanOutAndTheFirstWriteSweepsOnlyTheTemporaries) {
  TempFolder folder;
  const fs::path cache = folder.Path() / "cache";
  // Makes a leftover file with an age of one hour. The time is set after the write, because
  // writing sets it to now, and the path is returned so that the constants below can be
  // initialised in one step.
  const auto old = [](const fs::path& path) {
    fs::create_directories(path.parent_path());
    test::WriteBytes(path.string(), {1, 2, 3});
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
    return path;
  };
  const fs::path inTemporaries = old(cache / "tmp" / ".pulsor-Dead01.tmp");
  const fs::path inFolder = old(cache / ".pulsor-Dead02.tmp");
  const fs::path inSubfolder = old(cache / "5e" / ".pulsor-Dead03.tmp");

  const std::string path = test::WritePiece(folder, test::PieceNamed("drums92"));
  Options options = Cached(cache, test::Classic());
  // With the feature cache on, one analysis keeps both a result and the block measurements, so the
  // loop below can check where each kind is put.
  options.featureCache = true;
  // This one analysis does the writing and with it the sweep. An empty cacheProblem says that
  // keeping worked, without which the checks on the files would fail for another reason.
  ASSERT_EQ(MakeEngine(options)->AnalyzeFile(path).cacheProblem, "");
  const engine::MusicStamp stamp = *engine::TakeMusicStamp(path);
  for (const StoreKey& key : {engine::ResultKey(EngineVersion(), options, stamp),
                              engine::BlocksKey(EngineVersion(), Method::kClassic, stamp)}) {
    const std::string name = engine::StoreFileName(key);
    // The first two characters are the kind and a dash, so the hash starts at index 2: a file
    // named r-5e0123456789abcd.pulsor would lie in the subfolder 5e.
    EXPECT_EQ(engine::StoreSubfolder(key), name.substr(2, 2));
    EXPECT_TRUE(fs::is_regular_file(cache / name.substr(2, 2) / name)) << name;
  }
  EXPECT_FALSE(fs::exists(inTemporaries)) << "a dead writer's temporary is swept";
  EXPECT_TRUE(fs::exists(inFolder));
  EXPECT_TRUE(fs::exists(inSubfolder));
  // Empty means more than the sweep: the temporaries of this run's own two files are gone from
  // here too. The folder itself must remain, as is_empty throws for a missing path.
  EXPECT_TRUE(fs::is_empty(cache / "tmp"));
}

TEST(ResultStore, FilesWhoseFlattenedNamesWouldCollideKeepTheirOwnResults) {
  TempFolder folder;
  // With each slash turned into an underscore, a/b/c.wav and a_b/c.wav both become a_b_c.wav. A
  // name built that way would give the two files one place in the cache.
  fs::create_directories(folder.Path() / "a" / "b");
  fs::create_directories(folder.Path() / "a_b");
  // Two pieces of equal length (so equal size) and equal times at paths that flatten alike.
  const std::string first = (folder.Path() / "a" / "b" / "c.wav").string();
  const std::string second = (folder.Path() / "a_b" / "c.wav").string();
  // Both pieces last 12 s in the same encoding and differ in tempo alone, which keeps the file
  // sizes equal.
  test::WriteBytes(first, golden::WaveBytes(golden::Piece{"120", golden::Encoding::kFloatStereo, [] {
                                              return golden::Drums(120.0, 12.0, 1);
                                            }}));
  test::WriteBytes(second, golden::WaveBytes(golden::Piece{"90", golden::Encoding::kFloatStereo, [] {
                                               return golden::Drums(90.0, 12.0, 1);
                                             }}));
  ASSERT_EQ(fs::file_size(first), fs::file_size(second));
  SetModified(first, 1700000000, 5);
  SetModified(second, 1700000000, 5);
  const Options options = Cached(folder.Path() / "cache", test::WithFold(false));
  const Result firstResult = MakeEngine(options)->AnalyzeFile(first);
  const Result secondResult = MakeEngine(options)->AnalyzeFile(second);
  EXPECT_EQ(secondResult.source, Source::kDecoded);
  ExpectWholeResultEqual(secondResult, MakeEngine(test::WithFold(false))->AnalyzeFile(second));
  // Guards the test itself: if both pieces had the same tempo, an answer taken from the wrong file
  // could pass unnoticed.
  EXPECT_NE(firstResult.tempoRounded, secondResult.tempoRounded);
  // Read back only after both were written, so a second result that had taken the place of the
  // first would show here.
  EXPECT_EQ(MakeEngine(options)->AnalyzeFile(first).source, Source::kBeatCache);
  EXPECT_EQ(MakeEngine(options)->AnalyzeFile(second).source, Source::kBeatCache);
}

TEST(ResultStore, ARewriteOfTheSameSizeWithinOneSecondIsAnalysedAfresh) {
  TempFolder folder;
  const std::string path = folder.File("song.wav");
  // Gives the 120 piece for exactly 120 and the 100 piece for any other value. The unary plus
  // turns each lambda into a plain function pointer, so both branches have one type.
  const auto piece = [](double bpm) {
    return golden::Piece{"p", golden::Encoding::kFloatStereo, bpm == 120.0 ? +[] { return golden::Drums(120.0, 10.0, 1); }
                                                                           : +[] { return golden::Drums(100.0, 10.0, 1); }};
  };
  test::WriteBytes(path, golden::WaveBytes(piece(120.0)));
  SetModified(path, 1700000000, 100);
  const Options options = Cached(folder.Path() / "cache", test::WithFold(false));
  ASSERT_EQ(MakeEngine(options)->AnalyzeFile(path).source, Source::kDecoded);
  test::WriteBytes(path, golden::WaveBytes(piece(100.0)));
  // Same path, same size and same second as before; the modification times are 100 ns and 200 ns
  // into it. A key that held only size and whole seconds would take the new bytes for the kept
  // ones.
  SetModified(path, 1700000000, 200);
  const Result rewritten = MakeEngine(options)->AnalyzeFile(path);
  EXPECT_EQ(rewritten.source, Source::kDecoded);
  ExpectWholeResultEqual(rewritten, MakeEngine(test::WithFold(false))->AnalyzeFile(path));
}

// Two pieces of the same size and the same times, one put in the other's place: by a link
// retargeted, by a copy renamed over it, or by its bytes rewritten in place and its times
// put back. Each later analysis is of the piece now there, never the kept result of the one
// before.
TEST(ResultStore, AFileReplacedByAnotherOfTheSameSizeAndTimesIsAnalysedAfresh) {
  // Writes the 120 piece for exactly 120 and the 75 piece for any other value, both 10 s long,
  // then sets the time, which has to come after the write.
  const auto write = [](const std::string& path, double bpm) {
    test::WriteBytes(path, golden::WaveBytes(golden::Piece{"p", golden::Encoding::kFloatStereo,
                                                           bpm == 120.0 ? +[] { return golden::Drums(120.0, 10.0, 1); }
                                                                        : +[] { return golden::Drums(75.0, 10.0, 1); }}));
    SetModified(path, 1704067200, 0);  // 2024-01-01, as touch -d gives
  };
  struct Row {
    const char* name;
    void (*replace)(const fs::path& folder, const fs::path& song);
  };
  const Row rows[] = {
      {"a link retargeted", [](const fs::path& folder, const fs::path& song) {
         // Removing a link removes only the link, so fast.wav stays for the size check below. The
         // path of the song is unchanged; what it leads to now has another inode.
         fs::remove(song);
         fs::create_symlink(folder / "slow.wav", song);
       }},
      {"a copy renamed over it", [](const fs::path& folder, const fs::path& song) {
         fs::copy_file(folder / "slow.wav", folder / "new.wav");
         // The copy carries the time of copying, so it is set back before the rename. The rename
         // then puts the new inode under the old path and leaves the modification time alone.
         SetModified((folder / "new.wav").string(), 1704067200, 0);
         fs::rename(folder / "new.wav", song);
       }},
      {"rewritten in place, its times put back", [](const fs::path& folder, const fs::path& song) {
         const fs::path target = fs::is_symlink(song) ? fs::read_symlink(song) : song;
         // The hardest of the three to notice: path, size and modification time are as before, and
         // a rewrite in place keeps the inode as well. What still differs is the change time,
         // which the system moves forward on the write and which utimensat cannot put back.
         test::WriteBytes(target.string(), test::ReadBytes(folder / "slow.wav"));
         SetModified(target.string(), 1704067200, 0);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new folder for each row, since a replacement alters the files and the cache that the next
    // row would start from.
    TempFolder folder;
    write(folder.File("fast.wav"), 120.0);
    write(folder.File("slow.wav"), 75.0);
    ASSERT_EQ(fs::file_size(folder / "fast.wav"), fs::file_size(folder / "slow.wav"));
    const fs::path song = folder / "song.wav";
    // The row is recognised by its name, so renaming it in the table needs the same change here.
    // Only that row starts with a link; in the others the song is a file of its own.
    if (std::string(row.name) == "a link retargeted") {
      fs::create_symlink(folder / "fast.wav", song);
    } else {
      write(song.string(), 120.0);
    }
    const Options options = Cached(folder.Path() / "cache", test::WithFold(false));
    const Result before = MakeEngine(options)->AnalyzeFile(song.string());
    ASSERT_EQ(before.status, Status::kOk);
    // Shows that the first result is kept and does answer. Otherwise the decoding expected after
    // the replacement would happen anyway and prove nothing.
    ASSERT_EQ(MakeEngine(options)->AnalyzeFile(song.string()).source, Source::kBeatCache);
    row.replace(folder.Path(), song);
    ASSERT_EQ(fs::file_size(song), fs::file_size(folder / "fast.wav"));
    const Result after = MakeEngine(options)->AnalyzeFile(song.string());
    EXPECT_EQ(after.source, Source::kDecoded);
    // The reference is taken from slow.wav, whose bytes the song now has, and without a cache
    // folder, so it cannot itself come from a kept result.
    ExpectWholeResultEqual(after, MakeEngine(test::WithFold(false))->AnalyzeFile((folder / "slow.wav").string()));
    EXPECT_NE(after.tempoRounded, before.tempoRounded);
    EXPECT_EQ(MakeEngine(options)->AnalyzeFile(song.string()).source, Source::kBeatCache) << "kept in its turn";
  }
}

TEST(ResultStore, AFileThatChangesWhileItIsReadIsNotKept) {
  TempFolder folder;
  const std::string path = test::WritePiece(folder, test::PieceNamed("drums120"));
  const fs::path cache = folder.Path() / "cache";
  Options options = Cached(cache);
  // Turned on so that both kinds of file would be written by an undisturbed analysis; the test
  // then expects neither.
  options.featureCache = true;
  bool touched = false;
  // The progress callback runs inside the analysis, which lets the test change the file between
  // the start and the end of the reading without a second thread.
  const Result r = MakeEngine(options)->AnalyzeFile(path, [&](double fraction) {
    // A copy still under way: the file changes once half of it has been read.
    if (touched || fraction < 0.5) return;
    touched = true;
    // Only the times change, not the audio. The analysis therefore still succeeds, and the one
    // consequence is that nothing is kept.
    SetModified(path, 1800000000, 0);
  });
  ASSERT_EQ(r.status, Status::kOk);
  ASSERT_TRUE(touched);
  EXPECT_TRUE(KeptFiles(cache, "r-").empty());
  EXPECT_TRUE(KeptFiles(cache, "b-").empty());
  // The first of these two runs finds nothing kept, decodes and stores; the second is answered
  // from what the first stored.
  EXPECT_EQ(MakeEngine(options)->AnalyzeFile(path).source, Source::kDecoded);
  EXPECT_EQ(MakeEngine(options)->AnalyzeFile(path).source, Source::kBeatCache) << "kept once it holds still";
}

TEST(ResultStore, KeptBlockMeasurementsServeOtherFoldsAndRanges) {
  TempFolder folder;
  const std::string path = test::WritePiece(folder, test::PieceNamed("louder_second_half"));
  const fs::path cache = folder.Path() / "cache";
  // A ranged analysis measures only its range: it keeps no block measurements.
  Options ranged = Cached(cache);
  ranged.featureCache = true;
  ranged.rangeStart = 3.0;
  ranged.rangeEnd = 30.0;
  EXPECT_EQ(MakeEngine(ranged)->AnalyzeFile(path).source, Source::kDecoded);
  EXPECT_TRUE(KeptFiles(cache, "b-").empty());

  Options whole = Cached(cache);
  whole.featureCache = true;
  // The ranged result kept above has other options and cannot answer, so this run decodes the
  // whole piece and leaves the one block file that the rows below draw on.
  EXPECT_EQ(MakeEngine(whole)->AnalyzeFile(path).source, Source::kDecoded);
  EXPECT_EQ(KeptFiles(cache, "b-").size(), 1u);

  struct Row {
    const char* name;
    bool fold;
    double start, end;
  };
  // None of these four sets has been analysed in this folder, so no kept result can answer and the
  // block measurements have to. An end of 0 means the end of the piece: the first row covers all
  // of it and the last runs from 38 s on.
  for (const Row row : {Row{"fold off", false, 0.0, 0.0}, Row{"a range", true, 7.5, 33.0},
                        Row{"to 12 s", true, 0.0, 12.0}, Row{"from 38 s", false, 38.0, 0.0}}) {
    SCOPED_TRACE(row.name);
    Options options = Cached(cache);
    options.featureCache = true;
    options.fold = row.fold;
    options.rangeStart = row.start;
    options.rangeEnd = row.end;
    const Result restored = MakeEngine(options)->AnalyzeFile(path);
    EXPECT_EQ(restored.source, Source::kFeatureCache);
    // The reference uses the same options with an empty cache folder, which leaves the feature
    // cache nothing to read from.
    Options plain = options;
    plain.cacheFolder.clear();
    ExpectWholeResultEqual(restored, MakeEngine(plain)->AnalyzeFile(path));
  }
  // The block measurements could serve this range by now, but its own result was kept by the first
  // run of the test and is preferred.
  EXPECT_EQ(MakeEngine(ranged)->AnalyzeFile(path).source, Source::kBeatCache) << "its own result first";

  // The precise method reads the audio itself: block measurements do not serve it.
  Options precise = Cached(cache);
  precise.featureCache = true;
  precise.method = Method::kPrecise;
  const Result decoded = MakeEngine(precise)->AnalyzeFile(path);
  EXPECT_EQ(decoded.source, Source::kDecoded);
  precise.cacheFolder.clear();
  ExpectWholeResultEqual(decoded, MakeEngine(precise)->AnalyzeFile(path));
}

TEST(ResultStore, DamagedOrPlantedFilesReadAsAbsent) {
  TempFolder folder;
  const std::string path = test::WritePiece(folder, test::PieceNamed("drums174"));
  const fs::path cache = folder.Path() / "cache";
  const Options options = Cached(cache);
  const Result reference = MakeEngine()->AnalyzeFile(path);
  ASSERT_EQ(MakeEngine(options)->AnalyzeFile(path).source, Source::kDecoded);
  const std::vector<fs::path> kept = KeptFiles(cache, "r-");
  ASSERT_EQ(kept.size(), 1u);
  const fs::path file = kept.front();
  const std::vector<uint8_t> good = test::ReadBytes(file);
  // Has to equal the key the engine builds for this file and these options. Only then do the
  // planted files pass the check of the key and reach the checks of what is inside.
  const StoreKey key = engine::ResultKey(EngineVersion(), test::Classic(), *engine::TakeMusicStamp(path));

  // A payload that passes the checksum but claims more than the file holds, or indices
  // outside their lists.
  const auto planted = [&](auto change) {
    Result forged = reference;
    change(forged);
    return engine::EncodeStoreFile(key, engine::EncodeResult(forged));
  };
  std::vector<uint8_t> hugeCount = engine::EncodeStoreFile(key, engine::EncodeResult(reference));
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // The rows made from good cut or alter raw bytes and leave the checksum as it was. The offsets
  // follow the layout: the magic fills bytes 0 to 7, the format version starts at byte 8, bytes 30
  // and 40 lie in the key, and the checksum comes last.
  std::vector<Row> rows = {
      {"empty", {}},
      {"the magic only", std::vector<uint8_t>(good.begin(), good.begin() + 8)},
      {"cut in the key", std::vector<uint8_t>(good.begin(), good.begin() + 40)},
      {"cut in half", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(good.size() / 2))},
      {"without its last byte", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"a byte more", [&] { auto b = good; b.push_back(0); return b; }()},
      {"another format version", [&] { auto b = good; b[8] ^= 2; return b; }()},
      {"a bit flipped in the key", [&] { auto b = good; b[30] ^= 1; return b; }()},
      {"a bit flipped in a beat", [&] { auto b = good; b[b.size() / 3] ^= 0x10; return b; }()},
      {"a bit flipped in the checksum", [&] { auto b = good; b.back() ^= 0x80; return b; }()},
      {"a beat in no bar", planted([](Result& r) { r.beats[3].bar = 100000; })},
      {"a bar past the beats", planted([](Result& r) { r.bars.back().beatCount = 1000000; })},
      {"records and beats apart", planted([](Result& r) { r.records.pop_back(); })},
      {"another method inside", planted([](Result& r) { r.method = Method::kPrecise; })},
      // Right checksum and key, but what no analysis makes (kept_result_check_test.cpp has them all).
      {"a beat time that is NaN", planted([](Result& r) { r.beats[2].time = std::nan(""); })},
      {"a tempo of 3e38", planted([](Result& r) {
         // 3e38 is still a finite float, just under the largest one of about 3.4e38, and the
         // rounded tempo is the largest 32-bit integer. A check for NaN and infinity alone would
         // let both through.
         r.tempo = 3e38f;
         r.tempoRounded = 2147483647;
       })},
  };
  // A count far past the payload, with the checksum made right again.
  {
    std::vector<uint8_t> payload = engine::EncodeResult(reference);
    test::PutInt32At(payload, 48, 0x7FFFFFFF);  // the beat count follows 48 bytes of scalars
    // Encoding the altered payload again gives it a matching checksum, so the count has to be held
    // against the bytes that are really there before it is used.
    hugeCount = engine::EncodeStoreFile(key, payload);
    rows.push_back({"a beat count of 2^31 - 1", hugeCount});
  }
  // Each row goes full circle: the damaged file is not believed, the analysis runs afresh, the
  // file is written again byte for byte as it was, and it answers once more. Equal bytes also show
  // that the stored form depends only on key and result, not on when it was written.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::WriteBytes(file, row.bytes);
    const Result r = MakeEngine(options)->AnalyzeFile(path);
    EXPECT_EQ(r.source, Source::kDecoded);
    ExpectWholeResultEqual(r, reference);
    EXPECT_TRUE(test::ReadBytes(file) == good) << "written again whole";
    EXPECT_EQ(MakeEngine(options)->AnalyzeFile(path).source, Source::kBeatCache);
  }

  // Things that are no file at all behind the name.
  struct Thing {
    const char* name;
    void (*make)(const fs::path&);
  };
  // Opening a FIFO to read waits until someone opens it to write, and reading /dev/zero does not
  // end. A reader that took whatever lies behind the name for a plain file would hang the test on
  // these rather than fail it.
  const Thing things[] = {
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link to an endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
  };
  for (const Thing& thing : things) {
    SCOPED_TRACE(thing.name);
    // Clears whatever the row before left at the name, be it a file or a folder; for a link it
    // removes the link and not its target.
    fs::remove_all(file);
    thing.make(file);
    const Result r = MakeEngine(options)->AnalyzeFile(path);
    EXPECT_EQ(r.status, Status::kOk);
    EXPECT_EQ(r.source, Source::kDecoded);
    ExpectWholeResultEqual(r, reference);
  }
}

TEST(ResultStore, CacheFoldersThatCannotBeUsedNeverFailAnAnalysis) {
  TempFolder folder;
  const std::string path = test::WritePiece(folder, test::PieceNamed("short"));
  test::WriteText(folder.File("a file"), "not a folder");
  const Result reference = MakeEngine()->AnalyzeFile(path);
  // A plain file given as the folder, a path below that file, and a real folder in which the
  // system lets nobody create files. The last holds for root too, where taking away write
  // permission would not stop the write.
  for (const std::string& cache : {folder.File("a file"), folder.File("a file/below it"), std::string("/proc/self")}) {
    SCOPED_TRACE(cache);
    Options options = test::Classic();
    options.cacheFolder = cache;
    // The second round shows that the failed write left nothing that answers, and that the problem
    // is reported on each run, not just the first.
    for (int round = 0; round < 2; ++round) {
      const Result r = MakeEngine(options)->AnalyzeFile(path);
      ASSERT_EQ(r.status, Status::kOk);
      EXPECT_EQ(r.source, Source::kDecoded);
      ExpectWholeResultEqual(r, reference);
      // Only the start is compared, because the text after the colon is the reason and differs
      // between the three folders.
      EXPECT_EQ(r.cacheProblem.rfind("the result could not be kept in the cache folder " + cache + ": ", 0), 0u)
          << r.cacheProblem;
    }
  }
  // A missing folder, parents included, is made.
  Options deep = test::Classic();
  // None of the three levels exists yet, so making only the last one would not be enough.
  deep.cacheFolder = folder.File("new/deeper/cache");
  const Result kept = MakeEngine(deep)->AnalyzeFile(path);
  EXPECT_EQ(kept.source, Source::kDecoded);
  EXPECT_EQ(kept.cacheProblem, "");
  EXPECT_EQ(MakeEngine(deep)->AnalyzeFile(path).source, Source::kBeatCache);
}

// A cache folder on a full disk: every analysis says that its result could not be kept, and
// why; nothing is left there, not even a temporary; the next run analyses again.
TEST(ResultStore, AFullDiskKeepsNothingAndSaysWhy) {
  TempFolder folder;
  const std::string path = test::WritePiece(folder, test::PieceNamed("drums120"));
  const fs::path disk = folder.Path() / "disk";
  fs::create_directory(disk);
  // The function makes no assertions of its own. It puts what it saw into one text, a line for
  // each analysis and then the number of files, which is compared as a whole once the run is over.
  const test::FullFileSystemRun run = test::OnAFullFileSystem(disk, 4096, [&] {
    Options options = test::Classic();
    options.cacheFolder = (disk / "cache").string();
    std::string answer;
    for (int round = 0; round < 2; ++round) {
      const Result r = MakeEngine(options)->AnalyzeFile(path);
      answer += std::string(StatusName(r.status)) + " " + SourceName(r.source) + " " + r.cacheProblem + "\n";
    }
    // Counts everything that is not a folder, whatever its name, so a forgotten temporary would be
    // counted too. Empty subfolders are allowed to stay.
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(disk)) files += entry.is_directory() ? 0 : 1;
    return answer + std::to_string(files) + " files\n";
  });
  // Checked before the skip, so that a crash fails the test and is not passed over as a system
  // without small file systems.
  ASSERT_FALSE(run.crashed) << run.why;
  if (!run.ran) GTEST_SKIP() << "no small file system can be made here: " << run.why;
  const std::string line = "ok decoded the result could not be kept in the cache folder " + (disk / "cache").string() +
                           ": " + std::strerror(ENOSPC) + "\n";
  EXPECT_EQ(run.output, line + line + "0 files\n");
}

TEST(ResultStore, ReadAndWriteCanBeTurnedOffApart) {
  TempFolder folder;
  const std::string path = test::WritePiece(folder, test::PieceNamed("drums92"));
  const fs::path cache = folder.Path() / "cache";
  Options writeOnly = Cached(cache);
  writeOnly.readCache = false;
  Options readOnly = Cached(cache);
  readOnly.writeCache = false;
  // The order of these calls carries the test. Reading alone finds an empty folder and leaves it
  // empty; writing alone then stores a result, and stores it again without looking at it. Only
  // then can the reader find one, which also shows that the two switches are no part of the key.
  EXPECT_EQ(MakeEngine(readOnly)->AnalyzeFile(path).source, Source::kDecoded);
  EXPECT_TRUE(KeptFiles(cache, "r-").empty()) << "nothing written";
  EXPECT_EQ(MakeEngine(writeOnly)->AnalyzeFile(path).source, Source::kDecoded);
  EXPECT_EQ(MakeEngine(writeOnly)->AnalyzeFile(path).source, Source::kDecoded) << "never read";
  EXPECT_EQ(MakeEngine(readOnly)->AnalyzeFile(path).source, Source::kBeatCache);
}

TEST(ResultStore, ACancelledCallIsNotAnsweredFromTheCache) {
  TempFolder folder;
  const std::string path = test::WritePiece(folder, test::PieceNamed("drums92"));
  const Options options = Cached(folder.Path() / "cache");
  // One engine serves all the calls, since Cancel acts on the engine it is called on and a new one
  // would know nothing of it.
  const std::unique_ptr<Engine> engine = MakeEngine(options);
  ASSERT_EQ(engine->AnalyzeFile(path).status, Status::kOk);
  // Called while nothing runs, so it applies to the next call: that one is aborted although a kept
  // result could have answered it. It is used up by then, and the call after it is answered from
  // the cache.
  engine->Cancel();
  EXPECT_EQ(engine->AnalyzeFile(path).status, Status::kAborted);
  EXPECT_EQ(engine->AnalyzeFile(path).source, Source::kBeatCache);
}

// Two processes write one cache file 200 times each, with two different results, while this
// one reads it: every read finds one writer's whole result, never a torn or mixed file.
TEST(ResultStore, ConcurrentWritersNeverLeaveATornFile) {
  TempFolder folder;
  const std::string path = test::WritePiece(folder, test::PieceNamed("drums120"));
  const Result slow = MakeEngine()->AnalyzeFile(path);
  const Result fast = MakeEngine(test::WithFold(false))->AnalyzeFile(path);
  ASSERT_EQ(slow.status, Status::kOk);
  ASSERT_EQ(fast.status, Status::kOk);
  // Both writers use this one key, though the fast result was made with other options, so that
  // they compete for the same file. The store keeps the result it is handed under the key it is
  // handed.
  const StoreKey key = engine::ResultKey(EngineVersion(), test::Classic(), *engine::TakeMusicStamp(path));
  const ResultStore store(folder.File("cache"));
  const std::vector<uint8_t> slowBytes = engine::EncodeResult(slow);
  const std::vector<uint8_t> fastBytes = engine::EncodeResult(fast);

  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = ::fork();
    ASSERT_GE(writers[w], 0);
    if (writers[w] == 0) {
      // The child reports only through its exit status, since a failure recorded in its copy of
      // the test would not reach the parent. It leaves by _exit, which runs no destructors and
      // flushes no buffers: the temporary folder stays in place for the others and pending output
      // is not printed twice.
      int failures = 0;
      for (int i = 0; i < 200; ++i) failures += store.WriteResult(key, w == 0 ? slow : fast) ? 0 : 1;
      ::_exit(failures == 0 ? 0 : 1);
    }
  }
  int reads = 0, whole = 0, absent = 0;
  bool seenOne = false;
  // -1 marks a writer not yet collected. An exit status is 0 or more, and 128 stands for a writer
  // that did not exit normally.
  int exitStatus[2] = {-1, -1};
  const auto reap = [&](int w, int flags) {
    int status = 0;
    // The test for -1 comes first because a child can be collected only once. With WNOHANG,
    // waitpid gives 0 while the writer still runs, so the entry stays at -1.
    if (exitStatus[w] == -1 && ::waitpid(writers[w], &status, flags) == writers[w]) {
      exitStatus[w] = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
  };
  for (;;) {
    reap(0, WNOHANG);
    reap(1, WNOHANG);
    // Taken before the read, not after it. When it is true, the read that follows happens after
    // both writers have ended, so there is at least one read of the finished file even if the
    // writers were done before the loop began.
    const bool done = exitStatus[0] != -1 && exitStatus[1] != -1;
    const std::optional<Result> read = store.ReadResult(key);
    ++reads;
    if (read) {
      seenOne = true;
      const std::vector<uint8_t> bytes = engine::EncodeResult(*read);
      // Compared in stored form, where one differing byte is enough. A file with parts from both
      // writers, should it ever be accepted, equals neither.
      if (bytes != slowBytes && bytes != fastBytes) {
        ADD_FAILURE() << "read " << reads << " mixes the writers";
        break;
      }
      ++whole;
    } else {
      // No file is fine only until the first one has been seen. From then on a new file has to
      // replace the old in a single step; a writer that deleted or emptied it first would leave a
      // gap that shows here.
      if (seenOne) {
        ADD_FAILURE() << "read " << reads << " found no whole file after one was written";
        break;
      }
      ++absent;
    }
    if (done) break;
  }
  // Waits without WNOHANG for a writer still running after an early break, so that none is at work
  // when the folder is listed and removed. For one already collected this does nothing.
  reap(0, 0);
  reap(1, 0);
  EXPECT_EQ(exitStatus[0], 0) << "every write of the first writer succeeded";
  EXPECT_EQ(exitStatus[1], 0) << "every write of the second writer succeeded";
  EXPECT_GT(whole, 0);
  EXPECT_TRUE(store.ReadResult(key));
  // Nothing but the one file is left: no temporaries.
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder.Path() / "cache")) {
    // Folders are left out, so an emptied folder for temporaries does not count as something left
    // behind.
    if (!entry.is_directory()) names.push_back(fs::relative(entry.path(), folder.Path() / "cache").string());
  }
  ASSERT_EQ(names.size(), 1u) << names.front();
  // The path is checked as well as the number, so a lone temporary could not pass for the kept
  // file.
  EXPECT_EQ(names.front(), engine::StoreSubfolder(key) + "/" + engine::StoreFileName(key));
  std::printf("%d reads: %d whole results, %d before the first write\n", reads, whole, absent);
}

}  // namespace
}  // namespace pulsor
