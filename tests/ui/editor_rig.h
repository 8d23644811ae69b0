#pragma once

#include "editor/plugin_editor.h"
#include "tests/support/skin_files.h"
#include "tests/ui/ui_harness.h"

#include <memory>

// A prepared processor with an editor open on a skin file of its own, for tests of what the editor shows and does.
namespace kest::test
{
struct EditorRig : SkinFolder
{
    ProcessorRig rig;
    std::unique_ptr<KestV2AudioProcessorEditor> editor =
        std::make_unique<KestV2AudioProcessorEditor> (rig.processor, skinFile.getFullPathName());

    SynthesisControls& controls() { return editor->getSynthesisControls(); }
    float raw (const juce::String& id) const { return rig.processor.parameters.getRawParameterValue (id)->load(); }
    void tick (int count = 1)
    {
        for (int i = 0; i < count; ++i)
            editor->timerCallback();
    }
    // A real click through the editor's transform onto a child control.
    void click (juce::Component& control)
    {
        SyntheticMouse mouse (*editor);
        mouse.click (editor->getLocalPoint (&control, control.getLocalBounds().getCentre().toFloat()));
    }
};
} // namespace kest::test
