// The format engine: output editing, reversion, ':', fixed-field input and its errors.
#include "tests/support/testing.hpp"
#include "util/format.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace keldran {
namespace {

using testing::readFile;
using testing::stopStatus;
using testing::TempDir;
using testing::writeFile;

// A malformed literal must not even build; these are the cases the checker decides.
static_assert(isValidFormatText("(1X,I4,' LAYERS',I10,' ROWS',I10,' COLUMNS')"));
// The scale factor stands here as an item of its own between commas; the spelling without a comma,
// as in (1PE12.4), is accepted as well. Either way the checker has to read 1P as a value that
// belongs to later descriptors, not as a repeat count.
static_assert(isValidFormatText("(1X,1P,G11.5)"));
// The outer parenthesis is never closed, so the text ends in the middle of the format. When the
// same kind of text comes from data, the run-time message says that it ends too soon instead of
// giving a character position.
static_assert(!isValidFormatText("(1X,I4"));
// A blank does not separate items. Blanks are skipped, even inside a count, where (1 0I5) means
// ten I5 fields, so two descriptors need a comma or a separator such as '/' or ':' between them.
static_assert(!isValidFormatText("(1X I4)"));

// One row of the tables of real values. The value is a double in every row, so these tables suit
// the F, E and G descriptors; an integer descriptor would turn each row into asterisks, because a
// value under a descriptor of another type is not converted.
struct OutputCase {
  const char* format;
  double value;
  const char* expected;
};

// Writes each case's value under its format and compares the text.
void expectOutput(const std::vector<OutputCase>& cases) {
  // The checks inside are EXPECT, not ASSERT, so a row that fails does not hide the results of the
  // rows after it.
  for (const auto& c : cases) {
    // std::to_string prints six decimals, so a value such as 1.0e-100 shows as 0.000000 in the
    // trace. For such a row the format and the expected text are what identify it.
    SCOPED_TRACE(std::string(c.format) + " of " + std::to_string(c.value));
    // The format arrives through a pointer from a table, so it cannot be checked while compiling
    // as a literal argument is. Format::runtime defers the check to the call, and a mistyped
    // format in a table therefore stops the test run and not the build.
    EXPECT_EQ(formatRecord(Format::runtime(c.format), c.value), c.expected);
  }
}

// The form is chosen before rounding, and these rows sit on both sides of that choice. For
// 0.099999 the exponent is -1, so the E form is used although four digits round to 0.1000E+00. For
// 9999.6 the exponent is 4, so the F form is kept although the result is 10000. with five digits.
// Choosing after rounding would swap the form in both rows. The four blanks after an F form stand
// in the columns where the E form puts its exponent, so both forms fill the same width.
TEST(RealOutput, GeneralFormSwitchesByTheValuesOwnExponent) {
  expectOutput({
      // G11.4: with e the exponent of the value itself (10^(e-1) <= |v| < 10^e), the F form
      // is F7.(4-e) and four blanks for 0.1 <= |v| < 10^4, else E11.4. Rounding never
      // changes the form.
      {"(G11.4)", 0.1, " 0.1000    "},      // e = 0: F7.4
      {"(G11.4)", 0.099999, " 0.1000E+00"}, // below 0.1: E form, though it rounds to 0.1
      {"(G11.4)", 0.09999, " 0.9999E-01"},  // below 0.1: E form
      {"(G11.4)", 1.0, "  1.000    "},      // e = 1: F7.3
      {"(G11.4)", 9.99996, " 10.000    "},  // e = 1: F7.3, rounding up to 10.000
      {"(G11.4)", 9999.4, "  9999.    "},   // e = 4: F7.0
      {"(G11.4)", 9999.6, " 10000.    "},   // e = 4: F7.0, rounding up to 10000.
      {"(G11.4)", 10000.0, " 0.1000E+05"},  // e = 5: E form
      {"(G11.4)", 123456.0, " 0.1235E+06"},
      {"(G11.4)", 1.0e-5, " 0.1000E-04"},
      {"(G11.4)", 0.0, "  0.000    "}, // zero: F7.3, d - 1 decimals
      {"(G11.4)", -2.5, " -2.500    "},
      {"(G11.4)", -0.09999, "-0.9999E-01"},      // the 0 before the point still fits
      {"(G15.7)", 86400.0, "   86400.00    "},   // e = 5: F11.2
      {"(G15.5)", -99999.7, "   -100000.    "},  // e = 5: F11.0
      {"(G15.5)", 0.0999996, "    0.10000E+00"}, // e = -1: E15.5
  });
}

// A scale factor k has three different effects. Under F it changes the printed number: 1.5 under
// 1P,F8.2 prints as 15.00. Under E it moves the point and corrects the exponent, so the value
// stays the same: 1234.5 is 0.12345 x 10^4, and with k = 2 it becomes 12.345E+02, two digits
// before the point and 4 - 2 + 1 = 3 after it. Under G it acts only when the value falls into the
// E form, which is why 1.0 is the same with and without 1P.
TEST(RealOutput, ScaleFactorUnderFEAndG) {
  expectOutput({
      {"(1X,1P,G11.5)", 1.0, "  1.0000    "},    // F form: the scale factor does not apply
      {"(1X,1P,G11.5)", 1.0e30, " 1.00000E+30"}, // E form: one digit before the point
      {"(1P,G12.4)", 12345.0, "  1.2345E+04"},   // E form with d + 1 = 5 digits
      {"(1P,G12.4)", 1.0, "   1.000    "},
      {"(1P,E12.4)", 1234.5, "  1.2345E+03"}, // exponent reduced by k = 1
      {"(2P,E12.4)", 1234.5, "  12.345E+02"}, // k digits before, d - k + 1 after
      {"(-1P,E12.4)", 1.0, "  0.0100E+02"},   // d + k = 3 digits after one zero
      {"(1P,E12.4)", 0.0, "  0.0000E+00"},    // zero keeps exponent 0 at any k
      {"(1P,F8.2)", 1.5, "   15.00"},         // F: the value times 10^k
      {"(2P,F8.2)", 1.2345, "  123.45"},
      {"(-1P,F8.3)", 25.0, "   2.500"},
      {"(-2P,F6.0)", 12345.0, "  123."},     // rounding at a place left of the point
      {"(1PE12.4)", 1234.5, "  1.2345E+03"}, // no comma needed after P
      {"(1P,E12.4)", -0.5, " -5.0000E-01"},
  });
}

// The exponent part keeps four columns at any size: E+04 with two digits, +101 with three, where
// the letter gives way. The choice follows the printed exponent, not the power in the source:
// 1.0e-100 is 0.1 x 10^-99 and still has the letter, while 1.0e-101 needs -100 and loses it. The
// zero before the point is given up first when space is short: -0.1000E+01 takes 11 columns, so
// E10.4 drops the zero, and E9.4 has no room even then.
TEST(RealOutput, ExponentForm) {
  expectOutput({
      {"(E12.4)", 1234.5, "  0.1235E+04"}, // 1234.5 is exact: halfway, rounded away from 0
      {"(E12.4)", 0.0, "  0.0000E+00"},
      {"(E10.2)", 125.0, "  0.13E+03"}, // halfway at a place left of the point: away
      {"(E10.4)", -1.0, "-.1000E+01"},  // no room for the 0 before the point
      {"(E9.4)", -1.0, "*********"},
      {"(E12.4)", 1.0e100, "  0.1000+101"},  // three exponent digits take the E's place
      {"(E12.4)", 1.0e-100, "  0.1000E-99"}, // 0.1 x 10^-99: two digits still do
      {"(E12.4)", 1.0e-101, "  0.1000-100"},
  });
}

// Width and sign are both settled after rounding. 9.996 becomes 10.00 and needs one more column
// than its own digits suggest, and -0.004 becomes 0.00 and drops its minus sign. The halfway rows
// use 0.125 and 2.5, which are exact in binary, so they test the rule itself and not a
// representation error; rounding half to even would give 0.12 and 2. instead. 1.0e300 has 301
// digits before the point, far more than its field, and must still end as ten asterisks.
TEST(RealOutput, FixedForm) {
  expectOutput({
      {"(F7.2)", 9.996, "  10.00"}, // rounds into the next decade
      {"(F7.2)", 9.994, "   9.99"},
      {"(F7.2)", -1.5, "  -1.50"},
      {"(F7.2)", 1234.567, "1234.57"},
      {"(F7.2)", 12345.678, "*******"}, // 8 characters do not fit in 7
      {"(F7.2)", -0.004, "   0.00"},    // rounds to zero: no sign
      {"(F3.2)", 0.5, ".50"},           // the 0 before the point only when it fits
      {"(F4.2)", 0.5, "0.50"},
      {"(F5.2)", 0.125, " 0.13"}, // exactly halfway: away from zero
      {"(F6.2)", -0.125, " -0.13"},
      {"(F4.0)", 2.5, "  3."},
      {"(F4.0)", 0.0, "  0."},
      {"(F10.3)", 1.0e300, "**********"},
      {"(F8.2)", 0.1, "    0.10"},
  });
}

// Numbers and texts treat a field that is too narrow in opposite ways. A number that does not fit
// is replaced by asterisks over the whole width, because cut digits would read as a different
// number, while a text is cut and keeps its beginning.
TEST(IntegerAndTextOutput, FieldsFitOrFillWithAsterisks) {
  EXPECT_EQ(formatRecord("(I4)", 123456), "****"); // six digits in four columns
  EXPECT_EQ(formatRecord("(I4)", -123), "-123");
  EXPECT_EQ(formatRecord("(I3)", -123), "***"); // the sign needs a column too
  EXPECT_EQ(formatRecord("(I5)", 0), "    0");
  // The value lies outside the 32-bit range, so the item must be carried at 64 bits on its way to
  // the field. It has 11 characters with its sign, which leaves one blank in the 12 columns.
  EXPECT_EQ(formatRecord("(I12)", std::int64_t{-9876543210}), " -9876543210");
  EXPECT_EQ(formatRecord("(A3)", "ABCDE"), "ABC");  // longer text: its first w characters
  EXPECT_EQ(formatRecord("(A6)", "ABC"), "   ABC"); // shorter: blanks before it
  // A without a width takes the length of the text, so the bar follows the C directly and no
  // padding is added.
  EXPECT_EQ(formatRecord("(1X,A,'|')", "ABC"), " ABC|");
  // An empty text without storage, as the word reader gives for a missing word, is blanks.
  EXPECT_EQ(formatRecord("(A5,'|',A,'|')", std::string_view(), std::string_view()), "     ||");
  // A value under a descriptor of another type is a program mistake, shown as asterisks.
  EXPECT_EQ(formatRecord("(F6.2,I3,A2)", 5, 1.5, 7), "***********"); // 6 + 3 + 2
  // This is the left half of a line of the volumetric budget table. 1X and 3X give 4 blanks and
  // A16 puts 12 more before the 4 letters of RATE, 16 in all. A17 then sets the already formatted
  // number to the right with 14 blanks before its 3 characters, which is how the columns of
  // figures line up.
  EXPECT_EQ(formatRecord("(1X,3X,A16,' =',A17)", "RATE", "1.5"),
            "                RATE =              1.5");
}

// These cases fix where a record ends when the items run out. The format goes on past the last
// item through literals and position editing, and stops at the first descriptor that needs a
// value, at a ':' or at the end of the format. Listing lines depend on this, because one format
// often serves calls with different numbers of items.
TEST(RecordLayout, LiteralsCarriageControlAndEndOfItems) {
  EXPECT_EQ(formatRecord("('IT''S',I3)", 5), "IT'S  5"); // a doubled quote is one quote
  // Of the four quotes the first opens the literal, the middle two stand for one quote character
  // and the last closes it.
  EXPECT_EQ(formatRecord("('''',A,'''')", "X"), "'X'");
  // The 1 in the first column means a new page in a printed listing. The engine gives it no
  // meaning and passes it on as an ordinary character, so readers of the listing find it at the
  // start of the line.
  EXPECT_EQ(formatRecord("('1',A)", "TITLE"), "1TITLE"); // carriage control as written
  EXPECT_EQ(formatRecord("('0',I3)", 5), "0  5");
  // A format without any data descriptor is gone through once and gives one record. Nothing makes
  // it start again, because it restarts for remaining items only.
  EXPECT_EQ(formatRecord("(1X,'HELLO')"), " HELLO");
  // Output ends at the first data descriptor that finds no item left...
  EXPECT_EQ(formatRecord("(1X,I5,' X')"), " ");
  // Trace: 1X gives one blank, I3 gives the 5 in three columns, ' A' follows as a literal, and the
  // second I3 finds no item. The record ends there, so ' B' is not written.
  EXPECT_EQ(formatRecord("(1X,I3,' A',I3,' B')", 5), "   5 A");
  // ...or at the end of the format, so literals after the last item are written...
  EXPECT_EQ(formatRecord("(1X,I3,' UNITS')", 5), "   5 UNITS");
  // ...unless a ':' stops it first.
  EXPECT_EQ(formatRecord("(1X,I3,:,' UNITS')", 5), "   5");
  // The ':' at the head of the repeated group is what lets one format print up to five entries.
  // After 10 and 20 the third repetition meets the ':' with no item left and stops before its ' ('
  // literal. Without it the record would end in an open parenthesis.
  EXPECT_EQ(formatRecord("(1X,5(:,' (',I3,')'))", 10, 20), "  ( 10) ( 20)");
  // Records are joined with a newline between them and none after the last. The first record
  // consists of 1X alone and is kept as one blank.
  EXPECT_EQ(formatRecord("(1X/1X,A)", "B"), " \n B");
  // The second '/' ends a record in which nothing was written, and this record is entirely empty,
  // unlike the one before it that 1X had reached.
  EXPECT_EQ(formatRecord("(1X//1X,I2)", 3), " \n\n  3");
  EXPECT_EQ(formatRecord("(1X,I2,3X,I2)", 1, 2), "  1    2");
}

// Position editing after the last character of a record does not lengthen it: nX writes
// its blanks only when something follows them in the record. A record that position
// editing alone reaches keeps its first column, the carriage-control blank of a listing
// line. (Once every nX was written, so rows that ran out of values inside a group ended
// in the group's blanks and a continuation line without values held 20 of them.)
TEST(RecordLayout, PositionEditingAfterTheLastCharacterDoesNotLengthenTheRecord) {
  // A list with a single value for a format that repeats its group three times, so that the second
  // repetition starts, writes nothing for its 1X and finds no value.
  const std::array<std::int32_t, 1> one{1};
  const std::span<const std::int32_t> oneValue(one);
  // The rows have different argument lists, so they cannot share one call in the loop. Each record
  // is made while the table is initialised and the loop only compares, which means that a stop
  // raised by one of the formats happens before any trace can name the row.
  const struct {
    const char* what;
    std::string record;
    std::string expected;
  } cases[] = {
      {"(1X) alone: the first column", formatRecord("(1X)"), " "},
      {"each record of (2X/3X)", formatRecord("(2X/3X)"), " \n "},
      {"a record of no item at all stays empty", formatRecord("(1X//1X,I2)", 3), " \n\n  3"},
      {"nX before a literal or a value is written", formatRecord("(1X,I3,5X,'A',2X,I2)", 7, 4),
       "   7     A   4"},
      {"nX before a descriptor that finds no value", formatRecord("(I3,2X,I3)", 5), "  5"},
      {"a group cut short after its 1X", formatRecord("(1X,3(1X,I2))", oneValue), "   1"},
      // The head-change table of the direct solver with one entry: 2X, then the group's
      // 2X, 0.5 under G10.3 as F6.3 and four blanks (the scale factor does not apply), the
      // cell; the next repetition's 2X writes nothing.
      {"a head-change line of one entry",
       formatRecord("((2X,3(2X,1P,G10.3,' (',I3,',',I3,',',I3,')',),))", 0.5, 1, 2, 3),
       "     0.500     (  1,  2,  3)"},
      // A specified-flow cell with five values: the '/' ends the full first line and the
      // second holds only 20X before a G12.4 that finds no value. 1.0 under G12.4 is F8.3
      // and four blanks.
      {"the line after a full line of specified flows",
       formatRecord("(1X,I4,3I5,5G12.4/(20X,5G12.4))", 2, 6, 13, 1, 1.0, 2.0, 3.0, 4.0, 5.0),
       "    2    6   13    1   1.000       2.000       3.000       4.000       5.000    \n "},
  };
  // An expected text with trailing blanks is compared in full. Blanks that belong to a value's own
  // field, such as the four after the F form of G12.4, must remain, while those of a pending nX
  // must be absent.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.record, c.expected);
  }
}

