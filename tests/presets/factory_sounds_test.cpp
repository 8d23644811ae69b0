#include "presets/factory_presets.h"
#include "presets/preset_manager.h"
#include "processor/plugin_processor.h"
#include "tests/presets/preset_test_support.h"
#include "tests/support/signal_measure.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Every factory preset rendered as a user first hears it, and held to what its title promises. One test per
// category, so the categories render in parallel.
#if defined(KEST_SOURCE_DIR)
namespace kest::test
{
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double heldSeconds = 2.5;
constexpr double afterReleaseSeconds = 10.0;
constexpr int velocity = 100;
constexpr int loudVelocity = 127;
constexpr int c2 = 36, c3 = 48, e3 = 52, g3 = 55, c4 = 60;

// Fingerprints of two presets must lie further apart than this: the RMS of their differences in dB over the
// third-octave levels and the 50 ms level envelope. Chosen once: a reverb mix or a cutoff nudged by a few per cent
// moves a fingerprint by well under 1 dB, while the closest two factory presets lie nearly 3 dB apart.
constexpr double distinctFloorDb = 1.5;

const juce::File tablesDir = juce::File (KEST_SOURCE_DIR).getChildFile ("tools");

// ---- The recipe table: what each preset promises ----

struct Promise
{
    juce::String category, title;
    std::set<juce::String> classes;
    double tailSeconds = 0.0;
    juce::String exemption; // why a class the title's words call for is not held

    juce::String name() const { return "Factory/" + (category.isEmpty() ? title : category + "/" + title); }
    bool is (const char* cls) const { return classes.count (cls) > 0; }
};

std::vector<Promise> readPromises()
{
    juce::StringArray lines;
    lines.addLines (tablesDir.getChildFile ("factory_recipes.txt").loadFileAsString());
    std::vector<Promise> promises;
    bool header = true;
    for (const auto& line : lines)
    {
        if (line.trim().isEmpty() || line.trim().startsWithChar ('#'))
            continue;
        juce::StringArray cells;
        cells.addTokens (line, "|", "");
        cells.trim();
        if (std::exchange (header, false) || cells.size() != 9)
            continue;
        Promise p { cells[0], cells[1], {}, cells[5].getDoubleValue(), cells[8] };
        juce::StringArray classes;
        classes.addTokens (cells[4], "+", "");
        for (const auto& c : classes)
            if (c != "-")
                p.classes.insert (c);
        promises.push_back (p);
    }
    return promises;
}

const std::vector<Promise>& promises()
{
    static const auto all = readPromises();
    return all;
}

std::vector<std::string> categories()
{
    std::set<std::string> seen;
    for (const auto& p : promises())
        seen.insert (p.category.toStdString());
    return { seen.begin(), seen.end() };
}

// ---- Rendering ----

struct Audio
{
    std::vector<float> left, right;
    size_t size() const { return left.size(); }
};

struct Take
{
    std::vector<int> keys;
    int velocity = kest::test::velocity;
    double heldSeconds = kest::test::heldSeconds;
    double totalSeconds = kest::test::heldSeconds + afterReleaseSeconds;
};

float plainValue (const KestV2AudioProcessor& p, const char* id)
{
    const auto* parameter = p.parameters.getParameter (id);
    return parameter->convertFrom0to1 (parameter->getValue());
}

// The host's transport: a tempo of 120 and no position, so the tracker and synced LFOs count from the first note.
struct HostAt120 : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (120.0);
        return info;
    }
};
HostAt120 hostAt120;

// A processor prepared as a host prepares it.
std::unique_ptr<KestV2AudioProcessor> prepared (std::unique_ptr<KestV2AudioProcessor> p)
{
    p->setPlayHead (&hostAt120);
    p->setPlayConfigDetails (0, 2, sampleRate, blockSize);
    p->prepareToPlay (sampleRate, blockSize);
    return p;
}

