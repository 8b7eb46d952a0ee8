// The photo library on Linux: the user's pictures folder, read directly.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "photos/photo_library.h"

namespace kel::folderlib {

// Receives human-readable lines (such as an unreadable folder) for standard error.
using DiagnosticSink = std::function<void(std::string_view line)>;

// The library at the user's pictures folder, found from the environment.
std::unique_ptr<photos::PhotoLibrary> openUserLibrary(DiagnosticSink diagnostics);

}  // namespace kel::folderlib
