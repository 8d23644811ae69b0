#pragma once

// The two-band equaliser: its settings, the bell sections' coefficients and integrator states, and the stereo run
// the chain calls. It takes a run of stereo samples in place and hands back the same run, equalised.
namespace kest
{
struct EqBandSettings
{
    float frequency = 800.0f; // Hz
    float gain = 0.0f;        // dB
    float q = 0.7f;
};

// One peaking band: a trapezoidal state-variable filter with a bell output (v0 + k (A^2 - 1) v1). Its response is
// the cookbook peaking biquad's (both are the bilinear transform of one analogue prototype, prewarped at the
// centre frequency), but its two states are the integrators' own, so a band moved by automation carries its sound
// over (a band moving down scales them to its new frequency first, see configure). (A direct-form biquad's history
// of past inputs and outputs means something only for the coefficients that made it: a band jumping from kilohertz
// down to 30 Hz read the difference of two successive outputs of a fast oscillation as the start of a slow one some
// hundred times larger.) With zero input the states never grow, whatever the coefficients do from sample to
// sample. In double: a low band at a high sample rate needs the precision (30 Hz at 384 kHz).
struct BellSection
{
    double a1 = 1.0, a2 = 0.0, a3 = 0.0; // 1 / (1 + g (g + k)), g a1, g a2
    double m1 = 0.0;                     // k (A^2 - 1); exactly 0 for a band at 0 dB
    double ic1 = 0.0, ic2 = 0.0;         // the integrators' states
    double v1 = 0.0, v2 = 0.0;           // the integrators' last outputs (band-pass, low-pass)
};

// Two peaking bands per channel; the first band's output goes to the second unrounded.
struct StereoEq
{
    float sampleRate = 44100.0f;
    bool enabled = false;
    EqBandSettings bands[2];
    BellSection sections[2][2]; // [channel][band]

    // Stores the rate and clears the states; the coefficients follow at the next configure().
    void prepare (double newSampleRate) noexcept;
    // Copies the bands and recomputes both channels' coefficients; the states are kept while the equaliser stays
    // on (a band moving down scales its integrators' share of them to its new frequency), and cleared when it is
    // switched on (what they held was heard long ago). A band at exactly 0 dB passes its input through exactly.
    void configure (bool isEnabled, const EqBandSettings (&newBands)[2]) noexcept;
    void clearStates() noexcept;
    // One stereo sample in place; nothing while disabled.
    void process (float& left, float& right) noexcept;
};

// StereoEq::process over a run, both channels at once with the same bits; nothing while disabled.
void processEqRun (StereoEq& eq, float* left, float* right, int n) noexcept;

// Rest (dsp/effects/rest.h). settle: states that have rung out (no band can bring anything beyond the floor out of
// them) after an input within the floor (inputQuiet) become zeros; returns whether the states are at zeros.
// restOnSilentRun: with the states at zeros, a run of silent input is taken without any work (it comes back as it
// went in, which is what running it would give) and true; false when the equaliser must run.
bool settle (StereoEq& eq, bool inputQuiet) noexcept;
bool restOnSilentRun (const StereoEq& eq, int n) noexcept;
} // namespace kest
