// The package table: every package the program has, with its slot, its role, the procedure
// of each phase it takes part in, the files it saves and the report lines of its
// reservation; and the order in which each phase calls the packages.
//
// This is the one list of packages. The run loops over the phase orders; the name file's
// checks, the run description and the fuzz targets take what they need from the rows.
#pragma once

#include "aquitard/ibs.hpp"
#include "aquitard/tlk.hpp"
#include "boundary/chd.hpp"
#include "boundary/drn.hpp"
#include "boundary/evt.hpp"
#include "boundary/fhb.hpp"
#include "boundary/ghb.hpp"
#include "boundary/hfb.hpp"
#include "boundary/rch.hpp"
#include "boundary/res.hpp"
#include "boundary/riv.hpp"
#include "boundary/str.hpp"
#include "boundary/wel.hpp"
#include "core/flow_layers.hpp"
#include "core/model.hpp"
#include "core/package.hpp"
#include "core/workarray.hpp"
#include "flow/bcf.hpp"
#include "flow/gfd.hpp"
#include "link/lmt.hpp"
#include "solver/de4.hpp"
#include "solver/hmg.hpp"
#include "solver/pcg.hpp"
#include "solver/sip.hpp"
#include "solver/sor.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace keldran {

class Units;

// The packages' own records for one run, one member per row of the table.
struct Packages {
  FlowLayers flow; // filled by the flow package, read by the others
  BcfPackage bcf;
  WelPackage wel;
  DrnPackage drn;
  RivPackage riv;
  EvtPackage evt;
  TlkPackage tlk;
  GhbPackage ghb;
  RchPackage rch;
  SipPackage sip;
  De4Package de4;
  SorPackage sor;
  PcgPackage pcg;
  GfdPackage gfd;
  HmgPackage hmg;
  HfbPackage hfb;
  ResPackage res;
  StrPackage str;
  IbsPackage ibs;
  ChdPackage chd;
  FhbPackage fhb;
  LinkFile lmt;
};

// What a package is to the rest of the run: a name file names one flow package and at most
// one solver, and a solver needs a flow package.
enum class PackageRole { Flow, Solver, Boundary, Other };

// The phases in which the driver calls packages, in the order a run meets them. Link writes
// each package's terms to the flow-transport link file after the budget of a step.
enum class PackagePhase {
  Allocate,
  ReadPrepare,
  StressPeriod,
  Advance,
  Formulate,
  Solve,
  Budget,
  Link,
  Output,
  End,
};
inline constexpr int kPackagePhaseCount = 10;

// What a file that a package saves on holds.
enum class SaveRole {
  Heads,
  Drawdowns,
  CellByCell,
  Subsidence,
  Compaction,
  CriticalHeads,
  Restart,
  Link,
};

// One file a package saves on: its unit (> 0) and what it holds.
struct SaveUnit {
  SaveRole role;
  std::int32_t unit;
};

// The name of a save role as the run description writes it ("cell-by-cell flows", ...).
std::string_view saveRoleName(SaveRole role);

// What every procedure of the table is handed: the packages' records and the run state.
struct PhaseArgs {
  Packages& p;
  Model& model;
  WorkArray& X;
  Units& units;
};

// A phase procedure of the table; it returns what the package changed in the run.
using Procedure = RunChange (*)(PhaseArgs&);
// The units a package saves on in this run, as far as it has read them (units of 0 and
// below save nothing and are left out).
using SaveUnitsOf = std::vector<SaveUnit> (*)(const Packages&, const Model&);
// A solver's signed largest head change of its last call (of the current iteration), as the
// solver keeps it; 0 where the solver keeps none (one call a step, checked as it ends).
using HeadChangeOf = float (*)(const Packages&, const Model&, WorkArray&);

// The pool limit a package's used-cells line shows: the pool's limit of this run (smaller in
// some tests), or the fixed limit that every package is told.
enum class ReportedLimit { PoolLimit, FixedLimit };

// One row of the table. Rows are written with the builder calls below, one call per phase the
// package takes part in, so that a row reads as the list of what the package does.
struct PackageRow {
  Slot slot{};
  PackageRole role = PackageRole::Other;
  std::array<Procedure, kPackagePhaseCount> procedures{}; // null where the package takes no part
  SaveUnitsOf saveUnits = nullptr;                        // null: saves nothing
  bool reports = false;                                   // prints the lines of its reservation
  ReservationLines reservation{"()", "()", "()"};
  ReportedLimit limit = ReportedLimit::FixedLimit;
  // The package writes the file the name file gives it rather than reading it (the link
  // file); what that file holds.
  std::optional<SaveRole> writesOwnFile;
  // Reads what the flow package reads (its steady-state flag, the cell widths) in allocate
  // and readPrepare: when the flow package comes later in those orders, it waits for it.
  bool readsFlowPackage = false;
  HeadChangeOf headChange = nullptr; // every solver has one

  Procedure procedure(PackagePhase phase) const {
    return procedures[static_cast<std::size_t>(phase)];
  }

  // A procedure of the package's own; one that changes nothing in the run may return void.
  template <class F> constexpr PackageRow on(PackagePhase phase, F) const {
    PackageRow row = *this;
    row.procedures[static_cast<std::size_t>(phase)] = [](PhaseArgs& a) -> RunChange {
      if constexpr (std::is_void_v<std::invoke_result_t<F, PhaseArgs&>>) {
        F{}(a);
        return {};
      } else {
        return F{}(a);
      }
    };
    return row;
  }
  constexpr PackageRow saves(SaveUnitsOf of) const {
    PackageRow row = *this;
    row.saveUnits = of;
    return row;
  }
  constexpr PackageRow reservationLines(ReservationLines lines, ReportedLimit shown) const {
    PackageRow row = *this;
    row.reports = true;
    row.reservation = lines;
    row.limit = shown;
    return row;
  }
  constexpr PackageRow writesItsFile(SaveRole holds) const {
    PackageRow row = *this;
    row.writesOwnFile = holds;
    return row;
  }
  constexpr PackageRow keepsHeadChange(HeadChangeOf of) const {
    PackageRow row = *this;
    row.headChange = of;
    return row;
  }
  constexpr PackageRow waitsForFlowPackage() const {
    PackageRow row = *this;
    row.readsFlowPackage = true;
    return row;
  }
};

// Every row, in slot order.
std::span<const PackageRow> packageTable();
// The row of a slot; null for the blank slots.
const PackageRow* packageRow(Slot slot);
// The packages of a phase in the order the phase calls them.
std::span<const Slot> phaseOrder(PackagePhase phase);
// A slot's key without its trailing blanks ("BCF", "OC").
std::string_view keyOf(Slot slot);
// Prints the lines of a package's reservation, the cells from `start` to X.xNext, against the
// limit the row shows.
void reportPackageReservation(const PackageRow& row, Units& units, const Model& model,
                              const WorkArray& X, std::int64_t start);
// True when a package of the role is active in this run.
bool anyActive(const Model& model, PackageRole role);
// The largest head change of the active solver's last call (0 without a solver).
float lastHeadChange(const Packages& p, const Model& model, WorkArray& X);

// One file that a package saves on.
struct PackageSave {
  Slot slot;
  SaveUnit save;
};
// Every file the active packages save on, in slot order and in each package's own order.
std::vector<PackageSave> packageSaves(const Packages& p, const Model& model);

} // namespace keldran
