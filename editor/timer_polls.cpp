// Stand-ins for the preset bar's and the update notice's share of the editor's tick.
#include "editor/plugin_editor.h"

namespace kest
{
void KestV2AudioProcessorEditor::pollPresetBar()
{
    updatePresetDisplay();
}

void KestV2AudioProcessorEditor::pollUpdateButton()
{
}
} // namespace kest
