#include "processor/note_expression.h"
#include "processor/plugin_processor.h"
#include "tests/support/alloc_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

// The message loop's one step, declared by JUCE for every platform but in its headers only where modal loops are
// permitted (they are not here).
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

// A hostile host, in process: a seeded storm of legal-looking input through the processor's public surface only
// (prepareToPlay, processBlock with a MidiBuffer, the parameters as a host sets them, the state calls),
// a few seconds per seed:
// - re-preparation every 0.6 to 1.5 s at a random rate from {22050, 44100, 48000, 88200, 96000, 192000} and a random
//   maximum block (1 to 8192, spread evenly over its logarithm); blocks of random size 1 to that maximum;
// - per block: note-ons and offs on all 16 channels (velocity 0, duplicates, offs without ons), sustain, any
//   controller, RPN and NRPN (the pitch-bend range, the MPE zone RPN), pitch bend at 0, 8192, 16383 or any value,
//   channel and poly pressure, program change, all-notes-off, all-sound-off, reset-controllers, random SysEx and our
//   note-expression SysEx with its type, scope, key, id and value run over their ranges; some events stamped past
//   the block's end;
// - host parameter changes: 1 to 4 in 10 % of the blocks, bursts of 100 to 759 in 1 %, values exactly 0, exactly 1,
//   or random;
// - every 0.3 to 3 s a state save, then one of: nothing, the same state back, a truncated state, the state of
//   another random parameter set.
// The message thread's wavetable builds run between blocks, 1 to 20 ms of audio after the request (seeded too).
// KEST_STORM_SECONDS, KEST_STORM_FIRST and KEST_STORM_SEEDS (a seed count) and KEST_STORM_VERBOSE serve runs by hand.
//
// It asserts: every sample finite; no block allocates; with the limiter on no sample leaves [-1, 1]; with it off no
// block peaks above 16.0 (+24 dBFS) unless the patch reaches more on its own, and then not above twice that. "On its
// own" is measured when a block passes 16, from the parameters alone (a fresh processor given the same MIDI since the
// last preparation, no parameter moving), in two ways: the patch now; and the voices' parameters from before the
// last burst with the effects' and the master's from now (what the voices were playing, through the new effects).
// A third reference needs no render: the level of the last 100 ms before parameters moved (at most the bound then
// in force without this reference, so a level is never carried twice), times the change of the output's gain bound
// (the master gain and the equaliser's boosts): a patch can rightly take what already sounds 30 dB up at once.
// That level also grows with the delay and phaser slots' wet bound where a change raises it: a slot at mix 0 still
// runs its wet path, so the level heard leaves out what its feedback has built there, and raising the mix brings
// that in at once. Seed 15 at 44.1 kHz does so: its output rings at up to 13 through a phaser at mix 0, feedback 0.95,
// then one burst takes the mix to 0.71 and the equaliser's boosts down; the phaser's wet alone lifts the block from
// 3.0 to 14.8 and with the rest of the burst to 16.5, against a carried 7.4 (15.9 when the SVF's stages never take
// quarter steps: the same patch, a little less loud by chance).
// A fourth holds for the first 50 ms after a burst or a state load only: the patch before it, switched to the patch
// now all at once at the same sample, nothing else moving. A change of patch may rightly click: an oscillator
// switched on under eight held voices starts at its full level in all of them at once (where the patch alone starts
// it under its attack), and a noise oscillator starts each voice near the same value. An instability the change
// sets off outlasts the 50 ms, and then no longer has this reference.
// At the end, once both effect slots and the tracker are off and the amplitude release is at most 0.5 s,
// all-notes-off and all-sound-off on every channel bring the output below -120 dBFS (1e-6; not exact zeros: the
// equaliser's bands ring down) within 5.5 s, and it stays there.
//
// Without the fixes of finding 1 (the equaliser's direct-form bands, the phaser's plain allpasses) seed 1 fails
// within 0.3 s; the storms then reach 250 to 3,000, as the report found. With an equaliser band's integrators kept
// unscaled when it moves down, seed 16 fails at 0.34 s (a band at 9.9 kHz moved to 4 kHz: 51 against 20).
namespace kest::test
{
namespace
{
constexpr double stormRates[] = { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
constexpr float peakBound = 16.0f;
constexpr float silenceLevel = 1.0e-6f; // -120 dBFS
constexpr double silenceWindow = 6.0;    // seconds rendered after all-notes-off; silent for good from 5.5 s

float bufferPeak (const juce::AudioBuffer<float>& buffer, int n)
{
    float peak = 0.0f;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const float* x = buffer.getReadPointer (c);
        for (int i = 0; i < n; ++i)
            peak = std::max (peak, std::abs (x[i]));
    }
    return peak;
}

bool bufferFinite (const juce::AudioBuffer<float>& buffer, int n)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const float* x = buffer.getReadPointer (c);
        for (int i = 0; i < n; ++i)
            if (! std::isfinite (x[i]))
                return false;
    }
    return true;
}

