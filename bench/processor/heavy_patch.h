#pragma once

#include "bench/processor/heavy_patch_values.h"
#include "processor/plugin_processor.h"

#include <cstdio>
#include <cstdlib>

// The heavy patch: the block road's budget is measured on it, and other benchmarks compare their patches with it.
namespace kest::bench
{
inline void set (kest::KestV2AudioProcessor& p, const char* id, float plainValue)
{
    auto* parameter = p.parameters.getParameter (id);
    if (parameter == nullptr)
    {
        std::fprintf (stderr, "bench: no parameter %s\n", id);
        std::abort();
    }
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

// Sets the heavy patch (heavy_patch_values.h) on a processor.
inline void makeHeavyPatch (kest::KestV2AudioProcessor& p)
{
    for (const auto& [id, value] : heavyPatchValues())
        set (p, id.c_str(), value);
}
} // namespace kest::bench
