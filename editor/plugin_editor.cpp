#include "plugin_editor.h"

#include "processor/plugin_processor.h"

namespace kest
{
KestV2AudioProcessorEditor::KestV2AudioProcessorEditor (juce::AudioProcessor& audioProcessor, DisplayFeed& displayFeed)
    : juce::GenericAudioProcessorEditor (audioProcessor), feed (displayFeed)
{
    feed.setEditorAttached (true);
    setSize (900, 640);
}

KestV2AudioProcessorEditor::~KestV2AudioProcessorEditor()
{
    feed.setEditorAttached (false);
}

// The processor's editor is made here, so the processor includes nothing of the editor.
juce::AudioProcessorEditor* KestV2AudioProcessor::createEditor()
{
    return new KestV2AudioProcessorEditor (*this, displayFeed());
}
} // namespace kest
