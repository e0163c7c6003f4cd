// The settings of hypre's structured multigrid and conjugate gradients that HMG solves with,
// in one place, so that the benchmark that calls hypre directly uses exactly the same ones.
// Only in a build with hypre.
#pragma once

#include <HYPRE_struct_ls.h>

namespace keldran {

// The matrix of the correction equations is symmetric and is stored so: of the seven
// entries of a cell's row only the cell and its west, north and upper neighbours (stencil
// entries 0, 1, 3 and 5 of the order cell, west, east, north, south, above, below) are held
// and handed over; hypre mirrors the rest. That halves the values hypre takes in and the
// matrix it streams through in every iteration.
inline constexpr int kHmgStoredEntries = 4;
inline constexpr HYPRE_Int kHmgStored[kHmgStoredEntries] = {0, 1, 3, 5};

// Creates and initialises the structured matrix on `grid` with the seven-point `stencil`,
// stored symmetric.
void hmgMakeStructMatrix(HYPRE_StructGrid grid, HYPRE_StructStencil stencil, HYPRE_StructMatrix* A);

// Sets up `pfmg` as one V-cycle with a zero first guess (weighted Jacobi as its smoother
// with `jacobi`, else red-black Gauss-Seidel).
void hmgConfigurePfmg(HYPRE_StructSolver pfmg, bool jacobi = false);

// Sets up `pfmg` as above and `pcg` to use it as its preconditioner (2-norm of the residual,
// no relative-change test). The caller sets the iteration limit and tolerance of `pcg`.
void hmgConfigurePfmgPcg(HYPRE_StructSolver pcg, HYPRE_StructSolver pfmg, bool jacobi = false);

} // namespace keldran
