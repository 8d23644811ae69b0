#pragma once

#include "platform/folder_opener.h"
#include "presets/library/library_dialogs.h"

#include <functional>
#include <memory>

namespace kest
{
// What the editor reaches outside its window: the alerts and menus it opens and the desktop's file browser.
// The editor makes its own from these factories; tests put in ones that record and answer.
struct EditorServices
{
    std::function<std::unique_ptr<Dialogs>()> makeDialogs = createWindowDialogs;
    std::function<std::unique_ptr<FolderOpener>()> makeFolderOpener = [] { return createPlatformFolderOpener(); };
};
} // namespace kest
