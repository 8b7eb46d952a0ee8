// Access to the library, judged from the state of its root folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

#include "photos/photo_library.h"

namespace kel::folderlib {

// 0 when the root does not exist, 1 when it is not a directory (after following links), 2 when
// this process cannot list and search it, 3 otherwise. Reads only; changes nothing.
photos::AuthorizationStatus authorizationStatusOf(const std::filesystem::path& root);

// Creates the root with its missing parents when it does not exist, then answers as above.
photos::AuthorizationStatus requestAccessTo(const std::filesystem::path& root);

// The two above, for a tool that must not hang: while a share is mounted (the root may be on one
// that stopped answering), the root is looked at in a child process for at most `shareStall`.
photos::AuthorizationStatus authorizationStatusOf(const std::filesystem::path& root,
                                                  std::chrono::milliseconds shareStall);
photos::AuthorizationStatus requestAccessTo(const std::filesystem::path& root,
                                            std::chrono::milliseconds shareStall);

// What `judge` answers in a child process. A root that gives no answer within `limit` counts as
// authorized: reading it is then the walk's to try, which gives the folder up within its own
// limit and says so, as for any folder on a share that stopped answering. When no child can be
// run, `judge` answers here.
photos::AuthorizationStatus judgedWithin(const std::function<photos::AuthorizationStatus()>& judge,
                                         std::chrono::milliseconds limit);

}  // namespace kel::folderlib
