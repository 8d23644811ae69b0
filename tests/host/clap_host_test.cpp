/*
 * Drives the built CLAP library through the test host the way a DAW would, and checks what it
 * does: its exports and factory, lifecycle and ports, parameter metadata, text and events, saving
 * and loading state, the message loop in each of its three modes, notes, transport, unloading, and
 * running beside the VST3 build. Each test opens a ClapModule, makes a TestHost, creates a
 * ClapInstance on it, and activates it before any process call. It then feeds EventLists and reads
 * the rendered left and right channels, the parameter values or the saved bytes. Thread counts are
 * read for the whole process, so those checks hold only while no other test's instance is alive.
 */
#include "tests/host/clap_host.h"
#include "tests/host/vst3_host.h"
#include "tests/support/alloc_counter.h"
#include "tests/support/state_documents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <set>
#include <algorithm>
#include <random>

namespace kest::test
{
namespace
{
// The sample rate most tests activate at. At 48 kHz a block of 512 frames is about 10.7 ms, so 20
// held blocks are about 0.21 s of sound.
constexpr double rate = 48000.0;
constexpr std::uint32_t block = 512;
// The name the message thread takes when no host drives the loop. Counting threads with this name
// tells which loop mode is in force: one thread in own-thread mode, none when a host's timer
// drives it.
const char* const ownLoopThread = "KestV2 messages";

// The three ways the message loop runs: on its own thread, driven by a host's timer and descriptors, or by a
// host's timer alone.
struct LoopKind
{
    const char* name;
    // The TestHost's offersRunLoop: true when the host's timer is meant to drive the loop instead
    // of a thread of the plug-in's own.
    bool hostLoop;
    // The TestHost's offersFds. The host offers fd support only together with a run loop, so the
    // own-thread row leaves it false.
    bool hostFds;
};
// Each test that walks this table builds a fresh module, host and instance for each row. One
// mode's loop is therefore gone before the next mode starts.
const LoopKind loopKinds[] = { { "own thread", false, false }, { "host timer and fds", true, true },
                               { "host timer only", true, false } };

// A thread starts with its creator's name and renames itself a moment later, so counts are read once settled.
int settledThreadsNamed (const std::string& name, int expected)
{
    // The count is read first, so an already settled count returns at once. Otherwise it polls up
    // to 200 times, 5 ms apart, for about one second. The last count is returned even if it never
    // matched, so the caller's EXPECT reports the real number.
    int count = countThreadsNamed (name);
    for (int i = 0; i < 200 && count != expected; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        count = countThreadsNamed (name);
    }
    return count;
}

// ---- The library and its factory --------------------------------------------------------------------------
TEST (ClapModule, ExportsOnlyItsEntryAndListsOneSynth)
{
    // Opened from builtClapPath() by default. Its destructor calls deinit and dlcloses at the end
    // of the test.
    ClapModule module;
    ASSERT_NE (module.handle, nullptr) << "cannot open " << builtClapPath();
    ASSERT_TRUE (module.loaded());

    EXPECT_EQ (module.entry->clapVersion.major, 1u);
    EXPECT_GE (module.entry->clapVersion.minor, 2u);
    // A null factory id must give nullptr rather than crash, and the preset-discovery factory is
    // not offered. Only the plug-in factory answers.
    EXPECT_EQ (module.entry->getFactory (nullptr), nullptr);
    EXPECT_EQ (module.entry->getFactory ("clap.preset-discovery-factory"), nullptr);

    // Nothing of the framework or of ours leaks out to clash with the VST3 bundle's copy.
    for (const char* hidden : { "createPluginFilter", "_ZN4juce14MessageManager11getInstanceEv",
                                "_ZN4kest20KestV2AudioProcessorC1Ev" })
        EXPECT_EQ (module.symbol (hidden), nullptr) << hidden;

    const auto* factory = module.factory;
    // Exactly one descriptor. Index 1 is one past it and must come back null.
    ASSERT_EQ (factory->getPluginCount (factory), 1u);
    EXPECT_EQ (factory->getPluginDescriptor (factory, 1), nullptr);
    const auto* d = factory->getPluginDescriptor (factory, 0);
    ASSERT_NE (d, nullptr);
    EXPECT_EQ (d->clapVersion.major, 1u);
    EXPECT_STREQ (d->id, "audio.halvmark.kestv2");
    EXPECT_STREQ (d->name, "Kest V2");
    EXPECT_STREQ (d->vendor, "Halvmark Audio");
    EXPECT_STREQ (d->version, KEST_VERSION); // the project's version (CMakeLists.txt)
    std::vector<std::string> features;
    // features is a null-terminated array of strings. The loop also stops at once on a null array,
    // which would then fail the comparison below.
    for (auto* f = d->features; f != nullptr && *f != nullptr; ++f)
        features.emplace_back (*f);
    EXPECT_EQ (features, (std::vector<std::string> { "instrument", "synthesizer", "stereo" }));

    // A host without a run loop is enough here. createPlugin with an unknown id, a null id or a
    // null host must each return nullptr.
    TestHost host (false);
    EXPECT_EQ (factory->createPlugin (factory, host.get(), "audio.halvmark.other"), nullptr);
    EXPECT_EQ (factory->createPlugin (factory, host.get(), nullptr), nullptr);
    EXPECT_EQ (factory->createPlugin (factory, nullptr, d->id), nullptr);
}

// ---- Lifecycle and ports ----------------------------------------------------------------------------------
TEST (ClapPlugin, OffersItsPortsAndRunsThroughItsLifecycle)
{
    ClapModule module;
    TestHost host (false);
    ClapInstance synth (module, host);
    ASSERT_TRUE (synth.ok());

    // extension<T> casts whatever getExtension returns, and gives nullptr when the plug-in offers
    // nothing for the id.
    const auto* audio = synth.extension<clap::PluginAudioPorts> (clap::extAudioPorts);
    ASSERT_NE (audio, nullptr);
    // The second argument picks inputs: a synth has no audio input, and exactly one output.
    EXPECT_EQ (audio->count (synth.plugin, true), 0u);
    ASSERT_EQ (audio->count (synth.plugin, false), 1u);
    clap::AudioPortInfo port {};
    ASSERT_TRUE (audio->get (synth.plugin, 0, false, &port));
    EXPECT_STREQ (port.name, "Output");
    EXPECT_EQ (port.channelCount, 2u);
    EXPECT_STREQ (port.portType, "stereo");
    EXPECT_NE (port.flags & clap::audioPortIsMain, 0u);
    // invalidId means the output pairs with no input for in-place processing, as there are no
    // inputs to pair with.
    EXPECT_EQ (port.inPlacePair, clap::invalidId);
    // Refused: a second output index, an input port, and a null info pointer.
    EXPECT_FALSE (audio->get (synth.plugin, 1, false, &port));
    EXPECT_FALSE (audio->get (synth.plugin, 0, true, &port));
    EXPECT_FALSE (audio->get (synth.plugin, 0, false, nullptr));

    const auto* notes = synth.extension<clap::PluginNotePorts> (clap::extNotePorts);
    ASSERT_NE (notes, nullptr);
    EXPECT_EQ (notes->count (synth.plugin, false), 0u);
    ASSERT_EQ (notes->count (synth.plugin, true), 1u);
    clap::NotePortInfo notePort {};
    ASSERT_TRUE (notes->get (synth.plugin, 0, true, &notePort));
    // Notes arrive as CLAP events, MIDI or MPE, and CLAP's own events are preferred.
    EXPECT_EQ (notePort.supportedDialects, clap::noteDialectClap | clap::noteDialectMidi | clap::noteDialectMidiMpe);
    EXPECT_EQ (notePort.preferredDialect, static_cast<std::uint32_t> (clap::noteDialectClap));

    const auto* latency = synth.extension<clap::PluginLatency> (clap::extLatency);
    ASSERT_NE (latency, nullptr);
    EXPECT_EQ (latency->get (synth.plugin), 0u);
    EXPECT_NE (synth.params, nullptr);
    EXPECT_NE (synth.state, nullptr);
    // The plug-in's timer and fd callbacks are present even under a host that offers no run loop;
    // a null or unknown extension id gives nullptr.
    EXPECT_NE (synth.extension<void> (clap::extTimerSupport), nullptr);
    EXPECT_NE (synth.extension<void> (clap::extPosixFdSupport), nullptr);
    EXPECT_EQ (synth.extension<void> ("clap.unknown-extension"), nullptr);
    EXPECT_EQ (synth.extension<void> (nullptr), nullptr);

    // Activate, process, stop, reset, deactivate, and again at another rate.
    for (const double sampleRate : { 48000.0, 96000.0 })
    {
        // These are raw plug-in calls, so each step can be checked on its own. Activate succeeds
        // and a second activate is refused; then start, one block, reset, stop and deactivate
        // follow. The round at 96 kHz shows deactivate let a new rate in.
        ASSERT_TRUE (synth.plugin->activate (synth.plugin, sampleRate, 1, block));
        EXPECT_FALSE (synth.plugin->activate (synth.plugin, sampleRate, 1, block)) << "already active";
        ASSERT_TRUE (synth.plugin->startProcessing (synth.plugin));
        EXPECT_EQ (synth.process (block), clap::processContinue);
        synth.plugin->reset (synth.plugin);
        synth.plugin->stopProcessing (synth.plugin);
        synth.plugin->deactivate (synth.plugin);
    }
    // An onMainThread call with no callback requested must do no harm.
    synth.plugin->onMainThread (synth.plugin);

    // A playing transport, and a tempo change inside a block, while a note plays.
    ASSERT_TRUE (synth.activate (rate, block));
    clap::EventTransport transport {};
    // Header fields in order: size, time, space, type, flags. Time 0 places the transport at the
    // start of the block.
    transport.header = { sizeof (transport), 0, clap::coreEventSpaceId, clap::eventTransport, 0 };
    transport.flags = clap::transportHasTempo | clap::transportHasBeatsTimeline | clap::transportHasSecondsTimeline
                    | clap::transportHasTimeSignature | clap::transportIsPlaying;
    transport.tempo = 140.0;
    // Beat positions are fixed point, whole beats times beatTimeFactor; this is beat 4 of a 3/4
    // bar.
    transport.songPosBeats = 4 * clap::beatTimeFactor;
    transport.timeSignatureNumerator = 3;
    transport.timeSignatureDenominator = 4;
    EventList events;
    events.noteOn (0, 1, 60);
    // A copy at sample 256 with tempo 90 goes into the event list, so the tempo changes halfway
    // through the first block.
    auto faster = transport;
    faster.header.time = 256;
    faster.tempo = 90.0;
    events.add (faster);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (synth.process (block, i == 0 ? &events : nullptr, &transport), clap::processContinue);
        // Advance the song position by one block's worth of beats. 512 / 48000 s at 140 bpm is
        // about 0.0249 beats, scaled to fixed point and truncated.
        transport.songPosBeats += static_cast<clap::BeatTime> (block / rate * 140.0 / 60.0 * clap::beatTimeFactor);
    }
    // left holds only the last block rendered, so this shows the note still sounds in the fourth
    // block, after both tempi.
    EXPECT_GT (rms (synth.left), 1e-3);
}

// A host's mistakes: each call fails or is ignored, nothing crashes and no parameter changes.
TEST (ClapPlugin, RefusesBadCallsAndBadEventsWithoutChangingAnything)
{
    ClapModule module;
    TestHost host (false);
    ClapInstance synth (module, host);
    ASSERT_TRUE (synth.ok());
    const auto* p = synth.plugin;
    // A snapshot of every parameter value. The final line compares against it, so any bad call
    // below that moved a value fails the test.
    const auto before = synth.allValues();

    // ClapInstance already ran init, so this is a second init and must be refused.
    EXPECT_FALSE (p->init (p)) << "second init";
    EXPECT_EQ (synth.process (block), clap::processError) << "process before activate";
    EXPECT_FALSE (p->startProcessing (p)) << "start before activate";
    // Reset, deactivate and stopProcessing while inactive return nothing to check. They must only
    // leave the instance as it was.
    p->reset (p);
    p->deactivate (p);
    p->stopProcessing (p);

    // Zero, negative, NaN, infinite and absurdly high rates are each refused, and so is a
    // maxFrames of zero below.
    for (const double badRate : { 0.0, -48000.0, std::nan (""), double (INFINITY), 1.0e9 })
        EXPECT_FALSE (p->activate (p, badRate, 1, block)) << badRate;
    EXPECT_FALSE (p->activate (p, rate, 1, 0)) << "no frames";

    // Parameter queries with nonsense.
    const auto* params = synth.params;
    clap::ParamInfo info {};
    // 759 is one past the last index, since indices run from 0 to 758.
    EXPECT_FALSE (params->getInfo (p, 759, &info));
    EXPECT_FALSE (params->getInfo (p, 0, nullptr));
    double value = 0.0;
    EXPECT_FALSE (params->getValue (p, 12345, &value));
    EXPECT_FALSE (params->getValue (p, clapParameterId ("masterLevel"), nullptr));
    char text[64];
    EXPECT_FALSE (params->valueToText (p, 12345, 0.5, text, sizeof (text)));
    EXPECT_FALSE (params->valueToText (p, clapParameterId ("masterLevel"), 0.0, nullptr, 64));
    EXPECT_FALSE (params->valueToText (p, clapParameterId ("masterLevel"), 0.0, text, 0));
    // A value that is not a number is refused rather than printed.
    EXPECT_FALSE (params->valueToText (p, clapParameterId ("masterLevel"), std::nan (""), text, sizeof (text)));
    EXPECT_FALSE (params->textToValue (p, clapParameterId ("masterLevel"), nullptr, &value));
    EXPECT_FALSE (params->textToValue (p, clapParameterId ("masterLevel"), "1", nullptr));
    EXPECT_FALSE (params->textToValue (p, 12345, "1", &value));
    // A flush with null input and output lists must be a no-op.
    params->flush (p, nullptr, nullptr);

    ASSERT_TRUE (synth.activate (rate, block));
    // A null process struct is an error even on an active instance.
    EXPECT_EQ (p->process (p, nullptr), clap::processError);

    // Events no host should send: unknown space, unknown type, too short, unknown port, unknown parameter,
    // a value that is not a number, a null entry, times out of order and past the block.
    EventList events;
    {
        clap::EventParamValue foreign {};
        // Space id 7 is not the core space. This event would set masterLevel to -12, so the
        // unchanged values at the end show it was skipped on its space alone.
        foreign.header = { sizeof (foreign), 0, 7, clap::eventParamValue, 0 };
        foreign.paramId = clapParameterId ("masterLevel");
        foreign.value = -12.0;
        events.add (foreign);

        auto shortEvent = foreign;
        shortEvent.header.spaceId = clap::coreEventSpaceId;
        // Now in the core space, but its size claims only 4 bytes past the header, too short for a
        // parameter event. The full struct is still stored, so reading past the claimed size would
        // find a valid-looking value.
        shortEvent.header.size = sizeof (clap::EventHeader) + 4;
        events.add (shortEvent);

        clap::EventHeader unknownType { sizeof (clap::EventHeader), 1, clap::coreEventSpaceId, 999, 0 };
        events.add (unknownType);

        clap::EventHeader sizeless { 0, 1, clap::coreEventSpaceId, clap::eventNoteOn, 0 }; // a header claiming no size
        events.add (sizeless);

        clap::EventNote wrongPort {};
        wrongPort.header = { sizeof (wrongPort), 2, clap::coreEventSpaceId, clap::eventNoteOn, 0 };
        // Only note port 0 exists.
        wrongPort.portIndex = 5;
        wrongPort.key = 60;
        wrongPort.velocity = 1.0;
        events.add (wrongPort);
    }
    events.parameter (3, 12345, 0.5);
    events.parameter (4, clapParameterId ("masterLevel"), std::nan (""));
    events.parameter (5, clapParameterId ("masterLevel"), INFINITY);
    events.noteOn (400, 1, 60);
    events.noteOff (10, 1, 60);      // before the note-on: out of order
    events.noteOff (90000, 1, 60);   // far past the block
    events.expression (7, 99, 1, 60, 1.0); // expression id nobody knows
    events.midi (8, 0xF8, 0, 0);           // a clock tick: no channel message
    events.midi (9, 0x45, 0x12, 0x34);     // no status byte
    {
        clap::EventMidi otherPort {};
        otherPort.header = { sizeof (otherPort), 11, clap::coreEventSpaceId, clap::eventMidi, 0 };
        // MIDI on port 3, where no note port exists.
        otherPort.portIndex = 3;
        otherPort.data[0] = 0x90;
        otherPort.data[1] = 60;
        otherPort.data[2] = 100;
        events.add (otherPort);
    }
    // The whole list of bad events in one call must still return continue.
    EXPECT_EQ (synth.process (block, &events), clap::processContinue);

    // A process call without outputs or events, and one of no samples.
    clap::Process bare {};
    // No output buffers and no event lists at all; the plug-in must still succeed with nowhere to
    // write.
    bare.framesCount = block;
    EXPECT_EQ (p->process (p, &bare), clap::processContinue);
    // A call of zero frames is a valid call.
    EXPECT_EQ (synth.process (0), clap::processContinue);

    EXPECT_EQ (synth.allValues(), before);
}

// Calls on an instance the host created but never initialised.
TEST (ClapPlugin, AnUninitialisedInstanceRefusesEverything)
{
    ClapModule module;
    TestHost host (false);
    // The third argument false creates the plug-in but never calls init.
    ClapInstance synth (module, host, false);
    ASSERT_NE (synth.plugin, nullptr);
    ASSERT_FALSE (synth.initialised);
    const auto* p = synth.plugin;

    EXPECT_FALSE (p->activate (p, rate, 1, block));
    EXPECT_EQ (synth.process (block), clap::processError);
    ASSERT_NE (synth.params, nullptr);
    EXPECT_EQ (synth.params->count (p), 0u);
    double value = 0.0;
    EXPECT_FALSE (synth.params->getValue (p, clapParameterId ("masterLevel"), &value));
    // Saving an uninitialised instance yields no bytes, and loading refuses even bytes that start
    // like a saved state.
    EXPECT_TRUE (synth.save().empty());
    EXPECT_FALSE (synth.load ({ 'V', 'C', '2', '!' }));
    EXPECT_EQ (countThreadsNamed (ownLoopThread), 0) << "no loop before init";
    // Destroying an instance that was never initialised must be accepted.
    synth.destroy();
}

// The audio thread's call: notes, expressions, parameter changes, MIDI and transport, all without a heap
// allocation once the first blocks have run.
TEST (ClapPlugin, ProcessAllocatesNothing)
{
    ClapModule module;
    TestHost host (false);
    ClapInstance synth (module, host);
    ASSERT_TRUE (synth.ok());
    ASSERT_TRUE (synth.activate (rate, block));

    {
        // A save inside a counting scope. If the count stayed at zero, the counter could not see
        // the library's allocations, and the zero expected at the end would prove nothing.
        AllocationScope scope;
        (void) synth.save();
        ASSERT_GT (scope.count(), 0u) << "the counter does not see the library's allocations";
    }

    clap::EventTransport transport {};
    transport.header = { sizeof (transport), 0, clap::coreEventSpaceId, clap::eventTransport, 0 };
    transport.flags = clap::transportHasTempo | clap::transportIsPlaying | clap::transportHasBeatsTimeline;
    transport.tempo = 128.0;

    EventList events;
    events.noteOn (0, 1, 60);
    events.noteOn (10, 2, 64);
    events.expression (20, clap::noteExpressionTuning, 1, 60, 0.5);
    events.expression (30, clap::noteExpressionBrightness, 2, 64, 0.7);
    events.expression (40, clap::noteExpressionPressure, 2, 64, 0.3);
    events.parameter (100, clapParameterId ("masterLevel"), -3.0);
    events.parameter (200, clapParameterId ("filter1_cutoff"), 3000.0);
    events.midi (250, 0x90, 67, 100);
    events.midi (260, 0xE0, 0, 0x50);
    events.add (transport);
    events.noteOff (300, 1, 60);
    events.choke (400, 2, 64);
    events.midi (450, 0x80, 67, 0);

    // Four warm-up blocks replay the same events before counting starts, so voice starts, chokes
    // and the transport have all run once.
    for (int warmUp = 0; warmUp < 4; ++warmUp)
        synth.process (block, &events, &transport);

    std::vector<float> left (block), right (block);
    float* channels[2] = { left.data(), right.data() };
    // Two float channel pointers, no double data, 2 channels, latency 0, no constant mask.
    clap::AudioBuffer output { channels, nullptr, 2, 0, 0 };
    OutputList out;
    // Room is reserved so that any event the plug-in reports lands in the host's list without it
    // growing inside the counted scope.
    out.events.reserve (64);
    // Built by hand, so only the plug-in's process call runs inside the scope. Fields: steady
    // time, frames, transport, no inputs, the outputs, 0 input and 1 output ports, events in and
    // out.
    clap::Process p { 0, block, &transport, nullptr, &output, 0, 1, events.input(), out.output() };

    AllocationScope scope;
    // Eight calls, each replaying the full event list with its notes, expressions, parameter
    // changes, MIDI and transport.
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ (synth.plugin->process (synth.plugin, &p), clap::processContinue);
    EXPECT_EQ (scope.count(), 0u);
}

// ---- Parameters -------------------------------------------------------------------------------------------
TEST (ClapParams, PublishesAll759WithStableIdsRangesAndFlags)
{
    ClapModule module;
    // Two instances under separate hosts, so ids and infos must match across instances and not
    // only be unique within one.
    TestHost hostA (false), hostB (false);
    ClapInstance a (module, hostA), b (module, hostB);
    ASSERT_TRUE (a.ok() && b.ok());

    const auto& rows = goldenParameters();
    ASSERT_EQ (rows.size(), 759u);
    ASSERT_EQ (a.params->count (a.plugin), 759u);
    ASSERT_EQ (b.params->count (b.plugin), 759u);

    std::set<clap::Id> ids;
    std::set<std::string> names; // hosts show the name alone, not the module
    // i is both the golden row and the plug-in's parameter index; the rows list parameters in the
    // plug-in's order.
    for (std::uint32_t i = 0; i < 759; ++i)
    {
        const auto& row = rows[i];
        clap::ParamInfo info {}, other {};
        ASSERT_TRUE (a.params->getInfo (a.plugin, i, &info));
        ASSERT_TRUE (b.params->getInfo (b.plugin, i, &other));
        EXPECT_EQ (info.id, other.id) << row.id;
        // The plug-in's ids must equal clapParameterId of the identifier, the same hash the host
        // side computes.
        EXPECT_EQ (info.id, clapParameterId (row.id)) << row.id;
        EXPECT_NE (info.id, clap::invalidId);
        ids.insert (info.id);

        EXPECT_EQ (std::string (info.name), row.caption) << row.id;
        // insert fails on a repeat, which catches two parameters showing the same name in a host
        // that hides the module.
        EXPECT_TRUE (names.insert (info.name).second) << "a second parameter named \"" << info.name << "\": " << row.id;
        // The module is the identifier up to its first underscore, or empty when there is none:
        // osc1_level gives "osc1", masterLevel gives "".
        EXPECT_EQ (std::string (info.module), row.id.substr (0, row.id.find ('_') == std::string::npos ? 0 : row.id.find ('_')));
        EXPECT_NEAR (info.minValue, row.minValue, 1e-6) << row.id;
        EXPECT_NEAR (info.maxValue, row.maxValue, 1e-4) << row.id;
        // A default off the step grid is reported as the parameter holds it (filter resonance 0.707 -> 0.71).
        EXPECT_NEAR (info.defaultValue, row.defaultValue, row.step > 0 ? row.step / 2 + 1e-6 : 1e-4) << row.id;

        EXPECT_NE (info.flags & clap::paramIsAutomatable, 0u) << row.id;
        // Every kind but float is stepped; of those, only bool and choice are enums, so an int is
        // stepped but not an enum.
        EXPECT_EQ ((info.flags & clap::paramIsStepped) != 0, row.kind != "float") << row.id;
        EXPECT_EQ ((info.flags & clap::paramIsEnum) != 0, row.kind == "bool" || row.kind == "choice") << row.id;

        double value = 0.0;
        ASSERT_TRUE (a.params->getValue (a.plugin, info.id, &value));
        // The tolerance scales with the range: 1e-5 for a range of 0 to 1, 1e-3 for a range of
        // 100.
        EXPECT_NEAR (value, info.defaultValue, 1e-5 * std::max (1.0, row.maxValue - row.minValue)) << row.id;
    }
    // The set merges equal ids, so fewer than 759 entries means two identifiers hash alike.
    EXPECT_EQ (ids.size(), 759u) << "two parameters share an id";

    // Frozen: these numbers are in every project a CLAP host has saved.
    EXPECT_EQ (clapParameterId ("osc1_enabled"), 901914185u);
    // Any change to clapParameterId's hashing breaks these, and with them the parameter ids in
    // saved projects.
    EXPECT_EQ (clapParameterId ("masterLevel"), 307551267u);
    EXPECT_EQ (clapParameterId ("tracker_s16_c4_velocity"), 1996941110u);
}

// Each row gives a parameter, a plain value, and the exact text valueToText must produce for it;
// textToValue of that text must give the value back within 1e-6.
struct TextCase
{
    const char* id;
    double value;
    const char* text; // what the plug-in shows for value
};

TEST (ClapParams, ValueAndTextRoundTripForEveryKind)
{
    ClapModule module;
    TestHost host (false);
    ClapInstance synth (module, host);
    ASSERT_TRUE (synth.ok());
    const auto* params = synth.params;

    // One row per formatting kind: a float on a step grid, a float with units, a continuous float,
    // an int, a bool's two states and choices.
    const TextCase cases[] = {
        { "osc1_level", 0.37, "0.37" },             // float on a 0.01 grid
        { "masterLevel", -3.5, "-3.50 dB" },        // float with units
        { "amp_attack", 0.25, "0.2500000" },        // continuous float
        { "osc1_octave", -2.0, "-2" },              // int
        { "osc1_enabled", 0.0, "Off" },             // bool
        { "osc1_enabled", 1.0, "On" },
        { "osc1_carrierWave", 1.0, "Saw" },         // choice
        { "voiceMode", 1.0, "Mono" },
        { "filter1_mode", 38.0, "Character Comb -" },
    };
    for (const auto& c : cases)
    {
        const auto id = clapParameterId (c.id);
        char text[256] = {};
        ASSERT_TRUE (params->valueToText (synth.plugin, id, c.value, text, sizeof (text))) << c.id;
        EXPECT_STREQ (text, c.text) << c.id;

        double back = std::nan ("");
        ASSERT_TRUE (params->textToValue (synth.plugin, id, text, &back)) << c.id << " '" << text << "'";
        EXPECT_NEAR (back, c.value, 1e-6) << c.id;
    }

    // Every choice of every choice parameter comes back as itself; a short buffer gets a cut, ended text.
    for (const auto& row : goldenParameters())
    {
        // Only choice parameters. For index i the label must equal row.choices[i] and must parse
        // back to exactly i.
        if (row.kind != "choice")
            continue;
        for (size_t i = 0; i < row.choices.size(); ++i)
        {
            char text[256] = {};
            ASSERT_TRUE (params->valueToText (synth.plugin, clapParameterId (row.id), static_cast<double> (i), text, sizeof (text)));
            EXPECT_EQ (row.choices[i], text) << row.id;
            double back = -1.0;
            ASSERT_TRUE (params->textToValue (synth.plugin, clapParameterId (row.id), text, &back)) << row.id << " " << text;
            EXPECT_EQ (back, static_cast<double> (i)) << row.id << " " << text;
        }
    }
    // A four-byte buffer prefilled with x, so a missing terminator would show. The 16-character
    // label is cut to 3 characters plus the null: "Cha".
    char cut[4] = { 'x', 'x', 'x', 'x' };
    ASSERT_TRUE (params->valueToText (synth.plugin, clapParameterId ("filter1_mode"), 38.0, cut, sizeof (cut)));
    EXPECT_STREQ (cut, "Cha");

    // Texts that name no value are refused, and so are texts that are not UTF-8 (a host in another encoding) or
    // longer than any value's text; out-of-range numbers land on the range's end.
    const std::string overlong (2000, '1');
    // Each entry pairs a parameter with a text it must refuse. \xff, \xfe and \x80 are not valid
    // UTF-8, and \xc3 and \xe2\x82 are multibyte sequences cut short.
    const std::pair<const char*, const char*> refused[] = {
        { "osc1_level", "loud" }, { "osc1_octave", "" }, { "osc1_enabled", "maybe" },
        { "osc1_carrierWave", "Trumpet" }, { "masterLevel", "   " },
        { "masterLevel", "5\xff" }, { "osc1_level", "\xff\xfe" }, { "osc1_carrierWave", "Saw\x80" },
        { "osc1_octave", "-2\xc3" }, { "osc1_enabled", "On\xe2\x82" }, { "amp_attack", overlong.c_str() },
    };
    for (const auto& [id, text] : refused)
    {
        // v is preset to 123, so a refusal that still wrote to v fails the next check.
        double v = 123.0;
        EXPECT_FALSE (params->textToValue (synth.plugin, clapParameterId (id), text, &v)) << id << " '" << text << "'";
        EXPECT_EQ (v, 123.0);
    }
    double v = 0.0;
    // 40 dB is above masterLevel's range and lands on its top end, 6.0. "  saw " below shows that
    // spaces around a choice are trimmed and letter case is ignored.
    ASSERT_TRUE (params->textToValue (synth.plugin, clapParameterId ("masterLevel"), "40 dB", &v));
    EXPECT_EQ (v, 6.0);
    ASSERT_TRUE (params->textToValue (synth.plugin, clapParameterId ("osc1_carrierWave"), "  saw ", &v));
    EXPECT_EQ (v, 1.0);
}

TEST (ClapParams, ParameterEventsAndFlushSetValuesAndAreNotEchoed)
{
    ClapModule module;
    TestHost host (false);
    ClapInstance synth (module, host);
    ASSERT_TRUE (synth.ok());

    // Flush while inactive (main thread), limited to the range.
    synth.setByFlush ("masterLevel", -6.0);
    EXPECT_NEAR (synth.value ("masterLevel"), -6.0, 1e-6);
    // 9 is past osc1_octave's top and is held as 4.
    synth.setByFlush ("osc1_octave", 9.0);
    EXPECT_EQ (synth.value ("osc1_octave"), 4.0);
    // filter1_mode is a choice, so 2.4 is held as index 2.
    synth.setByFlush ("filter1_mode", 2.4);
    EXPECT_EQ (synth.value ("filter1_mode"), 2.0);

    // In the process call, at a sample position.
    ASSERT_TRUE (synth.activate (rate, block));
    EventList events;
    // Two changes inside one block, at samples 100 and 300; after the call both are in place.
    events.parameter (100, clapParameterId ("masterLevel"), -12.0);
    events.parameter (300, clapParameterId ("osc1_carrierWave"), 2.0);
    OutputList out;
    EXPECT_EQ (synth.process (block, &events, nullptr, &out), clap::processContinue);
    EXPECT_NEAR (synth.value ("masterLevel"), -12.0, 1e-6);
    EXPECT_EQ (synth.value ("osc1_carrierWave"), 2.0);

    // What the host set is not reported back to it as a change of the plug-in's own.
    EXPECT_TRUE (out.events.empty());
    EXPECT_EQ (host.flushRequests, 0);
}

TEST (ClapParams, AParameterEventChangesTheSoundFromItsSample)
{
    ClapModule module;
    TestHost hostA (false), hostB (false);
    ClapInstance plain (module, hostA), changed (module, hostB);
    ASSERT_TRUE (plain.ok() && changed.ok());
    ASSERT_TRUE (plain.activate (rate, block) && changed.activate (rate, block));

    // Two instances fed the same note; only one also gets the level change at sample 300.
    EventList note, noteAndLevel;
    note.noteOn (0, 1, 69);
    noteAndLevel.noteOn (0, 1, 69);
    constexpr std::uint32_t at = 300;
    noteAndLevel.parameter (at, clapParameterId ("masterLevel"), -24.0);
    plain.process (block, &note);
    changed.process (block, &noteAndLevel);

    ASSERT_GT (rms (plain.left), 1e-3);
    // Bit-exact equality up to the event's sample, so a change applied at the start of the block
    // instead of at its sample fails here.
    for (std::uint32_t i = 0; i < at; ++i)
        ASSERT_EQ (plain.left[i], changed.left[i]) << "sample " << i << " changed before the event";
    bool differs = false;
    for (std::uint32_t i = at; i < block; ++i)
        differs = differs || plain.left[i] != changed.left[i];
    EXPECT_TRUE (differs) << "the change did not reach the sound";
}

// ---- State ------------------------------------------------------------------------------------------------
TEST (ClapState, SaveLoadSaveIsByteIdenticalInAnyChunking)
{
    ClapModule module;
    TestHost hostA (false), hostB (false);
    ClapInstance a (module, hostA);
    ASSERT_TRUE (a.ok());
    // Values away from their defaults, so a load that silently kept defaults would show in the
    // comparison.
    a.setByFlush ("masterLevel", -7.25);
    a.setByFlush ("osc2_carrierWave", 6.0);
    a.setByFlush ("osc1_enabled", 0.0);
    a.setByFlush ("osc3_octave", -3.0);

    const auto saved = a.save();
    ASSERT_GT (saved.size(), 16u);
    // save(1) makes the plug-in write through a stream that takes one byte per call; the bytes
    // must match an unchunked save.
    EXPECT_EQ (a.save (1), saved) << "a stream taking one byte per call";
    EXPECT_EQ (a.save (1000), saved);

    ClapInstance b (module, hostB);
    ASSERT_TRUE (b.ok());
    // load with a chunk of 1 hands the state over one byte per read call.
    ASSERT_TRUE (b.load (saved, 1)) << "a stream giving one byte per call";
    EXPECT_EQ (b.allValues(), a.allValues());
    // Saving the loaded instance gives the same bytes, closing save, load and save.
    EXPECT_EQ (b.save(), saved);
    // The host asked for the state: nothing is reported back as a change of the plug-in's own.
    EXPECT_EQ (hostB.rescans, 0);
    EXPECT_EQ (hostB.flushRequests, 0);
    EXPECT_EQ (hostB.dirtyMarks, 0);
}

// A project whose state is of the largest size, in the shapes that cost a reader most: the state load returns within
// seconds, with the state's real sound or refused with the previous state kept.
TEST (ClapState, StatesOfTheLargestSizeAreTakenOrRefusedInSecondsWhateverTheirShape)
{
    ClapModule module;
    TestHost host (false);
    ClapInstance synth (module, host);
    ASSERT_TRUE (synth.ok());
    // The octave marks which state is in force: -2 for holding, 1 after a hostile state that is
    // taken.
    synth.setByFlush (hostileOctaveId, -2.0);
    const auto holding = synth.save();

    for (const auto& c : hostileStates())
    {
        SCOPED_TRACE (c.what);
        // Holding is reloaded before each case, so a refused case can be checked against it and no
        // case starts from the previous one's result.
        ASSERT_TRUE (synth.load (holding));
        // wrapStateText turns the case's text into the bytes load expects; its data and size
        // become the vector handed to load.
        const auto wrapped = wrapStateText (c.text);
        const auto* data = static_cast<const std::uint8_t*> (wrapped.getData());

        // The clock brackets only this load, not the reload of holding.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ (synth.load ({ data, data + wrapped.getSize() }), c.taken);
        EXPECT_LT (secondsSince (start), hostileStateSeconds);
        EXPECT_EQ (synth.value (hostileOctaveId), c.taken ? 1.0 : -2.0);
        // A refused state must leave holding byte for byte, not only its octave.
        if (! c.taken)
            EXPECT_EQ (synth.save(), holding);
    }
}

TEST (ClapState, EmptyGarbageShortOrFailingStreamsChangeNothing)
{
    ClapModule module;
    TestHost hostA (false), hostB (false);
    ClapInstance source (module, hostA);
    ASSERT_TRUE (source.ok());
    source.setByFlush ("masterLevel", -9.0);
    const auto good = source.save();
    ASSERT_GT (good.size(), 16u);

    ClapInstance target (module, hostB);
    ASSERT_TRUE (target.ok());
    target.setByFlush ("osc1_octave", 2.0);
    const auto before = target.save();

    auto half = good;
    // The first half of a good state, ending mid-document.
    half.resize (good.size() / 2);
    auto wrongRoot = good;
    // std::end of the literal minus one drops its terminating null, so the search is for the ten
    // letters alone. Changing the first one to X renames the root element.
    const auto rootAt = std::search (wrongRoot.begin(), wrongRoot.end(), std::begin ("KEST_STATE"), std::end ("KEST_STATE") - 1);
    ASSERT_NE (rootAt, wrongRoot.end());
    *rootAt = 'X';
    std::vector<std::uint8_t> noLength = good;
    // Bytes 4 to 7 are the length that the deep and doctype cases below fill in; zeroing them
    // claims an empty text.
    std::fill (noLength.begin() + 4, noLength.begin() + 8, 0);
    // Built like a saved state: the four bytes V C 2 ! then the text length, little-endian. The
    // text is 12 + 64*3 + 64*4 + 13 = 473 bytes, so byte 4 is 217 and byte 5 is 1.
    std::vector<std::uint8_t> deep { 'V', 'C', '2', '!', 0, 0, 0, 0 };
    std::string nested = "<KEST_STATE>";
    for (int i = 0; i < 64; ++i)
        nested += "<a>";
    for (int i = 0; i < 64; ++i)
        nested += "</a>";
    nested += "</KEST_STATE>";
    deep[4] = static_cast<std::uint8_t> (nested.size() & 0xFF);
    deep[5] = static_cast<std::uint8_t> (nested.size() >> 8);
    deep.insert (deep.end(), nested.begin(), nested.end());
    // A document with a DOCTYPE that declares an entity. It is under 256 bytes, so its length fits
    // in byte 4 alone.
    const std::string text = "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"b\">]><KEST_STATE/>";
    std::vector<std::uint8_t> doctype { 'V', 'C', '2', '!', static_cast<std::uint8_t> (text.size()), 0, 0, 0 };
    doctype.insert (doctype.end(), text.begin(), text.end());

    const std::pair<const char*, std::vector<std::uint8_t>> refused[] = {
        { "empty", {} },
        { "garbage", { 'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!' } },
        { "header only", { good.begin(), good.begin() + 8 } },
        { "cut in half", half },
        { "another root", wrongRoot },
        { "no length", noLength },
        { "nested too deep", deep },
        { "document type", doctype },
    };
    for (const auto& [name, bytes] : refused)
    {
        // Each bad input is refused both whole and byte by byte, and the state afterwards must be
        // the state from before.
        EXPECT_FALSE (target.load (bytes)) << name;
        EXPECT_FALSE (target.load (bytes, 1)) << name << ", byte by byte";
        EXPECT_EQ (target.save(), before) << name;
    }

    // Streams that fail: an error midway, a stream claiming more than it was asked for, a null stream.
    struct Failing
    {
        // The stream comes first, with ctx pointing back at this struct, so the read callback can
        // reach its call count and its result.
        clap::InputStream stream;
        int calls = 0;
        std::int64_t result;
    };
    for (const std::int64_t result : { std::int64_t (-1), std::int64_t (1) << 40 })
    {
        Failing f { {}, 0, result };
        f.stream.ctx = &f;
        // Having no capture, the lambda converts to the plain function pointer. The first call
        // writes up to 4 V bytes; every later call returns result: -1 is a read error, 2^40 claims
        // far more than was asked.
        f.stream.read = [] (const clap::InputStream* s, void* buffer, std::uint64_t size) -> std::int64_t
        {
            auto* self = static_cast<Failing*> (s->ctx);
            if (self->calls++ == 0)
            {
                std::memset (buffer, 'V', std::min<std::uint64_t> (size, 4));
                return std::min<std::int64_t> (static_cast<std::int64_t> (size), 4);
            }
            return self->result;
        };
        // Both failing streams must be refused.
        EXPECT_FALSE (target.state->load (target.plugin, &f.stream)) << result;
    }
    EXPECT_FALSE (target.state->load (target.plugin, nullptr));
    EXPECT_EQ (target.save(), before);

    // Saving into a stream that refuses bytes fails.
    clap::OutputStream refusing { nullptr, [] (const clap::OutputStream*, const void*, std::uint64_t) -> std::int64_t { return 0; } };
    // A stream whose write always returns 0 takes nothing, so the save fails; a null stream fails
    // too.
    EXPECT_FALSE (target.state->save (target.plugin, &refusing));
    EXPECT_FALSE (target.state->save (target.plugin, nullptr));
}

// ---- The message loop -------------------------------------------------------------------------------------
TEST (ClapMessageLoop, RunsOnItsOwnThreadWhenTheHostOffersNoRunLoop)
{
    // The baseline for JUCE's timer thread, taken before the module opens.
    const auto timerThreadsBefore = countThreadsNamed ("JUCE Timer");
    {
        ClapModule module;
        TestHost hostA (false), hostB (false);
        ASSERT_EQ (countThreadsNamed (ownLoopThread), 0);

        auto a = std::make_unique<ClapInstance> (module, hostA);
        ASSERT_TRUE (a->ok());
        // Under a host without a run loop, the instance starts the loop thread, and the host gets
        // no timers or descriptors.
        EXPECT_EQ (settledThreadsNamed (ownLoopThread, 1), 1);
        EXPECT_TRUE (hostA.timers.empty() && hostA.fds.empty());

        // The loop dispatches: the parameter tree's timer needs JUCE's timer thread, which a message starts.
        for (int i = 0; i < 200 && countThreadsNamed ("JUCE Timer") == timerThreadsBefore; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        EXPECT_EQ (settledThreadsNamed ("JUCE Timer", timerThreadsBefore + 1), timerThreadsBefore + 1);

        auto b = std::make_unique<ClapInstance> (module, hostB);
        ASSERT_TRUE (b->ok());
        // A second instance shares the first one's loop thread.
        EXPECT_EQ (settledThreadsNamed (ownLoopThread, 1), 1) << "one loop for every instance";

        a.reset();
        EXPECT_EQ (settledThreadsNamed (ownLoopThread, 1), 1) << "stopped before the last instance went";
        b.reset();
        // Only when the last instance goes does the loop thread stop, and JUCE's timer thread with
        // it.
        EXPECT_EQ (settledThreadsNamed (ownLoopThread, 0), 0);
        EXPECT_EQ (settledThreadsNamed ("JUCE Timer", timerThreadsBefore), timerThreadsBefore);

        // A later instance starts the loop again.
        ClapInstance c (module, hostA);
        ASSERT_TRUE (c.ok());
        EXPECT_EQ (settledThreadsNamed (ownLoopThread, 1), 1);
        c.setByFlush ("masterLevel", -2.0);
        EXPECT_NEAR (c.value ("masterLevel"), -2.0, 1e-6);
    }
    // With every instance and the module gone, the library must be unmapped.
    EXPECT_FALSE (ClapModule::isMapped());
}

TEST (ClapMessageLoop, TheHostsRunLoopDrivesItWhenOffered)
{
    const auto timerThreadsBefore = countThreadsNamed ("JUCE Timer");
    ClapModule module;
    TestHost hostA (true), hostB (true);

    auto a = std::make_unique<ClapInstance> (module, hostA);
    ASSERT_TRUE (a->ok());
    EXPECT_EQ (settledThreadsNamed (ownLoopThread, 0), 0);
    // One timer and at least one descriptor are registered with the host, in place of a thread.
    EXPECT_EQ (hostA.timers.size(), 1u);
    ASSERT_FALSE (hostA.fds.empty()) << "JUCE's message queue is watched by the host";

    // Nothing is dispatched until the host runs its loop: JUCE's timer thread waits for a message.
    std::this_thread::sleep_for (std::chrono::milliseconds (30));
    // After 30 ms without a loop run, the timer thread has not started.
    EXPECT_EQ (settledThreadsNamed ("JUCE Timer", timerThreadsBefore), timerThreadsBefore);
    // Up to 50 loop runs, 2 ms apart, stopping as soon as the timer thread appears.
    for (int i = 0; i < 50 && countThreadsNamed ("JUCE Timer") == timerThreadsBefore; ++i)
    {
        hostA.runLoopOnce();
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    EXPECT_EQ (settledThreadsNamed ("JUCE Timer", timerThreadsBefore + 1), timerThreadsBefore + 1);

    auto b = std::make_unique<ClapInstance> (module, hostB);
    ASSERT_TRUE (b->ok());
    EXPECT_EQ (hostB.timers.size(), 1u);
    // Both hosts register the same descriptors, since the module has one message queue.
    EXPECT_EQ (hostB.fds, hostA.fds);

    // The first host's registrations go with its instance; the second host drives on.
    a.reset();
    EXPECT_TRUE (hostA.timers.empty() && hostA.fds.empty());
    EXPECT_EQ (hostB.timers.size(), 1u);
    // runLoopOnce counts the callbacks it made; above zero shows hostB's timer still fires after
    // hostA's registrations went.
    EXPECT_GT (hostB.runLoopOnce(), 0);
    EXPECT_EQ (settledThreadsNamed (ownLoopThread, 0), 0);

    b.reset();
    EXPECT_TRUE (hostB.timers.empty() && hostB.fds.empty());
    EXPECT_EQ (settledThreadsNamed ("JUCE Timer", timerThreadsBefore), timerThreadsBefore);
}

TEST (ClapMessageLoop, AnInstanceWithoutRunLoopKeepsTheLoopWhenTheDrivingOneGoes)
{
    ClapModule module;
    TestHost driving (true), plain (false);
    auto a = std::make_unique<ClapInstance> (module, driving);
    auto b = std::make_unique<ClapInstance> (module, plain);
    ASSERT_TRUE (a->ok() && b->ok());
    // The plain instance starts no thread while the driving host runs the loop.
    EXPECT_EQ (settledThreadsNamed (ownLoopThread, 0), 0);

    a.reset();
    // When the driving instance goes, the loop moves to a thread, and the plain instance can still
    // set and save values.
    EXPECT_EQ (settledThreadsNamed (ownLoopThread, 1), 1) << "the loop moved to a thread of its own";
    b->setByFlush ("masterLevel", -1.0);
    EXPECT_FALSE (b->save().empty());
    b.reset();
    EXPECT_EQ (settledThreadsNamed (ownLoopThread, 0), 0);
}

TEST (ClapMessageLoop, AHostWithARunLoopTakesItOverFromAnInstanceMadeBeforeIt)
{
    ClapModule module;
    // A plug-in scanner's host first, offering nothing, then a DAW's; the scanner's instance lives on.
    TestHost scanner (false), daw (true);
    // This must be set before the instance is created, so the scanner host offers no extensions
    // and the instance starts its own thread.
    scanner.offersExtensions = false;
    auto first = std::make_unique<ClapInstance> (module, scanner);
    ASSERT_TRUE (first->ok());
    EXPECT_EQ (settledThreadsNamed (ownLoopThread, 1), 1);

    auto second = std::make_unique<ClapInstance> (module, daw);
    ASSERT_TRUE (second->ok());
    EXPECT_EQ (settledThreadsNamed (ownLoopThread, 0), 0) << "the DAW's run loop took over";
    EXPECT_EQ (daw.timers.size(), 1u);
    EXPECT_FALSE (daw.fds.empty());

    // The first instance's messages now run in the DAW's loop, and only there: its wavetable rebuild waits
    // while the DAW's loop does not run, and the loop's next run builds it.
    ASSERT_TRUE (first->activate (rate, block));
    // Plays A4 and switches oscillator 1's carrier to a square once; the square can only sound
    // after the message loop builds its table.
    SquareCarrierChange change (*first, rate, block);
    ASSERT_TRUE (change.noteSounded());
    // 100 ms of renders with plain sleeps in between and no DAW loop run, so the square must not
    // sound.
    EXPECT_FALSE (change.soundsWithin (std::chrono::milliseconds (100),
                                       [] { std::this_thread::sleep_for (std::chrono::milliseconds (5)); }))
        << "the rebuild ran without the DAW's loop";
    // A single run of the DAW's loop makes at least one call and delivers the waiting rebuild.
    EXPECT_GT (daw.runLoopOnce(), 0);
    EXPECT_TRUE (change.soundsNow()) << "one run of the DAW's loop did not deliver the rebuild waiting in it";

    second.reset();
    EXPECT_TRUE (daw.timers.empty() && daw.fds.empty());
    EXPECT_EQ (settledThreadsNamed (ownLoopThread, 1), 1) << "back on a thread of its own";
    first->setByFlush ("masterLevel", -1.0);
    EXPECT_NEAR (first->value ("masterLevel"), -1.0, 1e-6);
    first.reset();
    EXPECT_EQ (settledThreadsNamed (ownLoopThread, 0), 0);
}

TEST (ClapMessageLoop, ACarrierWaveChangeReachesTheSoundWithinAFewBlocks)
{
    for (const auto& kind : loopKinds)
    {
        SCOPED_TRACE (kind.name);
        const bool hostLoop = kind.hostLoop;
        ClapModule module;
        TestHost host (kind.hostLoop, kind.hostFds);
        ClapInstance synth (module, host);
        ASSERT_TRUE (synth.ok());
        ASSERT_TRUE (synth.activate (rate, block));
        // One loop thread in own-thread mode, none when the host drives the loop.
        EXPECT_EQ (settledThreadsNamed (ownLoopThread, hostLoop ? 0 : 1), hostLoop ? 0 : 1);
        // Descriptors are registered exactly when the host offers them.
        EXPECT_EQ (host.fds.empty(), ! kind.hostFds);

        // In host modes, runLoop runs the host's loop once; in own-thread mode it sleeps 5 ms
        // while the thread works.
        const auto runLoop = [&] { if (hostLoop) host.runLoopOnce(); else std::this_thread::sleep_for (std::chrono::milliseconds (5)); };
        // The 5 s deadline is a ceiling, since the call returns as soon as the square sounds.
        EXPECT_TRUE (squareCarrierSoundsWithin (synth, rate, block, std::chrono::seconds (5), runLoop))
            << "the square's harmonics never appeared";
    }
}

// ---- Sound through CLAP notes -----------------------------------------------------------------------------
std::vector<float> renderHeld (ClapInstance& synth, int blocks)
{
    // Only the left channel of successive event-free blocks, 512 frames each.
    return synth.renderLeft (blocks, block);
}

// The level of the last 4096 samples of 200 further blocks: what still sounds once a release has run its course.
double tailRmsAfterRelease (ClapInstance& synth)
{
    // 200 blocks are 102400 samples, about 2.13 s; the last 4096 are the final 85 ms.
    const auto after = renderHeld (synth, 200);
    return rms (after, after.size() - 4096);
}

TEST (ClapNotes, NoteOnTuningNoteOffAndChoke)
{
    ClapModule module;
    TestHost host (false);
    ClapInstance synth (module, host);
    ASSERT_TRUE (synth.ok());
    ASSERT_TRUE (synth.activate (rate, block));

    EventList events;
    // Note id 42 on key 69, which is A4, at velocity 0.9.
    events.noteOn (0, 42, 69, 0.9);
    synth.process (block, &events);
    const auto a4 = renderHeld (synth, 20);
    // Starting at sample 2000 skips the onset. That leaves 8240 of the 10240 samples, about 75
    // cycles at 440 Hz.
    EXPECT_NEAR (zeroCrossingFrequency (a4, rate, 2000), 440.0, 2.0);

    // +12 semitones by note id: an octave up.
    events.clear();
    // Key and channel -1 target the note by id 42 alone; the tuning value is in semitones.
    events.expression (0, clap::noteExpressionTuning, 42, -1, 12.0, -1);
    synth.process (block, &events);
    const auto a5 = renderHeld (synth, 20);
    EXPECT_NEAR (zeroCrossingFrequency (a5, rate, 4000), 880.0, 4.0);

    // Note-off by id alone ends it (after the release).
    events.clear();
    // Key and channel -1 again, so the note-off reaches the note by id alone.
    events.noteOff (0, 42, -1, -1);
    synth.process (block, &events);
    EXPECT_LT (tailRmsAfterRelease (synth), 1e-4);

    // A choke of a new note silences it too.
    events.clear();
    // A fresh note, id 43 on key 60, for the choke.
    events.noteOn (0, 43, 60);
    synth.process (block, &events);
    ASSERT_GT (rms (renderHeld (synth, 8)), 1e-3);
    events.clear();
    events.choke (0, 43, 60);
    synth.process (block, &events);
    EXPECT_LT (tailRmsAfterRelease (synth), 1e-4);
}

// Hosts end every note on stop or panic with -1 in key, channel and note id. Notes started with and without ids
// and from plain MIDI all end, and so does the step sequencer playing the held keys.
TEST (ClapNotes, AWildcardNoteOffOrChokeEndsEveryNoteAndTheStepSequencer)
{
    for (const bool choke : { false, true })
        for (const bool sequencer : { false, true })
        {
            SCOPED_TRACE (testing::Message() << (choke ? "choke" : "note off") << (sequencer ? ", step sequencer on" : ""));
            ClapModule module;
            TestHost host (false);
            ClapInstance synth (module, host);
            ASSERT_TRUE (synth.ok());
            ASSERT_TRUE (synth.activate (rate, block));
            if (sequencer)
                synth.setByFlush ("tracker_enabled", 1.0);

            EventList events;
            // Three ways a note starts: id 11 on key 60; no id, on key 64 and channel 2; and a
            // MIDI note-on, status 0x93 (channel index 3), on key 67.
            events.noteOn (0, 11, 60);
            events.noteOn (0, -1, 64, 0.8, 2);
            events.midi (0, 0x93, 67, 100);
            synth.process (block, &events);
            ASSERT_GT (rms (renderHeld (synth, 40)), 1e-3);

            events.clear();
            // Every field is -1, which matches every note however it was started.
            if (choke)
                events.choke (0, -1, -1, -1);
            else
                events.noteOff (0, -1, -1, -1);
            synth.process (block, &events);
            EXPECT_LT (tailRmsAfterRelease (synth), 1e-4);
        }
}

// A careless host: notes, chokes, expressions, parameter values and MIDI bytes at random, keys and channels past
// their ranges, velocities and values that are not numbers. Every call goes on, every sample is a number, and a
// wildcard choke at the end silences it all.
TEST (ClapNotes, ARandomEventStormStaysFiniteAndEndsOnAWildcardChoke)
{
    ClapModule module;
    TestHost host (false);
    ClapInstance synth (module, host);
    ASSERT_TRUE (synth.ok());
    constexpr std::uint32_t frames = 256;
    ASSERT_TRUE (synth.activate (rate, frames));

    // A fixed seed, so every run replays the same storm and a failing block number can be
    // reproduced.
    std::mt19937 generator (20261215);
    const auto between = [&generator] (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (generator); };
    const auto below = [&between] (int n) { return between (0, n - 1); };
    // NaN, both infinities, a huge value, negatives, zero, edges and a value far below a float's
    // normal range.
    const double odd[] { std::nan (""), INFINITY, -INFINITY, 1.0e30, -1.0, 0.0, 1.0, 2.0, 127.0, 1.0e-40 };
    // One value in three is swapped for a random entry of odd.
    const auto value = [&] (double plain) { return below (3) == 0 ? odd[below (10)] : plain; };
    std::vector<clap::Id> ids;
    for (const char* id : { "masterLevel", "filter1_mode", "filter1_cutoff", "osc1_carrierWave", "voiceMode", "tracker_enabled",
                            "lfo1_rate", "mod1_source", "pitchBendRange", "delay1_type" })
        ids.push_back (clapParameterId (id));

    for (int b = 0; b < 2000; ++b)
    {
        EventList events;
        std::uint32_t time = 0;
        // below(12) gives 0 to 11 events per block.
        for (int e = 0, count = below (12); e < count; ++e)
        {
            // Each time steps forward by 0 to 39 and is clamped at 255, so times never fall back
            // and never pass the block.
            time = std::min<std::uint32_t> (frames - 1, time + (std::uint32_t) below (40));
            // One key in ten comes from -5 to 300, past MIDI's 0 to 127; one channel in ten comes
            // from -3 to 40.
            const auto key = (std::int16_t) (below (10) == 0 ? between (-5, 300) : between (20, 110));
            const auto channel = (std::int16_t) (below (10) == 0 ? between (-3, 40) : between (-1, 15));
            const std::int32_t noteId = below (5) == 0 ? -1 : below (50);
            // Cases 0 and 1 make note-ons, 2 in 7; every other kind is 1 in 7, with MIDI as the
            // default.
            switch (below (7))
            {
                case 0:
                case 1: events.noteOn (time, noteId, key, value (between (0, 1000) / 1000.0), channel); break;
                case 2: events.noteOff (time, noteId, key, channel); break;
                case 3: events.choke (time, noteId, key, channel); break;
                case 4: events.expression (time, between (-1, 8), noteId, key, value (between (-200, 200) / 100.0), channel); break;
                case 5: events.parameter (time, ids[(size_t) below ((int) ids.size())], value (between (-100, 200) / 10.0)); break;
                // Every status from 0x80 to 0xFF has its top bit set; the data bytes may also have
                // theirs set, which MIDI data never should.
                default: events.midi (time, (std::uint8_t) between (0x80, 0xFF), (std::uint8_t) below (256), (std::uint8_t) below (256)); break;
            }
        }
        ASSERT_EQ (synth.process (frames, &events), clap::processContinue) << "block " << b;
        // Every sample of both channels in each block must be a number.
        for (size_t i = 0; i < synth.left.size(); ++i)
            ASSERT_TRUE (std::isfinite (synth.left[i]) && std::isfinite (synth.right[i])) << "block " << b;
    }

    EventList end;
    end.choke (0, -1, -1, -1);
    synth.process (frames, &end);
    std::vector<float> after;
    // 400 blocks of 256 frames are 102400 samples, measured over their last 4096 as
    // tailRmsAfterRelease does.
    for (int b = 0; b < 400; ++b)
    {
        synth.process (frames);
        after.insert (after.end(), synth.left.begin(), synth.left.end());
    }
    EXPECT_LT (rms (after, after.size() - 4096), 1e-4);
}

TEST (ClapNotes, ANoteOffInACallWithoutSamplesStillEndsTheNote)
{
    ClapModule module;
    TestHost host (false);
    ClapInstance synth (module, host);
    ASSERT_TRUE (synth.ok());
    ASSERT_TRUE (synth.activate (rate, block));

    EventList events;
    events.noteOn (0, 5, 64);
    synth.process (block, &events);
    ASSERT_GT (rms (renderHeld (synth, 4)), 1e-3);

    events.clear();
    events.noteOff (0, 5, 64);
    // A call of zero frames must still deliver the note-off.
    EXPECT_EQ (synth.process (0, &events), clap::processContinue);
    EXPECT_LT (tailRmsAfterRelease (synth), 1e-4);

    // The same through MIDI.
    events.clear();
    events.midi (0, 0x90, 64, 100);
    synth.process (block, &events);
    ASSERT_GT (rms (renderHeld (synth, 4)), 1e-3);
    events.clear();
    events.midi (0, 0x80, 64, 0);
    EXPECT_EQ (synth.process (0, &events), clap::processContinue);
    EXPECT_LT (tailRmsAfterRelease (synth), 1e-4);
}

// A host that hands a single channel gets the left side; one with no usable channels still plays the events.
TEST (ClapNotes, OddOutputBuffersGetTheLeftSideOrNothing)
{
    ClapModule module;
    TestHost host (false);
    ClapInstance synth (module, host);
    ASSERT_TRUE (synth.ok());
    ASSERT_TRUE (synth.activate (rate, block));

    EventList events;
    events.noteOn (0, 1, 69);
    // Prefilled with 7.0, so a maximum under 1.0 shows that the plug-in overwrote every sample.
    std::vector<float> mono (block, 7.0f);
    // The second pointer is null. When the buffer claims 2 channels, the plug-in must still write
    // the left channel and skip the right.
    float* monoChannels[2] = { mono.data(), nullptr };
    for (const std::uint32_t channels : { 1u, 2u })
    {
        std::fill (mono.begin(), mono.end(), 7.0f);
        clap::AudioBuffer output { monoChannels, nullptr, channels, 0, 0 };
        clap::Process p { 0, block, nullptr, nullptr, &output, 0, 1, events.input(), nullptr };
        EXPECT_EQ (synth.plugin->process (synth.plugin, &p), clap::processContinue);
        // Cleared, so the second round sounds from the note still held from the first.
        events.clear();
        EXPECT_LT (*std::max_element (mono.begin(), mono.end()), 1.0f) << channels << " channels";
        EXPECT_GT (rms (mono), 1e-3) << channels << " channels";
    }

    // A null channel array with a count of 2: there is nothing to write, but the call must still
    // succeed.
    clap::AudioBuffer nothing { nullptr, nullptr, 2, 0, 0 };
    clap::Process p { 0, block, nullptr, nullptr, &nothing, 0, 1, nullptr, nullptr };
    EXPECT_EQ (synth.plugin->process (synth.plugin, &p), clap::processContinue);
}

TEST (ClapNotes, MidiNotesTakeTheNormalPath)
{
    ClapModule module;
    TestHost host (false);
    ClapInstance synth (module, host);
    ASSERT_TRUE (synth.ok());
    ASSERT_TRUE (synth.activate (rate, block));

    EventList events;
    // A MIDI note-on on key 69 at velocity 100, which must play A4 like a CLAP note.
    events.midi (0, 0x90, 69, 100);
    synth.process (block, &events);
    EXPECT_NEAR (zeroCrossingFrequency (renderHeld (synth, 20), rate, 2000), 440.0, 2.0);
}

// ---- Transport ----------------------------------------------------------------------------------------------
// The host's tempo reaches the processor: a delay synced to a quarter note repeats a short note one quarter
// note of the host's tempo later.
TEST (ClapTransport, TheHostsTempoTimesASyncedDelay)
{
    for (const double bpm : { 240.0, 60.0 })
    {
        SCOPED_TRACE (bpm);
        ClapModule module;
        TestHost host (false);
        ClapInstance synth (module, host);
        ASSERT_TRUE (synth.ok());
        // Set while inactive. Feedback 0 leaves a single echo, and a 1 ms release ends the note
        // quickly so the echo stands apart from it.
        for (const auto& [id, value] : std::initializer_list<std::pair<const char*, double>> {
                 { "delay1_enabled", 1.0 }, { "delay1_type", 0.0 }, { "delay1_sync", 1.0 }, { "delay1_division", 6.0 },
                 { "delay1_feedback", 0.0 }, { "delay1_mix", 0.5 }, { "amp_release", 0.001 } })
            synth.setByFlush (id, value);
        ASSERT_TRUE (synth.activate (rate, block));

        clap::EventTransport transport {};
        transport.header = { sizeof (transport), 0, clap::coreEventSpaceId, clap::eventTransport, 0 };
        transport.flags = clap::transportHasTempo | clap::transportHasBeatsTimeline | clap::transportIsPlaying;
        transport.tempo = bpm;

        // 60 / bpm × 48000: 12000 samples at 240 bpm, 48000 at 60 bpm.
        const auto quarter = static_cast<std::size_t> (60.0 / bpm * rate);
        EventList events;
        events.noteOn (0, 1, 69);
        // The note lasts 256 samples.
        events.noteOff (256, 1, 69);
        std::vector<float> out;
        // Render until quarter + 8192 samples: 20192 at 240 bpm, which takes 40 blocks.
        for (std::size_t i = 0; out.size() < quarter + 8192; ++i)
        {
            synth.process (block, i == 0 ? &events : nullptr, &transport);
            out.insert (out.end(), synth.left.begin(), synth.left.end());
            transport.songPosBeats += static_cast<clap::BeatTime> (block / rate * bpm / 60.0 * clap::beatTimeFactor);
        }

        // The loudest sample among the note's first 1024 samples, by absolute value.
        const auto peak = std::abs (*std::max_element (out.begin(), out.begin() + 1024, [] (float a, float b) { return std::abs (a) < std::abs (b); }));
        ASSERT_GT (peak, 1e-3);
        std::size_t echo = 0;
        // The search starts at 4096, past the short note and its release, and looks for the first
        // sample above 5% of that peak.
        for (std::size_t i = 4096; i < out.size() && echo == 0; ++i)
            if (std::abs (out[i]) > 0.05f * peak)
                echo = i;
        // At 240 bpm the echo must land between 11744 and 13024; at 60 bpm, between 47744 and
        // 49024.
        EXPECT_GT (echo, quarter - 256) << "echo at " << echo << ", a quarter note is " << quarter;
        EXPECT_LT (echo, quarter + 1024) << "echo at " << echo << ", a quarter note is " << quarter;
    }
}

// ---- Unloading ---------------------------------------------------------------------------------------------
TEST (ClapUnload, DestroyAndUnloadWithARebuildPendingLeaveNothingBehind)
{
    // ThreadSanitizer's runtime starts a helper thread of its own with the first thread a process starts, and
    // keeps it: a thread started and joined here first lets that happen before anything is counted.
    std::thread ([] {}).join();
    for (const auto& kind : loopKinds)
    {
        SCOPED_TRACE (kind.name);
        // Threads of any name, counted before the module is opened.
        const auto threadsBefore = threadNames().size();
        {
            ClapModule module;
            ASSERT_TRUE (module.loaded());
            TestHost host (kind.hostLoop, kind.hostFds);
            ClapInstance synth (module, host);
            ASSERT_TRUE (synth.ok());
            ASSERT_TRUE (synth.activate (rate, block));

            // A note and a carrier-wave change: the block asks the message thread for a new wavetable bank,
            // and the instance goes before the build can run.
            EventList events;
            events.noteOn (0, 1, 69);
            // The carrier changes ask the message thread for a new wavetable bank during this
            // block.
            events.parameter (10, clapParameterId ("osc1_carrierWave"), 1.0);
            events.parameter (20, clapParameterId ("osc2_carrierWave"), 2.0);
            synth.process (block, &events);
            // Destroyed right away, with the rebuild still pending; the module closes when the
            // scope ends.
            synth.destroy();
        }
        EXPECT_FALSE (ClapModule::isMapped()) << "the library stayed in memory after dlclose";
        // Every thread the library started must be gone once it is unmapped.
        EXPECT_EQ (threadNames().size(), threadsBefore) << "a thread outlived the library";

        // And it comes back.
        ClapModule again;
        // A fresh module, host and instance in the same mode must load and play again.
        TestHost host (kind.hostLoop, kind.hostFds);
        ClapInstance synth (again, host);
        ASSERT_TRUE (synth.ok());
        ASSERT_TRUE (synth.activate (rate, block));
        EXPECT_EQ (synth.process (block), clap::processContinue);
    }
}

// ---- Both formats in one process ---------------------------------------------------------------------------
TEST (ClapAndVst3, LoadAndRunSideBySideInOneProcess)
{
    // The VST3 build, loaded through its own test host at the same rate and block size.
    auto vst3 = loadBuiltPlugin (rate, static_cast<int> (block));
    ASSERT_NE (vst3, nullptr);

    ClapModule module;
    TestHost host (false);
    ClapInstance clapSynth (module, host);
    ASSERT_TRUE (clapSynth.ok());
    ASSERT_TRUE (clapSynth.activate (rate, block));
    EXPECT_EQ (countOwnParameters (*vst3), 759);

    // Each carries its own framework: a change in one is not seen by the other.
    auto* vstLevel = findParameter (*vst3, "masterLevel");
    ASSERT_NE (vstLevel, nullptr);
    const auto vstBefore = vstLevel->getValue();
    // A change made through CLAP must not move the VST3 instance's masterLevel.
    clapSynth.setByFlush ("masterLevel", -20.0);
    EXPECT_EQ (vstLevel->getValue(), vstBefore);
    EXPECT_NEAR (clapSynth.value ("masterLevel"), -20.0, 1e-6);

    juce::AudioBuffer<float> buffer (2, static_cast<int> (block));
    juce::MidiBuffer midi;
    for (int i = 0; i < 4; ++i)
    {
        vst3->processBlock (buffer, midi);
        EXPECT_EQ (clapSynth.process (block), clap::processContinue);
    }

    // The CLAP library goes; the VST3 plays on.
    clapSynth.destroy();
    // The CLAP library is unloaded while the VST3 instance is still loaded and must keep
    // processing.
    module.unload();
    EXPECT_FALSE (ClapModule::isMapped());
    vst3->processBlock (buffer, midi);
    EXPECT_EQ (countOwnParameters (*vst3), 759);
    vst3->releaseResources();
}
} // namespace
} // namespace kest::test
