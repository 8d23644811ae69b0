#pragma once

#include "clap/clap_abi.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace kest::clap
{
// The host's transport as the processor's play head: the record of the block (or of the last transport event
// in it), moved along to the start of each piece the block is rendered in.
class TransportPlayHead final : public juce::AudioPlayHead
{
public:
    void clear() noexcept { valid = false; }

    void set (const EventTransport& newTransport, std::uint32_t atSample, double rate) noexcept
    {
        transport = newTransport;
        origin = atSample;
        sampleRate = rate > 0.0 ? rate : 44100.0;
        position = atSample;
        valid = true;
    }

    void moveTo (std::uint32_t blockSample) noexcept { position = blockSample; }

    juce::Optional<PositionInfo> getPosition() const override;

private:
    EventTransport transport {};
    std::uint32_t origin = 0;
    std::uint32_t position = 0;
    double sampleRate = 44100.0;
    bool valid = false;
};
} // namespace kest::clap
