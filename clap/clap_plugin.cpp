/*
 * Wraps one framework processor as a CLAP plug-in instance, with the host calling in through the
 * function pointers of the Plugin record, whose pluginData leads back to the Instance. init
 * fetches the host's extensions, attaches the message loop, makes the processor under the message
 * lock, binds the parameter bridge, then hooks up the renderer, window and listener. activate
 * prepares the processor and renderer, and process renders each block and then reports what the
 * plug-in side changed. Processor notifications become outgoing parameter events, or flags that
 * the main-thread callback passes on to the host. Extension records are static and shared, and
 * each finds its instance through the plug-in pointer.
 */
#include "clap/clap_plugin.h"

#include "clap/clap_block_renderer.h"
#include "clap/clap_gui.h"
#include "clap/clap_message_loop.h"
#include "clap/clap_parameter_bridge.h"
#include "clap/clap_parameters.h"
#include "clap/clap_state.h"
#include "processor/direct_events.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

#ifndef KEST_VERSION
#error "KEST_VERSION (the project's version) is set by cmake/Clap.cmake"
#endif

namespace kest::clap
{
namespace
{
// The features list ends with a null entry, which marks its end for the host.
constexpr const char* pluginFeatures[] = { featureInstrument, featureSynthesizer, featureStereo, nullptr };

// One descriptor shared by every instance; plugin.desc and pluginDescriptor() both point at this
// object.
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

// Null when there is no host or the host offers no getExtension; otherwise the host's record, cast
// to the type the caller names, so the id and the type must belong together.
template <typename Extension>
const Extension* hostExtension (const Host* host, const char* id)
{
    if (host == nullptr || host->getExtension == nullptr)
        return nullptr;
    return static_cast<const Extension*> (host->getExtension (host, id));
}

// Listens to its own processor privately, so parameter value and gesture changes, and wider
// changes, come back through the overrides below.
class Instance final : private juce::AudioProcessorListener
{
public:
    // Each trampoline recovers the instance through from() and, for a null plug-in pointer,
    // answers false, processError or nothing instead of calling in.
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
        // The records are static and the same for every instance, so the instance is only checked
        // for null here.
        plugin.getExtension = [] (const Plugin* p, const char* id) -> const void*
        { return from (p) != nullptr ? extension (id) : nullptr; };
        plugin.onMainThread = [] (const Plugin* p) { if (auto* i = from (p)) i->onMainThread(); };
    }

    // The record the host holds: createPluginInstance hands out its address, and pluginData points
    // back to this instance.
    Plugin plugin {};

    static Instance* from (const Plugin* p) noexcept
    {
        return p != nullptr ? static_cast<Instance*> (p->pluginData) : nullptr;
    }

    // ---- Lifecycle (main thread, except reset and process on the audio thread) ---------------------------
    bool init()
    {
        // A second init is refused, leaving the first one's state untouched.
        if (initialised)
            return false;

        // Either extension may be null; every later use checks before calling.
        hostParams = hostExtension<HostParams> (host, extParams);
        hostState = hostExtension<HostState> (host, extState);

        loopClient.host = host;
        loopClient.timerSupport = hostExtension<HostTimerSupport> (host, extTimerSupport);
        loopClient.fdSupport = hostExtension<HostPosixFdSupport> (host, extPosixFdSupport);
        // attached tells releaseProcessor that a detach is owed, so an instance destroyed without
        // init never detaches.
        MessageLoop::attach (loopClient);
        attached = true;

        (void) parameterIndexForClapId (0); // builds the id table here, never on the audio thread

        {
            MessageLoop::ScopedAccess access;
            processor.reset (createPluginFilter());
        }

        // A missing processor or a failed bind undoes everything done so far, and initialised
        // stays false, so every parameter and state call keeps answering nothing.
        if (processor == nullptr || ! parameters.bind (*processor))
        {
            releaseProcessor();
            return false;
        }

        // The cast yields null for a processor without direct-event capabilities, and the renderer
        // receives that null as it is.
        renderer.attach (processor.get(), dynamic_cast<DirectEventCapabilities*> (processor.get()));
        gui = std::make_unique<Gui> (host, *processor, loopClient);
        // The play head lives in the renderer, a member of this instance; releaseProcessor clears
        // it before the processor goes.
        processor->setPlayHead (&renderer.getPlayHead());
        // Added last, so parameter changes reach markOutgoing only once the bridge is bound.
        processor->addListener (this);
        initialised = true;
        return true;
    }

    // Undoes init in reverse, from a failed init or from destroy: the window first, then the
    // listener and play head, then the processor, then the bridge and renderer pointers into it,
    // then the message loop.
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
        renderer.attach (nullptr, nullptr);

        if (attached)
            MessageLoop::detach (loopClient);
        attached = false;
    }

    // An active instance is deactivated before its processor is released; delete this comes last,
    // and nothing may touch the instance after it.
    void destroy()
    {
        if (active.load())
            deactivate();
        releaseProcessor();
        delete this;
    }

