/*
 * Checks the processor's display feed, the view the editor reads. Before any note, the
 * newest-voice queries return -1, -1 and 0 and the output peak is 0; a sounding note makes them
 * positive, and an envelope index out of range reads 0. The feed also follows the preset name and
 * a revision that a single parameter change raises by one. Cross-FM offsets are written only while
 * an editor is marked attached.
 */
#include "processor/display_feed.h"
#include "tests/processor/processor_rig.h"

#include <gtest/gtest.h>

// The editor's one view of a running processor.
namespace kest::test
{
namespace
{
TEST (DisplayFeed, ShowsNothingBeforeANoteAndTheNewestVoiceWhileOneSounds)
{
    ProcessorRig rig;
    const auto& feed = rig.processor.displayFeed();
    EXPECT_EQ (feed.newestVoiceAmpState(), -1);
    EXPECT_EQ (feed.newestVoiceEnvelopeTime (0), -1.0f);
    EXPECT_EQ (feed.newestVoiceEnvelopeOutput (0), 0.0f);
    EXPECT_EQ (feed.trackerDisplayStep(), -1);
    EXPECT_EQ (feed.outputMonitor().peakLevels[0].load(), 0.0f);

    rig.block (ProcessorRig::noteOn (60));
    rig.blocks (4);
    EXPECT_GE (feed.newestVoiceAmpState(), 0);
    EXPECT_GT (feed.newestVoiceEnvelopeTime (0), 0.0f);
    EXPECT_EQ (feed.newestVoiceEnvelopeTime (7), 0.0f); // no such envelope
    EXPECT_EQ (feed.newestVoiceEnvelopeOutput (-1), 0.0f);
    EXPECT_GT (feed.outputMonitor().peakLevels[0].load(), 0.0f);
}

TEST (DisplayFeed, FollowsThePresetNameAndRevision)
{
    KestV2AudioProcessor processor;
    const auto& feed = processor.displayFeed();
    EXPECT_EQ (feed.presetName(), "Default");
    EXPECT_EQ (feed.presetRevision(), processor.presetManager.stateRevision.load());

    processor.presetManager.setCurrentPreset ("Pads/Glass", {});
    EXPECT_EQ (feed.presetName(), "Pads/Glass");
    const auto revision = feed.presetRevision();
    auto* cutoff = processor.parameters.getParameter ("filter1_cutoff");
    cutoff->setValueNotifyingHost (0.25f);
    // One notifying parameter change raises the revision by exactly one.
    EXPECT_EQ (feed.presetRevision(), revision + 1);
}

TEST (DisplayFeed, CrossFmOffsetsAreWrittenOnlyWhileAnEditorIsAttached)
{
    ProcessorRig rig;
    rig.set ("xyFm1", 2.0f);
    rig.setSlots ({ { 5, 33, 1.0f } }); // LFO 1 -> FM 1 > 2 amount
    auto& feed = rig.processor.displayFeed();

    // The array is seeded with 9, so reading 0 afterwards shows the call overwrote it with offsets
    // the processor never published.
    float offsets[4] = { 9.0f, 9.0f, 9.0f, 9.0f };
    rig.block (ProcessorRig::noteOn (60));
    rig.blocks (8);
    feed.crossFmModulationOffsets (offsets);
    EXPECT_EQ (offsets[0], 0.0f); // nobody watching: never written

    feed.setEditorAttached (true);
    EXPECT_TRUE (feed.isEditorAttached());
    rig.blocks (8);
    feed.crossFmModulationOffsets (offsets);
    EXPECT_NE (offsets[0], 0.0f);
    feed.setEditorAttached (false);
}
} // namespace
} // namespace kest::test
