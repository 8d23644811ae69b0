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
} // namespace kest
