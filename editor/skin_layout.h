#pragma once

#include "platform/file_replacement.h"

#include <juce_graphics/juce_graphics.h>

#include <map>

namespace kest
{
// The text of the default skin compiled into the program ("KestSkin.json"), or empty when it is missing.
juce::String getDefaultSkinJson();

// The editor's skin: canvas sizes, the rectangles of sections and controls for the full view and for each tab
// of the compact view, the view the user chose last, and the colour themes. Loaded once from the user's skin
// file (or the default skin) and written back whole after every change. A skin file it refuses (unreadable, not a
// skin, a version it does not know, a canvas no one can use) leaves the built-in layout in its place. Message
// thread only.
class SkinLayout
{
public:
    using Rect = juce::Rectangle<int>;
    using Argb = juce::uint32;

    // The user's skin file; when no application-data folder is known the store lives in memory only.
    SkinLayout();
    // A skin file elsewhere (tests, hosts that hand one over). An empty file: memory only, nothing is written.
    // Every file the store writes goes through `writeFile` (tests put in one that fails).
    explicit SkinLayout (const juce::File& skinFile, WholeFileWriter writeFile = writeWholeFile);

    SkinLayout (SkinLayout&&) noexcept;
    SkinLayout& operator= (SkinLayout&&) noexcept;
    ~SkinLayout();

    // Halvmark Audio/Kest V2/KestSkin.json in the user's application-data folder, or an empty file when that
    // folder is unknown (no home folder).
    static juce::File getDefaultSkinFile();
    const juce::File& getSkinFile() const { return skinFile; }

    Rect getCanvasBounds (Rect fallback) const;
    Rect getCompactCanvasBounds (Rect fallback) const;
    Rect getSectionBounds (const juce::String& name, Rect fallback) const;
    bool hasSection (const juce::String& name) const;
    Rect getCompactSectionBounds (int tab, const juce::String& name, Rect fallback) const;
    // In the compact view the tab's own rectangles only; the full view's are never used there.
    Rect getControlBounds (const juce::String& id, Rect fallback) const;

    // The view on screen now; it decides where control rectangles are read and written. Not stored.
    void setCompactView (bool compact, int tab);

    // These snap to the 8-unit grid and save. The canvas is also brought into the usable range below.
    void setCanvasSize (Rect size);
    void setSectionBounds (const juce::String& name, Rect bounds);
    void setControlBounds (const juce::String& id, Rect bounds);

    // The view and compact tab the next opening starts with. Setting them does not save; the caller does.
    bool getCompactMode() const { return compactMode; }
    void setCompactMode (bool compact) { compactMode = compact; }
    int getCompactTab() const { return compactTab; }
    void setCompactTab (int tab);

    // Opaque black when the theme or the role is missing.
    Argb getThemeColour (const juce::String& themeName, const juce::String& roleName) const;
    // Every role the skin sets for a theme (role name -> ARGB); empty for a theme it does not know.
    const std::map<juce::String, Argb>& getThemeColours (const juce::String& themeName) const;

    // Rewrites the skin file from what the store holds, as one line, never in place: a write that fails leaves
    // the old file as it was. The file is only replaced once its bytes are kept whole elsewhere (the one-time
    // backup, or a copy of its own for a refused file and for one the user edited by hand); when that cannot be
    // done, nothing is written. A file a store wrote is replaced without a copy.
    void save();

    // The largest skin file that is read, and the deepest nesting of objects and arrays it may hold.
    static constexpr juce::int64 maxFileBytes = 1 << 20;
    static constexpr int maxNesting = 32;
    // The largest file that is copied aside before it is replaced; a larger one is never replaced.
    static constexpr juce::int64 maxKeptFileBytes = 64 << 20;

    // A canvas (full or compact) that a window can show: each side within these bounds, and neither side more
    // than `widestAspect` times the other. A canvas that is not set (a side of 0) leaves the editor's own.
    static constexpr int smallestCanvasSide = 320, largestCanvasSide = 8192, widestAspect = 4;
    static bool isUsableCanvas (Rect canvas);

private:
    using RectMap = std::map<juce::String, Rect>;

    void load();
    bool loadLayout (const juce::var& skin);
    void mergeThemes (const juce::var& skin);
    juce::var toJson() const;
    bool keepAside (const char* prefix) const;
    bool keepEditedFile (const juce::File& backup, const juce::MemoryBlock& newBytes) const;
    static bool isStoreWritten (const juce::MemoryBlock& bytes);
    bool keepCopy (const juce::File& copy) const;

    // A store with nothing loaded, to see what a file would be written back as.
    struct Unloaded {};
    explicit SkinLayout (Unloaded) {}

    juce::File skinFile;
    WholeFileWriter writeFile;
    Rect canvas, compactCanvas;
    RectMap sections;
    std::map<int, RectMap> compactSections;
    bool compactMode = false;
    int compactTab = 0;
    RectMap controls;
    std::map<int, RectMap> compactControls;
    bool activeCompact = false;
    int activeTab = 0;
    std::map<juce::String, std::map<juce::String, Argb>> themes;

    // The skin file was there but refused; it is copied aside before it is first overwritten.
    bool rejectedFilePending = false;
};
} // namespace kest
