// The flow-transport link file of whole runs, read back by a reader that knows only the
// file's byte layout: the header, the terms of every step in their order, the values of the
// edge cases a transport model meets, and a water balance at every cell from the file alone.
#include "tests/link/link_reader.hpp"
#include "tests/support/testing.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace keldran::testing {
namespace {

// One layer of the block-centred flow input: its type and the constants of its arrays.
struct Layer {
  int type = 0;
  double conductivity = 0; // hydraulic conductivity (types 1, 3) or transmissivity (0, 2)
  double bottom = 0;       // types 1, 3
  double top = 0;          // types 2, 3
  double primary = 0;      // storage coefficient (specific yield in type 1)
  double secondary = 0;    // types 2, 3: storage below the top
  double leakance = 0;     // to the layer below
};

// A deck of square 100 m cells with constant layer properties, solved by PCG2 with a tight
// closure; `packages` maps a name-file key to its input text.
struct LinkDeck {
  int rows = 1, cols = 1;
  std::vector<Layer> layers;
  bool steady = false;
  std::vector<std::string> periods = {"      10.0         1       1.0"};
  std::vector<int> ibound; // every cell, layer by layer
  std::vector<double> start;
  std::map<std::string, std::string> packages;
  double headClose = 1e-6;
  double residClose = 1e-3;
  int outerIterations = 200;

  int cells() const { return static_cast<int>(layers.size()) * rows * cols; }
};

// Name-file units of the packages, as the header reports them.
const std::map<std::string, int> kUnits = {{"WEL", 12}, {"DRN", 13}, {"RIV", 14}, {"EVT", 15},
                                           {"GHB", 16}, {"RCH", 17}, {"STR", 18}};

std::string layerArray(const LinkDeck& d, const std::vector<double>& values, int k) {
  std::string text = "INTERNAL 1 (FREE) -1\n";
  char v[32];
  for (int i = 0; i < d.rows; ++i) {
    for (int j = 0; j < d.cols; ++j) {
      std::snprintf(v, sizeof v, "%.9g ",
                    values[static_cast<std::size_t>((k * d.rows + i) * d.cols + j)]);
      text += v;
    }
    text += "\n";
  }
  return text;
}

std::string constant(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "CONSTANT %.9g\n", value);
  return text;
}

struct LinkRun {
  TempDir dir;
  int status = 0;
  std::string console;
  std::string listing;
  LinkFileContents link;
  // Heads saved at every step: (period, step) -> every cell.
  std::map<std::pair<int, int>, std::vector<float>> heads;

  explicit LinkRun(const LinkDeck& d, const std::string& linkName = "m.lnk") {
    const int nl = static_cast<int>(d.layers.size());
    std::string nam = "LIST 6 m.lst\nBAS 1 m.bas\nBCF 11 m.bcf\nPCG 19 m.pcg\nOC 22 m.oc\n"
                      "DATA(BINARY) 30 m.hds\n";
    nam += "LMT 33 " + linkName + "\n";
    for (const auto& [key, text] : d.packages) {
      nam += key + " " + std::to_string(kUnits.at(key)) + " m." + key + "\n";
      writeFile(dir.file("m." + key), text);
    }
    writeFile(dir.file("m.nam"), nam);

    std::vector<double> ib(d.ibound.begin(), d.ibound.end());
    std::string bas = "Link file test\n\n" +
                      f10({std::to_string(nl), std::to_string(d.rows), std::to_string(d.cols),
                           std::to_string(d.periods.size()), "4"}) +
                      "\n\n" + f10({"0", "0"}) + "\n";
    for (int k = 0; k < nl; ++k)
      bas += layerArray(d, ib, k);
    bas += "   -999.99\n";
    for (int k = 0; k < nl; ++k)
      bas += layerArray(d, d.start, k);
    for (const std::string& p : d.periods)
      bas += p + "\n";
    writeFile(dir.file("m.bas"), bas);

    std::string bcf = f10({d.steady ? "1" : "0", "0"}) + "\n";
    for (const Layer& l : d.layers)
      bcf += " " + std::to_string(l.type);
    bcf += "\n" + constant(1.0) + constant(100.0) + constant(100.0);
    for (int k = 0; k < nl; ++k) {
      const Layer& l = d.layers[static_cast<std::size_t>(k)];
      if (!d.steady)
        bcf += constant(l.primary);
      bcf += constant(l.conductivity);
      if (l.type == 1 || l.type == 3)
        bcf += constant(l.bottom);
      if (k < nl - 1)
        bcf += constant(l.leakance);
      if (l.type == 2 || l.type == 3) {
        if (!d.steady)
          bcf += constant(l.secondary);
        bcf += constant(l.top);
      }
    }
    writeFile(dir.file("m.bcf"), bcf);

    char pcg[160];
    std::snprintf(pcg, sizeof pcg, "%10d%10d%10d\n%10.3g%10.3g%10.1f%10d%10d%10d%10.1f\n",
                  d.outerIterations, 50, 1, d.headClose, d.residClose, 1.0, 0, 999, 2, 1.0);
    writeFile(dir.file("m.pcg"), pcg);
    std::string oc = "HEAD SAVE UNIT 30\n";
    for (std::size_t p = 0; p < d.periods.size(); ++p)
      for (int s = 1; s <= std::stoi(d.periods[p].substr(10, 10)); ++s)
        oc += cat("PERIOD ", std::to_string(p + 1), " STEP ", std::to_string(s),
                  "\n SAVE HEAD\n PRINT BUDGET\n");
    writeFile(dir.file("m.oc"), oc);
    status = runKeldran(dir.path().string(), "m.nam", "", &console);
    listing = readFile(dir.file("m.lst"));
    const std::string linkPath = linkName.front() == '/' ? linkName : dir.file(linkName);
    if (std::filesystem::exists(linkPath) && linkName.front() != '/')
      link = readLinkFile(readBytes(linkPath));
    for (const SavedArray& a : savedArrays(dir.file("m.hds"))) {
      auto& h = heads[{a.period, a.step}];
      h.insert(h.end(), a.values.begin(), a.values.end());
    }
  }
};