// Loads the preset into a fresh processor first, then prepares it, as a host that restores a session does.
std::unique_ptr<KestV2AudioProcessor> loaded (const juce::String& name)
{
    auto p = std::make_unique<KestV2AudioProcessor>();
    if (! p->presetManager.loadPreset (name))
        return nullptr;
    return prepared (std::move (p));
}

Audio play (KestV2AudioProcessor& p, const Take& take)
{
    Audio out;
    const auto heldUntil = (juce::int64) std::llround (take.heldSeconds * sampleRate);
    const auto total = (juce::int64) std::llround (take.totalSeconds * sampleRate);
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (juce::int64 done = 0; done < total; done += blockSize)
    {
        juce::MidiBuffer midi;
        if (done == 0)
            for (auto key : take.keys)
                midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) take.velocity), 0);
        if (heldUntil >= done && heldUntil < done + blockSize)
            for (auto key : take.keys)
                midi.addEvent (juce::MidiMessage::noteOff (1, key), (int) (heldUntil - done));
        buffer.clear();
        p.processBlock (buffer, midi);
        out.left.insert (out.left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
        out.right.insert (out.right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + blockSize);
        p.handleUpdateNowIfNeeded();
    }
    return out;
}

bool trackerOn (const KestV2AudioProcessor& p) { return plainValue (p, "tracker_enabled") >= 0.5f; }

std::vector<int> heldKeysFor (const KestV2AudioProcessor& p)
{
    return trackerOn (p) ? std::vector<int> { c3, e3, g3 } : std::vector<int> { c4 };
}

// Seconds per tracker step at the host's 120 beats per minute.
double stepSeconds (const KestV2AudioProcessor& p)
{
    const double beats[] = { 1.0, 1.0 / 3.0, 0.5, 1.0 / 6.0, 0.25, 1.0 / 12.0, 0.125, 1.0 / 16.0 };
    return beats[juce::jlimit (0, 7, (int) plainValue (p, "tracker_rate"))] * 0.5;
}

// ---- Measuring ----

size_t at (double seconds) { return (size_t) std::llround (seconds * sampleRate); }

double decibels (double amplitude) { return 20.0 * std::log10 (std::max (amplitude, 1.0e-7)); }

// RMS over both channels.
double levelDb (const Audio& a, size_t from, size_t to)
{
    return decibels (std::sqrt (0.5 * (std::pow (rms (a.left, from, to), 2.0) + std::pow (rms (a.right, from, to), 2.0))));
}

// RMS levels of consecutive windows over [from, to).
std::vector<double> envelopeDb (const Audio& a, size_t from, size_t to, double windowSeconds)
{
    std::vector<double> levels;
    const auto window = at (windowSeconds);
    for (auto i = from; i + window <= std::min (to, a.size()); i += window)
        levels.push_back (levelDb (a, i, i + window));
    return levels;
}

// Power spectrum of the two channels' mean over [from, to), averaged over Hann-windowed frames of 4096.
std::vector<double> powerSpectrum (const Audio& a, size_t from, size_t to)
{
    constexpr int order = 12, n = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<double> power (n / 2 + 1, 0.0);
    std::vector<float> frame (2 * n);
    for (auto start = from; start + n <= std::min (to, a.size()); start += n / 2)
    {
        std::fill (frame.begin(), frame.end(), 0.0f);
        for (int i = 0; i < n; ++i)
        {
            const auto w = 0.5f - 0.5f * std::cos (6.2831853f * (float) i / (float) (n - 1));
            frame[(size_t) i] = w * 0.5f * (a.left[start + (size_t) i] + a.right[start + (size_t) i]);
        }
        fft.performFrequencyOnlyForwardTransform (frame.data());
        for (int k = 0; k <= n / 2; ++k)
            power[(size_t) k] += (double) frame[(size_t) k] * frame[(size_t) k];
    }
    return power;
}

double binHz (size_t bin) { return (double) bin * sampleRate / 4096.0; }

