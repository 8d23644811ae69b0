#include "clap/clap_plugin.h"

#include "clap/clap_gui.h"
#include "clap/clap_message_loop.h"
#include "clap/clap_parameters.h"
#include "clap/clap_state.h"
#include "processor/direct_events.h"
#include "processor/midi_router.h"
#include "processor/parameter_layout.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#ifndef KEST_VERSION
#error "KEST_VERSION (the project's version) is set by cmake/Clap.cmake"
#endif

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

constexpr const char* pluginFeatures[] = { featureInstrument, featureSynthesizer, featureStereo, nullptr };

const PluginDescriptor descriptor { abiVersion,
                                    "audio.halvmark.kestv2",
                                    "Kest V2",
                                    "Halvmark Audio",
                                    "https://halvmark.audio",
                                    "",
                                    "",
                                    KEST_VERSION,
                                    "Polyphonic wavetable synthesizer",
                                    pluginFeatures };

// Blocks are prepared for at most this many samples; a host that announces (or sends) more is served in
// pieces of this size, so its promise costs no outsized buffers.
constexpr std::uint32_t largestPreparedBlock = 8192;
constexpr std::uint32_t midiBytesPerSample = 32;
constexpr std::uint32_t largestSysex = 65536;

// Set while this thread applies a value the host sent, so the change is not reported back to the host.
thread_local bool applyingHostChange = false;

struct ScopedHostChange
{
    ScopedHostChange() noexcept : previous (applyingHostChange) { applyingHostChange = true; }
    ~ScopedHostChange() { applyingHostChange = previous; }
    const bool previous;
};

template <typename Event>
bool readEvent (const EventHeader& header, Event& event) noexcept
{
    if (header.size < sizeof (Event))
        return false;
    std::memcpy (&event, &header, sizeof (Event));
    return true;
}

template <typename Extension>
const Extension* hostExtension (const Host* host, const char* id)
{
    if (host == nullptr || host->getExtension == nullptr)
        return nullptr;
    return static_cast<const Extension*> (host->getExtension (host, id));
}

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

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! valid)
            return {};

        const auto& t = transport;
        const auto has = [&t] (std::uint32_t flag) { return (t.flags & flag) != 0; };
        const bool hasTempo = has (transportHasTempo) && std::isfinite (t.tempo) && t.tempo > 0.0;
        const double elapsed = has (transportIsPlaying) && position > origin ? (position - origin) / sampleRate : 0.0;

        PositionInfo info;
        if (hasTempo)
            info.setBpm (t.tempo);

        if (has (transportHasTimeSignature) && t.timeSignatureNumerator > 0 && t.timeSignatureDenominator > 0)
        {
            info.setTimeSignature (TimeSignature { t.timeSignatureNumerator, t.timeSignatureDenominator });
            info.setBarCount (t.barNumber);
            info.setPpqPositionOfLastBarStart (static_cast<double> (t.barStart) / beatTimeFactor);
        }

        if (has (transportHasBeatsTimeline))
        {
            auto ppq = static_cast<double> (t.songPosBeats) / beatTimeFactor;
            if (hasTempo)
                ppq += elapsed * t.tempo / 60.0;
            info.setPpqPosition (ppq);
            if (has (transportIsLoopActive))
                info.setLoopPoints (LoopPoints { static_cast<double> (t.loopStartBeats) / beatTimeFactor,
                                                 static_cast<double> (t.loopEndBeats) / beatTimeFactor });
        }

        if (has (transportHasSecondsTimeline))
        {
            const auto seconds = static_cast<double> (t.songPosSeconds) / secTimeFactor + elapsed;
            info.setTimeInSeconds (seconds);
            info.setTimeInSamples (static_cast<juce::int64> (std::llround (seconds * sampleRate)));
        }

        info.setIsPlaying (has (transportIsPlaying));
        info.setIsRecording (has (transportIsRecording));
        info.setIsLooping (has (transportIsLoopActive));
        return info;
    }

private:
    EventTransport transport {};
    std::uint32_t origin = 0;
    std::uint32_t position = 0;
    double sampleRate = 44100.0;
    bool valid = false;
};

// What the plug-in side changed (the editor, a preset), waiting to be reported to the host.
enum OutgoingBits : std::uint8_t
{
    outgoingGestureBegin = 1,
    outgoingValue = 2,
    outgoingGestureEnd = 4,
};

