#include "InputOrderDetection.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>
#include <set>
#include <vector>

namespace
{
    constexpr int blockSize = 256;

    /** A buffer of numChannels channels, silent except for a sine on each listed channel. */
    template <typename T>
    juce::AudioBuffer<T> makeInput (int numChannels, std::initializer_list<int> signalChannels,
                                    int numSamples = blockSize, double amplitude = 0.25)
    {
        juce::AudioBuffer<T> buffer (numChannels, numSamples);
        buffer.clear();

        for (auto channel : signalChannels)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (channel, i, (T) (amplitude * std::sin (0.05 * (i + 7 * channel))));

        return buffer;
    }

    /** A buffer whose samples are all zero but that is not marked as cleared. */
    template <typename T>
    juce::AudioBuffer<T> makeZeroSamples (int numChannels)
    {
        auto buffer = makeInput<T> (numChannels, {});
        buffer.setNotClear();
        return buffer;
    }

    /** A buffer holding a constant value in one channel, order 0 and 1 carrying a sine. */
    juce::AudioBuffer<float> makeConstantInChannel (int numChannels, int channel, float value)
    {
        auto buffer = makeInput<float> (numChannels, { 0, 1, 2, 3 });
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (channel, i, value);
        return buffer;
    }

    /** Detection state as a fresh processor holds it, with a detection in every call. */
    struct EveryBlock : InputOrderDetection
    {
        template <typename T>
        int run (const juce::AudioBuffer<T>& buffer)
        {
            detectionCounter = 0;
            return detect (buffer);
        }
    };
}

//==============================================================================
// The scan over the layouts of the suite. One table, run on float and double buffers.

struct ScanCase
{
    const char* name;
    std::vector<int> signalChannels;
    int expected16;  // published order for a 16-channel input
    int expected9;   // ... for 9 channels (no order 3: signal there is not seen)
    int expected4;   // ... for 4 channels (always 1)
};

static const std::vector<ScanCase> scanCases {
    // Orders 2 and 3 silent: 16 channels fall to 1. A 9-channel input never falls from 2
    // to 1 (a single silent order at the end of the scan does not lower it).
    { "orders 2 and 3 silent",               { 0, 1, 2, 3 },                   1, 2, 1 },
    { "only order 0 carries signal",         { 0 },                            1, 2, 1 },
    { "order 2 with signal, order 3 silent", { 0, 1, 2, 3, 4, 5, 6, 7, 8 },    2, 2, 1 },
    { "order 2 via its m = 0 channel only",  { 0, 6 },                         2, 2, 1 },
    { "order 2 via its m = +2 channel only", { 0, 8 },                         2, 2, 1 },
    { "order 2 silent, order 3 with signal", { 0, 1, 2, 3, 9, 12, 15 },        3, 2, 1 },
    { "order 3 via its m = 0 channel only",  { 0, 12 },                        3, 2, 1 },
    { "orders 2 and 3 with signal",          { 0, 4, 9 },                      3, 2, 1 },
    // Only m = -n, 0, +n are measured: signal in the other channels of an order is not seen.
    { "order 2 only in channels 5 and 7",    { 0, 5, 7 },                      1, 2, 1 },
    { "order 3 only in channels 10 and 14",  { 0, 10, 14 },                    1, 2, 1 },
};

template <typename T>
class InputOrderScan : public ::testing::Test {};

using SampleTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE (InputOrderScan, SampleTypes);

TYPED_TEST (InputOrderScan, PublishesHighestOrderWithSignalPerLayout)
{
    for (const auto& c : scanCases)
    {
        for (const auto [channels, expected] : { std::pair { 16, c.expected16 },
                                                 std::pair { 9, c.expected9 },
                                                 std::pair { 4, c.expected4 } })
        {
            SCOPED_TRACE (::testing::Message() << c.name << ", " << channels << " channels");

            juce::AudioBuffer<TypeParam> buffer (channels, blockSize);
            buffer.clear();
            for (auto ch : c.signalChannels)
                if (ch < channels)
                    for (int i = 0; i < blockSize; ++i)
                        buffer.setSample (ch, i, (TypeParam) (0.3 * std::sin (0.1 * i + ch)));

            EveryBlock state;  // fresh: 3
            EXPECT_EQ (state.run (buffer), expected);
            EXPECT_EQ (state.currentOrder.load(), expected);
            EXPECT_EQ (state.detectedOrder, expected);
        }
    }
}