std::vector<double> thirdOctaveLevelsDb (const Audio& a, size_t from, size_t to)
{
    const auto power = powerSpectrum (a, from, to);
    std::vector<double> levels;
    for (double centre = 25.0; centre < 20000.0; centre *= std::pow (2.0, 1.0 / 3.0))
    {
        const double low = centre * std::pow (2.0, -1.0 / 6.0), high = centre * std::pow (2.0, 1.0 / 6.0);
        double sum = 0.0;
        for (size_t k = 1; k < power.size(); ++k)
            if (binHz (k) >= low && binHz (k) < high)
                sum += power[k];
        levels.push_back (std::max (-100.0, 10.0 * std::log10 (sum + 1.0e-20)));
    }
    return levels;
}

// Onsets: 128-sample frames whose level rises 3 dB above the loudest of the twelve before (so that the ripple
// of a low note, whose period spans several frames, is no onset), above -50 dBFS, at least 40 ms apart.
// Returns their sample positions.
std::vector<size_t> onsets (const Audio& a, size_t to)
{
    constexpr size_t hop = 128, lookBack = 12;
    std::vector<double> power;
    for (size_t i = 0; i + hop <= std::min (to, a.size()); i += hop)
        power.push_back (std::pow (10.0, levelDb (a, i, i + hop) / 10.0));
    std::vector<size_t> found;
    for (size_t f = 1; f < power.size(); ++f)
    {
        const auto first = f > lookBack ? f - lookBack : 0;
        const double before = *std::max_element (power.begin() + (long) first, power.begin() + (long) f);
        const bool loudEnough = 10.0 * std::log10 (power[f]) > -50.0;
        if (loudEnough && power[f] > 2.0 * before && (found.empty() || f * hop - found.back() >= at (0.04)))
            found.push_back (f * hop);
    }
    return found;
}

// ---- The checks ----

void checkLoads (const Promise& promise, const TemporaryHome& home)
{
    SCOPED_TRACE ("Loads");
    auto p = loaded (promise.name());
    ASSERT_NE (p, nullptr) << "does not load";
    EXPECT_EQ (p->presetManager.getCurrentPresetName(), promise.name());
    EXPECT_FALSE (p->presetManager.hasUnsavedChanges());

    // The file is an older document: what the processor holds is the upgrade of that document.
    const char* bytes = nullptr;
    size_t numBytes = 0;
    ASSERT_TRUE (factoryPresetText (builtInResources(), promise.name(), bytes, numBytes));
    const auto xml = juce::parseXML (juce::String::fromUTF8 (bytes, (int) numBytes));
    ASSERT_NE (xml, nullptr);
    auto upgraded = juce::ValueTree::fromXml (*xml);
    p->migrateLegacyState (upgraded);
    for (auto* parameter : p->getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        const auto element = upgraded.getChildWithProperty ("id", ranged->paramID);
        ASSERT_TRUE (element.isValid()) << ranged->paramID << " missing after the upgrade";
        EXPECT_NEAR ((double) element.getProperty ("value"), ranged->convertFrom0to1 (ranged->getValue()),
                     1.0e-6 * std::max (1.0, std::abs ((double) element.getProperty ("value"))))
            << ranged->paramID;
    }

    // Saved as the user's own preset and loaded again, it is the same preset and sounds the same to the bit.
    const auto userName = "Acceptance/" + promise.title;
    ASSERT_TRUE (p->presetManager.savePreset (userName).saved()) << home.folder.getFullPathName();
    auto again = loaded (userName);
    ASSERT_NE (again, nullptr);
    EXPECT_FALSE (again->presetManager.hasUnsavedChanges());
    const auto parameters = p->getParameters(), reloaded = again->getParameters();
    for (int i = 0; i < parameters.size(); ++i)
        EXPECT_NEAR (parameters[i]->getValue(), reloaded[i]->getValue(), 1.0e-6)
            << dynamic_cast<juce::RangedAudioParameter*> (parameters[i])->paramID;

    const Take take { heldKeysFor (*p), velocity, 0.5, 1.0 };
    const auto first = play (*p, take), second = play (*again, take);
    EXPECT_TRUE (first.left == second.left && first.right == second.right) << "the reloaded preset renders differently";
}

