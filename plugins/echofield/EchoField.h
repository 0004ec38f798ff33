#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "TapKernels.h"

#include <algorithm>
#include <cmath>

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

    T is float or double; the gain factors are always formed in single precision.

    Threads: one owner thread (the audio thread, and the processor's prepareToPlay and
    reset while no block runs). prepare() allocates; nothing else does.
*/
template <typename T>
class EchoField
{
public:
    EchoField() = default;

    /** Stores the rate and sizes the ring to numChannels x numSamples (allocating only
        when the size changes), zeroes it and restarts writing at 0. The delay in samples
        is not recomputed. Every sample is written, even in a ring just allocated: the
        system hands out fresh memory page by page on first touch, and that must happen
        here, not on the audio thread while the line fills. */
    void prepare (double newSampleRate, int numChannels, int numSamples)
    {
        sampleRate = newSampleRate;
        delayBuffer.setSize (std::max (0, numChannels), std::max (0, numSamples), false, false, true);

        for (int c = 0; c < delayBuffer.getNumChannels(); ++c)
            juce::FloatVectorOperations::clear (delayBuffer.getWritePointer (c), delayBuffer.getNumSamples());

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
    }

    /** One block: reads numSamples of `input`, writes `output` (a different buffer) on
        channels 0 .. (order + 1)^2 - 1; higher output channels are left as they are.
        Channels that the ring, the input or the output lack are not processed. */
    void process (const juce::AudioBuffer<T>& input, juce::AudioBuffer<T>& output, int numSamples)
    {
        const int length = getLength();
        const int numChannels = std::min ({ std::max (0, (order + 1) * (order + 1)),
                                            delayBuffer.getNumChannels(),
                                            input.getNumChannels(), output.getNumChannels() });
        numSamples = std::min ({ numSamples, input.getNumSamples(), output.getNumSamples() });

        if (numChannels <= 0 || numSamples <= 0 || length <= 0)
            return;

        const T fb = (T) decibelsToGain (feedbackDb);
        const T outputGain = (T) (wet * decibelsToGain (gainDb));
        const T dryGain = (T) dry;
        const int d = std::min (delaySamples, length);

        // While the ring has not been written all round since the last clear, the write
        // position equals the count of samples written since, and positions at or past it
        // still hold what came before the clear: the first `unwritten` samples of the
        // block read 0 instead.
        const bool filling = writtenSinceClear < length;
        const int unwritten = filling && d > 0 ? std::clamp (d - writtenSinceClear, 0, numSamples) : 0;

        for (int c = 0; c < numChannels; ++c)
        {
            const T* x = input.getReadPointer (c);
            T* out = output.getWritePointer (c);
            T* ring = delayBuffer.getWritePointer (c);

            if (d == 0)
            {
                // No delay: the input itself is the delayed signal; the ring is written
                // but not read.
                int w = writePosition;

                for (int j = 0; j < numSamples;)
                {
                    const int run = std::min (numSamples - j, length - w);
                    processUndelayed (x + j, out + j, ring + w, run, fb, dryGain, outputGain);
                    j += run;
                    w = w + run == length ? 0 : w + run;
                }

                continue;
            }

            // Reads from before the clear: the write position is the count written
            // since, so these `unwritten` writes (no more than d - that count, d no more
            // than the ring's length) end at the ring's end at the latest.
            if (unwritten > 0)
                processSilentRead (x, out, ring + writePosition, unwritten, fb, dryGain, outputGain);

            int w = writePosition + unwritten;
            w -= w >= length ? length : 0;
            int r = w - d < 0 ? w - d + length : w - d;

            if (c + 1 < numChannels)
                prefetchStretches (delayBuffer.getReadPointer (c + 1), r, w, numSamples - unwritten, length);

            // Runs in which neither position wraps and whose read and write stretches do
            // not overlap: no longer than the distance between the two positions (d when
            // reading behind, length - d when the read position has wrapped ahead of the
            // write position), so that a run never reads what it writes itself. When the
            // two coincide (d = length) the run is worked in place.
            for (int j = unwritten; j < numSamples;)
            {
                const int apart = r < w ? w - r : (r > w ? r - w : length);
                const int run = std::min ({ numSamples - j, length - w, length - r, apart });
                processRun (x + j, out + j, ring + r, ring + w, run, fb, dryGain, outputGain);
                j += run;
                w = w + run == length ? 0 : w + run;
                r = r + run == length ? 0 : r + run;
            }
        }

        // Channels this block leaves out keep their contents; but where the ring has not
        // been written since the clear, their contents are 0, and must read so once they
        // are processed again. Those positions run from the write position (the count
        // written since the clear) to the ring's end; past it, at 0 onwards, a block that
        // completes the round meets what these channels wrote after the clear, and keeps it.
        if (filling)
        {
            const int stale = std::min (numSamples, length - writtenSinceClear);

            for (int c = numChannels; c < delayBuffer.getNumChannels(); ++c)
            {
                T* ring = delayBuffer.getWritePointer (c);
                std::fill (ring + writePosition, ring + writePosition + stale, T());
            }
        }

        writtenSinceClear = (int) std::min ((juce::int64) length, (juce::int64) writtenSinceClear + numSamples);
        writePosition = (int) (((juce::int64) writePosition + numSamples) % length);
    }

