// Speed of record writing and fixed-field reading against the C library doing the same work.
//
// Writes 1,000,000 values with (1X,1P,10G11.4) and with (10F7.2), reads 1,000,000 values
// with (10F8.2) and in free form, and does each job again with snprintf or strtod in the
// same run. Prints
// values per second and the ratio ours / C library (above 1 means ours is faster).
#include "util/format.hpp"
#include "util/freeform.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

using namespace keldran;

namespace {

constexpr std::size_t kValues = 1000000;
constexpr std::size_t kPerLine = 10;
constexpr int kRepeats = 5; // the best of several runs, to keep other processes out of it

// Heads and flows of a model: a spread of magnitudes and signs, fixed by a seed.
std::vector<float> makeValues(double spread) {
  std::vector<float> v(kValues);
  std::uint64_t s = 0x9e3779b97f4a7c15ULL;
  for (auto& x : v) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    const double u = static_cast<double>(s >> 11) * 0x1p-53; // in [0, 1)
    const double sign = (s & 1) ? -1.0 : 1.0;
    x = static_cast<float>(sign * spread * u * u);
  }
  return v;
}

template <class F> double bestSeconds(F&& body) {
  double best = 1e30;
  for (int r = 0; r < kRepeats; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    body();
    const auto t1 = std::chrono::steady_clock::now();
    const double s = std::chrono::duration<double>(t1 - t0).count();
    if (s < best)
      best = s;
  }
  return best;
}

void report(const char* what, double ours, double theirs, std::size_t check) {
  const double n = static_cast<double>(kValues);
  std::printf("%-34s ours %7.2f M values/s   C library %7.2f M values/s   ratio %5.2f  (%zu)\n",
              what, n / ours / 1e6, n / theirs / 1e6, theirs / ours, check);
}

// Writes every value in records of ten, the way an array printer does.
template <class Fmt>
std::size_t writeOurs(const std::vector<float>& v, std::string& out, Fmt format) {
  out.clear();
  const ParsedFormat& f = *parseFormat(format);
  for (std::size_t i = 0; i < v.size(); i += kPerLine) {
    const OutItem item = outItem(std::span<const float>(v.data() + i, kPerLine));
    formatItems(out, f, std::span<const OutItem>(&item, 1));
  }
  return out.size();
}

std::size_t writeC(const std::vector<float>& v, std::string& out, const char* lead,
                   const char* each, std::size_t width) {
  out.clear();
  char buf[64];
  for (std::size_t i = 0; i < v.size(); i += kPerLine) {
    out += lead;
    for (std::size_t k = 0; k < kPerLine; ++k) {
      const int n = std::snprintf(buf, sizeof buf, each, static_cast<double>(v[i + k]));
      out.append(buf, static_cast<std::size_t>(n) < width ? width : static_cast<std::size_t>(n));
    }
    out += '\n';
  }
  return out.size();
}

} // namespace

int main() {
  std::string out;
  out.reserve(kValues * 12 + kValues / 10 * 2);

  const std::vector<float> heads = makeValues(2.0e4);
  std::size_t a = 0, b = 0;
  double ours = bestSeconds([&] { a = writeOurs(heads, out, "(1X,1P,10G11.4)"); });
  double theirs = bestSeconds([&] { b = writeC(heads, out, " ", "%11.4G", 11); });
  report("write (1X,1P,10G11.4) vs %11.4G", ours, theirs, a + b);

  const std::vector<float> small = makeValues(999.0);
  ours = bestSeconds([&] { a = writeOurs(small, out, "(10F7.2)"); });
  theirs = bestSeconds([&] { b = writeC(small, out, "", "%7.2f", 7); });
  report("write (10F7.2) vs %7.2f", ours, theirs, a + b);

  // The text to read: ten F8.2 fields a line, some with a point and some without.
  std::vector<std::string> lines;
  lines.reserve(kValues / kPerLine);
  {
    char buf[16];
    std::string line;
    for (std::size_t i = 0; i < kValues; i += kPerLine) {
      line.clear();
      for (std::size_t k = 0; k < kPerLine; ++k) {
        const double x = static_cast<double>(small[i + k]);
        if (k % 3 == 2)
          std::snprintf(buf, sizeof buf, "%8ld", std::lround(x * 100.0)); // implied point
        else
          std::snprintf(buf, sizeof buf, "%8.2f", x);
        line += buf;
      }
      lines.push_back(line);
    }
  }
  std::vector<float> got(kValues);
  double sumOurs = 0, sumC = 0;
  ours = bestSeconds([&] {
    const ParsedFormat& f = *parseFormat("(10F8.2)");
    for (std::size_t r = 0; r < lines.size(); ++r) {
      const InItem item = inItem(std::span<float>(got.data() + r * kPerLine, kPerLine));
      parseItems(lines[r], f, std::span<const InItem>(&item, 1));
    }
    sumOurs = 0;
    for (float x : got)
      sumOurs += static_cast<double>(x);
  });
  theirs = bestSeconds([&] {
    char field[9];
    for (std::size_t r = 0; r < lines.size(); ++r) {
      const char* p = lines[r].c_str();
      for (std::size_t k = 0; k < kPerLine; ++k) {
        std::memcpy(field, p + 8 * k, 8);
        field[8] = '\0';
        double x = std::strtod(field, nullptr);
        if (std::strchr(field, '.') == nullptr)
          x /= 100.0; // the implied point
        got[r * kPerLine + k] = static_cast<float>(x);
      }
    }
    sumC = 0;
    for (float x : got)
      sumC += static_cast<double>(x);
  });
  report("read (10F8.2) vs strtod", ours, theirs, lines.size());
  std::printf("sums of the values read: ours %.6f, C library %.6f\n", sumOurs, sumC);

  // Free form: the same lines, whose fields all start with a blank, read as blank-separated
  // values (the fields without a point now read as whole numbers).
  ours = bestSeconds([&] {
    for (std::size_t r = 0; r < lines.size(); ++r) {
      const InItem item = inItem(std::span<float>(got.data() + r * kPerLine, kPerLine));
      parseFreeItems(lines[r], std::span<const InItem>(&item, 1));
    }
    sumOurs = 0;
    for (float x : got)
      sumOurs += static_cast<double>(x);
  });
  theirs = bestSeconds([&] {
    for (std::size_t r = 0; r < lines.size(); ++r) {
      const char* p = lines[r].c_str();
      char* end = nullptr;
      for (std::size_t k = 0; k < kPerLine; ++k) {
        got[r * kPerLine + k] = static_cast<float>(std::strtod(p, &end));
        p = end;
      }
    }
    sumC = 0;
    for (float x : got)
      sumC += static_cast<double>(x);
  });
  report("read free form vs strtod", ours, theirs, lines.size());
  std::printf("sums of the values read: ours %.6f, C library %.6f\n", sumOurs, sumC);
  return 0;
}
