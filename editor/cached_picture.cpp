#include "editor/cached_picture.h"

#include "editor/theme_palette.h"

#include <cstring>

namespace kest
{
std::vector<std::uint32_t> CachedPicture::themeKey (const juce::Graphics& g, const ThemePalette& palette)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    std::vector<std::uint32_t> key { (std::uint32_t) juce::roundToInt (scale * 1000.0f) };
    for (const auto& role : colourRoles)
        key.push_back ((palette.*role.colour).getARGB());
    key.push_back (palette.isLight ? 1u : 0u);
    return key;
}

void CachedPicture::addToKey (std::vector<std::uint32_t>& key, const std::vector<float>& values)
{
    for (const float value : values)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &value, sizeof bits);
        key.push_back (bits);
    }
}

void CachedPicture::draw (juce::Graphics& g, const juce::Component& component, std::vector<std::uint32_t> key,
                          const std::function<void (juce::Graphics&)>& drawStill)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int width = juce::roundToInt ((float) component.getWidth() * scale);
    const int height = juce::roundToInt ((float) component.getHeight() * scale);
    if (width <= 0 || height <= 0)
        return;
    if (! image.isValid() || image.getWidth() != width || image.getHeight() != height)
    {
        image = juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        drawnWith.clear();
    }
    if (key != drawnWith)
    {
        image.clear (image.getBounds());
        juce::Graphics imageGraphics (image);
        imageGraphics.addTransform (juce::AffineTransform::scale (scale));
        drawStill (imageGraphics);
        drawnWith = std::move (key);
    }
    g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / scale));
}
} // namespace kest
