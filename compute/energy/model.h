// Constants of the two energy models, read alike by the tile kernels and by
// their plain loops: the kernels equal the plain loops bit for bit only while
// both form every term from the same numbers.
#pragma once

namespace ploxen {
namespace energy {

// Pair coefficient of the hb model: 505.4 as a single-precision number,
// widened exactly (505.399993896484375).
constexpr double kHbCoefficient = static_cast<double>(505.4f);

}  // namespace energy
}  // namespace ploxen
