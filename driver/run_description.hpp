// The run description: a JSON file beside the listing that tells readers and exporters of
// the results what the run was (grid, cell status, times, files) without parsing its decks.
#pragma once

#include "core/flow_layers.hpp"
#include "core/model.hpp"
#include "driver/namefile.hpp"
#include "driver/registry.hpp"
#include "driver/run_options.hpp"
#include "util/units.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace keldran {

class RunArrays;
class Units;
class WorkArray;

struct PeriodRecord {
  std::int32_t period = 0;
  float PERLEN = 0.0f;
  std::int32_t NSTP = 0;
  float TSMULT = 0.0f;
};

struct StepRecord {
  std::int32_t period = 0;
  std::int32_t step = 0;
  float DELT = 0.0f;
  float periodTime = 0.0f;
  float totalTime = 0.0f;
  bool converged = false;
  // The cells (numbered from 1, layer by layer, as in the cell-by-cell records) whose IBOUND
  // the step changed, and their IBOUND at its end: cells that went dry or were wetted,
  // constant heads that began or ended.
  std::vector<std::int32_t> changedCells;
  std::vector<std::int32_t> changedIBOUND;
};

// What the run has shown of itself so far; the driver adds to it as the run goes, so that a
// run that stops early is still described up to the point it reached.
struct RunRecord {
  std::string nameFile; // as the run was given it
  std::vector<NameFileEntry> files;
  std::vector<PeriodRecord> periods;
  std::vector<StepRecord> steps;
  std::vector<std::int32_t> startIBOUND; // as the model was prepared; empty before that
  std::vector<std::int32_t> lastIBOUND;  // as the last step noted left it
  bool prepared = false;                 // every package's time-independent data is read
  std::vector<std::string> extraOutputs; // files the run options asked for, as "role=name"
  bool check = false;                    // the deck was read through, and nothing solved
  StopNote stop;                         // what an error stop said, and where
  GridPlace place;                       // the grid's place on the earth, from keldran.ini
};

// What only the packages know, gathered by the driver when the description is written.
struct PackageFacts {
  const FlowLayers* flow = nullptr; // null without a flow package
  std::vector<PackageSave> saves;   // every file an active package saves on
};

// The file name of the description: the listing's name with ".run.json" for its extension.
std::string runDescriptionPath(const std::string& listingName);

// The name that the run's own files (the description, the budget table) take theirs from:
// the listing's, or the name file's when the listing is not a regular file under its own name
// (a device such as /dev/null, a pipe, or a link such as /dev/stdout), so that nothing is made
// beside a device; empty when neither is one.
std::string runFilesBase(const RunRecord& record, const Units& units, const Model& model);

// Removes the description (and its companion of arrays) an earlier run of the deck left,
// once the listing is open: a run that cannot write its own (one killed outright) must not
// leave one that speaks of another run. A file that the run reads is left alone.
void removeOldRunDescription(const RunRecord& record, const Units& units, const Model& model);

// Notes the cell status once the model is prepared (its starting IBOUND).
void notePrepared(RunRecord& record, const Model& model, WorkArray& X);
// Notes the period just read and the step just ended (with the cells whose IBOUND it changed).
void notePeriod(RunRecord& record, const Model& model);
void noteStep(RunRecord& record, const Model& model, WorkArray& X);

// The description as JSON text, with `status` the exit status of the run. Arrays of the
// model (DELR, DELC, the layer elevations, IBOUND at the end) are written only once the
// model was prepared, since before that they hold nothing yet. With `arrays` the large ones
// go into its companion file and the text references them; without, all stand in place.
std::string runDescriptionText(const RunRecord& record, const Model& model, WorkArray& X,
                               const Units& units, const PackageFacts& facts, int status,
                               RunArrays* arrays = nullptr);

// Writes the description beside the listing, and its companion file of large arrays
// (model.run.bin) when it has any. A file that cannot be written puts a message on the
// listing and stops with status 1; after an error stop (`status` not 0) it only writes the
// message, so the first cause keeps its status.
void writeRunDescription(const RunRecord& record, const Model& model, WorkArray& X, Units& units,
                         const PackageFacts& facts, int status);

} // namespace keldran
