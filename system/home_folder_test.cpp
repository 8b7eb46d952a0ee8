/*
 * Feeds values of HOME to the overload that takes them as an argument, so the process environment
 * stays untouched.
 */
#include "system/home_folder.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>

namespace kel::system {
namespace {

TEST(HomeFolder, OnlyAnAbsoluteHomeIsTakenElseTheUserDatabaseEntry) {
  // The expected fallback is looked up at run time, which lets the test run under any user, even
  // one without an absolute home folder.
  const passwd* user = ::getpwuid(::getuid());
  const std::filesystem::path fromDatabase =
      user != nullptr && user->pw_dir != nullptr && user->pw_dir[0] == '/' ? user->pw_dir : "";

  // "~" counts as relative, since only a shell expands it.
  const struct {
    std::optional<std::string_view> home;
    std::filesystem::path expected;
  } cases[] = {
      {"/home/ada", "/home/ada"},
      {"/", "/"},
      {std::nullopt, fromDatabase},
      {"", fromDatabase},
      // Relative values would put files below the working directory.
      {"home/ada", fromDatabase},
      {".", fromDatabase},
      {"~", fromDatabase},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(homeFolder(c.home), c.expected) << (c.home ? std::string(*c.home) : "unset");
  }
}

}  // namespace
}  // namespace kel::system
