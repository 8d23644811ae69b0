/*
 * Binds one oscillator's carrier combo box to its carrier parameter through a parameter
 * attachment, and pairs each user choice with a write of its noise-mode parameter. Parameter
 * changes only move the box, without notification; box changes come back through the listener and
 * become parameter writes.
 */
#include "editor/carrier_box_attachment.h"

#include "processor/state/parameter_ids.h"

namespace kest
{
CarrierBoxAttachment::CarrierBoxAttachment (juce::RangedAudioParameter& carrierWave, juce::RangedAudioParameter* noise,
                                            juce::ComboBox& comboBox)
    : box (comboBox),
      noiseMode (noise),
      attachment (carrierWave, [this] (float choice) { box.setSelectedId (juce::roundToInt (choice) + 1, juce::dontSendNotification); })
{
    // The box shows the current carrier before the listener is added, so this first selection
    // writes nothing back.
    attachment.sendInitialUpdate();
    box.addListener (this);
}

CarrierBoxAttachment::~CarrierBoxAttachment()
{
    box.removeListener (this);
}

std::unique_ptr<CarrierBoxAttachment> CarrierBoxAttachment::make (juce::AudioProcessorValueTreeState& parameters, int oscillator,
                                                                  juce::ComboBox& box)
{
    auto* carrier = dynamic_cast<juce::RangedAudioParameter*> (parameters.getParameter (parameterIds::oscillator (oscillator, "carrierWave")));
    if (carrier == nullptr)
        return nullptr;
    // The noise parameter may be absent; the attachment then writes the carrier alone.
    auto* noise = dynamic_cast<juce::RangedAudioParameter*> (parameters.getParameter (parameterIds::oscillator (oscillator, "noiseMode")));
    return std::make_unique<CarrierBoxAttachment> (*carrier, noise, box);
}

// Parameter updates select without notification, so only a user's choice gets here.
void CarrierBoxAttachment::comboBoxChanged (juce::ComboBox*)
{
    carrierWaveChanged();
}

void CarrierBoxAttachment::carrierWaveChanged()
{
    const int id = box.getSelectedId();
    // Id 0 means no item is selected, which maps to no carrier index.
    if (id <= 0)
        return;
    attachment.setValueAsCompleteGesture ((float) (id - 1));
    if (noiseMode != nullptr)
        noiseMode->setValueNotifyingHost (noiseMode->convertTo0to1 (id == noiseItemId ? 1.0f : 0.0f));
}
} // namespace kest