class Instance final : private juce::AudioProcessorListener
{
public:
    explicit Instance (const Host* hostToUse) : host (hostToUse)
    {
        plugin.desc = &descriptor;
        plugin.pluginData = this;
        plugin.init = [] (const Plugin* p) { auto* i = from (p); return i != nullptr && i->init(); };
        plugin.destroy = [] (const Plugin* p) { if (auto* i = from (p)) i->destroy(); };
        plugin.activate = [] (const Plugin* p, double rate, std::uint32_t minFrames, std::uint32_t maxFrames)
        { auto* i = from (p); return i != nullptr && i->activate (rate, minFrames, maxFrames); };
        plugin.deactivate = [] (const Plugin* p) { if (auto* i = from (p)) i->deactivate(); };
        plugin.startProcessing = [] (const Plugin* p) { auto* i = from (p); return i != nullptr && i->startProcessing(); };
        plugin.stopProcessing = [] (const Plugin* p) { if (auto* i = from (p)) i->stopProcessing(); };
        plugin.reset = [] (const Plugin* p) { if (auto* i = from (p)) i->reset(); };
        plugin.process = [] (const Plugin* p, const Process* process) -> std::int32_t
        { auto* i = from (p); return i != nullptr ? i->process (process) : processError; };
        plugin.getExtension = [] (const Plugin* p, const char* id) -> const void*
        { return from (p) != nullptr ? extension (id) : nullptr; };
        plugin.onMainThread = [] (const Plugin* p) { if (auto* i = from (p)) i->onMainThread(); };
    }

    Plugin plugin {};

    static Instance* from (const Plugin* p) noexcept
    {
        return p != nullptr ? static_cast<Instance*> (p->pluginData) : nullptr;
    }

    // ---- Lifecycle (main thread, except reset and process on the audio thread) ---------------------------
    bool init()
    {
        if (initialised)
            return false;

        hostParams = hostExtension<HostParams> (host, extParams);
        hostState = hostExtension<HostState> (host, extState);

        loopClient.host = host;
        loopClient.timerSupport = hostExtension<HostTimerSupport> (host, extTimerSupport);
        loopClient.fdSupport = hostExtension<HostPosixFdSupport> (host, extPosixFdSupport);
        MessageLoop::attach (loopClient);
        attached = true;

        (void) parameterIndexForClapId (0); // builds the id table here, never on the audio thread

        {
            MessageLoop::ScopedAccess access;
            processor.reset (createPluginFilter());
        }

        if (processor == nullptr || ! bindParameters())
        {
            releaseProcessor();
            return false;
        }

        directEvents = dynamic_cast<DirectEventCapabilities*> (processor.get());
        gui = std::make_unique<Gui> (host, *processor, loopClient);
        processor->setPlayHead (&playHead);
        processor->addListener (this);
        initialised = true;
        return true;
    }

    bool bindParameters()
    {
        const auto& specs = parameterSpecs();
        const auto& all = processor->getParameters();
        if (all.size() != static_cast<int> (specs.size()))
            return false;

        parameters.clear();
        for (size_t i = 0; i < specs.size(); ++i)
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (all[static_cast<int> (i)]);
            if (ranged == nullptr || ranged->paramID != juce::String (specs[i].id))
                return false;
            parameters.push_back (ranged);
        }

