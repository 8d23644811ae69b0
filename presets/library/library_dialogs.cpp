#include "presets/library/library_dialogs.h"

#include "editor/look_and_feel.h"
#include "editor/theme_palette.h"

namespace kest
{
void Dialogs::showMessage (const juce::String& title, const juce::String& text, juce::Component* associated)
{
    DialogRequest request;
    request.title = title;
    request.message = text;
    request.warningIcon = true;
    request.buttons = { { "OK", 0, juce::KeyPress (juce::KeyPress::escapeKey) } };
    showDialog (request, associated, nullptr);
}

namespace
{
// The alerts and menus are windows of their own, outside the editor, so they would take the framework's dark
// default look in every theme. They take the editor's look instead, coloured from the theme loaded when they
// open, and a warning icon that keeps to a column of its own beside the text.
struct PaletteCopy
{
    ThemePalette palette;
};

class DialogLookAndFeel final : private PaletteCopy, public KestLookAndFeel
{
public:
    DialogLookAndFeel() : KestLookAndFeel (PaletteCopy::palette) {}

    // The palette of the component the window belongs to (its editor's), or the unowned one for none.
    void takeTheme (const juce::Component* associated)
    {
        palette = associated != nullptr ? ThemePalette::of (*associated) : ThemePalette::unowned();
        const auto field = palette.isLight ? palette.screenBackground : palette.inset;
        const std::pair<int, juce::Colour> colours[] {
            { juce::AlertWindow::backgroundColourId, palette.panel },
            { juce::AlertWindow::textColourId, palette.text },
            { juce::AlertWindow::outlineColourId, palette.outline },
            { juce::TextEditor::backgroundColourId, field },
            { juce::TextEditor::textColourId, palette.text },
            { juce::TextEditor::highlightColourId, palette.synthesis.withAlpha (0.35f) },
            { juce::TextEditor::highlightedTextColourId, palette.text },
            { juce::TextEditor::outlineColourId, palette.outline },
            { juce::TextEditor::focusedOutlineColourId, palette.synthesis },
            { juce::CaretComponent::caretColourId, palette.text },
            { juce::TextButton::buttonColourId, palette.control },
            { juce::TextButton::buttonOnColourId, palette.synthesis },
            { juce::TextButton::textColourOffId, palette.text },
            { juce::TextButton::textColourOnId, palette.background },
            { juce::PopupMenu::backgroundColourId, palette.panel },
            { juce::PopupMenu::textColourId, palette.text },
            { juce::PopupMenu::highlightedBackgroundColourId, palette.synthesis },
            { juce::PopupMenu::highlightedTextColourId, palette.background },
        };
        for (const auto& [id, colour] : colours)
            setColour (id, colour);
    }

    // The message may hold a preset's name, in any script.
    void takeMessage (const juce::String& message) { messageFont = fontForText (plainMessageFont(), message); }
    juce::Font getAlertWindowMessageFont() override { return messageFont; }
    juce::Font plainMessageFont() { return KestLookAndFeel::getAlertWindowMessageFont(); }

    void drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                       juce::TextLayout& textLayout) override
    {
        const auto bounds = alert.getLocalBounds();
        g.fillAll (alert.findColour (juce::AlertWindow::backgroundColourId));
        g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
        g.drawRect (bounds, 1);

        // The window lays its text out for a column of this width left of it; the icon stays inside that column.
        constexpr int iconColumn = 80;
        int textLeft = 20;
        if (alert.getAlertType() != juce::MessageBoxIconType::NoIcon)
        {
            const juce::Rectangle<float> icon (18.0f, 24.0f, 46.0f, 40.0f);
            juce::Path mark;
            mark.addTriangle (icon.getCentreX(), icon.getY(), icon.getRight(), icon.getBottom(), icon.getX(), icon.getBottom());
            g.setColour (palette.warning);
            g.fillPath (mark.createPathWithRoundedCorners (4.0f));
            g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
            g.setFont (juce::Font (24.0f, juce::Font::bold));
            g.drawText ("!", icon.withTrimmedTop (10.0f), juce::Justification::centred, false);
            textLeft = iconColumn;
        }
        textLayout.draw (g, juce::Rectangle<int> (textLeft, 30, bounds.getWidth() - textLeft - 10,
                                                  bounds.getHeight() - getAlertWindowButtonHeight() - 50)
                                .toFloat());
    }

private:
    juce::Font messageFont = KestLookAndFeel::getAlertWindowMessageFont();
};

class WindowDialogs final : public Dialogs
{
public:
    ~WindowDialogs() override
    {
        // Deleting a modal window cancels it; the modal manager then calls its callback with 0 and deletes nothing.
        for (auto& window : openWindows)
            delete window.getComponent();
        if (openMenus > 0)
            juce::PopupMenu::dismissAllActiveMenus();
        *alive = false;
    }

