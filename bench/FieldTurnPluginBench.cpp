// FieldTurnAudioProcessor::processBlock at third order (16 channels) on 512-sample blocks
// at 48 kHz, reported as time per sample frame ("ns_per_frame"):
// - update rate 3 (8 sub-blocks) with the angles changing in every sub-block, driven by
//   the micro head movements, and by a head tracker that has a new report for every read;
// - update rate 0 with the angles changing every block.
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
    constexpr int blockSize = 512;
    constexpr double sampleRate = 48000.0;

    /** A tracker that always has a new orientation waiting. */
    class TurningTracker : public HidBackend
    {
    public:
        std::vector<DeviceInfo> enumerate() override { return { { 1, 2, std::wstring (L"EDTracker") } }; }
        // The handle is this object's own address, there only to be non-null: the methods here
        // ignore it, and close() has nothing to free.
        Device* open (std::uint16_t, std::uint16_t) override { return reinterpret_cast<Device*> (this); }
        int setNonBlocking (Device*, bool) override { return 0; }
        void close (Device*) override {}

        // The size is not looked at, so the caller's buffer must hold at least the seven bytes
        // filled in here.
        int read (Device*, unsigned char* data, std::size_t) override
        {
            // One report, then "none waiting", so each read takes exactly one.
            if ((pending = ! pending))
                return 0;
            // Wraps past 65535. As 97 is odd, all 65,536 values come up before one repeats, so
            // successive reports differ.
            value = (std::uint16_t) (value + 97);
            data[0] = 0;
            // Low byte first. The third report has value 291 (0x0123), so these bytes are 0x23 and
            // 0x01, and data[3] gets the low six bits, 35.
            data[1] = (unsigned char) (value & 0xff); data[2] = (unsigned char) (value >> 8);
            data[3] = (unsigned char) (value & 0x3f); data[4] = 0;
            data[5] = 0; data[6] = 0;
            return 7;
        }

    protected:
        void initLibrary() override {}
        void exitLibrary() override {}

    private:
        // Starts true so that the first read flips it to false and delivers a report; the second
        // flips it back and returns 0.
        bool pending = true;
        std::uint16_t value = 0;
    };

    juce::AudioBuffer<float> makeNoise()
    {
        juce::AudioBuffer<float> buffer (16, blockSize);
        std::mt19937 random (1);
        std::uniform_real_distribution<float> sample (-0.5f, 0.5f);
        for (int c = 0; c < 16; ++c)
            for (int j = 0; j < blockSize; ++j)
                buffer.setSample (c, j, sample (random));
        return buffer;
    }

    // Takes the value in the parameter's own units and normalises it, as setValueNotifyingHost
    // expects 0 to 1. The id must exist, since getParameter returns null for an unknown one.
    void set (FieldTurnAudioProcessor& p, const char* id, float value)
    {
        auto* parameter = p.getParameters().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    void reportPerFrame (benchmark::State& state)
    {
        state.SetItemsProcessed ((int64_t) state.iterations() * blockSize);
        state.counters["ns_per_frame"] = benchmark::Counter ((double) state.iterations() * blockSize,
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

    void run (benchmark::State& state, FieldTurnAudioProcessor& p, bool hostMovesYaw)
    {
        // prepareToPlay does not store the rate and block size in the JUCE base class; this call
        // does, so it comes first.
        p.setRateAndBufferSizeDetails (sampleRate, blockSize);
        p.prepareToPlay (sampleRate, blockSize);
        auto buffer = makeNoise();
        juce::MidiBuffer midi;
        float yaw = 0.0f;

        for (auto _ : state)
        {
            if (hostMovesYaw)
            {
                // The 243rd step passes 170 and restarts at -170. Setting the parameter is inside
                // the timed loop, so its cost counts in the result.
                yaw += 0.7f;
                if (yaw > 170.0f)
                    yaw = -170.0f;
                set (p, "yaw", yaw);
            }

            p.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
            benchmark::ClobberMemory();
        }

        reportPerFrame (state);
    }

    void FieldTurnPlugin_UpdateRate3_MicroMovements (benchmark::State& state)
    {
        // Declared before the processor so that JUCE's message manager outlives it.
        juce::ScopedJuceInitialiser_GUI juce;
        FieldTurnAudioProcessor p (std::make_shared<TurningTracker>());
        set (p, "updateRate", 3.0f);
        set (p, "microMovements", 10.0f);
        set (p, "pitch", 15.0f);
        run (state, p, true);
    }

    void FieldTurnPlugin_UpdateRate3_Tracker (benchmark::State& state)
    {
        juce::ScopedJuceInitialiser_GUI juce;
        FieldTurnAudioProcessor p (std::make_shared<TurningTracker>());
        set (p, "enableConnection", 1.0f);
        set (p, "updateRate", 3.0f);
        p.recentreTracker();
        // With false, the bench moves no angle parameter, so changing angles have to come from the
        // tracker's reports.
        run (state, p, false);
    }

    // Nothing here sets updateRate, so the rate 0 in the name rests on the plug-in's default.
    void FieldTurnPlugin_UpdateRate0_AnglesChangingEveryBlock (benchmark::State& state)
    {
        juce::ScopedJuceInitialiser_GUI juce;
        FieldTurnAudioProcessor p (std::make_shared<TurningTracker>());
        set (p, "pitch", 15.0f);
        set (p, "roll", -5.0f);
        run (state, p, true);
    }
}

BENCHMARK (FieldTurnPlugin_UpdateRate3_MicroMovements);
BENCHMARK (FieldTurnPlugin_UpdateRate3_Tracker);
BENCHMARK (FieldTurnPlugin_UpdateRate0_AnglesChangingEveryBlock);

BENCHMARK_MAIN();
