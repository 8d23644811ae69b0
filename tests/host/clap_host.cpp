/*
 * Drives a built CLAP plug-in from tests without a DAW. ClapModule dlopens the library and runs
 * its entry's init, and ClapInstance creates the factory's first plug-in against a TestHost and
 * hands process() stereo output buffers with EventList input and OutputList output. TestHost
 * records the plug-in's host calls, and runLoopOnce acts as a main-thread loop over the fds and
 * timers the plug-in registered. The order is module, host, instance, activate, process, destroy,
 * then unload. Free helpers read thread names and measure rendered signals.
 */
#include "tests/host/clap_host.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>

namespace kest::test
{
std::string builtClapPath()
{
    return KEST_CLAP_PLUGIN;
}

clap::Id clapParameterId (const std::string& identifier)
{
    // Each byte is xored in, then multiplied, wrapping at 32 bits, and the top bit is masked off
    // so ids stay within 0 to 0x7FFFFFFF; an identifier always maps to the same id.
    std::uint32_t hash = 2166136261u;
    for (const char c : identifier)
    {
        hash ^= static_cast<unsigned char> (c);
        hash *= 16777619u;
    }
    return hash & 0x7FFFFFFFu;
}

std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    // Each entry of /proc/self/task is one thread of this process, and its comm file holds the
    // name the kernel keeps, at most 15 characters. Names may repeat, and an entry that cannot be
    // read adds an empty name.
    if (auto* dir = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (dir))
        {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream comm (std::string ("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline (comm, name);
            names.push_back (name);
        }
        closedir (dir);
    }
    return names;
}

int countThreadsNamed (const std::string& name)
{
    const auto names = threadNames();
    return static_cast<int> (std::count (names.begin(), names.end(), name));
}

// ---- ClapModule ------------------------------------------------------------------------------------------
ClapModule::ClapModule (const std::string& path)
{
    // RTLD_NOW resolves every symbol at once, so a missing one fails here rather than mid-test;
    // RTLD_LOCAL keeps the plug-in's symbols out of the global namespace.
    handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return;

    entry = static_cast<const clap::PluginEntry*> (dlsym (handle, "clap_entry"));
    if (entry == nullptr || entry->init == nullptr || ! entry->init (path.c_str()))
    {
        // When init is absent or fails, entry is cleared and entryInitialised stays false, so
        // unload() skips deinit; the handle stays open until unload().
        entry = nullptr;
        return;
    }
    entryInitialised = true;
    factory = static_cast<const clap::PluginFactory*> (entry->getFactory (clap::pluginFactoryId));
}

ClapModule::~ClapModule()
{
    unload();
}

void ClapModule::unload()
{
    // deinit runs before dlclose because its code lives in the library; the resets make a second
    // unload(), such as the destructor's, do nothing.
    if (entryInitialised && entry != nullptr)
        entry->deinit();
    entryInitialised = false;
    entry = nullptr;
    factory = nullptr;
    if (handle != nullptr)
        dlclose (handle);
    handle = nullptr;
}

void* ClapModule::symbol (const char* name) const
{
    return handle != nullptr ? dlsym (handle, name) : nullptr;
}

bool ClapModule::isMapped (const std::string& path)
{
    // RTLD_NOLOAD returns a handle only when the library is already mapped; the extra reference is
    // given back at once so the check keeps nothing mapped.
    void* h = dlopen (path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr)
        return false;
    dlclose (h);
    return true;
}

// ---- EventList -------------------------------------------------------------------------------------------
EventList::EventList()
{
    // The C callbacks find this object through ctx, so the list must stay at this address while
    // they are in use.
    list.ctx = this;
    list.size = [] (const clap::InputEvents* l) { return static_cast<const EventList*> (l->ctx)->size(); };
    list.get = [] (const clap::InputEvents* l, std::uint32_t index) -> const clap::EventHeader*
    {
        const auto* self = static_cast<const EventList*> (l->ctx);
        if (index >= self->events.size())
            return nullptr;
        return reinterpret_cast<const clap::EventHeader*> (self->events[index].data());
    };
}

namespace
{
clap::EventHeader header (std::uint32_t size, std::uint32_t time, std::uint16_t type)
{
    // Every event is in the core space with no flags; the size set here is what OutputList copies
    // per event.
    return { size, time, clap::coreEventSpaceId, type, 0 };
}

clap::EventNote note (std::uint16_t type, std::uint32_t time, std::int32_t noteId, std::int16_t key, double velocity,
                      std::int16_t channel)
{
    clap::EventNote e {};
    e.header = header (sizeof (e), time, type);
    e.noteId = noteId;
    e.portIndex = 0;
    e.channel = channel;
    e.key = key;
    e.velocity = velocity;
    return e;
}
} // namespace

void EventList::noteOn (std::uint32_t time, std::int32_t noteId, std::int16_t key, double velocity, std::int16_t channel)
{
    add (note (clap::eventNoteOn, time, noteId, key, velocity, channel));
}

void EventList::noteOff (std::uint32_t time, std::int32_t noteId, std::int16_t key, std::int16_t channel)
{
    add (note (clap::eventNoteOff, time, noteId, key, 0.0, channel));
}

void EventList::choke (std::uint32_t time, std::int32_t noteId, std::int16_t key, std::int16_t channel)
{
    add (note (clap::eventNoteChoke, time, noteId, key, 0.0, channel));
}

void EventList::expression (std::uint32_t time, std::int32_t expressionId, std::int32_t noteId, std::int16_t key,
                            double value, std::int16_t channel)
{
    clap::EventNoteExpression e {};
    e.header = header (sizeof (e), time, clap::eventNoteExpression);
    e.expressionId = expressionId;
    e.noteId = noteId;
    e.portIndex = 0;
    e.channel = channel;
    e.key = key;
    e.value = value;
    add (e);
}

void EventList::parameter (std::uint32_t time, clap::Id id, double value)
{
    clap::EventParamValue e {};
    e.header = header (sizeof (e), time, clap::eventParamValue);
    e.paramId = id;
    // A value of -1 in note, port, channel and key makes the change apply to the parameter as a
    // whole rather than to one note, as CLAP defines.
    e.noteId = -1;
    e.portIndex = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    add (e);
}

void EventList::midi (std::uint32_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    clap::EventMidi e {};
    e.header = header (sizeof (e), time, clap::eventMidi);
    e.portIndex = 0;
    e.data[0] = status;
    e.data[1] = data1;
    e.data[2] = data2;
    add (e);
}

OutputList::OutputList()
{
    list.ctx = this;
    list.tryPush = [] (const clap::OutputEvents* l, const clap::EventHeader* e)
    {
        auto* self = static_cast<OutputList*> (l->ctx);
        // Refuses null events and any push once capacity events are held; each accepted event is
        // copied by its header's size.
        if (e == nullptr || self->events.size() >= self->capacity)
            return false;
        const auto* bytes = reinterpret_cast<const std::uint8_t*> (e);
        self->events.emplace_back (bytes, bytes + e->size);
        return true;
    };
}

// ---- TestHost --------------------------------------------------------------------------------------------
namespace
{
TestHost* hostOf (const clap::Host* host)
{
    return static_cast<TestHost*> (host->hostData);
}
} // namespace

// offersFds needs both flags, so fd support is offered only with a run loop to drive it.
TestHost::TestHost (bool offers, bool fdsToo) : offersRunLoop (offers), offersFds (offers && fdsToo)
{
    host.clapVersion = clap::abiVersion;
    host.hostData = this;
    host.name = "Kest test host";
    host.vendor = "Halvmark Audio";
    host.url = "";
    host.version = "1";
    host.getExtension = [] (const clap::Host* h, const char* id) -> const void*
    {
        auto* self = static_cast<TestHost*> (h->hostData);
        // With offersExtensions false the host answers no extension at all, params and state
        // included.
        if (id == nullptr || ! self->offersExtensions)
            return nullptr;
        if (std::strcmp (id, clap::extParams) == 0)
            return &self->params;
        if (std::strcmp (id, clap::extState) == 0)
            return &self->state;
        if (self->offersRunLoop && std::strcmp (id, clap::extTimerSupport) == 0)
            return &self->timerSupport;
        if (self->offersFds && std::strcmp (id, clap::extPosixFdSupport) == 0)
            return &self->fdSupport;
        if (std::strcmp (id, clap::extGui) == 0)
            return &self->hostGui;
        if (std::strcmp (id, clap::extThreadCheck) == 0)
            return &self->threadCheck;
        return nullptr;
    };
    host.requestRestart = [] (const clap::Host*) {};
    host.requestProcess = [] (const clap::Host*) {};
    host.requestCallback = [] (const clap::Host* h) { ++static_cast<TestHost*> (h->hostData)->callbackRequests; };

    timerSupport.registerTimer = [] (const clap::Host* h, std::uint32_t period, clap::Id* id)
    {
        auto* self = static_cast<TestHost*> (h->hostData);
        if (id == nullptr)
            return false;
        *id = self->nextTimer++;
        // Ids come from a counter, so each registration gets a new one; the period is stored but
        // runLoopOnce ignores it.
        self->timers[*id] = period;
        return true;
    };
    timerSupport.unregisterTimer = [] (const clap::Host* h, clap::Id id)
    {
        return static_cast<TestHost*> (h->hostData)->timers.erase (id) == 1;
    };

    fdSupport.registerFd = [] (const clap::Host* h, int fd, std::uint32_t)
    {
        // Registering the same fd twice fails; modifyFd and unregisterFd succeed only for
        // registered fds, so fds is empty once the plug-in gives all back, as the unload test
        // checks.
        return static_cast<TestHost*> (h->hostData)->fds.insert (fd).second;
    };
    fdSupport.modifyFd = [] (const clap::Host* h, int fd, std::uint32_t)
    {
        return static_cast<TestHost*> (h->hostData)->fds.count (fd) == 1;
    };
    fdSupport.unregisterFd = [] (const clap::Host* h, int fd)
    {
        return static_cast<TestHost*> (h->hostData)->fds.erase (fd) == 1;
    };

    hostGui.resizeHintsChanged = [] (const clap::Host* h) { ++hostOf (h)->gui.hintsChanged; };
    hostGui.requestResize = [] (const clap::Host* h, std::uint32_t width, std::uint32_t height)
    {
        auto& record = hostOf (h)->gui;
        record.resizeRequests.emplace_back (width, height);
        // Each request is recorded; onResize runs only when resizing is accepted and a handler is
        // set, and the reply says whether it was accepted.
        if (record.acceptResize && record.onResize)
            record.onResize (width, height);
        return record.acceptResize;
    };
    hostGui.requestShow = [] (const clap::Host* h) { ++hostOf (h)->gui.showRequests; return false; };
    hostGui.requestHide = [] (const clap::Host* h) { ++hostOf (h)->gui.hideRequests; return false; };
    hostGui.closed = [] (const clap::Host* h, bool) { ++hostOf (h)->gui.closed; };

    threadCheck.isMainThread = [] (const clap::Host* h) { return std::this_thread::get_id() == hostOf (h)->mainThread; };
    threadCheck.isAudioThread = [] (const clap::Host* h) { return std::this_thread::get_id() != hostOf (h)->mainThread; };

    params.rescan = [] (const clap::Host* h, std::uint32_t flags)
    {
        auto* self = static_cast<TestHost*> (h->hostData);
        ++self->rescans;
        self->rescanFlags |= flags;
    };
    params.clear = [] (const clap::Host*, clap::Id, std::uint32_t) {};
    params.requestFlush = [] (const clap::Host* h) { ++static_cast<TestHost*> (h->hostData)->flushRequests; };
    state.markDirty = [] (const clap::Host* h) { ++hostOf (h)->dirtyMarks; };
}

int TestHost::runLoopOnce()
{
    // Without a plug-in set there is nothing to call back, so 0 calls.
    if (plugin == nullptr)
        return 0;

    int calls = 0;
    if (const auto* fdExt = static_cast<const clap::PluginPosixFdSupport*> (plugin->getExtension (plugin, clap::extPosixFdSupport)))
    {
        std::vector<pollfd> polled;
        for (const auto fd : fds)
            polled.push_back ({ fd, POLLIN, 0 });
        // A zero timeout serves only fds already readable, with one onFd read call each; a plug-in
        // without the fd extension is not polled.
        if (! polled.empty() && poll (polled.data(), polled.size(), 0) > 0)
            for (const auto& p : polled)
                if ((p.revents & POLLIN) != 0)
                {
                    fdExt->onFd (plugin, p.fd, clap::posixFdRead);
                    ++calls;
                }
    }

    if (const auto* timerExt = static_cast<const clap::PluginTimerSupport*> (plugin->getExtension (plugin, clap::extTimerSupport)))
    {
        // Every registered timer fires on every pass whatever its period; iterating a copy keeps
        // the loop valid when onTimer registers or unregisters timers.
        const auto registered = timers; // the plug-in may change the set while called
        for (const auto& timer : registered)
        {
            timerExt->onTimer (plugin, timer.first);
            ++calls;
        }
    }
    return calls;
}

// ---- ClapInstance ----------------------------------------------------------------------------------------
ClapInstance::ClapInstance (const ClapModule& module, TestHost& hostToUse, bool initialise) : host (hostToUse)
{
    if (! module.loaded())
        return;
    const auto* descriptor = module.factory->getPluginDescriptor (module.factory, 0);
    if (descriptor == nullptr)
        return;
    plugin = module.factory->createPlugin (module.factory, host.get(), descriptor->id);
    if (plugin == nullptr)
        return;
    // Links the host to this plug-in so runLoopOnce can call it back; destroy() unlinks it.
    host.setPlugin (plugin);
    if (initialise)
        initialised = plugin->init (plugin);
    // The extensions are asked for even when init was skipped or failed; either may be null.
    params = extension<clap::PluginParams> (clap::extParams);
    state = extension<clap::PluginState> (clap::extState);
}

ClapInstance::~ClapInstance()
{
    destroy();
}

bool ClapInstance::activate (double sampleRate, std::uint32_t maxFrames)
{
    // Minimum frames is 1; active is set only when startProcessing succeeds too.
    if (plugin == nullptr || ! plugin->activate (plugin, sampleRate, 1, maxFrames))
        return false;
    active = plugin->startProcessing (plugin);
    return active;
}

void ClapInstance::destroy()
{
    if (plugin == nullptr)
        return;
    // Stop and deactivate come before destroy, as CLAP requires for an active plug-in; clearing
    // plugin makes a second destroy(), such as the destructor's, do nothing.
    if (active)
    {
        plugin->stopProcessing (plugin);
        plugin->deactivate (plugin);
        active = false;
    }
    plugin->destroy (plugin);
    plugin = nullptr;
    host.setPlugin (nullptr);
}

std::int32_t ClapInstance::process (std::uint32_t frames, const EventList* events, const clap::EventTransport* transport,
                                    OutputList* out)
{
    // Both channels are zeroed to frames samples on each call, so renderLeft reads only what this
    // block wrote.
    left.assign (frames, 0.0f);
    right.assign (frames, 0.0f);
    float* channels[2] = { left.data(), right.data() };
    clap::AudioBuffer output {};
    output.data32 = channels;
    output.channelCount = 2;

    // Without caller lists the plug-in gets a shared empty input list and a local output list
    // whose events are dropped.
    static const EventList noEvents;
    OutputList discard;

    clap::Process p {};
    p.steadyTime = steadyTime;
    p.framesCount = frames;
    p.transport = transport;
    p.audioInputs = nullptr;
    p.audioOutputs = &output;
    p.audioInputsCount = 0;
    p.audioOutputsCount = 1;
    p.inEvents = (events != nullptr ? events : &noEvents)->input();
    p.outEvents = (out != nullptr ? out : &discard)->output();
    // steadyTime counts frames across calls, so with 256-frame blocks the first three start at 0,
    // 256 and 512.
    steadyTime += frames;
    return plugin->process (plugin, &p);
}

std::vector<float> ClapInstance::renderLeft (int blocks, std::uint32_t frames)
{
    std::vector<float> out;
    for (int i = 0; i < blocks; ++i)
    {
        process (frames);
        out.insert (out.end(), left.begin(), left.end());
    }
    return out;
}

double ClapInstance::value (const std::string& identifier) const
{
    double v = std::nan ("");
    // NaN stands for a missing params extension or an id the plug-in does not know.
    if (params == nullptr || ! params->getValue (plugin, clapParameterId (identifier), &v))
        return std::nan ("");
    return v;
}

std::vector<double> ClapInstance::allValues() const
{
    std::vector<double> values;
    for (const auto& row : goldenParameters())
        values.push_back (value (row.id));
    return values;
}

void ClapInstance::setByFlush (const std::string& identifier, double v)
{
    EventList events;
    events.parameter (0, clapParameterId (identifier), v);
    OutputList out;
    params->flush (plugin, events.input(), out.output());
}

namespace
{
struct WriteStream
{
    clap::OutputStream stream;
    std::vector<std::uint8_t> bytes;
    std::size_t maxChunk;
};

struct ReadStream
{
    clap::InputStream stream;
    const std::vector<std::uint8_t>* bytes;
    std::size_t position;
    std::size_t maxChunk;
};
} // namespace

std::vector<std::uint8_t> ClapInstance::save (std::size_t maxChunk) const
{
    WriteStream w { {}, {}, maxChunk };
    w.stream.ctx = &w;
    w.stream.write = [] (const clap::OutputStream* s, const void* buffer, std::uint64_t size) -> std::int64_t
    {
        auto* self = static_cast<WriteStream*> (s->ctx);
        // Takes at most maxChunk bytes per call, so the plug-in sees short writes: with maxChunk
        // 3, a 10-byte write returns 3, leaving 7 for later calls.
        const auto n = std::min<std::uint64_t> (size, self->maxChunk);
        const auto* b = static_cast<const std::uint8_t*> (buffer);
        self->bytes.insert (self->bytes.end(), b, b + n);
        return static_cast<std::int64_t> (n);
    };
    if (state == nullptr || ! state->save (plugin, &w.stream))
        return {};
    return w.bytes;
}

bool ClapInstance::load (const std::vector<std::uint8_t>& bytes, std::size_t maxChunk) const
{
    ReadStream r { {}, &bytes, 0, maxChunk };
    r.stream.ctx = &r;
    r.stream.read = [] (const clap::InputStream* s, void* buffer, std::uint64_t size) -> std::int64_t
    {
        auto* self = static_cast<ReadStream*> (s->ctx);
        // Returns the smallest of the request, maxChunk and what remains, so the end reads as 0;
        // position never passes the size, so the subtraction cannot wrap.
        const auto n = std::min<std::uint64_t> ({ size, self->maxChunk, self->bytes->size() - self->position });
        if (n > 0)
            std::memcpy (buffer, self->bytes->data() + self->position, n);
        self->position += n;
        return static_cast<std::int64_t> (n);
    };
    return state != nullptr && state->load (plugin, &r.stream);
}

// ---- Signal measures -------------------------------------------------------------------------------------
double rms (const std::vector<float>& signal, std::size_t from, std::size_t to)
{
    // to is clamped to the signal's length and an empty range gives 0; for example {1, -1, 1, -1}
    // gives 1.
    to = std::min (to, signal.size());
    if (from >= to)
        return 0.0;
    double sum = 0.0;
    for (auto i = from; i < to; ++i)
        sum += static_cast<double> (signal[i]) * signal[i];
    return std::sqrt (sum / static_cast<double> (to - from));
}

double zeroCrossingFrequency (const std::vector<float>& signal, double sampleRate, std::size_t from)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    // Only rising crossings count, each placed between samples by linear interpolation: a = -0.2
    // at i - 1 = 4 and b = 0.6 give t = 4.25.
    for (auto i = std::max<std::size_t> (from, 1); i < signal.size(); ++i)
    {
        const auto a = signal[i - 1], b = signal[i];
        if (a < 0.0f && b >= 0.0f)
        {
            const double t = static_cast<double> (i - 1) + a / static_cast<double> (a - b);
            if (first < 0.0)
                first = t;
            else
                ++crossings;
            last = t;
        }
    }
    // The first crossing only starts the clock, so crossings counts whole periods: crossings at
    // 0.5, 109.5 and 218.5 at 48000 Hz give 48000 * 2 / 218, about 440 Hz. Fewer than two
    // crossings give 0.
    if (crossings < 1)
        return 0.0;
    return sampleRate * crossings / (last - first);
}