TYPED_TEST (InputOrderScan, NineChannelsKeepOrderTwoWhenItFallsSilent)
{
    EveryBlock state;
    EXPECT_EQ (state.run (makeInput<TypeParam> (9, { 0, 4 })), 2);

    for (int block = 0; block < 5; ++block)
    {
        EXPECT_EQ (state.run (makeInput<TypeParam> (9, { 0, 1 })), 2);
        EXPECT_EQ (state.run (makeInput<TypeParam> (9, { 3 })), 2);
    }
}

TYPED_TEST (InputOrderScan, NaNCountsAsSignal)
{
    const auto nan = std::numeric_limits<TypeParam>::quiet_NaN();

    // A NaN in one scanned channel of order 2.
    {
        auto buffer = makeInput<TypeParam> (16, { 0 });
        buffer.setSample (6, 10, nan);
        EveryBlock state;
        EXPECT_EQ (state.run (buffer), 2);
    }
    // A NaN in order 3 only.
    {
        auto buffer = makeInput<TypeParam> (16, { 0 });
        buffer.setSample (15, 0, nan);
        EveryBlock state;
        EXPECT_EQ (state.run (buffer), 3);
    }
    // A NaN in channel 0 of an otherwise silent input passes the silence gate: the scan
    // runs and finds orders 2 and 3 silent.
    {
        auto buffer = makeZeroSamples<TypeParam> (16);
        buffer.setSample (0, 100, nan);
        EveryBlock state;
        EXPECT_EQ (state.run (buffer), 1);
    }
}

//==============================================================================
// The silence threshold 2^-23: at it is silent, above it is signal.

TEST (InputOrderDetection, LevelAtThresholdIsSilentAboveIsSignal)
{
    const float threshold = std::ldexp (1.0f, -23);
    ASSERT_EQ (threshold, OrderDetection::silenceThreshold);

    EveryBlock state;
    EXPECT_EQ (state.run (makeConstantInChannel (16, 4, threshold)), 1);
    EXPECT_EQ (state.run (makeConstantInChannel (16, 4, 2.0f * threshold)), 2);
    EXPECT_EQ (state.run (makeConstantInChannel (16, 12, threshold)), 1);
    EXPECT_EQ (state.run (makeConstantInChannel (16, 12, 2.0f * threshold)), 3);
}

TEST (InputOrderDetection, SilenceGateHalvesTheSumOfOrdersZeroAndOne)
{
    const float threshold = OrderDetection::silenceThreshold;

    // Channel 0 alone at twice the threshold: (2 eps) x 0.5 = eps, silent, order kept.
    auto atGate = makeZeroSamples<float> (16);
    for (int i = 0; i < blockSize; ++i)
        atGate.setSample (0, i, 2.0f * threshold);

    EveryBlock state;
    EXPECT_EQ (state.run (atGate), 3);

    // Four times the threshold passes the gate; orders 2 and 3 are silent.
    for (int i = 0; i < blockSize; ++i)
        atGate.setSample (0, i, 4.0f * threshold);
    EXPECT_EQ (state.run (atGate), 1);
}

TEST (InputOrderDetection, ChannelLevelIsTheRootMeanSquare)
{
    juce::AudioBuffer<float> buffer (1, 7);  // an odd length exercises the tail loop
    const float samples[] = { 1.0f, -2.0f, 3.0f, -4.0f, 5.0f, -6.0f, 7.0f };
    for (int i = 0; i < 7; ++i)
        buffer.setSample (0, i, samples[i]);

    EXPECT_FLOAT_EQ (OrderDetection::channelLevel (buffer, 0), (float) std::sqrt (140.0 / 7.0));
    EXPECT_EQ (OrderDetection::channelLevel (buffer, 1), 0.0f);  // a channel it does not have
}

//==============================================================================
// What keeps the last order.

