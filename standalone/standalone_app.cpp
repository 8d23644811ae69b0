// The standalone program: the framework's own standalone application, with one step ahead of it. Its settings file
// is checked before the framework's reader opens it (settings_file_gate.h); everything else is as the framework
// builds it (window, audio and MIDI setup, saving the session on quit).

#include "standalone/settings_file_gate.h"

#include <juce_audio_plugin_client/utility/juce_CheckSettingMacros.h>
#include <juce_audio_plugin_client/utility/juce_IncludeModuleHeaders.h>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <iostream>
#include <memory>

namespace kest
{
class StandaloneApp : public juce::JUCEApplication
{
public:
    StandaloneApp()
    {
        // Where the framework's standalone keeps its settings: ~/.config/Kest V2.settings.
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#endif
    }

    // The name also names the settings file through options.applicationName.
    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    // Several instances may run, and each ignores the launch of another.
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        juce::File refusedCopy;
        // The PropertiesFile below reads the file it is given when built, so the gate must run
        // first.
        const auto settingsFile = guardSettingsFile (options.getDefaultFile(), refusedCopy);
        // A refused copy means the file was moved aside. Otherwise a path other than the default
        // means the file could not be moved, and a temporary file stands in.
        if (refusedCopy != juce::File())
            std::cerr << getApplicationName() << ": the settings file could not be read safely and was moved to \""
                      << refusedCopy.getFullPathName() << "\"; starting with default settings.\n";
        else if (settingsFile != options.getDefaultFile())
            std::cerr << getApplicationName() << ": the settings file \"" << options.getDefaultFile().getFullPathName()
                      << "\" could not be read safely nor moved aside; this session keeps its settings in \""
                      << settingsFile.getFullPathName() << "\".\n";

        settings = std::make_unique<juce::PropertiesFile> (settingsFile, options);
        const auto background = juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
        // The window receives the settings only as a raw pointer, so `settings` must outlive it.
        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (getApplicationName(), background, settings.get(), false);
        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        // The window is released before the settings are saved, as it points at them.
        mainWindow = nullptr;
        if (settings != nullptr)
            settings->saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        // The plugin state is saved before any modal is dismissed.
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        // This is true when modal components were open and have been cancelled. The quit is then
        // retried after 100 ms, and again until none are left.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, [] {
                // The application may be gone by the time the timer fires.
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    juce::PropertiesFile::Options options;
    std::unique_ptr<juce::PropertiesFile> settings;
    // Declared after `settings`, the window is destroyed before it even when shutdown has not run.
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};
} // namespace kest

// This macro creates the application object and the program's entry point.
START_JUCE_APPLICATION (kest::StandaloneApp)
