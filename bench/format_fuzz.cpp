// Fuzz target for the format parser and engine: a format text, a newline, then a data line.
//
// Built by hand (one command line), never by the default build or by ctest:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -DKELDRAN_LIBFUZZER -I.
//     bench/format_fuzz.cpp util/format.cpp util/numeric.cpp util/units.cpp util/stop.cpp
//     -o format_fuzz
//   ./format_fuzz -max_len=64
// Without libFuzzer (`make bench`), main runs every file named on the command line once.
#include "util/format.hpp"

#include <array>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

using namespace keldran;

namespace {

// Columns one pass of the format writes, with every repeat multiplied out, so that a text
// such as (9999(9999X)) is skipped: it is valid, and only slow.
double passCost(std::string_view text) {
  std::vector<double> repeats{1.0};
  double cost = 0;
  walkFormat(text, [&](const FormatStep& s) {
    const double scale = repeats.back();
    if (s.token == FormatToken::GroupOpen)
      repeats.push_back(scale * s.repeat);
    else if (s.token == FormatToken::GroupClose)
      repeats.pop_back();
    else
      cost += scale * s.repeat * (1.0 + s.width + static_cast<double>(s.end - s.begin));
  });
  return cost;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\n');
  const std::string text = input.substr(0, cut);
  const std::string line = cut == std::string::npos ? std::string() : input.substr(cut + 1);

  const ParsedFormat* f = parseFormat(text);
  // The compile-time checker and the parser must agree on every text.
  if ((f != nullptr) != isValidFormatText(text))
    __builtin_trap();
  if (f == nullptr || passCost(text) > 1e6)
    return 0;

  const std::array<float, 4> floats{0.0f, -1.5f, 9.99996f, 1.0e30f};
  const std::array<std::int32_t, 3> ints{0, -123456, 7};
  const std::array<OutItem, 5> out{outItem(std::span<const float>(floats)), outItem(42),
                                   outItem("TEXT"), outItem(std::span<const std::int32_t>(ints)),
                                   outItem(-0.099999)};
  std::string written;
  formatItems(written, *f, out);

  std::array<float, 3> reals{};
  std::array<std::int32_t, 2> whole{};
  std::string word(6, ' ');
  double d = 0;
  const std::array<InItem, 4> in{inItem(std::span<float>(reals)), inItem(word),
                                 inItem(std::span<std::int32_t>(whole)), inItem(d)};
  parseItems(line, *f, in);
  return 0;
}

#ifndef KELDRAN_LIBFUZZER
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    std::printf("%s: done\n", argv[i]);
  }
  return 0;
}
#endif
