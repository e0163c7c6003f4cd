// Speed of the array readers, printer and saves on a 1000 x 1000 layer, against the bare
// conversions of the same values by the format engine and a plain fread/fwrite.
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
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace keldran;

constexpr std::int32_t kSize = 1000;
constexpr int kRepeats = 5;
constexpr int kList = 6, kControl = 1, kData = 30, kBinary = 31, kSave = 40;
constexpr const char* kTitle = "      STARTING HEAD";

// Best of several runs, in seconds.
double timeBest(const std::function<void()>& run) {
  double best = 1e30;
  for (int r = 0; r < kRepeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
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
  auto readThrough = [&](const char* control, int dataUnit, FileForm form, const char* path) {
    {
      std::ofstream out(file("control.txt"));
      out << control << "\n";
    }
    return timeBest([&] {
      units.open(kControl, file("control.txt"));
      units.open(dataUnit, path, form);
      readRealArray(units, values, kTitle, kSize, kSize, 1, kControl, kList);
      units.close(dataUnit);
      units.close(kControl);
    });
  };
  const double readFree = readThrough("EXTERNAL 30 1.0 (FREE) -1", kData, FileForm::Formatted,
                                      file("heads.txt").c_str());
  const double readFormatted = readThrough("EXTERNAL 30 1.0 (10E14.6) -1", kData,
                                           FileForm::Formatted, file("heads.txt").c_str());
  const double readBinary = readThrough("EXTERNAL 31 1.0 (BINARY) -1", kBinary,
                                        FileForm::Unformatted, file("heads.bin").c_str());
  if (values != heads)
    std::printf("warning: the binary read did not give the saved values\n");

  const double print = timeBest([&] {
    units.openReplace(kList, file("list.txt"));
    printArrayWrapped(units, heads, "            HEAD", 1, 1, kSize, kSize, 1, 12, kList);
    units.flush(kList);
  });
  const double saveBinary = timeBest([&] {
    units.openReplace(kSave, file("save.bin"), FileForm::Unformatted);
    saveArrayBinary(units, heads, kTitle, 1, 1, 1.0f, 1.0f, kSize, kSize, 1, kSave);
    units.close(kSave);
  });
  const double saveFormatted = timeBest([&] {
    units.openReplace(kSave, file("save.txt"));
    saveArrayFormatted(units, heads, kTitle, 1, 1, 1.0f, 1.0f, kSize, kSize, 1, kSave, "(10E14.6)",
                       0);
    units.close(kSave);
  });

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
    return timeBest([&] {
      std::size_t at = 0;
      for (const std::string& line : lines) {
        const std::size_t n = std::min<std::size_t>(10, values.size() - at);
        const std::array<InItem, 1> items{inItem(std::span<float>(values).subspan(at, n))};
        freeForm ? parseFreeItems(line, items) : parseItems(line, *tenE, items);
        at += n;
      }
    });
  };
  const double bareFree = bareRead(true);
  const double bareFormatted = bareRead(false);
  std::string text;
  auto bareWrite = [&](bool printed) {
    return timeBest([&] {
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
    });
  };
  const double barePrint = bareWrite(true);
  const double bareSave = bareWrite(false);

  // Plain stdio on the same bytes.
  const std::size_t bytes = heads.size() * sizeof(float);
  const double plainWrite = timeBest([&] {
    std::FILE* f = std::fopen(file("plain.bin").c_str(), "wb");
    std::fwrite(heads.data(), 1, bytes, f);
    std::fclose(f);
  });
  const double plainRead = timeBest([&] {
    std::FILE* f = std::fopen(file("plain.bin").c_str(), "rb");
    if (std::fread(values.data(), 1, bytes, f) != bytes)
      std::printf("short fread\n");
    std::fclose(f);
  });

  std::printf("1000 x 1000 layer, best of %d runs\n", kRepeats);
  report("read (FREE)", readFree);
  report("read (10E14.6)", readFormatted);
  report("read (BINARY)", readBinary);
  report("print with code 12", print);
  report("save binary", saveBinary);
  report("save formatted (10E14.6)", saveFormatted);
  report("bare conversions: free-form lines", bareFree);
  report("bare conversions: (10E14.6) lines", bareFormatted);
  report("bare conversions: code 12 rows", barePrint);
  report("bare conversions: (10E14.6) rows", bareSave);
  report("fread of the same bytes", plainRead);
  report("fwrite of the same bytes", plainWrite);
  ratio("read (FREE) / bare", readFree, bareFree, "<= 1.1");
  ratio("read (10E14.6) / bare", readFormatted, bareFormatted, "<= 1.1");
  ratio("print code 12 / bare", print, barePrint, "<= 1.1");
  ratio("save formatted / bare", saveFormatted, bareSave, "<= 1.1");
  ratio("read binary / fread", readBinary, plainRead, "<= 2");
  ratio("save binary / fwrite", saveBinary, plainWrite, "<= 2");

  units.closeAll();
  std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace

int main() {
  try {
    return run();
  } catch (const keldran::Stop& stop) {
    return stop.status;
  }
}
