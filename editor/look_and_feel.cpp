/*
 * Draws the editor's controls through two look-and-feel classes. KestLookAndFeel paints rotary and
 * horizontal sliders, buttons, combo boxes and labels, and passes other linear slider styles to
 * HalvmarkLookAndFeel's drawing, which also sets the base colours. A few controls are told apart
 * by their button text or component ID: a lamp button, a combo box without an arrow, and a tempo
 * readout. Text that is not plain ASCII gets a font found through the font configuration, and
 * those answers and the loaded faces are cached at namespace scope for all paints.
 */
#include "editor/look_and_feel.h"

#include "editor/drawing_routines.h"
#include "editor/widgets/filter_mode_selector.h"
#include "editor/theme_palette.h"
#include "platform/font_faces.h"

#include <cmath>
#include <cstring>
#include <map>

namespace kest
{
namespace
{
juce::Font boldFont (float height) { return juce::Font (height, juce::Font::bold); }

// The face as a typeface of its own. The framework reads only the first face of a collection file, so for a
// later one the collection's table of faces is reordered to put it first (each face's tables are addressed from
// the file's start, so nothing else moves).
juce::Typeface::Ptr loadFace (const FontFace& face)
{
    // 64 << 20 is 64 MiB: a larger file is refused before any of it is read.
    constexpr juce::int64 largestFontFile = 64 << 20;
    juce::MemoryBlock data;
    if (face.file.getSize() > largestFontFile || ! face.file.loadFileAsData (data))
        return nullptr;

    auto* bytes = static_cast<juce::uint8*> (data.getData());
    // Index 0 is the face the framework reads anyway, so only a later face needs the table
    // reordered.
    if (face.index > 0)
    {
        // A collection file starts with its four-byte tag, then a version at byte 4, the face
        // count at byte 8, and from byte 12 one four-byte offset per face. A plain font file fails
        // this test, leaving a face count of zero, so any index above 0 is refused for it.
        const bool collection = data.getSize() >= 12 && std::memcmp (bytes, "ttcf", 4) == 0;
        const auto faces = collection ? juce::ByteOrder::bigEndianInt (bytes + 8) : 0u;
        // Both the index and the whole offset table must lie within the data. For example, with 3
        // faces the file needs at least 12 + 12 = 24 bytes, and index 3 is refused.
        if ((juce::uint32) face.index >= faces || data.getSize() < 12 + 4 * (size_t) faces)
            return nullptr;
        // Swaps the first offset entry with the wanted one. For index 2, bytes 12–15 trade places
        // with bytes 20–23.
        for (int i = 0; i < 4; ++i)
            std::swap (bytes[12 + i], bytes[12 + 4 * face.index + i]);
    }
    auto typeface = juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
    // A typeface the framework could not name counts as a failed load.
    return typeface != nullptr && typeface->getName().isNotEmpty() ? typeface : nullptr;
}

// What the font configuration answered, by typeface and text, and the faces loaded, by file and index: a paint
// asks again and again for the same few names.
juce::Typeface::Ptr typefaceCovering (const juce::String& family, bool bold, const juce::String& text)
{
    // Both maps live for the whole program. A nullptr is stored as well, so a text no face covers,
    // or a face that failed to load, is not asked for or loaded again.
    static std::map<juce::String, juce::Typeface::Ptr> answers, faces;
    // Once 1024 answers are stored, the whole answer cache is emptied rather than trimmed. The
    // loaded faces are kept.
    constexpr size_t mostAnswers = 1024;
    // Regular and bold of one family get separate entries, and the text itself is part of the key.
    const auto key = family + (bold ? "|b|" : "|r|") + text;
    if (const auto known = answers.find (key); known != answers.end())
        return known->second;
    if (answers.size() >= mostAnswers)
        answers.clear();

    juce::Typeface::Ptr typeface;
    if (const auto face = findFaceCovering (text, family, bold))
    {
        // Two answers pointing at the same face in the same file share one loaded typeface.
        const auto faceKey = face->file.getFullPathName() + "#" + juce::String (face->index);
        const auto loaded = faces.find (faceKey);
        typeface = loaded != faces.end() ? loaded->second : (faces[faceKey] = loadFace (*face));
    }
    return answers[key] = typeface;
}

// Every palette role drawn behind or around the controls goes through this at the one fixed
// factor.
juce::Colour desaturated (juce::Colour role) noexcept { return withScaledSaturation (role, 0.24f); }

juce::Path arc (float cx, float cy, float radius, float from, float to)
{
    juce::Path path;
    // The arc starts a new sub-path, so each call yields a separate open stroke. Its angles follow
    // the framework's convention, measured clockwise from twelve o'clock.
    path.addCentredArc (cx, cy, radius, radius, 0.0f, from, to, true);
    return path;
}

// A negative size is clamped to zero, so shrinking a circle never gives an inverted rectangle.
juce::Rectangle<float> circleSquare (float x, float y, float size) { return { x, y, juce::jmax (size, 0.0f), juce::jmax (size, 0.0f) }; }

// Pairs of a framework colour ID and an ARGB value, applied in order by the constructor.
constexpr juce::uint32 baseColours[][2] = {
    { juce::ResizableWindow::backgroundColourId, 0xff111317 },
    { juce::Slider::rotarySliderFillColourId, 0xff34d1ff },
    { juce::Slider::rotarySliderOutlineColourId, 0xff282c35 },
    { juce::Slider::thumbColourId, 0xff34d1ff },
    { juce::Slider::textBoxTextColourId, 0xfff5f7fa },
    { juce::Slider::textBoxBackgroundColourId, 0xff1c1f26 },
    { juce::Slider::textBoxOutlineColourId, 0x00000000 },
    { juce::ComboBox::backgroundColourId, 0xff1c1f26 },
    { juce::ComboBox::outlineColourId, 0xff282c35 },
    { juce::ComboBox::arrowColourId, 0xff34d1ff },
    { juce::ComboBox::textColourId, 0xfff5f7fa },
    { juce::TextButton::buttonColourId, 0xff1c1f26 },
    { juce::TextButton::buttonOnColourId, 0xff34d1ff },
    { juce::TextButton::textColourOffId, 0xfff5f7fa },
    { juce::TextButton::textColourOnId, 0xff111317 },
    { juce::PopupMenu::backgroundColourId, 0xff1c1f26 },
    { juce::PopupMenu::textColourId, 0xfff5f7fa },
    { juce::PopupMenu::highlightedBackgroundColourId, 0xff34d1ff },
    { juce::PopupMenu::highlightedTextColourId, 0xff111317 },
};
} // namespace

HalvmarkLookAndFeel::HalvmarkLookAndFeel()
{
    // The IDs are stored as unsigned to share the table's element type, and are cast back to int
    // for setColour.
    for (const auto& [id, argb] : baseColours)
        setColour ((int) id, juce::Colour (argb));
}

void HalvmarkLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                            float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                            juce::Slider& slider)
{
    // All horizontal styles keep the framework's drawing. Only vertical styles reach the track
    // below.
    if (style == juce::Slider::LinearHorizontal || style == juce::Slider::LinearBar || style == juce::Slider::TwoValueHorizontal
        || style == juce::Slider::ThreeValueHorizontal)
    {
        LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    // A one-value slider is handed the positions of its unused minimum and maximum values, which coincide and
    // would leave no track at all: its track runs the slider's whole length.
    const bool oneValue = style == juce::Slider::LinearVertical || style == juce::Slider::LinearBarVertical;
    // Two- and three-value vertical sliders run their track between their minimum and maximum
    // thumbs instead.
    const float top = oneValue ? (float) y : juce::jmin (minSliderPos, maxSliderPos);
    const float bottom = oneValue ? (float) (y + height) : juce::jmax (minSliderPos, maxSliderPos);
    // The track is 14 px wide and centred across the slider. The thumb is a 10 × 14 block inset 2
    // px from each side and centred on sliderPos.
    const float trackX = (float) x + (float) width * 0.5f - 7.0f;
    const juce::Rectangle<float> track (trackX, top, 14.0f, bottom - top);
    g.setColour (slider.findColour (juce::Slider::backgroundColourId));
    g.fillRect (track);
    g.setColour (slider.findColour (juce::Slider::rotarySliderOutlineColourId));
    g.drawRect (track, 1.0f);
    g.setColour (slider.findColour (juce::Slider::rotarySliderFillColourId));
    g.fillRect (juce::Rectangle<float> (trackX + 2.0f, sliderPos - 7.0f, 10.0f, 14.0f));
}

void HalvmarkLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // A box without an arrow gets its whole area and bold, centred text. Any other box keeps 30 px
    // on the right free for the chevron drawn in drawComboBox.
    const bool noArrow = box.getComponentID() == noArrowComponentId;
    const auto font = noArrow ? boldFont (13.0f) : getComboBoxFont (box);
    const auto justification = noArrow ? juce::Justification (juce::Justification::centred) : label.getJustificationType();

    label.setBounds (noArrow ? box.getLocalBounds() : juce::Rectangle<int> (1, 1, box.getWidth() - 30, box.getHeight() - 2));
    if (label.getFont() != font)
        label.setFont (font);
    if (label.getJustificationType() != justification)
        label.setJustificationType (justification);
}

