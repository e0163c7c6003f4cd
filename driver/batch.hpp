// Start-up and the batch list: the settings file, the banner, the prompt and the runs.
#pragma once

#include <string>
#include <string_view>

namespace keldran {

class Units;
struct RunOptions;

// Reads THCKMIN from the namelist group ADDINOPTIONS of a settings text: the group starts
// with & or $ and its name in any letter case, holds assignments such as THCKMIN = 0.5
// (blanks, commas and line ends between them, ! starts a comment), and ends with /, &END or
// $END. False, with `THCKMIN` untouched, when there is no such group or anything in it
// cannot be read.
bool parseSettings(std::string_view text, float& THCKMIN);

// The minimum saturated thickness of keldran.ini in the working folder: 0 when the file is
// missing or unreadable, never negative.
float readSettingsFile(Units& units);

// The whole program after the command line: settings, banner, then one simulation of the
// options' name file when it is given (no prompt, the batch list ignored), else every name
// file of keldran.bf when that exists, else the name file typed at the prompt. Returns the
// exit status of a normal end (0); every stop throws Stop with its status.
int runProgram(Units& units, const RunOptions& options);

} // namespace keldran
