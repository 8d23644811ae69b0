/*
 * Draws the presets folder button as the look-and-feel's button background with a folder outline
 * stroked over it in the button's text-off colour. The button's name stays its text, but
 * paintButton never draws it.
 */
#include "editor/widgets/preset_folder_button.h"

namespace kest
{
KestPresetFolderButton::KestPresetFolderButton() : juce::TextButton ("Open Presets Folder")
{
    setTooltip ("Open user presets folder");
}

juce::Path KestPresetFolderButton::folderOutline (float width, float height)
{
    // The outline sits 5 pixels in from each side. A 30×24 button gives dw 20 and bottom 18: the
    // tab runs from x 5 to 12.6 at y 7, slants to x 15 at y 9, and the right edge is at x 25.
    // Smaller sizes clamp to dw 0 and bottom 6.
    const float dw = juce::jmax (width - 10.0f, 0.0f);
    const float bottom = juce::jmax (height - 12.0f, 0.0f) + 6.0f;
    juce::Path outline;
    outline.startNewSubPath (5.0f, bottom);
    outline.lineTo (5.0f, 7.0f);
    outline.lineTo (5.0f + 0.38f * dw, 7.0f);
    outline.lineTo (5.0f + 0.5f * dw, 9.0f);
    outline.lineTo (5.0f + dw, 9.0f);
    outline.lineTo (5.0f + dw, bottom);
    outline.closeSubPath();
    return outline;
}

void KestPresetFolderButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    getLookAndFeel().drawButtonBackground (g, *this, findColour (juce::TextButton::buttonColourId), highlighted, down);
    g.setColour (findColour (juce::TextButton::textColourOffId));
    g.strokePath (folderOutline ((float) getWidth(), (float) getHeight()),
                  juce::PathStrokeType (1.1f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace kest
