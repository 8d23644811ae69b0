#pragma once

#include <juce_core/juce_core.h>

namespace kest
{
// The standalone program's own settings file (its audio setup and last session) comes from outside like any other
// document: a hand edit, a broken disk or a stray pipe can stand in its place, and the framework's settings reader
// opens whatever is there, blocks on a pipe and recurses once per nesting level. Checked first, it is read only when
// it is a regular file within our XML gate's size cap whose document, and every XML value held in it, passes the
// gate. One that fails is moved aside, kept next to it under a name of its own, so the program starts with default
// settings and the user's file is still there to look at.

// True when there is no file, or the file passes the check above.
bool settingsFileIsSafe (const juce::File& file);

// Where the settings of this run are read from: `file` itself when it is safe or was moved aside; when a refused
// file cannot be moved (a read-only folder), a fresh file in the temporary folder, so the refused one is never
// read. `refusedCopy` receives the name the refused file now has (or empty).
juce::File guardSettingsFile (const juce::File& file, juce::File& refusedCopy);
} // namespace kest
