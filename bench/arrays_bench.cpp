// Speed of the array readers, printer and saves on a 1000 x 1000 layer, against the bare
// conversions of the same values by the format engine and a plain fread/fwrite.
//
// Usage: arrays_bench [ROUNDS]. On a loaded machine the wall-clock ratios move by 10% from run
// to run; for figures that do not, run one round under valgrind --tool=callgrind and compare
// the inclusive instruction counts of readFreeItems / parseFreeItems, readItems / parseItems,
// printArrayWrapped and saveArrayFormatted against the bare-conversion lambdas.
#include "util/arrays.hpp"
#include "util/format.hpp"
#include "util/freeform.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace keldran;

constexpr std::int32_t kSize = 1000;
// Runs of each measurement; the best is kept. A shared, loaded machine needs more (give the
// count as the first argument).
int repeats = 5;
constexpr int kList = 6, kControl = 1, kData = 30, kBinary = 31, kSave = 40;
constexpr const char* kTitle = "      STARTING HEAD";

// The measurements are taken round by round, each once a round, and the best of each is
// kept: a change in the machine's load then touches both sides of a ratio alike.
struct Job {
  const char* name;
  std::function<void()> run;
  double best = 1e30;
};

double bestOf(const std::vector<Job>& jobs, const char* name) {
  for (const Job& j : jobs)
    if (std::string(j.name) == name)
      return j.best;
  return 0.0;
}

void timeRounds(std::vector<Job>& jobs) {
  for (int r = 0; r < repeats; ++r)
    for (Job& j : jobs) {
      const auto start = std::chrono::steady_clock::now();
      j.run();
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      j.best = std::min(j.best, took.count());
    }
}

void report(const char* what, double seconds) {
  std::printf("%-48s %9.1f ms\n", what, seconds * 1e3);
}

void ratio(const char* what, double ours, double bare, const char* target) {
  std::printf("%-48s %9.3f   (target %s)\n", what, ours / bare, target);
}

