// Conjugate-gradient solver: outer iterations of preconditioned conjugate gradients on the
// head correction, with modified incomplete Cholesky or polynomial preconditioning.
#include "solver/pcg.hpp"

#include "util/format.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace keldran {
namespace {

// Raw pointers to the arrays of one call, with the grid sizes: the inner loops index
// these directly so the compiler can keep them in registers.
struct Raw {
  std::int32_t nc, nr, nl, ls, N;
  std::int32_t* ib;
  float *cr, *cc, *cv, *hc, *r;
  double* h;
  float *w, *z, *p, *d;
};

Raw rawOf(const PcgArrays& a) {
  Raw g{};
  g.nc = a.eq.numCols;
  g.nr = a.eq.numRows;
  g.nl = a.eq.numLayers;
  g.ls = a.eq.numCols * a.eq.numRows;
  g.N = g.ls * a.eq.numLayers;
  g.ib = a.eq.ibound.data();
  g.cr = a.eq.condRow.data();
  g.cc = a.eq.condCol.data();
  g.cv = a.eq.condVert.data();
  g.hc = a.eq.hcof.data();
  g.r = a.eq.rhs.data();
  g.h = a.eq.headNew.data();
  g.w = a.pcgWork.data();
  g.z = a.precondResid.data();
  g.p = a.searchDir.data();
  g.d = a.cholDiag.data();
  return g;
}

// t where `on`, else +0; written with a bit mask so that loops using it still vectorize.
inline float keepIf(float t, bool on) {
  std::uint32_t bits;
  std::memcpy(&bits, &t, sizeof bits);
  bits &= 0u - static_cast<std::uint32_t>(on);
  std::memcpy(&t, &bits, sizeof bits);
  return t;
}

// Asks the memory system for the line holding cell n + ahead of `base` (ahead may lead out
// of the array: a prefetch of any address is harmless, and the address is formed as an
// integer, not as a pointer past the array). On grids larger than the caches the kernels
// below stream about ten arrays at once, more than the hardware's own prefetchers follow:
// asked for a few hundred cells ahead, every inner iteration takes a fifth less time, with
// the arithmetic untouched.
constexpr std::int32_t kPrefetchAhead = 256; // cells
template <bool kWrite = false, class T>
inline void prefetchCell(const T* base, std::int32_t n, std::int32_t ahead = kPrefetchAhead) {
  const auto at = reinterpret_cast<std::uintptr_t>(base) +
                  static_cast<std::uintptr_t>(static_cast<std::intptr_t>(n + ahead) *
                                              static_cast<std::intptr_t>(sizeof(T)));
  __builtin_prefetch(reinterpret_cast<const void*>(at), kWrite ? 1 : 0);
}

// Sum of p q over [s, e) in 64 bits, in four partial sums so it can use vector lanes.
inline double dot(const float* __restrict p, const float* __restrict q, std::int32_t s,
                  std::int32_t e) {
  double l0 = 0.0, l1 = 0.0, l2 = 0.0, l3 = 0.0;
  std::int32_t n = s;
  for (; n + 4 <= e; n += 4) {
    l0 += static_cast<double>(p[n]) * static_cast<double>(q[n]);
    l1 += static_cast<double>(p[n + 1]) * static_cast<double>(q[n + 1]);
    l2 += static_cast<double>(p[n + 2]) * static_cast<double>(q[n + 2]);
    l3 += static_cast<double>(p[n + 3]) * static_cast<double>(q[n + 3]);
  }
  for (; n < e; ++n)
    l0 += static_cast<double>(p[n]) * static_cast<double>(q[n]);
  return (l0 + l1) + (l2 + l3);
}

// --- The seven-point stencil ------------------------------------------------------------
//
// The six faces of a cell, in the one order in which every kernel sums over them: west,
// east, north, south, up, down. A face joins cell n to the cell across it through one
// entry of condRow, condCol or condVert; `Face` names the face, its conductance array and
// the two offsets, and `sumFaces` is the one traversal the kernels share. Which faces a
// cell has is decided by a predicate: `inArrays` tests every neighbour index against the
// ends of the arrays (cells at the edges of the grid), `inRun` knows them from the run the
// cell lies in (the runs of forEachRun), so the interior loops carry no tests at all.
enum class Axis { kRow, kCol, kVert };

template <Axis kAxis, bool kForward> struct Face {
  static constexpr Axis axis = kAxis;
  static constexpr bool forward = kForward; // east, south or down
  // Offset from n to the cell across the face, for a grid with the given sizes.
  static std::int32_t step(std::int32_t nc, std::int32_t ls) {
    const std::int32_t d = kAxis == Axis::kRow ? 1 : kAxis == Axis::kCol ? nc : ls;
    return kForward ? d : -d;
  }
  // Index of the face's conductance: it is stored with the cell west, north or above.
  static std::int32_t condIndex(std::int32_t n, std::int32_t nc, std::int32_t ls) {
    return kForward ? n : n + step(nc, ls);
  }
};
using West = Face<Axis::kRow, false>;
using East = Face<Axis::kRow, true>;
using North = Face<Axis::kCol, false>;
using South = Face<Axis::kCol, true>;
using Up = Face<Axis::kVert, false>;
using Down = Face<Axis::kVert, true>;

// The conductance array of an axis, chosen when the kernel is compiled.
template <Axis kAxis, class P> P conductances(P cr, P cc, P cv) {
  if constexpr (kAxis == Axis::kRow)
    return cr;
  else if constexpr (kAxis == Axis::kCol)
    return cc;
  else
    return cv;
}

// Faces whose neighbour index lies inside the arrays.
struct InArrays {
  std::int32_t nc, ls, N;
  template <class F> bool operator()(F, std::int32_t n) const {
    const std::int32_t m = n + F::step(nc, ls);
    return F::forward ? m < N : m >= 0;
  }
};
inline InArrays inArrays(const Raw& g) {
  return {g.nc, g.ls, g.N};
}

// Faces of a cell inside a run: the four in the layer always, the vertical ones as the run
// has a layer above and below.
template <bool kAbove, bool kBelow> struct InRun {
  template <class F> constexpr bool operator()(F, std::int32_t) const {
    if constexpr (F::axis == Axis::kVert)
      return F::forward ? kBelow : kAbove;
    else
      return true;
  }
};
template <class Above, class Below> constexpr auto inRun(Above, Below) {
  return InRun<Above::value, Below::value>{};
}

// Faces of a cell whose place in the grid is known: which of its neighbours exist.
struct AtPlace {
  bool west, east, north, south, above, below;
  template <class F> bool operator()(F, std::int32_t) const {
    if constexpr (F::axis == Axis::kRow)
      return F::forward ? east : west;
    else if constexpr (F::axis == Axis::kCol)
      return F::forward ? south : north;
    else
      return F::forward ? below : above;
  }
};

// init + term(W) + term(E) + term(N) + term(S) + term(U) + term(D) over the faces that
// `has` admits, added left to right. term(face, c, m) gets the face as a tag, the index of
// its conductance and the index of the cell across it.
template <class T, class Has, class Term>
inline T sumFaces(std::int32_t n, std::int32_t nc, std::int32_t ls, T init, const Has& has,
                  Term&& term) {
  T s = init;
  const auto add = [&](auto face) {
    using F = decltype(face);
    if (has(face, n))
      s += term(face, F::condIndex(n, nc, ls), n + F::step(nc, ls));
  };
  add(West{});
  add(East{});
  add(North{});
  add(South{});
  add(Up{});
  add(Down{});
  return s;
}

// The cells of the grid in runs over which the existence of each neighbour is the same,
// so the interior loops carry no neighbour tests. After the residual step every condRow of
// a last-column cell and every condCol of a last-row cell is 0, so a west, east, north or
// south index that wraps into the next row or layer only meets a zero conductance; only
// indices that leave the array need a test, and the first and last rows of the grid are
// handled apart with every index tested.
//
// The runs go through the grid in strips of rows, and through every layer of a strip before
// the next strip, so the values of the layer above and below are still in cache when they
// are needed. Each cell still comes after its west, north and upper neighbours, so the
// forward sweep, which depends on them, gives the same values as in natural order.
inline std::int32_t stripRows(const Raw& g) {
  constexpr std::int32_t kStripCells = 8192; // 32 KiB of each 32-bit array per layer
  return std::clamp(kStripCells / std::max(g.nc, 1), 1, std::max(g.nr, 1));
}

template <class Interior>
void interiorRun(Interior& interior, bool above, bool below, std::int32_t s, std::int32_t e) {
  if (s >= e)
    return;
  if (above && below)
    interior(std::true_type{}, std::true_type{}, s, e);
  else if (above)
    interior(std::true_type{}, std::false_type{}, s, e);
  else if (below)
    interior(std::false_type{}, std::true_type{}, s, e);
  else
    interior(std::false_type{}, std::false_type{}, s, e);
}

template <class Checked, class Interior>
void forEachRun(const Raw& g, Checked&& checked, Interior&& interior) {
  if (g.N < 2 * g.nc) { // one row and one layer: every cell is on the edge
    checked(0, g.N);
    return;
  }
  const std::int32_t strip = stripRows(g);
  for (std::int32_t i0 = 0; i0 < g.nr; i0 += strip) {
    const std::int32_t i1 = std::min(g.nr, i0 + strip);
    for (std::int32_t k = 0; k < g.nl; ++k) {
      std::int32_t s = (k * g.nr + i0) * g.nc, e = (k * g.nr + i1) * g.nc;
      if (k == 0 && i0 == 0) {
        checked(s, s + g.nc);
        s += g.nc;
      }
      const bool last = k == g.nl - 1 && i1 == g.nr;
      interiorRun(interior, k > 0, k < g.nl - 1, s, last ? e - g.nc : e);
      if (last)
        checked(std::max(s, e - g.nc), e);
    }
  }
}

// The same runs in the reverse order, for the backward sweep: each cell comes after its
// east, south and lower neighbours.
template <class Checked, class Interior>
void forEachRunReversed(const Raw& g, Checked&& checked, Interior&& interior) {
  if (g.N < 2 * g.nc) {
    checked(0, g.N);
    return;
  }
  const std::int32_t strip = stripRows(g);
  const std::int32_t strips = (g.nr + strip - 1) / strip;
  for (std::int32_t b = strips - 1; b >= 0; --b) {
    const std::int32_t i0 = b * strip, i1 = std::min(g.nr, i0 + strip);
    for (std::int32_t k = g.nl - 1; k >= 0; --k) {
      std::int32_t s = (k * g.nr + i0) * g.nc, e = (k * g.nr + i1) * g.nc;
      if (k == g.nl - 1 && i1 == g.nr) {
        checked(e - g.nc, e);
        e -= g.nc;
      }
      const bool first = k == 0 && i0 == 0;
      interiorRun(interior, k > 0, k < g.nl - 1, first ? s + g.nc : s, e);
      if (first)
        checked(s, std::min(e, s + g.nc));
    }
  }
}

// --- Start of a call --------------------------------------------------------------------

// The residual of the current heads replaces RHS. Conductances that touch an inactive cell
// and those that would point past the last row or column are zeroed; a cell without any
// conductance leaves the model for good.
void formResidual(const Raw& g, bool scaled) {
  // One cell of layer k, row i, column j. With kInside the cell is known to be neither in
  // the first or last row nor in the first or last column, so those tests drop out.
  const auto cell = [&g, scaled](auto inside, std::int32_t k, std::int32_t i, std::int32_t j) {
    constexpr bool kInside = decltype(inside)::value;
    const bool west = kInside || j > 0, east = kInside || j < g.nc - 1;
    const bool north = kInside || i > 0, south = kInside || i < g.nr - 1;
    const bool above = k > 0, bottom = k == g.nl - 1;
    const std::int32_t n = (k * g.nr + i) * g.nc + j;
    if (g.ib[n] == 0) {
      g.cr[n] = 0.0f;
      g.cc[n] = 0.0f;
      if (!bottom)
        g.cv[n] = 0.0f;
      if (n > 0)
        g.cr[n - 1] = 0.0f;
      if (n >= g.nc)
        g.cc[n - g.nc] = 0.0f;
      if (above)
        g.cv[n - g.ls] = 0.0f;
      g.hc[n] = 0.0f;
      g.r[n] = 0.0f;
      return;
    }
    if (!south)
      g.cc[n] = 0.0f;
    if (!east)
      g.cr[n] = 0.0f;
    // A face that leaves the grid has had its conductance zeroed above, so the sum may take
    // the east and south faces of every cell.
    const AtPlace faces{west, true, north, true, above, !bottom};
    const auto cond = [&g](auto face, std::int32_t c) {
      return conductances<decltype(face)::axis>(g.cr, g.cc, g.cv)[c];
    };
    const float sum = sumFaces(n, g.nc, g.ls, 0.0f, faces,
                               [&](auto face, auto c, auto) { return cond(face, c); });
    if (sum == 0.0f) {
      g.ib[n] = 0;
      g.hc[n] = 0.0f;
      g.r[n] = 0.0f;
      return;
    }
    const double hn = g.h[n];
    const AtPlace neighbours{west, east, north, south, above, !bottom};
    double res = sumFaces(n, g.nc, g.ls, static_cast<double>(g.r[n]), neighbours,
                          [&](auto face, auto c, auto m) {
                            return -(static_cast<double>(cond(face, c)) * (g.h[m] - hn));
                          });
    res -= static_cast<double>(g.hc[n]) * hn;
    g.r[n] = static_cast<float>(res);
    if (scaled)
      g.hc[n] = g.hc[n] - sum;
    if (g.ib[n] < 0)
      g.r[n] = 0.0f;
  };
  for (std::int32_t k = 0; k < g.nl; ++k) {
    for (std::int32_t i = 0; i < g.nr; ++i) {
      const bool edgeRow = i == 0 || i == g.nr - 1 || g.nc < 3;
      std::int32_t j = 0;
      if (!edgeRow) {
        cell(std::false_type{}, k, i, j++);
        for (; j < g.nc - 1; ++j)
          cell(std::true_type{}, k, i, j);
      }
      for (; j < g.nc; ++j)
        cell(std::false_type{}, k, i, j);
    }
  }
}

// Symmetric scaling to a unit (negative) diagonal; with `back` the conductances and heads
// are returned to model units. Scaling divides by the product of the two roots; scaling
// back multiplies by the neighbour's root and then by the cell's, in that order, because
// the budget reads the restored conductances and they must round as the method rounds them.
void scaleSystem(const Raw& g, bool back) {
  const auto scale = [back](float c, float rootOther, float s) {
    return back ? c * rootOther * s : c / (rootOther * s);
  };
  for (std::int32_t n = 0; n < g.N; ++n) {
    if (g.ib[n] == 0)
      continue;
    const float s = std::sqrt(-g.hc[n]);
    if (n < g.N - g.nc && g.cc[n] > 0.0f)
      g.cc[n] = scale(g.cc[n], std::sqrt(-g.hc[n + g.nc]), s);
    if (n < g.N - 1 && g.cr[n] > 0.0f)
      g.cr[n] = scale(g.cr[n], std::sqrt(-g.hc[n + 1]), s);
    if (n < g.N - g.ls && g.cv[n] > 0.0f)
      g.cv[n] = scale(g.cv[n], std::sqrt(-g.hc[n + g.ls]), s);
    if (back) {
      g.h[n] = g.h[n] / static_cast<double>(s);
    } else {
      g.h[n] = static_cast<double>(s) * g.h[n];
      g.r[n] = g.r[n] / s;
    }
  }
}

// The largest row sum of absolute values of the scaled matrix (its diagonal is -1).
float polynomialBound(const Raw& g) {
  float bound = 0.0f;
  for (std::int32_t n = 0; n < g.N; ++n) {
    if (g.ib[n] <= 0)
      continue;
    const float sum = sumFaces(n, g.nc, g.ls, 0.0f, inArrays(g), [&g](auto face, auto c, auto) {
      return std::fabs(conductances<decltype(face)::axis>(g.cr, g.cc, g.cv)[c]);
    });
    bound = std::max(bound, 1.0f + sum);
  }
  return bound;
}

// --- Preconditioning --------------------------------------------------------------------
//
// The incomplete factorization keeps the reciprocal of each pivot in cholDiag (0 where
// there is no pivot), and the forward sweep leaves w = v / d in pcgWork, so both sweeps
// multiply where the method divides.

// Factorization and forward sweep in one pass (first inner iteration of a call). False when
// a pivot of the wrong sign appeared: the caller raises the shift and sweeps again.
bool factorAndForward(PcgPackage& pcg, const Raw& g, bool modified) {
  const std::int32_t nc = g.nc, ls = g.ls;
  const float relax = pcg.relaxFactor;
  const double shift = 1.0 + pcg.pivotShift;
  float first = pcg.firstPivot;
  // One cell, with the layer above (`above`) and the layer below (not `bottom`) given. With
  // kChecked the west and north indices are tested too, and the first pivot is taken and a
  // pivot of the wrong sign recorded here; without, the cell is below the first row of the
  // grid, the first pivot is known, and a false return only says that a pivot was wrong.
  const auto factorCell = [&](auto checked, std::int32_t n, bool above, bool bottom) {
    constexpr bool kChecked = decltype(checked)::value;
    if (g.ib[n] <= 0) {
      g.w[n] = 0.0f;
      return true;
    }
    const bool west = !kChecked || inArrays(g)(West{}, n);
    const bool north = !kChecked || inArrays(g)(North{}, n);
    const float cw = west ? g.cr[n - 1] : 0.0f;
    const float cn = north ? g.cc[n - nc] : 0.0f;
    const float cu = above ? g.cv[n - ls] : 0.0f;
    const float iw = west ? g.d[n - 1] : 0.0f;
    const float in = north ? g.d[n - nc] : 0.0f;
    const float iu = above ? g.d[n - ls] : 0.0f;
    const float fw = cw * cw * iw, fn = cn * cn * in, fu = cu * cu * iu;
    float mod = 0.0f;
    if (modified) {
      const float gw = west ? ((bottom ? 0.0f : g.cv[n - 1]) + g.cc[n - 1]) * cw * iw : 0.0f;
      const float gn = north ? ((bottom ? 0.0f : g.cv[n - nc]) + g.cr[n - nc]) * cn * in : 0.0f;
      const float gu = above ? (g.cc[n - ls] + g.cr[n - ls]) * cu * iu : 0.0f;
      mod = relax * (gn + gw + gu);
    }
    const float cb = bottom ? 0.0f : g.cv[n];
    const float diag = g.hc[n] - (cu + cn + cw + g.cr[n] + g.cc[n] + cb);
    const float pivot = static_cast<float>(static_cast<double>(diag) * shift -
                                           static_cast<double>(fw) - static_cast<double>(fn) -
                                           static_cast<double>(fu) - static_cast<double>(mod));
    if constexpr (kChecked) {
      if (pcg.firstPivot == 0.0f && pivot != 0.0f)
        pcg.firstPivot = pivot;
      if (pcg.firstPivot * pivot <= 0.0f) {
        pcg.pivotFailCell = n;
        return false;
      }
    }
    const float inv = 1.0f / pivot;
    g.d[n] = inv;
    float t = g.r[n];
    if (north)
      t -= cn * g.w[n - nc];
    if (above)
      t -= cu * g.w[n - ls];
    g.w[n] = t * inv - cw * inv * (west ? g.w[n - 1] : 0.0f);
    return kChecked || first * pivot > 0.0f;
  };
  const auto cells = [&](std::int32_t s, std::int32_t e) {
    for (std::int32_t n = s; n < e; ++n)
      if (!factorCell(std::true_type{}, n, n >= ls, n >= g.N - ls))
        return false;
    return true;
  };
  const auto fast = [&](std::int32_t n, bool above, bool bottom) {
    return factorCell(std::false_type{}, n, above, bottom);
  };

  if (!cells(0, std::min(nc, g.N)))
    return false;
  // The rest row by row. Each step waits on the one before it along the row (the pivot
  // divides), so two rows go side by side, the later one a cell behind, since a cell needs
  // the pivot and forward value of the cell north of it. If a pivot of the wrong sign turns
  // up there, the two rows are done again one cell at a time, to stop at the first such
  // cell in order; rows are also done one cell at a time while no pivot is known yet.
  for (std::int32_t k = 0; k < g.nl; ++k) {
    const bool above = k > 0, bottom = k == g.nl - 1;
    std::int32_t i = k == 0 ? 1 : 0;
    for (; i + 1 < g.nr; i += 2) {
      const std::int32_t up = (k * g.nr + i) * nc, lo = up + nc;
      first = pcg.firstPivot;
      bool ok = first != 0.0f && fast(up, above, bottom);
      if (ok) {
        for (std::int32_t j = 1; j < nc; ++j) {
          ok &= fast(up + j, above, bottom);
          ok &= fast(lo + j - 1, above, bottom);
        }
        ok &= fast(lo + nc - 1, above, bottom);
      }
      if (!ok && !cells(up, lo + nc))
        return false;
    }
    if (i < g.nr && !cells((k * g.nr + i) * nc, (k * g.nr + i + 1) * nc))
      return false;
  }
  return true;
}

// Backward sweep z = U^-1 w, with rho = sum r z over the variable-head cells (z is 0 at
// every other cell, so they add nothing).
//
// With the modified factorization every pivot reciprocal is cleared at the start of a call
// and set only at variable-head cells, so a zero reciprocal already makes every other cell
// 0 and IBOUND need not be read (kMask false). The plain factorization keeps pivots from
// earlier calls at cells that have since left the model, so it tests IBOUND (kMask true).
template <bool kMask> [[gnu::noinline]] double backwardSweep(const Raw& g) {
  double rho = 0.0;
  const auto cell = [&g, &rho](std::int32_t n) {
    const InArrays has = inArrays(g);
    float t = g.w[n];
    float sum = 0.0f;
    if (has(South{}, n))
      sum += g.cc[n] * g.z[n + g.nc];
    if (has(Down{}, n))
      sum += g.cv[n] * g.z[n + g.ls];
    const float east = has(East{}, n) ? g.cr[n] * g.z[n + 1] : 0.0f;
    const bool on = !kMask || g.ib[n] > 0;
    t = t - g.d[n] * (sum + east);
    g.z[n] = on ? t : 0.0f;
    rho += static_cast<double>(g.r[n]) * static_cast<double>(g.z[n]);
  };
  forEachRunReversed(
      g,
      [&](std::int32_t s, std::int32_t e) {
        for (std::int32_t n = e - 1; n >= s; --n)
          cell(n);
      },
      [&](auto, auto below, std::int32_t s, std::int32_t e) {
        const std::int32_t nc = g.nc, ls = g.ls;
        const std::int32_t* __restrict ib = g.ib;
        const float* __restrict cr = g.cr;
        const float* __restrict cc = g.cc;
        const float* __restrict cv = g.cv;
        const float* __restrict d = g.d;
        const float* __restrict r = g.r;
        const float* __restrict w = g.w;
        float* __restrict z = g.z;
        // Along a row z(n) = a(n) - b(n) z(n + 1); a and b take in only the cells south
        // and below, which are done.
        const auto terms = [&](std::int32_t n, float& a, float& b) {
          float sum = cc[n] * z[n + nc];
          if constexpr (decltype(below)::value)
            sum += cv[n] * z[n + ls];
          const bool on = !kMask || ib[n] > 0;
          a = on ? w[n] - d[n] * sum : 0.0f;
          b = on ? d[n] * cr[n] : 0.0f;
        };
        float east = z[e];
        double sumA = 0.0, sumB = 0.0;
        std::int32_t n = e - 1;
        // Two cells a step: the second is found from the value east of the first as
        // (a' - b' a) + (b' b) z(n + 1), so the chain of dependent steps, which sets the
        // pace of the sweep, is half as long. A cell's south neighbour must not be the cell
        // just before it in the sweep, so rows of one column go one cell a step.
        for (; nc > 1 && n >= s + 1; n -= 2) {
          if (((n >> 1) & 7) == 0) { // once per 64-byte line of the 32-bit arrays
            for (const float* a : {w, cc, cr, d, r, static_cast<const float*>(z + nc)})
              prefetchCell(a, n, -kPrefetchAhead);
            if constexpr (decltype(below)::value) {
              prefetchCell(cv, n, -kPrefetchAhead);
              prefetchCell(z + ls, n, -kPrefetchAhead);
            }
            prefetchCell<true>(z, n, -kPrefetchAhead);
          }
          float a0, b0, a1, b1;
          terms(n, a0, b0);
          terms(n - 1, a1, b1);
          const float first = a0 - b0 * east;
          east = (a1 - b1 * a0) + (b1 * b0) * east;
          z[n] = first;
          z[n - 1] = east;
          sumA += static_cast<double>(r[n]) * static_cast<double>(first);
          sumB += static_cast<double>(r[n - 1]) * static_cast<double>(east);
        }
        for (; n >= s; --n) {
          float a, b;
          terms(n, a, b);
          east = a - b * east;
          z[n] = east;
          sumA += static_cast<double>(r[n]) * static_cast<double>(east);
        }
        rho += sumA + sumB;
      });
  return rho;
}

// One step of the polynomial preconditioner on the scaled matrix: out = c r + A in. The
// inputs are 0 at every cell that is not variable-head, so no neighbour test is needed.
void polynomialStep(const Raw& g, float c, const float* in, float* out) {
  const auto cell = [&](std::int32_t n) {
    if (g.ib[n] <= 0) {
      out[n] = 0.0f;
      return;
    }
    const float s =
        sumFaces(n, g.nc, g.ls, c * g.r[n], inArrays(g), [&](auto face, auto k, auto m) {
          return conductances<decltype(face)::axis>(g.cr, g.cc, g.cv)[k] * in[m];
        });
    out[n] = s - in[n];
  };
  forEachRun(
      g,
      [&](std::int32_t s, std::int32_t e) {
        for (std::int32_t n = s; n < e; ++n)
          cell(n);
      },
      [&](auto above, auto below, std::int32_t s, std::int32_t e) {
        const std::int32_t nc = g.nc, ls = g.ls;
        const std::int32_t* __restrict ib = g.ib;
        const float* __restrict cr = g.cr;
        const float* __restrict cc = g.cc;
        const float* __restrict cv = g.cv;
        const float* __restrict r = g.r;
        const auto has = inRun(above, below);
        const auto term = [&](auto face, std::int32_t k, std::int32_t m) {
          return conductances<decltype(face)::axis>(cr, cc, cv)[k] * in[m];
        };
        for (std::int32_t n = s; n < e; ++n) {
          const float t = sumFaces(n, nc, ls, c * r[n], has, term);
          out[n] = keepIf(t - in[n], ib[n] > 0);
        }
      });
}

// q = A p with pAp. Unscaled, the product keeps the difference form
// sum C (p(m) - p(n)) + hcof p(n): with strong conductance contrasts, a diagonal summed in
// 32 bits would cancel and the true residual would stop falling.
// With kMask false (the modified factorization) q is left unmasked at cells that are not
// variable-head: p is 0 there, so pAp does not see it, and the residual it then carries
// there is masked by the zero pivot reciprocal in the sweeps and left out of the search for
// the largest residual.
template <bool kScaled, bool kMask> [[gnu::noinline]] double matrixProduct(const Raw& g) {
  constexpr bool scaled = kScaled;
  double pAp = 0.0;
  float* q = g.w;
  const float* p = g.p;
  const auto cell = [&](std::int32_t n) {
    if (g.ib[n] <= 0) {
      q[n] = 0.0f;
      return;
    }
    const float pn = p[n];
    const float s = sumFaces(n, g.nc, g.ls, 0.0f, inArrays(g), [&](auto face, auto c, auto m) {
      const float cond = conductances<decltype(face)::axis>(g.cr, g.cc, g.cv)[c];
      return scaled ? cond * p[m] : cond * (p[m] - pn);
    });
    q[n] = scaled ? s - pn : s + g.hc[n] * pn;
    pAp += static_cast<double>(pn) * static_cast<double>(q[n]);
  };
  forEachRun(
      g,
      [&](std::int32_t s, std::int32_t e) {
        for (std::int32_t n = s; n < e; ++n)
          cell(n);
      },
      [&](auto above, auto below, std::int32_t s, std::int32_t e) {
        const std::int32_t nc = g.nc, ls = g.ls;
        const std::int32_t* __restrict ib = g.ib;
        const float* __restrict cr = g.cr;
        const float* __restrict cc = g.cc;
        const float* __restrict cv = g.cv;
        const float* __restrict hc = g.hc;
        const float* __restrict pp = p;
        float* __restrict qq = q;
        // Blocks small enough that p and q are still in the first-level cache when pAp is
        // summed over them.
        constexpr std::int32_t kBlock = 512;
        const auto has = inRun(above, below);
        double sum = 0.0;
        for (std::int32_t b = s; b < e; b += kBlock) {
          const std::int32_t be = std::min(e, b + kBlock);
          // The next block, one 64-byte line of each array at a time.
          for (std::int32_t c = b + kBlock; c < std::min(e, be + kBlock); c += 16) {
            for (const float* a : {pp, cr, cc, hc})
              prefetchCell(a, c, 0);
            prefetchCell<true>(qq, c, 0);
            if constexpr (decltype(above)::value)
              prefetchCell(pp - ls, c, 0);
            if constexpr (decltype(below)::value) {
              prefetchCell(cv, c, 0);
              prefetchCell(pp + ls, c, 0);
            }
          }
#pragma GCC ivdep
          for (std::int32_t n = b; n < be; ++n) {
            const float pn = pp[n];
            // -0 is the exact identity of addition, so the sum is the faces' own.
            const float t = sumFaces(n, nc, ls, -0.0f, has, [&](auto face, auto c, auto m) {
              const float cond = conductances<decltype(face)::axis>(cr, cc, cv)[c];
              if constexpr (kScaled)
                return cond * pp[m];
              else
                return cond * (pp[m] - pn);
            });
            const float tq = kScaled ? t - pn : t + hc[n] * pn;
            qq[n] = kMask ? keepIf(tq, ib[n] > 0) : tq;
          }
          sum += dot(pp, qq, b, be);
        }
        pAp += sum;
      });
  return pAp;
}

// The largest head change alpha p and the largest residual, over cells that have just
// taken their step, searched block by block in the order of the cells. A block whose
// largest magnitude does not beat the one found so far cannot change the result, and only
// a block that does is scanned again, cell by cell, with the first-cell-wins rule; so the
// result is the one a search of every cell in turn would give.
struct LargestSearch {
  const Raw& g;
  double alpha;
  float bigH = 0.0f, bigR = 0.0f;
  std::int32_t cellH, cellR; // where no cell beats 0, the position found last stays

