#include "editor/skin_layout.h"

#include "platform/regular_file.h"

#include <BinaryData.h>

#include <cmath>
#include <optional>

namespace kest
{
namespace
{
constexpr int fileVersion = 5;
constexpr int gridSize = 8;
constexpr const char* defaultSkinFileName = "KestSkin.json";
constexpr const char* backupFileName = "KestSkin.backup.json";
constexpr const char* rejectedFilePrefix = "KestSkin.rejected-";
constexpr const char* editedFilePrefix = "KestSkin.edited-";

// Every value the store holds stays in this range, so the layout's x + width arithmetic cannot overflow.
constexpr int lowestValue = -32768;
constexpr int highestValue = 32767;

// A JSON number, clamped; anything else (text, objects, null) counts as absent.
std::optional<int> readNumber (const juce::var& value)
{
    if (! (value.isInt() || value.isInt64() || value.isDouble()))
        return {};
    const auto number = static_cast<double> (value);
    if (std::isnan (number))
        return {};
    return static_cast<int> (juce::jlimit ((double) lowestValue, (double) highestValue, number));
}

SkinLayout::Rect readRect (const juce::var& object)
{
    auto member = [&object] (const char* name) { return readNumber (object[name]).value_or (0); };
    return { member ("x"), member ("y"), member ("width"), member ("height") };
}

// Members whose value is an object become rectangles under their names; other members are passed over.
void readRects (const juce::var& source, std::map<juce::String, SkinLayout::Rect>& into)
{
    if (auto* object = source.getDynamicObject())
        for (const auto& member : object->getProperties())
            if (member.value.getDynamicObject() != nullptr)
                into[member.name.toString()] = readRect (member.value);
}

void readTabs (const juce::var& source, std::map<int, std::map<juce::String, SkinLayout::Rect>>& into)
{
    for (int tab = 0; tab < 2; ++tab)
    {
        std::map<juce::String, SkinLayout::Rect> rects;
        readRects (source.getProperty ("tab" + juce::String (tab), {}), rects);
        if (! rects.empty())
            into[tab] = std::move (rects);
    }
}

// Every hexadecimal digit counts, in order, anything else is skipped; the last eight digits are the colour.
SkinLayout::Argb parseColour (const juce::String& text)
{
    SkinLayout::Argb colour = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (const auto digit = juce::CharacterFunctions::getHexDigitValue (p.getAndAdvance()); digit >= 0)
            colour = (colour << 4) | (SkinLayout::Argb) digit;
    return colour;
}

juce::var rectToJson (SkinLayout::Rect r)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("x", r.getX());
    object->setProperty ("y", r.getY());
    object->setProperty ("width", r.getWidth());
    object->setProperty ("height", r.getHeight());
    return object;
}

juce::var rectsToJson (const std::map<juce::String, SkinLayout::Rect>& rects)
{
    auto* object = new juce::DynamicObject();
    for (const auto& [name, rect] : rects)
        object->setProperty (name, rectToJson (rect));
    return object;
}

juce::var tabsToJson (const std::map<int, std::map<juce::String, SkinLayout::Rect>>& tabs)
{
    auto* object = new juce::DynamicObject();
    for (const auto& [tab, rects] : tabs)
        object->setProperty ("tab" + juce::String (tab), rectsToJson (rects));
    return object;
}

// JUCE's parser recurses once per level and its number reader overflows on long digit runs, so a file with
// deeper nesting or such numbers is refused before it reaches the parser.
bool isSafeToParse (const juce::String& text)
{
    constexpr int longestDigitRun = 15;
    int depth = 0, digitRun = 0;
    juce::juce_wchar quote = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (quote != 0)
        {
            if (c == '\\' && ! p.isEmpty())
                p.getAndAdvance();
            else if (c == quote)
                quote = 0;
            continue;
        }
        digitRun = juce::CharacterFunctions::isDigit (c) ? digitRun + 1 : 0;
        if (digitRun > longestDigitRun)
            return false;
        if (c == '"' || c == '\'')
            quote = c;
        else if ((c == '{' || c == '[') && ++depth > SkinLayout::maxNesting)
            return false;
        else if (c == '}' || c == ']')
            --depth;
    }
    return true;
}

// The document in the bytes (UTF-8 or UTF-16, with or without a byte-order mark), or nothing when they are too
// many or refused.
std::optional<juce::var> parseSkinDocument (const juce::MemoryBlock& bytes)
{
    if ((juce::int64) bytes.getSize() > SkinLayout::maxFileBytes)
        return {};
    const auto text = juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize());
    juce::var document;
    if (! isSafeToParse (text) || juce::JSON::parse (text, document).failed())
        return {};
    return document;
}