// Records written to a unit follow the same rule as records made in memory.
TEST(UnitOutput, PositionEditingEndsRecordsAsInMemory) {
  // Locals are destroyed in the reverse of their order, so the directory is declared first: it
  // then outlasts the units that hold open files in it.
  TempDir dir;
  Units units;
  units.openReplace(7, dir.file("out.txt"));
  // Six values for a line that holds five. The first call passes five of them and the last call
  // all six, so the continuation line is seen once without a value and once with one.
  const std::array<float, 6> six{1, 2, 3, 4, 5, 6};
  // The four integers fill I4 and 3I5 and the five reals fill 5G12.4. The '/' then opens a second
  // record, where 20X is pending when G12.4 finds no value, so the file gets a line of one blank
  // and not of twenty.
  writeRecord(units, 7, "(1X,I4,3I5,5G12.4/(20X,5G12.4))", 2, 6, 13, 1,
              std::span<const float>(six.data(), 5));
  // One value in a group that could take three: 1X and the group's 1X give two blanks and I2 gives
  // the 9 in two columns. The 1X of the second repetition leaves no trace at the end of the line.
  writeRecord(units, 7, "(1X,3(1X,I2))", 9);
  // The sixth value lands on the continuation line, and now the 20 blanks are written because a
  // value follows them. The value itself starts with three more, since 6.000 has five characters
  // in the F8.3 part of its field.
  writeRecord(units, 7, "(1X,I4,5G12.4/(20X,5G12.4))", 3, std::span<const float>(six));
  // The file is read back by its path, outside the unit, so what the unit still holds has to be
  // written out first.
  units.flush(7);
  // In a file each record ends with its own newline, including the last. formatRecord only puts
  // newlines between records, so the same output as text in memory would lack the final one.
  EXPECT_EQ(readFile(dir.file("out.txt")),
            "    2    6   13    1   1.000       2.000       3.000       4.000       5.000    \n"
            " \n"
            "   9\n"
            "    3   1.000       2.000       3.000       4.000       5.000    \n"
            "                       6.000    \n");
}

// Reversion is what happens when the format is used up and items remain: the record ends and the
// format restarts, at its beginning if it has no inner group, otherwise at the last group of the
// outer level. Long array rows are printed this way, so an error here would shift columns
// throughout the listings.
TEST(RecordLayout, GroupsAndReversion) {
  const std::array<std::int32_t, 7> seven{1, 2, 3, 4, 5, 6, 7};
  const std::span<const std::int32_t> ints(seven);
  // No inner group: every record starts again at the beginning of the format.
  EXPECT_EQ(formatRecord("(1X,3I4)", ints), "    1   2   3\n    4   5   6\n    7");
  // With an inner group, the records after the first restart at the last group of the
  // outer level: " 1  2  3" / "  4 5", then (1X,2I2) again for 6,7 and 8,9.
  const std::array<std::int32_t, 9> nine{1, 2, 3, 4, 5, 6, 7, 8, 9};
  // The ninth value uses up the format exactly at its end, and no empty record follows the fourth.
  // The format restarts only while items remain.
  EXPECT_EQ(formatRecord("(I2,2(I3)/(1X,2I2))", std::span<const std::int32_t>(nine)),
            " 1  2  3\n  4 5\n  6 7\n  8 9");
  // The group's repeat count comes back with it: 2(I3) takes two values per record.
  const std::span<const std::int32_t> six(nine.data(), 6);
  // The first record takes one value under I2. The '/' leads to 2(I3), which takes 2 and 3, and
  // the restart goes back to this group with its count, so 4 and 5 share a record and 6 is left
  // alone in the last one.
  EXPECT_EQ(formatRecord("(I2/2(I3))", six), " 1\n  2  3\n  4  5\n  6");
  // Reversion goes to the last group of the outer level, not to a group nested in it.
  const std::array<std::int32_t, 11> eleven{1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2};
  // Trace: I2 takes 1, the group run twice takes 2 3 4 5 one column each, and the last I2 takes 6.
  // The restart goes to 2(I1,(I1)), so 7 8 9 1 follow without the leading I2, and the closing I2
  // takes the final 2. Restarting at the nested (I1) would give short records instead.
  EXPECT_EQ(formatRecord("(I2,2(I1,(I1)),I2)", std::span<const std::int32_t>(eleven)),
            " 12345 6\n7891 2");
  // Nested groups repeat inside out.
  EXPECT_EQ(formatRecord("(2(1X,2(I1,'-')))", 1, 2, 3, 4), " 1-2- 3-4-");
  // The scale factor holds through reversion: the second F6.1 is under 1P.
  const std::array<double, 4> four{1.0, 2.0, 3.0, 4.0};
  // In the first record F6.1 comes before 1P is met, so 1.0 prints unchanged. The format restarts
  // from the beginning but the scale factor is not reset, so 3.0 is printed as 30.0. Within one
  // call a factor therefore holds until another one replaces it.
  EXPECT_EQ(formatRecord("(F6.1,1P,E11.3)", std::span<const double>(four)),
            "   1.0  2.000E+00\n  30.0  4.000E+00");
  // Array printers continue long rows: the first record has the row number, the rest
  // restart at (20X,5G12.4).
  const std::array<float, 7> row{1, 2, 3, 4, 5, 6, 7};
  // The row number and five values fill the first record, and the remaining two go through
  // (20X,5G12.4) without a row number. The last field ends in the four blanks of the G form; they
  // are part of the value's field and stay, unlike blanks from nX.
  EXPECT_EQ(formatRecord("(1X,I4,5G12.4/(20X,5G12.4))", 3, std::span<const float>(row)),
            "    3   1.000       2.000       3.000       4.000       5.000    \n"
            "                       6.000       7.000    ");
}

// Scalars and arrays passed to one call form a single list of values in the order of the
// arguments. The format sees no boundary between them, so an array may begin in the middle of a
// record and its length alone decides how often the format restarts.
TEST(RecordLayout, ArraysAndScalarsMix) {
  const std::array<float, 5> values{1, 2, 3, 4, 5};
  EXPECT_EQ(formatRecord("(1X,3F6.1)", std::span<const float>(values)),
            "    1.0   2.0   3.0\n    4.0   5.0");
  const std::array<std::int32_t, 3> cells{1, 2, 3};
  // The scalar 7 takes the first I3 and the array supplies the next three fields. This is the
  // shape of an array row with its row number in front.
  EXPECT_EQ(formatRecord("(1X,I3,3I3)", 7, std::span<const std::int32_t>(cells)), "   7  1  2  3");
  const std::array<std::int32_t, 0> none{};
  // An empty array adds nothing to the list, not even a blank field, so the 4 after it takes the
  // first I3. The second I3 then finds no value and ends the record.
  EXPECT_EQ(formatRecord("(1X,I3,I3)", std::span<const std::int32_t>(none), 4), "   4");
}

// The nesting here is 41 parentheses deep with the outer pair, and each level has the count 1. It
// checks that the depth of a format from data is handled, both when it is parsed and when its
// groups are run.
TEST(RecordLayout, DeepNestingAndLongRecords) {
  std::string deep = "(";
  // Each pass adds a group with the explicit count 1, which changes no output but must be counted
  // down and left again for each value.
  for (int i = 0; i < 40; ++i)
    deep += "1(";
  deep += "I2";
  for (int i = 0; i < 40; ++i)
    deep += ")";
  deep += ")";
  // The restart goes to the outermost of the 40 inner groups, so each of the three values passes
  // through all levels again and gets a record of its own.
  EXPECT_EQ(formatRecord(Format::runtime(deep), 1, 2, 3), " 1\n 2\n 3");
  // A literal takes no count directly; it has to stand in a group to be repeated. The listing
  // rules are written this way, and this record is 121 characters long.
  EXPECT_EQ(formatRecord("(1X,120('-'))"), " " + std::string(120, '-'));
}

// Infinity and NaN have no digits to round or to place, so the decimals and the exponent part of
// the descriptor are ignored and a word is set at the right end of the field. The G form leaves no
// four blanks after it, as it does for a number in F form.
TEST(RealOutput, ValuesWithoutDigits) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(formatRecord("(F10.2)", inf), "  Infinity");
  // With its sign the long word needs nine columns and the field has six, so the three-letter form
  // is used.
  EXPECT_EQ(formatRecord("(E6.2)", -inf), "  -Inf");
  EXPECT_EQ(formatRecord("(G10.3)", std::numeric_limits<double>::quiet_NaN()), "       NaN");
  // Even the short word needs three columns. With two, the field falls back to asterisks like any
  // number that does not fit.
  EXPECT_EQ(formatRecord("(F2.0)", inf), "**");
}

