#pragma once

#include "processor/output_stage.h"

#include <atomic>
#include <cstdint>

namespace juce { class String; }

namespace kest
{
struct EngineState;
class KestPresetManager;
class KestV2AudioProcessor;

// Everything the editor may read of a running processor, and nothing else: the values the audio thread
// publishes as relaxed atomics (values of this or the previous block), the output monitor, and the preset
// manager's name and revision. Every query is lock-free except presetName, which takes the manager's small lock
// (never taken by the audio thread). The editor, the panels and their tests take a DisplayFeed and the parameter
// tree, never the processor's internals.
class DisplayFeed
{
public:
    DisplayFeed (const KestV2AudioProcessor& owner, const EngineState& engine, const OutputMonitorData& monitor,
                 const KestPresetManager& presets, std::atomic<bool>& editorAttached) noexcept;

    // The newest sounding voice: its amp envelope stage (-1 when no voice sounds), and per envelope its output and
    // its time along the stage timeline (-1 when no voice sounds; 0 for an envelope index out of range).
    int newestVoiceAmpState() const noexcept;
    float newestVoiceEnvelopeOutput (int envelope) const noexcept;
    float newestVoiceEnvelopeTime (int envelope) const noexcept;

    // LFO n (0 ... 3, clamped): the phase shown, the global rate in Hz, the sixteen random steps shown.
    float lfoDisplayValue (int index) const noexcept;
    float globalLfoRate (int index) const noexcept;
    void globalLfoRandomSteps (int index, float out[16]) const noexcept;

    // How far modulation moves the four cross-FM routes of the first sounding voice (0 without one; written only
    // while an editor is attached).
    void crossFmModulationOffsets (float out[4]) const noexcept;

    // The tracker step being played, or -1.
    int trackerDisplayStep() const noexcept;

    // Whether the cell (step 0 ... 15, lane 0 ... 3) would sound with the keys held now; false out of range.
    bool trackerCellCanPlay (int step, int lane) const noexcept;

    // Peak meters, scope ring and CPU readouts.
    const OutputMonitorData& outputMonitor() const noexcept { return monitor; }

    // The current preset's name, and a count that grows on every parameter change and every new reference.
    juce::String presetName() const;
    std::int64_t presetRevision() const noexcept;

    // An editor marks itself attached while it exists, so the audio thread knows someone watches.
    void setEditorAttached (bool attached) noexcept { editorAttached.store (attached, std::memory_order_relaxed); }
    bool isEditorAttached() const noexcept { return editorAttached.load (std::memory_order_relaxed); }

    DisplayFeed (const DisplayFeed&) = delete;
    DisplayFeed& operator= (const DisplayFeed&) = delete;

private:
    const KestV2AudioProcessor& owner;
    const EngineState& engine;
    const OutputMonitorData& monitor;
    const KestPresetManager& presets;
    std::atomic<bool>& editorAttached;
};
} // namespace kest
