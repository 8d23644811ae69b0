#include "editor/hover_tooltips.h"

namespace kest
{
HoverTooltips::HoverTooltips (juce::Component& o) : owner (o)
{
    owner.addMouseListener (this, true);
}

HoverTooltips::~HoverTooltips()
{
    owner.removeMouseListener (this);
}

void HoverTooltips::mouseEnter (const juce::MouseEvent&)
{
    cancelPendingUpdate();
    if (window == nullptr)
        window = std::make_unique<juce::TooltipWindow> (&owner);
}

void HoverTooltips::mouseExit (const juce::MouseEvent&)
{
    triggerAsyncUpdate();
}

void HoverTooltips::handleAsyncUpdate()
{
    if (! owner.isMouseOver (true))
        window.reset();
}
} // namespace kest
