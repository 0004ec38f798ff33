// The vectorised signal path against a direct, sample-by-sample evaluation of the same
// formulas with the C library's log10 and pow: detector, level in dB, static curve,
// attack or release smoothing, output gain.

#include "DynamicsEngine.h"

#include "SignalGenerators.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    constexpr double fs = 48000.0;

    struct Settings
    {
        float threshold, ratio, knee, attackMs, releaseMs, makeUpDb;
        bool rms;
    };

    /** The formulas one sample at a time, in double precision. */
    struct Reference
    {
        bool compressor;
        double envelope = 0.0, gainReduction = 0.0;

        double target (double level, const Settings& s) const
        {
            const double t = s.threshold, w = s.knee;
            double r = s.ratio;
            if (! compressor && s.ratio > 19.9f)
                r = 200.0;
            double out = level;

            if (compressor)
            {
                if (level < t - w / 2) out = level;
                if (level >= t - w / 2 && level <= t + w / 2) out = level + (1.0 / r - 1.0) * std::pow (level - t + w / 2, 2.0) / (2.0 * w);
                if (level >= t + w / 2) out = t + (level - t) / r;  // the lines meet there
                return out - level;
            }

            if (level < t - w / 2) out = (level - t) * r + t;
            if (level >= t - w / 2 && level <= t + w / 2) out = level + std::pow (level - t - w / 2, 2.0) * (1.0 - r) / (2.0 * w);
            if (level >= t + w / 2) out = level;
            return std::max (out - level, -101.0);  // 1 dB past silence, so that the gate closes
        }

        void process (float* const* channels, int numChannels, int n, const Settings& s)
        {
            const double rmsC = std::exp (-1000.0 / (fs * 10.0)), peakC = std::exp (-1000.0 / (fs * 0.025));
            const double a = std::exp (-std::log (9.0) / (s.attackMs / 1000.0 * fs));
            const double r = std::exp (-std::log (9.0) / (s.releaseMs / 1000.0 * fs));

            for (int i = 0; i < n; ++i)
            {
                const double x = channels[0][i];
                envelope = s.rms ? std::sqrt (rmsC * envelope * envelope + (1 - rmsC) * x * x)
                                 : peakC * envelope + (1 - peakC) * std::abs (x);
                const double level = envelope > 0.0 ? std::max (-100.0, 20.0 * std::log10 (envelope)) : -100.0;
                const double tg = target (level, s);

                const bool attack = compressor ? tg < gainReduction : tg > gainReduction;
                const double c = attack ? a : r;
                gainReduction = c * gainReduction + (1 - c) * tg;

                // A closed gate (gain change at or below -100 dB) is silent whatever the make-up.
                const double db = gainReduction + s.makeUpDb;
                const bool closed = ! compressor && gainReduction <= -100.0;
                const double gain = db > -100.0 && ! closed ? std::pow (10.0, db / 20.0) : 0.0;

                for (int ch = 0; ch < numChannels; ++ch)
                    channels[ch][i] = (float) (channels[ch][i] * gain);
            }
        }
    };

    /** Noise whose level steps through -70 .. 0 dBFS every 2000 samples. */
    juce::AudioBuffer<float> steppedNoise (int channels, int numSamples)
    {
        auto buffer = Signals::noise (channels, numSamples, 1.0f, 21);
        for (int start = 0, step = 0; start < numSamples; start += 2000, ++step)
        {
            const auto gain = juce::Decibels::decibelsToGain (-70.0f + 10.0f * (float) (step % 8));
            buffer.applyGain (start, juce::jmin (2000, numSamples - start), gain);
        }
        return buffer;
    }

    template <typename Real, typename Computer>
    void compareWithReference (bool compressor, const Settings& s)
    {
        constexpr int channels = 4, numSamples = 24000, block = 480;
        const auto input = steppedNoise (channels, numSamples);

        DynamicsEngine<Real, Computer> engine;
        engine.prepare (fs, block);
        typename DynamicsEngine<Real, Computer>::Settings es;
        es.threshold = s.threshold;
        es.ratio = s.ratio;
        es.kneeWidth = s.knee;
        es.attackMs = s.attackMs;
        es.releaseMs = s.releaseMs;
        es.makeUpGainDb = s.makeUpDb;
        es.rmsDetector = s.rms;

        auto fast = input;
        for (int start = 0; start < numSamples; start += block)
        {
            float* pointers[channels];
            for (int ch = 0; ch < channels; ++ch)
                pointers[ch] = fast.getWritePointer (ch, start);
            engine.process (pointers, channels, block, es);
        }

        auto slow = input;
        Reference reference { compressor };
        reference.process (slow.getArrayOfWritePointers(), channels, numSamples, s);

        double worst = 0.0;
        int at = -1;
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < numSamples; ++i)
            {
                // Relative to the input: the gain itself must agree.
                const double in = std::abs (input.getSample (ch, i));
                if (in < 1.0e-6)
                    continue;
                const double difference = std::abs (fast.getSample (ch, i) - slow.getSample (ch, i)) / in;
                if (difference > worst)
                {
                    worst = difference;
                    at = i;
                }
            }

        EXPECT_LT (worst, 2.0e-4) << "at sample " << at;
        // Both keep the smoothing coefficients in single precision, and NoiseHold also
        // smooths in single precision: while the gain moves, that shifts it by up to a
        // few thousandths of a dB, far below hearing. Near a gate's floor of -101 dB a
        // float step stops once (1 - c) times the distance left is below the rounding of
        // the value (2^-17 there): with 20 ms at 48 kHz that is up to 0.0033 dB short.
        const double tolerance = std::is_same_v<Real, double> ? 1.0e-3 : 4.0e-3;
        EXPECT_NEAR ((double) engine.getGainReduction(), reference.gainReduction, tolerance);
        EXPECT_NEAR ((double) engine.getEnvelope(), reference.envelope, 1.0e-5 * reference.envelope + 1.0e-9);
    }
}

TEST (DynamicsEngine, CompressorMatchesTheSampleBySampleFormulas)
{
    const Settings cases[] = {
        { -30, 2, 0, 10, 50, 0, true },
        { -30, 4, 10, 0.5f, 200, 6, true },
        { -20, 20, 6, 1, 20, -3, false },
        { -45, 1.5f, 3, 30, 5, 0, false },
    };

    for (const auto& s : cases)
    {
        SCOPED_TRACE (testing::Message() << "T " << s.threshold << " R " << s.ratio << " W " << s.knee << (s.rms ? " rms" : " peak"));
        compareWithReference<double, CompressorGainComputer> (true, s);
    }
}

TEST (DynamicsEngine, ExpanderAndGateMatchTheSampleBySampleFormulas)
{
    const Settings cases[] = {
        { -30, 2, 0, 10, 50, 0, true },
        { -40, 4, 10, 0.5f, 200, 6, true },
        { -30, 20, 0, 1, 20, 0, false },
        { -25, 19.9f, 4, 30, 5, -3, false },
    };

    for (const auto& s : cases)
    {
        SCOPED_TRACE (testing::Message() << "T " << s.threshold << " R " << s.ratio << " W " << s.knee << (s.rms ? " rms" : " peak"));
        compareWithReference<float, ExpanderGainComputer> (false, s);
    }
}
