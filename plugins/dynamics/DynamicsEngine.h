#pragma once

#include "FastDecibels.h"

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
       A NaN target (the knee's 0/0 at width 0) leaves gainReduction as it is.
    4. Output gain: 10^((gainReduction + make-up) / 20), 0 at or below -100 dB.

    The work is done in passes over the block: the two recursions (detector, smoothing)
    run sample by sample, the conversions to and from dB and the gain computer run over
    whole arrays in vector code (FastDecibels), and the gain is applied channel by channel.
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
        constexpr Real largest = std::numeric_limits<Real>::max();

        // 1. Detector (serial). The RMS detector runs on the power, envelope squared, so
        //    no square root sits in the recursion; the level follows as 10 log10 (power).
        if (settings.rmsDetector)
        {
            const Real c = rmsCoeff, d = 1 - rmsCoeff;
            Real power = envelope * envelope;

            for (int i = 0; i < n; ++i)
            {
                const auto x = (Real) input[i];
                power = c * power + d * (x * x);

                if (! (power <= largest))  // NaN or infinite: start again
                    power = 0;

                buffer[i] = (float) std::min (power, (Real) std::numeric_limits<float>::max());
            }

            envelope = flushTiny (std::sqrt (power));
            FastDecibels::powerToDecibels (buffer, buffer, n);
        }
        else
        {
            const Real c = peakCoeff, d = 1 - peakCoeff;
            Real level = envelope;

            for (int i = 0; i < n; ++i)
            {
                level = c * level + d * std::abs ((Real) input[i]);

                if (! (level <= largest))
                    level = 0;

                buffer[i] = (float) std::min (level, (Real) std::numeric_limits<float>::max());
            }

            envelope = flushTiny (level);
            FastDecibels::toDecibels (buffer, buffer, n);
        }

        // 2. Static curve (vector): level in dB -> target gain change in dB.
        for (int i = 0; i < n; ++i)
            buffer[i] = computer.targetGainDb (buffer[i]);

        // 3. Smoothing (serial) -> gain change plus make-up, in dB.
        Real gr = gainReduction;
        const float makeUp = settings.makeUpGainDb;

        for (int i = 0; i < n; ++i)
        {
            const auto target = (Real) buffer[i];

            if (target == target)
            {
                const Real c = GainComputer::isAttack (target, gr) ? attack : release;
                gr = c * gr + (1 - c) * target;
            }

            buffer[i] = (float) gr + makeUp;
        }

        gainReduction = flushTiny (gr);

        // 4. dB -> linear gain (vector), then one gain for every processed channel.
        FastDecibels::toGains (buffer, buffer, n);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            Sample* const out = channels[ch] + start;

            for (int i = 0; i < n; ++i)
                out[i] *= (Sample) buffer[i];
        }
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
    GainComputer computer;
    std::vector<float> work;  // per sample: level, then target, then gain
};
