#pragma once

#include "processor/engine_state.h"
#include "processor/plugin_processor.h"

namespace kest
{
// The door through which tests, benchmarks and tools look into a processor's audio-thread engine (voices, banks,
// global LFOs, snapshots). The editor never opens it (tools/check_includes.sh refuses the include under editor/):
// it reads the DisplayFeed.
struct EngineProbe
{
    static EngineState& engine (KestV2AudioProcessor& processor) noexcept { return *processor.engine; }
    static const EngineState& engine (const KestV2AudioProcessor& processor) noexcept { return *processor.engine; }
};
} // namespace kest
