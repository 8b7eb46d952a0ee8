// A library on a share that stops answering a folder's status, a folder's listing, a file's
// status, opening or read, or its file system's status: list ends with the assets it could reach
// and names each folder it gave up; export fails and keeps the earlier copy; once the share answers
// again, both do the whole job.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/json_line.h"
#include "tests/e2e/stalling_mount.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace kel::testing {
namespace {

using namespace std::chrono_literals;

// A run that takes this long is taken for hung; with the limits below, runs take seconds.
constexpr auto kHungAfter = 60s;

// Pictures/ holds a local photo, the share at cloud/ and a link into a second share, mounted
// outside the library. On the share: photos at its top (one whose reads stall), album/ with a
// photo and `frozen/`, whose status never comes, `slow/`, whose listing never comes, and
// `trip/`, which answers. The link leads to a folder of the second share whose status never
// comes. Everything stalls while the flag file exists. (A FUSE daemon may serialize the calls
// within one folder, so each stall sits where nothing else of the walk needs its folder.)
struct ShareFixture {
  TempDir temp;
  std::filesystem::path pictures = temp.path() / "Pictures";
  std::filesystem::path home = temp.path() / "home";
  std::filesystem::path source = temp.path() / "remote";
  std::filesystem::path otherSource = temp.path() / "other-remote";
  std::filesystem::path flag = temp.path() / "share-is-down";
  std::unique_ptr<StallingMount> mount;
  std::unique_ptr<StallingMount> otherMount;

  // `moreStalls`: more of the daemon's stall options for the share at cloud/.
  bool build(std::string& why, const std::vector<std::string>& moreStalls = {}) {
    for (const auto& folder :
         {pictures / "cloud", home, source / "album" / "frozen", source / "slow", source / "trip",
          otherSource / "frozen", temp.path() / "other"}) {
      std::filesystem::create_directories(folder);
    }
    auto copy = [](const std::string& sample, const std::filesystem::path& to) {
      std::filesystem::copy_file(samplesDir() / sample, to);
    };
    copy("Apple.jpg", pictures / "local.jpg");
    copy("Apple.jpg", source / "top.jpg");
    copy("photo.png", source / "stalled.png");
    copy("Apple.jpg", source / "album" / "kept.jpg");
    copy("Apple.jpg", source / "album" / "frozen" / "in-frozen.jpg");
    copy("photo.png", source / "slow" / "in-slow.png");
    copy("Apple.jpg", source / "trip" / "beach.jpg");
    copy("Apple.jpg", otherSource / "frozen" / "linked.jpg");
    std::filesystem::create_directory_symlink(temp.path() / "other" / "frozen",
                                              pictures / "shortcut");
    std::ofstream(flag) << "down\n";
    const std::vector<std::string> stalls = {"--getattr", "frozen",  "--readdir",
                                             "slow",      "--while", flag.string()};
    auto cloudStalls = stalls;
    cloudStalls.insert(cloudStalls.end(), moreStalls.begin(), moreStalls.end());
    mount = StallingMount::start(source, pictures / "cloud", temp.path() / "opened.log",
                                 {"stalled.png"}, why, cloudStalls);
    if (!mount) return false;
    otherMount = StallingMount::start(otherSource, temp.path() / "other",
                                      temp.path() / "other-opened.log", {}, why, stalls);
    return otherMount != nullptr;
  }

  void recover() { std::filesystem::remove(flag); }

  struct Run {
    ProcessResult result;
    bool hung = false;
  };