        outgoing = std::make_unique<std::atomic<std::uint8_t>[]> (specs.size());
        for (size_t i = 0; i < specs.size(); ++i)
            outgoing[i].store (0);
        return true;
    }

    void releaseProcessor()
    {
        // A host that destroys the plug-in with its window open gets the window closed first.
        gui.reset();

        if (processor != nullptr)
        {
            processor->removeListener (this);
            MessageLoop::ScopedAccess access;
            processor->setPlayHead (nullptr);
            // Under the message lock: no wavetable build or timer of this processor runs while it goes, and a
            // rebuild still queued finds its target cancelled.
            processor.reset();
        }
        parameters.clear();
        directEvents = nullptr;

        if (attached)
            MessageLoop::detach (loopClient);
        attached = false;
    }

    void destroy()
    {
        if (active.load())
            deactivate();
        releaseProcessor();
        delete this;
    }

    bool activate (double rate, std::uint32_t, std::uint32_t maxFrames)
    {
        if (! initialised || active.load() || ! std::isfinite (rate) || rate < 1000.0 || rate > 2.0e6 || maxFrames == 0)
            return false;

        const auto blockSize = std::min (maxFrames, largestPreparedBlock);
        {
            MessageLoop::ScopedAccess access;
            processor->setNonRealtime (false);
            processor->setRateAndBufferSizeDetails (rate, static_cast<int> (blockSize));
            processor->prepareToPlay (rate, static_cast<int> (blockSize));
        }

        scratch.setSize (2, static_cast<int> (blockSize));
        midi.ensureSize (static_cast<size_t> (blockSize) * midiBytesPerSample + largestSysex);
        sampleRate = rate;
        preparedBlock = blockSize;
        active.store (true);
        return true;
    }

    void deactivate()
    {
        if (! active.load())
            return;
        processing.store (false);
        active.store (false);
        MessageLoop::ScopedAccess access;
        processor->releaseResources();
    }

    bool startProcessing()
    {
        if (! active.load())
            return false;
        processing.store (true);
        return true;
    }

    void stopProcessing() { processing.store (false); }

    void reset()
    {
        if (active.load())
            processor->reset();
    }

    void onMainThread()
    {
        if (processor == nullptr)
            return;

        const auto rescan = pendingRescan.exchange (0);
        if (rescan != 0 && hostParams != nullptr && hostParams->rescan != nullptr)
            hostParams->rescan (host, rescan);

        if (stateDirty.exchange (false) && hostState != nullptr && hostState->markDirty != nullptr)
            hostState->markDirty (host);
    }

    // ---- Process (audio thread) ---------------------------------------------------------------------------
    std::int32_t process (const Process* p)
    {
        if (p == nullptr || ! active.load())
            return processError;

        juce::ScopedNoDenormals noDenormals;
        const auto frames = p->framesCount;

        // The block's transport is a whole record by the ABI, whatever its header says; only events in the
        // list are checked for their size.
        if (p->transport != nullptr)
            playHead.set (*p->transport, 0, sampleRate);
        else
            playHead.clear();

        // The host's output: stereo in place; otherwise the block renders into a scratch buffer, its left side
        // goes to the host's first channel if there is one, and the block's events take effect all the same.
        AudioBuffer* output = nullptr;
        if (p->audioOutputs != nullptr && p->audioOutputsCount > 0 && p->audioOutputs[0].data32 != nullptr)
            output = p->audioOutputs;
        const auto usableChannels = output == nullptr ? 0u : output->channelCount;
        const bool inPlace = usableChannels >= 2 && output->data32[0] != nullptr && output->data32[1] != nullptr;

        const InputEvents* in = p->inEvents;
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

        pushOutgoing (p->outEvents);
        return processContinue;
    }

    static bool startsPiece (const EventHeader& e) noexcept
    {
        return e.spaceId == coreEventSpaceId && (e.type == eventParamValue || e.type == eventTransport);
    }

    void renderPiece (AudioBuffer* output, bool inPlace, std::uint32_t start, std::uint32_t length)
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

    // One event of the block at its (corrected) time; pieceStart is where the piece being built begins.
    void handleEvent (const EventHeader& e, std::uint32_t time, std::uint32_t pieceStart)
    {
        if (e.spaceId != coreEventSpaceId)
            return;

        switch (e.type)
        {
            case eventNoteOn:
            case eventNoteOff:
            case eventNoteChoke:
            {
                DirectNoteEvent note;
                if (! readEvent (e, note) || (note.portIndex != 0 && note.portIndex != -1))
                    return;
                note.header.size = sizeof (note);
                note.header.time = time;
                if (directEvents != nullptr && directEvents->supportsDirectEvent (e.spaceId, e.type))
                    directEvents->handleDirectEvent (note.header, static_cast<int> (pieceStart));
                return;
            }

            case eventNoteExpression:
            {
                DirectNoteExpressionEvent expression;
                if (! readEvent (e, expression) || (expression.portIndex != 0 && expression.portIndex != -1))
                    return;
                expression.header.size = sizeof (expression);
                expression.header.time = time;
                if (directEvents != nullptr && directEvents->supportsDirectEvent (e.spaceId, e.type))
                    directEvents->handleDirectEvent (expression.header, static_cast<int> (pieceStart));
                return;
            }

            case eventParamValue:
            {
                EventParamValue change;
                if (readEvent (e, change))
                    setParameterFromHost (change.paramId, change.value);
                return;
            }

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

    // ---- Parameters ---------------------------------------------------------------------------------------
    void setParameterFromHost (Id id, double value)
    {
        const auto index = parameterIndexForClapId (id);
        if (index < 0 || static_cast<size_t> (index) >= parameters.size() || ! std::isfinite (value))
            return;

        const auto& spec = parameterSpecs()[static_cast<size_t> (index)];
        auto* parameter = parameters[static_cast<size_t> (index)];
        const auto plain = std::clamp (value, static_cast<double> (spec.minValue), static_cast<double> (spec.maxValue));
        const auto normalised = parameter->convertTo0to1 (static_cast<float> (plain));

        const ScopedHostChange fromHost;
        parameter->setValue (normalised);
        parameter->sendValueChangedMessageToListeners (normalised);
    }

    double plainValue (size_t index) const
    {
        auto* parameter = parameters[index];
        return static_cast<double> (parameter->convertFrom0to1 (parameter->getValue()));
    }

    const ParameterSpec* specFor (Id id, juce::RangedAudioParameter*& parameter) const
    {
        const auto index = parameterIndexForClapId (id);
        if (index < 0 || static_cast<size_t> (index) >= parameters.size())
            return nullptr;
        parameter = parameters[static_cast<size_t> (index)];
        return &parameterSpecs()[static_cast<size_t> (index)];
    }

    std::uint32_t paramCount() const { return initialised ? static_cast<std::uint32_t> (parameters.size()) : 0u; }

    bool paramInfo (std::uint32_t index, ParamInfo* info) const
    {
        if (info == nullptr || index >= paramCount())
            return false;

        const auto& spec = parameterSpecs()[index];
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

    bool paramValue (Id id, double* value) const
    {
        juce::RangedAudioParameter* parameter = nullptr;
        if (value == nullptr || ! initialised || specFor (id, parameter) == nullptr)
            return false;
        *value = static_cast<double> (parameter->convertFrom0to1 (parameter->getValue()));
        return true;
    }

    bool valueToText (Id id, double value, char* buffer, std::uint32_t capacity) const
    {
        juce::RangedAudioParameter* parameter = nullptr;
        const auto* spec = initialised ? specFor (id, parameter) : nullptr;
        return spec != nullptr && parameterValueToText (*spec, *parameter, value, buffer, capacity);
    }

    bool textToValue (Id id, const char* text, double* value) const
    {
        juce::RangedAudioParameter* parameter = nullptr;
        const auto* spec = initialised ? specFor (id, parameter) : nullptr;
        if (spec == nullptr || value == nullptr)
            return false;
        const auto parsed = parameterTextToValue (*spec, *parameter, text);
        if (! parsed)
            return false;
        *value = *parsed;
        return true;
    }

    // Parameter changes outside process: [active ? audio thread : main thread].
    void flush (const InputEvents* in, const OutputEvents* out)
    {
        if (! initialised)
            return;

        if (in != nullptr && in->size != nullptr && in->get != nullptr)
        {
            const auto count = in->size (in);
            for (std::uint32_t i = 0; i < count; ++i)
                if (const auto* e = in->get (in, i); e != nullptr && e->spaceId == coreEventSpaceId
                                                       && e->type == eventParamValue)
                    handleEvent (*e, 0, 0);
        }

        pushOutgoing (out);
    }

    void pushOutgoing (const OutputEvents* out)
    {
        if (out == nullptr || out->tryPush == nullptr || ! anyOutgoing.exchange (false))
            return;

        for (size_t i = 0; i < parameters.size(); ++i)
        {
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
                change.value = plainValue (i);
                pushed = out->tryPush (out, &change.header);
            }

            if (pushed && (bits & outgoingGestureEnd) != 0)
                pushed = pushGesture (out, eventParamGestureEnd, id);

            if (! pushed)
            {
                // The host's list is full: report the rest next time.
                outgoing[i].fetch_or (bits);
                anyOutgoing.store (true);
                return;
            }
        }
    }

    static bool pushGesture (const OutputEvents* out, std::uint16_t type, Id id)
    {
        EventParamGesture gesture {};
        gesture.header = { sizeof (gesture), 0, coreEventSpaceId, type, 0 };
        gesture.paramId = id;
        return out->tryPush (out, &gesture.header);
    }

    void markOutgoing (int index, std::uint8_t bits)
    {
        if (applyingHostChange || index < 0 || static_cast<size_t> (index) >= parameters.size())
            return;

        outgoing[static_cast<size_t> (index)].fetch_or (bits);
        anyOutgoing.store (true);

        // While processing, the next block reports it; otherwise the host is asked for a flush.
        if (! processing.load() && hostParams != nullptr && hostParams->requestFlush != nullptr)
            hostParams->requestFlush (host);
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        markOutgoing (index, outgoingValue);
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        markOutgoing (index, outgoingGestureBegin);
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        markOutgoing (index, outgoingGestureEnd);
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        std::uint32_t rescan = 0;
        if (details.parameterInfoChanged)
            rescan |= paramRescanText | paramRescanValues;
        if (rescan != 0)
            pendingRescan.fetch_or (rescan);
        if (details.nonParameterStateChanged)
            stateDirty.store (true);

        if ((rescan != 0 || details.nonParameterStateChanged) && host != nullptr && host->requestCallback != nullptr)
            host->requestCallback (host);
    }

    // ---- State (main thread) ------------------------------------------------------------------------------
    bool saveState (const OutputStream* stream)
    {
        if (! initialised || stream == nullptr || stream->write == nullptr)
            return false;

        juce::MemoryBlock data;
        {
            MessageLoop::ScopedAccess access;
            processor->getStateInformation (data);
        }
        return writeWholeStream (*stream, data.getData(), data.getSize());
    }

    bool loadState (const InputStream* stream)
    {
        if (! initialised || stream == nullptr || stream->read == nullptr)
            return false;

        juce::MemoryBlock data;
        if (! readWholeStream (*stream, data) || ! looksLikeOurState (data.getData(), data.getSize()))
            return false;

        // The host asked for this state and reads the values it needs itself. Nothing is reported back: no value
        // event and no rescan, which a host takes for a change of the plug-in's own, so a project that has just
        // opened would count as edited.
        {
            MessageLoop::ScopedAccess access;
            const ScopedHostChange fromHost;
            processor->setStateInformation (data.getData(), static_cast<int> (data.getSize()));
        }
        return true;
    }

    // ---- Extensions ---------------------------------------------------------------------------------------
    static const void* extension (const char* id);

    MessageLoopClient loopClient;
    std::unique_ptr<Gui> gui; // from init to destroy

private:
    const Host* host = nullptr;
    const HostParams* hostParams = nullptr;
    const HostState* hostState = nullptr;
    bool attached = false;
    bool initialised = false;

    std::unique_ptr<juce::AudioProcessor> processor;
    DirectEventCapabilities* directEvents = nullptr;
    std::vector<juce::RangedAudioParameter*> parameters; // in the order of parameterSpecs()

    std::atomic<bool> active { false };
    std::atomic<bool> processing { false };
    double sampleRate = 44100.0;
    std::uint32_t preparedBlock = 0;

    juce::AudioBuffer<float> scratch;
    juce::AudioBuffer<float> view;
    juce::MidiBuffer midi;
    TransportPlayHead playHead;

    std::unique_ptr<std::atomic<std::uint8_t>[]> outgoing;
    std::atomic<bool> anyOutgoing { false };
    std::atomic<std::uint32_t> pendingRescan { 0 };
    std::atomic<bool> stateDirty { false };
};

// The extension records: plain functions over the instance behind the host's plug-in pointer.
struct Extensions
{
    static constexpr PluginAudioPorts audioPorts {
        [] (const Plugin* p, bool isInput) -> std::uint32_t { return Instance::from (p) != nullptr && ! isInput ? 1u : 0u; },
        [] (const Plugin* p, std::uint32_t index, bool isInput, AudioPortInfo* info)
        {
            if (Instance::from (p) == nullptr || isInput || index != 0 || info == nullptr)
                return false;
            std::memset (info, 0, sizeof (AudioPortInfo));
            info->id = 0;
            std::strncpy (info->name, "Output", nameSize - 1);
            info->flags = audioPortIsMain;
            info->channelCount = 2;
            info->portType = portStereo;
            info->inPlacePair = invalidId;
            return true;
        }
    };

    static constexpr PluginNotePorts notePorts {
        [] (const Plugin* p, bool isInput) -> std::uint32_t { return Instance::from (p) != nullptr && isInput ? 1u : 0u; },
        [] (const Plugin* p, std::uint32_t index, bool isInput, NotePortInfo* info)
        {
            if (Instance::from (p) == nullptr || ! isInput || index != 0 || info == nullptr)
                return false;
            std::memset (info, 0, sizeof (NotePortInfo));
            info->id = 0;
            info->supportedDialects = noteDialectClap | noteDialectMidi | noteDialectMidiMpe;
            info->preferredDialect = noteDialectClap;
            std::strncpy (info->name, "Notes", nameSize - 1);
            return true;
        }
    };

    static constexpr PluginParams params {
        [] (const Plugin* p) -> std::uint32_t
        {
            auto* i = Instance::from (p);
            return i != nullptr ? i->paramCount() : 0u;
        },
        [] (const Plugin* p, std::uint32_t index, ParamInfo* info)
        {
            auto* i = Instance::from (p);
            return i != nullptr && i->paramInfo (index, info);
        },
        [] (const Plugin* p, Id id, double* value)
        {
            auto* i = Instance::from (p);
            return i != nullptr && i->paramValue (id, value);
        },
        [] (const Plugin* p, Id id, double value, char* buffer, std::uint32_t capacity)
        {
            auto* i = Instance::from (p);
            return i != nullptr && i->valueToText (id, value, buffer, capacity);
        },
        [] (const Plugin* p, Id id, const char* text, double* value)
        {
            auto* i = Instance::from (p);
            return i != nullptr && i->textToValue (id, text, value);
        },
        [] (const Plugin* p, const InputEvents* in, const OutputEvents* out)
        {
            if (auto* i = Instance::from (p))
                i->flush (in, out);
        }
    };

    static constexpr PluginState state {
        [] (const Plugin* p, const OutputStream* stream)
        {
            auto* i = Instance::from (p);
            return i != nullptr && i->saveState (stream);
        },
        [] (const Plugin* p, const InputStream* stream)
        {
            auto* i = Instance::from (p);
            return i != nullptr && i->loadState (stream);
        }
    };

    static constexpr PluginLatency latency { [] (const Plugin*) -> std::uint32_t { return 0; } };

    static constexpr PluginTimerSupport timerSupport {
        [] (const Plugin* p, Id timerId)
        {
            if (auto* i = Instance::from (p))
                MessageLoop::onTimer (i->loopClient, timerId);
        }
    };

    static constexpr PluginPosixFdSupport fdSupport {
        [] (const Plugin* p, int fd, std::uint32_t flags)
        {
            if (auto* i = Instance::from (p))
                MessageLoop::onFd (i->loopClient, fd, flags);
        }
    };
};

const void* Instance::extension (const char* id)
{
    if (id == nullptr)
        return nullptr;

    const auto is = [id] (const char* name) { return std::strcmp (id, name) == 0; };
    if (is (extAudioPorts)) return &Extensions::audioPorts;
    if (is (extNotePorts)) return &Extensions::notePorts;
    if (is (extParams)) return &Extensions::params;
    if (is (extState)) return &Extensions::state;
    if (is (extLatency)) return &Extensions::latency;
    if (is (extTimerSupport)) return &Extensions::timerSupport;
    if (is (extPosixFdSupport)) return &Extensions::fdSupport;
    // Offered to every host; a window is made only for one that drives the message loop.
    if (is (extGui)) return &guiExtension();
    return nullptr;
}
} // namespace

Gui* guiOf (const Plugin* plugin) noexcept
{
    auto* instance = Instance::from (plugin);
    return instance != nullptr ? instance->gui.get() : nullptr;
}

const PluginDescriptor& pluginDescriptor() noexcept
{
    return descriptor;
}

const Plugin* createPluginInstance (const Host* host)
{
    if (host == nullptr || host->clapVersion.major < 1)
        return nullptr;
    return &(new Instance (host))->plugin;
}
} // namespace kest::clap
