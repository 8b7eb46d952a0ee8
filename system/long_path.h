// Opening files by paths of any length. The kernel takes at most PATH_MAX bytes per call, so a
// longer path is opened one stretch of components at a time, each relative to the one before.
#pragma once

#include <string>
#include <string_view>

#include "system/unique_fd.h"

namespace kel::system {

// The directory at path (absolute, or relative to the working directory), opened for reading,
// or only as a location (O_PATH) when it may be searched but not read. Empty with errno set on
// failure.
UniqueFd openDirectory(std::string_view path);

// The directory that holds path's last component, and that component.
struct ParentDirectory {
  UniqueFd fd;  // empty with errno set when the directory cannot be opened
  std::string name;
};

// Opens the directory that holds path's last component; path must not end in "/".
ParentDirectory openParentDirectory(std::string_view path);

// Opens, and where missing creates (mode 0777 less the umask), each folder of path, an absolute
// path, from the root down. A folder another process makes meanwhile is taken as it is. Returns
// 0 or an errno value.
int createDirectories(std::string_view path);

}  // namespace kel::system
