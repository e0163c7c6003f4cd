// The fuzz targets: each feeds any bytes to one reader of outside text or bytes.
#include "core/model.hpp"
#include "core/workarray.hpp"
#include "driver/namefile.hpp"
#include "driver/registry.hpp"
#include "driver/run.hpp"
#include "driver/run_options.hpp"
#include "fuzz/fuzz_support.hpp"
#include "util/arrays.hpp"
#include "util/binary.hpp"
#include "util/format.hpp"
#include "util/freeform.hpp"
#include "util/signals.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"
#include "util/unwritten.hpp"
#include "util/words.hpp"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/time.h>
#include <vector>

namespace keldran::fuzz {
namespace {

std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Splits `text` at its first line end: the part before and the rest.
std::pair<std::string_view, std::string_view> firstLine(std::string_view text) {
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos)
    return {text, {}};
  return {text.substr(0, end), text.substr(end + 1)};
}

template <class T> std::vector<T> freshArray(std::size_t n) {
  std::vector<T> values(n);
  for (T& v : values)
    std::memcpy(&v, &kUnwrittenCell, 4);
  return values;
}

} // namespace

int fuzzNameFile(const std::uint8_t* data, std::size_t size) {
  Scratch scratch;
  scratch.write("run.nam", confined(data, size));
  guarded([](Units& units) {
    Model model;
    if (units.openExisting(model.nameUnit, "run.nam"))
      readNameFile(units, model);
  });
  return 0;
}

// The first line is a format; every later line is read with it, and a record is written
// with it from values of every kind.
int fuzzFormat(const std::uint8_t* data, std::size_t size) {
  const auto [formatText, lines] = firstLine(asText(data, size));
  const ParsedFormat* format = parseFormat(formatText);
  if (format == nullptr)
    return 0;
  try {
    const std::array<float, 3> reals{1.5f, -2.25e-7f, 3.0e30f};
    (void)formatRecord(Format::runtime(formatText), std::int32_t{-42}, 0.1f, -99999.7,
                       std::string("TEXT"), std::span<const float>(reals));
  } catch (const Stop&) {
  }
  std::string_view rest = lines;
  for (int i = 0; i < 64 && !rest.empty(); ++i) {
    const auto [line, after] = firstLine(rest);
    rest = after;
    std::int32_t integer = 0;
    float real = 0;
    double real64 = 0;
    std::string text(6, ' ');
    std::array<float, 4> values{};
    try {
      (void)parseRecord(line, Format::runtime(formatText), integer, real, real64, text,
                        std::span<float>(values));
    } catch (const Stop&) {
    }
  }
  return 0;
}

namespace {

// The items of one free-form read, with room for every kind of value.
struct FreeTargets {
  std::int32_t integer = 0;
  float real = 0;
  double real64 = 0;
  std::string word = std::string(8, ' ');
  std::array<std::int32_t, 4> ints{};
  std::array<float, 4> reals{};

  std::array<InItem, 6> items() {
    return {inItem(integer),
            inItem(real),
            inItem(real64),
            inItem(word),
            inItem(std::span<std::int32_t>(ints)),
            inItem(std::span<float>(reals))};
  }
  // Bit for bit, so that a NaN read the same way counts as the same.
  bool same(const FreeTargets& o) const {
    return integer == o.integer && std::memcmp(&real, &o.real, sizeof real) == 0 &&
           std::memcmp(&real64, &o.real64, sizeof real64) == 0 && word == o.word &&
           ints == o.ints && std::memcmp(reals.data(), o.reals.data(), sizeof reals) == 0;
  }
};

} // namespace