// The document in the file, or nothing when it is too large, unreadable or refused. Only a regular file is read
// (a pipe or a device in its place would block or never end).
std::optional<juce::var> readSkinDocument (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! readRegularFile (file, (size_t) SkinLayout::maxFileBytes, bytes))
        return {};
    return parseSkinDocument (bytes);
}

juce::MemoryBlock utf8Bytes (const juce::String& text) { return { text.toRawUTF8(), text.getNumBytesAsUTF8() }; }

int snapPosition (int value)
{
    const auto limited = juce::jlimit (lowestValue, highestValue, value);
    return (int) std::round ((float) limited / (float) gridSize) * gridSize;
}

int snapSize (int value) { return juce::jmax (gridSize, snapPosition (value)); }

int roundUpToGrid (int value) { return (value + gridSize - 1) / gridSize * gridSize; }

SkinLayout::Rect snapRect (SkinLayout::Rect r)
{
    return { snapPosition (r.getX()), snapPosition (r.getY()), snapSize (r.getWidth()), snapSize (r.getHeight()) };
}

bool usesTabZero (const juce::String& id)
{
    return id.startsWith ("filter.") || id.startsWith ("envelope.") || id.startsWith ("lfo.");
}
} // namespace

juce::String getDefaultSkinJson()
{
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        if (juce::String (BinaryData::originalFilenames[i]) != defaultSkinFileName)
            continue;
        int size = 0;
        if (const auto* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
            data != nullptr && size > 0)
            return juce::String::fromUTF8 (data, size);
    }
    return {};
}

juce::File SkinLayout::getDefaultSkinFile()
{
    // With no home folder JUCE would resolve the application-data folder to "/.config" or a relative path.
    if (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName().isEmpty())
        return {};
    const auto appData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    if (appData.getFullPathName().isEmpty())
        return {};
    return appData.getChildFile ("Halvmark Audio").getChildFile ("Kest V2").getChildFile (defaultSkinFileName);
}

SkinLayout::SkinLayout() : SkinLayout (getDefaultSkinFile()) {}

SkinLayout::SkinLayout (const juce::File& file, WholeFileWriter writer) : skinFile (file), writeFile (std::move (writer))
{
    load();
}

SkinLayout::SkinLayout (SkinLayout&&) noexcept = default;
SkinLayout& SkinLayout::operator= (SkinLayout&&) noexcept = default;
SkinLayout::~SkinLayout() = default;

void SkinLayout::load()
{
    const auto defaultText = getDefaultSkinJson();
    const auto defaultSkin = juce::JSON::parse (defaultText);
    mergeThemes (defaultSkin);

    if (skinFile.existsAsFile())
    {
        const auto document = readSkinDocument (skinFile);
        rejectedFilePending = ! document.has_value() || ! loadLayout (*document);
        if (! rejectedFilePending)
            return;
    }
    // An empty store would leave every reader to its own fallback, and they were never meant to fit together.
    loadLayout (defaultSkin);
}

bool SkinLayout::loadLayout (const juce::var& skin)
{
    if (skin.getDynamicObject() == nullptr)
        return false;
    const auto version = readNumber (skin["version"]).value_or (0);
    if (version < 3 || version > fileVersion)
        return false;

    // Refused before anything is taken over, so a refused file leaves nothing of itself in the store.
    const Rect fileCanvas { readNumber (skin["canvasWidth"]).value_or (0), readNumber (skin["canvasHeight"]).value_or (0) };
    const Rect fileCompactCanvas { readNumber (skin["compactCanvasWidth"]).value_or (0),
                                   readNumber (skin["compactCanvasHeight"]).value_or (0) };
    if (! isUsableCanvas (fileCanvas) || ! isUsableCanvas (fileCompactCanvas))
        return false;

    mergeThemes (skin);
    canvas = fileCanvas;
    if (skin["compactMode"].isBool())
        compactMode = (bool) skin["compactMode"];
    if (const auto tab = readNumber (skin["compactTab"]))
        setCompactTab (*tab);
    compactCanvas = fileCompactCanvas;
    readRects (skin["sections"], sections);
    readRects (skin["controls"], controls);
    readTabs (skin["compactSections"], compactSections);
    readTabs (skin["compactControls"], compactControls);
    return true;
}