void setParameter (KestV2AudioProcessor& p, const char* id, float plainValue)
{
    auto* parameter = p.parameters.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

float plainValue (KestV2AudioProcessor& p, const char* id)
{
    auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p.parameters.getParameter (id));
    return parameter != nullptr ? parameter->convertFrom0to1 (parameter->getValue()) : 0.0f;
}

// The message thread's turn: whatever is queued (the wavetable build among it) is delivered now.
void runMessageThread()
{
    for (int i = 0; i < 16 && juce::MessageManager::getInstance()->isThisTheMessageThread(); ++i)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            break;
}

// A patch as the values of all its parameters (0..1, in the processor's order).
std::vector<float> patchValues (KestV2AudioProcessor& p)
{
    std::vector<float> values;
    for (auto* parameter : p.getParameters())
        values.push_back (parameter->getValue());
    return values;
}

// A parameter's plain value in a patch given as values (0..1, in the processor's order).
float plainIn (KestV2AudioProcessor& p, const std::vector<float>& values, const juce::String& id)
{
    const auto& parameters = p.getParameters();
    for (int i = 0; i < parameters.size(); ++i)
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]); ranged != nullptr && ranged->paramID == id)
            return ranged->convertFrom0to1 (values[(size_t) i]);
    return 0.0f;
}

// What the effects can add to a sound already playing, from the parameters alone: the master gain times, while
// the equaliser is on, each band's boost (a cut counts as 1).
float outputGainBound (KestV2AudioProcessor& p, const std::vector<float>& values)
{
    const auto plain = [&] (const char* id) { return plainIn (p, values, id); };
    float gain = std::pow (10.0f, 0.05f * plain ("masterLevel"));
    if (plain ("eq_enabled") >= 0.5f)
        for (const char* band : { "eq1_gain", "eq2_gain" })
            gain *= std::pow (10.0f, 0.05f * std::max (0.0f, plain (band)));
    return gain;
}

// What a delay or phaser slot can bring in from a sound already playing, from the parameters alone: its wet path
// runs whatever the mix, and recirculates through its feedback, so a tone at one of its peaks stands in it up to
// 1 / (1 - feedback) times its input; the mix takes (1 - mix) of the input and mix of that. The product over the
// enabled slots (the second can take the first's output).
float wetGainBound (KestV2AudioProcessor& p, const std::vector<float>& values)
{
    const auto plain = [&] (const juce::String& id) { return plainIn (p, values, id); };
    float gain = 1.0f;
    for (const char* slot : { "delay1_", "delay2_" })
    {
        const juce::String prefix (slot);
        const int type = juce::roundToInt (plain (prefix + "type"));
        if (plain (prefix + "enabled") < 0.5f || (type != 0 && type != 2)) // Delay, Phaser
            continue;
        const float mix = plain (prefix + "mix");
        gain *= (1.0f - mix) + mix / (1.0f - std::min (plain (prefix + "feedback"), 0.99f));
    }
    return gain;
}

// The effects' and the output's parameters: the slots, the crusher, the equaliser, their order and the master level.
bool isEffectsParameter (juce::AudioProcessorParameter& parameter)
{
    auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (&parameter);
    if (ranged == nullptr)
        return false;
    const auto& id = ranged->paramID;
    return id.startsWith ("delay") || id.startsWith ("eq") || id.startsWith ("crusher") || id.startsWith ("effectsOrder")
        || id == "masterLevel";
}

// The MIDI since the storm last prepared, stamped from the preparation, in the order sent (appending to a MidiBuffer
// would search it from the start each time).
struct MidiHistory
{
    struct Event
    {
        int time, offset, size;
    };
    std::vector<Event> events;
    std::vector<std::uint8_t> bytes;

