#pragma once

#include "editor/computer_keyboard.h"
#include "editor/editor_services.h"
#include "editor/editor_tick.h"
#include "editor/geometry.h"
#include "editor/hover_tooltips.h"
#include "editor/keyboard_focus_on_show.h"
#include "editor/look_and_feel.h"
#include "editor/panels/cross_fm_grid.h"
#include "editor/panels/effects_panel.h"
#include "editor/panels/envelope_panel.h"
#include "editor/panels/lfo_panel.h"
#include "editor/panels/mod_matrix_panel.h"
#include "editor/panels/tracker_panel.h"
#include "editor/parameter_attachments.h"
#include "editor/preset_notice.h"
#include "editor/revision_poll.h"
#include "editor/section_widgets.h"
#include "editor/skin_layout.h"
#include "editor/synthesis_controls.h"
#include "editor/widgets/output_monitor.h"
#include "editor/widgets/preset_folder_button.h"
#include "presets/library/library_overlay.h"
#include "presets/library/preset_switcher.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace kest
{
class DisplayFeed;
class KestV2AudioProcessor;

// The plug-in's window: the canvas of the current view (full, or one of the two compact tabs) shown whole and
// centred at any window size, the top bar, and every section widget that has joined (see SectionWidgets).
// It reads the processor only through its display feed and its parameter tree; its timer keeps what it shows in
// step with both (its panels and widgets included, through its tick), and the computer keyboard plays notes into
// the processor's keyboard state.
class KestV2AudioProcessorEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    // An empty skin path means the user's skin file; tests and tools pass a file of their own.
    explicit KestV2AudioProcessorEditor (KestV2AudioProcessor& owner, const juce::String& skinFilePath = {},
                                         EditorServices services = {});
    ~KestV2AudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    // The double outline around a section panel or preview, lw canvas units thick, in the accent's colour.
    static void drawSectionFrame (juce::Graphics& g, const ThemePalette& palette, float lineWidth, juce::Rectangle<float> area, juce::Colour accent);

    // Presses that close the library overlay are its own business (it listens to every press); at editor level
    // a press, drag or release does nothing.
    void mouseDown (const juce::MouseEvent&) override {}
    void mouseDrag (const juce::MouseEvent&) override {}
    void mouseUp (const juce::MouseEvent&) override {}
    // In a host's window, a double click on the editor's background (the logo, the space between the sections)
    // asks for the computer keyboard; Escape gives it back.
    void mouseDoubleClick (const juce::MouseEvent&) override;

    // Every 33 ms (every 100 ms once nothing has moved for a second): the one-time fit to the screen, the flash,
    // the preset bar and update polls, and the controls that show parameters set elsewhere (voice mode, filter
    // modes, spectral sliders) and the newest voice's amp stage; then the tick fans out to the panels and widgets
    // on screen, each at its own rate. Public so tests and benchmarks can step it.
    void timerCallback() override;

    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void focusLost (FocusChangeType) override;
    void focusOfChildComponentChanged (FocusChangeType) override;

    // Loads the theme (0 "Dark Neon", 1 "Studio Light", 2 "Slate Contrast"; other indices are held to that
    // range) into the palette and recolours every control; `store` also writes it into the plug-in state as the
    // user's choice.
    void applyTheme (int index, bool store);
    void themeBoxChanged();

    void setCompactMode (bool compact);
    void setCompactTab (int tab);
    // Called after a change of view has set the new canvas, limits and size: a host that keeps the window's
    // resize hints hears of the new aspect ratio through it, even when the size came out the same.
    std::function<void()> onViewChanged;
    // A size the host set on purpose: the one-time fit to the screen leaves it alone, as it does a size the user
    // dragged to.
    void keepChosenSize() noexcept { pendingInitialFit = false; }
    // Hands every panel the skin again after a change of view, so each lays itself out for it.
    void relayoutPanels();

    // ---- Layout, canvas units unless said otherwise ----
    juce::Rectangle<int> getCanvasBounds() const;
    juce::Rectangle<int> getSectionBounds (const juce::String& name) const;
    juce::Rectangle<int> getOscillatorModuleBounds (int index) const;
    juce::Rectangle<int> getFilterModuleBounds (int index) const;
    juce::Rectangle<int> getPmMatrixBounds() const;
    juce::Rectangle<int> getControlBoundsInModule (const juce::String& id, juce::Rectangle<int> module) const;
    bool isSectionVisible (const juce::String& name) const;
    juce::AffineTransform getContentTransform() const noexcept { return content.affine(); }
    float getContentScale() const noexcept { return content.scale; }
    // Canvas rectangle to editor pixels, for the children that carry no transform.
    juce::Rectangle<int> scaleCanvasRect (juce::Rectangle<int> canvasRect) const { return kest::scaleCanvasRect (canvasRect, content); }

    bool isCompactView() const noexcept { return compactView; }
    int getCompactTab() const noexcept { return compactTab; }
    float getFlashAlpha() const noexcept { return flashAlpha; }
    float getFlashProgress() const noexcept { return flashProgress; }
    const SkinLayout& getSkin() const noexcept { return skin; }
    const ThemePalette& getPalette() const noexcept { return palette; }

    // ---- The preset bar (preset_bar.cpp) ----
    // The preset library overlay below the name button: opened and closed by the button, hidden by a press
    // elsewhere in the editor.
    void togglePresetLibrary();
    bool isPresetLibraryShowing() const noexcept { return presetLibrary.isShowing(); }
    void switchToPreset (const juce::String& name) { presetSwitcher.switchToPreset (name); }
    // Shows the name the switcher keeps current after every load or save: the part after its last "/", " *"
    // while the preset has unsaved changes, and "<" / ">" enabled where the preset list goes on.
    void updatePresetDisplay();
    const juce::String& getDisplayedPresetName() const noexcept { return displayedPresetName; }
    bool isPresetModified() const noexcept { return presetModified; }
    // -1: the preset before the shown one in the preset list; +1: the one after it (the first when the shown
    // name is not listed). Nothing past either end.
    void stepPreset (int direction);
    // One editor tick's share of the preset bar: every sixth tick (the first included) it looks whether the
    // preset state moved and, if so, follows a name the manager took meanwhile (a host restoring its state)
    // and refreshes the bar when the name or the unsaved-changes mark changed.
    void pollPresetBar();

    // ---- The update notice (update_notice.cpp) ----
    // Asks the processor's update check; an answer that arrives while this editor exists shows the notice.
    void startUpdateCheck();
    void showUpdateAvailable (const juce::String& version);
    // One editor tick's share: the notice button reads "UPDATE" exactly while a later version is known.
    void pollUpdateButton();
    const juce::String& getLatestVersion() const noexcept { return latestVersion; }

    // Widgets that belong to a section join here (panels, the cross-FM grid, the output monitor, previews).
    void addSectionWidget (SectionWidget widget);

    juce::TextButton& getCompactButton() noexcept { return compactButton; }
    juce::TextButton& getSynthTabButton() noexcept { return synthTabButton; }
    juce::TextButton& getModArpTabButton() noexcept { return modArpTabButton; }
    juce::ComboBox& getThemeBox() noexcept { return themeBox; }
    juce::Label& getTempoLabel() noexcept { return tempoLabel; }
    juce::Slider& getTempoSlider() noexcept { return tempoSlider; }
    juce::TextButton& getPreviousPresetButton() noexcept { return previousPresetButton; }
    juce::TextButton& getPresetNameButton() noexcept { return presetNameButton; }
    juce::TextButton& getNextPresetButton() noexcept { return nextPresetButton; }
    const HoverTooltips& getTooltips() const noexcept { return tooltips; }
    juce::TextButton& getSaveButton() noexcept { return saveButton; }
    juce::TextButton& getSaveAsButton() noexcept { return saveAsButton; }
    KestPresetFolderButton& getPresetFolderButton() noexcept { return presetFolderButton; }
    PresetNotice& getPresetNotice() noexcept { return presetNotice; }
    juce::TextButton& getUpdateButton() noexcept { return updateButton; }
    KestOutputMonitor& getOutputMonitor() noexcept { return outputMonitor; }
    SynthesisControls& getSynthesisControls() noexcept { return synthesisControls; }

private:
    void repairSkin();
    void setInitialSize();
    void addTopBar();
    void addPresetBar();
    void saveInPlaceOrAsk();
    void askForPresetName();
    void openPresetFolder();
    void tempoEntered();
    void updateContentTransform();
    void updateVisibility();
    void startFlash();
    ControlLookup skinLookup() const;
    SynthesisLayout synthesisLayout() const;
    void fitToScreenOnce();
    void advanceFlash();
    void paintBackdrop (juce::Graphics&);
    // The beneath layer under `widget`, painted in the widget's own coordinates (into its still picture).
    void paintBackdropUnder (juce::Graphics&, const juce::Component& widget) const;
    void paintSynthesisSections (juce::Graphics&);
    void paintFlash (juce::Graphics&) const;

    // The preset bar and the computer keyboard reach the preset manager and the keyboard state through it.
    KestV2AudioProcessor& kestProcessor;
    juce::AudioProcessorValueTreeState& parameters;
    DisplayFeed& feed;
    EditorServices services;

    // This editor's colours, loaded from its instance's theme; everything in the editor draws in them through
    // the look-and-feel, which goes before every control that draws through it.
    ThemePalette palette;
    KestLookAndFeel lookAndFeel { palette };
    SkinLayout skin;

    // Top bar.
    juce::TextButton previousPresetButton { "<" }, presetNameButton { "Default" }, nextPresetButton { ">" };
    juce::TextButton saveButton { "SAVE" }, saveAsButton { "SAVE AS" };
    KestPresetFolderButton presetFolderButton;
    PresetNotice presetNotice;
    juce::Slider tempoSlider;
    juce::Label tempoLabel;
    std::unique_ptr<SliderAttachment> tempoAttachment;
    juce::TextButton updateButton;
    juce::String latestVersion;
    juce::TextButton compactButton { "COMPACT" }, synthTabButton { "SYNTH" }, modArpTabButton { "MOD + ARP" };
    juce::ComboBox themeBox;

    // The preset name the bar shows; the preset bar keeps it current after loads and saves.
    juce::String displayedPresetName { "Default" };
    // Switching asks about unsaved changes first; the overlay is made after the switcher it calls and goes
    // before it.
    PresetSwitcher presetSwitcher;
    PresetLibraryOverlay presetLibrary;
    // The unsaved-changes mark last shown, and the poll that keeps it (and the name) current.
    bool presetModified = false;
    // What the preset bar opens itself: the Save Preset dialog and its messages, and the file browser. Both go
    // first when the editor closes, so nothing they answer later reaches a closed editor.
    std::unique_ptr<Dialogs> presetBarDialogs;
    std::unique_ptr<FolderOpener> folderOpener;

    bool compactView = false;
    int compactTab = 0;
    // The flash that follows a change of view; the timer fades it and paintOverChildren draws it.
    static constexpr float flashStartAlpha = 0.52f;
    float flashAlpha = 0.0f, flashProgress = 1.0f;
    // The beneath layer as last drawn (see paint); cleared by whatever moves what it shows.
    juce::Image backdrop;
    float backdropScale = 0.0f;
    bool backdropValid = false;
    std::uint32_t backdropGeneration = 1;
    // The widgets whose still pictures begin with the beneath layer under them: the beneath layer is not
    // copied where they lie, since they cover it.
    std::vector<juce::Component*> coveringWidgets;
    std::array<juce::uint32, 8> backdropDrawnFor {};
    ContentTransform content;

    SectionWidgets sectionWidgets;
    KestOutputMonitor outputMonitor;

    KestEffectsPanel effectsPanel { parameters, feed };
    KestEnvelopePanel envelopePanel { parameters, feed };
    KestTrackerPanel trackerPanel { parameters, feed };
    KestModMatrixPanel matrixPanel { parameters };
    KestLfoPanel lfoPanel { parameters, feed };
    CrossFmGrid crossFmGrid { parameters, feed };

    SynthesisControls synthesisControls { parameters };
    ComputerKeyboard computerKeyboard;

    // The panels, the output monitor and the waveform previews, stepped by the timer; made after them all.
    EditorTick editorTick { *this };
    // Whether anything was drawn since the last tick (paintOverChildren runs for every part drawn): the tick
    // slows once nothing has been for a while.
    bool drewSinceTick = false;
    EditorTick::InputListener inputWake { [this] { wakeTick(); } };
    void wakeTick();

    // Timer state: the fit to the screen once the window has been up for a moment, the preset revision poll,
    // and the amp stage the amplifier knobs show, minus one.
    static constexpr int noAmpStageShown = -2, ampStageToShowAgain = -3;
    bool pendingInitialFit = true;
    int tickCount = 0;
    RevisionPoll presetRevisionPoll;
    int highlightedAmpStage = noAmpStageShown;

    // Neither the VST3 nor the standalone wrapper makes a tooltip window, and without one no tooltip shows.
    HoverTooltips tooltips { *this };

    // The computer keyboard plays from the moment the editor is on screen, with no click into it first.
    KeyboardFocusOnShow keyboardFocusOnShow { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestV2AudioProcessorEditor)
};
} // namespace kest
