/*
 * Classifies a file from the bytes of its name alone: a format lookup gives the kind, the last dot
 * bounds the stem, and an exact match picks out the reserved folders.
 */
#include "folderlib/files/file_kind.h"

#include <algorithm>
#include <iterator>

namespace kel::folderlib::files {

namespace {

constexpr std::string_view kSystemFolders[] = {"@eaDir", "#recycle", "#snapshot", "lost+found"};

template <std::size_t N>
bool contains(const std::string_view (&list)[N], std::string_view value) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

}  // namespace

parsers::FileKind fileKindOf(std::string_view name) {
  const parsers::MediaFormat* format = parsers::mediaFormatOf(name);
  return format ? format->kind : parsers::FileKind::other;
}

std::string_view stemOf(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

bool isExcludedName(std::string_view name) {
  // The empty test comes first because front() needs at least one character.
  return name.empty() || name.front() == '.' || contains(kSystemFolders, name);
}

}  // namespace kel::folderlib::files
