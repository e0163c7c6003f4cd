// The flow-transport link file: the saturated thickness of every cell and every flow term of
// each time step, in the binary layout an outside solute-transport model reads.
#include "link/lmt.hpp"

#include "core/link_records.hpp"
#include "core/workarray.hpp"
#include "util/binary.hpp"
#include "util/format.hpp"
#include "util/stop.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace keldran {
namespace {

// The saturated thickness of a cell that is inactive, and of a cell in a layer whose
// thickness does not depend on the head (types 0 and 2).
constexpr float kInactiveThickness = 1.0e30f;
constexpr float kFixedThickness = -111.0f;

// The version text the transport model checks at the start of the file.
constexpr std::string_view kLinkVersion = "MT3D3.00.99";

// The unit of the first package key that starts with "STR", as the transport link has always
// found the stream package; 0 when the stream package is not used.
std::int32_t streamPackageUnit(const Model& model) {
  for (std::size_t slot = 0; slot < packageKeys.size(); ++slot)
    if (std::strncmp(packageKeys[slot], "STR", 3) == 0)
      return model.unitTable[slot];
  return 0;
}

// The link unit was opened as a text file by the name file; the link records are binary, so
// the same file is opened again for binary records and written from its start.
void reopenAsBinary(const Model& model, Units& units) {
  const std::int32_t unit = linkUnitOf(model);
  const std::string name = units.fileName(unit);
  units.close(unit);
  units.open(unit, name, FileForm::Unformatted, FileAccess::Sequential);
  units.rewind(unit);
}

// The header record (47 bytes): which boundary packages write terms, whether there are
// constant-head cells, whether the flow is steady and how many stress periods follow.
void writeHeader(const LinkFile& lmt, const FlowLayers& flow, const Model& model,
                 WorkArray& X, Units& units) {
  const IntView ibound = X.intView(model.locIBOUND, model.numCells);
  const bool anyFixedHead =
      std::any_of(ibound.begin(), ibound.end(), [](std::int32_t b) { return b < 0; });
  BinaryRecord header(RecordLength::Fixed);
  header.addText(kLinkVersion, kLinkVersion.size())
      .add(unitOf(model, Slot::WEL))
      .add(unitOf(model, Slot::DRN))
      .add(unitOf(model, Slot::RCH))
      .add(unitOf(model, Slot::EVT))
      .add(std::max(unitOf(model, Slot::RIV), lmt.streamUnit))
      .add(unitOf(model, Slot::GHB))
      .add(static_cast<std::int32_t>(anyFixedHead ? 1 : 0))
      .add(flow.steadyState)
      .add(model.numPeriods);
  writeBinaryRecord(units, linkUnitOf(model), header);
}

// THKSAT: the saturated thickness of the cells of convertible layers (types 1 and 3), from
// the head down to the layer bottom and, in type 3, no more than the layer's thickness.
void writeSaturatedThickness(const FlowLayers& flow, const Model& model, WorkArray& X,
                             Units& units) {
  const IntView ibound = X.intView(model.locIBOUND, model.numCells);
  const DoubleView headNew = X.doubleView(model.locHeadNew, model.numCells);
  RealView buff = X.realView(model.locBUFF, model.numCells);
  const FlowLayerViews layers = flowLayerViews(flow, model, X);
  const std::int64_t nrc = static_cast<std::int64_t>(model.numRows) * model.numCols;

  for (std::size_t n = 0; n < buff.size(); ++n)
    buff[n] = ibound[n] == 0 ? kInactiveThickness : kFixedThickness;
  for (std::int32_t k = 0; k < model.numLayers; ++k) {
    const std::int32_t type = flow.LAYCON[static_cast<std::size_t>(k)];
    if (type != 1 && type != 3)
      continue;
    const std::span<const float> bottom = slice(layers.layerBottom, nrc, bottomSlice(flow, k));
    const std::span<const float> top =
        type == 3 ? slice(layers.layerTop, nrc, topSlice(flow, k)) : std::span<const float>{};
    for (std::int64_t rc = 0; rc < nrc; ++rc) {
      const auto n = static_cast<std::size_t>(k * nrc + rc);
      if (ibound[n] == 0)
        continue;
      const auto c = static_cast<std::size_t>(rc);
      double thickness = headNew.get(n) - static_cast<double>(bottom[c]);
      if (type == 3)
        thickness = std::min(thickness, static_cast<double>(top[c] - bottom[c]));
      buff[n] = static_cast<float>(thickness);
    }
  }
  writeLinkTermHeader(units, model, "THKSAT");
  writeLinkCellArray(units, model, buff);
}

} // namespace

void linkBegin(LinkFile& lmt, const FlowLayers& flow, const Model& model, WorkArray& X,
               Units& units) {
  const std::int32_t unit = linkUnitOf(model);
  writeRecord(units, model.listUnit,
              "(/,1X,'SATURATED THICKNESS AND FLOW TERMS SAVED ON UNIT',I3,' FOR MT3D BY LINKMT3D PACKAGE 5.0')",
              unit);
  if (model.periodIndex * model.stepIndex == 1) {
    reopenAsBinary(model, units);
    lmt.streamUnit = streamPackageUnit(model);
    writeHeader(lmt, flow, model, X, units);
  }
  writeSaturatedThickness(flow, model, X, units);
}

void linkStopRiverAndStream(const Model& model, Units& units) {
  units.beginStopMessage();
  writeRecord(units, kConsoleUnit,
              "(/,1X,'STOP.  RIV1 AND STR1 PACKAGES CANNOT BE USED',' CONCURRENTLY IN MT3D SIMULATION')");
  units.writeLine(kConsoleUnit,
                  joinText({" THE NAME FILE GIVES UNITS TO RIV (", std::to_string(unitOf(model, Slot::RIV)),
                            ") AND STR (", std::to_string(unitOf(model, Slot::STR)),
                            ") WITH THE LINK FILE ", units.fileName(linkUnitOf(model))}));
  units.flush(kConsoleUnit);
  stopRun(kExitError);
}

void linkEnd(const Model& model, Units& units) {
  units.flush(linkUnitOf(model));
}

} // namespace keldran
