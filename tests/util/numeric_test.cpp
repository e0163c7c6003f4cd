// Tests of the conversion of one fixed-field numeric input field.
#include "util/numeric.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <string>

namespace keldran {
namespace {

TEST(IntegerField, ReadsSignsDigitsAndBlanks) {
  const struct {
    const char* field;
    std::int32_t expected;
  } cases[] = {
      {"        12", 12},
      {"12        ", 12},  // trailing blanks are ignored, not zeros
      {"  1 2 3   ", 123}, // blanks inside the field are ignored too
      {"          ", 0},   // a blank field is 0
      {"", 0},
      {"    -45", -45},
      {"+7", 7},
      {"-  7", -7}, // blanks between sign and digits
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"0000000042", 42},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.field + "\"");
    std::int32_t v = -999;
    ASSERT_TRUE(parseIntegerField(c.field, v));
    EXPECT_EQ(v, c.expected);
  }
}

TEST(IntegerField, RejectsWhatIsNotAnInteger) {
  const char* cases[] = {
      "  12X",      "1.0",         "1E3",
      "--1",        "1-",          "\t12",
      "2147483648", "-2147483649", "99999999999999999999",
  };
  for (const char* field : cases) {
    SCOPED_TRACE(std::string("\"") + field + "\"");
    std::int32_t v = 5;
    EXPECT_FALSE(parseIntegerField(field, v));
    EXPECT_EQ(v, 5); // a failed read leaves the target alone
  }
}

TEST(RealField, FollowsTheFixedFieldRules) {
  const struct {
    const char* field;
    int decimals;
    int scale;
    double expected;
  } cases[] = {
      {"       2.5", 0, 0, 2.5},
      {"        25", 0, 0, 25.0},   // F10.0 without a point: no fraction digits
      {"          ", 3, 0, 0.0},    // blank field
      {"     12345", 2, 0, 123.45}, // implied point: rightmost 2 digits are the fraction
      {"   1 2 3 4", 2, 0, 12.34},  // blanks ignored, then the implied point
      {"12345     ", 2, 0, 123.45}, // trailing blanks do not become zeros
      {"   1.2345", 2, 0, 1.2345},  // an explicit point overrides d
      {"    -0.5", 4, 0, -0.5},
      {"   1.5E3", 0, 0, 1500.0},
      {"  1.5e-3", 0, 0, 0.0015},
      {"   1.5D2", 0, 0, 150.0}, // D exponent
      {"  2.5d+1", 0, 0, 25.0},
      {"    1.5+3", 0, 0, 1500.0}, // bare sign starts the exponent
      {"   2.0-2", 0, 0, 0.02},
      {"   15E1", 1, 0, 15.0},     // implied point applies before the exponent: 1.5E1
      {"  1.5 E 2", 0, 0, 150.0},  // blanks inside the exponent too
      {"      12.5", 0, 2, 0.125}, // 2P on input divides by 100 without an exponent
      {"   1.25E1", 0, 2, 12.5},   // ... and has no effect with one
      {"     125", 0, -1, 1250.0}, // -1P multiplies by 10
      {"    1250", 1, 1, 12.5},    // implied 125.0, then divided by 10
      {"  .5", 0, 0, 0.5},
      {"  5.", 0, 0, 5.0},
      {"  -", 0, 0, 0.0}, // a sign alone reads as zero
      {"+.", 0, 0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.field + "\"");
    double v = -999.0;
    ASSERT_TRUE(parseRealField(c.field, c.decimals, c.scale, v));
    // Each expected value is the double nearest the decimal value the field stands for,
    // which is what the compiler makes of the literal.
    EXPECT_EQ(v, c.expected);
    float f = -999.0f;
    ASSERT_TRUE(parseRealField(c.field, c.decimals, c.scale, f));
    EXPECT_EQ(f, static_cast<float>(c.expected));
  }
}