  LargestSearch(const PcgPackage& pcg, const Raw& raw, double a)
      : g(raw), alpha(a), cellH(pcg.bigHeadChangeCell), cellR(pcg.bigResidCell) {}

  void block(std::int32_t b, std::int32_t e) {
    const float* __restrict p = g.p;
    const float* __restrict r = g.r;
    // A change beats the largest so far only where |p| exceeds it divided by |alpha|; the
    // test in 32 bits with a margin only decides whether the block is scanned.
    const double bigHAbs = std::fabs(static_cast<double>(bigH));
    const float pLimit = static_cast<float>(bigHAbs / std::fabs(alpha) * (1.0 - 1e-6));
    const float rLimit = std::fabs(bigR);
    int anyH = 0, anyR = 0;
    for (std::int32_t n = b; n < e; ++n)
      anyH |= std::fabs(p[n]) > pLimit ? 1 : 0;
    for (std::int32_t n = b; n < e; ++n)
      anyR |= std::fabs(r[n]) > rLimit ? 1 : 0;
    if (alpha != 0.0 && anyH != 0) {
      for (std::int32_t n = b; n < e; ++n) {
        const double dh = alpha * static_cast<double>(p[n]);
        if (std::fabs(dh) > std::fabs(static_cast<double>(bigH))) {
          bigH = static_cast<float>(dh);
          cellH = n;
        }
      }
    }
    if (anyR != 0) {
      for (std::int32_t n = b; n < e; ++n) {
        if (g.ib[n] > 0 && std::fabs(r[n]) > std::fabs(bigR)) {
          bigR = r[n];
          cellR = n;
        }
      }
    }
  }

