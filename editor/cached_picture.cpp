/*
 * Keeps a component's still picture in an image at the device's physical pixel size and draws it
 * again only when its key changes. A caller builds the key with themeKey and addToKey; draw
 * appends the beneath generation when the picture covers its bounds and compares the result with
 * drawnWith. A new size or format, setBeneath and forget all clear drawnWith, so the next draw
 * always redraws. drawUnderClip then copies only the clipped part back at 1/scale.
 */
#include "editor/cached_picture.h"

#include "editor/theme_palette.h"

#include <cstring>

namespace kest
{
std::vector<std::uint32_t> CachedPicture::themeKey (const juce::Graphics& g, const ThemePalette& palette)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // The scale is keyed in thousandths: 1.25 gives 1250, so scales closer than about 0.0005 share
    // a key.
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
        // The float's bits are copied unconverted, so -0.0f and 0.0f give different keys and count
        // as a change.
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
    // A picture painted over what lies beneath sets every pixel, so it needs no alpha channel.
    const auto format = coversItsBounds() ? juce::Image::RGB : juce::Image::ARGB;
    if (! image.isValid() || image.getWidth() != width || image.getHeight() != height || image.getFormat() != format)
    {
        image = juce::Image (format, width, height, true, juce::SoftwareImageType());
        // A fresh image holds nothing yet, so the key comparison below must fail whatever the
        // caller passes.
        drawnWith.clear();
    }
    // Appended after the caller's values, so a change beneath alone forces a redraw.
    if (coversItsBounds())
        key.push_back (beneathGeneration());
    if (key != drawnWith)
    {
        // Cleared first: an ARGB picture would otherwise keep the previous drawing under the new
        // one.
        image.clear (image.getBounds());
        juce::Graphics imageGraphics (image);
        // Drawing in component coordinates lands on physical pixels: a 300-wide component at scale
        // 2 fills the 600-pixel image.
        imageGraphics.addTransform (juce::AffineTransform::scale (scale));
        drawBeneath (imageGraphics);
        drawStill (imageGraphics);
        drawnWith = std::move (key);
    }
    // 1/scale maps the physical-pixel image back onto the component's coordinates.
    drawUnderClip (g, image, 1.0f / scale, 1.0f / scale);
}

void CachedPicture::setBeneath (std::function<void (juce::Graphics&)> paintBeneath, std::function<std::uint32_t()> generation)
{
    beneath = std::move (paintBeneath);
    beneathGeneration = std::move (generation);
    forget();
}

void CachedPicture::drawBeneath (juce::Graphics& g) const
{
    if (beneath != nullptr)
    {
        juce::Graphics::ScopedSaveState state (g);
        beneath (g);
    }
}

void CachedPicture::drawUnderClip (juce::Graphics& g, const juce::Image& image, float scaleX, float scaleY)
{
    // A zero or negative scale would divide by zero or flip the part below.
    if (! image.isValid() || scaleX <= 0.0f || scaleY <= 0.0f)
        return;
    const auto clip = g.getClipBounds().toFloat();
    // Two pixels more on each side: a scaled copy reads its neighbours, which the part must still have.
    const auto part = juce::Rectangle<float> (clip.getX() / scaleX, clip.getY() / scaleY, clip.getWidth() / scaleX, clip.getHeight() / scaleY)
                          .getSmallestIntegerContainer()
                          .expanded (2)
                          .getIntersection (image.getBounds());
    if (part.isEmpty())
        return;
    // The image is at the device's pixel size, so the copy lands pixel on pixel: drawn without resampling, it is
    // a plain copy, where resampling a picture moved by a fraction of a pixel costs several times as much and
    // only blurs it.
    juce::Graphics::ScopedSaveState state (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    // The part is moved back to its place in the image before scaling, so its pixel p lands at p
    // times the scale.
    g.drawImageTransformed (image.getClippedImage (part),
                            juce::AffineTransform::translation ((float) part.getX(), (float) part.getY()).scaled (scaleX, scaleY));
}
} // namespace kest
