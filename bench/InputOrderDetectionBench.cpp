// Input-order detection amortised over blocks: a third-order (16-channel) input in
// 512-sample blocks at 48 kHz, period 9 (K = 100 ms), so one block in nine is measured.
// Every channel carries noise, so each measurement reads the most a third-order input
// costs: orders 0 and 1 plus three channels each of orders 2 and 3 (10 channels).
// Reported: "per_frame", the time per sample frame (target under 1 ns).
#include "InputOrderDetection.h"

#include <benchmark/benchmark.h>

namespace
{
    constexpr int numChannels = 16;
    constexpr int blockSize = 512;
    constexpr double sampleRate = 48000.0;

    template <typename T>
    juce::AudioBuffer<T> makeNoise()
    {
        juce::AudioBuffer<T> buffer (numChannels, blockSize);
        juce::Random random (1234);

        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, (T) (random.nextFloat() * 2.0f - 1.0f) * T (0.5));

        return buffer;
    }

    /** Adds "per_frame", the time per sample frame, to the benchmark's report. */
    void reportTimePerFrame (benchmark::State& state)
    {
        const auto frames = (double) state.iterations() * blockSize;
        state.SetItemsProcessed ((int64_t) frames);
        state.counters["ns_per_frame"] = benchmark::Counter (frames, benchmark::Counter::kIsRate
                                                                      | benchmark::Counter::kInvert);
    }

    template <typename T>
    void detectionAmortised (benchmark::State& state)
    {
        const auto buffer = makeNoise<T>();
        InputOrderDetection detection;
        detection.prepare (100.0f, sampleRate, blockSize);

        if (detection.detectionPeriod != 9)
            state.SkipWithError ("expected a period of 9 blocks");

        for (auto _ : state)
        {
            benchmark::DoNotOptimize (detection.detect (buffer));
            benchmark::ClobberMemory();
        }

        reportTimePerFrame (state);
    }

    // One measured block alone (period 1, counter restarted every time): the worst block.
    template <typename T>
    void detectionEveryBlock (benchmark::State& state)
    {
        const auto buffer = makeNoise<T>();
        InputOrderDetection detection;

        for (auto _ : state)
        {
            detection.detectionCounter = 0;
            benchmark::DoNotOptimize (detection.detect (buffer));
            benchmark::ClobberMemory();
        }

        reportTimePerFrame (state);
    }
}

BENCHMARK_TEMPLATE (detectionAmortised, float);
BENCHMARK_TEMPLATE (detectionAmortised, double);
BENCHMARK_TEMPLATE (detectionEveryBlock, float);
BENCHMARK_TEMPLATE (detectionEveryBlock, double);

BENCHMARK_MAIN();
