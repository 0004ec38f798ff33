/*
 * Checks the coefficient sets that BandDesign::design makes from a band's settings and a sample
 * rate. The helpers build the settings, divide the designed set by its fourth value, and hand the
 * result to ReferenceBiquad, which gives the level at one frequency. The tests compare stored
 * numbers first, then levels known from theory, then sets that must be equal to one another, and
 * last the stability of the poles. A design is made anew for each level, so the tests share
 * nothing but constants and can run in any order.
 */
#include "BandDesign.h"

#include "ReferenceBiquad.h"

#include <gtest/gtest.h>

namespace
{
    using BandDesign::Settings;

    Settings band (int type, float frequency, float q, float gainDb = 0.0f)
    {
        Settings s;
        s.type = type;
        s.frequency = frequency;
        s.q = q;
        s.gainDb = gainDb;
        return s;
    }

    // The set is laid out as b0, b1, b2, a0, a1, a2, so c[3] is the divisor and drops out. In the
    // result a1 is at index 3 and a2 at index 4, which the stability test relies on.
    ReferenceBiquad::Set normalised (const BandDesign::Coefficients& c)
    {
        return { c[0] / (double) c[3], c[1] / (double) c[3], c[2] / (double) c[3], c[4] / (double) c[3], c[5] / (double) c[3] };
    }

    double dB (const Settings& s, double hz, double rate)
    {
        return ReferenceBiquad::toDb (ReferenceBiquad::magnitude (normalised (BandDesign::design (s, rate)), hz, rate));
    }

    const double rates[] = { 44100.0, 48000.0, 96000.0 };
}

TEST (BandDesign, StoresThePublishedSetsAt48kHz)
{
    struct Case { Settings settings; double expected[5]; };
    const Case cases[] = {
        { band (BandDesign::peak, 1000.0f, 1.0f, 6.0f), { 1.043953, -1.895321, 0.867722, -1.895321, 0.911675 } },
        { band (BandDesign::highPass, 100.0f, 0.7071068f), { 0.990787, -1.981573, 0.990787, -1.981489, 0.981658 } },
    };

    for (const auto& test : cases)
    {
        const auto set = normalised (BandDesign::design (test.settings, 48000.0));
        // The expected values carry six decimals, so rounding alone may be off by 5e-7; the rest
        // of the tolerance covers the single-precision design.
        for (size_t i = 0; i < 5; ++i)
            EXPECT_NEAR (set[i], test.expected[i], 2.0e-6) << "type " << test.settings.type << " coefficient " << i;
    }
}

TEST (BandDesign, MagnitudesMatchTheAnalyticLevels)
{
    for (double rate : rates)
    {
        SCOPED_TRACE (rate);
        const double nyquist = rate / 2;

        // A peak reaches its full gain at its own frequency whatever its Q, so one expected value
        // serves the narrow and the wide bands.
        for (float gain : { -12.0f, 6.0f, 18.0f })
        {
            for (float q : { 0.3f, 1.0f, 5.0f })
                EXPECT_NEAR (dB (band (BandDesign::peak, 1000.0f, q, gain), 1000.0, rate), gain, 1.0e-3) << "peak Q " << q;

            // Shelves: the gain at one end, 0 dB at the other (the single-precision design
            // leaves a few thousandths of a dB at the far end of a low corner).
            EXPECT_NEAR (dB (band (BandDesign::lowShelf, 500.0f, 0.7f, gain), 0.0, rate), gain, 1.0e-2);
            EXPECT_NEAR (dB (band (BandDesign::lowShelf, 500.0f, 0.7f, gain), nyquist, rate), 0.0, 1.0e-3);
            EXPECT_NEAR (dB (band (BandDesign::highShelf, 5000.0f, 0.7f, gain), 0.0, rate), 0.0, 1.0e-2);
            EXPECT_NEAR (dB (band (BandDesign::highShelf, 5000.0f, 0.7f, gain), nyquist, rate), gain, 1.0e-3);
        }

        // -3.01 dB at the corner with Q 1/sqrt 2; unity far inside the pass band.
        for (float f : { 100.0f, 1000.0f, 8000.0f })
        {
            // At the corner the magnitude equals Q, and 20 log10 (0.7071068) is -3.0103 dB.
            EXPECT_NEAR (dB (band (BandDesign::highPass, f, 0.7071068f), f, rate), -3.0103, 2.0e-3) << f;
            EXPECT_NEAR (dB (band (BandDesign::lowPass, f, 0.7071068f), f, rate), -3.0103, 2.0e-3) << f;
            EXPECT_NEAR (dB (band (BandDesign::highPass, f, 0.7071068f), nyquist, rate), 0.0, 1.0e-3);
            EXPECT_NEAR (dB (band (BandDesign::lowPass, f, 0.7071068f), 0.0, rate), 0.0, 1.0e-2);
            EXPECT_NEAR (dB (band (BandDesign::bandPass, f, 2.0f), f, rate), 0.0, 1.0e-3) << f;
            // Compared as a plain magnitude, because a perfect notch would be exactly zero here
            // and have no finite level in decibels.
            EXPECT_LT (ReferenceBiquad::magnitude (normalised (BandDesign::design (band (BandDesign::notch, f, 2.0f), rate)), f, rate),
                       5.0e-3) << f;  // at least 46 dB deep in single precision
            EXPECT_NEAR (dB (band (BandDesign::notch, f, 2.0f), 0.0, rate), 0.0, 1.0e-2);
        }
    }
}

