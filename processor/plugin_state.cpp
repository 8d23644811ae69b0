#include "processor/plugin_processor.h"

#include "presets/preset_names.h"
#include "processor/engine_state.h"
#include "processor/state/state_blob.h"
#include "processor/state/state_upgrade.h"
#include "processor/state/state_xml.h"

namespace kest
{

const juce::NormalisableRange<float>* KestV2AudioProcessor::parameterRange (const juce::String& id) const
{
    if (auto* parameter = parameters.getParameter (id))
        return &parameter->getNormalisableRange();
    return nullptr;
}

void KestV2AudioProcessor::migrateLegacyState (juce::ValueTree& tree) const
{
    kest::migrateLegacyState (tree, defaultState, [this] (const juce::String& id) { return parameterRange (id); });
}

void KestV2AudioProcessor::rebuildParameterNodes (juce::ValueTree& tree) const
{
    kest::rebuildParameterNodes (tree, defaultState, [this] (const juce::String& id) { return parameterRange (id); });
}

void KestV2AudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    if (! state.isValid())
        state = juce::ValueTree (stateIds::stateType);
    keepStateFormatOnly (state);

    // The markers are written last, whatever the live tree carries from the state it was given, so the same
    // state always saves to the same bytes.
    for (const auto& marker : { stateIds::crossFmRange, stateIds::masterLevelDb, stateIds::filterModeCount,
                                stateIds::filterSlopeSwitch, stateIds::effectOrderSlots })
        state.removeProperty (marker, nullptr);

    const auto preset = presetManager.getCurrentPreset();
    state.setProperty (stateIds::presetName, preset.name, nullptr);

    if (preset.reference.isValid())
    {
        auto reference = preset.reference.createCopy();
        keepStateFormatOnly (reference);
        if (auto referenceXml = reference.createXml())
        {
            stampVersionMarkers (*referenceXml);
            state.setProperty (stateIds::presetReferenceXml, referenceXml->toString(), nullptr);
        }
    }

    auto xml = state.createXml();
    if (xml == nullptr)
        xml = std::make_unique<juce::XmlElement> (stateIds::stateType);
    stampVersionMarkers (*xml);

    copyXmlToBinary (*xml, destData);

    // A state over the read limit would be refused by the next instance, and the project would reopen without
    // its sound: the reference copy goes first (the project then reopens without unsaved changes), then the name.
    for (const auto& optional : { stateIds::presetReferenceXml, stateIds::presetName })
    {
        if (destData.getSize() <= largestStateBytes())
            break;
        xml->removeAttribute (optional);
        copyXmlToBinary (*xml, destData);
    }
}

size_t KestV2AudioProcessor::largestStateBytes() noexcept
{
    return stateBlob::headerBytes + maxStateTextBytes + 1;
}

void KestV2AudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    restoreState (data, sizeInBytes);
}

bool KestV2AudioProcessor::restoreState (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 0)
        return false;
    auto tree = stateBlob::readTree (data, static_cast<size_t> (sizeInBytes));
    if (! tree.isValid())
        return false;

    // The name comes from a project file and is used later to save in place: only names that stay inside the
    // presets folder are kept.
    const auto name = presetNameFromOutside (tree.getProperty (stateIds::presetName, defaultPresetName).toString());

    juce::ValueTree reference;
    if (const auto referenceXml = parseStateXml (tree.getProperty (stateIds::presetReferenceXml).toString()))
    {
        reference = juce::ValueTree::fromXml (*referenceXml);
        migrateLegacyState (reference);
    }

    applyStateTree (tree);

    // Without a saved reference the restored state is its own reference, so it opens without unsaved changes.
    presetManager.setCurrentPreset (name, reference);
    return true;
}

void KestV2AudioProcessor::applyStateTree (juce::ValueTree tree, juce::ValueTree* appliedCopy)
{
    if (! tree.isValid())
        return;

    // A deep copy under the exact state type: the caller's tree stays untouched, and a document whose root tag
    // differed in letter case does not leave the live tree with a type that later preset loads would refuse.
    juce::ValueTree incoming (stateIds::stateType);
    incoming.copyPropertiesAndChildrenFrom (tree, nullptr);
    incoming.removeProperty (stateIds::presetName, nullptr);
    incoming.removeProperty (stateIds::presetReferenceXml, nullptr);

    migrateLegacyState (incoming);
    // Raised before the parameters move, so the sound that plays keeps its settings from the first new value on
    // and fades out on them (switch_fade.cpp).
    stateSwitchRequested.store (true, std::memory_order_release);
    parameters.replaceState (incoming);

    // Raised only now, so the block that takes them already reads the new parameter values. The tracker panel
    // stops showing a step at once; the next block stops the lanes and pushes every setting again.
    requestTrackerStop (engine->tracker);
    requestSettingsReapply();

    if (appliedCopy != nullptr)
        *appliedCopy = parameters.copyState();
}

juce::ValueTree KestV2AudioProcessor::readParameterState()
{
    return parameters.copyState();
}

void KestV2AudioProcessor::addParameterListener (juce::AudioProcessorListener& listener)
{
    addListener (&listener);
}

void KestV2AudioProcessor::removeParameterListener (juce::AudioProcessorListener& listener)
{
    removeListener (&listener);
}

juce::ValueTree KestV2AudioProcessor::applyPresetState (const juce::ValueTree& loaded)
{
    // Preset files carry no theme: the theme belongs to the project and stays as it is.
    auto tree = loaded;
    if (tree.isValid())
    {
        const auto theme = parameters.copyState().getProperty (stateIds::uiTheme);
        tree = tree.createCopy();
        if (theme.isVoid())
            tree.removeProperty (stateIds::uiTheme, nullptr);
        else
            tree.setProperty (stateIds::uiTheme, theme, nullptr);
    }

    juce::ValueTree applied;
    applyStateTree (tree, &applied);
    return applied;
}
} // namespace kest
