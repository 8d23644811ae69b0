/*
 * Tests whole-file writing: replaceFileContent must either leave the target as it was or hold all
 * the new bytes, with no temporary file left behind, and writeWholeFile and createFileWithContent
 * must only ever make new files. Each test works in a fresh temporary folder that TemporaryFolder
 * deletes at scope exit. The full-disk case also needs a small tmpfs from SmallDisk and skips
 * itself when none can be mounted. Writers can be swapped for lambdas that write part of the data
 * and then report failure, so a failed write can be provoked without a full disk.
 */
#include "platform/file_replacement.h"

#include "tests/support/small_disk.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

namespace kest::test
{
namespace
{
// Deletes its folder and everything inside when the test leaves scope, also on an early ASSERT
// return.
struct TemporaryFolder
{
    juce::File folder = makeUniqueTemporaryFolder ("kest-replace-");
    ~TemporaryFolder() { folder.deleteRecursively(); }
};

// A block of size bytes all equal to value, so old and new content differ at every byte.
juce::MemoryBlock filled (size_t size, char value)
{
    juce::MemoryBlock bytes (size);
    bytes.fillWith ((juce::uint8) value);
    return bytes;
}

juce::MemoryBlock contentOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

// Counts files and folders directly inside, which shows whether a temporary file was left.
int entriesIn (const juce::File& folder) { return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories); }

TEST (FileReplacement, ANearlyFullDiskLeavesTheOldFileAndNoTemporaryOne)
{
    TemporaryFolder scratch;
    const SmallDisk disk (scratch.folder.getChildFile ("disk"));
    if (! disk.mounted)
        GTEST_SKIP() << "no tmpfs can be mounted here (" << disk.why << ")";

    const auto target = disk.mountPoint.getChildFile ("file.txt");
    const auto old = filled (5000, 'o');
    ASSERT_TRUE (writeWholeFile (target, old));
    // Room for a part of the new bytes only: the write that does not fit whole comes back short.
    for (const size_t room : { 0u, 4096u, 8192u })
    {
        SCOPED_TRACE ((int) room);
        disk.fillLeaving (room);
        EXPECT_FALSE (replaceFileContent (target, filled (13000, 'n')));
        EXPECT_EQ (contentOf (target), old);
        // Two entries means the temporary copy was removed after the short write.
        EXPECT_EQ (entriesIn (disk.mountPoint), 2); // the file and the filler
        // Freeing the filler gives the next room size, and the final write, a disk with space
        // again.
        disk.mountPoint.getChildFile ("filler").deleteFile();
    }
    EXPECT_TRUE (replaceFileContent (target, filled (13000, 'n')));
    EXPECT_EQ (contentOf (target), filled (13000, 'n'));
}

TEST (FileReplacement, TheWriterOnlyMakesNewFiles)
{
    TemporaryFolder scratch;
    const auto existing = scratch.folder.getChildFile ("existing");
    const auto linked = scratch.folder.getChildFile ("linked");
    ASSERT_TRUE (existing.replaceWithText ("kept"));
    ASSERT_TRUE (existing.createSymbolicLink (linked, true));
    // An existing file, a link to it and an empty File are all refused, so the writer neither
    // overwrites a file nor follows a link.
    EXPECT_FALSE (writeWholeFile (existing, filled (10, 'x')));
    EXPECT_FALSE (writeWholeFile (linked, filled (10, 'x')));
    EXPECT_FALSE (writeWholeFile (juce::File(), filled (10, 'x')));
    EXPECT_EQ (existing.loadFileAsString(), "kept");
}

TEST (FileReplacement, AFailedWriteOrPlaceLeavesTheTargetAndNoTemporaryFile)
{
    TemporaryFolder scratch;
    const auto target = scratch.folder.getChildFile ("file.txt");
    ASSERT_TRUE (target.replaceWithText ("old"));
    auto halfThenFail = [] (const juce::File& file, const juce::MemoryBlock& bytes)
    {
        // Writes half the bytes to the file it is given and then reports failure, so the entry
        // count below shows whether that half-written file was removed.
        file.replaceWithData (bytes.getData(), bytes.getSize() / 2);
        return false;
    };
    EXPECT_FALSE (replaceFileContent (target, filled (100, 'n'), halfThenFail));
    EXPECT_EQ (target.loadFileAsString(), "old");
    // Only file.txt is left.
    EXPECT_EQ (entriesIn (scratch.folder), 1);

    // A folder in the target's place is never replaced.
    const auto folderTarget = scratch.folder.getChildFile ("folder");
    ASSERT_TRUE (folderTarget.getChildFile ("inside").create());
    EXPECT_FALSE (replaceFileContent (folderTarget, filled (100, 'n')));
    EXPECT_TRUE (folderTarget.getChildFile ("inside").existsAsFile());
    // file.txt and the folder, nothing else.
    EXPECT_EQ (entriesIn (scratch.folder), 2);
}

TEST (FileReplacement, ANewFileNeverTakesTheNameOfSomethingThere)
{
    TemporaryFolder scratch;
    const auto folder = scratch.folder;
    ASSERT_TRUE (folder.getChildFile ("file").replaceWithText ("theirs"));
    ASSERT_TRUE (folder.getChildFile ("folder").createDirectory());
    // Makes dangling a link to nowhere, which does not exist.
    ASSERT_TRUE (folder.getChildFile ("nowhere").createSymbolicLink (folder.getChildFile ("dangling"), true));
    // Writes text to the name and then always returns false, because of the trailing && false.
    auto failing = [] (const juce::File& file, const juce::MemoryBlock&) { return file.replaceWithText ("half") && false; };

    struct Case
    {
        const char* name;
        WholeFileWriter write;
        NewFileOutcome outcome;
        const char* contentAfter; // of the name, as text; nullptr for a folder or a link
    };
    const Case cases[] {
        { "new", writeWholeFile, NewFileOutcome::created, "mine" },
        { "file", writeWholeFile, NewFileOutcome::exists, "theirs" },
        { "folder", writeWholeFile, NewFileOutcome::exists, nullptr },
        { "dangling", writeWholeFile, NewFileOutcome::exists, nullptr },
        { "failing", failing, NewFileOutcome::failed, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto target = folder.getChildFile (c.name);
        const juce::String mine ("mine");
        // The new content is handed over as a pointer and UTF-8 byte count of mine, which outlives
        // the call.
        EXPECT_EQ (createFileWithContent (target, { mine.toRawUTF8(), mine.getNumBytesAsUTF8() }, c.write), c.outcome);
        if (c.contentAfter != nullptr)
            EXPECT_EQ (target.loadFileAsString(), c.contentAfter);
        else if (c.outcome == NewFileOutcome::failed)
            EXPECT_FALSE (target.exists());
        // No .tmp file remains in the folder after any case, whether it succeeded or not.
        EXPECT_TRUE (folder.findChildFiles (juce::File::findFiles, false, "*.tmp").isEmpty());
    }
    EXPECT_TRUE (folder.getChildFile ("folder").isDirectory());
    EXPECT_FALSE (folder.getChildFile ("nowhere").exists()); // the link was not followed
}
} // namespace
} // namespace kest::test
