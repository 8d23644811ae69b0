#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace kest
{
struct ThemePalette;

// The still part of a component's picture (its frame, a graph's screen, what changes only with parameters), kept
// as an image at the device's pixel size and copied behind whatever moves on top. A repaint of a narrow moving
// strip then costs a copy of that strip, not the glows and gradients under it. The image is drawn again when the
// device scale, the component's size or the caller's key changes.
class CachedPicture
{
public:
    // The device scale and the theme's colours: the key every still picture depends on. Callers append what else
    // theirs is drawn from.
    static std::vector<std::uint32_t> themeKey (const juce::Graphics& g, const ThemePalette& palette);
    // Appends `values` to `key` bit for bit.
    static void addToKey (std::vector<std::uint32_t>& key, const std::vector<float>& values);

    // Draws the still picture of `component` into `g`, first running `drawStill` into the image when `key` differs
    // from the one it was drawn with (or the image is missing or of another size).
    void draw (juce::Graphics& g, const juce::Component& component, std::vector<std::uint32_t> key,
               const std::function<void (juce::Graphics&)>& drawStill);
    // Draws the picture again at the next `draw`, whatever its key (the layout moved).
    void forget() noexcept { drawnWith.clear(); }

    // Has the picture begin with what lies beneath the component (`paintBeneath`, in the component's
    // coordinates), so that it covers the component's whole bounds without alpha: whatever the component sits on
    // need not paint there, and a repaint copies one picture instead of blending one over another. `generation`
    // names what lies beneath: the picture is drawn again when it changes.
    void setBeneath (std::function<void (juce::Graphics&)> paintBeneath, std::function<std::uint32_t()> generation);
    bool coversItsBounds() const noexcept { return beneath != nullptr && beneathGeneration != nullptr; }
    // For a paint that draws the still part itself rather than through the picture.
    void drawBeneath (juce::Graphics& g) const;

    // Draws `image` scaled by `scaleX` and `scaleY` as drawImageTransformed would, but only its part under the
    // clip. The framework's renderer otherwise builds an outline of the whole image and cuts the clip out of it,
    // line by line: for a strip of a few pixels repainted over a picture the editor's size, that cost more than
    // everything else the repaint did.
    static void drawUnderClip (juce::Graphics& g, const juce::Image& image, float scaleX, float scaleY);

private:
    juce::Image image;
    std::vector<std::uint32_t> drawnWith;
    std::function<void (juce::Graphics&)> beneath;
    std::function<std::uint32_t()> beneathGeneration;
};
} // namespace kest
