#include "platform/file_replacement.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kest
{
namespace
{
// A name no other program saving into the same folder at the same moment picks too (the writer refuses an
// existing file, so a shared name would fail one of them).
juce::File temporaryFileBeside (const juce::File& target)
{
    const auto folder = target.getParentDirectory();
    juce::File temporary;
    do
        temporary = folder.getChildFile (".kest-saving-" + juce::String ((int) ::getpid()) + "-"
                                         + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".tmp");
    while (temporary.exists());
    return temporary;
}
} // namespace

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

    const auto temporary = temporaryFileBeside (target);
    // rename() puts the new file in the old one's place atomically; the old file is never opened for writing.
    if (write (temporary, bytes)
        && ::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
        return true;

    temporary.deleteFile();
    return false;
}
namespace
{
bool standsThere (const juce::File& file)
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0;
}

// Puts `from` at the name `to` unless something holds that name. Linux refuses the name in the same step as the
// rename; a file system that cannot (NFS, some FUSE mounts) gets a hard link, which refuses it just as well.
NewFileOutcome placeWithoutReplacing (const char* from, const char* to)
{
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (::renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return NewFileOutcome::created;
    if (errno == EEXIST)
        return NewFileOutcome::exists;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return NewFileOutcome::failed;
#endif
    if (::link (from, to) == 0)
    {
        ::unlink (from);
        return NewFileOutcome::created;
    }
    return errno == EEXIST ? NewFileOutcome::exists : NewFileOutcome::failed;
}
} // namespace

NewFileOutcome createFileWithContent (const juce::File& target, const juce::MemoryBlock& bytes, const WholeFileWriter& write)
{
    if (target.getFullPathName().isEmpty())
        return NewFileOutcome::failed;
    if (standsThere (target))
        return NewFileOutcome::exists;

    const auto temporary = temporaryFileBeside (target);
    auto outcome = NewFileOutcome::failed;
    if (write (temporary, bytes))
        outcome = placeWithoutReplacing (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8());
    if (outcome != NewFileOutcome::created)
        temporary.deleteFile();
    return outcome;
}
} // namespace kest
