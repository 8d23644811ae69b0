/*
 * Connects the processor's JUCE parameters to the CLAP parameter extension. bind checks that the
 * processor's parameters match the spec table in order and id. Host values then go in through
 * setFromHost or applyHostEvent, while a thread-local flag marks the change as the host's, and the
 * info, value and text queries read through specFor. Changes made elsewhere are recorded by
 * markOutgoing as per-parameter bits in atomics. pushOutgoing turns those bits into gesture-begin,
 * value and gesture-end events on the host's output list.
 */
#include "clap/clap_parameter_bridge.h"

#include "clap/clap_parameters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kest::clap
{
namespace
{
// Set while this thread applies a value the host sent, so the change is not reported back to the host.
thread_local bool applyingHostChange = false;

// Builds a core-space gesture event of the given type with zero time and flags; a false return
// means the host's list refused it, which pushOutgoing treats as full.
bool pushGesture (const OutputEvents* out, std::uint16_t type, Id id)
{
    EventParamGesture gesture {};
    gesture.header = { sizeof (gesture), 0, coreEventSpaceId, type, 0 };
    gesture.paramId = id;
    return out->tryPush (out, &gesture.header);
}
} // namespace

// Saving the previous flag lets nested scopes restore the outer state instead of clearing it
// early.
ParameterBridge::ScopedHostChange::ScopedHostChange() noexcept : previous (applyingHostChange)
{
    applyingHostChange = true;
}

ParameterBridge::ScopedHostChange::~ScopedHostChange()
{
    applyingHostChange = previous;
}

// Fails when the counts differ, or when the parameter at position i is not ranged or has another
// id than specs[i]. On failure parameters is left empty, so every later index check finds nothing;
// for example, a 40-spec table against 39 parameters returns false at once.
bool ParameterBridge::bind (juce::AudioProcessor& processor)
{
    const auto& specs = parameterSpecs();
    const auto& all = processor.getParameters();
    if (all.size() != static_cast<int> (specs.size()))
        return false;

    parameters.clear();
    for (size_t i = 0; i < specs.size(); ++i)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (all[static_cast<int> (i)]);
        if (ranged == nullptr || ranged->paramID != juce::String (specs[i].id))
        {
            parameters.clear();
            return false;
        }
        parameters.push_back (ranged);
    }

    // One atomic byte of pending bits per parameter, all zeroed, sized to the spec table.
    outgoing = std::make_unique<std::atomic<std::uint8_t>[]> (specs.size());
    for (size_t i = 0; i < specs.size(); ++i)
        outgoing[i].store (0);
    return true;
}

void ParameterBridge::setFromHost (Id id, double value)
{
    const auto index = parameterIndexForClapId (id);
    // Unknown ids and NaN or infinite values are dropped silently.
    if (index < 0 || static_cast<size_t> (index) >= parameters.size() || ! std::isfinite (value))
        return;

    const auto& spec = parameterSpecs()[static_cast<size_t> (index)];
    auto* parameter = parameters[static_cast<size_t> (index)];
    // Host plain values are clamped before converting: 150 on a 0..100 parameter becomes 100,
    // which normalises to 1.
    const auto plain = std::clamp (value, static_cast<double> (spec.minValue), static_cast<double> (spec.maxValue));
    const auto normalised = parameter->convertTo0to1 (static_cast<float> (plain));

    // Listeners notified inside this scope reach markOutgoing with the flag set, so the host's own
    // change is not echoed back to it.
    const ScopedHostChange fromHost;
    parameter->setValue (normalised);
    parameter->sendValueChangedMessageToListeners (normalised);
}

void ParameterBridge::applyHostEvent (const EventHeader& event)
{
    // Only core-space parameter-value events are applied, and only when readEvent fills in the
    // whole value event.
    EventParamValue change;
    if (event.spaceId == coreEventSpaceId && event.type == eventParamValue && readEvent (event, change))
        setFromHost (change.paramId, change.value);
}

double ParameterBridge::plainValue (size_t index) const
{
    auto* parameter = parameters[index];
    return static_cast<double> (parameter->convertFrom0to1 (parameter->getValue()));
}