  void store(PcgPackage& pcg) const {
    pcg.bigHeadChange = bigH;
    pcg.bigResid = bigR;
    pcg.bigHeadChangeCell = cellH;
    pcg.bigResidCell = cellR;
  }
};

constexpr std::int32_t kSearchBlock = 1024;

// Heads and residual take the step; the largest change and residual are found on the way.
// Away from the variable-head cells p and q are 0, so the update leaves r and the heads as
// they are there and needs no test.
[[gnu::noinline]] void updateHeads(PcgPackage& pcg, const Raw& g, double alpha) {
  const double damp = static_cast<double>(pcg.dampFactor);
  const double dampAlpha = damp * alpha;
  const float* __restrict p = g.p;
  const float* __restrict q = g.w;
  float* __restrict r = g.r;
  double* __restrict h = g.h;
  LargestSearch search(pcg, g, alpha);
  for (std::int32_t b = 0; b < g.N; b += kSearchBlock) {
    const std::int32_t be = std::min(g.N, b + kSearchBlock);
#pragma GCC ivdep
    for (std::int32_t n = b; n < be; ++n) {
      const double dh = alpha * static_cast<double>(p[n]);
      r[n] = static_cast<float>(static_cast<double>(r[n]) - dampAlpha * static_cast<double>(q[n]));
      h[n] += damp * dh;
    }
    search.block(b, be);
  }
  search.store(pcg);
}

// The update of one inner iteration fused with the forward sweep of the next (types 1 and
// 3, when another inner iteration may follow). The sweep waits on the latency of its chain
// along each row, and the update's arithmetic fills that wait; the search for the largest
// change and residual follows each block of cells, in natural order, as in the update
// alone. pcgWork holds q until a cell is updated and that cell's forward value after. When
// the inner loop ends instead, the sweep is simply not used.
template <bool kMask>
[[gnu::noinline]] void updateAndForward(PcgPackage& pcg, const Raw& g, double alpha) {
  const double damp = static_cast<double>(pcg.dampFactor);
  const double dampAlpha = damp * alpha;
  const std::int32_t nc = g.nc, ls = g.ls;
  const std::int32_t* __restrict ib = g.ib;
  const float* __restrict cr = g.cr;
  const float* __restrict cc = g.cc;
  const float* __restrict cv = g.cv;
  const float* __restrict d = g.d;
  const float* __restrict p = g.p;
  float* __restrict r = g.r;
  double* __restrict h = g.h;
  float* __restrict w = g.w; // q on the way in, the forward values on the way out
  LargestSearch search(pcg, g, alpha);
  const auto update = [&](std::int32_t n) {
    const float rn =
        static_cast<float>(static_cast<double>(r[n]) - dampAlpha * static_cast<double>(w[n]));
    r[n] = rn;
    h[n] += damp * (alpha * static_cast<double>(p[n]));
    return rn;
  };
  // The first row of the grid, with every neighbour index tested.
  const std::int32_t firstRow = std::min(nc, g.N);
  float west = 0.0f;
  for (std::int32_t n = 0; n < firstRow; ++n) {
    float t = update(n);
    if (n >= ls)
      t -= cv[n - ls] * w[n - ls];
    const bool on = !kMask || ib[n] > 0;
    const float a = on ? t * d[n] : 0.0f, b = on && n > 0 ? cr[n - 1] * d[n] : 0.0f;
    west = a - b * west;
    w[n] = west;
  }
  search.block(0, firstRow);
  const auto interior = [&](auto above, std::int32_t s, std::int32_t e) {
    for (std::int32_t bs = s; bs < e; bs += kSearchBlock) {
      const std::int32_t be = std::min(e, bs + kSearchBlock);
      for (std::int32_t n = bs; n < be; ++n) {
        if ((n & 15) == 0) { // once per 64-byte line of the 32-bit arrays
          prefetchCell<true>(r, n);
          prefetchCell<true>(w, n);
          prefetchCell<true>(h, n);
          prefetchCell<true>(h, n + 8);
          prefetchCell(p, n);
          prefetchCell(cc, n);
          prefetchCell(cr, n);
          prefetchCell(d, n);
          prefetchCell(cv, n - ls);
          prefetchCell(w, n - ls);
        }
        float t = update(n) - cc[n - nc] * w[n - nc];
        if constexpr (decltype(above)::value)
          t -= cv[n - ls] * w[n - ls];
        const bool on = !kMask || ib[n] > 0;
        const float a = on ? t * d[n] : 0.0f, b = on ? cr[n - 1] * d[n] : 0.0f;
        west = a - b * west;
        w[n] = west;
      }
      search.block(bs, be);
    }
  };
  interior(std::false_type{}, firstRow, std::min(ls, g.N));
  interior(std::true_type{}, std::max(firstRow, ls), g.N);
  search.store(pcg);
}

// The forward sweep alone, with the pivots already in cholDiag: the values the
// factorization's own sweep gives for those pivots.
template <bool kMask> [[gnu::noinline]] void forwardSweep(const Raw& g) {
  const std::int32_t nc = g.nc, ls = g.ls;
  const std::int32_t* __restrict ib = g.ib;
  const float* __restrict cr = g.cr;
  const float* __restrict cc = g.cc;
  const float* __restrict cv = g.cv;
  const float* __restrict d = g.d;
  const float* __restrict r = g.r;
  float* __restrict w = g.w;
  float west = 0.0f;
  const auto cell = [&](std::int32_t n, float t, bool hasWest) {
    const bool on = !kMask || ib[n] > 0;
    const float a = on ? t * d[n] : 0.0f, b = on && hasWest ? cr[n - 1] * d[n] : 0.0f;
    west = a - b * west;
    w[n] = west;
  };
  const std::int32_t firstRow = std::min(nc, g.N);
  for (std::int32_t n = 0; n < firstRow; ++n)
    cell(n, n >= ls ? r[n] - cv[n - ls] * w[n - ls] : r[n], n > 0);
  const std::int32_t firstLayer = std::min(ls, g.N);
  for (std::int32_t n = firstRow; n < firstLayer; ++n)
    cell(n, r[n] - cc[n - nc] * w[n - nc], true);
  for (std::int32_t n = std::max(firstRow, ls); n < g.N; ++n)
    cell(n, r[n] - cc[n - nc] * w[n - nc] - cv[n - ls] * w[n - ls], true);
}

void logCell(std::span<std::int32_t> log, std::int32_t entry, const Raw& g, std::int32_t n) {
  std::int32_t layer = 0, row = 0, col = 0;
  if (n >= 0) {
    layer = n / g.ls + 1;
    row = (n % g.ls) / g.nc + 1;
    col = n % g.nc + 1;
  }
  log[static_cast<std::size_t>(3 * entry)] = layer;
  log[static_cast<std::size_t>(3 * entry + 1)] = row;
  log[static_cast<std::size_t>(3 * entry + 2)] = col;
}

} // namespace

