// The multimode filter: the mode mapping, the settings dispatched to the model's record, the scalar step by mode,
// and the general four-lane path (whichever model the four share, sample by sample; the planned path is in
// dsp/filters/lane_plan.cpp).

#include "dsp/filter.h"

#include "dsp/inlining.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace kest
{
namespace
{
int normalisedMode (int code) noexcept
{
    if (code < 0 || code == filterLegacySvfLp12) return filterSvfLp12;
    if (code == filterLegacySvfBp12) return filterSvfBp12;
    if (code == filterLegacySvfHp12) return filterSvfHp12;
    if (code == filterLegacySvfNotch) return filterSvfNotch12;
    if (code > filterCombNegative) return filterCombNegative;
    return code;
}

int svfSelectorForMode (int m) noexcept
{
    switch (m)
    {
        case filterSvfHp12: case filterSvfHp24: return svfHighPass;
        case filterSvfBp12: case filterSvfBp24: return svfBandPass;
        case filterSvfNotch12: case filterSvfNotch24: return svfNotch;
        case filterSvfPeak12: case filterSvfPeak24: return svfPeak;
        default: return svfLowPass;
    }
}
} // namespace

bool operator== (const FilterSettings& a, const FilterSettings& b) noexcept
{
    return a.mode == b.mode && a.slope24 == b.slope24 && a.cutoff == b.cutoff && a.resonance == b.resonance
        && a.drive == b.drive && a.keyTrack == b.keyTrack && a.env1Amount == b.env1Amount
        && a.env2Amount == b.env2Amount && a.pan == b.pan && a.seriesRouting == b.seriesRouting;
}

bool operator!= (const FilterSettings& a, const FilterSettings& b) noexcept { return ! (a == b); }

bool filterSettingsNeedRecompute (const FilterSettings& previous, const FilterSettings& next) noexcept
{
    return previous.mode != next.mode || previous.slope24 != next.slope24 || previous.resonance != next.resonance
        || previous.drive != next.drive || previous.env1Amount != next.env1Amount
        || previous.env2Amount != next.env2Amount;
}

// ---- MultimodeFilter -----------------------------------------------------------------------------------------------

void MultimodeFilter::prepare (double newSampleRate)
{
    ++parameterSerial;
    sampleRate = newSampleRate;
    for (ChamberlinSvf* svf : { &stageA, &stageB })
    {
        svf->sampleRate = newSampleRate;
        svf->saturate = false;
        svf->oversample = true;
        svf->sanitize = true;
    }
    for (ChamberlinSvf& band : formantBands)
    {
        band.sampleRate = newSampleRate;
        band.saturate = true;
        band.oversample = true;
        band.sanitize = true;
        band.selector = svfBandPass;
    }
    tpt.sampleRate = lush.sampleRate = lushSecond.sampleRate = newSampleRate;
    ladder.sampleRate = newSampleRate;
    for (ChamberlinSvf* svf : { &ladder.highPass1, &ladder.highPass2 })
    {
        svf->sampleRate = newSampleRate;
        svf->selector = svfHighPass;
        svf->oversample = true;
        svf->sanitize = true;
    }
    sqrtTable();
    powerCurveTable();
    combLine.assign ((size_t) combLineLength (newSampleRate), 0.0f);
    reset();
}

void MultimodeFilter::reset() noexcept
{
    stageA.reset();
    stageB.reset();
    for (ChamberlinSvf& band : formantBands)
        band.reset();
    tpt.reset();
    lush.reset();
    lushSecond.reset();
    ladder.reset();
    for (float& s : combLine)
        s = 0.0f;
    combWritePosition = 0;
    saturatorMemory = 0.0f;
    formantSaturatorMemory = 0.0f;
}

namespace
{
KEST_NEVER_INLINE void updateDriveGain (MultimodeFilter& f, float driveDb) noexcept
{
    f.driveGain = std::pow (10.0f, driveDb / 20.0f);
    f.lastDriveDb = driveDb;
}

// The formant, TPT, Lush and comb modes, out of the way of the SVF and ladder updates a modulated cutoff runs most.
KEST_NEVER_INLINE void setOtherModes (MultimodeFilter& f, int m, float cutoff, float resonance, float driveDb) noexcept
{
    if (isFormantCode (m))
    {
        f.setFormant (m == filterFormantFemale, cutoff, resonance);
    }
    else if (isTptCode (m))
    {
        f.tpt.setParameters (m, cutoff, resonance, 0.0f);
    }
    else if (isLushCode (m))
    {
        f.lush.setParameters (m, cutoff, resonance, driveDb);
        if (m == filterLushLp24)
            f.lushSecond.setParameters (filterLushLp, cutoff, 1.0f, 0.0f);
    }
    else // comb
    {
        const double sampleRate = f.sampleRate;
        const float limited = cutoff < 24.0f ? 24.0f : std::min (cutoff, (float) (0.42 * sampleRate));
        float delay = (float) (sampleRate / (double) limited);
        const float longest = (float) ((int) f.combLine.size() - 2);
        // A delay outside the line (or non-finite) would read outside it.
        delay = delay >= 2.0f ? std::min (delay, longest) : 2.0f;
        f.combDelay = clampFinite (delay, 2.0f, std::max (2.0f, longest));
        f.combFeedback = 0.2f + 0.795f * std::sqrt (clampFinite ((resonance - 0.1f) / 19.9f, 0.0f, 1.0f));
        f.combSign = m == filterCombPositive ? 1.0f : -1.0f;
        f.combSaturation = clampFinite (driveDb / 24.0f, 0.0f, 1.0f);
    }
}
} // namespace

namespace
{
// Every call that is not a plain one in the mode and at the drive of the last.
// What follows the mode (m, normalised) and the drive once the drive gain is up to date.
KEST_ALWAYS_INLINE void applyParameters (MultimodeFilter& f, int m, bool modeChanged, float cutoff, float resonance, float driveDb) noexcept
{
    if (isLushCode (m))
    {
        f.outputGain = 1.0f;
        f.saturationAmount = 0.9f * clampFinite (driveDb / 24.0f, 0.0f, 1.0f);
    }
    else
    {
        f.outputGain = f.driveGain;
        f.saturationAmount = f.driveGain - 1.0f;
    }

    f.stageA.saturate = false;
    f.stageB.saturate = false;

    if (isSvfCode (m))
    {
        // The two stages are independent records; stage A goes last so that its update ends the call.
        const int selector = svfSelectorForMode (m);
        if (m % 2 == 1)
        {
            f.stageB.selector = selector;
            f.stageB.setParameters (cutoff, 1.0f, 0.0f);
        }
        if (modeChanged)
            f.stageA.selector = selector;
        f.stageA.setParameters (cutoff, resonance, 0.0f);
    }
    else if (isLadderCode (m))
    {
        f.ladder.setParameters (m, cutoff, resonance, driveDb);
    }
    else
    {
        setOtherModes (f, m, cutoff, resonance, driveDb);
    }
}

KEST_NEVER_INLINE void setParametersGeneral (MultimodeFilter& f, int code, float cutoff, float resonance, float driveDb) noexcept
{
    // Automation can deliver NaN or infinities; keep them out of every coefficient, delay and table index.
    if (std::isnan (cutoff)) cutoff = 20.0f;
    cutoff = clampFinite (cutoff, -1.0e6f, 1.0e6f);
    if (std::isnan (resonance)) resonance = 0.1f;
    resonance = clampFinite (resonance, -1.0e6f, 1.0e6f);
    if (! std::isfinite (driveDb)) driveDb = 0.0f;

    const int m = normalisedMode (code);
    const bool modeChanged = m != f.mode;
    f.mode = m;
    ++f.parameterSerial;

    if (driveDb != f.lastDriveDb)
        updateDriveGain (f, driveDb);

    applyParameters (f, m, modeChanged, cutoff, resonance, driveDb);
}

// applyParameters for a call in the mode of the last, for the codes the usual update below leaves.
KEST_NEVER_INLINE void applyParametersInMode (MultimodeFilter& f, int m, float cutoff, float resonance, float driveDb) noexcept
{
    applyParameters (f, m, false, cutoff, resonance, driveDb);
}

// The codes that name themselves (all that normalisedMode leaves as they are).
constexpr std::uint64_t selfNamedModes = ((1ull << filterModeCount) - 1) & ~(0xfull << filterLegacySvfLp12);
// Of those, the ones that run the ladder or a single SVF stage.
constexpr std::uint64_t plainLadderOrSvfModes = (1ull << filterSvfLp12) | (1ull << filterSvfHp12) | (1ull << filterSvfBp12)
                                             | (1ull << filterSvfNotch12) | (1ull << filterSvfPeak12) | (1ull << filterLadder24)
                                             | (1ull << filterOta24) | (1ull << filterDiodeLp24) | (0x3full << filterWaspLp)
                                             | (1ull << filterHuovilainenLp);
} // namespace

void MultimodeFilter::setParameters (int code, float cutoff, float resonance, float driveDb) noexcept
{
    // A moving cutoff calls again and again in the same mode at the same drive: then the mode needs no mapping, the
    // drive gain holds and the stages' selectors stay, and only the engine's own update is left to run (what
    // setParametersGeneral does for such a call, step for step; the ladder and a single SVF stage in line).
    if (code == mode && driveDb == lastDriveDb && (unsigned) code < 64u && ((selfNamedModes >> code) & 1u) != 0)
    {
        if (std::isnan (cutoff)) cutoff = 20.0f;
        cutoff = clampFinite (cutoff, -1.0e6f, 1.0e6f);
        if (std::isnan (resonance)) resonance = 0.1f;
        resonance = clampFinite (resonance, -1.0e6f, 1.0e6f);
        ++parameterSerial;
        if (((plainLadderOrSvfModes >> code) & 1u) == 0)
        {
            applyParametersInMode (*this, code, cutoff, resonance, driveDb);
            return;
        }
        outputGain = driveGain;
        saturationAmount = driveGain - 1.0f;
        stageA.saturate = false;
        stageB.saturate = false;
        if (code >= filterLadder24)
            ladder.setParameters (code, cutoff, resonance, driveDb);
        else
            stageA.setParameters (cutoff, resonance, 0.0f);
        return;
    }

    setParametersGeneral (*this, code, cutoff, resonance, driveDb);
}

float MultimodeFilter::saturateOutput (float x, float& memory) const noexcept
{
    const float a = saturationAmount;
    const float p = memory;
    memory = x;
    if (a < 0.01f)
        return x;
    return filterkernel::antiderivativeSaturate (x, p, a, outputGain);
}

namespace
{
float formantSum (MultimodeFilter& f, const float bands[3]) noexcept
{
    float y = f.formantGains[0] * bands[0] + f.formantGains[1] * bands[1] + f.formantGains[2] * bands[2];
    return y * f.formantOutputGain / (std::fabs (y) * f.formantSoftClip + 1.0f);
}
} // namespace

float MultimodeFilter::processSample (float x) noexcept
{
    const int m = mode;
    if (isFormantCode (m))
    {
        const float bands[3] = { formantBands[0].processSample (x), formantBands[1].processSample (x),
                                 formantBands[2].processSample (x) };
        return saturateOutput (formantSum (*this, bands), formantSaturatorMemory);
    }
    if (isCombCode (m))
        return processComb (x);
    if (isLadderCode (m))
        return ladder.processSample (x * driveGain);
    if (isTptCode (m))
        return saturateOutput (tpt.processSample (x), saturatorMemory);
    if (isLushCode (m))
    {
        float y = lush.processSample (x);
        if (m == filterLushLp24)
            y = lushSecond.processSample (y);
        return saturateOutput (y * lushOutputGain, saturatorMemory);
    }
    float y = stageA.processSample (x);
    if (m % 2 == 1)
        y = stageB.processSample (y);
    return saturateOutput (y, saturatorMemory);
}

// ---- Four lanes --------------------------------------------------------------------------------------------------

namespace
{
// Index of the first lane holding the same filter, or the lane itself.
void firstOccurrences (MultimodeFilter* const filters[4], int first[4]) noexcept
{
    for (int i = 0; i < 4; ++i)
    {
        first[i] = i;
        for (int j = 0; j < i; ++j)
            if (filters[j] == filters[i])
            {
                first[i] = j;
                break;
            }
    }
}

// first[] for the lanes: every lane its own filter when the caller knows them distinct.
template <bool distinct>
void laneOwners (MultimodeFilter* const filters[4], int first[4]) noexcept
{
    if (distinct)
        for (int i = 0; i < 4; ++i)
            first[i] = i;
    else
        firstOccurrences (filters, first);
}

// The saturator holds one memory per filter: step it once per distinct filter and copy for repeated lanes, so a
// voice sounds the same whether or not a silent lane borrows its filter. Same arithmetic as saturateOutput.
template <bool formant, bool distinct>
void saturateLanes (MultimodeFilter* const filters[4], const int first[4], float y[4]) noexcept
{
    auto memoryOf = [] (MultimodeFilter& f) -> float& { return formant ? f.formantSaturatorMemory : f.saturatorMemory; };
    const SimdLanes a = KEST_FIELD_LANES (filters, saturationAmount);
    float x4[4] = { y[0], y[1], y[2], y[3] };
    // Every lane below the bypass threshold: the output is the input.
    if (laneBits (lessThan (a, SimdLanes (0.01f))) != 0xf)
    {
        const SimdLanes x = SimdLanes::load (y);
        const SimdLanes p = SimdLanes::set (memoryOf (*filters[0]), memoryOf (*filters[1]), memoryOf (*filters[2]),
                                          memoryOf (*filters[3]));
        const SimdLanes g = KEST_FIELD_LANES (filters, outputGain);
        filterkernel::antiderivativeSaturate (x, p, a, g).store (y);
    }
    for (int i = 0; i < 4; ++i)
    {
        if (! distinct && first[i] != i)
            y[i] = y[first[i]];
        else
            memoryOf (*filters[i]) = x4[i];
    }
}

template <bool distinct>
bool filterLanes (MultimodeFilter* const filters[4], const float in[4], float out[4]) noexcept;
} // namespace

bool processFilterLanes (MultimodeFilter* const filters[4], const float in[4], float out[4]) noexcept
{
    return filterLanes<false> (filters, in, out);
}

bool processDistinctFilterLanes (MultimodeFilter* const filters[4], const float in[4], float out[4]) noexcept
{
    return filterLanes<true> (filters, in, out);
}

namespace
{
template <bool distinct>
bool filterLanes (MultimodeFilter* const filters[4], const float in[4], float out[4]) noexcept
{
    const int m = filters[0]->mode;
    for (int i = 1; i < 4; ++i)
        if (filters[i]->mode != m)
            return false;

    int first[4]; // filled where a path needs it
    if (isSvfCode (m))
    {
        ChamberlinSvf* a[4] = { &filters[0]->stageA, &filters[1]->stageA, &filters[2]->stageA, &filters[3]->stageA };
        const bool cascade = m % 2 == 1;
        float y[4];
        if (cascade)
        {
            ChamberlinSvf* b[4] = { &filters[0]->stageB, &filters[1]->stageB, &filters[2]->stageB, &filters[3]->stageB };
            // Check every stage before stepping any, so a refusal leaves all state as it was.
            if (! svfLanesAccepted (b) || ! processSvfLanes (a, in, y))
                return false;
            processSvfLanes (b, y, y);
        }
        else if (! processSvfLanes (a, in, y))
        {
            return false;
        }
        laneOwners<distinct> (filters, first);
        saturateLanes<false, distinct> (filters, first, y);
        for (int i = 0; i < 4; ++i)
            out[i] = y[i];
        return true;
    }

    if (isFormantCode (m))
    {
        ChamberlinSvf* bands[3][4];
        for (int b = 0; b < 3; ++b)
        {
            for (int i = 0; i < 4; ++i)
                bands[b][i] = &filters[i]->formantBands[b];
            if (! svfLanesAccepted (bands[b]))
                return false;
        }
        float bandOut[3][4];
        for (int b = 0; b < 3; ++b)
            processSvfLanes (bands[b], in, bandOut[b]);
        laneOwners<distinct> (filters, first);
        float y[4];
        for (int i = 0; i < 4; ++i)
        {
            const float v[3] = { bandOut[0][i], bandOut[1][i], bandOut[2][i] };
            y[i] = formantSum (*filters[i], v);
        }
        saturateLanes<true, distinct> (filters, first, y);
        for (int i = 0; i < 4; ++i)
            out[i] = y[i];
        return true;
    }

    if (isLadderCode (m))
    {
        LadderFilter* l[4] = { &filters[0]->ladder, &filters[1]->ladder, &filters[2]->ladder, &filters[3]->ladder };
        // One vector store, so the kernel's load of it is not held up.
        float driven[4];
        const SimdLanes gains = KEST_FIELD_LANES (filters, driveGain);
        (SimdLanes::set (in[0], in[1], in[2], in[3]) * gains).store (driven);
        if (processLadderLanes (l, driven, out))
            return true;
        laneOwners<distinct> (filters, first);
        float y[4];
        for (int i = 0; i < 4; ++i)
            y[i] = first[i] == i ? l[i]->processSample (driven[i]) : y[first[i]];
        for (int i = 0; i < 4; ++i)
            out[i] = y[i];
        return true;
    }

    laneOwners<distinct> (filters, first);
    if (isLushCode (m))
    {
        ZdfSvf* a[4] = { &filters[0]->lush, &filters[1]->lush, &filters[2]->lush, &filters[3]->lush };
        ZdfSvf* b[4] = { &filters[0]->lushSecond, &filters[1]->lushSecond, &filters[2]->lushSecond, &filters[3]->lushSecond };
        float y[4];
        bool done = m != filterLushLp24 || zdfLanesAccepted (b);
        done = done && processZdfSvfLanes (a, in, y);
        if (done && m == filterLushLp24)
            processZdfSvfLanes (b, y, y);
        if (! done)
        {
            for (int i = 0; i < 4; ++i)
            {
                if (first[i] != i)
                {
                    y[i] = y[first[i]];
                    continue;
                }
                y[i] = a[i]->processSample (in[i]);
                if (m == filterLushLp24)
                    y[i] = b[i]->processSample (y[i]);
            }
        }
        for (int i = 0; i < 4; ++i)
            y[i] = y[i] * MultimodeFilter::lushOutputGain;
        saturateLanes<false, distinct> (filters, first, y);
        for (int i = 0; i < 4; ++i)
            out[i] = y[i];
        return true;
    }

    // TPT and comb: scalar, each distinct filter once.
    float y[4];
    for (int i = 0; i < 4; ++i)
        y[i] = first[i] == i ? filters[i]->processSample (in[i]) : y[first[i]];
    for (int i = 0; i < 4; ++i)
        out[i] = y[i];
    return true;
}
} // namespace
} // namespace kest
