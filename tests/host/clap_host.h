#pragma once

#include "tests/support/golden_parameters.h"
#include "clap/clap_abi.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

// A minimal CLAP host: what a DAW does to open the built library, create the synth, feed it events, read its
// parameters and state, and drive its message loop. Written against the plain C ABI, no JUCE.
namespace kest::test
{
std::string builtClapPath();

// The id a CLAP host stores for a parameter: FNV-1a over the identifier, top bit cleared.
clap::Id clapParameterId (const std::string& identifier);

using ParameterRow = GoldenParameter;

// Names of this process's threads (from /proc), to see threads come and go.
std::vector<std::string> threadNames();
int countThreadsNamed (const std::string& name);

// The library, opened and its entry initialised; deinit and dlclose on unload() or destruction.
class ClapModule
{
public:
    explicit ClapModule (const std::string& path = builtClapPath());
    ~ClapModule();
    ClapModule (const ClapModule&) = delete;
    ClapModule& operator= (const ClapModule&) = delete;

    bool loaded() const { return entry != nullptr && factory != nullptr; }
    void unload();
    void* symbol (const char* name) const;

    // True while the library is mapped in this process (whoever opened it).
    static bool isMapped (const std::string& path = builtClapPath());

    void* handle = nullptr;
    const clap::PluginEntry* entry = nullptr;
    const clap::PluginFactory* factory = nullptr;
    bool entryInitialised = false;
};

// Events for one process call, kept in the order added (which should be time order).
class EventList
{
public:
    EventList();
    EventList (const EventList&) = delete;
    EventList& operator= (const EventList&) = delete;

    void clear() { events.clear(); }
    std::uint32_t size() const { return static_cast<std::uint32_t> (events.size()); }
    const clap::InputEvents* input() const { return &list; }

    template <typename Event>
    void add (const Event& event)
    {
        const auto* bytes = reinterpret_cast<const std::uint8_t*> (&event);
        events.emplace_back (bytes, bytes + sizeof (Event));
    }

    void noteOn (std::uint32_t time, std::int32_t noteId, std::int16_t key, double velocity = 0.8, std::int16_t channel = 0);
    void noteOff (std::uint32_t time, std::int32_t noteId, std::int16_t key, std::int16_t channel = 0);
    void choke (std::uint32_t time, std::int32_t noteId, std::int16_t key, std::int16_t channel = 0);
    void expression (std::uint32_t time, std::int32_t expressionId, std::int32_t noteId, std::int16_t key,
                     double value, std::int16_t channel = 0);
    void parameter (std::uint32_t time, clap::Id id, double value);
    void midi (std::uint32_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);

private:
    std::vector<std::vector<std::uint8_t>> events; // each event's bytes, 8-byte aligned by the allocator
    clap::InputEvents list;
};

// Collects what the plug-in reports.
class OutputList
{
public:
    OutputList();
    const clap::OutputEvents* output() const { return &list; }
    std::vector<std::vector<std::uint8_t>> events;
    std::size_t capacity = 1u << 20;

private:
    clap::OutputEvents list;
};

// What the plug-in's window asked of the host. A refused resize leaves the host's window as it was; an accepted
// one is handed to onResize, which resizes the host's window as a DAW would.
struct HostGuiRecord
{
    bool acceptResize = true;
    std::function<void (std::uint32_t, std::uint32_t)> onResize;

    int hintsChanged = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> resizeRequests;
    int showRequests = 0, hideRequests = 0, closed = 0;
};

// The host side of one instance. With offersRunLoop it offers timer support, and with offersFds also POSIX fd
// support, and keeps what the plug-in registers; runLoopOnce then plays the host's main loop once. It offers
// the host side of the GUI extension, and a thread check that names the constructing thread as the main
// thread, unless offersExtensions is cleared before the instance is made: then it offers nothing at all, as a
// plug-in scanner's host does.
class TestHost
{
public:
    explicit TestHost (bool offersRunLoop, bool offersFds = true);
    TestHost (const TestHost&) = delete;
    TestHost& operator= (const TestHost&) = delete;

    const clap::Host* get() const { return &host; }
    void setPlugin (const clap::Plugin* p) { plugin = p; }

    // Calls the plug-in for every registered descriptor that is readable now and for every timer; returns the
    // number of calls made.
    int runLoopOnce();