TEST(RecordLayout, AnUnparsableFormatWithoutUnitsStopsWithItsText) {
  ::testing::internal::CaptureStderr();
  // The parenthesis closes the format at character 5, after a trailing comma that is allowed, so
  // the X at character 6 is the first thing that does not belong. Positions in the message count
  // from 1.
  EXPECT_EQ(stopStatus([] { formatRecord(Format::runtime("(I5,)X"), 1); }), 1);
  // No units are passed to formatRecord, so there is no listing to write to and the message goes
  // to standard error.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            " INPUT ERROR: THE FORMAT \"(I5,)X\" CANNOT BE PARSED (AT CHARACTER 6)\n");
}

// A well-formed format from data that would run away before taking its first value.
TEST(RecordLayout, ARunawayFormatStopsInsteadOfFillingMemory) {
  ::testing::internal::CaptureStderr();
  // The nested counts ask for 9999 x 9999 x 9999, about 10^12, blank columns before I5 is reached.
  // Each count is valid on its own, so the checker accepts the text and the limit has to act while
  // the record is being laid out.
  EXPECT_EQ(stopStatus([] { formatRecord(Format::runtime("(9999(9999(9999X)),I5)"), 1); }), 1);
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      " INPUT ERROR: THE FORMAT \"(9999(9999(9999X)),I5)\" MAKES A RECORD LONGER THAN 1048576 CHARACTERS\n");
  // The target of a read that never gets as far as its I5; its value does not matter here.
  std::int32_t a = 0;
  ::testing::internal::CaptureStderr();
  // A ':' neither moves the position nor takes a value, so the limit on the record length would
  // never act on this format. A separate limit counts the items passed since the last value and
  // stops the roughly 10^12 repetitions.
  EXPECT_EQ(stopStatus([&] { parseRecord("  1", Format::runtime("(9999(9999(9999(:))),I5)"), a); }),
            1);
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      " INPUT ERROR: THE FORMAT \"(9999(9999(9999(:))),I5)\" PASSES MORE THAN 16777216 ITEMS WITHOUT A VALUE\n");
}

// --- Format text checks -------------------------------------------------------------------

TEST(FormatText, RejectsWhatIsNotAFormat) {
  // Several of these differ from a valid format by one detail: X needs a count, a literal can be
  // repeated only inside a group, P may be joined directly to a real descriptor but not to I, to a
  // literal or to a group, and widths and repeats start at 1. D is refused as a descriptor,
  // although a D exponent is accepted inside an input field. 1048577 is one more than the highest
  // repeat that the list of accepted formats contains.
  const char* cases[] = {
      "",        "I5",      "(I5",        "(I5))",         "(I)",     "(F10)",    "(F10.)",
      "(5)",     "(I5 I5)", "('abc)",     "(2'ab')",       "(,I5)",   "(I5,,I5)", "(X)",
      "(0I5)",   "(I0)",    "(P,F5.1)",   "(1PI5)",        "(-I5)",   "(-1X)",    "(Q5)",
      "(D10.3)", "(I5)x",   "(1P(F5.1))", "(1048577I5)",   "(1P'A')", "(F8.2.1)", "(10F8.2",
      "(A0)",    "((I5)",   "(40000X)",   "(40000P,F5.1)", // the counts of X and P are values, not
                                                           // repeats
  };
  // The same list is put to the checker, which also runs while compiling, and to the parser used
  // at run time. Both must refuse a text, or a literal could build and then stop the program when
  // it is first used.
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(isValidFormatText(text));
    // parseFormat itself does not stop on a bad text: it returns a null pointer and leaves the
    // reaction to its caller. formatRecord and readRecord turn the same condition into a stop with
    // a message.
    EXPECT_EQ(parseFormat(text), nullptr);
  }
}

TEST(FormatText, AcceptsTheNotationInItsUsualSpellings) {
  // What these spellings have in common is that formats typed into input files use them: lower
  // case letters, blanks around or inside the text, a sign before P, a trailing comma, and '/' or
  // ':' without commas around them. A literal may contain parentheses and doubled quotes, so the
  // end of the format can be found only by reading literals as units, not by counting parentheses.
  const char* cases[] = {
      "(1PE12.4)",  "(1P5E12.4)",
      "( 10F8.2 )", "(10f8.2)",
      "(-2P,F8.2)", "(+1P,F8.2)",
      "(1X/)",      "(//)",
      "()",         "(I5,)",
      "(A)",        "  (I5)  ",
      "(20A4)",     "(1 0I5)",
      "(3(2(I1)))", "(I5:I5)",
      "(' ( '')')", "(2X,'A',:,/)",
      "(99999I5)",  "(1048576(1X,I1))", // repeats up to the longest record
  };
  // Again both the checker and the parser are asked, this time to agree that the text is valid.
  // When a format is added to the notation, it belongs in this list and its nearest invalid
  // neighbour in the list above.
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(isValidFormatText(text));
    EXPECT_NE(parseFormat(text), nullptr);
  }
  // The blank between 1 and 0 vanishes and the count is 10. Had it been read as 1, the second
  // value would have started a new record.
  EXPECT_EQ(formatRecord(Format::runtime("(1 0I2)"), 1, 2), " 1 2"); // blanks inside a count
  // A repeat above 32767 takes its values in one record.
  const std::vector<std::int32_t> ones(40000, 1);
  // One column per value gives exactly 40000 characters. A newline anywhere in the result would
  // mean that the count was cut down and the format had restarted.
  EXPECT_EQ(formatRecord(Format::runtime("(40000I1)"), std::span<const std::int32_t>(ones)),
            std::string(40000, '1'));
}

// An all-blank format word from a control record, trimmed, is a text without storage; it
// once matched an empty cache slot and the lookup read through a null pointer.
TEST(FormatText, AnEmptyTextWithoutStorageIsNoFormat) {
  // The text has length zero and no address. It must be refused before anything looks at its
  // characters or compares it with entries that are themselves empty.
  EXPECT_EQ(parseFormat(std::string_view()), nullptr);
  // The question is repeated so that a lookup that comes after a failed one is covered too; it
  // must give the same answer.
  EXPECT_EQ(parseFormat(std::string_view()), nullptr);
}

// Parsed formats are kept and shared, so calls in a loop do not parse the same text again. The
// rule checked here is that the key is the text itself and not the place where it is stored.
TEST(FormatText, CacheFindsTheSameFormatFromAnyBuffer) {
  std::string a = "(I3)";
  std::string b = "(I3)";
  // Two strings with equal text and separate storage must lead to the same parsed object, hence
  // the comparison of the pointers.
  EXPECT_EQ(parseFormat(a), parseFormat(b));
  // A reused buffer with new text must not return the old format.
  const ParsedFormat* first = parseFormat(a);
  // The new text is as long as the old one, so the string can keep its storage and only the
  // characters change. A lookup that trusted address and length would then return the format for
  // I3.
  a = "(I4)";
  EXPECT_NE(parseFormat(a), first);
  // The result is four columns wide, which shows that the new text is also the one that gets used,
  // not just a different pointer.
  EXPECT_EQ(formatRecord(Format::runtime(a), 5), "   5");
}

// --- Fixed-field input ----------------------------------------------------------------------

TEST(FieldInput, NumbersByTheFixedFieldRules) {
  // Three rules meet in these rows. Without a point in the field the last d digits become the
  // fraction, so 12345 under F10.2 is 123.45; with a point, d is ignored. The scale factor divides
  // on input, the opposite of F output, so 12.5 under 2P is 0.125, but it has no effect on a field
  // with an exponent.
  const struct {
    const char* format;
    const char* line;
    double expected;
  } cases[] = {
      {"(F10.0)", "       2.5", 2.5},
      {"(F10.0)", "        25", 25.0},     // no point: d = 0 fraction digits
      {"(F10.2)", "     12345", 123.45},   // implied point: the last two digits
      {"(F10.2)", "    1.2345", 1.2345},   // a point in the field overrides d
      {"(F10.0)", "", 0.0},                // a short line reads as blanks
      {"(E10.3)", "     1.5D2", 150.0},    // D exponent
      {"(G10.3)", "     2.0-2", 0.02},     // a sign alone starts the exponent
      {"(2P,F10.0)", "      12.5", 0.125}, // 2P divides by 100 without an exponent
      {"(2P,F10.0)", "   1.25E1", 12.5},   // and not with one
      {"(5X,F5.0)", "99999  1 5", 15.0},   // blanks inside the field are ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " \"" + c.line + "\"");
    // The start value -1 is expected by no row, so a read that left its target alone would show,
    // even in the row where a blank line must give 0.
    double d = -1;
    // A failed read ends the test here through ASSERT, because comparing the target of a read that
    // failed would tell nothing.
    ASSERT_TRUE(parseRecord(c.line, Format::runtime(c.format), d).ok());
    EXPECT_EQ(d, c.expected);
    float f = -1;
    ASSERT_TRUE(parseRecord(c.line, Format::runtime(c.format), f).ok());
    // The float target must hold the expected double rounded to float. For 0.02, which neither
    // type can store exactly, this pins the result down to the last bit.
    EXPECT_EQ(f, static_cast<float>(c.expected));
  }
}

TEST(FieldInput, IntegersTextAndSkips) {
  // The start values are -1 so that the zero from a blank field is seen to be stored and not
  // merely left over.
  std::int32_t a = -1, b = -1, c = -1;
  ASSERT_TRUE(parseRecord("", "(I10)", a).ok());
  EXPECT_EQ(a, 0); // a blank field is 0
  // The line has five characters for three fields of two. The third field therefore reaches one
  // column past the end of the line, and the missing column counts as a blank, so it reads as 3.
  ASSERT_TRUE(parseRecord("1 2 3", "(3I2)", a, b, c).ok());
  EXPECT_EQ(a, 1); // "1 " reads as 1: trailing blanks are not zeros
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, 3);
  // 2X passes over columns 4 and 5 without looking at them, so letters between two number fields
  // do no harm.
  ASSERT_TRUE(parseRecord("  1XX  2", "(I3,2X,I3)", a, b).ok());
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);

  // Aw into a text of length 3 or 4: a wider field gives its rightmost characters, a
  // narrower one fills from the left and leaves blanks.
  std::string t(3, '?');
  // The length the text has before the call decides how many characters are kept; the read does
  // not change it. A field of five columns into three characters drops the first two.
  ASSERT_TRUE(parseRecord("ABCDE", "(A5)", t).ok());
  EXPECT_EQ(t, "CDE");
  // From here on the target has four characters. It is filled with question marks so that columns
  // which the read should blank are seen to change.
  t.assign(4, '?');
  ASSERT_TRUE(parseRecord("ABCD", "(A2)", t).ok());
  EXPECT_EQ(t, "AB  ");
  // A without a width reads as many columns as the target has characters, here four, and leaves
  // the rest of the line unread.
  ASSERT_TRUE(parseRecord("ABCDEF", "(A)", t).ok());
  EXPECT_EQ(t, "ABCD");
  ASSERT_TRUE(parseRecord("AB", "(A6)", t).ok());
  EXPECT_EQ(t, "    "); // "AB" and four blank columns: the rightmost four are blank
  ASSERT_TRUE(parseRecord("  XY", "(2X,A)", t).ok());
  EXPECT_EQ(t, "XY  "); // A takes four columns, two of them past the end of the line
}

// parseRecord reports a bad field through its result and does not stop, so the cause and the text
// of the field can be examined directly. readRecord builds its message from the same facts and
// then stops.
TEST(FieldInput, BadFieldsAreReported) {
  std::int32_t a = 0;
  float x = 0;
  ReadResult r = parseRecord("       12X", "(I10)", a);
  EXPECT_EQ(r.status, ReadStatus::BadValue);
  // The field is returned with all its ten columns, leading blanks included, so a user can match
  // it with the columns of the input line.
  EXPECT_EQ(r.badField, "       12X");
  // The tab is the fourth of the first five columns. Number fields ignore blanks but not tabs: a
  // tab takes one column in the file and several on a screen, so the fields after it would not be
  // where they appear to be.
  r = parseRecord("  1\t   2", "(I5,I5)", a, a);
  EXPECT_EQ(r.status, ReadStatus::BadValue); // a tab in fixed columns
  std::string text(5, ' ');
  ASSERT_TRUE(parseRecord("AB\tCD", "(A5)", text).ok());
  EXPECT_EQ(text, "AB\tCD"); // text keeps a tab; only number fields refuse it
  // The mismatch is reported and the 1.5 is not converted. Output shows the same kind of mismatch
  // as asterisks, but a read has no field to mark and would otherwise leave a wrong number behind.
  r = parseRecord("   1.5", "(I6)", x);
  EXPECT_EQ(r.status, ReadStatus::BadValue); // an integer descriptor for a real
  // A single line cannot serve a format that goes on to another.
  EXPECT_EQ(parseRecord("  1", "(I3/I3)", a, a).status, ReadStatus::EndOfFile);
}