juce::Font fontForText (const juce::Font& font, const juce::String& text)
{
    // Every typeface the framework picks has the ASCII characters; only other text needs a question.
    bool ascii = true;
    // Stops at the first character at or above 0x80, so an empty string counts as ASCII and keeps
    // the font.
    for (auto p = text.getCharPointer(); ascii && ! p.isEmpty();)
        ascii = p.getAndAdvance() < 0x80;
    if (ascii)
        return font;

    // Without a typeface to name there is no family to ask the font configuration about.
    const auto own = font.getTypefacePtr();
    if (own == nullptr)
        return font;
    const auto covering = typefaceCovering (own->getName(), font.isBold(), text);
    if (covering == nullptr)
        return font;
    // The fallback keeps the requested height, horizontal scale and kerning, so only the glyphs'
    // source changes.
    juce::Font fallback (covering);
    fallback.setHeight (font.getHeight());
    fallback.setHorizontalScale (font.getHorizontalScale());
    fallback.setExtraKerningFactor (font.getExtraKerningFactor());
    return fallback;
}

KnobGeometry knobGeometry (float x, float y, float width, float height) noexcept
{
    KnobGeometry k {};
    // Worked example for a 40 × 50 area: radius = 20 − 1 = 19, and the ring is 19 × 0.18 = 3.42,
    // within the 1.5–4 clamp. The body is 19 − 3.42 − 2 = 13.58, and the arc runs along the ring's
    // middle at 19 − 1.71 = 17.29. The 1.0 floors keep a tiny area from giving zero or negative
    // radii.
    k.radius = juce::jmax (juce::jmin (width, height) * 0.5f - 1.0f, 1.0f);
    k.ringThickness = juce::jlimit (1.5f, 4.0f, k.radius * 0.18f);
    k.bodyRadius = juce::jmax (k.radius - k.ringThickness - 2.0f, 1.0f);
    k.arcRadius = k.radius - k.ringThickness * 0.5f;
    k.centreX = x + width * 0.5f;
    k.centreY = y + height * 0.5f;
    return k;
}

void KestLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                        float startAngle, float endAngle, juce::Slider& slider)
{
    const auto& palette = getPalette();
    const auto k = knobGeometry ((float) x, (float) y, (float) width, (float) height);
    const float cx = k.centreX, cy = k.centreY, body = k.bodyRadius;
    // sliderPos is the value's proportion from 0 to 1, so the angle is a linear blend between the
    // start and end angles.
    const float angle = startAngle + sliderPos * (endAngle - startAngle);
    const bool enabled = slider.isEnabled();
    const juce::PathStrokeType ring (k.ringThickness, juce::PathStrokeType::curved, juce::PathStrokeType::butt);

    // The full track is stroked twice: a darker band 2 px wider, then the outline colour over it,
    // which leaves a 1 px dark rim on each side.
    const auto track = arc (cx, cy, k.arcRadius, startAngle, endAngle);
    g.setColour (desaturated (palette.background).darker (0.25f));
    g.strokePath (track, juce::PathStrokeType (k.ringThickness + 2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
    g.setColour (slider.findColour (juce::Slider::rotarySliderOutlineColourId).withAlpha ((juce::uint8) 0x7a));
    g.strokePath (track, ring);

    // At zero there would be no arc to fill, so none is stroked.
    if (sliderPos > 0.0f)
    {
        g.setColour (slider.findColour (juce::Slider::rotarySliderFillColourId).withMultipliedAlpha (enabled ? 0.95f : 0.38f));
        g.strokePath (arc (cx, cy, k.arcRadius, startAngle, angle), ring);
    }

    juce::Path bodyCircle;
    bodyCircle.addEllipse (cx - body, cy - body, body * 2.0f, body * 2.0f);
    g.setGradientFill (juce::ColourGradient (desaturated (palette.control).brighter (0.22f), cx - 0.55f * body, cy - body,
                                             desaturated (palette.raisedPanel).darker (0.28f), cx + 0.55f * body, cy + body, false));
    g.fillPath (bodyCircle);

    {
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (bodyCircle);
        juce::Path sheen;
        // The sheen is built around the origin, rotated with the pointer's angle and then moved to
        // the centre, so it turns with the knob. The clip keeps it inside the body.
        sheen.addRectangle (-0.27f * body, -body, 0.65f * body, 2.0f * body);
        g.setColour (palette.text.withAlpha ((juce::uint8) 0x1c));
        g.fillPath (sheen, juce::AffineTransform::rotation (angle).translated (cx, cy));
    }

    g.setColour (desaturated (palette.background).withAlpha ((juce::uint8) 0xe6));
    g.strokePath (bodyCircle, juce::PathStrokeType (1.0f));

    const juce::PathStrokeType edge (0.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    g.setColour (palette.text.withAlpha ((juce::uint8) 0x45));
    // A faint light edge is drawn on the upper side of the body and a dark one on the lower side,
    // both just inside its rim.
    g.strokePath (arc (cx, cy, body - 0.7f, -1.35f, 0.65f), edge);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x59));
    g.strokePath (arc (cx, cy, body - 0.7f, 1.25f, 3.75f), juce::PathStrokeType (1.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // sin and cos are used so that angle 0 points straight up and angles grow clockwise, matching
    // the arcs above.
    const auto pointAt = [&] (float r) { return juce::Point<float> (cx + r * std::sin (angle), cy - r * std::cos (angle)); };
    g.setColour (palette.text.withMultipliedAlpha (enabled ? 0.9f : 0.36f));
    // The pointer runs from 24% to 80% of the body radius. Its width follows the body's size
    // within 1.2–2.2 px.
    g.drawLine ({ pointAt (0.24f * body), pointAt (0.8f * body) }, juce::jlimit (1.2f, 2.2f, 0.15f * body));
}

void KestLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                        float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                        juce::Slider& slider)
{
    // Every other style, vertical ones included, goes to the base class, which passes horizontal
    // ones on to the framework.
    if (style != juce::Slider::LinearHorizontal)
    {
        HalvmarkLookAndFeel::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    const auto& palette = getPalette();
    const float trackWidth = (float) juce::jmax (width - 3, 0), trackHeight = (float) juce::jmax (height - 3, 0);
    // The track's thickness is 34% of the inner height, held to 3.5–5 px. For a 20 px slider, the
    // inner height is 17 and 5.78 clamps to 5, centred at y + 10.
    const float m = juce::jlimit (3.5f, 5.0f, trackHeight * 0.34f);
    const float cy = (float) y + 1.5f + trackHeight * 0.5f;
    const float left = (float) x + 3.5f, right = left + trackWidth - 4.0f;
    const float corner = m * 0.5f;

    // A slider whose fill colour is fully transparent falls back to its thumb colour, and then to
    // the palette's synthesis colour.
    auto accent = slider.findColour (juce::Slider::rotarySliderFillColourId);
    if (accent.getAlpha() == 0)
        accent = slider.findColour (juce::Slider::thumbColourId);
    if (accent.getAlpha() == 0)
        accent = palette.synthesis;

    const juce::Rectangle<float> track (left, cy - m * 0.5f, juce::jmax (trackWidth - 4.0f, 0.0f), m);
    g.setColour (desaturated (palette.background).darker (0.08f));
    g.fillRoundedRectangle (track, corner);
    g.setColour (desaturated (palette.outline).withAlpha ((juce::uint8) 0x6b));
    g.drawRoundedRectangle (track, corner, 0.7f);

    // The jmax keeps the range valid when the slider is too narrow for right to reach left. The
    // thumb then sits at left.
    const float p = juce::jlimit (left, juce::jmax (left, right), sliderPos);
    const bool bipolar = slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0;
    float zero = left, segmentStart = left, segmentEnd = p;
    if (bipolar)
    {
        const auto start = (float) slider.getMinimum(), end = (float) slider.getMaximum();
        // The zero position is interpolated linearly between the minimum and maximum positions.
        // For −1 to 1 it is the midpoint, and the lit segment runs from there to the thumb on
        // whichever side it lies.
        zero = minSliderPos + (maxSliderPos - minSliderPos) * (0.0f - start) / (end - start);
        segmentStart = juce::jmin (p, zero);
        segmentEnd = juce::jmax (p, zero);
    }

    const float length = segmentEnd - segmentStart;
    // A segment shorter than half a pixel is left unlit rather than drawn as a speck.
    if (length > 0.5f)
    {
        const float top = cy - m * 0.5f + 0.7f, litHeight = m - 1.4f;
        // A translucent rectangle 1.2 px wider on each side is drawn under the lit segment as its
        // glow.
        g.setColour (accent.withAlpha ((juce::uint8) 0x2b));
        g.fillRoundedRectangle (segmentStart - 1.2f, top - 0.65f, juce::jmax (length + 2.4f, 0.0f), juce::jmax (litHeight + 1.3f, 0.0f), corner);
        g.setColour (accent.withAlpha ((juce::uint8) 0xcc));
        g.fillRoundedRectangle (segmentStart, top, length, litHeight, corner);
    }

    if (bipolar)
    {
        g.setColour (palette.text.withAlpha ((juce::uint8) 0x33));
        g.drawLine (zero, cy - m * 0.5f + 0.7f, zero, cy + m * 0.5f - 0.7f, 0.8f);
    }

    // The thumb is 7.4 × 8.4 px, centred on the clamped position.
    const juce::Rectangle<float> thumb (p - 3.7f, cy - 4.2f, 7.4f, 8.4f);
    g.setGradientFill (juce::ColourGradient (accent.brighter (0.08f), thumb.getCentreX(), thumb.getY(), accent.darker (0.14f),
                                             thumb.getCentreX(), thumb.getBottom(), false));
    g.fillRoundedRectangle (thumb, 1.8f);
    g.setColour (palette.highlight.withAlpha ((juce::uint8) 0x75));
    g.drawRoundedRectangle (thumb, 1.8f, 0.75f);
}

void KestLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                            bool highlighted, bool down)
{
    // A lamp is recognised by its button text. drawButtonText skips that text, so the lamp shows
    // no caption.
    if (button.getButtonText() == lampButtonText)
    {
        drawLamp (g, button, highlighted, down);
        return;
    }

    const auto& palette = getPalette();
    const bool on = button.getToggleState();
    const float w = (float) juce::jmax (button.getWidth() - 1, 0), h = (float) juce::jmax (button.getHeight() - 1, 0);

    // An off button ignores the colour it is handed and uses the desaturated control colour. Only
    // an on button shows its own colour.
    auto base = on ? backgroundColour : desaturated (palette.control);
    if (highlighted)
        base = base.brighter (0.08f);
    if (down)
        base = base.darker (0.1f);

    // The half-pixel inset, with width and height reduced by one, keeps the outline stroked along
    // the edge within the button.
    const juce::Rectangle<float> area (0.5f, 0.5f, w, h);
    g.setGradientFill (juce::ColourGradient (base.brighter (on ? 0.08f : 0.04f), 0.5f + w * 0.5f, 0.5f, base.darker (0.1f),
                                             0.5f + w * 0.5f, h + 0.5f, false));
    g.fillRoundedRectangle (area, 3.5f);
    g.setColour (on ? backgroundColour.withAlpha (0.58f) : palette.outline.withAlpha (0.44f));
    g.drawRoundedRectangle (area, 3.5f, 0.9f);
}

void KestLookAndFeel::drawLamp (juce::Graphics& g, juce::Button& button, bool highlighted, bool down)
{
    const auto& palette = getPalette();
    const bool on = button.getToggleState();
    const float w = (float) juce::jmax (button.getWidth() - 1, 0), h = (float) juce::jmax (button.getHeight() - 1, 0);
    // The lamp's diameter is the button's shorter side minus 4, held to 4–10 px. For a 20 × 16
    // button, w = 19 and h = 15, so size = 10 and the lamp's top left is at (5, 3).
    const float size = juce::jlimit (4.0f, 10.0f, juce::jmin (w, h) - 4.0f);
    const float lx = 0.5f + w * 0.5f - size * 0.5f, ly = 0.5f + h * 0.5f - size * 0.5f;
    const auto onColour = button.findColour (juce::TextButton::buttonOnColourId);
    // A disabled lamp has every layer's alpha scaled to 38%.
    const float e = button.isEnabled() ? 1.0f : 0.38f;

    if (on)
    {
        const auto glow = circleSquare (lx - 3.0f, ly - 3.0f, size + 6.0f);
        // A radial gradient from the centre out to the glow's right edge, fading to transparent,
        // spreads 3 px beyond the lamp.
        g.setGradientFill (juce::ColourGradient (onColour.withMultipliedAlpha (0.4f * e), glow.getCentreX(), glow.getCentreY(),
                                                 onColour.withAlpha ((juce::uint8) 0), glow.getRight(), glow.getCentreY(), true));
        g.fillEllipse (glow);
    }

    g.setColour (desaturated (palette.background).darker (0.25f));
    // A dark disc 0.8 px larger than the lamp is drawn under it as a rim.
    g.fillEllipse (circleSquare (lx - 0.8f, ly - 0.8f, size + 1.6f));

    const auto lamp = (on ? onColour : desaturated (palette.control).darker (0.22f)).withMultipliedAlpha (e);
    g.setGradientFill (juce::ColourGradient (lamp.brighter (on ? 0.4f : 0.12f), lx, ly, lamp.darker (on ? 0.1f : 0.32f),
                                             lx + size, ly + size, false));
    g.fillEllipse (lx, ly, size, size);

    g.setColour ((on ? onColour.brighter (0.35f) : palette.outline).withAlpha ((highlighted ? 0.72f : 0.45f) * e));
    g.drawEllipse (circleSquare (lx + 0.4f, ly + 0.4f, size - 0.8f), 0.8f);

    if (down)
    {
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x2e));
        g.fillEllipse (circleSquare (lx + 0.8f, ly + 0.8f, size - 1.6f));
    }

    // The focus ring surrounds the whole button rather than just the lamp, and shows while the
    // button or any child has the focus.
    if (button.hasKeyboardFocus (true))
    {
        g.setColour (palette.text.withAlpha ((juce::uint8) 0xa6));
        g.drawRoundedRectangle (1.0f, 1.0f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), 3.0f, 1.0f);
    }
}