double toneMagnitude (const std::vector<float>& signal, double sampleRate, double frequency, std::size_t from)
{
    // Correlates the signal from from onwards with one complex exponential at frequency, under a
    // Hann window over that span, and scales by 2 / N; the window's scale cancels in ratios such
    // as thirdHarmonicShare.
    const double w = 2.0 * M_PI * frequency / sampleRate;
    double re = 0.0, im = 0.0;
    for (auto i = from; i < signal.size(); ++i)
    {
        const double window = 0.5 - 0.5 * std::cos (2.0 * M_PI * static_cast<double> (i - from) / static_cast<double> (signal.size() - from));
        re += signal[i] * window * std::cos (w * static_cast<double> (i));
        im -= signal[i] * window * std::sin (w * static_cast<double> (i));
    }
    return 2.0 * std::sqrt (re * re + im * im) / static_cast<double> (signal.size() - from);
}

// ---- Checks --------------------------------------------------------------------------------------------------
SquareCarrierChange::SquareCarrierChange (ClapInstance& synthToUse, double rate, std::uint32_t blockFrames)
    : synth (synthToUse), sampleRate (rate), frames (blockFrames)
{
    EventList events;
    events.noteOn (0, 1, 69);
    synth.process (frames, &events);
    const auto before = synth.renderLeft (8, frames);
    noteLevel = rms (before);
    // Without a sounding note there is nothing to compare, so the square change is never sent.
    if (! noteSounded())
        return;
    sineShare = thirdHarmonicShare (before);

    events.clear();
    events.parameter (0, clapParameterId ("osc1_carrierWave"), 2.0); // Square
    synth.process (frames, &events);
}

