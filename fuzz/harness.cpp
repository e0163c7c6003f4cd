// The fuzz targets' shared scratch folder, example decks and bounded run of a deck.
#include "fuzz/harness.hpp"

#include "basic/bas.hpp"
#include "basic/oc.hpp"
#include "boundary/drn.hpp"
#include "boundary/evt.hpp"
#include "boundary/ghb.hpp"
#include "boundary/rch.hpp"
#include "boundary/riv.hpp"
#include "boundary/wel.hpp"
#include "core/budget_table.hpp"
#include "core/flow_budget.hpp"
#include "core/flow_layers.hpp"
#include "core/model.hpp"
#include "core/workarray.hpp"
#include "driver/namefile.hpp"
#include "flow/bcf.hpp"
#include "flow/gfd.hpp"
#include "solver/de4.hpp"
#include "solver/pcg.hpp"
#include "solver/sip.hpp"
#include "solver/sor.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

namespace keldran::fuzz {
namespace {

namespace fs = std::filesystem;

// Bounds of one input's run (see runDeckCase).
constexpr std::int64_t kMaxCells = 4'000'000;
// With the two limits below, one input makes at most 3 periods x 3 steps x 40 iterations = 360
// formulate and solve passes.
constexpr std::int32_t kMaxPeriods = 3;
constexpr std::int32_t kMaxSteps = 3;
// Counts calls of the solve phase. The iterations a solver makes within one call, as de4Solve does
// in its internal mode, are not part of this count.
constexpr std::int32_t kMaxIterations = 40;

// Binary mode keeps the bytes as they are on disk. The exception is no Stop, so it passes through
// the handlers in runDeck and ends the program: an example that cannot be read is a setup error,
// not a result of the input.
std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The files of an example folder (its README aside), read once.
const std::map<std::string, std::string>& exampleFiles(const std::string& folder) {
  // The entry is made empty and filled on the first request for a folder. References to the
  // elements of a std::map stay valid when others are added, so callers may keep the returned one.
  // The texts must stay as read, because every later input starts from them.
  static std::map<std::string, std::map<std::string, std::string>> cache;
  auto [it, added] = cache.try_emplace(folder);
  if (added) {
    const fs::path dir = fs::path(KELDRAN_SOURCE_DIR) / "examples" / folder;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.is_regular_file() && entry.path().extension() != ".md")
        it->second[entry.path().filename().string()] = readWhole(entry.path());
  }
  return it->second;
}

// The deck's name file with the line of `key` replaced by `line`.
std::string swapNameLine(const std::string& nameText, const char* key, const char* line) {
  // The key is compared with the first blank-separated word of a line, in exact letter case, and
  // every line that matches is replaced whole. Without a match the text comes back as it was,
  // except that the last line gains a line end if it had none.
  std::istringstream in(nameText);
  std::string out, l;
  while (std::getline(in, l)) {
    std::istringstream words(l);
    std::string first;
    words >> first;
    out += (first == key ? std::string(line) : l) + "\n";
  }
  return out;
}

// The packages of one run, as the driver keeps them.
struct Packages {
  // BCF and GFD have no layer data of their own here: both fill and use this one object, and
  // flowBudget reads it for either.
  FlowLayers flow;
  BcfPackage bcf;
  WelPackage wel;
  DrnPackage drn;
  RivPackage riv;
  EvtPackage evt;
  GhbPackage ghb;
  RchPackage rch;
  SipPackage sip;
  De4Package de4;
  SorPackage sor;
  PcgPackage pcg;
  GfdPackage gfd;
};

// The driver's phases in their order, for the packages that are built; a package that is not
// built stops the real run at once, so here it ends the input. A package that arrives in
// driver/run.cpp gets its calls here as well, or its records go unfuzzed.
// clang-format off
bool allocatePhase(Packages& p, Model& model, WorkArray& X, Units& units) {
  // These slots have no calls in the phases below, so the deck is given up before anything is
  // reserved for it.
  for (Slot s : {Slot::TLK, Slot::HFB, Slot::RES, Slot::STR, Slot::IBS, Slot::CHD, Slot::FHB, Slot::LMT})
    if (active(model, s)) return false;
  // A package reserves its arrays in X here, as de4Allocate shows, but the memory comes later,
  // from X.allocate in runBounded. Nothing may touch array contents in this phase.
  basAllocate(model, X, units);
  if (active(model, Slot::BCF)) bcfAllocate(p.bcf, p.flow, model, X, units);
  if (active(model, Slot::WEL)) welAllocate(p.wel, model, X, units);
  if (active(model, Slot::DRN)) drnAllocate(p.drn, model, X, units);
  if (active(model, Slot::RIV)) rivAllocate(p.riv, model, X, units);
  if (active(model, Slot::EVT)) evtAllocate(p.evt, model, X, units);
  if (active(model, Slot::GHB)) ghbAllocate(p.ghb, model, X, units);
  if (active(model, Slot::RCH)) rchAllocate(p.rch, model, X, units);
  if (active(model, Slot::SIP)) sipAllocate(p.sip, model, X, units);
  if (active(model, Slot::DE4)) de4Allocate(p.de4, model, X, units);
  if (active(model, Slot::SOR)) sorAllocate(p.sor, model, X, units);
  if (active(model, Slot::PCG)) pcgAllocate(p.pcg, model, X, units);
  if (active(model, Slot::GFD)) gfdAllocate(p.gfd, p.flow, model, X, units);
  return true;
}

// Needs X allocated, since the packages now store into their arrays. The stress packages (WEL,
// DRN, RIV, EVT, GHB, RCH) have no step here; their next call after allocation is in
// stressPeriodPhase.
void readPreparePhase(Packages& p, Model& model, WorkArray& X, Units& units) {
  basReadPrepare(model, X, units);
  if (active(model, Slot::BCF)) bcfReadPrepare(p.bcf, p.flow, model, X, units);
  if (active(model, Slot::SIP)) sipReadPrepare(p.sip, model, X, units);
  if (active(model, Slot::DE4)) de4ReadPrepare(p.de4, model, X, units);
  if (active(model, Slot::SOR)) sorReadPrepare(p.sor, model, units);
  if (active(model, Slot::PCG)) pcgReadPrepare(p.pcg, model, X, units);
  if (active(model, Slot::GFD)) gfdReadPrepare(p.gfd, p.flow, model, X, units);
}

// Called once per stress period, after periodIndex is set and before the step count of the period
// is used.
void stressPeriodPhase(Packages& p, Model& model, WorkArray& X, Units& units) {
  basStressPeriod(model, units);
  if (active(model, Slot::WEL)) welStressPeriod(p.wel, model, X, units);
  if (active(model, Slot::DRN)) drnStressPeriod(p.drn, model, X, units);
  if (active(model, Slot::RIV)) rivStressPeriod(p.riv, model, X, units);
  if (active(model, Slot::EVT)) evtStressPeriod(p.evt, model, X, units);
  if (active(model, Slot::GHB)) ghbStressPeriod(p.ghb, model, X, units);
  if (active(model, Slot::RCH)) rchStressPeriod(p.rch, model, X, units);
}

// Runs anew in every iteration and must be complete before solvePhase: DE4, for one, takes the
// conductances, hcof and rhs as they stand when it is called, so a term added later would miss
// that solution.
void formulatePhase(Packages& p, Model& model, WorkArray& X, Units& units) {
  basFormulate(model, X);
  if (active(model, Slot::BCF)) bcfFormulate(p.bcf, p.flow, model, X, units, model.iterIndex);
  if (active(model, Slot::GFD)) gfdFormulate(p.gfd, p.flow, model, X, units);
  if (active(model, Slot::WEL)) welFormulate(p.wel, model, X);
  if (active(model, Slot::DRN)) drnFormulate(p.drn, model, X);
  if (active(model, Slot::RIV)) rivFormulate(p.riv, model, X);
  if (active(model, Slot::EVT)) evtFormulate(p.evt, model, X);
  if (active(model, Slot::GHB)) ghbFormulate(p.ghb, model, X);
  if (active(model, Slot::RCH)) rchFormulate(p.rch, model, X);
}

// The solver reports through model.converged, which runBounded cleared before the first iteration.
// With no solver active nothing here sets it, and the run ends after the output of its first step.
void solvePhase(Packages& p, Model& model, WorkArray& X, Units& units) {
  if (active(model, Slot::SIP)) sipSolve(p.sip, model, X, units);
  if (active(model, Slot::DE4)) de4Solve(p.de4, model, X, units);
  if (active(model, Slot::SOR)) sorSolve(p.sor, model, X, units);
  if (active(model, Slot::PCG)) pcgSolve(p.pcg, model, X, units);
}

// startBudget has to come first, ahead of the packages' terms. BCF and GFD share flowBudget, told
// apart by its style argument.
void budgetPhase(Packages& p, Model& model, WorkArray& X, Units& units) {
  startBudget(model);
  if (active(model, Slot::BCF)) flowBudget(p.flow, model, X, units);
  if (active(model, Slot::GFD)) flowBudget(p.flow, model, X, units, FlowBudgetStyle::GeneralFiniteDifference);
  if (active(model, Slot::WEL)) welBudget(p.wel, model, X, units);
  if (active(model, Slot::DRN)) drnBudget(p.drn, model, X, units);
  if (active(model, Slot::RIV)) rivBudget(p.riv, model, X, units);
  if (active(model, Slot::EVT)) evtBudget(p.evt, model, X, units);
  if (active(model, Slot::GHB)) ghbBudget(p.ghb, model, X, units);
  if (active(model, Slot::RCH)) rchBudget(p.rch, model, X, units);
}
// clang-format on

void runBounded(Units& units, Model& model) {
  // The work array and package states are local, so each input begins with new ones; DE4, for
  // example, relies on its count of eliminations to know that it has no factors to reuse yet.
  WorkArray X;
  Packages p;
  readNameFile(units, model);
  basDefine(model, X, units);
  // xNext is the next free cell counted from 1, so xNext - 1 is the number reserved: 4,000,000
  // cells still run, 4,000,001 do not. The test stands before X.allocate so that a huge deck costs
  // no memory.
  if (!allocatePhase(p, model, X, units) || X.xNext - 1 > kMaxCells)
    return;
  X.allocate(units);
  readPreparePhase(p, model, X, units);
  // The step limit below is taken after stressPeriodPhase, so a step count set there for the
  // period is the one that applies.
  for (std::int32_t period = 1; period <= std::min(model.numPeriods, kMaxPeriods); ++period) {
    model.periodIndex = period;
    stressPeriodPhase(p, model, X, units);
    for (std::int32_t step = 1; step <= std::min(model.numSteps, kMaxSteps); ++step) {
      model.stepIndex = step;
      basAdvance(model, X);
      if (active(model, Slot::BCF))
        bcfAdvance(p.bcf, p.flow, model, X);
      model.converged = 0;
      // MXITER may have been set by the solver itself: de4ReadPrepare makes it 1 unless DE4
      // iterates externally.
      for (std::int32_t iter = 1; iter <= std::min(model.MXITER, kMaxIterations); ++iter) {
        model.iterIndex = iter;
        formulatePhase(p, model, X, units);
        solvePhase(p, model, X, units);
        if (model.converged == 1)
          break;
      }
      // Output and budget run for a step that did not converge as well; only then does the run
      // end. A deck with MXITER 100 that has not closed after 40 iterations therefore still goes
      // through these calls once.
      ocPerStep(model, X, units);
      budgetPhase(p, model, X, units);
      basOutput(model, X, units);
      if (model.converged == 0)
        return;
    }
  }
  X.release();
}

// The order of the writes matters: the scratch folder is emptied first, the example's files are
// laid down, then the input goes over one of them (or beside them), and the name file comes last,
// so nameText wins over the example's copy. A null replacement leaves all other files as the
// example has them.
void runDeck(const DeckCase& c, const std::string& nameText, const std::string* replacement) {
  freshScratch();
  for (const auto& [name, text] : exampleFiles(c.folder))
    writeFile(name, text);
  if (replacement != nullptr)
    writeFile(c.fileName, *replacement);
  writeFile(c.nameFile, nameText);

  Units units;
  // Only Stop is an expected end. Any other exception leaves this function and shows up as a
  // finding. units lives outside the block so that its files can be closed after either end.
  try {
    Model model;
    if (!units.openExisting(model.nameUnit, c.nameFile))
      std::abort(); // the harness wrote it just now
    runBounded(units, model);
  } catch (const Stop&) {
  }
  // Closing can stop too, so it has its own handler; a Stop here must not count against the input.
  try {
    units.closeAll();
  } catch (const Stop&) {
  }
}

} // namespace