    //==============================================================================
    int getLength() const noexcept          { return delayBuffer.getNumSamples(); }
    int getNumChannels() const noexcept     { return delayBuffer.getNumChannels(); }
    int getDelaySamples() const noexcept    { return delaySamples; }
    int getWritePosition() const noexcept   { return writePosition; }
    float getDelayMs() const noexcept       { return delayMs; }
    int getOrder() const noexcept           { return order; }

    /** For tests: the ring's memory, channel by channel. */
    const juce::AudioBuffer<T>& getRing() const noexcept { return delayBuffer; }

    /** 10^(dB / 20) in single precision, 0 at or below -100 dB (and for a dB value that
        is not a number). */
    static float decibelsToGain (float dB) noexcept
    {
        return dB > -100.0f ? std::pow (10.0f, dB * 0.05f) : 0.0f;
    }

private:
    /** Asks for the read and write stretches of the next channel's ring: each channel's
        ring lies far from the others, so the hardware's own read-ahead starts cold on
        every channel; asked for now, they arrive while this channel is worked on. */
    static void prefetchStretches (const T* ring, int r, int w, int numSamples, int length) noexcept
    {
       #if defined (__GNUC__) || defined (__clang__)
        constexpr int samplesPerCacheLine = 64 / (int) sizeof (T);

        for (int k = 0; k < numSamples; k += samplesPerCacheLine)
        {
            __builtin_prefetch (ring + r, 0);
            __builtin_prefetch (ring + w, 1);
            r += samplesPerCacheLine;
            w += samplesPerCacheLine;
            r -= r >= length ? length : 0;
            w -= w >= length ? length : 0;
        }
       #else
        juce::ignoreUnused (ring, r, w, numSamples, length);
       #endif
    }

    /** One run: the read and write ranges do not overlap, or (when the delay is the
        whole ring) they coincide, and each sample is read before it is written. */
    void processRun (const T* __restrict x, T* __restrict out, const T* read, T* write, int n,
                     T fb, T dryGain, T outputGain) const noexcept
    {
        if (read == write)
        {
            for (int k = 0; k < n; ++k)
            {
                const T in = x[k];
                const T y = write[k];
                write[k] = y * fb + in;
                out[k] = in * dryGain + outputGain * y;
            }

            return;
        }

        kernels->lineRun (x, out, read, write, n, fb, dryGain, outputGain);
    }

    /** A stretch whose delayed samples date from before the last clear: they are 0, in
        the same arithmetic as a run (so the results are those of a zeroed ring). */
    static void processSilentRead (const T* __restrict x, T* __restrict out, T* __restrict write, int n,
                                   T fb, T dryGain, T outputGain) noexcept
    {
        const T y = T();

        for (int k = 0; k < n; ++k)
        {
            const T in = x[k];
            write[k] = y * fb + in;
            out[k] = in * dryGain + outputGain * y;
        }
    }

    static void processUndelayed (const T* __restrict x, T* __restrict out, T* __restrict write, int n,
                                  T fb, T dryGain, T outputGain) noexcept
    {
        for (int k = 0; k < n; ++k)
        {
            const T in = x[k];
            write[k] = in * fb + in;
            out[k] = in * dryGain + outputGain * in;
        }
    }

    const TapKernels<T>* kernels = &TapKernels<T>::chosen();
    juce::AudioBuffer<T> delayBuffer;  // the ring, getLength() samples per channel
    int delaySamples = 0;              // 0 .. getLength()
    int writePosition = 0;             // where every channel of the next block starts writing
    int writtenSinceClear = 0;         // samples written since the last clear, at most getLength()
    double sampleRate = 44100.0;       // Hz
    float delayMs = 0.0f;              // last delay set, ms
    float gainDb = -6.0f;
    float feedbackDb = -6.0f;
    float dry = 1.0f;                  // linear weight of the undelayed input
    float wet = 1.0f;                  // linear weight of the delayed signal
    int order = 1;                     // channels 0 .. (order + 1)^2 - 1 are processed
};