// The framework's placement and font, on one line: a caption in a button taller than wide for it ("ENV 1" in
// the compact view's envelope header) is squeezed or shrunk rather than broken over two lines.
void KestLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    if (button.getButtonText() == lampButtonText)
        return;

    const auto font = fontForText (getTextButtonFont (button, button.getHeight()), button.getButtonText());
    g.setFont (font);
    g.setColour (button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId)
                     .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));

    // The indents follow the framework's own text-button layout, each limited to 60% of the font
    // height.
    const int yIndent = juce::jmin (4, button.proportionOfHeight (0.3f));
    const int cornerSize = juce::jmin (button.getHeight(), button.getWidth()) / 2;
    const int fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    const int leftIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const int textWidth = button.getWidth() - leftIndent - rightIndent;
    // A button too narrow for any text after its indents draws none. Otherwise the text is fitted
    // on a single line.
    if (textWidth > 0)
        g.drawFittedText (button.getButtonText(), leftIndent, yIndent, textWidth, button.getHeight() - yIndent * 2,
                          juce::Justification::centred, 1);
}

void KestLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const auto background = box.findColour (juce::ComboBox::backgroundColourId);
    const juce::Rectangle<float> area (0.5f, 0.5f, (float) juce::jmax (width - 1, 0), (float) juce::jmax (height - 1, 0));
    g.setGradientFill (juce::ColourGradient (background.brighter (0.05f), 0.0f, 0.5f, background.darker (0.08f), 0.0f,
                                             (float) height - 0.5f, false));
    g.fillRoundedRectangle (area, 3.5f);
    // The outline is stronger while the box or one of its children has the keyboard focus.
    g.setColour (box.findColour (juce::ComboBox::outlineColourId).withAlpha (box.hasKeyboardFocus (true) ? 0.68f : 0.38f));
    g.drawRoundedRectangle (area, 3.5f, 0.9f);

    // A box without an arrow gets the same background and outline, and no chevron.
    if (box.getComponentID() == noArrowComponentId)
        return;

    // The chevron's tip sits 12.5 px from the right edge, inside the 30 px that
    // positionComboBoxText keeps clear of the label.
    const float tipX = (float) width - 12.5f, middleY = (float) height * 0.5f;
    juce::Path chevron;
    chevron.startNewSubPath (tipX - 3.0f, middleY - 1.5f);
    chevron.lineTo (tipX, middleY + 2.0f);
    chevron.lineTo (tipX + 3.0f, middleY - 1.5f);
    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withAlpha (box.isEnabled() ? 0.85f : 0.3f));
    g.strokePath (chevron, juce::PathStrokeType (1.6f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

void KestLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    if (label.getComponentID() == tempoReadoutComponentId)
    {
        drawTempoReadout (g, label);
        return;
    }

    const auto background = label.findColour (juce::Label::backgroundColourId);
    // A transparent background is skipped rather than painted.
    if (! background.isTransparent())
        g.fillAll (background);
    // While the label is being edited, its text editor shows the text, so none is drawn here.
    if (label.isBeingEdited())
        return;

    g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (label.isEnabled() ? 1.0f : 0.5f));

    // Labels inside a filter mode selector get their own sizing, whatever their own font and
    // justification.
    if (dynamic_cast<KestFilterModeSelector*> (label.getParentComponent()) != nullptr)
    {
        // Mode names differ a lot in length: the font shrinks until the name fits, down to a readable minimum.
        float fontHeight = juce::jlimit (5.0f, 22.0f, 0.58f * (float) juce::jmax (label.getHeight(), 0));
        const int available = juce::jmax (label.getWidth() - 4, 0);
        const float textWidth = boldFont (fontHeight).getStringWidthFloat (label.getText());
        if (textWidth > (float) available && textWidth > 0.0f)
            fontHeight = juce::jmax ((float) available * fontHeight / textWidth, 5.0f);
        g.setFont (boldFont (fontHeight));
        g.drawFittedText (label.getText(), { 2, 0, available, label.getHeight() }, juce::Justification::centred, 1, 1.0f);
        return;
    }

    const auto font = getLabelFont (label);
    g.setFont (font);
    const auto area = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
    // As many lines as whole font heights fit in the bordered area, and at least one.
    g.drawFittedText (label.getText(), area, label.getJustificationType(),
                      juce::jmax (1, (int) std::floor ((float) area.getHeight() / font.getHeight())),
                      label.getMinimumHorizontalScale());
}

