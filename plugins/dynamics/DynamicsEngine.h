#pragma once

#include "DynamicsKernels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

/** The signal path shared by the two dynamics processors: one gain, computed sample by
    sample from the level of channel 0 (the omnidirectional channel), applied alike to
    every processed channel, so the sound field is compressed or expanded as a whole
    without any change of its spatial balance.

    Per sample:
    1. Detector on channel 0: RMS, envelope = sqrt(c envelope^2 + (1 - c) x^2) with a
       10 ms time constant, or peak, envelope = c envelope + (1 - c) |x| with 0.025 ms.
       An envelope that is no longer finite (a NaN or infinite input sample) starts again
       from 0, so one bad sample cannot freeze or shut the gain for good.
    2. Level in dB (floored at -100) and the gain computer's target gain change in dB
       (CompressorGainComputer or ExpanderGainComputer).
    3. Smoothing: gainReduction = c gainReduction + (1 - c) target, with the attack or the
       release coefficient as the gain computer chooses; a coefficient
       exp(-ln 9 / (t fs)) lets a step reach 90 % of its change from 10 % in t seconds.
       A NaN target (only a setting that is not a number gives one) leaves
       gainReduction as it is.
    4. Output gain: 10^((gainReduction + make-up) / 20), 0 at or below -100 dB. With an
       expander (GainComputer::closesToSilence) also 0 when gainReduction alone is at or
       below -100 dB: a closed gate stays silent whatever the make-up gain.

    The work is done in passes over the block: the two recursions run in sample order
    (the detector four samples at a time, the smoothing one by one), the conversions to
    and from dB and the gain computer run over whole arrays in vector code (FastDecibels,
    DynamicsKernels, which is built with and without AVX2), and the gain is applied
    channel by channel.
    The result equals the sample-by-sample formulas to single precision.

    `Real` is the precision of the detector and of the smoothing (double in LevelSquash,
    float in NoiseHold); the dB conversions and the curve run in single precision.

    prepare() allocates (message thread, not while processing); process() and reset() do
    not allocate or lock and may run on the audio thread.
*/
template <typename Real, typename GainComputer>
class DynamicsEngine
{
public:
    static_assert (std::is_floating_point_v<Real>);

    /** The block's settings, read from the parameters once per block. */
    struct Settings
    {
        float threshold = -30.0f;    // dB
        float ratio = 2.0f;          // n of n : 1
        float kneeWidth = 0.0f;      // dB
        float attackMs = 10.0f;
        float releaseMs = 50.0f;
        float makeUpGainDb = 0.0f;
        bool rmsDetector = true;     // false: peak detector
    };

    static constexpr double rmsTimeMs = 10.0;
    static constexpr double peakTimeMs = 0.025;

    /** Sizes the work array for blocks of up to maximumBlockSize samples (longer blocks
        are processed in pieces), sets the detector coefficients for the rate and resets. */
    void prepare (double newSampleRate, int maximumBlockSize)
    {
        sampleRate = newSampleRate;
        work.assign ((size_t) std::max (1, maximumBlockSize), 0.0f);
        setDetectorCoefficients();
        reset();

        // The process's variant of the passes is chosen here, never in a block (process()
        // does nothing before prepare()): its first use initialises a static, which the
        // runtime does under a lock.
        DynamicsKernels::kernelPath();
    }

    /** Envelope and gain change back to 0. */
    void reset() noexcept
    {
        envelope = 0;
        gainReduction = 0;
    }

    /** Processes numSamples samples of `channels` in place; channel 0 is the detector's
        input and all numChannels channels get the gain. Does nothing before prepare(). */
    template <typename Sample>
    void process (Sample* const* channels, int numChannels, int numSamples, const Settings& settings) noexcept
    {
        if (work.empty() || numChannels <= 0 || numSamples <= 0)
            return;

        computer.set (settings.threshold, settings.ratio, settings.kneeWidth);
        const Real attack = smoothingCoefficient (settings.attackMs, sampleRate);
        const Real release = smoothingCoefficient (settings.releaseMs, sampleRate);

        const int capacity = (int) work.size();

        for (int start = 0; start < numSamples; start += capacity)
        {
            const int n = std::min (capacity, numSamples - start);
            processPiece (channels, numChannels, start, n, settings, attack, release);
        }
    }

    /** exp(-ln 9 / (t fs)) for a time t in milliseconds: the coefficient of a one-pole
        smoother whose step response goes from 10 % to 90 % in t. LevelSquash (double)
        works out the exponential in double and keeps it to single precision; NoiseHold
        (float) works in single precision throughout. 0 for a rate of 0. */
    static Real smoothingCoefficient (float timeMs, double rate) noexcept
    {
        if constexpr (std::is_same_v<Real, float>)
            return std::exp (-2.1972246f / (timeMs / 1000.0f * (float) rate));
        else
            return (Real) (float) std::exp (-2.1972245773362196 / ((double) (timeMs / 1000.0f) * rate));
    }

    Real getGainReduction() const noexcept { return gainReduction; }
    Real getEnvelope() const noexcept { return envelope; }
    Real getRmsCoefficient() const noexcept { return rmsCoeff; }
    Real getPeakCoefficient() const noexcept { return peakCoeff; }

private:
    void setDetectorCoefficients() noexcept
    {
        if constexpr (std::is_same_v<Real, float>)
        {
            const auto rate = (float) sampleRate;
            rmsCoeff = std::exp (-1000.0f / (rate * (float) rmsTimeMs));
            peakCoeff = std::exp (-1000.0f / (rate * (float) peakTimeMs));
        }
        else
        {
            rmsCoeff = std::exp (-1000.0 / (sampleRate * rmsTimeMs));
            peakCoeff = std::exp (-1000.0 / (sampleRate * peakTimeMs));
        }
    }

