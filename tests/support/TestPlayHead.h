#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

/** A host transport for tests: reports a position with or without a tempo, or no
    position at all, as the test sets it. Install with processor.setPlayHead (&playHead).

    Read by the processor on whichever thread calls processBlock; set it between blocks
    (a test that changes it while another thread processes must make the fields atomic
    itself).
*/
class TestPlayHead : public juce::AudioPlayHead
{
public:
    /** Tempo to report; std::nullopt reports a position without a tempo. */
    std::optional<double> bpm { 120.0 };

    /** false: getPosition() reports nothing (a host that has no transport to give). */
    bool reportsPosition = true;

    /** How often getPosition() was asked. */
    mutable int queries = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        ++queries;

        if (! reportsPosition)
            return {};

        PositionInfo info;
        info.setTimeInSamples (0);  // hosts always give it (the VST3 host insists)
        info.setTimeInSeconds (0.0);
        if (bpm.has_value())
            info.setBpm (*bpm);
        info.setIsPlaying (true);
        return info;
    }
};
