#include "tests/processor/state_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace kest::test
{
namespace
{
// A host restores projects on its own thread while the audio thread runs blocks and the message thread saves
// and changes presets. Nothing may race (this test is meant to run under ThreadSanitizer as well), every restore
// must reach the audio thread as a request, and the last restore must win.
TEST (StateThreads, RestoreWhileBlocksRunAndTheMessageThreadSaves)
{
    KestV2AudioProcessor processor;
    processor.setPlayConfigDetails (0, 2, 48000.0, 128);
    processor.prepareToPlay (48000.0, 128);

    juce::MemoryBlock projects[2];
    for (int i = 0; i < 2; ++i)
    {
        KestV2AudioProcessor source;
        setPlain (source, "filter1_cutoff", i == 0 ? 300.0f : 9000.0f);
        setPlain (source, "osc1_carrierWave", static_cast<float> (i + 1));
        source.presetManager.setCurrentPreset (i == 0 ? "Pads/A" : "Pads/B", {});
        projects[i] = saveState (source);
    }

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer midi;
        while (running.load())
        {
            // What the block road does at the start of every block (harmless twice once processBlock does it).
            (void) processor.consumeStateRestoreRequest();
            processor.processBlock (buffer, midi);
            blocks.fetch_add (1);
        }
    });

    constexpr int restores = 24;
    std::thread host ([&] {
        for (int i = 0; i < restores; ++i)
            restoreState (processor, projects[i % 2]);
    });

    for (int i = 0; i < restores; ++i)
    {
        const auto saved = saveState (processor);
        EXPECT_GT (saved.getSize(), 1000u);
        processor.presetManager.setCurrentPreset ("Leads/" + juce::String (i), {});
        (void) processor.presetManager.hasUnsavedChanges();
        (void) processor.presetManager.getCurrentPreset();
    }

    host.join();
    // Let at least one block run after the last restore.
    const auto blocksAfterRestores = blocks.load();
    while (blocks.load() < blocksAfterRestores + 2)
        std::this_thread::yield();
    running.store (false);
    audio.join();

    EXPECT_FALSE (processor.consumeStateRestoreRequest()); // the last request was taken by a block
    EXPECT_EQ (plain (processor, "filter1_cutoff"), 9000.0f);
    EXPECT_EQ (plain (processor, "osc1_carrierWave"), 2.0f);
    processor.releaseResources();
}
} // namespace
} // namespace kest::test

namespace kest::test
{
namespace
{
TEST (StateThreads, BlockTakesTheRestoreRequestWhileTheTrackerPlays)
{
    KestV2AudioProcessor processor;
    processor.setPlayConfigDetails (0, 2, 48000.0, 256);
    processor.prepareToPlay (48000.0, 256);
    setPlain (processor, "tracker_enabled", 1.0f);
    const auto project = saveState (processor);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer held;
    held.addEvent (juce::MidiMessage::noteOn (1, 60, static_cast<juce::uint8> (100)), 0);
    processor.processBlock (buffer, held);
    juce::MidiBuffer none;
    for (int i = 0; i < 200 && processor.displayFeed().trackerDisplayStep() < 0; ++i)
        processor.processBlock (buffer, none);
    ASSERT_GE (processor.displayFeed().trackerDisplayStep(), 0) << "the tracker never started";

    restoreState (processor, project);
    EXPECT_EQ (processor.displayFeed().trackerDisplayStep(), -1); // the panel shows no step from the restore on

    processor.processBlock (buffer, none);
    EXPECT_FALSE (processor.consumeStateRestoreRequest()); // the block took it
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
    processor.releaseResources();
}
} // namespace
} // namespace kest::test
