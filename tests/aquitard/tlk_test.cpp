// Transient leakage through a confining bed: against the classical solution for a bed
// between two aquifers, through a restart that splits a run in two, and at the edges of
// its input.
#include "aquitard/tlk.hpp"

#include "tests/aquitard/aquitard_deck.hpp"
#include "tests/support/model_rig.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <numbers>

namespace keldran::testing {
namespace {

// The bed: K' = 1e-3 m/d, b' = 10 m, S's = 1e-4 /m under cells of 100 m x 100 m, so its
// conductance K' A / b' is 1 m2/d and its time factor K' / (S's b'^2) is 0.1 /d.
constexpr double kBedConductance = 1.0;
constexpr double kTimeFactor = 0.1;
constexpr double kHeadStep = 10.0;
// The lower aquifer's first step lasts 0.1 d (dimensionless 0.01); the second period's 20
// steps, each 1.25 times the last, reach 30 d (dimensionless 3).
constexpr double kFirstStep = 0.1;

// The time integral of the classical flux after a unit step of head on one face of the
// bed, per unit of K'/b': t + (2 / (pi^2 c)) sum (+-1)^n (1 - exp(-n^2 pi^2 c t)) / n^2, at
// the face whose head changed (sign +1) or at the far face (sign -1).
double stepFluxIntegral(double t, double sign) {
  const double pi2 = std::numbers::pi * std::numbers::pi;
  double sum = 0.0;
  double s = 1.0;
  for (int n = 1; n <= 20000; ++n) {
    s *= sign;
    sum += s * -std::expm1(-n * n * pi2 * kTimeFactor * t) / (n * n);
  }
  return t + 2.0 / (pi2 * kTimeFactor) * sum;
}

// What the package's terms stand for: the heads of a time step vary linearly across it, so
// the head step becomes a ramp over the first time step, and the terms are rates at the end
// of each step. The flux at time t (>= the ramp's end) per unit of K' dh / b' is the mean of
// the step response over the last ramp length: (I(t) - I(t - t1)) / t1.
double rampFlux(double t, double sign) {
  return (stepFluxIntegral(t, sign) - stepFluxIntegral(t - kFirstStep, sign)) / kFirstStep;
}

// Layer 1: a fixed head of 10 over the bed (column 1), column 2 inactive. Layer 2: the
// aquifer under the bed starts at 10 and is tied by a transmissivity of 1e7 to a fixed head
// of 0 in column 2, so within the first step its head falls to 0 and stays there.
RowDeck bedDeck(int m1Terms) {
  RowDeck deck;
  deck.layers = 2;
  deck.columns = 2;
  deck.delr = deck.delc = 100.0;
  deck.ibound = {{-1, 0}, {1, -1}};
  deck.start = {{kHeadStep, 0.0}, {kHeadStep, 0.0}};
  deck.storage = {1e-4, 1e-4};
  deck.transmissivity = {1.0, 1e7};
  deck.leakance = {1e-4};
  deck.periods = {period(kFirstStep, 1, 1.0), period(29.9, 20, 1.25)};
  deck.stepsPerPeriod = {1, 20};
  deck.nameLines = {"TLK 14 m.tlk", "DATA(BINARY) 40 m.cbc"};
  deck.files["m.tlk"] = f10({"1", "40", std::to_string(m1Terms), "0", "0"}) + "\n 1\n" +
                        constant(1e-3) + constant(10.0) + constant(1e-4);
  return deck;
}

// The worst disagreements of one run within a band of dimensionless time: the changed face
// relative to its own flux; the far face relative to the steady leakage (its flux starts
// from nothing); the storage term relative to the larger of its own value and the steady
// leakage.
struct Agreement {
  double changedFace = 0, farFace = 0, storage = 0;
};
// Bands of dimensionless time K' t / (S's b'^2): below 0.1, 0.1 to 1, and from 1 on, where
// the slowest exponential of the bed has fallen to exp(-pi^2) = 5e-5.
int bandOf(double dimensionlessTime) {
  return dimensionlessTime < 0.1 ? 0 : dimensionlessTime < 1.0 ? 1 : 2;
}

// Every rate a term of that label printed, in budget order: in, out, in, out, ...
std::vector<double> printedRates(const std::string& listing, const std::string& label) {
  std::vector<double> rates;
  BudgetLine line;
  for (const std::string& text : splitLines(listing))
    if (parseBudgetLine(text, line) && line.label == label)
      rates.push_back(line.rate);
  return rates;
}

TEST(TlkClassicalBed, TermsFollowTheRampResponseOfTheBed) {
  // Limits per M1 term count and band: about 1.5 times the disagreement measured, which the
  // fit of the series sets. The package reproduces its own kernel, a sum of exponentials
  // a_k beta_k exp(-beta_k t') with the right area (sum a_k = 1/3), exactly for heads that
  // ramp across each step; the classical kernel 2 sum exp(-n^2 pi^2 t') differs from it most
  // at early times, where more terms help most. Measured with 2, 3, 4, 5 terms, changed face:
  // 21, 16, 7.4, 3.5 % below t' = 0.1 and 8.1, 7.3, 4.4, 2.3 % from 0.1 to 1. The far face
  // has the two-term M2 series whatever the M1 count: 2.3 % and 1.2 % of the steady leakage.
  // The storage term, their difference, follows the changed face early and both later.
  // From t' = 1 on only 32-bit rounding is left.
  const struct {
    int terms;
    Agreement bands[3];
  } cases[] = {
      {2, {{0.30, 0.035, 0.30}, {0.12, 0.02, 0.12}, {1e-4, 1e-4, 1e-4}}},
      {3, {{0.24, 0.035, 0.24}, {0.11, 0.02, 0.11}, {1e-4, 1e-4, 1e-4}}},
      {4, {{0.11, 0.035, 0.11}, {0.066, 0.02, 0.066}, {1e-4, 1e-4, 1e-4}}},
      {5, {{0.052, 0.035, 0.055}, {0.035, 0.02, 0.05}, {1e-4, 1e-4, 1e-4}}},
  };
  double previousEarly = 1.0, previousMiddle = 1.0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.terms) + " terms");
    TempDir dir;
    RowDeck deck = bedDeck(c.terms);
    deck.run(dir);
    ASSERT_EQ(deck.status, 0) << deck.console;

