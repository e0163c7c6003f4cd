// The process around a run: the standard descriptors, and the signals that end a run early.
#pragma once

namespace keldran {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no file the
// run opens later takes one of them (console text would then land in a deck or listing).
void openStandardDescriptors();

// SIGINT, SIGTERM and SIGHUP only mark the run as interrupted while a run defers them (see
// below); the run looks at the mark between iterations and steps and stops there with
// every record whole. Outside a run (at the prompt) they end the program at once, as they
// always did. SIGPIPE is ignored: a console that goes away fails its writes, which the run
// does not need. Once a stop is marked, the console no longer holds the run in a write: what
// it cannot take at once is dropped (the listing keeps every line).
void catchStopSignals();

// While an object of this class lives, the stop signals are marked instead of acted on.
class DeferredStopSignals {
public:
  DeferredStopSignals();
  ~DeferredStopSignals();
  DeferredStopSignals(const DeferredStopSignals&) = delete;
  DeferredStopSignals& operator=(const DeferredStopSignals&) = delete;
};

// Before the program ends: gives the console its blocking writes back when a stop took them
// away, dropping what it could not take.
void restoreConsole();

// The signal that asked the run to stop (0: none).
int pendingStopSignal();

// Forgets a pending signal (for tests that raise one).
void clearStopSignal();

// Marks a stop as `signal` would during a run, never acting on it at once; safe to call from
// a signal handler. For a watchdog that ends a run which takes too long.
void requestStop(int signal);

} // namespace keldran
