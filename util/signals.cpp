#include "util/signals.hpp"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <initializer_list>
#include <pthread.h>
#include <stdio_ext.h>
#include <unistd.h>

namespace keldran {
namespace {

volatile std::sig_atomic_t stopSignal = 0;
volatile std::sig_atomic_t deferring = 0;
// The file flags of descriptors 1 and 2 before a stop changed them (-1: unchanged).
volatile std::sig_atomic_t consoleFlags[3] = {-1, -1, -1};

// Once the run is asked to stop, the console takes what it can at once and drops the rest:
// a launcher that ends the job (mpirun on SIGINT or SIGTERM) stops reading the processes'
// output, and a run held in a write to it would never reach the end of its step before it
// is killed, losing the stop line and the run description. restoreConsole gives the
// descriptors back their flags before the program ends.
void stopWaitingForTheConsole() {
  for (int fd = 1; fd <= 2; ++fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || (flags & O_NONBLOCK) != 0)
      continue;
    consoleFlags[fd] = flags;
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
}

// The thread that runs the program. A signal sent to the process may land on a thread of a
// library (MPI starts some); it is passed on to this one, so that a write the run is held in
// is interrupted.
pthread_t mainThread{};
volatile std::sig_atomic_t mainThreadKnown = 0;

extern "C" void markStop(int signal) {
  if (mainThreadKnown != 0 && pthread_equal(pthread_self(), mainThread) == 0) {
    pthread_kill(mainThread, signal);
    return;
  }
  if (deferring == 0) {
    // No run to finish: the signal does what it does by default.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return;
  }
  if (stopSignal == 0)
    stopSignal = signal;
  stopWaitingForTheConsole();
}

} // namespace

void openStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1)
      continue;
    // The lowest free descriptor is this one: every lower one is open by now.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd)
      ::close(opened);
  }
}

void catchStopSignals() {
  mainThread = pthread_self();
  mainThreadKnown = 1;
  struct sigaction action {};
  action.sa_handler = markStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP})
    ::sigaction(signal, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

DeferredStopSignals::DeferredStopSignals() {
  deferring = 1;
}

DeferredStopSignals::~DeferredStopSignals() {
  deferring = 0;
}

void restoreConsole() {
  if (consoleFlags[1] == -1 && consoleFlags[2] == -1)
    return;
  // What the console could not take is dropped, so that nothing waits on it at exit.
  std::fflush(stdout);
  std::fflush(stderr);
  __fpurge(stdout);
  __fpurge(stderr);
  for (int fd = 1; fd <= 2; ++fd) {
    if (consoleFlags[fd] != -1)
      ::fcntl(fd, F_SETFL, static_cast<int>(consoleFlags[fd]));
    consoleFlags[fd] = -1;
  }
}

int pendingStopSignal() {
  return stopSignal;
}

void clearStopSignal() {
  stopSignal = 0;
}

void requestStop(int signal) {
  if (stopSignal == 0)
    stopSignal = signal;
}

} // namespace keldran