void pcgBeginCall(PcgPackage& pcg, const PcgArrays& a, std::int32_t iterIndex,
                  std::int32_t& converged) {
  const Raw g = rawOf(a);
  const bool scaled = pcg.precondType == 2;
  pcg.rho = 0.0;
  pcg.polyBound = 0.0f;
  pcg.firstPivot = 0.0f;
  pcg.forwardReady = false;
  std::fill(a.pcgWork.begin(), a.pcgWork.end(), 0.0f);
  std::fill(a.precondResid.begin(), a.precondResid.end(), 0.0f);
  std::fill(a.searchDir.begin(), a.searchDir.end(), 0.0f);
  if (pcg.precondType == 1)
    std::fill(a.cholDiag.begin(), a.cholDiag.end(), 0.0f);
  formResidual(g, scaled);
  if (scaled) {
    scaleSystem(g, false);
    pcg.polyBound = pcg.polyBoundFlag == 2 ? 2.0f : polynomialBound(g);
    const float b = pcg.polyBound;
    pcg.c0 = 2.25f * b;
    pcg.c1 = 1.6875f * (b * b);
    pcg.c2 = 0.46875f * (b * b * b);
  }
  if (iterIndex == 1)
    pcg.innerIterTotal = 0;
  converged = 0;
}