    bool activate (double rate, std::uint32_t, std::uint32_t maxFrames)
    {
        // Refused before init, when already active, or for an unusable rate: 44100 passes, while
        // 500, 3e6 and NaN fail. A zero maxFrames is refused too.
        if (! initialised || active.load() || ! std::isfinite (rate) || rate < 1000.0 || rate > 2.0e6 || maxFrames == 0)
            return false;

        // The processor is prepared for no more than largestPreparedBlock frames, whatever the
        // host's maximum.
        const auto blockSize = std::min (maxFrames, BlockRenderer::largestPreparedBlock);
        {
            MessageLoop::ScopedAccess access;
            processor->setNonRealtime (false);
            processor->setRateAndBufferSizeDetails (rate, static_cast<int> (blockSize));
            processor->prepareToPlay (rate, static_cast<int> (blockSize));
        }

        renderer.prepare (rate, blockSize);
        // active is set only after the renderer is prepared, so process, which checks it, never
        // renders unprepared.
        active.store (true);
        return true;
    }

    void deactivate()
    {
        if (! active.load())
            return;
        // Processing is stopped before the instance counts as inactive, then the processor's
        // resources go under the message lock.
        processing.store (false);
        active.store (false);
        MessageLoop::ScopedAccess access;
        processor->releaseResources();
    }

    bool startProcessing()
    {
        // Processing can start only between activate and deactivate.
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

    // Runs after requestCallback. Each exchange takes and clears a flag in one step, so a change
    // marked during the call waits for the next callback; with no processor the flags are left as
    // they are.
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
        // A block before activate, or after deactivate, is an error, not silence.
        if (p == nullptr || ! active.load())
            return processError;

        juce::ScopedNoDenormals noDenormals;
        renderer.render (*p);
        // After the block is rendered, what the plug-in side changed goes into this block's output
        // events, as far as the list takes it.
        parameters.pushOutgoing (p->outEvents);
        return processContinue;
    }

    // ---- Parameters ---------------------------------------------------------------------------------------
    std::uint32_t paramCount() const { return initialised ? parameters.count() : 0u; }

    bool paramInfo (std::uint32_t index, ParamInfo* info) const
    {
        return initialised && parameters.info (index, info);
    }

    bool paramValue (Id id, double* value) const { return initialised && parameters.value (id, value); }

    bool valueToText (Id id, double value, char* buffer, std::uint32_t capacity) const
    {
        return initialised && parameters.valueToText (id, value, buffer, capacity);
    }

    bool textToValue (Id id, const char* text, double* value) const
    {
        return initialised && parameters.textToValue (id, text, value);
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
                if (const auto* e = in->get (in, i); e != nullptr)
                    parameters.applyHostEvent (*e);
        }

        parameters.pushOutgoing (out);
    }

    // The common path for the three listener callbacks below, each of which marks one bit for the
    // parameter's index.
    void markOutgoing (int index, std::uint8_t bits)
    {
        if (! parameters.markOutgoing (index, bits))
            return;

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

    // A change to parameter info asks for a rescan of texts and values, merged with any rescan
    // still pending; a non-parameter change marks the state dirty. Either one asks the host for a
    // main-thread callback, where onMainThread passes them on.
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
        // Needs init and a stream with a write function; otherwise false and nothing is written.
        return initialised && stream != nullptr && stream->write != nullptr && saveProcessorState (*processor, *stream);
    }

    bool loadState (const InputStream* stream)
    {
        return initialised && stream != nullptr && stream->read != nullptr && loadProcessorState (*processor, *stream);
    }

    // ---- Extensions ---------------------------------------------------------------------------------------
    static const void* extension (const char* id);

    // Public because the timer and fd extensions and the window reach it through the instance.
    MessageLoopClient loopClient;
    std::unique_ptr<Gui> gui; // from init to destroy

private:
    // The host's pointer, passed back in every call made to the host.
    const Host* host = nullptr;
    const HostParams* hostParams = nullptr;
    const HostState* hostState = nullptr;
    bool attached = false;
    bool initialised = false;

    std::unique_ptr<juce::AudioProcessor> processor;
    ParameterBridge parameters;
    // Members are built in declaration order, so parameters exists when the renderer is given it.
    BlockRenderer renderer { parameters };

    // Atomic because the audio thread reads these while the main thread writes them.
    std::atomic<bool> active { false };
    std::atomic<bool> processing { false };

    // Rescan bits accumulate until onMainThread takes them all at once.
    std::atomic<std::uint32_t> pendingRescan { 0 };
    std::atomic<bool> stateDirty { false };
};

// The extension records: plain functions over the instance behind the host's plug-in pointer.
struct Extensions
{
    // One stereo output and no inputs; the memset before strncpy leaves the name zero-terminated.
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

    // One note input taking CLAP, MIDI and MPE notes, with CLAP preferred.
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

    // Each entry looks up the instance and defers to it; a null plug-in pointer gives 0, false or
    // nothing.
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

    // The synth reports no latency.
    static constexpr PluginLatency latency { [] (const Plugin*) -> std::uint32_t { return 0; } };

    // Timer and fd callbacks go to the message loop together with this instance's client, which
    // init attached.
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

// Compares the id against each supported extension in turn; an unknown or null id gives null.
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

// Null for a null plug-in pointer, and for an instance whose window does not exist yet or has been
// released.
Gui* guiOf (const Plugin* plugin) noexcept
{
    auto* instance = Instance::from (plugin);
    return instance != nullptr ? instance->gui.get() : nullptr;
}

const PluginDescriptor& pluginDescriptor() noexcept
{
    return descriptor;
}

// Requires a host of CLAP major version 1 or later. The instance lives until the host's destroy
// call deletes it.
const Plugin* createPluginInstance (const Host* host)
{
    if (host == nullptr || host->clapVersion.major < 1)
        return nullptr;
    return &(new Instance (host))->plugin;
}
} // namespace kest::clap
