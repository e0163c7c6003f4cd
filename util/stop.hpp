// The one way a run ends early: an error stop carries the exit status up to main.
#pragma once

namespace keldran {

// Exit status of the program: 0 normal end, 1 any error stop, 2 a time step that did not
// converge.
enum ExitStatus : int { kExitNormal = 0, kExitError = 1, kExitNotConverged = 2 };

// Thrown after the message of an error stop has been written; only main catches it.
struct Stop {
  int status = kExitError;
};

// Throws Stop{status}. The message must already have been written.
[[noreturn]] inline void stopRun(int status = kExitError) {
  throw Stop{status};
}

// For programming mistakes after a switch that covers every case of an enum.
[[noreturn]] void unreachable(const char* why);

} // namespace keldran
