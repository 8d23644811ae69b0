#include "dsp/filter.h"

#include "dsp/filter_kernels.h"
#include "dsp/filter_lanes.h"
#include "dsp/inlining.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>

namespace kest
{
namespace
{
struct VowelRow
{
    float f[3];
    float gain[3];
};

constexpr VowelRow maleVowels[8] = {
    { { 270.0f, 2290.0f, 3010.0f }, { 1.0f, 0.630957f, 0.125893f } },
    { { 390.0f, 1990.0f, 2550.0f }, { 1.0f, 0.630957f, 0.125893f } },
    { { 530.0f, 1840.0f, 2480.0f }, { 1.0f, 0.562341f, 0.223872f } },
    { { 660.0f, 1720.0f, 2410.0f }, { 1.0f, 0.562341f, 0.223872f } },
    { { 730.0f, 1090.0f, 2440.0f }, { 1.0f, 0.354813f, 0.063096f } },
    { { 570.0f, 840.0f, 2410.0f }, { 1.0f, 0.316228f, 0.050119f } },
    { { 440.0f, 1020.0f, 2240.0f }, { 1.0f, 0.251189f, 0.079433f } },
    { { 300.0f, 870.0f, 2240.0f }, { 1.0f, 0.251189f, 0.079433f } },
};

constexpr VowelRow femaleVowels[8] = {
    { { 310.0f, 2790.0f, 3310.0f }, { 1.0f, 0.794328f, 0.158489f } },
    { { 430.0f, 2480.0f, 3070.0f }, { 1.0f, 0.794328f, 0.158489f } },
    { { 610.0f, 2330.0f, 2990.0f }, { 1.0f, 0.630957f, 0.251189f } },
    { { 860.0f, 2050.0f, 2850.0f }, { 1.0f, 0.630957f, 0.251189f } },
    { { 850.0f, 1220.0f, 2810.0f }, { 1.0f, 0.446684f, 0.079433f } },
    { { 590.0f, 920.0f, 2710.0f }, { 1.0f, 0.354813f, 0.056234f } },
    { { 470.0f, 1160.0f, 2670.0f }, { 1.0f, 0.316228f, 0.1f } },
    { { 370.0f, 950.0f, 2670.0f }, { 1.0f, 0.281838f, 0.1f } },
};

bool isSvfCode (int m) noexcept { return m >= 0 && m <= 9; }
bool isFormantCode (int m) noexcept { return m == 10 || m == 11; }
bool isLadderCode (int m) noexcept { return (m >= 12 && m <= 24) || m == 35; }
bool isTptCode (int m) noexcept { return m >= 25 && m <= 29; }
bool isLushCode (int m) noexcept { return (m >= 30 && m <= 34) || m == 36; }
bool isCombCode (int m) noexcept { return m == 37 || m == 38; }

int normalisedMode (int code) noexcept
{
    if (code < 0 || code == 15) return 0;
    if (code == 16) return 4;
    if (code == 17) return 2;
    if (code == 18) return 6;
    if (code > 38) return 38;
    return code;
}

int svfSelectorForMode (int m) noexcept
{
    switch (m)
    {
        case 2: case 3: return svfHighPass;
        case 4: case 5: return svfBandPass;
        case 6: case 7: return svfNotch;
        case 8: case 9: return svfPeak;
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

int combLineLength (double sampleRate) noexcept
{
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return 8;
    const double rounded = std::nearbyint (sampleRate / 18.0); // default rounding mode: half to even
    const int length = (int) rounded + 4;
    return length > 8 ? length : 8;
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
        f.setFormant (m == 11, cutoff, resonance);
    }
    else if (isTptCode (m))
    {
        f.tpt.setParameters (m, cutoff, resonance, 0.0f);
    }
    else if (isLushCode (m))
    {
        f.lush.setParameters (m, cutoff, resonance, driveDb);
        if (m == 36)
            f.lushSecond.setParameters (30, cutoff, 1.0f, 0.0f);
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
        f.combSign = m == 37 ? 1.0f : -1.0f;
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
constexpr std::uint64_t selfNamedModes = ((1ull << 39) - 1) & ~(0xfull << 15);
// Of those, the ones that run the ladder or a single SVF stage.
constexpr std::uint64_t plainLadderOrSvfModes = (1ull << 0) | (1ull << 2) | (1ull << 4) | (1ull << 6) | (1ull << 8) | (1ull << 12)
                                             | (1ull << 13) | (1ull << 14) | (0x3full << 19) | (1ull << 35);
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
        if (code >= 12)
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

void MultimodeFilter::setFormant (bool female, float cutoff, float resonance) noexcept
{
    const VowelRow* table = female ? femaleVowels : maleVowels;
    const float c = std::log (cutoff / 20.0f) / std::log (1000.0f);
    int row = 0;
    float fraction = 0.0f;
    if (c >= 0.0f) // false for NaN too: row 0
    {
        const float e = 7.0f * std::min (c, 1.0f);
        row = std::min ((int) e, 6);
        if (row < 0) row = 0;
        fraction = e - (float) row;
    }
    const float r = clampFinite ((resonance - 0.1f) / 9.9f, 0.0f, 1.0f);
    for (int b = 0; b < 3; ++b)
    {
        const VowelRow& lo = table[row];
        const VowelRow& hi = table[row + 1];
        const float centre = lo.f[b] + (hi.f[b] - lo.f[b]) * fraction;
        const float gain = lo.gain[b] + (hi.gain[b] - lo.gain[b]) * fraction;
        const float base = b == 1 ? 14.0f * r + 4.0f : 6.0f * r + 1.5f;
        formantBands[b].setParameters (centre, base * (0.35f * gain + 0.65f), 0.0f);
        formantGains[b] = gain;
    }
    formantSoftClip = 0.16f + 0.2f * r;
    formantOutputGain = 0.82f - 0.16f * r;
}

float MultimodeFilter::processComb (float x) noexcept
{
    const int length = (int) combLine.size();
    if (length == 0)
        return x;
    float a = (float) combWritePosition - combDelay;
    while (a < 0.0f)
        a += (float) length;
    int i = (int) a;
    const float frac = a - (float) i;
    i %= length;
    const int j = i + 1 == length ? 0 : i + 1;
    const float b = combLine[(size_t) i] + (combLine[(size_t) j] - combLine[(size_t) i]) * frac;
    float fed = b;
    if (combSaturation >= 0.001f)
    {
        fed = b / (std::fabs (b) * (3.2f * combSaturation + 0.45f) + 1.0f);
        x = x / (std::fabs (x) * 0.45f * combSaturation + 1.0f);
    }
    combLine[(size_t) combWritePosition] = combSign * combFeedback * fed + x;
    if (++combWritePosition >= length)
        combWritePosition = 0;
    return combSign * 0.78f * b + 0.58f * x;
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
        if (m == 36)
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

bool svfLanesAccepted (ChamberlinSvf* const svfs[4]) noexcept
{
    for (int i = 0; i < 4; ++i)
        if (! svfs[i]->oversample || svfs[i]->selector != svfs[0]->selector || svfs[i]->saturate != svfs[0]->saturate
            || svfs[i]->sanitize != svfs[0]->sanitize)
            return false;
    return true;
}

bool zdfLanesAccepted (ZdfSvf* const svfs[4]) noexcept
{
    for (int i = 0; i < 4; ++i)
    {
        if (svfs[i]->lush == 0 || svfs[i]->mode != svfs[0]->mode)
            return false;
        for (int j = 0; j < i; ++j)
            if (svfs[j] == svfs[i])
                return false;
    }
    return true;
}

// The saturator holds one memory per filter: step it once per distinct filter and copy for repeated lanes, so a
// voice sounds the same whether or not a silent lane borrows its filter. Same arithmetic as saturateOutput.
template <bool formant, bool distinct>
void saturateLanes (MultimodeFilter* const filters[4], const int first[4], float y[4]) noexcept
{
    auto memoryOf = [] (MultimodeFilter& f) -> float& { return formant ? f.formantSaturatorMemory : f.saturatorMemory; };
    const SimdLanes a = SimdLanes::set (filters[0]->saturationAmount, filters[1]->saturationAmount,
                                      filters[2]->saturationAmount, filters[3]->saturationAmount);
    float x4[4] = { y[0], y[1], y[2], y[3] };
    // Every lane below the bypass threshold: the output is the input.
    if (laneBits (lessThan (a, SimdLanes (0.01f))) != 0xf)
    {
        const SimdLanes x = SimdLanes::load (y);
        const SimdLanes p = SimdLanes::set (memoryOf (*filters[0]), memoryOf (*filters[1]), memoryOf (*filters[2]),
                                          memoryOf (*filters[3]));
        const SimdLanes g = SimdLanes::set (filters[0]->outputGain, filters[1]->outputGain, filters[2]->outputGain,
                                          filters[3]->outputGain);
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
using Kernel = FilterLanesPlan::Kernel;

// takeLaneRows and giveLaneRows, in line.
KEST_ALWAYS_INLINE void takeRows (float* const rows[4], simde__m128 out[4]) noexcept
{
    SimdLanes v[4];
    loadFields (rows, v);
    for (int i = 0; i < 4; ++i)
        out[i] = v[i].v;
}
KEST_ALWAYS_INLINE void giveRows (float* const rows[4], const simde__m128 in[4]) noexcept
{
    const SimdLanes v[4] = { in[0], in[1], in[2], in[3] };
    storeFields (rows, v);
}

// The records' rows of the state a plan of this kind holds.
int stateRowsOf (const FilterLanesPlan& plan, float* rows[3][4]) noexcept
{
    MultimodeFilter* const* f = plan.filters;
    LadderFilter* const* l = plan.ladders;
    switch (plan.kind)
    {
        case 1:
            for (int i = 0; i < 4; ++i)
                rows[0][i] = &l[i]->s0;
            return 1;
        case 3:
            for (int i = 0; i < 4; ++i)
                rows[0][i] = &l[i]->waspS1;
            return 1;
        case 4:
            for (int i = 0; i < 4; ++i)
                rows[0][i] = &f[i]->tpt.s1;
            return 1;
        case 5:
            for (int i = 0; i < 4; ++i)
            {
                rows[0][i] = l[i]->huovState;
                rows[1][i] = l[i]->huovScaledTanh;
            }
            return 2;
        case 6:
            for (int i = 0; i < 4; ++i)
            {
                rows[0][i] = &f[i]->lush.s1;
                rows[1][i] = &f[i]->lushSecond.s1;
            }
            return plan.cascade ? 2 : 1;
        case 7:
            for (int b = 0; b < 3; ++b)
                for (int i = 0; i < 4; ++i)
                    rows[b][i] = &f[i]->formantBands[b].low;
            return 3;
        case 8:
            for (int i = 0; i < 4; ++i)
            {
                rows[0][i] = &l[i]->highPass1.low;
                rows[1][i] = &l[i]->highPass2.low;
            }
            return 2;
        case 9:
            return 0; // the comb filter's lines stay in the records; its write positions are held apart
        default:
            for (int i = 0; i < 4; ++i)
            {
                rows[0][i] = &plan.stages[0][i]->low;
                rows[1][i] = &plan.stages[1][i]->low;
            }
            return plan.cascade ? 2 : 1;
    }
}

// The output saturator's memory of filter i that the plan holds, or null.
float* heldMemoryOf (const FilterLanesPlan& plan, int i) noexcept
{
    if (plan.kind == 7)
        return &plan.filters[i]->formantSaturatorMemory;
    return plan.kind == 2 || plan.kind == 4 || plan.kind == 6 ? &plan.filters[i]->saturatorMemory : nullptr;
}

// The output saturator's amounts, and its gains where it is not bypassed in every lane.
KEST_ALWAYS_INLINE void gatherSaturation (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept
{
    const SimdLanes saturation = SimdLanes::set (filters[0]->saturationAmount, filters[1]->saturationAmount,
                                                 filters[2]->saturationAmount, filters[3]->saturationAmount);
    plan.saturation = saturation;
    plan.saturationBypassed = laneBits (lessThan (saturation, SimdLanes (0.01f))) == 0xf;
    if (! plan.saturationBypassed)
        plan.outputGains = SimdLanes::set (filters[0]->outputGain, filters[1]->outputGain, filters[2]->outputGain,
                                           filters[3]->outputGain);
}

simde__m128 plannedDistinct (FilterLanesPlan& plan, simde__m128 in) noexcept
{
    alignas (16) float x[4], y[4];
    SimdLanes (in).storeAligned (x);
    plan.accepted = processDistinctFilterLanes (plan.filters, x, y);
    return plan.accepted ? SimdLanes::loadAligned (y) : SimdLanes (in);
}

filterkernel::DiodeLadderRows<SimdLanes> diodeRowsOf (const FilterLanesPlan& plan) noexcept
{
    const simde__m128* c = plan.diode.rows;
    return { c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11], c[12], c[13], c[14] };
}

// A diode-ladder sample whose stages, taken without the state clamp, left the limits: the sample again with the
// clamp, from the state the plan still holds.
KEST_NEVER_INLINE simde__m128 clampedDiodeSample (FilterLanesPlan& plan, simde__m128 clipped) noexcept
{
    const filterkernel::DiodeLadderRows<SimdLanes> r = diodeRowsOf (plan);
    filterkernel::LadderValues<SimdLanes> st { plan.state[0][0], plan.state[0][1], plan.state[0][2], plan.state[0][3] };
    filterkernel::diodeLadderPassWith (st, SimdLanes (clipped), r);
    filterkernel::diodeLadderPassWith (st, SimdLanes (clipped), r);
    plan.state[0][0] = st.s0.v;
    plan.state[0][1] = st.s1.v;
    plan.state[0][2] = st.s2.v;
    plan.state[0][3] = st.s3.v;
    return (st.s3 * SimdLanes (plan.diode.outputGain)).v;
}

// The ladder path of filterLanes for diode ladders, the input times the drive gain; the coefficients' rows are
// read from the plan where they were formed once.
simde__m128 plannedDiode (FilterLanesPlan& plan, simde__m128 in) noexcept
{
    const filterkernel::DiodeLadderRows<SimdLanes> r = diodeRowsOf (plan);
    filterkernel::LadderValues<SimdLanes> st { plan.state[0][0], plan.state[0][1], plan.state[0][2], plan.state[0][3] };
    const SimdLanes clipped = filterkernel::diodeLadderInput (SimdLanes (in) * SimdLanes (plan.driveGains), r);
    SimdLanes largest (0.0f);
    filterkernel::diodeLadderPassUnclampedWith (st, clipped, r, largest);
    filterkernel::diodeLadderPassUnclampedWith (st, clipped, r, largest);
    if (filterkernel::diodeLadderLeftLimits (largest, st.s3, r.high))
        return clampedDiodeSample (plan, clipped.v);
    plan.state[0][0] = st.s0.v;
    plan.state[0][1] = st.s1.v;
    plan.state[0][2] = st.s2.v;
    plan.state[0][3] = st.s3.v;
    return (st.s3 * SimdLanes (plan.diode.outputGain)).v;
}

// The ladder path of filterLanes for Wasp filters of one mode, the input times the drive gain; the state and the
// coefficients are held in the plan's first rows.
template <int mode>
simde__m128 plannedWasp (FilterLanesPlan& plan, simde__m128 in) noexcept
{
    simde__m128* const rows = plan.state[0];
    filterkernel::WaspValues<SimdLanes> w { SimdLanes (rows[0]), SimdLanes (rows[1]), SimdLanes (0.0f), SimdLanes (0.0f), SimdLanes (0.0f) };
    filterkernel::waspSample<SimdLanes> (w, SimdLanes (in) * SimdLanes (plan.driveGains), SimdLanes (rows[2]), SimdLanes (rows[3]),
                                        SimdLanes (plan.waspSaturation));
    rows[0] = w.s1.v;
    rows[1] = w.s2.v;
    return (filterkernel::waspOutput (w, mode) * SimdLanes (plan.waspGains)).v;
}

static_assert (offsetof (ZdfSvf, s2) == offsetof (ZdfSvf, s1) + sizeof (float)
               && offsetof (ZdfSvf, v) == offsetof (ZdfSvf, s1) + 2 * sizeof (float)
               && offsetof (ZdfSvf, previousInput) == offsetof (ZdfSvf, s1) + 3 * sizeof (float),
               "the zero-delay SVF's state is four floats in a row");

template <bool bypassed>
simde__m128 plannedSaturation (FilterLanesPlan& plan, SimdLanes y) noexcept;

// The linear zero-delay SVF (the TPT codes) of one mode, two passes per sample as ZdfSvf::processSample takes
// them, then the output saturator; s1, s2, v and the previous input are held in the plan's first rows.
template <int mode, bool bypassed>
simde__m128 plannedTpt (FilterLanesPlan& plan, simde__m128 in) noexcept
{
    simde__m128* const rows = plan.state[0];
    const SimdLanes x (in), g (plan.tptG), k (plan.tptK), one (1.0f), two (2.0f);
    SimdLanes s1 (rows[0]), s2 (rows[1]), v (rows[2]), low (0.0f), high (0.0f);
    for (int pass = 0; pass < 2; ++pass)
    {
        v = (s1 + g * (x - s2)) / (one + g * (g + k));
        low = s2 + g * v;
        high = x - k * v - low;
        s1 = filterkernel::clampSymmetric (two * v - s1, 32.0f);
        s2 = filterkernel::clampSymmetric (two * low - s2, 32.0f);
    }
    rows[0] = s1.v;
    rows[1] = s2.v;
    rows[2] = v.v;
    rows[3] = in;
    return plannedSaturation<bypassed> (plan, filterkernel::zdfOutput (low, v, high, mode));
}

template <int mode>
Kernel tptKernelWith (bool bypassed) noexcept
{
    return bypassed ? plannedTpt<mode, true> : plannedTpt<mode, false>;
}

Kernel tptKernelFor (int mode, bool bypassed) noexcept
{
    switch (mode)
    {
        case 26: return tptKernelWith<26> (bypassed);
        case 27: return tptKernelWith<27> (bypassed);
        case 28: return tptKernelWith<28> (bypassed);
        case 29: return tptKernelWith<29> (bypassed);
        default: return tptKernelWith<25> (bypassed);
    }
}

// Four linear zero-delay SVFs of one TPT mode: that mode, else -1.
int tptLanesMode (MultimodeFilter* const filters[4]) noexcept
{
    const int mode = filters[0]->tpt.mode;
    for (int i = 0; i < 4; ++i)
        if (filters[i]->tpt.mode != mode || filters[i]->tpt.lush != 0)
            return -1;
    return isTptCode (mode) ? mode : -1;
}

// The transistor ladder (code 35), the input times the drive gain: its stages and their coefficient x tanh held
// in the plan's rows.
simde__m128 plannedHuovilainen (FilterLanesPlan& plan, simde__m128 in) noexcept
{
    SimdLanes s[4] { SimdLanes (plan.state[0][0]), SimdLanes (plan.state[0][1]), SimdLanes (plan.state[0][2]), SimdLanes (plan.state[0][3]) };
    SimdLanes ct[4] { SimdLanes (plan.state[1][0]), SimdLanes (plan.state[1][1]), SimdLanes (plan.state[1][2]), SimdLanes (plan.state[1][3]) };
    const simde__m128* k = plan.huovilainen;
    const SimdLanes y = filterkernel::huovilainenSample<SimdLanes> (s, ct, SimdLanes (in) * SimdLanes (plan.driveGains), SimdLanes (k[0]),
                                                                  SimdLanes (k[1]), SimdLanes (k[2]))
                     * SimdLanes (k[3]);
    for (int n = 0; n < 4; ++n)
    {
        plan.state[0][n] = s[n].v;
        plan.state[1][n] = ct[n].v;
    }
    return y.v;
}

// The held coefficient x tanh rows for the plan's coefficient, formed again from the stages where any lane's
// rows were formed for another (as the ladder's own step does).
void refreshHuovilainenTanh (FilterLanesPlan& plan, simde__m128 formedFor) noexcept
{
    if (laneBits (equalTo (SimdLanes (formedFor), SimdLanes (plan.huovilainen[0]))) == 0xf)
        return;
    for (int n = 0; n < 4; ++n)
        plan.state[1][n] = filterkernel::accurateTanhTimes (SimdLanes (plan.state[0][n]), SimdLanes (plan.huovilainen[0])).v;
}

// One Lush stage as processZdfSvfLanes steps it, on its rows s1, s2, v and previous input; z takes its values.
template <bool shaped>
inline void lushStage (const ZdfLanesCoefficients& c, simde__m128 rows[4], SimdLanes x, filterkernel::ZdfValues<SimdLanes>& z) noexcept
{
    const SimdLanes g (c.g), k (c.k), kg (c.kg), g2p1 (c.g2p1), d (c.inputDrive), gain (c.inputGain), mp (c.positive),
        mn (c.negative), prev (rows[3]);
    z = { rows[0], rows[1], rows[2], SimdLanes (0.0f), SimdLanes (0.0f) };
    filterkernel::lushPassWith<SimdLanes, shaped> (z, gain * (prev + (x - prev) * SimdLanes (0.5f)), g, k, kg, g2p1, d, mp, mn);
    filterkernel::lushPassWith<SimdLanes, shaped> (z, gain * (prev + (x - prev) * SimdLanes (1.0f)), g, k, kg, g2p1, d, mp, mn);
    rows[0] = z.s1.v;
    rows[1] = z.s2.v;
    rows[2] = z.v.v;
    rows[3] = x.v;
}

// The Lush path of filterLanes for four Lush filters of one mode (mode: the output the first stage's mode picks;
// cascade: the second stage follows, giving its low-pass), then the output gain and saturator.
template <int mode, bool cascade, bool shaped, bool bypassed>
simde__m128 plannedLush (FilterLanesPlan& plan, simde__m128 in) noexcept
{
    filterkernel::ZdfValues<SimdLanes> z;
    lushStage<shaped> (plan.lush[0], plan.state[0], in, z);
    SimdLanes y = filterkernel::zdfOutput (z.low, z.v, z.high, mode);
    if (cascade)
    {
        lushStage<shaped> (plan.lush[1], plan.state[1], y, z);
        y = z.low;
    }
    return plannedSaturation<bypassed> (plan, y * SimdLanes (MultimodeFilter::lushOutputGain));
}

template <int mode, bool cascade>
Kernel lushKernelWith (bool shaped, bool bypassed) noexcept
{
    if (shaped)
        return bypassed ? plannedLush<mode, cascade, true, true> : plannedLush<mode, cascade, true, false>;
    return bypassed ? plannedLush<mode, cascade, false, true> : plannedLush<mode, cascade, false, false>;
}

// The zero-delay SVF's output of a mode code, as one of the Lush codes 30 to 34.
int lushOutputCode (int mode) noexcept
{
    switch (mode)
    {
        case 26: case 31: return 31;
        case 27: case 32: return 32;
        case 28: case 33: return 33;
        case 29: case 34: return 34;
        default: return 30;
    }
}

Kernel lushKernelFor (int mode, bool cascade, bool shaped, bool bypassed) noexcept
{
    switch (cascade ? 30 : lushOutputCode (mode))
    {
        case 31: return lushKernelWith<31, false> (shaped, bypassed);
        case 32: return lushKernelWith<32, false> (shaped, bypassed);
        case 33: return lushKernelWith<33, false> (shaped, bypassed);
        case 34: return lushKernelWith<34, false> (shaped, bypassed);
        default: return cascade ? lushKernelWith<30, true> (shaped, bypassed) : lushKernelWith<30, false> (shaped, bypassed);
    }
}

// Whether processZdfSvfLanes takes the four filters' Lush stages (and, with cascade, their second stages, whose
// output is the low-pass) as lushKernelFor's kernels step them.
bool lushLanesAccepted (MultimodeFilter* const filters[4], bool cascade) noexcept
{
    ZdfSvf* a[4];
    ZdfSvf* b[4];
    for (int i = 0; i < 4; ++i)
    {
        a[i] = &filters[i]->lush;
        b[i] = &filters[i]->lushSecond;
    }
    if (! zdfLanesAccepted (a))
        return false;
    return ! cascade || (lushOutputCode (a[0]->mode) == 30 && zdfLanesAccepted (b) && lushOutputCode (b[0]->mode) == 30);
}

Kernel waspKernelFor (int mode) noexcept
{
    switch (mode)
    {
        case 20: return plannedWasp<20>;
        case 21: return plannedWasp<21>;
        case 22: return plannedWasp<22>;
        case 23: return plannedWasp<23>;
        default: return plannedWasp<19>;
    }
}

// saturateLanes for distinct filters on the SVF's output y; the saturator memory is held in the plan.
template <bool bypassed>
simde__m128 plannedSaturation (FilterLanesPlan& plan, SimdLanes y) noexcept
{
    const SimdLanes previous (plan.memory);
    plan.memory = y.v;
    if (! bypassed)
        y = filterkernel::antiderivativeSaturate (y, previous, SimdLanes (plan.saturation), SimdLanes (plan.outputGains));
    return y.v;
}

// The SVF path of filterLanes for stages that all run unsaturated, sanitized and without the cubic term, with one
// selector for the stages: the choices made at compile time. The held high and notch rows are kept unsanitized
// (no step reads them back): sanitized here only where the output takes them, and by sanitizeHeldSvfRows before
// they go back to the records.
template <int selector, bool cascade>
inline SimdLanes heldSvfStages (FilterLanesPlan& plan, SimdLanes y) noexcept
{
    const SimdLanes low (plan.limits[0]), high (plan.limits[1]);
    for (int stage = 0; stage < (cascade ? 2 : 1); ++stage)
    {
        simde__m128* state = plan.state[stage];
        const SvfLanesCoefficients& c = plan.svf[stage];
        filterkernel::SvfValues<SimdLanes> st { state[0], state[1], state[2], state[3] };
        filterkernel::svfHalfSteps<SimdLanes, false, true, false, true> (st, y, c.rows[0], c.rows[2], c.rows[3], low, high);
        state[0] = st.low.v;
        state[1] = st.high.v;
        state[2] = st.band.v;
        state[3] = st.notch.v;
        if (selector == svfHighPass || selector == svfPeak)
            st.high = filterkernel::cleanState (st.high, low, high);
        if (selector == svfNotch)
            st.notch = filterkernel::cleanState (st.notch, low, high);
        y = filterkernel::svfOutput (st, selector);
    }
    return y;
}

template <int selector, bool cascade, bool bypassed>
simde__m128 plannedSvf (FilterLanesPlan& plan, simde__m128 in) noexcept
{
    return plannedSaturation<bypassed> (plan, heldSvfStages<selector, cascade> (plan, in));
}

// The held SVF rows as the records keep them: high and notch sanitized where the stage sanitizes (which the held
// rows of such a stage may still need; for the others, and a second time, it changes nothing).
void sanitizeHeldSvfRows (FilterLanesPlan& plan) noexcept
{
    const SimdLanes low (plan.limits[0]), high (plan.limits[1]);
    for (int stage = 0; stage < (plan.cascade ? 2 : 1); ++stage)
        if (plan.svf[stage].sanitize)
            for (int row : { 1, 3 })
                plan.state[stage][row] = filterkernel::cleanState (SimdLanes (plan.state[stage][row]), low, high).v;
}

template <int selector>
Kernel svfKernelWith (bool cascade, bool bypassed) noexcept
{
    if (cascade)
        return bypassed ? plannedSvf<selector, true, true> : plannedSvf<selector, true, false>;
    return bypassed ? plannedSvf<selector, false, true> : plannedSvf<selector, false, false>;
}

// Any other SVF stages.
SimdLanes heldSvfStagesGeneral (FilterLanesPlan& plan, simde__m128 in) noexcept
{
    alignas (16) float y[4];
    SimdLanes (in).storeAligned (y);
    processAcceptedSvfLanes (plan.svf[0], plan.state[0], y, y);
    if (plan.cascade)
        processAcceptedSvfLanes (plan.svf[1], plan.state[1], y, y);
    return SimdLanes::load (y);
}

simde__m128 plannedSvfGeneral (FilterLanesPlan& plan, simde__m128 in) noexcept
{
    const SimdLanes y = heldSvfStagesGeneral (plan, in);
    if (plan.saturationBypassed)
        return plannedSaturation<true> (plan, y);
    return plannedSaturation<false> (plan, y);
}

// The diode high-pass of the ladder path of filterLanes, the input times the drive gain: its clipper, then its two
// high-pass stages held as a cascade of the SVF plan (usual: both the usual unsaturated, sanitizing high-pass).
template <bool usual>
simde__m128 plannedDiodeHighPass (FilterLanesPlan& plan, simde__m128 in) noexcept
{
    const simde__m128* k = plan.diodeHighPass;
    const SimdLanes clipped = filterkernel::asymmetricClipOf (SimdLanes (k[0]) * (SimdLanes (in) * SimdLanes (plan.driveGains)), SimdLanes (k[1]));
    const SimdLanes y = usual ? heldSvfStages<svfHighPass, true> (plan, clipped) : heldSvfStagesGeneral (plan, clipped.v);
    return (y * SimdLanes (k[2])).v;
}

// The held rows sanitized as the stages did before their flags moved (sanitized: the stages' flags before).
KEST_NEVER_INLINE void settleHeldSvfRows (FilterLanesPlan& plan, bool sanitized0, bool sanitized1) noexcept
{
    const SvfLanesCoefficients gathered[2] = { plan.svf[0], plan.svf[1] };
    plan.svf[0].sanitize = sanitized0;
    plan.svf[1].sanitize = sanitized1;
    sanitizeHeldSvfRows (plan);
    plan.svf[0] = gathered[0];
    plan.svf[1] = gathered[1];
}

// gatherSvfLanes, in line; true where the flags that pick a kernel (svfKernel's) moved.
KEST_ALWAYS_INLINE bool gatherSvfStage (ChamberlinSvf* const s[4], SvfLanesCoefficients& c) noexcept
{
    static_assert (offsetof (ChamberlinSvf, cubicAmount) == offsetof (ChamberlinSvf, f2) + 3 * sizeof (float),
                   "the coefficients are four floats in a row");
    const float* const coefficientRows[4] = { &s[0]->f2, &s[1]->f2, &s[2]->f2, &s[3]->f2 };
    SimdLanes rows[4];
    loadFields (coefficientRows, rows);
    for (int i = 0; i < 4; ++i)
        c.rows[i] = rows[i].v;
    // (any lane's cubic amount other than zero, NaN included)
    const bool cubic = laneBits (equalTo (rows[3], SimdLanes (0.0f))) != 0xf;
    const int selector = s[0]->selector;
    const bool saturate = s[0]->saturate, sanitize = s[0]->sanitize;
    if (cubic == c.cubic && selector == c.selector && saturate == c.saturate && sanitize == c.sanitize)
        return false;
    c.cubic = cubic;
    c.selector = selector;
    c.saturate = saturate;
    c.sanitize = sanitize;
    return true;
}

// The SVF stages' coefficients gathered (the second where cascade); held rows left unsanitized stay valid only
// while their stage sanitizes: settled if that ends. True where the stages' flags that pick a kernel moved.
KEST_ALWAYS_INLINE bool gatherHeldSvfStages (FilterLanesPlan& plan, ChamberlinSvf* const a[4], ChamberlinSvf* const b[4]) noexcept
{
    const bool sanitized[2] = { plan.svf[0].sanitize, plan.svf[1].sanitize };
    bool moved = gatherSvfStage (a, plan.svf[0]);
    if (plan.cascade)
        moved = gatherSvfStage (b, plan.svf[1]) || moved;
    if (plan.stateHeld && ((sanitized[0] && ! plan.svf[0].sanitize) || (plan.cascade && sanitized[1] && ! plan.svf[1].sanitize)))
        settleHeldSvfRows (plan, sanitized[0], sanitized[1]);
    return moved;
}

Kernel svfKernel (const FilterLanesPlan& plan) noexcept
{
    for (int stage = 0; stage < (plan.cascade ? 2 : 1); ++stage)
    {
        const SvfLanesCoefficients& c = plan.svf[stage];
        if (c.saturate || ! c.sanitize || c.cubic || c.selector != plan.svf[0].selector)
            return plannedSvfGeneral;
    }
    const bool bypassed = plan.saturationBypassed;
    switch (plan.svf[0].selector)
    {
        case svfBandPass: return svfKernelWith<svfBandPass> (plan.cascade, bypassed);
        case svfHighPass: return svfKernelWith<svfHighPass> (plan.cascade, bypassed);
        case svfNotch: return svfKernelWith<svfNotch> (plan.cascade, bypassed);
        case svfPeak: return svfKernelWith<svfPeak> (plan.cascade, bypassed);
        default: return svfKernelWith<svfLowPass> (plan.cascade, bypassed);
    }
}

// The formant path of filterLanes: three band-pass stages on the input, their sum by the band gains through the
// soft clip, then the formant filter's own output saturator. usual: every band saturates and sanitizes without the
// cubic term, its output the band-pass (held high and notch rows unsanitized, as plannedSvf keeps them).
template <bool usual, bool bypassed>
simde__m128 plannedFormant (FilterLanesPlan& plan, simde__m128 in) noexcept
{
    SimdLanes bands[3];
    if (usual)
    {
        const SimdLanes x (in), low (plan.limits[0]), high (plan.limits[1]);
        for (int b = 0; b < 3; ++b)
        {
            simde__m128* state = plan.state[b];
            const SvfLanesCoefficients& c = plan.svf[b];
            filterkernel::SvfValues<SimdLanes> st { state[0], state[1], state[2], state[3] };
            filterkernel::svfHalfSteps<SimdLanes, true, true, false, true> (st, x, c.rows[0], c.rows[2], c.rows[3], low, high);
            state[0] = st.low.v;
            state[1] = st.high.v;
            state[2] = st.band.v;
            state[3] = st.notch.v;
            bands[b] = st.band;
        }
    }
    else
    {
        alignas (16) float x[4], y[4];
        SimdLanes (in).storeAligned (x);
        for (int b = 0; b < 3; ++b)
        {
            processAcceptedSvfLanes (plan.svf[b], plan.state[b], x, y);
            bands[b] = SimdLanes::load (y);
        }
    }
    const simde__m128* k = plan.formant;
    const SimdLanes y = SimdLanes (k[0]) * bands[0] + SimdLanes (k[1]) * bands[1] + SimdLanes (k[2]) * bands[2];
    return plannedSaturation<bypassed> (plan, y * SimdLanes (k[3]) / (absOf (y) * SimdLanes (k[4]) + SimdLanes (1.0f)));
}

// The held band rows as the records keep them (sanitizeHeldSvfRows for the three bands).
void sanitizeHeldFormantRows (FilterLanesPlan& plan) noexcept
{
    const SimdLanes low (plan.limits[0]), high (plan.limits[1]);
    for (int b = 0; b < 3; ++b)
        if (plan.svf[b].sanitize)
            for (int row : { 1, 3 })
                plan.state[b][row] = filterkernel::cleanState (SimdLanes (plan.state[b][row]), low, high).v;
}

// The three bands gathered, and the kernel for them.
Kernel planFormant (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept
{
    bool usual = true;
    for (int b = 0; b < 3; ++b)
    {
        ChamberlinSvf* const bands[4] { &filters[0]->formantBands[b], &filters[1]->formantBands[b], &filters[2]->formantBands[b],
                                        &filters[3]->formantBands[b] };
        SvfLanesCoefficients& c = plan.svf[b];
        const bool sanitized = c.sanitize;
        gatherSvfLanes (bands, c);
        // Held rows left unsanitized stay valid only while their band sanitizes: settle them if that ends.
        if (plan.stateHeld && sanitized && ! c.sanitize)
        {
            const SimdLanes low (plan.limits[0]), high (plan.limits[1]);
            for (int row : { 1, 3 })
                plan.state[b][row] = filterkernel::cleanState (SimdLanes (plan.state[b][row]), low, high).v;
        }
        usual = usual && c.saturate && c.sanitize && ! c.cubic && c.selector == svfBandPass;
    }
    static_assert (offsetof (MultimodeFilter, formantOutputGain) == offsetof (MultimodeFilter, formantGains) + 3 * sizeof (float),
                   "the formant gains and output gain are four floats in a row");
    float* const gainRows[4] { filters[0]->formantGains, filters[1]->formantGains, filters[2]->formantGains, filters[3]->formantGains };
    takeLaneRows (gainRows, plan.formant);
    plan.formant[4] = SimdLanes::set (filters[0]->formantSoftClip, filters[1]->formantSoftClip, filters[2]->formantSoftClip,
                                   filters[3]->formantSoftClip);
    gatherSaturation (plan, filters);
    if (usual)
        return plan.saturationBypassed ? plannedFormant<true, true> : plannedFormant<true, false>;
    return plan.saturationBypassed ? plannedFormant<false, true> : plannedFormant<false, false>;
}

// Whether the four filters' bands are taken by the SVF kernel (each band one selector, saturate and sanitize flag,
// all oversampled), as the formant path of filterLanes asks.
bool formantLanesAccepted (MultimodeFilter* const filters[4]) noexcept
{
    for (int b = 0; b < 3; ++b)
    {
        ChamberlinSvf* const bands[4] { &filters[0]->formantBands[b], &filters[1]->formantBands[b], &filters[2]->formantBands[b],
                                        &filters[3]->formantBands[b] };
        if (! svfLanesAccepted (bands))
            return false;
    }
    return true;
}

// processComb for four comb filters, lane by lane where the lines are read and written and in lanes for the rest.
// saturation: 0 where no lane saturates, 1 where every lane does, 2 where some do.
template <int saturation>
simde__m128 plannedComb (FilterLanesPlan& plan, simde__m128 in) noexcept
{
    FilterLanesPlan::CombLanes& c = plan.comb;
    const SimdLanes zero (0.0f);
    SimdLanes a = toLanes (c.position) - SimdLanes (c.delay);
    for (SimdMask below = lessThan (a, zero); anyLane (below); below = lessThan (a, zero))
        a = select (below, a + SimdLanes (c.length), a);
    const SimdInts whole = truncateLanes (a);
    const SimdLanes frac = a - toLanes (whole);
    alignas (16) std::int32_t index[4];
    alignas (16) float early[4], late[4];
    whole.storeAligned (index);
    for (int l = 0; l < 4; ++l)
    {
        const int length = c.lengths[l];
        const int i = index[l] < length ? index[l] : index[l] % length;
        const int j = i + 1 == length ? 0 : i + 1;
        early[l] = c.lines[l][i];
        late[l] = c.lines[l][j];
    }
    const SimdLanes e = SimdLanes::load (early);
    const SimdLanes b = e + (SimdLanes::load (late) - e) * frac;
    SimdLanes fed = b, x (in);
    if (saturation != 0)
    {
        const SimdLanes one (1.0f);
        const SimdLanes shapedFed = b / (absOf (b) * SimdLanes (c.fedShape) + one);
        const SimdLanes shapedX = x / (absOf (x) * SimdLanes (0.45f) * SimdLanes (c.saturation) + one);
        const SimdMask saturates { c.saturates };
        fed = saturation == 1 ? shapedFed : select (saturates, shapedFed, fed);
        x = saturation == 1 ? shapedX : select (saturates, shapedX, x);
    }
    alignas (16) float written[4];
    alignas (16) std::int32_t position[4];
    (SimdLanes (c.signFeedback) * fed + x).store (written);
    SimdInts (c.position).storeAligned (position);
    for (int l = 0; l < 4; ++l)
        c.lines[l][position[l]] = written[l];
    const SimdInts next = SimdInts (c.position) + SimdInts (1);
    c.position = keepWhere (lessThan (next, SimdInts (c.lengthInt)), next);
    return (SimdLanes (c.signOutput) * b + SimdLanes (0.58f) * x).v;
}

Kernel planComb (FilterLanesPlan& plan, MultimodeFilter* const f[4]) noexcept
{
    FilterLanesPlan::CombLanes& c = plan.comb;
    for (int i = 0; i < 4; ++i)
    {
        c.lines[i] = f[i]->combLine.data();
        c.lengths[i] = (int) f[i]->combLine.size();
    }
    const SimdInts lengths = SimdInts::set (c.lengths[0], c.lengths[1], c.lengths[2], c.lengths[3]);
    c.lengthInt = lengths;
    c.length = toLanes (lengths);
    c.delay = SimdLanes::set (f[0]->combDelay, f[1]->combDelay, f[2]->combDelay, f[3]->combDelay);
    const SimdLanes sign = SimdLanes::set (f[0]->combSign, f[1]->combSign, f[2]->combSign, f[3]->combSign);
    c.signFeedback = (sign * SimdLanes::set (f[0]->combFeedback, f[1]->combFeedback, f[2]->combFeedback, f[3]->combFeedback)).v;
    c.signOutput = (sign * SimdLanes (0.78f)).v;
    const SimdLanes saturation = SimdLanes::set (f[0]->combSaturation, f[1]->combSaturation, f[2]->combSaturation, f[3]->combSaturation);
    c.saturation = saturation.v;
    c.fedShape = (SimdLanes (3.2f) * saturation + SimdLanes (0.45f)).v;
    const SimdMask saturates = greaterEqual (saturation, SimdLanes (0.001f));
    c.saturates = saturates.m;
    switch (laneBits (saturates))
    {
        case 0: return plannedComb<0>;
        case 0xf: return plannedComb<1>;
        default: return plannedComb<2>;
    }
}

// Four comb filters with delay lines (a filter not prepared has none).
bool combLanesAccepted (MultimodeFilter* const filters[4]) noexcept
{
    for (int i = 0; i < 4; ++i)
        if (filters[i]->combLine.empty())
            return false;
    return true;
}

// The SVF stages' state rows (low, high, band, notch) of stage 0 or 1.
KEST_ALWAYS_INLINE void svfStateRowsOf (const FilterLanesPlan& plan, int stage, float* rows[4]) noexcept
{
    for (int i = 0; i < 4; ++i)
        rows[i] = &plan.stages[stage][i]->low;
}

// The first sample after planning or a release: the state goes into the plan, then the held kernel runs.
simde__m128 takeStateFirst (FilterLanesPlan& plan, simde__m128 in) noexcept
{
    // The diode ladder and the SVF, the usual kinds, take theirs straight (what the general path below does for them).
    if (plan.kind == 1)
    {
        float* const rows[4] { &plan.ladders[0]->s0, &plan.ladders[1]->s0, &plan.ladders[2]->s0, &plan.ladders[3]->s0 };
        takeRows (rows, plan.state[0]);
        plan.stateHeld = true;
        plan.kernel = plan.heldKernel;
        return plan.heldKernel (plan, in);
    }
    if (plan.kind == 2)
    {
        float* rows[4];
        svfStateRowsOf (plan, 0, rows);
        takeRows (rows, plan.state[0]);
        if (plan.cascade)
        {
            svfStateRowsOf (plan, 1, rows);
            takeRows (rows, plan.state[1]);
        }
        MultimodeFilter* const* f = plan.filters;
        plan.memory = SimdLanes::set (f[0]->saturatorMemory, f[1]->saturatorMemory, f[2]->saturatorMemory, f[3]->saturatorMemory);
        plan.stateHeld = true;
        plan.kernel = plan.heldKernel;
        return plan.heldKernel (plan, in);
    }
    float* rows[3][4];
    const int count = stateRowsOf (plan, rows);
    for (int r = 0; r < count; ++r)
        takeRows (rows[r], plan.state[r]);
    if (plan.kind == 5)
    {
        LadderFilter* const* l = plan.ladders;
        refreshHuovilainenTanh (plan, SimdLanes::set (l[0]->huovScaledTanhCoefficient, l[1]->huovScaledTanhCoefficient,
                                                   l[2]->huovScaledTanhCoefficient, l[3]->huovScaledTanhCoefficient));
    }
    if (plan.kind == 9)
    {
        MultimodeFilter* const* f = plan.filters;
        plan.comb.position = SimdInts::set (f[0]->combWritePosition, f[1]->combWritePosition, f[2]->combWritePosition,
                                             f[3]->combWritePosition);
    }
    if (heldMemoryOf (plan, 0))
        plan.memory = SimdLanes::set (*heldMemoryOf (plan, 0), *heldMemoryOf (plan, 1), *heldMemoryOf (plan, 2), *heldMemoryOf (plan, 3));
    plan.stateHeld = true;
    plan.kernel = plan.heldKernel;
    return plan.heldKernel (plan, in);
}
} // namespace

simde__m128 declineUnplannedFilterLanes (FilterLanesPlan& plan, simde__m128 in) noexcept
{
    plan.accepted = false;
    return in;
}

void releaseFilterLanes (FilterLanesPlan& plan) noexcept
{
    if (! plan.stateHeld)
        return;
    // The diode ladder and the SVF, the usual kinds, give theirs straight (what the general path below does for them).
    if (plan.kind == 1)
    {
        float* const rows[4] { &plan.ladders[0]->s0, &plan.ladders[1]->s0, &plan.ladders[2]->s0, &plan.ladders[3]->s0 };
        giveRows (rows, plan.state[0]);
        plan.stateHeld = false;
        plan.kernel = takeStateFirst;
        return;
    }
    if (plan.kind == 2)
    {
        sanitizeHeldSvfRows (plan);
        float* rows[4];
        svfStateRowsOf (plan, 0, rows);
        giveRows (rows, plan.state[0]);
        if (plan.cascade)
        {
            svfStateRowsOf (plan, 1, rows);
            giveRows (rows, plan.state[1]);
        }
        alignas (16) float memory[4];
        SimdLanes (plan.memory).storeAligned (memory);
        for (int i = 0; i < 4; ++i)
            plan.filters[i]->saturatorMemory = memory[i];
        plan.stateHeld = false;
        plan.kernel = takeStateFirst;
        return;
    }
    float* rows[3][4];
    const int count = stateRowsOf (plan, rows);
    if (plan.kind == 2 || plan.kind == 8)
        sanitizeHeldSvfRows (plan);
    if (plan.kind == 7)
        sanitizeHeldFormantRows (plan);
    if (plan.kind == 3)
    {
        // s1 and s2 alone: the coefficient and damping the records hold may be newer than the plan's.
        alignas (16) float s1[4], s2[4];
        SimdLanes (plan.state[0][0]).storeAligned (s1);
        SimdLanes (plan.state[0][1]).storeAligned (s2);
        for (int i = 0; i < 4; ++i)
        {
            plan.ladders[i]->waspS1 = s1[i];
            plan.ladders[i]->waspS2 = s2[i];
        }
    }
    else
        for (int r = 0; r < count; ++r)
            giveRows (rows[r], plan.state[r]);
    if (plan.kind == 5)
    {
        // The rows given back hold the coefficient x tanh for the plan's coefficient (the records' may be newer).
        alignas (16) float formedFor[4];
        SimdLanes (plan.huovilainen[0]).storeAligned (formedFor);
        for (int i = 0; i < 4; ++i)
            plan.ladders[i]->huovScaledTanhCoefficient = formedFor[i];
    }
    if (plan.kind == 9)
    {
        alignas (16) int position[4];
        SimdInts (plan.comb.position).storeAligned (position);
        for (int i = 0; i < 4; ++i)
            plan.filters[i]->combWritePosition = position[i];
    }
    if (heldMemoryOf (plan, 0))
    {
        alignas (16) float memory[4];
        SimdLanes (plan.memory).storeAligned (memory);
        for (int i = 0; i < 4; ++i)
            *heldMemoryOf (plan, i) = memory[i];
    }
    plan.stateHeld = false;
    plan.kernel = takeStateFirst;
}

namespace
{
// The rows of a plan whose kind, cascade, filters and mode are settled: what planning again gathers when only the
// filters' coefficients moved.
KEST_ALWAYS_INLINE void gatherPlannedRows (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept
{
    const int m = plan.mode;
    const int kind = plan.kind;
    const bool cascade = plan.cascade;
    ChamberlinSvf* const* a = plan.stages[0];
    ChamberlinSvf* const* b = plan.stages[1];
    LadderFilter* const* l = plan.ladders;
    // Every ladder kernel takes its input times the drive gain.
    if (isLadderCode (m))
        plan.driveGains = SimdLanes::set (filters[0]->driveGain, filters[1]->driveGain, filters[2]->driveGain, filters[3]->driveGain);
    if (kind == 2)
    {
        gatherSaturation (plan, filters);
        gatherHeldSvfStages (plan, a, b);
        plan.heldKernel = svfKernel (plan);
    }
    else if (kind == 1)
    {
        gatherDiodeLadderLanes (l, plan.diode);
        plan.heldKernel = plannedDiode;
    }
    else if (kind == 3)
    {
        plan.waspSaturation = SimdLanes::set (l[0]->waspInputSaturation, l[1]->waspInputSaturation, l[2]->waspInputSaturation,
                                           l[3]->waspInputSaturation);
        plan.waspGains = SimdLanes::set (l[0]->outputGain, l[1]->outputGain, l[2]->outputGain, l[3]->outputGain);
        if (plan.stateHeld)
        {
            // The held coefficient and damping rows take the records' new ones.
            plan.state[0][2] = SimdLanes::set (l[0]->waspCoefficient, l[1]->waspCoefficient, l[2]->waspCoefficient, l[3]->waspCoefficient);
            plan.state[0][3] = SimdLanes::set (l[0]->waspDamping, l[1]->waspDamping, l[2]->waspDamping, l[3]->waspDamping);
        }
        plan.heldKernel = waspKernelFor (l[0]->mode);
    }
    else if (kind == 4)
    {
        plan.tptG = SimdLanes::set (filters[0]->tpt.g, filters[1]->tpt.g, filters[2]->tpt.g, filters[3]->tpt.g);
        plan.tptK = SimdLanes::set (filters[0]->tpt.k, filters[1]->tpt.k, filters[2]->tpt.k, filters[3]->tpt.k);
        gatherSaturation (plan, filters);
        plan.heldKernel = tptKernelFor (m, plan.saturationBypassed);
    }
    else if (kind == 5)
    {
        // (the rows held were formed for the coefficient of the last plan)
        const simde__m128 formedFor = plan.stateHeld ? SimdLanes (plan.huovilainen[0]) : SimdLanes (0.0f);
        float* const coefficientRows[4] { &l[0]->huovCoefficient, &l[1]->huovCoefficient, &l[2]->huovCoefficient,
                                          &l[3]->huovCoefficient };
        takeLaneRows (coefficientRows, plan.huovilainen);
        if (plan.stateHeld)
            refreshHuovilainenTanh (plan, formedFor);
        plan.heldKernel = plannedHuovilainen;
    }
    else if (kind == 6)
    {
        ZdfSvf* stages[2][4];
        for (int i = 0; i < 4; ++i)
        {
            stages[0][i] = &filters[i]->lush;
            stages[1][i] = &filters[i]->lushSecond;
        }
        gatherZdfSvfLanes (stages[0], plan.lush[0]);
        if (cascade)
            gatherZdfSvfLanes (stages[1], plan.lush[1]);
        gatherSaturation (plan, filters);
        const bool shaped = plan.lush[0].shaped && (! cascade || plan.lush[1].shaped);
        plan.heldKernel = lushKernelFor (filters[0]->lush.mode, cascade, shaped, plan.saturationBypassed);
    }
    else if (kind == 7)
    {
        plan.heldKernel = planFormant (plan, filters);
    }
    else if (kind == 8)
    {
        plan.diodeHighPass[0] = SimdLanes::set (1.0f + 0.38f * l[0]->drive, 1.0f + 0.38f * l[1]->drive, 1.0f + 0.38f * l[2]->drive,
                                             1.0f + 0.38f * l[3]->drive);
        plan.diodeHighPass[1] = SimdLanes::set (l[0]->asymmetry, l[1]->asymmetry, l[2]->asymmetry, l[3]->asymmetry);
        plan.diodeHighPass[2] = SimdLanes::set (l[0]->outputGain, l[1]->outputGain, l[2]->outputGain, l[3]->outputGain);
        ChamberlinSvf* const hp1[4] { &l[0]->highPass1, &l[1]->highPass1, &l[2]->highPass1, &l[3]->highPass1 };
        ChamberlinSvf* const hp2[4] { &l[0]->highPass2, &l[1]->highPass2, &l[2]->highPass2, &l[3]->highPass2 };
        gatherHeldSvfStages (plan, hp1, hp2);
        bool usual = true;
        for (const SvfLanesCoefficients& c : { plan.svf[0], plan.svf[1] })
            usual = usual && ! c.saturate && c.sanitize && ! c.cubic && c.selector == svfHighPass;
        plan.heldKernel = usual ? plannedDiodeHighPass<true> : plannedDiodeHighPass<false>;
    }
    else if (kind == 9)
    {
        plan.heldKernel = planComb (plan, filters);
    }
    else
    {
        plan.heldKernel = plannedDistinct;
    }
    plan.kernel = kind == 0 || plan.stateHeld ? plan.heldKernel : takeStateFirst;
    plan.accepted = true;
}

// The kinds planned less often, out of the way of the usual refresh.
KEST_NEVER_INLINE void gatherPlannedRowsApart (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept
{
    gatherPlannedRows (plan, filters);
}

// gatherDiodeLadderLanes for the filters' ladders.
KEST_NEVER_INLINE void gatherDiodeLaddersOf (MultimodeFilter* const filters[4], DiodeLanesCoefficients& c) noexcept
{
    LadderFilter* const l[4] { &filters[0]->ladder, &filters[1]->ladder, &filters[2]->ladder, &filters[3]->ladder };
    gatherDiodeLadderLanes (l, c);
}

// The diode ladder's rows of the filters' ladders gathered again: those that follow the cutoff, and the others only
// where the drive or the asymmetry moved (gatherDiodeLadderLanes, the usual case in line).
KEST_ALWAYS_INLINE void regatherDiodeLadderLanes (MultimodeFilter* const filters[4], DiodeLanesCoefficients& c) noexcept
{
    const LadderFilter* const l[4] { &filters[0]->ladder, &filters[1]->ladder, &filters[2]->ladder, &filters[3]->ladder };
    const float* const coefficientRows[4] = { &l[0]->g, &l[1]->g, &l[2]->g, &l[3]->g };
    SimdLanes rows[4]; // g, k, drive, asymmetry
    loadFields (coefficientRows, rows);
    const SimdMask same = equalTo (lanesAsBits (rows[2]), lanesAsBits (SimdLanes (c.drive)))
                          & equalTo (lanesAsBits (rows[3]), lanesAsBits (SimdLanes (c.asymmetry)));
    if (! c.shapeValid || laneBits (same) != 0xf)
    {
        gatherDiodeLaddersOf (filters, c);
        return;
    }
    filterkernel::DiodeLadderRows<SimdLanes> r;
    filterkernel::diodeLadderCutoffRows (r, rows[0], rows[1]);
    c.rows[0] = r.g.v;
    c.rows[1] = r.g1.v;
    c.rows[2] = r.gk.v;
    c.outputGain = SimdLanes::set (l[0]->outputGain, l[1]->outputGain, l[2]->outputGain, l[3]->outputGain);
}

// Two filters' modes and parameter serials (each pair side by side, one word) in a row.
KEST_ALWAYS_INLINE SimdInts modeSerialsOf (const MultimodeFilter& a, const MultimodeFilter& b) noexcept
{
    static_assert (offsetof (MultimodeFilter, parameterSerial) == offsetof (MultimodeFilter, mode) + sizeof (int), "side by side");
    return loadWordPair (&a.mode, &b.mode);
}

// Planning again for the plan's own filters in the mode planned (gatherPlannedRows for the same kind): only their
// coefficients can have moved (setParameters keeps every setting the kind rests on while the mode stays), so the
// plan keeps its kind and held state. The diode ladder's and the SVF's rows gathered in line; the plan's stages and
// ladders are the filters' own (&filters[i]->stageA and so on).
KEST_NEVER_INLINE void refreshDiodePlan (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept
{
    plan.driveGains = SimdLanes::set (filters[0]->driveGain, filters[1]->driveGain, filters[2]->driveGain, filters[3]->driveGain);
    regatherDiodeLadderLanes (filters, plan.diode);
    plan.kernel = plan.stateHeld ? plan.heldKernel : takeStateFirst;
    plan.accepted = true;
}

// The SVF's kernel picked again (moved: the stages' flags that pick it, not only the saturator's bypass), out of line
// so that the usual refresh keeps no registers across a call; sanitized: the stages' flags before.
KEST_NEVER_INLINE void repickSvfKernel (FilterLanesPlan& plan, bool moved, bool cascade, bool sanitized0, bool sanitized1) noexcept
{
    // (as gatherHeldSvfStages: held rows left unsanitized settled where their stage no longer sanitizes)
    if (moved && plan.stateHeld && ((sanitized0 && ! plan.svf[0].sanitize) || (cascade && sanitized1 && ! plan.svf[1].sanitize)))
        settleHeldSvfRows (plan, sanitized0, sanitized1);
    plan.heldKernel = svfKernel (plan);
    plan.kernel = plan.stateHeld ? plan.heldKernel : takeStateFirst;
    plan.accepted = true;
}

// ... and the SVF's kernel picked again only where what picks it moved.
template <bool cascade>
KEST_NEVER_INLINE void refreshSvfPlan (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept
{
    const bool bypassed = plan.saturationBypassed;
    gatherSaturation (plan, filters);
    const bool sanitized[2] = { plan.svf[0].sanitize, plan.svf[1].sanitize };
    ChamberlinSvf* const a[4] { &filters[0]->stageA, &filters[1]->stageA, &filters[2]->stageA, &filters[3]->stageA };
    bool moved = gatherSvfStage (a, plan.svf[0]);
    if (cascade)
    {
        ChamberlinSvf* const b[4] { &filters[0]->stageB, &filters[1]->stageB, &filters[2]->stageB, &filters[3]->stageB };
        moved = gatherSvfStage (b, plan.svf[1]) || moved;
    }
    if (moved || plan.saturationBypassed != bypassed)
    {
        repickSvfKernel (plan, moved, cascade, sanitized[0], sanitized[1]);
        return;
    }
    plan.kernel = plan.stateHeld ? plan.heldKernel : takeStateFirst;
    plan.accepted = true;
}

// The filters a plan of a kind other than 0 was made for (their modes aside).
KEST_ALWAYS_INLINE bool samePlannedFilters (const FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept
{
    if constexpr (sizeof (MultimodeFilter*) == 8 && offsetof (FilterLanesPlan, filters) % 16 == 0)
    {
        // (two pointers a row)
        const SimdMask same = equalTo (loadInts (filters), loadIntsAligned (plan.filters))
                              & equalTo (loadInts (filters + 2), loadIntsAligned (plan.filters + 2));
        return plan.kind != 0 && laneBits (same) == 0xf;
    }
    else
    {
        return plan.kind != 0 && plan.filters[0] == filters[0] && plan.filters[1] == filters[1] && plan.filters[2] == filters[2]
            && plan.filters[3] == filters[3];
    }
}

// The kind found, the held state given back where it changed, and the rows gathered.
KEST_NEVER_INLINE void planFilterLanesAnew (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept
{
    int kind = 0;
    bool cascade = false;
    const int m = filters[0]->mode;
    bool oneMode = true;
    for (int i = 1; i < 4; ++i)
        oneMode = oneMode && filters[i]->mode == m;
    // Planning again for the same filters (after their coefficients moved) finds their stages in the plan.
    bool sameFilters = true;
    for (int i = 0; i < 4; ++i)
        sameFilters = sameFilters && plan.filters[i] == filters[i];
    ChamberlinSvf* ownA[4];
    ChamberlinSvf* ownB[4];
    LadderFilter* ownL[4];
    ChamberlinSvf* const* a = plan.stages[0];
    ChamberlinSvf* const* b = plan.stages[1];
    LadderFilter* const* l = plan.ladders;
    if (! sameFilters)
    {
        for (int i = 0; i < 4; ++i)
        {
            ownA[i] = &filters[i]->stageA;
            ownB[i] = &filters[i]->stageB;
            ownL[i] = &filters[i]->ladder;
        }
        a = ownA;
        b = ownB;
        l = ownL;
    }
    if (oneMode && isSvfCode (m))
    {
        cascade = m % 2 == 1;
        if (svfLanesAccepted (a) && (! cascade || svfLanesAccepted (b)))
            kind = 2;
    }
    else if (oneMode && isLadderCode (m) && ladderLanesAreDiode (l))
    {
        kind = 1;
    }
    else if (oneMode && isLadderCode (m) && ladderLanesWaspMode (l) >= 0)
    {
        kind = 3;
    }
    else if (oneMode && isTptCode (m) && tptLanesMode (filters) == m)
    {
        kind = 4;
    }
    else if (oneMode && isLadderCode (m) && ladderLanesAreHuovilainen (l))
    {
        kind = 5;
    }
    else if (oneMode && isLushCode (m) && lushLanesAccepted (filters, m == 36))
    {
        kind = 6;
        cascade = m == 36;
    }
    else if (oneMode && isFormantCode (m) && formantLanesAccepted (filters))
    {
        kind = 7;
    }
    else if (oneMode && isLadderCode (m) && diodeHighPassLanesAccepted (l))
    {
        kind = 8;
        cascade = true; // its two high-pass stages
    }
    else if (oneMode && isCombCode (m) && combLanesAccepted (filters))
    {
        kind = 9;
    }

    // A held state stays held when the same filters keep the same kind: only the coefficients moved.
    if (! sameFilters || plan.kind != kind || plan.cascade != cascade)
        releaseFilterLanes (plan);

    plan.kind = kind;
    plan.cascade = cascade;
    plan.mode = m;
    if (! sameFilters)
    {
        for (int i = 0; i < 4; ++i)
        {
            plan.filters[i] = filters[i];
            plan.ladders[i] = ownL[i];
            plan.stages[0][i] = ownA[i];
            plan.stages[1][i] = ownB[i];
        }
    }
    storeIntsAligned (modeSerialsOf (*filters[0], *filters[1]), plan.modeSerials);
    storeIntsAligned (modeSerialsOf (*filters[2], *filters[3]), plan.modeSerials + 2);
    gatherPlannedRows (plan, filters);
}
} // namespace

void planFilterLanes (FilterLanesPlan& plan, MultimodeFilter* const filters[4]) noexcept
{
    if (! samePlannedFilters (plan, filters))
    {
        planFilterLanesAnew (plan, filters);
        return;
    }
    // The four words in two rows, against the plan's.
    const SimdInts words01 = modeSerialsOf (*filters[0], *filters[1]);
    const SimdInts words23 = modeSerialsOf (*filters[2], *filters[3]);
    const SimdMask same = equalTo (words01, loadIntsAligned (plan.modeSerials))
                          & equalTo (words23, loadIntsAligned (plan.modeSerials + 2));
    if (laneBits (same) == 0xf) // (no setParameters since the plan: every row and the kernel hold)
        return;
    if (laneBits (equalTo (everySecond (words01, words23), SimdInts (plan.mode))) != 0xf)
    {
        planFilterLanesAnew (plan, filters);
        return;
    }
    storeIntsAligned (words01, plan.modeSerials);
    storeIntsAligned (words23, plan.modeSerials + 2);
    if (plan.kind == 1)
        refreshDiodePlan (plan, filters);
    else if (plan.kind == 2)
        plan.cascade ? refreshSvfPlan<true> (plan, filters) : refreshSvfPlan<false> (plan, filters);
    else
        gatherPlannedRowsApart (plan, filters);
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
        const SimdLanes gains = SimdLanes::set (filters[0]->driveGain, filters[1]->driveGain,
                                                                          filters[2]->driveGain, filters[3]->driveGain);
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
        bool done = m != 36 || zdfLanesAccepted (b);
        done = done && processZdfSvfLanes (a, in, y);
        if (done && m == 36)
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
                if (m == 36)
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

bool beginDiodeLanes (DiodeLanesInFlight& flight, FilterLanesPlan& plan, simde__m128 in) noexcept
{
    if (plan.kernel != plannedDiode)
        return false;
    flight.plan = &plan;
    flight.input = in;
    flight.stagesDone = -1;
    return true;
}

namespace
{
// Stages first .. first + count - 1 of a diode-ladder sample in flight (the input clipped first where first is 0),
// each stage's index known here: the rows are read from the plan as the stages use them.
template <int first, int count>
void stepDiodeStages (DiodeLanesInFlight& flight) noexcept
{
    const FilterLanesPlan& plan = *flight.plan;
    const filterkernel::DiodeLadderRows<SimdLanes> r = diodeRowsOf (plan);
    filterkernel::LadderValues<SimdLanes> st;
    SimdLanes clipped;
    SimdLanes largest;
    if constexpr (first == 0)
    {
        // as plannedDiode begins (the plan keeps the state as it was until the sample ends)
        st = { plan.state[0][0], plan.state[0][1], plan.state[0][2], plan.state[0][3] };
        clipped = filterkernel::diodeLadderInput (SimdLanes (flight.input) * SimdLanes (plan.driveGains), r);
        flight.clipped = clipped.v;
        largest = SimdLanes (0.0f);
    }
    else
    {
        st = { flight.state[0], flight.state[1], flight.state[2], flight.state[3] };
        clipped = flight.clipped;
        largest = flight.largest;
    }
    const auto stage = [&] (auto j) noexcept {
        if constexpr (j.value >= first && j.value < first + count)
            filterkernel::diodeLadderStageUnclamped<j.value % 4> (st, clipped, r, largest);
    };
    stage (std::integral_constant<int, 0>());
    stage (std::integral_constant<int, 1>());
    stage (std::integral_constant<int, 2>());
    stage (std::integral_constant<int, 3>());
    stage (std::integral_constant<int, 4>());
    stage (std::integral_constant<int, 5>());
    stage (std::integral_constant<int, 6>());
    stage (std::integral_constant<int, 7>());
    flight.stagesDone = first + count;
    flight.largest = largest.v;
    flight.state[0] = st.s0.v;
    flight.state[1] = st.s1.v;
    flight.state[2] = st.s2.v;
    flight.state[3] = st.s3.v;
}

// The stages from where a sample stands, one at a time.
template <int first>
void stepDiodeStagesFrom (DiodeLanesInFlight& flight, int stages) noexcept
{
    if constexpr (first < 8)
        if (stages > 0)
        {
            stepDiodeStages<first, 1> (flight);
            stepDiodeStagesFrom<first + 1> (flight, stages - 1);
        }
}
} // namespace

void stepDiodeLanes (DiodeLanesInFlight& flight, int stages) noexcept
{
    if (flight.plan == nullptr || stages <= 0)
        return;
    // the usual cuts, taken whole
    if (flight.stagesDone < 0 && stages == 3)
        return stepDiodeStages<0, 3> (flight);
    if (flight.stagesDone == 3 && stages == 3)
        return stepDiodeStages<3, 3> (flight);
    if (flight.stagesDone == 6 && stages >= 2)
        return stepDiodeStages<6, 2> (flight);
    if (flight.stagesDone < 0)
    {
        stepDiodeStages<0, 1> (flight);
        --stages;
    }
    switch (flight.stagesDone)
    {
        case 1: stepDiodeStagesFrom<1> (flight, stages); break;
        case 2: stepDiodeStagesFrom<2> (flight, stages); break;
        case 3: stepDiodeStagesFrom<3> (flight, stages); break;
        case 4: stepDiodeStagesFrom<4> (flight, stages); break;
        case 5: stepDiodeStagesFrom<5> (flight, stages); break;
        case 6: stepDiodeStagesFrom<6> (flight, stages); break;
        case 7: stepDiodeStagesFrom<7> (flight, stages); break;
        default: break;
    }
}

simde__m128 finishDiodeLanes (DiodeLanesInFlight& flight) noexcept
{
    if (flight.stagesDone < 8)
        stepDiodeLanes (flight, 8);
    FilterLanesPlan& plan = *flight.plan;
    flight.plan = nullptr;
    const SimdLanes high (plan.diode.rows[14]);
    static_assert (offsetof (filterkernel::DiodeLadderRows<SimdLanes>, high) == 14 * sizeof (simde__m128), "the state limit's row");
    if (filterkernel::diodeLadderLeftLimits (SimdLanes (flight.largest), SimdLanes (flight.state[3]), high))
        return clampedDiodeSample (plan, flight.clipped);
    for (int i = 0; i < 4; ++i)
        plan.state[0][i] = flight.state[i];
    return (SimdLanes (flight.state[3]) * SimdLanes (plan.diode.outputGain)).v;
}
} // namespace kest
