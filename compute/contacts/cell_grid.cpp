#include "cell_grid.h"

#include <limits>
#include <memory>

namespace ploxen {
namespace contacts {

namespace {

// kSpan[a] cell edges on axis a exceed the cutoff by this relative margin.  A computed
// squared distance below reach2 bounds the true axis difference by
// sqrt(reach2)*(1+4u), and forming cell coordinates adds a few u per unit of
// coordinate; 1e-6 is far above both, so two atoms that can pass the test are
// at most kSpan[a] cells apart on axis a.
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
    auto kept_atom = [&](index_t i) {
        return finite3(cx[i], cy[i], cz[i]) && (rad == nullptr || !std::isnan(rad[i]));
    };

    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    index_t kept = 0;
    for (index_t i = 0; i < natm; ++i) {
        if (!kept_atom(i)) continue;
        const double v[3] = {cx[i], cy[i], cz[i]};
        for (int a = 0; a < 3; ++a) {
            if (kept == 0 || v[a] < lo[a]) lo[a] = v[a];
            if (kept == 0 || v[a] > hi[a]) hi[a] = v[a];
        }
        ++kept;
    }
    double ext[3];
    for (int a = 0; a < 3; ++a) {
        ext[a] = hi[a] - lo[a];
        if (!std::isfinite(ext[a])) return false;
        lo_[a] = lo[a];
    }
    if (!(reach2 > 0.0) || !std::isfinite(reach2)) return false;

    // Cells at least the cutoff / span wide; wider when their count would explode.
    const double cap = 4.0 * static_cast<double>(kept) + 64.0;
    double h = std::max(std::sqrt(reach2) * (1.0 + kEdgeMargin), kMinEdge * kSpan[0]);
    for (;;) {
        if (!std::isfinite(h)) return false;
        double total = 1.0;
        double worst = 1.0;
        for (int a = 0; a < 3; ++a) {
            inv_[a] = 1.0 / (h / kSpan[a]);
            const double t = std::floor(ext[a] * inv_[a]);
            const double na = (t < kMaxPerAxis) ? t + 1.0 : std::numeric_limits<double>::infinity();
            worst = std::max(worst, na / kMaxPerAxis);
            total *= na;
        }
        if (worst <= 1.0 && total <= cap) {
            for (int a = 0; a < 3; ++a) n_[a] = static_cast<int>(std::floor(ext[a] * inv_[a])) + 1;
            break;
        }
        double grow = std::cbrt(total / cap);
        if (!(grow < 2.0)) grow = 2.0;
        h *= std::max(grow, 1.1);
    }
    if (cells() < min_cells) return false;

    // Stable counting sort: within a cell the atoms stay in ascending order.
    const index_t ncell = cells();
    std::vector<index_t>& cell = cell_;
    cell.resize(static_cast<std::size_t>(natm));
    start_.assign(static_cast<std::size_t>(ncell + 1), 0);
    for (index_t i = 0; i < natm; ++i) {
        if (!kept_atom(i)) {
            cell[i] = -1;
            continue;
        }
        const index_t id = id_of(cell_at(cx[i], cy[i], cz[i]));
        cell[i] = id;
        ++start_[id + 1];
    }
    for (index_t c = 0; c < ncell; ++c) start_[c + 1] += start_[c];
    const std::size_t room = static_cast<std::size_t>(kept) + kPad;
    atom_.resize(room);
    x_.resize(room);
    y_.resize(room);
    z_.resize(room);
    if (rad != nullptr) rad_.resize(room);
    // Place each atom at its cell's next free slot; start_[c] then ends cell c,
    // and one shift turns the ends back into starts.
    for (index_t i = 0; i < natm; ++i) {
        if (cell[i] < 0) continue;
        const index_t p = start_[cell[i]]++;
        atom_[p] = static_cast<int>(i);
        x_[p] = cx[i];
        y_[p] = cy[i];
        z_[p] = cz[i];
        if (rad != nullptr) rad_[p] = rad[i];
    }
    for (index_t c = ncell; c > 0; --c) start_[c] = start_[c - 1];
    start_[0] = 0;
    for (std::size_t p = static_cast<std::size_t>(kept); p < room; ++p) {
        atom_[p] = -1;
        x_[p] = y_[p] = z_[p] = 0.0;
        if (rad != nullptr) rad_[p] = 0.0;
    }
    size_ = kept;
    return true;
}

CellGrid& CellGrid::of_this_thread() {
    static thread_local CellGrid grid;
    return grid;
}

void CellGrid::release_if_large() {
    const std::size_t bytes =
        (start_.capacity() + cell_.capacity()) * sizeof(index_t) + atom_.capacity() * sizeof(int) +
        (x_.capacity() + y_.capacity() + z_.capacity() + rad_.capacity()) * sizeof(double);
    if (bytes > kKeepBytes) *this = CellGrid();
}

}  // namespace contacts
}  // namespace ploxen
