/*
 * Tests the modulation matrix panel through a ProcessorRig. A route is set by writing its row's
 * source, destination and amount parameters, then pumping messages so the panel picks them up.
 * Results are read from the amount slider's label and text conversions, from component bounds and
 * alpha, and from snapshots. The cases cover caption order, amount text in each destination's
 * unit, parsing of typed amounts held to -1..1, text updates when the destination changes, row
 * layout and the dimming of routes that route nothing.
 */
#include "editor/panels/mod_matrix_panel.h"
#include "editor/parameter_access.h"
#include "editor/skin_layout.h"
#include "tests/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <cmath>

// The modulation matrix as a user reads and types it: amounts in the unit of their destination, rows dimmed
// until they route something, and the rows where the skin puts them.
namespace kest::test
{
namespace
{
struct MatrixFixture : ::testing::Test
{
    ProcessorRig rig;
    KestModMatrixPanel panel { rig.processor.parameters };

    MatrixFixture()
    {
        loadThemePalette (0);
        panel.setSize (528, 368);
    }

    // route counts from zero and parameter ids from one, so route 4 writes mod5_. Five message
    // rounds let queued updates reach the panel before the test reads.
    void route (int route, int source, int destination, float amount = 0.0f)
    {
        const juce::String prefix ("mod" + juce::String (route + 1) + "_");
        rig.set (prefix + "source", (float) source);
        rig.set (prefix + "destination", (float) destination);
        rig.set (prefix + "amount", amount);
        pumpMessages (5);
    }

