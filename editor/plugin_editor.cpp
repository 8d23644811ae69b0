#include "plugin_editor.h"

#include "editor/theme_palette.h"
#include "platform/window_system_keys.h"
#include "processor/display_feed.h"
#include "processor/plugin_processor.h"

namespace kest
{
namespace
{
SkinLayout skinFor (const juce::String& skinFilePath)
{
    if (skinFilePath.isEmpty())
        return SkinLayout();
    return SkinLayout (juce::File::getCurrentWorkingDirectory().getChildFile (skinFilePath));
}

constexpr int minimumOpeningWidth = 760, minimumOpeningHeight = 600;
constexpr int maximumWidth = 3000, maximumHeight = 2400;
} // namespace

KestV2AudioProcessorEditor::KestV2AudioProcessorEditor (KestV2AudioProcessor& owner, const juce::String& skinFilePath,
                                                        EditorServices editorServices)
    : juce::AudioProcessorEditor (owner),
      kestProcessor (owner),
      parameters (owner.parameters),
      feed (owner.displayFeed()),
      services (std::move (editorServices)),
      skin (skinFor (skinFilePath)),
      presetSwitcher (owner.presetManager, *this, services.makeDialogs()),
      presetLibrary (*this, owner.presetManager, presetSwitcher, services.makeDialogs),
      presetBarDialogs (services.makeDialogs()),
      folderOpener (services.makeFolderOpener()),
      outputMonitor (feed.outputMonitor()),
      computerKeyboard (owner.keyboardState)
{
    setWantsKeyboardFocus (true);

    compactView = skin.getCompactMode();
    compactTab = skin.getCompactTab();
    skin.setCompactView (compactView, compactTab);

    feed.setEditorAttached (true);

    // Defaults for widgets that carry no colours of their own; applyTheme below sets the stored theme anyway.
    applyThemeToLookAndFeel (lookAndFeel, palette);
    lookAndFeel.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    lookAndFeel.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setLookAndFeel (&lookAndFeel);
    // Its background covers it whole, so nothing behind it (a host's window) is painted when a part of it is.
    setOpaque (true);

    repairSkin();
    setInitialSize();
    addTopBar();
    addPresetBar();
    addSectionWidget ({ &outputMonitor, "scope", &ThemePalette::synthesis, true, {}, {} });

    addSectionWidget ({ &trackerPanel, "tracker", &ThemePalette::tracker, true, {}, [this] { trackerPanel.setSkinLayout (&skin); } });
    addSectionWidget ({ &matrixPanel, "matrix", &ThemePalette::synthesis, true, {}, [this] { matrixPanel.setSkinLayout (&skin); } });
    addSectionWidget ({ &lfoPanel, "lfo", &ThemePalette::modulation, true, {}, [this] { lfoPanel.setSkinLayout (&skin); } });
    addSectionWidget ({ &crossFmGrid, "pm", nullptr, false, [this] { return getPmMatrixBounds(); }, {} });

    effectsPanel.setSkinLayout (&skin);
    addSectionWidget ({ &effectsPanel, "effects", &ThemePalette::effects, true, {}, [this] { effectsPanel.resized(); } });
    envelopePanel.setSkinLayout (&skin);
    addSectionWidget ({ &envelopePanel, "envelope", &ThemePalette::modulation, true, {}, [this] { envelopePanel.resized(); } });
    // The amplifier and voice controls sit on the effects row, beside the effect slots: made after the panels,
    // they lie in front of them.
    synthesisControls.build (*this);

    // Any stored value opens a valid theme; opening never writes the choice back.
    const int theme = storedThemeIndex (parameters.state);
    themeBox.setSelectedId (theme + 1, juce::dontSendNotification);
    applyTheme (theme, false);

    compactButton.setButtonText (compactView ? "FULL UI" : "COMPACT");
    synthTabButton.setToggleState (compactTab == 0, juce::dontSendNotification);
    modArpTabButton.setToggleState (compactTab == 1, juce::dontSendNotification);

    displayedPresetName = feed.presetName();
    presetSwitcher.displayedPresetName = displayedPresetName;
    presetSwitcher.updatePresetDisplay = [this] { updatePresetDisplay(); };
    updatePresetDisplay();
    startUpdateCheck();

    editorTick.add (outputMonitor);
    editorTick.add (trackerPanel);
    editorTick.add (matrixPanel);
    editorTick.add (lfoPanel);
    editorTick.add (crossFmGrid);
    editorTick.add (effectsPanel);
    editorTick.add (envelopePanel);
    for (auto& preview : synthesisControls.waveformPreviews)
        if (preview != nullptr)
            editorTick.add (*preview);

    // The widgets that repaint most, 30 times a second while sound plays or an LFO runs.
    const std::pair<juce::Component*, CachedPicture*> covering[] { { &lfoPanel, &lfoPanel.getStillPicture() },
                                                                   { &envelopePanel, &envelopePanel.getStillPicture() },
                                                                   { &outputMonitor, &outputMonitor.getStillPicture() } };
    for (const auto& [widget, picture] : covering)
    {
        picture->setBeneath ([this, widget = widget] (juce::Graphics& g) { paintBackdropUnder (g, *widget); },
                             [this] { return backdropGeneration; });
        coveringWidgets.push_back (widget);
    }

    resized();
    relayoutPanels();
    addMouseListener (&inputWake, true);
    startTimer (EditorTick::periodMs);
}

KestV2AudioProcessorEditor::~KestV2AudioProcessorEditor()
{
    stopTimer();
    removeMouseListener (&inputWake);
    // The editor itself never listens to presses outside it: the library overlay does, and stops when it goes.
    feed.setEditorAttached (false);
    presetBarDialogs.reset();
    folderOpener.reset();
    tempoAttachment.reset();
    setLookAndFeel (nullptr);
}

// The skin store keeps whatever the file holds; the editor needs a matrix tall enough for its routes, and a
// tracker and a scope below it, so skins from older versions get them here (and the file is rewritten).
void KestV2AudioProcessorEditor::repairSkin()
{
    constexpr int minimumMatrixHeight = 184, minimumRoutesHeight = 146;

    auto matrix = skin.getSectionBounds ("matrix", defaultSectionBounds ("matrix"));
    if (matrix.getHeight() < minimumMatrixHeight)
    {
        matrix.setHeight (minimumMatrixHeight);
        skin.setSectionBounds ("matrix", matrix);
    }
    if (! skin.hasSection ("tracker"))
        skin.setSectionBounds ("tracker", { matrix.getX(), matrix.getBottom() + 10, matrix.getWidth(), 370 });
    const auto tracker = skin.getSectionBounds ("tracker", defaultSectionBounds ("tracker"));

    if (! skin.hasSection ("scope"))
        skin.setSectionBounds ("scope", { 850, tracker.getBottom() + 12, 306, 104 });
    const auto scope = skin.getSectionBounds ("scope", defaultSectionBounds ("scope"));

    auto canvas = skin.getCanvasBounds ({ 0, 0, defaultCanvasWidth, 1450 });
    canvas.setHeight (juce::jmax (canvas.getHeight(), scope.getBottom() + 24));
    skin.setCanvasSize (canvas);

    auto routes = skin.getControlBounds ("matrix.routes", { 8, 8, matrix.getWidth() - 16, matrix.getHeight() - 16 });
    if (routes.getHeight() < minimumRoutesHeight)
    {
        routes.setHeight (minimumRoutesHeight);
        skin.setControlBounds ("matrix.routes", routes);
    }
}

void KestV2AudioProcessorEditor::setInitialSize()
{
    // Both views fall back to the full view's canvas here; a skin always stores its canvas after the repairs.
    const juce::Rectangle<int> fallback { 0, 0, defaultCanvasWidth, defaultFullCanvasHeight };
    const auto canvas = compactView ? skin.getCompactCanvasBounds (fallback) : skin.getCanvasBounds (fallback);

    auto size = canvas.withPosition (0, 0);
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        size = fitToDisplayArea (size, display->userArea);
    setSize (size.getWidth(), size.getHeight());

    setResizable (true, true);
    setResizeLimits (juce::jmin (size.getWidth(), minimumOpeningWidth), juce::jmin (size.getHeight(), minimumOpeningHeight),
                     maximumWidth, maximumHeight);
    getConstrainer()->setFixedAspectRatio (juce::jmax (0.0, (double) canvas.getWidth() / (double) canvas.getHeight()));
}

void KestV2AudioProcessorEditor::addTopBar()
{
    // Shown only while it has a notice to give (see pollUpdateButton).
    addChildComponent (updateButton);

    compactButton.setTooltip ("Switch between the full interface and the compact two-tab view");
    compactButton.onClick = [this] { setCompactMode (! compactView); };
    addAndMakeVisible (compactButton);

    // Only the editor sets the tab toggles: a click asks for the tab and the tab switch lights its button.
    for (auto* tabButton : { &synthTabButton, &modArpTabButton })
    {
        tabButton->setClickingTogglesState (false);
        tabButton->setColour (juce::TextButton::buttonOnColourId, palette.synthesis);
        addAndMakeVisible (*tabButton);
    }
    synthTabButton.onClick = [this] { setCompactTab (0); };
    modArpTabButton.onClick = [this] { setCompactTab (1); };

    for (int index = 0; index < themeCount; ++index)
        themeBox.addItem (themeName (index), index + 1);
    themeBox.setComponentID (noArrowComponentId);
    themeBox.setTooltip ("Choose Kest's colour scheme");
    themeBox.onChange = [this] { themeBoxChanged(); };
    addAndMakeVisible (themeBox);
}

void KestV2AudioProcessorEditor::addSectionWidget (SectionWidget widget)
{
    jassert (widget.component != nullptr);
    addAndMakeVisible (*widget.component);
    sectionWidgets.add (std::move (widget));
}

// ---- Themes ----

void KestV2AudioProcessorEditor::applyTheme (int index, bool store)
{
    index = juce::jlimit (0, themeCount - 1, index);
    loadThemePalette (palette, skin, index);
    backdropValid = false;

    applyThemeToLookAndFeel (lookAndFeel, palette);
    applyThemeColours (*this, palette.synthesis);
    sectionWidgets.recolour (palette);
    synthesisControls.recolour (palette);
    // The amplifier knobs have just taken the theme's colours; once a stage was shown, the next tick shows it
    // again in the new theme.
    if (highlightedAmpStage != noAmpStageShown)
        highlightedAmpStage = ampStageToShowAgain;

    if (store)
        storeThemeIndex (parameters.state, index);
    repaint();
}

void KestV2AudioProcessorEditor::themeBoxChanged()
{
    if (const int id = themeBox.getSelectedId(); id > 0)
        applyTheme (id - 1, true);
}

// The processor's editor is made here, so the processor includes nothing of the editor.
juce::AudioProcessorEditor* KestV2AudioProcessor::createEditor()
{
    return new KestV2AudioProcessorEditor (*this);
}

// ---- Computer keyboard ----

// In a host's window the host's shortcuts come first: a key with Ctrl or Alt, and any key the editor has no use
// for (Space among them), goes on to the host, and Escape gives the host the keys back.
bool KestV2AudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    wakeTick();
    const auto modifiers = key.getModifiers();
    const bool shortcut = modifiers.isCtrlDown() || modifiers.isAltDown() || modifiers.isCommandDown();
    if (! shortcut && computerKeyboard.keyPressed (key))
        return true;
    if (! sitsInHostWindow (*this))
        return false;
    if (key == juce::KeyPress::escapeKey)
        giveKeysBackToHost (*this);
    else
        passKeyToHost (*this, key);
    return true;
}