    void clear()
    {
        events.clear();
        bytes.clear();
    }

    void add (const std::uint8_t* data, int size, int time)
    {
        events.push_back ({ time, (int) bytes.size(), size });
        bytes.insert (bytes.end(), data, data + size);
    }

    // The events of [start, start + length) into `midi`, stamped from start; `next` walks on through the history.
    void take (juce::MidiBuffer& midi, size_t& next, int start, int length) const
    {
        for (; next < events.size() && events[next].time < start + length; ++next)
            midi.addEvent (bytes.data() + events[next].offset, events[next].size, events[next].time - start);
    }
};

void setAll (KestV2AudioProcessor& processor, const std::vector<float>& values)
{
    const auto& parameters = processor.getParameters();
    for (int i = 0; i < parameters.size(); ++i)
        parameters[i]->setValueNotifyingHost (values[(size_t) i]);
    setParameter (processor, "limiterEnabled", 0.0f);
}

// A patch on its own: a fresh processor with those values (the limiter off), prepared at the same rate, given the
// same MIDI since the storm last prepared (`history`, stamped from the preparation) and then `moreSeconds` without
// events. So it plays the same notes with the same bends, pressures and expressions, only without any parameter
// moving. Returns the highest sample.
// With `switchTo`, the patch takes those values all at once at sample `switchAt` (one clean change of patch, as a
// burst or a state load makes it, and nothing else moving); then returns the highest sample from there on.
float staticPeak (const std::vector<float>& values, double fs, const MidiHistory& history, int historyLength, double moreSeconds,
                  const std::vector<float>* switchTo = nullptr, int switchAt = 0)
{
    auto processor = std::make_unique<KestV2AudioProcessor>();
    setAll (*processor, values);
    // In blocks of 512 samples, whatever the storm's (the events keep their sample positions), one ending at the
    // switch.
    const int block = 512;
    processor->setPlayConfigDetails (0, 2, fs, block);
    processor->prepareToPlay (fs, block);
    runMessageThread();

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    float peak = 0.0f;
    size_t next = 0;
    for (int start = 0, n = block; start < historyLength + (int) (moreSeconds * fs); start += n)
    {
        n = switchTo != nullptr && start < switchAt ? std::min (block, switchAt - start) : block;
        if (switchTo != nullptr && start == switchAt)
            setAll (*processor, *switchTo);
        midi.clear();
        history.take (midi, next, start, n);
        buffer.setSize (2, n, false, false, true);
        processor->processBlock (buffer, midi);
        runMessageThread();
        if (switchTo == nullptr || start >= switchAt)
            peak = std::max (peak, bufferPeak (buffer, n));
    }
    return peak;
}

struct StormResult
{
    double seconds = 0.0;
    long blocks = 0;
    long bursts = 0;
    long statesLoaded = 0;
    float largestPeak = 0.0f;
};

class Storm
{
public:
    Storm (int seedToUse, bool limiterOn) : seed (seedToUse), limiter (limiterOn), random (seedToUse)
    {
        processor = std::make_unique<KestV2AudioProcessor>();
        donor = std::make_unique<KestV2AudioProcessor>();
        parameters = processor->getParameters();
        limiterParameter = processor->parameters.getParameter ("limiterEnabled");
        buffer.setSize (2, 8192);
        midi.ensureSize (64 * 1024);
        randomiseAll (*processor);
        enforceLimiter();
    }

    // For a search by hand: stop after the block of this index and return its peak in lastPeak; in that block's
    // burst keep only the changes keepChange accepts (by their order in the burst).
    long stopAfterBlock = -1;
    std::function<bool (int)> keepChange;
    float lastPeak = 0.0f;
    long blocksDone = 0;
    std::vector<std::pair<juce::String, float>> lastBurst;

