// Writes a heterogeneous confined aquifer deck for the benchmark: log-normal transmissivity,
// constant heads along the first and last columns, several layers, one transient step.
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

} // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: gen_confined_deck DIR LAYERS ROWS COLUMNS [SEED [SIGMA [steady]]]\n");
    return 1;
  }
  const std::string dir = argv[1];
  // atoi gives 0 for text that is not a number, which the size check below then turns away.
  const int nl = std::atoi(argv[2]), nr = std::atoi(argv[3]), nc = std::atoi(argv[4]);
  const unsigned seed = argc > 5 ? static_cast<unsigned>(std::atoi(argv[5])) : 20261222u;
  // The standard deviation of ln T; 1 unless given.
  const double sigma = argc > 6 ? std::atof(argv[6]) : 1.0;
  // "steady": no storage, so that the solve has no time scale to lean on.
  const bool steady = argc > 7 && std::string(argv[7]) == "steady";
  // Two columns are the least that keep the column held at 100 apart from the one held at 0.
  if (nl < 1 || nr < 1 || nc < 2) {
    std::fprintf(stderr, "gen_confined_deck: need at least 1 layer, 1 row and 2 columns\n");
    return 1;
  }
  // Draws are taken layer by layer, row by row and column by column, so changing the grid's shape
  // moves the same sequence onto other cells.
  std::mt19937 rng(seed);
  // ln T ~ N(ln 100, sigma): with sigma 1, transmissivities mostly between 10 and 1000 m2/d.
  std::normal_distribution<double> lnT(std::log(100.0), sigma);

  FILE* nam = openOrDie(dir + "/model.nam");
  // The file names listed here must match those opened below, all in the same directory.
  std::fprintf(
      nam,
      "LIST 6 model.lst\nBAS 1 model.bas\nBCF 11 model.bcf\nSIP 19 model.sip\nOC 22 model.oc\n");
  std::fclose(nam);

  FILE* bas = openOrDie(dir + "/model.bas");
  std::fprintf(bas, "Benchmark: heterogeneous confined aquifer, %d x %d x %d cells\n", nl, nr, nc);
  std::fprintf(bas, "Constant heads 100 m on the first column and 0 m on the last\n");
  std::fprintf(bas, "%10d%10d%10d%10d%10d\n\n", nl, nr, nc, 1, 4);
  std::fprintf(bas, "%10d%10d\n", 0, 0);
  for (int k = 0; k < nl; ++k) {
    std::fprintf(bas, "INTERNAL 1 (FREE) -1\n");
    // With five columns each row reads -1 1 1 1 -1, the negative cells being the constant heads.
    for (int i = 0; i < nr; ++i) {
      for (int j = 0; j < nc; ++j)
        std::fputs(j == 0 || j == nc - 1 ? "-1 " : "1 ", bas);
      std::fputc('\n', bas);
    }
  }
  std::fprintf(bas, "%10.2f\n", -999.99);
  for (int k = 0; k < nl; ++k) {
    std::fprintf(bas, "INTERNAL 1.0 (FREE) -1\n");
    // Starting heads use the same column tests as the array above: five columns give 100 50 50 50
    // 0, so the constant-head cells start at the values they hold.
    for (int i = 0; i < nr; ++i) {
      for (int j = 0; j < nc; ++j)
        std::fputs(j == 0 ? "100 " : j == nc - 1 ? "0 " : "50 ", bas);
      std::fputc('\n', bas);
    }
  }
  std::fprintf(bas, "%10.1f%10d%10.1f\n", 10.0, 1, 1.0);
  std::fclose(bas);

  FILE* bcf = openOrDie(dir + "/model.bcf");
  // The first number is the steady flag. It must agree with the storage lines further down, which
  // are written only when it is 0, or the arrays after it would be read out of step.
  std::fprintf(bcf, "%10d%10d\n", steady ? 1 : 0, 0);
  // Layer codes are two characters wide, forty to a line. With 45 layers the line breaks after the
  // 40th and the 45th; with exactly 40 both tests hold at once and still give one newline.
  for (int k = 0; k < nl; ++k)
    std::fprintf(bcf, "%2d%s", 0, (k + 1) % 40 == 0 || k == nl - 1 ? "\n" : "");
  std::fprintf(bcf, "CONSTANT 1.0\nCONSTANT 100.0\nCONSTANT 100.0\n");
  for (int k = 0; k < nl; ++k) {
    if (!steady)
      std::fprintf(bcf, "CONSTANT 1.0E-4\n");
    std::fprintf(bcf, "INTERNAL 1.0 (FREE) -1\n");
    for (int i = 0; i < nr; ++i) {
      // The exponential turns each normal draw into a positive transmissivity: a draw of ln 100
      // gives 100, and with sigma 1 one deviation higher gives about 272.
      for (int j = 0; j < nc; ++j)
        std::fprintf(bcf, "%.4g ", std::exp(lnT(rng)));
      std::fputc('\n', bcf);
    }
    // Leakance belongs to the gap between a layer and the next, so three layers get two of these
    // lines and a single layer gets none.
    if (k < nl - 1)
      std::fprintf(bcf, "CONSTANT 1.0E-3\n");
  }
  std::fclose(bcf);

  FILE* sip = openOrDie(dir + "/model.sip");
  std::fprintf(sip, "%10d%10d\n%10.1f%10.4f%10d%10.4f%10d\n", 5000, 5, 1.0, 0.001, 1, 0.0, 999);
  std::fclose(sip);

  FILE* oc = openOrDie(dir + "/model.oc");
  // Period 1, step 1 is the one step the basic file defines, so the budget is printed once, at the
  // end of the run.
  std::fprintf(oc, "PERIOD 1 STEP 1\n  PRINT BUDGET\n");
  std::fclose(oc);
  return 0;
}
