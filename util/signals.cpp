#include "util/signals.hpp"

#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace keldran {
namespace {

volatile std::sig_atomic_t stopSignal = 0;
volatile std::sig_atomic_t deferring = 0;

extern "C" void markStop(int signal) {
  if (deferring == 0) {
    // No run to finish: the signal does what it does by default.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return;
  }
  if (stopSignal == 0)
    stopSignal = signal;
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