    StormResult run (double seconds)
    {
        StormResult result;
        double elapsed = 0.0;
        double nextPrepare = 0.0, nextState = 0.3 + 2.7 * random.nextDouble();
        double buildAt = -1.0;
        while (elapsed < seconds)
        {
            if (elapsed >= nextPrepare)
            {
                prepare();
                nextPrepare = elapsed + 0.6 + 0.9 * random.nextDouble();
            }
            if (elapsed >= nextState)
            {
                stateEvent (result);
                nextState = elapsed + 0.3 + 2.7 * random.nextDouble();
            }

            blocksDone = result.blocks;
            const int n = 1 + random.nextInt (maximumBlock);
            fillMidi (n);
            const float roll = random.nextFloat();
            if (roll < 0.01f)
            {
                patchBeforeBurst = patchValues (*processor);
                switchedAt = samplesSincePrepare;
                burst (100 + random.nextInt (660));
                ++result.bursts;
                staticBound = switchBound = 0.0f; // another patch
            }
            else if (roll < 0.11f)
                burst (1 + random.nextInt (4));

            if (stopAfterBlock >= 0 && result.blocks == stopAfterBlock)
            {
                buffer.setSize (2, n, false, false, true);
                processor->processBlock (buffer, midi);
                lastPeak = bufferPeak (buffer, n);
                return result;
            }
            buffer.setSize (2, n, false, false, true);
            for (const auto meta : midi)
                history.add (meta.data, meta.numBytes, samplesSincePrepare + std::min (meta.samplePosition, n - 1));
            samplesSincePrepare += n;
            std::size_t allocations = 0;
            {
                AllocationScope scope;
                processor->processBlock (buffer, midi);
                allocations = scope.count();
            }
            EXPECT_EQ (allocations, 0u) << where (elapsed, n);
            ++result.blocks;

            if (! bufferFinite (buffer, n))
            {
                ADD_FAILURE() << "a non-finite sample " << where (elapsed, n);
                return result;
            }
            const float peak = bufferPeak (buffer, n);
            notePeak (peak, elapsed);
            result.largestPeak = std::max (result.largestPeak, peak);
            if (limiter)
            {
                EXPECT_LE (peak, 1.0f) << where (elapsed, n);
            }
            else if (peak > bound())
            {
                // Is it the patch itself? It rendered on its own with the same notes. A burst may also carry what the
                // voices of the patch before it were playing into the new patch's effects and master level: that
                // hybrid on its own too (the voices' settings from before, the effects' and the master's from now).
                const auto now = patchValues (*processor);
                const float alone = staticPeak (now, sampleRate, history, samplesSincePrepare, 1.0);
                float before = 0.0f;
                if (! patchBeforeBurst.empty())
                {
                    auto hybrid = patchBeforeBurst;
                    for (int i = 0; i < parameters.size(); ++i)
                        if (isEffectsParameter (*parameters[i]))
                            hybrid[(size_t) i] = now[(size_t) i];
                    before = staticPeak (hybrid, sampleRate, history, samplesSincePrepare, 0.0);
                }
                staticBound = std::max (staticBound, 2.0f * std::max (alone, before));
                // And the change itself, within its first 50 ms: the patch before, switched to the patch now at the
                // same sample.
                float switched = 0.0f;
                if (! patchBeforeBurst.empty() && switchedAt >= 0 && samplesSincePrepare <= switchedAt + transientSamples())
                {
                    switched = staticPeak (patchBeforeBurst, sampleRate, history, samplesSincePrepare, 0.0, &now, switchedAt);
                    switchBound = 2.0f * switched;
                }
                if (peak > bound())
                {
                    ADD_FAILURE() << "block peak " << peak << " where the patch alone peaks at " << alone
                                  << " (the voices before the last burst through the effects now at " << before
                                  << "; the patch before it switched to this one at once " << switched
                                  << "; the level before it through the gain now " << carriedLevel << ") " << where (elapsed, n);
                    return result;
                }
            }

            elapsed += n / sampleRate;

            // The message thread takes up the wavetable build 1 to 20 ms after the block that asked for it.
            if (processor->isUpdatePending() && buildAt < 0.0)
                buildAt = elapsed + 0.001 + 0.019 * random.nextDouble();
            if (buildAt >= 0.0 && elapsed >= buildAt)
            {
                runMessageThread();
                buildAt = -1.0;
            }
        }
        result.seconds = elapsed;
        return result;
    }

