// A model for the package and solver tests, reserved by the basic package's own allocate.
#include "tests/support/model_rig.hpp"

#include "basic/bas.hpp"

#include <algorithm>

namespace keldran::testing {

// Builds a small model in a scratch folder for tests to run on. The constructors open the listing
// and may set the grid and clock, reserveBasic() passes a one-line options file to basAllocate to
// reserve the basic arrays, and allocate() creates X and fills them. The grid must be set before
// the reservation, and the reservation made before allocate(), because the array views take their
// offsets from the model and their sizes from the grid.
ModelRig::ModelRig() {
  model.listUnit = kListUnit;
  units.open(kListUnit, dir.file("listing.txt"));
  units.setMessageUnit(kListUnit);
}

ModelRig::ModelRig(std::int32_t layers, std::int32_t rows, std::int32_t columns) : ModelRig() {
  model.numLayers = layers;
  model.numRows = rows;
  model.numCols = columns;
  model.numCells = layers * rows * columns;
  model.periodIndex = 1;
  model.stepIndex = 1;
  model.DELT = 1.0f;
  model.periodTime = 1.0f;
  model.totalTime = 1.0f;
}

void ModelRig::grid(std::int32_t layers, std::int32_t rows, std::int32_t columns,
                    std::int32_t iapart) {
  model.numLayers = layers;
  model.numRows = rows;
  model.numCols = columns;
  model.numCells = layers * rows * columns;
  reserveBasic(iapart);
}

void ModelRig::reserveBasic(std::int32_t iapart, std::int32_t istrt) {
  const std::string path = dir.file("basic-options.txt");
  // With the defaults the record is nine blanks, 1, nine blanks, 0: two 10-column fields.
  writeFile(path, formatField(iapart) + formatField(istrt) + "\n");
  units.open(kBasUnit, path);
  model.basUnit = kBasUnit;
  basAllocate(model, X, units);
  units.close(kBasUnit);
}

std::string ModelRig::formatField(std::int32_t value) {
  std::string field = std::to_string(value);
  // The size test keeps the unsigned subtraction from wrapping; a value of ten or more characters
  // gets no padding.
  return std::string(field.size() < 10 ? 10 - field.size() : 0, ' ') + field;
}

void ModelRig::input(Slot slot, const std::string& text, bool freeFormat, int unit) {
  const std::string path =
      dir.file(unit == kInputUnit ? "input.txt" : "input" + std::to_string(unit) + ".txt");
  writeFile(path, text);
  units.open(unit, path);
  model.unitTable[static_cast<std::size_t>(slot)] = unit;
  model.freeFormat = freeFormat ? 1 : 0;
}

void ModelRig::openCbc() {
  units.open(kCbcUnit, dir.file("cbc.bin"), FileForm::Unformatted);
}

void ModelRig::allocate() {
  X.allocate(units);
  std::ranges::fill(ibound(), 1);
  for (std::int32_t c = 0; c < model.numCells; ++c)
    setHead(static_cast<std::size_t>(c), 0.0);
  for (RealView v : {headOld(), condRow(), condCol(), condVert(), hcof(), rhs(), buff()})
    std::ranges::fill(v, 0.0f);
  std::ranges::fill(DELR(), 1.0f);
  std::ranges::fill(DELC(), 1.0f);
}

std::string ModelRig::listing() {
  units.flush(kListUnit);
  return readFile(dir.file("listing.txt"));
}

std::vector<std::vector<std::uint8_t>> ModelRig::cbcRecords() {
  // Closing the unit completes the file before its bytes are read by path.
  units.close(kCbcUnit);
  return binaryRecords(readBytes(dir.file("cbc.bin")));
}

} // namespace keldran::testing
