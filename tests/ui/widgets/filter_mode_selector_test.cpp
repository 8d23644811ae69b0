/*
 * Tests the mapping between menu ids and stored filter-mode codes, and how KestFilterModeSelector
 * opens its menu. Menu ids count from 1 over filterModeMenuRows. The selector tests replace
 * presentMenu with a recorder of the menu, its options and its completion. A test can then inspect
 * what would be shown and choose or dismiss later without a modal loop. The box is pressed by
 * calling mouseDown directly.
 */
#include "editor/look_and_feel.h"
#include "editor/widgets/filter_mode_selector.h"
#include "tests/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <set>

// The filter-mode box: its menu table, the folding of the parameter's other codes onto it, and the menu it opens.
namespace kest::test
{
TEST (FilterModeMenu, EveryRowRoundTripsAndOtherIdsAndCodesFindNothing)
{
    std::set<int> codes;
    for (int id = 1; id <= filterModeMenuRowCount; ++id)
    {
        // Menu id 1 is code 19, id 10 code 2 and id 27 code 38: the menu order is not the code
        // order.
        const int code = filterModeForMenuIndex (id);
        EXPECT_EQ (menuIndexForFilterMode (code), id);
        codes.insert (code);
    }
    // 27 distinct codes means no two rows share a code, so the reverse lookup has one answer for
    // each.
    EXPECT_EQ (codes.size(), 27u);
    // Ids outside 1 to 27 give -1, while a code with no row of its own, such as 1, gives menu
    // index 0.
    EXPECT_EQ (filterModeForMenuIndex (0), -1);
    EXPECT_EQ (filterModeForMenuIndex (28), -1);
    EXPECT_EQ (menuIndexForFilterMode (1), 0);
    EXPECT_EQ (filterModeForMenuIndex (1), 19);
    EXPECT_EQ (filterModeForMenuIndex (10), 2);
    EXPECT_EQ (filterModeForMenuIndex (27), 38);
}

TEST (FilterModeMenu, StoredCodesOutsideTheMenuShowAsTheirBaseCharacter)
{
    const std::pair<float, const char*> cases[] {
        { 1, "SVF LP" },  { 15, "SVF LP" },  { 3, "SVF HP" },  { 17, "SVF HP" },     { 5, "SVF BP" },  { 16, "SVF BP" },
        { 7, "SVF NOTCH" }, { 18, "SVF NOTCH" }, { 9, "SVF PEAK" }, { 12, "DIODE LP 24" }, { 13, "DIODE LP 24" },
        { 36, "LUSH LP" }, { 14.7f, "DIODE LP 24" },
    };
    for (const auto& [raw, caption] : cases)
    {
        // A raw value maps to the row of its base character: 15 shows SVF LP, while 14.7 shows
        // DIODE LP 24 like 12 and 13.
        const int id = menuIndexForRawFilterMode (raw);
        ASSERT_GT (id, 0) << raw;
        EXPECT_STREQ (filterModeMenuRows[(size_t) id - 1].caption, caption) << raw;
    }
    // NaN, a value too large for an int, a negative code and 39, above the highest menu code 38,
    // all give 0.
    for (const float nonsense : { std::nanf (""), 1.0e30f, -3.0f, 39.0f })
        EXPECT_EQ (menuIndexForRawFilterMode (nonsense), 0) << nonsense;
}

namespace
{
// The box hears presses on its text through a mouse listener, which the synthetic mouse does not call; the
// press is handed to the box as the framework would.
void pressOn (KestFilterModeSelector& selector, juce::ModifierKeys buttons = juce::ModifierKeys::leftButtonModifier)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> at { 20.0f, 8.0f };
    // The event names the selector as both its event and original component, at (20, 8) in its
    // coordinates, with one click and the current time for both press and event.
    selector.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, buttons,
                                          juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                          juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                          juce::MouseInputSource::defaultTiltY, &selector, &selector, now, at, now, 1, false));
}

struct SelectorRig
{
    KestLookAndFeel lookAndFeel;
    juce::Component parent;
    KestFilterModeSelector selector;
    int menusShown = 0;
    juce::PopupMenu lastMenu;
    juce::PopupMenu::Options lastOptions;
    std::function<void (int)> finish;
    int changes = 0;