    // Both effect slots and the tracker off, the release at most 0.5 s, then all-notes-off and all-sound-off on
    // every channel: returns the seconds until the output stays below -120 dBFS (negative when it never does within
    // `limit` seconds).
    double secondsToSilence (double& releaseSeconds, double limit)
    {
        setParameter (*processor, "delay1_enabled", 0.0f);
        setParameter (*processor, "delay2_enabled", 0.0f);
        setParameter (*processor, "tracker_enabled", 0.0f);
        releaseSeconds = std::min (0.5f, plainValue (*processor, "amp_release"));
        setParameter (*processor, "amp_release", (float) releaseSeconds);
        midi.clear();
        for (int c = 1; c <= 16; ++c)
        {
            midi.addEvent (juce::MidiMessage::controllerEvent (c, 64, 0), 0);
            midi.addEvent (juce::MidiMessage::allNotesOff (c), 0);
            midi.addEvent (juce::MidiMessage::allSoundOff (c), 0);
        }
        const int n = std::min (maximumBlock, 256);
        double lastLoud = 0.0, t = 0.0;
        for (; t < limit; t += n / sampleRate)
        {
            buffer.setSize (2, n, false, false, true);
            processor->processBlock (buffer, midi);
            midi.clear();
            runMessageThread();
            if (! bufferFinite (buffer, n) || bufferPeak (buffer, n) >= silenceLevel)
                lastLoud = t + n / sampleRate;
        }
        return lastLoud < limit - 0.5 ? lastLoud : -1.0;
    }

private:

    // The block peaks of the last 100 ms, as the largest of each 10 ms.
    float levelBuckets[10] {};
    int bucket = 0;
    double bucketEnd = 0.01;
    float carriedLevel = 0.0f; // the level before the last burst, times the change of the output's gain bound

    void notePeak (float peak, double elapsed)
    {
        while (elapsed >= bucketEnd)
        {
            bucket = (bucket + 1) % 10;
            levelBuckets[bucket] = 0.0f;
            bucketEnd += 0.01;
        }
        levelBuckets[bucket] = std::max (levelBuckets[bucket], peak);
    }

    float recentLevel() const { return *std::max_element (std::begin (levelBuckets), std::end (levelBuckets)); }

    // After parameters moved: the level of the last 100 ms, as far as it was within the bound then in force without
    // any carried level (so that a level carried once is never carried again), times the change of the output's
    // gain bound, and times the growth of the slots' wet bound where it grew (a slot's wet is not in the level
    // heard at mix 0, yet is there at once when the mix moves up; where the bound falls the sound heard may still
    // have been the dry one, so it never scales the level down).
    void carryLevel (float gainBefore, float wetBefore)
    {
        const float level = std::min (recentLevel(), std::max (peakBound, staticBound));
        const auto now = patchValues (*processor);
        const float wetGrowth = std::max (1.0f, wetGainBound (*processor, now) / std::max (1.0f, wetBefore));
        carriedLevel = level * outputGainBound (*processor, now) / std::max (1.0e-3f, gainBefore) * wetGrowth;
    }
    std::string where (double elapsed, int n) const
    {
        return "(seed " + std::to_string (seed) + ", " + std::to_string (elapsed) + " s, " + std::to_string ((int) sampleRate)
             + " Hz, block " + std::to_string (n) + " of " + std::to_string (maximumBlock) + ")";
    }

    float randomValue()
    {
        const float u = random.nextFloat();
        return u < 0.2f ? 0.0f : (u < 0.4f ? 1.0f : random.nextFloat());
    }

    void randomiseAll (KestV2AudioProcessor& p)
    {
        for (auto* parameter : p.getParameters())
            parameter->setValueNotifyingHost (randomValue());
        // Most patches should sound.
        setParameter (p, "osc1_enabled", 1.0f);
        setParameter (p, "amp_sustain", 0.5f + 0.5f * random.nextFloat());
    }

    void enforceLimiter() { limiterParameter->setValueNotifyingHost (limiter ? 1.0f : 0.0f); }

    void prepare()
    {
        sampleRate = stormRates[random.nextInt ((int) std::size (stormRates))];
        maximumBlock = juce::jlimit (1, 8192, (int) std::exp (random.nextDouble() * std::log (8192.0)));
        processor->releaseResources();
        processor->setPlayConfigDetails (0, 2, sampleRate, maximumBlock);
        processor->prepareToPlay (sampleRate, maximumBlock);
        // A re-preparation is where a host is free to allocate: the first block after it warms what it must.
        juce::AudioBuffer<float> warm (2, maximumBlock);
        juce::MidiBuffer none;
        processor->processBlock (warm, none);
        runMessageThread();
        history.clear();
        samplesSincePrepare = maximumBlock; // the warming block, silent in the static render too
        staticBound = 0.0f;
        switchedAt = -1; // before the history
        switchBound = 0.0f;
        carriedLevel = 0.0f;
        std::fill (std::begin (levelBuckets), std::end (levelBuckets), 0.0f);
    }

