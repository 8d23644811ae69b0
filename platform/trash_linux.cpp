#include "platform/trash.h"

#if defined(__linux__)

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace kest
{
namespace
{
// The entry of that name in the folder. Never the framework's child lookup, which reads a name starting with "~"
// (a folder "~" in the presets) as a home folder.
juce::File childOf (const juce::File& folder, const juce::String& name)
{
    return juce::File (folder.getFullPathName() + "/" + name);
}

// The freedesktop.org Trash: "files/" holds the items, "info/" one ".trashinfo" per item with its old path and
// deletion date, which is what lets a file manager restore it. (The framework's own call only renames into
// "files/" and writes no info, so nothing could be restored.) An item on the home folder's file system goes to the
// Trash in the user's data home; an item on another file system goes to that file system's own Trash at its top
// folder, since an item can only be renamed within its file system and copying would risk a half-done move.
class DesktopTrash final : public Trash
{
public:
    bool moveToTrash (const juce::File& item, Receipt& receipt) override
    {
        if (! entryExists (item))
            return false;

        const auto place = trashFor (item);
        if (! place.has_value())
            return false;

        const auto files = place->folder.getChildFile ("files");
        const auto info = place->folder.getChildFile ("info");
        if (! makeFolder (files) || ! makeFolder (info))
            return false;

        const auto text = infoText (item, place->topFolder);

        for (int attempt = 1; attempt <= maxNameAttempts; ++attempt)
        {
            const auto name = candidateName (item, attempt);
            const auto infoFile = childOf (info, name + ".trashinfo");

            // Creating the info file exclusively reserves the name against other programs trashing at once.
            const int fd = ::open (infoFile.getFullPathName().toRawUTF8(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
            if (fd < 0)
            {
                if (errno == EEXIST)
                    continue;
                return false;
            }

            const auto target = childOf (files, name);
            const bool written = ! entryExists (target) && writeAll (fd, text);
            ::close (fd);

            if (! written)
            {
                ::unlink (infoFile.getFullPathName().toRawUTF8());
                if (entryExists (target))
                    continue;
                return false;
            }

            // A rename only: the Trash lies on the item's file system, and a rename never leaves a half-done copy.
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

    struct Place
    {
        juce::File folder;    // the Trash itself
        juce::File topFolder; // the top of the item's file system when that is not the home Trash's, else empty
    };

    static juce::File homeTrashFolder()
    {
        // Only an absolute $XDG_DATA_HOME counts; a relative one is invalid and ignored.
        if (const char* dataHome = std::getenv ("XDG_DATA_HOME"); dataHome != nullptr && dataHome[0] == '/')
            return juce::File (juce::CharPointer_UTF8 (dataHome)).getChildFile ("Trash");
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share/Trash");
    }

    // The device of the file or, while it does not exist yet, of its nearest existing parent.
    static bool deviceOf (juce::File file, dev_t& device)
    {
        for (;;)
        {
            struct stat info {};
            if (::stat (file.getFullPathName().toRawUTF8(), &info) == 0)
            {
                device = info.st_dev;
                return true;
            }
            if (file.getParentDirectory() == file)
                return false;
            file = file.getParentDirectory();
        }
    }

    static std::optional<Place> trashFor (const juce::File& item)
    {
        dev_t itemDevice {}, homeDevice {};
        const auto home = homeTrashFolder();
        if (! deviceOf (item.getParentDirectory(), itemDevice) || ! deviceOf (home, homeDevice))
            return std::nullopt;
        if (itemDevice == homeDevice)
            return makeFolder (home) ? std::optional<Place> (Place { home, {} }) : std::nullopt;

        auto top = item.getParentDirectory();
        for (dev_t device {}; top.getParentDirectory() != top && deviceOf (top.getParentDirectory(), device) && device == itemDevice;)
            top = top.getParentDirectory();

        const auto uid = juce::String (static_cast<unsigned long> (::getuid()));

        // An administrator's shared "$top/.Trash" is used only when it is a real folder with the sticky bit (so
        // users cannot remove each other's items) and no link; a user's folder in it must be theirs alone.
        const auto shared = top.getChildFile (".Trash");
        struct stat sharedInfo {};
        if (::lstat (shared.getFullPathName().toRawUTF8(), &sharedInfo) == 0 && S_ISDIR (sharedInfo.st_mode)
            && (sharedInfo.st_mode & S_ISVTX) != 0)
            if (const auto own = shared.getChildFile (uid); privateFolder (own))
                return Place { own, top };

        if (const auto own = top.getChildFile (".Trash-" + uid); privateFolder (own))
            return Place { own, top };
        return std::nullopt;
    }

    // A folder of the user's own, made with no access for others when missing; a link or someone else's folder
    // in its place is refused, so nobody can redirect what we trash.
    static bool privateFolder (const juce::File& folder)
    {
        const auto path = folder.getFullPathName().toRawUTF8();
        if (::mkdir (path, 0700) != 0 && errno != EEXIST)
            return false;
        struct stat info {};
        return ::lstat (path, &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == ::getuid();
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

    // A file system's own Trash records the path from its top folder, so the entry stays right wherever that
    // file system is mounted next time.
    static juce::String infoText (const juce::File& item, const juce::File& topFolder)
    {
        char date[32] {};
        const std::time_t now = std::time (nullptr);
        std::tm local {};
        ::localtime_r (&now, &local);
        std::strftime (date, sizeof (date), "%Y-%m-%dT%H:%M:%S", &local);

        const auto path = topFolder == juce::File() ? item.getFullPathName() : item.getRelativePathFrom (topFolder);
        return "[Trash Info]\nPath=" + percentEncoded (path) + "\nDeletionDate=" + juce::String (date) + "\n";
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
    return std::make_shared<DesktopTrash>();
}
} // namespace kest

#endif
