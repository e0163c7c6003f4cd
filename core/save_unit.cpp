// The units a package's record names for its output files, checked where the record is read.
#include "core/save_unit.hpp"

#include "util/units.hpp"

#include <string>

namespace keldran {
namespace {

std::string text(std::string_view view) {
  return std::string(view);
}

[[noreturn]] void stopAtRecord(Units& units, const SaveUnitRecord& at, const std::string& problem) {
  stopWithMessage(units, {" " + text(at.package) + " " + text(at.record) + ": " + problem,
                          " IN " + units.describe(at.inUnit)});
}

void checkOpen(Units& units, std::int32_t unit, const SaveUnitRecord& at, std::string_view verb) {
  if (units.isOpen(unit))
    return;
  stopAtRecord(units, at,
               "UNIT " + std::to_string(unit) + " FOR " + text(verb) + " " + text(at.saves) +
                   " IS NOT OPEN: NO LINE OF THE NAME FILE GIVES IT A FILE");
}

} // namespace

void checkSaveUnit(const Model& model, Units& units, std::int32_t unit, const SaveUnitRecord& at) {
  if (unit <= 0)
    return;
  checkOpen(units, unit, at, "SAVING");
  // The link file is read by a transport model record by record: anything else written into
  // it would make it unreadable.
  const std::int32_t linkUnit = unitOf(model, Slot::LMT);
  if (linkUnit > 0 && unit == linkUnit)
    stopAtRecord(units, at,
                 "UNIT " + std::to_string(unit) + " FOR SAVING " + text(at.saves) +
                     " IS THE LINK FILE \"" + units.fileName(unit) +
                     "\" (TYPE LMT IN THE NAME FILE), WHICH ONLY THE LINK PACKAGE WRITES");
}

void checkReadUnit(Units& units, std::int32_t unit, const SaveUnitRecord& at) {
  if (unit <= 0)
    return;
  checkOpen(units, unit, at, "READING");
}

} // namespace keldran
