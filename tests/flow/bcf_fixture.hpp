// A block-centred flow package on a model without the basic package's input: the tests set
// its arrays by hand after it is allocated.
#pragma once

#include "flow/bcf.hpp"
#include "tests/flow/flow_fixture.hpp"

#include <cstdint>
#include <string>

namespace keldran::testing {

constexpr int kBcfUnit = 11;

// Sets the grid, gives the package `deck` as its input, allocates it and then X with the
// basic arrays in their plain state.
inline void setUpBcf(FlowFixture &f, BcfPackage &bcf, std::int32_t nl, std::int32_t nr,
                        std::int32_t nc, const std::string &deck) {
  f.grid(nl, nr, nc);
  f.input(Slot::BCF, kBcfUnit, deck);
  bcfAllocate(bcf, f.model, f.X, f.units);
  f.allocate();
}

} // namespace keldran::testing