// Three layers over 4 rows and 5 columns, transient over two periods: a convertible water
// table aquifer (type 3) over a confined layer that may drain below its top (type 2) over
// a confined one (type 0); a lake of fixed head in the top layer and a fixed-head outlet
// down the east side of the bottom layer; wells (one in an inactive cell, one in a fixed-head
// cell, fewer in period 2), drains, recharge to the highest active cell, evapotranspiration,
// boundary inflow from the west in the bottom layer, and rivers or streams.
LinkDeck valleyDeck(bool streams) {
  LinkDeck d;
  d.rows = 4;
  d.cols = 5;
  d.layers = {{3, 20.0, -5.0, 5.0, 1e-4, 0.15, 0.002},
              {2, 300.0, 0, 1.0, 1e-4, 0.05, 0.001},
              {0, 500.0, 0, 0, 2e-4, 0, 0}};
  d.periods = {"      10.0         3       1.2", "      20.0         2       1.0"};
  d.ibound.assign(60, 1);
  d.start.assign(60, 5.5);
  auto at = [&](int k, int i, int j) {
    return static_cast<std::size_t>(((k - 1) * 4 + (i - 1)) * 5 + (j - 1));
  };
  d.ibound[at(1, 1, 1)] = 0;
  d.ibound[at(3, 4, 1)] = 0;
  d.ibound[at(1, 4, 1)] = -1;
  d.start[at(1, 4, 1)] = 8.0;
  for (int i = 1; i <= 4; ++i) {
    d.ibound[at(3, i, 5)] = -1;
    d.start[at(3, i, 5)] = 3.0;
  }
  d.packages["WEL"] = f10({"4", "0"}) + "\n" + f10({"4"}) + "\n" + f10({"2", "2", "3", "-1500."}) +
                      "\n" + f10({"3", "3", "2", "-1000."}) + "\n" + f10({"1", "1", "1", "-500."}) +
                      "\n" + f10({"3", "1", "5", "-200."}) + "\n" + f10({"1"}) + "\n" +
                      f10({"2", "2", "3", "-800."}) + "\n";
  d.packages["DRN"] = f10({"2", "0"}) + "\n" + f10({"2"}) + "\n" +
                      f10({"1", "2", "4", "3.5", "200."}) + "\n" +
                      f10({"1", "3", "4", "3.0", "200."}) + "\n" + f10({"-1"}) + "\n";
  d.packages["GHB"] = f10({"3", "0"}) + "\n" + f10({"3"}) + "\n" +
                      f10({"3", "1", "1", "7.", "100."}) + "\n" +
                      f10({"3", "2", "1", "7.", "100."}) + "\n" +
                      f10({"3", "3", "1", "7.", "100."}) + "\n" + f10({"-1"}) + "\n";
  d.packages["RCH"] =
      f10({"3", "0"}) + "\n" + f10({"0"}) + "\n" + constant(0.0008) + f10({"-1"}) + "\n";
  d.packages["EVT"] = f10({"1", "0"}) + "\n" + f10({"0", "0", "0", "0"}) + "\n" + constant(6.0) +
                      constant(0.0005) + constant(2.0) + f10({"-1", "-1", "-1", "-1"}) + "\n";
  if (!streams) {
    // The third reach's bed lies above the water table.
    d.packages["RIV"] = f10({"3", "0"}) + "\n" + f10({"3"}) + "\n" +
                        f10({"1", "1", "3", "6.0", "300.", "4.0"}) + "\n" +
                        f10({"1", "2", "2", "6.0", "300.", "4.0"}) + "\n" +
                        f10({"1", "3", "5", "11.0", "50.", "10.0"}) + "\n" + f10({"-1"}) + "\n";
    return d;
  }
  // A stem of three reaches, a diversion of 40 from it, and a segment that starts from the
  // stem's outflow; a headwater over a deep water table that runs dry.
  auto reachLine = [](int l, int r, int c, int s, int n, double q, double stage, double cond,
                      double bot, double top) {
    char line[128];
    std::snprintf(line, sizeof line, "%5d%5d%5d%5d%5d%15g%10g%10g%10g%10g\n", l, r, c, s, n, q,
                  stage, cond, bot, top);
    return std::string(line);
  };
  d.packages["STR"] = f10({"8", "4", "1", "1", "0", "1.0", "0", "0"}) + "\n" +
                      f10({"7", "0", "0"}) + "\n" +
                      reachLine(1, 1, 2, 1, 1, 300, 6.0, 200, 4.0, 4.5) +
                      reachLine(1, 1, 3, 1, 2, 0, 5.8, 200, 3.8, 4.3) +
                      reachLine(1, 2, 3, 1, 3, 0, 5.6, 200, 3.6, 4.1) +
                      reachLine(1, 3, 3, 2, 1, 40, 5.5, 100, 3.5, 4.0) +
                      reachLine(1, 3, 4, 3, 1, -1, 5.4, 200, 3.4, 3.9) +
                      reachLine(1, 4, 4, 3, 2, 0, 5.2, 200, 3.2, 3.7) +
                      reachLine(1, 2, 5, 4, 1, 5, 6.0, 100, 5.6, 5.8) +
                      "    0\n    0\n    1\n    0\n" + f10({"0"}) + "\n" + f10({"1"}) + "\n" +
                      f10({"0"}) + "\n" + f10({"0"}) + "\n" + f10({"-1", "0", "0"}) + "\n";
  return d;
}

