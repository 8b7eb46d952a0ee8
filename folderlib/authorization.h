// Access to the library, judged from the state of its root folder.
#pragma once

#include <filesystem>

#include "photos/photo_library.h"

namespace kel::folderlib {

// 0 when the root does not exist, 1 when it is not a directory (after following links), 2 when
// this process cannot list and search it, 3 otherwise. Reads only; changes nothing.
photos::AuthorizationStatus authorizationStatusOf(const std::filesystem::path& root);

// Creates the root with its missing parents when it does not exist, then answers as above.
photos::AuthorizationStatus requestAccessTo(const std::filesystem::path& root);

}  // namespace kel::folderlib
