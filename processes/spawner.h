// The one place where this tool starts child processes. A spawner is a process of its own that
// has one thread and forks each child on request: a fork of this process, made while it has one
// thread, or a program run with posix_spawn, which forks nothing of the caller, so other threads
// may run. It also kills and reaps its children, so a child's pid is never reused while its
// owner may still name it, and no one waits for a child stuck in a call the kernel cannot
// interrupt (a share that stopped answering): when the spawner ends, such children are left to
// init.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "system/unique_fd.h"

namespace kel::processes {

// What a child runs: serves the requests arriving on `socket` (its descriptor 3) until it
// returns; the child then ends. Every child is set up by setUpChild first.
using ChildLoop = std::function<void(int socket)>;

// A child: its end of a socket pair, and its pid for the spawner to kill it by.
struct Child {
  system::UniqueFd socket;
  pid_t pid = -1;
  explicit operator bool() const { return static_cast<bool>(socket); }
};

// Why a spawner gave no child.
enum class SpawnFailure {
  none,
  threaded,      // this process had another thread, so no spawner was forked
  cannotRun,     // no spawner could be made (error() says why)
  noAnswer,      // the spawner did not answer within the limit, and was given up
  spawnerEnded,  // the spawner ended without answering
  noChild,       // the spawner could not fork a child (error() says why)
};

class Spawner {
 public:
  // Forks the spawner from this process, serving `loop` in each child. Refused (SpawnFailure::
  // threaded) unless this process runs one thread. The spawner and its children end with the
  // thread that makes this (the kernel ties the end-with-parent signal to that thread), so make
  // it on one that outlives them.
  explicit Spawner(ChildLoop loop);
  // Runs `program --spawner <pid of this process>`, whose main calls serveSpawner on its
  // descriptor 3. Returns once the program is started; the program loads while this process goes
  // on, and the first start waits for it.
  explicit Spawner(const std::filesystem::path& program);
  // Ends the spawner, which kills every child, and reaps it.
  ~Spawner();
  Spawner(const Spawner&) = delete;
  Spawner& operator=(const Spawner&) = delete;

  // A new child, or an empty one when none can be started: failure() says why. Waits at most
  // `limit` for the spawner; one that takes longer is given up, with every child it started.
  Child start(std::chrono::milliseconds limit);
  // Kills the child and forgets it, without waiting: the spawner reaps it once it has ended.
  void end(Child& child);

  // The first reason a start failed, and the errno value that goes with it.
  SpawnFailure failure() const { return failure_; }
  int error() const { return error_; }
  // Whether a start may still give a child.
  bool usable() const { return static_cast<bool>(control_); }

  // Ends the spawner, which kills every child, without waiting for it to go: for a process that
  // is about to end, whose children init reaps. The spawner is reaped here only if it has gone.
  void leave();

 private:
  void fail(SpawnFailure failure, int error = 0);
  void abandon();

  system::UniqueFd control_;
  pid_t pid_ = -1;
  bool startedAny_ = false;
  SpawnFailure failure_ = SpawnFailure::none;
  int error_ = 0;
};

// What a spawner runs (a spawner program's main calls it with its descriptor 3): answers start
// requests on `control` with a child serving `loop`, and end requests by killing that child.
// Ends, killing its children, when `control` closes or `parent` ends; at once if `parent` has
// already ended.
[[noreturn]] void serveSpawner(int control, pid_t parent, const ChildLoop& loop);

}  // namespace kel::processes
