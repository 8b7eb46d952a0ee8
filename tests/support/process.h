// Runs a program as a caller would and captures its two output channels and exit status.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Most callers run the tool on a scratch folder.
#include "tests/support/temp_dir.h"

namespace kel::testing {

struct ProcessResult {
  int exitStatus = -1;  // -1 when the process did not exit normally
  int signal = 0;       // the signal that ended it, if one did
  std::string out;
  std::string err;
};

struct ProcessOptions {
  // The whole environment of the child; nullopt inherits the test's environment.
  std::optional<std::map<std::string, std::string>> environment;
  std::optional<std::filesystem::path> workingDirectory;
  std::string standardInput;
  // Standard descriptors (0, 1, 2) the program starts with closed.
  std::vector<int> closedDescriptors;
  // Standard error starts as a full pipe: the program's first write to it blocks until the test
  // reads (wait) or closes (closeStandardError) the other end. The filler ends up in `err`.
  bool stalledStandardError = false;
};

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A program started without waiting for it, so that a test can read part of its output and
// then stop it. Its standard input is empty. A process still running at destruction is killed.
class StartedProcess {
 public:
  StartedProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});
  ~StartedProcess();
  StartedProcess(const StartedProcess&) = delete;
  StartedProcess& operator=(const StartedProcess&) = delete;

  // The next line of standard output without its line feed; nullopt at the end of the output.
  std::optional<std::string> readLine();
  void kill(int signal);
  int pid() const { return pid_; }
  // Closes the test's end of standard error, so the program's next write there fails (SIGPIPE).
  void closeStandardError();
  // Waits for the end; `out` holds what readLine has not taken.
  ProcessResult wait();

 private:
  int pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string pending_;
};

// The kel-photos binary under test (KEL_BINARY, set by ctest).
std::filesystem::path kelBinary();

// The repository's source folder (KEL_SOURCE_DIR, set by ctest).
std::filesystem::path sourceDir();

// The real camera files the tests use, kept in the repository (tests/samples).
std::filesystem::path samplesDir();

// One of them by name; throws when it is missing, so that a test never passes on no file.
std::filesystem::path sampleFile(const std::string& name);

// A minimal environment for the tool: PATH, HOME, TZ and the given pictures folder.
std::map<std::string, std::string> toolEnvironment(const std::filesystem::path& picturesDir,
                                                   const std::filesystem::path& home);

}  // namespace kel::testing