TEST (InputOrderDetection, SilenceAndClearedBuffersKeepTheLastOrder)
{
    EveryBlock state;
    ASSERT_EQ (state.run (makeInput<float> (16, { 0, 4 })), 2);

    // Marked as cleared, yet holding an order-3 signal written through pointers taken
    // before the clear: the mark alone skips the measurement.
    juce::AudioBuffer<float> cleared (16, blockSize);
    float* const order0 = cleared.getWritePointer (0);
    float* const order3 = cleared.getWritePointer (9);
    cleared.clear();
    for (int i = 0; i < blockSize; ++i)
        order0[i] = order3[i] = 0.5f;
    ASSERT_TRUE (cleared.hasBeenCleared());

    juce::AudioBuffer<float> empty (16, 0);
    empty.setNotClear();

    for (int block = 0; block < 4; ++block)
    {
        EXPECT_EQ (state.run (makeZeroSamples<float> (16)), 2);
        EXPECT_EQ (state.run (cleared), 2);
        EXPECT_EQ (state.run (empty), 2);
        // The gate looks at orders 0 and 1 only: order 3 alone does not lift it.
        EXPECT_EQ (state.run (makeInput<float> (16, { 12 })), 2);
    }
}

TEST (InputOrderDetection, FreshStatePublishesThreeAndKeepsItThroughSilence)
{
    InputOrderDetection state;
    EXPECT_EQ (state.detectionPeriod, 10);
    EXPECT_EQ (state.detectionCounter, 0);
    EXPECT_EQ (state.detectedOrder, 3);
    EXPECT_EQ (state.currentOrder.load(), 3);

    state.prepare (100.0f, 48000.0, 512);
    const auto silent = makeZeroSamples<float> (16);

    for (int block = 0; block < 40; ++block)
        EXPECT_EQ (state.detect (silent), 3) << "block " << block;
}

//==============================================================================
// Channel-count changes, which act in every block, detection or not.

TEST (InputOrderDetection, SwitchFromSixteenToFourChannelsGivesOneInTheNextBlock)
{
    InputOrderDetection state;
    state.prepare (100.0f, 48000.0, 512);  // period 9

    EXPECT_EQ (state.detect (makeInput<float> (16, { 0, 9 })), 3);
    EXPECT_EQ (state.detect (makeInput<float> (16, { 0, 9 })), 3);
    ASSERT_NE (state.detectionCounter, 0);  // the next block is no detection block
    EXPECT_EQ (state.detect (makeInput<float> (4, { 0 })), 1);
    EXPECT_EQ (state.currentOrder.load(), 1);
}

struct LayoutStep
{
    int channels;
    int expected;
};

struct LayoutCase
{
    const char* name;
    std::vector<LayoutStep> steps;
};

