// Writes screenshots of the editor's look for review, as PNG files: the editor in each theme and view (full,
// compact "SYNTH", compact "MOD + ARP", and the full view with an edited patch and a preset notice) at canvas
// size, and per theme one widget gallery, the preset library over a small set of user presets (made in a
// temporary home, so the user's own presets never show), the preset screens' prompts and dialogs (on a display
// only: they are windows of their own), the effects panel with each effect type and a synced delay, the envelope
// panel while a loop marker is dragged, and the modulation-side panels (tracker, matrix, each LFO waveform, the
// cross-FM pad).
//   xvfb-run -a -s "-screen 0 1600x1400x24" build/kest_ui_screens [output folder, default "screens"]
// Each picture is taken from a real window on the display, so fonts and focus are those a user sees; without a
// display the same pictures are painted off screen.
#include "dsp/effects/effect_types.h"
#include "editor/panels/cross_fm_grid.h"
#include "editor/panels/effects_panel.h"
#include "editor/panels/envelope_panel.h"
#include "editor/panels/lfo_panel.h"
#include "editor/panels/mod_matrix_panel.h"
#include "editor/panels/tracker_panel.h"
#include "editor/plugin_editor.h"
#include "presets/library/preset_library_panel.h"
#include "processor/engine_probe.h"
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
// The preset screens' alerts as they open over the editor: the name prompt, the changes dialog with its field,
// the replace question and a message, each a window of its own in the theme loaded.
bool shootDialogs (int theme, const juce::File& folder)
{
    kest::loadThemePalette (theme);
    const auto slug = fileSlug (kest::themeName (theme));
    struct Shot
    {
        const char* file;
        kest::DialogRequest request;
    };
    const auto ok = juce::KeyPress (juce::KeyPress::returnKey), escape = juce::KeyPress (juce::KeyPress::escapeKey);
    const Shot shots[] {
        { "prompt_save_preset", { "Save Preset", "Enter a name. Use / to place the preset in a folder.", false, "name", "",
                                  "Leads/My Saw Lead", { { "Save", 1, ok }, { "Cancel", 0, escape } } } },
        { "prompt_new_folder", { "New Folder", "Folder name (or folder/name)", false, "value", "", "Bass/",
                                 { { "Save", 1, ok }, { "Cancel", 0, escape } } } },
        { "dialog_changes", { "Keep preset changes?", "The current preset has unsaved changes.", true, "name", "Save as", "",
                              { { "Save As", 1, ok }, { "Discard", 2 }, { "Cancel", 0, escape } } } },
        { "dialog_replace", { "Replace preset?", "A preset named 'Bass/Lead' already exists. Replace it?", true, "", "", "",
                              { { "Replace", 1 }, { "Cancel", 0, escape } } } },
        { "dialog_message", { "Preset not saved", "Enter a name for the preset.", true, "", "", "", { { "OK", 0, escape } } } },
    };
    bool written = true;
    for (const auto& shot : shots)
    {
        auto dialogs = kest::createWindowDialogs();
        dialogs->showDialog (shot.request, nullptr, nullptr);
        kest::pumpMessages (200);
        if (auto* alert = juce::ModalComponentManager::getInstance()->getModalComponent (0))
        {
            const auto file = folder.getChildFile (juce::String (shot.file) + "_" + slug + ".png");
            const bool ok = writePng (alert->createComponentSnapshot (alert->getLocalBounds()), file);
            std::cout << (ok ? "wrote " : "could not write ") << file.getFullPathName() << "\n";
            written &= ok;
        }
        dialogs.reset();
        kest::pumpMessages (50);
    }
    return written;
}

// The editor's look as its panels inherit it: the theme's colours and transparent text boxes.
void styleAsTheEditor (kest::KestLookAndFeel& lookAndFeel)
{
    kest::applyThemeToLookAndFeel (lookAndFeel, kest::ThemePalette::unowned());
    lookAndFeel.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    lookAndFeel.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
}