int run() {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("keldran-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = [&](const char* name) { return (dir / name).string(); };

  // A smooth head surface with some noise: every value needs all its digits.
  std::vector<float> heads(static_cast<std::size_t>(kSize) * kSize);
  for (std::int32_t i = 0; i < kSize; ++i)
    for (std::int32_t j = 0; j < kSize; ++j)
      heads[static_cast<std::size_t>(i * kSize + j)] =
          static_cast<float>(100.0 + 25.0 * std::sin(0.01 * i) * std::cos(0.013 * j) +
                             0.001 * ((i * 7919 + j * 104729) % 1000));

  Units units;
  units.openReplace(kList, file("list.txt"));
  units.setMessageUnit(kList);

  // The value files, made by the saves themselves (their timings are taken further down).
  units.openReplace(kSave, file("heads.txt"));
  saveArrayFormatted(units, heads, kTitle, 1, 1, 1.0f, 1.0f, kSize, kSize, 1, kSave, "(10E14.6)",
                     0);
  units.close(kSave);
  units.openReplace(kSave, file("heads.bin"), FileForm::Unformatted);
  saveArrayBinary(units, heads, kTitle, 1, 1, 1.0f, 1.0f, kSize, kSize, 1, kSave);
  units.close(kSave);

  std::vector<float> values(heads.size());
  std::vector<Job> jobs;
  auto readThrough = [&](const char* name, const char* control, int dataUnit, FileForm form,
                         std::string path) {
    const std::string controlFile = file(name);
    std::ofstream(controlFile) << control << "\n";
    jobs.push_back({name, [&units, &values, controlFile, dataUnit, form, path] {
                      units.open(kControl, controlFile);
                      units.open(dataUnit, path, form);
                      readRealArray(units, values, kTitle, kSize, kSize, 1, kControl, kList);
                      units.close(dataUnit);
                      units.close(kControl);
                    }});
  };
  readThrough("read (FREE)", "EXTERNAL 30 1.0 (FREE) -1", kData, FileForm::Formatted,
              file("heads.txt"));
  readThrough("read (10E14.6)", "EXTERNAL 30 1.0 (10E14.6) -1", kData, FileForm::Formatted,
              file("heads.txt"));
  readThrough("read (BINARY)", "EXTERNAL 31 1.0 (BINARY) -1", kBinary, FileForm::Unformatted,
              file("heads.bin"));
  jobs.push_back({"print with code 12", [&] {
                    units.openReplace(kList, file("list.txt"));
                    printArrayWrapped(units, heads, "            HEAD", 1, 1, kSize, kSize, 1, 12,
                                      kList);
                    units.flush(kList);
                  }});
  jobs.push_back({"save binary", [&] {
                    units.openReplace(kSave, file("save.bin"), FileForm::Unformatted);
                    saveArrayBinary(units, heads, kTitle, 1, 1, 1.0f, 1.0f, kSize, kSize, 1, kSave);
                    units.close(kSave);
                  }});
  jobs.push_back({"save formatted (10E14.6)", [&] {
                    units.openReplace(kSave, file("save.txt"));
                    saveArrayFormatted(units, heads, kTitle, 1, 1, 1.0f, 1.0f, kSize, kSize, 1,
                                       kSave, "(10E14.6)", 0);
                    units.close(kSave);
                  }});

  // Bare conversions: the same lines already in memory, through the format engine alone.
  std::vector<std::string> lines;
  {
    std::ifstream in(file("heads.txt"));
    std::string line;
    while (std::getline(in, line))
      lines.push_back(line);
  }
  const ParsedFormat* tenE = parseFormat("(10E14.6)");
  const ParsedFormat* code12 = parseFormat("(1X,I3,2X,1P,G11.4,9(1X,G11.4):/(5X,10(1X,G11.4)))");
  if (tenE == nullptr || code12 == nullptr) {
    std::printf("the format engine does not parse the benchmark formats\n");
    return 1;
  }
  auto bareRead = [&](bool freeForm) {
    std::size_t at = 0;
    for (const std::string& line : lines) {
      const std::size_t n = std::min<std::size_t>(10, values.size() - at);
      const std::array<InItem, 1> items{inItem(std::span<float>(values).subspan(at, n))};
      freeForm ? parseFreeItems(line, items) : parseItems(line, *tenE, items);
      at += n;
    }
  };
  jobs.push_back({"bare conversions: free-form lines", [&] { bareRead(true); }});
  jobs.push_back({"bare conversions: (10E14.6) lines", [&] { bareRead(false); }});
  std::string text;
  auto bareWrite = [&](bool printed) {
    for (std::int32_t i = 0; i < kSize; ++i) {
      text.clear();
      const std::span<const float> row =
          std::span<const float>(heads).subspan(static_cast<std::size_t>(i) * kSize, kSize);
      if (printed) {
        const std::array<OutItem, 2> items{outItem(i + 1), outItem(row)};
        formatItems(text, *code12, items);
      } else {
        const std::array<OutItem, 1> items{outItem(row)};
        formatItems(text, *tenE, items);
      }
    }
  };
  jobs.push_back({"bare conversions: code 12 rows", [&] { bareWrite(true); }});
  jobs.push_back({"bare conversions: (10E14.6) rows", [&] { bareWrite(false); }});

  // Plain stdio on the same bytes.
  const std::size_t bytes = heads.size() * sizeof(float);
  jobs.push_back({"fread of the same bytes", [&] {
                    std::FILE* f = std::fopen(file("plain.bin").c_str(), "rb");
                    if (std::fread(values.data(), 1, bytes, f) != bytes)
                      std::printf("short fread\n");
                    std::fclose(f);
                  }});
  jobs.push_back({"fwrite of the same bytes", [&] {
                    std::FILE* f = std::fopen(file("plain.bin").c_str(), "wb");
                    std::fwrite(heads.data(), 1, bytes, f);
                    std::fclose(f);
                  }});
  {
    std::FILE* f = std::fopen(file("plain.bin").c_str(), "wb");
    std::fwrite(heads.data(), 1, bytes, f);
    std::fclose(f);
  }

  timeRounds(jobs);
  units.open(kControl, file("read (BINARY)"));
  units.open(kBinary, file("heads.bin"), FileForm::Unformatted);
  readRealArray(units, values, kTitle, kSize, kSize, 1, kControl, kList);
  if (values != heads)
    std::printf("warning: the binary read did not give the saved values\n");

  std::printf("1000 x 1000 layer, best of %d rounds\n", repeats);
  for (const Job& j : jobs)
    report(j.name, j.best);
  auto best = [&](const char* name) { return bestOf(jobs, name); };
  ratio("read (FREE) / bare", best("read (FREE)"), best("bare conversions: free-form lines"),
        "<= 1.1");
  ratio("read (10E14.6) / bare", best("read (10E14.6)"), best("bare conversions: (10E14.6) lines"),
        "<= 1.1");
  ratio("print code 12 / bare", best("print with code 12"), best("bare conversions: code 12 rows"),
        "<= 1.1");
  ratio("save formatted / bare", best("save formatted (10E14.6)"),
        best("bare conversions: (10E14.6) rows"), "<= 1.1");
  ratio("read binary / fread", best("read (BINARY)"), best("fread of the same bytes"), "<= 2");
  ratio("save binary / fwrite", best("save binary"), best("fwrite of the same bytes"), "<= 2");

  units.closeAll();
  std::filesystem::remove_all(dir);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc > 1)
    repeats = std::max(1, std::atoi(argv[1]));
  try {
    return run();
  } catch (const keldran::Stop& stop) {
    return stop.status;
  }
}