// A deck file on unit 7 and a listing on unit 8 that takes the messages of a stop.
struct DeckUnits {
  // The directory comes before the units so that it is destroyed after them, when the files in it
  // are closed.
  TempDir dir;
  Units units;
  // The order matters: the deck must exist before openExisting is called on it, and the listing
  // must be open before it is named as the message unit. The opening is checked with EXPECT,
  // because ASSERT returns from the function and cannot be used in a constructor.
  explicit DeckUnits(const std::string& text) {
    writeFile(dir.file("deck.dat"), text);
    EXPECT_TRUE(units.openExisting(7, dir.file("deck.dat")));
    units.openReplace(8, dir.file("list.txt"));
    // From here a stop writes its message to unit 8. Without this call there would be nothing in
    // the listing for the tests to compare.
    units.setMessageUnit(8);
  }
  // The lines written so far are flushed to disk first, since the file is then read through its
  // path and not through the unit. The listing may be asked for after a stop, because the unit
  // stays open.
  std::string listing() {
    units.flush(8);
    return readFile(dir.file("list.txt"));
  }
  // Messages name the file by its path, which differs from run to run with the temporary
  // directory, so the expected texts are put together with this path.
  std::string deck() const { return dir.file("deck.dat"); }
};

// A read starts at the beginning of the next line, whatever the previous read left over. The six
// deck lines are used up in order: 1, 2, then 3 and 4 through the '/', then 5 and 6 through the
// restart of the format.
TEST(UnitInput, EachReadStartsANewLineAndSlashOrReversionMoveOn) {
  DeckUnits d("  1  2\n  3\n  4  9\n  5\n   1   2   3   4   5\n   6   7\n");
  std::int32_t a = 0, b = 0;
  readRecord(d.units, 7, "(I3)", a);
  EXPECT_EQ(a, 1); // "  2" on the same line is skipped
  readRecord(d.units, 7, "(I3)", a);
  EXPECT_EQ(a, 3);
  readRecord(d.units, 7, "(I3/I3)", a, b);
  EXPECT_EQ(a, 4);
  EXPECT_EQ(b, 5);
  std::array<float, 7> v{};
  readRecord(d.units, 7, "(5F4.0)", std::span<float>(v)); // reversion reads line 6
  EXPECT_EQ(v, (std::array<float, 7>{1, 2, 3, 4, 5, 6, 7}));
  // The number counts the lines already read, starting at 1, so after the last line of the deck it
  // equals the number of lines in it.
  EXPECT_EQ(d.units.lineNumber(7), 6);
  // tryReadRecord returns the end of the file as a status, for callers to which it is an expected
  // case. readRecord would stop here.
  EXPECT_EQ(tryReadRecord(d.units, 7, "(I3)", a).status, ReadStatus::EndOfFile);
}

// The message has to lead a user to the fault without a debugger: it gives the field as it stands,
// its columns, the descriptor, the whole format, the file with its unit, and the line.
TEST(UnitInput, ALetterInAnIntegerFieldStopsWithItsPlace) {
  DeckUnits d("         5\n       12X\n");
  std::int32_t a = 0;
  readRecord(d.units, 7, "(I10)", a);
  EXPECT_EQ(stopStatus([&] { readRecord(d.units, 7, "(I10)", a); }), 1);
  EXPECT_EQ(d.listing(),
            " INPUT ERROR: \"       12X\" IN COLUMNS 1-10 IS NOT AN INTEGER (I10 IN FORMAT (I10))\n"
            " FILE " +
                d.deck() + " (UNIT 7), LINE 2\n");
}

// Each block has its own deck and its own listing, so each comparison sees one message alone and
// the blocks do not depend on one another.
TEST(UnitInput, BadRealTabAndEndOfFileMessages) {
  {
    DeckUnits d("   1.0  2.5Q\n");
    std::array<float, 2> v{};
    // The first value is good and the second fails. The columns are counted from the start of the
    // line: with fields of six, the second one covers 7 to 12. The descriptor is named as F6.0,
    // without the count 10 that it has in the format.
    EXPECT_EQ(stopStatus([&] { readRecord(d.units, 7, "(10F6.0)", std::span<float>(v)); }), 1);
    EXPECT_EQ(
        d.listing(),
        " INPUT ERROR: \"  2.5Q\" IN COLUMNS 7-12 IS NOT A REAL NUMBER (F6.0 IN FORMAT (10F6.0))\n"
        " FILE " +
            d.deck() + " (UNIT 7), LINE 1\n");
  }
  {
    DeckUnits d("  1\t   2\n");
    std::int32_t a = 0, b = 0;
    // The tab gets a message of its own instead of a quotation of the field, since quoted it would
    // look like blanks. The check belongs to the field, so the message names columns 1-5 and not
    // the tab's own column.
    EXPECT_EQ(stopStatus([&] { readRecord(d.units, 7, "(I5,I5)", a, b); }), 1);
    EXPECT_EQ(
        d.listing(),
        " INPUT ERROR: TAB CHARACTER IN COLUMNS 1-5 OF A FIXED-COLUMN RECORD; USE BLANKS (I5 IN FORMAT (I5,I5))\n"
        " FILE " +
            d.deck() + " (UNIT 7), LINE 1\n");
  }
  {
    DeckUnits d("  1\n");
    std::array<std::int32_t, 3> v{};
    // A format from data may carry blanks around it; the message shows it without them.
    EXPECT_EQ(stopStatus([&] {
                readRecord(d.units, 7, Format::runtime(" (2I3)   "), std::span<std::int32_t>(v));
              }),
              1);
    // The line number is that of the last line that was read. It tells the user where the data ran
    // out, since there is no line at the fault itself.
    EXPECT_EQ(d.listing(), " INPUT ERROR: END OF FILE WHILE READING WITH FORMAT (2I3)\n"
                           " FILE " +
                               d.deck() + " (UNIT 7), LINE 1\n");
  }
}

// The format is examined when it is used, so each call below stops with a message about the format
// and both messages are collected in the same listing.
TEST(UnitInput, AnUnparsableFormatFromDataStops) {
  DeckUnits d("   1.0\n");
  float x = 0;
  // A missing parenthesis has no wrong character to point at, so the message says that the text
  // ends too soon.
  EXPECT_EQ(stopStatus([&] { readRecord(d.units, 7, Format::runtime("(10F8.2"), x); }), 1);
  // Q is the ninth character when the opening parenthesis counts as the first. The valid 10F8.2
  // before it does not matter, as a format is accepted whole or not at all.
  EXPECT_EQ(stopStatus([&] { readRecord(d.units, 7, Format::runtime("(10F8.2,Q)"), x); }), 1);
  // No FILE line follows these messages, unlike those about a field, because the fault lies in the
  // format and not in a place in the deck.
  EXPECT_EQ(d.listing(),
            " INPUT ERROR: THE FORMAT \"(10F8.2\" CANNOT BE PARSED (IT ENDS TOO SOON)\n"
            " INPUT ERROR: THE FORMAT \"(10F8.2,Q)\" CANNOT BE PARSED (AT CHARACTER 9)\n");
}

// A format from data without any value item once left an array unread and reported success.
TEST(UnitInput, AFormatWithoutAValueItemStops) {
  // Three numbers that look readable, so that an array left at its zeros would be a silent loss of
  // data and not an obvious lack of it.
  DeckUnits d("   1   2   3\n");
  std::array<float, 3> v{};
  // Restarting (10X) for the first element would go on without end, because no pass through the
  // format takes a value. The read has to notice this and report a bad value.
  EXPECT_EQ(parseRecord("   1   2   3", "(10X)", std::span<float>(v)).status, ReadStatus::BadValue);
  EXPECT_EQ(
      stopStatus([&] { readRecord(d.units, 7, Format::runtime("(10X)"), std::span<float>(v)); }),
      1);
  // This message does name the file and the line, and the line is 1. Compare a format that cannot
  // be parsed at all, whose message stands alone.
  EXPECT_EQ(d.listing(), " INPUT ERROR: FORMAT (10X) HAS NO ITEM THAT READS A VALUE\n"
                         " FILE " +
                             d.deck() + " (UNIT 7), LINE 1\n");
}

// Checks the path from a call to the finished file: one call may write several lines when its
// format restarts, and each of them must end in a newline.
TEST(UnitOutput, WriteRecordWritesOneLinePerRecord) {
  TempDir dir;
  Units units;
  units.openReplace(9, dir.file("out.txt"));
  // The whole counts are followed by literals that begin with a blank, so the widths I4, I10 and
  // I10 alone decide where the numbers stand.
  writeRecord(units, 9, "(1X,I4,' LAYERS',I10,' ROWS',I10,' COLUMNS')", 1, 2, 3);
  const std::array<std::int32_t, 4> v{1, 2, 3, 4};
  // Four values with two fields per record restart the format once. The second line gets its
  // leading blank from 1X again, because the format has no inner group and starts over from its
  // beginning.
  writeRecord(units, 9, "(1X,2I3)", std::span<const std::int32_t>(v));
  // Closing the unit completes the file, so no flush is needed before it is read back.
  units.close(9);
  EXPECT_EQ(readFile(dir.file("out.txt")), "    1 LAYERS         2 ROWS         3 COLUMNS\n"
                                           "   1  2\n"
                                           "   3  4\n");
}

// --- The formats of our records ---------------------------------------------------------------

