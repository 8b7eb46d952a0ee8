// What every child process does first, whoever forked it.
#pragma once

#include <sys/types.h>

#include <initializer_list>

namespace kel::processes {

// Sets up a child just forked by `parent`: the child ends when `parent` does (at once if it has
// already), every signal the parent caught (the tool's temporary-file cleanup among them) is back
// to its default action and none is blocked, standard input, output and error are /dev/null, so
// a child stuck in a call holds none of the tool's output open, and the descriptors `kept` become
// 3, 4, ... in that order, with every other descriptor closed. Makes async-signal-safe calls
// only, so a fork of any process may call it. Ends the child (status 127) when a descriptor
// cannot be kept.
void setUpChild(pid_t parent, std::initializer_list<int> kept);

// The first descriptor setUpChild keeps.
inline constexpr int kFirstKeptDescriptor = 3;

}  // namespace kel::processes