// On a known id this also writes the matching parameter through the out argument; on an unknown
// one it returns null and leaves that argument untouched.
const ParameterSpec* ParameterBridge::specFor (Id id, juce::RangedAudioParameter*& parameter) const
{
    const auto index = parameterIndexForClapId (id);
    if (index < 0 || static_cast<size_t> (index) >= parameters.size())
        return nullptr;
    parameter = parameters[static_cast<size_t> (index)];
    return &parameterSpecs()[static_cast<size_t> (index)];
}

bool ParameterBridge::info (std::uint32_t index, ParamInfo* info) const
{
    if (info == nullptr || index >= count())
        return false;

    const auto& spec = parameterSpecs()[index];
    // Zeroing first, then copying at most size minus one bytes, keeps the last byte zero, so names
    // stay terminated even when truncated.
    std::memset (info, 0, sizeof (ParamInfo));
    info->id = parameterClapId (spec.id);
    info->flags = parameterInfoFlags (spec);
    info->cookie = nullptr;
    std::strncpy (info->name, spec.caption.c_str(), nameSize - 1);
    std::strncpy (info->module, parameterModule (spec).c_str(), pathSize - 1);
    info->minValue = spec.minValue;
    info->maxValue = spec.maxValue;
    // The default as the parameter holds it: a table default off the step grid is snapped like any value.
    info->defaultValue = spec.snapToLegalValue (spec.defaultValue);
    return true;
}

bool ParameterBridge::value (Id id, double* value) const
{
    juce::RangedAudioParameter* parameter = nullptr;
    if (value == nullptr || specFor (id, parameter) == nullptr)
        return false;
    *value = static_cast<double> (parameter->convertFrom0to1 (parameter->getValue()));
    return true;
}

bool ParameterBridge::valueToText (Id id, double value, char* buffer, std::uint32_t capacity) const
{
    juce::RangedAudioParameter* parameter = nullptr;
    const auto* spec = specFor (id, parameter);
    return spec != nullptr && parameterValueToText (*spec, *parameter, value, buffer, capacity);
}

bool ParameterBridge::textToValue (Id id, const char* text, double* value) const
{
    juce::RangedAudioParameter* parameter = nullptr;
    const auto* spec = specFor (id, parameter);
    if (spec == nullptr || value == nullptr)
        return false;
    const auto parsed = parameterTextToValue (*spec, *parameter, text);
    if (! parsed)
        return false;
    *value = *parsed;
    return true;
}

// Returns false while this thread applies a host change or the index is out of range. Bits are
// ORed in, so a begin, value and end marked before the next push go out together.
bool ParameterBridge::markOutgoing (int index, std::uint8_t bits)
{
    if (applyingHostChange || index < 0 || static_cast<size_t> (index) >= parameters.size())
        return false;

    outgoing[static_cast<size_t> (index)].fetch_or (bits);
    anyOutgoing.store (true);
    return true;
}

void ParameterBridge::pushOutgoing (const OutputEvents* out)
{
    // Clearing the summary flag before the scan means a mark made during the scan sets it again
    // and is not lost.
    if (out == nullptr || out->tryPush == nullptr || ! anyOutgoing.exchange (false))
        return;

    for (size_t i = 0; i < parameters.size(); ++i)
    {
        // Taking the bits with exchange lets markOutgoing keep adding to them while this runs.
        const auto bits = outgoing[i].exchange (0);
        if (bits == 0)
            continue;

        const auto id = parameterClapId (parameterSpecs()[i].id);
        bool pushed = true;

        if ((bits & outgoingGestureBegin) != 0)
            pushed = pushGesture (out, eventParamGestureBegin, id);

        if (pushed && (bits & outgoingValue) != 0)
        {
            EventParamValue change {};
            change.header = { sizeof (change), 0, coreEventSpaceId, eventParamValue, 0 };
            change.paramId = id;
            change.cookie = nullptr;
            change.noteId = -1;
            change.portIndex = -1;
            change.channel = -1;
            change.key = -1;
            // The event carries the parameter's current value, so several changes marked between
            // pushes collapse into one event.
            change.value = plainValue (i);
            pushed = out->tryPush (out, &change.header);
        }

        if (pushed && (bits & outgoingGestureEnd) != 0)
            pushed = pushGesture (out, eventParamGestureEnd, id);

        // The parameter's bits are put back whole, and returning here leaves every later
        // parameter's bits in place for the next call.
        if (! pushed)
        {
            // The host's list is full: report the rest next time.
            outgoing[i].fetch_or (bits);
            anyOutgoing.store (true);
            return;
        }
    }
}
} // namespace kest::clap
