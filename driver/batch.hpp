// Start-up and the batch list: the settings file, the banner, the prompt and the runs.
#pragma once

#include "driver/run_options.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace keldran {

class Units;

// Reads THCKMIN from the namelist group ADDINOPTIONS of a settings text: the group starts
// with & or $ and its name in any letter case, holds assignments such as THCKMIN = 0.5
// (blanks, commas and line ends between them, ! starts a comment), and ends with /, &END or
// $END. A name the group does not know, a value that cannot be read and a group that cannot
// be read each add a warning naming the line and are ignored (`THCKMIN` keeps its value);
// the other settings are taken. False when the text holds no such group or it cannot be
// read.
bool parseSettings(std::string_view text, float& THCKMIN, std::vector<std::string>& warnings);

// Reads BUDGETCSV (a logical: T, F, .TRUE., .FALSE.) from the namelist group OUTPUTOPTIONS
// of a settings text, by the same rules as parseSettings. The group is ours; keeping it
// apart leaves ADDINOPTIONS holding THCKMIN alone, as other programs read it.
bool parseOutputSettings(std::string_view text, bool& budgetCsv,
                         std::vector<std::string>& warnings);

// Reads the grid's place on the earth from the namelist group GRIDOPTIONS of a settings
// text, by the rules of parseSettings: XORIGIN, YORIGIN, ROTATION (reals), CRS, LENGTHUNIT
// and STARTDATE (texts, quoted or not; a length unit the readers know, a date as
// YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS). A name the group does not know, a value that cannot
// be read and a group that cannot be read each add a warning naming the line and are
// ignored; the other settings are taken. False when the text holds no such group.
bool parseGridSettings(std::string_view text, GridPlace& place, std::vector<std::string>& warnings);

// What keldran.ini in the working folder sets.
struct Settings {
  float THCKMIN = 0.0f;   // 0 when the file or the group is missing or unreadable; never negative
  bool budgetCsv = false; // write the budget table file of every run
  GridPlace grid;         // the grid's place on the earth
  // "keldran.ini, line N: ..." for each setting that was not taken, and each group that the
  // program does not read.
  std::vector<std::string> warnings;
};
Settings readSettingsFile(Units& units);

// The whole program after the command line: settings (which may switch on the budget table
// file beyond what the command line asks), banner, then one simulation of the
// options' name file when it is given (no prompt, the batch list ignored), else every name
// file of keldran.bf when that exists, else the name file typed at the prompt. Returns the
// exit status of a normal end (0); every stop throws Stop with its status.
int runProgram(Units& units, const RunOptions& options);

} // namespace keldran
