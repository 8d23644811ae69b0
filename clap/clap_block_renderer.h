#pragma once

#include "clap/clap_abi.h"
#include "clap/clap_transport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>

namespace kest
{
class DirectEventCapabilities;
}

namespace kest::clap
{
class ParameterBridge;

// A host's process call turned into the processor's blocks: the block's events in list order (notes and
// expressions straight to the processor, MIDI into its buffer, parameter values and transport changes each
// starting a new piece, so they apply from their own sample), the output in place or through a scratch buffer.
// Audio thread, except prepare.
class BlockRenderer
{
public:
    // Blocks are prepared for at most this many samples; a host that announces (or sends) more is served in
    // pieces of this size, so its promise costs no outsized buffers.
    static constexpr std::uint32_t largestPreparedBlock = 8192;

    explicit BlockRenderer (ParameterBridge& parameterBridge) : parameters (parameterBridge) {}

    // The processor rendered into, or none; its direct-event face, if it has one.
    void attach (juce::AudioProcessor* processorToUse, DirectEventCapabilities* directEventsToUse) noexcept
    {
        processor = processorToUse;
        directEvents = directEventsToUse;
    }

    // The buffers for blocks of up to blockSize samples (no more than largestPreparedBlock) at this rate.
    void prepare (double rate, std::uint32_t blockSize);

    juce::AudioPlayHead& getPlayHead() noexcept { return playHead; }

    // One process call of the host's, after which its output holds the block.
    void render (const Process& process);

private:
    static bool startsPiece (const EventHeader& e) noexcept;
    void renderPiece (AudioBuffer* output, bool inPlace, std::uint32_t start, std::uint32_t length);
    // One event of the block at its (corrected) time; pieceStart is where the piece being built begins.
    void handleEvent (const EventHeader& e, std::uint32_t time, std::uint32_t pieceStart);
    template <typename DirectEvent>
    void forwardDirect (const EventHeader& e, std::uint32_t time, std::uint32_t pieceStart);

    ParameterBridge& parameters;
    juce::AudioProcessor* processor = nullptr;
    DirectEventCapabilities* directEvents = nullptr;

    double sampleRate = 44100.0;
    std::uint32_t preparedBlock = 0;

    juce::AudioBuffer<float> scratch;
    juce::AudioBuffer<float> view;
    juce::MidiBuffer midi;
    TransportPlayHead playHead;
};
} // namespace kest::clap
