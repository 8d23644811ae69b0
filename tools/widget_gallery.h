/*
 * Builds a fixed-size component that sets out every kind of editor widget at hand-picked pixel
 * positions and states, and paints the shared panels and captions around them. The constructor
 * installs the gallery's own look-and-feel before any widget is added, so each child draws through
 * it. showTheme loads a palette and recolours the look-and-feel and the widgets from it. paint
 * then reads that same palette, so a theme has to be loaded before the gallery is painted in it.
 */
#pragma once

#include "editor/drawing_routines.h"
#include "editor/widgets/filter_mode_selector.h"
#include "editor/look_and_feel.h"
#include "editor/theme_palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

// Every widget style and shared background of the editor side by side in one theme: what reviewers look at
// in the screenshots and what the gallery probes of the editor tests read pixels from.
namespace kest
{
class WidgetGallery : public juce::Component
{
    KestLookAndFeel lookAndFeel; // first: outlives every widget that draws through it

public:
    // The constructor passes these straight to setSize, so the painted areas and widget bounds
    // below are all laid out inside 760 by 430 pixels.
    static constexpr int width = 760, height = 430;

    // Areas the gallery paints itself, in its own coordinates; each has room around it for glows and shadows.
    static juce::Rectangle<float> screenPanelArea() { return { 24.0f, 262.0f, 200.0f, 120.0f }; }
    static juce::Rectangle<float> headerStripArea() { return { 256.0f, 262.0f, 220.0f, 24.0f }; }
    static juce::Rectangle<float> modulePanelArea() { return { 508.0f, 262.0f, 228.0f, 120.0f }; }
    // Only 2 px tall, so drawScreenPanel is drawn at its thinnest here (the "2-PX SCREEN"
    // caption).
    static juce::Rectangle<float> smallScreenArea() { return { 256.0f, 330.0f, 220.0f, 2.0f }; }

    juce::Slider knobAtZero, knobAtMiddle, knobDisabled, tinyKnob;
    juce::Slider bipolarAtZero, bipolarAtHalf, unipolarSlider, verticalSlider;
    juce::TextButton lampLit { lampButtonText }, lampUnlit { lampButtonText };
    juce::TextButton buttonOn { "SERIES" }, buttonOff { "SAVE" };
    juce::ComboBox noArrowBox, comboBox;
    juce::Label tempoReadout;
    KestFilterModeSelector filterModeSelector;

    WidgetGallery()
    {
        setLookAndFeel (&lookAndFeel);
        setSize (width, height);

        for (auto* knob : { &knobAtZero, &knobAtMiddle, &knobDisabled, &tinyKnob })
            addKnob (*knob);
        // Each knob ranges 0 to 1 after addKnob, so 0.5 and 0.7 are fractions of the full sweep.
        // knobAtZero keeps the slider's starting value.
        knobAtMiddle.setValue (0.5, juce::dontSendNotification);
        knobDisabled.setValue (0.7, juce::dontSendNotification);
        knobDisabled.setEnabled (false);
        knobAtZero.setBounds (24, 40, 56, 56);
        knobAtMiddle.setBounds (96, 40, 56, 56);
        knobDisabled.setBounds (168, 40, 56, 56);
        // With y 63 and size 10, its centre is at y 68, level with the centres of the 56-px knobs
        // above (40 + 28).
        tinyKnob.setBounds (240, 63, 10, 10);
        tinyKnob.setValue (0.6, juce::dontSendNotification);

        // Only the unipolar slider starts at 0. The bipolar pair spans -1 to 1, so 0 sits
        // mid-track and 0.5 lies three quarters of the way along.
        for (auto* slider : { &bipolarAtZero, &bipolarAtHalf, &unipolarSlider })
            addHorizontalSlider (*slider, slider == &unipolarSlider ? 0.0 : -1.0);
        bipolarAtHalf.setValue (0.5, juce::dontSendNotification);
        unipolarSlider.setValue (0.3, juce::dontSendNotification);
        bipolarAtZero.setBounds (288, 40, 150, 20);
        bipolarAtHalf.setBounds (288, 72, 150, 20);
        unipolarSlider.setBounds (460, 40, 150, 20);

        verticalSlider.setSliderStyle (juce::Slider::LinearVertical);
        verticalSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        verticalSlider.setRange (0.0, 1.0);
        verticalSlider.setValue (0.65, juce::dontSendNotification);
        verticalSlider.setBounds (650, 30, 40, 110);
        addAndMakeVisible (verticalSlider);

        // Only lampLit starts toggled on; lampUnlit keeps its off state. Both still toggle when
        // clicked.
        lampLit.setClickingTogglesState (true);
        lampLit.setToggleState (true, juce::dontSendNotification);
        lampUnlit.setClickingTogglesState (true);
        lampLit.setBounds (24, 160, 26, 18);
        lampUnlit.setBounds (64, 160, 26, 18);
        buttonOn.setClickingTogglesState (true);
        buttonOn.setToggleState (true, juce::dontSendNotification);
        buttonOn.setBounds (104, 158, 76, 22);
        buttonOff.setBounds (190, 158, 56, 22);
        for (auto* button : { &lampLit, &lampUnlit, &buttonOn, &buttonOff })
            addAndMakeVisible (*button);

        // Item IDs start at 1, so ID 3 selects "Slate Contrast" here and ID 2 selects "Saw" in
        // comboBox below.
        noArrowBox.setComponentID (noArrowComponentId);
        noArrowBox.addItemList ({ "Dark Neon", "Studio Light", "Slate Contrast" }, 1);
        noArrowBox.setSelectedId (3, juce::dontSendNotification);
        comboBox.addItemList ({ "Sine", "Saw", "Square" }, 1);
        comboBox.setSelectedId (2, juce::dontSendNotification);
        // Added before they are placed, so their text is positioned by this look-and-feel.
        addAndMakeVisible (noArrowBox);
        addAndMakeVisible (comboBox);
        noArrowBox.setBounds (272, 158, 118, 22);
        comboBox.setBounds (404, 158, 96, 22);

        tempoReadout.setComponentID (tempoReadoutComponentId);
        tempoReadout.setText ("120 BPM", juce::dontSendNotification);
        tempoReadout.setBounds (520, 154, 102, 26);
        addAndMakeVisible (tempoReadout);

        // Row indices are shifted by one because a ComboBox item ID of 0 means no selection.
        for (size_t row = 0; row < filterModeMenuRows.size(); ++row)
            filterModeSelector.addItem (filterModeMenuRows[row].caption, (int) row + 1);
        // The selector is given the same component ID as noArrowBox.
        filterModeSelector.setComponentID (noArrowComponentId);
        filterModeSelector.setSelectedId (6, juce::dontSendNotification);
        addAndMakeVisible (filterModeSelector);
        filterModeSelector.setBounds (640, 158, 96, 22);
    }