    // Parameter changes as the host's automation delivers them before a block.
    void burst (int count)
    {
        // What sounds now may sound on through the new gains.
        const auto before = patchValues (*processor);
        const float gainBefore = outputGainBound (*processor, before), wetBefore = wetGainBound (*processor, before);
        applyBurst (count);
        carryLevel (gainBefore, wetBefore);
    }

    void applyBurst (int count)
    {
        lastBurst.clear();
        int index = 0;
        const bool filtered = keepChange && blocksDone == stopAfterBlock;
        const auto change = [&] (juce::AudioProcessorParameter* parameter, float value) {
            if (! filtered || keepChange (index))
                parameter->setValueNotifyingHost (value);
            if (filtered)
                lastBurst.push_back ({ dynamic_cast<juce::RangedAudioParameter*> (parameter)->paramID, value });
            ++index;
        };
        if (count >= (int) parameters.size())
        {
            for (auto* parameter : parameters)
                if (parameter != limiterParameter)
                    change (parameter, randomValue());
            return;
        }
        for (int k = 0; k < count; ++k)
            if (auto* parameter = parameters[random.nextInt (parameters.size())]; parameter != limiterParameter)
                change (parameter, randomValue());
    }

    void stateEvent (StormResult& result)
    {
        patchBeforeBurst = patchValues (*processor);
        switchedAt = samplesSincePrepare;
        juce::MemoryBlock saved;
        processor->getStateInformation (saved);
        switch (random.nextInt (4))
        {
            case 0: return;
            case 1: processor->setStateInformation (saved.getData(), (int) saved.getSize()); break;
            case 2: processor->setStateInformation (saved.getData(), random.nextInt ((int) saved.getSize())); break;
            default:
            {
                randomiseAll (*donor);
                juce::MemoryBlock other;
                donor->getStateInformation (other);
                processor->setStateInformation (other.getData(), (int) other.getSize());
                break;
            }
        }
        ++result.statesLoaded;
        enforceLimiter();
        carryLevel (outputGainBound (*processor, patchBeforeBurst), wetGainBound (*processor, patchBeforeBurst));
        staticBound = switchBound = 0.0f; // another patch
    }

    int samplePosition (int n)
    {
        // Some events past the block's end.
        return random.nextInt (20) == 0 ? n + random.nextInt (16) : random.nextInt (n);
    }

    void add (const juce::MidiMessage& message, int n) { midi.addEvent (message, samplePosition (n)); }

    void addController (int channel, int controller, int value, int n)
    {
        add (juce::MidiMessage::controllerEvent (channel, controller, value), n);
    }

