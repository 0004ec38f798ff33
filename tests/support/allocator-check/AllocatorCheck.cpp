// Makes allocations of each kind the test programs rely on, each under an allocation
// counter, and gives them back: exits with 0 when each was counted (but the kinds named on
// the command line, which the sanitizer in use does not report) and the process's
// allocator stayed sound.
#include "AllocationCounter.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>

namespace
{
    struct alignas (64) Wide { float values[16]; };
}

int main (int argc, char** argv)
{
    const auto mayGoUncounted = [&] (const char* kind)
    {
        for (int i = 1; i < argc; ++i)
            if (std::strcmp (argv[i], kind) == 0)
                return true;
        return false;
    };

    void* block = nullptr;
    void* zeroed = nullptr;
    std::unique_ptr<int> object;
    std::unique_ptr<Wide> wide;

    const std::pair<const char*, std::function<void()>> kinds[] = {
        { "malloc", [&] { block = std::malloc (100); } },
        { "realloc", [&] { block = std::realloc (block, 100000); } },
        { "calloc", [&] { zeroed = std::calloc (10, 10); } },
        { "new", [&] { object = std::make_unique<int> (1); } },
        { "aligned-new", [&] { wide = std::make_unique<Wide>(); } },
    };

    int failures = 0;

    for (const auto& [kind, allocate] : kinds)
    {
        std::size_t counted = 0;
        {
            AllocationCounter counter;
            allocate();
            counted = counter.count();
        }

        std::cout << kind << ": " << counted << " counted\n";

        if (counted == 0 && ! mayGoUncounted (kind))
            ++failures;
    }

    std::free (block);
    std::free (zeroed);
    return failures == 0 ? 0 : 1;
}
