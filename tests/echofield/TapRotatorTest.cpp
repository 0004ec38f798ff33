// The tap rotation that adds into the wet sum gives what the in-place rotator gives,
// added: steady, ramping, and across an order change.
#include "TapRotator.h"

#include "SignalGenerators.h"

#include <gtest/gtest.h>

// Both rotators live through the whole table, so each block starts from the matrix the block
// before it left behind. Ramps are therefore compared from the same starting point, and reordering
// the rows changes what each row tests.
TEST (EchoFieldTapRotator, AddsWhatTheInPlaceRotatorProduces)
{
    struct Step { float yaw, pitch, roll; int order; int numSamples; };
    const Step steps[] = {
        { 0.0f, 0.0f, 0.0f, 3, 256 },
        { 40.0f, -25.0f, 70.0f, 3, 256 },    // ramp
        { 40.0f, -25.0f, 70.0f, 3, 200 },    // steady
        { 40.0f, -25.0f, 70.0f, 1, 256 },    // order falls: no ramp
        { -120.0f, 10.0f, 5.0f, 2, 97 },     // ramp at order 2
        { -120.0f, 10.0f, 5.0f, 2, 0 },      // empty block
        { 180.0f, 90.0f, -90.0f, 3, 256 },
    };

    FieldTurn<float> reference;
    TapRotator<float> rotator;
    reference.prepareToPlay (3, 256);
    rotator.prepareToPlay (3, 256);

    int seed = 1;
    for (const auto& s : steps)
    {
        SCOPED_TRACE (testing::Message() << "yaw " << s.yaw << " order " << s.order << " n " << s.numSamples);
        // A length of at least 1 keeps the buffers valid for the empty block, whose own count of 0
        // still goes to both rotators. Tap and wet take different seeds, so mixing the two up
        // would show.
        const auto tap = Signals::noise (16, juce::jmax (1, s.numSamples), 0.5f, seed++);
        const auto wetBefore = Signals::noise (16, juce::jmax (1, s.numSamples), 0.5f, seed++);

        juce::AudioBuffer<float> expected;
        expected.makeCopyOf (tap);
        reference.yawAngle = s.yaw;
        reference.pitchAngle = s.pitch;
        reference.rollAngle = s.roll;
        // On an order change both sides rebuild the matrix at the new angles before the block.
        if (reference.matrixOrder != s.order)
        {
            reference.matrixOrder = s.order;
            reference.updateRotMat (s.yaw, s.pitch, s.roll, s.order);
        }
        reference.process (expected, s.numSamples);

        juce::AudioBuffer<float> wet;
        wet.makeCopyOf (wetBefore);
        rotator.yawAngle = s.yaw;
        rotator.pitchAngle = s.pitch;
        rotator.rollAngle = s.roll;
        if (rotator.matrixOrder != s.order)
        {
            rotator.matrixOrder = s.order;
            rotator.updateRotMat (s.yaw, s.pitch, s.roll, s.order);
        }
        rotator.processAdding (tap, wet, s.numSamples);

        // Order N uses (N + 1)^2 channels: 4 at order 1, 9 at order 2, 16 at order 3. Wet channels
        // above that must keep what they held, so nothing is added to their expected value.
        const int used = (s.order + 1) * (s.order + 1);
        for (int c = 0; c < 16; ++c)
            for (int j = 0; j < s.numSamples; ++j)
            {
                const float added = c < used ? expected.getSample (c, j) : 0.0f;
                ASSERT_NEAR (wet.getSample (c, j), wetBefore.getSample (c, j) + added, 2.0e-6f) << c << " " << j;
            }
    }
}
