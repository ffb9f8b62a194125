// find_contact_atoms for windows past the sets' bulk: which atoms of set 2
// some atom of set 1 reaches, without a grid sized by the window.  Boxes
// around the bulk and around all atoms bound every squared distance from
// above and below; a scan that stops at the first partner settles the atoms
// the bounds leave open (far ones, few).
#pragma once

#include <algorithm>
#include <vector>

#include "cell_grid.h"
#include "common.h"
#include "common/context.h"

namespace ploxen {
namespace contacts {

// A box around some finite atoms, and two bounds on the squared distances the
// routines compute to the atoms inside it.  Rounding is monotone, so an axis
// difference to any atom in the box rounds to no more than the rounded
// difference to the far face and to no less than that to the near face.
struct Box {
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    bool any = false;
    void add(const double v[3]) {
        for (int k = 0; k < 3; ++k) {
            if (!any || v[k] < lo[k]) lo[k] = v[k];
            if (!any || v[k] > hi[k]) hi[k] = v[k];
        }
        any = true;
    }
    void add(const Box& o) {
        if (o.any) add(o.lo), add(o.hi);
    }
    // At least every dist2 from (v) to an atom in the box.
    double far_d2(const double v[3]) const {
        double m[3];
        for (int k = 0; k < 3; ++k) m[k] = std::max(v[k] - lo[k], hi[k] - v[k]);
        return (m[0] * m[0] + m[1] * m[1]) + m[2] * m[2];
    }
    // At most every dist2 from (v) to an atom in the box.
    double near_d2(const double v[3]) const {
        double g[3];
        for (int k = 0; k < 3; ++k)
            g[k] = v[k] < lo[k] ? lo[k] - v[k] : (v[k] > hi[k] ? v[k] - hi[k] : 0.0);
        return (g[0] * g[0] + g[1] * g[1]) + g[2] * g[2];
    }
    double diagonal_d2() const { return dist2(hi[0], hi[1], hi[2], lo[0], lo[1], lo[2]); }
    bool holds(const double v[3]) const {
        return v[0] >= lo[0] && v[0] <= hi[0] && v[1] >= lo[1] && v[1] <= hi[1] && v[2] >= lo[2] &&
               v[2] <= hi[2];
    }
};

// The bulk of a set: its atoms within the range of the 2nd to 98th
// percentile of a sample, widened by that range on each side, so that only
// atoms far from all others are left out.  `range` gets that region and
// `sampled` the box of the sample's atoms in it.
void bulk_region(const double* cc, index_t n, Box& range, Box& sampled);

// The box of a set's finite atoms, and that of its atoms in `range`; false
// when cancelled.
bool boxes(const double* cc, index_t n, const Box& range, Box& all, Box& bulk, const Context& ctx);

// For every atom i of set 2 with listed[i] != 2 (2: blocked; set to 0), sets
// listed[i] = 1 when some atom of set 1 has a squared distance below b from
// it.  all1 and bulk1 are set 1's boxes.  Returns false when cancelled.
bool mark_reached(const double* cc1, index_t n1, const double* cc2, index_t n2, double b,
                  const Box& all1, const Box& bulk1, int workers, const Context& ctx,
                  std::vector<char>& listed);

}  // namespace contacts
}  // namespace ploxen
