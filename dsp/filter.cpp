// The multimode filter: the mode mapping, what every model's settings share, and the one dispatch of the settings,
// the scalar step and the general four-lane path (whichever model the four share, sample by sample) to the model's
// row (dsp/filters/filter_model.h; each model's steps in its own file, the planned path in lane_plan.cpp).

#include "dsp/filter.h"

#include "dsp/filters/filter_model.h"
#include "dsp/inlining.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace kest
{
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
    for (const FilterModelRow* model : filterModelRows)
        model->prepare (*this, newSampleRate);
    reset();
}

void MultimodeFilter::reset() noexcept
{
    for (const FilterModelRow* model : filterModelRows)
        model->reset (*this);
    saturatorMemory = 0.0f;
}

namespace
{
KEST_NEVER_INLINE void updateDriveGain (MultimodeFilter& f, float driveDb) noexcept
{
    f.driveGain = std::pow (10.0f, driveDb / 20.0f);
    f.lastDriveDb = driveDb;
}

} // namespace

namespace
{
// What follows the mode (m, as the filter runs it) and the drive once the drive gain is up to date: the output gain
// and saturation the drive gives (which a model may set its own way), then the model's own settings.
KEST_ALWAYS_INLINE void applyParameters (MultimodeFilter& f, int m, bool modeChanged, float cutoff, float resonance, float driveDb) noexcept
{
    f.outputGain = f.driveGain;
    f.saturationAmount = f.driveGain - 1.0f;
    f.stageA.saturate = false;
    f.stageB.saturate = false;
    filterModelRowOf (m).update (f, m, modeChanged, cutoff, resonance, driveDb);
}

KEST_NEVER_INLINE void setParametersGeneral (MultimodeFilter& f, int code, float cutoff, float resonance, float driveDb) noexcept
{
    // Automation can deliver NaN or infinities; keep them out of every coefficient, delay and table index.
    if (std::isnan (cutoff)) cutoff = 20.0f;
    cutoff = clampFinite (cutoff, -1.0e6f, 1.0e6f);
    if (std::isnan (resonance)) resonance = 0.1f;
    resonance = clampFinite (resonance, -1.0e6f, 1.0e6f);
    if (! std::isfinite (driveDb)) driveDb = 0.0f;

    const int m = filterRunMode (code);
    const bool modeChanged = m != f.mode;
    f.mode = m;
    ++f.parameterSerial;

    if (driveDb != f.lastDriveDb)
        updateDriveGain (f, driveDb);

    applyParameters (f, m, modeChanged, cutoff, resonance, driveDb);
}

// The codes the filter runs as themselves (all that filterRunMode leaves as they are).
constexpr std::uint64_t selfRunModes = []
{
    std::uint64_t codes = 0;
    for (int code = 0; code < filterModeCount; ++code)
        if (filterRunMode (code) == code)
            codes |= 1ull << code;
    return codes;
}();
} // namespace

void MultimodeFilter::setParameters (int code, float cutoff, float resonance, float driveDb) noexcept
{
    // A moving cutoff calls again and again in the same mode at the same drive: then the mode needs no mapping and
    // the drive gain holds, and only the model's own update is left to run (what setParametersGeneral does for such
    // a call, step for step).
    if (code == mode && driveDb == lastDriveDb && (unsigned) code < 64u && ((selfRunModes >> code) & 1u) != 0)
    {
        if (std::isnan (cutoff)) cutoff = 20.0f;
        cutoff = clampFinite (cutoff, -1.0e6f, 1.0e6f);
        if (std::isnan (resonance)) resonance = 0.1f;
        resonance = clampFinite (resonance, -1.0e6f, 1.0e6f);
        ++parameterSerial;
        applyParameters (*this, code, false, cutoff, resonance, driveDb);
        return;
    }

    setParametersGeneral (*this, code, cutoff, resonance, driveDb);
}

float MultimodeFilter::processSample (float x) noexcept
{
    return filterModelRowOf (mode).step (*this, mode, x);
}

// ---- Four lanes --------------------------------------------------------------------------------------------------

namespace
{
template <bool distinct>
KEST_ALWAYS_INLINE bool filterLanes (MultimodeFilter* const filters[4], const float in[4], float out[4]) noexcept
{
    const int m = filters[0]->mode;
    for (int i = 1; i < 4; ++i)
        if (filters[i]->mode != m)
            return false;
    const FilterModelRow& model = filterModelRowOf (m);
    return (distinct ? model.stepDistinctLanes : model.stepLanes) (filters, m, in, out);
}
} // namespace

bool processFilterLanes (MultimodeFilter* const filters[4], const float in[4], float out[4]) noexcept
{
    return filterLanes<false> (filters, in, out);
}

bool processDistinctFilterLanes (MultimodeFilter* const filters[4], const float in[4], float out[4]) noexcept
{
    return filterLanes<true> (filters, in, out);
}
} // namespace kest
