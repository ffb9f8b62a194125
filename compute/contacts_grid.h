// The grid kernels of the contact routines.  Each either serves the call
// completely and returns true, or returns false before writing any output or
// line, and the caller runs the plain loop instead.
#pragma once

#include <algorithm>
#include <vector>

#include "contacts_common.h"

namespace ploxen {
namespace contacts {

// When a grid pays: the plain loop is cheaper for few pair tests, and a grid of
// very few cells is the plain loop with extra work.
struct GridPolicy {
    double min_pair_tests;
    index_t min_cells;
};
extern const GridPolicy kProductionPolicy;
// Grid wherever it is correct at all: lets the tests reach it with tiny sets.
extern const GridPolicy kAlwaysGrid;

bool grid_find_contact_atoms(const double* cc1, const double* cc2, double rmin, double rmax,
                             int& natm, int* iatm, index_t natm1, index_t natm2,
                             const GridPolicy& policy);
bool grid_find_contact_atoms0(const double* cc1, const double* cc2, double rmin, double rmax,
                              int iopt, int& npair, int* iatm, int* jatm, double* rij,
                              index_t natm1, index_t natm2, const GridPolicy& policy);
bool grid_find_contact_atoms1(const double* cc, const double* rad, double margin, int& n, int* iatm,
                              int* jatm, index_t natm, const GridPolicy& policy);
bool grid_find_contact_atoms2(const double* cc, double rmin, double rmax, int iopt, int& npair,
                              int* iatm, int* jatm, double* rij, index_t natm,
                              const GridPolicy& policy);

// One accepted partner of the current outer atom.
struct Hit {
    int atom;
    double d2;
};

// Hits come from up to nine runs of cells, each ascending; a typical atom has a
// few dozen, where insertion sort beats everything else.
inline void sort_hits(std::vector<Hit>& hits) {
    Hit* h = hits.data();
    const std::size_t n = hits.size();
    if (n > 64) {
        std::sort(hits.begin(), hits.end(),
                  [](const Hit& a, const Hit& b) { return a.atom < b.atom; });
        return;
    }
    for (std::size_t i = 1; i < n; ++i) {
        const Hit v = h[i];
        std::size_t k = i;
        while (k > 0 && h[k - 1].atom > v.atom) {
            h[k] = h[k - 1];
            --k;
        }
        h[k] = v;
    }
}

}  // namespace contacts
}  // namespace ploxen
