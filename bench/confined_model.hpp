// The steady heterogeneous confined aquifer of the solver benchmarks, as the confined-deck
// generator writes it: square 100 m cells, layers of log-normal transmissivity
// (ln T ~ N(ln 100, 1)), a vertical leakance of 1e-3 between layers, fixed heads of 100 m on
// the first column and 0 m on the last, starting heads of 50 m; the cell equations are
// built directly, as the block-centred flow package would build them.
#pragma once

#include "tests/solver/equations.hpp"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace keldran::bench {

inline keldran::testing::Equations confinedModel(std::int32_t nl, std::int32_t nr,
                                                 std::int32_t nc) {
  keldran::testing::Equations m = keldran::testing::blankEquations(nl, nr, nc, 50.0);
  const auto n = static_cast<std::size_t>(m.cells());
  std::mt19937 rng(20261222u);
  std::normal_distribution<double> lnT(std::log(100.0), 1.0);
  std::vector<float> T(n);
  for (auto& t : T)
    t = static_cast<float>(std::exp(lnT(rng)));
  const std::int64_t ls = static_cast<std::int64_t>(nr) * nc;
  const float area = 100.0f * 100.0f;
  for (std::int32_t k = 0; k < nl; ++k)
    for (std::int32_t i = 0; i < nr; ++i)
      for (std::int32_t j = 0; j < nc; ++j) {
        const std::size_t c =
            static_cast<std::size_t>(k * ls + static_cast<std::int64_t>(i) * nc + j);
        if (j == 0 || j == nc - 1) {
          m.ibound[c] = -1;
          m.head[c] = j == 0 ? 100.0 : 0.0;
        }
        // Square cells: the harmonic mean of the two transmissivities.
        if (j < nc - 1)
          m.cr[c] = 2.0f * T[c] * T[c + 1] / (T[c] + T[c + 1]);
        if (i < nr - 1)
          m.cc[c] = 2.0f * T[c] * T[c + static_cast<std::size_t>(nc)] /
                    (T[c] + T[c + static_cast<std::size_t>(nc)]);
        if (k < nl - 1)
          m.cv[c] = 1.0e-3f * area;
      }
  return m;
}

} // namespace keldran::bench
