#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kest
{
class KestV2AudioProcessor;

// Until the designed editor lands: the framework's generic parameter editor, which marks itself attached so
// the audio thread knows someone is watching the display data.
class KestV2AudioProcessorEditor : public juce::GenericAudioProcessorEditor
{
public:
    explicit KestV2AudioProcessorEditor (KestV2AudioProcessor& processor);
    ~KestV2AudioProcessorEditor() override;

private:
    KestV2AudioProcessor& owner;
};
} // namespace kest
