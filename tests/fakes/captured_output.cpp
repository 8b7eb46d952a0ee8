/*
 * Keeps written lines in memory under one mutex and records each flush as the count of standard
 * output lines so far, so readers, which get copies, can tell flushed lines from pending ones.
 */
#include "tests/fakes/captured_output.h"

namespace kel::testing {

void CapturedOutput::writeStdoutLine(std::string_view encodedRecord) {
  std::lock_guard lock(mutex_);
  stdout_.emplace_back(encodedRecord);
}

void CapturedOutput::flushStdout() {
  std::lock_guard lock(mutex_);
  // Three lines written give 3; another flush with nothing new adds 3 again.
  flushes_.push_back(stdout_.size());
}

void CapturedOutput::writeStderr(std::string_view text) {
  std::lock_guard lock(mutex_);
  stderr_.emplace_back(text);
}

std::vector<std::string> CapturedOutput::stdoutLines() const {
  std::lock_guard lock(mutex_);
  return stdout_;
}

std::vector<std::string> CapturedOutput::flushedLines() const {
  std::lock_guard lock(mutex_);
  // Lines are never removed, so the last flush point is the highest.
  const std::size_t flushed = flushes_.empty() ? 0 : flushes_.back();
  return {stdout_.begin(), stdout_.begin() + static_cast<std::ptrdiff_t>(flushed)};
}

std::vector<std::size_t> CapturedOutput::flushPoints() const {
  std::lock_guard lock(mutex_);
  return flushes_;
}

std::vector<std::string> CapturedOutput::stderrLines() const {
  std::lock_guard lock(mutex_);
  return stderr_;
}

}  // namespace kel::testing
