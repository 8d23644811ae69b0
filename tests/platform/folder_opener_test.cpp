#include "platform/folder_opener.h"
#include "tests/support/temporary_folder.h"
#include "tools/message_pump.h"

#include <gtest/gtest.h>

#include <optional>

// The desktop's folder opener is a program run with the folder as its one argument: its exit code decides, and
// a program that cannot be started counts as a refusal.
namespace kest::test
{
namespace
{
std::optional<bool> openWith (const juce::String& program, const juce::File& folder)
{
    std::optional<bool> answer;
    auto opener = createPlatformFolderOpener (program);
    opener->open (folder, [&answer] (bool opened) { answer = opened; });
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    while (! answer.has_value() && juce::Time::getMillisecondCounter() < deadline)
        pumpMessages (10);
    return answer;
}
} // namespace

TEST (FolderOpener, TheProgramsExitCodeDecides)
{
    const auto folder = makeUniqueTemporaryFolder ("kest-opener-");
    EXPECT_EQ (openWith ("true", folder), std::optional<bool> (true));
    EXPECT_EQ (openWith ("false", folder), std::optional<bool> (false));
    EXPECT_EQ (openWith ("kest-no-such-opener-program", folder), std::optional<bool> (false));
    folder.deleteRecursively();
}

TEST (FolderOpener, TheFolderIsOneArgumentWhateverItsName)
{
    const auto parent = makeUniqueTemporaryFolder ("kest-opener-");
    const auto folder = parent.getChildFile ("it's \"odd\" $(touch pwned) `x`; name");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    // "test -d" with exactly one argument succeeds only when that argument is the folder, unsplit.
    const auto script = parent.getChildFile ("is-one-folder");
    script.replaceWithText ("#!/bin/sh\n[ $# -eq 1 ] && [ -d \"$1\" ]\n", false, false, "\n");
    script.setExecutePermission (true);
    EXPECT_EQ (openWith (script.getFullPathName(), folder), std::optional<bool> (true));
    EXPECT_FALSE (parent.getChildFile ("pwned").exists());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("pwned").exists());
    parent.deleteRecursively();
}

TEST (FolderOpener, AnOpenerDestroyedBeforeTheAnswerAnswersNoOne)
{
    const auto folder = makeUniqueTemporaryFolder ("kest-opener-");
    bool answered = false;
    for (const auto* program : { "sleep", "kest-no-such-opener-program" })
    {
        auto opener = createPlatformFolderOpener (program);
        opener->open (folder, [&answered] (bool) { answered = true; });
        opener.reset();
        pumpMessages (200);
    }
    EXPECT_FALSE (answered);
    folder.deleteRecursively();
}
} // namespace kest::test