// The main take: the held note or chord, then ten seconds after the release.
void checkMainTake (const Promise& promise)
{
    auto p = loaded (promise.name());
    ASSERT_NE (p, nullptr);
    const bool tracker = trackerOn (*p);
    const auto audio = play (*p, { heldKeysFor (*p) });
    const auto held = at (heldSeconds);

    {
        SCOPED_TRACE ("Sounds");
        const auto levels = envelopeDb (audio, 0, at (0.5), 0.01);
        EXPECT_GT (*std::max_element (levels.begin(), levels.end()), -60.0) << "silent for the first half second";
    }
    {
        SCOPED_TRACE ("Level");
        EXPECT_TRUE (allFinite (audio.left) && allFinite (audio.right));
        EXPECT_LE (std::max (peakAbs (audio.left, 0, audio.size()), peakAbs (audio.right, 0, audio.size())), 1.0f);
    }
    {
        SCOPED_TRACE ("Release");
        const double quietAfter = 1.4 * plainValue (*p, "amp_release") + promise.tailSeconds
                                  + (tracker ? 16.0 * stepSeconds (*p) : 0.0) + 0.25;
        ASSERT_LT (quietAfter, afterReleaseSeconds) << "the declared tail leaves no time to check";
        const auto levels = envelopeDb (audio, held + at (quietAfter), audio.size(), 0.01);
        const auto loudest = std::max_element (levels.begin(), levels.end());
        EXPECT_LT (*loudest, -80.0) << "still sounding " << heldSeconds + quietAfter + 0.01 * (double) (loudest - levels.begin())
                                    << " s into the take (" << quietAfter << " s after the release)";
    }

    const auto envelope = envelopeDb (audio, 0, held, 0.01);
    const auto peak = std::max_element (envelope.begin(), envelope.end());
    if (promise.is ("pad"))
    {
        SCOPED_TRACE ("pad");
        const auto halfway = std::find_if (envelope.begin(), envelope.end(), [&] (double l) { return l >= *peak - 6.0; });
        EXPECT_GE (0.01 * (double) (halfway - envelope.begin()), 0.1) << "a pad reaches -6 dB of its peak too soon";
    }
    if (promise.is ("pluck"))
    {
        SCOPED_TRACE ("pluck");
        const auto later = (size_t) (peak - envelope.begin()) + 100;
        ASSERT_LT (later, envelope.size());
        EXPECT_LE (envelope[later], *peak - 20.0) << "a pluck still rings a second after its peak";
    }
    if (promise.is ("organ"))
    {
        SCOPED_TRACE ("organ");
        EXPECT_NEAR (levelDb (audio, at (2.0) - at (0.025), at (2.0) + at (0.025)),
                     levelDb (audio, at (0.3) - at (0.025), at (0.3) + at (0.025)), 3.0)
            << "an organ holds its level";
    }
    if (promise.is ("arp") || promise.is ("drum"))
    {
        SCOPED_TRACE ("arp/drum");
        ASSERT_TRUE (tracker) << "an arpeggio or drum preset plays from the tracker";
        const auto step = at (stepSeconds (*p));
        int onGrid = 0;
        juce::String heard;
        // The first step plays at the end of the first block, so it sounds from the second.
        for (auto onset : onsets (audio, at (2.0)))
        {
            const auto k = std::llround ((double) ((long long) onset - blockSize) / (double) step);
            onGrid += std::llabs ((long long) onset - (long long) (blockSize + (size_t) k * step)) <= blockSize ? 1 : 0;
            heard << juce::String ((double) onset / sampleRate, 3) << " s ";
        }
        EXPECT_GE (onGrid, 4) << "too few onsets on the step grid in two seconds; onsets at " << heard;
    }
}

