// Writes screenshots of the editor's look for review, as PNG files: the editor in each theme and view (full,
// compact "SYNTH", compact "MOD + ARP") at canvas size, and per theme one widget gallery, the preset library over
// a small set of user presets (made in a temporary home, so the user's own presets never show), the effects panel
// with each effect type and a synced delay, and the envelope panel while a loop marker is dragged.
//   xvfb-run -a -s "-screen 0 1600x1400x24" build/kest_ui_screens [output folder, default "screens"]
// Each picture is taken from a real window on the display, so fonts and focus are those a user sees; without a
// display the same pictures are painted off screen.
#include "editor/panels/effects_panel.h"
#include "editor/panels/envelope_panel.h"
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
// A section panel as the editor shows it: at its section's size in the default skin, drawn through the editor's
// look-and-feel (which a panel on its own does not inherit) in the loaded theme with its accent.
template <typename Panel>
struct PanelOnItsOwn
{
    kest::KestLookAndFeel lookAndFeel;
    const kest::SkinLayout skin { juce::File() };
    Panel panel;

    PanelOnItsOwn (kest::KestV2AudioProcessor& processor, juce::Rectangle<int> size, juce::Colour accent)
        : panel (processor.parameters, processor.displayFeed())
    {
        kest::applyThemeToLookAndFeel (lookAndFeel);
        panel.setLookAndFeel (&lookAndFeel);
        panel.setSize (size.getWidth(), size.getHeight());
        panel.setSkinLayout (&skin);
        kest::applyThemeColours (panel, accent);
    }
    ~PanelOnItsOwn() { panel.setLookAndFeel (nullptr); }
};

void setParameter (kest::KestV2AudioProcessor& processor, const juce::String& id, float plainValue)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

// Both slots show one type; the first a delay with SYNC on when `synced`. Moved handles show on the graphs.
bool shootEffects (int theme, int type, bool synced, const juce::File& file, bool onScreen)
{
    kest::KestV2AudioProcessor processor;
    for (const auto* slot : { "delay1_", "delay2_" })
    {
        setParameter (processor, juce::String (slot) + "type", (float) type);
        setParameter (processor, juce::String (slot) + "mix", 0.4f);
        setParameter (processor, juce::String (slot) + "band2", 0.55f);
        setParameter (processor, juce::String (slot) + "band4", 0.3f);
    }
    setParameter (processor, "delay1_sync", synced ? 1.0f : 0.0f);
    setParameter (processor, "eq1_gain", 7.5f);
    setParameter (processor, "eq2_gain", -5.0f);
    setParameter (processor, "eq2_q", 2.5f);
    setParameter (processor, "effectsOrder1", 2.0f);
    setParameter (processor, "effectsOrder3", 0.0f);
    kest::loadThemePalette (theme);
    PanelOnItsOwn<kest::KestEffectsPanel> shown (processor, { 1136, 160 }, kest::ThemePalette::current().effects);
    return shoot (shown.panel, file, onScreen);
}

juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> at, juce::Point<float> down)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f,
             0.0f, 0.0f, 0.0f, &component, &component, now, down, now, 1, at != down };
}

// The loop's end marker held part way to the left, its preview showing.
bool shootEnvelope (int theme, const juce::File& file, bool onScreen)
{
    kest::KestV2AudioProcessor processor;
    setParameter (processor, "env1_stage2_curve", 0.6f);
    setParameter (processor, "env1_stage4_level", 0.35f);
    setParameter (processor, "env1_stage5_curve", -0.5f);
    kest::loadThemePalette (theme);
    PanelOnItsOwn<kest::KestEnvelopePanel> shown (processor, { 312, 160 }, kest::ThemePalette::current().modulation);
    auto& panel = shown.panel;
    const auto geometry = panel.geometry();
    const juce::Point<float> down (geometry.loopEndX, geometry.graph.getBottom() - 3.0f);
    const auto to = down.translated (-0.3f * (geometry.loopEndX - geometry.loopStartX), 0.0f);
    panel.mouseDown (mouseAt (panel, down, down));
    panel.mouseDrag (mouseAt (panel, to, down));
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
    skinFolder.getFile().deleteRecursively();

    for (int theme = 0; theme < kest::themeCount; ++theme)
    {
        kest::WidgetGallery gallery;
        gallery.showTheme (theme);
        allWritten &= shoot (gallery, outputFolder.getChildFile ("gallery_" + fileSlug (kest::themeName (theme)) + ".png"), onScreen);
        allWritten &= shootLibrary (theme, outputFolder.getChildFile ("library_" + fileSlug (kest::themeName (theme)) + ".png"), onScreen);
        const auto themeSlug = fileSlug (kest::themeName (theme));
        const char* typeNames[] = { "delay", "reverb", "phaser", "chorus" };
        for (int type = 0; type < 4; ++type)
            allWritten &= shootEffects (theme, type, false, outputFolder.getChildFile ("effects_" + juce::String (typeNames[type]) + "_" + themeSlug + ".png"), onScreen);
        allWritten &= shootEffects (theme, 0, true, outputFolder.getChildFile ("effects_synced_delay_" + themeSlug + ".png"), onScreen);
        allWritten &= shootEnvelope (theme, outputFolder.getChildFile ("envelope_" + themeSlug + ".png"), onScreen);
    }
    home.deleteRecursively();
    return allWritten ? 0 : 1;
}