TEST (InputOrderDetection, BusesTooSmallForAScanTakeTheOrderTheyHold)
{
    const std::vector<LayoutCase> cases {
        { "after 2 channels a 4-channel input gives 1", { { 2, 0 }, { 4, 1 }, { 4, 1 } } },
        { "after 1 channel an 8-channel input gives 1", { { 1, 0 }, { 8, 1 } } },
        { "0 channels give 0, never -1",                { { 0, 0 }, { 0, 0 } } },
        { "16, then 0, then 4 channels",                { { 16, 3 }, { 0, 0 }, { 4, 1 } } },
        { "3 channels give 0",                          { { 3, 0 } } },
        { "9 channels clamp 3 to 2, 4 channels to 1",   { { 9, 2 }, { 4, 1 }, { 5, 1 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        InputOrderDetection state;
        state.prepare (100.0f, 48000.0, 512);

        int block = 0;
        for (const auto& step : c.steps)
        {
            // Signal in every channel: a scan, where one can run, would find the top order.
            juce::AudioBuffer<float> buffer (step.channels, blockSize);
            for (int ch = 0; ch < step.channels; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, 0.5f);

            EXPECT_EQ (state.detect (buffer), step.expected) << "block " << block;
            EXPECT_EQ (state.currentOrder.load(), step.expected) << "block " << block;
            ++block;
        }
    }
}

TEST (InputOrderDetection, OrderZeroLeftByASmallBusRisesWithFirstOrderSignal)
{
    // After a block of 2 channels the order is 0; a 9-channel input whose order 2 is
    // silent but whose orders 0 and 1 carry signal is first order, not zeroth.
    InputOrderDetection state;
    state.prepare (100.0f, 48000.0, 512);
    state.detectionPeriod = 1;

    EXPECT_EQ (state.detect (makeInput<float> (2, { 0, 1 })), 0);
    for (int block = 0; block < 4; ++block)
        state.detect (makeInput<float> (9, { 0, 1, 2, 3 }));
    EXPECT_EQ (state.currentOrder.load(), 1);
}

TEST (InputOrderDetection, ManyChannelsScanUpToOrderTenOnly)
{
    // 144 channels (order 11): the scan stops at order 10 and reads no channel beyond it.
    EveryBlock state;
    juce::AudioBuffer<float> buffer (144, blockSize);
    for (int ch = 0; ch < 144; ++ch)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (ch, i, 0.5f);

    EXPECT_EQ (state.run (buffer), 10);

    // Signal in order 11 alone is out of reach: orders 2 and 3 are silent, so 1.
    auto topOnly = makeInput<float> (144, { 0, 121, 132, 143 });
    EXPECT_EQ (state.run (topOnly), 1);

    // 64 channels (the order-7 bus): every order with signal gives 7; an order-4 input
    // on that bus gives 4.
    auto seventh = makeInput<float> (64, { 0, 4, 9, 16, 25, 36, 49 });
    EXPECT_EQ (state.run (seventh), 7);
    EXPECT_EQ (state.run (makeInput<float> (64, { 0, 4, 9, 16 })), 4);
}

//==============================================================================
// The block count.

/** Runs blocks and returns the indices of those in which a detection ran. Each block's
    input would move the order between 2 and 3 if measured, so a change shows a detection. */
static std::vector<int> detectionBlocks (InputOrderDetection& state, int numBlocks)
{
    const auto orderTwo = makeInput<float> (16, { 0, 4 });
    const auto orderThree = makeInput<float> (16, { 0, 9 });
    std::vector<int> blocks;

    for (int block = 0; block < numBlocks; ++block)
    {
        const int before = state.detectedOrder;
        state.detect (before == 3 ? orderTwo : orderThree);

        if (state.detectedOrder != before)
            blocks.push_back (block);
    }

    return blocks;
}

TEST (InputOrderDetection, DetectsInTheFirstBlockThenEveryPeriodBlocks)
{
    struct PeriodCase { int period; std::vector<int> blocks; };
    const std::vector<PeriodCase> cases {
        { 1,  { 0, 2, 4, 6, 8, 10, 12, 14, 16, 18 } },  // at most every second block
        { 2,  { 0, 2, 4, 6, 8, 10, 12, 14, 16, 18 } },
        { 3,  { 0, 3, 6, 9, 12, 15, 18 } },
        { 9,  { 0, 9, 18 } },
        { 10, { 0, 10 } },
        { 25, { 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "period " << c.period);
        InputOrderDetection state;
        state.detectionPeriod = c.period;
        EXPECT_EQ (detectionBlocks (state, 20), c.blocks);
    }
}

TEST (InputOrderDetection, CounterStepsThroughThePeriodAndRestartsOnPrepare)
{
    InputOrderDetection state;
    state.prepare (100.0f, 48000.0, 512);
    ASSERT_EQ (state.detectionPeriod, 9);

    const auto input = makeInput<float> (16, { 0, 4 });
    const std::vector<int> counterAfter { 1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 2 };

    for (size_t block = 0; block < counterAfter.size(); ++block)
    {
        state.detect (input);
        EXPECT_EQ (state.detectionCounter, counterAfter[block]) << "block " << block;
    }

    // Cleared and empty buffers are counted like any other block.
    auto cleared = input;
    cleared.clear();
    state.detect (cleared);
    state.detect (makeInput<float> (16, {}, 0));
    EXPECT_EQ (state.detectionCounter, 4);

    // prepareToPlay restarts the count but keeps the order: the next block detects.
    state.prepare (100.0f, 48000.0, 512);
    EXPECT_EQ (state.detectionCounter, 0);
    EXPECT_EQ (state.detectedOrder, 2);
    EXPECT_EQ (state.detect (makeInput<float> (16, { 0, 12 })), 3);
}

TEST (InputOrderDetection, FreeFunctionDrivesProcessorMembers)
{
    // The form a processor uses when it keeps the four members itself.
    int detectionPeriod = 10, detectionCounter = 0, detectedOrder = 3;
    std::atomic<int> currentOrder { 3 };

    detectionPeriod = detectionPeriodFor (200.0f, 48000.0, 480);
    EXPECT_EQ (detectionPeriod, 20);

    const auto input = makeInput<double> (16, { 0, 1, 2, 3 });
    detectInputOrder (input, detectedOrder, detectionCounter, detectionPeriod, currentOrder);
    EXPECT_EQ (detectedOrder, 1);
    EXPECT_EQ (currentOrder.load(), 1);
    EXPECT_EQ (detectionCounter, 1);
}

//==============================================================================
// The period set-up.

TEST (InputOrderDetection, PeriodFromIntervalSampleRateAndBlockSize)
{
    struct PeriodSetUp { float intervalMs; double sampleRate; int blockSize; int expected; };
    const std::vector<PeriodSetUp> cases {
        { 100.0f, 48000.0,  512,  9 },   // floor (100 / 10.6667)
        { 200.0f, 48000.0,  512,  18 },
        { 200.0f, 48000.0,  480,  20 },
        { 100.0f, 44100.0,  512,  8 },   // 100 / 11.61 = 8.61
        { 100.0f, 96000.0,  64,   150 },
        { 100.0f, 48000.0,  4800, 1 },   // a block of exactly K
        { 100.0f, 48000.0,  2400, 2 },   // 50 ms
        { 100.0f, 48000.0,  2401, 1 },   // just over 50 ms: 1, a detection every second block
        { 100.0f, 48000.0,  8192, 1 },   // blocks longer than K
        { 200.0f, 44100.0,  16384, 1 },
        { 100.0f, 48000.0,  0,    1 },   // no block size
        { 100.0f, 0.0,      512,  1 },   // no sample rate
    };

    for (const auto& c : cases)
        EXPECT_EQ (detectionPeriodFor (c.intervalMs, c.sampleRate, c.blockSize), c.expected)
            << c.intervalMs << " ms, " << c.sampleRate << " Hz, " << c.blockSize << " samples";
}

//==============================================================================
// The input-channel limit.

TEST (InputOrderDetection, InputChannelLimitBoundsTheOrderByTheInputBus)
{
    struct LimitCase { int order; int inputChannels; int expected; };
    const std::vector<LimitCase> cases {
        { 3, 16, 3 }, { 3, 9, 2 }, { 3, 4, 1 }, { 3, 12, 2 }, { 3, 15, 2 },
        { 2, 16, 2 }, { 1, 16, 1 }, { 0, 16, 0 },
        { 2, 4, 1 },  { 3, 2, 0 },  { 3, 1, 0 },  { 3, 64, 3 },
        { 3, 0, 0 },  // a bus without input channels: 0, never -1
    };

    for (const auto& c : cases)
    {
        std::atomic<int> currentOrder { c.order };
        EXPECT_EQ (limitOrderToInputChannels (currentOrder, c.inputChannels), c.expected)
            << "order " << c.order << ", " << c.inputChannels << " input channels";
        EXPECT_EQ (currentOrder.load(), c.expected);
    }

    // Right after detection, as FieldTurn and EchoField take it.
    InputOrderDetection state;
    state.detect (makeInput<float> (16, { 0, 9 }));
    ASSERT_EQ (state.currentOrder.load(), 3);
    EXPECT_EQ (state.limitToInputChannels (9), 2);
    EXPECT_EQ (state.currentOrder.load(), 2);
    EXPECT_EQ (state.detectedOrder, 3);  // the working result is not limited
}

//==============================================================================

TEST (InputOrderDetection, NeitherAllocatesNorTouchesTheAudio)
{
    auto sixteen = makeInput<float> (16, { 0, 4, 9 }, 512);
    auto doubles = makeInput<double> (16, { 0, 4 }, 512);
    auto many = makeInput<float> (144, { 0, 4, 9, 16, 25, 36, 49, 64, 81, 100 }, 512);
    auto few = makeInput<float> (2, { 0 }, 512);
    const auto copy = sixteen;

    InputOrderDetection state;
    state.detectionPeriod = 1;

    AllocationCounter counter;
    for (int block = 0; block < 8; ++block)
    {
        state.detect (sixteen);
        state.detect (doubles);
        state.detect (many);
        state.detect (few);
        state.limitToInputChannels (9);
    }
    EXPECT_EQ (counter.count(), 0u);

    for (int ch = 0; ch < 16; ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (sixteen.getSample (ch, i), copy.getSample (ch, i));
}
