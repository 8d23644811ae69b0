#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace kest
{
// What one asynchronous alert shows: its texts, an optional text field and its buttons.
struct DialogRequest
{
    struct Button
    {
        juce::String text;
        int result;
        juce::KeyPress key {};
    };

    juce::String title, message;
    bool warningIcon = false;
    juce::String fieldName; // no field when empty
    juce::String fieldLabel, fieldText;
    std::vector<Button> buttons;
};

struct DialogMenuItem
{
    int id;
    juce::String text;
};

// The alerts, message boxes and popup menus of the preset screens. They never block: each answer arrives later,
// on the message thread, through the callback. Whoever owns a Dialogs owns what it opened: destroying it closes
// every window and menu still open, and their callbacks then run with result 0 or not at all. Callbacks must
// therefore hold safe references to whatever they act on. Tests put in a Dialogs that records and answers.
class Dialogs
{
public:
    virtual ~Dialogs() = default;

    // `onResult` gets the button's result (0 for Escape or a closed window) and the field's text as typed.
    using ResultCallback = std::function<void (int result, const juce::String& fieldText)>;
    virtual void showDialog (const DialogRequest& request, juce::Component* associated, ResultCallback onResult) = 0;

    // A warning with one "OK" button and no answer.
    void showMessage (const juce::String& title, const juce::String& text, juce::Component* associated);

    // A menu at a screen rectangle, drawn as `associated` draws; `onResult` gets the chosen id, 0 when dismissed.
    // An empty menu opens nothing.
    virtual void showMenu (const std::vector<DialogMenuItem>& items, juce::Rectangle<int> screenArea,
                           juce::Component* associated, std::function<void (int)> onResult) = 0;
};

// Real windows: juce::AlertWindow and juce::PopupMenu.
std::unique_ptr<Dialogs> createWindowDialogs();
} // namespace kest
