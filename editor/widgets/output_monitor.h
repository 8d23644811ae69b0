#pragma once

#include "editor/cached_picture.h"
#include "editor/display_signature.h"
#include "editor/editor_tick.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace kest
{
struct OutputMonitorData;

// The small scope of the "scope" section: the last 512 samples of the mono output as a glowing trace over a faint
// grid, with the CPU readouts along its top edge. It reads the processor's published monitor data; an editor
// tick repaints it only when the trace it would draw differs from the one shown (a silent scope is drawn once),
// and only the readouts' strip when just their text changed. It takes no mouse input.
class KestOutputMonitor : public juce::Component
{
public:
    explicit KestOutputMonitor (const OutputMonitorData& monitor);
    ~KestOutputMonitor() override;

    void paint (juce::Graphics&) override;

    static constexpr int tickDivider = EditorTick::movingDivider;
    void tick();
    // The loads change every block, far faster than anyone reads a number: the readouts take them every so many
    // ticks (about four times a second).
    static constexpr int ticksPerLoadReading = 8;

    // The two readouts for these loads in percent: left "MASTER  V <voices>  FX <effects>", right "CPU <total>%".
    struct Readouts
    {
        juce::String left, right;
    };
    static Readouts readouts (float voicePercent, float effectsPercent, float totalPercent);
    // The strip the readouts are drawn in, along the screen's top.
    juce::Rectangle<float> readoutArea() const;
    // The still part of its picture, which the editor has begin with what lies beneath the panel.
    CachedPicture& getStillPicture() noexcept { return screen; }

private:
    // The ring's samples, oldest first, as the trace draws them (limited to -1 ... 1, not-a-number as 0).
    std::vector<float> traceSamples() const;
    // The same into `samples`, sized to the ring.
    void readTrace (std::vector<float>& samples) const;
    Readouts currentReadouts() const;
    // Where the trace and the readouts are drawn, inside the screen's rim.
    juce::Rectangle<int> movingArea() const;
    void paintTrace (juce::Graphics&, const std::vector<float>& samples) const;
    void paintReadouts (juce::Graphics&) const;

    const OutputMonitorData& monitor;
    DisplaySignature loadsShown;
    // The ring as the trace last showed it, and the ring read now: whether anything moved, without building a
    // copy 30 times a second.
    std::vector<float> traceShown, traceNow;
    bool traceMoved();
    CachedPicture screen; // the screen and its grid, which the trace is drawn over 30 times a second
    Readouts readoutsShown, readoutsDue;
    int loadsCountdown = 0;
};
} // namespace kest
