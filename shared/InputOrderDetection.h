#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <limits>

/** Input-order detection shared by every processor whose input is ambisonic (ACN order).

    A processor calls detectInputOrder() near the top of every processBlock, before its
    signal processing, with four members that it owns under these names:

        int detectionPeriod = 10;                 // blocks from one detection to the next
        int detectionCounter = 0;                 // blocks since the last detection
        int detectedOrder = 3;                    // working result (audio thread only)
        std::atomic<int> currentOrder { 3 };      // published result: written by the audio
                                                  // thread once per block, read by the editor

    and sets the period in prepareToPlay with detectionPeriodFor(). The struct
    InputOrderDetection below bundles the four members for processors that prefer one
    member object; both forms run the same code.

    Every detection period the step measures the RMS level of orders 0 and 1 and of three
    channels (m = -n, 0, +n) of each higher order n, and publishes the highest order that
    carries signal; the scan stops after two silent orders in a row. A silent input keeps
    the last order. Nothing allocates and no lock is taken.
*/
namespace OrderDetection
{
    /** A level at or below this counts as silent (2^-23, the float epsilon). A level
        that is not a number fails the "at or below" test and so counts as signal. */
    constexpr float silenceThreshold = FLT_EPSILON;

    /** The highest order the scan looks at (121 channels). Larger buffers are scanned up
        to this order only. */
    constexpr int maxDetectableOrder = 10;

    /** The highest full ambisonic order that numChannels channels hold:
        floor(sqrt(numChannels) - 1); 16 channels give 3, 9..15 give 2, 4..8 give 1,
        1..3 give 0 and 0 channels give -1. */
    inline int highestOrderForChannels (int numChannels) noexcept
    {
        return (int) std::floor (std::sqrt ((double) std::max (0, numChannels)) - 1.0);
    }

    /** RMS level of one channel: each sample squared at the sample type's precision (so
        in single precision for float buffers), the squares summed in double precision,
        the square root of their mean taken in double and narrowed to float.

        Four running sums keep the additions independent of each other, which lets the
        compiler pipeline and vectorise them; a level only meets a threshold, so the
        order of the additions does not matter. */
    template <typename T>
    float channelLevel (const T* samples, int numSamples) noexcept
    {
        if (numSamples <= 0)
            return 0.0f;

        double sums[4] = { 0.0, 0.0, 0.0, 0.0 };
        int i = 0;

        for (; i + 4 <= numSamples; i += 4)
            for (int j = 0; j < 4; ++j)
            {
                const T square = samples[i + j] * samples[i + j];
                sums[j] += (double) square;
            }

        for (; i < numSamples; ++i)
        {
            const T square = samples[i] * samples[i];
            sums[0] += (double) square;
        }

        const double sum = (sums[0] + sums[1]) + (sums[2] + sums[3]);
        return (float) std::sqrt (sum / (double) numSamples);
    }

    /** Level of channel k of the buffer; a channel the buffer does not have is 0. */
    template <typename T>
    float channelLevel (const juce::AudioBuffer<T>& buffer, int channel) noexcept
    {
        if (channel >= buffer.getNumChannels())
            return 0.0f;

        return channelLevel (buffer.getReadPointer (channel), buffer.getNumSamples());
    }

    inline bool isSilent (float level) noexcept { return level <= silenceThreshold; }

    /** One measurement over a buffer that holds samples and can carry order 2 or more
        (maxOrder >= 2, at most maxDetectableOrder). Changes detectedOrder only when the
        input is not silent. */
    template <typename T>
    void measure (const juce::AudioBuffer<T>& buffer, int maxOrder, int& detectedOrder) noexcept
    {
        // Silence gate on orders 0 and 1 (sums in single precision).
        const float lowOrders = channelLevel (buffer, 0) + channelLevel (buffer, 1)
                              + channelLevel (buffer, 2) + channelLevel (buffer, 3);

        if (isSilent (lowOrders * 0.5f))
            return;

        // Orders 0 and 1 carry signal, so the order is at least 1: an order left at 0 by
        // an earlier buffer of fewer than four channels must not survive a single silent
        // order at the end of the scan.
        detectedOrder = std::max (detectedOrder, 1);

        // Scan from order 2 up; each order's level is computed only when the scan gets
        // there, so a scan that stops early reads no further channels.
        int silentRun = 0;

        for (int n = 2; n <= maxOrder; ++n)
        {
            const int first = n * n;  // degree n, m = -n; m = 0 is first + n, m = +n first + 2n
            const float level = channelLevel (buffer, first)
                              + channelLevel (buffer, first + n)
                              + channelLevel (buffer, first + 2 * n);

            if (isSilent (level))
            {
                if (++silentRun >= 2)
                {
                    detectedOrder = n - 2;
                    return;
                }
            }
            else
            {
                detectedOrder = n;
                silentRun = 0;
            }
        }
    }
}

//==============================================================================
/** detectionPeriod for a detection interval of intervalMs milliseconds (K: 100, or 200 in
    ToneShape) at the announced sample rate and block size:
    max(1, floor(K / (blockSize * 1000 / sampleRate))), every operation in single precision.
    A block size or sample rate of 0 gives 1. Call from prepareToPlay (message thread, the
    host not processing) and set detectionCounter to 0 there too. */