    void showDialog (const DialogRequest& request, juce::Component* associated, ResultCallback onResult) override
    {
        lookAndFeel.takeTheme (associated);
        lookAndFeel.takeMessage (request.message);
        auto* window = new juce::AlertWindow (request.title, request.message,
                                              request.warningIcon ? juce::MessageBoxIconType::WarningIcon
                                                                  : juce::MessageBoxIconType::NoIcon,
                                              associated);
        window->setLookAndFeel (&lookAndFeel);
        if (request.fieldName.isNotEmpty())
        {
            window->addTextEditor (request.fieldName, request.fieldText, request.fieldLabel);
            // Under a window manager the window is mapped a moment after it opens, so the grab below can come to
            // nothing; the window, once given the system's focus, hands it to its first child in focus order. The
            // buttons stand first in that order unless the field stands with them (it is above them, so it wins).
            auto* field = window->getTextEditor (request.fieldName);
            field->setExplicitFocusOrder (1);
            // A name typed or offered in any script draws in a face that has its characters.
            field->onTextChange = [field, font = lookAndFeel.plainMessageFont()] {
                field->applyFontToAllText (fontForText (font, field->getText()));
            };
            field->onTextChange();
        }
        for (const auto& button : request.buttons)
            window->addButton (button.text, button.result, button.key);

        openWindows.removeIf ([] (const auto& w) { return w == nullptr; });
        openWindows.add (window);
        juce::Component::SafePointer<juce::AlertWindow> safeWindow (window);
        const auto fieldName = request.fieldName;
        window->enterModalState (true, juce::ModalCallbackFunction::create ([safeWindow, fieldName, onResult] (int result) {
            // The field is read before the modal manager deletes the window; a cancelled window reads empty.
            const auto text = safeWindow != nullptr && fieldName.isNotEmpty() ? safeWindow->getTextEditorContents (fieldName)
                                                                              : juce::String();
            if (onResult)
                onResult (result, text);
        }), true);
        // Taking the focus gives it to the window's first button; a prompt for a name is there to be typed into.
        if (auto* field = window->getTextEditor (request.fieldName))
            field->grabKeyboardFocus();
    }

    void showMenu (const std::vector<DialogMenuItem>& items, juce::Rectangle<int> screenArea, juce::Component* associated,
                   std::function<void (int)> onResult) override
    {
        if (items.empty())
            return;
        lookAndFeel.takeTheme (associated);
        juce::PopupMenu menu;
        menu.setLookAndFeel (&lookAndFeel);
        for (const auto& item : items)
            menu.addItem (item.id, item.text);
        ++openMenus;
        menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea (screenArea),
                            [alive = alive, this, onResult] (int id) {
                                if (*alive)
                                    --openMenus;
                                if (onResult)
                                    onResult (id);
                            });
    }

private:
    // Before the windows, which draw through it until the destructor has closed them.
    DialogLookAndFeel lookAndFeel;
    juce::Array<juce::Component::SafePointer<juce::AlertWindow>> openWindows;
    int openMenus = 0;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
};
} // namespace

std::unique_ptr<Dialogs> createWindowDialogs() { return std::make_unique<WindowDialogs>(); }
} // namespace kest
