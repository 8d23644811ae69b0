#include "clap/clap_block_renderer.h"

#include "clap/clap_parameter_bridge.h"
#include "processor/direct_events.h"
#include "processor/midi_router.h"

#include <algorithm>
#include <cstddef>

namespace kest::clap
{
namespace
{
// The processor reads note events in place through its own mirror records; they must match the host's.
static_assert (sizeof (DirectEventHeader) == sizeof (EventHeader));
static_assert (sizeof (DirectNoteEvent) == sizeof (EventNote) && offsetof (DirectNoteEvent, velocity) == offsetof (EventNote, velocity)
               && offsetof (DirectNoteEvent, key) == offsetof (EventNote, key));
static_assert (sizeof (DirectNoteExpressionEvent) == sizeof (EventNoteExpression)
               && offsetof (DirectNoteExpressionEvent, value) == offsetof (EventNoteExpression, value)
               && offsetof (DirectNoteExpressionEvent, key) == offsetof (EventNoteExpression, key));

constexpr std::uint32_t midiBytesPerSample = 32;
constexpr std::uint32_t largestSysex = 65536;
} // namespace

void BlockRenderer::prepare (double rate, std::uint32_t blockSize)
{
    scratch.setSize (2, static_cast<int> (blockSize));
    midi.ensureSize (static_cast<size_t> (blockSize) * midiBytesPerSample + largestSysex);
    sampleRate = rate;
    preparedBlock = blockSize;
}

void BlockRenderer::render (const Process& p)
{
    const auto frames = p.framesCount;

    // The block's transport is a whole record by the ABI, whatever its header says; only events in the
    // list are checked for their size.
    if (p.transport != nullptr)
        playHead.set (*p.transport, 0, sampleRate);
    else
        playHead.clear();

    // The host's output: stereo in place; otherwise the block renders into a scratch buffer, its left side
    // goes to the host's first channel if there is one, and the block's events take effect all the same.
    AudioBuffer* output = nullptr;
    if (p.audioOutputs != nullptr && p.audioOutputsCount > 0 && p.audioOutputs[0].data32 != nullptr)
        output = p.audioOutputs;
    const auto usableChannels = output == nullptr ? 0u : output->channelCount;
    const bool inPlace = usableChannels >= 2 && output->data32[0] != nullptr && output->data32[1] != nullptr;

    const InputEvents* in = p.inEvents;
    if (in != nullptr && (in->size == nullptr || in->get == nullptr))
        in = nullptr;
    const std::uint32_t eventCount = in != nullptr ? in->size (in) : 0;

    std::uint32_t index = 0;
    std::uint32_t lastTime = 0;
    std::uint32_t start = 0;

    if (frames == 0)
    {
        // No samples, but the events count, so a note-off here does not leave its note hanging: a block of
        // none takes its MIDI, parameter changes and every queued direct note event.
        midi.clear();
        for (std::uint32_t i = 0; i < eventCount; ++i)
            if (const auto* e = in->get (in, i); e != nullptr)
                handleEvent (*e, 0, 0);
        renderPiece (nullptr, false, 0, 0);
    }

    while (start < frames)
    {
        auto end = std::min (frames, start + preparedBlock);
        midi.clear();

        // Events in list order; one that comes out of order takes effect where the list has reached, one
        // past the block's end at its last sample. Parameter and transport changes start a new piece, so
        // they apply from their own sample.
        while (index < eventCount)
        {
            const auto* e = in->get (in, index);
            if (e == nullptr)
            {
                ++index;
                continue;
            }

            const auto time = std::max (lastTime, std::min (e->time, frames - 1));
            if (time >= end)
                break;
            if (time > start && startsPiece (*e))
            {
                end = time;
                break;
            }

            lastTime = time;
            handleEvent (*e, time, start);
            ++index;
        }

        renderPiece (output, inPlace, start, end - start);
        start = end;
    }

    if (output != nullptr)
    {
        for (std::uint32_t ch = inPlace ? 2u : 1u; ch < usableChannels; ++ch)
            if (output->data32[ch] != nullptr)
                std::fill (output->data32[ch], output->data32[ch] + frames, 0.0f);
        output->constantMask = 0;
    }
}

bool BlockRenderer::startsPiece (const EventHeader& e) noexcept
{
    return e.spaceId == coreEventSpaceId && (e.type == eventParamValue || e.type == eventTransport);
}

void BlockRenderer::renderPiece (AudioBuffer* output, bool inPlace, std::uint32_t start, std::uint32_t length)
{
    playHead.moveTo (start);
    const auto n = static_cast<int> (length);

    if (inPlace)
    {
        float* channels[2] = { output->data32[0] + start, output->data32[1] + start };
        view.setDataToReferTo (channels, 2, n);
    }
    else
    {
        view.setDataToReferTo (scratch.getArrayOfWritePointers(), 2, n);
    }

    if (processor->isSuspended())
        view.clear();
    else
        processor->processBlock (view, midi);

    if (! inPlace && output != nullptr && output->channelCount >= 1 && output->data32[0] != nullptr)
        std::copy (scratch.getReadPointer (0), scratch.getReadPointer (0) + n, output->data32[0] + start);
}

// A note or an expression goes to the processor as it is, read in place through the processor's mirror record, at
// its corrected time, from the note port (or every port).
template <typename DirectEvent>
void BlockRenderer::forwardDirect (const EventHeader& e, std::uint32_t time, std::uint32_t pieceStart)
{
    DirectEvent event;
    if (! readEvent (e, event) || (event.portIndex != 0 && event.portIndex != -1))
        return;
    event.header.size = sizeof (event);
    event.header.time = time;
    if (directEvents != nullptr && directEvents->supportsDirectEvent (e.spaceId, e.type))
        directEvents->handleDirectEvent (event.header, static_cast<int> (pieceStart));
}

void BlockRenderer::handleEvent (const EventHeader& e, std::uint32_t time, std::uint32_t pieceStart)
{
    if (e.spaceId != coreEventSpaceId)
        return;

    switch (e.type)
    {
        case eventNoteOn:
        case eventNoteOff:
        case eventNoteChoke:
            return forwardDirect<DirectNoteEvent> (e, time, pieceStart);

        case eventNoteExpression:
            return forwardDirect<DirectNoteExpressionEvent> (e, time, pieceStart);

        case eventParamValue:
            parameters.applyHostEvent (e);
            return;

        case eventTransport:
        {
            EventTransport transport;
            if (readEvent (e, transport))
                playHead.set (transport, time, sampleRate);
            return;
        }

        case eventMidi:
        {
            EventMidi message;
            if (! readEvent (e, message) || message.portIndex != 0)
                return;
            const int status = message.data[0];
            // Channel messages only: system messages have no business in a three-byte event.
            if (status < 0x80 || status >= 0xF0)
                return;
            const auto length = juce::MidiMessage::getMessageLengthFromFirstByte (message.data[0]);
            midi.addEvent (message.data, length, static_cast<int> (time - pieceStart));
            return;
        }

        case eventMidiSysex:
        {
            EventMidiSysex message;
            if (! readEvent (e, message) || message.portIndex != 0 || message.buffer == nullptr
                || message.size < 2 || message.size > largestSysex || message.buffer[0] != 0xF0)
                return;
            midi.addEvent (message.buffer, static_cast<int> (message.size), static_cast<int> (time - pieceStart));
            return;
        }

        default: return; // modulation, gestures, MIDI 2 and note ends from the host: not used
    }
}
} // namespace kest::clap
