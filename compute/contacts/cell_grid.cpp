#include "cell_grid.h"

#include <atomic>
#include <limits>

#include "common/parallel.h"

namespace ploxen {
namespace contacts {

namespace {

// Cell edges exceed the cutoff by this relative margin.  A computed squared
// distance below reach2 bounds the true axis difference by sqrt(reach2)*(1+4u),
// and forming cell coordinates adds a few u per unit of coordinate (at most
// 2^19 cells from the origin before clamping); 1e-6 is far above both, so two
// atoms that can pass the test are at most one cell apart on every axis.
constexpr double kEdgeMargin = 1e-6;
// Keeps the squares of cell-sized differences normal, where rounding is
// relative; below it underflow could hide a difference.
constexpr double kMinEdge = 1e-140;
// The bulk (2nd to 98th percentile of the atoms) spans at most this many cells
// per axis: cells far finer than the bulk would push it into the clamped border.
constexpr double kBulkCells = double(1 << 17);

struct Item {
    std::uint64_t key;
    std::int64_t row;
};

// Stable LSD radix sort on the low `bits` bits of the keys, 11 bits a pass;
// a pass whose digit is the same for every item is skipped.  Returns false
// when cancelled.
bool radix_sort(Buffer<Item>& a, Buffer<Item>& tmp, int bits, int workers, const Context& ctx) {
    constexpr int kDigit = 11;
    constexpr std::size_t kBuckets = std::size_t(1) << kDigit;
    const index_t n = static_cast<index_t>(a.size());
    tmp.resize(a.size());
    std::vector<std::vector<index_t>> hist(static_cast<std::size_t>(workers),
                                           std::vector<index_t>(kBuckets));
    for (int shift = 0; shift < bits; shift += kDigit) {
        for (std::vector<index_t>& h : hist) std::fill(h.begin(), h.end(), 0);
        if (!run_slices(workers, n, ctx, [&](int w, index_t b, index_t e) {
                std::vector<index_t>& h = hist[w];
                for (index_t i = b; i < e; ++i) ++h[(a[i].key >> shift) & (kBuckets - 1)];
            }))
            return false;
        index_t run = 0;
        bool one_bucket = false;
        for (std::size_t d = 0; d < kBuckets; ++d) {
            index_t total = 0;
            for (int w = 0; w < workers; ++w) {
                const index_t c = hist[w][d];
                hist[w][d] = run;
                run += c;
                total += c;
            }
            if (total == n) one_bucket = true;
        }
        if (one_bucket) continue;
        if (!run_slices(workers, n, ctx, [&](int w, index_t b, index_t e) {
                std::vector<index_t>& h = hist[w];
                for (index_t i = b; i < e; ++i)
                    tmp[h[(a[i].key >> shift) & (kBuckets - 1)]++] = a[i];
            }))
            return false;
        a.swap(tmp);
    }
    return true;
}

int bit_width(std::uint64_t v) {
    int b = 0;
    while (v != 0) {
        ++b;
        v >>= 1;
    }
    return b;
}

}  // namespace

bool CellGrid::coords(double x, double y, double z, std::int64_t c[3]) const {
    const double v[3] = {x, y, z};
    for (int a = 0; a < 3; ++a) {
        // Shifted to be positive, so truncation is the floor (no branch for
        // atoms below the origin to mispredict), and clamped so it is safe.
        // The shift's rounding moves a cell coordinate by at most 2^-33 cells,
        // the same way for every atom: far inside the edge margin.
        double t = (v[a] - origin_[a]) * inv_[a] + kHalf;
        t = std::min(std::max(t, 0.0), 2.0 * kHalf - 1.0);
        c[a] = static_cast<std::int64_t>(t) - static_cast<std::int64_t>(kHalf) - lo_[a];
    }
    return c[0] >= -1 && c[0] <= n_[0] && c[1] >= -1 && c[1] <= n_[1] && c[2] >= -1 &&
           c[2] <= n_[2];
}

bool CellGrid::build(const double* cc, index_t natm, const double* rad, double reach2, int workers,
                     const Context& ctx) {
    if (!(reach2 > 0.0) || !std::isfinite(reach2)) return false;
    const double* cx = cc;
    const double* cy = cc + natm;
    const double* cz = cc + 2 * natm;
    auto kept = [&](index_t i) {
        return finite3(cx[i], cy[i], cz[i]) && (rad == nullptr || !std::isnan(rad[i]));
    };

    // The origin is the median of a sample, so that far atoms neither move
    // the bulk's cells nor widen them.
    std::vector<double> s[3];
    const index_t stride = std::max<index_t>(1, natm / 2048);
    for (index_t i = 0; i < natm; i += stride) {
        if (!kept(i)) continue;
        s[0].push_back(cx[i]);
        s[1].push_back(cy[i]);
        s[2].push_back(cz[i]);
    }
    for (index_t i = 0; s[0].empty() && i < natm; ++i) {
        if (!kept(i)) continue;
        s[0].push_back(cx[i]);
        s[1].push_back(cy[i]);
        s[2].push_back(cz[i]);
    }
    double h = std::max(std::sqrt(reach2) * (1.0 + kEdgeMargin), kMinEdge);
    for (int a = 0; a < 3; ++a) {
        std::vector<double>& v = s[a];
        if (v.empty()) {
            origin_[a] = 0.0;
            continue;
        }
        const std::size_t m = v.size();
        std::nth_element(v.begin(), v.begin() + m / 2, v.end());
        origin_[a] = v[m / 2];
        const std::size_t q = m / 50;
        std::nth_element(v.begin(), v.begin() + q, v.end());
        const double low = v[q];
        std::nth_element(v.begin(), v.begin() + (m - 1 - q), v.end());
        const double high = v[m - 1 - q];
        const double bulk = (high - low) / kBulkCells;
        if (std::isfinite(bulk)) h = std::max(h, bulk);
    }
    if (!std::isfinite(h)) return false;
    for (int a = 0; a < 3; ++a) {
        inv_[a] = 1.0 / h;
        lo_[a] = 0;
        n_[a] = 0;
    }

    // The clamped cell range of the kept atoms.
    std::vector<std::int64_t> range(static_cast<std::size_t>(6 * workers));
    for (int w = 0; w < workers; ++w) {
        for (int a = 0; a < 3; ++a) {
            range[6 * w + a] = INT64_MAX;
            range[6 * w + 3 + a] = INT64_MIN;
        }
    }
    if (!run_slices(workers, natm, ctx, [&](int w, index_t b, index_t e) {
            std::int64_t* lo = &range[6 * w];
            std::int64_t* hi = lo + 3;
            for (index_t i = b; i < e; ++i) {
                if (!kept(i)) continue;
                std::int64_t c[3];
                coords(cx[i], cy[i], cz[i], c);
                for (int a = 0; a < 3; ++a) {
                    lo[a] = std::min(lo[a], c[a]);
                    hi[a] = std::max(hi[a], c[a]);
                }
            }
        }))
        return true;
    std::int64_t lo[3] = {INT64_MAX, INT64_MAX, INT64_MAX};
    std::int64_t hi[3] = {INT64_MIN, INT64_MIN, INT64_MIN};
    for (int w = 0; w < workers; ++w) {
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], range[6 * w + a]);
            hi[a] = std::max(hi[a], range[6 * w + 3 + a]);
        }
    }
    for (int a = 0; a < 3; ++a) {
        if (lo[a] > hi[a]) lo[a] = hi[a] = 0;  // no kept atom
        lo_[a] = lo[a];
        n_[a] = hi[a] - lo[a] + 1;
    }
    sort_into(cc, natm, rad, workers, ctx, own_);
    return true;
}

