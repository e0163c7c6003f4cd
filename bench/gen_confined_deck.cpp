// Writes the benchmark decks: a heterogeneous confined aquifer (log-normal transmissivity,
// constant heads along the first and last columns, several layers), steady or transient with
// any number of time steps, or a convertible water-table aquifer with wetting, whose wells
// pump in the first stress period and stop in the second.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

// Returns only with an open file, which the caller must close; a failure prints the system's
// reason and ends the program. The directory is not created here, so it has to exist beforehand.
FILE* openOrDie(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  return f;
}

struct Options {
  int nl = 0, nr = 0, nc = 0;
  unsigned seed = 20261222u;
  double sigma = 1.0;       // standard deviation of ln T (ln K for the convertible deck)
  bool steady = false;      // no storage, so that the solve has no time scale to lean on
  bool convertible = false; // water-table layers with wetting, wells on and then off
  int steps = 1;            // time steps of each stress period
  double multiplier = 1.0;  // time-step multiplier
};

// One array of the deck in free form, ten values to a line at most per row.
template <class Value>
void writeArray(FILE* f, const char* control, const Options& o, Value&& value) {
  std::fprintf(f, "%s\n", control);
  for (int i = 0; i < o.nr; ++i) {
    for (int j = 0; j < o.nc; ++j)
      std::fprintf(f, "%s ", value(i, j).c_str());
    std::fputc('\n', f);
  }
}

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", v);
  return text;
}

void writeNameFile(const std::string& dir, const Options& o) {
  FILE* nam = openOrDie(dir + "/model.nam");
  std::fprintf(
      nam,
      "LIST 6 model.lst\nBAS 1 model.bas\nBCF 11 model.bcf\n%sSIP 19 model.sip\nOC 22 model.oc\n",
      o.convertible ? "WEL 12 model.wel\n" : "");
  std::fclose(nam);
}

// Constant heads on the first and last columns (hWest, hEast), hStart elsewhere; one stress
// period of the confined decks, two of the convertible one.
void writeBasic(const std::string& dir, const Options& o, double hWest, double hEast,
                double hStart) {
  FILE* bas = openOrDie(dir + "/model.bas");
  std::fprintf(bas, "Benchmark: heterogeneous %s aquifer, %d x %d x %d cells\n",
               o.convertible ? "convertible" : "confined", o.nl, o.nr, o.nc);
  std::fprintf(bas, "Constant heads %g m on the first column and %g m on the last\n", hWest, hEast);
  std::fprintf(bas, "%10d%10d%10d%10d%10d\n\n", o.nl, o.nr, o.nc, o.convertible ? 2 : 1, 4);
  std::fprintf(bas, "%10d%10d\n", 0, 0);
  for (int k = 0; k < o.nl; ++k)
    writeArray(bas, "INTERNAL 1 (FREE) -1", o,
               [&](int, int j) { return std::string(j == 0 || j == o.nc - 1 ? "-1" : "1"); });
  std::fprintf(bas, "%10.2f\n", -999.99);
  for (int k = 0; k < o.nl; ++k)
    writeArray(bas, "INTERNAL 1.0 (FREE) -1", o, [&](int, int j) {
      return number(j == 0 ? hWest : j == o.nc - 1 ? hEast : hStart);
    });
  const int periods = o.convertible ? 2 : 1;
  // One decimal where it is enough, so that the decks of one step stay as they were.
  const bool tenths = std::fabs(o.multiplier * 10.0 - std::round(o.multiplier * 10.0)) < 1e-9;
  for (int p = 0; p < periods; ++p)
    std::fprintf(bas, tenths ? "%10.1f%10d%10.1f\n" : "%10.1f%10d%10.4f\n",
                 o.convertible ? 50.0 : 10.0, o.steps, o.multiplier);
  std::fclose(bas);
}

void writeConfinedFlow(const std::string& dir, const Options& o, std::mt19937& rng) {
  // ln T ~ N(ln 100, sigma): with sigma 1, transmissivities mostly between 10 and 1000 m2/d.
  std::normal_distribution<double> lnT(std::log(100.0), o.sigma);
  FILE* bcf = openOrDie(dir + "/model.bcf");
  std::fprintf(bcf, "%10d%10d\n", o.steady ? 1 : 0, 0);
  for (int k = 0; k < o.nl; ++k)
    std::fprintf(bcf, "%2d%s", 0, (k + 1) % 40 == 0 || k == o.nl - 1 ? "\n" : "");
  std::fprintf(bcf, "CONSTANT 1.0\nCONSTANT 100.0\nCONSTANT 100.0\n");
  for (int k = 0; k < o.nl; ++k) {
    if (!o.steady)
      std::fprintf(bcf, "CONSTANT 1.0E-4\n");
    writeArray(bcf, "INTERNAL 1.0 (FREE) -1", o,
               [&](int, int) { return number(std::exp(lnT(rng))); });
    if (k < o.nl - 1)
      std::fprintf(bcf, "CONSTANT 1.0E-3\n");
  }
  std::fclose(bcf);
}

