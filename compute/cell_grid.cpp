#include "cell_grid.h"

#include <limits>

namespace ploxen {
namespace contacts {

namespace {

// kSpan cell edges exceed the cutoff by this relative margin.  A computed
// squared distance below reach2 bounds the true axis difference by
// sqrt(reach2)*(1+4u), and forming cell coordinates adds a few u per unit of
// coordinate; 1e-6 is far above both, so two atoms that can pass the test are
// at most kSpan cells apart on every axis.
constexpr double kEdgeMargin = 1e-6;
// Keeps the squares of cell-sized differences normal, where rounding is
// relative; below it underflow could hide a difference.
constexpr double kMinEdge = 1e-140;
// Per-axis cap keeps cell coordinates exact in a double and an int.
constexpr double kMaxPerAxis = 1 << 20;

}  // namespace

bool CellGrid::build(const double* cc, index_t natm, const double* rad, double reach2,
                     index_t min_cells) {
    const double* cx = cc;
    const double* cy = cc + natm;
    const double* cz = cc + 2 * natm;
    std::vector<index_t> cell(static_cast<std::size_t>(natm), -1);

    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    index_t kept = 0;
    for (index_t i = 0; i < natm; ++i) {
        if (!finite3(cx[i], cy[i], cz[i])) continue;
        if (rad != nullptr && std::isnan(rad[i])) continue;
        const double v[3] = {cx[i], cy[i], cz[i]};
        for (int a = 0; a < 3; ++a) {
            if (kept == 0 || v[a] < lo[a]) lo[a] = v[a];
            if (kept == 0 || v[a] > hi[a]) hi[a] = v[a];
        }
        cell[i] = 0;
        ++kept;
    }
    double ext[3];
    for (int a = 0; a < 3; ++a) {
        ext[a] = hi[a] - lo[a];
        if (!std::isfinite(ext[a])) return false;
        lo_[a] = lo[a];
    }
    if (!(reach2 > 0.0) || !std::isfinite(reach2)) return false;

    // Cells at least the cutoff wide; wider when their count would explode.
    const double cap = 4.0 * static_cast<double>(kept) + 64.0;
    double h = std::max(std::sqrt(reach2) * (1.0 + kEdgeMargin) / kSpan, kMinEdge);
    for (;;) {
        if (!std::isfinite(h)) return false;
        inv_ = 1.0 / h;
        double total = 1.0;
        double worst = 1.0;
        for (int a = 0; a < 3; ++a) {
            const double t = std::floor(ext[a] * inv_);
            const double na = (t < kMaxPerAxis) ? t + 1.0 : std::numeric_limits<double>::infinity();
            worst = std::max(worst, na / kMaxPerAxis);
            total *= na;
        }
        if (worst <= 1.0 && total <= cap) {
            for (int a = 0; a < 3; ++a) n_[a] = static_cast<int>(std::floor(ext[a] * inv_)) + 1;
            break;
        }
        double grow = std::cbrt(total / cap);
        if (!(grow < 2.0)) grow = 2.0;
        h *= std::max(grow, 1.1);
    }
    if (cells() < min_cells) return false;

    // Stable counting sort: within a cell the atoms stay in ascending order.
    const index_t ncell = cells();
    start_.assign(static_cast<std::size_t>(ncell + 1), 0);
    for (index_t i = 0; i < natm; ++i) {
        if (cell[i] < 0) continue;
        const int gx = std::min(std::max(cell_of(cx[i], 0), 0), n_[0] - 1);
        const int gy = std::min(std::max(cell_of(cy[i], 1), 0), n_[1] - 1);
        const int gz = std::min(std::max(cell_of(cz[i], 2), 0), n_[2] - 1);
        const index_t id =
            gx + static_cast<index_t>(n_[0]) * (gy + static_cast<index_t>(n_[1]) * gz);
        cell[i] = id;
        ++start_[id + 1];
    }
    for (index_t c = 0; c < ncell; ++c) start_[c + 1] += start_[c];
    std::vector<index_t> fill(start_.begin(), start_.end() - 1);
    const std::size_t room = static_cast<std::size_t>(kept) + kPad;
    atom_.assign(room, -1);
    x_.assign(room, 0.0);
    y_.assign(room, 0.0);
    z_.assign(room, 0.0);
    if (rad != nullptr) rad_.assign(room, 0.0);
    for (index_t i = 0; i < natm; ++i) {
        if (cell[i] < 0) continue;
        const index_t p = fill[cell[i]]++;
        atom_[p] = static_cast<int>(i);
        x_[p] = cx[i];
        y_[p] = cy[i];
        z_[p] = cz[i];
        if (rad != nullptr) rad_[p] = rad[i];
    }
    return true;
}

}  // namespace contacts
}  // namespace ploxen
