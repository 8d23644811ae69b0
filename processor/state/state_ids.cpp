/*
 * Writes the five version markers with this build's values onto a state document, as XML
 * attributes or as tree properties; both overloads set the same names to the same values in the
 * same order, so either path gives the same marker set.
 */
#include "processor/state/state_ids.h"

#include "dsp/filter_modes.h"

namespace kest
{
void stampVersionMarkers (juce::XmlElement& element)
{
    element.setAttribute (stateIds::crossFmRange, "8");
    element.setAttribute (stateIds::masterLevelDb, "1");
    element.setAttribute (stateIds::filterModeCount, juce::String (filterModeCount));
    element.setAttribute (stateIds::filterSlopeSwitch, "1");
    element.setAttribute (stateIds::effectOrderSlots, "1");
}

void stampVersionMarkers (juce::ValueTree& tree)
{
    tree.setProperty (stateIds::crossFmRange, "8", nullptr);
    tree.setProperty (stateIds::masterLevelDb, "1", nullptr);
    tree.setProperty (stateIds::filterModeCount, juce::String (filterModeCount), nullptr);
    tree.setProperty (stateIds::filterSlopeSwitch, "1", nullptr);
    tree.setProperty (stateIds::effectOrderSlots, "1", nullptr);
}
} // namespace kest