void SkinLayout::mergeThemes (const juce::var& skin)
{
    auto* themeObjects = skin["themes"].getDynamicObject();
    if (themeObjects == nullptr)
        return;
    for (const auto& theme : themeObjects->getProperties())
        if (auto* roles = theme.value.getDynamicObject())
        {
            auto& colours = themes[theme.name.toString()];
            for (const auto& role : roles->getProperties())
                if (role.value.isString() || role.value.isInt() || role.value.isInt64() || role.value.isDouble())
                    colours[role.name.toString()] = parseColour (role.value.toString());
        }
}

bool SkinLayout::isUsableCanvas (Rect canvas)
{
    const int width = canvas.getWidth(), height = canvas.getHeight();
    if (width <= 0 || height <= 0)
        return true;
    auto within = [] (int side) { return side >= smallestCanvasSide && side <= largestCanvasSide; };
    return within (width) && within (height) && width <= height * widestAspect && height <= width * widestAspect;
}

SkinLayout::Rect SkinLayout::getCanvasBounds (Rect fallback) const
{
    return canvas.getWidth() > 0 && canvas.getHeight() > 0 ? canvas : fallback;
}

SkinLayout::Rect SkinLayout::getCompactCanvasBounds (Rect fallback) const
{
    return compactCanvas.getWidth() > 0 && compactCanvas.getHeight() > 0 ? compactCanvas : fallback;
}

SkinLayout::Rect SkinLayout::getSectionBounds (const juce::String& name, Rect fallback) const
{
    const auto found = sections.find (name);
    return found != sections.end() ? found->second : fallback;
}

bool SkinLayout::hasSection (const juce::String& name) const { return sections.count (name) != 0; }

SkinLayout::Rect SkinLayout::getCompactSectionBounds (int tab, const juce::String& name, Rect fallback) const
{
    const auto tabRects = compactSections.find (tab);
    if (tabRects == compactSections.end())
        return fallback;
    const auto found = tabRects->second.find (name);
    return found != tabRects->second.end() ? found->second : fallback;
}

SkinLayout::Rect SkinLayout::getControlBounds (const juce::String& id, Rect fallback) const
{
    const RectMap* rects = &controls;
    if (activeCompact)
    {
        const auto tabRects = compactControls.find (usesTabZero (id) ? 0 : activeTab);
        if (tabRects == compactControls.end())
            return fallback;
        rects = &tabRects->second;
    }
    const auto found = rects->find (id);
    return found != rects->end() ? found->second : fallback;
}

void SkinLayout::setCompactView (bool compact, int tab)
{
    activeCompact = compact;
    activeTab = juce::jlimit (0, 1, tab);
}

void SkinLayout::setCompactTab (int tab) { compactTab = juce::jlimit (0, 1, tab); }

void SkinLayout::setCanvasSize (Rect size)
{
    const auto snapped = snapRect (size);
    auto width = juce::jlimit (smallestCanvasSide, largestCanvasSide, snapped.getWidth());
    auto height = juce::jlimit (smallestCanvasSide, largestCanvasSide, snapped.getHeight());
    // The short side grows, so everything the caller placed stays on the canvas.
    width = juce::jmax (width, roundUpToGrid ((height + widestAspect - 1) / widestAspect));
    height = juce::jmax (height, roundUpToGrid ((width + widestAspect - 1) / widestAspect));
    canvas.setSize (width, height);
    save();
}

void SkinLayout::setSectionBounds (const juce::String& name, Rect bounds)
{
    sections[name] = snapRect (bounds);
    save();
}

void SkinLayout::setControlBounds (const juce::String& id, Rect bounds)
{
    auto& rects = activeCompact ? compactControls[usesTabZero (id) ? 0 : activeTab] : controls;
    rects[id] = snapRect (bounds);
    save();
}

SkinLayout::Argb SkinLayout::getThemeColour (const juce::String& themeName, const juce::String& roleName) const
{
    constexpr Argb opaqueBlack = 0xff000000;
    const auto theme = themes.find (themeName);
    if (theme == themes.end())
        return opaqueBlack;
    const auto role = theme->second.find (roleName);
    return role != theme->second.end() ? role->second : opaqueBlack;
}

const std::map<juce::String, SkinLayout::Argb>& SkinLayout::getThemeColours (const juce::String& themeName) const
{
    static const std::map<juce::String, Argb> none;
    const auto theme = themes.find (themeName);
    return theme != themes.end() ? theme->second : none;
}