// Water-table layers 20 m thick (tops 60, 40, 20 m), log-normal conductivity around 5 m/d,
// specific yield 0.1, wetting from below and from the sides.
void writeConvertibleFlow(const std::string& dir, const Options& o, std::mt19937& rng) {
  std::normal_distribution<double> lnK(std::log(5.0), o.sigma);
  FILE* bcf = openOrDie(dir + "/model.bcf");
  std::fprintf(bcf, "%10d%10d%10.1f%10d%10.1f%10d%10d\n", 0, 0, -999.0, 1, 1.0, 2, 0);
  for (int k = 0; k < o.nl; ++k)
    std::fprintf(bcf, "%2d%s", 3, (k + 1) % 40 == 0 || k == o.nl - 1 ? "\n" : "");
  std::fprintf(bcf, "CONSTANT 1.0\nCONSTANT 100.0\nCONSTANT 100.0\n");
  for (int k = 0; k < o.nl; ++k) {
    const double top = 20.0 * (o.nl - k), bottom = top - 20.0;
    std::fprintf(bcf, "CONSTANT 1.0E-4\n");
    writeArray(bcf, "INTERNAL 1.0 (FREE) -1", o,
               [&](int, int) { return number(std::exp(lnK(rng))); });
    std::fprintf(bcf, "CONSTANT %g\n", bottom);
    if (k < o.nl - 1)
      std::fprintf(bcf, "CONSTANT 1.0E-2\n");
    std::fprintf(bcf, "CONSTANT 0.1\nCONSTANT %g\n", top);
    std::fprintf(bcf, "CONSTANT -1.0\n");
  }
  std::fclose(bcf);
}

// A grid of wells in the top layer that draws it down until cells dry in the first period;
// none in the second, where the water table recovers and the dry cells wet again.
void writeWells(const std::string& dir, const Options& o) {
  FILE* wel = openOrDie(dir + "/model.wel");
  const int across = 4;
  std::fprintf(wel, "%10d%10d\n%10d\n", across * across, 0, across * across);
  for (int a = 1; a <= across; ++a)
    for (int b = 1; b <= across; ++b)
      std::fprintf(wel, "%10d%10d%10d%10.1f\n", o.nl, a * o.nr / (across + 1),
                   b * o.nc / (across + 1), -6.0e3);
  std::fprintf(wel, "%10d\n", 0);
  std::fclose(wel);
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: gen_confined_deck DIR LAYERS ROWS COLUMNS [SEED [SIGMA [steady]]] "
                         "[steps=N] [multiplier=M] [convertible]\n");
    return 1;
  }
  const std::string dir = argv[1];
  Options o;
  o.nl = std::atoi(argv[2]);
  o.nr = std::atoi(argv[3]);
  o.nc = std::atoi(argv[4]);
  int positional = 0;
  for (int a = 5; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg.rfind("steps=", 0) == 0)
      o.steps = std::atoi(arg.c_str() + 6);
    else if (arg.rfind("multiplier=", 0) == 0)
      o.multiplier = std::atof(arg.c_str() + 11);
    else if (arg == "convertible")
      o.convertible = true;
    else if (arg == "steady")
      o.steady = true;
    else if (positional++ == 0)
      o.seed = static_cast<unsigned>(std::atoi(arg.c_str()));
    else
      o.sigma = std::atof(arg.c_str());
  }
  if (o.nl < 1 || o.nr < 1 || o.nc < 2 || o.steps < 1) {
    std::fprintf(stderr, "gen_confined_deck: need at least 1 layer, 1 row, 2 columns and 1 step\n");
    return 1;
  }
  std::mt19937 rng(o.seed);
  writeNameFile(dir, o);
  if (o.convertible) {
    writeBasic(dir, o, 58.0, 44.0, 52.0);
    writeConvertibleFlow(dir, o, rng);
    writeWells(dir, o);
  } else {
    writeBasic(dir, o, 100.0, 0.0, 50.0);
    writeConfinedFlow(dir, o, rng);
  }

  FILE* sip = openOrDie(dir + "/model.sip");
  std::fprintf(sip, "%10d%10d\n%10.1f%10.4f%10d%10.4f%10d\n", 5000, 5, 1.0, 0.001, 1, 0.0, 999);
  std::fclose(sip);

  FILE* oc = openOrDie(dir + "/model.oc");
  std::fprintf(oc, "PERIOD %d STEP %d\n  PRINT BUDGET\n", o.convertible ? 2 : 1, o.steps);
  std::fclose(oc);
  return 0;
}
