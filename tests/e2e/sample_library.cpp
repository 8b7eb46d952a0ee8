/*
 * Builds a temporary photo library from sample files, plus traps a listing must skip, and records
 * beside it the records the tool should print. The constructor creates the files first and then
 * fills expected_ with the paths it got back, so the two must be changed together. Command line
 * and environment are each put together in one place, and the runs, including the one as another
 * user, start from them. A free function reports the newest inode change among given files.
 */
#include "tests/e2e/sample_library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/e2e/json_line.h"

namespace kel::testing {

// Takes the maximum over all files and throws if one cannot be read; an empty list gives 0. Change
// time also moves when only a file's modification time or mode is set.
long long latestChangeMicros(const std::vector<std::filesystem::path>& files) {
  long long latest = 0;
  for (const auto& file : files) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + file.string());
    // Adding 999 before dividing rounds up: 1000 ns gives 1 microsecond, 1001 ns gives 2. The
    // result is thus never earlier than the real change.
    const long long micros =
        static_cast<long long>(info.st_ctim.tv_sec) * 1000000 + (info.st_ctim.tv_nsec + 999) / 1000;
    latest = std::max(latest, micros);
  }
  return latest;
}

std::filesystem::path SampleLibrary::addSample(const std::string& sample,
                                               const std::string& relativePath) {
  // An absolute relativePath would replace root_ here and land outside the library.
  const auto target = root_ / relativePath;
  std::filesystem::create_directories(target.parent_path());
  // Adding to a path already in use replaces its bytes instead of throwing.
  std::filesystem::copy_file(sampleFile(sample), target,
                             std::filesystem::copy_options::overwrite_existing);
  return target;
}

