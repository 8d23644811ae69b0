#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

// A skin file in a folder of its own for each test, and the rectangles as the skin file writes them.
namespace kest::test
{
struct SkinFolder
{
    juce::TemporaryFile folderName;
    juce::File folder = folderName.getFile();
    juce::File skinFile = folder.getChildFile ("KestSkin.json");

    SkinFolder() { folder.createDirectory(); }
    ~SkinFolder() { folder.deleteRecursively(); }

    // Empties the folder for the next case of a table.
    void clear() const
    {
        folder.deleteRecursively();
        folder.createDirectory();
    }

    juce::var savedSkin() const { return juce::JSON::parse (skinFile.loadFileAsString()); }
};

inline juce::Rectangle<int> rectIn (const juce::var& object)
{
    return { (int) object["x"], (int) object["y"], (int) object["width"], (int) object["height"] };
}

inline juce::var rectVar (juce::Rectangle<int> r)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("x", r.getX());
    object->setProperty ("y", r.getY());
    object->setProperty ("width", r.getWidth());
    object->setProperty ("height", r.getHeight());
    return object;
}
} // namespace kest::test