const std::string& freshScratch() {
  // Runs once per process. mkdtemp writes the final name over the X's in place, which is why it
  // gets the string's own buffer. The change of working folder is what makes the relative file
  // names of a deck land in the scratch folder.
  static const std::string dir = [] {
    std::string pattern = (fs::temp_directory_path() / "keldran-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot make a scratch folder");
    fs::current_path(pattern);
    // The folder goes with the process; a crash leaves it for the person who looks, and so
    // does KELDRAN_FUZZ_KEEP=1 (the files of the last input replayed).
    if (const char* keep = std::getenv("KELDRAN_FUZZ_KEEP"); keep == nullptr || *keep != '1')
      std::atexit([] {
        // An atexit handler cannot capture, so it finds the folder as the current one, and it
        // steps out of it before removing it. The error-code forms are used because an exception
        // thrown while the process exits would terminate it.
        std::error_code ignored;
        const fs::path here = fs::current_path(ignored);
        fs::current_path(fs::temp_directory_path(), ignored);
        fs::remove_all(here, ignored);
      });
    return pattern;
  }();
  std::error_code ignored;
  // Also runs right after the folder is made, when there is nothing to remove. Clearing it before
  // every input keeps files left by the last one from changing the result of the next.
  for (const auto& entry : fs::directory_iterator(dir, ignored))
    fs::remove_all(entry.path(), ignored);
  return dir;
}