void checkLoudChord (const Promise& promise)
{
    SCOPED_TRACE ("Level at full velocity, C3 E3 G3 C4");
    auto p = loaded (promise.name());
    ASSERT_NE (p, nullptr);
    const auto audio = play (*p, { { c3, e3, g3, c4 }, loudVelocity, heldSeconds, heldSeconds + 1.5 });
    EXPECT_TRUE (allFinite (audio.left) && allFinite (audio.right));
    EXPECT_LE (std::max (peakAbs (audio.left, 0, audio.size()), peakAbs (audio.right, 0, audio.size())), 1.0f);
}

void checkBass (const Promise& promise)
{
    SCOPED_TRACE ("bass at C2");
    auto p = loaded (promise.name());
    ASSERT_NE (p, nullptr);
    const auto audio = play (*p, { { c2 }, velocity, 2.0, 2.0 });
    const auto power = powerSpectrum (audio, 0, audio.size());
    double below = 0.0, all = 0.0;
    for (size_t k = 1; k < power.size(); ++k)
    {
        all += power[k];
        below += binHz (k) < 500.0 ? power[k] : 0.0;
    }
    EXPECT_GT (below, 0.5 * all) << "only " << 100.0 * below / std::max (all, 1.0e-30) << " % below 500 Hz";
}

class FactorySounds : public ::testing::TestWithParam<std::string>
{
};

TEST_P (FactorySounds, EveryPresetOfTheCategoryKeepsItsPromises)
{
    TemporaryHome home;
    int count = 0;
    for (const auto& promise : promises())
    {
        if (promise.category.toStdString() != GetParam())
            continue;
        ++count;
        SCOPED_TRACE (promise.name().toStdString());
        if (promise.exemption.isNotEmpty())
            std::cout << "exempt: " << promise.name() << ": " << promise.exemption << "\n";
        checkLoads (promise, home);
        checkMainTake (promise);
        checkLoudChord (promise);
        if (promise.is ("bass"))
            checkBass (promise);
    }
    EXPECT_GT (count, 0);
}

std::string categoryTestName (const ::testing::TestParamInfo<std::string>& info)
{
    std::string name;
    for (auto c : info.param)
        if (std::isalnum ((unsigned char) c))
            name += c;
    return name.empty() ? "NoCategory" : name;
}

INSTANTIATE_TEST_SUITE_P (Category, FactorySounds, ::testing::ValuesIn (categories()), categoryTestName);

// ---- Loudness ----
// Stepping through the list must not jump in level: every preset is measured as a musician browsing them hears
// it, the same four-note chord at velocity 100 held for four seconds, its loudness the loudest 50 ms RMS. The
// presets that run the tracker play one held key at a time, so they are held to a wider window.
constexpr double targetLoudnessDb = -15.0, chordToleranceDb = 3.0, trackerToleranceDb = 6.0, peakCeilingDb = -1.0;
constexpr int e4 = 64;

struct Loudness
{
    double loudestDb = -200.0, peakDb = -200.0;
    bool tracker = false;
};

Loudness measureLoudness (KestV2AudioProcessor& p, const Take& take)
{
    Loudness l;
    l.tracker = trackerOn (p);
    const auto audio = play (p, take);
    for (auto level : envelopeDb (audio, 0, audio.size(), 0.05))
        l.loudestDb = std::max (l.loudestDb, level);
    l.peakDb = decibels (std::max (peakAbs (audio.left, 0, audio.size()), peakAbs (audio.right, 0, audio.size())));
    return l;
}

const Take browsingChord { { c3, g3, c4, e4 }, velocity, 4.0, 4.0 };

Loudness measureLoudness (const Promise& promise)
{
    auto p = loaded (promise.name());
    if (p == nullptr)
        return {};
    return measureLoudness (*p, browsingChord);
}

class FactoryLoudness : public ::testing::TestWithParam<std::string>
{
};

