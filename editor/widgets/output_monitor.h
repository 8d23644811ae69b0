#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kest
{
struct OutputMonitorData;

// The small scope of the "scope" section: the last 512 samples of the mono output as a glowing trace over a faint
// grid, with the CPU readouts along its top edge. It reads the processor's published monitor data and repaints
// at every editor tick; it takes no mouse input.
class KestOutputMonitor : public juce::Component
{
public:
    explicit KestOutputMonitor (const OutputMonitorData& monitor);
    ~KestOutputMonitor() override;

    void paint (juce::Graphics&) override;

    static constexpr int tickDivider = 1;
    void tick() { repaint(); }

    // The two readouts for these loads in percent: left "MASTER  V <voices>  FX <effects>", right "CPU <total>%".
    struct Readouts
    {
        juce::String left, right;
    };
    static Readouts readouts (float voicePercent, float effectsPercent, float totalPercent);

private:
    const OutputMonitorData& monitor;
};
} // namespace kest
