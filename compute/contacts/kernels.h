// The grid kernels of the contact routines.  Each either serves the call
// completely and returns true, or returns false before reading the
// coordinates or writing any output or line, and the caller runs the plain
// loop instead.  Once they have read the coordinates they work on a copy of
// their own (running the plain loop on it themselves where no grid serves).  They poll
// ctx.cancelled() once per outer atom and, once it is set, return true at
// once with unspecified outputs and no further overflow line.
#pragma once

#include <cstdint>

#include "common.h"
#include "common/context.h"

namespace ploxen {
namespace contacts {

// When a grid pays: the plain loop is cheaper for few pair tests, and a grid of
// very few cells is the plain loop with extra work.
struct GridPolicy {
    double min_pair_tests;
    index_t min_cells;
    int simd;                  // a SimdPath, or -1 for the widest the CPU runs
    index_t chunk_atoms;       // outer atoms a thread takes at a time
    index_t atoms_per_worker;  // fewer outer atoms per thread: fewer threads
    index_t rows_per_sorter;   // likewise for sorting atoms into cells
    // Hits kept from the first scan, at most: the rows past them are scanned
    // again when their lists are written.  A copy of every pair would cost
    // more in memory (and in fresh pages) than the second scan costs in time.
    std::int64_t kept_hits;
    // A call on one worker over at most this many rows of one set tests each
    // pair once (traversal.h, collect_half) and keeps all it finds, up to four
    // times the hits the call would keep; past that it is scanned as larger
    // sets are.
    index_t half_shell_atoms;
};
extern const GridPolicy kProductionPolicy;
// kProductionPolicy on the caller's SIMD path.
GridPolicy production_policy(const Context& ctx);
// Grid wherever it is correct at all: lets the tests reach it with tiny sets.
extern const GridPolicy kAlwaysGrid;

bool grid_find_contact_atoms(const double* cc1, const double* cc2, double rmin, double rmax,
                             int& natm, int* iatm, index_t natm1, index_t natm2,
                             const GridPolicy& policy, const Context& ctx = Context());
bool grid_find_contact_atoms0(const double* cc1, const double* cc2, double rmin, double rmax,
                              int iopt, int& npair, int* iatm, int* jatm, double* rij,
                              index_t natm1, index_t natm2, const GridPolicy& policy,
                              const Context& ctx = Context());
bool grid_find_contact_atoms1(const double* cc, const double* rad, double margin, int& n, int* iatm,
                              int* jatm, index_t natm, const GridPolicy& policy,
                              const Context& ctx = Context());
bool grid_find_contact_atoms2(const double* cc, double rmin, double rmax, int iopt, int& npair,
                              int* iatm, int* jatm, double* rij, index_t natm,
                              const GridPolicy& policy, const Context& ctx = Context());

}  // namespace contacts
}  // namespace ploxen