std::size_t cellOf(const LinkTerm& t, int layer, int row, int column) {
  return static_cast<std::size_t>(((layer - 1) * t.rows + (row - 1)) * t.columns + (column - 1));
}

// The water balance of every cell from the link file alone: the flows across its six faces,
// storage and the boundary terms sum to 0 at every variable-head cell within the closure of
// the solver plus the rounding of the terms to 32 bits; at a constant-head cell the "CNH"
// entry is the net flow out across its faces. Returns the largest residual found.
double checkCellBalance(const LinkFileContents& f, int period, int step, double closure) {
  const LinkTerm* thk = f.term(period, step, "THKSAT");
  if (thk == nullptr) {
    ADD_FAILURE() << "no THKSAT in period " << period << " step " << step;
    return 0;
  }
  const int nl = thk->layers, nr = thk->rows, nc = thk->columns;
  const auto n = static_cast<std::size_t>(nl * nr * nc);
  std::vector<double> net(n, 0.0), magnitude(n, 0.0);
  std::vector<int> terms(n, 0);
  auto add = [&](std::size_t c, double q) {
    net[c] += q;
    magnitude[c] = std::max(magnitude[c], std::fabs(q));
    ++terms[c];
  };
  const char* faces[] = {"QXX", "QYY", "QZZ"};
  const std::size_t strides[] = {1, static_cast<std::size_t>(nc),
                                 static_cast<std::size_t>(nr * nc)};
  for (int d = 0; d < 3; ++d) {
    const LinkTerm* q = f.term(period, step, faces[d]);
    if (q == nullptr)
      continue;
    for (int k = 1; k <= nl; ++k)
      for (int i = 1; i <= nr; ++i)
        for (int j = 1; j <= nc; ++j) {
          const bool last = (d == 0 && j == nc) || (d == 1 && i == nr) || (d == 2 && k == nl);
          if (last)
            continue;
          const std::size_t c = cellOf(*thk, k, i, j);
          const double flow = static_cast<double>(q->cells[c]);
          add(c, -flow);             // leaves the cell across its far face
          add(c + strides[d], flow); // enters its neighbour
        }
  }
  if (const LinkTerm* sto = f.term(period, step, "STO"))
    for (std::size_t c = 0; c < n; ++c)
      add(c, static_cast<double>(sto->cells[c]));
  for (const char* label : {"WEL", "DRN", "RIV", "GHB"})
    if (const LinkTerm* t = f.term(period, step, label))
      for (const LinkEntry& e : t->entries)
        add(cellOf(*thk, e.layer, e.row, e.column), static_cast<double>(e.flow));
  for (const char* label : {"RCH", "EVT"})
    if (const LinkTerm* t = f.term(period, step, label))
      for (int ij = 0; ij < nr * nc; ++ij) {
        const int layer = t->layerRecord.at(static_cast<std::size_t>(ij));
        if (layer > 0)
          add(static_cast<std::size_t>((layer - 1) * nr * nc + ij),
              static_cast<double>(t->rates[static_cast<std::size_t>(ij)]));
      }
  std::vector<bool> fixed(n, false);
  if (const LinkTerm* cnh = f.term(period, step, "CNH"))
    for (const LinkEntry& e : cnh->entries) {
      const std::size_t c = cellOf(*thk, e.layer, e.row, e.column);
      fixed[c] = true;
      add(c, static_cast<double>(e.flow));
    }
  double worst = 0;
  for (std::size_t c = 0; c < n; ++c) {
    if (thk->cells[c] == 1.0e30f)
      continue; // inactive
    // Each term is rounded to 32 bits by at most half a unit in its last place.
    const double rounding = terms[c] * std::ldexp(magnitude[c], -23);
    const double allowed = (fixed[c] ? 0.0 : closure) + rounding;
    worst = std::max(worst, std::fabs(net[c]));
    EXPECT_LE(std::fabs(net[c]), allowed) << "period " << period << " step " << step << " cell "
                                          << c + 1 << (fixed[c] ? " (fixed head)" : "") << ": net "
                                          << net[c] << " of terms up to " << magnitude[c];
  }
  return worst;
}

