// Fuzz target for the binary record reader: the input is an unformatted file of framed
// records (length markers before and after the data), read record by record both ways. The
// input is also the data of records written in both marker kinds, which must read back as
// they were written.
#include "fuzz/harness.hpp"
#include "util/binary.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <algorithm>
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

  // What the writer frames, the reader must give back, whatever the length.
  try {
    units.open(31, "written.bin", FileForm::Unformatted);
    for (RecordLength kind : {RecordLength::Fixed, RecordLength::RunTime}) {
      BinaryRecord record(kind);
      record.addText(fuzz::asText(data, size), size);
      writeBinaryRecord(units, 31, record);
    }
    units.close(31);
    units.openExisting(31, "written.bin", FileForm::Unformatted);
    std::vector<std::uint8_t> back;
    std::array<std::uint8_t, 5> head{};
    std::uint64_t length = 0;
    if (!readBinaryRecord(units, 31, back) || back.size() != size ||
        !std::equal(back.begin(), back.end(), data))
      __builtin_trap();
    if (!readBinaryRecordInto(units, 31, head, length) || length != size ||
        !std::equal(head.begin(), head.begin() + std::min(size, head.size()), data))
      __builtin_trap();
    if (readBinaryRecord(units, 31, back))
      __builtin_trap(); // nothing after the two records
  } catch (const Stop&) {
    __builtin_trap(); // a record this size is always written and read
  }
  try {
    units.closeAll();
  } catch (const Stop&) {
  }
  return 0;
}
