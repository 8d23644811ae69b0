/*
 * Draws and drives the library panel. It owns the folder and preset lists, the row vectors their
 * models read, and the selection and collapse state that the models and prompt code change.
 * refresh() is the full rebuild: it reloads the names, rebuilds the folder rows, selects the
 * current preset's folder and then rebuilds the preset rows. It runs on construction, on each
 * manager change message and after each successful operation. Painting takes theme colours and
 * raises text colours to a readable contrast against the surface. Preset drags land on folder
 * rows, and a drop asks the manager to move the preset and reports the outcome through
 * operationDone.
 */
#include "presets/library/preset_library_panel.h"

#include "editor/look_and_feel.h"
#include "editor/theme_palette.h"

#include <algorithm>
#include <cmath>

namespace kest
{
namespace
{
// Must match the indent that disclosureRight uses, or presses on the drawn prefix would miss the
// toggle.
constexpr int indentPerLevel = 16;
constexpr float textSize = 12.0f;

// Preset rows get four spaces instead of a prefix; folders without subfolders get three, so their
// names line up with those after "v  " or ">  ".
juce::String rowPrefix (const LibraryRow& row, bool folderColumn, bool collapsed)
{
    if (! folderColumn)
        return "    ";
    if (row.hasSubfolders)
        return collapsed ? ">  " : "v  ";
    return "   ";
}
// A list box repaints a row only when its index or selection changes, so rows that kept both would go on
// showing what they held before (and a click would load what the model holds, not what the row shows).
void showRows (juce::ListBox& list)
{
    list.updateContent();
    list.repaint();
}
} // namespace

LibraryColours libraryColours (const ThemePalette& palette)
{
    // The light theme draws its screens light; its `inset` is a dark surface meant for the dark themes' look.
    const auto surface = palette.isLight ? palette.screenBackground : palette.inset;
    // Every text colour passes through readableOn against the chosen surface.
    return { surface, readableOn (palette.effects, surface), readableOn (palette.text, surface),
             readableOn (palette.mutedText, surface) };
}

juce::Colour readableOn (juce::Colour colour, juce::Colour surface)
{
    // Text needs a contrast of at least 4.5 : 1; a theme colour short of it is moved away from the surface in
    // small steps, keeping its hue, until it has it.
    constexpr float leastContrast = 4.5f;
    // On a bright surface text is darkened and on a dark one brightened; the loop stops after 40
    // steps, so a colour that cannot reach 4.5 : 1 is returned as far as it got.
    const bool darkerText = surface.getPerceivedBrightness() > 0.5f;
    for (int step = 0; step < 40 && contrastRatio (colour, surface) < leastContrast; ++step)
        colour = darkerText ? colour.darker (0.1f) : colour.brighter (0.1f);
    return colour;
}

float contrastRatio (juce::Colour a, juce::Colour b)
{
    const auto luminance = [] (juce::Colour c) {
        const auto channel = [] (juce::uint8 v) {
            const auto x = (float) v / 255.0f;
            // Linearises each sRGB channel as WCAG relative luminance does; a channel value of 128
            // becomes about 0.216.
            return x <= 0.03928f ? x / 12.92f : std::pow ((x + 0.055f) / 1.055f, 2.4f);
        };
        return 0.2126f * channel (c.getRed()) + 0.7152f * channel (c.getGreen()) + 0.0722f * channel (c.getBlue());
    };
    const auto la = luminance (a), lb = luminance (b);
    // Black on white gives (1 + 0.05) / (0 + 0.05) = 21, the largest ratio, and equal colours give
    // 1; the order of a and b does not matter.
    return (std::max (la, lb) + 0.05f) / (std::min (la, lb) + 0.05f);
}

KestPresetLibraryPanel::KestPresetLibraryPanel (KestPresetManager& manager, std::function<void (const juce::String&)> presetChosen,
                                                std::function<void()> presetsChanged, std::unique_ptr<Dialogs> d)
    : presetManager (manager),
      onPresetChosen (std::move (presetChosen)),
      onPresetsChanged (std::move (presetsChanged)),
      paths (manager.getPresetsFolder()),
      dialogs (std::move (d))
{
    // paint fills every pixel with the surface colour, so nothing behind the panel needs drawing.
    setOpaque (true);
    // The lists lie on the panel's own surface, so they follow a change of theme at the next repaint.
    for (auto [list, model] : { std::pair<juce::ListBox*, juce::ListBoxModel*> { &folderList, &folderModel },
                                std::pair<juce::ListBox*, juce::ListBoxModel*> { &presetList, &presetModel } })
    {
        list->setModel (model);
        list->setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
        list->setRowHeight (libraryRowHeight);
        addAndMakeVisible (*list);
    }
    // A press only marks where a click may end: choosing happens on release, so a press that drags never loads.
    presetList.setRowSelectedOnMouseDown (false);
    // From here on each manager change rebuilds the panel; the destructor removes the listener
    // first.
    presetManager.addChangeListener (this);
    // Fills the rows once, so the panel shows the library before any change message arrives.
    refresh();
}

KestPresetLibraryPanel::~KestPresetLibraryPanel()
{
    presetManager.removeChangeListener (this);
    dialogs.reset();
    // The models are detached explicitly, so neither list calls back into a model while the
    // panel's members are torn down.
    folderList.setModel (nullptr);
    presetList.setModel (nullptr);
}

void KestPresetLibraryPanel::rebuildFolderRows()
{
    // The tree is fetched fresh each time, but names come from the cached allPresetNames, so that
    // cache must be reloaded first when the library has changed.
    folderRows = buildFolderRows (presetManager.buildPresetTree(), allPresetNames, collapsedFolders, paths);
}

void KestPresetLibraryPanel::refresh()
{
    allPresetNames = presetManager.getAllPresetNames();
    rebuildFolderRows();
    const auto current = presetManager.getCurrentPresetName();
    // A refresh drops any folder the user had picked and goes back to the current preset's folder.
    selectedFolderRow = folderRowFor (folderRows, current);
    // Reset here, because rebuildPresetRows sets them again only when the current preset is
    // listed.
    activePresetRow = -1;
    presetRowActive = 0;
    // The list must learn the new row count before selectRow, or it would select against the old
    // rows.
    showRows (folderList);
    folderList.selectRow (selectedFolderRow);
    rebuildPresetRows (current);
}

void KestPresetLibraryPanel::rebuildPresetRows (const juce::String& nameToSelect)
{
    const bool folderListed = selectedFolderRow >= 0 && selectedFolderRow < (int) folderRows.size();
    // An out-of-range selection lists every preset, as ALL PRESETS does.
    presetRows = buildPresetRows (allPresetNames, folderListed ? folderRows[(size_t) selectedFolderRow].path : juce::String(), paths);
    // indexOfPath gives -1 when the name is not in the rebuilt column, which leads to the deselect
    // below.
    activePresetRow = indexOfPath (presetRows, nameToSelect);
    showRows (presetList);
    if (activePresetRow >= 0)
    {
        presetList.selectRow (activePresetRow);
        presetRowActive = 1;
    }
    else
    {
        presetList.deselectAllRows();
    }
}

void KestPresetLibraryPanel::selectCurrentPreset()
{
    // Cleared first so that, when the current preset is not in the shown folder, the folder column
    // stays the active one.
    presetRowActive = 0;
    rebuildPresetRows (presetManager.getCurrentPresetName());
}

int KestPresetLibraryPanel::countPresetsInFolder (const juce::String& folderPath) const
{
    return kest::countPresetsInFolder (allPresetNames, folderPath);
}

bool KestPresetLibraryPanel::isFolderCollapsed (const juce::String& folderPath) const
{
    return collapsedFolders.count (folderPath) > 0;
}

void KestPresetLibraryPanel::toggleFolderCollapsed (int folderRow)
{
    if (folderRow < 0 || folderRow >= (int) folderRows.size())
        return;
    // The selection is remembered by path, because collapsing can remove rows and shift the
    // indexes.
    const auto selectedPath = selectedFolderRow >= 0 && selectedFolderRow < (int) folderRows.size()
                                  ? folderRows[(size_t) selectedFolderRow].path
                                  : juce::String();
    const auto path = folderRows[(size_t) folderRow].path;
    // erase returns 0 for a path not in the set, so the same call collapses an expanded folder and
    // expands a collapsed one.
    if (! collapsedFolders.erase (path))
        collapsedFolders.insert (path);
    rebuildFolderRows();
    // A selected folder now hidden inside the collapsed one has no row, so the selection falls
    // back to ALL PRESETS.
    selectedFolderRow = std::max (0, indexOfPath (folderRows, selectedPath));
    presetRowActive = 0;
    showRows (folderList);
    folderList.selectRow (selectedFolderRow);
    rebuildPresetRows ({});
}

void KestPresetLibraryPanel::paintRow (const std::vector<LibraryRow>& rows, bool folderColumn, int rowIndex,
                                       juce::Graphics& g, int width, int height, bool selected) const
{
    if (rowIndex < 0 || rowIndex >= (int) rows.size())
        return;
    const auto& palette = ThemePalette::of (*this);
    const auto colours = libraryColours (palette);
    const auto& row = rows[(size_t) rowIndex];

    if (folderColumn && rowIndex == dropHoverRow)
    {
        // The drop highlight is drawn before the selection tint, so a hovered selected row shows
        // both.
        g.setColour (palette.effects.withAlpha ((juce::uint8) 71));
        g.fillRoundedRectangle (1.0f, 1.0f, (float) width - 2.0f, (float) height - 2.0f, 3.0f);
        g.setColour (palette.effects.withAlpha ((juce::uint8) 235));
        g.drawRoundedRectangle (1.5f, 1.5f, (float) width - 3.0f, (float) height - 3.0f, 3.0f, 1.0f);
    }
    if (selected)
    {
        g.setColour (palette.synthesis.withAlpha ((juce::uint8) 56));
        g.fillRect (0, 0, width, height);
    }

    // Alpha 255 makes the text fully opaque whatever alpha the theme colour carries.
    g.setColour ((folderColumn ? colours.folderText : colours.presetText).withAlpha ((juce::uint8) 255));
    const auto text = rowPrefix (row, folderColumn, isFolderCollapsed (row.path)) + row.label;
    g.setFont (fontForText (juce::Font (textSize, folderColumn ? juce::Font::bold : juce::Font::plain), text));
    const int indent = row.depth * indentPerLevel;
    // The label ends 52 pixels from the right edge, clear of the count box, which spans width - 46
    // to width - 12.
    g.drawText (text, juce::Rectangle<int> (indent + 8, 0, width - indent - 60, height), juce::Justification::centredLeft, true);

    if (folderColumn)
    {
        g.setColour (colours.countText.withAlpha ((juce::uint8) 255));
        g.drawText (juce::String (row.presetCount), juce::Rectangle<int> (width - 46, 0, 34, height),
                    juce::Justification::centredRight, true);
    }
}

void KestPresetLibraryPanel::paint (juce::Graphics& g)
{
    const auto& palette = ThemePalette::of (*this);
    g.fillAll (libraryColours (palette).surface);

    // During a drag the outline is brighter and thicker and is pulled 2 pixels in, so the 2-pixel
    // stroke stays inside the bounds.
    g.setColour (palette.synthesis.withAlpha ((juce::uint8) (dragActive ? 242 : 140)));
    if (dragActive)
        g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (2.0f), 8.0f, 2.0f);
    else
        g.drawRoundedRectangle (getLocalBounds().toFloat(), 8.0f, 1.2f);

