/*
 * Feeds a whole input through a processor in blocks of chosen sizes, and checks one such run
 * against a run in a single block. Each run prepares the processor, walks the input from start to
 * end and releases it again, so callers need not prepare it themselves. The check takes two
 * instances from the factory, so no state of the reference run reaches the run in pieces, and both
 * outputs have the input's length and can be compared sample by sample.
 */
#include "BlockSizeDriver.h"

#include <gtest/gtest.h>

#include <cmath>

namespace BlockSizeDriver
{
    juce::AudioBuffer<float> process (juce::AudioProcessor& processor,
                                      const juce::AudioBuffer<float>& input,
                                      const std::vector<int>& blockSizes,
                                      int announcedBlockSize,
                                      double sampleRate)
    {
        processor.setRateAndBufferSizeDetails (sampleRate, announcedBlockSize);
        processor.prepareToPlay (sampleRate, announcedBlockSize);

        const int numInputs = processor.getTotalNumInputChannels();
        const int numOutputs = processor.getTotalNumOutputChannels();
        const int numChannels = juce::jmax (numInputs, numOutputs);
        const int total = input.getNumSamples();

        juce::AudioBuffer<float> output (numOutputs, total);
        output.clear();

        juce::MidiBuffer midi;
        int position = 0;
        size_t next = 0;
        int emptyBlocksInARow = 0;

        while (position < total)
        {
            int size = blockSizes.empty() ? total : blockSizes[next++ % blockSizes.size()];
            // The last block is cut to what remains, and a negative size becomes an empty block.
            // With 1000 samples and an announced size of 512, the awkward sizes reach position 853
            // after 333; the next, 1541, is cut to 147 and ends the run.
            size = juce::jlimit (0, total - position, size);

            // Guard against a list of nothing but empty blocks.
            if (size == 0 && ++emptyBlocksInARow > 4)
                size = juce::jmin (1, total - position);
            // Only a block with samples restarts the count. A list of zeros thus gets one sample
            // in every fifth block, so the loop still reaches the end.
            if (size > 0)
                emptyBlocksInARow = 0;

            // Processing is in place, so the buffer must hold the wider of the two sides. Cleared,
            // it gives silence on channels the input does not supply.
            juce::AudioBuffer<float> block (numChannels, size);
            block.clear();

            for (int c = 0; c < juce::jmin (numInputs, input.getNumChannels()); ++c)
                block.copyFrom (c, 0, input, c, position, size);

            processor.processBlock (block, midi);

            for (int c = 0; c < numOutputs; ++c)
                output.copyFrom (c, position, block, c, 0, size);

            position += size;
        }

        processor.releaseResources();
        return output;
    }

    std::vector<int> awkwardBlockSizes (int announcedBlockSize)
    {
        // At 512 the sizes add up to 2970 samples; a shorter input does not go through the whole
        // list uncut.
        return { 0, 1, 7, announcedBlockSize, 0, 333, announcedBlockSize * 3 + 5, 1, announcedBlockSize - 1, 64 };
    }

    void checkBlockSizes (const std::function<std::unique_ptr<juce::AudioProcessor>()>& makeProcessor,
                          const juce::AudioBuffer<float>& input,
                          const Options& options)
    {
        auto reference = makeProcessor();
        auto awkward = makeProcessor();
        ASSERT_NE (reference, nullptr);
        ASSERT_NE (awkward, nullptr);

        // The reference run announces the input's full length, so its single block keeps to what
        // prepareToPlay was told.
        const auto oneBlock = process (*reference, input, { input.getNumSamples() }, input.getNumSamples(), options.sampleRate);
        const auto inPieces = process (*awkward, input, awkwardBlockSizes (options.announcedBlockSize),
                                       options.announcedBlockSize, options.sampleRate);

        ASSERT_EQ (oneBlock.getNumChannels(), inPieces.getNumChannels());
        ASSERT_EQ (oneBlock.getNumSamples(), inPieces.getNumSamples());

        int nonFinite = 0;
        float worst = 0.0f;
        int worstChannel = -1, worstSample = -1;

        for (int c = 0; c < inPieces.getNumChannels(); ++c)
        {
            for (int i = 0; i < inPieces.getNumSamples(); ++i)
            {
                const float a = inPieces.getSample (c, i);

                if (! std::isfinite (a))
                {
                    // Counted from the first sample on, settling included, but kept out of the
                    // comparison, where an infinity would hide the largest finite difference.
                    ++nonFinite;
                    continue;
                }

                if (options.blockSizeIndependent && i >= options.settleSamples)
                {
                    const float difference = std::abs (a - oneBlock.getSample (c, i));

                    // Strictly greater, so the position reported is the first one with the largest
                    // difference.
                    if (difference > worst)
                    {
                        worst = difference;
                        worstChannel = c;
                        worstSample = i;
                    }
                }
            }
        }

        EXPECT_EQ (nonFinite, 0) << "non-finite output samples from finite input";

        if (options.blockSizeIndependent)
            EXPECT_LE (worst, options.tolerance)
                << "block-size dependent output at channel " << worstChannel << ", sample " << worstSample;
    }
}
