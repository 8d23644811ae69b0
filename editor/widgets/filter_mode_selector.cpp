#include "editor/widgets/filter_mode_selector.h"

#include "dsp/filter_modes.h"

#include <cmath>

namespace kest
{
const std::array<FilterModeMenuRow, filterModeMenuRowCount> filterModeMenuRows { {
    { 19, "WASP LP" },   { 20, "WASP BP" },     { 21, "WASP HP" },   { 22, "WASP NOTCH" }, { 23, "WASP PEAK" },
    { 14, "DIODE LP 24" }, { 24, "DIODE HP 24" },
    { 0, "SVF LP" },     { 4, "SVF BP" },       { 2, "SVF HP" },     { 6, "SVF NOTCH" },   { 8, "SVF PEAK" },
    { 30, "LUSH LP" },   { 31, "LUSH BP" },     { 32, "LUSH HP" },   { 33, "LUSH NOTCH" }, { 34, "LUSH PEAK" },
    { 25, "TPT LP" },    { 26, "TPT BP" },      { 27, "TPT HP" },    { 28, "TPT NOTCH" },  { 29, "TPT PEAK" },
    { 35, "HUOV LP" },   { 10, "FORMANT M" },   { 11, "FORMANT F" }, { 37, "COMB +" },     { 38, "COMB -" },
} };

int filterModeForMenuIndex (int id) noexcept
{
    if (id < 1 || id > filterModeMenuRowCount)
        return -1;
    return filterModeMenuRows[(size_t) id - 1].modeCode;
}

int menuIndexForFilterMode (int code) noexcept
{
    for (size_t row = 0; row < filterModeMenuRows.size(); ++row)
        if (filterModeMenuRows[row].modeCode == code)
            return (int) row + 1;
    return 0;
}

int displayedFilterMode (int code) noexcept
{
    // The ladder and OTA codes play through the diode ladder, so they show as it; the engine's own folding
    // covers the slope and legacy variants.
    if (code == filterLadder24 || code == filterOta24)
        return filterDiodeLp24;
    return canonicalFilterMode (code);
}

int menuIndexForRawFilterMode (float rawValue) noexcept
{
    if (! std::isfinite (rawValue) || std::abs (rawValue) > 1.0e6f)
        return 0;
    return menuIndexForFilterMode (displayedFilterMode ((int) rawValue));
}

void fillFilterModeMenu (juce::PopupMenu& menu)
{
    for (size_t row = 0; row < filterModeMenuRows.size(); ++row)
        menu.addItem ((int) row + 1, filterModeMenuRows[row].caption, true, false);
}

KestFilterModeSelector::KestFilterModeSelector()
    : juce::ComboBox (juce::String()),
      presentMenu ([] (juce::PopupMenu& menu, const juce::PopupMenu::Options& options, std::function<void (int)> done)
                   { menu.showMenuAsync (options, std::move (done)); })
{
}

KestFilterModeSelector::~KestFilterModeSelector()
{
    popupMenuBuilder = nullptr;
}

void KestFilterModeSelector::mouseDown (const juce::MouseEvent& event)
{
    const auto* parent = getParentComponent();
    if (! isEnabled() || (parent != nullptr && ! parent->isEnabled()) || event.mods.isPopupMenu())
    {
        juce::ComboBox::mouseDown (event);
        return;
    }

    juce::PopupMenu menu;
    if (popupMenuBuilder)
        popupMenuBuilder (menu);

    bool hasItem = false;
    for (juce::PopupMenu::MenuItemIterator items (menu); items.next();)
        hasItem = hasItem || ! items.getItem().isSeparator;
    if (! hasItem)
        return;

    menu.setLookAndFeel (&getLookAndFeel());
    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (this)
                             .withItemThatMustBeVisible (getSelectedId())
                             .withInitiallySelectedItem (getSelectedId())
                             .withMinimumWidth (getWidth())
                             .withMaximumNumColumns (1)
                             .withStandardItemHeight (juce::jmax (getHeight() - 2, 16));
    presentMenu (menu, options, [self = juce::Component::SafePointer<KestFilterModeSelector> (this)] (int result)
                 { menuItemChosen (self, result); });
}

void KestFilterModeSelector::menuItemChosen (juce::Component::SafePointer<KestFilterModeSelector> selector, int result)
{
    if (selector != nullptr && result != 0)
        selector->setSelectedId (result, juce::sendNotificationSync);
}
} // namespace kest