// A section panel as the editor shows it: at its size in the default skin, drawn through the editor's
// look-and-feel (which a panel on its own does not inherit) in the loaded theme with its accent.
template <typename Panel>
void placeAsInTheEditor (Panel& panel, kest::KestLookAndFeel& lookAndFeel, const kest::SkinLayout& skin,
                         juce::Rectangle<int> size, juce::Colour accent)
{
    panel.setLookAndFeel (&lookAndFeel);
    panel.setSize (size.getWidth(), size.getHeight());
    panel.setSkinLayout (&skin);
    kest::applyThemeColours (panel, accent);
}

template <typename Panel>
struct PanelOnItsOwn
{
    kest::KestLookAndFeel lookAndFeel;
    const kest::SkinLayout skin { juce::File() };
    Panel panel;

    PanelOnItsOwn (kest::KestV2AudioProcessor& processor, juce::Rectangle<int> size, juce::Colour accent)
        : panel (processor.parameters, processor.displayFeed())
    {
        styleAsTheEditor (lookAndFeel);
        placeAsInTheEditor (panel, lookAndFeel, skin, size, accent);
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
    PanelOnItsOwn<kest::KestEffectsPanel> shown (processor, { 1136, 160 }, kest::ThemePalette::unowned().effects);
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
    PanelOnItsOwn<kest::KestEnvelopePanel> shown (processor, { 312, 160 }, kest::ThemePalette::unowned().modulation);
    auto& panel = shown.panel;
    const auto geometry = panel.geometry();
    const juce::Point<float> down (geometry.loopEndX, geometry.graph.getBottom() - 3.0f);
    const auto to = down.translated (-0.3f * (geometry.loopEndX - geometry.loopStartX), 0.0f);
    panel.mouseDown (mouseAt (panel, down, down));
    panel.mouseDrag (mouseAt (panel, to, down));
    return shoot (panel, file, onScreen);
}

// The modulation-side panels at their default sizes, busy as in play: the tracker with two keys held, cells that
// cannot sound and a playing row; the matrix with routes in use; the LFO in each waveform; the pad with ghosts.
bool shootPanels (int theme, const juce::File& folder, bool onScreen)
{
    const auto slug = fileSlug (kest::themeName (theme));
    kest::KestV2AudioProcessor processor;
    processor.setPlayConfigDetails (0, 2, 48000.0, 512);
    processor.prepareToPlay (48000.0, 512);
    kest::loadThemePalette (theme);
    const kest::SkinLayout skin { juce::File() };
    kest::KestLookAndFeel lookAndFeel;
    styleAsTheEditor (lookAndFeel);
    auto& parameters = processor.parameters;
    auto& feed = processor.displayFeed();
    bool written = true;

    const auto place = [&skin, &lookAndFeel] (auto& panel, const char* section, juce::Colour accent)
    {
        placeAsInTheEditor (panel, lookAndFeel, skin, skin.getSectionBounds (section, {}), accent);
    };
    const auto& palette = kest::ThemePalette::unowned();

    // Tracker: a pattern over two held keys; the cell whose arpeggio wants only a third key is dimmed; step 4 plays.
    for (int step = 0; step < 16; step += 2)
    {
        const auto cell = [step] (const char* field) { return kest::KestTrackerPanel::trackerCellParameterId (step, step / 2 % 4, field); };
        setParameter (processor, cell ("state"), step % 6 == 4 ? 2.0f : 1.0f);
        setParameter (processor, cell ("index"), (float) (step % 3 + 1));
        setParameter (processor, cell ("arp"), step == 6 ? 4.0f : (step == 12 ? 5.0f : 0.0f));
        setParameter (processor, cell ("octave"), (float) (step % 5 - 2));
    }
    for (const int note : { 60, 64 })
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        processor.processBlock (buffer, midi);
    }
    kest::KestTrackerPanel tracker (parameters, feed);
    place (tracker, "tracker", palette.tracker);
    kest::EngineProbe::engine (processor).tracker.trackerDisplayStep.store (4);
    tracker.tick();
    written &= shoot (tracker, folder.getChildFile ("tracker_" + slug + ".png"), onScreen);

