#pragma once

#include "editor/plugin_editor.h"
#include "tests/presets/library/library_test_support.h"
#include "tests/support/skin_files.h"
#include "tests/ui/ui_harness.h"

#include <memory>
#include <vector>

// An editor over the library fixture's presets, with dialogs that record and a file browser that answers when
// told; both logs outlive the editor, so a test can answer after it has closed.
namespace kest::test
{
struct FolderOpenerLog
{
    std::vector<juce::File> folders;
    std::vector<std::function<void (bool)>> pending;

    void answer (bool opened)
    {
        ASSERT_FALSE (pending.empty());
        auto done = std::move (pending.back());
        pending.pop_back();
        done (opened);
    }
};

class FakeFolderOpener final : public FolderOpener
{
public:
    explicit FakeFolderOpener (std::shared_ptr<FolderOpenerLog> l) : log (std::move (l)) {}
    void open (const juce::File& folder, std::function<void (bool)> done) override
    {
        log->folders.push_back (folder);
        log->pending.push_back (std::move (done));
    }

private:
    std::shared_ptr<FolderOpenerLog> log;
};

struct PresetBarFixture : LibraryFixture, SkinFolder
{
    std::shared_ptr<FolderOpenerLog> opened = std::make_shared<FolderOpenerLog>();

    EditorServices fakeServices()
    {
        EditorServices services;
        services.makeDialogs = [dialogLog = log] { return std::make_unique<FakeDialogs> (dialogLog); };
        services.makeFolderOpener = [openerLog = opened] { return std::make_unique<FakeFolderOpener> (openerLog); };
        return services;
    }

    std::unique_ptr<KestV2AudioProcessorEditor> open (EditorServices services)
    {
        return std::make_unique<KestV2AudioProcessorEditor> (processor, skinFile.getFullPathName(), std::move (services));
    }
    std::unique_ptr<KestV2AudioProcessorEditor> open() { return open (fakeServices()); }

    // A click as the framework delivers it: later, on the message thread, and only to an enabled button.
    static void click (juce::Button& button)
    {
        button.triggerClick();
        pumpMessages (20);
    }
};
} // namespace kest::test
