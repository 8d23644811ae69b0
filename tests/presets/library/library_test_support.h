#pragma once

#include "presets/library/library_dialogs.h"
#include "tests/presets/preset_test_support.h"

#include <memory>
#include <vector>

// Shared by the library tests: dialogs that record what they were asked to show and answer when told, and a real
// processor in a temporary home with a few user presets.
namespace kest::test
{
struct DialogLog
{
    struct Shown
    {
        DialogRequest request;
        Dialogs::ResultCallback callback;
    };
    struct Menu
    {
        std::vector<DialogMenuItem> items;
        std::function<void (int)> callback;
    };
    std::vector<Shown> dialogs; // still waiting for an answer, oldest first
    std::vector<Menu> menus;
    std::vector<DialogRequest> shownEver;

    // Answers the newest open dialog as its user would: a button's result and the field's text.
    void answer (int result, const juce::String& fieldText = {})
    {
        ASSERT_FALSE (dialogs.empty());
        auto shown = std::move (dialogs.back());
        dialogs.pop_back();
        if (shown.callback)
            shown.callback (result, fieldText);
    }

    void choose (int itemId)
    {
        ASSERT_FALSE (menus.empty());
        auto menu = std::move (menus.back());
        menus.pop_back();
        menu.callback (itemId);
    }

    const DialogRequest* newest() const { return dialogs.empty() ? nullptr : &dialogs.back().request; }

    // Titles and messages of the messages shown so far (dialogs with a single "OK").
    juce::StringArray messages() const
    {
        juce::StringArray texts;
        for (const auto& request : shownEver)
            if (request.buttons.size() == 1 && request.buttons[0].text == "OK")
                texts.add (request.title + ": " + request.message);
        return texts;
    }
};

// Records into a log that outlives it, so a test can answer after the owner is gone.
class FakeDialogs final : public Dialogs
{
public:
    explicit FakeDialogs (std::shared_ptr<DialogLog> l) : log (std::move (l)) {}

    void showDialog (const DialogRequest& request, juce::Component*, ResultCallback onResult) override
    {
        log->shownEver.push_back (request);
        if (request.buttons.size() == 1 && request.buttons[0].text == "OK")
            return;
        log->dialogs.push_back ({ request, std::move (onResult) });
    }

    void showMenu (const std::vector<DialogMenuItem>& items, juce::Rectangle<int>, juce::Component*,
                   std::function<void (int)> onResult) override
    {
        if (! items.empty())
            log->menus.push_back ({ items, std::move (onResult) });
    }

private:
    std::shared_ptr<DialogLog> log;
};

// A processor in a temporary home whose manager knows the small fake factory table, and these user presets:
// Bass/Lead, Bass/Sub/Growl, Keys (beside a folder Keys holding Keys/Soft) and Pads/Warm.
class LibraryFixture : public ::testing::Test
{
protected:
    LibraryFixture()
    {
        manager.setServices ({ fakeFactory::table() });
        for (auto* name : { "Bass/Lead", "Bass/Sub/Growl", "Keys", "Keys/Soft", "Pads/Warm" })
            EXPECT_TRUE (manager.savePreset (name).saved()) << name;
        manager.setCurrentPreset ("Default", {});
        manager.dispatchPendingMessages();
    }

    std::unique_ptr<Dialogs> fakeDialogs() { return std::make_unique<FakeDialogs> (log); }

    void set (const juce::String& id, float plainValue)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    float plain (const juce::String& id) const
    {
        auto* parameter = processor.parameters.getParameter (id);
        return parameter->convertFrom0to1 (parameter->getValue());
    }

    // A sound the presets do not hold, so the current preset counts as changed.
    void edit() { set ("filter1_cutoff", 1234.0f); }

    juce::File presetFile (const juce::String& name) const { return presets.getChildFile (name + ".xml"); }

    TemporaryHome home;
    KestV2AudioProcessor processor;
    KestPresetManager& manager = processor.presetManager;
    const juce::File presets = manager.getPresetsFolder();
    std::shared_ptr<DialogLog> log = std::make_shared<DialogLog>();
};
} // namespace kest::test
