/*
 * Maps the mode menu's ids to filter mode codes and back, and runs the mode combo box's own popup.
 * A parameter's raw value is folded through displayedFilterMode onto a row and then turned into
 * that row's id; fillFilterModeMenu adds the rows under the same ids, so filterModeForMenuIndex
 * turns a chosen id back into a code. On a click, the selector builds a fresh menu through
 * popupMenuBuilder and hands it to presentMenu, and the result returns through menuItemChosen.
 */
#include "editor/widgets/filter_mode_selector.h"

#include <cmath>

namespace kest
{
int filterModeForMenuIndex (int id) noexcept
{
    // Ids are positions counted from 1: id 1 is row 0 and id filterModeMenuRowCount is the last
    // row, so 0 (a dismissed menu) gives -1.
    if (id < 1 || id > filterModeMenuRowCount)
        return -1;
    return filterModeMenuRows[(size_t) id - 1].modeCode;
}

int menuIndexForFilterMode (int code) noexcept
{
    // A linear search, so if two rows held the same code the earlier one's id is returned.
    for (size_t row = 0; row < filterModeMenuRows.size(); ++row)
        if (filterModeMenuRows[row].modeCode == code)
            return (int) row + 1;
    return 0;
}

int displayedFilterMode (int code) noexcept
{
    // A code shows as the code it runs as: the ladder and OTA codes as the diode ladder, the slope and legacy
    // variants as their base character.
    return isFilterModeCode (code) ? filterModeTable[code].runsAs : code;
}

int menuIndexForRawFilterMode (float rawValue) noexcept
{
    // A non-finite or huge float is turned away before the cast to int, whose result would be
    // undefined for it; any other value is truncated, so 3.7 is read as code 3.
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
    // Drops the builder, and whatever it captured, before the ComboBox base is torn down.
    popupMenuBuilder = nullptr;
}

void KestFilterModeSelector::mouseDown (const juce::MouseEvent& event)
{
    const auto* parent = getParentComponent();
    // A disabled box, a disabled parent or a popup-menu click falls back to the ComboBox's own
    // handling instead of this menu.
    if (! isEnabled() || (parent != nullptr && ! parent->isEnabled()) || event.mods.isPopupMenu())
    {
        juce::ComboBox::mouseDown (event);
        return;
    }

    juce::PopupMenu menu;
    if (popupMenuBuilder)
        popupMenuBuilder (menu);

    bool hasItem = false;
    // A menu that is empty or holds only separators opens nothing.
    for (juce::PopupMenu::MenuItemIterator items (menu); items.next();)
        hasItem = hasItem || ! items.getItem().isSeparator;
    if (! hasItem)
        return;

    menu.setLookAndFeel (&getLookAndFeel());
    // The menu is at least as wide as the box, has one column and uses the box's height less 2 as
    // its row height, but never less than 16: a 22-pixel box gives 20-pixel rows. The current id
    // is scrolled into view and highlighted.
    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (this)
                             .withItemThatMustBeVisible (getSelectedId())
                             .withInitiallySelectedItem (getSelectedId())
                             .withMinimumWidth (getWidth())
                             .withMaximumNumColumns (1)
                             .withStandardItemHeight (juce::jmax (getHeight() - 2, 16));
    // The menu answers asynchronously, maybe after the selector is deleted, so the callback holds
    // only a safe pointer.
    presentMenu (menu, options, [self = juce::Component::SafePointer<KestFilterModeSelector> (this)] (int result)
                 { menuItemChosen (self, result); });
}

void KestFilterModeSelector::menuItemChosen (juce::Component::SafePointer<KestFilterModeSelector> selector, int result)
{
    if (selector != nullptr && result != 0)
        selector->setSelectedId (result, juce::sendNotificationSync);
}
} // namespace kest
