/*
 * Tests the helpers that bind editor controls to processor parameters, and checks the whole
 * editor's bindings. bindingFaults walks a component tree and compares each control that carries a
 * parameter id with that parameter's range or choice texts. One editor test uses the walk across
 * every LFO selection, and another builds bad bindings on purpose to show the walk names them.
 */
#include "editor/parameter_access.h"
#include "editor/parameter_attachments.h"
#include "editor/plugin_editor.h"
#include "editor/test_probes.h"
#include "tests/support/skin_files.h"
#include "tests/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

namespace kest::test
{
TEST (ParameterAttachments, ASliderTakesTheParametersRangeAndValueAndWritesBack)
{
    ProcessorRig rig;
    auto& parameters = rig.processor.parameters;
    juce::Slider tempo;
    // The tempo attachment binds to "standaloneTempo". Its range and starting value come from that
    // parameter.
    const auto attachment = makeTempoAttachment (parameters, tempo);
    ASSERT_NE (attachment, nullptr);

    const auto& range = parameters.getParameter ("standaloneTempo")->getNormalisableRange();
    EXPECT_DOUBLE_EQ (tempo.getMinimum(), range.start);
    EXPECT_DOUBLE_EQ (tempo.getMaximum(), range.end);
    // 120 is the value the parameter holds in a fresh rig.
    EXPECT_DOUBLE_EQ (tempo.getValue(), 120.0);

    // A synchronous notification, so the write lands before the read on the next line.
    tempo.setValue (95.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (readPlainValue (parameters, "standaloneTempo"), 95.0f);
}

TEST (ParameterAttachments, AnUnknownIdLeavesTheControlUnbound)
{
    ProcessorRig rig;
    juce::Slider slider;
    slider.setRange (0.0, 10.0);
    slider.setValue (3.0);
    // A null attachment for an unknown id, with the slider's own range and value left as they
    // were.
    EXPECT_EQ (makeSliderAttachment (rig.processor.parameters, "noSuchParameter", slider), nullptr);
    EXPECT_DOUBLE_EQ (slider.getMaximum(), 10.0);
    EXPECT_DOUBLE_EQ (slider.getValue(), 3.0);
}

TEST (ParameterAttachments, TheSeriesSwitchFollowsFilterRouting)
{
    ProcessorRig rig;
    juce::TextButton series { "SERIES" };
    const auto attachment = makeSeriesButtonAttachment (rig.processor.parameters, series);
    ASSERT_NE (attachment, nullptr);
    rig.set ("filterRoutingSeries", 1.0f);
    // Pumped until the button toggles, since the update can reach it through the message loop.
    pumpUntil ([&] { return series.getToggleState(); });
    EXPECT_TRUE (series.getToggleState());
}

namespace
{
// Every control below `root` that carries a parameter id, checked against that parameter: it must exist, and
// the control must show its range (interval and skew included) or its choices. One line per fault.
std::vector<std::string> bindingFaults (const juce::Component& root, const juce::AudioProcessorValueTreeState& parameters,
                                        int& boundCount)
{
    std::vector<std::string> faults;
    // Post-order: children are checked before their parent. Faults appear in child order.
    const std::function<void (const juce::Component&)> walk = [&] (const juce::Component& component)
    {
        for (const auto* child : component.getChildren())
            walk (*child);
        const auto id = boundParameterId (component);
        // Only controls that carry an id are counted, so plain components do not add to
        // boundCount.
        if (id.isEmpty())
            return;
        ++boundCount;
        const auto fault = [&] (const juce::String& what) { faults.push_back ((id + ": " + what).toStdString()); };
        auto* parameter = parameters.getParameter (id);
        if (parameter == nullptr)
            return fault ("no such parameter");

        if (const auto* slider = dynamic_cast<const juce::Slider*> (&component))
        {
            const auto& own = parameter->getNormalisableRange();
            // Exact comparison of every range field, so a hand-copied range that drifts in any of
            // them is reported.
            if (slider->getMinimum() != own.start || slider->getMaximum() != own.end || slider->getInterval() != own.interval
                || slider->getSkewFactor() != own.skew || slider->isSymmetricSkew() != own.symmetricSkew)
                fault ("range " + juce::String (slider->getMinimum()) + " .. " + juce::String (slider->getMaximum()) + " skew "
                       + juce::String (slider->getSkewFactor()) + " against " + juce::String (own.start) + " .. "
                       + juce::String (own.end) + " skew " + juce::String (own.skew));
        }
        else if (const auto* box = dynamic_cast<const juce::ComboBox*> (&component))
        {
            const auto choices = parameterChoiceTexts (parameters, id);
            if (choices.isEmpty())
                return fault ("a box bound to a parameter without choices");
            // A count mismatch ends the check, so the item comparison never indexes past either
            // list.
            if (box->getNumItems() != choices.size())
                return fault (juce::String (box->getNumItems()) + " items for " + juce::String (choices.size()) + " choices");
            // A box that draws its own captions is exempt from the text check, though its item
            // count must still match.
            for (int i = 0; i < choices.size() && ! showsOwnCaptions (*box); ++i)
                if (box->getItemText (i) != choices[i] || box->getItemId (i) != i + 1)
                    fault ("item " + juce::String (i + 1) + " reads \"" + box->getItemText (i) + "\", not \"" + choices[i] + "\"");
        }
    };
    walk (root);
    return faults;
}
} // namespace

// Ranges, skews and choice texts come from the parameter table alone: every bound control of the editor, in
// every view and with each LFO selected, shows exactly its parameter's.
TEST (ParameterAttachments, EveryBoundControlOfTheEditorShowsItsParametersRangeOrChoices)
{
    ProcessorRig rig;
    SkinFolder skin;
    KestV2AudioProcessorEditor editor (rig.processor, skin.skinFile.getFullPathName());
    auto* lfo = findChildOfType<KestLfoPanel> (editor);
    ASSERT_NE (lfo, nullptr);

    // Each LFO selection is checked, because the LFO panel's controls show the selected LFO's
    // parameters.
    for (int selected = 0; selected < 4; ++selected)
    {
        SCOPED_TRACE ("LFO " + std::to_string (selected + 1));
        lfo->selectLfo (selected);
        int bound = 0;
        for (const auto& fault : bindingFaults (editor, rig.processor.parameters, bound))
            ADD_FAILURE() << fault;
        // A floor on the number of bound controls, so an empty walk cannot pass with no faults.
        EXPECT_GT (bound, 150) << "controls the walk found bound";
    }

    // Unbound sliders and boxes are few and named: the theme box, the filter-mode selectors (they write a mode
    // code, not a choice) and the LFO rate slider only while it shows the tempo division.
    std::vector<juce::String> unbound;
    const std::function<void (const juce::Component&)> walk = [&] (const juce::Component& component)
    {
        for (const auto* child : component.getChildren())
            walk (*child);
        const bool control = dynamic_cast<const juce::Slider*> (&component) != nullptr
                             || dynamic_cast<const juce::ComboBox*> (&component) != nullptr;
        // A control with no id counts as unbound, named by its component name or by its type when
        // unnamed.
        if (control && boundParameterId (component).isEmpty())
            unbound.push_back (component.getName().isNotEmpty() ? component.getName() : juce::String (typeid (component).name()));
    };
    walk (editor);
    // On failure, the names of the unbound controls are listed.
    EXPECT_EQ (unbound.size(), 3u) << juce::StringArray (unbound.data(), (int) unbound.size()).joinIntoString (", ");
}

// A misspelt id does not vanish into an unbound control: the control carries it, and the walk above names it.
TEST (ParameterAttachments, AMisspeltIdIsNamedByTheWalk)
{
    ProcessorRig rig;
    auto& parameters = rig.processor.parameters;
    juce::Component root;
    juce::Slider slider;
    juce::ComboBox box;
    juce::TextButton button;
    for (auto* child : std::initializer_list<juce::Component*> { &slider, &box, &button })
        root.addAndMakeVisible (child);

    // Each make call returns null for a misspelt id, but the control still carries the id, so the
    // walk reports it.
    EXPECT_EQ (makeSliderAttachment (parameters, "lfo1_raet", slider), nullptr);
    EXPECT_EQ (makeComboBoxAttachment (parameters, "tracker_rtae", box), nullptr);
    EXPECT_EQ (makeButtonAttachment (parameters, "tracker_enabeld", button), nullptr);
    int bound = 0;
    const auto faults = bindingFaults (root, parameters, bound);
    // All three count as bound. The button is neither slider nor box, so it is checked for
    // existence only.
    EXPECT_EQ (bound, 3);
    EXPECT_EQ (faults, (std::vector<std::string> { "lfo1_raet: no such parameter", "tracker_rtae: no such parameter",
                                                   "tracker_enabeld: no such parameter" }));

    // A range copied by hand and left to drift is named too.
    juce::Slider drifted;
    root.addAndMakeVisible (drifted);
    // showParameterRange copies the parameter's range into the slider. setNormalisableRange then
    // replaces it, and the walk reports the change as a fourth fault.
    showParameterRange (parameters, "lfo1_attack", drifted);
    drifted.setNormalisableRange ({ 0.0, 2.0, 0.001, 0.333 });
    bound = 0;
    EXPECT_EQ (bindingFaults (root, parameters, bound).size(), 4u);
}
} // namespace kest::test