void KestV2AudioProcessorEditor::mouseDoubleClick (const juce::MouseEvent&)
{
    if (sitsInHostWindow (*this))
        takeKeysFromHost (*this);
}

bool KestV2AudioProcessorEditor::keyStateChanged (bool)
{
    wakeTick();
    return computerKeyboard.keyStateChanged();
}

// Wherever the focus goes (another window, or a text field of the editor that takes the keys for itself) a
// held key's release may never reach the editor, so its note ends when the editor gives the focus away.
void KestV2AudioProcessorEditor::focusLost (FocusChangeType)
{
    computerKeyboard.releaseAll();
    // The window lost the system's focus (the user went back to the host): keys pass it by again.
    if (getCurrentlyFocusedComponent() == nullptr)
        leaveKeysToHost (*this);
    keyboardFocusOnShow.focusLeftComponent();
}

void KestV2AudioProcessorEditor::focusOfChildComponentChanged (FocusChangeType)
{
    if (! hasKeyboardFocus (false))
        computerKeyboard.releaseAll();
}

void KestV2AudioProcessorEditor::togglePresetLibrary()
{
    presetLibrary.toggle();
    presetLibrary.place (presetNameButton.getBounds());
    // The panel is made on first use: it joins the canvas like every other child.
    updateContentTransform();
}
} // namespace kest