juce::var SkinLayout::toJson() const
{
    auto* themeObjects = new juce::DynamicObject();
    for (const auto& [name, roles] : themes)
    {
        auto* colours = new juce::DynamicObject();
        for (const auto& [role, colour] : roles)
            colours->setProperty (role, juce::String::toHexString ((juce::int64) colour).paddedLeft ('0', 8));
        themeObjects->setProperty (name, colours);
    }

    auto* skin = new juce::DynamicObject();
    skin->setProperty ("version", fileVersion);
    skin->setProperty ("grid", gridSize);
    skin->setProperty ("canvasWidth", canvas.getWidth());
    skin->setProperty ("canvasHeight", canvas.getHeight());
    skin->setProperty ("compactMode", compactMode);
    skin->setProperty ("compactTab", compactTab);
    skin->setProperty ("compactCanvasWidth", compactCanvas.getWidth());
    skin->setProperty ("compactCanvasHeight", compactCanvas.getHeight());
    skin->setProperty ("themes", themeObjects);
    skin->setProperty ("sections", rectsToJson (sections));
    skin->setProperty ("controls", rectsToJson (controls));
    skin->setProperty ("compactSections", tabsToJson (compactSections));
    skin->setProperty ("compactControls", tabsToJson (compactControls));
    return skin;
}

// The skin file's bytes, whole, under another name. Only a regular file is copied: a pipe or a device in the
// skin file's place is never read from, and so never replaced either.
bool SkinLayout::keepCopy (const juce::File& copy) const
{
    juce::MemoryBlock bytes;
    return readRegularFile (skinFile, (size_t) maxKeptFileBytes, bytes)
           && (juce::int64) bytes.getSize() <= maxKeptFileBytes && replaceFileContent (copy, bytes, writeFile);
}

// A skin file that the store is about to replace would otherwise be lost: the one-time backup normally holds an
// older file. The copy, named by the prefix and the time, never replaces an earlier one.
bool SkinLayout::keepAside (const char* prefix) const
{
    const auto folder = skinFile.getParentDirectory();
    const auto stamp = prefix + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
    auto copy = folder.getChildFile (stamp + ".json");
    for (int n = 2; copy.exists(); ++n)
        copy = folder.getChildFile (stamp + "-" + juce::String (n) + ".json");
    return keepCopy (copy);
}

// Whether the bytes are exactly what a store that loaded them would write back: then they came from a store (this
// one, another editor's, an earlier opening) and hold nothing of the user's that the store does not keep.
bool SkinLayout::isStoreWritten (const juce::MemoryBlock& bytes)
{
    const auto document = parseSkinDocument (bytes);
    if (! document.has_value())
        return false;
    SkinLayout probe { Unloaded {} };
    probe.mergeThemes (juce::JSON::parse (getDefaultSkinJson()));
    return probe.loadLayout (*document) && utf8Bytes (juce::JSON::toString (probe.toJson(), true)) == bytes;
}

// A file the user edited by hand (a member of their own, other spacing, another encoding, values the store
// corrects) whose bytes neither the backup nor the new file holds is copied aside first. False when it should
// be kept but cannot be, or cannot even be read: then it must not be replaced.
bool SkinLayout::keepEditedFile (const juce::File& backup, const juce::MemoryBlock& newBytes) const
{
    juce::MemoryBlock current, backedUp;
    if (! readRegularFile (skinFile, (size_t) maxKeptFileBytes, current) || (juce::int64) current.getSize() > maxKeptFileBytes)
        return false;
    if (current == newBytes || isStoreWritten (current)
        || (readRegularFile (backup, (size_t) maxKeptFileBytes, backedUp) && backedUp == current))
        return true;
    return keepAside (editedFilePrefix);
}

void SkinLayout::save()
{
    if (skinFile == juce::File())
        return;

    skinFile.getParentDirectory().createDirectory();

    const auto bytes = utf8Bytes (juce::JSON::toString (toJson(), true));

    // The user's file stays rather than being replaced before its bytes are kept.
    bool keptAside = false;
    if (rejectedFilePending)
    {
        keptAside = skinFile.existsAsFile();
        if (keptAside && ! keepAside (rejectedFilePrefix))
            return;
        rejectedFilePending = false;
    }

    const auto backup = skinFile.getSiblingFile (backupFileName);
    if (skinFile.existsAsFile())
    {
        if (! backup.existsAsFile())
        {
            if (! keepCopy (backup))
                return;
        }
        else if (! keptAside && ! keepEditedFile (backup, bytes))
            return;
    }

    replaceFileContent (skinFile, bytes, writeFile);
}
} // namespace kest
