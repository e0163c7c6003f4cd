// The package table and the order of every phase.
#include "driver/registry.hpp"

#include "core/flow_budget.hpp"
#include "util/stop.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace keldran {
namespace {

using enum PackagePhase;

constexpr PackageRow row(Slot slot, PackageRole role) {
  PackageRow r;
  r.slot = slot;
  r.role = role;
  return r;
}

// The saves of one package: the units that are > 0, with their roles.
std::vector<SaveUnit> saving(std::initializer_list<SaveUnit> units) {
  std::vector<SaveUnit> saved;
  for (const SaveUnit& s : units)
    if (s.unit > 0)
      saved.push_back(s);
  return saved;
}
std::vector<SaveUnit> cellByCell(std::int32_t unit) {
  return saving({{SaveRole::CellByCell, unit}});
}

// The entry of the current iteration in a solver's log of head changes.
std::size_t loggedIteration(const Model& model) {
  return static_cast<std::size_t>(model.iterIndex - 1);
}

// The report lines of most packages share the used-cells line and one of two limit lines.
constexpr Format kUsed10 = "(1X,I10,' ELEMENTS OF X ARRAY USED OUT OF ',I10)";
constexpr Format kLarger = "(1X,'   ***X ARRAY MUST BE DIMENSIONED LARGER***')";
constexpr Format kMadeLarger = "(1X,'   ***X ARRAY MUST BE MADE LARGER***')";

// One row per package, in slot order. A row names the procedure of every phase the package
// takes part in; the phase orders below say when each is called.
// clang-format off
constexpr PackageRow kPackageTable[] = {
    row(Slot::BCF, PackageRole::Flow)
        .on(Allocate, [](PhaseArgs& a) { bcfAllocate(a.p.bcf, a.p.flow, a.model, a.X, a.units); })
        .on(ReadPrepare, [](PhaseArgs& a) {
          bcfReadPrepare(a.p.bcf, a.p.flow, a.model, a.X, a.units);
        })
        .on(Advance, [](PhaseArgs& a) { bcfAdvance(a.p.bcf, a.p.flow, a.model, a.X); })
        .on(Formulate, [](PhaseArgs& a) {
          bcfFormulate(a.p.bcf, a.p.flow, a.model, a.X, a.units, a.model.iterIndex);
        })
        // storage, constant head and the three face flows, from the flow layers
        .on(Budget, [](PhaseArgs& a) { flowBudget(a.p.flow, a.model, a.X, a.units); })
        // QXX QYY QZZ STO CNH
        .on(Link, [](PhaseArgs& a) { flowLink(a.p.flow, a.model, a.X, a.units); })
        .saves([](const Packages& p, const Model&) { return cellByCell(p.flow.cbcUnit); })
        .reservationLines({"(1X,I10,' ELEMENTS IN X ARRAY ARE USED BY BCF')", kUsed10, kLarger},
                          ReportedLimit::PoolLimit),
    row(Slot::WEL, PackageRole::Boundary)
        .on(Allocate, [](PhaseArgs& a) { welAllocate(a.p.wel, a.model, a.X, a.units); })
        .on(StressPeriod, [](PhaseArgs& a) { welStressPeriod(a.p.wel, a.model, a.X, a.units); })
        .on(Formulate, [](PhaseArgs& a) { welFormulate(a.p.wel, a.model, a.X); })
        .on(Budget, [](PhaseArgs& a) { welBudget(a.p.wel, a.model, a.X, a.units); })
        .on(Link, [](PhaseArgs& a) { welLink(a.p.wel, a.model, a.X, a.units); })
        .saves([](const Packages& p, const Model&) { return cellByCell(p.wel.list.cbcUnit); })
        .reservationLines({"(1X,I10,' ELEMENTS IN X ARRAY ARE USED BY WEL')", kUsed10, kLarger},
                          ReportedLimit::FixedLimit),
    row(Slot::DRN, PackageRole::Boundary)
        .on(Allocate, [](PhaseArgs& a) { drnAllocate(a.p.drn, a.model, a.X, a.units); })
        .on(StressPeriod, [](PhaseArgs& a) { drnStressPeriod(a.p.drn, a.model, a.X, a.units); })
        .on(Formulate, [](PhaseArgs& a) { drnFormulate(a.p.drn, a.model, a.X); })
        .on(Budget, [](PhaseArgs& a) { drnBudget(a.p.drn, a.model, a.X, a.units); })
        .on(Link, [](PhaseArgs& a) { drnLink(a.p.drn, a.model, a.X, a.units); })
        .saves([](const Packages& p, const Model&) { return cellByCell(p.drn.list.cbcUnit); })
        .reservationLines({"(1X,I10,' ELEMENTS IN X ARRAY ARE USED BY DRN')", kUsed10, kLarger},
                          ReportedLimit::FixedLimit),
    row(Slot::RIV, PackageRole::Boundary)
        .on(Allocate, [](PhaseArgs& a) { rivAllocate(a.p.riv, a.model, a.X, a.units); })
        .on(StressPeriod, [](PhaseArgs& a) { rivStressPeriod(a.p.riv, a.model, a.X, a.units); })
        .on(Formulate, [](PhaseArgs& a) { rivFormulate(a.p.riv, a.model, a.X); })
        .on(Budget, [](PhaseArgs& a) { rivBudget(a.p.riv, a.model, a.X, a.units); })
        .on(Link, [](PhaseArgs& a) { rivLink(a.p.riv, a.model, a.X, a.units); })
        .saves([](const Packages& p, const Model&) { return cellByCell(p.riv.list.cbcUnit); })
        .reservationLines({"(1X,I10,' ELEMENTS IN X ARRAY ARE USED BY RIV')", kUsed10, kLarger},
                          ReportedLimit::FixedLimit),
    row(Slot::EVT, PackageRole::Boundary)
        .on(Allocate, [](PhaseArgs& a) { evtAllocate(a.p.evt, a.model, a.X, a.units); })
        .on(StressPeriod, [](PhaseArgs& a) { evtStressPeriod(a.p.evt, a.model, a.X, a.units); })
        .on(Formulate, [](PhaseArgs& a) { evtFormulate(a.p.evt, a.model, a.X); })
        .on(Budget, [](PhaseArgs& a) { evtBudget(a.p.evt, a.model, a.X, a.units); })
        .on(Link, [](PhaseArgs& a) { evtLink(a.p.evt, a.model, a.X, a.units); })
        .saves([](const Packages& p, const Model&) { return cellByCell(p.evt.cbcUnit); })
        .reservationLines({"(1X,I10,' ELEMENTS OF X ARRAY ARE USED BY EVT')", kUsed10, kMadeLarger},
                          ReportedLimit::FixedLimit),
    row(Slot::TLK, PackageRole::Other)
        // cancels itself in steady state
        .on(Allocate, [](PhaseArgs& a) {
          return tlkAllocate(a.p.tlk, a.p.flow, a.model, a.X, a.units);
        })
        .on(ReadPrepare, [](PhaseArgs& a) { tlkReadPrepare(a.p.tlk, a.model, a.X, a.units); })
        .on(Advance, [](PhaseArgs& a) { tlkAdvance(a.p.tlk, a.p.flow, a.model, a.X); })
        // replaces the vertical conductances of its units
        .on(Formulate, [](PhaseArgs& a) { tlkFormulate(a.p.tlk, a.p.flow, a.model, a.X); })
        // its terms, then zeroes those conductances before the flow package's budget
        .on(Budget, [](PhaseArgs& a) { tlkBudget(a.p.tlk, a.p.flow, a.model, a.X, a.units); })
        // the restart record
        .on(End, [](PhaseArgs& a) { tlkEnd(a.p.tlk, a.model, a.X, a.units); })
        .saves([](const Packages& p, const Model&) {
          return saving({{SaveRole::CellByCell, p.tlk.tlkBudgetUnit},
                         {SaveRole::Restart, p.tlk.tlkSaveUnit}});
        })
        .reservationLines({"(1X,I6,'ELEMENTS IN X ARRAY ARE USED FOR TRANSIENT LEAKAGE')",
                           "(1X,I6,'ELEMENTS OF X ARRAY USED OUT OF ',I7)",
                           "(1X,'   *** X ARRAY MUST BE DIMENSIONED LARGER ***')"},
                          ReportedLimit::PoolLimit)
        .waitsForFlowPackage(),
    row(Slot::GHB, PackageRole::Boundary)
        .on(Allocate, [](PhaseArgs& a) { ghbAllocate(a.p.ghb, a.model, a.X, a.units); })
        .on(StressPeriod, [](PhaseArgs& a) { ghbStressPeriod(a.p.ghb, a.model, a.X, a.units); })
        .on(Formulate, [](PhaseArgs& a) { ghbFormulate(a.p.ghb, a.model, a.X); })
        .on(Budget, [](PhaseArgs& a) { ghbBudget(a.p.ghb, a.model, a.X, a.units); })
        .on(Link, [](PhaseArgs& a) { ghbLink(a.p.ghb, a.model, a.X, a.units); })
        .saves([](const Packages& p, const Model&) { return cellByCell(p.ghb.list.cbcUnit); })
        .reservationLines({"(1X,I10,' ELEMENTS IN X ARRAY ARE USED BY GHB')", kUsed10, kLarger},
                          ReportedLimit::FixedLimit),
    row(Slot::RCH, PackageRole::Boundary)
        .on(Allocate, [](PhaseArgs& a) { rchAllocate(a.p.rch, a.model, a.X, a.units); })
        .on(StressPeriod, [](PhaseArgs& a) { rchStressPeriod(a.p.rch, a.model, a.X, a.units); })
        .on(Formulate, [](PhaseArgs& a) { rchFormulate(a.p.rch, a.model, a.X); })
        .on(Budget, [](PhaseArgs& a) { rchBudget(a.p.rch, a.model, a.X, a.units); })
        .on(Link, [](PhaseArgs& a) { rchLink(a.p.rch, a.model, a.X, a.units); })
        .saves([](const Packages& p, const Model&) { return cellByCell(p.rch.cbcUnit); })
        .reservationLines({"(1X,I10,' ELEMENTS IN X ARRAY ARE USED BY RCH')", kUsed10, kMadeLarger},
                          ReportedLimit::FixedLimit),
    row(Slot::SIP, PackageRole::Solver)
        // returns the iteration limit, MXITER
        .on(Allocate, [](PhaseArgs& a) { return sipAllocate(a.p.sip, a.model, a.X, a.units); })
        .on(ReadPrepare, [](PhaseArgs& a) { sipReadPrepare(a.p.sip, a.model, a.X, a.units); })
        .on(Solve, [](PhaseArgs& a) { sipSolve(a.p.sip, a.model, a.X, a.units); })
        .keepsHeadChange([](const Packages& p, const Model& m, WorkArray& X) {
          return X.realView(p.sip.locHeadChangeLog, p.sip.MXITER)[loggedIteration(m)];
        })
        .reservationLines({"(1X,I10,' ELEMENTS IN X ARRAY ARE USED BY SIP')", kUsed10, kLarger},
                          ReportedLimit::PoolLimit),
    row(Slot::DE4, PackageRole::Solver)
        .on(Allocate, [](PhaseArgs& a) { de4Allocate(a.p.de4, a.model, a.X, a.units); })
        // returns the iteration limit, MXITER
        .on(ReadPrepare, [](PhaseArgs& a) {
          return de4ReadPrepare(a.p.de4, a.model, a.X, a.units);
        })
        .on(Solve, [](PhaseArgs& a) { de4Solve(a.p.de4, a.model, a.X, a.units); })
        // with one call a step (no iteration, or internal iteration) there is no log to read
        .keepsHeadChange([](const Packages& p, const Model& m, WorkArray& X) {
          return m.MXITER > 1 ? X.realView(p.de4.locHeadChangeLog, p.de4.iterMax)[loggedIteration(m)]
                              : 0.0f;
        })
        .reservationLines({"(1X,I10,' ELEMENTS IN X ARRAY ARE USED BY DE4')", kUsed10, kLarger},
                          ReportedLimit::PoolLimit),
    row(Slot::SOR, PackageRole::Solver)
        // returns the iteration limit, MXITER
        .on(Allocate, [](PhaseArgs& a) { return sorAllocate(a.p.sor, a.model, a.X, a.units); })
        .on(ReadPrepare, [](PhaseArgs& a) { sorReadPrepare(a.p.sor, a.model, a.units); })
        .on(Solve, [](PhaseArgs& a) { sorSolve(a.p.sor, a.model, a.X, a.units); })
        .keepsHeadChange([](const Packages& p, const Model& m, WorkArray& X) {
          return X.realView(p.sor.locHeadChangeLog, p.sor.MXITER)[loggedIteration(m)];
        })
        .reservationLines({"(1X,I10,' ELEMENTS IN X ARRAY ARE USED BY SOR')", kUsed10, kLarger},
                          ReportedLimit::PoolLimit),
    // Output control has no procedure of its own: the basic package reads its unit.
    row(Slot::OC, PackageRole::Other)
        .saves([](const Packages&, const Model& m) {
          return saving({{SaveRole::Heads, m.oc.headSaveUnit},
                         {SaveRole::Drawdowns, m.oc.drawdownSaveUnit}});
        }),
    row(Slot::PCG, PackageRole::Solver)
        // returns the iteration limit, MXITER
        .on(Allocate, [](PhaseArgs& a) { return pcgAllocate(a.p.pcg, a.model, a.X, a.units); })
        .on(ReadPrepare, [](PhaseArgs& a) { pcgReadPrepare(a.p.pcg, a.model, a.X, a.units); })
        .on(Solve, [](PhaseArgs& a) { pcgSolve(a.p.pcg, a.model, a.X, a.units); })
        .keepsHeadChange([](const Packages& p, const Model&, WorkArray&) {
          return p.pcg.bigHeadChange;
        })
        .reservationLines({"(1X,I7,' ELEMENTS IN X ARRAY ARE USED BY PCG')",
                           "(1X,I7,' ELEMENTS OF X ARRAY USED OUT OF',I7)",
                           kLarger},
                          ReportedLimit::PoolLimit),
    row(Slot::GFD, PackageRole::Flow)
        .on(Allocate, [](PhaseArgs& a) { gfdAllocate(a.p.gfd, a.p.flow, a.model, a.X, a.units); })
        .on(ReadPrepare, [](PhaseArgs& a) {
          gfdReadPrepare(a.p.gfd, a.p.flow, a.model, a.X, a.units);
        })
        .on(Formulate, [](PhaseArgs& a) { gfdFormulate(a.p.gfd, a.p.flow, a.model, a.X, a.units); })
        .on(Budget, [](PhaseArgs& a) {
          flowBudget(a.p.flow, a.model, a.X, a.units, FlowBudgetStyle::GeneralFiniteDifference);
        })
        .on(Link, [](PhaseArgs& a) { flowLink(a.p.flow, a.model, a.X, a.units); })
        .saves([](const Packages& p, const Model&) { return cellByCell(p.flow.cbcUnit); })
        .reservationLines({"(1X,I8,' ELEMENTS IN X ARRAY ARE USED BY GFD')",
                           "(1X,I8,' ELEMENTS OF X ARRAY USED OUT OF',I8)",
                           kLarger},
                          ReportedLimit::PoolLimit),
    // Ours: the multigrid solver on hypre, in the first blank slot.
    row(Slot::HMG, PackageRole::Solver)
        // returns the iteration limit, MXITER
        .on(Allocate, [](PhaseArgs& a) { return hmgAllocate(a.p.hmg, a.model, a.X, a.units); })
        .on(ReadPrepare, [](PhaseArgs& a) { hmgReadPrepare(a.p.hmg, a.model, a.units); })
        // on every MPI rank
        .on(Solve, [](PhaseArgs& a) { hmgSolve(a.p.hmg, a.model, a.X, a.units); })
        .keepsHeadChange([](const Packages& p, const Model&, WorkArray&) {
          return p.hmg.bigHeadChange;
        })
        .reservationLines({"(1X,I10,' ELEMENTS IN X ARRAY ARE USED BY HMG')", kUsed10, kLarger},
                          ReportedLimit::PoolLimit),
    row(Slot::HFB, PackageRole::Boundary)
        .on(Allocate, [](PhaseArgs& a) { hfbAllocate(a.p.hfb, a.model, a.X, a.units); })
        // lowers confined faces
        .on(ReadPrepare, [](PhaseArgs& a) {
          hfbReadPrepare(a.p.hfb, a.p.flow, a.model, a.X, a.units);
        })
        // lowers convertible faces
        .on(Formulate, [](PhaseArgs& a) { hfbFormulate(a.p.hfb, a.p.flow, a.model, a.X); })
        .reservationLines({"(1X,I6,' ELEMENTS IN X ARRAY ARE USED FOR HORIZONTAL FLOW',' BARRIERS')",
                           "(1X,I6,' ELEMENTS OF X ARRAY USED OUT OF',I7)",
                           kLarger},
                          ReportedLimit::FixedLimit),
    row(Slot::RES, PackageRole::Boundary)
        .on(Allocate, [](PhaseArgs& a) { resAllocate(a.p.res, a.model, a.X, a.units); })
        // returns the period span
        .on(StressPeriod, [](PhaseArgs& a) {
          return resStressPeriod(a.p.res, a.model, a.X, a.units);
        })
        .on(Advance, [](PhaseArgs& a) { resAdvance(a.p.res, a.model, a.X, a.units); })
        .on(Formulate, [](PhaseArgs& a) { resFormulate(a.p.res, a.model, a.X); })
        .on(Budget, [](PhaseArgs& a) { resBudget(a.p.res, a.model, a.X, a.units); })
        .saves([](const Packages& p, const Model&) { return cellByCell(p.res.cbcUnit); })
        .reservationLines({"(1X,I8,' ELEMENTS IN X ARRAY ARE USED FOR RESERVOIRS')",
                           "(1X,I8,' ELEMENTS OF X ARRAY USED OUT OF',I8)",
                           kLarger},
                          ReportedLimit::FixedLimit),
    row(Slot::STR, PackageRole::Boundary)
        .on(Allocate, [](PhaseArgs& a) { strAllocate(a.p.str, a.model, a.X, a.units); })
        .on(StressPeriod, [](PhaseArgs& a) { strStressPeriod(a.p.str, a.model, a.X, a.units); })
        .on(Formulate, [](PhaseArgs& a) { strFormulate(a.p.str, a.model, a.X); })
        .on(Budget, [](PhaseArgs& a) { strBudget(a.p.str, a.model, a.X, a.units); })
        // The stream reaches stand in for the rivers in the link file when there are none;
        // both together stop the run once the river term is out.
        .on(Link, [](PhaseArgs& a) {
          if (a.p.lmt.streamUnit <= 0)
            return;
          if (active(a.model, Slot::RIV))
            linkStopRiverAndStream(a.model, a.units);
          strLink(a.p.str, a.model, a.X, a.units);
        })
        .saves([](const Packages& p, const Model&) {
          return saving({{SaveRole::CellByCell, p.str.leakageCbcUnit},
                         {SaveRole::CellByCell, p.str.outflowCbcUnit}});
        })
        .reservationLines({"(1X,I8,' ELEMENTS IN X ARRAY ARE USED FOR STREAMS')",
                           "(1X,I8,' ELEMENTS OF X ARRAY USED OUT OF',I7)",
                           kLarger},
                          ReportedLimit::PoolLimit),
    row(Slot::IBS, PackageRole::Other)
        // cancels itself in steady state
        .on(Allocate, [](PhaseArgs& a) {
          return ibsAllocate(a.p.ibs, a.p.flow, a.model, a.X, a.units);
        })
        .on(ReadPrepare, [](PhaseArgs& a) { ibsReadPrepare(a.p.ibs, a.model, a.X, a.units); })
        .on(Formulate, [](PhaseArgs& a) { ibsFormulate(a.p.ibs, a.model, a.X); })
        .on(Budget, [](PhaseArgs& a) { ibsBudget(a.p.ibs, a.model, a.X, a.units); })
        // subsidence, compaction, critical heads
        .on(Output, [](PhaseArgs& a) { ibsOutput(a.p.ibs, a.model, a.X, a.units); })
        .saves([](const Packages& p, const Model&) {
          return saving({{SaveRole::CellByCell, p.ibs.ibsBudgetUnit},
                         {SaveRole::Subsidence, p.ibs.subsidenceUnit},
                         {SaveRole::Compaction, p.ibs.compactionUnit},
                         {SaveRole::CriticalHeads, p.ibs.critHeadUnit}});
        })
        .reservationLines({"(1X,I8,' ELEMENTS OF X ARRAY USED FOR INTERBED STORAGE')",
                           "(1X,I8,' ELEMENTS OF X ARRAY USED OUT OF',I8)",
                           kMadeLarger},
                          ReportedLimit::PoolLimit),
    row(Slot::CHD, PackageRole::Boundary)
        .on(Allocate, [](PhaseArgs& a) { chdAllocate(a.p.chd, a.model, a.X, a.units); })
        // returns the period span
        .on(StressPeriod, [](PhaseArgs& a) {
          return chdStressPeriod(a.p.chd, a.model, a.X, a.units);
        })
        // heads at the step's end
        .on(Advance, [](PhaseArgs& a) { chdAdvance(a.p.chd, a.model, a.X); })
        .reservationLines({"(1X,I6,' ELEMENTS IN X ARRAY ARE USED FOR CONSTANT','-HEAD CELLS')",
                           "(1X,I6,' ELEMENTS OF X ARRAY USED OUT OF',I7)",
                           kLarger},
                          ReportedLimit::FixedLimit),
    row(Slot::FHB, PackageRole::Boundary)
        // cancels itself without cells
        .on(Allocate, [](PhaseArgs& a) {
          return fhbAllocate(a.p.fhb, a.p.flow, a.model, a.X, a.units);
        })
        .on(ReadPrepare, [](PhaseArgs& a) {
          fhbReadPrepare(a.p.fhb, a.p.flow, a.model, a.X, a.units);
        })
        .on(Advance, [](PhaseArgs& a) { fhbAdvance(a.p.fhb, a.p.flow, a.model, a.X); })
        .on(Formulate, [](PhaseArgs& a) { fhbFormulate(a.p.fhb, a.model, a.X); })
        .on(Budget, [](PhaseArgs& a) { fhbBudget(a.p.fhb, a.model, a.X, a.units); })
        .saves([](const Packages& p, const Model&) { return cellByCell(p.fhb.cbcUnit); })
        .reservationLines({"(1X,I8,' ELEMENTS IN X ARRAY ARE USED BY FHB1')",
                           "(1X,I8,' ELEMENTS OF X ARRAY USED OUT OF',I8)",
                           kLarger},
                          ReportedLimit::FixedLimit),
    // The link file has no procedure of the phases: the driver writes its frame around the
    // link phase of the other packages after the budget of each step.
    row(Slot::LMT, PackageRole::Other)
        .saves([](const Packages&, const Model& m) {
          return saving({{SaveRole::Link, unitOf(m, Slot::LMT)}});
        })
        .writesItsFile(SaveRole::Link),
};

// The order of each phase. HMG, our own solver, is not among the packages these orders were
// given for; its place in each is marked "ours".
using enum Slot;
constexpr Slot kAllocateOrder[] = {BCF, WEL, DRN, RIV, EVT, TLK, GHB, RCH, SIP, DE4, SOR, PCG, GFD,
                                   /* ours: */ HMG, HFB, RES, STR, IBS, CHD, FHB};
constexpr Slot kReadPrepareOrder[] = {BCF, TLK, SIP, DE4, SOR, PCG, /* ours: */ HMG, GFD, HFB, IBS, FHB};
constexpr Slot kStressPeriodOrder[] = {WEL, DRN, RIV, EVT, GHB, RCH, RES, STR, CHD};
constexpr Slot kAdvanceOrder[] = {TLK, CHD, BCF, RES, FHB};
// The flow package formulates before the boundary packages; the barriers edit its horizontal
// conductances right after it, and the transient leakage replaces its vertical ones next.
constexpr Slot kFormulateOrder[] = {BCF, GFD, HFB, TLK, WEL, DRN, RIV, EVT, GHB, RCH, RES, STR, IBS, FHB};
constexpr Slot kSolveOrder[] = {SIP, DE4, SOR, PCG, /* ours: */ HMG};
// The transient leakage zeroes its vertical conductances before the flow package's budget.
constexpr Slot kBudgetOrder[] = {TLK, BCF, GFD, WEL, DRN, RIV, EVT, GHB, RCH, RES, STR, IBS, FHB};
// In the order the transport model reads the terms; GFD writes the flow terms as BCF does.
constexpr Slot kLinkOrder[] = {BCF, GFD, WEL, DRN, RCH, EVT, RIV, STR, GHB};
constexpr Slot kOutputOrder[] = {IBS};
constexpr Slot kEndOrder[] = {TLK};
// clang-format on

constexpr std::array<std::span<const Slot>, kPackagePhaseCount> kPhaseOrders = {
    kAllocateOrder, kReadPrepareOrder, kStressPeriodOrder, kAdvanceOrder, kFormulateOrder,
    kSolveOrder,    kBudgetOrder,      kLinkOrder,         kOutputOrder,  kEndOrder};

constexpr const PackageRow* findRow(Slot slot) {
  for (const PackageRow& r : kPackageTable)
    if (r.slot == slot)
      return &r;
  return nullptr;
}

// The row of every slot, so that a phase finds its packages without a search.
constexpr std::array<const PackageRow*, kSlotCount> kRowOfSlot = [] {
  std::array<const PackageRow*, kSlotCount> rows{};
  for (int slot = 0; slot < kSlotCount; ++slot)
    rows[static_cast<std::size_t>(slot)] = findRow(static_cast<Slot>(slot));
  return rows;
}();

constexpr const PackageRow* rowOf(Slot slot) {
  return kRowOfSlot[static_cast<std::size_t>(slot)];
}

constexpr bool blankKey(const char* key) {
  for (int c = 0; c < 4; ++c)
    if (key[c] != ' ')
      return false;
  return true;
}

// Every keyed slot has one row and every row a keyed slot, in slot order.
constexpr bool oneRowPerKey() {
  int rows = 0;
  for (int slot = 0; slot < kSlotCount; ++slot) {
    const bool keyed = !blankKey(packageKeys[static_cast<std::size_t>(slot)]);
    if (!keyed)
      continue;
    if (rows >= static_cast<int>(std::size(kPackageTable)) ||
        kPackageTable[rows].slot != static_cast<Slot>(slot))
      return false;
    ++rows;
  }
  return rows == static_cast<int>(std::size(kPackageTable));
}

// Every package with a procedure for a phase stands exactly once in that phase's order, and
// the order names no package without one.
constexpr bool ordersMatchProcedures() {
  for (int phase = 0; phase < kPackagePhaseCount; ++phase) {
    const std::span<const Slot> order = kPhaseOrders[static_cast<std::size_t>(phase)];
    for (const PackageRow& r : kPackageTable) {
      const auto count = std::count(order.begin(), order.end(), r.slot);
      const bool has = r.procedures[static_cast<std::size_t>(phase)] != nullptr;
      if (count != (has ? 1 : 0))
        return false;
    }
    for (const Slot s : order)
      if (rowOf(s) == nullptr)
        return false;
  }
  return true;
}

// A package that reserves arrays prints the lines of its reservation, and only such a one.
constexpr bool everyAllocateReports() {
  for (const PackageRow& r : kPackageTable)
    if ((r.procedures[static_cast<std::size_t>(Allocate)] != nullptr) != r.reports)
      return false;
  return true;
}

// A package that adds budget terms can write them cell by cell: it names the files it saves on.
constexpr bool everyBudgetNamesItsSaves() {
  for (const PackageRow& r : kPackageTable)
    if (r.procedures[static_cast<std::size_t>(Budget)] != nullptr && r.saveUnits == nullptr)
      return false;
  return true;
}

// The driver stops a diverging solve by the solver's largest head change.
constexpr bool everySolverKeepsItsHeadChange() {
  for (const PackageRow& r : kPackageTable)
    if ((r.role == PackageRole::Solver) != (r.headChange != nullptr))
      return false;
  return true;
}

static_assert(oneRowPerKey(), "every package key has one row of the table, in slot order");
static_assert(everySolverKeepsItsHeadChange(), "every solver names its largest head change");
static_assert(everyBudgetNamesItsSaves(),
              "every package with a budget names the files it saves on");
static_assert(ordersMatchProcedures(),
              "every package with a procedure for a phase stands once in that phase's order");
static_assert(everyAllocateReports(), "every package that allocates has its reservation lines");

} // namespace

