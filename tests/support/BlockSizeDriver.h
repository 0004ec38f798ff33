#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

/** Drives an AudioProcessor with awkward block sizes, the way hosts do.

    `process` cuts a long input into blocks whose sizes cycle through a list, hands each
    to processBlock in a buffer of max(inputs, outputs) channels, and returns the
    concatenated output. `checkBlockSizes` runs a processor with 0-, 1-, odd- and
    larger-than-announced blocks and reports, through GoogleTest, non-finite output from
    finite input, and (for processors whose result does not depend on the block size)
    any difference from one long block.
*/
namespace BlockSizeDriver
{
    /** The announced block size is passed to prepareToPlay before processing. */
    juce::AudioBuffer<float> process (juce::AudioProcessor& processor,
                                      const juce::AudioBuffer<float>& input,
                                      const std::vector<int>& blockSizes,
                                      int announcedBlockSize,
                                      double sampleRate = 48000.0);

    /** Block sizes that hosts send: empty, single-sample, odd, exactly the announced size,
        and longer than announced. */
    std::vector<int> awkwardBlockSizes (int announcedBlockSize);

    struct Options
    {
        int announcedBlockSize = 512;
        double sampleRate = 48000.0;
        /** Compare with one long block (only for processors whose output does not
            depend on where block boundaries fall, once parameters are steady). */
        bool blockSizeIndependent = true;
        float tolerance = 1.0e-5f;
        /** Samples at the start excluded from the comparison (settling). */
        int settleSamples = 0;
    };

    /** Runs `makeProcessor()` instances over `input` (one long block, then awkward
        block sizes) and checks the results with GoogleTest assertions. */
    void checkBlockSizes (const std::function<std::unique_ptr<juce::AudioProcessor>()>& makeProcessor,
                          const juce::AudioBuffer<float>& input,
                          const Options& options);
}
