/*
 * Lists a folder tree with opendir and readdir, recursing into each folder it finds. walkDirectory
 * first checks that the root is a folder and puts the root's (device, inode) pair into a set. walk
 * shares that set across the whole recursion, so a folder reached a second time, through a link or
 * otherwise, is listed but not entered again.
 */
#include "platform/directory_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace kest
{
namespace
{
using FolderId = std::pair<dev_t, ino_t>;

void walk (const juce::String& path, const juce::String& relative, std::set<FolderId>& visited, DirectoryListing& listing)
{
    DIR* dir = ::opendir (path.toRawUTF8());
    if (dir == nullptr)
        return;

    while (const auto* entry = ::readdir (dir))
    {
        const auto* name = entry->d_name;
        // Only the "." and ".." entries are skipped; other names starting with a dot are listed.
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;

        const auto childName = juce::String::fromUTF8 (name);
        const auto childRelative = relative.isEmpty() ? childName : relative + "/" + childName;

        // Only links and file systems that do not give the type need a look at the entry itself.
        bool isFolder = entry->d_type == DT_DIR;
        struct stat info {};
        // Real folders are looked at too, following links, to get the device and inode that the
        // visited set needs.
        const bool looked = (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN || isFolder)
                         && ::fstatat (::dirfd (dir), name, &info, 0) == 0;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
            isFolder = looked && S_ISDIR (info.st_mode);

        if (! isFolder)
        {
            listing.files.add (childRelative);
            continue;
        }

        listing.folders.add (childRelative);
        // A folder that could not be looked at is listed but not entered.
        if (looked && visited.insert ({ info.st_dev, info.st_ino }).second)
            walk (path + "/" + childName, childRelative, visited, listing);
    }
    ::closedir (dir);
}
} // namespace

DirectoryListing walkDirectory (const juce::File& root)
{
    DirectoryListing listing;
    struct stat info {};
    const auto path = root.getFullPathName();
    if (path.isEmpty() || ::stat (path.toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode))
        return listing;

    std::set<FolderId> visited { { info.st_dev, info.st_ino } };
    walk (path, {}, visited, listing);
    return listing;
}
} // namespace kest
