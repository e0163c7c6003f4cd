// Fuzz target for the array readers and their control records: the input is a package file
// whose next record is an array control record. Its first byte picks the reader and the
// size of the array; the rest is the file. The same bytes are also a second text file
// (EXTERNAL 12, OPEN/CLOSE ext.dat) and a binary file (EXTERNAL 13, OPEN/CLOSE ext.bin).
#include "fuzz/harness.hpp"
#include "util/arrays.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <vector>

using namespace keldran;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const std::string_view text = fuzz::asText(data + 1, size - 1);
  if (!fuzz::staysInScratch(text))
    return 0;
  const int reader = data[0] % 3;
  const std::int32_t rows = 1 + (data[0] >> 2) % 4;
  const std::int32_t cols = 1 + (data[0] >> 4) % 7;
  const std::int32_t layer = (data[0] >> 7) != 0 ? 2 : -1;

  fuzz::freshScratch();
  fuzz::writeFile("in.dat", text);
  fuzz::writeFile("ext.dat", text);
  fuzz::writeFile("ext.bin", text);
  Units units;
  try {
    units.open(6, "list.lst");
    units.setMessageUnit(6);
    units.openExisting(11, "in.dat");
    units.openExisting(12, "ext.dat");
    units.openExisting(13, "ext.bin", FileForm::Unformatted);
    // Several arrays in a row, as a package reads them, until one stops.
    for (int array = 0; array < 4; ++array) {
      if (reader == 0) {
        std::vector<float> values(static_cast<std::size_t>(rows * cols), 7.0f);
        readRealArray(units, values, arrayTitle("HYD. COND. ALONG ROWS"), rows, cols, layer, 11, 6);
      } else if (reader == 1) {
        std::vector<std::int32_t> values(static_cast<std::size_t>(rows * cols), 7);
        readIntArray(units, values, arrayTitle("BOUNDARY ARRAY"), rows, cols, layer, 11, 6);
      } else {
        std::vector<float> values(static_cast<std::size_t>(cols), 7.0f);
        readReal1D(units, values, arrayTitle("DELR"), cols, 11, 6);
      }
    }
  } catch (const Stop&) {
  }
  try {
    units.closeAll();
  } catch (const Stop&) {
  }
  return 0;
}
