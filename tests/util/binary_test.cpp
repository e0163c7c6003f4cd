// Binary record framing: marker bytes worked out by hand, and writer-to-reader round trips.
#include "tests/support/testing.hpp"
#include "util/binary.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <cstring>

namespace keldran {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::readBytes;
using testing::TempDir;

// The header holds 4*L + (h - 1) little-endian; the trailer holds 4*(L + h) + (t - 1) most
// significant byte first; each marker takes the fewest bytes of 1, 2, 3, 4 that hold it
// (below 64, 16384, 4194304).
TEST(BinaryMarkers, MatchHandWorkedBytes) {
  // A run-time header always takes four bytes, so its low two bits hold 3 even for an empty
  // record. Length 400 gives 400*4 + 3 = 1603 = 0x0643, stored as 43 06 00 00. The pairs 59 and
  // 60, and 63 and 64, sit on the two sides of a change in marker size.
  const struct {
    std::size_t length;
    RecordLength kind;
    Bytes header;
    Bytes trailer;
  } cases[] = {
      {36, RecordLength::Fixed, {0x90}, {0x94}},                            // 144; 148
      {400, RecordLength::RunTime, {0x43, 0x06, 0x00, 0x00}, {0x06, 0x51}}, // 1603; 1617
      {63, RecordLength::Fixed, {252}, {0x01, 0x01}},                       // 252; 64*4+1 = 257
      {96, RecordLength::RunTime, {0x83, 0x01, 0x00, 0x00}, {0x01, 0x91}},  // 387; 100*4+1 = 401
      {0, RecordLength::Fixed, {0x00}, {0x04}},                             // 0; 1*4
      {0, RecordLength::RunTime, {0x03, 0x00, 0x00, 0x00}, {0x10}},         // 3; 4*4
      {59, RecordLength::RunTime, {0xEF, 0, 0, 0}, {252}},                  // 239; L+h = 63: 63*4
      {60, RecordLength::RunTime, {0xF3, 0, 0, 0}, {0x01, 0x01}},           // 243; L+h = 64: 64*4+1
      {16380, RecordLength::RunTime, {0xF3, 0xFF, 0, 0}, {0x01, 0x00, 0x02}}, // 65523; 16384*4+2
      {64, RecordLength::Fixed, {0x01, 0x01}, {0x01, 0x09}},                  // 257; 66*4+1 = 265
      {16383, RecordLength::Fixed, {0xFD, 0xFF}, {0x01, 0x00, 0x06}}, // 65533; 16385*4+2 = 65542
      {16384,
       RecordLength::Fixed,
       {0x02, 0x00, 0x01},
       {0x01, 0x00, 0x0E}}, // 65538; 16387*4+2 = 65550
      {4194304, RecordLength::Fixed, {0x03, 0x00, 0x00, 0x01}, {0x01, 0x00, 0x00, 0x13}},
      // 4194304*4+3 = 0x01000003; (4194304+4)*4+3 = 0x01000013
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) +
                 (c.kind == RecordLength::Fixed ? " fixed" : " run-time"));
    EXPECT_EQ(recordHeader(c.length, c.kind), c.header);
    EXPECT_EQ(recordTrailer(c.length, c.kind), c.trailer);
  }
}

TEST(BinaryRecords, FileBytesOfAFixedAndAnArrayRecord) {
  TempDir dir;
  std::vector<float> values(24);
  for (std::size_t k = 0; k < values.size(); ++k)
    values[k] = static_cast<float>(k);
  {
    // The block ends the life of units before readBytes opens the file; no flush or close is
    // called by hand.
    Units units;
    units.open(20, dir.file("r.bin"), FileForm::Unformatted);
    BinaryRecord head(RecordLength::Fixed);
    // The argument types set the sizes: 4 bytes for int32_t, 4 for float, 8 for double. addText
    // fills HEAD with two blanks to reach 6 and cuts TOOLONG to its first 4 characters.
    head.add(std::int32_t{1}).add(2.5f).add(-1.0).addText("HEAD", 6).addText("TOOLONG", 4);
    ASSERT_EQ(head.data().size(), 4u + 4 + 8 + 6 + 4); // 26 bytes
    writeBinaryRecord(units, 20, head);
    writeArrayRecord(units, 20, std::span<const float>(values));
  }
  const Bytes bytes = readBytes(dir.file("r.bin"));
  const Bytes expectedFixed = {
      0x68,                                           // 26*4
      0x01, 0x00, 0x00, 0x00,                         // 1
      0x00, 0x00, 0x20, 0x40,                         // 2.5f = 0x40200000
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0xBF, // -1.0 = 0xBFF0000000000000
      'H',  'E',  'A',  'D',  ' ',  ' ',  'T',  'O',  'O', 'L',
      0x6C, // 27*4
  };
  // 28 bytes of the fixed record, then 4 of header, 96 of data and 2 of trailer make 130. The size
  // is asserted first because the iterator arithmetic below would run past the end of a shorter
  // file.
  ASSERT_EQ(bytes.size(), expectedFixed.size() + 4 + 96 + 2);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 28), expectedFixed);
  const auto array = bytes.begin() + 28;
  EXPECT_EQ(Bytes(array, array + 4), (Bytes{0x83, 0x01, 0x00, 0x00}));
  EXPECT_EQ(std::memcmp(&*(array + 4), values.data(), 96), 0);
  EXPECT_EQ(Bytes(array + 100, array + 102), (Bytes{0x01, 0x91}));
}

