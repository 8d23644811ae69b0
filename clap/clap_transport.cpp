/*
 * Reports the stored host transport record as the play head's position. Each field is set only
 * when the host flagged it. The beat and seconds positions are advanced by the time from the
 * sample the record was set at to the current piece's start.
 */
#include "clap/clap_transport.h"

#include <cmath>

namespace kest::clap
{
juce::Optional<juce::AudioPlayHead::PositionInfo> TransportPlayHead::getPosition() const
{
    // With no record set, or after clear(), the processor gets an empty optional.
    if (! valid)
        return {};

    const auto& t = transport;
    const auto has = [&t] (std::uint32_t flag) { return (t.flags & flag) != 0; };
    const bool hasTempo = has (transportHasTempo) && std::isfinite (t.tempo) && t.tempo > 0.0;
    // Zero while stopped or not yet past the origin; for example, origin 0 and position 441 at
    // 44100 Hz gives 0.01 s.
    const double elapsed = has (transportIsPlaying) && position > origin ? (position - origin) / sampleRate : 0.0;

    PositionInfo info;
    if (hasTempo)
        info.setBpm (t.tempo);

    if (has (transportHasTimeSignature) && t.timeSignatureNumerator > 0 && t.timeSignatureDenominator > 0)
    {
        info.setTimeSignature (TimeSignature { t.timeSignatureNumerator, t.timeSignatureDenominator });
        info.setBarCount (t.barNumber);
        info.setPpqPositionOfLastBarStart (static_cast<double> (t.barStart) / beatTimeFactor);
    }

    if (has (transportHasBeatsTimeline))
    {
        auto ppq = static_cast<double> (t.songPosBeats) / beatTimeFactor;
        if (hasTempo)
            ppq += elapsed * t.tempo / 60.0;
        info.setPpqPosition (ppq);
        if (has (transportIsLoopActive))
            info.setLoopPoints (LoopPoints { static_cast<double> (t.loopStartBeats) / beatTimeFactor,
                                             static_cast<double> (t.loopEndBeats) / beatTimeFactor });
    }

    if (has (transportHasSecondsTimeline))
    {
        const auto seconds = static_cast<double> (t.songPosSeconds) / secTimeFactor + elapsed;
        info.setTimeInSeconds (seconds);
        // Samples follow the advanced seconds, rounded to the nearest.
        info.setTimeInSamples (static_cast<juce::int64> (std::llround (seconds * sampleRate)));
    }

    info.setIsPlaying (has (transportIsPlaying));
    info.setIsRecording (has (transportIsRecording));
    info.setIsLooping (has (transportIsLoopActive));
    return info;
}
} // namespace kest::clap
