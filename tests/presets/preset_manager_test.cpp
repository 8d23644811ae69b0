/*
 * Tests two things: which preset names count as paths that stay inside the presets folder, and how
 * the manager of a real processor tracks its current preset. For the second, the manager keeps a
 * revision counter, a current name and a reference state. hasUnsavedChanges compares the live
 * parameter values with that reference one element at a time. setCurrentPreset and
 * captureReferenceState replace the reference, and each host-notified parameter change advances
 * the revision.
 */
#include "presets/preset_manager.h"
#include "presets/preset_names.h"
#include "processor/plugin_processor.h"
#include "processor/state/state_upgrade.h"

#include <gtest/gtest.h>

namespace kest::test
{
namespace
{
TEST (PresetNames, OnlyPathsThatStayInsideThePresetsFolderAreValid)
{
    // Valid names may hold spaces, brackets, inner dots and ".." inside a part. Names are refused
    // when empty or absolute, when they have an empty part, a "." or ".." part, or a part that
    // begins with "~", or when they hold a colon or a backslash. A name ending in ".xml" in any
    // letter case is refused too, while "x.xml.bak" passes.
    const std::vector<std::pair<const char*, bool>> cases {
        { "Lead", true },
        { "Bass/Sub/One", true },
        { "Air/Pad", true },
        { "My Preset (v2)", true },
        { "a.b", true },
        { "x.xml.bak", true },
        { "Dots..inside", true },
        { "", false },
        { "/abs", false },
        { "trailing/", false },
        { "a//b", false },
        { ".", false },
        { "..", false },
        { "../x", false },
        { "a/../b", false },
        { "./x", false },
        { "a/./b", false },
        { "~", false },
        { "~/x", false },
        { "~user/x", false },
        { "a/~b", false },
        { "C:x", false },
        { "a:b", false },
        { "a\\b", false },
        { "Lead.xml", false },
        { "Lead.XML", false },
        { "Bass/Lead.Xml", false },
    };
    for (const auto& [path, valid] : cases)
        EXPECT_EQ (isValidPresetPath (path), valid) << path;
}

class PresetManager : public ::testing::Test
{
protected:
    KestV2AudioProcessor processor;
    KestPresetManager& manager = processor.presetManager;

    // Takes a plain value, converts it to the normalised 0..1 range and sends it through the host
    // path, so the manager sees each call as one change.
    void set (const juce::String& id, float plain)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }
};

TEST_F (PresetManager, StartsAsDefaultWithoutChanges)
{
    EXPECT_EQ (manager.getCurrentPresetName(), "Default");
    // A fresh manager starts at revision 1 with a reference state already taken.
    EXPECT_EQ (manager.stateRevision.load(), 1);
    EXPECT_FALSE (manager.hasUnsavedChanges());
    EXPECT_TRUE (manager.getReferenceState().isValid());
}

TEST_F (PresetManager, MovingAndMovingBackCountsTwiceButChangesNothing)
{
    const auto start = manager.stateRevision.load();
    set ("filter1_cutoff", 500.0f);
    EXPECT_TRUE (manager.hasUnsavedChanges());
    // Puts the cutoff back to its default plain value. The revision still counts both moves, but
    // the values match the reference again.
    set ("filter1_cutoff", processor.parameters.getParameter ("filter1_cutoff")->convertFrom0to1 (
                               processor.parameters.getParameter ("filter1_cutoff")->getDefaultValue()));
    EXPECT_EQ (manager.stateRevision.load(), start + 2);
    EXPECT_FALSE (manager.hasUnsavedChanges());
}

TEST_F (PresetManager, UnsavedChangesFollowTheReferenceElementByElement)
{
    const auto current = processor.parameters.copyState();
    const auto withValue = [&] (const char* id, double value) {
        auto reference = current.createCopy();
        reference.getChildWithProperty (stateIds::id, id).setProperty (stateIds::value, value, nullptr);
        return reference;
    };
    const auto without = [&] (const char* id) {
        auto reference = current.createCopy();
        reference.removeChild (reference.getChildWithProperty (stateIds::id, id), nullptr);
        return reference;
    };
    const auto withExtra = [&] (const char* id, double value) {
        auto reference = current.createCopy();
        juce::ValueTree extra (stateIds::param);
        extra.setProperty (stateIds::id, id, nullptr).setProperty (stateIds::value, value, nullptr);
        reference.appendChild (extra, nullptr);
        return reference;
    };

    // The tolerance cases are built relative to the live keyTrack value. An offset of 5e-7 stays
    // under the 1e-6 limit, and 2e-6 goes over it.
    const double keyTrack = static_cast<double> (current.getChildWithProperty (stateIds::id, "filter1_keyTrack").getProperty (stateIds::value));
    // Besides a changed value, any mismatch in the set of parameters counts as a change: one
    // missing, one unknown, one repeated, or a reference with no children at all.
    const std::vector<std::tuple<const char*, juce::ValueTree, bool>> cases {
        { "identical", current.createCopy(), false },
        { "within 1e-6", withValue ("filter1_keyTrack", keyTrack + 5.0e-7), false },
        { "beyond 1e-6", withValue ("filter1_keyTrack", keyTrack + 2.0e-6), true },
        { "reference lacks a parameter", without ("filter1_keyTrack"), true },
        { "reference has an unknown parameter", withExtra ("gone", 1.0), true },
        { "reference repeats a parameter", withExtra ("filter1_keyTrack", keyTrack), true },
        { "reference without children", juce::ValueTree (stateIds::stateType), true },
    };

    for (const auto& [what, reference, expected] : cases)
    {
        manager.setCurrentPreset ("Test", reference);
        EXPECT_EQ (manager.hasUnsavedChanges(), expected) << what;
    }
}

TEST_F (PresetManager, SetCurrentPresetTakesACopyOrTheCurrentState)
{
    auto reference = processor.parameters.copyState();
    const auto revision = manager.stateRevision.load();
    // An empty name with an invalid tree falls back to "Default" and the current state. It still
    // advances the revision by exactly one.
    manager.setCurrentPreset ("", juce::ValueTree());
    EXPECT_EQ (manager.getCurrentPresetName(), "Default");
    EXPECT_FALSE (manager.hasUnsavedChanges());
    EXPECT_EQ (manager.stateRevision.load(), revision + 1);

    // The manager keeps its own copy: changing the caller's tree afterwards changes nothing.
    manager.setCurrentPreset ("Keys/Soft", reference);
    // Writes into the caller's tree after the hand-off to show that the manager compares against a
    // copy of its own.
    reference.getChild (0).setProperty (stateIds::value, 12345.0, nullptr);
    EXPECT_FALSE (manager.hasUnsavedChanges());
    EXPECT_EQ (manager.getCurrentPresetName(), "Keys/Soft");

    set ("masterLevel", -12.0f);
    // Takes the current values as the new reference, which clears the unsaved flag without
    // touching the preset name.
    manager.captureReferenceState();
    EXPECT_FALSE (manager.hasUnsavedChanges());
    EXPECT_EQ (manager.getCurrentPresetName(), "Keys/Soft");
}
} // namespace
} // namespace kest::test