TEST(BinaryRecords, RoundTripEveryMarkerSize) {
  // Lengths around the changes in marker size: a run-time trailer goes from one byte to two at 60
  // (60 + 4 = 64) and to three at 16380; a fixed header goes to two at 64, three at 16384 and four
  // at 4194304.
  const std::size_t lengths[] = {0, 1, 59, 60, 63, 64, 16379, 16380, 16384, 4194304};
  TempDir dir;
  for (RecordLength kind : {RecordLength::Fixed, RecordLength::RunTime}) {
    SCOPED_TRACE(kind == RecordLength::Fixed ? "fixed" : "run-time");
    std::vector<Bytes> written;
    {
      Units units;
      units.open(21, dir.file("rt.bin"), FileForm::Unformatted);
      for (std::size_t length : lengths) {
        BinaryRecord record(kind);
        // Multiplying by the odd number 7 takes the low byte through all 256 values before it
        // repeats, so a long record also holds bytes that look like markers.
        for (std::size_t k = 0; k < length; ++k)
          record.addText(std::string(1, static_cast<char>((k * 7 + length) & 0xFF)), 1);
        written.push_back(record.data());
        writeBinaryRecord(units, 21, record);
      }
    }
    Units units;
    units.open(21, dir.file("rt.bin"), FileForm::Unformatted);
    Bytes data;
    for (std::size_t n = 0; n < written.size(); ++n) {
      SCOPED_TRACE(lengths[n]);
      ASSERT_TRUE(readBinaryRecord(units, 21, data));
      ASSERT_EQ(data.size(), written[n].size());
      EXPECT_TRUE(data == written[n]);
    }
    // A file that ends between two records gives false; an end inside a record raises Stop, as the
    // last test shows.
    EXPECT_FALSE(readBinaryRecord(units, 21, data));
  }
}

// A list term with no entries is an array record of no data: markers only.
TEST(BinaryRecords, AnEmptyArrayAddsNoBytes) {
  BinaryRecord record(RecordLength::RunTime);
  record.add(std::span<const float>()).add(std::span<const std::int32_t>());
  record.add(std::span<const double>());
  EXPECT_TRUE(record.data().empty());
  EXPECT_EQ(recordHeader(record.data().size(), record.kind()), (Bytes{0x03, 0x00, 0x00, 0x00}));
}

TEST(BinaryRecords, ArrayRecordOfIntegersReadsBack) {
  TempDir dir;
  // The lowest int32_t is written as -2147483647 - 1 because 2147483648 does not fit in an int
  // before the minus applies.
  const std::vector<std::int32_t> cells = {1, -1, 0, 2147483647, -2147483647 - 1};
  {
    Units units;
    units.open(22, dir.file("i.bin"), FileForm::Unformatted);
    writeArrayRecord(units, 22, std::span<const std::int32_t>(cells));
  }
  Units units;
  units.open(22, dir.file("i.bin"), FileForm::Unformatted);
  Bytes data;
  ASSERT_TRUE(readBinaryRecord(units, 22, data));
  ASSERT_EQ(data.size(), 20u);
  std::vector<std::int32_t> back(5);
  std::memcpy(back.data(), data.data(), 20);
  EXPECT_EQ(back, cells);
}

TEST(BinaryRecords, ARecordCutShortByTheEndOfTheFileStops) {
  TempDir dir;
  // 0x90 = 144 = 36*4 promises 36 data bytes but three follow. 0x43 has 3 in its low two bits, so
  // four header bytes are due and the length is still unknown, hence 0 in the message. 0x04
  // announces one data byte, whose trailer would be (1 + 1)*4 = 8, not 9.
  const struct {
    Bytes file;
    std::string message;
  } cases[] = {
      {{0x90, 1, 2, 3}, " END OF FILE INSIDE THE DATA OF A BINARY RECORD OF 36 BYTES"},
      {{0x43, 0x06}, " END OF FILE INSIDE THE HEADER OF A BINARY RECORD OF 0 BYTES"},
      {{0x04, 7}, " END OF FILE INSIDE THE TRAILER OF A BINARY RECORD OF 1 BYTES"},
      {{0x04, 7, 0x09},
       " THE TRAILER OF A BINARY RECORD OF 1 BYTES DOES NOT MATCH ITS HEADER: THE FILE IS DAMAGED OR NOT A FILE OF RECORDS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    testing::writeFile(dir.file("cut.bin"), std::string(c.file.begin(), c.file.end()));
    Units units;
    // openReplace gives each case an empty listing, and setMessageUnit sends the stop's text
    // there, so the whole file can be compared with one message.
    units.openReplace(2, dir.file("list.txt"));
    units.setMessageUnit(2);
    units.open(23, dir.file("cut.bin"), FileForm::Unformatted);
    Bytes data;
    // Starts at -1 so that a read that returns normally fails the check for 1.
    int status = -1;
    try {
      readBinaryRecord(units, 23, data);
    } catch (const Stop& stop) {
      status = stop.status;
    }
    EXPECT_EQ(status, 1);
    units.flush(2);
    EXPECT_EQ(testing::readFile(dir.file("list.txt")),
              c.message + "\n FILE " + dir.file("cut.bin") + " (UNIT 23)\n");
  }
}

} // namespace
} // namespace keldran
