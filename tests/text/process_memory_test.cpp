#include "text/process_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Resident pages of this process, in bytes, or -1 where the system does not say.
long resident_bytes()
{
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return -1;
    const bool read = std::fscanf(statm, "%ld %ld", &pages, &resident) == 2;
    std::fclose(statm);
    return read ? resident * 4096 : -1;
}

} // namespace

// Many small blocks freed in the middle of the heap stay with the process until they are given back.
TEST(ReturnFreeMemory, GivesFreedSmallBlocksBackToTheSystem)
{
#if defined(__SANITIZE_ADDRESS__) || !defined(__GLIBC__)
    GTEST_SKIP() << "the heap is not the C library's here";
#endif
    constexpr std::size_t k_blocks = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks;
    blocks.reserve(k_blocks + 1);
    for (std::size_t k = 0; k < k_blocks; ++k) {
        blocks.emplace_back(new char[1000]);
        std::fill_n(blocks.back().get(), 1000, 'x');
    }
    blocks.emplace_back(new char[16]); // keeps the heap's top where it is
    const long before = resident_bytes();
    if (before < 0)
        GTEST_SKIP() << "no /proc/self/statm";
    for (std::size_t k = 0; k < k_blocks; ++k)
        blocks[k].reset();
    qj::return_free_memory();
    EXPECT_LT(resident_bytes(), before - 32L * 1024 * 1024);
}
