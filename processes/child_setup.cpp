/*
 * Prepares a child process: ties its life to the parent, resets signals, moves the kept
 * descriptors to consecutive numbers from kFirstKeptDescriptor, points the standard streams at
 * /dev/null and closes everything above.
 */
#include "processes/child_setup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace kel::processes {
namespace {

void restoreDefaultSignals() {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) continue;
    // An ignored signal stays ignored, as across an exec.
    const bool caught = (current.sa_flags & SA_SIGINFO) != 0 ||
                        (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
    if (caught) ::sigaction(signal, &standard, nullptr);
  }
  // Unblocked only after the handlers are reset, so a signal arriving now cannot run one of the
  // parent's.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

void setUpChild(pid_t parent, std::initializer_list<int> kept) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A parent that died before prctl took effect sends no death signal; a changed parent id reveals
  // that case.
  if (::getppid() != parent) ::_exit(0);
  restoreDefaultSignals();
  // The kept descriptors go above their places first, so that none overwrites another.
  const int above = kFirstKeptDescriptor + static_cast<int>(kept.size());
  int moved[16];
  if (kept.size() > sizeof moved / sizeof moved[0]) ::_exit(127);
  int count = 0;
  for (const int fd : kept) {
    // With two kept descriptors, copies land at kFirstKeptDescriptor + 2 or higher, clear of both
    // final places.
    moved[count] = ::fcntl(fd, F_DUPFD, above);
    if (moved[count] < 0) ::_exit(127);
    ++count;
  }
  for (int i = 0; i < count; ++i) {
    if (::dup2(moved[i], kFirstKeptDescriptor + i) != kFirstKeptDescriptor + i) ::_exit(127);
  }
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      // open may itself return 0, 1 or 2 if that one was closed.
      if (null != standard) ::dup2(null, standard);
    }
  }
  ::close_range(static_cast<unsigned>(above), ~0U, 0);
}

}  // namespace kel::processes