// The run's steps, in order.
const std::pair<int, int> kValleySteps[] = {{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}};

TEST(LinkFile, EveryCellBalancesFromTheFileAlone) {
  for (const bool streams : {false, true}) {
    SCOPED_TRACE(streams ? "streams" : "rivers");
    const LinkDeck d = valleyDeck(streams);
    LinkRun run(d);
    ASSERT_EQ(run.status, 0) << run.console;
    ASSERT_TRUE(run.link.complete);
    double worst = 0;
    for (const auto& [period, step] : kValleySteps)
      worst = std::max(worst, checkCellBalance(run.link, period, step, d.residClose));
    // A sign or a term lost would leave residuals of the size of the flows.
    EXPECT_GT(worst, 0.0);
  }
}

TEST(LinkFile, HeaderAndTermsOfEveryStepInOrder) {
  for (const bool streams : {false, true}) {
    SCOPED_TRACE(streams ? "streams" : "rivers");
    LinkRun run(valleyDeck(streams));
    ASSERT_EQ(run.status, 0) << run.console;
    const LinkHeader& h = run.link.header;
    EXPECT_EQ(h.version, "MT3D3.00.99");
    EXPECT_EQ(h.wel, 12);
    EXPECT_EQ(h.drn, 13);
    EXPECT_EQ(h.rch, 17);
    EXPECT_EQ(h.evt, 15);
    EXPECT_EQ(h.riv, streams ? 18 : 14); // the stream unit stands in for the river's
    EXPECT_EQ(h.ghb, 16);
    EXPECT_EQ(h.anyConstantHead, 1);
    EXPECT_EQ(h.steadyState, 0);
    EXPECT_EQ(h.numPeriods, 2);
    const std::vector<std::string> order = {"THKSAT", "QXX", "QYY", "QZZ", "STO", "CNH",
                                            "WEL",    "DRN", "RCH", "EVT", "RIV", "GHB"};
    std::size_t terms = 0;
    for (const auto& [period, step] : kValleySteps) {
      SCOPED_TRACE(testing::cat("period ", std::to_string(period), " step ", std::to_string(step)));
      EXPECT_EQ(run.link.labels(period, step), order);
      for (const LinkTerm* t : run.link.step(period, step))
        EXPECT_TRUE(t->columns == 5 && t->rows == 4 && t->layers == 3) << t->label;
      terms += run.link.step(period, step).size();
    }
    EXPECT_EQ(terms, run.link.terms.size()); // nothing else in the file
    EXPECT_EQ(linesStartingWith(run.listing, " SATURATED THICKNESS AND FLOW TERMS SAVED ON UNIT 33 "
                                             "FOR MT3D BY LINKMT3D PACKAGE 5.0")
                  .size(),
              5u);
  }
}

