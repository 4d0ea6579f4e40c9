// libFuzzer target: the saved-state reader alone, on arbitrary blocks.
//
// Besides crashes and sanitizer reports it stops on a broken promise of the reader:
//   - a block it accepts has a root of the right type (in any letter case), nested no deeper
//     than the limit, and carries a reason only when refused;
//   - what it accepts, written back as a block, reads back to the same tree and writes the same
//     bytes again.

#include "SavedState.h"

#include <cstdio>
#include <cstdlib>

namespace
{
[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "k4l_state_reader_fuzzer: %s\n", what);
    std::abort();
}

const juce::Identifier rootType { "NUVARO_K4L" };

int depthOf (const juce::ValueTree& tree)
{
    int deepest = 0;

    for (const auto& child : tree)
        deepest = std::max (deepest, depthOf (child));

    return deepest + 1;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto reading = nuvaro::SavedState::read (data, (int) std::min (size, (size_t) std::numeric_limits<int>::max()), rootType);

    if (! reading.tree.isValid())
    {
        if (reading.refusal.isEmpty())
            fail ("a refused block without a reason");

        return 0;
    }

    if (reading.refusal.isNotEmpty())
        fail ("an accepted block with a refusal");

    if (! reading.tree.getType().toString().equalsIgnoreCase (rootType.toString()))
        fail ("accepted another root");

    if (depthOf (reading.tree) > nuvaro::SavedState::maxNesting)
        fail ("accepted nesting beyond the limit");

    juce::MemoryBlock written;
    nuvaro::SavedState::write (reading.tree, written);
    const auto again = nuvaro::SavedState::read (written.getData(), (int) written.getSize(), rootType);

    if (! again.tree.isEquivalentTo (reading.tree))
        fail ("an accepted tree does not read back as itself once written");

    juce::MemoryBlock writtenAgain;
    nuvaro::SavedState::write (again.tree, writtenAgain);

    if (writtenAgain != written)
        fail ("an accepted tree does not write the same bytes twice");

    return 0;
}
