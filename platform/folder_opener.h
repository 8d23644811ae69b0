#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace kest
{
// Shows a folder in the desktop's file browser. The answer comes later, on the message thread: whether the
// browser took the folder. Destroying the opener drops answers still to come.
class FolderOpener
{
public:
    virtual ~FolderOpener() = default;
    virtual void open (const juce::File& folder, std::function<void (bool opened)> done) = 0;
};

// This platform's way. On Linux: the desktop's opener program (xdg-open, or `program` when given) run with the
// folder as its one argument, no shell in between; a program that cannot be started or ends with a non-zero
// exit code counts as refused.
std::unique_ptr<FolderOpener> createPlatformFolderOpener (const juce::String& program = {});
} // namespace kest
