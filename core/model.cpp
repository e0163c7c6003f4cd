// The package keys of the unit table.
#include "core/model.hpp"

namespace keldran {

const std::array<const char*, kSlotCount> packageKeys = {
    "BCF ", "WEL ", "DRN ", "RIV ", "EVT ", "TLK ", "GHB ", "RCH ", "SIP ", "DE4 ",
    "SOR ", "OC  ", "PCG ", "GFD ", "HMG ", "HFB ", "RES ", "STR ", "IBS ", "CHD ",
    "FHB ", "LMT ", "    ", "    ", "    ", "    ", "    ", "    ", "    ", "    ",
    "    ", "    ", "    ", "    ", "    ", "    ", "    ", "    ", "    ", "    ",
};

} // namespace keldran
