// The top bar's update notice: the editor asks the processor's update check when it opens and, when a later
// release is known, its notice button reads "UPDATE" with the version in its tooltip.
#include "editor/plugin_editor.h"
#include "processor/plugin_processor.h"

namespace kest
{
namespace
{
constexpr const char* updateCaption = "UPDATE";
}

void KestV2AudioProcessorEditor::startUpdateCheck()
{
    // The answer comes on the message thread, maybe after this editor has closed: it holds only a safe pointer.
    juce::Component::SafePointer<KestV2AudioProcessorEditor> editor (this);
    kestProcessor.updateCheck->launchUpdateCheck ([editor] (const juce::String& version) {
        if (auto* open = editor.getComponent())
            open->showUpdateAvailable (version);
    });
}

void KestV2AudioProcessorEditor::showUpdateAvailable (const juce::String& version)
{
    latestVersion = version;
    updateButton.setButtonText (updateCaption);
    updateButton.setTooltip ("Update available: v" + version + ".");
    updateButton.setVisible (true);
}

void KestV2AudioProcessorEditor::pollUpdateButton()
{
    const juce::String wanted = latestVersion.isEmpty() ? juce::String() : juce::String (updateCaption);
    if (updateButton.getButtonText() != wanted)
    {
        updateButton.setButtonText (wanted);
        updateButton.repaint();
    }
    // Without a caption the button would show as an empty box.
    if (updateButton.isVisible() == wanted.isEmpty())
        updateButton.setVisible (wanted.isNotEmpty());
}
} // namespace kest