    // The divider is drawn only when the panel is taller than 24 pixels, so its height getHeight()
    // - 24 is positive; its x is 38 % of the full width, 228 for a 600-wide panel.
    if (getHeight() - 12 > 12)
    {
        g.setColour (palette.mutedText.withAlpha ((juce::uint8) 115));
        g.fillRect (getWidth() * 38 / 100, 12, 1, getHeight() - 24);
    }
}

void KestPresetLibraryPanel::resized()
{
    const auto layout = libraryLayout (getWidth(), getHeight());
    folderList.setBounds (layout.folderList);
    presetList.setBounds (layout.presetList);
}

// ---- Drag and drop ----

int KestPresetLibraryPanel::dropTargetRow (const SourceDetails& details)
{
    // details.localPosition is in the panel's coordinates; converting it to the folder list lets
    // points outside the list be refused before any row lookup.
    const auto position = folderList.getLocalPoint (this, details.localPosition);
    if (position.x < 0 || position.x >= folderList.getWidth() || position.y < 0 || position.y >= folderList.getHeight())
        return -1;
    const int row = folderList.getRowContainingPosition (position.x, position.y);
    // Empty space below the last row gives no valid row, and isDropTarget refuses it.
    return isDropTarget (folderRows, row) ? row : -1;
}

