#include "processor/plugin_processor.h"
#include "tests/support/alloc_counter.h"

#include <gtest/gtest.h>

namespace kest
{
namespace
{
DirectNoteEvent noteOn (int key, std::int32_t id, std::uint32_t time)
{
    DirectNoteEvent e {};
    e.header = { sizeof (DirectNoteEvent), time, 0, directNoteOn, 0 };
    e.noteId = id;
    e.channel = 0;
    e.key = static_cast<std::int16_t> (key);
    e.velocity = 0.5;
    return e;
}

// The processor's direct-event entry points queue into its pending buffer without allocating.
TEST (ProcessorEvents, DirectEventsQueueForTheNextBlock)
{
    KestV2AudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    EXPECT_TRUE (processor.supportsDirectEvent (0, directNoteOn));
    EXPECT_TRUE (processor.supportsDirectEvent (0, directNoteExpression));
    EXPECT_FALSE (processor.supportsDirectEvent (0, 3));
    EXPECT_FALSE (processor.supportsDirectEvent (2, directNoteOn));

    {
        test::AllocationScope scope;
        for (int i = 0; i < 64; ++i)
        {
            const auto e = noteOn (40 + i, 247 + i, static_cast<std::uint32_t> (1000 + i));
            processor.handleDirectEvent (e.header, 1000);
        }
        EXPECT_EQ (scope.count(), 0u);
    }
    EXPECT_EQ (processor.pendingClapMidi.getNumEvents(), 128);
    EXPECT_EQ (processor.pendingClapMidi.getFirstEventTime(), 0);
    EXPECT_EQ (processor.pendingClapMidi.getLastEventTime(), 63);

    // The router reads the processor's own voice parameters (null until the layout defines them).
    EXPECT_EQ (processor.midiRouter.parameters.voiceMode, processor.paramValues.voiceMode);
}
} // namespace
} // namespace kest
