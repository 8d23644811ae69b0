#pragma once

#include "editor/panels/effects_panel.h"
#include "editor/skin_layout.h"
#include "tests/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <memory>

// An effects panel on a real processor at the default skin's size of the "effects" section.
namespace kest::test
{
struct EffectsPanelFixture : ::testing::Test
{
    ProcessorRig rig;
    juce::AudioProcessorValueTreeState& parameters = rig.processor.parameters;
    SkinLayout skin { juce::File() }; // the built-in skin, kept in memory
    std::unique_ptr<KestEffectsPanel> panel;

    void SetUp() override
    {
        loadThemePalette (0);
        panel = std::make_unique<KestEffectsPanel> (parameters, rig.processor.displayFeed());
        panel->setSize (1136, 160);
        panel->setSkinLayout (&skin);
    }

    void set (const juce::String& id, float plainValue) { rig.set (id, plainValue); }
    float value (const juce::String& id) const { return parameters.getRawParameterValue (id)->load(); }

    // A raw value the parameter's own range would never let through (host or preset gone wrong).
    void setRaw (const juce::String& id, float raw) { parameters.getRawParameterValue (id)->store (raw); }
};
} // namespace kest::test
