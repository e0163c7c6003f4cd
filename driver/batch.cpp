// Start-up and the batch list: the settings file, the banner, the prompt and the runs.
#include "driver/batch.hpp"

#include "core/model.hpp"
#include "driver/run.hpp"
#include "driver/run_options.hpp"
#include "util/format.hpp"
#include "util/numeric.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace keldran {
namespace {

constexpr int kSettingsUnit = 1;
constexpr int kBatchReportUnit = 97;
constexpr int kBatchListUnit = 98;
constexpr int kNameUnit = 99;
// Units a name file may give its files; the batch wrapper closes them after each run.
constexpr int kLastRunUnit = 96;

const char* const kSettingsFile = "keldran.ini";
const char* const kBatchListFile = "keldran.bf";
const char* const kBatchReportFile = "keldranbatch.rpt";

// A small scanner over the settings text with its comments already removed.
class SettingsScanner {
public:
  explicit SettingsScanner(std::string text) : text_(std::move(text)) {}

  void skipSpace(bool commas) {
    while (at_ < text_.size() && (std::isspace(static_cast<unsigned char>(text_[at_])) != 0 ||
                                  (commas && text_[at_] == ',')))
      ++at_;
  }
  bool atEnd() const { return at_ >= text_.size(); }
  char peek() const { return atEnd() ? '\0' : text_[at_]; }
  // The line of the text the scanner stands on, from 1.
  int line() const {
    return 1 + static_cast<int>(std::count(text_.begin(),
                                           text_.begin() + static_cast<std::ptrdiff_t>(at_), '\n'));
  }
  void next() { ++at_; }
  // Letters, digits and underscores, upper-cased.
  std::string name() {
    std::string word;
    while (!atEnd() && (std::isalnum(static_cast<unsigned char>(peek())) != 0 || peek() == '_')) {
      word += static_cast<char>(std::toupper(static_cast<unsigned char>(peek())));
      next();
    }
    return word;
  }
  // A value runs to the next blank, comma, slash or group marker; a value in quotes (' or ")
  // runs to its closing quote, two quotes standing for one, and may hold any of those.
  std::string value() {
    std::string word;
    if (peek() == '\'' || peek() == '"') {
      const char quote = peek();
      next();
      while (!atEnd()) {
        if (peek() == quote) {
          next();
          if (peek() != quote)
            return word;
        }
        word += peek();
        next();
      }
      return std::string(); // the quote never closes
    }
    while (!atEnd() && std::isspace(static_cast<unsigned char>(peek())) == 0 && peek() != ',' &&
           peek() != '/' && peek() != '&' && peek() != '$') {
      word += peek();
      next();
    }
    return word;
  }

private:
  std::string text_;
  std::size_t at_ = 0;
};

std::string withoutComments(std::string_view text) {
  std::string out;
  bool inComment = false;
  for (char c : text) {
    if (c == '\n')
      inComment = false;
    if (c == '!')
      inComment = true;
    if (!inComment)
      out += c;
  }
  return out;
}

std::string trimRight(const std::string& text) {
  const std::size_t end = text.find_last_not_of(" \t");
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// A batch-list line as the name field of 80 columns: blank-filled on the right, never cut.
std::string nameField(const std::string& line) {
  constexpr std::size_t kNameColumns = 80;
  std::string field = line;
  if (field.size() < kNameColumns)
    field.resize(kNameColumns, ' ');
  return field;
}

bool fileExists(const std::string& name) {
  std::error_code ignored;
  return !name.empty() && std::filesystem::exists(name, ignored);
}

void writeBanner(Units& units) {
  units.writeLine(kConsoleUnit, std::string(" KELDRAN ") + KELDRAN_VERSION +
                                    ": TARN MODULAR FINITE-DIFFERENCE GROUND-WATER FLOW MODEL");
}

// Opens the name file on its unit; a name that exists but cannot be read (a folder, no
// permission) is an error stop, never a retry.
void openNameFile(Units& units, const std::string& name) {
  if (units.openExisting(kNameUnit, name))
    return;
  stopWithMessage(units, {" CANNOT OPEN THE NAME FILE \"" + name +
                          "\" ON UNIT 99: IT IS A FOLDER OR CANNOT BE READ"});
}

void runOne(Units& units, const RunOptions& options, const std::string& name, float THCKMIN,
            bool batchMode) {
  openNameFile(units, name);
  // Every run starts from a fresh run state: a value one deck left behind (an iteration
  // limit, a convergence flag) must not change the next deck's results.
  Model model;
  model.THCKMIN = THCKMIN;
  model.batchMode = batchMode;
  runSimulation(units, model, options);
}

// The name typed at the prompt, asking again while no such file exists. Standard input
// that ends (closed, or /dev/null under a job scheduler) stops at once.
std::string promptForName(Units& units) {
  for (;;) {
    units.writeLine(kConsoleUnit, " Enter the name of the NAME FILE:");
    std::string line;
    if (!units.readLine(kConsoleUnit, line))
      stopWithMessage(units,
                      {" END OF STANDARD INPUT WHILE WAITING FOR THE NAME OF THE NAME FILE"});
    const std::string name = trimRight(line);
    if (fileExists(name))
      return name;
    units.writeLine(kConsoleUnit, " File does not exist");
  }
}

int runBatch(Units& units, const RunOptions& options, float THCKMIN) {
  units.openReplace(kBatchReportUnit, kBatchReportFile);
  units.writeLine(kBatchReportUnit, " TARN KELDRAN MODEL BATCH-MODE REPORT");
  std::string line;
  while (units.readLine(kBatchListUnit, line)) {
    const std::string name = trimRight(line);
    if (name.empty())
      continue;
    // The report shows the name as the 80-column field it was read into (the whole line
    // when it is longer), as a report of long standing does.
    writeRecord(units, kBatchReportUnit, "(1X/1X,A)", nameField(line));
    if (!fileExists(name)) {
      units.writeLine(kBatchReportUnit, " Specified name file does not exist.");
      units.writeLine(kBatchReportUnit, std::string(" Processing will continue with the next ") +
                                            "name file in keldran.bf.");
      continue;
    }
    runOne(units, options, name, THCKMIN, true);
    units.writeLine(kBatchReportUnit, " Normal termination of simulation.");
    units.flush(kBatchReportUnit);
    units.closeRange(1, kLastRunUnit);
  }
  return kExitNormal;
}

} // namespace

namespace {

// One assignment of a namelist group: the name in upper case, the value's text and the line
// of the settings text the name stands on.
struct Assignment {
  std::string name;
  std::string value;
  int line = 0;
};

// The assignments of the namelist group `group` (upper case) in the order they stand. False
// when the text holds no such group, when the group never ends, or when anything in it is
// not an assignment; `failedLine` is then the line where reading stopped (0 when there is
// no such group).
bool readGroup(std::string_view text, std::string_view group, std::vector<Assignment>& out,
               int& failedLine) {
  SettingsScanner in(withoutComments(text));
  failedLine = 0;
  // Find the group; anything before it (other groups too) is passed over.
  for (;;) {
    in.skipSpace(false);
    if (in.atEnd())
      return false;
    const char marker = in.peek();
    in.next();
    if ((marker == '&' || marker == '$') && in.name() == group)
      break;
  }
  const int startLine = in.line();
  out.clear();
  const auto fail = [&] {
    failedLine = in.line();
    return false;
  };
  for (;;) {
    in.skipSpace(true);
    if (in.atEnd()) {
      failedLine = startLine; // the group never ended
      return false;
    }
    if (in.peek() == '/')
      return true;
    if (in.peek() == '&' || in.peek() == '$') {
      in.next();
      return in.name() == "END" || fail();
    }
    Assignment a;
    a.line = in.line();
    a.name = in.name();
    if (a.name.empty())
      return fail();
    in.skipSpace(false);
    if (in.peek() != '=')
      return fail();
    in.next();
    in.skipSpace(false);
    a.value = in.value();
    if (a.value.empty())
      return fail();
    out.push_back(std::move(a));
  }
}

// One setting of a group: its name and how its value is taken (false: the value cannot be
// read, and `wanted` says what was wanted).
struct SettingRule {
  const char* name;
  const char* wanted;
  std::function<bool(std::string_view)> take;
};

std::string settingsPlace(int line) {
  return std::string(kSettingsFile) + ", line " + std::to_string(line);
}

// Takes the assignments of a group by its rules, the last assignment of a name holding. A
// name the group has no rule for, and a value its rule cannot take, add a warning that
// names the line and are ignored.
void applyGroup(std::string_view group, const std::vector<Assignment>& assignments,
                std::span<const SettingRule> rules, std::vector<std::string>& warnings) {
  for (const Assignment& a : assignments) {
    const auto rule = std::find_if(rules.begin(), rules.end(),
                                   [&](const SettingRule& r) { return a.name == r.name; });
    if (rule == rules.end()) {
      warnings.push_back(settingsPlace(a.line) + ": &" + std::string(group) + " has no setting " +
                         a.name + "; it is ignored");
    } else if (!rule->take(a.value)) {
      warnings.push_back(settingsPlace(a.line) + ": " + a.name + " = " + a.value + " in &" +
                         std::string(group) + " is not " + rule->wanted + "; it is ignored");
    }
  }
}

// Reads the group `group` of a settings text and takes its assignments by `rules`. A group
// that cannot be read adds a warning naming the line where reading stopped and is ignored
// whole. False when the text holds no such group or it cannot be read.
bool takeGroup(std::string_view text, std::string_view group, std::span<const SettingRule> rules,
               std::vector<std::string>& warnings) {
  std::vector<Assignment> assignments;
  int failedLine = 0;
  if (!readGroup(text, group, assignments, failedLine)) {
    if (failedLine > 0)
      warnings.push_back(settingsPlace(failedLine) + ": the group &" + std::string(group) +
                         " cannot be read there (each setting is NAME = value, and the group "
                         "ends with /); it is ignored");
    return false;
  }
  applyGroup(group, assignments, rules, warnings);
  return true;
}

// The groups of keldran.ini that the program reads.
constexpr std::string_view kSettingsGroups[] = {"ADDINOPTIONS", "OUTPUTOPTIONS", "GRIDOPTIONS"};

// A group of a name the program does not read (a slip in its name leaves every setting in it
// unread) adds a warning that names its line.
void warnUnknownGroups(std::string_view text, std::vector<std::string>& warnings) {
  const std::string plain = withoutComments(text);
  int line = 1;
  for (std::size_t at = 0; at < plain.size(); ++at) {
    if (plain[at] == '\n')
      ++line;
    if ((plain[at] != '&' && plain[at] != '$') ||
        (at > 0 && std::isspace(static_cast<unsigned char>(plain[at - 1])) == 0))
      continue;
    std::string name;
    for (std::size_t c = at + 1;
         c < plain.size() &&
         (std::isalnum(static_cast<unsigned char>(plain[c])) != 0 || plain[c] == '_');
         ++c)
      name += static_cast<char>(std::toupper(static_cast<unsigned char>(plain[c])));
    if (name.empty() || name == "END" ||
        std::find(std::begin(kSettingsGroups), std::end(kSettingsGroups), name) !=
            std::end(kSettingsGroups))
      continue;
    warnings.push_back(settingsPlace(line) + ": keldran reads no group &" + name +
                       "; its settings are ignored");
  }
}

// A real number of a setting: the digits of fixed-field input, a D exponent too.
bool takeReal(std::string_view text, std::optional<double>& out) {
  double value = 0.0;
  if (text.find_first_of("0123456789") == std::string_view::npos ||
      !parseRealField(text, 0, 0, value) || !std::isfinite(value))
    return false;
  out = value;
  return true;
}

bool takeText(std::string_view text, std::optional<std::string>& out) {
  if (trimBoth(text).empty())
    return false;
  out = std::string(trimBoth(text));
  return true;
}

// The length units the result readers know, as the settings may name them.
bool takeLengthUnit(std::string_view text, std::optional<std::string>& out) {
  static const char* const known[] = {"m",  "meter", "meters", "metre", "metres", "cm",
                                      "km", "ft",    "foot",   "feet",  "us-ft",  "usft"};
  std::string lower;
  for (const char c : trimBoth(text))
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (std::find(std::begin(known), std::end(known), lower) == std::end(known))
    return false;
  out = lower;
  return true;
}

// A calendar date YYYY-MM-DD, with a time THH:MM or THH:MM:SS after it (a blank for the T
// is taken too), checked against the calendar.
bool takeDate(std::string_view text, std::optional<std::string>& out) {
  const std::string_view t = trimBoth(text);
  const auto number = [&](std::size_t at, std::size_t digits, int low, int high, int& value) {
    if (at + digits > t.size())
      return false;
    const std::from_chars_result r = std::from_chars(t.data() + at, t.data() + at + digits, value);
    return r.ec == std::errc() && r.ptr == t.data() + at + digits && value >= low && value <= high;
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (t.size() < 10 || t[4] != '-' || t[7] != '-' || !number(0, 4, 1, 9999, year) ||
      !number(5, 2, 1, 12, month) || !number(8, 2, 1, 31, day))
    return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int monthDays[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (day > monthDays[month - 1])
    return false;
  std::string date(t.substr(0, 10));
  if (t.size() > 10) {
    const bool withSeconds = t.size() == 19 && t[16] == ':';
    if ((t[10] != 'T' && t[10] != ' ') || (t.size() != 16 && !withSeconds) || t[13] != ':' ||
        !number(11, 2, 0, 23, hour) || !number(14, 2, 0, 59, minute) ||
        (withSeconds && !number(17, 2, 0, 59, second)))
      return false;
    char clock[16];
    std::snprintf(clock, sizeof clock, "T%02d:%02d:%02d", hour, minute, second);
    date += clock;
  }
  out = date;
  return true;
}

// A namelist logical: T, F, .TRUE., .FALSE. or any word starting so, in any letter case.
bool parseLogical(std::string_view word, bool& value) {
  std::size_t at = word.starts_with('.') ? 1 : 0;
  if (at >= word.size())
    return false;
  const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(word[at])));
  if (c != 'T' && c != 'F')
    return false;
  value = c == 'T';
  return true;
}

} // namespace

bool parseSettings(std::string_view text, float& THCKMIN, std::vector<std::string>& warnings) {
  const SettingRule rules[] = {
      {"THCKMIN", "a number",
       [&](std::string_view v) {
         float value = 0.0f;
         if (!parseRealField(v, 0, 0, value))
           return false;
         THCKMIN = value;
         return true;
       }},
  };
  return takeGroup(text, "ADDINOPTIONS", rules, warnings);
}

bool parseOutputSettings(std::string_view text, bool& budgetCsv,
                         std::vector<std::string>& warnings) {
  const SettingRule rules[] = {
      {"BUDGETCSV", "a logical (T or F)",
       [&](std::string_view v) { return parseLogical(v, budgetCsv); }},
  };
  return takeGroup(text, "OUTPUTOPTIONS", rules, warnings);
}

bool parseGridSettings(std::string_view text, GridPlace& place,
                       std::vector<std::string>& warnings) {
  GridPlace read = place;
  const SettingRule rules[] = {
      {"XORIGIN", "a number", [&](std::string_view v) { return takeReal(v, read.xOrigin); }},
      {"YORIGIN", "a number", [&](std::string_view v) { return takeReal(v, read.yOrigin); }},
      {"ROTATION", "a number", [&](std::string_view v) { return takeReal(v, read.rotation); }},
      {"CRS", "a text", [&](std::string_view v) { return takeText(v, read.crs); }},
      {"LENGTHUNIT", "a length unit (m, cm, km, ft or us-ft)",
       [&](std::string_view v) { return takeLengthUnit(v, read.lengthUnit); }},
      {"STARTDATE", "a date (YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS)",
       [&](std::string_view v) { return takeDate(v, read.startDate); }},
  };
  if (!takeGroup(text, "GRIDOPTIONS", rules, warnings))
    return false;
  place = read;
  return true;
}

Settings readSettingsFile(Units& units) {
  Settings settings;
  if (!units.openExisting(kSettingsUnit, kSettingsFile))
    return settings;
  std::string text;
  std::string line;
  while (units.readLine(kSettingsUnit, line))
    text += line + '\n';
  units.close(kSettingsUnit);
  warnUnknownGroups(text, settings.warnings);
  parseSettings(text, settings.THCKMIN, settings.warnings);
  if (settings.THCKMIN < 0.0f)
    settings.THCKMIN = 0.0f;
  parseOutputSettings(text, settings.budgetCsv, settings.warnings);
  parseGridSettings(text, settings.grid, settings.warnings);
  return settings;
}

int runProgram(Units& units, const RunOptions& commandLine) {
  const Settings settings = readSettingsFile(units);
  const float THCKMIN = settings.THCKMIN;
  RunOptions options = commandLine;
  options.budgetCsv = options.budgetCsv || settings.budgetCsv;
  options.grid = settings.grid;
  options.settingsWarnings = settings.warnings;
  for (const std::string& warning : settings.warnings)
    std::fprintf(stderr, "keldran: warning: %s\n", warning.c_str());
  writeBanner(units);

  if (options.hasNameFile) {
    const std::string& nameFile = options.nameFile;
    if (!fileExists(nameFile))
      stopWithMessage(units,
                      {" File does not exist", " THE NAME FILE \"" + nameFile +
                                                   "\" GIVEN ON THE COMMAND LINE WAS NOT FOUND"});
    runOne(units, options, nameFile, THCKMIN, false);
    return kExitNormal;
  }
  if (fileExists(kBatchListFile)) {
    if (!units.openExisting(kBatchListUnit, kBatchListFile))
      stopWithMessage(
          units,
          {" CANNOT OPEN THE BATCH LIST \"keldran.bf\" ON UNIT 98: IT IS A FOLDER OR CANNOT BE READ"});
    return runBatch(units, options, THCKMIN);
  }
  runOne(units, options, promptForName(units), THCKMIN, false);
  return kExitNormal;
}

} // namespace keldran
