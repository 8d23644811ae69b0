# Filled in with the processor: JUCE, the plug-in targets and the tests that need them.
