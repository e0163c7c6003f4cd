// Fuzz target for free-form (list-directed) input: the first byte picks the items a read
// fills, the rest is the text, read from a file over several lines; its first line is also
// decoded on its own.
#include "fuzz/harness.hpp"
#include "util/freeform.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <array>
#include <cstring>
#include <string>
#include <vector>

using namespace keldran;

namespace {

// The items of one read: the shapes the packages read in free form.
struct Targets {
  std::int32_t a = 1, b = 2, c = 3;
  float x = 1.5f, y = 2.5f;
  double d = 3.5;
  std::string word = std::string(8, ' ');
  std::vector<float> reals = std::vector<float>(7, 4.5f);
  std::vector<std::int32_t> ints = std::vector<std::int32_t>(5, 6);

  bool same(const Targets& o) const {
    return a == o.a && b == o.b && c == o.c && std::memcmp(&x, &o.x, sizeof x) == 0 &&
           std::memcmp(&y, &o.y, sizeof y) == 0 && std::memcmp(&d, &o.d, sizeof d) == 0 &&
           word == o.word && ints == o.ints &&
           std::memcmp(reals.data(), o.reals.data(), reals.size() * sizeof(float)) == 0;
  }

  std::vector<InItem> items(int shape) {
    switch (shape) {
    case 0: // a list entry: layer, row, column, then reals
      return {inItem(a), inItem(b), inItem(c), inItem(x), inItem(y)};
    case 1: // a row of an array
      return {inItem(std::span<float>(reals))};
    case 2: // integer flags
      return {inItem(std::span<std::int32_t>(ints)), inItem(a)};
    case 3: // a text among numbers
      return {inItem(a), inItem(word), inItem(d), inItem(x)};
    default:
      return {inItem(d)};
    }
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const int shape = data[0] % 5;
  const std::string_view text = fuzz::asText(data + 1, size - 1);

  // One line decoded as it stands and read from a file of that line alone must give the
  // same values and the same outcome.
  fuzz::freshScratch();
  const std::string_view first = text.substr(0, text.find('\n'));
  {
    Targets parsed, read;
    const ReadResult p = parseFreeItems(first, parsed.items(shape));
    fuzz::writeFile("one.dat", first);
    Units units;
    units.openExisting(11, "one.dat");
    const ReadResult r = readFreeItems(units, 11, read.items(shape));
    if (p.status != r.status || (p.status == ReadStatus::Ok && !parsed.same(read)))
      __builtin_trap();
  }

  fuzz::writeFile("free.dat", text);
  Units units;
  try {
    units.open(6, "list.lst");
    units.setMessageUnit(6);
    units.openExisting(11, "free.dat");
    for (int read = 0; read < 8; ++read) {
      Targets t;
      const std::vector<InItem> items = t.items((shape + read) % 5);
      if (read % 2 == 0)
        readFreeItemsOrStop(units, 11, items);
      else if (!readFreeItems(units, 11, items).ok())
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
