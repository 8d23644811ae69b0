// The editor's own drawing around its children: beneath them the background, the title, the oscillator and
// filter sections with their captions and the amp captions; over them the section frames, the captions the
// effects panel would hide, and the flash that follows a change of view.
#include "editor/cached_picture.h"
#include "editor/drawing_routines.h"
#include "editor/plugin_editor.h"
#include "editor/theme_palette.h"

#include <array>
#include <cmath>

namespace kest
{
namespace
{
using Rect = juce::Rectangle<int>;

juce::Font bold (float height) { return juce::Font (height, juce::Font::bold); }
juce::Font regular (float height) { return juce::Font (height, juce::Font::plain); }

void caption (juce::Graphics& g, const juce::String& text, Rect box, juce::Justification justification)
{
    g.drawText (text, box, justification, true);
}

// A caption centred over a control, `gap` above its top.
void captionAbove (juce::Graphics& g, const juce::String& text, const juce::Component& control, int gap, int height)
{
    caption (g, text, { control.getX(), control.getY() - gap, control.getWidth(), height }, juce::Justification::centred);
}

// The five amp captions over the cells of the amp row; `output` is the effects section's output area. The cells
// are narrower than "SUSTAIN" or "RELEASE" at full width, so each caption is squeezed into its own cell with a
// gap on either side, and neighbours never run together.
void drawAmpCaptions (juce::Graphics& g, const OutputArea& output, const ControlLookup& skin)
{
    constexpr int gap = 3;
    const auto row = controlBounds ("output.amp", output.width, skin) + output.origin;
    const float cell = (float) row.getWidth() / 5.0f;
    int k = 0;
    for (const auto* text : { "ATTACK", "DECAY", "SUSTAIN", "RELEASE", "VEL" })
    {
        const Rect box { (int) ((float) row.getX() + (float) k * cell), row.getY() - 12, (int) cell, 12 };
        g.drawFittedText (text, box.reduced (gap, 0), juce::Justification::centred, 1, 0.6f);
        ++k;
    }
}
} // namespace

// The beneath layer changes only with the size, the layout, the view and the theme, while the panels and widgets
// over it repaint small parts of themselves many times a second, each such repaint reaching the editor behind
// it. So it is drawn once, into an image at the screen's pixel density, and copied from there; a new layout or
// theme clears it, and what it was drawn for is checked besides.
void KestV2AudioProcessorEditor::paint (juce::Graphics& g)
{
    const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto bounds = getLocalBounds();
    const auto imageBounds = bounds * pixelScale;
    const std::array<juce::uint32, 8> drawnFor { palette.background.getARGB(), palette.outline.getARGB(), palette.synthesis.getARGB(),
                                                 palette.shaping.getARGB(), palette.text.getARGB(), palette.mutedText.getARGB(),
                                                 (juce::uint32) compactView, (juce::uint32) compactTab };
    if (backdrop.isNull() || backdrop.getBounds() != imageBounds.withZeroOrigin() || backdropScale != pixelScale
        || ! backdropValid || drawnFor != backdropDrawnFor)
    {
        backdropDrawnFor = drawnFor;
        backdrop = juce::Image (juce::Image::RGB, juce::jmax (1, imageBounds.getWidth()), juce::jmax (1, imageBounds.getHeight()), false);
        juce::Graphics imageGraphics (backdrop);
        imageGraphics.addTransform (juce::AffineTransform::scale (pixelScale));
        paintBackdrop (imageGraphics);
        backdropScale = pixelScale;
        backdropValid = true;
        ++backdropGeneration;
    }
    // Where a widget's picture covers the beneath layer, the layer is not copied at all: most repaints are of
    // a moving part inside one, and there the layer's copy cost as much as the widget's own.
    juce::Graphics::ScopedSaveState state (g);
    for (const auto* widget : coveringWidgets)
    {
        if (! widget->isVisible())
            continue;
        // Only the whole pixels it covers: its edges may fall between pixels.
        const auto area = widget->getBounds().toFloat().transformedBy (widget->getTransform());
        const auto inside = juce::Rectangle<int>::leftTopRightBottom ((int) std::ceil (area.getX()), (int) std::ceil (area.getY()),
                                                                      (int) std::floor (area.getRight()), (int) std::floor (area.getBottom()));
        if (! inside.isEmpty() && g.clipRegionIntersects (inside))
            g.excludeClipRegion (inside);
    }
    if (! g.isClipEmpty())
        CachedPicture::drawUnderClip (g, backdrop, (float) bounds.getWidth() / (float) backdrop.getWidth(),
                                      (float) bounds.getHeight() / (float) backdrop.getHeight());
}

void KestV2AudioProcessorEditor::paintBackdropUnder (juce::Graphics& g, const juce::Component& widget) const
{
    if (backdrop.isNull())
    {
        g.fillAll (palette.background);
        return;
    }
    g.addTransform (juce::AffineTransform::translation ((float) widget.getX(), (float) widget.getY())
                        .followedBy (widget.getTransform())
                        .inverted());
    CachedPicture::drawUnderClip (g, backdrop, (float) getWidth() / (float) backdrop.getWidth(),
                                  (float) getHeight() / (float) backdrop.getHeight());
}

void KestV2AudioProcessorEditor::paintBackdrop (juce::Graphics& g)
{
    const auto width = (float) getWidth(), height = (float) getHeight();

    g.setGradientFill ({ palette.background.brighter (0.035f), width * 0.5f, 0.0f,
                         palette.background.darker (0.04f), width * 0.5f, height, false });
    g.fillAll();
    g.setColour (palette.outline.withAlpha (0.9f));
    g.drawRect (getLocalBounds(), 1);

    juce::Graphics::ScopedSaveState canvasState (g);
    g.addTransform (getContentTransform());
    g.setColour (palette.synthesis);
    g.setFont (bold (24.0f));
    g.drawText ("KEST V2", Rect (28, 13, 150, 28), juce::Justification::left);

    paintSynthesisSections (g);
    if (isSynthesisTabShown (compactView, compactTab))
    {
        g.setColour (palette.mutedText);
        g.setFont (bold (10.0f));
        drawAmpCaptions (g, outputArea (getSectionBounds ("effects"), skinLookup()), skinLookup());
    }
}

void KestV2AudioProcessorEditor::paintSynthesisSections (juce::Graphics& g)
{
    auto& controls = synthesisControls;
    const auto lookup = skinLookup();

    if (isSynthesisTabShown (compactView, compactTab))
    {
        drawModulePanel (g, palette, getSectionBounds ("oscillators").toFloat(), palette.synthesis);
        for (int index = 0; index < 4; ++index)
        {
            const auto n = (size_t) index;
            const auto module = getOscillatorModuleBounds (index);
            const auto area = oscillatorControlArea (module);
            const auto inArea = [&] (const char* id) { return controlBounds (id, area.width, lookup) + area.origin; };
            drawHeaderStrip (g, palette, module.toFloat(), palette.synthesis);

            g.setColour (palette.text);
            g.setFont (bold (12.5f));
            caption (g, "OSC " + juce::String (index + 1), inArea ("osc.title"), juce::Justification::left);

            g.setColour (palette.mutedText);
            g.setFont (bold (10.0f));
            const auto& carrierBox = controls.carrierBoxes[n];
            const auto& modulatorBox = controls.modulatorBoxes[n];
            const auto& carrierSlope = controls.carrierSlopeKnobs[n];
            const auto& modulatorSlope = controls.modulatorSlopeKnobs[n];
            caption (g, "CARRIER", { carrierBox.getX(), carrierSlope.getY() - 12, carrierBox.getWidth(), 10 }, juce::Justification::centred);
            caption (g, "MODULATOR", { modulatorBox.getX(), modulatorSlope.getY() - 12, modulatorBox.getWidth(), 10 },
                     juce::Justification::centred);
            captionAbove (g, "SLOPE", carrierSlope, 12, 10);
            captionAbove (g, "SLOPE", modulatorSlope, 12, 10);
            for (const auto& knob : controls.getOscillatorKnobTable (index))
            {
                const auto cell = inArea (knob.controlId);
                caption (g, knob.caption, { cell.getX(), knob.knob->getY() - 11, cell.getWidth(), 9 }, juce::Justification::centred);
            }

            g.setFont (regular (10.0f));
            const auto& balance = controls.balanceSliders[n];
            captionAbove (g, "SPECTRUM", controls.spectralSliders[n], 9, 8);
            captionAbove (g, "ROUTE", balance, 9, 8);

            g.setColour (palette.synthesis.withAlpha ((juce::uint8) 184));
            g.setFont (bold (8.0f));
            const auto route = inArea ("osc.route");
            const int y = (int) ((float) balance.getY() + (float) balance.getHeight() / 2.0f - 4.5f);
            caption (g, "F1", { route.getX(), y, 13, 9 }, juce::Justification::left);
            caption (g, "F2", { route.getRight() - 13, y, 13, 9 }, juce::Justification::right);
        }
    }

    if (isSectionVisible ("filters"))
    {
        drawModulePanel (g, palette, getSectionBounds ("filters").toFloat(), palette.shaping);
        for (int index = 0; index < 2; ++index)
        {
            const auto module = getFilterModuleBounds (index);
            drawHeaderStrip (g, palette, module.toFloat(), palette.shaping);
            g.setColour (palette.text);
            g.setFont (bold (12.0f));
            caption (g, "FILTER " + juce::String (index + 1),
                     { module.getX() + 7, module.getY() + 7, juce::jmax (module.getWidth() - 14, 0), 15 }, juce::Justification::left);

            g.setColour (palette.mutedText);
            g.setFont (bold (10.0f));
            const std::pair<const char*, const char*> knobCaptions[] {
                { "filter.cutoff", "CUT" }, { "filter.resonance", "RES" }, { "filter.drive", "DRIVE" },
                { "filter.keyTrack", "KEY TRK" }, { "filter.env1", "ENV 1" }, { "filter.env2", "ENV 2" }, { "filter.pan", "PAN" },
            };
            for (const auto& [id, text] : knobCaptions)
            {
                const auto r = controlBounds (id, module.getWidth(), lookup);
                caption (g, text, { module.getX() + r.getX(), module.getY() + r.getBottom() - 3, r.getWidth(), 12 },
                         juce::Justification::centred);
            }
        }
    }
}

void KestV2AudioProcessorEditor::paintOverChildren (juce::Graphics& g)
{
    drewSinceTick = true;
    // Only the open library is kept clear: the rest of the editor keeps its frames and captions while the
    // library is open, else a part repainted meanwhile (knobs moving under a preset load) would lose them and
    // keep that look after the library closes, which repaints only where the panel lay.
    if (isPresetLibraryShowing())
        g.excludeClipRegion (presetLibrary.getPanel()->getBoundsInParent());

    juce::Graphics::ScopedSaveState canvasState (g);
    g.addTransform (getContentTransform());
    // 1.3 screen pixels at any size.
    const float lineWidth = 1.3f / juce::jmax (content.scale, minimumContentScale);

    // Most repaints are small parts of a few widgets, well inside their frames or outside them: those frames
    // are not even outlined. A frame's lines, their soft edges and its rounded corners lie in a band this wide
    // along its edges.
    const int frameReach = (int) std::ceil (2.0f + lineWidth + 1.0f / juce::jmax (content.scale, minimumContentScale));
    // A frame is drawn one side at a time, each within its own band: the renderer sizes its work by the clip's
    // bounds, and a repaint that touches one side of a frame would otherwise draw the whole outline over them.
    const auto frame = [&] (juce::Rectangle<int> area, juce::Colour accent)
    {
        auto band = area.expanded (2);
        const int reach = frameReach + 2;
        for (const auto side : { band.removeFromTop (reach), band.removeFromBottom (reach), band.removeFromLeft (reach),
                                 band.removeFromRight (reach) })
        {
            if (! g.clipRegionIntersects (side))
                continue;
            juce::Graphics::ScopedSaveState sideOnly (g);
            g.reduceClipRegion (side);
            drawSectionFrame (g, palette, lineWidth, area.toFloat(), accent);
        }
    };
    bool effectsShown = false;
    for (const auto& widget : sectionWidgets.all())
    {
        const bool shown = widget.component->isVisible();
        effectsShown = effectsShown || (shown && widget.section == "effects");
        if (shown && widget.framed && widget.accent != nullptr)
            frame (widget.component->getBounds(), palette.*widget.accent);
    }
    for (const auto& preview : synthesisControls.waveformPreviews)
        if (preview != nullptr && preview->isVisible())
            frame (preview->getBounds(), previewTraceColour (preview->getOscillatorIndex(), false));

    // The effects panel covers what the beneath layer wrote there. Most repaints lie elsewhere, and laying out
    // the captions only to find them clipped cost more than the rest of this.
    if (effectsShown && g.clipRegionIntersects (getSectionBounds ("effects")))
    {
        const auto lookup = skinLookup();
        const auto output = outputArea (getSectionBounds ("effects"), lookup);
        g.setColour (palette.mutedText);
        g.setFont (bold (10.0f));
        drawAmpCaptions (g, output, lookup);
        const auto voice = controlBounds ("output.voice", output.width, lookup) + output.origin;
        const auto glide = controlBounds ("output.glide", output.width, lookup) + output.origin;
        caption (g, "VOICE", { voice.getX(), voice.getY() - 10, 36, 9 }, juce::Justification::left);
        caption (g, "GLIDE", { glide.getX(), glide.getY() - 10, glide.getWidth(), 9 }, juce::Justification::centred);
    }

    if (flashAlpha > 0.0f)
        paintFlash (g);
}

void KestV2AudioProcessorEditor::paintFlash (juce::Graphics& g) const
{
    const auto canvas = getCanvasBounds();
    const float width = (float) canvas.getWidth(), height = (float) canvas.getHeight(), a = flashAlpha;

    juce::ColourGradient veil (palette.background.withAlpha (a), 0.0f, 0.0f, palette.background.withAlpha (0.72f * a), width, height, false);
    veil.addColour (0.48, palette.synthesis.withAlpha (0.14f * a));
    g.setGradientFill (veil);
    g.fillRect (0.0f, 0.0f, width, height);

    // A band sweeping from wholly left of the canvas (progress 0) to wholly right of it (progress 1).
    const float band = 0.2f * width;
    const float centre = -band + flashProgress * (width + 2.0f * band);
    juce::ColourGradient sweep (palette.synthesis.withAlpha (0.0f), centre - band * 0.5f, 0.0f,
                                palette.synthesis.withAlpha (0.18f * a), centre, 0.0f, false);
    sweep.addColour (1.0, palette.synthesis.withAlpha (0.0f));
    g.setGradientFill (sweep);
    g.fillRect (centre - band * 0.5f, 0.0f, band, height);

    g.setColour (palette.synthesis.withAlpha (0.38f * a));
    const float line = (float) juce::roundToInt (centre);
    g.drawLine (line, 0.0f, line, height, 1.0f);
}

void KestV2AudioProcessorEditor::drawSectionFrame (juce::Graphics& g, const ThemePalette& palette, float lineWidth, juce::Rectangle<float> area, juce::Colour accent)
{
    const auto outer = area.reduced (0.6f);
    g.setColour (palette.background.withAlpha ((juce::uint8) 230));
    g.drawRoundedRectangle (outer, 4.5f, lineWidth + 0.55f);
    g.setColour (accent.withAlpha ((juce::uint8) 43));
    g.drawRoundedRectangle (outer.reduced (1.0f), 3.6f, lineWidth);
}
} // namespace kest
