#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kest
{
// The top bar's button that opens the user presets folder: the button background of the look-and-feel with a
// folder outline drawn over it, and no text.
class KestPresetFolderButton : public juce::TextButton
{
public:
    KestPresetFolderButton();

    // The folder outline for a button of this size: a box with a tab at its top left.
    static juce::Path folderOutline (float width, float height);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
};
} // namespace kest