  Run run(const std::vector<std::string>& arguments) {
    Run run;
    Watchdog watchdog(kHungAfter, [this] {
      mount->abort();
      if (otherMount) otherMount->abort();
    });
    ProcessOptions options;
    options.environment = toolEnvironment(pictures, home);
    (*options.environment)["KEL_PHOTOS_FOLDER_TIMEOUT"] = "1";
    (*options.environment)["KEL_PHOTOS_EXPORT_TIMEOUT"] = "1";
    std::vector<std::string> argv = {kelBinary().string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    run.result = runProcess(argv, options);
    run.hung = watchdog.dismiss();
    return run;
  }
};

std::set<std::string> listedNames(const ProcessResult& result) {
  std::set<std::string> names;
  for (const auto& line : linesOf(result.out)) {
    const auto record = parseJsonObject(line);
    EXPECT_TRUE(record) << line;
    if (record) names.insert(record->at("filename"));
  }
  return names;
}

// A share whose file system status never comes lists as one whose status answers: whether a
// file system is local is told from the mount table.
TEST(ShareStallE2e, ListGivesUpStalledFoldersAndListsTheRest) {
  for (const std::vector<std::string>& moreStalls :
       {std::vector<std::string>{}, std::vector<std::string>{"--statfs"}}) {
    SCOPED_TRACE(::testing::PrintToString(moreStalls));
    ShareFixture share;
    std::string why;
    if (!share.build(why, moreStalls)) GTEST_SKIP() << "cannot mount FUSE here: " << why;

    const auto stalled = share.run({"list"});
    EXPECT_FALSE(stalled.hung) << "list did not end until the share was killed";
    EXPECT_EQ(stalled.result.exitStatus, 0) << stalled.result.err;
    EXPECT_EQ(
        listedNames(stalled.result),
        (std::set<std::string>{"local.jpg", "top.jpg", "stalled.png", "kept.jpg", "beach.jpg"}));
    // In the walk's order: the link is looked at while its folder is listed.
    EXPECT_EQ(
        linesOf(stalled.result.err),
        (std::vector<std::string>{"Cannot read folder shortcut: Connection timed out",
                                  "Cannot read folder cloud/album/frozen: Connection timed out",
                                  "Cannot read folder cloud/slow: Connection timed out"}));

    share.recover();
    const auto recovered = share.run({"list"});
    EXPECT_FALSE(recovered.hung);
    EXPECT_EQ(recovered.result.exitStatus, 0);
    EXPECT_EQ(recovered.result.err, "");
    EXPECT_EQ(listedNames(recovered.result),
              (std::set<std::string>{"local.jpg", "top.jpg", "stalled.png", "kept.jpg",
                                     "in-frozen.jpg", "in-slow.png", "beach.jpg", "linked.jpg"}));
  }
}

// Wherever the share stops answering on the way to the file's bytes (finding the asset, opening
// the file, reading it), export fails as a stalled transfer and keeps the earlier copy; once the
// share answers, it copies the file. A share whose file system status stalls is not in the way.
TEST(ShareStallE2e, ExportFailsWhereverTheShareStallsAndKeepsTheEarlierCopy) {
  const struct {
    const char* stalls;  // where the share stops answering
    std::string id;
    std::vector<std::string> moreStalls;
    std::string file;    // the copy's name
    std::string sample;  // the file's bytes
    bool fails;
  } cases[] = {
      {"the file's reads", "cloud/stalled/0", {}, "stalled.png", "photo.png", true},
      {"a folder's status",
       "cloud/album/frozen/in-frozen/0",
       {},
       "in-frozen.jpg",
       "Apple.jpg",
       true},
      {"a folder's listing", "cloud/slow/in-slow/0", {}, "in-slow.png", "photo.png", true},
      {"the file's status",
       "cloud/trip/beach/0",
       {"--getattr", "beach.jpg"},
       "beach.jpg",
       "Apple.jpg",
       true},
      {"the file's opening", "cloud/top/0", {"--open", "top.jpg"}, "top.jpg", "Apple.jpg", true},
      {"the file system's status", "cloud/top/0", {"--statfs"}, "top.jpg", "Apple.jpg", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stalls);
    ShareFixture share;
    std::string why;
    if (!share.build(why, c.moreStalls)) GTEST_SKIP() << "cannot mount FUSE here: " << why;
    const auto out = share.temp.path() / "out";
    std::filesystem::create_directories(out);
    std::ofstream(out / c.file) << "the copy from last week";

    const auto stalled = share.run({"export", c.id, out.string()});
    EXPECT_FALSE(stalled.hung) << "export did not end until the share was killed";
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
      left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{c.file});
    if (c.fails) {
      EXPECT_EQ(stalled.result.exitStatus, 1);
      EXPECT_EQ(stalled.result.out, "");
      EXPECT_EQ(linesOf(stalled.result.err),
                std::vector<std::string>{"Export failed for " + c.id +
                                         " [NSPOSIXErrorDomain:110]: Connection timed out"});
      EXPECT_EQ(readFileBytes(out / c.file), "the copy from last week");
    } else {
      EXPECT_EQ(stalled.result.exitStatus, 0) << stalled.result.err;
      EXPECT_EQ(readFileBytes(out / c.file), readFileBytes(samplesDir() / c.sample));
    }

    share.recover();
    const auto recovered = share.run({"export", c.id, out.string()});
    EXPECT_FALSE(recovered.hung);
    EXPECT_EQ(recovered.result.exitStatus, 0) << recovered.result.err;
    EXPECT_EQ(readFileBytes(out / c.file), readFileBytes(samplesDir() / c.sample));
  }
}

// The library root is itself a share, whose status stops coming. No command hangs: the root
// counts as authorized, since the share may answer again, and is then given up as any folder
// that stopped answering; once the share answers, every command does its whole job.
TEST(ShareStallE2e, LibraryRootOnAShareThatStopsAnsweringHangsNoCommand) {
  TempDir temp;
  const auto pictures = temp.path() / "Pictures";
  const auto home = temp.path() / "home";
  const auto source = temp.path() / "remote";
  const auto out = temp.path() / "out";
  const auto flag = temp.path() / "share-is-down";
  for (const auto& folder : {pictures, home, source, out})
    std::filesystem::create_directories(folder);
  std::filesystem::copy_file(samplesDir() / "Apple.jpg", source / "top.jpg");
  std::ofstream(out / "top.jpg") << "the copy from last week";
  std::string why;
  // "" is the name of the share's root; it stalls only once the flag exists, after the mount.
  const auto mount = StallingMount::start(source, pictures, temp.path() / "opened.log", {}, why,
                                          {"--getattr", "", "--while", flag.string()});
  if (!mount) GTEST_SKIP() << "cannot mount FUSE here: " << why;
  std::ofstream(flag) << "down\n";

  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;
  } stalledCases[] = {
      {{"auth"}, 0, "{\"status\":\"authorized\"}\n", ""},
      {{"list"}, 0, "", "Cannot read folder .: Connection timed out\n"},
      {{"export", "top/0", out.string()},
       1,
       "",
       "Export failed for top/0 [NSPOSIXErrorDomain:110]: Connection timed out\n"},
  };
  ProcessOptions options;
  options.environment = toolEnvironment(pictures, home);
  (*options.environment)["KEL_PHOTOS_FOLDER_TIMEOUT"] = "1";
  (*options.environment)["KEL_PHOTOS_EXPORT_TIMEOUT"] = "1";
  auto run = [&](const std::vector<std::string>& arguments, bool& hung) {
    Watchdog watchdog(kHungAfter, [&] { mount->abort(); });
    std::vector<std::string> argv = {kelBinary().string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto result = runProcess(argv, options);
    hung = watchdog.dismiss();
    return result;
  };
  for (const auto& c : stalledCases) {
    SCOPED_TRACE(c.arguments.front());
    bool hung = false;
    const auto result = run(c.arguments, hung);
    EXPECT_FALSE(hung) << "the command did not end until the share was killed";
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
  EXPECT_EQ(readFileBytes(out / "top.jpg"), "the copy from last week");

  std::filesystem::remove(flag);
  bool hung = false;
  const auto authorized = run({"auth"}, hung);
  EXPECT_EQ(authorized.out, "{\"status\":\"authorized\"}\n");
  const auto listed = run({"list"}, hung);
  EXPECT_EQ(listed.exitStatus, 0);
  EXPECT_EQ(listed.err, "");
  EXPECT_EQ(listedNames(listed), std::set<std::string>{"top.jpg"});
  const auto exported = run({"export", "top/0", out.string()}, hung);
  EXPECT_EQ(exported.exitStatus, 0) << exported.err;
  EXPECT_TRUE(readFileBytes(out / "top.jpg") == readFileBytes(samplesDir() / "Apple.jpg"));
  EXPECT_FALSE(hung);
}

// Files on a share go to the reader program unread; it answers with the same readers as the
// listing process uses on a local disk, so each file gets the date it gets there.
TEST(ShareStallE2e, FilesOnAShareGetTheDatesTheyGetOnALocalDisk) {
  TempDir temp;
  const auto pictures = temp.path() / "Pictures";
  const auto home = temp.path() / "home";
  const auto source = temp.path() / "remote";
  for (const auto& folder : {pictures / "local", pictures / "cloud", home, source}) {
    std::filesystem::create_directories(folder);
  }
  std::size_t copied = 0;
  // Copied in name order: an asset of two samples (CanonRaw.cr2 and .cr3) is dated by its first
  // file, the first born on the local disk, the first by name on a share that records no birth
  // times.
  std::vector<std::filesystem::path> samples;
  for (const auto& sample : std::filesystem::directory_iterator(samplesDir())) {
    samples.push_back(sample.path());
  }
  std::sort(samples.begin(), samples.end());
  for (const auto& sample : samples) {
    const auto name = sample.filename();
    if (name == "README.md" || name.extension() == ".jsonl") continue;
    // Only exiv2 reads these, and it fails on files of this mount (direct I/O, no page cache).
    if (name.extension() == ".rw2" || name.extension() == ".crw") continue;
    std::filesystem::copy_file(sample, pictures / "local" / name);
    std::filesystem::copy_file(sample, source / name);
    // A file without a date of its own takes its modification time: the same on both sides.
    std::filesystem::last_write_time(source / name,
                                     std::filesystem::last_write_time(pictures / "local" / name));
    ++copied;
  }
  std::string why;
  const auto mount =
      StallingMount::start(source, pictures / "cloud", temp.path() / "opened.log", {}, why);
  if (!mount) GTEST_SKIP() << "cannot mount FUSE here: " << why;

  ProcessOptions options;
  options.environment = toolEnvironment(pictures, home);
  Watchdog watchdog(kHungAfter, [&] { mount->abort(); });
  std::map<std::string, std::string> local, shared;
  for (const auto& line : linesOf(runProcess({kelBinary().string(), "list"}, options).out)) {
    const auto record = parseJsonObject(line);
    ASSERT_TRUE(record) << line;
    const auto& id = record->at("id");
    (id.starts_with("local/") ? local : shared)[record->at("filename")] = record->at("created");
  }
  EXPECT_FALSE(watchdog.dismiss());
  EXPECT_GE(local.size() + 10, copied) << "most samples are photos or videos";
  EXPECT_EQ(shared, local);
}

}  // namespace
}  // namespace kel::testing
