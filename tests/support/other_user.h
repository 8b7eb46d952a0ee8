// Running test code or the tool as another user, so that file permissions apply (needs root).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kel::testing {

// The user and group the tests switch to: nobody, 65534.
inline constexpr int kNobody = 65534;

// True when the test runs as root and can therefore act as another user.
bool canSwitchUser();

// Makes the calling process user and group kNobody without supplementary groups; false when
// that fails. For a child process only: there is no way back.
bool becomeNobody();

// Runs work in a child process as kNobody; returns what work returned, or -1 when the child did
// not exit normally or could not switch user. Only for root.
int runAsNobody(const std::function<int()>& work);

// The command line that runs argv as kNobody without supplementary groups.
std::vector<std::string> commandAsNobody(const std::vector<std::string>& argv);

// Opens a folder and what is above it for everyone, so that another user can reach it.
void openForEveryone(const std::filesystem::path& path);

}  // namespace kel::testing