TEST (BandDesign, FlatSetsForZeroGainBypassAndPassFormsIgnoreTheGain)
{
    // A peak at 0 dB and a bypassed band have b equal to a: flat at every frequency.
    for (const auto& s : { band (BandDesign::peak, 300.0f, 2.0f, 0.0f), [] { auto b = band (BandDesign::highPass, 3000.0f, 4.0f, 12.0f);
                                                                           b.bypassed = true; return b; }() })
    {
        // The tolerance is relative to the matching a value, since these sets are compared before
        // the division by a0.
        const auto c = BandDesign::design (s, 48000.0);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR (c[(size_t) i], c[(size_t) i + 3], 1.0e-6 * std::abs (c[(size_t) i + 3]));
        for (double hz : { 20.0, 1000.0, 23000.0 })
            EXPECT_NEAR (dB (s, hz, 48000.0), 0.0, 1.0e-4);
    }

    // Compared for exact equality: a gain of -9 dB or 15 dB must not enter the arithmetic of these
    // four types.
    for (int type : { BandDesign::highPass, BandDesign::lowPass, BandDesign::bandPass, BandDesign::notch })
        EXPECT_EQ (BandDesign::design (band (type, 700.0f, 1.5f, -9.0f), 48000.0),
                   BandDesign::design (band (type, 700.0f, 1.5f, 15.0f), 48000.0)) << type;

    // Types outside 0..6 give the peak; no host rate yet gives 44.1 kHz.
    EXPECT_EQ (BandDesign::design (band (9, 700.0f, 1.5f, 5.0f), 48000.0), BandDesign::design (band (BandDesign::peak, 700.0f, 1.5f, 5.0f), 48000.0));
    EXPECT_EQ (BandDesign::design (band (BandDesign::lowPass, 700.0f, 1.5f), 0.0), BandDesign::design (band (BandDesign::lowPass, 700.0f, 1.5f), 44100.0));
    // The plain formula would give 0.00001 for -100 dB; the conversion must return a true zero
    // there.
    EXPECT_EQ (BandDesign::decibelsToGain (-100.0f), 0.0f);
}

TEST (BandDesign, BandsAboveHalfTheRateStayStable)
{
    // 20 kHz at rates below 40 kHz is designed just below half the rate.
    for (double rate : { 8000.0, 22050.0, 32000.0, 44100.0 })
        for (int type = 0; type <= 6; ++type)
            for (float f : { 15000.0f, 20000.0f })
                for (float q : { 0.1f, 0.7071068f, 24.0f })
                {
                    // Non-finite values stop the test at once, as the comparisons after them would
                    // tell nothing.
                    const auto c = normalised (BandDesign::design (band (type, f, q, 12.0f), rate));
                    for (double v : c)
                        ASSERT_TRUE (std::isfinite (v)) << rate << " " << type << " " << f;
                    // The poles lie inside the unit circle exactly when |a2| < 1 and |a1| < 1 +
                    // a2. Both conditions are needed: a2 = 0.5 with a1 = 1.6 passes the first and
                    // fails the second.
                    EXPECT_LT (std::abs (c[4]), 1.0) << rate << " type " << type << " " << f << " Q " << q;
                    EXPECT_LT (std::abs (c[3]), 1.0 + c[4]) << rate << " type " << type << " " << f << " Q " << q;
                }
}