TEST(RealField, RoundsOnceToTheTargetWidth) {
  // 0.1 has no exact binary form; the float read must be the float nearest 0.1.
  float f = 0;
  ASSERT_TRUE(parseRealField("0.1", 0, 0, f));
  EXPECT_EQ(f, 0.1f);
  // 1.00000005960464477539 is exactly halfway between the floats 1 and 1 + 2^-23; one more
  // digit above the halfway point must round up, not to even through a double.
  ASSERT_TRUE(parseRealField("1.000000059604644775390625000001", 0, 0, f));
  EXPECT_EQ(f, 1.0f + 0x1p-23f);
  ASSERT_TRUE(parseRealField("1.000000059604644775390625", 0, 0, f));
  EXPECT_EQ(f, 1.0f); // exactly halfway: ties to even
  double d = 0;
  ASSERT_TRUE(parseRealField("3.14159265358979323846", 0, 0, d));
  EXPECT_EQ(d, 3.14159265358979323846);
  // A field much longer than any usual width still converts exactly.
  std::string wide(150, '0');
  wide += "1.5";
  ASSERT_TRUE(parseRealField(wide, 0, 0, d));
  EXPECT_EQ(d, 1.5);
  // Values too small for the type read as zero.
  ASSERT_TRUE(parseRealField("1.0E-60", 0, 0, f));
  EXPECT_EQ(f, 0.0f);
  ASSERT_TRUE(parseRealField("1.0E-60", 0, 0, d));
  EXPECT_EQ(d, 1.0e-60);
}

TEST(RealField, RejectsWhatIsNotANumber) {
  const char* cases[] = {
      "  12X",   // a letter that is no exponent
      "1.2.3",   // two points
      "1.5E",    // exponent letter without digits
      "1.5E+",   // exponent sign without digits
      "E5",      // exponent without a mantissa
      "1.5+",    // bare sign without digits
      "1.5E3.0", // point in the exponent
      "1,5",     // comma
      "1.5\t",   // tab inside fixed columns
      "1.0E40",  // too large for a float (checked for the float only)
  };
  for (const char* field : cases) {
    SCOPED_TRACE(std::string("\"") + field + "\"");
    float f = 5.0f;
    EXPECT_FALSE(parseRealField(field, 0, 0, f));
    EXPECT_EQ(f, 5.0f);
  }
  double d = 0;
  EXPECT_TRUE(parseRealField("1.0E40", 0, 0, d));
  EXPECT_EQ(d, 1.0e40);
  EXPECT_FALSE(parseRealField("1.0E400", 0, 0, d));
}

// The short fields of decks take a quicker road than long ones; both must give the correctly
// rounded value, which the C library's conversions give. Integers just above 2^24 are exactly
// halfway between two floats and must round to even from the digits, not through a double.
TEST(RealField, EveryFormOfShortFieldIsCorrectlyRounded) {
  const char* halfway[] = {"16777217", "16777219", "  -33554438E-1 ", "1.6777217E7"};
  for (const char* field : halfway) {
    SCOPED_TRACE(field);
    float f = 0.0f;
    ASSERT_TRUE(parseRealField(field, 0, 0, f));
    EXPECT_EQ(f, std::strtof(field, nullptr));
  }
  std::mt19937_64 rng(20270104u);
  char text[64];
  for (int t = 0; t < 200000; ++t) {
    const int digits = 1 + static_cast<int>(rng() % 19);
    const auto point = static_cast<int>(rng() % static_cast<std::uint64_t>(digits + 1));
    std::string mantissa;
    for (int k = 0; k < digits; ++k) {
      if (k == point)
        mantissa += '.';
      mantissa += static_cast<char>('0' + rng() % 10);
    }
    if (point == digits)
      mantissa += '.';
    const int exponent = static_cast<int>(rng() % 61) - 30;
    const char* sign = rng() % 2 == 0 ? "" : "-";
    switch (rng() % 3) {
    case 0:
      std::snprintf(text, sizeof text, "  %s%s", sign, mantissa.c_str());
      break;
    case 1:
      std::snprintf(text, sizeof text, "%s%sE%+d", sign, mantissa.c_str(), exponent);
      break;
    default:
      std::snprintf(text, sizeof text, " %s%se%d  ", sign, mantissa.c_str(), exponent);
      break;
    }
    SCOPED_TRACE(text);
    double d = 0.0;
    ASSERT_TRUE(parseRealField(text, 0, 0, d));
    ASSERT_EQ(d, std::strtod(text, nullptr));
    float f = 0.0f;
    if (std::fabs(d) < 1e38 && std::fabs(d) > 1e-37) {
      ASSERT_TRUE(parseRealField(text, 0, 0, f));
      ASSERT_EQ(f, std::strtof(text, nullptr));
    }
  }
}

} // namespace
} // namespace keldran
