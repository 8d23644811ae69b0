#include "platform/file_replacement.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace kest
{
bool writeWholeFile (const juce::File& file, const juce::MemoryBlock& bytes)
{
    if (file.getFullPathName().isEmpty())
        return false;

    // The framework's output stream drops the result of a short write, which is how a nearly full disk answers,
    // so the bytes are written here and every count is checked.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;

    const auto* data = static_cast<const char*> (bytes.getData());
    size_t written = 0;
    bool ok = true;
    while (ok && written < bytes.getSize())
    {
        const auto got = ::write (fd, data + written, bytes.getSize() - written);
        if (got < 0 && errno == EINTR)
            continue;
        ok = got > 0;
        if (ok)
            written += static_cast<size_t> (got);
    }

    ok = ok && ::fsync (fd) == 0;
    return ::close (fd) == 0 && ok;
}

bool replaceFileContent (const juce::File& target, const juce::MemoryBlock& bytes, const WholeFileWriter& write)
{
    if (target.getFullPathName().isEmpty())
        return false;

    const auto temporary = target.getParentDirectory().getNonexistentChildFile (".kest-saving", ".tmp", false);
    // rename() puts the new file in the old one's place atomically; the old file is never opened for writing.
    if (write (temporary, bytes)
        && ::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
        return true;

    temporary.deleteFile();
    return false;
}
} // namespace kest
