// The candidate loops of the grid kernels: one outer atom against the runs of
// grid positions around it.  Each loop has a scalar form and an AVX2 form that
// forms every squared distance with the same operations in the same order, so
// both accept exactly the same candidates.
#pragma once

#include <cstddef>
#include <vector>

#include "cell_grid.h"
#include "common/dispatch.h"

namespace ploxen {
namespace contacts {

using Run = CellGrid::Run;

// Scratch room needed for a scan over `total` candidates.
inline std::size_t hits_room(std::size_t total) {
    return total + 16;
}

// Accepted candidates of one outer atom, as parallel arrays.
struct Hits {
    int* atom;
    double* d2;
};

// Window test d2 < b && d2 >= a on d2 = dist2(x, y, z, grid), for partners
// numbered above `above`.  Returns the number of hits written.
std::size_t scan_window(SimdPath path, const CellGrid& g, const Run* runs, int nruns, double x,
                        double y, double z, double a, double b, int above, Hits out);

// Contact test (s*s)*margin > d2 with s = r + rad, d2 = dist2(grid, x, y, z),
// for partners numbered below `below`.
std::size_t scan_contact(SimdPath path, const CellGrid& g, const Run* runs, int nruns, double x,
                         double y, double z, double r, double margin, int below, Hits out);

// The number of hits scan_window and scan_contact would write, counted with
// the same tests, for rows whose hits are not kept.
std::size_t count_window(SimdPath path, const CellGrid& g, const Run* runs, int nruns, double x,
                         double y, double z, double a, double b, int above);
std::size_t count_contact(SimdPath path, const CellGrid& g, const Run* runs, int nruns, double x,
                          double y, double z, double r, double margin, int below);

// For find_contact_atoms: 0 when no candidate is below b, 2 when one is below
// a (blocked; the scan stops there), else 1 (reached).
int scan_reach(SimdPath path, const CellGrid& g, const Run* runs, int nruns, double x, double y,
               double z, double a, double b);

// Sorts n hits by atom number (all distinct) into `out`.  `in` needs room for
// n + 8 entries: the vector form pads it.
void sort_hits(SimdPath path, Hits in, std::size_t n, Hits out);

// Scratch of one worker: the hits of the current outer atom, and the same
// hits sorted by partner.
class Scratch {
  public:
    // Makes room for a scan over `total` candidates.
    void reserve(std::size_t total) {
        const std::size_t room = hits_room(total);
        if (room > atom_.size()) {
            const std::size_t grow = 2 * room;
            atom_.resize(grow);
            d2_.resize(grow);
            sorted_atom_.resize(grow);
            sorted_d2_.resize(grow);
        }
    }
    Hits hits() { return {atom_.data(), d2_.data()}; }
    Hits sorted() { return {sorted_atom_.data(), sorted_d2_.data()}; }

  private:
    std::vector<int> atom_, sorted_atom_;
    std::vector<double> d2_, sorted_d2_;
};

// The contact search's own path: its loops have scalar and AVX2 forms, and
// the avx512 path (whose CPUs all run AVX2) takes the AVX2 ones.
inline SimdPath contact_path(SimdPath path) {
    return path == SimdPath::avx512 ? SimdPath::avx2 : path;
}
inline SimdPath choose_path(int policy_simd) {
    return contact_path(policy_simd < 0 ? widest_simd_path() : static_cast<SimdPath>(policy_simd));
}

// The AVX2 forms; callers go through the functions above.
std::size_t scan_window_avx2(const CellGrid& g, const Run* runs, int nruns, double x, double y,
                             double z, double a, double b, int above, Hits out);
std::size_t scan_contact_avx2(const CellGrid& g, const Run* runs, int nruns, double x, double y,
                              double z, double r, double margin, int below, Hits out);
std::size_t count_window_avx2(const CellGrid& g, const Run* runs, int nruns, double x, double y,
                              double z, double a, double b, int above);
std::size_t count_contact_avx2(const CellGrid& g, const Run* runs, int nruns, double x, double y,
                               double z, double r, double margin, int below);
int scan_reach_avx2(const CellGrid& g, const Run* runs, int nruns, double x, double y, double z,
                    double a, double b);
void sort_hits_avx2(Hits in, std::size_t n, Hits out);

// Replaces d2[0 .. n) by their square roots (each correctly rounded, as
// std::sqrt).  `d2` needs room for n + 4 entries: the vector form runs on.
void sqrt_hits(SimdPath path, double* d2, std::size_t n);
void sqrt_hits_avx2(double* d2, std::size_t n);

// find_contact_atoms3's pass over the atoms [beg, end) of cc (natm rows),
// writing exactly the listed entries of iatm and rij (squared distances);
// returns their number.
index_t point_scan_avx2(const double* cc, index_t natm, index_t beg, index_t end, double x,
                        double y, double z, double a, double b, int* iatm, double* rij);

}  // namespace contacts
}  // namespace ploxen