// temp_ has to stay declared before root_ and home_, since members are initialized in declaration
// order and both paths derive from it.
SampleLibrary::SampleLibrary() : root_(temp_.path() / "Pictures"), home_(temp_.path() / "home") {
  std::filesystem::create_directories(root_);
  std::filesystem::create_directories(home_);
  auto write = [&](const std::string& relativePath, const std::string& content) {
    const auto path = root_ / relativePath;
    std::filesystem::create_directories(path.parent_path());
    // The unnamed stream closes at the end of this statement, so the content is written out before
    // the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  };

  // At the root: a name that is not UTF-8, a lone video, a photo without any date.
  const auto latin1 = addSample("Sigma.jpg", "caf\xe9.jpg");
  const auto clip = addSample("mp42-hvc1.mp4", "clip.mp4");
  const auto undated = addSample("no-exif.jpg", "undated.jpg");
  // Has to follow the copy, which gives the new file its own time; the expected "created" is this
  // value to the millisecond.
  setModificationTime(undated, 1330837567890);  // 2012-03-04T05:06:07.890Z
  // A live photo with its sidecar, two folders down.
  const auto heic = addSample("IMG_5195.HEIC", "2024/03/IMG_5195.HEIC");
  const auto mov = addSample("quicktime-jpeg.mov", "2024/03/IMG_5195.MOV");
  const auto xmp = write("2024/03/IMG_5195.xmp", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
  // RAW and JPEG of one shot, with a sidecar named after the RAW file.
  const auto raw = addSample("CanonRaw.cr2", "raw/IMG_2000.CR2");
  const auto jpeg = addSample("Canon1DmkIII.jpg", "raw/IMG_2000.JPG");
  const auto rawXmp = write("raw/IMG_2000.CR2.xmp", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");

  // Never part of the library.
  addSample("Apple.jpg", ".hidden.jpg");
  addSample("Apple.jpg", ".thumbnails/normal/t.jpg");
  addSample("Apple.jpg", "@eaDir/IMG_5195.HEIC/SYNOPHOTO_THUMB_XL.jpg");
  addSample("Apple.jpg", "#recycle/old.jpg");
  addSample("Apple.jpg", "2024/.Trash-1000/files/gone.jpg");
  write("notes.txt", "not a photo");
  write("orphan.xmp", "<x/>");
  // Both links lead back to the root, the second because ".." is resolved from 2024, so a walk
  // that follows links without noticing repeats would not end.
  std::filesystem::create_directory_symlink(".", root_ / "loop");
  std::filesystem::create_directory_symlink("..", root_ / "2024/up");
  // Opening a FIFO for reading normally blocks until a writer comes, so the .jpg name alone must
  // not get it opened.
  if (::mkfifo((root_ / "fifo.jpg").c_str(), 0644) != 0) throw std::runtime_error("mkfifo");

  // Files of a folder come before its subfolders. Records of one asset share assetId and the whole
  // assetFiles list, and differ in the number ending the id. The name that is not UTF-8 is
  // expected in a valid UTF-8 form, while its path keeps the raw byte.
  expected_ = {
      {"caf\xF4\x8F\xBB\xA9/0",
       "caf\xF4\x8F\xBB\xA9",
       "photo",
       "caf\xF4\x8F\xBB\xA9.jpg",
       "2003-11-27T10:31:34.000Z",
       latin1,
       {latin1}},
      {"clip/0", "clip", "video", "clip.mp4", "2023-09-22T16:35:02.000Z", clip, {clip}},
      {"undated/0",
       "undated",
       "photo",
       "undated.jpg",
       "2012-03-04T05:06:07.890Z",
       undated,
       {undated}},
      {"2024/03/IMG_5195/0",
       "2024/03/IMG_5195",
       "photo",
       "IMG_5195.HEIC",
       "2021-04-11T20:47:53.054Z",
       heic,
       {heic, mov, xmp}},
      {"2024/03/IMG_5195/1",
       "2024/03/IMG_5195",
       "pairedVideo",
       "IMG_5195.MOV",
       "2021-04-11T20:47:53.054Z",
       mov,
       {heic, mov, xmp}},
      {"raw/IMG_2000/0",
       "raw/IMG_2000",
       "photo",
       "IMG_2000.CR2",
       "2005-08-03T18:59:18.000Z",
       raw,
       {raw, jpeg, rawXmp}},
      {"raw/IMG_2000/1",
       "raw/IMG_2000",
       "photo",
       "IMG_2000.JPG",
       "2005-08-03T18:59:18.000Z",
       jpeg,
       {raw, jpeg, rawXmp}},
  };
}

std::vector<std::string> SampleLibrary::commandLine(
    const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv = {kelBinary().string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

ProcessOptions SampleLibrary::processOptions() const {
  ProcessOptions options;
  options.environment = toolEnvironment(root_, home_);
  return options;
}

ProcessResult SampleLibrary::run(const std::vector<std::string>& arguments) const {
  return runProcess(commandLine(arguments), processOptions());
}

std::map<std::string, std::string> SampleLibrary::createdById(const std::string& idPrefix,
                                                              const char* zone) const {
  auto options = processOptions();
  // Changes only this call's copy of the options; a null zone leaves the environment as it is.
  if (zone) (*options.environment)["TZ"] = zone;
  const auto result = runProcess(commandLine({"list"}), options);
  // Standard error counts even with status 0, as list can succeed and still report folders or
  // dates it could not read.
  if (result.exitStatus != 0 || !result.err.empty()) {
    throw std::runtime_error("list ended with " + std::to_string(result.exitStatus) + ": " +
                             result.err);
  }
  std::map<std::string, std::string> dates;
  for (const auto& line : linesOf(result.out)) {
    const auto record = parseJsonObject(line);
    if (!record) throw std::runtime_error("not a JSON object: " + line);
    const auto& id = record->at("id");
    // An empty prefix takes every record; "2024/" takes the photo and its paired video.
    if (id.starts_with(idPrefix)) dates[id] = record->count("created") ? record->at("created") : "";
  }
  return dates;
}

// The caller first has to open the library and home folders to that user. The run starts in "/",
// which does not depend on access to the test's own working directory.
ProcessResult SampleLibrary::runAsNobody(const std::vector<std::string>& arguments) const {
  const auto argv = commandAsNobody(commandLine(arguments));
  ProcessOptions options;
  options.environment = toolEnvironment(root_, home_);
  options.workingDirectory = "/";
  return runProcess(argv, options);
}

}  // namespace kel::testing
