// The name file: every file of one simulation with its type and unit number.
#pragma once

#include "core/model.hpp"

namespace keldran {

class Units;

// Reads the name file already open on `model.nameUnit` to its end: opens every listed file
// on its unit in the order of the lines, fills `unitTable`, `listUnit` and `basUnit`, and
// closes the name file. The first line that is not blank or a comment must be the listing
// file; from then on messages go to the listing. Any fault (first entry not LIST, a type
// that is no package key, a bad or reserved unit, no entries, no BAS entry) writes its
// message and stops with status 1.
void readNameFile(Units& units, Model& model);

} // namespace keldran
