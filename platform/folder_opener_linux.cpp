#include "platform/folder_opener.h"

#if defined(__linux__)

#include <vector>

namespace kest
{
namespace
{
// Each launch is watched from the message thread until its program ends; no thread of our own waits on it.
class ProgramFolderOpener final : public FolderOpener, private juce::Timer
{
public:
    explicit ProgramFolderOpener (juce::String programName) : program (std::move (programName)) {}

    void open (const juce::File& folder, std::function<void (bool)> done) override
    {
        auto launch = std::make_unique<Launch>();
        launch->done = std::move (done);
        if (! launch->process.start (juce::StringArray { program, folder.getFullPathName() }, 0))
        {
            // Answered later all the same, so callers see one order of events.
            juce::MessageManager::callAsync ([alive = std::weak_ptr<bool> (alive), answer = std::move (launch->done)] {
                if (! alive.expired() && answer)
                    answer (false);
            });
            return;
        }
        launches.push_back (std::move (launch));
        startTimer (pollMilliseconds);
    }

private:
    struct Launch
    {
        juce::ChildProcess process;
        std::function<void (bool)> done;
    };

    void timerCallback() override
    {
        std::vector<std::function<void()>> answers;
        for (auto it = launches.begin(); it != launches.end();)
        {
            auto& launch = **it;
            if (launch.process.isRunning())
            {
                ++it;
                continue;
            }
            const bool opened = launch.process.getExitCode() == 0;
            answers.push_back ([done = std::move (launch.done), opened] { if (done) done (opened); });
            it = launches.erase (it);
        }
        if (launches.empty())
            stopTimer();
        for (auto& answer : answers)
            answer(); // last: an answer may destroy this opener's owner, and with it this opener
    }

    static constexpr int pollMilliseconds = 50;
    juce::String program;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
    std::vector<std::unique_ptr<Launch>> launches;
};
} // namespace

std::unique_ptr<FolderOpener> createPlatformFolderOpener (const juce::String& program)
{
    return std::make_unique<ProgramFolderOpener> (program.isNotEmpty() ? program : juce::String ("xdg-open"));
}
} // namespace kest

#endif