// One line decoded on its own, the same line read from a file that holds only it (both must
// give the same values and outcome), then the whole text read as records of a unit.
int fuzzFreeForm(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = asText(data, size);
  const std::string_view first = firstLine(text).first;
  FreeTargets decoded;
  const ReadResult fromLine = parseFreeItems(first, decoded.items());

  Scratch scratch;
  scratch.write("line.txt", first);
  guarded([&](Units& units) {
    FreeTargets read;
    if (!units.openExisting(1, "line.txt"))
      return;
    const ReadResult fromFile = readFreeItems(units, 1, read.items());
    if (fromFile.status != fromLine.status ||
        (fromLine.status == ReadStatus::Ok && !read.same(decoded)))
      __builtin_trap();
  });

  scratch.write("in.txt", text);
  guarded([&](Units& units) {
    if (!units.openExisting(1, "in.txt"))
      return;
    FreeTargets t;
    const std::array<InItem, 6> items = t.items();
    for (int i = 0; i < 256; ++i)
      if (readFreeItems(units, 1, items).status != ReadStatus::Ok)
        break;
  });
  return 0;
}

// Every line taken apart by the word reader in each of its modes.
int fuzzWords(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = asText(data, size);
  guarded([&](Units& units) {
    for (int i = 0; i < 256 && !rest.empty(); ++i) {
      const auto [line, after] = firstLine(rest);
      rest = after;
      try {
        WordCursor words(units, lineBuffer(line), 1, 0);
        std::int32_t n = 0;
        float r = 0;
        (void)words.upperWord();
        (void)words.tryInteger(n);
        (void)words.tryReal(r);
        (void)words.word();
        (void)words.integer();
        (void)words.real();
        while (!words.atEnd() && !words.word().empty()) {
        }
      } catch (const Stop&) {
      }
    }
  });
  return 0;
}

// Array control records and the values after them, read by each of the array readers.
int fuzzArrays(const std::uint8_t* data, std::size_t size) {
  Scratch scratch;
  scratch.write("in.dat", confined(data, size));
  guarded([](Units& units) {
    units.openReplace(6, "list.txt");
    units.setMessageUnit(6);
    if (!units.openExisting(1, "in.dat"))
      return;
    for (int i = 0; i < 32; ++i) {
      switch (i % 3) {
      case 0: {
        std::vector<float> v = freshArray<float>(12);
        readRealArray(units, v, "    TRANSMIS. ALONG ROWS", 3, 4, i % 4, 1, 6);
        break;
      }
      case 1: {
        std::vector<std::int32_t> v = freshArray<std::int32_t>(12);
        readIntArray(units, v, "           BOUNDARY ARRAY", 3, 4, 1, 1, 6);
        break;
      }
      default: {
        std::vector<float> v(5, 1.0f);
        readReal1D(units, v, "         DELR", 5, 1, 6);
        break;
      }
      }
    }
  });
  return 0;
}

// Framed binary records, read one by one; the input framed as records and read back; then
// saved arrays read through the array reader.
int fuzzBinary(const std::uint8_t* data, std::size_t size) {
  Scratch scratch;
  scratch.write("in.bin", asText(data, size));
  guarded([](Units& units) {
    if (!units.openExisting(1, "in.bin", FileForm::Unformatted))
      return;
    std::vector<std::uint8_t> record;
    for (int i = 0; i < 4096 && readBinaryRecord(units, 1, record); ++i) {
    }
  });
  // What the writer frames, in either marker kind, the reader gives back byte for byte.
  guarded([&](Units& units) {
    units.openReplace(3, "written.bin", FileForm::Unformatted);
    for (RecordLength kind : {RecordLength::Fixed, RecordLength::RunTime}) {
      BinaryRecord record(kind);
      record.addText(asText(data, size), size);
      writeBinaryRecord(units, 3, record);
    }
    units.close(3);
    if (!units.openExisting(3, "written.bin", FileForm::Unformatted))
      __builtin_trap();
    std::vector<std::uint8_t> back;
    std::array<std::uint8_t, 5> head{};
    std::uint64_t length = 0;
    if (!readBinaryRecord(units, 3, back) || back.size() != size ||
        !std::equal(back.begin(), back.end(), data))
      __builtin_trap();
    if (!readBinaryRecordInto(units, 3, head, length) || length != size ||
        !std::equal(head.begin(), head.begin() + std::min(size, head.size()), data))
      __builtin_trap();
    if (readBinaryRecord(units, 3, back))
      __builtin_trap(); // nothing follows the two records
  });
  scratch.write("arrays.dat", "EXTERNAL 1 1.0 (BINARY) 0\nEXTERNAL 1 2.0 (BINARY) 1\n"
                              "EXTERNAL 1 1 (BINARY) 0\n");
  guarded([](Units& units) {
    units.openReplace(6, "list.txt");
    units.setMessageUnit(6);
    if (!units.openExisting(1, "in.bin", FileForm::Unformatted) ||
        !units.openExisting(2, "arrays.dat"))
      return;
    std::vector<float> reals(6);
    readRealArray(units, reals, "            HEAD", 2, 3, 1, 2, 6);
    readRealArray(units, reals, "            HEAD", 2, 3, 1, 2, 6);
    std::vector<std::int32_t> ints(6);
    readIntArray(units, ints, "           BOUNDARY ARRAY", 2, 3, 1, 2, 6);
  });
  return 0;
}