std::string_view saveRoleName(SaveRole role) {
  switch (role) {
  case SaveRole::Heads:
    return "heads";
  case SaveRole::Drawdowns:
    return "drawdowns";
  case SaveRole::CellByCell:
    return "cell-by-cell flows";
  case SaveRole::Subsidence:
    return "subsidence";
  case SaveRole::Compaction:
    return "compaction";
  case SaveRole::CriticalHeads:
    return "critical heads";
  case SaveRole::Restart:
    return "restart";
  case SaveRole::Link:
    return "link file";
  }
  unreachable("saveRoleName: a role without a name");
}

std::span<const PackageRow> packageTable() {
  return kPackageTable;
}

const PackageRow* packageRow(Slot slot) {
  return rowOf(slot);
}

std::span<const Slot> phaseOrder(PackagePhase phase) {
  return kPhaseOrders[static_cast<std::size_t>(phase)];
}

void reportPackageReservation(const PackageRow& row, Units& units, const Model& model,
                              const WorkArray& X, std::int64_t start) {
  const std::int64_t limit =
      row.limit == ReportedLimit::PoolLimit ? X.cellLimit : WorkArray::xLimit;
  reportReservation(units, model.listUnit, keyOf(row.slot), row.reservation, start, X.xNext, limit);
}

bool anyActive(const Model& model, PackageRole role) {
  for (const PackageRow& r : kPackageTable)
    if (r.role == role && active(model, r.slot))
      return true;
  return false;
}

float lastHeadChange(const Packages& p, const Model& model, WorkArray& X) {
  for (const PackageRow& r : kPackageTable)
    if (r.headChange != nullptr && active(model, r.slot))
      return r.headChange(p, model, X);
  return 0.0f;
}

std::vector<PackageSave> packageSaves(const Packages& p, const Model& model) {
  std::vector<PackageSave> saves;
  for (const PackageRow& r : kPackageTable) {
    if (r.saveUnits == nullptr || !active(model, r.slot))
      continue;
    for (const SaveUnit& s : r.saveUnits(p, model))
      saves.push_back({r.slot, s});
  }
  return saves;
}

std::string_view keyOf(Slot slot) {
  const std::string_view key = packageKeys[static_cast<std::size_t>(slot)];
  return key.substr(0, key.find_last_not_of(' ') + 1);
}

} // namespace keldran
