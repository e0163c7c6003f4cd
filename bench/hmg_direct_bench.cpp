// Benchmark: hypre's PFMG-preconditioned conjugate gradients called directly on the first
// system of cell equations of a block-centred flow deck, on every rank of the launch, to set
// beside keldran's own HMG solve of the same deck. Every rank reads and formulates the deck
// with keldran's packages (each rank with a listing of its own), builds its block of rows of
// the matrix and of the residual, makes hypre's grid, matrix and vectors, and then times the
// hypre calls of one solve: setting the values, the multigrid setup and the solve, with the
// settings HMG uses and the tolerance of its first call for the residual closure RCLOSE
// (default 0.01).
// Usage: [mpirun -np N] hmg_direct_bench model.nam [RCLOSE]
#include "basic/bas.hpp"
#include "core/cell_equations.hpp"
#include "core/flow_layers.hpp"
#include "core/model.hpp"
#include "core/workarray.hpp"
#include "driver/namefile.hpp"
#include "flow/bcf.hpp"
#include "solver/hmg.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <HYPRE.h>
#include <HYPRE_struct_ls.h>
#include <HYPRE_utilities.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mpi.h>
#include <sstream>
#include <string>
#include <vector>

using namespace keldran;

namespace {

// A copy of the name file whose listing is this rank's own.
std::string rankNameFile(const std::string& nam, int rank) {
  std::ifstream in(nam);
  std::ostringstream out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("LIST ", 0) == 0)
      line = "LIST 6 direct-" + std::to_string(rank) + ".lst";
    out << line << '\n';
  }
  const std::string path = "direct-" + std::to_string(rank) + ".nam";
  std::ofstream(path) << out.str();
  return path;
}

} // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  HYPRE_Init();
  int rank = 0, size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  if (argc < 2) {
    if (rank == 0)
      std::fprintf(stderr, "usage: [mpirun -np N] hmg_direct_bench model.nam\n");
    MPI_Finalize();
    return 1;
  }

  // The system of the first iteration of the first time step, formulated by keldran.
  Units units;
  Model model;
  WorkArray X;
  FlowLayers flow;
  BcfPackage bcf;
  try {
    if (!units.openExisting(model.nameUnit, rankNameFile(argv[1], rank)))
      return 1;
    readNameFile(units, model);
    basDefine(model, X, units);
    basAllocate(model, X, units);
    bcfAllocate(bcf, flow, model, X, units);
    X.allocate(units);
    basReadPrepare(model, X, units);
    bcfReadPrepare(bcf, flow, model, X, units);
    model.periodIndex = 1;
    basStressPeriod(model, units);
    model.stepIndex = 1;
    basAdvance(model, X);
    bcfAdvance(bcf, flow, model, X);
    model.iterIndex = 1;
    basFormulate(model, X);
    bcfFormulate(bcf, flow, model, X, units, 1);
  } catch (const Stop& stop) {
    std::fprintf(stderr, "hmg_direct_bench: the deck stopped with status %d\n", stop.status);
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
  const CellEquations eq = cellEquations(model, X);
  const int nl = eq.numLayers, nr = eq.numRows, nc = eq.numCols;
  const int first = static_cast<int>(static_cast<long long>(rank) * nr / size);
  const int end = static_cast<int>(static_cast<long long>(rank + 1) * nr / size);
  const std::size_t ls = static_cast<std::size_t>(nr) * static_cast<std::size_t>(nc);

  // This rank's rows of the negated cell equations for the correction, and the negated
  // residual at the starting heads, as HMG builds them.
  const std::size_t own = static_cast<std::size_t>(nl) * static_cast<std::size_t>(end - first) *
                          static_cast<std::size_t>(nc);
  std::vector<double> values(7 * own, 0.0), b(own, 0.0);
  std::size_t o = 0;
  for (int k = 0; k < nl; ++k)
    for (int i = first; i < end; ++i)
      for (int j = 0; j < nc; ++j, ++o) {
        const std::size_t n = static_cast<std::size_t>(k) * ls +
                              static_cast<std::size_t>(i) * static_cast<std::size_t>(nc) +
                              static_cast<std::size_t>(j);
        double* v = &values[7 * o];
        if (eq.ibound[n] <= 0) {
          v[0] = 1.0;
          continue;
        }
        const double h = eq.headNew[n];
        double diag = -static_cast<double>(eq.hcof[n]);
        double r = static_cast<double>(eq.rhs[n]) - static_cast<double>(eq.hcof[n]) * h;
        const auto couple = [&](int e, float c, std::size_t m) {
          if (eq.ibound[m] == 0)
            return;
          diag += static_cast<double>(c);
          r -= static_cast<double>(c) * (eq.headNew[m] - h);
          if (eq.ibound[m] > 0)
            v[e] = -static_cast<double>(c);
        };
        if (j > 0)
          couple(1, eq.condRow[n - 1], n - 1);
        if (j < nc - 1)
          couple(2, eq.condRow[n], n + 1);
        if (i > 0)
          couple(3, eq.condCol[n - static_cast<std::size_t>(nc)], n - static_cast<std::size_t>(nc));
        if (i < nr - 1)
          couple(4, eq.condCol[n], n + static_cast<std::size_t>(nc));
        if (k > 0)
          couple(5, eq.condVert[n - ls], n - ls);
        if (k < nl - 1)
          couple(6, eq.condVert[n], n + ls);
        v[0] = diag;
        b[o] = -r;
      }

  // HMG's first call solves until the residual's 2-norm is half the closure.
  const double residClose = argc > 2 ? std::atof(argv[2]) : 0.01;
  double mine = 0.0, all = 0.0;
  for (const double v : b)
    mine += v * v;
  MPI_Allreduce(&mine, &all, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  const double reduction =
      std::clamp(0.5 * residClose / std::sqrt(all), kHmgSmallestReduction, kHmgLargestReduction);

  // The grid, matrix and vectors are made once per run, by HMG too, before its first solve;
  // what a solve costs starts with setting the values.
  HYPRE_Int ilower[3] = {0, first, 0}, iupper[3] = {nc - 1, end - 1, nl - 1};
  HYPRE_Int offsets[7][3] = {{0, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0},
                             {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  HYPRE_StructGrid grid;
  HYPRE_StructGridCreate(MPI_COMM_WORLD, 3, &grid);
  if (end > first)
    HYPRE_StructGridSetExtents(grid, ilower, iupper);
  HYPRE_StructGridAssemble(grid);
  HYPRE_StructStencil stencil;
  HYPRE_StructStencilCreate(3, 7, &stencil);
  for (int e = 0; e < 7; ++e)
    HYPRE_StructStencilSetElement(stencil, e, offsets[e]);
  HYPRE_StructMatrix A;
  HYPRE_StructMatrixCreate(MPI_COMM_WORLD, grid, stencil, &A);
  HYPRE_StructMatrixInitialize(A);
  HYPRE_StructVector vb, vx;
  HYPRE_StructVectorCreate(MPI_COMM_WORLD, grid, &vb);
  HYPRE_StructVectorInitialize(vb);
  HYPRE_StructVectorCreate(MPI_COMM_WORLD, grid, &vx);
  HYPRE_StructVectorInitialize(vx);

  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = MPI_Wtime();
  HYPRE_Int entries[7] = {0, 1, 2, 3, 4, 5, 6};
  if (end > first)
    HYPRE_StructMatrixSetBoxValues(A, ilower, iupper, 7, entries, values.data());
  HYPRE_StructMatrixAssemble(A);
  if (end > first)
    HYPRE_StructVectorSetBoxValues(vb, ilower, iupper, b.data());
  HYPRE_StructVectorAssemble(vb);
  HYPRE_StructVectorSetConstantValues(vx, 0.0);
  HYPRE_StructVectorAssemble(vx);

  HYPRE_StructSolver pcg, pfmg;
  HYPRE_StructPCGCreate(MPI_COMM_WORLD, &pcg);
  HYPRE_StructPCGSetTwoNorm(pcg, 1);
  HYPRE_StructPCGSetRelChange(pcg, 0);
  HYPRE_StructPCGSetMaxIter(pcg, 1000);
  HYPRE_StructPCGSetTol(pcg, reduction);
  HYPRE_StructPFMGCreate(MPI_COMM_WORLD, &pfmg);
  HYPRE_StructPFMGSetMaxIter(pfmg, 1);
  HYPRE_StructPFMGSetTol(pfmg, 0.0);
  HYPRE_StructPFMGSetZeroGuess(pfmg);
  HYPRE_StructPFMGSetRAPType(pfmg, 0);
  HYPRE_StructPFMGSetRelaxType(pfmg, 1);
  HYPRE_StructPFMGSetNumPreRelax(pfmg, 1);
  HYPRE_StructPFMGSetNumPostRelax(pfmg, 1);
  HYPRE_StructPFMGSetSkipRelax(pfmg, 0);
  HYPRE_StructPCGSetPrecond(pcg, HYPRE_StructPFMGSolve, HYPRE_StructPFMGSetup, pfmg);
  HYPRE_StructPCGSetup(pcg, A, vb, vx);
  MPI_Barrier(MPI_COMM_WORLD);
  const double t1 = MPI_Wtime();
  HYPRE_StructPCGSolve(pcg, A, vb, vx);
  MPI_Barrier(MPI_COMM_WORLD);
  const double t2 = MPI_Wtime();
  HYPRE_Int its = 0;
  double norm = 0.0;
  HYPRE_StructPCGGetNumIterations(pcg, &its);
  HYPRE_StructPCGGetFinalRelativeResidualNorm(pcg, &norm);
  if (rank == 0)
    std::printf("direct cells %lld ranks %d setup %.4f solve %.4f seconds %.4f iterations %d "
                "relres %.3e\n",
                static_cast<long long>(eq.cells()), size, t1 - t0, t2 - t1, t2 - t0,
                static_cast<int>(its), norm);
  HYPRE_StructPFMGDestroy(pfmg);
  HYPRE_StructPCGDestroy(pcg);
  HYPRE_StructVectorDestroy(vx);
  HYPRE_StructVectorDestroy(vb);
  HYPRE_StructMatrixDestroy(A);
  HYPRE_StructStencilDestroy(stencil);
  HYPRE_StructGridDestroy(grid);
  X.release();
  HYPRE_Finalize();
  MPI_Finalize();
  return 0;
}
