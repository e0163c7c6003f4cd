// The multigrid engine on hypre and MPI. Rank 0 holds the model; for each solve it hands
// every other rank the rows of the grid that rank owns (with one row on each side, for the
// couplings across the block edges), every rank builds its part of the matrix, hypre solves
// across all ranks, and rank 0 gathers the correction.
#include "solver/hmg_engine.hpp"
#include "solver/hmg_pfmg.hpp"
#include "util/signals.hpp"

#include <HYPRE.h>
#include <HYPRE_krylov.h>
#include <HYPRE_parcsr_ls.h>
#include <HYPRE_struct_ls.h>
#include <HYPRE_utilities.h>
#include <_hypre_struct_mv.h>
#include <mpi.h>
#if defined(KELDRAN_TEST_BUILD)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace keldran {
namespace {

static_assert(sizeof(HYPRE_Real) == sizeof(double), "heads and corrections are 64-bit");
static_assert(sizeof(HYPRE_BigInt) >= sizeof(std::int32_t), "cell numbers are 32-bit");

// What this process knows of MPI.
struct Ranks {
  bool started = false; // MPI and hypre are running
  bool ownsMpi = false; // this program started MPI and so must end it
  bool atExit = false;  // the end is registered to run at exit
  int rank = 0;
  int size = 1;
};

Ranks& ranks() {
  static Ranks r;
  return r;
}

// Open MPI's, MPICH's and PMIx's launchers set one of these in every process they start.
bool launchedOnRanks() {
  for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMI_SIZE", "PMIX_RANK"})
    if (std::getenv(name) != nullptr)
      return true;
  return false;
}

// Open MPI's launcher says how many ranks it started in all and on this host.
bool allRanksOnThisHost() {
  const char* all = std::getenv("OMPI_COMM_WORLD_SIZE");
  const char* here = std::getenv("OMPI_COMM_WORLD_LOCAL_SIZE");
  return all != nullptr && here != nullptr && std::string(all) == here;
}

// Open MPI and the libraries under it keep some allocations made while MPI starts and ends
// to the end of the process, on purpose; the sanitizer build's leak check does not look at
// those two calls.
struct QuietLeakCheck {
#if defined(KELDRAN_TEST_BUILD)
  QuietLeakCheck() {
    __lsan_disable();
  }
  ~QuietLeakCheck() {
    __lsan_enable();
  }
#else
  QuietLeakCheck() {}
#endif
  QuietLeakCheck(const QuietLeakCheck&) = delete;
  QuietLeakCheck& operator=(const QuietLeakCheck&) = delete;
};

} // namespace

#if defined(KELDRAN_TEST_BUILD)
// The sanitizer build's leak check, in every process of a run under mpirun too: Open MPI,
// its run-time layers and the libraries under them keep allocations to the end of the
// process (and a rank that ends without MPI_Finalize, because the launcher is ending the
// job, keeps all of MPI's). They are passed over by library; nothing of ours or of hypre's
// is named, so a leak of the program is still reported. Some are made in components that
// Open MPI unloads at its end, which leaves their frames without a name: run the ranks with
// ASAN_OPTIONS=fast_unwind_on_malloc=0, whose full stacks reach Open MPI's libraries.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libmpi.so\n"
         "leak:libopen-pal.so\n"
         "leak:libopen-rte.so\n"
         "leak:libpmix.so\n"
         "leak:libhwloc.so\n"
         "leak:libevent\n"
         "leak:libucp.so\n"
         "leak:libucs.so\n"
         "leak:libuct.so\n"
         "leak:libfabric.so\n"
         "leak:libpsm\n"
         "leak:/openmpi/\n"
         "leak:/pmix/\n";
}
// Passed-over leaks are not listed at the end: a run's output stays what it is.
extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0";
}
#endif

