// SAVE AS as a user meets it on a real display: the real "Save Preset" window, a name typed through the X server
// and Return, and an editor closed while the window is open.
#include "tests/ui/preset_bar_support.h"

#include <gtest/gtest.h>

namespace kest::test
{
namespace
{
class PresetBarOnDisplay : public PresetBarFixture
{
protected:
    void SetUp() override
    {
        if (const auto reason = whyNoXdotoolOnDisplay(); reason.isNotEmpty())
            GTEST_SKIP() << reason;
        // "Pads/Warm" is to be made here, so the fixture's copy goes.
        ASSERT_TRUE (presetFile ("Pads/Warm").deleteFile());
        editor = open (EditorServices {});
        window = std::make_unique<TestWindow> ("Kest preset bar", *editor);
        pumpMessages (200);
    }

    void TearDown() override { closeEditor(); }

    void closeEditor()
    {
        window.reset();
        editor.reset();
    }

    static juce::AlertWindow* openWindow()
    {
        return dynamic_cast<juce::AlertWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
    }
    static bool noWindowOpen()
    {
        return pumpUntilNoModalWindowAndItsAnswer();
    }

    // Clicks SAVE AS and types straight away, as a user does: no click into the window's "name" field first.
    juce::AlertWindow* askAndType (const juce::String& typed)
    {
        xdotoolClick (editor->getSaveAsButton(), editor->getSaveAsButton().getLocalBounds().getCentre());
        if (! pumpUntil ([] { return openWindow() != nullptr; }))
            return nullptr;
        auto* dialog = openWindow();
        if (dialog->getTextEditor ("name") == nullptr)
            return nullptr;
        pumpMessages (100);
        if (typed.isNotEmpty())
            runXdotool ({ "type", "--delay", "20", typed });
        pumpMessages (150);
        return dialog;
    }

    std::unique_ptr<KestV2AudioProcessorEditor> editor;
    std::unique_ptr<TestWindow> window;
};
} // namespace

TEST_F (PresetBarOnDisplay, SaveAsSavesTheTrimmedNameAndShowsItsLastPart)
{
    auto* dialog = askAndType ("  Pads/Warm  ");
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Save Preset");
    EXPECT_EQ (dialog->getTextEditorContents ("name"), "  Pads/Warm  ");
    xdotoolKey ("Return");
    ASSERT_TRUE (noWindowOpen());
    EXPECT_TRUE (presetFile ("Pads/Warm").existsAsFile());
    EXPECT_EQ (manager.getCurrentPresetName(), "Pads/Warm");
    EXPECT_EQ (editor->getPresetNameButton().getButtonText(), "Warm");
}

// The name typed goes into the field and nowhere else, whatever the field offered: from "Default" (an empty
// field) and from an edited user preset (a field offering its own name, which the typing replaces).
TEST_F (PresetBarOnDisplay, ATypedNameIsSavedUnderThatNameAndNoOtherPresetChanges)
{
    for (const auto* shown : { "Default", "Bass/Lead" })
    {
        SCOPED_TRACE (shown);
        if (juce::String (shown) != "Default")
            editor->switchToPreset (shown);
        edit();
        editor->updatePresetDisplay();
        const auto disk = diskPicture (presets);

        auto* dialog = askAndType ("Leads/My Saw Lead");
        ASSERT_NE (dialog, nullptr);
        EXPECT_EQ (dialog->getTextEditorContents ("name"), "Leads/My Saw Lead");
        xdotoolKey ("Return");
        ASSERT_TRUE (noWindowOpen());
        EXPECT_TRUE (presetFile ("Leads/My Saw Lead").existsAsFile());
        EXPECT_EQ (manager.getCurrentPresetName(), "Leads/My Saw Lead");
        EXPECT_EQ (editor->getPresetNameButton().getButtonText(), "My Saw Lead");

        auto after = diskPicture (presets);
        after.removeString ("Leads/");
        after.removeString ("Leads/My Saw Lead.xml = " + presetFile ("Leads/My Saw Lead").loadFileAsString());
        EXPECT_EQ (after, disk);
        ASSERT_TRUE (presets.getChildFile ("Leads").deleteRecursively());
    }
}

// The offered name kept and Return pressed is a replacement, and is asked about like any other.
TEST_F (PresetBarOnDisplay, ReturnOnTheOfferedNameAsksBeforeReplacingThePreset)
{
    editor->switchToPreset ("Bass/Lead");
    edit();
    editor->updatePresetDisplay(); // the mark, without waiting for the tick that polls it
    const auto disk = diskPicture (presets);
    ASSERT_NE (askAndType (""), nullptr);
    EXPECT_EQ (openWindow()->getTextEditorContents ("name"), "Bass/Lead");
    xdotoolKey ("Return");
    ASSERT_TRUE (pumpUntil ([] { return openWindow() != nullptr && openWindow()->getName() == "Replace preset?"; }));
    xdotoolKey ("Escape");
    EXPECT_TRUE (noWindowOpen());
    EXPECT_EQ (diskPicture (presets), disk);
    EXPECT_EQ (editor->getPresetNameButton().getButtonText(), "Lead *");
}

TEST_F (PresetBarOnDisplay, ABlankNameSaysWhyAndEscapeSavesNothing)
{
    edit();
    editor->updatePresetDisplay();
    const auto disk = diskPicture (presets);
    for (const auto& [typed, key] : { std::pair<const char*, const char*> { "   ", "Return" }, { "", "Return" }, { "Pads/Warm", "Escape" } })
    {
        SCOPED_TRACE (juce::String ("'") + typed + "' " + key);
        ASSERT_NE (askAndType (typed), nullptr);
        xdotoolKey (key);
        if (juce::String (key) == "Return")
        {
            ASSERT_TRUE (pumpUntil ([] { return openWindow() != nullptr && openWindow()->getName() == "Preset not saved"; }));
            xdotoolKey ("Return");
        }
        EXPECT_TRUE (noWindowOpen());
        EXPECT_EQ (diskPicture (presets), disk);
        EXPECT_EQ (editor->getPresetNameButton().getButtonText(), "Default *");
    }
}

TEST_F (PresetBarOnDisplay, ARefusedNameIsAnsweredWithTheReason)
{
    ASSERT_NE (askAndType ("Factory/Mine"), nullptr);
    xdotoolKey ("Return");
    ASSERT_TRUE (pumpUntil ([] { return openWindow() != nullptr && openWindow()->getName() == "Preset not saved"; }));
    EXPECT_EQ (openWindow()->getNumButtons(), 1);
    EXPECT_FALSE (presets.getChildFile ("Factory").exists());
    xdotoolKey ("Return");
    EXPECT_TRUE (noWindowOpen());
    EXPECT_EQ (editor->getDisplayedPresetName(), "Default");
}

TEST_F (PresetBarOnDisplay, ClosingTheEditorWithTheWindowOpenClosesItAndSavesNothing)
{
    const auto files = presets.findChildFiles (juce::File::findFiles, true).size();
    ASSERT_NE (askAndType ("Pads/Late"), nullptr);
    closeEditor();
    EXPECT_TRUE (noWindowOpen());
    pumpMessages (200);
    EXPECT_EQ (presets.findChildFiles (juce::File::findFiles, true).size(), files);
    EXPECT_EQ (manager.getCurrentPresetName(), "Default");
}
} // namespace kest::test
