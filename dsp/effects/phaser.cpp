// The phaser: four all-pass stages per channel with feedback, swept by a table of coefficients built from the sweep
// range and base frequency. It hands back each sample mixed with the swept copy.
#include "dsp/effect_unit.h"
#include "dsp/effects/effect_values.h"
#include "dsp/effects/rest.h"
#include "dsp/effects/value_texts.h"
#include "dsp/fast_math.h"

#include <algorithm>
#include <cmath>

namespace kest
{
using namespace effect_detail;

void Phaser::reset() noexcept
{
    for (auto& channel : states)
        std::fill (std::begin (channel), std::end (channel), 0.0f);
    feedbackStates[0] = feedbackStates[1] = 0.0f;
}

bool Phaser::rungOut() const noexcept
{
    return withinRestFloor (states[0], 4) && withinRestFloor (states[1], 4) && withinRestFloor (feedbackStates, 2);
}

float Phaser::coefficientAt (float phase) const noexcept
{
    if (phase >= 1.0f) phase -= 1.0f;
    const float x = phase * 256.0f;
    int i = (int) x;
    if (i > 255) i = 255;
    if (i < 0) i = 0;
    return table[i] + (x - (float) i) * (table[i + 1] - table[i]);
}

void EffectUnit::derivePhaser (const PhaserSettings& p) noexcept
{
    const float fs = sampleRate;
    phaser.feedback = safeClamp (p.feedback, 0.0f, 0.985f);
    const float range = safeClamp (p.sweepRange / 0.05f, 0.0f, 1.0f);
    const float base = safeClamp (p.baseFrequency, 50.0f, std::max (50.0f, 0.22f * fs));
    if (std::fabs (range - phaser.tableRange) > 1.0e-5f || std::fabs (base - phaser.tableBase) > 1.0e-4f)
    {
        for (int k = 0; k < Phaser::tableSize; ++k)
        {
            const float octaves = (1.0f - 4.0f * std::fabs ((float) k / 256.0f - 0.5f)) * (3.5f * range + 0.1f);
            const float f = std::max (50.0f, std::min (base * std::exp2 (octaves), 0.22f * fs));
            const float t = std::tan (pi * f / fs);
            phaser.table[k] = (1.0f - t) / (1.0f + t);
        }
        phaser.tableRange = range;
        phaser.tableBase = base;
        ++phaser.tableBuilds;
    }
}

void EffectUnit::processPhaser (float& left, float& right) noexcept
{
    const float L = left, R = right;
    modulationPhase = wrapPhase (modulationPhase + modulationIncrement);
    const float stereoOffset = 0.5f * safeClamp (std::fabs (phaserSettingsOf (settings).stereoPhase), 0.0f, 1.0f, 0.0f);
    const float phase = (float) modulationPhase;
    const float coefficient[2] = { phaser.coefficientAt (phase), phaser.coefficientAt (phase + stereoOffset) };
    const float input[2] = { L, R };
    float wet[2];

    for (int ch = 0; ch < 2; ++ch)
    {
        // Each stage is the first-order allpass (z^-1 - a) / (1 - a z^-1) in its normalised form: input and state
        // go through the rotation [[-a, c], [c, a]] with c = sqrt(1 - a^2), which keeps their energy whatever a is
        // from one sample to the next. The four stages with the feedback below 1 around them can then never gain
        // energy, however fast the sweep or a jump of the base frequency moves the coefficient. (The plain form,
        // y = s - a x, s = x + a y, has the same response for a held coefficient, but its state means something
        // else for each coefficient: a jump could leave a stage up to three times its input, and the loop grew
        // by itself.)
        const float a = coefficient[ch];
        const float c = std::sqrt (std::max (0.0f, 1.0f - a * a));
        float x = input[ch] + phaser.feedback * phaser.feedbackStates[ch];
        float* s = phaser.states[ch];
        for (int stage = 0; stage < 4; ++stage)
        {
            const float y = c * s[stage] - a * x;
            s[stage] = c * x + a * s[stage];
            x = y;
        }
        if (! std::isfinite (x))
        {
            // One bad input sample must not silence the phaser for good.
            std::fill (s, s + 4, 0.0f);
            x = 0.0f;
        }
        phaser.feedbackStates[ch] = x;
        wet[ch] = x;
    }

    const float wetL = applyBandEq (wet[0], bandStatesLeft);
    const float wetR = applyBandEq (wet[1], bandStatesRight);
    left = L + (wetL - L) * mix;
    right = R + (wetR - R) * mix;
}

//==============================================================================
std::string phaserRateText (double v) { return effect_texts::format (phaserRateSlider.at (v), 2) + " Hz"; }
std::string phaserFeedbackText (double v) { return effect_texts::format (v * 100.0, 0) + "%"; }
std::string phaserRangeText (double v) { return effect_texts::format (v / 0.05 * 100.0, 0) + "%"; }
std::string phaserBaseText (double v) { return effect_texts::format (v, 0) + " Hz"; }
std::string phaserStereoText (double v) { return effect_texts::format (std::abs (v) * 180.0, 0) + effect_texts::degreeSign; }

const EffectTypeSteps phaserSteps {
    [] (EffectUnit& unit, double, float) {
        unit.phaser.tableRange = -1.0f; // built for the old rate
        unit.phaser.tableBase = -1.0f;
    },
    [] (EffectUnit& unit) noexcept { unit.phaser.reset(); },
    [] (EffectUnit& unit) noexcept { unit.derivePhaser (phaserSettingsOf (unit.settings)); },
    [] (EffectUnit& unit, float& left, float& right) noexcept { unit.processPhaser (left, right); },
    processSampleBySample<&EffectUnit::processPhaser>,
    [] (const EffectUnit& unit) noexcept { return unit.phaser.rungOut(); },
    [] (EffectUnit& unit) noexcept { unit.phaser.reset(); },
    [] (const EffectUnit&, int limit) noexcept { return limit; }, // no lines
    [] (EffectUnit& unit, int count) noexcept {
        unit.modulationPhase = stepPhase (unit.modulationPhase, unit.modulationIncrement, count);
    },
};
} // namespace kest
