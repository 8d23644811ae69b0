// The alert windows of the preset screens as they open on the display: in the theme's colours, with the warning
// icon whole and clear of the text and the field.
#include "editor/theme_palette.h"
#include "presets/library/library_dialogs.h"
#include "tests/ui/ui_harness.h"

#include <gtest/gtest.h>

namespace kest::test
{
namespace
{
DialogRequest changesDialog()
{
    DialogRequest request;
    request.title = "Keep preset changes?";
    request.message = "The current preset has unsaved changes.";
    request.warningIcon = true;
    request.fieldName = "name";
    request.fieldLabel = "Save as";
    request.buttons = { { "Save As", 1 }, { "Discard", 2 }, { "Cancel", 0 } };
    return request;
}

juce::AlertWindow* openAlert()
{
    return dynamic_cast<juce::AlertWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
}
} // namespace

TEST (LibraryDialogsOnDisplay, AlertsTakeTheThemeAndKeepTheWarningIconWholeAndClear)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";
    for (int theme = 0; theme < themeCount; ++theme)
    {
        SCOPED_TRACE (themeName (theme));
        loadThemePalette (theme);
        auto dialogs = createWindowDialogs();
        dialogs->showDialog (changesDialog(), nullptr, nullptr);
        ASSERT_TRUE (pumpUntil ([] { return openAlert() != nullptr; }));
        pumpMessages (100);
        auto& alert = *openAlert();
        // The alert draws in a copy of the palette it opened with.
        auto& palette = const_cast<ThemePalette&> (ThemePalette::of (alert));
        EXPECT_EQ (palette.panel, ThemePalette::unowned().panel);

        const auto image = snapshot (alert);
        EXPECT_LE (colourDistance (image.getPixelAt (alert.getWidth() - 6, 12), palette.panel), 2);
        auto* field = alert.getTextEditor ("name");
        ASSERT_NE (field, nullptr);
        EXPECT_EQ (field->findColour (juce::TextEditor::backgroundColourId), palette.isLight ? palette.screenBackground : palette.inset);
        EXPECT_EQ (field->findColour (juce::TextEditor::textColourId), palette.text);
        EXPECT_TRUE (field->hasKeyboardFocus (false));

        // The icon, as what the warning colour paints: inside the window with room to spare, not cut by its edge.
        const auto icon = probePaletteColour (alert, &ThemePalette::warning).difference;
        ASSERT_GT (icon.count, 0);
        EXPECT_GE (icon.bounds.getX(), 4);
        EXPECT_GE (icon.bounds.getY(), 4);
        EXPECT_GE (icon.bounds.getWidth(), 30);

        // With the icon painted in the background colour, nothing else shows where it lies: no text, no field.
        const auto warning = palette.warning;
        palette.warning = palette.panel;
        const auto withoutIcon = snapshot (alert);
        palette.warning = warning;
        const int other = countPixels (withoutIcon, icon.bounds, [&] (juce::Colour c) { return colourDistance (c, palette.panel) > 8; });
        EXPECT_EQ (other, 0);
        if (other > 0)
            writePng (image, juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kest_alert.png"));

        dialogs.reset();
        EXPECT_TRUE (pumpUntil ([] { return openAlert() == nullptr; }));
    }
    loadThemePalette (0);
}

// Under a window manager the window is mapped and given the system's focus a moment after it opens, so the field's
// grab as it opens can come to nothing (a component not yet showing takes no focus). The window, given the focus
// with nothing of it focused, hands it to its first child in focus order: that must be the field, or the name typed
// goes nowhere (and Return saves nothing).
TEST (LibraryDialogsOnDisplay, TheFieldKeepsTheFocusWhenTheWindowIsGivenItLate)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";
    auto dialogs = createWindowDialogs();
    dialogs->showDialog (changesDialog(), nullptr, nullptr);
    ASSERT_TRUE (pumpUntil ([] { return openAlert() != nullptr; }));
    auto& alert = *openAlert();
    auto* field = alert.getTextEditor ("name");
    ASSERT_NE (field, nullptr);
    // The grab at opening lost, then what the window's peer does when the system's focus arrives.
    juce::Component::unfocusAllComponents();
    ASSERT_FALSE (field->hasKeyboardFocus (false));
    alert.grabKeyboardFocus();
    EXPECT_TRUE (field->hasKeyboardFocus (false));
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), field);

    dialogs.reset();
    EXPECT_TRUE (pumpUntil ([] { return openAlert() == nullptr; }));
}

// A name in Chinese, offered in the field or typed into it, draws as its characters, not as the empty boxes of a
// face that lacks them: the same two characters in swapped order look different only when their glyphs are drawn.
TEST (LibraryDialogsOnDisplay, ANameInChineseDrawsItsCharactersInTheField)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";
    loadThemePalette (0); // the field's text colour against its background
    const juce::String names[] { juce::String::fromUTF8 ("\xe9\x9b\xa8\xe5\xa4\x9c"), juce::String::fromUTF8 ("\xe5\xa4\x9c\xe9\x9b\xa8") };
    for (const bool typed : { false, true })
    {
        SCOPED_TRACE (typed ? "typed" : "offered");
        std::vector<juce::Image> fields;
        for (const auto& name : names)
        {
            auto request = changesDialog();
            request.fieldText = typed ? juce::String() : name;
            auto dialogs = createWindowDialogs();
            dialogs->showDialog (request, nullptr, nullptr);
            ASSERT_TRUE (pumpUntil ([] { return openAlert() != nullptr; }));
            auto* field = openAlert()->getTextEditor ("name");
            ASSERT_NE (field, nullptr);
            if (typed)
                field->insertTextAtCaret (name);
            pumpMessages (50);
            ASSERT_EQ (field->getText(), name);
            fields.push_back (snapshot (*field));
            dialogs.reset();
            EXPECT_TRUE (pumpUntil ([] { return openAlert() == nullptr; }));
        }
        EXPECT_GT (compareImages (fields[0], fields[1], 40).count, 20)
            << "both names draw alike, as boxes (the tests need a Chinese font: fonts-noto-cjk)";
    }
}
} // namespace kest::test
