#pragma once

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace kest::test
{
// A 256 KiB tmpfs of a test's own, to fill to the last few bytes. Mounting needs root; a test skips with `why`
// where it is not allowed.
struct SmallDisk
{
    juce::File mountPoint;
    bool mounted = false;
    juce::String why;

    explicit SmallDisk (const juce::File& where) : mountPoint (where)
    {
        mountPoint.createDirectory();
        mounted = ::mount ("tmpfs", mountPoint.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=256k") == 0;
        if (! mounted)
            why = std::strerror (errno);
    }
    ~SmallDisk()
    {
        if (mounted)
            ::umount2 (mountPoint.getFullPathName().toRawUTF8(), MNT_DETACH);
    }

    // Fills the disk, then gives back `room` bytes.
    void fillLeaving (size_t room) const
    {
        const auto filler = mountPoint.getChildFile ("filler");
        const int fd = ::open (filler.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE (fd, 0);
        std::vector<char> block (4096, 'x');
        off_t size = 0;
        for (ssize_t got; (got = ::write (fd, block.data(), block.size())) > 0;)
            size += got;
        ASSERT_EQ (::ftruncate (fd, juce::jmax<off_t> (0, size - (off_t) room)), 0);
        ::close (fd);
    }
};
} // namespace kest::test
