#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kest
{
// One line above the preset bar that says why a preset did not load. It draws nothing while empty, goes on the
// next load that works, and on its own after a while, so it never stands in the way.
class PresetNotice : public juce::Component, private juce::Timer
{
public:
    PresetNotice();

    // Shows the line (an empty text clears it).
    void show (const juce::String& text);
    const juce::String& getText() const noexcept { return text; }

    void paint (juce::Graphics& g) override;

private:
    void timerCallback() override;

    juce::String text;
};
} // namespace kest
