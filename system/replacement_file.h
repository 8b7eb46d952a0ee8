// A new file that takes its name in a folder only once it is complete, replacing what was there
// in one step, so that the name never shows part of it and a failure keeps the earlier file.
#pragma once

#include <sys/types.h>

#include <string>

#include "system/unique_fd.h"

namespace kel::system {

// How the file exists before it is named: unnamed (O_TMPFILE) where the file system offers it,
// else under a short hidden temporary name; tests use `named` to reach the second way anywhere.
enum class TemporaryKind { unnamedWhereSupported, named };

class ReplacementFile {
 public:
  // An empty file for writing in the folder `directory`, with permission bits `mode` less the
  // umask. A named temporary is removed again when the process is ended by SIGINT, SIGTERM,
  // SIGHUP or SIGPIPE, and left temporaries of ended processes in the folder are removed first.
  // Returns 0 or an errno value.
  int create(int directory, mode_t mode, TemporaryKind kind = TemporaryKind::unnamedWhereSupported);

  // The file to write to; valid after a successful create.
  int fd() const { return file_.get(); }

  // Flushes the file to disk and gives it `name` in the folder, replacing any file there, then
  // makes the new name durable. Returns 0 or an errno value; on failure the folder keeps what it
  // had under `name`.
  int commit(const std::string& name);

  // Discards a file that was not committed.
  ~ReplacementFile();

 private:
  int linkUnnamed(const char* name) const;

  int directory_ = -1;
  UniqueFd file_;
  std::string temporaryName_;  // the hidden name while one is in use
  bool signalCleanup_ = false;
};

// The prefix and suffix of the hidden names that ReplacementFile uses.
inline constexpr const char* kTemporaryPrefix = ".kel-photos-";
inline constexpr const char* kTemporarySuffix = ".part";

// Removes from the folder the hidden temporaries whose writer has ended (none holds its lock).
void removeStaleTemporaries(int directory);

}  // namespace kel::system