void CellGrid::sort_other(const double* cc, index_t natm, int workers, const Context& ctx,
                          SortedAtoms& out) const {
    sort_into(cc, natm, nullptr, workers, ctx, out);
}

void CellGrid::sort_into(const double* cc, index_t natm, const double* rad, int workers,
                         const Context& ctx, SortedAtoms& out) const {
    out.size = 0;
    out.key.clear();
    out.start.assign(1, 0);
    const double* cx = cc;
    const double* cy = cc + natm;
    const double* cz = cc + 2 * natm;
    // Left-out rows get the key past every cell and sort to the end.
    const std::uint64_t none = static_cast<std::uint64_t>((n_[0] + 2) * (n_[1] + 2) * (n_[2] + 2));
    Buffer<Item> items(static_cast<std::size_t>(natm)), tmp;
    std::vector<index_t> kept_in(static_cast<std::size_t>(workers), 0);
    if (!run_slices(workers, natm, ctx, [&](int w, index_t b, index_t e) {
            index_t k = 0;
            for (index_t i = b; i < e; ++i) {
                std::int64_t c[3];
                const bool in = finite3(cx[i], cy[i], cz[i]) &&
                                (rad == nullptr || !std::isnan(rad[i])) &&
                                coords(cx[i], cy[i], cz[i], c);
                items[i] = {in ? static_cast<std::uint64_t>(key_of(c)) : none, i};
                k += in;
            }
            kept_in[w] += k;
        }))
        return;
    index_t size = 0;
    for (index_t k : kept_in) size += k;
    if (!radix_sort(items, tmp, bit_width(none), workers, ctx)) return;
    Buffer<Item>().swap(tmp);

    const std::size_t room = static_cast<std::size_t>(size) + kPad;
    out.atom.resize(room);
    out.x.resize(room);
    out.y.resize(room);
    out.z.resize(room);
    // A grid reused from an earlier call may hold radii: none unless given.
    if (rad != nullptr)
        out.rad.resize(room);
    else
        out.rad.clear();
    std::vector<index_t> firsts(static_cast<std::size_t>(workers) + 1, 0);
    if (!run_slices(workers, size, ctx, [&](int w, index_t b, index_t e) {
            index_t f = 0;
            for (index_t p = b; p < e; ++p) {
                const index_t i = items[p].row;
                out.atom[p] = static_cast<int>(i);
                out.x[p] = cx[i];
                out.y[p] = cy[i];
                out.z[p] = cz[i];
                if (rad != nullptr) out.rad[p] = rad[i];
                f += (p == 0 || items[p].key != items[p - 1].key);
            }
            firsts[w + 1] += f;
        }))
        return;
    for (int w = 0; w < workers; ++w) firsts[w + 1] += firsts[w];
    const index_t ncell = firsts[workers];
    out.key.resize(static_cast<std::size_t>(ncell));
    out.start.resize(static_cast<std::size_t>(ncell) + 1);
    std::vector<index_t> at(firsts.begin(), firsts.end() - 1);
    if (!run_slices(workers, size, ctx, [&](int w, index_t b, index_t e) {
            index_t c = at[w];
            for (index_t p = b; p < e; ++p) {
                if (p == 0 || items[p].key != items[p - 1].key) {
                    out.key[c] = static_cast<std::int64_t>(items[p].key);
                    out.start[c] = p;
                    ++c;
                }
            }
            at[w] = c;
        }))
        return;
    out.start[ncell] = size;
    out.size = size;
    for (std::size_t p = static_cast<std::size_t>(size); p < room; ++p) {
        out.atom[p] = -1;
        out.x[p] = out.y[p] = out.z[p] = 0.0;
        if (rad != nullptr) out.rad[p] = 0.0;
    }
}

