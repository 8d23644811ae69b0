#pragma once

#include "editor/display_signature.h"
#include "editor/parameter_attachments.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace kest
{
class DisplayFeed;
class SkinLayout;

// The tracker section: 16 steps by 4 lanes of note cells, edited from the computer keyboard in the manner of a
// music tracker and with the mouse, under a header with the ARP and WRAP switches and the step rate. The playing
// row is lit, rows that played lately fade, and Note On cells that cannot sound with the keys held now are dimmed.
// The grid takes typed keys only after a click on the grid itself, and gives them back to the editor's note
// keyboard on Escape or on a click anywhere else; the header's switches never take them.
class KestTrackerPanel : public juce::Component
{
public:
    enum Field
    {
        noteField = 0,
        octaveField,
        velocityField,
        arpField,
    };

    KestTrackerPanel (juce::AudioProcessorValueTreeState& parameters, const DisplayFeed& feed);
    ~KestTrackerPanel() override;

    void setSkinLayout (const SkinLayout* layout);

    juce::Rectangle<int> getGridBounds() const;
    juce::Rectangle<int> getCellBounds (int step, int lane) const;
    // One of a cell's four field columns, across the cell's full height.
    static juce::Rectangle<int> fieldColumn (juce::Rectangle<int> cell, int field);

    static juce::String trackerCellParameterId (int step, int lane, const char* field);
    // Writes a parameter from a value in its own units; an id the tree lacks is ignored.
    void setParameterValue (const juce::String& id, float value);

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void resized() override;
    // Every editor tick (33 ms): the playing row and its fade, the cells as the host or a preset left
    // them, and which can sound with the keys held now.
    static constexpr int tickDivider = 1;
    void tick();

    int getSelectedStep() const noexcept { return selectedStep; }
    int getSelectedLane() const noexcept { return selectedLane; }
    int getSelectedField() const noexcept { return selectedField; }
    const juce::String& getTypedText() const noexcept { return typedText; }
    // Whether typed keys edit the grid now: after a click on it, until Escape, a click elsewhere or the focus
    // going away.
    bool gridTakesKeys() const noexcept { return gridHasKeys; }
    double getStepStartTime (int step) const noexcept { return juce::isPositiveAndBelow (step, 16) ? stepStartTimes[step] : 0.0; }

    juce::TextButton& getArpButton() noexcept { return arpButton; }
    juce::TextButton& getWrapButton() noexcept { return wrapButton; }
    juce::ComboBox& getRateBox() noexcept { return rateBox; }

private:
    void takeGridKeys();
    void giveGridKeysBack();
    bool navigationKey (const juce::KeyPress& key);
    bool characterKey (juce::juce_wchar character);
    juce::String cellId (const char* field) const;
    int readCellValue (const char* field) const;
    void writeArpMask();
    void paintCell (juce::Graphics& g, int step, int lane, juce::Rectangle<int> cell);
    float cellValue (int step, int lane, int field) const;
    std::array<float, 5> selectedCellValues() const;
    double rowFade (int step, double now) const;

    juce::AudioProcessorValueTreeState& parameters;
    const DisplayFeed& feed;
    // The raw values of every cell's five fields (state, index, octave, velocity, arp), looked up once: a paint
    // reads all 320 of them.
    std::atomic<float>* cellValues[16][4][5] {};

    juce::TextButton arpButton { "ARP" }, wrapButton { "WRAP" };
    juce::ComboBox rateBox;
    std::unique_ptr<ButtonAttachment> arpAttachment, wrapAttachment;
    std::unique_ptr<ComboBoxAttachment> rateAttachment;

    // Made once: a font is costly to make, and a paint sets one for every cell.
    const juce::Font textFont { 9.0f, juce::Font::bold }, captionFont { 8.0f, juce::Font::bold };

    const SkinLayout* skinLayout = nullptr;
    int selectedStep = 0, selectedLane = 0, selectedField = noteField;
    bool gridHasKeys = false;
    // Hears every press while the grid has the keys: one outside the grid gives them back, also where the
    // pressed control leaves the focus where it was (the header's switches, the ON buttons).
    struct PressesElsewhere : juce::MouseListener
    {
        explicit PressesElsewhere (KestTrackerPanel& p) : panel (p) {}
        void mouseDown (const juce::MouseEvent&) override;
        KestTrackerPanel& panel;
    } pressesElsewhere { *this };
    juce::String typedText;
    // The selected cell as the typing left it: once it reads otherwise (a preset load, the host) the typed
    // text no longer says what the cell holds and goes.
    std::array<float, 5> typedCellValues {};
    double stepStartTimes[16] {};
    int lastDisplayedStep = -1;
    DisplaySignature shown;
    // What the tick reads into, kept from tick to tick: a vector of this size made anew every tick made the
    // allocator gather up the painting's small freed blocks every time.
    std::vector<float> tickState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestTrackerPanel)
};
} // namespace kest