    const auto cbc = recordsOf(dir, "m.cbc");
    const auto storage = arraysLabelled(cbc, "    C.B. STORAGE", 8);
    const auto top = arraysLabelled(cbc, "     FLOW IN TOP", 8);
    const auto base = arraysLabelled(cbc, "    FLOW IN BASE", 8);
    const auto heads = recordsOf(dir, "m.hds");
    const std::vector<double> printedStorage = printedRates(deck.listing, "    C.B. STORAGE");
    const std::vector<double> printedLeakage = printedRates(deck.listing, "    C.H. LEAKAGE");
    ASSERT_EQ(storage.size(), 21u);
    ASSERT_EQ(top.size(), 21u);
    ASSERT_EQ(base.size(), 21u);
    ASSERT_EQ(heads.size(), 4 * 21u); // header and array, two layers
    ASSERT_EQ(printedStorage.size(), 2 * 21u);
    ASSERT_EQ(printedLeakage.size(), 2 * 21u);

    const double steady = kBedConductance * kHeadStep;
    Agreement found[3];
    for (std::size_t n = 0; n < 21; ++n) {
      SCOPED_TRACE("step " + std::to_string(n + 1));
      const double t = static_cast<double>(floatAt(heads[4 * n], 12));
      const double changed = steady * rampFlux(t, 1.0);
      const double far = steady * rampFlux(t, -1.0);
      // Both flow records sit under layer 1: into the bed from above, into it from below.
      const double intoLower = -static_cast<double>(base[n][0]);
      const double intoUpper = -static_cast<double>(top[n][0]);
      const double released = static_cast<double>(storage[n][0]);
      Agreement& a = found[bandOf(kTimeFactor * t)];
      a.changedFace = std::max(a.changedFace, std::fabs(intoLower - changed) / changed);
      a.farFace = std::max(a.farFace, std::fabs(-intoUpper - far) / steady);
      a.storage = std::max(a.storage, std::fabs(released - (changed - far)) /
                                          std::max(std::fabs(changed - far), steady));

      // The budget prints the same: the bed's release as storage (in when positive), and
      // what the fixed head above takes from it as constant-head leakage (in when it gives).
      const auto printedNear = [](double printed, double value) {
        return std::fabs(printed - value) <= 1e-4 + 1e-4 * std::fabs(value);
      };
      EXPECT_PRED2(printedNear, printedStorage[2 * n] - printedStorage[2 * n + 1], released);
      EXPECT_PRED2(printedNear, printedLeakage[2 * n] - printedLeakage[2 * n + 1], -intoUpper);
      EXPECT_NEAR(released, intoUpper + intoLower, 1e-5 * steady);
    }
    for (int b = 0; b < 3; ++b) {
      SCOPED_TRACE("band " + std::to_string(b));
      EXPECT_LE(found[b].changedFace, c.bands[b].changedFace);
      EXPECT_LE(found[b].farFace, c.bands[b].farFace);
      EXPECT_LE(found[b].storage, c.bands[b].storage);
    }
    // More terms fit the changed face better.
    EXPECT_LT(found[0].changedFace, previousEarly);
    EXPECT_LT(found[1].changedFace, previousMiddle);
    previousEarly = found[0].changedFace;
    previousMiddle = found[1].changedFace;
  }
}

} // namespace
} // namespace keldran::testing
