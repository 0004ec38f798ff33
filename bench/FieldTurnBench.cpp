// FieldTurn<float>::process at third order (16 channels) on 512-sample blocks, reported as
// time per sample frame ("time_per_frame", in ns): once with angles that change every block
// (matrix rebuilt and ramped every block) and once with constant angles.
#include "FieldTurn.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
    constexpr int order = 3;
    // Third order needs (3 + 1) squared = 16 channels, so this follows from order. The index
    // [15][15] in FieldTurn_UpdateRotMat rests on the same count.
    constexpr int numChannels = 16;
    constexpr int blockSize = 512;

    // The seed is fixed, so each benchmark starts from the same noise.
    juce::AudioBuffer<float> makeNoise()
    {
        juce::AudioBuffer<float> buffer (numChannels, blockSize);
        std::mt19937 random (1);
        std::uniform_real_distribution<float> sample (-0.5f, 0.5f);
        for (int c = 0; c < numChannels; ++c)
            for (int j = 0; j < blockSize; ++j)
                buffer.setSample (c, j, sample (random));
        return buffer;
    }

    // Call it after the timing loop, when iterations() holds the final count. kIsRate divides the
    // frames by the time and kInvert turns that over, so the counter holds seconds per frame: 1000
    // blocks in 5.12 ms are 512,000 frames, giving 1e-8, or 10 ns.
    void reportPerFrame (benchmark::State& state)
    {
        state.SetItemsProcessed ((int64_t) state.iterations() * blockSize);
        state.counters["ns_per_frame"] = benchmark::Counter ((double) state.iterations() * blockSize,
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

    void FieldTurn_AnglesChangingEveryBlock (benchmark::State& state)
    {
        FieldTurn<float> rotator;
        rotator.prepareToPlay (order, blockSize);
        auto buffer = makeNoise();
        float yaw = 0.0f;

        for (auto _ : state)
        {
            yaw += 0.37f;
            // Keeps yaw within 180 degrees either way, and so pitch within 90 and roll within 45.
            // The 487th step reaches about 180.19 and becomes -179.81, the same direction for yaw,
            // while pitch jumps from about 90 to -90.
            if (yaw > 180.0f)
                yaw -= 360.0f;

            rotator.process (buffer, 0, blockSize, order, yaw, 0.5f * yaw, -0.25f * yaw);
            // This lets the buffer's address escape; ClobberMemory then makes the compiler assume
            // the samples are read, so it cannot drop the writes.
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
            benchmark::ClobberMemory();
        }

        reportPerFrame (state);
    }

    void FieldTurn_ConstantAngles (benchmark::State& state)
    {
        FieldTurn<float> rotator;
        rotator.prepareToPlay (order, blockSize);
        auto buffer = makeNoise();

        for (auto _ : state)
        {
            rotator.process (buffer, 0, blockSize, order, 30.0f, -20.0f, 10.0f);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
            benchmark::ClobberMemory();
        }

        reportPerFrame (state);
    }

    /** The matrix rebuild alone, reported per rebuild ("ns_per_rebuild"). */
    void FieldTurn_UpdateRotMat (benchmark::State& state)
    {
        FieldTurn<float> rotator;
        rotator.prepareToPlay (order, blockSize);
        float yaw = 0.0f;

        for (auto _ : state)
        {
            yaw += 0.37f;
            rotator.updateRotMat (yaw, 0.5f * yaw, -0.25f * yaw, order);
            benchmark::DoNotOptimize (rotator.shMatrix[15][15]);
        }

        // Iterations alone, without blockSize, because no audio passes through here.
        state.counters["ns_per_rebuild"] = benchmark::Counter ((double) state.iterations(),
                                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

    /** A block in eight stretches of 64 samples, the angles changing in every stretch. */
    void FieldTurn_EightStretchesChangingEach (benchmark::State& state)
    {
        FieldTurn<float> rotator;
        rotator.prepareToPlay (order, blockSize);
        auto buffer = makeNoise();
        float yaw = 0.0f;

        for (auto _ : state)
        {
            for (int s = 0; s < 8; ++s)
            {
                yaw += 0.37f;
                if (yaw > 180.0f)
                    yaw -= 360.0f;
                // The last stretch, s = 7, starts at 448 and ends with the block. reportPerFrame
                // counts 512 frames an iteration, so the stretches must cover the whole block.
                rotator.process (buffer, s * 64, 64, order, yaw, 0.5f * yaw, -0.25f * yaw);
            }
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
            benchmark::ClobberMemory();
        }

        reportPerFrame (state);
    }
}

BENCHMARK (FieldTurn_AnglesChangingEveryBlock);
BENCHMARK (FieldTurn_UpdateRotMat);
BENCHMARK (FieldTurn_EightStretchesChangingEach);
BENCHMARK (FieldTurn_ConstantAngles);

BENCHMARK_MAIN();
