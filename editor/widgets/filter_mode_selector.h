#pragma once

#include "dsp/filter_modes.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace kest
{
// The filter characters the mode menu offers, in menu order; a row's menu id is its position from 1. The
// parameter holds more codes than this (24 dB and older variants), which the display folds onto these rows.
struct FilterModeMenuRow
{
    int modeCode;
    const char* caption;
};

inline constexpr int filterModeMenuRowCount = filterModeMenuCount;
// The rows, from the filter mode table's menu places and captions.
inline constexpr std::array<FilterModeMenuRow, filterModeMenuRowCount> filterModeMenuRows = []
{
    std::array<FilterModeMenuRow, filterModeMenuRowCount> rows {};
    for (const auto& mode : filterModeTable)
        if (mode.menuId > 0)
            rows[(std::size_t) mode.menuId - 1] = { mode.code, mode.menuCaption };
    return rows;
}();

// The mode code of menu id 1 ... filterModeMenuRowCount; -1 for any other id.
int filterModeForMenuIndex (int id) noexcept;
// The menu id of the first row holding this code; 0 when no row does.
int menuIndexForFilterMode (int code) noexcept;
// The row a stored mode code is shown as: the ladder and OTA codes as the diode low-pass, the 24 dB and older
// variants as their base character; every other code as itself.
int displayedFilterMode (int code) noexcept;
// The menu id that shows a mode parameter's raw value; 0 (nothing selected) for a value that is no code.
int menuIndexForRawFilterMode (float rawValue) noexcept;

// Adds the rows, enabled and unticked, with their menu ids.
void fillFilterModeMenu (juce::PopupMenu& menu);

// A combo box whose menu is built afresh by `popupMenuBuilder` each time it is clicked. It has no parameter
// binding: the editor's timer shows the parameter's mode and the box's onChange writes a choice.
class KestFilterModeSelector : public juce::ComboBox
{
public:
    KestFilterModeSelector();
    ~KestFilterModeSelector() override;

    std::function<void (juce::PopupMenu&)> popupMenuBuilder;

    // How a built menu is put on screen; tests replace it to see the options without a display.
    using MenuPresenter = std::function<void (juce::PopupMenu&, const juce::PopupMenu::Options&, std::function<void (int)>)>;
    MenuPresenter presentMenu;

    void mouseDown (const juce::MouseEvent&) override;

    // The menu's result: a chosen id selects it and runs onChange at once; 0 (dismissed) and a selector that has
    // gone since the menu opened do nothing.
    static void menuItemChosen (juce::Component::SafePointer<KestFilterModeSelector> selector, int result);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestFilterModeSelector)
};
} // namespace kest
