// Free-form reading speed: a million values through the unit table, against strtod.
#include "util/freeform.hpp"
#include "util/units.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A whole multiple of kPerLine, so the last line of the file is full and ends in a newline.
constexpr std::size_t kValues = 1'000'000;
constexpr std::size_t kPerLine = 10;
constexpr int kRounds = 5;

// An array file as decks hold them: mixed fixed and exponent forms, ten to a line.
void writeArrayFile(const std::string& path) {
  // The fixed seed makes repeated runs of one build time the same text.
  std::mt19937 random(12345);
  std::uniform_real_distribution<double> head(-50.0, 500.0);
  std::uniform_int_distribution<int> exponent(-6, 6);
  std::ofstream out(path);
  char text[64];
  for (std::size_t k = 0; k < kValues; ++k) {
    // Of the ten values on the first line, k = 2, 5 and 8 take the exponent form and the other
    // seven the fixed form.
    if (k % 3 == 2)
      std::snprintf(text, sizeof text, "%.6E", head(random) * std::pow(10.0, exponent(random)));
    else
      std::snprintf(text, sizeof text, "%.4f", head(random));
    // The newline test comes first, so k = 9 ends its line with no blank or comma after it.
    // Elsewhere an even k is followed by a blank and an odd k by a comma and a blank, which makes
    // both readers handle both separators.
    out << text << ((k + 1) % kPerLine == 0 ? "\n" : (k % 2 == 0 ? " " : ", "));
  }
}

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The size of values sets how many numbers are asked for. Each call has its own unit table and
// opens the file before the clock starts, so the time covers the reading alone.
double readOurs(const std::string& path, std::vector<float>& values) {
  keldran::Units units;
  units.open(11, path);
  const auto start = std::chrono::steady_clock::now();
  keldran::readFree(units, 11, std::span<float>(values));
  return seconds(std::chrono::steady_clock::now() - start);
}

// The same lines through the same unit table, split at blanks and commas, and each value
// converted by strtod.
double readStrtod(const std::string& path, std::vector<float>& values) {
  keldran::Units units;
  units.open(11, path);
  const auto start = std::chrono::steady_clock::now();
  std::string line;
  std::size_t k = 0;
  // The count is tested before readLine, so no further line is fetched once the array is full. If
  // the lines run out first, the remaining elements keep what they held.
  while (k < values.size() && units.readLine(11, line)) {
    const char* p = line.c_str();
    while (k < values.size()) {
      // A run of separators counts as one, so two commas in a row yield no value here.
      while (*p == ' ' || *p == ',' || *p == '\t')
        ++p;
      if (*p == '\0')
        break;
      char* end = nullptr;
      values[k++] = static_cast<float>(std::strtod(p, &end));
      // strtod leaves end at p when it can convert nothing. Without this stop p would not advance,
      // and the loop would fill the rest of the array with zeros.
      if (end == p)
        std::abort();
      p = end;
    }
  }
  return seconds(std::chrono::steady_clock::now() - start);
}

} // namespace

int main() {
  // The process id in the name keeps runs going on at the same time out of each other's files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("keldran-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "array.dat").string();
  writeArrayFile(path);

  std::vector<float> ours(kValues), theirs(kValues);
  double bestOurs = 1e30, bestStrtod = 1e30;
  // The two readers alternate within a round, so a slow spell of the machine tends to fall on
  // both, and the fastest round of each is kept.
  for (int round = 0; round < kRounds; ++round) {
    bestOurs = std::min(bestOurs, readOurs(path, ours));
    bestStrtod = std::min(bestStrtod, readStrtod(path, theirs));
  }
  std::size_t differ = 0;
  // Both arrays hold the last round's values. The comparison is exact, so a difference in the last
  // bit of a float counts.
  for (std::size_t k = 0; k < kValues; ++k)
    differ += ours[k] != theirs[k];

  std::printf("values read:         %zu (%zu per line, file %.1f MB)\n", kValues, kPerLine,
              static_cast<double>(std::filesystem::file_size(path)) / 1e6);
  std::printf("free-form reader:    %.3e values/s (best of %d: %.3f s)\n", kValues / bestOurs,
              kRounds, bestOurs);
  std::printf("strtod baseline:     %.3e values/s (best of %d: %.3f s)\n", kValues / bestStrtod,
              kRounds, bestStrtod);
  // These are times, so the baseline goes on top: 0.2 s against 0.1 s prints 2.00, and above 1 the
  // free-form reader is faster.
  std::printf("ratio ours/strtod:   %.2f\n", bestStrtod / bestOurs);
  std::printf("values that differ:  %zu (strtod rounds twice: to double, then to float)\n", differ);
  std::filesystem::remove_all(dir);
  return 0;
}
