#include "plugin_processor.h"

#include "dsp/fast_math.h"
#include "processor/parameter_layout.h"
#include "editor/plugin_editor.h"

namespace kest
{
KestV2AudioProcessor::KestV2AudioProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier ("KEST_STATE"), createParameterLayout())
{
    numCachedParameterPointers = bindParameterPointers (paramValues, trackerCellParams,
                                                        [this] (const juce::String& id) { return parameters.getRawParameterValue (id); });

    defaultState = parameters.copyState();
    presetManager.onPresetLoaded = [this] (juce::ValueTree tree) { applyLoadedPresetStateCallback (std::move (tree)); };
}

KestV2AudioProcessor::~KestV2AudioProcessor()
{
    cancelPendingUpdate();
}

bool KestV2AudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

void KestV2AudioProcessor::prepareToPlay (double newSampleRate, int samplesPerBlock)
{
    (void) exp2Table();
    sampleRate.store (newSampleRate, std::memory_order_relaxed);
    maximumBlockSize = juce::jmax (1, samplesPerBlock);
}

void KestV2AudioProcessor::releaseResources() {}

void KestV2AudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    juce::ignoreUnused (midi);
    buffer.clear();
}

juce::AudioProcessorEditor* KestV2AudioProcessor::createEditor()
{
    return new KestV2AudioProcessorEditor (*this);
}

void KestV2AudioProcessor::handleAsyncUpdate() {}

bool KestV2AudioProcessor::supportsDirectEvent (std::uint16_t, std::uint16_t)
{
    return false;
}

void KestV2AudioProcessor::handleDirectEvent (const DirectEventHeader&, int) {}
} // namespace kest

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new kest::KestV2AudioProcessor();
}
