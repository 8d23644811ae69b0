/*
 * Creates a user library of 2,000 preset files in 100 folders inside a hidden temporary folder,
 * plus a preset manager over it. The destructor resets the manager and then deletes the folder.
 */
#pragma once

#include "presets/parameter_tree_host.h"
#include "processor/plugin_processor.h"

#include <memory>

namespace kest
{
// 2,000 user presets in 100 folders, in a temporary folder, with a manager of their own.
struct PresetLibrary
{
    juce::TemporaryFile folder { juce::String(), juce::TemporaryFile::useHiddenFile };
    std::unique_ptr<KestV2AudioProcessor> processor = std::make_unique<KestV2AudioProcessor>();
    // Declared after processor, so it is built from parameters that already exist.
    ParameterTreeHost host { processor->parameters };
    std::unique_ptr<KestPresetManager> manager;

    PresetLibrary()
    {
        const auto root = folder.getFile();
        root.createDirectory();
        const auto text = processor->parameters.copyState().createXml()->toString();
        for (int f = 0; f < 100; ++f)
            for (int p = 0; p < 20; ++p)
                root.getChildFile ("Folder " + juce::String (f) + "/Preset " + juce::String (p) + ".xml").create();
        // Only this file holds a full state, the processor's defaults; the other 1,999 files are
        // created empty.
        root.getChildFile ("Folder 0/Preset 0.xml").replaceWithText (text);
        manager = std::make_unique<KestPresetManager> (host, root);
    }

    ~PresetLibrary()
    {
        manager.reset();
        folder.getFile().deleteRecursively();
    }
};
} // namespace kest
