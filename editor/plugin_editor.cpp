#include "plugin_editor.h"

#include "processor/plugin_processor.h"

namespace kest
{
KestV2AudioProcessorEditor::KestV2AudioProcessorEditor (KestV2AudioProcessor& synth)
    : juce::GenericAudioProcessorEditor (synth), owner (synth)
{
    owner.editorAttached.store (true);
    setSize (900, 640);
}

KestV2AudioProcessorEditor::~KestV2AudioProcessorEditor()
{
    owner.editorAttached.store (false);
}

// The processor's editor is made here, so the processor includes nothing of the editor.
juce::AudioProcessorEditor* KestV2AudioProcessor::createEditor()
{
    return new KestV2AudioProcessorEditor (*this);
}
} // namespace kest