    const bool offersRunLoop;
    const bool offersFds;
    bool offersExtensions = true;
    std::map<clap::Id, std::uint32_t> timers;
    std::set<int> fds;
    int rescans = 0;
    std::uint32_t rescanFlags = 0;
    int flushRequests = 0;
    int callbackRequests = 0;
    int dirtyMarks = 0; // state.mark_dirty: the project has unsaved changes
    HostGuiRecord gui;
    const std::thread::id mainThread = std::this_thread::get_id();

private:
    clap::Host host;
    clap::HostGui hostGui;
    clap::HostThreadCheck threadCheck;
    clap::HostTimerSupport timerSupport;
    clap::HostPosixFdSupport fdSupport;
    clap::HostParams params;
    clap::HostState state;
    const clap::Plugin* plugin = nullptr;
    clap::Id nextTimer = 1;
};

// One created instance with its extensions.
class ClapInstance
{
public:
    ClapInstance (const ClapModule& module, TestHost& host, bool initialise = true);
    ~ClapInstance();
    ClapInstance (const ClapInstance&) = delete;
    ClapInstance& operator= (const ClapInstance&) = delete;

    bool ok() const { return plugin != nullptr && initialised; }
    bool activate (double sampleRate, std::uint32_t maxFrames);
    void destroy();

    // Renders frames samples into left/right with these events; the result of the plug-in's process call.
    std::int32_t process (std::uint32_t frames, const EventList* events = nullptr,
                          const clap::EventTransport* transport = nullptr, OutputList* out = nullptr);

    // The left channel of this many further blocks without events, one after another.
    std::vector<float> renderLeft (int blocks, std::uint32_t frames);

    // Parameters by identifier.
    double value (const std::string& identifier) const;
    std::vector<double> allValues() const;
    void setByFlush (const std::string& identifier, double value);

    // The state, written through a stream that takes at most maxChunk bytes per call.
    std::vector<std::uint8_t> save (std::size_t maxChunk = SIZE_MAX) const;
    bool load (const std::vector<std::uint8_t>& bytes, std::size_t maxChunk = SIZE_MAX) const;

    template <typename Extension>
    const Extension* extension (const char* id) const
    {
        return plugin != nullptr ? static_cast<const Extension*> (plugin->getExtension (plugin, id)) : nullptr;
    }

    TestHost& host;
    const clap::Plugin* plugin = nullptr;
    bool initialised = false;
    bool active = false;
    const clap::PluginParams* params = nullptr;
    const clap::PluginState* state = nullptr;
    std::vector<float> left, right;
    std::int64_t steadyTime = 0;
};

// Plays A4 on the default (sine) patch of an activated instance and switches oscillator 1's carrier to a square,
// once; then tells whether the square's third harmonic sounds yet. The new wavetable is built on the message
// thread, so this shows whether the message loop ran. One note and one change however often it is asked, so
// the answer depends on the loop alone: a second note on the same key would sound with the first at a phase
// set by how many blocks ran in between, and two squares so offset can hide each other's third harmonic.
class SquareCarrierChange
{
public:
    SquareCarrierChange (ClapInstance& synth, double sampleRate, std::uint32_t frames);

    // False when the note did not sound before the change (nothing to tell by).
    bool noteSounded() const { return noteLevel >= 1e-3; }

    // Renders the next blocks; true when they carry the square's third harmonic.
    bool soundsNow();

    // Renders until the square sounds, with runLoop before every render; true when it did within the deadline.
    // It returns as soon as the square sounds, so a check that it does takes seconds of deadline: a busy machine
    // builds the table slowly, and only a loop that never runs should fail it.
    bool soundsWithin (std::chrono::milliseconds deadline, const std::function<void()>& runLoop);

private:
    double thirdHarmonicShare (const std::vector<float>& signal) const;

    ClapInstance& synth;
    const double sampleRate;
    const std::uint32_t frames;
    double noteLevel = 0.0;
    double sineShare = 0.0;
};

// A SquareCarrierChange watched until it sounds, with runLoop between renders.
bool squareCarrierSoundsWithin (ClapInstance& synth, double sampleRate, std::uint32_t frames,
                                std::chrono::milliseconds deadline, const std::function<void()>& runLoop);

// ---- Signal measures -------------------------------------------------------------------------------------
double rms (const std::vector<float>& signal, std::size_t from = 0, std::size_t to = SIZE_MAX);
// Frequency from rising zero crossings (interpolated), over the given range.
double zeroCrossingFrequency (const std::vector<float>& signal, double sampleRate, std::size_t from = 0);
// Magnitude of one frequency (Goertzel) over the range.
double toneMagnitude (const std::vector<float>& signal, double sampleRate, double frequency, std::size_t from = 0);
} // namespace kest::test
