#pragma once

// The processor's parameters toward a CLAP host: what it lists, the values it sends, the changes it is told of.

#include "clap/clap_abi.h"
#include "processor/parameter_layout.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace kest::clap
{
// What the plug-in side changed (the editor, a preset), waiting to be reported to the host.
enum OutgoingBits : std::uint8_t
{
    outgoingGestureBegin = 1,
    outgoingValue = 2,
    outgoingGestureEnd = 4,
};

// The processor's parameters as a CLAP host sees and moves them: in the parameter table's order, values and
// texts in plain units, values the host sends, and what the plug-in side changed until the host has been told.
class ParameterBridge
{
public:
    // Takes the processor's parameters, which must be the table's, in its order. False, holding none, otherwise.
    bool bind (juce::AudioProcessor& processor);
    void clear() noexcept { parameters.clear(); }
    std::uint32_t count() const noexcept { return static_cast<std::uint32_t> (parameters.size()); }

    bool info (std::uint32_t index, ParamInfo* info) const;
    bool value (Id id, double* value) const;
    bool valueToText (Id id, double value, char* buffer, std::uint32_t capacity) const;
    bool textToValue (Id id, const char* text, double* value) const;

    // A value the host sent, held to the parameter's range (one that is not a number, or an unknown id, is
    // dropped). Reaches the processor's listeners, but is not reported back to the host.
    void setFromHost (Id id, double value);
    // The same for a parameter-value event of the host's lists; other events are left alone.
    void applyHostEvent (const EventHeader& event);

    // While one lives, what this thread changes is the host's own doing and is not reported back.
    struct ScopedHostChange
    {
        ScopedHostChange() noexcept;
        ~ScopedHostChange();
        const bool previous;
    };

    // A change of the plug-in side's to report to the host. False when there is nothing to report: the host made
    // the change, or the index is none of ours.
    bool markOutgoing (int index, std::uint8_t bits);
    // Reports what is waiting, in parameter order, as far as the host's list takes it; the rest waits for the next call.
    void pushOutgoing (const OutputEvents* out);

private:
    const ParameterSpec* specFor (Id id, juce::RangedAudioParameter*& parameter) const;
    double plainValue (size_t index) const;

    std::vector<juce::RangedAudioParameter*> parameters; // in the order of parameterSpecs()
    std::unique_ptr<std::atomic<std::uint8_t>[]> outgoing;
    std::atomic<bool> anyOutgoing { false };
};
} // namespace kest::clap
