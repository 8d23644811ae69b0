#include "platform/trash.h"

#if defined(__linux__)

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kest
{
namespace
{
// The freedesktop.org Trash in the user's home: "files/" holds the items, "info/" one ".trashinfo" per item
// with its old path and deletion date, which is what lets a file manager restore it. (The framework's own call
// only renames into "files/" and writes no info, so nothing could be restored.)
class HomeTrash final : public Trash
{
public:
    bool moveToTrash (const juce::File& item, Receipt& receipt) override
    {
        if (! entryExists (item))
            return false;

        const auto trash = trashFolder();
        const auto files = trash.getChildFile ("files");
        const auto info = trash.getChildFile ("info");
        if (! makeFolder (trash) || ! makeFolder (files) || ! makeFolder (info))
            return false;

        const auto text = infoText (item);
        for (int attempt = 1; attempt <= maxNameAttempts; ++attempt)
        {
            const auto name = candidateName (item, attempt);
            const auto infoFile = info.getChildFile (name + ".trashinfo");

            // Creating the info file exclusively reserves the name against other programs trashing at once.
            const int fd = ::open (infoFile.getFullPathName().toRawUTF8(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
            if (fd < 0)
            {
                if (errno == EEXIST)
                    continue;
                return false;
            }

            const auto target = files.getChildFile (name);
            const bool written = ! entryExists (target) && writeAll (fd, text);
            ::close (fd);

            if (! written)
            {
                ::unlink (infoFile.getFullPathName().toRawUTF8());
                if (entryExists (target))
                    continue;
                return false;
            }

            // A rename only: an item on another file system than the Trash fails here (and is reported) rather
            // than being copied and deleted half-way.
            if (::rename (item.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
            {
                ::unlink (infoFile.getFullPathName().toRawUTF8());
                return false;
            }

            receipt = { item, target, infoFile };
            return true;
        }
        return false;
    }

    bool putBack (const Receipt& receipt) override
    {
        if (entryExists (receipt.original) || ! entryExists (receipt.trashed))
            return false;
        if (::rename (receipt.trashed.getFullPathName().toRawUTF8(), receipt.original.getFullPathName().toRawUTF8()) != 0)
            return false;
        ::unlink (receipt.info.getFullPathName().toRawUTF8());
        return true;
    }

private:
    static constexpr int maxNameAttempts = 10000;

    static juce::File trashFolder()
    {
        // Only an absolute $XDG_DATA_HOME counts; a relative one is invalid and ignored.
        if (const char* dataHome = std::getenv ("XDG_DATA_HOME"); dataHome != nullptr && dataHome[0] == '/')
            return juce::File (juce::CharPointer_UTF8 (dataHome)).getChildFile ("Trash");
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share/Trash");
    }

    static bool entryExists (const juce::File& file)
    {
        struct stat info {};
        return file.getFullPathName().isNotEmpty() && ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0;
    }

    static bool makeFolder (const juce::File& folder)
    {
        if (folder.isDirectory())
            return true;
        if (! folder.getParentDirectory().createDirectory())
            return false;
        // The Trash is private to its user.
        return ::mkdir (folder.getFullPathName().toRawUTF8(), 0700) == 0 || folder.isDirectory();
    }

    // "Lead.xml", then "Lead.2.xml", "Lead.3.xml"...; folders and names without extension get ".2" at the end.
    static juce::String candidateName (const juce::File& item, int attempt)
    {
        const auto name = item.getFileName();
        if (attempt == 1)
            return name;
        const auto extension = item.isDirectory() ? juce::String() : item.getFileExtension();
        return name.dropLastCharacters (extension.length()) + "." + juce::String (attempt) + extension;
    }

    static juce::String infoText (const juce::File& item)
    {
        char date[32] {};
        const std::time_t now = std::time (nullptr);
        std::tm local {};
        ::localtime_r (&now, &local);
        std::strftime (date, sizeof (date), "%Y-%m-%dT%H:%M:%S", &local);

        return "[Trash Info]\nPath=" + percentEncoded (item.getFullPathName()) + "\nDeletionDate=" + juce::String (date) + "\n";
    }

    // The path's bytes with everything but unreserved URL characters and "/" escaped, as the format asks.
    static juce::String percentEncoded (const juce::String& path)
    {
        static const char* const unreserved = "-_.!~*'()/";
        juce::String out;
        for (const auto* p = path.toRawUTF8(); *p != 0; ++p)
        {
            const auto c = static_cast<unsigned char> (*p);
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr (unreserved, c) != nullptr)
                out << static_cast<char> (c);
            else
                out << "%" << juce::String::toHexString (static_cast<int> (c)).paddedLeft ('0', 2).toUpperCase();
        }
        return out;
    }

    static bool writeAll (int fd, const juce::String& text)
    {
        const char* data = text.toRawUTF8();
        size_t left = text.getNumBytesAsUTF8();
        while (left > 0)
        {
            const auto wrote = ::write (fd, data, left);
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
                return false;
            data += wrote;
            left -= static_cast<size_t> (wrote);
        }
        return true;
    }
};
} // namespace

std::shared_ptr<Trash> createPlatformTrash()
{
    return std::make_shared<HomeTrash>();
}
} // namespace kest

#endif