TEST(LinkFile, ValuesOfTheEdgeCases) {
  LinkRun run(valleyDeck(false));
  ASSERT_EQ(run.status, 0) << run.console;
  const LinkFileContents& f = run.link;

  // THKSAT: type 3 from the head to the bottom -5, at most its thickness 10; -111 in the
  // layers of types 2 and 0; 1.0E30 where inactive.
  const LinkTerm* thk = f.term(1, 1, "THKSAT");
  const std::vector<float>& h = run.heads.at({1, 1});
  bool sawFull = false, sawPartial = false;
  for (std::size_t c = 0; c < 20; ++c) {
    if (c == 0) {
      EXPECT_EQ(thk->cells[c], 1.0e30f);
      continue;
    }
    const double expected = std::min(static_cast<double>(h[c]) + 5.0, 10.0);
    EXPECT_NEAR(thk->cells[c], expected, 1e-4) << "cell " << c + 1;
    (expected == 10.0 ? sawFull : sawPartial) = true;
  }
  EXPECT_TRUE(sawFull && sawPartial);
  for (std::size_t c = 20; c < 60; ++c)
    EXPECT_EQ(thk->cells[c], c == 55 ? 1.0e30f : -111.0f) << "cell " << c + 1;

  // CNH lists every fixed-head cell in layer, row, column order.
  const LinkTerm* cnh = f.term(1, 1, "CNH");
  ASSERT_EQ(cnh->count, 5);
  const int fixedCells[5][3] = {{1, 4, 1}, {3, 1, 5}, {3, 2, 5}, {3, 3, 5}, {3, 4, 5}};
  for (int e = 0; e < 5; ++e)
    EXPECT_TRUE(cnh->entries[e].layer == fixedCells[e][0] &&
                cnh->entries[e].row == fixedCells[e][1] &&
                cnh->entries[e].column == fixedCells[e][2])
        << "entry " << e + 1;

  // Wells: the one in an inactive cell and the one in a fixed-head cell are listed with
  // flow 0; period 2 has the shorter list.
  const LinkTerm* wel = f.term(1, 3, "WEL");
  ASSERT_EQ(wel->count, 4);
  const float wellFlows[] = {-1500, -1000, 0, 0};
  for (int e = 0; e < 4; ++e)
    EXPECT_EQ(wel->entries[e].flow, wellFlows[e]) << "well " << e + 1;
  const LinkTerm* later = f.term(2, 1, "WEL");
  ASSERT_EQ(later->count, 1);
  EXPECT_EQ(later->entries[0].flow, -800.0f);
  EXPECT_EQ(later->entries[0].layer * 100 + later->entries[0].row * 10 + later->entries[0].column,
            223);

  // A river over a water table below its bed loses cond x (stage - bottom) = 50 x 1.
  const LinkTerm* riv = f.term(2, 2, "RIV");
  ASSERT_EQ(riv->count, 3);
  EXPECT_FLOAT_EQ(riv->entries[2].flow, 50.0f);
  for (int e = 0; e < 2; ++e) {
    const double head = static_cast<double>(
        run.heads.at({2, 2})[cellOf(*thk, 1, riv->entries[e].row, riv->entries[e].column)]);
    EXPECT_NEAR(riv->entries[e].flow, 300.0 * (6.0 - head), 0.05) << "reach " << e + 1;
  }

  // Recharge to the highest cell that is not inactive: layer 2 under the inactive corner,
  // nothing under the lake of fixed head; 0.0008 x 100 x 100 elsewhere.
  const LinkTerm* rch = f.term(1, 1, "RCH");
  for (std::size_t ij = 0; ij < 20; ++ij) {
    const int expected = ij == 0 ? 2 : ij == 15 ? 0 : 1;
    EXPECT_EQ(rch->layerRecord[ij], expected) << "column " << ij + 1;
    EXPECT_FLOAT_EQ(rch->rates[ij], expected == 0 ? 0.0f : 8.0f) << "column " << ij + 1;
  }
  // Evapotranspiration from layer 1 only; none from the inactive corner or the lake; with
  // the surface at 6 and an extinction depth of 2: -R = -5 at or above the surface, else
  // R (Z - h) / X - R = -5 (1 - (6 - h) / 2) down to the extinction depth.
  const LinkTerm* evt = f.term(1, 1, "EVT");
  for (std::size_t ij = 0; ij < 20; ++ij) {
    EXPECT_EQ(evt->layerRecord[ij], 1);
    const double depth = 6.0 - static_cast<double>(h[ij]);
    const double expected = ij == 0 || ij == 15 ? 0.0
                            : depth <= 0.0      ? -5.0
                            : depth >= 2.0      ? 0.0
                                                : -5.0 * (1.0 - depth / 2.0);
    EXPECT_NEAR(evt->rates[ij], expected, 1e-4) << "column " << ij + 1;
  }
}

