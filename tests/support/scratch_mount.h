#pragma once

#include "tests/support/temporary_folder.h"

#include <juce_core/juce_core.h>

#include <string>

#if defined(__linux__)
 #include <sys/mount.h>
#endif

namespace kest::test
{
// A small tmpfs of its own, for what only a second file system or a full disk shows. Mounting needs the right to
// mount (root, as in CI); where that is missing `mounted()` is false and the test says so and skips.
class ScratchMount
{
public:
    explicit ScratchMount (const char* size = "1m")
    {
#if defined(__linux__)
        if (folder != juce::File())
            isMounted = ::mount ("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", MS_NOSUID | MS_NODEV,
                                 ("size=" + std::string (size)).c_str()) == 0;
#endif
    }

    ~ScratchMount()
    {
#if defined(__linux__)
        if (isMounted)
            ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);
#endif
        folder.deleteRecursively (false);
    }

    ScratchMount (const ScratchMount&) = delete;
    ScratchMount& operator= (const ScratchMount&) = delete;

    bool mounted() const { return isMounted; }

    const juce::File folder = makeUniqueTemporaryFolder ("kest-mount-");

private:
    bool isMounted = false;
};
} // namespace kest::test
