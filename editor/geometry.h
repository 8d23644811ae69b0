#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

// Where everything sits on the editor's canvas, as pure functions of the canvas, the view and the skin's
// rectangles. Sections and the top bar are in canvas units; a control's rectangle is relative to the module
// (or area) it lies in, whose width `a` sizes the rows that stretch.
namespace kest
{
// The canvas of each view when the skin holds none (or one with no area).
inline constexpr int defaultCanvasWidth = 1180, defaultFullCanvasHeight = 960, defaultCompactCanvasHeight = 900;
juce::Rectangle<int> defaultCanvasBounds (bool compact);

juce::Rectangle<int> defaultSectionBounds (const juce::String& name);
juce::Rectangle<int> defaultCompactSectionBounds (const juce::String& name, int tab);

// The skin's rectangle for a control id, or the fallback when the skin has none (the skin store's lookup).
using ControlLookup = std::function<juce::Rectangle<int> (const juce::String& id, juce::Rectangle<int> fallback)>;

// A lookup for a skin that holds no control rectangles.
juce::Rectangle<int> noSkinControl (const juce::String& id, juce::Rectangle<int> fallback);

// The built-in rectangle of a control in an area `a` units wide. The spectral slider sits under the waveform
// preview wherever the skin puts that, so its default consults `skin` for the preview.
juce::Rectangle<int> defaultControlBounds (const juce::String& id, int a, const ControlLookup& skin = noSkinControl);

// A control's rectangle, relative to its area: the skin's, else the built-in one.
juce::Rectangle<int> controlBounds (const juce::String& id, int a, const ControlLookup& skin);

// ---- Canvas to editor pixels ----

struct ContentTransform
{
    float scale = 1.0f, offsetX = 0.0f, offsetY = 0.0f;
    juce::AffineTransform affine() const { return { scale, 0.0f, offsetX, 0.0f, scale, offsetY }; }
};

// The canvas shown whole, as large as the editor allows, centred. The scale never drops below 0.01, so a
// zero-sized editor still has a transform that can be inverted.
ContentTransform contentTransformFor (juce::Rectangle<int> canvas, int editorWidth, int editorHeight);
inline constexpr float minimumContentScale = 0.01f;

juce::Rectangle<int> scaleCanvasRect (juce::Rectangle<int> canvasRect, const ContentTransform& transform);

// ---- Modules inside sections (canvas units) ----

juce::Rectangle<int> oscillatorModuleBounds (int index, juce::Rectangle<int> oscillators, juce::Rectangle<int> pm, const ControlLookup& skin);
juce::Rectangle<int> filterModuleBounds (int index, juce::Rectangle<int> filters, const ControlLookup& skin);
juce::Rectangle<int> pmMatrixBounds (juce::Rectangle<int> pm, const ControlLookup& skin);

// The amplifier and voice controls' area inside the effects section; only its origin and width are used.
struct OutputArea
{
    juce::Point<int> origin;
    int width = 0;
};
OutputArea outputArea (juce::Rectangle<int> effects, const ControlLookup& skin);

// ---- Placing a control rectangle r (relative) at an area's origin ----

juce::Rectangle<int> placePlain (juce::Point<int> origin, juce::Rectangle<int> r);
// A square knob centred across r, 15 below its top: its caption goes above.
juce::Rectangle<int> placeKnob (juce::Point<int> origin, juce::Rectangle<int> r);
juce::Rectangle<int> placeSlopeKnob (juce::Point<int> origin, juce::Rectangle<int> r);
juce::Rectangle<int> placeSpectralSlider (juce::Point<int> origin, juce::Rectangle<int> r);
juce::Rectangle<int> placeBalanceSlider (juce::Point<int> origin, juce::Rectangle<int> r);

// Attack, decay, sustain, release and velocity knobs side by side across the "output.amp" rectangle.
std::array<juce::Rectangle<int>, 5> ampKnobBounds (const OutputArea& area, const ControlLookup& skin);

// Poly, mono and legato buttons along the "output.voice" rectangle.
std::array<juce::Rectangle<int>, 3> voiceButtonBounds (const OutputArea& area, const ControlLookup& skin);

// ---- Top bar ----

enum class TopBarItem
{
    previousPreset,
    presetName,
    nextPreset,
    save,
    saveAs,
    presetFolder,
    tempoSlider,
    tempoLabel,
    themeBox,
    updateButton,
    compactButton,
    synthTab,
    modArpTab,
    presetNotice,
};

// Items on the right keep their distance from the canvas's right edge.
juce::Rectangle<int> topBarBounds (TopBarItem item, int canvasWidth, bool compact);
// The preset library overlay opens under the preset name, 600 x 380 canvas units.
juce::Rectangle<int> presetLibraryBounds (int canvasWidth, bool compact);

// ---- Visibility ----

bool isSectionVisible (const juce::String& name, bool compact, int tab);
bool isSynthesisTabShown (bool compact, int tab);
bool isModulationTabShown (bool compact, int tab);
// The "24" switch of a filter shows only on the synthesis tab and for modes that can be cascaded.
bool isSlopeSwitchVisible (float rawFilterMode, bool compact, int tab);

// ---- Window size ----

// Shrinks a window size (keeping its aspect ratio, never growing it) so it leaves 48 units of the display area
// free in the limiting direction; a degenerate size or area leaves it unchanged.
juce::Rectangle<int> fitToDisplayArea (juce::Rectangle<int> rect, juce::Rectangle<int> area);
} // namespace kest
