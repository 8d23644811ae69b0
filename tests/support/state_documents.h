#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <vector>

// State documents for the tests of every reader (the processor, the render tool, the VST3, the CLAP).
namespace kest::test
{
// Wraps document text the way the host receives it.
inline juce::MemoryBlock wrapStateText (const juce::String& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt (static_cast<int> (text.getNumBytesAsUTF8()));
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    out.flush();
    return block;
}

// State documents of the largest size a reader takes, in the shapes that cost a reader the most: a few megabytes of
// attributes, elements, names or values around a small real state. Every reader must take or refuse each within
// seconds, and a taken one must sound as its real state says.
struct HostileState
{
    const char* what;
    juce::String text; // the document, under the 4 MiB a reader takes
    bool taken;        // loaded with its real state, or refused leaving the previous one
};

// The real state inside each taken document: one octave up (note 69 sounds at 880 Hz), a preset name and a theme.
inline constexpr const char* hostileOctaveId = "osc1_octave";
inline constexpr const char* hostilePresetName = "Hostile/Shape";

// Each about `budget` bytes long; the default comes close under 4 MiB, where the quadratic readers took minutes.
inline std::vector<HostileState> hostileStates (int budget = 4'150'000)
{
    const juce::String markers ("kestCrossFmRange=\"8\" kestMasterLevelDb=\"1\" kestFilterModeCount=\"39\" "
                                "kestFilterSlopeSwitch=\"1\" kestEffectOrderSlots=\"1\"");
    const juce::String known = " kestPresetName=\"" + juce::String (hostilePresetName) + "\" uiTheme=\"1\" " + markers;
    const juce::String octaveUp = "<PARAM id=\"" + juce::String (hostileOctaveId) + "\" value=\"1\"/>";

    // make (0), make (1) ... joined until they fill the room.
    const auto filled = [] (int room, auto make) {
        juce::MemoryOutputStream out;
        for (int i = 0; (int) out.getDataSize() < room; ++i)
            out << make (i);
        return out.toString();
    };
    const auto distinctAttributes = [&] (int room) {
        return filled (room, [] (int i) { return " a" + juce::String (i) + "=\"\""; });
    };
    const auto run = [] (int length) { return juce::String::repeatedString ("x", length); };

    return {
        // The root's attributes, known ones after half a million others.
        { "hundreds of thousands of attributes on the root",
          "<KEST_STATE" + distinctAttributes (budget) + known + ">" + octaveUp + "</KEST_STATE>", true },
        { "hundreds of thousands of attributes on a PARAM",
          "<KEST_STATE" + known + "><PARAM id=\"" + hostileOctaveId + "\"" + distinctAttributes (budget)
              + " value=\"1\"/></KEST_STATE>",
          true },
        { "a million foreign elements",
          "<KEST_STATE" + known + ">" + filled (budget, [] (int) { return juce::String ("<a/>"); }) + octaveUp
              + "</KEST_STATE>",
          true },
        { "a million empty PARAMs",
          "<KEST_STATE" + known + ">" + filled (budget, [] (int) { return juce::String ("<PARAM/>"); }) + octaveUp
              + "</KEST_STATE>",
          true },
        { "a hundred thousand PARAMs of one id, the last one up",
          "<KEST_STATE" + known + ">"
              + filled (budget, [] (int) { return "<PARAM id=\"" + juce::String (hostileOctaveId) + "\" value=\"-1\"/>"; })
              + octaveUp + "</KEST_STATE>",
          true },
        { "an attribute name of 4 MB", "<KEST_STATE " + run (budget) + "=\"1\"" + known + ">" + octaveUp + "</KEST_STATE>",
          true },
        { "an element name of 4 MB", "<KEST_STATE" + known + "><" + run (budget) + "/>" + octaveUp + "</KEST_STATE>", true },
        { "a theme of 4 MB",
          "<KEST_STATE kestPresetName=\"" + juce::String (hostilePresetName) + "\" uiTheme=\"" + run (budget) + "\" "
              + markers + ">" + octaveUp + "</KEST_STATE>",
          true },
        { "hundreds of thousands of comments and texts",
          "<KEST_STATE" + known + ">" + filled (budget, [] (int) { return juce::String ("<!---->t"); }) + octaveUp
              + "</KEST_STATE>",
          true },
        // More parameters than a state can hold: not a state of ours.
        { "a hundred thousand PARAMs of distinct ids",
          "<KEST_STATE" + known + ">" + octaveUp
              + filled (budget, [] (int i) { return "<PARAM id=\"p" + juce::String (i) + "\" value=\"1\"/>"; })
              + "</KEST_STATE>",
          false },
    };
}

// A bound that a reader linear in the document meets many times over even in a sanitizer build, and that the
// quadratic readers missed by minutes.
inline constexpr double hostileStateSeconds = 10.0;

inline double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}
} // namespace kest::test