// A grid one cell wide in a direction has no faces across it; a steady run stores nothing;
// with no fixed-head cell CNH is a count of 0 and nothing else.
TEST(LinkFile, GridShapesSteadyRunsAndNoFixedHeads) {
  const struct {
    int layers, rows, cols;
    bool steady;
    std::vector<std::string> labels;
  } cases[] = {
      {2, 3, 1, true, {"THKSAT", "QYY", "QZZ", "CNH", "GHB"}},
      {2, 1, 3, true, {"THKSAT", "QXX", "QZZ", "CNH", "GHB"}},
      {1, 2, 3, false, {"THKSAT", "QXX", "QYY", "STO", "CNH", "GHB"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::cat(std::to_string(c.layers), " x ", std::to_string(c.rows), " x ",
                              std::to_string(c.cols)));
    LinkDeck d;
    d.rows = c.rows;
    d.cols = c.cols;
    d.steady = c.steady;
    d.layers.assign(static_cast<std::size_t>(c.layers), {0, 100.0, 0, 0, 1e-4, 0, 0.01});
    d.ibound.assign(static_cast<std::size_t>(d.cells()), 1);
    d.start.assign(static_cast<std::size_t>(d.cells()), 10.0);
    // Inflow at the first cell, outflow at the last, through general heads.
    const std::string last =
        std::to_string(c.layers) + "," + std::to_string(c.rows) + "," + std::to_string(c.cols);
    d.packages["GHB"] = f10({"2", "0"}) + "\n" + f10({"2"}) + "\n" +
                        f10({"1", "1", "1", "12.", "50."}) + "\n" +
                        f10({std::to_string(c.layers), std::to_string(c.rows),
                             std::to_string(c.cols), "8.", "50."}) +
                        "\n";
    LinkRun run(d);
    ASSERT_EQ(run.status, 0) << run.console;
    EXPECT_EQ(run.link.labels(1, 1), c.labels);
    EXPECT_EQ(run.link.header.anyConstantHead, 0);
    EXPECT_EQ(run.link.header.steadyState, c.steady ? 1 : 0);
    const LinkTerm* cnh = run.link.term(1, 1, "CNH");
    ASSERT_NE(cnh, nullptr);
    EXPECT_TRUE(cnh->counted && cnh->count == 0 && cnh->entries.empty());
    for (const float t : run.link.term(1, 1, "THKSAT")->cells)
      EXPECT_EQ(t, -111.0f); // type 0 everywhere
    // What enters through one boundary leaves through the other, face by face.
    const LinkTerm* ghb = run.link.term(1, 1, "GHB");
    EXPECT_NEAR(ghb->entries[0].flow, -ghb->entries[1].flow, 1e-3) << last;
    checkCellBalance(run.link, 1, 1, d.residClose);
  }
}

// With recharge and evapotranspiration option 2 the layer records are IRCH and IEVT as read,
// and a column whose named cell is inactive or has a fixed head gets rate 0.
TEST(LinkFile, RechargeAndEtToNamedLayers) {
  LinkDeck d;
  d.cols = 4;
  d.steady = true;
  d.layers.assign(2, {0, 100.0, 0, 0, 0, 0, 0.01});
  d.ibound = {1, 0, 1, 1, 1, 1, -1, 1};
  d.start.assign(8, 10.0);
  d.packages["GHB"] =
      f10({"1", "0"}) + "\n" + f10({"1"}) + "\n" + f10({"1", "1", "1", "12.", "50."}) + "\n";
  // 0.001 over a 100 m cell is 10.
  d.packages["RCH"] = f10({"2", "0"}) + "\n" + f10({"0", "0"}) + "\n" + constant(0.001) +
                      "INTERNAL 1 (FREE) -1\n1 1 2 2\n";
  // Surface 20, extinction depth 15, a rate of 2 per cell.
  d.packages["EVT"] = f10({"2", "0"}) + "\n" + f10({"0", "0", "0", "0"}) + "\n" + constant(20.0) +
                      constant(0.0002) + constant(15.0) + "INTERNAL 1 (FREE) -1\n2 1 1 2\n";
  LinkRun run(d);
  ASSERT_EQ(run.status, 0) << run.console;
  const LinkTerm* rch = run.link.term(1, 1, "RCH");
  ASSERT_NE(rch, nullptr);
  EXPECT_EQ(rch->layerRecord, (std::vector<std::int32_t>{1, 1, 2, 2}));
  EXPECT_EQ(rch->rates, (std::vector<float>{10, 0, 0, 10}));
  const LinkTerm* evt = run.link.term(1, 1, "EVT");
  ASSERT_NE(evt, nullptr);
  EXPECT_EQ(evt->layerRecord, (std::vector<std::int32_t>{2, 1, 1, 2}));
  const std::vector<float>& h = run.heads.at({1, 1});
  const std::size_t evtCell[] = {4, 1, 2, 7};
  for (std::size_t ij = 0; ij < 4; ++ij) {
    const double expected =
        ij == 1 ? 0.0 : 2.0 * (20.0 - static_cast<double>(h[evtCell[ij]])) / 15.0 - 2.0;
    EXPECT_NEAR(evt->rates[ij], expected, 1e-5) << "column " << ij + 1;
  }
  checkCellBalance(run.link, 1, 1, d.residClose);
}

// The link records of a step are written before the convergence check, so the step that
// fails is in the file.
TEST(LinkFile, AStepThatDoesNotConvergeIsStillWritten) {
  LinkDeck d = valleyDeck(false);
  d.outerIterations = 2;
  d.headClose = 1e-12;
  d.residClose = 1e-12;
  LinkRun run(d);
  EXPECT_EQ(run.status, 2);
  ASSERT_TRUE(run.link.complete);
  EXPECT_EQ(run.link.labels(1, 1).size(), 12u);
  EXPECT_TRUE(run.link.step(1, 2).empty());
}

// Both packages would write the one river term: the message on the console, the river
// records already in the file, and an error stop instead of a normal end.
TEST(LinkFile, RiversAndStreamsTogetherStop) {
  LinkDeck d = valleyDeck(true);
  d.packages["RIV"] = valleyDeck(false).packages["RIV"];
  LinkRun run(d);
  EXPECT_EQ(run.status, 1);
  expectLinesInOrder(
      run.console,
      {"", " STOP.  RIV1 AND STR1 PACKAGES CANNOT BE USED CONCURRENTLY IN MT3D SIMULATION"});
  const std::vector<std::string> written = run.link.labels(1, 1);
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.back(), "RIV");
  EXPECT_EQ(run.link.term(1, 1, "RIV")->count, 3); // the river list, not the stream reaches
}

// A link file that cannot take the records (a full device) ends the run with an error that
// names the file, never with a normal end and a short file.
TEST(LinkFile, AWriteErrorStopsTheRun) {
  if (!std::filesystem::exists("/dev/full"))
    GTEST_SKIP() << "no /dev/full on this system";
  LinkRun run(valleyDeck(false), "/dev/full");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.console.find("ERROR WRITING FILE \"/dev/full\" (UNIT 33)"), std::string::npos)
      << run.console;
}

} // namespace
} // namespace keldran::testing