namespace {

void endMpi() {
  Ranks& r = ranks();
  if (!r.started)
    return;
  r.started = false;
  const QuietLeakCheck quiet;
  HYPRE_Finalize();
  int finalized = 0;
  MPI_Finalized(&finalized);
  if (r.ownsMpi && finalized == 0)
    MPI_Finalize();
}

// At the end, after rank 0 has told every rank the status: true on every rank when every
// rank holds a stop signal. Then the job is being ended from outside (a launcher that got
// SIGINT or SIGTERM passes SIGTERM to every process, a scheduler signals them all), and the
// launcher no longer answers the last exchange of MPI_Finalize: a rank waiting in it would
// be killed and lose its status, so MPI is left as it is and each process ends with the
// run's status. A signal that reached rank 0 alone leaves the launcher in charge, and MPI
// ends as usual.
bool jobEndedFromOutside();

void startMpi() {
  Ranks& r = ranks();
  if (r.started)
    return;
  const QuietLeakCheck quiet;
  int running = 0;
  MPI_Initialized(&running);
  if (running == 0) {
    // A process that no launcher started is the only rank and talks to no other: Open MPI
    // need not start a daemon for it nor probe the network transports, which took a third
    // of a second, longer than many whole runs. Settings the user made are kept.
    if (!launchedOnRanks()) {
      setenv("OMPI_MCA_ess_singleton_isolated", "1", 0);
      setenv("OMPI_MCA_pml", "ob1", 0);
      setenv("OMPI_MCA_btl", "self", 0);
    } else if (allRanksOnThisHost()) {
      // Ranks that share one machine talk through its memory.
      setenv("OMPI_MCA_pml", "ob1", 0);
      setenv("OMPI_MCA_btl", "self,vader", 0);
    }
    MPI_Init(nullptr, nullptr);
    r.ownsMpi = true;
  }
  MPI_Comm_rank(MPI_COMM_WORLD, &r.rank);
  MPI_Comm_size(MPI_COMM_WORLD, &r.size);
  HYPRE_Init();
  r.started = true;
}

// kPrepare: a new run's grid; every rank builds its hypre objects and buffers before the
// first solve. kSolve: one solve. kEnd: the program ends.
enum Command : std::int32_t { kSolve = 1, kEnd = 2, kPrepare = 3 };

// What rank 0 tells the other ranks before each solve, and at the end.
struct Header {
  std::int32_t command = kSolve;
  std::int32_t status = 0;   // with kEnd: the exit status of the program
  std::int32_t engineId = 0; // a new id means a new run: the ranks build their grid anew
  std::int32_t method = 0;
  std::int32_t nl = 0, nr = 0, nc = 0;
  std::int32_t maxIterations = 0;
  std::int32_t sameEquations = 0; // 1: boundary array, conductances and hcof as last time
  std::int32_t keepHierarchy = 0; // 1: new matrix values keep the hierarchy built before
  std::int32_t ownIteration = 0;  // 1: the engine's own conjugate gradients (HmgMatrixUse)
  double reduction = 0.0;
  double largestResidual = 0.0;
};

// Rank 0's command to the others. Rank 0 may work alone for long (reading the deck,
// formulating, solving a step with incomplete Cholesky); a waiting rank that polled without
// pause would take a core and memory bandwidth from it, so the others look for the command
// every 50 microseconds and sleep in between. Every rank uses the same nonblocking
// broadcast, as MPI requires of a collective.
void broadcastHeader(Header& h) {
  MPI_Request request = MPI_REQUEST_NULL;
  MPI_Ibcast(&h, sizeof h, MPI_BYTE, 0, MPI_COMM_WORLD, &request);
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (rank == 0) {
    MPI_Wait(&request, MPI_STATUS_IGNORE);
    return;
  }
  for (;;) {
    int done = 0;
    MPI_Test(&request, &done, MPI_STATUS_IGNORE);
    if (done != 0)
      return;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

// The rows of the grid a rank owns (in every layer): [first, end).
struct RowRange {
  std::int32_t first = 0, end = 0;
  std::int32_t count() const { return end - first; }
};

RowRange rowsOf(int rank, int size, std::int32_t nr) {
  return {static_cast<std::int32_t>(static_cast<std::int64_t>(rank) * nr / size),
          static_cast<std::int32_t>(static_cast<std::int64_t>(rank + 1) * nr / size)};
}

// The rows a rank needs to build its equations: its own and one more on each side.
RowRange haloOf(RowRange own, std::int32_t nr) {
  if (own.count() == 0)
    return {own.first, own.first};
  return {std::max(own.first - 1, 0), std::min(own.end + 1, nr)};
}

// Rows lo..lo+rows-1 of every layer of the cell equations, laid out as the grid is (column
// fastest, then row, then layer). condVert has one layer less. The residual has the rows
// resLo..resLo+resRows-1, and gidx (algebraic method only) the equation number of every
// variable-head cell of the slab.
struct Slab {
  std::int32_t nl = 0, nr = 0, nc = 0;
  std::int32_t lo = 0, rows = 0;
  const std::int32_t* ib = nullptr;
  const float *cr = nullptr, *cc = nullptr, *cv = nullptr, *hc = nullptr;
  const std::int32_t* gidx = nullptr;
  const double* res = nullptr;
  std::int32_t resLo = 0, resRows = 0;

  std::size_t at(std::int32_t k, std::int32_t i, std::int32_t j) const {
    return (static_cast<std::size_t>(k) * static_cast<std::size_t>(rows) +
            static_cast<std::size_t>(i - lo)) *
               static_cast<std::size_t>(nc) +
           static_cast<std::size_t>(j);
  }
  std::size_t resAt(std::int32_t k, std::int32_t i, std::int32_t j) const {
    return (static_cast<std::size_t>(k) * static_cast<std::size_t>(resRows) +
            static_cast<std::size_t>(i - resLo)) *
               static_cast<std::size_t>(nc) +
           static_cast<std::size_t>(j);
  }
};

// Where one rank writes its correction: rows outLo.. of every layer of `out`.
struct Out {
  double* out = nullptr;
  std::int32_t outLo = 0, outRows = 0, nc = 0;
  double& at(std::int32_t k, std::int32_t i, std::int32_t j) const {
    return out[(static_cast<std::size_t>(k) * static_cast<std::size_t>(outRows) +
                static_cast<std::size_t>(i - outLo)) *
                   static_cast<std::size_t>(nc) +
               static_cast<std::size_t>(j)];
  }
};

// The seven couplings of a cell in the order of the structured stencil: the cell, then west,
// east, north, south, the layer above and the layer below.
constexpr int kStencil = 7;
HYPRE_Int kOffsets[kStencil][3] = {{0, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0},
                                   {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};

// One cell's row of the (positive definite) correction matrix: the negated cell equation.
// Conductances toward inactive cells do not count; toward a constant-head cell they count
// on the diagonal only, since that head does not change. `slab.at` indices of the
// neighbours come with each coupling.
struct CellRow {
  double diag = 0.0;
  double off[kStencil] = {};
  std::size_t other[kStencil] = {};
  bool variable[kStencil] = {};
};

CellRow cellRow(const Slab& s, std::int32_t k, std::int32_t i, std::int32_t j) {
  CellRow row;
  const std::size_t n = s.at(k, i, j);
  row.diag = -static_cast<double>(s.hc[n]);
  const auto couple = [&](int e, float c, std::size_t m) {
    if (s.ib[m] == 0)
      return;
    row.diag += static_cast<double>(c);
    row.other[e] = m;
    if (s.ib[m] > 0) {
      row.off[e] = -static_cast<double>(c);
      row.variable[e] = true;
    }
  };
  if (j > 0)
    couple(1, s.cr[n - 1], n - 1);
  if (j < s.nc - 1)
    couple(2, s.cr[n], n + 1);
  if (i > 0)
    couple(3, s.cc[s.at(k, i - 1, j)], s.at(k, i - 1, j));
  if (i < s.nr - 1)
    couple(4, s.cc[n], s.at(k, i + 1, j));
  if (k > 0)
    couple(5, s.cv[s.at(k - 1, i, j)], s.at(k - 1, i, j));
  if (k < s.nl - 1)
    couple(6, s.cv[n], s.at(k + 1, i, j));
  // The solver stops on such a cell before any solve; an identity row keeps hypre safe.
  if (row.diag == 0.0)
    row.diag = 1.0;
  return row;
}

// The stored entries of one cell's row of the structured matrix (kHmgStored: the cell, west,
// north, above), written straight into `v`: the same row as cellRow, without the neighbour
// bookkeeping only the algebraic method needs (this loop runs over every cell of the box for
// each new matrix). A cell that is not variable-head gets an identity row.
void structuredRow(const Slab& s, std::int32_t k, std::int32_t i, std::int32_t j, bool variable,
                   double* v) {
  v[0] = 1.0;
  v[1] = v[2] = v[3] = 0.0;
  if (!variable)
    return;
  const std::size_t n = s.at(k, i, j);
  double diag = -static_cast<double>(s.hc[n]);
  // A neighbour's conductance counts on the diagonal unless the neighbour is inactive, and
  // off the diagonal only when its head is variable too.
  const auto couple = [&](float c, std::size_t m) {
    const std::int32_t b = s.ib[m];
    const double cd = b != 0 ? static_cast<double>(c) : 0.0;
    diag += cd;
    return b > 0 ? -cd : 0.0;
  };
  const std::size_t row = static_cast<std::size_t>(s.nc);
  const std::size_t layer = static_cast<std::size_t>(s.rows) * row;
  if (j > 0)
    v[1] = couple(s.cr[n - 1], n - 1);
  if (j < s.nc - 1)
    couple(s.cr[n], n + 1);
  if (i > 0)
    v[2] = couple(s.cc[n - row], n - row);
  if (i < s.nr - 1)
    couple(s.cc[n], n + row);
  if (k > 0)
    v[3] = couple(s.cv[n - layer], n - layer);
  if (k < s.nl - 1)
    couple(s.cv[n], n + layer);
  v[0] = diag == 0.0 ? 1.0 : diag;
}

// The hypre objects and buffers of one rank for one run.
struct Local {
  std::int32_t id = 0;
  HmgMethod method = HmgMethod::Pfmg;
  std::int32_t nl = 0, nr = 0, nc = 0;
  RowRange own;
  HYPRE_StructGrid grid = nullptr;
  HYPRE_StructStencil stencil = nullptr;
  HYPRE_StructMatrix A = nullptr;
  HYPRE_StructVector b = nullptr, x = nullptr;
  HYPRE_StructVector p = nullptr, z = nullptr;      // the own iteration's search direction and work
  HYPRE_StructSolver pcg = nullptr, pfmg = nullptr; // set up for the matrix in A
  bool jacobi = false; // the red-black smoother failed once in this run: weighted Jacobi
  // The algebraic method's matrix, its rows (equation numbers) and solvers.
  HYPRE_IJMatrix ij = nullptr;
  HYPRE_Solver apcg = nullptr, amg = nullptr;
  HYPRE_BigInt ilo = 0, ihi = -1;
  std::vector<HYPRE_BigInt> rows;
  HYPRE_Int ilower[3] = {0, 0, 0}, iupper[3] = {0, 0, 0};
  // What a rank other than 0 receives.
  std::vector<std::int32_t> ib, gidx;
  std::vector<float> cr, cc, cv, hc;
  std::vector<double> res, delta;

  Local(const Header& h, int rank, int size)
      : id(h.engineId), method(static_cast<HmgMethod>(h.method)), nl(h.nl), nr(h.nr), nc(h.nc),
        own(rowsOf(rank, size, h.nr)) {
    if (method != HmgMethod::Pfmg)
      return;
    ilower[1] = own.first;
    iupper[0] = nc - 1;
    iupper[1] = own.end - 1;
    iupper[2] = nl - 1;
    HYPRE_StructGridCreate(MPI_COMM_WORLD, 3, &grid);
    if (own.count() > 0)
      HYPRE_StructGridSetExtents(grid, ilower, iupper);
    HYPRE_StructGridAssemble(grid);
    HYPRE_StructStencilCreate(3, kStencil, &stencil);
    for (int e = 0; e < kStencil; ++e)
      HYPRE_StructStencilSetElement(stencil, e, kOffsets[e]);
    hmgMakeStructMatrix(grid, stencil, &A);
    HYPRE_StructVectorCreate(MPI_COMM_WORLD, grid, &b);
    HYPRE_StructVectorInitialize(b);
    HYPRE_StructVectorCreate(MPI_COMM_WORLD, grid, &x);
    HYPRE_StructVectorInitialize(x);
  }
  Local(const Local&) = delete;
  Local& operator=(const Local&) = delete;
  ~Local() {
    dropSolvers();
    dropAlgebraic();
    for (HYPRE_StructVector v : {p, z})
      if (v != nullptr)
        HYPRE_StructVectorDestroy(v);
    if (x != nullptr)
      HYPRE_StructVectorDestroy(x);
    if (b != nullptr)
      HYPRE_StructVectorDestroy(b);
    if (A != nullptr)
      HYPRE_StructMatrixDestroy(A);
    if (stencil != nullptr)
      HYPRE_StructStencilDestroy(stencil);
    if (grid != nullptr)
      HYPRE_StructGridDestroy(grid);
  }
  void dropSolvers() {
    if (pfmg != nullptr)
      HYPRE_StructPFMGDestroy(pfmg);
    if (pcg != nullptr)
      HYPRE_StructPCGDestroy(pcg);
    pfmg = pcg = nullptr;
  }
  void dropAlgebraic() {
    if (apcg != nullptr)
      HYPRE_ParCSRPCGDestroy(apcg);
    if (amg != nullptr)
      HYPRE_BoomerAMGDestroy(amg);
    if (ij != nullptr)
      HYPRE_IJMatrixDestroy(ij);
    apcg = amg = nullptr;
    ij = nullptr;
  }
  std::size_t ownCells() const {
    return static_cast<std::size_t>(nl) * static_cast<std::size_t>(own.count()) *
           static_cast<std::size_t>(nc);
  }
};

// True on every rank when every rank is true.
bool allRanks(bool ok) {
  int mine = ok ? 1 : 0, all = 0;
  MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  return all == 1;
}

bool jobEndedFromOutside() {
  return allRanks(pendingStopSignal() != 0);
}

// hypre's own error flags, without the one that only says the iteration limit was reached
// (that is the outer iteration's business).
bool hypreFailed() {
  return (HYPRE_GetError() & ~HYPRE_ERROR_CONV) != 0;
}

// The rank's box goes to and from hypre in pieces of a few rows of one layer, through a
// buffer no larger than one piece, so that no copy of a whole array is held for it.
constexpr std::size_t kPieceCells = 32768;

// Calls `piece(k, i0, i1, o)` for the pieces of the rank's rows: layer k, rows i0..i1-1, and
// o the position of the piece's first cell in the rank's own cells.
template <class Piece> void forEachPiece(const Local& L, Piece&& piece) {
  const std::int32_t rows = std::max<std::int32_t>(
      1, static_cast<std::int32_t>(kPieceCells / static_cast<std::size_t>(std::max(L.nc, 1))));
  std::size_t o = 0;
  for (std::int32_t k = 0; k < L.nl; ++k)
    for (std::int32_t i0 = L.own.first; i0 < L.own.end; i0 += rows) {
      const std::int32_t i1 = std::min(L.own.end, i0 + rows);
      piece(k, i0, i1, o);
      o += static_cast<std::size_t>(i1 - i0) * static_cast<std::size_t>(L.nc);
    }
}

// The box of layer k, rows i0..i1-1 in hypre's index form.
struct PieceBox {
  HYPRE_Int lower[3], upper[3];
  PieceBox(const Local& L, std::int32_t k, std::int32_t i0, std::int32_t i1)
      : lower{0, i0, k}, upper{L.nc - 1, i1 - 1, k} {}
};

// Hands hypre the right-hand side (the negated residual at variable-head cells) and, when
// `matrix`, the stored entries of the matrix rows.
bool setStructuredValues(Local& L, const Slab& s, bool matrix) {
  std::vector<double> buffer;
  try {
    buffer.resize((matrix ? kHmgStoredEntries : 1) * std::min(kPieceCells, L.ownCells()) +
                  static_cast<std::size_t>(L.nc));
  } catch (const std::bad_alloc&) {
    return false;
  }
  HYPRE_Int entries[kHmgStoredEntries];
  std::copy(kHmgStored, kHmgStored + kHmgStoredEntries, entries);
  forEachPiece(L, [&](std::int32_t k, std::int32_t i0, std::int32_t i1, std::size_t) {
    PieceBox box(L, k, i0, i1);
    if (matrix) {
      std::size_t o = 0;
      for (std::int32_t i = i0; i < i1; ++i)
        for (std::int32_t j = 0; j < L.nc; ++j, ++o)
          structuredRow(s, k, i, j, s.ib[s.at(k, i, j)] > 0, &buffer[kHmgStoredEntries * o]);
      HYPRE_StructMatrixSetBoxValues(L.A, box.lower, box.upper, kHmgStoredEntries, entries,
                                     buffer.data());
    }
    std::size_t o = 0;
    for (std::int32_t i = i0; i < i1; ++i)
      for (std::int32_t j = 0; j < L.nc; ++j, ++o)
        buffer[o] = s.ib[s.at(k, i, j)] > 0 ? -s.res[s.resAt(k, i, j)] : 0.0;
    HYPRE_StructVectorSetBoxValues(L.b, box.lower, box.upper, buffer.data());
  });
  return true;
}

// Takes the solution from hypre into `out`, 0 where the head is not variable.
bool getStructuredSolution(Local& L, const Slab& s, const Out& out) {
  std::vector<double> buffer;
  try {
    buffer.resize(std::min(kPieceCells, L.ownCells()) + static_cast<std::size_t>(L.nc));
  } catch (const std::bad_alloc&) {
    return false;
  }
  forEachPiece(L, [&](std::int32_t k, std::int32_t i0, std::int32_t i1, std::size_t) {
    PieceBox box(L, k, i0, i1);
    HYPRE_StructVectorGetBoxValues(L.x, box.lower, box.upper, buffer.data());
    std::size_t o = 0;
    for (std::int32_t i = i0; i < i1; ++i)
      for (std::int32_t j = 0; j < L.nc; ++j, ++o)
        out.at(k, i, j) = s.ib[s.at(k, i, j)] > 0 ? buffer[o] : 0.0;
  });
  return true;
}

// The largest absolute value of a vector over the rank's box, across every rank.
double largestOf(Local& L, HYPRE_StructVector v) {
  std::vector<double> buffer(std::min(kPieceCells, L.ownCells()) + static_cast<std::size_t>(L.nc));
  double most = 0.0;
  forEachPiece(L, [&](std::int32_t k, std::int32_t i0, std::int32_t i1, std::size_t) {
    PieceBox box(L, k, i0, i1);
    HYPRE_StructVectorGetBoxValues(v, box.lower, box.upper, buffer.data());
    const std::size_t cells = static_cast<std::size_t>(i1 - i0) * static_cast<std::size_t>(L.nc);
    for (std::size_t c = 0; c < cells; ++c)
      most = std::max(most, std::fabs(buffer[c]));
  });
  double all = 0.0;
  MPI_Allreduce(&most, &all, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return all;
}

hypre_StructVector* raw(HYPRE_StructVector v) {
  return reinterpret_cast<hypre_StructVector*>(v);
}

// Conjugate gradients preconditioned by one multigrid cycle on A x = b, x starting at 0,
// with b itself as the residual (it is handed over again for every solve). z holds the
// preconditioned residual and then A p, which are never needed at the same time. Ends when
// the 2-norm of the residual has fallen by `h.reduction`, or the largest residual is at most
// `h.largestResidual`: it is looked at only once the 2-norm allows it (the largest value is
// at least the 2-norm over the root of the number of cells). True when either was reached.
bool ownConjugateGradients(Local& L, const Header& h, HmgSolveResult& result) {
  for (HYPRE_StructVector* v : {&L.p, &L.z}) {
    if (*v != nullptr)
      continue;
    HYPRE_StructVectorCreate(MPI_COMM_WORLD, L.grid, v);
    HYPRE_StructVectorInitialize(*v);
    HYPRE_StructVectorAssemble(*v);
  }
  hypre_StructVector *r = raw(L.b), *x = raw(L.x), *p = raw(L.p), *z = raw(L.z);
  const double cells =
      static_cast<double>(h.nl) * static_cast<double>(h.nr) * static_cast<double>(h.nc);
  const double first = std::sqrt(hypre_StructInnerProd(r, r));
  result.iterations = 0;
  result.achieved = 0.0;
  if (first == 0.0) {
    result.largest = 0.0;
    return true;
  }
  double rhoBefore = 0.0;
  for (std::int32_t it = 1; it <= h.maxIterations; ++it) {
    HYPRE_StructPFMGSolve(L.pfmg, L.A, L.b, L.z);
    const double rho = hypre_StructInnerProd(r, z);
    if (it == 1) {
      hypre_StructCopy(z, p);
    } else {
      hypre_StructScale(rho / rhoBefore, p);
      hypre_StructAxpy(1.0, z, p);
    }
    HYPRE_StructMatrixMatvec(1.0, L.A, L.p, 0.0, L.z);
    const double pAp = hypre_StructInnerProd(p, z);
    result.iterations = it;
    if (!(pAp > 0.0) || !(rho > 0.0))
      break; // the residual is as small as rounding lets it be
    const double alpha = rho / pAp;
    hypre_StructAxpy(alpha, p, x);
    hypre_StructAxpy(-alpha, z, r);
    rhoBefore = rho;
    const double norm = std::sqrt(hypre_StructInnerProd(r, r));
    result.achieved = norm / first;
    if (result.achieved <= h.reduction)
      return true;
    if (h.largestResidual > 0.0 && norm <= std::sqrt(cells) * h.largestResidual) {
      result.largest = largestOf(L, L.b);
      if (result.largest <= h.largestResidual)
        return true;
      result.largest = -1.0;
    }
  }
  return false;
}

// Structured multigrid: the whole box of the rank, identity rows where the head is fixed.
// The matrix is handed over again only when the equations changed (within a time step of a
// linear model, and from step to step with a constant step length, it does not), and its
// multigrid hierarchy is built again only when the matrix changed and the caller does not
// ask to keep it.
bool solveStructured(Local& L, const Slab& s, const Out& out, const Header& h,
                     HmgSolveResult& result) {
  const bool own = h.ownIteration == 1;
  const bool built = L.pfmg != nullptr;
  const bool changed = h.sameEquations == 0 || !built;
  const bool rebuild = !built || (changed && h.keepHierarchy == 0);
  HYPRE_ClearAllErrors();
  if (!allRanks(setStructuredValues(L, s, changed)))
    return false;
  if (rebuild)
    L.dropSolvers();
  if (changed)
    HYPRE_StructMatrixAssemble(L.A);
  HYPRE_StructVectorAssemble(L.b);
  HYPRE_StructVectorSetConstantValues(L.x, 0.0);
  HYPRE_StructVectorAssemble(L.x);
  result.setUp = rebuild;
  std::int32_t& iterations = result.iterations;

  const auto build = [&] {
    HYPRE_StructPFMGCreate(MPI_COMM_WORLD, &L.pfmg);
    if (own) {
      hmgConfigurePfmg(L.pfmg, L.jacobi);
      HYPRE_StructPFMGSetup(L.pfmg, L.A, L.b, L.x);
      return;
    }
    HYPRE_StructPCGCreate(MPI_COMM_WORLD, &L.pcg);
    hmgConfigurePfmgPcg(L.pcg, L.pfmg, L.jacobi);
    HYPRE_StructPCGSetup(L.pcg, L.A, L.b, L.x);
  };
  if (rebuild)
    build();
  if (h.maxIterations == 0) {
    HYPRE_StructPFMGSolve(L.pfmg, L.A, L.b, L.x);
    iterations = 1;
  } else {
    const auto solve = [&] {
      if (own) {
        const std::int32_t before = iterations;
        const bool reached = ownConjugateGradients(L, h, result);
        iterations += before;
        return !hypreFailed() && reached;
      }
      HYPRE_StructPCGSetMaxIter(L.pcg, h.maxIterations);
      HYPRE_StructPCGSetTol(L.pcg, h.reduction);
      HYPRE_StructPCGSolve(L.pcg, L.A, L.b, L.x);
      HYPRE_Int its = 0;
      HYPRE_StructPCGGetNumIterations(L.pcg, &its);
      iterations += static_cast<std::int32_t>(its);
      HYPRE_Real relative = 0.0;
      HYPRE_StructPCGGetFinalRelativeResidualNorm(L.pcg, &relative);
      result.achieved = relative;
      return !hypreFailed() && relative <= h.reduction;
    };
    iterations = 0;
    // The red-black smoother is the fast one, but on some grids with inactive cells (a
    // one-layer grid with holes in the tests) it leaves cells it never corrects and the
    // iteration stalls. When a solve with it falls short of its tolerance, every rank
    // switches to weighted Jacobi for the rest of the run and solves again from zero.
    // A kept hierarchy that falls short is built anew for the matrix first.
    if (!allRanks(solve()) && (!L.jacobi || !rebuild)) {
      HYPRE_ClearAllErrors();
      L.jacobi = L.jacobi || rebuild;
      L.dropSolvers();
      // The own iteration spent b as its residual: it is handed over again.
      if (own && !allRanks(setStructuredValues(L, s, false)))
        return false;
      HYPRE_StructVectorAssemble(L.b);
      HYPRE_StructVectorSetConstantValues(L.x, 0.0);
      HYPRE_StructVectorAssemble(L.x);
      build();
      result.setUp = true;
      result.largest = -1.0;
      solve();
    }
  }
  bool solved = !hypreFailed();
  HYPRE_ClearAllErrors();
  if (!solved)
    L.dropSolvers();
  solved = getStructuredSolution(L, s, out) && solved;
  return allRanks(solved);
}

// Algebraic multigrid on the variable-head cells alone, numbered rank by rank (`gidx`). As
// with the structured method, the matrix and its hierarchy are kept while the equations stay
// the same; the vectors are made anew for each solve.
bool solveAlgebraic(Local& L, const Slab& s, const Out& out, const Header& h,
                    HmgSolveResult& result) {
  std::int32_t& iterations = result.iterations;
  const bool changed = h.sameEquations == 0 || L.apcg == nullptr;
  std::vector<HYPRE_BigInt> cols;
  std::vector<HYPRE_Int> counts;
  std::vector<double> values, bv, xv;
  bool built = true;
  try {
    if (changed)
      L.rows.clear();
    for (std::int32_t k = 0; k < L.nl; ++k)
      for (std::int32_t i = L.own.first; i < L.own.end; ++i)
        for (std::int32_t j = 0; j < L.nc; ++j) {
          const std::size_t n = s.at(k, i, j);
          if (s.ib[n] <= 0)
            continue;
          bv.push_back(-s.res[s.resAt(k, i, j)]);
          if (!changed)
            continue;
          const CellRow row = cellRow(s, k, i, j);
          L.rows.push_back(s.gidx[n]);
          cols.push_back(s.gidx[n]);
          values.push_back(row.diag);
          HYPRE_Int count = 1;
          for (int e = 1; e < kStencil; ++e) {
            if (!row.variable[e])
              continue;
            cols.push_back(s.gidx[row.other[e]]);
            values.push_back(row.off[e]);
            ++count;
          }
          counts.push_back(count);
        }
    xv.assign(bv.size(), 0.0);
  } catch (const std::bad_alloc&) {
    built = false;
  }
  if (!allRanks(built))
    return false;

  const int mine = static_cast<int>(L.rows.size());
  HYPRE_ClearAllErrors();
  if (changed) {
    L.dropAlgebraic();
    int before = 0;
    MPI_Exscan(&mine, &before, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    if (ranks().rank == 0)
      before = 0;
    L.ilo = before;
    L.ihi = before + mine - 1;
    assert((L.rows.empty() || L.rows.front() == L.ilo) && "rank 0 numbers the cells rank by rank");
    HYPRE_IJMatrixCreate(MPI_COMM_WORLD, L.ilo, L.ihi, L.ilo, L.ihi, &L.ij);
    HYPRE_IJMatrixSetObjectType(L.ij, HYPRE_PARCSR);
    HYPRE_IJMatrixInitialize(L.ij);
    if (mine > 0)
      HYPRE_IJMatrixSetValues(L.ij, mine, counts.data(), L.rows.data(), cols.data(), values.data());
    HYPRE_IJMatrixAssemble(L.ij);
  }
  HYPRE_ParCSRMatrix parA = nullptr;
  HYPRE_IJMatrixGetObject(L.ij, reinterpret_cast<void**>(&parA));

  const auto vector = [&](std::vector<double>& v, HYPRE_IJVector& iv, HYPRE_ParVector& pv) {
    HYPRE_IJVectorCreate(MPI_COMM_WORLD, L.ilo, L.ihi, &iv);
    HYPRE_IJVectorSetObjectType(iv, HYPRE_PARCSR);
    HYPRE_IJVectorInitialize(iv);
    if (mine > 0)
      HYPRE_IJVectorSetValues(iv, mine, L.rows.data(), v.data());
    HYPRE_IJVectorAssemble(iv);
    HYPRE_IJVectorGetObject(iv, reinterpret_cast<void**>(&pv));
  };
  HYPRE_IJVector ib = nullptr, ix = nullptr;
  HYPRE_ParVector pb = nullptr, px = nullptr;
  vector(bv, ib, pb);
  vector(xv, ix, px);

  if (changed) {
    HYPRE_BoomerAMGCreate(&L.amg);
    HYPRE_BoomerAMGSetPrintLevel(L.amg, 0);
    HYPRE_BoomerAMGSetMaxIter(L.amg, 1);
    HYPRE_BoomerAMGSetTol(L.amg, 0.0);
    HYPRE_BoomerAMGSetCoarsenType(L.amg, 10); // HMIS: cheap coarse grids in three dimensions
    HYPRE_BoomerAMGSetInterpType(L.amg, 6);
    HYPRE_BoomerAMGSetPMaxElmts(L.amg, 4);
    HYPRE_BoomerAMGSetStrongThreshold(L.amg, 0.5);
    HYPRE_BoomerAMGSetRelaxType(L.amg, 6); // symmetric hybrid Gauss-Seidel
    HYPRE_BoomerAMGSetNumSweeps(L.amg, 1);
    HYPRE_ParCSRPCGCreate(MPI_COMM_WORLD, &L.apcg);
    HYPRE_PCGSetTwoNorm(L.apcg, 1);
    HYPRE_PCGSetPrecond(L.apcg, reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_BoomerAMGSolve),
                        reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_BoomerAMGSetup), L.amg);
    HYPRE_ParCSRPCGSetup(L.apcg, parA, pb, px);
    result.setUp = true;
  }
  if (h.maxIterations == 0) {
    HYPRE_BoomerAMGSolve(L.amg, parA, pb, px);
    iterations = 1;
  } else {
    HYPRE_PCGSetMaxIter(L.apcg, h.maxIterations);
    HYPRE_PCGSetTol(L.apcg, h.reduction);
    HYPRE_ParCSRPCGSolve(L.apcg, parA, pb, px);
    HYPRE_Int its = 0;
    HYPRE_PCGGetNumIterations(L.apcg, &its);
    iterations = static_cast<std::int32_t>(its);
    HYPRE_Real relative = 0.0;
    HYPRE_PCGGetFinalRelativeResidualNorm(L.apcg, &relative);
    result.achieved = relative;
  }
  if (mine > 0)
    HYPRE_IJVectorGetValues(ix, mine, L.rows.data(), xv.data());
  HYPRE_IJVectorDestroy(ix);
  HYPRE_IJVectorDestroy(ib);
  const bool solved = !hypreFailed();
  HYPRE_ClearAllErrors();
  if (!solved)
    L.dropAlgebraic();

  std::size_t r = 0;
  for (std::int32_t k = 0; k < L.nl; ++k)
    for (std::int32_t i = L.own.first; i < L.own.end; ++i)
      for (std::int32_t j = 0; j < L.nc; ++j)
        out.at(k, i, j) = s.ib[s.at(k, i, j)] > 0 ? xv[r++] : 0.0;
  return allRanks(solved);
}

bool solveLocal(Local& L, const Slab& s, const Out& out, const Header& h, HmgSolveResult& result) {
  return L.method == HmgMethod::Pfmg ? solveStructured(L, s, out, h, result)
                                     : solveAlgebraic(L, s, out, h, result);
}

// A datatype for rows first..first+count-1 of `layers` layers of a grid array, so a block
// goes out of (or into) the whole array without a copy.
struct Rows {
  MPI_Datatype type = MPI_DATATYPE_NULL;
  Rows(std::int32_t layers, std::int32_t count, std::int32_t nr, std::int32_t nc, MPI_Datatype of) {
    MPI_Type_vector(layers, count * nc, nr * nc, of, &type);
    MPI_Type_commit(&type);
  }
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  ~Rows() { MPI_Type_free(&type); }
};

// The sizes of what one rank receives (its slab) and sends back (its correction).
struct Counts {
  std::size_t slab = 0, vertical = 0, owned = 0;
};

Counts countsOf(const Header& h, RowRange own) {
  const RowRange halo = haloOf(own, h.nr);
  const auto layer = [&](std::int32_t rows) {
    return static_cast<std::size_t>(rows) * static_cast<std::size_t>(h.nc);
  };
  Counts c;
  c.slab = layer(halo.count()) * static_cast<std::size_t>(h.nl);
  c.vertical = layer(halo.count()) * static_cast<std::size_t>(h.nl - 1);
  c.owned = layer(own.count()) * static_cast<std::size_t>(h.nl);
  return c;
}

constexpr int kTagSlab = 11;
constexpr int kTagDelta = 12;

} // namespace

struct HmgEngine {
  std::int32_t id = 0;
  HmgMethod method = HmgMethod::Pfmg;
  std::unique_ptr<Local> local;
  std::vector<std::int32_t> gidx;
  // The fingerprint of the equations the ranks hold (valid once `haveLast`): when a solve's
  // equations have the same, the ranks keep what they hold and only the residual travels.
  bool haveLast = false;
  std::uint64_t lastFingerprint = 0;
};

void hmgMakeStructMatrix(HYPRE_StructGrid grid, HYPRE_StructStencil stencil,
                         HYPRE_StructMatrix* A) {
  HYPRE_StructMatrixCreate(MPI_COMM_WORLD, grid, stencil, A);
  HYPRE_StructMatrixSetSymmetric(*A, 1);
  HYPRE_StructMatrixInitialize(*A);
}

void hmgConfigurePfmgPcg(HYPRE_StructSolver pcg, HYPRE_StructSolver pfmg, bool jacobi) {
  // The stopping test is on the 2-norm of the residual, the quantity the outer iteration's
  // tolerance is set for; a relative-change test would only add inner products.
  HYPRE_StructPCGSetTwoNorm(pcg, 1);
  HYPRE_StructPCGSetRelChange(pcg, 0);
  hmgConfigurePfmg(pfmg, jacobi);
  HYPRE_StructPCGSetPrecond(pcg, HYPRE_StructPFMGSolve, HYPRE_StructPFMGSetup, pfmg);
}

void hmgConfigurePfmg(HYPRE_StructSolver pfmg, bool jacobi) {
  HYPRE_StructPFMGSetMaxIter(pfmg, 1);
  HYPRE_StructPFMGSetTol(pfmg, 0.0);
  HYPRE_StructPFMGSetZeroGuess(pfmg);
  // Galerkin coarse operators: the coarse grids see the conductance contrasts of the fine
  // one, which keeps the iteration count low on strongly heterogeneous layers.
  HYPRE_StructPFMGSetRAPType(pfmg, 0);
  // One sweep before and one after the coarse-grid correction. Symmetric red-black
  // Gauss-Seidel (red then black before, black then red after, so the cycle stays symmetric
  // as conjugate gradients needs) with relaxation skipped on the levels where coarsening
  // alone smooths enough: on the benchmark's heterogeneous systems this is about a fifth
  // faster than weighted Jacobi, and its setup half as long. Weighted Jacobi is the
  // fallback (see solveStructured).
  HYPRE_StructPFMGSetRelaxType(pfmg, jacobi ? 1 : 2);
  HYPRE_StructPFMGSetNumPreRelax(pfmg, 1);
  HYPRE_StructPFMGSetNumPostRelax(pfmg, 1);
  HYPRE_StructPFMGSetSkipRelax(pfmg, jacobi ? 0 : 1);
}

bool hmgBuilt() {
  return true;
}

std::shared_ptr<HmgEngine> hmgEngine(HmgMethod method) {
  static std::int32_t nextId = 1;
  startMpi();
  Ranks& r = ranks();
  if (r.ownsMpi && !launchedOnRanks() && !r.atExit) {
    std::atexit(endMpi);
    r.atExit = true;
  }
  auto e = std::make_shared<HmgEngine>();
  e->id = nextId++;
  // The adaptive method's multigrid is the structured one.
  e->method = method == HmgMethod::Amg ? HmgMethod::Amg : HmgMethod::Pfmg;
  return e;
}

std::int32_t hmgRankCount() {
  return ranks().started ? ranks().size : 1;
}

void hmgPrepare(HmgEngine& engine, std::int32_t numLayers, std::int32_t numRows,
                std::int32_t numCols) {
  const Ranks& r = ranks();
  Header h;
  h.command = kPrepare;
  h.engineId = engine.id;
  h.method = static_cast<std::int32_t>(engine.method);
  h.nl = numLayers;
  h.nr = numRows;
  h.nc = numCols;
  if (r.size > 1)
    broadcastHeader(h);
  engine.local = std::make_unique<Local>(h, r.rank, r.size);
  engine.haveLast = false;
}

HmgSolveResult hmgSolveCorrection(HmgEngine& engine, const CellEquations& eq,
                                  std::span<const double> residual, std::span<double> delta,
                                  std::int32_t maxIterations, double reduction,
                                  const HmgMatrixUse& use) {
  HmgSolveResult result;
  const bool anyVariable =
      std::any_of(eq.ibound.begin(), eq.ibound.end(), [](std::int32_t v) { return v > 0; });
  if (!anyVariable) {
    std::fill(delta.begin(), delta.end(), 0.0);
    return result;
  }
  const Ranks& r = ranks();
  Header h;
  h.engineId = engine.id;
  h.method = static_cast<std::int32_t>(engine.method);
  h.nl = eq.numLayers;
  h.nr = eq.numRows;
  h.nc = eq.numCols;
  h.maxIterations = maxIterations;
  h.reduction = reduction;
  const bool fresh = !engine.local || engine.local->nl != h.nl || engine.local->nr != h.nr ||
                     engine.local->nc != h.nc;
  h.sameEquations = engine.haveLast && engine.lastFingerprint == use.fingerprint && !fresh ? 1 : 0;
  h.keepHierarchy = use.keepHierarchy ? 1 : 0;
  h.ownIteration = use.ownIteration && engine.method == HmgMethod::Pfmg ? 1 : 0;
  h.largestResidual = use.largestResidual;
  engine.haveLast = true;
  engine.lastFingerprint = use.fingerprint;
  if (r.size > 1)
    broadcastHeader(h);
  if (fresh)
    engine.local = std::make_unique<Local>(h, r.rank, r.size);

  // The equation numbers of the algebraic method: rank by rank, and within a rank layer by
  // layer, row by row, column by column.
  if (engine.method == HmgMethod::Amg && h.sameEquations == 0) {
    engine.gidx.assign(eq.ibound.size(), -1);
    std::int32_t next = 0;
    for (int p = 0; p < r.size; ++p) {
      const RowRange own = rowsOf(p, r.size, h.nr);
      for (std::int32_t k = 0; k < h.nl; ++k)
        for (std::int32_t i = own.first; i < own.end; ++i)
          for (std::int32_t j = 0; j < h.nc; ++j) {
            const std::size_t n = (static_cast<std::size_t>(k) * static_cast<std::size_t>(h.nr) +
                                   static_cast<std::size_t>(i)) *
                                      static_cast<std::size_t>(h.nc) +
                                  static_cast<std::size_t>(j);
            if (eq.ibound[n] > 0)
              engine.gidx[n] = next++;
          }
    }
  }

  // Each other rank's rows go out straight from the model's arrays.
  for (int p = 1; p < r.size; ++p) {
    const RowRange own = rowsOf(p, r.size, h.nr), halo = haloOf(own, h.nr);
    const std::size_t first = static_cast<std::size_t>(halo.first) * static_cast<std::size_t>(h.nc);
    const std::size_t ownFirst =
        static_cast<std::size_t>(own.first) * static_cast<std::size_t>(h.nc);
    const Rows ints(h.nl, halo.count(), h.nr, h.nc, MPI_INT);
    const Rows reals(h.nl, halo.count(), h.nr, h.nc, MPI_FLOAT);
    const Rows vertical(std::max(h.nl - 1, 0), halo.count(), h.nr, h.nc, MPI_FLOAT);
    const Rows doubles(h.nl, own.count(), h.nr, h.nc, MPI_DOUBLE);
    MPI_Send(residual.data() + ownFirst, 1, doubles.type, p, kTagSlab, MPI_COMM_WORLD);
    if (h.sameEquations == 1)
      continue;
    MPI_Send(eq.ibound.data() + first, 1, ints.type, p, kTagSlab, MPI_COMM_WORLD);
    MPI_Send(eq.condRow.data() + first, 1, reals.type, p, kTagSlab, MPI_COMM_WORLD);
    MPI_Send(eq.condCol.data() + first, 1, reals.type, p, kTagSlab, MPI_COMM_WORLD);
    if (h.nl > 1)
      MPI_Send(eq.condVert.data() + first, 1, vertical.type, p, kTagSlab, MPI_COMM_WORLD);
    MPI_Send(eq.hcof.data() + first, 1, reals.type, p, kTagSlab, MPI_COMM_WORLD);
    if (engine.method == HmgMethod::Amg)
      MPI_Send(engine.gidx.data() + first, 1, ints.type, p, kTagSlab, MPI_COMM_WORLD);
  }

  Slab s;
  s.nl = h.nl;
  s.nr = h.nr;
  s.nc = h.nc;
  s.lo = 0;
  s.rows = h.nr;
  s.ib = eq.ibound.data();
  s.cr = eq.condRow.data();
  s.cc = eq.condCol.data();
  s.cv = eq.condVert.data();
  s.hc = eq.hcof.data();
  s.gidx = engine.gidx.data();
  s.res = residual.data();
  s.resLo = 0;
  s.resRows = h.nr;
  const Out out{delta.data(), 0, h.nr, h.nc};
  const bool ok = solveLocal(*engine.local, s, out, h, result);

  // Rank 0's rows and those of the others cover the grid, so every cell of delta is set.
  for (int p = 1; p < r.size; ++p) {
    const RowRange own = rowsOf(p, r.size, h.nr);
    const Rows doubles(h.nl, own.count(), h.nr, h.nc, MPI_DOUBLE);
    MPI_Recv(delta.data() + static_cast<std::size_t>(own.first) * static_cast<std::size_t>(h.nc), 1,
             doubles.type, p, kTagDelta, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  }
  // An interrupt that reached another rank alone (a scheduler may signal each process) is
  // rank 0's to act on, as if it had come here.
  if (r.size > 1) {
    int none = 0, signal = 0;
    MPI_Reduce(&none, &signal, 1, MPI_INT, MPI_MAX, 0, MPI_COMM_WORLD);
    if (signal > 0)
      requestStop(signal);
  }
  if (!ok) {
    result.failed = true;
    result.failure =
        "THE MULTIGRID SOLVE FAILED ON AT LEAST ONE PROCESS (HYPRE ERROR OR NO MEMORY)";
    std::fill(delta.begin(), delta.end(), 0.0);
  }
  return result;
}

int hmgStartRanks() {
  if (!launchedOnRanks())
    return 0;
  startMpi();
  return ranks().rank;
}

int hmgServeRanks() {
  const Ranks& r = ranks();
  std::unique_ptr<Local> local;
  for (;;) {
    Header h;
    broadcastHeader(h);
    if (h.command == kEnd) {
      local.reset();
      if (!jobEndedFromOutside())
        endMpi();
      return h.status;
    }
    if (h.command == kPrepare) {
      local.reset();
      local = std::make_unique<Local>(h, r.rank, r.size);
      continue;
    }
    if (!local || local->id != h.engineId || local->nl != h.nl || local->nr != h.nr ||
        local->nc != h.nc) {
      local.reset();
      local = std::make_unique<Local>(h, r.rank, r.size);
    }
    Local& L = *local;
    const RowRange halo = haloOf(L.own, h.nr);
    const Counts c = countsOf(h, L.own);
    const auto in = [](auto& v, std::size_t n, MPI_Datatype t) {
      v.resize(n);
      MPI_Recv(v.data(), static_cast<int>(n), t, 0, kTagSlab, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    };
    in(L.res, c.owned, MPI_DOUBLE);
    if (h.sameEquations == 0) {
      in(L.ib, c.slab, MPI_INT);
      in(L.cr, c.slab, MPI_FLOAT);
      in(L.cc, c.slab, MPI_FLOAT);
      if (h.nl > 1)
        in(L.cv, c.vertical, MPI_FLOAT);
      in(L.hc, c.slab, MPI_FLOAT);
      if (L.method == HmgMethod::Amg)
        in(L.gidx, c.slab, MPI_INT);
    }
    L.delta.assign(c.owned, 0.0);

    Slab s;
    s.nl = h.nl;
    s.nr = h.nr;
    s.nc = h.nc;
    s.lo = halo.first;
    s.rows = halo.count();
    s.ib = L.ib.data();
    s.cr = L.cr.data();
    s.cc = L.cc.data();
    s.cv = L.cv.data();
    s.hc = L.hc.data();
    s.gidx = L.gidx.data();
    s.res = L.res.data();
    s.resLo = L.own.first;
    s.resRows = L.own.count();
    const Out out{L.delta.data(), L.own.first, L.own.count(), h.nc};
    HmgSolveResult result;
    solveLocal(L, s, out, h, result);
    MPI_Send(L.delta.data(), static_cast<int>(c.owned), MPI_DOUBLE, 0, kTagDelta, MPI_COMM_WORLD);
    int signal = pendingStopSignal();
    MPI_Reduce(&signal, nullptr, 1, MPI_INT, MPI_MAX, 0, MPI_COMM_WORLD);
  }
}

void hmgEndRanks(int status) {
  Ranks& r = ranks();
  if (!r.started)
    return;
  if (r.size > 1 && r.rank == 0) {
    Header h;
    h.command = kEnd;
    h.status = status;
    broadcastHeader(h);
    if (jobEndedFromOutside())
      return;
  }
  endMpi();
}

} // namespace keldran
