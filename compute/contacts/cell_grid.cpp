#include "cell_grid.h"

#include <atomic>
#include <cmath>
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
// The middle of a level's atoms (its sample's 12th to 88th percentile) spans
// at most this many cells per axis: cells far finer than the bulk would push
// it out of the level's box.
constexpr double kBulkCells = double(1 << 16);
// Cells around a level's box that must hold no atom: two atoms that can pass
// a test are less than one cell apart on every axis (edge margin), so no
// pair joins an atom inside the box and one beyond the rim.
constexpr double kRim = 2.0;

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

bool CellGrid::locate(double x, double y, double z, std::int64_t& key) const {
    for (int l = 0; l < nlevels_; ++l) {
        const Level& L = levels_[l];
        if (!L.last && !(L.reach(x, y, z) <= L.half + kRim)) continue;
        std::int64_t c[3];
        L.coords(x, y, z, c);
        if (c[0] < -1 || c[0] > L.n[0] || c[1] < -1 || c[1] > L.n[1] || c[2] < -1 || c[2] > L.n[2])
            return false;
        key = L.key_of(c);
        return true;
    }
    return false;
}

bool CellGrid::build(const double* cc, index_t natm, const double* rad, double reach2, int workers,
                     const Context& ctx, const double* other, index_t nother) {
    if (!(reach2 > 0.0) || !std::isfinite(reach2)) return false;
    const double* cx = cc;
    const double* cy = cc + natm;
    const double* cz = cc + 2 * natm;
    auto kept = [&](index_t i) {
        return finite3(cx[i], cy[i], cz[i]) && (rad == nullptr || !std::isnan(rad[i]));
    };
    const double* ox = other;
    const double* oy = other + nother;
    const double* oz = other + 2 * nother;
    if (other == nullptr) nother = 0;
    const double edge = std::max(std::sqrt(reach2) * (1.0 + kEdgeMargin), kMinEdge);
    // The boxes tried, widest first, in cells from the origin; the narrowest
    // still holds three times the middle of the sample on each side.
    const double boxes[] = {kHalf - 4.0, 0.75 * kHalf, 0.5 * kHalf, 0.375 * kHalf};
    constexpr int kBoxes = 4;

    // The rows that earlier levels left (at level 0: every kept row).
    std::vector<index_t> left, left_other;
    for (int l = 0; l < kMaxLevels; ++l) {
        Level& L = levels_[l];
        L = Level();
        L.base = l == 0 ? 0 : levels_[l - 1].base + levels_[l - 1].keys();
        L.last = l == kMaxLevels - 1;
        nlevels_ = l + 1;
        const bool every = l == 0;
        const index_t rows = every ? natm : static_cast<index_t>(left.size());
        const index_t orows = every ? nother : static_cast<index_t>(left_other.size());
        auto row = [&](index_t k) { return every ? k : left[k]; };
        auto orow = [&](index_t k) { return every ? k : left_other[k]; };

        // The origin is the median of a sample, so that far atoms neither
        // move the bulk's cells nor widen them.
        // One row from each of 2048 blocks, at a place within the block that
        // varies from block to block: a fixed stride would alias with atoms
        // parked at a period (every tenth), and sample them far more often.
        std::vector<double> s[3];
        const index_t stride = std::max<index_t>(1, rows / 2048);
        for (std::vector<double>& v : s) v.reserve(static_cast<std::size_t>(rows / stride + 1));
        for (index_t b = 0; b < rows; b += stride) {
            const std::uint64_t mix = static_cast<std::uint64_t>(b) * 0x9E3779B97F4A7C15ull;
            const index_t k =
                b + static_cast<index_t>((mix >> 33) % static_cast<std::uint64_t>(stride));
            if (k >= rows) break;
            const index_t i = row(k);
            if (!kept(i)) continue;
            s[0].push_back(cx[i]);
            s[1].push_back(cy[i]);
            s[2].push_back(cz[i]);
        }
        for (index_t k = 0; s[0].empty() && k < rows; ++k) {
            const index_t i = row(k);
            if (!kept(i)) continue;
            s[0].push_back(cx[i]);
            s[1].push_back(cy[i]);
            s[2].push_back(cz[i]);
        }
        double h = edge;
        for (int a = 0; a < 3; ++a) {
            std::vector<double>& v = s[a];
            if (v.empty()) continue;
            const std::size_t m = v.size(), mid = m / 2;
            std::nth_element(v.begin(), v.begin() + mid, v.end());
            L.origin[a] = v[mid];
            // The middle three quarters: up to an eighth of the atoms far
            // away on either side leave the cells as they are.  q <= mid <=
            // m - 1 - q, and the median split the sample there: each bound
            // is sought in its own half only.
            const std::size_t q = m / 8;
            if (q < mid) std::nth_element(v.begin(), v.begin() + q, v.begin() + mid);
            const double low = v[q];
            if (m - 1 - q > mid)
                std::nth_element(v.begin() + mid + 1, v.begin() + (m - 1 - q), v.end());
            const double high = v[m - 1 - q];
            const double bulk = (high - low) / kBulkCells;
            if (std::isfinite(bulk)) h = std::max(h, bulk);
        }
        for (int a = 0; a < 3; ++a) L.inv[a] = 1.0 / h;

        // Per worker: the cell range of the rows well inside every box, and
        // the rows (of both sets) beyond the narrowest, with their reach.
        struct alignas(64) Part {
            std::int64_t lo[3] = {INT64_MAX, INT64_MAX, INT64_MAX};
            std::int64_t hi[3] = {INT64_MIN, INT64_MIN, INT64_MIN};
            std::vector<index_t> far, far_other;
            std::vector<double> reach, reach_other;
            void add(const std::int64_t c[3]) {
                for (int a = 0; a < 3; ++a) {
                    lo[a] = std::min(lo[a], c[a]);
                    hi[a] = std::max(hi[a], c[a]);
                }
            }
        };
        std::vector<Part> parts(static_cast<std::size_t>(workers));
        const double inner = L.last ? INFINITY : boxes[kBoxes - 1];
        if (!run_slices(workers, rows, ctx,
                        [&](int w, index_t b, index_t e) {
                            Part& p = parts[w];
                            for (index_t k = b; k < e; ++k) {
                                const index_t i = row(k);
                                if (!kept(i)) continue;
                                const double r = L.reach(cx[i], cy[i], cz[i]);
                                if (r <= inner) {
                                    std::int64_t c[3];
                                    L.coords(cx[i], cy[i], cz[i], c);
                                    p.add(c);
                                } else {
                                    p.far.push_back(i);
                                    p.reach.push_back(r);
                                }
                            }
                        }) ||
            !run_slices(workers, L.last ? 0 : orows, ctx, [&](int w, index_t b, index_t e) {
                Part& p = parts[w];
                for (index_t k = b; k < e; ++k) {
                    const index_t i = orow(k);
                    if (!finite3(ox[i], oy[i], oz[i])) continue;
                    const double r = L.reach(ox[i], oy[i], oz[i]);
                    if (r > inner) {
                        p.far_other.push_back(i);
                        p.reach_other.push_back(r);
                    }
                }
            }))
            return true;
        Part all;
        for (Part& p : parts) {
            for (int a = 0; a < 3; ++a) {
                all.lo[a] = std::min(all.lo[a], p.lo[a]);
                all.hi[a] = std::max(all.hi[a], p.hi[a]);
            }
            // In row order, whatever the number of workers.
            all.far.insert(all.far.end(), p.far.begin(), p.far.end());
            all.reach.insert(all.reach.end(), p.reach.begin(), p.reach.end());
            all.far_other.insert(all.far_other.end(), p.far_other.begin(), p.far_other.end());
            all.reach_other.insert(all.reach_other.end(), p.reach_other.begin(),
                                   p.reach_other.end());
        }
        parts.clear();
        if (!L.last) {
            // The widest box with no atom of either set in the rim around it.
            int chosen = -1;
            for (int k = 0; k < kBoxes && chosen < 0; ++k) {
                auto in_rim = [&](double r) { return r > boxes[k] && r <= boxes[k] + kRim; };
                if (std::none_of(all.reach.begin(), all.reach.end(), in_rim) &&
                    std::none_of(all.reach_other.begin(), all.reach_other.end(), in_rim))
                    chosen = k;
            }
            if (chosen < 0) {
                // Every box has atoms beside it: this level takes all that is left.
                L.last = true;
                for (std::size_t k = 0; k < all.far.size(); ++k) {
                    const index_t i = all.far[k];
                    std::int64_t c[3];
                    L.coords(cx[i], cy[i], cz[i], c);
                    all.add(c);
                }
                all.far.clear();
            } else {
                L.half = boxes[chosen];
                std::vector<index_t> next, next_other;
                for (std::size_t k = 0; k < all.far.size(); ++k) {
                    const index_t i = all.far[k];
                    if (all.reach[k] <= L.half) {
                        std::int64_t c[3];
                        L.coords(cx[i], cy[i], cz[i], c);
                        all.add(c);
                    } else {
                        next.push_back(i);
                    }
                }
                for (std::size_t k = 0; k < all.far_other.size(); ++k)
                    if (all.reach_other[k] > L.half) next_other.push_back(all.far_other[k]);
                left.swap(next);
                left_other.swap(next_other);
            }
        }
        for (int a = 0; a < 3; ++a) {
            if (all.lo[a] > all.hi[a]) all.lo[a] = all.hi[a] = 0;  // no atom in the box
            L.lo[a] = all.lo[a];
            L.n[a] = all.hi[a] - all.lo[a] + 1;
        }
        if (L.last || left.empty()) break;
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
    const std::uint64_t none = static_cast<std::uint64_t>(none_key());
    Buffer<Item> items(static_cast<std::size_t>(natm)), tmp;
    std::vector<index_t> kept_in(static_cast<std::size_t>(workers), 0);
    if (!run_slices(workers, natm, ctx, [&](int w, index_t b, index_t e) {
            index_t k = 0;
            for (index_t i = b; i < e; ++i) {
                std::int64_t key = 0;
                const bool in = finite3(cx[i], cy[i], cz[i]) &&
                                (rad == nullptr || !std::isnan(rad[i])) &&
                                locate(cx[i], cy[i], cz[i], key);
                items[i] = {in ? static_cast<std::uint64_t>(key) : none, i};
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

int CellGrid::Finder::runs(std::int64_t key, Run* out, std::size_t& total, int first) {
    const Level& L = g_.level_of_key(key);
    const std::int64_t nx = L.n[0], ny = L.n[1], nz = L.n[2];
    const std::int64_t local = key - L.base;
    const std::int64_t X = local % (nx + 2);
    const std::int64_t rest = local / (nx + 2);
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
            if (r < first || zz < 1 || zz > nz || yy < 1 || yy > ny) continue;
            const std::int64_t base = L.base + (zz * (ny + 2) + yy) * (nx + 2);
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

namespace {
std::size_t bytes_of(const SortedAtoms& s) {
    return s.start.capacity() * sizeof(index_t) + s.key.capacity() * sizeof(std::int64_t) +
           s.atom.capacity() * sizeof(int) +
           (s.x.capacity() + s.y.capacity() + s.z.capacity() + s.rad.capacity()) * sizeof(double);
}
}  // namespace

void CellGrid::release_if_large() {
    std::size_t bytes =
        bytes_of(own_) + bytes_of(other) + chunks.capacity() * sizeof(ChunkHits) + pairs.bytes();
    for (const ChunkHits& c : chunks)
        bytes += c.atom.capacity() * sizeof(int) + c.d2.capacity() * sizeof(double);
    if (bytes > kKeepBytes) *this = CellGrid();
}

}  // namespace contacts
}  // namespace ploxen