    // Detaches the look-and-feel while the member it points to is still alive.
    ~WidgetGallery() override { setLookAndFeel (nullptr); }

    // The name the selector shows. The box makes its label afresh on a change of look-and-feel, so it is looked
    // up each time.
    juce::Label& filterModeLabel()
    {
        // Returns the first Label among the selector's children.
        for (auto* child : filterModeSelector.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return *label;
        // If there is no label, debug builds stop here. Release builds get a static label, so
        // colouring it in showTheme changes nothing visible.
        jassertfalse;
        static juce::Label none;
        return none;
    }

    // Loads the theme and colours the widgets as the editor does when it opens in that theme.
    void showTheme (int index)
    {
        // The palette is loaded first because every later step, and paint, reads
        // ThemePalette::unowned().
        loadThemePalette (index);
        applyThemeToLookAndFeel (lookAndFeel, ThemePalette::unowned());
        applyThemeColours (*this, ThemePalette::unowned().synthesis);
        // buttonOn is recoloured with the shaping colour after the whole gallery has taken the
        // synthesis colours, so this later call decides its colours.
        applyThemeColours (buttonOn, ThemePalette::unowned().shaping);
        // This runs after the look-and-feel has been recoloured, on the label found at that
        // moment.
        filterModeLabel().setColour (juce::Label::textColourId, ThemePalette::unowned().text);
        repaint();
    }

    void paint (juce::Graphics& g) override
    {
        const auto& palette = ThemePalette::unowned();
        // Fills the whole background first so the captions and panels paint over a clean theme
        // background.
        g.fillAll (palette.background);

        g.setColour (palette.mutedText);
        g.setFont (juce::Font (11.0f, juce::Font::bold));
        const auto caption = [&] (const juce::String& text, int x, int y, int w)
        { g.drawText (text, x, y, w, 14, juce::Justification::centredLeft, true); };
        caption ("KNOBS: 0, MIDDLE, DISABLED, 10 PX", 24, 16, 240);
        caption ("BIPOLAR 0 / 0.5, UNIPOLAR 0.3", 288, 16, 320);
        caption ("VERTICAL", 640, 12, 80);
        caption ("LAMPS, BUTTONS, BOXES, TEMPO, FILTER MODE", 24, 132, 500);
        caption ("SCREEN PANEL", 24, 240, 200);
        caption ("HEADER STRIP, 2-PX SCREEN", 256, 240, 220);
        caption ("MODULE PANEL", 508, 240, 200);

        drawScreenPanel (g, palette, screenPanelArea(), palette.synthesis);
        // The trace spans the screen panel minus a 10-px margin, 180 by 100 px. It is drawn as 60
        // segments covering 1.5 sine cycles with an amplitude of 0.4 of the height, 40 px about
        // the centre line.
        juce::Path trace;
        const auto screen = screenPanelArea().reduced (10.0f);
        trace.startNewSubPath (screen.getX(), screen.getCentreY());
        for (int i = 1; i <= 60; ++i)
        {
            const float t = (float) i / 60.0f;
            trace.lineTo (screen.getX() + t * screen.getWidth(),
                          screen.getCentreY() - 0.4f * screen.getHeight() * std::sin (t * juce::MathConstants<float>::twoPi * 1.5f));
        }
        strokeGlowPath (g, trace, palette.synthesis, 1.2f);

        drawHeaderStrip (g, palette, headerStripArea(), palette.modulation);
        g.setColour (palette.text);
        // The header text is inset 8 px horizontally from the strip's edges.
        g.drawText ("ENVELOPE", headerStripArea().reduced (8.0f, 0.0f), juce::Justification::centredLeft, true);
        drawScreenPanel (g, palette, smallScreenArea(), palette.effects);
        drawModulePanel (g, palette, modulePanelArea(), palette.effects);
    }

private:
    // Each knob gets a 0 to 1 range with no text box, and is added as a visible child.
    void addKnob (juce::Slider& knob)
    {
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        knob.setRange (0.0, 1.0);
        addAndMakeVisible (knob);
    }

    void addHorizontalSlider (juce::Slider& slider, double minimum)
    {
        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        slider.setRange (minimum, 1.0);
        // Starts every horizontal slider at 0 before the constructor sets individual values. For a
        // -1 to 1 range that is the centre; for 0 to 1 it is the left end.
        slider.setValue (0.0, juce::dontSendNotification);
        addAndMakeVisible (slider);
    }
};
} // namespace kest