    // The text the amount's box shows now.
    juce::String shownAmount (int route)
    {
        // Reads the label inside the slider, the text the user sees, rather than getTextFromValue.
        // The result is empty if the slider has no label child.
        for (auto* child : panel.getAmountSlider (route).getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return label->getText();
        return {};
    }
};

// Returns the caption's position in the list, or -1 if the caption is absent, as with juce
// StringArray::indexOf.
int destinationIndex (const char* caption) { return KestModMatrixPanel::destinationCaptions().indexOf (caption); }
int sourceIndex (const char* caption) { return KestModMatrixPanel::sourceCaptions().indexOf (caption); }
} // namespace

TEST_F (MatrixFixture, TheBoxesListEveryChoiceInOrder)
{
    // There are 23 sources and 48 destinations; a few fixed positions pin the order, and each
    // row's boxes carry the full lists.
    EXPECT_EQ (KestModMatrixPanel::sourceCaptions().size(), 23);
    EXPECT_EQ (KestModMatrixPanel::destinationCaptions().size(), 48);
    EXPECT_EQ (destinationIndex ("FILTER 1 RES"), 7); // the short caption of "Filter 1 Resonance"
    EXPECT_EQ (destinationIndex ("MOD 16 AMOUNT"), 32);
    EXPECT_EQ (destinationIndex ("FM 1 > 2 AMOUNT"), 33);
    EXPECT_EQ (destinationIndex ("ENV 4 RETRIG"), 47);
    EXPECT_EQ (sourceIndex ("NOTE RANDOM"), 22);
    EXPECT_EQ (panel.getDestinationBox (0).getNumItems(), 48);
    EXPECT_EQ (panel.getSourceBox (15).getItemText (5), "LFO 1");
}

TEST_F (MatrixFixture, AmountsReadInTheUnitOfTheirDestination)
{
    struct Case
    {
        const char* destination;
        const char* source;
        float amount;
        const char* text;
    };
    // Pitch text is not linear in the amount: 0.5 gives 6 st, 0.75 gives 18 and 1.0 gives 48.
    // Retrigger shows only the sign, with 0 counted as positive. A level driven by an envelope
    // reads as ENV or INV times the size; driven by an LFO, it reads as a plain offset.
    const Case cases[] {
        { "OSC 1 PITCH", "LFO 1", 0.5f, "+6.00 st" },     { "OSC 1 PITCH", "LFO 1", 0.75f, "+18.00 st" },
        { "OSC 1 PITCH", "ENV 1", 1.0f, "+48.00 st" },    { "OSC 1 PITCH", "LFO 1", -0.25f, "-3.00 st" },
        { "ENV 2 RETRIG", "LFO 1", 0.0f, "POS GATE" },    { "ENV 2 RETRIG", "LFO 1", -0.1f, "NEG GATE" },
        { "OSC 3 LEVEL", "ENV 1", 0.5f, "ENV x 0.50" },   { "OSC 3 LEVEL", "ENV 1", -0.5f, "INV x 0.50" },
        { "OSC 3 LEVEL", "LFO 1", 0.5f, "+0.50" },        { "OSC 2 PHASE / PM", "LFO 1", 0.5f, "+0.125 cy" },
        { "FM 1 > 2 AMOUNT", "LFO 1", 0.5f, "+4.00 FM" }, { "MOD 3 AMOUNT", "LFO 1", 0.5f, "+0.50 amt" },
        { "MAIN VOLUME", "LFO 1", -0.2f, "-0.20" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.destination) + " from " + c.source + " at " + juce::String (c.amount));
        route (4, sourceIndex (c.source), destinationIndex (c.destination), c.amount);
        EXPECT_EQ (shownAmount (4), c.text);
    }
}

TEST_F (MatrixFixture, TypedAmountsAreReadInTheDestinationsUnitAndStayInRange)
{
    struct Case
    {
        const char* destination;
        const char* source;
        const char* typed;
        double amount;
    };
    // Typed text is read in the destination's unit: 18 on pitch gives 0.75, and -60 clamps to -1.
    // An overflowing 1e999 gives 1, while "--5" and empty text give 0.
    const Case cases[] {
        { "OSC 1 PITCH", "LFO 1", "18", 0.75 },       { "OSC 2 PITCH", "LFO 1", "6 st", 0.5 },
        { "OSC 4 PITCH", "LFO 1", "-60", -1.0 },      { "OSC 3 LEVEL", "ENV 1", "INV x 0.50", 0.5 },
        { "OSC 2 PHASE / PM", "LFO 1", "0.5 cy", 0.5 }, { "MAIN VOLUME", "LFO 1", "1e999", 1.0 },
        { "MAIN VOLUME", "LFO 1", "--5", 0.0 },       { "MAIN VOLUME", "LFO 1", "1.2.3", 1.0 },
        { "OSC 1 PITCH", "LFO 1", "1e999", 1.0 },     { "MAIN VOLUME", "LFO 1", "", 0.0 },
        { "MAIN VOLUME", "LFO 1", "-0.3", -0.3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.destination) + " typed " + c.typed);
        route (2, sourceIndex (c.source), destinationIndex (c.destination));
        const double value = panel.getAmountSlider (2).getValueFromText (c.typed);
        EXPECT_NEAR (value, c.amount, 1e-9);
    }
    // Very long strings of digits, negative ones and repeated "-." must give a finite value within
    // -1..1 for each of four destinations, whatever their unit; source 5 is LFO 1.
    for (const auto& typed : { juce::String::repeatedString ("9", 200), juce::String::repeatedString ("9", 400),
                               "-" + juce::String::repeatedString ("9", 400), juce::String::repeatedString ("-.", 100) })
        for (const int destination : { 1, 13, 33, 39 })
        {
            route (2, 5, destination);
            const double value = panel.getAmountSlider (2).getValueFromText (typed);
            EXPECT_TRUE (std::isfinite (value) && value >= -1.0 && value <= 1.0) << typed.substring (0, 12) << " to " << destination;
        }

    // Typed into the box itself, the value lands in the parameter.
    route (6, sourceIndex ("LFO 2"), destinationIndex ("OSC 1 PITCH"));
    auto& slider = panel.getAmountSlider (6);
    // A synchronous notification writes the parameter: 18 st lands as 0.75 on mod7_amount, which
    // is route 6.
    slider.setValue (slider.getValueFromText ("18 st"), juce::sendNotificationSync);
    EXPECT_NEAR (readPlainValue (rig.processor.parameters, "mod7_amount"), 0.75f, 1e-4f);
}

TEST_F (MatrixFixture, ANewDestinationRewritesTheAmountTextAtOnce)
{
    route (0, sourceIndex ("LFO 1"), destinationIndex ("MAIN VOLUME"), 0.5f);
    EXPECT_EQ (shownAmount (0), "+0.50");
    rig.set ("mod1_destination", (float) destinationIndex ("OSC 1 PITCH"));
    pumpMessages (5);
    // Only the destination changed, yet the same 0.5 now reads in semitones.
    EXPECT_EQ (shownAmount (0), "+6.00 st");
    // A choice that is not a number reads as no destination.
    rig.processor.parameters.getParameter ("mod1_destination")->setValue (std::nanf (""));
    EXPECT_NO_FATAL_FAILURE (panel.getAmountSlider (0).getTextFromValue (0.5));
}

