/*
 * Shows a one-line notice behind a warning triangle and clears it twelve seconds after the last
 * non-empty show; the timer clears it by calling show with empty text, so both paths share one
 * route.
 */
#include "editor/preset_notice.h"

#include "editor/theme_palette.h"

namespace kest
{
namespace
{
constexpr int shownMilliseconds = 12000;
}

PresetNotice::PresetNotice()
{
    setInterceptsMouseClicks (false, false);
}

void PresetNotice::show (const juce::String& newText)
{
    // Stopping first makes a repeat of the same text restart the full countdown, and empty text
    // leaves no timer running.
    stopTimer();
    if (newText != text)
    {
        text = newText;
        setTitle (text);
        repaint();
    }
    if (text.isNotEmpty())
        startTimer (shownMilliseconds);
}

void PresetNotice::timerCallback() { show ({}); }

void PresetNotice::paint (juce::Graphics& g)
{
    if (text.isEmpty())
        return;
    const auto& palette = ThemePalette::of (*this);
    const auto area = getLocalBounds().toFloat();
    const float mark = area.getHeight() - 2.0f;
    juce::Path warningMark;
    warningMark.addTriangle (mark * 0.5f, 1.0f, mark, mark + 1.0f, 0.0f, mark + 1.0f);
    g.setColour (palette.warning);
    g.fillPath (warningMark);
    g.setColour (palette.text);
    g.setFont (juce::Font (12.0f, juce::Font::bold));
    g.drawText (text, area.withTrimmedLeft (mark + 5.0f), juce::Justification::centredLeft, true);
}
} // namespace kest
