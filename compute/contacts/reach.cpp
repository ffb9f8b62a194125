/*
 * Finds which atoms of one set have a partner in another below a squared cutoff, trying box bounds
 * before pair scans. bulk_region estimates from a sample where most of a set lies, boxes measures
 * the finite atoms in and around that region, and mark_reached uses the two resulting boxes to
 * fill the flags. Boxes passed in to be filled must start empty, because add only widens them.
 * After a false return the outputs are partial.
 */
#include "reach.h"

#include <atomic>

#include "common/parallel.h"

namespace ploxen {
namespace contacts {

void bulk_region(const double* cc, index_t n, Box& range, Box& sampled) {
    std::vector<double> s[3];
    const index_t stride = std::max<index_t>(1, n / 2048);
    for (std::vector<double>& v : s) v.reserve(static_cast<std::size_t>(n / stride + 1));
    for (index_t i = 0; i < n; i += stride) {
        if (!finite3(cc[i], cc[i + n], cc[i + 2 * n])) continue;
        for (int k = 0; k < 3; ++k) s[k].push_back(cc[i + k * n]);
    }
    // With no finite atom sampled, range.any stays false, so boxes gathers no bulk and the far
    // bound is skipped.
    if (s[0].empty()) return;
    // nth_element reorders the axes independently, so this copy keeps the three coordinates of an
    // atom together for the holds test below.
    std::vector<double> sample[3] = {s[0], s[1], s[2]};
    for (int k = 0; k < 3; ++k) {
        std::vector<double>& v = s[k];
        // With 2500 values, q is 50 and top is 2449; a single value gives q = top = 0 and a region
        // of zero width.
        const std::size_t q = v.size() / 50, top = v.size() - 1 - q;
        std::nth_element(v.begin(), v.begin() + q, v.end());
        const double low = v[q];
        // Everything past q is at least low: the upper bound lies there.
        if (top > q) std::nth_element(v.begin() + q + 1, v.begin() + top, v.end());
        const double high = v[top];
        range.lo[k] = low - (high - low);
        range.hi[k] = high + (high - low);
    }
    range.any = true;
    for (std::size_t i = 0; i < sample[0].size(); ++i) {
        const double v[3] = {sample[0][i], sample[1][i], sample[2][i]};
        if (range.holds(v)) sampled.add(v);
    }
}

bool boxes(const double* cc, index_t n, const Box& range, Box& all, Box& bulk, const Context& ctx) {
    for (index_t i = 0; i < n; ++i) {
        if ((i & kPollMask) == 0 && ctx.cancelled()) return false;
        const double v[3] = {cc[i], cc[i + n], cc[i + 2 * n]};
        if (!finite3(v[0], v[1], v[2])) continue;
        all.add(v);
        if (range.any && range.holds(v)) bulk.add(v);
    }
    return true;
}

bool mark_reached(const double* cc1, index_t natm1, const double* cc2, index_t natm2, double b,
                  const Box& all1, const Box& bulk1, int workers, const Context& ctx,
                  std::vector<char>& listed) {
    const double* x2 = cc2;
    const double* y2 = cc2 + natm2;
    const double* z2 = cc2 + 2 * natm2;
    const double* x1 = cc1;
    const double* y1 = cc1 + natm1;
    const double* z1 = cc1 + 2 * natm1;
    std::atomic<bool> stopped(false);
    run_team(ctx, workers, [&](int w) {
        const index_t e = natm2 * (w + 1) / workers;
        for (index_t i = natm2 * w / workers; i < e; ++i) {
            if ((i & kPollMask) == 0 && (stopped.load() || ctx.cancelled())) {
                stopped.store(true);
                return;
            }
            if (listed[i] == 2) {
                listed[i] = 0;
                continue;
            }
            const double v[3] = {x2[i], y2[i], z2[i]};
            if (!finite3(v[0], v[1], v[2])) continue;
            // Take both boxes as 0 to 10 on each axis and an atom at (12, 5, 5): far_d2 is 144 +
            // 25 + 25 = 194 and near_d2 is 4. A b above 194 lists it here, a b up to 4 rejects it
            // below, and values between need the scan.
            if (bulk1.any && bulk1.far_d2(v) < b) {
                listed[i] = 1;
                continue;
            }
            if (!(all1.near_d2(v) < b)) continue;
            for (index_t j = 0; j < natm1; ++j) {
                if ((j & kPollMask) == 0 && ctx.cancelled()) {
                    stopped.store(true);
                    return;
                }
                if (dist2(x1[j], y1[j], z1[j], v[0], v[1], v[2]) < b) {
                    listed[i] = 1;
                    break;
                }
            }
        }
    });
    return !stopped.load();
}

}  // namespace contacts
}  // namespace ploxen