    void fillMidi (int n)
    {
        midi.clear();
        const int events = random.nextInt (4) == 0 ? random.nextInt (12) : 0;
        for (int e = 0; e < events; ++e)
        {
            const int channel = 1 + random.nextInt (16);
            const int key = random.nextInt (128);
            switch (random.nextInt (20))
            {
                case 0: case 1: case 2: case 3: case 4:
                {
                    const auto velocity = (juce::uint8) (random.nextInt (10) == 0 ? 0 : random.nextInt (128));
                    add (juce::MidiMessage::noteOn (channel, key, velocity), n);
                    break;
                }
                case 5: case 6: case 7:
                    add (juce::MidiMessage::noteOff (channel, key, (juce::uint8) random.nextInt (128)), n);
                    break;
                case 8: addController (channel, 64, random.nextBool() ? 127 : random.nextInt (128), n); break;
                case 9: addController (channel, random.nextInt (128), random.nextInt (128), n); break;
                case 10:
                {
                    // RPN 0 (pitch-bend range), RPN 6 (MPE zone) or an NRPN, then data entry.
                    const int kind = random.nextInt (3);
                    addController (channel, kind == 2 ? 99 : 101, 0, n);
                    addController (channel, kind == 2 ? 98 : 100, kind == 0 ? 0 : (kind == 1 ? 6 : random.nextInt (128)), n);
                    addController (channel, 6, random.nextInt (128), n);
                    if (random.nextBool())
                        addController (channel, 38, random.nextInt (128), n);
                    break;
                }
                case 11:
                {
                    const int values[] = { 0, 8192, 16383, random.nextInt (16384) };
                    add (juce::MidiMessage::pitchWheel (channel, values[random.nextInt (4)]), n);
                    break;
                }
                case 12: add (juce::MidiMessage::channelPressureChange (channel, random.nextInt (128)), n); break;
                case 13: add (juce::MidiMessage::aftertouchChange (channel, key, random.nextInt (128)), n); break;
                case 14: add (juce::MidiMessage::programChange (channel, random.nextInt (128)), n); break;
                case 15:
                {
                    const int which = random.nextInt (3);
                    addController (channel, which == 0 ? 123 : (which == 1 ? 120 : 121), 0, n);
                    break;
                }
                case 16:
                {
                    std::uint8_t bytes[40];
                    const int size = 2 + random.nextInt (38);
                    bytes[0] = 0xF0;
                    for (int i = 1; i < size - 1; ++i)
                        bytes[i] = (std::uint8_t) random.nextInt (128);
                    bytes[size - 1] = 0xF7;
                    midi.addEvent (bytes, size, samplePosition (n));
                    break;
                }
                default:
                {
                    // Our note-expression message with every field run over and past its range.
                    std::uint8_t bytes[noteExpressionMessageSize] = { 0xF0, 0x7D, 'K', 'S', 'M', 'P' };
                    bytes[6] = (std::uint8_t) random.nextInt (random.nextBool() ? 9 : 128);
                    for (int i = 7; i < noteExpressionMessageSize - 1; ++i)
                        bytes[i] = (std::uint8_t) random.nextInt (128);
                    bytes[noteExpressionMessageSize - 1] = 0xF7;
                    midi.addEvent (bytes, noteExpressionMessageSize, samplePosition (n));
                    break;
                }
            }
        }
    }

    int seed;
    bool limiter;
    juce::Random random;
    std::unique_ptr<KestV2AudioProcessor> processor, donor;
    juce::Array<juce::AudioProcessorParameter*> parameters;
    juce::AudioProcessorParameter* limiterParameter = nullptr;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    double sampleRate = 48000.0;
    int maximumBlock = 512;
    MidiHistory history; // every event since the last preparation
    int samplesSincePrepare = 0;
    float staticBound = 0.0f;
    std::vector<float> patchBeforeBurst; // the patch before the last burst or state load
    int switchedAt = -1;                 // its sample since the preparation (-1: before it)
    float switchBound = 0.0f;            // twice the clean change's peak, for the first 50 ms after it

    int transientSamples() const { return (int) (0.05 * sampleRate); }

    float bound() const
    {
        const bool transient = switchedAt >= 0 && samplesSincePrepare <= switchedAt + transientSamples();
        return std::max ({ peakBound, staticBound, 2.0f * carriedLevel, transient ? switchBound : 0.0f });
    }
};

struct StormCase
{
    int seed;
    bool limiter;
    double seconds;
};

// Seconds of storm per seed; KEST_STORM_SECONDS overrides it for a longer run by hand.
double stormSeconds (double fallback)
{
    if (const char* text = std::getenv ("KEST_STORM_SECONDS"))
        return std::max (0.1, std::atof (text));
    return fallback;
}

int stormSeedCount (int fallback)
{
    if (const char* text = std::getenv ("KEST_STORM_SEEDS"))
        return std::max (1, std::atoi (text));
    return fallback;
}
} // namespace

namespace
{
void runStorms (const StormCase* table, int count)
{
    const int seeds = std::min (count, stormSeedCount (count));
    const int first = std::getenv ("KEST_STORM_FIRST") != nullptr ? std::atoi (std::getenv ("KEST_STORM_FIRST")) - 1 : 0;
    for (int i = first; i < seeds; ++i)
    {
        const auto& c = table[i];
        SCOPED_TRACE (testing::Message() << "seed " << c.seed << (c.limiter ? ", limiter on" : ", limiter off"));
        Storm storm (c.seed, c.limiter);
        const auto result = storm.run (stormSeconds (c.seconds));
        if (std::getenv ("KEST_STORM_VERBOSE") != nullptr)
            std::printf ("seed %d: %.2f s, %ld blocks, %ld bursts, %ld states, largest peak %g\n", c.seed, result.seconds,
                         result.blocks, result.bursts, result.statesLoaded, (double) result.largestPeak);
        if (testing::Test::HasFailure())
            return;

        // A narrow equaliser band at 20 Hz rings on for a while (about 45 dB a second at Q 12): from a loud storm,
        // down to -120 dBFS takes some seconds.
        double release = 0.0;
        const double silentAfter = storm.secondsToSilence (release, silenceWindow);
        EXPECT_GE (silentAfter, 0.0) << "not below -120 dBFS for good within " << silenceWindow << " s";
        EXPECT_LE (silentAfter, silenceWindow - 0.5) << "the release was " << release << " s";
    }
}
} // namespace