bool KestPresetLibraryPanel::isInterestedInDragSource (const SourceDetails& details)
{
    // Any string description is accepted for hovering; only the drop target row is checked.
    return details.description.isString();
}

void KestPresetLibraryPanel::itemDragEnter (const SourceDetails& details)
{
    dragActive = true;
    updateDropHoverRow (details);
    repaint();
}

void KestPresetLibraryPanel::itemDragMove (const SourceDetails& details) { updateDropHoverRow (details); }

void KestPresetLibraryPanel::updateDropHoverRow (const SourceDetails& details) { setDropHoverRow (dropTargetRow (details)); }

void KestPresetLibraryPanel::setDropHoverRow (int row)
{
    // Repaints only on a change, because itemDragMove calls this on every mouse move.
    if (row == dropHoverRow)
        return;
    dropHoverRow = row;
    folderList.repaint();
}

void KestPresetLibraryPanel::itemDragExit (const SourceDetails&) { clearDragState(); }

void KestPresetLibraryPanel::clearDragState()
{
    dragActive = false;
    // Runs after both exit and drop, so neither the outline nor the hover highlight lingers.
    setDropHoverRow (-1);
    repaint();
}

void KestPresetLibraryPanel::itemDropped (const SourceDetails& details)
{
    // The target is worked out again at the drop point rather than taken from the last hover.
    const int row = dropTargetRow (details);
    if (row >= 0)
    {
        // Whatever string arrives (another instance may drag one) meets only the manager's checks.
        juce::String error;
        const bool moved = presetManager.movePresetToFolder (details.description.toString(), folderRows[(size_t) row].path, error);
        operationDone (moved, error);
    }
    clearDragState();
}

// Each manager change, including those caused by this panel's own operations, runs a full refresh.
void KestPresetLibraryPanel::changeListenerCallback (juce::ChangeBroadcaster*) { refresh(); }

void KestPresetLibraryPanel::operationDone (bool succeeded, const juce::String& error)
{
    if (! succeeded)
    {
        // On failure the rows stay as they were and the manager's error is shown in a message box.
        showMessage (error);
        return;
    }
    refresh();
    // The callback runs after refresh, so it sees the panel already rebuilt.
    if (onPresetsChanged)
        onPresetsChanged();
}
} // namespace kest
