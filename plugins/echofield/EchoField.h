#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "TapKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

/** The delay line of one EchoField tap: a multichannel ring buffer (one channel per
    ambisonic channel, ACN order) with a whole-sample delay and a feedback path.

    Per channel and sample, with d the delay in samples, fb the feedback factor and
    g the gain factor (both from dB, fixed for a block):

        y = ring[w - d]            (y = x when d is 0: no delay)
        ring[w] = y * fb + x       (the ring is read before it is written, so d equal
                                    to the ring length reads its oldest sample)
        out = x * dry + (wet * g) * y

    so the delayed part of the output is g * wet * (x(t - D) + fb x(t - 2D) + ...). The
    gain and the wet weight act on the output only, never inside the loop. There is no
    interpolation or smoothing: a new delay moves the read position by whole samples at
    the next block, new gains apply from the next block.

    Layout: the ring holds frames, a frame being one sample of every channel side by side
    (at third order in single precision one 64-byte cache line), so each tap is one
    stream through memory, not one per channel. Ten seconds of frames are far more than
    any cache: the ring is written past the cache (streaming stores, which also skip
    fetching the old contents), and read back only when the delay reaches further than a
    short copy of the latest frames holds. That copy (up to a second, cut to the delay
    plus a margin, so that what it holds stays in the cache) serves the ordinary reads.
    The copy is kept while every channel is processed; after a change of its extent it
    serves only the frames written since, older ones come from the ring.

    T is float or double; the gain factors are always formed in single precision.

    Threads: one owner thread (the audio thread, and the processor's prepareToPlay and
    reset while no block runs). prepare() allocates; nothing else does.
*/
template <typename T>
class EchoField
{
public:
    EchoField() = default;

    static constexpr int maxChannels = 64;

    /** Stores the rate and sizes the ring to numChannels (at most maxChannels) x
        numSamples frames (allocating only when the size changes), zeroes it and restarts
        writing at 0. The delay in samples is not recomputed. Every sample is written,
        even in memory just allocated: the system hands out fresh memory page by page on
        first touch, and that must happen here, not on the audio thread while the line
        fills. */
    void prepare (double newSampleRate, int numChannels, int numSamples)
    {
        sampleRate = newSampleRate;
        const int newChannels = juce::jlimit (0, maxChannels, numChannels);
        const int newLength = std::max (0, numSamples);

        // The copy: a second (at least a margin), never more than the ring.
        const int newCopyCapacity = std::min (newLength, std::max (copyMargin, (int) std::ceil (sampleRate)) + copyMargin);

        if (newChannels != channels || newLength != length || newCopyCapacity != copyCapacity)
        {
            channels = newChannels;
            length = newLength;
            copyCapacity = newCopyCapacity;
            ring = allocateFrames (ringStorage, length);
            copy = allocateFrames (copyStorage, copyCapacity);
            inputScratch.allocate ((size_t) (scratchFrames * std::max (1, channels)), true);
            outputScratch.allocate ((size_t) (scratchFrames * std::max (1, channels)), true);
        }

        std::fill (ring, ring + (size_t) length * (size_t) channels, T());
        std::fill (copy, copy + (size_t) copyCapacity * (size_t) channels, T());

        clear();
        delaySamples = std::min (delaySamples, getLength());
    }

    /** Delay in milliseconds, converted to whole samples (truncated toward zero) at the
        prepared rate. The result is kept within 0 .. ring length, so no time, however
        large, negative or not a number, can move the read position out of the ring. */
    void setDelay (float ms)
    {
        delayMs = ms;
        const double samples = (double) ms * sampleRate / 1000.0;

        if (! (samples > 0.0))  // negative, zero or not a number
            delaySamples = 0;
        else
            delaySamples = samples >= (double) getLength() ? getLength() : (int) samples;
    }

    void setGain (float dB) noexcept      { gainDb = dB; }      // delayed signal in the output
    void setFeedback (float dB) noexcept  { feedbackDb = dB; }  // delayed signal fed back
    void setDry (float linear) noexcept   { dry = linear; }
    void setWet (float linear) noexcept   { wet = linear; }
    void setOrder (int newOrder) noexcept { order = newOrder; }