    SelectorRig()
    {
        parent.setSize (200, 100);
        parent.addAndMakeVisible (selector);
        // The destructor clears this so the box stops using lookAndFeel before that member is
        // destroyed.
        selector.setLookAndFeel (&lookAndFeel);
        selector.setBounds (10, 10, 96, 18);
        for (size_t row = 0; row < filterModeMenuRows.size(); ++row)
            selector.addItem (filterModeMenuRows[row].caption, (int) row + 1);
        // Ids equal row + 1, the ids filterModeForMenuIndex takes; selecting 12 without
        // notification leaves changes at 0.
        selector.setSelectedId (12, juce::dontSendNotification);
        selector.popupMenuBuilder = fillFilterModeMenu;
        selector.onChange = [this] { ++changes; };
        // Nothing is shown: the menu and options are copied for inspection and the completion kept
        // in finish, for the test to call with a chosen id or 0.
        selector.presentMenu = [this] (juce::PopupMenu& menu, const juce::PopupMenu::Options& options, std::function<void (int)> done)
        {
            ++menusShown;
            lastMenu = menu;
            lastOptions = options;
            finish = std::move (done);
        };
    }
    ~SelectorRig() { selector.setLookAndFeel (nullptr); }

    void press (juce::ModifierKeys buttons = juce::ModifierKeys::leftButtonModifier) { pressOn (selector, buttons); }
};
} // namespace

TEST (KestFilterModeSelector, APressOpensTheWholeMenuAsWideAsTheBoxWithTheCurrentModeInView)
{
    SelectorRig rig;
    rig.press();
    ASSERT_EQ (rig.menusShown, 1);
    EXPECT_EQ (rig.lastMenu.getNumItems(), 27);
    juce::PopupMenu::MenuItemIterator items (rig.lastMenu);
    ASSERT_TRUE (items.next());
    EXPECT_EQ (items.getItem().text, "WASP LP");
    EXPECT_EQ (rig.lastOptions.getTargetComponent(), &rig.selector);
    EXPECT_EQ (rig.lastOptions.getMinimumWidth(), 96);
    EXPECT_EQ (rig.lastOptions.getMaximumNumColumns(), 1);
    // Item height follows the box: 18 high gives 16 and 30 high gives 28, two less each time.
    EXPECT_EQ (rig.lastOptions.getStandardItemHeight(), 16); // an 18-pixel box
    // The current id 12 is both kept in view and marked as the starting item.
    EXPECT_EQ (rig.lastOptions.getItemThatMustBeVisible(), 12);
    EXPECT_EQ (rig.lastOptions.getInitiallySelectedItemId(), 12);

    rig.selector.setBounds (10, 10, 150, 30);
    rig.press();
    EXPECT_EQ (rig.lastOptions.getStandardItemHeight(), 28);
    EXPECT_EQ (rig.lastOptions.getMinimumWidth(), 150);
}

TEST (KestFilterModeSelector, RightClicksDisabledBoxesAndEmptyMenusOpenNothing)
{
    SelectorRig rig;
    rig.press (juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ (rig.menusShown, 0);

    rig.selector.setEnabled (false);
    rig.press();
    EXPECT_EQ (rig.menusShown, 0);
    rig.selector.setEnabled (true);

    rig.parent.setEnabled (false);
    rig.press();
    EXPECT_EQ (rig.menusShown, 0);
    rig.parent.setEnabled (true);

    // A menu holding only a separator counts as empty.
    rig.selector.popupMenuBuilder = [] (juce::PopupMenu& menu) { menu.addSeparator(); };
    rig.press();
    EXPECT_EQ (rig.menusShown, 0);
}

TEST (KestFilterModeSelector, AChoiceSelectsAndNotifiesAtOnceWhileDismissalsAndLateResultsDoNothing)
{
    SelectorRig rig;
    rig.press();
    // The choice is applied during the completion call itself, with no pumping, and onChange fires
    // once.
    rig.finish (10);
    EXPECT_EQ (rig.selector.getSelectedId(), 10);
    EXPECT_EQ (rig.changes, 1);

    rig.press();
    // 0 is what a dismissal reports; it changes neither the selection nor the count.
    rig.finish (0);
    EXPECT_EQ (rig.selector.getSelectedId(), 10);
    EXPECT_EQ (rig.changes, 1);

    // The menu outlives its box: its result arrives after the box has gone.
    auto selector = std::make_unique<KestFilterModeSelector>();
    std::function<void (int)> late;
    selector->addItem ("A", 1);
    selector->popupMenuBuilder = fillFilterModeMenu;
    selector->presentMenu = [&] (juce::PopupMenu&, const juce::PopupMenu::Options&, std::function<void (int)> done) { late = std::move (done); };
    selector->setBounds (0, 0, 80, 20);
    pressOn (*selector);
    // The press must reach presentMenu so that late holds a completion bound to this box.
    ASSERT_TRUE (late != nullptr);
    selector.reset();
    late (5); // nothing to select any more, and nothing breaks
}
} // namespace kest::test
