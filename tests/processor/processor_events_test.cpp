#include "processor/engine_probe.h"
#include "processor/plugin_processor.h"
#include "tests/support/alloc_counter.h"

#include <gtest/gtest.h>

#include <set>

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

// The processor's direct-event entry points queue into its pending buffer without allocating; the next block
// plays every queued event, in order.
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

    // Each note-on came with its note id: the eight voices hold the last eight keys, each bound to its own id.
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    std::set<int> keys;
    for (const auto& voice : EngineProbe::engine (processor).voices)
    {
        ASSERT_TRUE (voice.active);
        EXPECT_TRUE (voice.noteIdBound);
        EXPECT_EQ (voice.noteId, 247 + (voice.note - 40)) << voice.note;
        keys.insert (voice.note);
    }
    EXPECT_EQ (keys, (std::set<int> { 96, 97, 98, 99, 100, 101, 102, 103 }));

    // The queue was taken whole: the next block starts nothing new.
    processor.processBlock (buffer, midi);
    for (const auto& voice : EngineProbe::engine (processor).voices)
        EXPECT_GE (voice.note, 96);
}

// The router reads the processor's own voice parameters: in mono mode two queued keys share one voice.
TEST (ProcessorEvents, TheRouterFollowsTheVoiceModeParameter)
{
    for (const bool mono : { false, true })
    {
        KestV2AudioProcessor processor;
        auto* mode = processor.parameters.getParameter ("voiceMode");
        mode->setValueNotifyingHost (mode->convertTo0to1 (mono ? 1.0f : 0.0f));
        processor.prepareToPlay (48000.0, 256);

        const auto first = noteOn (60, 1, 0), second = noteOn (64, 2, 10);
        processor.handleDirectEvent (first.header, 0);
        processor.handleDirectEvent (second.header, 0);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);

        int active = 0;
        for (const auto& voice : EngineProbe::engine (processor).voices)
            active += voice.active ? 1 : 0;
        EXPECT_EQ (active, mono ? 1 : 2) << (mono ? "mono" : "poly");
    }
}
} // namespace
} // namespace kest