index_t CellGrid::Finder::advance(index_t c, std::int64_t target) const {
    const Buffer<std::int64_t>& key = g_.own_.key;
    const index_t m = static_cast<index_t>(key.size());
    for (int step = 0; step < 8; ++step) {
        if (c >= m || key[c] >= target) return c;
        ++c;
    }
    return static_cast<index_t>(std::lower_bound(key.begin() + c, key.end(), target) - key.begin());
}

int CellGrid::Finder::runs(std::int64_t key, Run* out, std::size_t& total) {
    const std::int64_t nx = g_.n_[0], ny = g_.n_[1], nz = g_.n_[2];
    const std::int64_t X = key % (nx + 2);
    const std::int64_t rest = key / (nx + 2);
    const std::int64_t Y = rest % (ny + 2);
    const std::int64_t Z = rest / (ny + 2);
    const std::int64_t xlo = std::max<std::int64_t>(X - 1, 1);
    const std::int64_t xhi = std::min<std::int64_t>(X + 1, nx);
    total = 0;
    if (xlo > xhi) return 0;
    const Buffer<index_t>& start = g_.own_.start;
    int nr = 0;
    int r = 0;
    for (std::int64_t zz = Z - 1; zz <= Z + 1; ++zz) {
        for (std::int64_t yy = Y - 1; yy <= Y + 1; ++yy, ++r) {
            if (zz < 1 || zz > nz || yy < 1 || yy > ny) continue;
            const std::int64_t base = (zz * (ny + 2) + yy) * (nx + 2);
            lo_[r] = advance(lo_[r], base + xlo);
            hi_[r] = advance(std::max(hi_[r], lo_[r]), base + xhi + 1);
            if (lo_[r] < hi_[r]) {
                const index_t b = start[lo_[r]], e = start[hi_[r]];
                out[nr++] = {b, e};
                total += static_cast<std::size_t>(e - b);
            }
        }
    }
    return nr;
}

namespace {
std::atomic<CellGrid*> spare_grid{nullptr};
}  // namespace

CellGrid::Lease::Lease() : grid_(spare_grid.exchange(nullptr)) {
    if (grid_ == nullptr) grid_ = new CellGrid();
}

CellGrid::Lease::~Lease() {
    grid_->release_if_large();
    CellGrid* none = nullptr;
    if (!spare_grid.compare_exchange_strong(none, grid_)) delete grid_;
}

void CellGrid::release_if_large() {
    const SortedAtoms& s = own_;
    const std::size_t bytes =
        s.start.capacity() * sizeof(index_t) + s.key.capacity() * sizeof(std::int64_t) +
        s.atom.capacity() * sizeof(int) +
        (s.x.capacity() + s.y.capacity() + s.z.capacity() + s.rad.capacity()) * sizeof(double);
    if (bytes > kKeepBytes) *this = CellGrid();
}

}  // namespace contacts
}  // namespace ploxen
