#include "processes/thread_count.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string_view>

#include "system/file_io.h"
#include "system/unique_fd.h"

namespace kel::processes {
namespace {

// The thread sanitizer starts a thread of its own with the first thread of the program and keeps
// it to the end; it holds none of the program's locks.
#if defined(__SANITIZE_THREAD__)
constexpr int kSanitizerThreads = 1;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr int kSanitizerThreads = 1;
#else
constexpr int kSanitizerThreads = 0;
#endif
#else
constexpr int kSanitizerThreads = 0;
#endif

}  // namespace

int threadCount() {
  // "Threads:" in /proc/self/status; read with plain calls, as a caller may be about to fork.
  const system::UniqueFd status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  if (!status) return 0;
  char buffer[4096];
  const ssize_t have = system::readFull(status.get(), buffer, sizeof buffer);
  if (have <= 0) return 0;
  const std::string_view text(buffer, static_cast<std::size_t>(have));
  constexpr std::string_view kField = "\nThreads:";
  const auto at = text.find(kField);
  if (at == std::string_view::npos) return 0;
  std::size_t start = at + kField.size();
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  int count = 0;
  const auto [end, error] = std::from_chars(text.data() + start, text.data() + text.size(), count);
  if (error != std::errc{}) return 0;
  return count;
}

bool singleThreaded() {
  const int count = threadCount();
  return count >= 1 && count <= 1 + kSanitizerThreads;
}

}  // namespace kel::processes