void KestLookAndFeel::drawTempoReadout (juce::Graphics& g, juce::Label& label)
{
    const auto& palette = getPalette();
    const float w = (float) juce::jmax (label.getWidth() - 1, 0), h = (float) juce::jmax (label.getHeight() - 1, 0);
    const juce::Rectangle<float> area (0.5f, 0.5f, w, h);

    // A light palette gets a flat screen-coloured fill with no glow.
    if (palette.isLight)
    {
        g.setColour (palette.screenBackground);
        g.fillRoundedRectangle (area, 3.0f);
    }
    else
    {
        // Two rings outside the readout make a glow that fades outward: alpha 0.025 at 2 px out
        // and 0.05 at 1 px.
        for (int n = 2; n >= 1; --n)
        {
            g.setColour (palette.synthesis.withAlpha ((float) (3 - n) * 0.025f));
            g.drawRoundedRectangle (area.expanded ((float) n), 3.5f + (float) n, 1.2f);
        }
        g.setGradientFill (juce::ColourGradient (withScaledSaturation (palette.inset, 0.42f).darker (0.13f), 0.0f, 0.5f,
                                                 withScaledSaturation (palette.background, 0.38f).darker (0.2f), 0.0f, h + 0.5f, false));
        g.fillRoundedRectangle (area, 3.0f);
        g.setColour (palette.synthesis.withAlpha ((juce::uint8) 0x0f));
        // A faint synthesis-coloured layer, inset 2 px, tints the face of the readout.
        g.fillRoundedRectangle (2.0f, 2.0f, juce::jmax (w - 3.0f, 0.0f), juce::jmax (h - 3.0f, 0.0f), 2.0f);
    }
    g.setColour (palette.synthesis.withAlpha ((juce::uint8) 0x8c));
    g.drawRoundedRectangle (area, 3.0f, 0.9f);

    // The frame stays visible while editing, and the editor shows the text.
    if (label.isBeingEdited())
        return;

    const juce::Rectangle<float> textArea (5.5f, 5.5f, juce::jmax (w - 10.0f, 0.0f), juce::jmax (h - 10.0f, 0.0f));
    g.setFont (boldFont (12.0f));
    if (palette.isLight)
    {
        g.setColour (palette.synthesis);
        g.drawText (label.getText(), textArea, juce::Justification::centred, true);
        return;
    }
    // On a dark palette, a faint copy 0.7 px lower sits under the brightened text as its glow.
    g.setColour (palette.synthesis.withAlpha ((juce::uint8) 0x2e));
    g.drawText (label.getText(), textArea.translated (0.0f, 0.7f), juce::Justification::centred, true);
    g.setColour (palette.synthesis.brighter (0.18f));
    g.drawText (label.getText(), textArea, juce::Justification::centred, true);
}
} // namespace kest
