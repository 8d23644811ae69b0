#pragma once

#include "processor/display_feed.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace kest
{
// Until the designed editor lands: the framework's generic parameter editor, which marks itself attached so
// the audio thread knows someone is watching the display data.
class KestV2AudioProcessorEditor : public juce::GenericAudioProcessorEditor
{
public:
    // The editor reads the processor through its display feed and parameters, nothing else.
    KestV2AudioProcessorEditor (juce::AudioProcessor& audioProcessor, DisplayFeed& displayFeed);
    ~KestV2AudioProcessorEditor() override;

private:
    DisplayFeed& feed;
};
} // namespace kest
