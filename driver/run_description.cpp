// The run description: a JSON file beside the listing that tells readers and exporters of
// the results what the run was (grid, cell status, times, files) without parsing its decks.
#include "driver/run_description.hpp"

#include "core/workarray.hpp"
#include "driver/run_arrays.hpp"
#include "util/json.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <span>

namespace keldran {
namespace {

const char* statusName(int status) {
  switch (status) {
  case kExitNormal:
    return "normal end";
  case kExitNotConverged:
    return "not converged";
  default:
    // 128 + the signal, as a shell reports a program ended by it.
    return status > 128 && status < 128 + 65 ? "stopped by signal" : "error stop";
  }
}

// The time unit's name as the listing uses it; 0 and unknown codes are "undefined".
const char* timeUnitName(std::int32_t timeUnit) {
  // The position in this table is the unit code, so the range test below must change with it: 4
  // gives "days", while -1 and 6 fall back to entry 0 instead of reading outside the table.
  static const char* const names[] = {"undefined", "seconds", "minutes", "hours", "days", "years"};
  return timeUnit >= 1 && timeUnit <= 5 ? names[timeUnit] : names[0];
}

// The first factor is widened before the multiplication so that the product is formed in 64 bits;
// 50000 rows by 50000 columns is 2,500,000,000 cells, more than a 32-bit integer holds.
std::int64_t layerCells(const Model& model) {
  return static_cast<std::int64_t>(model.numRows) * model.numCols;
}

// One layer of values as rows of columns.
template <class T> void writeLayer(JsonWriter& json, std::span<const T> layer, const Model& model) {
  json.beginArray();
  // Columns run fastest in a layer, so a row is one contiguous piece: with 3 rows and 4 columns,
  // row i = 2 starts at offset 8 and takes 4 values. The span must hold rows times columns values.
  for (std::int32_t i = 0; i < model.numRows; ++i)
    json.values(layer.subspan(static_cast<std::size_t>(i) * static_cast<std::size_t>(model.numCols),
                              static_cast<std::size_t>(model.numCols)));
  json.endArray();
}

// Every layer of a cell array, as layers of rows of columns.
void writeCells(JsonWriter& json, std::span<const std::int32_t> cells, const Model& model) {
  // Layers follow one another, so layer k starts at k times the cells of a layer; with 12 cells a
  // layer, k = 2 starts at 24. The caller's array must cover all layers, which is why startIBOUND
  // is passed only after notePrepared has filled it.
  const auto nrc = static_cast<std::size_t>(layerCells(model));
  json.beginArray();
  for (std::int32_t k = 0; k < model.numLayers; ++k)
    writeLayer(json, cells.subspan(static_cast<std::size_t>(k) * nrc, nrc), model);
  json.endArray();
}

// A cell array in place, or as a reference into the companion file when it is large.
void writeCellArray(JsonWriter& json, std::span<const std::int32_t> cells, const Model& model,
                    RunArrays* arrays) {
  if (arrays != nullptr && arrays->large(model.numCells)) {
    arrays->reference(json, cells, {model.numLayers, model.numRows, model.numCols});
    return;
  }
  writeCells(json, cells, model);
}

// A list of numbers (DELR, DELC, the cells a step changed) in place, or as a reference when
// `large` says so.
void writeList(JsonWriter& json, std::span<const std::int32_t> values, RunArrays* arrays,
               bool large) {
  if (arrays != nullptr && large && !values.empty())
    arrays->reference(json, values, {static_cast<std::int64_t>(values.size())});
  else
    json.values(values);
}
void writeList(JsonWriter& json, std::span<const float> values, RunArrays* arrays, bool large) {
  if (arrays != nullptr && large && !values.empty())
    arrays->reference(json, values, {static_cast<std::int64_t>(values.size())});
  else
    json.values(values);
}

// A layer's slice of a packed flow-layer array, or null where the flow package keeps none.
void writeSlice(JsonWriter& json, RealView packed, std::int64_t index0, const Model& model,
                RunArrays* arrays) {
  if (index0 < 0) {
    json.null();
    return;
  }
  const std::span<const float> layer = slice(packed, layerCells(model), index0);
  if (arrays != nullptr && arrays->large(layerCells(model)))
    arrays->reference(json, layer, {model.numRows, model.numCols});
  else
    writeLayer(json, layer, model);
}

void writeGrid(JsonWriter& json, const RunRecord& record, const Model& model, WorkArray& X,
               const PackageFacts& facts, RunArrays* arrays) {
  json.key("grid");
  json.beginObject();
  json.field("numLayers", model.numLayers);
  json.field("numRows", model.numRows);
  json.field("numCols", model.numCols);
  json.field("crossSection", model.crossSection != 0);
  json.field("timeUnit", timeUnitName(model.timeUnit));
  if (record.prepared) {
    json.key("DELR");
    writeList(json, std::span<const float>(X.realView(model.locDELR, model.numCols)), arrays,
              model.numCols > kInlineValues);
    json.key("DELC");
    writeList(json, std::span<const float>(X.realView(model.locDELC, model.numRows)), arrays,
              model.numRows > kInlineValues);
  }
  json.key("layers");
  json.beginArray();
  const FlowLayerViews views = record.prepared && facts.flow != nullptr
                                   ? flowLayerViews(*facts.flow, model, X)
                                   : FlowLayerViews{};
  for (std::int32_t k = 0; k < model.numLayers; ++k) {
    json.beginObject();
    json.field("layer", k + 1);
    if (facts.flow != nullptr) {
      json.field("type", facts.flow->LAYCON[static_cast<std::size_t>(k)]);
    }
    if (record.prepared && facts.flow != nullptr) {
      json.key("top");
      writeSlice(json, views.layerTop, topSlice(*facts.flow, k), model, arrays);
      json.key("bottom");
      writeSlice(json, views.layerBottom, bottomSlice(*facts.flow, k), model, arrays);
    }
    json.endObject();
  }
  json.endArray();
  json.endObject();
}

void writeTimes(JsonWriter& json, const RunRecord& record, const Model& model, RunArrays* arrays) {
  json.key("stressPeriods");
  json.beginArray();
  for (const PeriodRecord& p : record.periods) {
    json.beginObject();
    json.field("period", p.period);
    json.field("PERLEN", p.PERLEN);
    json.field("NSTP", p.NSTP);
    json.field("TSMULT", p.TSMULT);
    json.endObject();
  }
  json.endArray();
  json.key("timeSteps");
  json.beginArray();
  for (const StepRecord& s : record.steps) {
    json.beginObject();
    json.field("period", s.period);
    json.field("step", s.step);
    json.field("DELT", s.DELT);
    json.field("periodTime", s.periodTime);
    json.field("totalTime", s.totalTime);
    json.field("converged", s.converged);
    if (record.prepared) {
      // A large model's changes go into the companion file, so that its description stays
      // small however many cells dry and wet.
      const bool large = arrays != nullptr && arrays->large(model.numCells);
      json.key("IBOUNDChanged");
      json.beginObject();
      json.key("cells");
      writeList(json, s.changedCells, arrays, large);
      json.key("values");
      writeList(json, s.changedIBOUND, arrays, large);
      json.endObject();
    }
    json.endObject();
  }
  json.endArray();
}

// What a data file of the name file holds, from the units that the packages (output control
// among them) save on; a file none of them writes is input of some package ("data").
void writeDataRoles(JsonWriter& json, const NameFileEntry& f, const Model& model,
                    const PackageFacts& facts) {
  std::vector<SaveRole> roles;
  std::vector<std::string_view> cellByCellSavers;
  for (const PackageSave& s : facts.saves) {
    if (s.save.unit != f.unit)
      continue;
    if (std::find(roles.begin(), roles.end(), s.save.role) == roles.end())
      roles.push_back(s.save.role);
    const std::string_view key = keyOf(s.slot);
    if (s.save.role == SaveRole::CellByCell &&
        std::find(cellByCellSavers.begin(), cellByCellSavers.end(), key) == cellByCellSavers.end())
      cellByCellSavers.push_back(key);
  }
  std::sort(roles.begin(), roles.end());
  const auto holds = [&](SaveRole role) {
    return std::find(roles.begin(), roles.end(), role) != roles.end();
  };
  json.key("roles");
  json.beginArray();
  for (const SaveRole role : roles)
    json.value(saveRoleName(role));
  if (roles.empty())
    json.value("data");
  json.endArray();
  if (!cellByCellSavers.empty()) {
    json.key("cellByCellPackages");
    json.beginArray();
    for (const std::string_view key : cellByCellSavers)
      json.value(key);
    json.endArray();
  }
  // A formatted save names its own format; a blank one means the binary records.
  if (holds(SaveRole::Heads)) {
    json.field("headFormat", trimBoth(model.oc.headSaveFormat));
    json.field("headLabels", model.oc.headLabel != 0);
  }
  if (holds(SaveRole::Drawdowns)) {
    json.field("drawdownFormat", trimBoth(model.oc.drawdownSaveFormat));
    json.field("drawdownLabels", model.oc.drawdownLabel != 0);
  }
}

// What a package's own file of the name file is: its input, or what the package writes there.
std::string_view packageFileRole(const std::string& type) {
  for (const PackageRow& row : packageTable())
    if (keyOf(row.slot) == type && row.writesOwnFile)
      return saveRoleName(*row.writesOwnFile);
  return "input";
}

// Whether the run wrote to a data file and the size it leaves it with, so that a reader can
// tell the file from one an earlier or a later run left under the same name.
void writeOutputState(JsonWriter& json, const NameFileEntry& f, const Units& units) {
  bool written = false;
  std::uint64_t size = 0;
  if (!units.outputState(f.unit, written, size) || units.fileName(f.unit) != f.fileName)
    return;
  json.field("written", written);
  json.field("size", static_cast<std::int64_t>(size));
}

// Where a file named as the name file gives it (relative names start in the working folder)
// lies seen from the folder of the description, so that readers find it there however the
// run was started and wherever the run's folder is moved.
std::string pathFromDescription(const std::string& fileName, const std::filesystem::path& folder) {
  // The path work is done on the text of the names, so the file need not exist and links are not
  // resolved. Seen from /runs/a, the file /runs/in/m.dat becomes ../in/m.dat.
  std::error_code noPath;
  const std::filesystem::path file = std::filesystem::absolute(fileName, noPath).lexically_normal();
  const std::filesystem::path relative = file.lexically_relative(folder);
  // An empty result means that no relative path exists, as between two drives on Windows; the
  // absolute path is given then.
  return relative.empty() ? file.string() : relative.string();
}

void writeFiles(JsonWriter& json, const RunRecord& record, const Model& model, const Units& units,
                const PackageFacts& facts) {
  std::error_code noPath;
  const std::filesystem::path folder =
      std::filesystem::absolute(runDescriptionPath(runFilesBase(record, units, model)), noPath)
          .lexically_normal()
          .parent_path();
  json.key("files");
  json.beginArray();
  for (const NameFileEntry& f : record.files) {
    json.beginObject();
    json.field("type", f.type);
    json.field("unit", f.unit);
    json.field("name", f.fileName);
    json.field("path", pathFromDescription(f.fileName, folder));
    json.field("form", f.binary ? "binary" : "formatted");
    json.field("access", f.direct ? "direct" : "sequential");
    if (f.direct) {
      json.field("recordLength", f.recordLength);
    }
    const bool data = f.type == "DATA" || f.type == "DATA(BINARY)";
    json.key("package");
    if (data || f.type == "LIST")
      json.null();
    else
      json.value(f.type);
    if (data) {
      writeDataRoles(json, f, model, facts);
      writeOutputState(json, f, units);
    } else if (f.type == "LMT") {
      json.key("roles");
      json.beginArray();
      json.value(packageFileRole(f.type));
      json.endArray();
      writeOutputState(json, f, units);
    } else {
      json.key("roles");
      json.beginArray();
      json.value(f.type == "LIST" ? std::string_view("listing") : packageFileRole(f.type));
      json.endArray();
    }
    json.endObject();
  }
  for (const std::string& extra : record.extraOutputs) {
    const std::size_t equals = extra.find('=');
    json.beginObject();
    json.field("type", "OUTPUT");
    json.field("name", std::string_view(extra).substr(equals + 1));
    json.field("path", pathFromDescription(extra.substr(equals + 1), folder));
    json.field("form", "formatted");
    json.key("package");
    json.null();
    json.key("roles");
    json.beginArray();
    json.value(std::string_view(extra).substr(0, equals));
    json.endArray();
    json.endObject();
  }
  json.endArray();
}

} // namespace

std::string runDescriptionPath(const std::string& listingName) {
  std::filesystem::path path(listingName);
  // Only the last extension is replaced: "model.v2.lst" gives "model.v2.run.json", and a name
  // without an extension just gets the new one added.
  path.replace_extension(".run.json");
  return path.string();
}

namespace {

// A plain file under its own name. A link is not taken: /dev/stdout leads to whatever the
// console is, and files named after it would be made in /dev.
bool plainFile(const std::string& name) {
  std::error_code noFile;
  return std::filesystem::symlink_status(name, noFile).type() ==
         std::filesystem::file_type::regular;
}

} // namespace

std::string runFilesBase(const RunRecord& record, const Units& units, const Model& model) {
  const std::string listing = units.fileName(model.listUnit);
  if (plainFile(listing))
    return listing;
  if (plainFile(record.nameFile))
    return record.nameFile;
  return {};
}

void removeOldRunDescription(const RunRecord& record, const Units& units, const Model& model) {
  const std::string base = runFilesBase(record, units, model);
  if (base.empty())
    return;
  const std::string path = runDescriptionPath(base);
  for (const std::string& old : {path, runArraysPath(path)}) {
    std::error_code noFile;
    if (std::filesystem::is_regular_file(old, noFile) && units.inputUseOfPath(old).empty())
      std::filesystem::remove(old, noFile);
  }
}

void notePrepared(RunRecord& record, const Model& model, WorkArray& X) {
  const IntView ibound = X.intView(model.locIBOUND, model.numCells);
  record.startIBOUND.assign(ibound.begin(), ibound.end());
  record.lastIBOUND = record.startIBOUND;
  record.prepared = true;
}

void notePeriod(RunRecord& record, const Model& model) {
  record.periods.push_back({model.periodIndex, model.PERLEN, model.numSteps, model.TSMULT});
}

void noteStep(RunRecord& record, const Model& model, WorkArray& X) {
  StepRecord& s = record.steps.emplace_back();
  s.period = model.periodIndex;
  s.step = model.stepIndex;
  s.DELT = model.DELT;
  s.periodTime = model.periodTime;
  s.totalTime = model.totalTime;
  s.converged = model.converged == 1;
  if (!record.prepared)
    return;
  const IntView ibound = X.intView(model.locIBOUND, model.numCells);
  for (std::int32_t n = 0; n < model.numCells; ++n) {
    std::int32_t& last = record.lastIBOUND[static_cast<std::size_t>(n)];
    if (ibound[n] == last)
      continue;
    s.changedCells.push_back(n + 1);
    s.changedIBOUND.push_back(ibound[n]);
    last = ibound[n];
  }
}

namespace {

// The grid's place on the earth as keldran.ini gives it; only what it gives.
void writePlace(JsonWriter& json, const GridPlace& place) {
  if (!place.given())
    return;
  json.key("georeference");
  json.beginObject();
  const auto number = [&](const char* key, const std::optional<double>& v) {
    if (v)
      json.field(key, *v);
  };
  const auto text = [&](const char* key, const std::optional<std::string>& v) {
    if (v)
      json.field(key, *v);
  };
  number("xOrigin", place.xOrigin);
  number("yOrigin", place.yOrigin);
  number("rotation", place.rotation);
  text("crs", place.crs);
  text("lengthUnit", place.lengthUnit);
  text("startDate", place.startDate);
  json.endObject();
}

} // namespace

std::string runDescriptionText(const RunRecord& record, const Model& model, WorkArray& X,
                               const Units& units, const PackageFacts& facts, int status,
                               RunArrays* arrays) {
  JsonWriter json;
  json.beginObject();
  json.field("program", "keldran");
  json.field("version", KELDRAN_VERSION);
  json.field("exitStatus", static_cast<std::int32_t>(status));
  json.field("status", statusName(status));
  if (record.check) {
    json.field("check", true);
  }
  if (status != kExitNormal && !record.stop.message.empty()) {
    // What stopped the run, as the listing and standard error say it.
    json.key("stop");
    json.beginObject();
    json.field("message", record.stop.message);
    json.key("file");
    if (record.stop.file.empty())
      json.null();
    else
      json.value(record.stop.file);
    json.key("line");
    if (record.stop.line > 0)
      json.value(static_cast<std::int64_t>(record.stop.line));
    else
      json.null();
    json.endObject();
  }
  json.field("nameFile", record.nameFile);
  json.field("listing", units.fileName(model.listUnit));
  json.key("heading");
  json.beginArray();
  for (const std::string& line : model.heading)
    json.value(trimRight(line));
  json.endArray();
  writePlace(json, record.place);
  if (model.numCells > 0) {
    writeGrid(json, record, model, X, facts, arrays);
    json.key("steadyState");
    if (facts.flow != nullptr)
      json.value(facts.flow->steadyState != 0);
    else
      json.null();
    json.field("noFlowHead", model.noFlowHead);
    if (facts.flow != nullptr) {
      json.field("dryHead", facts.flow->dryHead);
    }
  }
  if (record.prepared) {
    json.key("IBOUND");
    writeCellArray(json, record.startIBOUND, model, arrays);
    json.key("IBOUNDAtEnd");
    writeCellArray(json, X.intView(model.locIBOUND, model.numCells), model, arrays);
  }
  writeTimes(json, record, model, arrays);
  writeFiles(json, record, model, units, facts);
  json.endObject();
  return json.text();
}

void writeRunDescription(const RunRecord& record, const Model& model, WorkArray& X, Units& units,
                         const PackageFacts& facts, int status) {
  const std::string base = runFilesBase(record, units, model);
  if (base.empty()) {
    units.writeLine(kConsoleUnit, " THE RUN DESCRIPTION IS NOT WRITTEN: NEITHER THE LISTING NOR"
                                  " THE NAME FILE IS A REGULAR FILE TO NAME IT AFTER");
    return;
  }
  const std::string path = runDescriptionPath(base);
  const std::string arraysPath = runArraysPath(path);
  const auto fail = [&](const std::string& line) {
    if (status == kExitNormal)
      units.beginStopMessage();
    units.writeLine(model.listUnit, line);
    if (status == kExitNormal)
      stopRun(kExitError);
  };
  // A file that the run reads is never cut, whatever writes it.
  for (const std::string& written : {path, arraysPath}) {
    if (const std::string use = units.inputUseOfPath(written); !use.empty()) {
      fail(" THE RUN DESCRIPTION IS NOT WRITTEN: ITS FILE \"" + written + "\" IS READ AS " + use);
      return;
    }
  }
  RunArrays arrays(arraysPath, std::filesystem::path(arraysPath).filename().string(),
                   model.numCells);
  const std::string text = runDescriptionText(record, model, X, units, facts, status, &arrays);
  if (!arrays.finish()) {
    fail(" CANNOT WRITE THE ARRAYS OF THE RUN DESCRIPTION " + arraysPath);
    return;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out)
    out << text;
  out.close();
  if (!out)
    fail(" CANNOT WRITE THE RUN DESCRIPTION " + path);
}

} // namespace keldran
