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
        return pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; });
    }

    // Clicks SAVE AS and types into the "name" field of the window it opens, as a user would.
    juce::AlertWindow* askAndType (const juce::String& typed)
    {
        xdotoolClick (editor->getSaveAsButton(), editor->getSaveAsButton().getLocalBounds().getCentre());
        if (! pumpUntil ([] { return openWindow() != nullptr; }))
            return nullptr;
        auto* dialog = openWindow();
        auto* field = dialog->getTextEditor ("name");
        if (field == nullptr)
            return nullptr;
        xdotoolClick (*field, field->getLocalBounds().getCentre());
        field->selectAll();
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

TEST_F (PresetBarOnDisplay, ABlankNameOrEscapeSavesNothing)
{
    edit();
    editor->updatePresetDisplay();
    const auto files = presets.findChildFiles (juce::File::findFiles, true).size();
    for (const auto& [typed, key] : { std::pair<const char*, const char*> { "   ", "Return" }, { "", "Return" }, { "Pads/Warm", "Escape" } })
    {
        ASSERT_NE (askAndType (typed), nullptr) << typed;
        xdotoolKey (key);
        EXPECT_TRUE (noWindowOpen()) << "'" << typed << "' " << key << ": no message either";
        EXPECT_EQ (presets.findChildFiles (juce::File::findFiles, true).size(), files);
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
