/*
 * Each test points the processor's update check at a loopback server whose reply and delay the
 * test sets. It then opens an editor on the rig's processor with a skin file and steps the message
 * loop until the check is done. The server's handler runs apart from the test, so the reply is
 * read under a lock. The destructor cancels any check still running before the rig and then the
 * server are destroyed.
 */
#include "editor/plugin_editor.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/skin_files.h"
#include "tests/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <atomic>

// The update notice as a user meets it: an editor opened while the version endpoint (a server on this machine)
// names a later release shows "UPDATE" with the version in its tooltip; any other answer, or an editor closed
// before the answer, shows nothing.
namespace kest::test
{
namespace
{
using Answer = LoopbackHttpServer::Answer;

struct UpdateNoticeFixture : ::testing::Test, SkinFolder
{
    std::atomic<int> delay { 0 };
    juce::String reply = "0.9.5";
    std::mutex replyLock;
    // Every request gets status 200 with the current reply as its body and the current delay;
    // delay is atomic and reply locked because the handler reads them while the test writes them.
    LoopbackHttpServer server { [this] (const std::string&) {
        const std::lock_guard<std::mutex> guard (replyLock);
        return Answer { 200, reply.toStdString(), {}, false, delay.load() };
    } };
    ProcessorRig rig;

    UpdateNoticeFixture() { rig.processor.updateCheck->setBaseAddress (server.baseAddress()); }
    ~UpdateNoticeFixture() override { rig.processor.updateCheck->cancelAndWait(); }

    void answerWith (const juce::String& text)
    {
        const std::lock_guard<std::mutex> guard (replyLock);
        reply = text;
    }

    std::unique_ptr<KestV2AudioProcessorEditor> open()
    {
        return std::make_unique<KestV2AudioProcessorEditor> (rig.processor, skinFile.getFullPathName());
    }

    void waitForTheCheck()
    {
        // The extra 50 ms dispatches whatever the finished check left in the message queue, before
        // the test reads the button.
        pumpUntil ([this] { return ! rig.processor.updateCheck->isBusy(); }, 5000);
        pumpMessages (50);
    }
};
} // namespace

TEST_F (UpdateNoticeFixture, ALaterReleaseShowsTheNotice)
{
    auto editor = open();
    auto& button = editor->getUpdateButton();
    EXPECT_EQ (button.getButtonText(), "");
    EXPECT_FALSE (button.isVisible()) << "an empty notice shows as an empty box";
    ASSERT_TRUE (pumpUntil ([&] { return button.getButtonText() == "UPDATE"; }, 5000));
    EXPECT_TRUE (button.isVisible());
    EXPECT_EQ (button.getTooltip(), "Update available: v0.9.5.");
    EXPECT_EQ (editor->getLatestVersion(), "0.9.5");
    // A poll after the answer keeps the caption rather than clearing it.
    editor->pollUpdateButton();
    EXPECT_EQ (button.getButtonText(), "UPDATE");
}

TEST_F (UpdateNoticeFixture, OtherAnswersShowNothing)
{
    // Numbers below the one that shows the notice, a server banner and a version with a prefix all
    // count as no update.
    for (const auto* text : { "0.9.4", "0.9.3", "nginx/1.18.0", "v1.0" })
    {
        answerWith (text);
        auto editor = open();
        waitForTheCheck();
        EXPECT_EQ (editor->getUpdateButton().getButtonText(), "") << text;
        editor->pollUpdateButton();
        EXPECT_EQ (editor->getUpdateButton().getButtonText(), "") << text;
        EXPECT_FALSE (editor->getUpdateButton().isVisible()) << text;
        EXPECT_EQ (editor->getLatestVersion(), "") << text;
    }
}

TEST_F (UpdateNoticeFixture, AnEditorClosedBeforeTheAnswerMissesItAndALaterOneIsUntouched)
{
    delay = 300;
    // The editor is destroyed at once, while the server is still holding back its answer.
    open().reset();
    waitForTheCheck();
    // The request went out all the same; only the closed editor misses the reply.
    EXPECT_EQ (server.connections(), 1);

    delay = 0;
    answerWith ("0.9.4");
    auto later = open();
    waitForTheCheck();
    EXPECT_EQ (server.connections(), 2);
    EXPECT_EQ (later->getUpdateButton().getButtonText(), "");
    EXPECT_EQ (later->getLatestVersion(), "");
}

TEST_F (UpdateNoticeFixture, TheTimersStepKeepsTheCaptionToTheKnownVersion)
{
    answerWith ("0.9.4");
    auto editor = open();
    waitForTheCheck();
    auto& button = editor->getUpdateButton();
    // Polling rewrites a caption set from outside to match the latest version the editor knows:
    // none after 0.9.4, UPDATE after showUpdateAvailable.
    button.setButtonText ("stale");
    editor->pollUpdateButton();
    EXPECT_EQ (button.getButtonText(), "");
    editor->showUpdateAvailable ("1.0");
    button.setButtonText ("");
    editor->pollUpdateButton();
    EXPECT_EQ (button.getButtonText(), "UPDATE");
    EXPECT_TRUE (button.isVisible());
}
} // namespace kest::test
