/*
 * Builds the sixteen-row modulation matrix. Each row's source box, destination box and amount
 * slider are bound to that route's parameters through attachments. The slider's text is routed
 * through modAmountText and modAmountFromText, so it reads in the destination's unit. Changing
 * either box redoes that text, because the unit depends on both choices. tick polls the source and
 * destination values to decide which rows are active and dims the rest, relaying out and
 * repainting only when the set of active rows changes. The routes area comes from the skin layout
 * when it names one.
 */
#include "editor/panels/mod_matrix_panel.h"

#include "dsp/voice/modulation_slots.h"
#include "editor/drawing_routines.h"
#include "editor/look_and_feel.h"
#include "editor/panels/mod_amount_text.h"
#include "editor/parameter_access.h"
#include "editor/skin_layout.h"
#include "editor/theme_palette.h"
#include "processor/state/parameter_ids.h"

#include <cstddef>

namespace kest
{
namespace
{
// In pixels. paint also uses it to place the mark at the middle of the part of the slider left of
// the text box.
constexpr int amountTextBoxWidth = 44;

// The boxes show the rows' captions in capitals, the short ones where a row has one.
template <typename Row, std::size_t count>
juce::StringArray captionsOf (const Row (&rows)[count])
{
    juce::StringArray captions;
    for (const auto& row : rows)
        captions.add (juce::String::fromUTF8 (row.shortCaption != nullptr ? row.shortCaption : row.caption).toUpperCase());
    return captions;
}
} // namespace

void KestModMatrixPanel::AmountSlider::lookAndFeelChanged()
{
    juce::Slider::lookAndFeelChanged();
    // The base call comes first, so the label found below is the one it has just made.
    squeezeTextBox();
}

void KestModMatrixPanel::AmountSlider::squeezeTextBox()
{
    // The text box is a child Label; at 0.5 its text may be squeezed to half width before it gets
    // cut.
    for (auto* child : getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            label->setMinimumHorizontalScale (0.5f);
}

const juce::StringArray& KestModMatrixPanel::sourceCaptions()
{
    // Built once, on first call, and shared by every panel; item n of a box stands for row n of
    // the list, which is choice index n.
    static const juce::StringArray captions = captionsOf (modulationSourceRows);
    return captions;
}

const juce::StringArray& KestModMatrixPanel::destinationCaptions()
{
    static const juce::StringArray captions = captionsOf (modulationDestinationRows);
    return captions;
}

KestModMatrixPanel::KestModMatrixPanel (juce::AudioProcessorValueTreeState& p) : parameters (p)
{
    for (int i = 0; i < routeCount; ++i)
    {
        auto& source = sourceBoxes[(size_t) i];
        auto& destination = destinationBoxes[(size_t) i];
        auto& amount = amountSliders[(size_t) i];
        source.onChange = [this, i] { sourceBoxChanged (i); };
        destination.onChange = [this, i] { destinationBoxChanged (i); };
        for (auto* box : { &source, &destination })
        {
            // paint draws its own '>' beside the boxes of active rows.
            box->setComponentID (noArrowComponentId);
            addAndMakeVisible (*box);
        }
        amount.setSliderStyle (juce::Slider::LinearHorizontal);
        // The text box is editable (not read-only), amountTextBoxWidth wide and 14 px high.
        amount.setTextBoxStyle (juce::Slider::TextBoxRight, false, amountTextBoxWidth, 14);
        // Once the style is set the text box exists, so it can be squeezed now.
        amount.squeezeTextBox();
        addAndMakeVisible (amount);

        sourceAttachments[(size_t) i] = makeComboBoxAttachment (parameters, routeId (i, "source"), source, sourceCaptions());
        // tick reads these to tell whether the row has a source and a destination.
        sourceValues[(size_t) i] = PolledParameter (parameters, routeId (i, "source"));
        destinationValues[(size_t) i] = PolledParameter (parameters, routeId (i, "destination"));
        destinationAttachments[(size_t) i] = makeComboBoxAttachment (parameters, routeId (i, "destination"), destination,
                                                                     destinationCaptions());
        amountAttachments[(size_t) i] = makeSliderAttachment (parameters, routeId (i, "amount"), amount);
        // The attachment has just given the slider the parameter's own texts; these replace them.
        amount.textFromValueFunction = [this, i] (double value) { return amountText (i, value); };
        amount.valueFromTextFunction = [this, i] (const juce::String& text) { return amountFromText (i, text); };
        // Redoes the shown text with the new function; otherwise the attachment's text would stay
        // until the value next changes.
        amount.updateText();
    }
}

KestModMatrixPanel::~KestModMatrixPanel()
{
    // The attachments let go of their controls and parameters here, before any member is
    // destroyed.
    for (auto* attachments : { &sourceAttachments, &destinationAttachments })
        for (auto& attachment : *attachments)
            attachment.reset();
    for (auto& attachment : amountAttachments)
        attachment.reset();
}

juce::String KestModMatrixPanel::routeId (int route, const char* field) const
{
    // Routes are 0-based here and 1-based in the IDs: route 0 reads slot 1.
    return parameterIds::modulationSlot (route + 1, field);
}

int KestModMatrixPanel::choiceOf (int route, const char* field) const
{
    // Read from the parameter at each call, so the text follows the boxes as they are now.
    return readTruncatedValue (parameters, routeId (route, field));
}

void KestModMatrixPanel::sourceBoxChanged (int route)
{
    // A source change can change the unit too, since an envelope source gives level routes their
    // scale text.
    amountSliders[(size_t) route].updateText();
    repaint();
}

void KestModMatrixPanel::destinationBoxChanged (int route)
{
    amountSliders[(size_t) route].updateText();
    repaint();
}

juce::String KestModMatrixPanel::amountText (int route, double value) const
{
    return modAmountText (choiceOf (route, "destination"), choiceOf (route, "source"), value);
}

double KestModMatrixPanel::amountFromText (int route, const juce::String& text) const
{
    // Only the destination decides how typed text is read.
    return modAmountFromText (choiceOf (route, "destination"), text);
}

void KestModMatrixPanel::setSkinLayout (const SkinLayout* layout)
{
    // Null returns to the built-in layout; both layout and painting depend on it.
    skinLayout = layout;
    resized();
    repaint();
}

juce::Rectangle<int> KestModMatrixPanel::getRoutesBounds() const
{
    const int w = getWidth(), h = getHeight();
    const juce::Rectangle<int> content { 8, 8, juce::jmax (0, w - 16), juce::jmax (0, h - 16) };
    const juce::Rectangle<int> fallback { 8, 38, juce::jmax (0, w - 16), juce::jmax (0, h - 46) };
    const auto r = skinLayout != nullptr ? skinLayout->getControlBounds ("matrix.routes", fallback) : fallback;
    // A result equal to the fallback (also the case without a skin) gives the whole content area,
    // 8 px in from each edge. On a 400×300 panel that is {8, 8, 384, 284} rather than the fallback
    // {8, 38, 384, 254}. Any other rectangle from the skin is used as it is.
    return r == fallback ? content : r;
}

void KestModMatrixPanel::resized()
{
    const auto routes = getRoutesBounds();
    const int x = routes.getX(), y = routes.getY(), w = routes.getWidth(), h = routes.getHeight();
    // An integer division: any remainder is left empty below the last row.
    const int rowHeight = h / routeCount;
    const int inner = juce::jmax (0, w - 4);
    const int numberWidth = juce::jmin (inner, 16);
    const int rest = inner - numberWidth;
    const int controlHeight = juce::jmax (0, rowHeight - 4);
    // Source 27% of the rest within 104..148 px, destination 40% within 150..224. With routes 384
    // wide: inner 380, rest 364, source 98 → 104, destination 145 → 150, and the slider gets 380 −
    // 16 − 104 − 150 − 2 = 108.
    const int sourceWidth0 = juce::jlimit (104, 148, (int) (rest * 0.27));
    const int destinationWidth0 = juce::jlimit (150, 224, (int) (rest * 0.4));

    for (int i = 0; i < routeCount; ++i)
    {
        const int top = y + i * rowHeight + 2;
        // On a narrow panel these cut the widths back to what is left, so the destination and then
        // the slider shrink to zero instead of overrunning the row.
        const int sourceWidth = juce::jmin (rest, sourceWidth0);
        const int destinationWidth = juce::jmin (rest - sourceWidth, destinationWidth0);
        // 3 px past the 16-px number column.
        const int left = x + numberWidth + 3;
        sourceBoxes[(size_t) i].setBounds (left, top, juce::jmax (0, sourceWidth - 2), controlHeight);
        destinationBoxes[(size_t) i].setBounds (left + sourceWidth, top, juce::jmax (0, destinationWidth - 2), controlHeight);
        amountSliders[(size_t) i].setBounds (left + sourceWidth + destinationWidth, top,
                                             juce::jmax (0, inner - numberWidth - sourceWidth - destinationWidth - 2), controlHeight);
        for (juce::Component* control : { (juce::Component*) &sourceBoxes[(size_t) i], (juce::Component*) &destinationBoxes[(size_t) i],
                                          (juce::Component*) &amountSliders[(size_t) i] })
            control->setVisible (true);
    }
}

void KestModMatrixPanel::paint (juce::Graphics& g)
{
    const auto& palette = ThemePalette::of (*this);
    drawModulePanel (g, palette, getLocalBounds().toFloat(), palette.synthesis);

    const auto routes = getRoutesBounds();
    // The same integer row height as resized, so the bands line up with the controls.
    const int rowHeight = routes.getHeight() / routeCount;
    const juce::Font badgeFont (8.0f, juce::Font::bold), arrowFont (9.0f, juce::Font::bold);
    for (int i = 0; i < routeCount; ++i)
    {
        const bool active = routeActive[(size_t) i];
        const juce::Rectangle<float> row { (float) routes.getX() + 1.0f, (float) (routes.getY() + 1 + i * rowHeight),
                                           (float) juce::jmax (0, routes.getWidth() - 2), (float) juce::jmax (0, rowHeight - 2) };
        // Active rows get a faint synthesis tint, the others a darker background wash.
        g.setColour (active ? palette.synthesis.withAlpha ((juce::uint8) 0x13) : palette.background.withAlpha ((juce::uint8) 0x2e));
        g.fillRoundedRectangle (row, 2.0f);
        if (active)
        {
            g.setColour (palette.synthesis.withAlpha ((juce::uint8) 0x52));
            g.drawRoundedRectangle (row, 2.0f, 0.65f);
        }

        g.setFont (badgeFont);
        g.setColour (active ? palette.synthesis.withAlpha ((juce::uint8) 0xd9) : palette.mutedText.withAlpha ((juce::uint8) 0x61));
        // The badge is 12 px wide at the left of the row, inside the 16-px number column.
        g.drawText (juce::String (i + 1), juce::Rectangle<float> (row.getX() + 2.0f, row.getY() + 2.0f, 12.0f, juce::jmax (0.0f, row.getHeight() - 4.0f)),
                    juce::Justification::centred, true);

        const auto slider = amountSliders[(size_t) i].getBounds();
        if (slider.getHeight() > 4)
        {
            g.setColour (palette.mutedText.withAlpha ((juce::uint8) 0x73));
            // With a slider 108 wide at x 200, the mark sits at round(200 + (108 − 44) / 2) = 232.
            // It is skipped when the slider is 4 px high or less.
            g.fillRect (juce::roundToInt ((float) slider.getX() + (float) (slider.getWidth() - amountTextBoxWidth) / 2.0f), slider.getY() + 2, 1,
                        slider.getHeight() - 4);
        }

        if (active)
        {
            g.setFont (arrowFont);
            g.setColour (palette.synthesis.withAlpha ((juce::uint8) 0x8c));
            for (const auto* box : { &sourceBoxes[(size_t) i], &destinationBoxes[(size_t) i] })
                g.drawText (">", box->getRight() - 5, (int) row.getY(), 10, (int) row.getHeight(), juce::Justification::centred, true);
        }
    }
}

void KestModMatrixPanel::tick()
{
    bool changed = false;
    for (int i = 0; i < routeCount; ++i)
    {
        // Choice 0 counts as no source; a row is active only when both the source and the
        // destination are past choice 0.
        const bool hasSource = sourceValues[(size_t) i].plain() > 0.5f;
        const bool active = hasSource && destinationValues[(size_t) i].plain() > 0.5f;
        if (active != routeActive[(size_t) i])
        {
            routeActive[(size_t) i] = active;
            changed = true;
        }
        // 1 when active, 0.56 with a source but no destination, 0.25 without a source. This is set
        // on every tick, changed or not.
        const float alpha = active ? 1.0f : hasSource ? 0.56f : 0.25f;
        sourceBoxes[(size_t) i].setAlpha (alpha);
        destinationBoxes[(size_t) i].setAlpha (alpha);
        amountSliders[(size_t) i].setAlpha (alpha);
    }
    if (changed)
    {
        // Only a change in the active set costs a layout and a repaint.
        resized();
        repaint();
    }
}
} // namespace kest
