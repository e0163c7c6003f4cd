// The name file: every file of one simulation with its type and unit number.
#pragma once

#include "core/model.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace keldran {

class Units;

// One file the name file opened, as the run description lists it.
struct NameFileEntry {
  std::string type; // the type word in upper case: LIST, BAS, DATA, DATA(BINARY) or a key
  std::int32_t unit = 0;
  std::string fileName;
  bool binary = false; // opened unformatted
  bool direct = false;
  std::int32_t recordLength = 0;
};

// Reads the name file already open on `model.nameUnit` to its end: opens every listed file
// on its unit in the order of the lines, fills `unitTable`, `listUnit` and `basUnit`, and
// closes the name file. The first line that is not blank or a comment must be the listing
// file; from then on messages go to the listing. Any fault (first entry not LIST, a type
// that is no package key, a bad or reserved unit, no entries, no BAS entry) writes its
// message and stops with status 1. When `opened` is given, every file is added to it as it
// is opened, so a stop half-way leaves the files opened until then.
void readNameFile(Units& units, Model& model, std::vector<NameFileEntry>* opened = nullptr);

} // namespace keldran
