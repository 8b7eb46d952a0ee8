/*
 * Extracts from the mount table the places where a file system that may stall is mounted, then
 * answers questions about names and paths from that list. reachesOnlyLocalFileSystems resolves a
 * path by hand, one component at a time, and checks each against the list before touching it. When
 * the table is unreadable or has an odd line, unknown_ makes each question answer as if a share
 * could be there.
 */
#include "folderlib/shares/mounted_shares.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace kel::folderlib::shares {

namespace {

// A mount table field with its octal escapes ("\040" for a blank) undone.
std::string unescapedField(std::string_view field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // The first digit stops at 3 so that the value fits a byte: \377 is 255. \040 gives 0 * 64 + 4
    // * 8 + 0 = 32, a blank. Anything else after a backslash is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

// The n-th (from 0) field of a line of blank-separated fields; empty when it has fewer.
std::string_view fieldOf(std::string_view line, int n) {
  std::size_t start = 0;
  for (int i = 0; i < n; ++i) {
    start = line.find(' ', start);
    if (start == std::string_view::npos) return {};
    ++start;
  }
  // For the last field find gives npos; npos - start is still larger than what is left, and substr
  // cuts it to the end of the line.
  return line.substr(start, line.find(' ', start) - start);
}

}  // namespace

ShareMounts ShareMounts::fromTable(std::string_view table) {
  ShareMounts mounts;
  while (!table.empty()) {
    const auto end = table.find('\n');
    const std::string_view line = table.substr(0, end);
    table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
    if (line.empty()) continue;
    // "<id> <parent> <major:minor> <root> <mount point> <options> [optional fields] - <type>
    // <source> <options>": the optional fields before " - " vary in number.
    const auto separator = line.find(" - ");
    const std::string_view point = fieldOf(line, 4);
    // One odd line could hide a share, so it spoils the whole result instead of being skipped.
    if (separator == std::string_view::npos || point.empty()) return unknown();
    const std::string_view type = fieldOf(line.substr(separator + 3), 0);
    if (isSettledFileSystemName(type)) continue;
    // Escapes are undone only after the line is split, as a real blank in the path would shift the
    // fields.
    std::string path = unescapedField(point);
    const auto slash = path.find_last_of('/');
    mounts.names_.push_back(
        slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1));
    mounts.points_.push_back(std::move(path));
  }
  return mounts;
}

ShareMounts ShareMounts::unknown() {
  ShareMounts mounts;
  mounts.unknown_ = true;
  return mounts;
}

bool ShareMounts::mayBeMountedOn(std::string_view name) const {
  return unknown_ || std::find(names_.begin(), names_.end(), name) != names_.end();
}

bool ShareMounts::mayBeMountedAt(std::string_view path) const {
  return unknown_ || std::find(points_.begin(), points_.end(), path) != points_.end();
}

bool ShareMounts::mayBeMountedOnNameStartingWith(std::string_view prefix) const {
  return unknown_ || std::any_of(names_.begin(), names_.end(), [prefix](const std::string& name) {
           return name.starts_with(prefix);
         });
}

bool reachesOnlyLocalFileSystems(const std::string& path, const ShareMounts& mounts) {
  // The loop below checks only paths with at least one component, so a share at the root must be
  // caught here.
  if (mounts.mayBeMountedAt("/")) return false;
  // The components still to resolve, the last first.
  std::vector<std::string> left;
  const auto push = [&left](std::string_view text) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= text.size();) {
      const auto slash = std::min(text.find('/', start), text.size());
      if (slash > start) parts.emplace_back(text.substr(start, slash - start));
      start = slash + 1;
    }
    // Parts go in reversed because left is used as a stack: "a/b" is stored as b, a, and a is
    // popped first. Empty parts from doubled slashes are dropped.
    left.insert(left.end(), parts.rbegin(), parts.rend());
  };
  std::string resolved;  // "" for the root
  push(path);
  if (!path.starts_with('/')) {
    char here[4096];
    if (::getcwd(here, sizeof here) == nullptr) return false;
    // Pushed after the path, the working folder lies on top of the stack and is resolved first.
    push(here);
  }
  int links = 0;
  while (!left.empty()) {
    const std::string part = std::move(left.back());
    left.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      // "/a/b" shrinks to "/a", "/a" to the empty root, and the root stays as it is.
      resolved.resize(resolved.empty() ? 0 : resolved.find_last_of('/'));
      continue;
    }
    const std::string next = resolved + "/" + part;
    // This must come before lstat, which could itself hang on a share's mount point.
    if (mounts.mayBeMountedAt(next)) return false;
    struct stat info {};
    // Nothing below a missing entry exists: the caller's own lookup fails as fast.
    if (::lstat(next.c_str(), &info) != 0) return true;
    if (!S_ISLNK(info.st_mode)) {
      resolved = next;
      continue;
    }
    if (++links > 40) return true;  // a loop of links, which the caller's lookup also refuses
    char target[4096];
    const ssize_t length = ::readlink(next.c_str(), target, sizeof target);
    // readlink cuts a long target without an error, so a full buffer may hold only part of it and
    // counts as not local.
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof target) return false;
    const std::string_view text(target, static_cast<std::size_t>(length));
    // A relative target continues from the link's own folder, which resolved still names; an
    // absolute one starts again at the root.
    if (text.starts_with('/')) resolved.clear();
    push(text);
  }
  return true;
}

ShareMounts shareMounts() {
  const auto table = shares::mountTableText();
  return table ? ShareMounts::fromTable(*table) : ShareMounts::unknown();
}

}  // namespace kel::folderlib::shares