void writeFile(const std::string& name, std::string_view text) {
  // A relative name depends on the working folder, so freshScratch must have run before. Binary
  // mode lets any byte of the input through unchanged.
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

bool staysInScratch(std::string_view text) {
  // Only an array control record names a file in a package's input: the word after
  // OPEN/CLOSE, in any letter case. The rest of that line must hold no path.
  std::string upper(text);
  // The cast to unsigned char is needed: toupper is undefined for the negative values that bytes
  // above 127 have where char is signed.
  for (char& ch : upper)
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (std::size_t at = upper.find("OPEN/CLOSE"); at != std::string::npos;
       at = upper.find("OPEN/CLOSE", at + 1)) {
    // Starts after the 10 characters of the keyword, so its own slash does not count. "open/close
    // heads.dat 1.0" passes and "OPEN/CLOSE ../x" fails. A second OPEN/CLOSE on the same line
    // fails by the slash it contains.
    const std::size_t from = at + 10;
    const std::size_t to = std::min(upper.find('\n', from), upper.size());
    const std::string_view rest = std::string_view(upper).substr(from, to - from);
    if (rest.find_first_of("/\\") != std::string_view::npos ||
        rest.find("..") != std::string_view::npos)
      return false;
  }
  return true;
}

void runDeckCase(const DeckCase& c, std::string_view text) {
  // at() throws when the folder has no such name file, which marks a wrong DeckCase rather than a
  // bad input. nameText is a copy, so the swap leaves the cached example alone.
  const auto& files = exampleFiles(c.folder);
  std::string nameText = files.at(c.nameFile);
  // replacesKey is what decides; a case that sets it must set nameLine too, since swapNameLine
  // builds a string from it.
  if (c.replacesKey != nullptr)
    nameText = swapNameLine(nameText, c.replacesKey, c.nameLine);
  const std::string replacement(text);
  runDeck(c, nameText, &replacement);
}

// The null replacement means that c.fileName is not used here: just the name file differs from the
// example.
void runNameFile(const DeckCase& c, std::string_view nameText) {
  runDeck(c, std::string(nameText), nullptr);
}

} // namespace keldran::fuzz
