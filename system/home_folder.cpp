/*
 * Picks the home folder from HOME or, failing that, from the user database. The overload without
 * arguments only reads the environment and leaves the decision to the other one.
 */
#include "system/home_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace kel::system {

namespace {

std::filesystem::path homeOfProcessUser() {
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // Holds the strings that entry points to. sysconf may give -1 for no fixed limit, hence the
  // fallback size.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry yields 0 with found left null, so both are checked.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return {};
}

}  // namespace

std::filesystem::path homeFolder() {
  const char* home = std::getenv("HOME");
  // A string_view must not be built from a null pointer, so an unset HOME becomes nullopt.
  return homeFolder(home == nullptr ? std::nullopt : std::optional<std::string_view>(home));
}

std::filesystem::path homeFolder(std::optional<std::string_view> homeVariable) {
  if (homeVariable && homeVariable->starts_with('/')) return std::filesystem::path(*homeVariable);
  return homeOfProcessUser();
}

}  // namespace kel::system