TEST_P (FactoryLoudness, EveryPresetOfTheCategorySitsAtOneLoudness)
{
    for (const auto& promise : promises())
    {
        if (promise.category.toStdString() != GetParam())
            continue;
        const auto l = measureLoudness (promise);
        const auto tolerance = l.tracker ? trackerToleranceDb : chordToleranceDb;
        const bool outlier = std::abs (l.loudestDb - targetLoudnessDb) > tolerance || l.peakDb > peakCeilingDb;
        if (outlier || std::getenv ("KEST_PRINT_LOUDNESS") != nullptr)
            std::cout << (outlier ? "outlier: " : "loudness: ") << promise.name() << ": " << l.loudestDb << " dBFS, peak "
                      << l.peakDb << " dBFS" << (l.tracker ? " (tracker)" : "") << "\n";
        EXPECT_NEAR (l.loudestDb, targetLoudnessDb, tolerance) << promise.name();
        EXPECT_LE (l.peakDb, peakCeilingDb) << promise.name();
    }
}

INSTANTIATE_TEST_SUITE_P (Category, FactoryLoudness, ::testing::ValuesIn (categories()), categoryTestName);

// The Default patch, a new user's first sound (a fresh instance, as the standalone's "Reset to default state"
// makes one), sits at the presets' loudness, and eight keys at full velocity stay clear of the sound card's ceiling.
TEST (DefaultPatchLoudness, TheFirstChordSitsAmongThePresetsAndEightKeysDoNotClip)
{
    constexpr double defaultToleranceDb = 2.0;
    const auto chord = measureLoudness (*prepared (std::make_unique<KestV2AudioProcessor>()), browsingChord);
    EXPECT_NEAR (chord.loudestDb, targetLoudnessDb, defaultToleranceDb);
    EXPECT_LE (chord.peakDb, peakCeilingDb);

    const std::vector<int> eightKeys[] { { 36, 43, 48, 52, 55, 60, 64, 67 }, { 48, 52, 55, 59, 60, 64, 67, 72 } };
    for (const auto& keys : eightKeys)
        for (const int v : { velocity, loudVelocity })
        {
            const auto eight = measureLoudness (*prepared (std::make_unique<KestV2AudioProcessor>()), { keys, v, 2.0, 3.0 });
            EXPECT_LE (eight.peakDb, peakCeilingDb) << "eight keys from " << keys.front() << " at velocity " << v;
        }
}

// The held part of every preset, as third-octave levels and a 50 ms level envelope.
std::vector<double> fingerprint (const Promise& promise)
{
    auto p = loaded (promise.name());
    if (p == nullptr)
        return {};
    const auto audio = play (*p, { heldKeysFor (*p), velocity, heldSeconds, heldSeconds });
    auto print = thirdOctaveLevelsDb (audio, 0, audio.size());
    for (auto level : envelopeDb (audio, 0, audio.size(), 0.05))
        print.push_back (std::max (level, -100.0));
    return print;
}

TEST (FactorySounds, EveryTwoPresetsSoundApart)
{
    // Every preset of the program has a row, so the shards together render them all.
    ASSERT_EQ (promises().size(), (size_t) factoryPresetNames (builtInResources()).size());

    std::vector<std::vector<double>> prints;
    for (const auto& promise : promises())
        prints.push_back (fingerprint (promise));

    double closest = 1.0e9;
    juce::String closestPair;
    for (size_t i = 0; i < prints.size(); ++i)
        for (size_t j = i + 1; j < prints.size(); ++j)
        {
            double sum = 0.0;
            for (size_t k = 0; k < std::min (prints[i].size(), prints[j].size()); ++k)
                sum += std::pow (prints[i][k] - prints[j][k], 2.0);
            const double distance = std::sqrt (sum / (double) std::max<size_t> (1, prints[i].size()));
            if (distance < closest)
            {
                closest = distance;
                closestPair = promises()[i].name() + " and " + promises()[j].name();
            }
            EXPECT_GT (distance, distinctFloorDb)
                << promises()[i].name() << " and " << promises()[j].name() << " sound alike";
        }
    std::cout << "closest pair: " << closestPair << ", " << closest << " dB apart (floor " << distinctFloorDb << " dB)\n";
}
} // namespace
} // namespace kest::test
#endif
