#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace kest::test
{
// The tools are tested as a user runs them: a command line in, the exit code and what it printed out.
struct ToolRun
{
    int exitCode = -1;
    juce::String output; // standard output and error together
};

// Runs each command line, a few at a time (others share the machine), and collects every run.
inline std::vector<ToolRun> runTools (const std::vector<juce::StringArray>& commandLines, size_t atOnce = 4)
{
    std::vector<ToolRun> runs (commandLines.size());
    for (size_t first = 0; first < commandLines.size(); first += atOnce)
    {
        const auto last = std::min (first + atOnce, commandLines.size());
        std::vector<std::unique_ptr<juce::ChildProcess>> processes;
        for (auto i = first; i < last; ++i)
        {
            processes.push_back (std::make_unique<juce::ChildProcess>());
            if (! processes.back()->start (commandLines[i], juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
                processes.back().reset();
        }
        for (auto i = first; i < last; ++i)
            if (auto& process = processes[i - first]; process != nullptr)
            {
                runs[i].output = process->readAllProcessOutput();
                process->waitForProcessToFinish (120000);
                runs[i].exitCode = (int) process->getExitCode();
            }
    }
    return runs;
}

// A folder of the test's own, removed with everything in it afterwards.
struct TemporaryFolder
{
    juce::TemporaryFile name;
    juce::File folder = name.getFile();

    TemporaryFolder() { folder.createDirectory(); }
    ~TemporaryFolder() { folder.deleteRecursively(); }
    TemporaryFolder (const TemporaryFolder&) = delete;
    TemporaryFolder& operator= (const TemporaryFolder&) = delete;
};
} // namespace kest::test
