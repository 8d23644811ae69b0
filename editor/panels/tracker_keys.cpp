// The tracker's keyboard, once a click on the grid gave it the keys: arrows move the selection, Space, Delete and
// Backspace edit the cell, characters type into the selected field by that field's rules, and Escape gives the
// keys back.
#include "editor/panels/tracker_panel.h"

#include "editor/parameter_access.h"

namespace kest
{
namespace
{
// The note keys, one octave from the lowest held key up: their position + 1 is the cell's key index.
constexpr const char* noteKeys = "q2w3er5t6y7u";

bool isDigit (juce::juce_wchar c) { return c >= '0' && c <= '9'; }

// Sets bit d − 1 for each digit d from 1 to 9 and ignores other characters: "135" gives 1 | 4 | 16
// = 21, and a repeated digit sets the same bit again.
int maskOfDigits (const juce::String& digits)
{
    int mask = 0;
    for (auto c : digits)
        if (c >= '1' && c <= '9')
            mask |= 1 << (c - '1');
    return mask;
}
} // namespace

juce::String KestTrackerPanel::cellId (const char* field) const
{
    // The parameter of that field in the selected cell.
    return trackerCellParameterId (selectedStep, selectedLane, field);
}

int KestTrackerPanel::readCellValue (const char* field) const
{
    return readTruncatedValue (parameters, cellId (field));
}

void KestTrackerPanel::writeArpMask()
{
    // Written from the whole typed text on each key, so dropping a digit clears its bit; empty
    // text writes 0.
    setParameterValue (cellId ("arp"), (float) maskOfDigits (typedText));
}

bool KestTrackerPanel::keyPressed (const juce::KeyPress& key)
{
    // Keys reach the panel also through the focus moving by Tab, or from a child: only a clicked grid edits.
    if (! gridHasKeys)
        return false;
    // Escape is checked before modifiers, so it gives the keys back even with one held.
    if (key == juce::KeyPress::escapeKey)
    {
        giveGridKeysBack();
        return true;
    }
    const auto modifiers = key.getModifiers();
    // Navigation counts only without modifiers; with one held, the key may still type a character
    // below.
    const bool plain = ! (modifiers.isShiftDown() || modifiers.isCtrlDown() || modifiers.isAltDown() || modifiers.isCommandDown());
    bool handled = plain && navigationKey (key);
    if (! handled)
    {
        auto character = key.getTextCharacter();
        // When the press carries no text character, a printable ASCII key code (33..126) stands in
        // for it.
        if (character == 0 && key.getKeyCode() > ' ' && key.getKeyCode() < 127)
            character = (juce::juce_wchar) key.getKeyCode();
        // Lower-cased so that 'Q' acts as the note key 'q'.
        handled = character != 0 && characterKey (juce::CharacterFunctions::toLowerCase (character));
    }
    if (handled)
    {
        // A snapshot of the selected cell after the edit. tick drops the typed text once the
        // cell's parameters differ from it, that is, when something else changed the cell.
        typedCellValues = selectedCellValues();
        repaint();
    }
    return handled;
}

bool KestTrackerPanel::navigationKey (const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    // Clamped to steps 0..15, with no wrap at either end.
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey)
        selectedStep = juce::jlimit (0, 15, selectedStep + (code == juce::KeyPress::upKey ? -1 : 1));
    else if (code == juce::KeyPress::leftKey)
    {
        // Left past the note field goes to the arp field of the lane before. In lane 0 it stays in
        // lane 0 but jumps to its arp field; Right past the arp field of lane 3 likewise lands on
        // lane 3's note field.
        if (--selectedField < noteField)
        {
            selectedField = arpField;
            selectedLane = juce::jmax (0, selectedLane - 1);
        }
    }
    else if (code == juce::KeyPress::rightKey)
    {
        if (++selectedField > arpField)
        {
            selectedField = noteField;
            selectedLane = juce::jmin (3, selectedLane + 1);
        }
    }
    else if (code == juce::KeyPress::spaceKey)
    {
        // Space returns before the clearing at the end, so it keeps any typed text.
        setParameterValue (cellId ("state"), 2.0f);
        return true;
    }
    else if (code == juce::KeyPress::deleteKey)
    {
        typedText.clear();
        // In the arp field Delete clears only the mask; in any other field it sets the whole
        // cell's state to 0.
        setParameterValue (cellId (selectedField == arpField ? "arp" : "state"), 0.0f);
        return true;
    }
    else if (code == juce::KeyPress::backspaceKey)
    {
        // In the arp field the mask is rewritten without the dropped digit. Elsewhere typed
        // characters go first, and only when none are left does Backspace set the state to 0;
        // dropping octave or velocity characters writes nothing.
        if (selectedField == arpField)
        {
            typedText = typedText.dropLastCharacters (1);
            writeArpMask();
        }
        else if (typedText.isNotEmpty())
            typedText = typedText.dropLastCharacters (1);
        else
            setParameterValue (cellId ("state"), 0.0f);
        return true;
    }
    else
        return false;

    // Only moves reach here: a new position starts with no typed text.
    typedText.clear();
    return true;
}

bool KestTrackerPanel::characterKey (juce::juce_wchar c)
{
    if (selectedField == arpField && c >= '1' && c <= '9')
    {
        // At most nine distinct digits; a repeated digit is ignored but still counts as handled
        // and rewrites the same mask.
        if (typedText.length() < 9 && ! typedText.containsChar (c))
            typedText += juce::String::charToString (c);
        writeArpMask();
        return true;
    }
    // '-' is accepted only as the first character, and two characters at most are kept, so "-2"
    // fits. A lone '-' writes nothing yet, and "-5" or "22" are clamped to -2 and 2.
    if (selectedField == octaveField && (isDigit (c) || (c == '-' && typedText.isEmpty())))
    {
        if (typedText.length() < 2)
            typedText += juce::String::charToString (c);
        if (typedText != "-")
            setParameterValue (cellId ("octave"), (float) juce::jlimit (-2, 2, typedText.getIntValue()));
        return true;
    }
    if (selectedField == velocityField && isDigit (c))
    {
        if (typedText.length() < 3)
            typedText += juce::String::charToString (c);
        // Up to three digits, clamped to 0..200: typing 2, 5, 0 writes 2, then 25, then 200.
        setParameterValue (cellId ("velocity"), (float) juce::jlimit (0, 200, typedText.getIntValue()));
        return true;
    }
    if (selectedField == noteField)
    {
        // The key index is position + 1: 'q' gives 1, '2' gives 2 and 'u' gives 12. Any other
        // character is left unhandled, so keyPressed returns false.
        const int position = juce::String (noteKeys).indexOfChar (c);
        if (position < 0)
            return false;
        setParameterValue (cellId ("state"), 1.0f);
        setParameterValue (cellId ("index"), (float) (position + 1));
        return true;
    }
    // '[' and ']' nudge the stored value rather than the typed text: octave by 1 within -2..2,
    // velocity by 4 within 0..200. The typed text is cleared so it does not stand in for the new
    // value.
    if ((selectedField == octaveField || selectedField == velocityField) && (c == '[' || c == ']'))
    {
        const int direction = c == '[' ? -1 : 1;
        if (selectedField == octaveField)
            setParameterValue (cellId ("octave"), (float) juce::jlimit (-2, 2, readCellValue ("octave") + direction));
        else
            setParameterValue (cellId ("velocity"), (float) juce::jlimit (0, 200, readCellValue ("velocity") + 4 * direction));
        typedText.clear();
        return true;
    }
    return false;
}
} // namespace kest
