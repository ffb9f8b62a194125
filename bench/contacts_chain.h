// Benchmark inputs at protein-like density: a packed random chain of 1.5 A
// bonds, about 0.1 atoms per cubic angstrom, confined to a cube.
#pragma once

#include <cmath>
#include <random>
#include <unordered_map>
#include <vector>

namespace contacts_bench {

// Column-major (n, 3) coordinates of a chain in the cube [x0, x0 + side]^3,
// side = (n / 0.1)^(1/3).  Each step tries random directions until the new
// atom keeps 1.2 A from every earlier atom but its predecessor.
inline std::vector<double> packed_chain(int n, unsigned seed, double x0 = 0.0) {
    const double side = std::cbrt(n / 0.1);
    const double bond = 1.5, clash = 1.2;
    std::mt19937_64 g(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> nd(0.0, 1.0);
    std::vector<double> v(3 * static_cast<std::size_t>(n));
    auto key = [&](double x, double y, double z) {
        const long long cx = static_cast<long long>(std::floor(x / clash));
        const long long cy = static_cast<long long>(std::floor(y / clash));
        const long long cz = static_cast<long long>(std::floor(z / clash));
        return (cx * 73856093LL) ^ (cy * 19349663LL) ^ (cz * 83492791LL);
    };
    std::unordered_multimap<long long, int> cells;
    double p[3] = {u(g) * side, u(g) * side, u(g) * side};
    for (int i = 0; i < n; ++i) {
        double q[3] = {p[0], p[1], p[2]};
        for (int attempt = 0; attempt < 50 && i > 0; ++attempt) {
            double d[3] = {nd(g), nd(g), nd(g)};
            const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            bool ok = true;
            for (int k = 0; k < 3; ++k) {
                q[k] = p[k] + bond * d[k] / len;
                if (q[k] < 0) q[k] = -q[k];  // reflect at the walls
                if (q[k] > side) q[k] = 2 * side - q[k];
            }
            for (int dx = -1; dx <= 1 && ok; ++dx)
                for (int dy = -1; dy <= 1 && ok; ++dy)
                    for (int dz = -1; dz <= 1 && ok; ++dz) {
                        auto r = cells.equal_range(
                            key(q[0] + dx * clash, q[1] + dy * clash, q[2] + dz * clash));
                        for (auto it = r.first; it != r.second; ++it) {
                            const int j = it->second;
                            if (j == i - 1) continue;
                            double s = 0;
                            for (int k = 0; k < 3; ++k) {
                                const double e = v[j + static_cast<std::size_t>(k) * n] - q[k];
                                s += e * e;
                            }
                            if (s < clash * clash) ok = false;
                        }
                    }
            if (ok) break;
        }
        for (int k = 0; k < 3; ++k) v[i + static_cast<std::size_t>(k) * n] = q[k];
        cells.emplace(key(q[0], q[1], q[2]), i);
        for (int k = 0; k < 3; ++k) p[k] = q[k];
    }
    for (int i = 0; i < n; ++i) v[i] += x0;
    return v;
}

inline double chain_side(int n) {
    return std::cbrt(n / 0.1);
}

}  // namespace contacts_bench
