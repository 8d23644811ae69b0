// The editor's 33 ms tick: what it shows follows what changed elsewhere (the host, presets, automation, the
// sounding voices). Each step touches a component only when something changed, so an idle tick stays cheap; the
// panels and widgets on screen take their steps last.
#include "editor/geometry.h"
#include "editor/plugin_editor.h"
#include "editor/theme_palette.h"
#include "processor/display_feed.h"

#include <utility>

namespace kest
{
namespace
{
// About a fifth of a second, whatever the tick's period.
constexpr int ticksBeforeFit = (192 + EditorTick::periodMs - 1) / EditorTick::periodMs;
// The flash fades out over about 150 ms.
constexpr float flashMilliseconds = 152.0f;
constexpr float flashStep = (float) EditorTick::periodMs / flashMilliseconds, flashEndAlpha = 0.002f;
} // namespace

void KestV2AudioProcessorEditor::timerCallback()
{
    fitToScreenOnce();
    synthesisControls.syncSpectralEnabling();
    pollUpdateButton();
    advanceFlash();
    pollPresetBar();
    synthesisControls.syncVoiceMode();
    synthesisControls.syncFilterModes (isSynthesisTabShown (compactView, compactTab));

    const int stage = feed.newestVoiceAmpState();
    if (stage - 1 != highlightedAmpStage)
    {
        highlightedAmpStage = stage - 1;
        synthesisControls.showAmpStage (stage, palette.effects);
    }

    editorTick.fanOut();
    // What this tick moved is drawn now, in the same wake-up, rather than at the window's next frame a few
    // milliseconds later: a moving part then costs the message thread one wake-up a frame, not two.
    if (auto* peer = getPeer())
        peer->performAnyPendingRepaintsNow();
    const int period = editorTick.periodAfterTick (std::exchange (drewSinceTick, false));
    if (period != getTimerInterval())
        startTimer (period);
}

void KestV2AudioProcessorEditor::wakeTick()
{
    editorTick.wake();
    if (isTimerRunning() && getTimerInterval() != EditorTick::periodMs)
        startTimer (EditorTick::periodMs);
}

// A window opened larger than its screen shrinks once, after it has been up for about a fifth of a second; later sizes the
// user drags to are left alone.
void KestV2AudioProcessorEditor::fitToScreenOnce()
{
    if (! pendingInitialFit || ! isShowing() || getPeer() == nullptr)
        return;
    if (++tickCount < ticksBeforeFit)
        return;
    pendingInitialFit = false;

    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds());
    if (display == nullptr)
        return;
    const auto fitted = fitToDisplayArea (getBounds(), display->userArea);
    if (fitted.getWidth() >= getWidth() && fitted.getHeight() >= getHeight())
        return;
    if (auto* limits = getConstrainer())
    {
        const int minimumWidth = juce::jmin (limits->getMinimumWidth(), fitted.getWidth());
        const int minimumHeight = juce::jmin (limits->getMinimumHeight(), fitted.getHeight());
        setResizeLimits (minimumWidth, minimumHeight, juce::jmax (limits->getMaximumWidth(), minimumWidth),
                         juce::jmax (limits->getMaximumHeight(), minimumHeight));
    }
    setBounds (getX(), getY(), fitted.getWidth(), fitted.getHeight());
}

void KestV2AudioProcessorEditor::advanceFlash()
{
    if (flashAlpha > flashEndAlpha)
    {
        flashProgress = juce::jmin (flashProgress + flashStep, 1.0f);
        flashAlpha = (1.0f - flashProgress) * (1.0f - flashProgress) * flashStartAlpha;
        repaint();
        return;
    }
    flashAlpha = 0.0f;
    flashProgress = 1.0f;
}
} // namespace kest