void pcgBeginCorrection(PcgPackage& pcg, const PcgArrays& a, bool keepPivots) {
  const Raw g = rawOf(a);
  pcg.rho = 0.0;
  pcg.polyBound = 0.0f;
  pcg.firstPivot = 0.0f;
  pcg.forwardReady = false;
  pcg.pivotsReady = keepPivots;
  // The first inner iteration writes every cell of the three work vectors before it reads
  // them; only the pivots are read where they were not written (as 0, away from the
  // variable-head cells).
  if (!keepPivots)
    std::fill(a.cholDiag.begin(), a.cholDiag.end(), 0.0f);
  for (std::int32_t n = g.nc - 1; n < g.N; n += g.nc)
    g.cr[n] = 0.0f; // past the last column
  for (std::int32_t n = g.ls - g.nc; n < g.N; n += g.ls)
    for (std::int32_t j = 0; j < g.nc; ++j)
      g.cc[n + j] = 0.0f; // past the last row
  for (std::int32_t n = 0; n < g.N; ++n) {
    if (g.ib[n] != 0)
      continue;
    g.cr[n] = 0.0f;
    g.cc[n] = 0.0f;
    if (n < g.N - g.ls)
      g.cv[n] = 0.0f;
    if (n > 0)
      g.cr[n - 1] = 0.0f;
    if (n >= g.nc)
      g.cc[n - g.nc] = 0.0f;
    if (n >= g.ls)
      g.cv[n - g.ls] = 0.0f;
  }
}

