// The format engine: formats parsed once into items, the output editing of numbers and
// text, and fixed-field input.
#include "util/format.hpp"

#include "util/numeric.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace keldran {

// One item of a parsed format. Groups are an open and a close item that point at each
// other, so running a format is a walk along this list with a small stack of repeats.
struct FormatItem {
  FormatToken token = FormatToken::Slash;
  int repeat = 1;
  int width = 0; // field width; the count of nX; k of kP
  int decimals = 0;
  int match = 0;                  // group open: index of its close; group close: index of its open
  std::uint32_t literalBegin = 0; // literal text in ParsedFormat::literals
  std::uint32_t literalLength = 0;
  std::uint32_t textBegin = 0; // the descriptor as written, for messages
  std::uint32_t textEnd = 0;
};

struct ParsedFormat {
  std::string text;
  std::vector<FormatItem> items;
  std::string literals;          // every literal, quotes undoubled
  int reversion = 0;             // where a record starts again when items remain at the end
  bool reversionHasData = false; // false: reversion could never use an item
  int maxDepth = 0;
};

namespace {

// ---------------------------------------------------------------------------------------
// Parsing and the cache

bool isDataToken(FormatToken t) {
  return t == FormatToken::Integer || t == FormatToken::Fixed || t == FormatToken::Exponent ||
         t == FormatToken::General || t == FormatToken::Text;
}

// Builds the item list of a format; nullptr when the text is not a format, with the
// position of the fault in `errorAt`.
std::unique_ptr<ParsedFormat> buildFormat(std::string_view text, std::size_t& errorAt) {
  auto f = std::make_unique<ParsedFormat>();
  f->text = std::string(text);
  std::vector<int> open; // indexes of the groups not yet closed
  int reversion = -1;
  errorAt = walkFormat(f->text, [&](const FormatStep& s) {
    FormatItem item;
    item.token = s.token;
    item.repeat = s.repeat;
    item.width = s.width;
    item.decimals = s.decimals;
    item.textBegin = static_cast<std::uint32_t>(s.begin);
    item.textEnd = static_cast<std::uint32_t>(s.end);
    const int index = static_cast<int>(f->items.size());
    switch (s.token) {
    case FormatToken::GroupOpen:
      if (open.empty())
        reversion = index;
      open.push_back(index);
      f->maxDepth = std::max(f->maxDepth, static_cast<int>(open.size()));
      break;
    case FormatToken::GroupClose:
      item.match = open.back();
      f->items[static_cast<std::size_t>(open.back())].match = index;
      open.pop_back();
      break;
    case FormatToken::Literal: {
      item.literalBegin = static_cast<std::uint32_t>(f->literals.size());
      for (std::size_t i = s.begin; i < s.end; ++i) {
        f->literals.push_back(f->text[i]);
        if (f->text[i] == '\'')
          ++i; // a doubled quote stands for one
      }
      item.literalLength = static_cast<std::uint32_t>(f->literals.size() - item.literalBegin);
      break;
    }
    case FormatToken::Integer:
    case FormatToken::Fixed:
    case FormatToken::Exponent:
    case FormatToken::General:
    case FormatToken::Text:
    case FormatToken::Scale:
    case FormatToken::Blanks:
    case FormatToken::Slash:
    case FormatToken::Colon:
      break;
    }
    f->items.push_back(item);
  });
  if (errorAt != kFormatOk)
    return nullptr;
  f->reversion = reversion < 0 ? 0 : reversion;
  for (std::size_t i = static_cast<std::size_t>(f->reversion); i < f->items.size(); ++i)
    if (isDataToken(f->items[i].token))
      f->reversionHasData = true;
  return f;
}

// Formats are looked up first by the address of their text: a literal always has the same
// one, so a record written in a loop finds its format with one comparison. Texts from
// input data live in reused buffers, so a hit also compares the characters.
struct CacheSlot {
  const char* data = nullptr;
  std::size_t size = 0;
  const ParsedFormat* format = nullptr;
};
constexpr std::size_t kCacheSlots = 256; // more than the distinct literals of one run's hot loops

struct FormatCache {
  CacheSlot slots[kCacheSlots];
  std::unordered_map<std::string_view, std::unique_ptr<ParsedFormat>> byText;
};

FormatCache& cache() {
  static FormatCache c;
  return c;
}

std::size_t slotOf(const char* p) {
  const auto bits = reinterpret_cast<std::uintptr_t>(p);
  return static_cast<std::size_t>((bits >> 3) ^ (bits >> 11)) % kCacheSlots;
}

std::size_t formatErrorAt(std::string_view text) {
  return walkFormat(text, [](const FormatStep&) {});
}

std::string formatErrorMessage(std::string_view text) {
  const std::size_t at = formatErrorAt(text);
  std::string m = " INPUT ERROR: THE FORMAT \"";
  m += text;
  m += "\" CANNOT BE PARSED";
  if (at >= text.size())
    m += " (IT ENDS TOO SOON)";
  else
    m += " (AT CHARACTER " + std::to_string(at + 1) + ")";
  return m;
}

// ---------------------------------------------------------------------------------------
// Running a format

struct Frame {
  int open;
  int remaining;
};

constexpr int kSmallDepth = 16; // deeper nesting than this takes its stack from the heap

// A format from data such as (9999(9999(9999X)),I5) is well formed but would write a
// trillion blanks, or spin as long, before it takes its first value. No record of ours
// or of a deck comes near these limits, so a format that reaches one is a mistake in the
// data and stops the run.
constexpr std::size_t kMaxRecordLength = kMaxFormatRepeat;      // characters in one record
constexpr std::uint32_t kMaxIdleSteps = std::uint32_t{1} << 24; // items passed without a value

// How a walk of the format ended.
enum class RunEnd { Done, RecordTooLong, TooManyIdleSteps };

std::string runawayMessage(std::string_view text, RunEnd end) {
  std::string m = " INPUT ERROR: THE FORMAT \"";
  m += text;
  if (end == RunEnd::RecordTooLong) {
    m += "\" MAKES A RECORD LONGER THAN ";
    m += std::to_string(kMaxRecordLength);
    m += " CHARACTERS";
  } else {
    m += "\" PASSES MORE THAN ";
    m += std::to_string(kMaxIdleSteps);
    m += " ITEMS WITHOUT A VALUE";
  }
  return m;
}

// The line of a message that names the file, unit and line a read came from.
std::string whereRead(const Units& units, int unit) {
  std::string w = " ";
  w += units.describe(unit);
  return w;
}

// Writes a message when no unit table is at hand, and stops.
[[noreturn]] void stopOnConsole(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", message.c_str());
  stopRun(kExitError);
}

// Walks the format, calling `ops` for each item. Output and input share this walk: a data
// descriptor with no item left ends it, so does ':' with no item left, and the end of the
// format with items left starts a new record at the reversion point.
template <class Ops> RunEnd runFormat(const ParsedFormat& f, Ops& ops) {
  Frame small[kSmallDepth];
  std::vector<Frame> large;
  Frame* stack = small;
  if (f.maxDepth > kSmallDepth) {
    large.resize(static_cast<std::size_t>(f.maxDepth));
    stack = large.data();
  }
  int top = 0;
  int scale = 0; // the scale factor holds to the end of the format and through reversion
  const int count = static_cast<int>(f.items.size());
  int pc = 0;
  std::uint32_t idle = 0; // items passed since the last value
  for (;;) {
    if (++idle > kMaxIdleSteps)
      return RunEnd::TooManyIdleSteps;
    if (ops.recordTooLong())
      return RunEnd::RecordTooLong;
    if (pc == count) {
      if (!ops.more() || !f.reversionHasData)
        return RunEnd::Done;
      if (!ops.nextRecord())
        return RunEnd::Done;
      pc = f.reversion;
      continue;
    }
    const FormatItem& it = f.items[static_cast<std::size_t>(pc)];
    switch (it.token) {
    case FormatToken::GroupOpen:
      stack[top++] = Frame{pc, it.repeat};
      ++pc;
      break;
    case FormatToken::GroupClose: {
      Frame& fr = stack[top - 1];
      if (--fr.remaining > 0) {
        pc = fr.open + 1;
      } else {
        --top;
        ++pc;
      }
      break;
    }
    case FormatToken::Colon:
      if (!ops.more())
        return RunEnd::Done;
      ++pc;
      break;
    case FormatToken::Slash:
      if (!ops.nextRecord())
        return RunEnd::Done;
      ++pc;
      break;
    case FormatToken::Literal:
      ops.literal(std::string_view(f.literals).substr(it.literalBegin, it.literalLength));
      ++pc;
      break;
    case FormatToken::Blanks:
      ops.blanks(it.width);
      ++pc;
      break;
    case FormatToken::Scale:
      scale = it.width;
      ++pc;
      break;
    case FormatToken::Integer:
    case FormatToken::Fixed:
    case FormatToken::Exponent:
    case FormatToken::General:
    case FormatToken::Text:
      for (int r = 0; r < it.repeat; ++r) {
        if (!ops.more())
          return RunEnd::Done;
        if (!ops.data(it, scale))
          return RunEnd::Done;
      }
      idle = 0;
      ++pc;
      break;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Decimal digits of a real value

// A value as significant digits and a decimal exponent: 0.d1 d2 ... dcount x 10^exp.
// No digits means the value is zero.
struct Decimal {
  char digits[800];
  int count = 0;
  int exp = 0;
  char digit(int i) const { return (i >= 0 && i < count) ? digits[i] : '0'; }
};

// A double has at most 767 significant decimal digits and at most 1074 binary places
// after the point; asking for more than these gives only zeros, which are added later.
constexpr int kMaxSignificant = 780;
constexpr int kMaxDecimals = 1100;

// True when |a| lies exactly halfway between two multiples of 10^-p. Then a x 2 x 10^p is
// an odd integer; with a = m x 2^e2 (m odd) that needs e2 = -(p + 1), and for p < 0 also
// m divisible by 5^-p.
bool isHalfway(double a, int p) {
  const auto bits = std::bit_cast<std::uint64_t>(a);
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
  int e = biased - 1075;
  if (biased == 0) {
    e = -1074;
  } else {
    m |= std::uint64_t{1} << 52;
  }
  if (m == 0)
    return false;
  const int t = std::countr_zero(m);
  m >>= t;
  if (e + t != -(p + 1))
    return false;
  if (p >= 0)
    return true;
  std::uint64_t five = 1;
  for (int i = 0; i < -p; ++i) {
    if (five > m)
      return false;
    five *= 5;
  }
  return m % five == 0;
}

// Adds one unit in the last place of a digit string; true when it carried out of the first.
bool incrementDigits(char* d, int n) {
  for (int i = n - 1; i >= 0; --i) {
    if (d[i] != '9') {
      ++d[i];
      return false;
    }
    d[i] = '0';
  }
  return true;
}

// Rounds a > 0 to `s` significant digits, halfway cases away from zero as a person
// rounds (to_chars alone would round them to even).
void roundSignificant(double a, int s, Decimal& out) {
  const int sig = std::min(s, kMaxSignificant);
  char buf[kMaxSignificant + 16];
  auto convert = [&](int digits, int& exp10) {
    const auto r =
        std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, digits - 1);
    int n = 0;
    for (char* p = buf; p < r.ptr; ++p) {
      if (*p == 'e') {
        int x = 0;
        std::from_chars(p + (p[1] == '+' ? 2 : 1), r.ptr, x);
        exp10 = x;
        break;
      }
      if (*p != '.')
        out.digits[n++] = *p;
    }
    return n;
  };
  int x = 0;
  out.count = convert(sig, x);
  if (sig < kMaxSignificant && isHalfway(a, sig - 1 - x)) {
    convert(sig + 1, x); // exact: the digits end in the 5 that to_chars rounded to even
    if (incrementDigits(out.digits, sig)) {
      out.digits[0] = '1';
      ++x;
    }
  }
  out.count = sig;
  out.exp = x + 1;
  while (out.count < s && out.count < static_cast<int>(sizeof out.digits))
    out.digits[out.count++] = '0';
}

// Rounds a >= 0 to p decimal places (p may be negative), halfway cases away from zero.
void roundDecimals(double a, int p, Decimal& out) {
  out.count = 0;
  out.exp = 0;
  if (a == 0)
    return;
  if (p < 0) {
    roundSignificant(a, 17, out);
    const int e0 = out.exp;
    const int s = e0 + p;
    if (s >= 1) {
      roundSignificant(a, s, out);
    } else if (s == 0 && out.digits[0] >= '5') {
      out.digits[0] = '1';
      out.count = 1;
      out.exp = e0 + 1;
    } else {
      out.count = 0;
      out.exp = 0;
    }
    return;
  }
  const int places = std::min(p, kMaxDecimals);
  char buf[320 + kMaxDecimals + 16];
  auto convert = [&](int decimals, char* s, int& intDigits) {
    const auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, decimals);
    int n = 0;
    intDigits = -1;
    for (char* q = buf; q < r.ptr; ++q) {
      if (*q == '.') {
        intDigits = n;
        continue;
      }
      s[n++] = *q;
    }
    if (intDigits < 0)
      intDigits = n;
    return n;
  };
  char digits[320 + kMaxDecimals + 16];
  int intDigits = 0;
  int n = convert(places, digits, intDigits);
  if (places < kMaxDecimals && isHalfway(a, places)) {
    n = std::max(convert(places + 1, digits, intDigits) - 1, 0); // exact; drop the final 5
    if (incrementDigits(digits, n)) {
      std::memmove(digits + 1, digits, static_cast<std::size_t>(n));
      digits[0] = '1';
      ++n;
      ++intDigits;
    }
  }
  int z = 0;
  while (z < n && digits[z] == '0')
    ++z;
  const int count = std::min(n - z, static_cast<int>(sizeof out.digits));
  if (count <= 0)
    return;
  std::memcpy(out.digits, digits + z, static_cast<std::size_t>(count));
  out.count = count;
  out.exp = intDigits - z;
}

// ---------------------------------------------------------------------------------------
// Output editing. Each writer fills a field of `w` columns at the end of `out`.

char* newField(std::string& out, int w) {
  const std::size_t at = out.size();
  out.append(static_cast<std::size_t>(w), ' ');
  return out.data() + at;
}

void writeStars(std::string& out, int w) {
  out.append(static_cast<std::size_t>(w), '*');
}

void writeRight(std::string& out, int w, std::string_view text) {
  if (static_cast<int>(text.size()) > w)
    return writeStars(out, w);
  char* f = newField(out, w);
  std::memcpy(f + (w - static_cast<int>(text.size())), text.data(), text.size());
}

void writeInteger(std::string& out, int w, std::int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  writeRight(out, w, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

bool writeNonFinite(std::string& out, int w, double v) {
  if (std::isfinite(v))
    return false;
  if (std::isnan(v)) {
    writeRight(out, w, "NaN");
  } else if (v > 0) {
    writeRight(out, w, w >= 8 ? "Infinity" : "Inf");
  } else {
    writeRight(out, w, w >= 9 ? "-Infinity" : "-Inf");
  }
  return true;
}

// Writes the digits of `dec` (already rounded to d places of the scaled value, whose
// exponent is `exp`) as a fixed-point field: sign, integer digits, point, d decimals. The
// 0 before the point of a value below 1 is left out when the field has no room for it.
void composeFixed(std::string& out, int w, bool negative, const Decimal& dec, int exp, int d) {
  if (dec.count == 0) {
    negative = false; // a value that rounds to zero is written unsigned
    exp = 0;
  }
  const int intLen = exp > 0 ? exp : 0;
  int length = (negative ? 1 : 0) + intLen + 1 + d;
  // "0." of a zero with no decimals needs its zero; otherwise it is there when it fits.
  const bool leadingZero = intLen == 0 && (length < w || d == 0);
  if (leadingZero)
    ++length;
  if (length > w)
    return writeStars(out, w);
  char* f = newField(out, w) + (w - length);
  if (negative)
    *f++ = '-';
  if (leadingZero)
    *f++ = '0';
  // The written places run from intLen - 1 down to -d; place q holds digit exp - 1 - q.
  for (int q = intLen - 1; q >= 0; --q)
    *f++ = dec.digit(exp - 1 - q);
  *f++ = '.';
  for (int q = -1; q >= -d; --q)
    *f++ = dec.digit(exp - 1 - q);
}

void writeFixed(std::string& out, int w, int d, int k, double v) {
  if (writeNonFinite(out, w, v))
    return;
  const double a = std::fabs(v);
  // A value whose integer part alone overflows the field needs no digits: 2^b > 10^(w+k+1).
  int b = 0;
  std::frexp(a, &b);
  if (static_cast<double>(b - 1) * 0.30103 > static_cast<double>(w - k + 1))
    return writeStars(out, w);
  Decimal dec;
  roundDecimals(a, d + k, dec);
  composeFixed(out, w, std::signbit(v), dec, dec.exp + k, d);
}

// Writes the mantissa and exponent of an E field from `dec`, already rounded to the
// digits the scale factor k leaves: k <= 0 gives 0.(-k zeros)digits, k > 0 gives k digits
// before the point. The exponent takes the form E+xx, or +xxx beyond 99.
void composeExponent(std::string& out, int w, int d, int k, bool negative, const Decimal& dec,
                     int exp10) {
  const int shown = exp10 - k;
  char expo[5];
  const int ax = shown < 0 ? -shown : shown;
  if (ax > 999)
    return writeStars(out, w);
  if (ax <= 99) {
    expo[0] = 'E';
    expo[1] = shown < 0 ? '-' : '+';
    expo[2] = static_cast<char>('0' + ax / 10);
    expo[3] = static_cast<char>('0' + ax % 10);
  } else {
    expo[0] = shown < 0 ? '-' : '+';
    expo[1] = static_cast<char>('0' + ax / 100);
    expo[2] = static_cast<char>('0' + ax / 10 % 10);
    expo[3] = static_cast<char>('0' + ax % 10);
  }
  if (dec.count == 0)
    negative = false;
  const int before = k > 0 ? k : 0;
  const int after = k > 0 ? d - k + 1 : d;
  int length = (negative ? 1 : 0) + before + 1 + after + 4;
  const bool leadingZero = k <= 0 && length < w;
  if (leadingZero)
    ++length;
  if (length > w)
    return writeStars(out, w);
  char* f = newField(out, w) + (w - length);
  if (negative)
    *f++ = '-';
  if (leadingZero)
    *f++ = '0';
  int i = 0;
  for (int q = 0; q < before; ++q)
    *f++ = dec.digit(i++);
  *f++ = '.';
  for (int q = 0; q < -k; ++q)
    *f++ = '0';
  for (int q = (k < 0 ? -k : 0); q < after; ++q)
    *f++ = dec.digit(i++);
  std::memcpy(f, expo, 4);
}

void writeExponent(std::string& out, int w, int d, int k, double v) {
  if (writeNonFinite(out, w, v))
    return;
  // The scale factor must leave at least one significant digit.
  if (!(-d < k && k <= d + 1))
    return writeStars(out, w);
  const int s = k > 0 ? d + 1 : d + k;
  Decimal dec;
  const double a = std::fabs(v);
  if (a == 0) {
    composeExponent(out, w, d, k, false, dec, k); // zero shows exponent 0 at any scale
    return;
  }
  roundSignificant(a, s, dec);
  composeExponent(out, w, d, k, std::signbit(v), dec, dec.exp);
}

// G picks the form by the decimal exponent e of the value itself, 10^(e-1) <= |v| < 10^e:
// F(w-4).(d-e) and four blanks for 0.1 <= |v| < 10^d (and zero, with d-1 decimals), E
// otherwise. A value that rounds up into the next decade keeps the form its own exponent
// chose (99999.7 under G15.5 is 100000.), as listings made by this rule show.
void writeGeneral(std::string& out, int w, int d, int k, double v) {
  if (writeNonFinite(out, w, v))
    return;
  if (d == 0)
    return writeStars(out, w);
  const double a = std::fabs(v);
  int e = 1;
  if (a != 0) {
    // Seventeen digits give a double's exponent exactly: none lies close enough below a
    // power of ten to round up to it.
    Decimal exact;
    roundSignificant(a, 17, exact);
    e = exact.exp;
  }
  if (a != 0 && (e < 0 || e > d))
    return writeExponent(out, w, d, k, v);
  if (w < 5)
    return writeStars(out, w);
  Decimal dec;
  roundDecimals(a, d - e, dec);
  const std::size_t at = out.size();
  composeFixed(out, w - 4, std::signbit(v), dec, dec.exp, d - e);
  if (out[at] == '*') {
    out.resize(at);
    return writeStars(out, w);
  }
  out.append(4, ' ');
}

void writeText(std::string& out, int w, std::string_view text) {
  if (w == 0) {
    out.append(text);
    return;
  }
  if (static_cast<int>(text.size()) >= w) {
    out.append(text.substr(0, static_cast<std::size_t>(w)));
    return;
  }
  // An empty text may have no storage at all (a word the word reader did not find), which
  // memcpy must not be handed even for no bytes.
  char* f = newField(out, w);
  std::copy(text.begin(), text.end(), f + (w - static_cast<int>(text.size())));
}

void writeReal(std::string& out, const FormatItem& it, int scale, double v) {
  switch (it.token) {
  case FormatToken::Fixed:
    return writeFixed(out, it.width, it.decimals, scale, v);
  case FormatToken::Exponent:
    return writeExponent(out, it.width, it.decimals, scale, v);
  case FormatToken::General:
    return writeGeneral(out, it.width, it.decimals, scale, v);
  case FormatToken::Integer:
  case FormatToken::Text:
    return writeStars(out, it.width == 0 ? 1 : it.width); // a real under I or A
  case FormatToken::GroupOpen:
  case FormatToken::GroupClose:
  case FormatToken::Scale:
  case FormatToken::Blanks:
  case FormatToken::Slash:
  case FormatToken::Colon:
  case FormatToken::Literal:
    break;
  }
  unreachable("only data descriptors take values");
}

// Whether an output item or an input target is an array, and how many values it holds.
template <class Item> bool isArray(const Item& item) {
  return item.kind == Item::Kind::IntArray || item.kind == Item::Kind::FloatArray ||
         item.kind == Item::Kind::DoubleArray;
}

template <class Item> std::size_t arraySize(const Item& item) {
  switch (item.kind) {
  case Item::Kind::IntArray:
    return item.ints.size();
  case Item::Kind::FloatArray:
    return item.floats.size();
  case Item::Kind::DoubleArray:
    return item.doubles.size();
  default:
    return 1;
  }
}

// The output side of runFormat: takes the items in order, one value per descriptor, an
// array one element at a time.
//
// Position editing (nX) only moves along the record; the columns it passed are filled with
// blanks when a literal or a value follows in the same record. So a row that runs out of
// values inside a group such as 10(1X,G11.4) ends at its last value, and the line after a
// full first line of (1X,I4,5G12.4/(20X,5G12.4)) holds no 20 blanks, only its first
// column, which every record that position editing reached keeps.
struct Writer {
  std::string& out;
  std::span<const OutItem> items;
  // Where each finished record goes when the records are written to a unit as they are
  // made (a table of a run-time length is never held whole in memory); null: kept in `out`.
  Units* units = nullptr;
  int unit = 0;
  std::size_t item = 0;
  std::size_t element = 0;
  std::size_t recordStart = out.size();
  std::size_t pendingBlanks = 0; // columns passed by position editing, not yet written

  bool recordTooLong() const { return out.size() - recordStart + pendingBlanks > kMaxRecordLength; }

  // Writes the blanks that position editing left before what is written now.
  void fillPassedColumns() {
    out.append(pendingBlanks, ' ');
    pendingBlanks = 0;
  }
  // Ends the current record: blanks passed after its last character are dropped.
  void endRecord() {
    if (pendingBlanks > 0 && out.size() == recordStart)
      out.push_back(' ');
    pendingBlanks = 0;
  }

  bool more() {
    while (item < items.size() && isArray(items[item]) && element >= arraySize(items[item])) {
      ++item;
      element = 0;
    }
    return item < items.size();
  }
  bool nextRecord() {
    endRecord();
    if (units != nullptr) {
      units->writeLine(unit, out);
      out.clear();
    } else {
      out.push_back('\n');
    }
    recordStart = out.size();
    return true;
  }
  void literal(std::string_view text) {
    fillPassedColumns();
    out.append(text);
  }
  void blanks(int n) { pendingBlanks += static_cast<std::size_t>(n); }

  // A value under a descriptor of another type (an integer under F, a text under I) is a
  // mistake in the program; it shows as asterisks in the record.
  bool data(const FormatItem& it, int scale) {
    fillPassedColumns();
    const OutItem& v = items[item];
    const bool integerField = it.token == FormatToken::Integer;
    const bool textField = it.token == FormatToken::Text;
    switch (v.kind) {
    case OutItem::Kind::Integer:
      if (integerField)
        writeInteger(out, it.width, v.integer);
      else
        writeStars(out, it.width == 0 ? 1 : it.width);
      ++item;
      return true;
    case OutItem::Kind::Real:
      writeReal(out, it, scale, v.real);
      ++item;
      return true;
    case OutItem::Kind::Text:
      if (textField)
        writeText(out, it.width, v.text);
      else
        writeStars(out, it.width);
      ++item;
      return true;
    case OutItem::Kind::IntArray:
      if (integerField)
        writeInteger(out, it.width, v.ints[element]);
      else
        writeStars(out, it.width == 0 ? 1 : it.width);
      break;
    case OutItem::Kind::FloatArray:
      writeReal(out, it, scale, static_cast<double>(v.floats[element]));
      break;
    case OutItem::Kind::DoubleArray:
      writeReal(out, it, scale, v.doubles[element]);
      break;
    }
    ++element;
    return true;
  }
};

// ---------------------------------------------------------------------------------------
// Fixed-field input

enum class ReadFault { None, EndOfFile, BadNumber, Tab, Mismatch, NoDataItem, Runaway };

// What went wrong in a read, with enough to name the field in a message.
struct ReadOutcome {
  ReadFault fault = ReadFault::None;
  std::string field;
  std::size_t column = 0; // 1-based first column of the field
  int width = 0;
  const FormatItem* descriptor = nullptr;
};

bool isTextTarget(const InItem& item) {
  return item.kind == InItem::Kind::Text;
}

// Lines come from a unit, or from the one line a caller already holds.
struct UnitLines {
  Units& units;
  int unit;
  bool next(std::string& line) { return units.readLine(unit, line); }
};

struct OneLine {
  std::string_view text;
  bool used = false;
  bool next(std::string& line) {
    if (used)
      return false;
    used = true;
    line.assign(text);
    return true;
  }
};

// The input side of runFormat. Each field is cut from the current line; columns past its
// end read as blanks.
template <class Lines> struct Reader {
  Lines& lines;
  std::span<const InItem> items;
  std::string& line;
  ReadOutcome& outcome;
  std::size_t column = 0; // 0-based column of the next field
  std::size_t item = 0;
  std::size_t element = 0;

  bool start() {
    column = 0;
    if (lines.next(line))
      return true;
    outcome.fault = ReadFault::EndOfFile;
    return false;
  }
  bool more() {
    while (item < items.size() && isArray(items[item]) && element >= arraySize(items[item])) {
      ++item;
      element = 0;
    }
    return item < items.size();
  }
  bool nextRecord() { return start(); }
  bool recordTooLong() const { return false; } // skipping columns costs nothing
  void literal(std::string_view) {}
  void blanks(int n) { column += static_cast<std::size_t>(n); }

  bool fail(ReadFault fault, std::string_view field, std::size_t at, int w, const FormatItem& it) {
    outcome.fault = fault;
    outcome.field = std::string(field);
    outcome.column = at + 1;
    outcome.width = w;
    outcome.descriptor = &it;
    return false;
  }

  bool data(const FormatItem& it, int scale) {
    const InItem& target = items[item];
    int w = it.width;
    if (w == 0)
      w = isTextTarget(target) ? static_cast<int>(target.text->size()) : 1;
    const std::size_t at = column;
    column += static_cast<std::size_t>(w);
    std::string_view field;
    if (at < line.size())
      field = std::string_view(line).substr(at, static_cast<std::size_t>(w));
    // A tab would shift the columns of every field after it; text keeps it as it is.
    if (it.token != FormatToken::Text && field.find('\t') != std::string_view::npos)
      return fail(ReadFault::Tab, field, at, w, it);

    bool ok = true;
    switch (it.token) {
    case FormatToken::Integer:
      if (target.kind == InItem::Kind::Integer)
        ok = parseIntegerField(field, *target.integer);
      else if (target.kind == InItem::Kind::IntArray)
        ok = parseIntegerField(field, target.ints[element]);
      else
        return fail(ReadFault::Mismatch, field, at, w, it);
      break;
    case FormatToken::Fixed:
    case FormatToken::Exponent:
    case FormatToken::General:
      if (target.kind == InItem::Kind::Float)
        ok = parseRealField(field, it.decimals, scale, *target.real);
      else if (target.kind == InItem::Kind::FloatArray)
        ok = parseRealField(field, it.decimals, scale, target.floats[element]);
      else if (target.kind == InItem::Kind::Double)
        ok = parseRealField(field, it.decimals, scale, *target.real64);
      else if (target.kind == InItem::Kind::DoubleArray)
        ok = parseRealField(field, it.decimals, scale, target.doubles[element]);
      else
        return fail(ReadFault::Mismatch, field, at, w, it);
      break;
    case FormatToken::Text: {
      if (!isTextTarget(target))
        return fail(ReadFault::Mismatch, field, at, w, it);
      std::string& s = *target.text;
      const std::size_t length = s.size();
      const std::size_t width = static_cast<std::size_t>(w);
      // The field as its w columns, blanks past the end of the line.
      auto columnChar = [&](std::size_t i) { return i < field.size() ? field[i] : ' '; };
      if (width >= length) {
        for (std::size_t i = 0; i < length; ++i)
          s[i] = columnChar(width - length + i);
      } else {
        for (std::size_t i = 0; i < length; ++i)
          s[i] = i < width ? columnChar(i) : ' ';
      }
      break;
    }
    case FormatToken::GroupOpen:
    case FormatToken::GroupClose:
    case FormatToken::Scale:
    case FormatToken::Blanks:
    case FormatToken::Slash:
    case FormatToken::Colon:
    case FormatToken::Literal:
      unreachable("only data descriptors take values");
    }
    if (!ok)
      return fail(ReadFault::BadNumber, field, at, w, it);
    if (isArray(target))
      ++element;
    else
      ++item;
    return true;
  }
};

template <class Lines>
void readWith(Lines& lines, const ParsedFormat& format, std::span<const InItem> items,
              ReadOutcome& outcome) {
  static std::string line; // one thread; reused so a read costs no allocation
  Reader<Lines> reader{lines, items, line, outcome};
  if (!reader.start())
    return;
  if (runFormat(format, reader) != RunEnd::Done) {
    outcome.fault = ReadFault::Runaway;
    return;
  }
  // A format without a value item, such as (10X), would leave the targets as they were
  // and the read would look complete.
  if (outcome.fault == ReadFault::None && reader.more())
    outcome.fault = ReadFault::NoDataItem;
}

ReadResult toResult(const ReadOutcome& o) {
  ReadResult r;
  switch (o.fault) {
  case ReadFault::None:
    break;
  case ReadFault::EndOfFile:
    r.status = ReadStatus::EndOfFile;
    break;
  case ReadFault::BadNumber:
  case ReadFault::Tab:
  case ReadFault::Mismatch:
    r.status = ReadStatus::BadValue;
    r.badField = o.field;
    break;
  case ReadFault::NoDataItem:
    r.status = ReadStatus::BadValue;
    break;
  case ReadFault::Runaway:
    unreachable("a runaway format stops before its result is returned");
  }
  return r;
}

std::string descriptorText(const ParsedFormat& f, const FormatItem& it) {
  std::string d;
  for (std::uint32_t i = it.textBegin; i < it.textEnd; ++i)
    if (f.text[i] != ' ')
      d.push_back(f.text[i]);
  // A repeat count belongs to the list, not to the one field that failed.
  std::size_t lead = 0;
  while (lead < d.size() && d[lead] >= '0' && d[lead] <= '9')
    ++lead;
  return d.substr(lead);
}

std::string readFaultMessage(const ParsedFormat& f, const ReadOutcome& o) {
  std::string_view text = f.text;
  text = text.substr(0, text.find_last_not_of(' ') + 1);
  const std::string format(text.substr(text.find_first_not_of(' ')));
  if (o.fault == ReadFault::EndOfFile)
    return " INPUT ERROR: END OF FILE WHILE READING WITH FORMAT " + format;
  if (o.fault == ReadFault::NoDataItem)
    return " INPUT ERROR: FORMAT " + format + " HAS NO ITEM THAT READS A VALUE";
  const std::string desc = descriptorText(f, *o.descriptor);
  const std::string columns = "COLUMNS " + std::to_string(o.column) + "-" +
                              std::to_string(o.column + static_cast<std::size_t>(o.width) - 1);
  const std::string where = " (" + desc + " IN FORMAT " + format + ")";
  switch (o.fault) {
  case ReadFault::Tab:
    return " INPUT ERROR: TAB CHARACTER IN " + columns + " OF A FIXED-COLUMN RECORD; USE BLANKS" +
           where;
  case ReadFault::Mismatch:
    return " INPUT ERROR: \"" + o.field + "\" IN " + columns +
           " IS READ INTO A VALUE OF ANOTHER TYPE" + where;
  case ReadFault::BadNumber: {
    const char* type = o.descriptor->token == FormatToken::Integer ? "AN INTEGER" : "A REAL NUMBER";
    return " INPUT ERROR: \"" + o.field + "\" IN " + columns + " IS NOT " + type + where;
  }
  case ReadFault::None:
  case ReadFault::EndOfFile:
  case ReadFault::NoDataItem:
  case ReadFault::Runaway:
    break;
  }
  unreachable("read fault");
}

} // namespace

// ---------------------------------------------------------------------------------------
// The interface

const ParsedFormat* parseFormat(std::string_view text) {
  FormatCache& c = cache();
  CacheSlot& slot = c.slots[slotOf(text.data())];
  // An empty slot holds no format; an empty text without storage (a null pointer, as a
  // trimmed all-blank text is) would otherwise match it.
  if (slot.format != nullptr && slot.data == text.data() && slot.size == text.size() &&
      std::memcmp(slot.format->text.data(), text.data(), text.size()) == 0)
    return slot.format;
  const ParsedFormat* found = nullptr;
  if (auto it = c.byText.find(text); it != c.byText.end()) {
    found = it->second.get();
  } else {
    std::size_t errorAt = 0;
    std::unique_ptr<ParsedFormat> built = buildFormat(text, errorAt);
    if (!built)
      return nullptr;
    found = built.get();
    c.byText.emplace(std::string_view(found->text), std::move(built));
  }
  slot = CacheSlot{text.data(), text.size(), found};
  return found;
}

namespace {

RunEnd writeItems(std::string& out, const ParsedFormat& format, std::span<const OutItem> items) {
  Writer writer{out, items};
  const RunEnd end = runFormat(format, writer);
  writer.endRecord();
  out.push_back('\n');
  return end;
}

// Writes each record to the unit as soon as it is complete.
RunEnd writeItemsTo(Units& units, int unit, std::string& scratch, const ParsedFormat& format,
                    std::span<const OutItem> items) {
  Writer writer{scratch, items, &units, unit};
  const RunEnd end = runFormat(format, writer);
  writer.endRecord();
  if (end == RunEnd::Done)
    units.writeLine(unit, scratch);
  return end;
}

} // namespace

void formatItems(std::string& out, const ParsedFormat& format, std::span<const OutItem> items) {
  const RunEnd end = writeItems(out, format, items);
  if (end != RunEnd::Done)
    stopOnConsole(runawayMessage(format.text, end));
}

ReadResult readItems(Units& units, int unit, const ParsedFormat& format,
                     std::span<const InItem> items) {
  UnitLines lines{units, unit};
  ReadOutcome outcome;
  readWith(lines, format, items, outcome);
  if (outcome.fault == ReadFault::Runaway)
    stopWithMessage(
        units, {runawayMessage(format.text, RunEnd::TooManyIdleSteps), whereRead(units, unit)});
  return toResult(outcome);
}

ReadResult parseItems(std::string_view line, const ParsedFormat& format,
                      std::span<const InItem> items) {
  OneLine lines{line};
  ReadOutcome outcome;
  readWith(lines, format, items, outcome);
  if (outcome.fault == ReadFault::Runaway)
    stopOnConsole(runawayMessage(format.text, RunEnd::TooManyIdleSteps));
  return toResult(outcome);
}

namespace detail {

const ParsedFormat& requireFormat(Units* units, std::string_view text) {
  if (const ParsedFormat* f = parseFormat(text))
    return *f;
  const std::string message = formatErrorMessage(text);
  if (units)
    stopWithMessage(*units, {message});
  stopOnConsole(message);
}

void writeFormatted(Units& units, int unit, const ParsedFormat& format,
                    std::span<const OutItem> items) {
  static std::string buffer; // one thread; reused so a record costs no allocation
  buffer.clear();
  const RunEnd run = writeItemsTo(units, unit, buffer, format, items);
  if (run != RunEnd::Done)
    stopWithMessage(units, {runawayMessage(format.text, run)});
}

void readFormattedOrStop(Units& units, int unit, const ParsedFormat& format,
                         std::span<const InItem> items) {
  UnitLines lines{units, unit};
  ReadOutcome outcome;
  readWith(lines, format, items, outcome);
  if (outcome.fault == ReadFault::None)
    return;
  if (outcome.fault == ReadFault::Runaway)
    stopWithMessage(
        units, {runawayMessage(format.text, RunEnd::TooManyIdleSteps), whereRead(units, unit)});
  const std::string message = readFaultMessage(format, outcome);
  stopWithMessage(units, {message, whereRead(units, unit)});
}

} // namespace detail

void writeRecordItems(Units& units, int unit, Format format, std::span<const OutItem> items) {
  detail::writeFormatted(units, unit, detail::requireFormat(&units, format.text()), items);
}

} // namespace keldran