    kest::KestModMatrixPanel matrix (parameters);
    const int routes[][2] { { 5, 1 }, { 1, 10 }, { 6, 33 }, { 15, 39 }, { 9, 0 }, { 17, 14 } };
    const float amounts[] { 0.5f, -0.5f, 0.25f, -0.2f, 0.3f, 0.8f };
    for (int i = 0; i < 6; ++i)
    {
        const juce::String prefix ("mod" + juce::String (i + 1) + "_");
        setParameter (processor, prefix + "source", (float) routes[i][0]);
        setParameter (processor, prefix + "destination", (float) routes[i][1]);
        setParameter (processor, prefix + "amount", amounts[i]);
    }
    place (matrix, "matrix", palette.synthesis);
    matrix.tick();
    written &= shoot (matrix, folder.getChildFile ("matrix_" + slug + ".png"), onScreen);

    const char* const waveforms[] { "sin", "tri", "sqr", "rnd", "step" };
    for (int waveform = 0; waveform < 5; ++waveform)
    {
        setParameter (processor, "lfo1_waveform", (float) waveform);
        setParameter (processor, "lfo1_shape", waveform == 1 ? 0.6f : 0.0f);
        setParameter (processor, "lfo1_attack", waveform == 2 ? 0.05f : 0.0f);
        for (int k = 0; k < 16; ++k)
            setParameter (processor, "lfo1_step" + juce::String (k + 1), std::sin ((float) k * 0.7f) * 0.9f);
        kest::KestLfoPanel lfo (parameters, feed);
        place (lfo, "lfo", palette.modulation);
        for (int tick = 0; tick < 3; ++tick)
            lfo.tick();
        written &= shoot (lfo, folder.getChildFile ("lfo_" + juce::String (waveforms[waveform]) + "_" + slug + ".png"), onScreen);
    }

    setParameter (processor, "xyFm1", 2.5f);
    setParameter (processor, "xyFm2", 5.0f);
    setParameter (processor, "xyFm3", 6.0f);
    setParameter (processor, "xyFm4", 1.5f);
    // The ghosts where modulation holds them: the grid shown in its window starts there, and one painted off
    // screen has followed them for a few ticks.
    const float offsets[4] { 1.2f, -0.8f, -1.5f, 1.0f };
    for (int k = 0; k < 4; ++k)
        kest::EngineProbe::engine (processor).crossFmModOffsets[k].store (offsets[k]);
    kest::CrossFmGrid grid (parameters, feed);
    grid.setSize (248, 216);
    for (int tick = 0; tick < 8; ++tick)
        grid.followOffsets (offsets);
    written &= shoot (grid, folder.getChildFile ("pad_" + slug + ".png"), onScreen);
    return written;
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
            // The line above the preset bar, as after a preset that did not load.
            editor.getPresetNotice().show ("Could not load 'Leads/Broken'. The file is not a Kest preset.");
            allWritten &= shoot (editor, outputFolder.getChildFile ("editor_" + fileSlug (kest::themeName (theme)) + "_edited.png"), onScreen);
        }
    }
    skinFolder.getFile().deleteRecursively();

    for (int theme = 0; theme < kest::themeCount; ++theme)
    {
        kest::WidgetGallery gallery;
        gallery.showTheme (theme);
        allWritten &= shoot (gallery, outputFolder.getChildFile ("gallery_" + fileSlug (kest::themeName (theme)) + ".png"), onScreen);
        allWritten &= shootPanels (theme, outputFolder, onScreen);
        allWritten &= shootLibrary (theme, outputFolder.getChildFile ("library_" + fileSlug (kest::themeName (theme)) + ".png"), onScreen);
        if (onScreen)
            allWritten &= shootDialogs (theme, outputFolder);
        const auto themeSlug = fileSlug (kest::themeName (theme));
        for (const auto& type : kest::effectTypeTable)
            allWritten &= shootEffects (theme, type.type, false,
                                        outputFolder.getChildFile ("effects_" + fileSlug (type.caption) + "_" + themeSlug + ".png"), onScreen);
        allWritten &= shootEffects (theme, 0, true, outputFolder.getChildFile ("effects_synced_delay_" + themeSlug + ".png"), onScreen);
        allWritten &= shootEnvelope (theme, outputFolder.getChildFile ("envelope_" + themeSlug + ".png"), onScreen);
    }
    home.deleteRecursively();
    return allWritten ? 0 : 1;
}
