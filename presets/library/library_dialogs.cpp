#include "presets/library/library_dialogs.h"

namespace kest
{
void Dialogs::showMessage (const juce::String& title, const juce::String& text, juce::Component* associated)
{
    DialogRequest request;
    request.title = title;
    request.message = text;
    request.warningIcon = true;
    request.buttons = { { "OK", 0, juce::KeyPress (juce::KeyPress::escapeKey) } };
    showDialog (request, associated, nullptr);
}

namespace
{
class WindowDialogs final : public Dialogs
{
public:
    ~WindowDialogs() override
    {
        // Deleting a modal window cancels it; the modal manager then calls its callback with 0 and deletes nothing.
        for (auto& window : openWindows)
            delete window.getComponent();
        if (openMenus > 0)
            juce::PopupMenu::dismissAllActiveMenus();
        *alive = false;
    }

    void showDialog (const DialogRequest& request, juce::Component* associated, ResultCallback onResult) override
    {
        auto* window = new juce::AlertWindow (request.title, request.message,
                                              request.warningIcon ? juce::MessageBoxIconType::WarningIcon
                                                                  : juce::MessageBoxIconType::NoIcon,
                                              associated);
        if (request.fieldName.isNotEmpty())
            window->addTextEditor (request.fieldName, request.fieldText, request.fieldLabel);
        for (const auto& button : request.buttons)
            window->addButton (button.text, button.result, button.key);

        openWindows.removeIf ([] (const auto& w) { return w == nullptr; });
        openWindows.add (window);
        juce::Component::SafePointer<juce::AlertWindow> safeWindow (window);
        const auto fieldName = request.fieldName;
        window->enterModalState (true, juce::ModalCallbackFunction::create ([safeWindow, fieldName, onResult] (int result) {
            // The field is read before the modal manager deletes the window; a cancelled window reads empty.
            const auto text = safeWindow != nullptr && fieldName.isNotEmpty() ? safeWindow->getTextEditorContents (fieldName)
                                                                              : juce::String();
            if (onResult)
                onResult (result, text);
        }), true);
    }

    void showMenu (const std::vector<DialogMenuItem>& items, juce::Rectangle<int> screenArea,
                   std::function<void (int)> onResult) override
    {
        if (items.empty())
            return;
        juce::PopupMenu menu;
        for (const auto& item : items)
            menu.addItem (item.id, item.text);
        ++openMenus;
        menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea (screenArea),
                            [alive = alive, this, onResult] (int id) {
                                if (*alive)
                                    --openMenus;
                                if (onResult)
                                    onResult (id);
                            });
    }

private:
    juce::Array<juce::Component::SafePointer<juce::AlertWindow>> openWindows;
    int openMenus = 0;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
};
} // namespace

std::unique_ptr<Dialogs> createWindowDialogs() { return std::make_unique<WindowDialogs>(); }
} // namespace kest