PcgFailure pcgInnerIteration(PcgPackage& pcg, const PcgArrays& a, std::int32_t m,
                             std::int32_t& converged, bool& done) {
  const Raw g = rawOf(a);
  const bool scaled = pcg.precondType == 2;
  pcg.innerIterTotal += 1;
  pcg.pivotShift = 0.0;
  pcg.bigHeadChange = 0.0f;
  pcg.bigResid = 0.0f;

  // z = M^-1 r
  const double rhoPrev = pcg.rho;
  if (scaled) {
    std::copy(g.r, g.r + g.N, g.w);
    polynomialStep(g, pcg.c0, g.w, g.z);
    polynomialStep(g, pcg.c1, g.z, g.w);
    polynomialStep(g, pcg.c2, g.w, g.z);
    double rho = 0.0;
    for (std::int32_t n = 0; n < g.N; ++n)
      rho += static_cast<double>(g.r[n]) * static_cast<double>(g.z[n]);
    pcg.rho = rho;
  } else {
    if (m == 1 && pcg.pivotsReady) {
      if (pcg.precondType == 1)
        forwardSweep<false>(g);
      else
        forwardSweep<true>(g);
    } else if (m == 1) {
      while (!factorAndForward(pcg, g, pcg.precondType == 1)) {
        pcg.pivotShift = 1.5 * pcg.pivotShift + 0.001;
        if (pcg.pivotShift > 0.5)
          return PcgFailure::NotDominant;
      }
    } else {
      // Every inner iteration but the last runs the next one's forward sweep with its
      // update, so a later iteration always finds it done.
      assert(pcg.forwardReady && "the previous update ran the forward sweep");
    }
    pcg.forwardReady = false;
    pcg.rho = pcg.precondType == 1 ? backwardSweep<false>(g) : backwardSweep<true>(g);
  }

  // Search direction; a zero previous rho starts it afresh from z.
  if (m == 1 || rhoPrev == 0.0) {
    std::copy(g.z, g.z + g.N, g.p);
  } else {
    const double beta = pcg.rho / rhoPrev;
    float* __restrict p = g.p;
    const float* __restrict z = g.z;
#pragma GCC ivdep
    for (std::int32_t n = 0; n < g.N; ++n)
      p[n] = static_cast<float>(static_cast<double>(p[n]) * beta + static_cast<double>(z[n]));
  }

  const double pAp = scaled                 ? matrixProduct<true, true>(g)
                     : pcg.precondType == 1 ? matrixProduct<false, false>(g)
                                            : matrixProduct<false, true>(g);
  double alpha = 1.0;
  if (pAp == 0.0 && pcg.MXITER == 1)
    return PcgFailure::ZeroCurvature;
  if (pAp != 0.0)
    alpha = pcg.rho / pAp;

  if (!scaled && m < pcg.innerIterMax) {
    if (pcg.precondType == 1)
      updateAndForward<false>(pcg, g, alpha);
    else
      updateAndForward<true>(pcg, g, alpha);
    pcg.forwardReady = true;
  } else {
    updateHeads(pcg, g, alpha);
  }
  // Back to model units. A zero stays zero; the position it keeps may be a cell found in an
  // earlier call that has since left the model, whose hcof of 0 would make 0 / 0.
  if (scaled) {
    if (pcg.bigHeadChangeCell >= 0 && pcg.bigHeadChange != 0.0f)
      pcg.bigHeadChange = pcg.bigHeadChange / std::sqrt(-g.hc[pcg.bigHeadChangeCell]);
    if (pcg.bigResidCell >= 0 && pcg.bigResid != 0.0f)
      pcg.bigResid = pcg.bigResid * std::sqrt(-g.hc[pcg.bigResidCell]);
  }

  const bool innerClosed =
      std::fabs(pcg.bigResid) <= pcg.residClose && std::fabs(pcg.bigHeadChange) <= pcg.headClose;
  if (innerClosed && (pcg.MXITER == 1 || m == 1))
    converged = 1;

  const std::int32_t t = pcg.innerIterTotal - 1;
  if (t >= 0 && static_cast<std::size_t>(t) < a.headChangeLog.size()) {
    a.headChangeLog[static_cast<std::size_t>(t)] = pcg.bigHeadChange;
    logCell(a.headChangeCellLog, t, g, pcg.bigHeadChangeCell);
    a.residLog[static_cast<std::size_t>(t)] = pcg.bigResid;
    logCell(a.residCellLog, t, g, pcg.bigResidCell);
    a.firstInnerLog[static_cast<std::size_t>(t)] = m == 1 ? 1 : 0;
  }
  done = (pcg.MXITER == 1 && converged == 1) || (pcg.MXITER > 1 && innerClosed) ||
         m >= pcg.innerIterMax;
  return PcgFailure::None;
}

