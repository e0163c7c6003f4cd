// Fuzz target for the binary record reader: the input is an unformatted file of framed
// records (length markers before and after the data), read record by record both ways.
#include "fuzz/harness.hpp"
#include "util/binary.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <array>
#include <vector>

using namespace keldran;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::freshScratch();
  fuzz::writeFile("records.bin", fuzz::asText(data, size));
  Units units;
  try {
    units.open(6, "list.lst");
    units.setMessageUnit(6);
    units.openExisting(30, "records.bin", FileForm::Unformatted);
    std::vector<std::uint8_t> record;
    std::array<std::uint8_t, 12> head{};
    std::uint64_t length = 0;
    // Whole records and records cut into a small buffer take turns.
    for (int n = 0; n < 64; ++n) {
      const bool more = n % 2 == 0 ? readBinaryRecord(units, 30, record)
                                   : readBinaryRecordInto(units, 30, head, length);
      if (!more)
        break;
    }
  } catch (const Stop&) {
  }
  try {
    units.closeAll();
  } catch (const Stop&) {
  }
  return 0;
}
