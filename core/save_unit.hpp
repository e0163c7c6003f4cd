// The units a package's record names for its output files, checked where the record is read.
#pragma once

#include "core/model.hpp"

#include <cstdint>
#include <string_view>

namespace keldran {

class Units;

// Where a package read the unit of one of its output files, for the message.
struct SaveUnitRecord {
  std::string_view package; // the package's name, "TLK1"
  std::string_view record;  // the record that named the unit, "RECORD 1"
  std::string_view saves;   // what goes to the unit, "THE RESTART RECORD"
  int inUnit = 0;           // the file the record was read from
};

// A unit that a record names for saving (`unit` > 0; 0 and below save nothing) must be open,
// that is, named in the name file, and must not be the link file's unit, which only the link
// package writes. Anything else stops the run at once, when the record is read and not
// after the steps the run would simulate first, with a message naming the package, the unit,
// what it was to save and, for the link file, its own use, and a line naming the record, its
// file and its line. Call it right after the record is read, so that the line is still the
// record's.
void checkSaveUnit(const Model& model, Units& units, std::int32_t unit, const SaveUnitRecord& at);

// The same for a unit a record names to read from (a restart record): it must be open.
void checkReadUnit(Units& units, std::int32_t unit, const SaveUnitRecord& at);

} // namespace keldran
