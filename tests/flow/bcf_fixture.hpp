// A block-centred flow package on a model without the basic package's input: the tests set
// its arrays by hand after it is allocated.
#pragma once

#include "flow/bcf.hpp"
#include "flow/bcf_views.hpp"
#include "tests/support/model_rig.hpp"

#include <cstdint>
#include <string>

namespace keldran::testing {

constexpr int kBcfUnit = 11;

// Sets the grid, gives the package `deck` as its input, allocates it and then X with the
// basic arrays in their plain state.
inline void setUpBcf(ModelRig& f, BcfPackage& bcf, std::int32_t nl, std::int32_t nr,
                     std::int32_t nc, const std::string& deck) {
  f.grid(nl, nr, nc);
  f.input(Slot::BCF, deck, false, kBcfUnit);
  f.allocatePackage(Slot::BCF, [&] { return bcfAllocate(bcf, f.flow, f.model, f.X, f.units); });
  f.allocate();
}

// One convertible cell (type 2, top 10) of storage capacities 1 (confined) and 100 (drained)
// in a time step of 1, whose head falls from 12 to 8, across its top.
inline void convertibleStorageCell(ModelRig& f, BcfPackage& bcf) {
  setUpBcf(f, bcf, 1, 1, 1, "         0         0\n 2\n");
  BcfViews v = bcfViews(bcf, f.flow, f.model, f.X);
  v.primaryStorage[0] = 1.0f;
  v.secondaryStorage[0] = 100.0f;
  v.layerTop[0] = 10.0f;
  f.model.DELT = 1.0f;
  f.headOld()[0] = 12.0f;
  f.headNew().set(0, 8.0);
}

} // namespace keldran::testing
