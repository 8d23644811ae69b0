// The two views: the full canvas, and a smaller one split over the "SYNTH" and "MOD + ARP" tabs. Both choices
// live in the skin file, so the next editor opens as this one was left.
#include "editor/plugin_editor.h"

namespace kest
{
void KestV2AudioProcessorEditor::startFlash()
{
    flashAlpha = flashStartAlpha;
    flashProgress = 0.0f;
}

void KestV2AudioProcessorEditor::setCompactMode (bool compact)
{
    if (compact == compactView)
        return;
    startFlash();
    compactView = compact;
    skin.setCompactMode (compact);
    skin.save();
    skin.setCompactView (compactView, juce::jlimit (0, 1, compactTab));
    compactButton.setButtonText (compact ? "FULL UI" : "COMPACT");

    const auto canvas = getCanvasBounds();
    auto size = canvas.withPosition (0, 0);
    auto* sizeLimits = getConstrainer();
    if (sizeLimits != nullptr)
        sizeLimits->setFixedAspectRatio (juce::jmax (0.0, (double) canvas.getWidth() / (double) canvas.getHeight()));

    if (isShowing())
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds()))
            size = fitToDisplayArea (size, display->userArea);

    // The limits only ever come down, so the smaller of the two views stays reachable by hand afterwards. They
    // are set on the constrainer itself: the editor's own setter would first fit the old size to the new ratio,
    // and a host asked for that size and then at once for the new one may stay at the first (Ardour under a
    // window manager keeps its window at the full view's size). The host hears of one size: the new view's.
    if (sizeLimits != nullptr)
    {
        const int minimumWidth = juce::jmin (sizeLimits->getMinimumWidth(), size.getWidth());
        const int minimumHeight = juce::jmin (sizeLimits->getMinimumHeight(), size.getHeight());
        sizeLimits->setSizeLimits (minimumWidth, minimumHeight, juce::jmax (sizeLimits->getMaximumWidth(), minimumWidth),
                                   juce::jmax (sizeLimits->getMaximumHeight(), minimumHeight));
    }
    setBounds (getX(), getY(), size.getWidth(), size.getHeight());

    resized();
    relayoutPanels();
    repaint();
    if (onViewChanged)
        onViewChanged();
}

void KestV2AudioProcessorEditor::setCompactTab (int tab)
{
    tab = juce::jlimit (0, 1, tab);
    if (tab == compactTab)
        return;
    compactTab = tab;
    startFlash();
    skin.setCompactTab (tab);
    skin.save();
    skin.setCompactView (compactView, compactTab);
    synthTabButton.setToggleState (tab == 0, juce::dontSendNotification);
    modArpTabButton.setToggleState (tab == 1, juce::dontSendNotification);

    resized();
    relayoutPanels();
    repaint();
}

void KestV2AudioProcessorEditor::relayoutPanels()
{
    sectionWidgets.relayout();
}
} // namespace kest