    template <typename Sample>
    void processPiece (Sample* const* channels, int numChannels, int start, int n,
                       const Settings& settings, Real attack, Real release) noexcept
    {
        float* const buffer = work.data();
        const Sample* const input = channels[0] + start;

        // 1. Detector. The RMS detector runs on the power, envelope squared, so no square
        //    root sits in the recursion; the level follows as 10 log10 (power).
        if (settings.rmsDetector)
        {
            const Real power = runDetector (input, buffer, n, envelope * envelope, rmsCoeff,
                                            [] (Real x) { return x * x; });
            envelope = flushTiny (std::sqrt (power));
            DynamicsKernels::powersToDecibels (buffer, n);
        }
        else
        {
            const Real level = runDetector (input, buffer, n, envelope, peakCoeff,
                                            [] (Real x) { return std::abs (x); });
            envelope = flushTiny (level);
            DynamicsKernels::levelsToDecibels (buffer, n);
        }

        // 2. Static curve (vector): level in dB -> target gain change in dB.
        DynamicsKernels::applyCurve (computer, buffer, n);

        // 3. Smoothing (serial) -> gain change plus make-up, in dB. Both candidates are
        //    worked out before the choice, so that only one multiply-add of the recursion
        //    waits for the comparison.
        Real gr = gainReduction;
        const float makeUp = settings.makeUpGainDb;
        const Real attackRest = 1 - attack, releaseRest = 1 - release;

        for (int i = 0; i < n; ++i)
        {
            const auto target = (Real) buffer[i];
            const Real attacked = attack * gr + attackRest * target;
            const Real released = release * gr + releaseRest * target;
            const Real next = GainComputer::isAttack (target, gr) ? attacked : released;
            gr = target == target ? next : gr;  // a NaN target holds

            if constexpr (GainComputer::closesToSilence)
                buffer[i] = (float) gr;
            else
                buffer[i] = (float) gr + makeUp;
        }

        gainReduction = flushTiny (gr);

        // A closed gate stays silent under the make-up gain (over the array, in vector
        // code, rather than in the serial loop above).
        if constexpr (GainComputer::closesToSilence)
            for (int i = 0; i < n; ++i)
                buffer[i] = FastDecibels::select (buffer[i] > FastDecibels::silenceDb, buffer[i] + makeUp, FastDecibels::silenceDb);

        // 4. dB -> linear gain (vector), then one gain for every processed channel.
        DynamicsKernels::decibelsToGains (buffer, n);

        Sample* offsetChannels[channelGroup];

        for (int first = 0; first < numChannels; first += channelGroup)
        {
            const int count = std::min (channelGroup, numChannels - first);

            for (int ch = 0; ch < count; ++ch)
                offsetChannels[ch] = channels[first + ch] + start;

            DynamicsKernels::applyGains (offsetChannels, count, buffer, n);
        }
    }

    /** One detector over n samples: level = c level + (1 - c) f(x), written as floats
        to `out`; returns the last level. A level that is no longer finite (a NaN or
        infinite input) starts again from 0 at that sample.

        The recursion is linear, so four samples are taken at once: with u = (1 - c) f(x),
        level[i + k] = c^(k+1) level[i - 1] + (the weighted sum of u up to i + k), and
        only one multiply-add per four samples waits for the one before. The sums are all
        positive, so a non-finite input shows in the group's last level; such a group is
        redone sample by sample. */
    template <typename Sample, typename Rectifier>
    static Real runDetector (const Sample* input, float* out, int n, Real level, Real c, Rectifier f) noexcept
    {
        constexpr Real largest = std::numeric_limits<Real>::max();
        constexpr auto largestFloat = (Real) std::numeric_limits<float>::max();
        const Real d = 1 - c, c2 = c * c, c3 = c2 * c, c4 = c2 * c2;

        const auto serial = [&] (int from, int to)
        {
            for (int i = from; i < to; ++i)
            {
                level = c * level + d * f ((Real) input[i]);

                if (! (level <= largest))
                    level = 0;

                out[i] = (float) std::min (level, largestFloat);
            }
        };

        int i = 0;

        for (; i + 4 <= n; i += 4)
        {
            const Real u0 = d * f ((Real) input[i]);
            const Real u1 = d * f ((Real) input[i + 1]);
            const Real u2 = d * f ((Real) input[i + 2]);
            const Real u3 = d * f ((Real) input[i + 3]);
            const Real q1 = c * u0 + u1;
            const Real q2 = c * q1 + u2;
            const Real q3 = c * q2 + u3;
            const Real l3 = c4 * level + q3;

            if (! (l3 <= largest))
            {
                serial (i, i + 4);
                continue;
            }

            out[i]     = (float) std::min (c * level + u0, largestFloat);
            out[i + 1] = (float) std::min (c2 * level + q1, largestFloat);
            out[i + 2] = (float) std::min (c3 * level + q2, largestFloat);
            out[i + 3] = (float) std::min (l3, largestFloat);
            level = l3;
        }

        serial (i, n);
        return level;
    }

    /** Values this close to 0 are 0: keeps the recursions out of denormal numbers during
        long silences even where the caller has not switched denormals off. */
    static Real flushTiny (Real v) noexcept
    {
        return std::abs (v) < (Real) 1.0e-30 ? (Real) 0 : v;
    }

    double sampleRate = 0.0;
    Real rmsCoeff = 0, peakCoeff = 0;
    Real envelope = 0;        // linear level of channel 0, carried from block to block
    Real gainReduction = 0;   // smoothed gain change in dB, 0 or below
    static constexpr int channelGroup = 64;  // channels handed to the gain pass at once

    GainComputer computer;
    std::vector<float> work;  // per sample: level, then target, then gain
};
