#include "platform/regular_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kest
{
bool readRegularFile (const juce::File& file, size_t maxBytes, juce::MemoryBlock& bytes)
{
    bytes.reset();
    if (file.getFullPathName().isEmpty())
        return false;

    // Non-blocking, so that opening a pipe whose writer never comes does not hang; the type is then checked on
    // the opened descriptor, so nothing can be swapped in between the check and the read.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;

    struct stat info {};
    bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode);

    const size_t limit = maxBytes + 1;
    size_t filled = 0;
    if (ok)
    {
        bytes.setSize (juce::jmin (limit, static_cast<size_t> (juce::jmax<off_t> (0, info.st_size)) + 1), false);
        while (filled < limit)
        {
            if (filled == bytes.getSize())
                bytes.setSize (juce::jmin (limit, filled * 2 + 4096), false);

            const auto got = ::read (fd, static_cast<char*> (bytes.getData()) + filled, bytes.getSize() - filled);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
            {
                ok = false;
                break;
            }
            if (got == 0)
                break;
            filled += static_cast<size_t> (got);
        }
    }

    ::close (fd);
    if (ok)
        bytes.setSize (filled, false);
    else
        bytes.reset();
    return ok;
}
} // namespace kest