// Every format our records are written and read with; each must pass the checker (at
// compile time too) and parse.
constexpr const char* kRecordFormats[] =
    {
        "(I12)",
        "(/1X,'SATURATED THICKNESS AND FLOW TERMS SAVED ON UNIT',I3,' FOR MT3D BY LINKMT3D PACKAGE 5.0')",
        "(/1X,'STOP.  RIV1 AND STR1 PACKAGES CANNOT BE USED',' CONCURRENTLY IN MT3D SIMULATION')",
        "(1X/11X,'****FAILED TO CONVERGE IN TIME STEP',I3,' OF STRESS PERIOD',I3,'****')",
        "(A)",
        "(1X,'ILLEGAL FILE TYPE IN NAME FILE: ',A)",
        "(1X/1X,'OPENING ',A/1X,'FILE TYPE:',A,'   UNIT',I4,'   DIRECT ACCESS',I10)",
        "(1X/1X,'OPENING ',A/1X,'FILE TYPE:',A,'   UNIT',I4)",
        "(1X,'LISTING FILE: ',A/25X,'UNIT',I4)",
        "(1X,I10,' ELEMENTS IN X ARRAY ARE USED BY BAS')",
        "(1X,I10,' ELEMENTS OF X ARRAY USED OUT OF ',I10)",
        "(1X,'   ***X ARRAY MUST BE DIMENSIONED LARGER***')",
        "(1X,'   ***X ARRAY MUST BE MADE LARGER***')",
        "(1X,I10,' ELEMENTS OF X ARRAY ARE USED BY EVT')",
        "(1X,I7,' ELEMENTS IN X ARRAY ARE USED BY PCG')",
        "(1X,I7,' ELEMENTS OF X ARRAY USED OUT OF',I7)",
        "(1X,I8,' ELEMENTS IN X ARRAY ARE USED BY GFD')",
        "(1X,I8,' ELEMENTS OF X ARRAY USED OUT OF',I8)",
        "(1X,I8,' ELEMENTS IN X ARRAY ARE USED BY FHB1')",
        "(1X,I8,' ELEMENTS IN X ARRAY ARE USED FOR RESERVOIRS')",
        "(1X,I8,' ELEMENTS IN X ARRAY ARE USED FOR STREAMS')",
        "(1X,I8,' ELEMENTS OF X ARRAY USED OUT OF',I7)",
        "(1X,I8,' ELEMENTS OF X ARRAY USED FOR INTERBED STORAGE')",
        "(1X,I6,' ELEMENTS IN X ARRAY ARE USED FOR HORIZONTAL FLOW',' BARRIERS')",
        "(1X,I6,' ELEMENTS OF X ARRAY USED OUT OF',I7)",
        "(1X,I6,' ELEMENTS IN X ARRAY ARE USED FOR CONSTANT','-HEAD CELLS')",
        "(1X,I6,'ELEMENTS OF X ARRAY USED OUT OF ',I7)",
        "(1X,'   *** X ARRAY MUST BE DIMENSIONED LARGER ***')",
        "(1X/1X,A)",
        "(I20)",
        "(F20.0)",
        "(1X/1X,'KEYBOARD INPUT : ERROR CONVERTING \"',A,'\" TO ',A,' IN LINE:'/1X,A)",
        "(1X/1X,'FILE UNIT',I4,' : ERROR CONVERTING \"',A,'\" TO ',A,' IN LINE:'/1X,A)",
        "(1X/1X,'OPENING FILE ON UNIT',I4,':'/1X,A)",
        "(I10,F10.0,A20,I10)",
        "(1X/1X,'ERROR READING ARRAY CONTROL RECORD FOR ',A,' FOR LAYER',I4,':')",
        "(1X/1X,'ERROR READING ARRAY CONTROL RECORD FOR ',A,':')",
        "(1X,A)",
        "(1X///11X,A,' FOR LAYER',I4/1X,'READING BINARY ON UNIT',I4)",
        "(1X///1X,A/1X,'READING BINARY ON UNIT',I4)",
        "(1X///1X,A,' FOR CROSS SECTION'/1X,'READING BINARY ON UNIT',I4)",
        "(1X/1X,A,' =',G15.7,' FOR LAYER',I4)",
        "(1X/1X,A,' =',G15.7)",
        "(1X///11X,A,' FOR LAYER',I4/1X,'READING ON UNIT',I4,' WITH FORMAT: ',A)",
        "(1X///11X,A/1X,'READING ON UNIT',I4,' WITH FORMAT: ',A)",
        "(1X///11X,A,' FOR CROSS SECTION'/1X,'READING ON UNIT',I4,' WITH FORMAT: ',A)",
        "(1X,I3,1X,60(1X,I1):/(5X,60(1X,I1)))",
        "(1X,I3,1X,40(1X,I2):/(5X,40(1X,I2)))",
        "(1X,I3,1X,30(1X,I3):/(5X,30(1X,I3)))",
        "(1X,I3,1X,25(1X,I4):/(5X,25(1X,I4)))",
        "(1X,I3,1X,20(1X,I5):/(5X,20(1X,I5)))",
        "(1X,I3,1X,10(1X,I11):/(5X,10(1X,I11)))",
        "(1X,I3,1X,25(1X,I2):/(5X,25(1X,I2)))",
        "(1X,I3,1X,15(1X,I4):/(5X,15(1X,I4)))",
        "(1X,I3,1X,10(1X,I6):/(5X,10(1X,I6)))",
        "(I3)",
        "(1X///11X,A/1X,'READING ON UNIT',I4,' WITH FORMAT: ',A20)",
        "((1X,1P,G12.5,9(1X,G12.5)))",
        "((1X,1P,G12.5,4(1X,G12.5)))",
        "(1X,I3,2X,1P,G10.3,10(1X,G10.3):/(5X,11(1X,G10.3)))",
        "(1X,I3,2X,1P,G13.6,8(1X,G13.6):/(5X,9(1X,G13.6)))",
        "(1X,I3,2X,1P,G11.4,9(1X,G11.4):/(5X,10(1X,G11.4)))",
        "(1X,I3,1X,15(1X,F7.1))",
        "(1X,I3,2X,1P,G11.4,9(1X,G11.4))",
        "(1X)",
        "(1X,130A1)",
        "('1'/2X,A,' IN LAYER',I3,' AT END OF TIME STEP',I3,' IN STRESS PERIOD',I3/2X,71('-'))",
        "('1'/2X,A,' FOR CROSS SECTION AT END OF TIME STEP',I3,' IN STRESS PERIOD',I3/2X,77('-'))",
        "(1X,2I5,1P,2E15.6,1X,A,3I6,1X,A)",
        "(1X,'UBUDSV SAVING \"',A16,'\" ON UNIT',I3,' AT TIME STEP',I3,', STRESS PERIOD',I3)",
        "(1X,'UBDSV1 SAVING \"',A16,'\" ON UNIT',I4,' AT TIME STEP',I3,', STRESS PERIOD',I3)",
        "(1X,'UBDSV2 SAVING \"',A16,'\" ON UNIT',I4,' AT TIME STEP',I3,', STRESS PERIOD',I3)",
        "(1X,'UBDSV3 SAVING \"',A16,'\" ON UNIT',I4,' AT TIME STEP',I3,', STRESS PERIOD',I3)",
        "(F10.0)",
        "(I10)",
        "(1X,1P,G11.5)",
        "(5I10)",
        "(2I10)",
        "('1',33X,'KELDRAN'/6X,'TARN MODULAR',' FINITE-DIFFERENCE GROUND-WATER FLOW MODEL')",
        "(1X,'THE FREE FORMAT OPTION HAS BEEN SELECTED')",
        "(1X,I4,' LAYERS',I10,' ROWS',I10,' COLUMNS')",
        "(1X,I3,' STRESS PERIOD(S) IN SIMULATION')",
        "(1X,'MODEL TIME UNITS ARE UNDEFINED')",
        "(1X,'MODEL TIME UNIT IS SECONDS')",
        "(1X,'MODEL TIME UNIT IS MINUTES')",
        "(1X,'MODEL TIME UNIT IS HOURS')",
        "(1X,'MODEL TIME UNIT IS DAYS')",
        "(1X,'MODEL TIME UNIT IS YEARS')",
        "(1X,'CROSS SECTION OPTION IS SPECIFIED')",
        "(1X,'CALCULATE FLOW BETWEEN ADJACENT CONSTANT-HEAD CELLS')",
        "(1X/1X,'BAS5 -- BASIC MODEL PACKAGE, VERSION 5, 1/1/95',' INPUT READ FROM UNIT',I3)",
        "(1X,'ARRAYS RHS AND BUFF WILL HAVE SEPARATE MEMORY ALLOCATIONS')",
        "(1X,'ARRAYS RHS AND BUFF WILL SHARE MEMORY')",
        "(1X,'INITIAL HEAD WILL BE KEPT THROUGHOUT THE SIMULATION')",
        "(1X,'INITIAL HEAD WILL NOT BE KEPT THROUGHOUT THE',' SIMULATION, WHICH MEANS'/1X,'DRAWDOWN CANNOT BE CALCULATED')",
        "('1'/1X,A)",
        "(1X/1X,'AQUIFER HEAD WILL BE SET TO ',1P,G11.5,' AT ALL NO-FLOW NODES (IBOUND=0).')",
        "(F10.0,I10,F10.0)",
        "('1'/28X,'STRESS PERIOD NO.',I4,', LENGTH =',G15.7/28X,46('-')//30X,'NUMBER OF TIME STEPS =',I6//31X,'MULTIPLIER FOR DELT =',F10.3)",
        "(1X/1X,'THERE MUST BE AT LEAST ONE TIME STEP')",
        "(1X/1X,'PERLEN MUST BE GREATER THAN 0.0')",
        "(1X/1X,'TSMULT MUST BE GREATER THAN 0.0')",
        "(1X/28X,'INITIAL TIME STEP SIZE =',G15.7)",
        "('1')",
        "(1X/1X,'DEFAULT OUTPUT CONTROL'/1X,'THE FOLLOWING OUTPUT COMES AT THE END OF EACH STRESS PERIOD:')",
        "(1X,'TOTAL VOLUMETRIC BUDGET')",
        "(1X,10X,'HEAD')",
        "(1X,10X,'DRAWDOWN')",
        "(1X/1X,'OUTPUT CONTROL IS SPECIFIED EVERY TIME STEP')",
        "(4I10)",
        "(1X,'HEAD PRINT FORMAT CODE IS',I4,'    DRAWDOWN PRINT FORMAT CODE IS',I4)",
        "(1X,'HEADS WILL BE SAVED ON UNIT',I4,'    DRAWDOWNS WILL BE SAVED ON UNIT',I4)",
        "(1X/1X,'OUTPUT CONTROL IS SPECIFIED ONLY AT TIME STEPS',' FOR WHICH OUTPUT IS DESIRED')",
        "(1X,'HEADS WILL BE SAVED WITH FORMAT: ',A)",
        "(1X,'SAVED HEADS WILL BE LABELED')",
        "(1X,'DRAWDOWN WILL BE SAVED WITH FORMAT: ',A)",
        "(1X,'SAVED DRAWDOWN WILL BE LABELED')",
        "(1X,'COMPACT CELL-BY-CELL BUDGET FILES WILL BE WRITTEN')",
        "(1X/1X,'ERROR READING OUTPUT CONTROL INPUT DATA:'/1X,A80)",
        "(1X/1X,'HEAD/DRAWDOWN PRINTOUT FLAG =',I2,5X,'TOTAL BUDGET PRINTOUT FLAG =',I2/1X,'CELL-BY-CELL FLOW TERM FLAG =',I2)",
        "(1X,'REUSING PREVIOUS VALUES OF IOFLG')",
        "(1X/1X,'OUTPUT FLAGS FOR ALL LAYERS ARE THE SAME:'/1X,'  HEAD    DRAWDOWN  HEAD  DRAWDOWN'/1X,'PRINTOUT  PRINTOUT  SAVE    SAVE'/1X,34('-')/1X,I5,I10,I8,I8)",
        "(1X/1X,A/1X,'         HEAD    DRAWDOWN  HEAD  DRAWDOWN'/1X,A,'  PRINTOUT  PRINTOUT  SAVE    SAVE'/1X,41('-'))",
        "(1X,I4,I8,I10,I8,I8)",
        "(1X,I12,I10,I8,I8)",
        "(1X/1X,'OUTPUT CONTROL WAS SPECIFIED FOR A NONEXISTENT',' TIME STEP'/1X,'OR OUTPUT CONTROL DATA ARE NOT ENTERED IN ASCENDING ORDER'/1X,'OUTPUT CONTROL STRESS PERIOD',I3,'   TIME STEP',I3/1X,'MODEL STRESS PERIOD',I3,'   TIME STEP',I3/1X,'APPLYING THE SPECIFIED OUTPUT CONTROL TO THE CURRENT TIME',' STEP')",
        "(1X/1X,'NO OUTPUT CONTROL FOR STRESS PERIOD',I3,'   TIME STEP',I3)",
        "(1X/1X,'OUTPUT CONTROL FOR STRESS PERIOD',I3,'   TIME STEP',I3)",
        "(4X,'PRINT BUDGET')",
        "(4X,'SAVE BUDGET')",
        "(4X,A,' FOR ALL LAYERS')",
        "(4X,A,' FOR LAYERS:',(1X,15I3))",
        "(F17.4)",
        "(1P,E17.4)",
        "('1'/2X,'VOLUMETRIC BUDGET FOR ENTIRE MODEL AT END OF',' TIME STEP',I3,' IN STRESS PERIOD',I3/2X,77('-'))",
        "(1X/5X,'CUMULATIVE VOLUMES',6X,'L**3',7X,'RATES FOR THIS TIME STEP',6X,'L**3/T'/5X,18('-'),17X,24('-')//11X,'IN:',38X,'IN:'/11X,'---',38X,'---')",
        "(1X,3X,A16,' =',A17,6X,A16,' =',A17)",
        "(1X/12X,'TOTAL IN =',A,14X,'TOTAL IN =',A)",
        "(1X/10X,'OUT:',37X,'OUT:'/10X,4('-'),37X,4('-'))",
        "(1X/11X,'TOTAL OUT =',A,13X,'TOTAL OUT =',A)",
        "(1X/12X,'IN - OUT =',A,14X,'IN - OUT =',A)",
        "(1X/1X,'PERCENT DISCREPANCY =',F15.2,5X,'PERCENT DISCREPANCY =',F15.2///)",
        "(1X///10X,'TIME SUMMARY AT END OF TIME STEP',I3,' IN STRESS PERIOD',I3)",
        "(21X,'     TIME STEP LENGTH =',G15.6/21X,'   STRESS PERIOD TIME =',G15.6/21X,'TOTAL SIMULATION TIME =',G15.6)",
        "(19X,' SECONDS     MINUTES      HOURS',7X,'DAYS        YEARS'/20X,59('-'))",
        "(1X,'  TIME STEP LENGTH',1P,5G12.5)",
        "(1X,'STRESS PERIOD TIME',1P,5G12.5)",
        "(1X,'        TOTAL TIME',1P,5G12.5)",
        "(1X/1X,'HEAD WILL BE SAVED ON UNIT',I4,' AT END OF TIME STEP',I3,', STRESS PERIOD',I3)",
        "(1X/1X,'CANNOT CALCULATE DRAWDOWN BECAUSE INITIAL HEAD',' WAS NOT KEPT AFTER THE'/1X,'SIMULATION STARTED.  SEE \"ISTRT\" PARAMETER IN BAS INPUT.')",
        "(1X/1X,'DRAWDOWN WILL BE SAVED ON UNIT',I4,' AT END OF TIME STEP',I3,', STRESS PERIOD',I3)",
        "(1X/1X,'BCF5 -- BLOCK-CENTERED FLOW PACKAGE, VERSION 5',', 9/1/93',' INPUT READ FROM UNIT',I3)",
        "(2I10,F10.0,I10,F10.0,2I10)",
        "(1X,'TRANSIENT SIMULATION')",
        "(1X,'STEADY-STATE SIMULATION')",
        "(1X,'CONSTANT-HEAD CELL-BY-CELL FLOWS WILL BE PRINTED',' WHEN ICBCFL IS NOT 0')",
        "(1X,'CELL-BY-CELL FLOWS WILL BE SAVED ON UNIT',I3)",
        "(1X,'HEAD AT CELLS THAT CONVERT TO DRY=',G13.5)",
        "(1X,'WETTING CAPABILITY IS NOT ACTIVE')",
        "(1X,'WETTING CAPABILITY IS ACTIVE')",
        "(1X,'WETTING FACTOR=',F10.5,'     WETTING ITERATION INTERVAL=',I4)",
        "(1X,'FLAG THAT SPECIFIES THE EQUATION TO USE FOR HEAD',' AT WETTED CELLS=',I4)",
        "(1X/1X,'YOU HAVE SPECIFIED MORE THAN 200 MODEL LAYERS'/1X,'SPACE IS RESERVED FOR A MAXIMUM OF 200 LAYERS IN ARRAYS LAYCON',' AND LAYAVG')",
        "(40I2)",
        "(1X,5X,'LAYER  LAYER-TYPE CODE     INTERBLOCK T'/1X,5X,44('-',))",
        "(1X,'INVALID INTERBLOCK T CODE:',I4)",
        "(1X,I9,I13,I11,' -- ',A)",
        "(1X,'INVALID LAYER TYPE:',I4)",
        "(1X/1X,'LAYER TYPE 1 IS ONLY ALLOWED IN TOP LAYER')",
        "(1X,'IAPART IN BAS PACKAGE MUST BE NONZERO',' WHEN INTERBLOCK T IS *UNCONFINED*')",
        "(1X,I10,' ELEMENTS IN X ARRAY ARE USED BY BCF')",
        "(1X,'NODE (LAYER,ROW,COL)',3I4,' ELIMINATED BECAUSE ALL CONDUCTANCES TO NODE ARE 0')",
        "(1X,'Saturated thickness < 0; Reset to',G15.7,' at cell (k,i,j)',3I5)",
        "(1X/1X,'CONSTANT-HEAD CELL WENT DRY',' -- IBOUND SET TO ZERO')",
        "(1X,'LAYER=',I2,'   ROW=',I3,'   COLUMN=',I3,'   ITERATION=',I3,'   TIME STEP=',I3,'   STRESS PERIOD=',I3)",
        "(1X/1X,'CELL CONVERSIONS FOR ITER.=',I3,'  LAYER=',I3,'  STEP=',I3,'  PERIOD=',I3,'   (ROW,COL)')",
        "(1X,3X,5(A,'(',I3,',',I3,')   ',))",
        "(1X/1X,A,'   PERIOD',I3,'   STEP',I3)",
        "(1X,'LAYER',I3,'   ROW',I4,'   COL',I4,'   RATE',1P,G15.6)",
        "('0','GFD1 -- GENERAL FINITE-DIFFERENCE FLOW PACKAGE, ','VERSION 1, 9/19/89 INPUT READ FROM UNIT',I3)",
        "(1X,'CELL BUDGET WILL BE SAVED ON UNIT',I3)",
        "(1X,'CONSTANT HEAD CELL-BY-CELL FLOWS WILL BE PRINTED')",
        "('0','YOU HAVE SPECIFIED MORE THAN 200 MODEL LAYERS'/1X,'SPACE IS RESERVED FOR A MAXIMUM OF 200 LAYERS IN ARRAY LAYCON')",
        "(1X,5X,'LAYER  AQUIFER TYPE'/1X,5X,19('-',))",
        "(1X,I9,I10)",
        "('0','AQUIFER TYPE 1 IS ONLY ALLOWED IN TOP LAYER')",
        "('0',10('*',),'NODE',3I4,' (LAYER,ROW,COL) WENT DRY',' AT ITERATION =',I3,'  TIME STEP =',I3,'  STRESS PERIOD =',I3)",
        "('0',4A4,'   PERIOD',I3,'   STEP',I3,'   LAYER',I3,'   ROW',I4,'   COL',I4,'   RATE ',G15.7)",
        "(1X/1X,'WEL5 -- WELL PACKAGE, VERSION 5, 9/1/93',' INPUT READ FROM UNIT',I3)",
        "(1X,'MAXIMUM OF',I5,' WELLS')",
        "(1X,'CELL-BY-CELL FLOWS WILL BE PRINTED WHEN ICBCFL NOT 0')",
        "(1X,'MEMORY IS ALLOCATED FOR CELL-BY-CELL BUDGET TERMS')",
        "(1X,'AUXILIARY WELL PARAMETER: ',A)",
        "(1X,I10,' ELEMENTS IN X ARRAY ARE USED BY WEL')",
        "(1X/1X,'REUSING WELLS FROM LAST STRESS PERIOD')",
        "(1X/1X,'NWELLS(',I4,') IS GREATER THAN MXWELL(',I4,')')",
        "(1X//,1X,I5,' WELLS')",
        "(1X/1X,'LAYER   ROW   COL   STRESS RATE   WELL NO.')",
        "(1X,42('-'))",
        "(2X,A)",
        "(3I10,F10.0)",
        "(1X,I4,I7,I6,G15.5,I7,:,5(2X,G16.5))",
        "(1X,'WELL',I4,'   LAYER',I3,'   ROW',I4,'   COL',I4,'   RATE',1P,G15.6)",
        "(1X/1X,'RIV5 -- RIVER PACKAGE, VERSION 5, 9/1/93',' INPUT READ FROM UNIT',I3)",
        "(1X/1X,'DRN5 -- DRAIN PACKAGE, VERSION 5, 9/1/93',' INPUT READ FROM UNIT',I3)",
        "(1X/1X,'GHB5 -- GHB PACKAGE, VERSION 5, 9/1/93',' INPUT READ FROM UNIT',I3)",
        "(1X,'MAXIMUM OF',I5,' RIVER REACHES')",
        "(1X,'MAXIMUM OF',I5,' DRAINS')",
        "(1X,'MAXIMUM OF',I5,' HEAD-DEPENDENT BOUNDARY NODES')",
        "(1X,'AUXILIARY RIVER PARAMETER: ',A)",
        "(1X,'AUXILIARY DRAIN PARAMETER: ',A)",
        "(1X,'AUXILIARY BOUNDARY PARAMETER: ',A)",
        "(1X,I10,' ELEMENTS IN X ARRAY ARE USED BY RIV')",
        "(1X,I10,' ELEMENTS IN X ARRAY ARE USED BY DRN')",
        "(1X,I10,' ELEMENTS IN X ARRAY ARE USED BY GHB')",
        "(1X/1X,'REUSING RIVER REACHES FROM LAST STRESS PERIOD')",
        "(1X/1X,'REUSING DRAINS FROM LAST STRESS PERIOD')",
        "(1X/1X,'REUSING HEAD-DEPENDENT BOUNDS FROM LAST STRESS',' PERIOD')",
        "(1X/1X,'NRIVER(',I4,') IS GREATER THAN MXRIVR(',I4,')')",
        "(1X/1X,'NDRAIN(',I4,') IS GREATER THAN MXDRN(',I4,')')",
        "(1X/1X,'NBOUND(',I4,') IS GREATER THAN MXBND(',I4,')')",
        "(1X//,1X,I5,' RIVER REACHES')",
        "(1X//,1X,I5,' DRAINS')",
        "(1X//,1X,I5,' HEAD-DEPENDENT BOUNDARY NODES')",
        "(1X/1X,'LAYER   ROW   COL     STAGE   CONDUCTANCE   ','BOT. ELEV.  REACH NO.',:,5(2X,A))",
        "(1X/1X,'LAYER   ROW   COL   ELEVATION   CONDUCTANCE   ','DRAIN NO.',:,5(2X,A))",
        "(1X/1X,'LAYER   ROW   COL   ELEVATION   CONDUCTANCE   ','BOUND NO.',:,5(2X,A))",
        "(1X,65('-'),5A)",
        "(1X,55('-'),5A)",
        "(3I10,3F10.0)",
        "(3I10,2F10.0)",
        "(1X,I4,I7,I6,G13.4,G12.4,G12.4,I8,:,5(2X,G16.5))",
        "(1X,I4,I7,I6,G13.4,G14.4,I8,:,5(2X,G16.5))",
        "(1X,'REACH',I4,'   LAYER',I3,'   ROW',I4,'   COL',I4,'   RATE',1P,G15.6)",
        "(1X,'DRAIN',I4,'   LAYER',I3,'   ROW',I4,'   COL',I4,'   RATE',1P,G15.6)",
        "(1X,'BOUNDARY',I4,'   LAYER',I3,'   ROW',I4,'   COL',I4,'   RATE',1P,G15.6)",
        "(1X/1X,'RCH5 -- RECHARGE PACKAGE, VERSION 5, 6/1/95',' INPUT READ FROM UNIT',I3)",
        "(1X,'ILLEGAL OPTION CODE. SIMULATION ABORTING')",
        "(1X,'OPTION 1 -- RECHARGE TO TOP LAYER')",
        "(1X,'OPTION 2 -- RECHARGE TO ONE SPECIFIED NODE IN EACH',' VERTICAL COLUMN')",
        "(1X,'OPTION 3 -- RECHARGE TO HIGHEST ACTIVE NODE IN EACH',' VERTICAL COLUMN')",
        "(1X,I10,' ELEMENTS IN X ARRAY ARE USED BY RCH')",
        "(1X/1X,'REUSING RECH FROM LAST STRESS PERIOD')",
        "(1X/1X,'REUSING IRCH FROM LAST STRESS PERIOD')",
        "(1X/1X,'EVT5 -- EVAPOTRANSPIRATION PACKAGE, VERSION 5,',' 9/1/93',' INPUT READ FROM UNIT',I3)",
        "(1X,'ILLEGAL ET OPTION CODE. SIMULATION ABORTING')",
        "(1X,'OPTION 1 -- EVAPOTRANSPIRATION FROM TOP LAYER')",
        "(1X,'OPTION 2 -- EVAPOTRANSPIRATION FROM ONE SPECIFIED',' NODE IN EACH VERTICAL COLUMN')",
        "(3I10)",
        "(1X/1X,'REUSING SURF FROM LAST STRESS PERIOD')",
        "(1X/1X,'REUSING EVTR FROM LAST STRESS PERIOD')",
        "(1X/1X,'REUSING EXDP FROM LAST STRESS PERIOD')",
        "(1X/1X,'REUSING IEVT FROM LAST STRESS PERIOD')",
        "('0','STRM -- STREAM PACKAGE, VERSION 2, 12/18/90 ','INPUT READ FROM UNIT',I3)",
        "(5I10,F10.0,2I10)",
        "(' ','MAXIMUM OF',I5,' STREAM NODES'//,1X,'NUMBER OF STREAM SEGMENTS IS ',I5//,1X,'NUMBER OF STREAM TRIBUTARIES IS ',I5//)",
        "(' ','DIVERSIONS FROM STREAMS HAVE BEEN SPECIFIED')",
        "(' ','STREAM STAGES WILL BE CALCULATED USING A CONSTANT OF  ',F10.4)",
        "(1X,'CELL BUDGETS WILL BE SAVED ON UNITS',I3,'AND',I3)",
        "('0','REUSING STREAM NODES FROM LAST STRESS PERIOD')",
        "('0','NSTREM(',I4,') IS GREATER THAN MXSTRM(',I4,')')",
        "('0'//,1X,I5,' STREAM NODES')",
        "(' ',3X,'LAYER   ROW    COL    SEGMENT   REACH   STREAMFLOW      STREAM    STREAMBED     STREAMBED BOT  STREAMBED TOP'/27X,'NUMBER   NUMBER                   STAGE   CONDUCTANCE      ELEVATION      ELEVATION'/3X,110('-'))",
        "(5I5,F15.0,4F10.0)",
        "(1X,3X,I4,2I7,2I9,7X,G11.4,G12.4,G11.4,4X,2G13.4)",
        "('0',3X,'LAYER',3X,'ROW',4X,'COL   ',' SEGMENT',3X,'REACH',8X,'STREAM',13X,'STREAM',10X,'ROUGH'/27X,'NUMBER',3X,'NUMBER',8X,'WIDTH',14X,'SLOPE',10X,'COEF.'/3X,110('-'))",
        "(3F10.0)",
        "(4X,I4,2I7,2I9,7X,G12.4,4X,G13.4,4X,G12.4)",
        "('0',30X,'MAXIMUM NUMBER OF TRIBUTARY STREAMS IS ',I5//,1X,20X,'STREAM SEGMENT',15X,'TRIBUTARY STREAM SEGMENT NUMBERS')",
        "(10I5)",
        "(20X,I5,20X,10I5)",
        "('0',10X,'DIVERSION SEGMENT NUMBER',10X,'UPSTREAM SEGMENT NUMBER')",
        "(20X,I5,28X,I5)",
        "('0',12X,'LAYER',6X,'ROW',5X,'COLUMN',5X,'STREAM',4X,'REACH',6X,'FLOW INTO',4X,'FLOW INTO',6X,'FLOW OUT OF'/43X,'NUMBER',3X,'NUMBER',4X,'STREAM REACH',4X,'AQUIFER',6X,'STREAM REACH'//)",
        "(1X,5X,5I10,8X,G9.3,5X,G9.3,8X,G9.3)",
        "('0',12X,'LAYER',6X,'ROW',5X,'COLUMN',5X,'STREAM',4X,'REACH',6X,'FLOW INTO',4X,'FLOW INTO',6X,'FLOW OUT OF',5X,'HEAD IN'/43X,'NUMBER',3X,'NUMBER',4X,'STREAM REACH',4X,'AQUIFER',6X,'STREAM REACH',5X,'STREAM'//)",
        "(1X,5X,5I10,8X,G9.3,5X,G9.3,7X,G9.3,4X,F9.2)",
        "('0','CHD1 -- CHD PACKAGE, VERSION 1, 09/23/87',' INPUT READ FROM UNIT',I3)",
        "(' ','A TOTAL OF',I5,' CONSTANT-HEAD CELLS MAY BE',' SPECIFIED EACH STRESS PERIOD.')",
        "('0','REUSING CONSTANT-HEAD CELLS FROM LAST STRESS',' PERIOD')",
        "('0'//,1X,I5,' SPECIFIED-HEAD CELLS')",
        "('0',15X,'LAYER',5X,'ROW',5X,'COL   STRT HEAD   ENDING HEAD'/1X,15X,48('-'))",
        "(1X,15X,I4,I9,I8,G13.4,G14.4)",
        "('0','HFB1 -- HORIZONTAL FLOW BARRIER PACKAGE, VERSION 1',', 06/13/86',' INPUT READ FROM UNIT',I3)",
        "(' ','A TOTAL OF',I5,' HORIZONTAL FLOW BARRIERS')",
        "(///,1X,'HORIZONTAL FLOW BARRIERS -- LISTED BY ','LAYERS.  WITHIN EACH LAYER, THE LOCATION OF A BARRIER IS ','IDENTIFIED BY'/1X,'THE 2 CELLS ON BOTH SIDES OF THE BARRIER.  ','THE ROW AND COLUMN NUMBER OF THE TWO CELLS ARE RESPECTIVELY '/1X,'IROW1, ICOL1, AND IROW2, ICOL2.')",
        "('0',I5,' HORIZONTAL FLOW BARRIERS IN LAYER',I3)",
        "(1X,20X,'IROW1',5X,'ICOL1',5X,'IROW2',5X,'ICOL2',3X,'TRANSMIS./WIDTH',3X,'BARRIER NO.'/1X,20X,71('-'))",
        "(1X,20X,'IROW1',5X,'ICOL1',5X,'IROW2',5X,'ICOL2',2X,'HYD. COND./WIDTH',2X,'BARRIER NO.'/1X,20X,71('-'))",
        "(4I10,F10.0)",
        "(1X,19X,I5,3I10,5X,G12.4,I11)",
        "(1X,'ERROR DETECTED IN LOCATION DATA OF BARRIER NO.',I4)",
        "('0','FHB1 -- SPECIFIED FLOW PACKAGE, VERSION 1,12/3/96',' INPUT READ FROM',I3)",
        "(1X,'SPECIFIED FLOW AND HEAD BOUNDARY OPTION ','CANCELLED.'/1X,'NO BOUNDARY CELLS WERE SPECIFIED.')",
        "(1X,'SIMULATION ABORTING.  NOT ENOUGH TIMES ','SPECIFIED FOR FHB1 PACKAGE.')",
        "(1X,' SPECIFIED FLOW AND HEAD VALUES WILL REMAIN ','CONSTANT FOR ENTIRE SIMULATION.')",
        "(' ','TOTAL OF',I5,' TIMES WILL BE USED TO DEFINE ','VARIATIONS IN FLOW AND HEAD.')",
        "(' ','FLOW WILL BE SPECIFIED AT A TOTAL OF',I5,' CELLS.')",
        "(' ','HEAD WILL BE SPECIFIED AT A TOTAL OF',I5,' CELLS.')",
        "(' ','FHB STEADY-STATE OPTION FLAG WILL BE IGNORED,'/' ','SIMULATION IS TRANSIENT.')",
        "(' ','FLOW, HEAD, AND AUX VARIABLES AT TIME=0 WILL BE '/' ','USED IN STEADY-STATE SIMULATIONS.')",
        "(' ','FLOW, HEAD, AND AUX VARIABLES WILL BE ','INTERPOLATED'/' ','IN STEADY-STATE SIMULATIONS.')",
        "(1X,'CELL-BY-CELL FLOWS WILL BE RECORDED ON UNIT',I3)",
        "(1X,I2,' AUXILIARY VARIABLES FOR SPECIFIED-FLOW CELLS WILL'/'  BE DEFINED BY FHB FOR USE BY OTHER PACKAGES.')",
        "('       NAME      WEIGHTING FACTOR'/1X,32('-'))",
        "(1X,A16,F11.2)",
        "(1X,I2,' AUXILIARY VARIABLES FOR SPECIFIED-HEAD CELLS WILL'/'  BE DEFINED BY FHB FOR USE BY OTHER PACKAGES.')",
        "(1X,'TIMES FOR SPECIFIED-FLOW AND HEAD VALUES WILL BE READ',' ON UNIT',I4,' AND'/' MULTIPLIED BY',G12.4,'.')",
        "(1X,I5,' TIMES FOR SPECIFYING FLOWS AND HEADS:')",
        "(16X,I8,4I12)",
        "(17X,60A1)",
        "(17X,5G12.4)",
        "(1X,'STARTING TIME FOR SPECIFIED FLOWS AND HEADS MUST',' BE ZERO. ABORTING.')",
        "(1X,'TIMES FOR SPECIFIED FLOWS MUST INCREASE.','  ABORTING.')",
        "(/,1X,'CELL INDICIES AND SPECIFIED-FLOW RATES ','WILL BE READ ON UNIT',I4,'. RATES WILL'/1X,'BE MULTIPLIED BY',G12.4,'.')",
        "(1X,'LAYER  ROW  COL IAUX              FLOW RATES')",
        "(1X,I4,3I5,5G12.4/(20X,5G12.4))",
        "(/,1X,A16,'FOR SPECIFIED-FLOW CELLS WILL BE READ ON UNIT',I4,'.'/' VALUES WILL BE MULTIPLIED BY',G12.4,'.')",
        "(1X,'LAYER  ROW  COL IAUX  ',A16)",
        "(/,1X,'CELL INDICIES AND SPECIFIED-HEAD VALUES ','WILL BE READ ON UNIT',I4,'. HEAD VALUES'/1X,'WILL BE MULTIPLIED BY',G12.4,'.')",
        "(1X,'LAYER  ROW  COL IAUX             HEAD VALUES')",
        "(1X,'SPECIFIED-HEAD VALUE IGNORED AT ROW',I5,', COLUMN',I5,', AND LAYER',I5,'.')",
        "(/,1X,A16,'FOR SPECIFIED-HEAD CELLS WILL BE READ ON UNIT',I4,'.'/' VALUES WILL BE MULTIPLIED BY',G12.4,'.')",
        "('0',4A4,'   PERIOD',I3,'   STEP',I3,' SEQ NO',I4,'   LAYER',I3,'   ROW ',I4,'   COL',I4,'   RATE',G15.7)",
        "('0','RES1 -- RESERVOIR PACKAGE, VERSION 1, 1/15/95',' INPUT READ FROM UNIT',I3)",
        "(1X,'ABORTING, NUMBER OF RESERVOIRS LESS THAN 1...')",
        "(1X,'TOTAL NUMBER OF RESERVOIRS: ',I3)",
        "(1X,'OPTION 1 -- RESERVOIR CONNECTED TO TOP LAYER')",
        "(1X,'OPTION 2 -- RESERVOIR CONNECTED TO ONE SPECIFIED',' NODE IN EACH VERTICAL COLUMN')",
        "(1X,'OPTION 3 -- RESERVOIR CONNECTED TO HIGHEST',' ACTIVE NODE IN EACH VERTICAL COLUMN')",
        "(1X,'RESERVOIR HEADS, AREAS, AND VOLUMES ','WILL BE PRINTED EACH TIME STEP')",
        "(I5,' points will be used in constructing table of ','reservoir areas and volumes.')",
        "(1X,'NO ACTIVE CELLS FOUND FOR RESERVOIR ',I2,'.','  ABORTING...')",
        "(1X,'NUMBER OF CELLS IN RESERVOIR ',I2,':',I6)",
        "(1X,'STAGE-VOLUME TABLE FOR RESERVOIR',I2/6X,'STAGE       VOLUME         AREA'/3X,36('-')/1X,G10.5,2(11X,'0.0'))",
        "(1X,G10.5,2G14.5)",
        "(1X,' ')",
        "(2F10.0)",
        "(1X,'RESERVOIR CONDITIONS FOR STRESS PERIOD ',I3,', STEP ',I3,' TIME ',G12.5/2X,'RESERVOIR   HEAD',9X,'AREA',8X,'VOLUME'/2X,46('-'))",
        "(3X,I5,3X,3G12.5)",
        "(6I10)",
        "('0','IBS1 -- INTERBED STORAGE PACKAGE, VERSION 1,',' 06/07/96',' INPUT READ FROM UNIT',I3)",
        "(1X,'CELL-BY-CELL FLOW TERMS WILL BE SAVED ON UNIT',I3)",
        "(1X,'OUTPUT CONTROL RECORDS FOR IBS1 PACKAGE WILL BE ','READ EACH TIME STEP.')",
        "(1X,'INTERBED STORAGE IN LAYER(S) ',80I2)",
        "('0','    SUBSIDENCE PRINT FORMAT IS NUMBER',I4/'     COMPACTION PRINT FORMAT IS NUMBER',I4/'  CRITICAL HEAD PRINT FORMAT IS NUMBER',I4)",
        "('0','    UNIT FOR SAVING SUBSIDENCE IS',I4)",
        "(' ','    UNIT FOR SAVING COMPACTION IS',I4)",
        "(' ',' UNIT FOR SAVING CRITICAL HEAD IS',I4)",
        "(1X,'INTERBED STORAGE INAPPROPRIATE FOR STEADY-STATE',' PROBLEM.'/1X,'OPTION CANCELLED, SIMULATION CONTINUING.')",
        "('0','FLAGS FOR PRINTING AND STORING SUBSIDENCE, ','COMPACTION, AND CRITICAL HEAD:'/'   ISUBPR    ICOMPR    IHCPR     ISUBSV    ICOMSV    IHCSV   '/' ------------------------------------------------------------'/I6,5I10)",
        "(8I10)",
        "('0','TLK1--TRANSIENT LEAKAGE PACKAGE, VERSION 1, 04/07/93')",
        "(1X,I3,' CONFINING UNITS INCLUDE TRANSIENT LEAKAGE')",
        "(1X,'CELL-BY-CELL FLOWS WILL NOT BE PRINTED OR RECORDED')",
        "(1X,'NUMBER OF TERMS IN M1 SERIES IS',I2)",
        "(1X,'DEFAULT OF 3 TERMS WILL BE USED IN M1 SERIES')",
        "(1X,'RESTART RECORDS WILL BE SAVED AT END OF SIMULATION',' ON UNIT',I4)",
        "(1X,'RESTART RECORDS WILL BE READ AT START OF SIMULATION',' ON UNIT',I4)",
        "(1X,I6,'ELEMENTS IN X ARRAY ARE USED FOR TRANSIENT LEAKAGE')",
        "('0',5X,'The following confining units with transient ','leakage are active:'/23X,'Model     Model'/8X,'Confining      layer     layer'/11X,'unit        above     below'/6X,34('-',)/80(2I13,I10/))",
        "(1X,'A RESTART RECORD FOR TRANSIENT LEAKAGE HAS BEEN READ',' FOR TIME=',G15.7)",
        "(1X,'TIME SUMMARY WILL REFLECT TIME SINCE START OF ','THIS CONTINUATION OF A PREVIOUS SIMULATION.')",
        "(1X,'TRANSIENT-LEAKAGE INAPPROPRIATE FOR STEADY-STATE',' PROBLEM.'/1X,'OPTION CANCELLED, SIMULATION CONTINUING.')",
        "(1X,I3,' CONFINING UNITS EXCEED THE MAXIMUM ALLOWABLE FOR',' THIS PROBLEM')",
        "(1X,'A RESTART RECORD FOR TRANSIENT LEAKAGE HAS BEEN CREATED FOR TIME=',G15.7)",
        "(1X/1X,'SIP5 -- STRONGLY IMPLICIT PROCEDURE SOLUTION PACKAGE'/20X,'VERSION 5, 9/1/93',' INPUT READ FROM UNIT',I3)",
        "(1X,'MAXIMUM OF',I4,' ITERATIONS ALLOWED FOR CLOSURE'/1X,I2,' ITERATION PARAMETERS')",
        "(1X,I10,' ELEMENTS IN X ARRAY ARE USED BY SIP')",
        "(2F10.0,I10,F10.0,I10)",
        "(1X///10X,'SOLUTION BY THE STRONGLY IMPLICIT PROCEDURE'/10X,43('-',))",
        "(1X,'MAXIMUM ITERATIONS ALLOWED FOR CLOSURE =',I9)",
        "(1X,16X,'ACCELERATION PARAMETER =',G15.5)",
        "(1X,5X,'HEAD CHANGE CRITERION FOR CLOSURE =',E15.5)",
        "(1X,5X,'SIP HEAD CHANGE PRINTOUT INTERVAL =',I9)",
        "(1X/1X,I5,' ITERATION PARAMETERS CALCULATED FROM',' SPECIFIED WSEED =',F11.8,' :'//,(1X,5E13.6,))",
        "(1X/5X,'CALCULATE ITERATION PARAMETERS FROM MODEL',' CALCULATED WSEED')",
        "(1X/1X,'AVERAGE SEED =',F11.8/1X,'MINIMUM SEED =',F11.8)",
        "(1X/1X,I5,' ITERATION PARAMETERS CALCULATED FROM',' AVERAGE SEED:'//,(1X,5E13.6,))",
        "(1X/1X,'DIVIDE BY 0 IN SIP AT LAYER',I3,',  ROW',I4,',  COLUMN',I4/1X,'THIS CAN OCCUR WHEN A CELL IS CONNECTED TO THE REST OF'/1X,'THE MODEL THROUGH A SINGLE CONDUCTANCE BRANCH.  CHECK'/1X,'FOR THIS SITUATION AT THE INDICATED CELL.')",
        "(1X,'Iteration',I5,':  Max Dh =',G15.7,' [K,I,J]',3I5)",
        "(1X,I5,' ITERATIONS FOR TIME STEP',I4,' IN STRESS PERIOD',I3)",
        "(1X/1X,'MAXIMUM HEAD CHANGE FOR EACH ITERATION:'/1X/1X,5('   HEAD CHANGE',)/1X,5(' LAYER,ROW,COL',)/1X,70('-',))",
        "(1X,5G14.4)",
        "(1X,5(:,' (',I3,',',I3,',',I3,')',))",
        "(1X/1X,'SOR5 -- SLICE-SUCCESSIVE OVERRELAXATION SOLUTION PACKAGE'/20X,'VERSION 5, 9/1/93 INPUT READ FROM UNIT',I3)",
        "(1X,I5,' ITERATIONS ALLOWED FOR SOR CLOSURE')",
        "(1X,I10,' ELEMENTS IN X ARRAY ARE USED BY SOR')",
        "(2F10.0,I10)",
        "(1X///10X,'SOLUTION BY SLICE-SUCCESSIVE OVERRELAXATION'/10X,43('-',))",
        "(1X,5X,'SOR HEAD CHANGE PRINTOUT INTERVAL =',I9)",
        "(3F10.0,3I10,F10.0)",
        "('0','PCG2 -- CONJUGATE GRADIENT SOLUTION PACKAGE',', VERSION 2.1, 6/1/95')",
        "(' MAXIMUM OF',I4,' CALLS OF SOLUTION ROUTINE'/' MAXIMUM OF',I4,' INTERNAL ITERATIONS PER ','CALL TO SOLUTION ROUTINE'/' MATRIX PRECONDITIONING TYPE :',I5)",
        "('0'///57X,'SOLUTION BY THE CONJUGATE-GRADIENT METHOD'/57X,43('-',))",
        "('0',38X,'MAXIMUM NUMBER OF CALLS TO PCG ROUTINE =',I9)",
        "(' ',42X,'MAXIMUM ITERATIONS PER CALL TO PCG =',I9)",
        "(' ',49X,'MATRIX PRECONDITIONING TYPE =',I9)",
        "(' ',58X,'THE MATRIX WILL BE SCALED')",
        "(' ',26X,'RELAXATION FACTOR (ONLY USED WITH',' PRECOND. TYPE 1) =',E15.5/' ',19X,'PARAMETER OF POLYMOMIAL PRECOND.',' = 2 (2) OR IS CALCULATED :',I9)",
        "(' ',43X,'HEAD CHANGE CRITERION FOR CLOSURE =',E15.5)",
        "(' ',39X,'RESIDUAL CHANGE CRITERION FOR CLOSURE =',E15.5)",
        "(' ',30X,'PCG HEAD AND RESIDUAL CHANGE PRINTOUT INTERVAL =',I9/' ',23X,'PRINTING FROM SOLVER IS LIMITED(1) OR ','SUPPRESSED (>1) =',I9)",
        "(' ',59X,'DAMPING PARAMETER =',E15.5)",
        "(1X,'Outer Iter',I3,' Inner Iter',I3,':  Max DH=',G11.3,'  Max Flow Residual=',G11.3)",
        "('0')",
        "(1X,I5,' CALLS TO PCG ROUTINE FOR TIME STEP',I4,' IN STRESS PERIOD',I3/1X,I5,' TOTAL ITERATIONS')",
        "('0','B OF THE POLYNOMIAL PRECONDITIONING METHOD: ',E12.4)",
        "('0','MAXIMUM HEAD CHANGE FOR EACH ITERATION (1 INDICATES ','THE FIRST INNER ITERATION):'/'0',4('    HEAD CHANGE  LAYER,ROW,COL',)/1X,120('-',))",
        "((1X,4(2X,I1,1X,G12.4,' (',I3,',',I3,',',I3,')',),))",
        "('0','MAXIMUM RESIDUAL FOR EACH ITERATION (1 INDICATES ','THE FIRST INNER ITERATION):'/'0',4('     RESIDUAL    LAYER,ROW,COL',)/1X,120('-',))",
        "(' MATRIX IS SEVERELY NON-DAGONALLY DOMINANT.  CHECK INPUT',' FILES.  STOP EXECUTION')",
        "(/,' CONJUGATE-GRADIENT METHOD FAILED.'/' SET MXITER',' GREATER THAN ONE AND TRY AGAIN.  STOP EXECUTION')",
        "(1X/1X,'DE45 -- D4 DIRECT SOLUTION PACKAGE',', VERSION 5, 1/10/95  INPUT READ FROM UNIT',I3)",
        "(1X,'MAXIMUM ITERATIONS (EXTERNAL OR INTERNAL) =',I3)",
        "(1X,'MAXIMUM EQUATIONS IN UPPER PART OF [A]:',I7/1X,'MAXIMUM EQUATIONS IN LOWER PART OF [A]:',I7/1X,'MAXIMUM BAND WIDTH OF [AL] PLUS 1:',I5)",
        "(1X,I10,' ELEMENTS IN X ARRAY ARE USED BY DE4')",
        "(1X/1X,'INVALID VALUE FOR IFREQ PARAMETER:',I8)",
        "(1X/21X,'SOLUTION BY D4 DIRECT SOLVER WITH NO ITERATION'/21X,46('-',),/)",
        "(1X,'PRINTOUT OF MAXIMUM HEAD CHANGE WILL BE SUPPRESSED')",
        "(1X/21X,'SOLUTION BY D4 DIRECT SOLVER WITH EXTERNAL',' ITERATION'/21X,52('-',),/)",
        "(1X/21X,'SOLUTION BY D4 DIRECT SOLVER WITH INTERNAL',' ITERATION'/21X,52('-',),/)",
        "(1X,'MAXIMUM ITERATIONS =',I3/1X,'RELAXATION-ACCELERATION PARAMETER =',F10.6/1X,'HEAD CHANGE CRITERION FOR CLOSURE =',G15.5/1X,'D4 PRINTOUT INTERVAL =',I4)",
        "(1X,'CONVERGENCE PRINTOUT WILL SHOW ONLY THE NUMBER OF ITERATIONS')",
        "(1X,'CONVERGENCE PRINTOUT WILL BE SUPPRESSED')",
        "(1X,'NON-LINEAR PROBLEM -- [A] MATRIX ELIMINATED',' EVERY TIME EQUATIONS ARE REFORMULATED')",
        "(1X,'LINEAR PROBLEM -- [A] MATRIX ELIMINATED ONLY',' WHEN IT CHANGES -- IFREQ=',I1)",
        "(1X,'INSUFFICIENT MEMORY FOR DE4 SOLVER:'/1X,'MXUP MUST BE AT LEAST',I8/1X,'MXLOW MUST BE AT LEAST',I8)",
        "(1X/1X,I7,' UPPER PART EQS.',I10,' LOWER PART EQS.    BAND WIDTH + 1 =',I5)",
        "(1X,'INSUFFICIENT MEMORY FOR DE4 SOLVER:'/1X,'MXBW MUST BE AT LEAST',I5)",
        "(1X/1X,'MAXIMUM HEAD CHANGE IN TIME STEP',I3,' OF STRESS PERIOD',I3,' =',G15.5,' AT LAYER =',I3,', ROW =',I3,', COL=',I3)",
        "(1X,I5,' EXTERNAL ITERATIONS FOR TIME STEP',I4,' IN STRESS PERIOD',I3)",
        "(1X,I5,' INTERNAL ITERATIONS FOR TIME STEP',I4,' IN STRESS PERIOD',I3)",
        "(1X/1X,'MAXIMUM HEAD CHANGE FOR EACH ITERATION:'/1X/1X,3('  HEAD CHANGE  LAY,ROW,COL',)/1X,79('-',))",
        "((2X,3(2X,1P,G10.3,' (',I3,',',I3,',',I3,')',),))",
        "(1X/1X)",
        "(/,1X,'SATURATED THICKNESS AND FLOW TERMS SAVED ON UNIT',I3,' FOR MT3D BY LINKMT3D PACKAGE 5.0')",
        "(/,1X,'STOP.  RIV1 AND STR1 PACKAGES CANNOT BE USED',' CONCURRENTLY IN MT3D SIMULATION')",
};

// Goes through the table while compiling and gives up at the first text that is not valid. Its
// answer is just true or false, so a failing build does not say which entry is wrong; look at the
// entries changed last. Compilers limit the work of one constant evaluation, and this loop reads
// all characters of the table, so its cost grows with every format added.
constexpr bool allRecordFormatsValid() {
  for (const char* f : kRecordFormats)
    if (!isValidFormatText(f))
      return false;
  return true;
}
// Ties the table to the build: an entry with a missing parenthesis or a stray character prevents
// compiling and cannot wait until its message is first printed, which for an error message may be
// very late.
static_assert(allRecordFormatsValid());

// The build has already shown that the checker accepts these texts. This test adds the other half,
// that the run-time parser produces a format for each of them, so the two must agree on the whole
// table.
TEST(FormatText, EveryFormatOfOurRecordsParses) {
  for (const char* f : kRecordFormats) {
    // Names the entry in the report, which the check at compile time cannot do.
    SCOPED_TRACE(f);
    // A null pointer is the parser's refusal. EXPECT lets the loop go on, so one run lists all
    // entries that fail.
    EXPECT_NE(parseFormat(f), nullptr);
  }
}

} // namespace
} // namespace keldran
