#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kest
{
class KestPresetLibraryPanel;

// The folder column: disclosure toggles, folder selection and the folder menu.
class FolderListModel final : public juce::ListBoxModel
{
public:
    explicit FolderListModel (KestPresetLibraryPanel& panel) : owner (panel) {}

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent& event) override;

private:
    KestPresetLibraryPanel& owner;
};

// The preset column: a click chooses the preset, a popup-menu click opens its menu, and a user preset drags.
class PresetListModel final : public juce::ListBoxModel
{
public:
    explicit PresetListModel (KestPresetLibraryPanel& panel) : owner (panel) {}

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent& event) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent& event) override;
    juce::var getDragSourceDescription (const juce::SparseSet<int>& rows) override;

private:
    KestPresetLibraryPanel& owner;
};
} // namespace kest
