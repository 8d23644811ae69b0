#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "dsp/wavetable.h"

#include <memory>

namespace kest
{
// Binds an oscillator's carrier box to its "carrierWave" parameter. A change of the parameter (automation, a
// preset, a host restore on any thread) only moves the box; a user's choice writes the carrier as one gesture
// and then switches the oscillator's noise mode on for "NOISE" and off for any other carrier. So a restored
// state keeps the noise mode it holds, whether or not an editor is open.
class CarrierBoxAttachment : private juce::ComboBox::Listener
{
public:
    // The carrier box's item for the noise source rather than a waveform (item ids are choice indices + 1).
    static constexpr int noiseItemId = carrierSourceNoise + 1;

    CarrierBoxAttachment (juce::RangedAudioParameter& carrierWave, juce::RangedAudioParameter* noiseMode, juce::ComboBox& box);
    ~CarrierBoxAttachment() override;

    // Binds the box to "osc<n>_carrierWave" and "osc<n>_noiseMode" of oscillator 1 ... 4; nothing when the tree
    // lacks the carrier.
    static std::unique_ptr<CarrierBoxAttachment> make (juce::AudioProcessorValueTreeState& parameters, int oscillator,
                                                       juce::ComboBox& box);

private:
    void comboBoxChanged (juce::ComboBox*) override;
    void carrierWaveChanged();

    juce::ComboBox& box;
    juce::RangedAudioParameter* noiseMode;
    juce::ParameterAttachment attachment;
};
} // namespace kest