namespace {

// The package files of a fuzzed deck: the input holds sections that start with a line
// "%%KEY", BAS or the key of a package of the table; each becomes the file of that package on
// a unit of its own (the basic package's on 1, a package's on 60 + its slot, clear of the
// data files of the name file).
constexpr int kBasicUnit = 1;
constexpr int kFirstPackageUnit = 60;

// The unit of a section's file; 0 for a key that no package has.
int deckFileUnit(const std::string& key) {
  if (key == "BAS")
    return kBasicUnit;
  for (const PackageRow& row : packageTable())
    if (key == keyOf(row.slot))
      return kFirstPackageUnit + static_cast<int>(row.slot);
  return 0;
}

// A run that takes more than a moment of processor time is stopped the way an interrupt
// stops it: a deck may rightly ask for a billion steps.
extern "C" void stopTheRun(int) {
  requestStop(SIGTERM);
}

void armRunTimer(long microseconds) {
  itimerval timer{};
  timer.it_value.tv_sec = microseconds / 1000000;
  timer.it_value.tv_usec = microseconds % 1000000;
  ::setitimer(ITIMER_VIRTUAL, &timer, nullptr);
}

} // namespace

int fuzzPackages(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    catchStopSignals();
    std::signal(SIGVTALRM, stopTheRun);
    capPoolMemoryForTest(std::int64_t{16} << 20);
    return true;
  }();
  (void)ready;
  Scratch scratch;
  const std::string text = confined(data, size);
  std::string nameFile = "LIST 6 run.lst\nDATA(BINARY) 30 heads.bin\nDATA(BINARY) 40 cbc.bin\n"
                         "DATA 31 saved.txt\nDATA(BINARY) 41 more.bin\nDATA(BINARY) 50 rst.bin\n";
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find("%%", at);
    if (start == std::string::npos)
      break;
    const std::size_t keyEnd = text.find('\n', start);
    if (keyEnd == std::string::npos)
      break;
    const std::string key = text.substr(start + 2, keyEnd - start - 2);
    std::size_t next = text.find("\n%%", keyEnd);
    next = next == std::string::npos ? text.size() : next + 1;
    if (const int unit = deckFileUnit(key); unit > 0) {
      scratch.write(key + ".dat", std::string_view(text).substr(keyEnd + 1, next - keyEnd - 1));
      nameFile += key + " " + std::to_string(unit) + " " + key + ".dat\n";
    }
    at = next;
  }
  scratch.write("run.nam", nameFile);
  armRunTimer(500000);
  guarded([](Units& units) {
    Model model;
    if (units.openExisting(model.nameUnit, "run.nam"))
      runSimulation(units, model, RunOptions{});
  });
  armRunTimer(0);
  clearStopSignal();
  return 0;
}

} // namespace keldran::fuzz
