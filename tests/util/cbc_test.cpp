// Cell-by-cell budget records: the bytes of every writer for a grid of 2 layers, 3 rows and
// 4 columns, and their listing lines.
#include "tests/support/testing.hpp"
#include "util/cbc.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <bit>
#include <string>
#include <vector>

namespace keldran::testing {
namespace {

constexpr int kList = 6;
constexpr int kCbc = 50;
constexpr const char* kLabel = "   CONSTANT HEAD";
constexpr std::int32_t kCols = 4, kRows = 3, kLayers = 2;

// Builds the expected bytes of a file record by record.
class Bytes {
public:
  Bytes& u8(std::uint8_t b) {
    bytes.push_back(b);
    return *this;
  }
  Bytes& i32(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int s = 0; s < 32; s += 8)
      bytes.push_back(static_cast<std::uint8_t>(u >> s));
    return *this;
  }
  Bytes& f32(float v) { return i32(std::bit_cast<std::int32_t>(v)); }
  Bytes& text(const std::string& t) {
    for (char c : t)
      bytes.push_back(static_cast<std::uint8_t>(c));
    return *this;
  }
  // The header record every writer starts with: 36 data bytes, markers 36*4 and 37*4.
  Bytes& header(std::int32_t layers) {
    return u8(0x90).i32(1).i32(2).text(kLabel).i32(kCols).i32(kRows).i32(layers).u8(0x94);
  }
  // The second record of a compact term: 16 data bytes, markers 16*4 and 17*4.
  Bytes& compact(std::int32_t method) {
    return u8(0x40).i32(method).f32(0.5f).f32(2.0f).f32(12.0f).u8(0x44);
  }
  std::vector<std::uint8_t> bytes;
};

class CellByCell : public ::testing::Test {
protected:
  void SetUp() override {
    units.openReplace(kList, dir.file("list.txt"));
    units.openReplace(kCbc, dir.file("cbc.bin"), FileForm::Unformatted);
    for (int n = 0; n < kCols * kRows * kLayers; ++n)
      values.push_back(static_cast<float>(n + 1));
  }
  std::vector<std::uint8_t> saved() {
    units.flush(kCbc);
    return readBytes(dir.file("cbc.bin"));
  }
  std::vector<std::string> listing() {
    units.flush(kList);
    return splitLines(readFile(dir.file("list.txt")));
  }
  // The 24 cell values as one array record: 96 data bytes, header 96*4+3 in four bytes,
  // trailer (96+4)*4+1 = 0x0191 most significant byte first.
  void allValues(Bytes& b) const {
    b.u8(0x83).u8(0x01).u8(0x00).u8(0x00);
    for (float v : values)
      b.f32(v);
    b.u8(0x01).u8(0x91);
  }
  TempDir dir;
  Units units;
  std::vector<float> values;
};

TEST_F(CellByCell, FullArray) {
  UBUDSV(units, 1, 2, kLabel, kCbc, values, kCols, kRows, kLayers, kList);
  Bytes b;
  b.header(2);
  allValues(b);
  EXPECT_EQ(saved(), b.bytes);
  EXPECT_EQ(
      listing(),
      std::vector<std::string>{
          " UBUDSV SAVING \"   CONSTANT HEAD\" ON UNIT 50 AT TIME STEP  1, STRESS PERIOD  2"});
}

TEST_F(CellByCell, CompactFullArray) {
  UBDSV1(units, 1, 2, kLabel, kCbc, values, kCols, kRows, kLayers, kList, 0.5f, 2.0f, 12.0f);
  Bytes b;
  b.header(-2).compact(1);
  allValues(b);
  EXPECT_EQ(saved(), b.bytes);
  EXPECT_EQ(
      listing(),
      std::vector<std::string>{
          " UBDSV1 SAVING \"   CONSTANT HEAD\" ON UNIT  50 AT TIME STEP  1, STRESS PERIOD  2"});
}

TEST_F(CellByCell, ListWithEntriesAndWithNone) {
  UBDSV2(units, 1, 2, kLabel, kCbc, kCols, kRows, kLayers, 2, kList, 0.5f, 2.0f, 12.0f);
  UBDSV2Entry(units, kCbc, kCols, kRows, 4, 3, 2, -1.5f);  // cell 12 + 2*4 + 4 = 24
  UBDSV2Entry(units, kCbc, kCols, kRows, 1, 1, 1, 250.0f); // cell 1
  UBDSV2(units, 1, 2, kLabel, kCbc, kCols, kRows, kLayers, 0, -1, 0.5f, 2.0f, 12.0f);
  Bytes b;
  // The count: 4 data bytes, markers 4*4 and 5*4; an entry: 8 bytes, markers 8*4 and 9*4.
  b.header(-2).compact(2).u8(0x10).i32(2).u8(0x14);
  b.u8(0x20).i32(24).f32(-1.5f).u8(0x24);
  b.u8(0x20).i32(1).f32(250.0f).u8(0x24);
  b.header(-2).compact(2).u8(0x10).i32(0).u8(0x14); // no entry records follow
  EXPECT_EQ(saved(), b.bytes);
  // A listing unit below 1 writes no line.
  EXPECT_EQ(
      listing(),
      std::vector<std::string>{
          " UBDSV2 SAVING \"   CONSTANT HEAD\" ON UNIT  50 AT TIME STEP  1, STRESS PERIOD  2"});
}

TEST_F(CellByCell, LayerIndicatorMethods) {
  const std::vector<std::int32_t> indicator{1, 2, 1, 2, 2, 2, 1, 1, 1, 1, 2, 2};
  UBDSV3(units, 1, 2, kLabel, kCbc, values, indicator, 1, kCols, kRows, kLayers, kList, 0.5f, 2.0f,
         12.0f);
  UBDSV3(units, 1, 2, kLabel, kCbc, values, indicator, 2, kCols, kRows, kLayers, kList, 0.5f, 2.0f,
         12.0f);
  Bytes b;
  // Method 4: layer 1 only, 12 values = 48 bytes: header 48*4+3, trailer (48+4)*4 in one byte.
  b.header(-2).compact(4).u8(0xC3).u8(0).u8(0).u8(0);
  for (int n = 0; n < 12; ++n)
    b.f32(static_cast<float>(n + 1));
  b.u8(0xD0);
  // Method 3: the indicator array, then each column and row's value from its layer.
  b.header(-2).compact(3).u8(0xC3).u8(0).u8(0).u8(0);
  for (std::int32_t v : indicator)
    b.i32(v);
  b.u8(0xD0).u8(0xC3).u8(0).u8(0).u8(0);
  for (int n = 0; n < 12; ++n)
    b.f32(static_cast<float>(n + 1 + (indicator[static_cast<std::size_t>(n)] - 1) * 12));
  b.u8(0xD0);
  EXPECT_EQ(saved(), b.bytes);
  const std::string line =
      " UBDSV3 SAVING \"   CONSTANT HEAD\" ON UNIT  50 AT TIME STEP  1, STRESS PERIOD  2";
  EXPECT_EQ(listing(), (std::vector<std::string>{line, line}));
}

TEST_F(CellByCell, LayerIndicatorOutsideTheGridStops) {
  units.setMessageUnit(kList);
  std::vector<std::int32_t> indicator(12, 1);
  indicator[6] = 3; // row 2, column 3
  int status = -1;
  try {
    UBDSV3(units, 1, 2, kLabel, kCbc, values, indicator, 2, kCols, kRows, kLayers, -1, 0.5f, 2.0f,
           12.0f);
  } catch (const Stop& stop) {
    status = stop.status;
  }
  EXPECT_EQ(status, 1);
  EXPECT_EQ(
      listing(),
      std::vector<std::string>{
          " ERROR SAVING \"   CONSTANT HEAD\": LAYER 3 AT ROW 2, COLUMN 3 IS OUTSIDE THE GRID OF 2 LAYERS"});
}

} // namespace
} // namespace keldran::testing
