#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// For tests only: what the parameter bindings leave on a control, read back so that a test can walk every control
// of an editor and hold each against its parameter. Outside the tests only parameter_attachments.cpp, which
// defines them, includes this header.
namespace kest
{
// The id of the parameter a control was bound to (also one it shows by hand); empty for a control bound to none.
juce::String boundParameterId (const juce::Component& control);
// Whether a combo box shows captions of its own in place of its parameter's choice texts, one per choice.
bool showsOwnCaptions (const juce::ComboBox& box);
} // namespace kest
