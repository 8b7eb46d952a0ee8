// A photo library folder built from real camera files, and the tool run on it.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/other_user.h"
#include "tests/support/process.h"

namespace kel::testing {

// One line that list must print for the library, and the file behind it.
struct ExpectedRecord {
  std::string id;
  std::string assetId;
  std::string type;
  std::string filename;
  std::string created;
  std::filesystem::path file;
  std::vector<std::filesystem::path> assetFiles;  // every file of the asset, sidecars included
};

class SampleLibrary {
 public:
  // Builds the library below a new temporary folder.
  SampleLibrary();

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path scratch() const { return temp_.path(); }
  // The records list prints, in its order.
  const std::vector<ExpectedRecord>& expected() const { return expected_; }

  ProcessResult run(const std::vector<std::string>& arguments) const;
  // What run uses, for tests that start the tool in other ways: the binary with the arguments,
  // and the tool's environment.
  std::vector<std::string> commandLine(const std::vector<std::string>& arguments) const;
  ProcessOptions processOptions() const;
  // Runs the tool as kNobody (needs root).
  ProcessResult runAsNobody(const std::vector<std::string>& arguments) const;

  // "created" of every record `list` prints whose id starts with `idPrefix`, by id ("" for a
  // record without one); under the time zone `zone` when given, else the tests' UTC. Throws when
  // list fails, says anything on standard error or prints a line that is no JSON object.
  std::map<std::string, std::string> createdById(const std::string& idPrefix,
                                                 const char* zone = nullptr) const;

  // Copies a sample file into the library; returns the new file's path.
  std::filesystem::path addSample(const std::string& sample, const std::string& relativePath);

 private:
  TempDir temp_;
  std::filesystem::path root_;
  std::filesystem::path home_;
  std::vector<ExpectedRecord> expected_;
};

// The latest inode change time of the files, in microseconds since the epoch, rounded up.
long long latestChangeMicros(const std::vector<std::filesystem::path>& files);

}  // namespace kel::testing
