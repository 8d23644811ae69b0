#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kest
{
// The filter-mode selector of a filter module. For now only the component its labels live in, which the
// look-and-feel recognises to size their text to the box; its cells and parameter binding join it with the
// synthesis controls.
class KestFilterModeSelector : public juce::Component
{
};
} // namespace kest
