// Writes screenshots of the editor's look for review, as PNG files: the editor in each theme and view (full,
// compact "SYNTH", compact "MOD + ARP", and the full view with an edited patch) at canvas size, and per theme one
// widget gallery and the preset library over a small set of user presets (made in a temporary home, so the
// user's own presets never show).
//   xvfb-run -a -s "-screen 0 1600x1400x24" build/kest_ui_screens [output folder, default "screens"]
// Each picture is taken from a real window on the display, so fonts and focus are those a user sees; without a
// display the same pictures are painted off screen.
#include "editor/plugin_editor.h"
#include "presets/library/preset_library_panel.h"
#include "processor/plugin_processor.h"
#include "processor/state/state_upgrade.h"
#include "tools/bare_x_server.h"
#include "tools/message_pump.h"
#include "tools/widget_gallery.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <iostream>

namespace
{
juce::String fileSlug (const juce::String& name) { return name.toLowerCase().replaceCharacter (' ', '_'); }

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out) && (out.flush(), out.getStatus().wasOk());
}

class ShotWindow : public juce::DocumentWindow
{
public:
    ShotWindow (juce::Component& content) : juce::DocumentWindow ("Kest V2 screens", juce::Colours::black, 0)
    {
        setUsingNativeTitleBar (true);
        setContentNonOwned (&content, true);
        setTopLeftPosition (0, 0);
        setVisible (true);
    }
    ~ShotWindow() override { clearContentComponent(); }
    void closeButtonPressed() override {}
};

bool shoot (juce::Component& content, const juce::File& file, bool onScreen)
{
    std::unique_ptr<ShotWindow> window;
    if (onScreen)
        window = std::make_unique<ShotWindow> (content);
    kest::pumpMessages (200);
    const auto image = content.createComponentSnapshot (content.getLocalBounds());
    const bool written = writePng (image, file);
    std::cout << (written ? "wrote " : "could not write ") << file.getFullPathName() << "\n";
    return written;
}

// The library as a user with a few presets of their own sees it, the current preset deep in a folder.
bool shootLibrary (int theme, const juce::File& file, bool onScreen)
{
    kest::KestV2AudioProcessor processor;
    auto& manager = processor.presetManager;
    for (auto* name : { "Bass/Lead", "Bass/Sub/Deep", "Bass/Sub/Growl", "Keys/Soft Pad", "Pads/Glass", "Pads/Warm", "Solo" })
        manager.savePreset (name);
    manager.loadPreset ("Bass/Sub/Growl");
    kest::loadThemePalette (theme);
    kest::KestPresetLibraryPanel panel (manager, nullptr, nullptr);
    panel.setSize (kest::KestPresetLibraryPanel::canvasWidth, kest::KestPresetLibraryPanel::canvasHeight);
    return shoot (panel, file, onScreen);
}
} // namespace

int main (int argc, char** argv)
{
    const juce::File outputFolder = juce::File::getCurrentWorkingDirectory().getChildFile (argc > 1 ? argv[1] : "screens");
    if (! outputFolder.createDirectory())
    {
        std::cerr << "cannot create " << outputFolder.getFullPathName() << "\n";
        return 1;
    }

    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kest-screens-home-", {}, false);
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    kest::internWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI juce;
    const bool onScreen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
    if (! onScreen)
        std::cout << "no display: painting off screen\n";

    bool allWritten = true;
    // The editor's skin lives in a folder of its own, so the user's skin file is never touched.
    const juce::TemporaryFile skinFolder;
    skinFolder.getFile().createDirectory();
    const auto skinFile = skinFolder.getFile().getChildFile ("KestSkin.json");
    kest::KestV2AudioProcessor processor;
    for (int theme = 0; theme < kest::themeCount; ++theme)
    {
        processor.parameters.state.setProperty (kest::stateIds::uiTheme, theme, nullptr);
        kest::KestV2AudioProcessorEditor editor (processor, skinFile.getFullPathName());
        const auto prefix = "editor_" + fileSlug (kest::themeName (theme));
        allWritten &= shoot (editor, outputFolder.getChildFile (prefix + "_full.png"), onScreen);
        editor.setCompactTab (0);
        editor.setCompactMode (true);
        allWritten &= shoot (editor, outputFolder.getChildFile (prefix + "_synth.png"), onScreen);
        editor.setCompactTab (1);
        allWritten &= shoot (editor, outputFolder.getChildFile (prefix + "_mod_arp.png"), onScreen);
        editor.setCompactMode (false);
    }

    // A patch that shows what the synthesis section draws beyond the defaults: a noise oscillator, a rich FM
    // cycle with the spectral morph part-way, a folded filter mode with its cascade switch, mono voice mode.
    {
        kest::KestV2AudioProcessor edited;
        const std::pair<const char*, float> patch[] {
            { "osc2_enabled", 1.0f },          { "osc2_noiseMode", 1.0f },      { "osc2_carrierSlope", 0.5f },
            { "osc3_enabled", 1.0f },          { "osc3_carrierWave", 1.0f },    { "osc3_fmAmount", 0.6f },
            { "osc3_modulatorOctaves", 1.0f }, { "osc3_spectralMorph", 1.5f },  { "filter1_mode", 3.0f },
            { "filter2_mode", 13.0f },         { "voiceMode", 1.0f },
        };
        for (const auto& [id, value] : patch)
            if (auto* parameter = edited.parameters.getParameter (id))
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        for (int theme = 0; theme < kest::themeCount; ++theme)
        {
            edited.parameters.state.setProperty (kest::stateIds::uiTheme, theme, nullptr);
            kest::KestV2AudioProcessorEditor editor (edited, skinFile.getFullPathName());
            allWritten &= shoot (editor, outputFolder.getChildFile ("editor_" + fileSlug (kest::themeName (theme)) + "_edited.png"), onScreen);
        }
    }
    skinFolder.getFile().deleteRecursively();

    for (int theme = 0; theme < kest::themeCount; ++theme)
    {
        kest::WidgetGallery gallery;
        gallery.showTheme (theme);
        allWritten &= shoot (gallery, outputFolder.getChildFile ("gallery_" + fileSlug (kest::themeName (theme)) + ".png"), onScreen);
        allWritten &= shootLibrary (theme, outputFolder.getChildFile ("library_" + fileSlug (kest::themeName (theme)) + ".png"), onScreen);
    }
    home.deleteRecursively();
    return allWritten ? 0 : 1;
}