    /** Silences the line and restarts writing at 0, in constant time: the ring is not
        touched (ten seconds of 16 channels is far too much memory to zero on the audio
        thread, where a host may call this). Instead the line counts the samples written
        since, and reads every older position as 0; the same sound as a zeroed ring. */
    void clear() noexcept
    {
        writePosition = 0;
        writtenSinceClear = 0;
        copyFrom = copyUnused;
    }

    /** One block: reads numSamples of `input`, writes `output` (a different buffer) on
        channels 0 .. (order + 1)^2 - 1; higher output channels are left as they are.
        Channels that the ring, the input or the output lack are not processed. */
    void process (const juce::AudioBuffer<T>& input, juce::AudioBuffer<T>& output, int numSamples)
    {
        const int numChannels = std::min ({ getChannelsInUse(), input.getNumChannels(), output.getNumChannels() });
        numSamples = std::min ({ numSamples, input.getNumSamples(), output.getNumSamples() });

        if (numChannels <= 0 || numSamples <= 0 || length <= 0)
            return;

        const T* in[maxChannels];
        T* out[maxChannels];

        for (int done = 0; done < numSamples;)
        {
            const int n = std::min (scratchFrames, numSamples - done);
            for (int c = 0; c < numChannels; ++c)
            {
                in[c] = input.getReadPointer (c, done);
                out[c] = output.getWritePointer (c, done);
            }

            kernels->interleave (in, numChannels, inputScratch.get(), channels, n);
            processFrames (inputScratch.get(), outputScratch.get(), n, numChannels);
            kernels->deinterleave (outputScratch.get(), channels, out, numChannels, n);
            done += n;
        }
    }

    /** One block on interleaved frames, getNumChannels() samples apart: reads numSamples
        frames of `inputFrames`, writes `outputFrames`, channels 0 .. the smaller of
        (order + 1)^2 and channelLimit, minus 1; the other channels of the output frames
        are left as they are. */
    void processFrames (const T* inputFrames, T* outputFrames, int numSamples, int channelLimit = maxChannels)
    {
        const int numChannels = std::min (getChannelsInUse(), channelLimit);

        if (numChannels <= 0 || numSamples <= 0 || length <= 0)
            return;

        const T fb = (T) decibelsToGain (feedbackDb);
        const T outputGain = (T) (wet * decibelsToGain (gainDb));
        const T dryGain = (T) dry;
        const int d = std::min (delaySamples, length);
        const int n = numSamples;
        const juce::int64 written = writtenSinceClear;

        // While the ring has not been written all round since the last clear, positions
        // from the write position on still hold what came before the clear; channels a
        // block leaves out are set to 0 there, so that they read so once processed again.
        const bool zeroRest = written < length && numChannels < channels;

        // The copy is kept only while every channel is written. Its extent follows the
        // delay; a new extent starts empty.
        const bool keepCopy = numChannels == channels && copyCapacity > 0;

        if (! keepCopy)
        {
            copyFrom = copyUnused;
        }
        else
        {
            const int wanted = std::max (1, std::min (copyCapacity, d + copyMargin));

            if (copyFrom == copyUnused || (d <= copyCapacity && (copyLength < d || copyLength > wanted + copyMargin)))
            {
                copyLength = wanted;
                copyPosition = 0;
                copyFrom = written;
            }
        }

        const bool readCopy = keepCopy && d <= copyLength;

        // Frame j reads the frame written at written + j - d: none before the clear (0),
        // then from the ring up to where the copy starts, then from the copy.
        const int zeroEnd = d == 0 ? 0 : (int) std::clamp ((juce::int64) d - written, (juce::int64) 0, (juce::int64) n);
        const int ringEnd = ! readCopy ? n : (int) std::clamp (copyFrom + d - written, (juce::int64) zeroEnd, (juce::int64) n);

        int w = writePosition, cw = copyPosition;

        for (int j = 0; j < n;)
        {
            const T* source;
            int sourceStep = channels, run = n - j;

            if (d == 0)
            {
                source = inputFrames + (size_t) j * (size_t) channels;  // no delay: the input itself
            }
            else if (j < zeroEnd)
            {
                source = zeroFrame;
                sourceStep = 0;
                run = zeroEnd - j;
            }
            else if (j < ringEnd)
            {
                const int r = w - d < 0 ? w - d + length : w - d;
                source = ring + (size_t) r * (size_t) channels;
                run = std::min (ringEnd - j, length - r);
            }
            else
            {
                const int r = cw - d < 0 ? cw - d + copyLength : cw - d;
                source = copy + (size_t) r * (size_t) channels;
                run = std::min (n - j, copyLength - r);
            }

            run = std::min (run, length - w);
            if (keepCopy)
                run = std::min (run, copyLength - cw);

            kernels->lineFrames (inputFrames + (size_t) j * (size_t) channels, outputFrames + (size_t) j * (size_t) channels,
                                 source, sourceStep, ring + (size_t) w * (size_t) channels,
                                 keepCopy ? copy + (size_t) cw * (size_t) channels : nullptr,
                                 run, numChannels, channels, zeroRest, fb, dryGain, outputGain);

            j += run;
            w = w + run == length ? 0 : w + run;
            if (keepCopy)
                cw = cw + run == copyLength ? 0 : cw + run;
        }

        writePosition = w;
        copyPosition = cw;
        writtenSinceClear = written + n;
    }