void pcgEndCall(const PcgPackage& pcg, const PcgArrays& a) {
  if (pcg.precondType == 2)
    scaleSystem(rawOf(a), true);
}

PcgFailure pcgSolveCore(PcgPackage& pcg, const PcgArrays& a, std::int32_t iterIndex,
                        std::int32_t& converged, std::int32_t& innerIters) {
  pcgBeginCall(pcg, a, iterIndex, converged);
  innerIters = 0;
  for (std::int32_t m = 1;; ++m) {
    bool done = false;
    const PcgFailure f = pcgInnerIteration(pcg, a, m, converged, done);
    innerIters = m;
    if (f != PcgFailure::None)
      return f;
    if (done)
      break;
  }
  pcgEndCall(pcg, a);
  return PcgFailure::None;
}

std::int64_t pcgCellsNeeded(const PcgPackage& pcg, std::int32_t numCells) {
  const std::int64_t entries = static_cast<std::int64_t>(pcg.MXITER) * pcg.innerIterMax;
  const std::int64_t vectors = pcg.precondType == 2 ? 3 : 4;
  return vectors * numCells + 9 * entries;
}

// --- Phases --------------------------------------------------------------------------------

namespace {

[[noreturn]] void stopOnInput(Units& units, int listUnit, int inUnit) {
  units.beginStopMessage(1); // the message of one line its caller wrote
  units.writeLine(listUnit, " PCG2 INPUT: " + units.describe(inUnit));
  stopRun(kExitError);
}

PcgArrays arraysIn(const PcgPackage& pcg, const Model& model, WorkArray& X) {
  const std::int64_t n = model.numCells;
  const std::int64_t entries = static_cast<std::int64_t>(pcg.MXITER) * pcg.innerIterMax;
  PcgArrays a;
  a.eq = cellEquations(model, X);
  a.pcgWork = X.realView(pcg.locPcgWork, n);
  a.precondResid = X.realView(pcg.locPrecondResid, n);
  a.searchDir = X.realView(pcg.locSearchDir, n);
  if (pcg.precondType != 2)
    a.cholDiag = X.realView(pcg.locCholDiag, n);
  a.headChangeLog = X.realView(pcg.locHeadChangeLog, entries);
  a.headChangeCellLog = X.intView(pcg.locHeadChangeCellLog, 3 * entries);
  a.residLog = X.realView(pcg.locResidLog, entries);
  a.residCellLog = X.intView(pcg.locResidCellLog, 3 * entries);
  a.firstInnerLog = X.intView(pcg.locFirstInnerLog, entries);
  return a;
}

// One history table: for every inner iteration of the step, the first-iteration flag, the
// value and its layer, row and column, four entries to a line.
void printHistory(Units& units, int listUnit, std::int32_t count,
                  std::span<const std::int32_t> first, std::span<const float> values,
                  std::span<const std::int32_t> cells) {
  std::vector<OutItem> items;
  items.reserve(5 * static_cast<std::size_t>(count));
  for (std::int32_t t = 0; t < count; ++t) {
    const auto u = static_cast<std::size_t>(t);
    items.push_back(outItem(first[u]));
    items.push_back(outItem(values[u]));
    items.push_back(outItem(cells[3 * u]));
    items.push_back(outItem(cells[3 * u + 1]));
    items.push_back(outItem(cells[3 * u + 2]));
  }
  if (items.empty())
    return;
  writeRecordItems(units, listUnit, "((1X,4(2X,I1,1X,G12.4,' (',I3,',',I3,',',I3,')',),))", items);
}

} // namespace

RunChange pcgAllocate(PcgPackage& pcg, const Model& model, WorkArray& X, Units& units) {
  const int in = unitOf(model, Slot::PCG);
  const int out = model.listUnit;
  writeRecord(units, out,
              "('0','PCG2 -- CONJUGATE GRADIENT SOLUTION PACKAGE',', VERSION 2.1, 6/1/95')");
  readRecord(units, in, "(3I10)", pcg.MXITER, pcg.innerIterMax, pcg.precondType);
  writeRecord(
      units, out,
      "(' MAXIMUM OF',I4,' CALLS OF SOLUTION ROUTINE'/' MAXIMUM OF',I4,' INTERNAL ITERATIONS PER ','CALL TO SOLUTION ROUTINE'/' MATRIX PRECONDITIONING TYPE :',I5)",
      pcg.MXITER, pcg.innerIterMax, pcg.precondType);
  // The two counts size the history of the time step, which every inner iteration writes.
  if (pcg.MXITER < 0) {
    writeRecord(units, out,
                "(1X,'PCG2: THE MAXIMUM NUMBER OF CALLS MXITER IS',I6,'; IT CANNOT BE NEGATIVE')",
                pcg.MXITER);
    stopOnInput(units, out, in);
  }
  if (pcg.innerIterMax < 1) {
    writeRecord(
        units, out,
        "(1X,'PCG2: THE MAXIMUM NUMBER OF INNER ITERATIONS IS',I6,'; IT MUST BE AT LEAST 1')",
        pcg.innerIterMax);
    stopOnInput(units, out, in);
  }
  const std::int64_t entries = static_cast<std::int64_t>(pcg.MXITER) * pcg.innerIterMax;
  // A history longer than the whole work array can never be held; two large counts would
  // also carry the reservation past what a 64-bit count can add up.
  if (entries > WorkArray::xLimit) {
    writeRecord(
        units, out,
        "(1X,'PCG2: A HISTORY OF',I11,' CALLS TIMES',I11,' INNER ITERATIONS DOES NOT FIT IN THE',I10,' CELLS OF THE X ARRAY')",
        pcg.MXITER, pcg.innerIterMax, WorkArray::xLimit);
    stopOnInput(units, out, in);
  }
  const std::int64_t n = model.numCells;
  pcg.locPcgWork = X.reserve(n);
  pcg.locPrecondResid = X.reserve(n);
  pcg.locSearchDir = X.reserve(n);
  pcg.locCholDiag = pcg.precondType == 2 ? static_cast<std::int32_t>(X.xNext) : X.reserve(n);
  pcg.locHeadChangeLog = X.reserve(entries);
  pcg.locHeadChangeCellLog = X.reserve(3 * entries);
  pcg.locResidLog = X.reserve(entries);
  pcg.locResidCellLog = X.reserve(3 * entries);
  pcg.locFirstInnerLog = X.reserve(entries);
  return RunChange::settingIterationLimit(pcg.MXITER);
}

