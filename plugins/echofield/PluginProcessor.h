#pragma once

#include "BusRules.h"
#include "EchoField.h"
#include "InputOrderDetection.h"
#include "MessageThreadLink.h"
#include "QorAudioProcessor.h"
#include "TapRotator.h"

#include <array>
#include <atomic>
#include <memory>

/** EchoField: up to five delayed copies of the sound field (ACN, SN3D, order 1 to 3),
    each with its own time (free in milliseconds or a note value at the host's tempo),
    level, feedback and rotation, mixed with the dry input.

    For each output channel c below the processed channel count:
        out[c] = dry * in[c] + wet * sum over active taps of R_i (g_i * delay_i (in))[c]
    where delay_i is the tap's line with its feedback; the rotation R_i acts on the tap's
    output, outside its feedback loop, so every repeat of a tap carries the same rotation.
    Times, gains and feedback take effect at the block boundary; a change of a tap's
    angles moves the rotation linearly across the next block.

    Tempo sync: a synced tap's time is its note value (in beats) at the host's tempo,
    limited to the time parameter's range (0 to 10000 ms). The audio thread hands a new
    synced time to the message thread through an atomic; a timer there writes it into
    the tap's time parameter, so that host and editor follow it. The timer runs through
    `link`, so a publication under way ends before the processor goes, whichever thread
    destroys it.
*/
class EchoFieldAudioProcessor : public QorAudioProcessor
{
public:
    EchoFieldAudioProcessor();
    ~EchoFieldAudioProcessor() override;

    const juce::String getName() const override { return "EchoField"; }
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    juce::AudioProcessorEditor* createEditor() override;

    /** The echoes of the active taps, until their repeats have fallen below -100 dB;
        infinite when an active tap feeds back at 0 dB. 0 when every tap is bypassed. */
    double getTailLengthSeconds() const override;

    /** Clears every tap and settles its rotation on the tap's current angles. */
    void reset() override;

    juce::AudioProcessorValueTreeState& getParameters() noexcept { return parameters; }

    /** Message thread: writes the synced times the audio thread has handed over into the
        taps' time parameters (through the host-notifying setter, whose listeners may take
        long). The processor's timer calls it; public so that a test need not wait for the
        timer. */
    void publishSyncedTimes();

    /** The note lengths in beats that Delay<i>_syncFactor indexes (0 .. 19). */
    static constexpr int numSyncFactors = 20;
    static const std::array<float, numSyncFactors> syncFactors;

    static constexpr int numDelays = 5;   // taps 0 .. 4, shown to the user as 1 .. 5
    static constexpr int maxOrder = 3;    // every tap is sized for 16 channels
    static constexpr float maxDelayMs = 10000.0f;
    static constexpr const char* treeType = "EchoFieldParams";

    /** The tap parameter ID: "Delay" + tap index + suffix ("_time", "_dBgain", ...). */
    static juce::String tapParameterId (int tap, const char* suffix);

    //==============================================================================
    // Detected input order (see InputOrderDetection.h). currentOrder is written by the
    // audio thread once per block and read by the editor's timer.
    int detectionPeriod = 10;
    int detectionCounter = 0;
    int detectedOrder = 3;
    std::atomic<int> currentOrder { 3 };

    //==============================================================================
    // For tests: the single-precision tap lines (nullptr before prepareToPlay) and the
    // delay time each tap last applied, in ms (audio thread's copy).
    const EchoField<float>* getDelayLine (int tap) const noexcept { return taps.lines[tap]; }
    float getAppliedDelayTime (int tap) const noexcept { return delayTime[(size_t) tap]; }
    /** The tempo (bpm) that synced taps currently follow. */
    double getTempo() const noexcept { return hostTempo.load(); }

private:
    /** One precision's taps: a line and a rotator per tap, and the work buffers. */
    template <typename T>
    struct TapBank
    {
        juce::OwnedArray<EchoField<T>> lines;
        juce::OwnedArray<TapRotator<T>> rotators;
        juce::AudioBuffer<T> tapBuffer;  // one tap's delayed output
        juce::AudioBuffer<T> wetBuffer;  // the sum of the active taps

        void build (double sampleRate, int blockSize, int ringLength);
        void release();
        bool isBuilt() const noexcept { return lines.size() == numDelays; }
    };

    void prepare (double sampleRate, int maximumBlockSize) override;
    void processChunk (juce::AudioBuffer<float>& chunk, ChunkPosition position) override;
    void processChunk (juce::AudioBuffer<double>& chunk, ChunkPosition position) override;

    template <typename T>
    void process (juce::AudioBuffer<T>& chunk, ChunkPosition position, TapBank<T>& bank);

    template <typename T>
    void resetBank (TapBank<T>& bank);

    /** Reads the host's tempo, if it reports one (audio thread). */
    void readTempo();

    /** Brings delayTime[tap] up to date from the tap's mode; in sync mode a changed time
        is handed to the message thread for publication. */
    void setDelayTime (int tap);

    /** The tap's time in sync mode at `tempo` bpm, limited to 0 .. maxDelayMs. */
    float syncedTime (int tap, double tempo) const noexcept;

    /** One block's settings of a tap, read at the start of the host block. */
    struct TapSettings
    {
        bool active = false;
        float feedbackDb = -60.0f, gainDb = -6.0f;
        float yaw = 0.0f, pitch = 0.0f, roll = 0.0f;
    };
    TapSettings readTapSettings (int tap) const noexcept;

    //==============================================================================
    juce::AudioProcessorValueTreeState parameters;

    // The framework's parameter values, read by the audio thread without locking.
    std::atomic<float>* dryGainParam = nullptr;
    std::atomic<float>* wetGainParam = nullptr;
    std::array<std::atomic<float>*, numDelays> timeParam {}, syncFactorParam {}, syncParam {},
        gainParam {}, feedbackParam {}, yawParam {}, pitchParam {}, rollParam {}, bypassParam {};
    std::array<juce::RangedAudioParameter*, numDelays> timeParameter {};

    // Audio thread (and prepareToPlay / reset while no block runs).
    std::array<float, numDelays> delayTime {};   // ms last applied to each tap's line
    TapBank<float> taps;
    TapBank<double> tapsDouble;
    std::array<TapSettings, numDelays> blockSettings {};
    float blockDry = 1.0f, blockWet = 1.0f;
    int processOrder = 3;        // P of the host block in progress
    int processChannels = 16;    // K = (P + 1)^2 channels the wet sum is added on

    // Written by the audio thread, read by the message thread.
    std::atomic<double> hostTempo { 120.0 };  // bpm; 120 until the host reports a tempo
    std::array<std::atomic<float>, numDelays> pendingSyncedTime;  // ms, NaN = nothing new

    // The publication timer calls back through this; the destructor detaches it first.
    std::shared_ptr<MessageThreadLink> link = MessageThreadLink::create();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EchoFieldAudioProcessor)
};