TEST_F (MatrixFixture, RowsSitWhereTheSkinPutsThem)
{
    // Without a skin the built-in area becomes the whole content.
    EXPECT_EQ (panel.getRoutesBounds(), juce::Rectangle<int> (8, 8, 512, 352));

    SkinLayout skin { juce::File() };
    panel.setSkinLayout (&skin);
    // The empty skin keeps the same routes area. Rows are 352/16 = 22 tall, so row 15 sits at 10 +
    // 15*22 = 340, with source, destination and amount boxes from left to right.
    EXPECT_EQ (panel.getRoutesBounds(), juce::Rectangle<int> (8, 8, 512, 352));
    EXPECT_EQ (panel.getSourceBox (0).getBounds(), juce::Rectangle<int> (27, 10, 130, 18));
    EXPECT_EQ (panel.getDestinationBox (0).getBounds(), juce::Rectangle<int> (159, 10, 194, 18));
    EXPECT_EQ (panel.getAmountSlider (0).getBounds(), juce::Rectangle<int> (355, 10, 162, 18));
    EXPECT_EQ (panel.getAmountSlider (15).getBounds(), juce::Rectangle<int> (355, 340, 162, 18));

    // A routes area lower than a row per route stacks every row at height 0 without failing.
    panel.setSize (528, 20);
    panel.setSkinLayout (nullptr);
    EXPECT_EQ (panel.getSourceBox (7).getHeight(), 0);
    EXPECT_NO_FATAL_FAILURE (snapshot (panel));
}

TEST_F (MatrixFixture, RoutesInUseAreLitAndTheOthersDimmed)
{
    // Row 0 has a destination but source 0, row 1 has a source but destination 0, and row 2 has
    // both; only row 2 is active.
    route (0, 0, destinationIndex ("OSC 1 PITCH"));
    route (1, sourceIndex ("LFO 1"), 0);
    route (2, sourceIndex ("LFO 1"), destinationIndex ("OSC 1 PITCH"));
    panel.tick();
    const struct { int route; float alpha; bool active; } cases[] { { 0, 0.25f, false }, { 1, 0.56f, false }, { 2, 1.0f, true } };
    for (const auto& c : cases)
    {
        EXPECT_NEAR (panel.getSourceBox (c.route).getAlpha(), c.alpha, 0.003f) << c.route;
        EXPECT_NEAR (panel.getDestinationBox (c.route).getAlpha(), c.alpha, 0.003f) << c.route;
        EXPECT_NEAR (panel.getAmountSlider (c.route).getAlpha(), c.alpha, 0.003f) << c.route;
        EXPECT_EQ (panel.isRouteActive (c.route), c.active) << c.route;
    }

    // The lit row's tint shows between its badge and its source box; the dimmed rows keep the plain one.
    const auto image = snapshot (panel);
    const auto rows = panel.getRoutesBounds();
    // Samples a pixel 17 px into each 22 px row and 4 px down, which falls before the source box
    // begins at 19 px into the routes area.
    const auto tintOf = [&] (int route) { return image.getPixelAt (rows.getX() + 17, rows.getY() + route * (rows.getHeight() / 16) + 4); };
    EXPECT_GT (colourDistance (tintOf (2), tintOf (0)), 3);
    // Both dimmed rows keep the same plain tint, although their alphas differ.
    EXPECT_LE (colourDistance (tintOf (1), tintOf (0)), 1);

    // The layout is redone only when a route changes state: a box moved by hand stays until then.
    panel.getSourceBox (9).setBounds (0, 0, 5, 5);
    panel.tick();
    EXPECT_EQ (panel.getSourceBox (9).getBounds(), juce::Rectangle<int> (0, 0, 5, 5));
    route (5, sourceIndex ("ENV 2"), destinationIndex ("MAIN VOLUME"));
    panel.tick();
    EXPECT_NE (panel.getSourceBox (9).getBounds(), juce::Rectangle<int> (0, 0, 5, 5));
}
} // namespace kest::test