void pcgReadPrepare(PcgPackage& pcg, Model& model, WorkArray& X, Units& units) {
  const int in = unitOf(model, Slot::PCG);
  const int out = model.listUnit;
  readRecord(units, in, "(3F10.0,3I10,F10.0)", pcg.headClose, pcg.residClose, pcg.relaxFactor,
             pcg.polyBoundFlag, pcg.printInterval, pcg.printMode, pcg.dampFactor);
  if (pcg.printInterval < 1)
    pcg.printInterval = 999;
  if (pcg.dampFactor <= 0.0f)
    pcg.dampFactor = 1.0f;
  writeRecord(units, out, "('0'///57X,'SOLUTION BY THE CONJUGATE-GRADIENT METHOD'/57X,43('-',))");
  writeRecord(units, out, "('0',38X,'MAXIMUM NUMBER OF CALLS TO PCG ROUTINE =',I9)", pcg.MXITER);
  writeRecord(units, out, "(' ',42X,'MAXIMUM ITERATIONS PER CALL TO PCG =',I9)", pcg.innerIterMax);
  writeRecord(units, out, "(' ',49X,'MATRIX PRECONDITIONING TYPE =',I9)", pcg.precondType);
  if (pcg.precondType == 2)
    writeRecord(units, out, "(' ',58X,'THE MATRIX WILL BE SCALED')");
  writeRecord(
      units, out,
      "(' ',26X,'RELAXATION FACTOR (ONLY USED WITH',' PRECOND. TYPE 1) =',E15.5/' ',19X,'PARAMETER OF POLYMOMIAL PRECOND.',' = 2 (2) OR IS CALCULATED :',I9)",
      pcg.relaxFactor, pcg.polyBoundFlag);
  writeRecord(units, out, "(' ',43X,'HEAD CHANGE CRITERION FOR CLOSURE =',E15.5)", pcg.headClose);
  writeRecord(units, out, "(' ',39X,'RESIDUAL CHANGE CRITERION FOR CLOSURE =',E15.5)",
              pcg.residClose);
  writeRecord(
      units, out,
      "(' ',30X,'PCG HEAD AND RESIDUAL CHANGE PRINTOUT INTERVAL =',I9/' ',23X,'PRINTING FROM SOLVER IS LIMITED(1) OR ','SUPPRESSED (>1) =',I9)",
      pcg.printInterval, pcg.printMode);
  writeRecord(units, out, "(' ',59X,'DAMPING PARAMETER =',E15.5)", pcg.dampFactor);
  // A damped step of factor d changes the error's energy along the search direction by
  // (d*d/2 - d) times the energy of the full step: from d = 2 on no step reduces the error,
  // and the heads run off.
  if (!(pcg.dampFactor < 2.0f))
    stopWithMessage(units, {formatRecord("(1X,'PCG DAMPING PARAMETER',G15.5,' MUST BE BELOW 2: "
                                         "A LARGER ONE MAKES THE ITERATION DIVERGE')",
                                         pcg.dampFactor),
                            " IN " + units.describe(in)});
  pcg.innerIterTotal = 0;
  if (pcg.precondType != 2) {
    RealView d = X.realView(pcg.locCholDiag, model.numCells);
    std::fill(d.begin(), d.end(), 0.0f);
  }
}

void pcgSolve(PcgPackage& pcg, Model& model, WorkArray& X, Units& units) {
  const int out = model.listUnit;
  const PcgArrays a = arraysIn(pcg, model, X);
  const std::int32_t iter = model.iterIndex;
  pcgBeginCall(pcg, a, iter, model.converged);
  for (std::int32_t m = 1;; ++m) {
    bool done = false;
    const PcgFailure f = pcgInnerIteration(pcg, a, m, model.converged, done);
    if (f == PcgFailure::NotDominant) {
      units.beginStopMessage();
      writeRecord(
          units, out,
          "(' MATRIX IS SEVERELY NON-DAGONALLY DOMINANT.  CHECK INPUT',' FILES.  STOP EXECUTION')");
      const std::int32_t n = pcg.pivotFailCell;
      const std::int32_t layerCells = model.numRows * model.numCols;
      writeRecord(
          units, out,
          "(1X,'PCG2: THE LAST PIVOT OF THE WRONG SIGN WAS AT LAYER',I5,', ROW',I5,', COLUMN',I5)",
          n / layerCells + 1, (n % layerCells) / model.numCols + 1, n % model.numCols + 1);
      stopRun(kExitError);
    }
    if (f == PcgFailure::ZeroCurvature) {
      writeRecord(
          units, out,
          "(/,' CONJUGATE-GRADIENT METHOD FAILED.'/' SET MXITER',' GREATER THAN ONE AND TRY AGAIN.  STOP EXECUTION')");
      stopRun(kExitError);
    }
    writeRecord(
        units, kConsoleUnit,
        "(1X,'Outer Iter',I3,' Inner Iter',I3,':  Max DH=',G11.3,'  Max Flow Residual=',G11.3)",
        iter, m, pcg.bigHeadChange, pcg.bigResid);
    if (done)
      break;
  }
  pcgEndCall(pcg, a);
  pcgReport(pcg, a, model, units);
}

void pcgReport(PcgPackage& pcg, const PcgArrays& a, const Model& model, Units& units) {
  const int out = model.listUnit;
  if (model.converged == 0 && model.iterIndex != pcg.MXITER)
    return;
  if (pcg.printMode > 1) {
    pcg.innerIterTotal = 0;
    return;
  }
  if (model.stepIndex == 1)
    writeRecord(units, out, "('0')");
  writeRecord(
      units, out,
      "(1X,I5,' CALLS TO PCG ROUTINE FOR TIME STEP',I4,' IN STRESS PERIOD',I3/1X,I5,' TOTAL ITERATIONS')",
      model.iterIndex, model.stepIndex, model.periodIndex, pcg.innerIterTotal);
  if (pcg.printMode == 1) {
    pcg.innerIterTotal = 0;
    return;
  }
  if (model.converged == 0 || model.stepIndex == model.numSteps ||
      model.stepIndex % pcg.printInterval == 0) {
    const std::int32_t count =
        std::min(pcg.innerIterTotal, static_cast<std::int32_t>(a.headChangeLog.size()));
    if (pcg.precondType == 2)
      writeRecord(units, out, "('0','B OF THE POLYNOMIAL PRECONDITIONING METHOD: ',E12.4)",
                  pcg.polyBound);
    writeRecord(
        units, out,
        "('0','MAXIMUM HEAD CHANGE FOR EACH ITERATION (1 INDICATES ','THE FIRST INNER ITERATION):'/'0',4('    HEAD CHANGE  LAYER,ROW,COL',)/1X,120('-',))");
    printHistory(units, out, count, a.firstInnerLog, a.headChangeLog, a.headChangeCellLog);
    writeRecord(units, out, "('0')");
    writeRecord(
        units, out,
        "('0','MAXIMUM RESIDUAL FOR EACH ITERATION (1 INDICATES ','THE FIRST INNER ITERATION):'/'0',4('     RESIDUAL    LAYER,ROW,COL',)/1X,120('-',))");
    printHistory(units, out, count, a.firstInnerLog, a.residLog, a.residCellLog);
    writeRecord(units, out, "('0')");
  }
  pcg.innerIterTotal = 0;
}

} // namespace keldran