    //==============================================================================
    int getLength() const noexcept          { return length; }
    int getNumChannels() const noexcept     { return channels; }
    int getDelaySamples() const noexcept    { return delaySamples; }
    int getWritePosition() const noexcept   { return writePosition; }
    float getDelayMs() const noexcept       { return delayMs; }
    int getOrder() const noexcept           { return order; }

    /** Channels a block processes: (order + 1)^2, as far as the ring has them. */
    int getChannelsInUse() const noexcept   { return std::min (std::max (0, (order + 1) * (order + 1)), channels); }

    /** For tests: the ring's memory, getLength() frames of getNumChannels() samples. */
    const T* getRingData() const noexcept   { return ring; }

    /** 10^(dB / 20) in single precision, 0 at or below -100 dB (and for a dB value that
        is not a number). */
    static float decibelsToGain (float dB) noexcept
    {
        return dB > -100.0f ? std::pow (10.0f, dB * 0.05f) : 0.0f;
    }

private:
    static constexpr int scratchFrames = 256;   // frames process() interleaves at a time
    static constexpr int copyMargin = 4096;     // frames the copy holds beyond the delay
    static constexpr juce::int64 copyUnused = std::numeric_limits<juce::int64>::max();

    /** Frames of `channels` samples, aligned to a cache line (streaming stores need it). */
    T* allocateFrames (juce::HeapBlock<char>& storage, int frames)
    {
        const size_t bytes = sizeof (T) * (size_t) std::max (1, channels) * (size_t) std::max (1, frames);
        storage.allocate (bytes + 64, false);
        const auto address = reinterpret_cast<std::uintptr_t> (storage.get());
        return reinterpret_cast<T*> (storage.get() + (64 - address % 64) % 64);
    }

    alignas (64) static inline const T zeroFrame[maxChannels] {};

    const TapKernels<T>* kernels = &TapKernels<T>::chosen();
    juce::HeapBlock<char> ringStorage, copyStorage;
    T* ring = nullptr;                    // length frames
    T* copy = nullptr;                    // copyCapacity frames, of which copyLength in use
    juce::HeapBlock<T> inputScratch, outputScratch;  // scratchFrames frames each, for process()
    int channels = 0;                     // samples per frame
    int length = 0;                       // frames in the ring
    int copyCapacity = 0;
    int copyLength = 1;                   // the copy's current extent, frames
    int copyPosition = 0;                 // where the copy takes the next frame
    juce::int64 copyFrom = copyUnused;    // the first frame (counted from the clear) it holds
    int delaySamples = 0;                 // 0 .. getLength()
    int writePosition = 0;                // where the next block starts writing
    juce::int64 writtenSinceClear = 0;    // frames written since the last clear
    double sampleRate = 44100.0;          // Hz
    float delayMs = 0.0f;                 // last delay set, ms
    float gainDb = -6.0f;
    float feedbackDb = -6.0f;
    float dry = 1.0f;                     // linear weight of the undelayed input
    float wet = 1.0f;                     // linear weight of the delayed signal
    int order = 1;                        // channels 0 .. (order + 1)^2 - 1 are processed
};
