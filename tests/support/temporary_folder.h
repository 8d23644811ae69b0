#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

#include <stdlib.h>

namespace kest::test
{
// A new, empty folder under $TMPDIR (or /tmp) whose name no other process can be given at the same time: ctest
// runs test processes side by side, and two of them picking the same "next free" name would share one folder and
// delete it under each other. An empty File when the folder cannot be made.
inline juce::File makeUniqueTemporaryFolder (const char* prefix)
{
    const char* tmp = std::getenv ("TMPDIR");
    std::string path = std::string (tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
    if (::mkdtemp (path.data()) == nullptr)
        return {};
    return juce::File (juce::String::fromUTF8 (path.c_str()));
}
} // namespace kest::test