inline int detectionPeriodFor (float intervalMs, double sampleRate, int blockSize) noexcept
{
    const float blockMs = (float) blockSize * 1000.0f / (float) sampleRate;
    const float periods = std::floor (intervalMs / blockMs);

    // A block size of 0 makes the quotient infinite (or NaN with no sample rate either).
    if (! std::isfinite (periods) || periods < 1.0f)
        return 1;

    if (periods >= 2147483648.0f)
        return std::numeric_limits<int>::max();

    return (int) periods;
}

/** The input-order detection step, once per block on the audio thread.

    buffer: the block's buffer (all its channels, holding the input); it is only read.
    detectedOrder, detectionCounter: the processor's working members (audio thread only).
    detectionPeriod: blocks from one detection to the next (at least 1).
    currentOrder: published by an atomic exchange in every block.

    1. The order falls at once to what the channel count holds. When the buffer cannot
       carry a scan (fewer than 9 channels) the order is set to what it holds: 1 for 4..8
       channels, 0 for 0..3 channels; it is never negative.
    2. A detection runs in the block in which detectionCounter is 0 and then every
       detectionPeriod blocks, but at most every second block (period 1).
    3. A buffer marked as cleared, or holding no samples, is not measured.
    4. A silent input (orders 0 and 1) keeps the last order.
    5. Otherwise the scan from order 2 up (to at most order 10) sets the highest order
       with signal, or n - 2 when orders n - 1 and n are both silent.
    6. currentOrder = detectedOrder.
*/
template <typename T>
void detectInputOrder (const juce::AudioBuffer<T>& buffer,
                       int& detectedOrder,
                       int& detectionCounter,
                       int detectionPeriod,
                       std::atomic<int>& currentOrder) noexcept
{
    using namespace OrderDetection;

    const int maxOrder = std::min (highestOrderForChannels (buffer.getNumChannels()),
                                   maxDetectableOrder);

    if (maxOrder < 2)
        detectedOrder = std::max (0, maxOrder);  // no scan possible: the layout decides
    else if (detectedOrder > maxOrder)
        detectedOrder = maxOrder;

    const int count = detectionCounter;
    detectionCounter = count + 1;

    if (count != 0)
    {
        if (count + 1 >= detectionPeriod)
            detectionCounter = 0;
    }
    else if (maxOrder >= 2 && buffer.getNumSamples() > 0 && ! buffer.hasBeenCleared())
    {
        measure (buffer, maxOrder, detectedOrder);
    }

    currentOrder.exchange (detectedOrder);
}

/** The input-channel limit that some processors (FieldTurn, EchoField, HeadMix's binaural
    method) take right after detectInputOrder:
    currentOrder = floor(sqrt(min(numInputChannels, (currentOrder + 1)^2))) - 1, published
    again by an atomic exchange. Returns the new order. 0 input channels give -1, that is
    (order + 1)^2 = 0 channels to process. Audio thread. */
inline int limitOrderToInputChannels (std::atomic<int>& currentOrder, int numInputChannels) noexcept
{
    const int order = currentOrder.load();
    const int channels = std::min (std::max (0, numInputChannels), (order + 1) * (order + 1));
    // Never below 0, even for a bus without input channels.
    const int limited = std::max (0, (int) std::floor (std::sqrt ((double) channels)) - 1);
    currentOrder.exchange (limited);
    return limited;
}

//==============================================================================
/** The four detection members in one object, with their constructor values, for a
    processor that prefers to hold them together:

        InputOrderDetection orderDetection;                             // member
        orderDetection.prepare (100.0f, sampleRate, samplesPerBlock);   // prepareToPlay
        orderDetection.detect (buffer);                                 // processBlock
        editor: processor.orderDetection.currentOrder.load()
*/
struct InputOrderDetection
{
    int detectionPeriod = 10;            // set in prepareToPlay
    int detectionCounter = 0;            // audio thread; restarted in prepareToPlay
    int detectedOrder = 3;               // audio thread; survives prepareToPlay and reset
    std::atomic<int> currentOrder { 3 }; // written by the audio thread, read by the editor's timer

    /** Period for an interval of intervalMs (100, or 200 in ToneShape) and a restarted
        counter; the orders keep their values. */
    void prepare (float intervalMs, double sampleRate, int blockSize) noexcept
    {
        detectionPeriod = detectionPeriodFor (intervalMs, sampleRate, blockSize);
        detectionCounter = 0;
    }

    /** Runs detectInputOrder on the block; returns the published order. */
    template <typename T>
    int detect (const juce::AudioBuffer<T>& buffer) noexcept
    {
        detectInputOrder (buffer, detectedOrder, detectionCounter, detectionPeriod, currentOrder);
        return detectedOrder;
    }

    /** limitOrderToInputChannels on currentOrder; returns the new order. */
    int limitToInputChannels (int numInputChannels) noexcept
    {
        return limitOrderToInputChannels (currentOrder, numInputChannels);
    }
};
