/*
 * Tests the platform Trash against the freedesktop.org Trash layout. An item moves into a files
 * folder with a .trashinfo record of its escaped original path and deletion time, and putBack
 * restores it using the Receipt that moveToTrash filled in. TemporaryHome gives each test its own
 * home folder, and XDG_DATA_HOME changes where the home Trash lies. SmallDisk supplies a second
 * file system for the per-volume Trash folders, and those tests skip when it cannot be mounted.
 * The last test checks readRegularFile, which reads only regular files and at most one byte beyond
 * its cap.
 */
#include "platform/regular_file.h"
#include "platform/trash.h"

#include "tests/presets/preset_test_support.h"
#include "tests/support/small_disk.h"

#include <sys/stat.h>

namespace kest::test
{
namespace
{
TEST (Trash, ItemsGoWithTheirInformationAndComeBack)
{
    TemporaryHome home;
    // A folder name with a space and a file name with non-ASCII bytes, a space and a percent sign
    // exercise the escaping in the info record.
    const auto item = home.folder.getChildFile ("My Folder/caf\xc3\xa9 50%.xml");
    writeFile (item, "text");

    auto trash = createPlatformTrash();
    Trash::Receipt receipt;
    ASSERT_TRUE (trash->moveToTrash (item, receipt));
    EXPECT_FALSE (item.exists());
    // The trashed copy keeps its file name unescaped; only the Path line is percent-encoded.
    EXPECT_EQ (receipt.trashed, home.folder.getChildFile (".local/share/Trash/files/caf\xc3\xa9 50%.xml"));
    const auto info = receipt.info.loadFileAsString();
    // Path is the absolute original path, percent-encoded, with a space as %20 and a percent sign
    // as %25.
    EXPECT_TRUE (info.startsWith ("[Trash Info]\nPath=" + home.folder.getFullPathName() + "/My%20Folder/caf%C3%A9%2050%25.xml\nDeletionDate="));
    // Only the length is checked, since the time differs with every run.
    EXPECT_EQ (info.fromFirstOccurrenceOf ("DeletionDate=", false, false).trim().length(), 19); // 2026-12-15T10:20:30

    // putBack removes both the trashed file and its info record.
    ASSERT_TRUE (trash->putBack (receipt));
    EXPECT_EQ (item.loadFileAsString(), "text");
    EXPECT_FALSE (receipt.info.exists());
    EXPECT_FALSE (receipt.trashed.exists());

    // Put back never replaces what took the old place meanwhile.
    ASSERT_TRUE (trash->moveToTrash (item, receipt));
    writeFile (item, "new");
    // The second putBack fails, and the trashed copy stays where it was.
    EXPECT_FALSE (trash->putBack (receipt));
    EXPECT_EQ (item.loadFileAsString(), "new");
    EXPECT_TRUE (receipt.trashed.existsAsFile());
}

TEST (Trash, LiesInTheDataHomeWhenOneIsSet)
{
    TemporaryHome home;
    const auto item = home.folder.getChildFile ("Lead.xml");
    writeFile (item, "text");

    // A relative data home is invalid and ignored.
    ::setenv ("XDG_DATA_HOME", "relative/data", 1);
    Trash::Receipt receipt;
    ASSERT_TRUE (createPlatformTrash()->moveToTrash (item, receipt));
    // With the relative value ignored, the Trash falls back to .local/share under the home folder.
    EXPECT_EQ (receipt.trashed, home.folder.getChildFile (".local/share/Trash/files/Lead.xml"));
    ASSERT_TRUE (createPlatformTrash()->putBack (receipt));

    ::setenv ("XDG_DATA_HOME", home.folder.getChildFile ("data").getFullPathName().toRawUTF8(), 1);
    ASSERT_TRUE (createPlatformTrash()->moveToTrash (item, receipt));
    EXPECT_EQ (receipt.trashed, home.folder.getChildFile ("data/Trash/files/Lead.xml"));
    EXPECT_TRUE (home.folder.getChildFile ("data/Trash/info/Lead.xml.trashinfo").existsAsFile());
}

// Presets may live on another file system than the home folder (a second disk, a network share): their items go to
// that file system's own Trash at its top folder, with the path from there, and come back from it.
TEST (Trash, AnItemOnAnotherFileSystemGoesToThatFileSystemsTrash)
{
    TemporaryHome home;
    const SmallDisk disk (home.folder.getChildFile ("disk"));
    if (! disk.mounted)
        GTEST_SKIP() << "no second file system to try: " << disk.why;

    // The per-user Trash folder on another file system is named after the numeric user id.
    const auto uid = juce::String (static_cast<unsigned long> (::getuid()));
    const auto item = disk.mountPoint.getChildFile ("Presets/Bass/Deep One.xml");
    writeFile (item, "text");

    auto trash = createPlatformTrash();
    Trash::Receipt receipt;
    ASSERT_TRUE (trash->moveToTrash (item, receipt));
    EXPECT_FALSE (item.exists());
    EXPECT_EQ (receipt.trashed, disk.mountPoint.getChildFile (".Trash-" + uid + "/files/Deep One.xml"));
    // Path here is relative to the top of that file system, unlike the absolute path in the home
    // Trash.
    EXPECT_TRUE (receipt.info.loadFileAsString().startsWith ("[Trash Info]\nPath=Presets/Bass/Deep%20One.xml\n"));
    // Nothing is created in the home Trash.
    EXPECT_EQ (home.folder.getChildFile (".local/share/Trash").exists(), false);
    struct stat own {};
    ASSERT_EQ (::stat (disk.mountPoint.getChildFile (".Trash-" + uid).getFullPathName().toRawUTF8(), &own), 0);
    // The per-user Trash folder is created private to its owner, mode 0700.
    EXPECT_EQ (own.st_mode & 0777, 0700u);

    ASSERT_TRUE (trash->putBack (receipt));
    EXPECT_EQ (item.loadFileAsString(), "text");

    // An administrator's shared Trash with the sticky bit takes precedence, in a folder of the user's own.
    const auto shared = disk.mountPoint.getChildFile (".Trash");
    ASSERT_TRUE (shared.createDirectory());
    ::chmod (shared.getFullPathName().toRawUTF8(), 01777);
    ASSERT_TRUE (trash->moveToTrash (item, receipt));
    // Items then go into a subfolder named after the user id.
    EXPECT_EQ (receipt.trashed, shared.getChildFile (uid + "/files/Deep One.xml"));
    ASSERT_TRUE (trash->putBack (receipt));
}

// A link where the file system's Trash belongs could send the user's presets anywhere: it is refused, and
// nothing moves.
TEST (Trash, ALinkInPlaceOfAFileSystemsTrashIsRefused)
{
    TemporaryHome home;
    const SmallDisk disk (home.folder.getChildFile ("disk"));
    if (! disk.mounted)
        GTEST_SKIP() << "no second file system to try: " << disk.why;

    const auto uid = juce::String (static_cast<unsigned long> (::getuid()));
    const auto elsewhere = disk.mountPoint.getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());
    // Puts a link with the per-user Trash folder's name on the disk, pointing at elsewhere.
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(),
                          disk.mountPoint.getChildFile (".Trash-" + uid).getFullPathName().toRawUTF8()), 0);
    const auto item = disk.mountPoint.getChildFile ("Lead.xml");
    writeFile (item, "text");

    Trash::Receipt receipt;
    EXPECT_FALSE (createPlatformTrash()->moveToTrash (item, receipt));
    EXPECT_EQ (item.loadFileAsString(), "text");
    // elsewhere stays empty, so nothing went through the link.
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST (RegularFile, ReadsRegularFilesUpToOneByteOverTheCap)
{
    TemporaryHome home;
    const auto text = home.folder.getChildFile ("text.xml");
    writeFile (text, "0123456789");
    const auto pipe = home.folder.getChildFile ("pipe.xml");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    juce::MemoryBlock bytes;
    ASSERT_TRUE (readRegularFile (text, 100, bytes));
    EXPECT_EQ (bytes.toString(), "0123456789");
    ASSERT_TRUE (readRegularFile (text, 4, bytes));
    // With a cap of 4 the read returns five bytes, one over the cap, which shows the file is
    // longer than allowed.
    EXPECT_EQ (bytes.toString(), "01234");

    // A pipe, a folder, a missing file and an empty File are refused, and each leaves bytes empty
    // even after an earlier successful read.
    for (const auto& refused : { pipe, home.folder, home.folder.getChildFile ("missing.xml"), juce::File() })
    {
        EXPECT_FALSE (readRegularFile (refused, 100, bytes)) << refused.getFullPathName();
        EXPECT_EQ (bytes.getSize(), 0u);
    }
}
} // namespace
} // namespace kest::test