// Every sample finite, no allocation in any block, the peak bound with the limiter off (the limiter's ceiling where
// it is on), and silence (below -120 dBFS) within 5.5 s of all-notes-off and all-sound-off once the effect slots and
// the tracker are off and the amplitude release is at most 0.5 s. Two seconds per seed.
TEST (Storm, AHostileHostKeepsTheOutputFiniteBoundedAndAllocationFree)
{
    const StormCase table[] = {
        { 1, false, 2.0 },  { 2, false, 2.0 },  { 3, false, 2.0 },  { 4, true, 2.0 },   { 5, false, 2.0 },
        { 6, false, 2.0 },  { 7, true, 2.0 },   { 8, false, 2.0 },  { 9, false, 2.0 },  { 10, false, 2.0 },
        { 11, false, 2.0 }, { 12, true, 2.0 },  { 13, false, 2.0 }, { 14, false, 2.0 }, { 15, false, 2.0 },
        { 16, false, 2.0 }, { 17, false, 2.0 }, { 18, true, 2.0 },  { 19, false, 2.0 }, { 20, false, 2.0 },
    };
    runStorms (table, (int) std::size (table));
}

} // namespace kest::test

namespace kest::test
{
// By hand: KEST_BISECT_SEED and KEST_BISECT_BLOCK name a failing block of the storm (its index among the storm's
// blocks); prints the smallest set of that block's parameter changes found that still gives its peak.
TEST (Storm, DISABLED_BisectABurst)
{
    const int seed = std::atoi (std::getenv ("KEST_BISECT_SEED"));
    const long block = std::atol (std::getenv ("KEST_BISECT_BLOCK"));
    const auto peakWith = [&] (const std::vector<int>& kept) {
        Storm storm (seed, false);
        storm.stopAfterBlock = block;
        std::vector<bool> keep (800, false);
        for (int k : kept)
            keep[(size_t) k] = true;
        storm.keepChange = [&] (int i) { return keep[(size_t) i]; };
        storm.run (100.0);
        return std::make_pair (storm.lastPeak, storm.lastBurst);
    };
    std::vector<int> all;
    for (int i = 0; i < 800; ++i)
        all.push_back (i);
    const auto [full, changes] = peakWith (all);
    if (const char* names = std::getenv ("KEST_BISECT_KEEP"))
    {
        const auto wanted = juce::StringArray::fromTokens (names, ",", "");
        std::vector<int> kept;
        for (int i = 0; i < (int) changes.size(); ++i)
            if (wanted.contains (changes[(size_t) i].first))
                kept.push_back (i);
        std::printf ("peak with %s: %g\n", names, peakWith (kept).first);
        return;
    }
    const auto [none, unused] = peakWith ({});
    std::printf ("peak with all %zu changes %g, with none %g\n", changes.size(), full, none);
    std::vector<int> kept;
    for (int i = 0; i < (int) changes.size(); ++i)
        kept.push_back (i);
    // Drop chunks while the peak stays above half of the full one.
    for (size_t chunk = kept.size() / 2; chunk >= 1; chunk /= 2)
        for (size_t start = 0; start < kept.size();)
        {
            std::vector<int> trial (kept.begin(), kept.begin() + (long) start);
            trial.insert (trial.end(), kept.begin() + (long) std::min (kept.size(), start + chunk), kept.end());
            if (peakWith (trial).first > 0.5f * full)
                kept = trial;
            else
                start += chunk;
        }
    std::printf ("peak %g with:\n", peakWith (kept).first);
    for (int k : kept)
        std::printf ("  %s = %g\n", changes[(size_t) k].first.toRawUTF8(), (double) changes[(size_t) k].second);
}
} // namespace kest::test
