// The SIMD paths the dispatch finds are the ones the system reports for this
// CPU (/proc/cpuinfo, where the kernel lists what CPUID and the saved
// registers allow).
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "common/dispatch.h"

namespace {

// Reads the first "flags" line, thus one processor's, and returns at once. An unreadable file or
// one without such a line gives an empty set.
std::set<std::string> cpuinfo_flags() {
    std::ifstream f("/proc/cpuinfo");
    std::string line;
    while (std::getline(f, line)) {
        // The match is at the start of the line, so a line such as "vmx flags" is passed over.
        if (line.compare(0, 5, "flags") != 0) continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        std::set<std::string> out;
        std::string w;
        while (words >> w) out.insert(w);
        return out;
    }
    return {};
}

TEST(Dispatch, FindsThePathsTheSystemReports) {
    const std::set<std::string> flags = cpuinfo_flags();
    // Without flags each expectation below would wrongly demand that the path be absent.
    if (flags.empty()) GTEST_SKIP() << "no /proc/cpuinfo";
    EXPECT_TRUE(ploxen::cpu_has(ploxen::SimdPath::scalar));
    EXPECT_EQ(ploxen::cpu_has(ploxen::SimdPath::sse2), flags.count("sse2") == 1);
    // The avx2 path needs popcnt as well, and avx512 builds on avx2: a CPU with avx512f but no
    // popcnt is expected to have neither.
    const bool avx2 = flags.count("avx2") == 1 && flags.count("popcnt") == 1;
    const bool avx512 = avx2 && flags.count("avx512f") == 1;
    EXPECT_EQ(ploxen::cpu_has(ploxen::SimdPath::avx2), avx2);
    EXPECT_EQ(ploxen::cpu_has(ploxen::SimdPath::avx512), avx512);
    const ploxen::SimdPath widest = avx512                ? ploxen::SimdPath::avx512
                                    : avx2                ? ploxen::SimdPath::avx2
                                    : flags.count("sse2") ? ploxen::SimdPath::sse2
                                                          : ploxen::SimdPath::scalar;
    EXPECT_EQ(ploxen::widest_simd_path(), widest);
}

}  // namespace