double SquareCarrierChange::thirdHarmonicShare (const std::vector<float>& signal) const
{
    // Third harmonic (1320 Hz) over fundamental (440 Hz); the 1e-9 floor keeps silence from
    // dividing by zero. A square wave's third harmonic is a third of its fundamental, far above a
    // sine's.
    return toneMagnitude (signal, sampleRate, 3 * 440.0) / std::max (1e-9, toneMagnitude (signal, sampleRate, 440.0));
}

bool SquareCarrierChange::soundsNow()
{
    // Renders 4 fresh blocks on each call and needs the share to beat the pre-change share by more
    // than 0.15.
    return noteSounded() && thirdHarmonicShare (synth.renderLeft (4, frames)) > sineShare + 0.15;
}

bool SquareCarrierChange::soundsWithin (std::chrono::milliseconds deadline, const std::function<void()>& runLoop)
{
    const auto start = std::chrono::steady_clock::now();
    // Runs the caller's loop between checks and gives up at the deadline or once the note has
    // stopped sounding.
    while (noteSounded() && std::chrono::steady_clock::now() - start < deadline)
    {
        runLoop();
        if (soundsNow())
            return true;
    }
    return false;
}

bool squareCarrierSoundsWithin (ClapInstance& synth, double sampleRate, std::uint32_t frames,
                                std::chrono::milliseconds deadline, const std::function<void()>& runLoop)
{
    return SquareCarrierChange (synth, sampleRate, frames).soundsWithin (deadline, runLoop);
}
} // namespace kest::test
