// Start-up and the batch list: the settings file, the banner, the prompt and the runs.
#include "driver/batch.hpp"

#include "core/model.hpp"
#include "driver/run.hpp"
#include "driver/run_options.hpp"
#include "util/format.hpp"
#include "util/numeric.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <cctype>
#include <filesystem>
#include <string>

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
  // A value runs to the next blank, comma, slash or group marker.
  std::string value() {
    std::string word;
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

bool parseSettings(std::string_view text, float& THCKMIN) {
  SettingsScanner in(withoutComments(text));
  // Find the group; anything before it (other groups too) is passed over.
  for (;;) {
    in.skipSpace(false);
    if (in.atEnd())
      return false;
    const char marker = in.peek();
    in.next();
    if ((marker == '&' || marker == '$') && in.name() == "ADDINOPTIONS")
      break;
  }
  float value = THCKMIN;
  for (;;) {
    in.skipSpace(true);
    if (in.atEnd())
      return false; // the group never ended
    if (in.peek() == '/')
      break;
    if (in.peek() == '&' || in.peek() == '$') {
      in.next();
      if (in.name() != "END")
        return false;
      break;
    }
    if (in.name() != "THCKMIN")
      return false;
    in.skipSpace(false);
    if (in.peek() != '=')
      return false;
    in.next();
    in.skipSpace(false);
    const std::string word = in.value();
    if (word.empty() || !parseRealField(word, 0, 0, value))
      return false;
  }
  THCKMIN = value;
  return true;
}

float readSettingsFile(Units& units) {
  float THCKMIN = 0.0f;
  if (!units.openExisting(kSettingsUnit, kSettingsFile))
    return THCKMIN;
  std::string text;
  std::string line;
  while (units.readLine(kSettingsUnit, line))
    text += line + '\n';
  units.close(kSettingsUnit);
  parseSettings(text, THCKMIN);
  if (THCKMIN < 0.0f)
    THCKMIN = 0.0f;
  return THCKMIN;
}

int runProgram(Units& units, const RunOptions& options) {
  const float THCKMIN = readSettingsFile(units);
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
