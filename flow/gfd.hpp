// General finite-difference flow: conductances and storage capacities given directly, for
// grids that are not rectangular blocks (radial or irregular geometries).
#pragma once

#include "core/flow_layers.hpp"
#include "core/model.hpp"

#include <cstdint>

namespace keldran {

class Units;
class WorkArray;

// Head given to a cell that has been cut off because no water can reach it.
inline constexpr float kGfdEliminatedHead = 888.88f;
// Head given to a cell of a convertible layer whose water table fell below its bottom.
inline constexpr float kGfdDryHead = 1.0e30f;

// The package's own arrays; what other packages read (the steady-state flag, the layer
// types, bottoms, tops and storage capacities, the cell-by-cell unit) it keeps in the flow
// layers.
struct GfdPackage {
  std::int32_t locCondPerThickRow = 0; // conductance per unit saturated thickness, next column
  std::int32_t locCondPerThickCol = 0; // the same toward the next row
};

// Reads the two options and the layer types (fixed columns whatever the FREE option says)
// and reserves the arrays. More than 200 layers, or type 1 below the top layer, stops the
// run with status 1; any other type code is echoed and acts as type 0.
void gfdAllocate(GfdPackage& gfd, FlowLayers& flow, Model& model, WorkArray& X, Units& units);

// Reads the cell widths (for the other packages), the conductances, storage capacities,
// bottoms and tops; zeroes every conductance that touches an inactive cell and cuts off
// cells with no conductance left (IBOUND 0, head 888.88).
void gfdReadPrepare(const GfdPackage& gfd, const FlowLayers& flow, Model& model, WorkArray& X,
                    Units& units);

// Adds the package's terms to the cell equations: conductances of convertible layers from
// the saturated thicknesses (cells that fall dry leave the model for good), storage terms and
// the correction for partly saturated cells.
void gfdFormulate(const GfdPackage& gfd, const FlowLayers& flow, const Model& model, WorkArray& X,
                  Units& units);

// Budget terms: the flow layers' own, with the general finite-difference accounting
// (core/flow_budget.hpp, FlowBudgetStyle::GeneralFiniteDifference).

// The mean saturated thickness of a face between cells of thicknesses b1 > 0 and b2 along
// rows (alongRows) or columns: 0 when b2 is 0; the arithmetic mean for similar thicknesses,
// the logarithmic one (b2 - b1) / ln(b2 / b1) when the ratio reaches 1.25 or 0.8 (along
// columns a ratio of exactly 0.8 still takes the arithmetic mean).
float gfdFaceThickness(float b1, float b2, bool alongRows);

} // namespace keldran
