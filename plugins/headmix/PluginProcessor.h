#pragma once

#include "BinauralEngine.h"
#include "Handover.h"
#include "InputOrderDetection.h"
#include "MessageThreadLink.h"
#include "PartitionedConvolution.h"
#include "QorAudioProcessor.h"
#include "UhjFirFilters.h"
#include "UhjPhaseNetwork.h"

#include <array>
#include <atomic>
#include <mutex>

/** HeadMix: monitors a third-order ambisonic stream (ACN, SN3D) on two channels.

    Methods (parameter `method`): 0 two virtual cardioids facing left and right, 1 UHJ
    super stereo through an IIR phase network, 2 UHJ super stereo through FIR phase
    filters (128 samples of latency), 3 binaural through one spherical-harmonic HRIR per
    ACN channel (left ear; the right ear by the head's left-right symmetry). Then the
    output gain `gain_dB`, ramped across a block when it changes.

    HRIR sets are read off the audio thread: loadSHHRTF() reads the set's files for all
    three orders at the prepared rate and hands them to the audio thread, which swaps
    them in at the start of a block without waiting; an order change then only picks
    another of the loaded orders. The processor is also the worker thread
    ("SofaProcess") that converts SOFA files into sets.

    The latency follows the method the blocks use. Telling the host takes the processor's
    listener lock and, in the wrappers, posts a message, so it never happens on the audio
    thread: each block records its method's latency, and a timer on the message thread
    reports a change. prepareToPlay and a restored state report it at once, unless a
    report is under way: that one may be waiting in the host for a lock the host holds
    across the call, so they leave the news to the timer instead of waiting. Every report,
    and the worker's messages, run through `link`, so they never overlap one another nor
    outlast the processor, whichever thread destroys it.
*/
class HeadMixAudioProcessor : public QorAudioProcessor,
                              public juce::Thread
{
public:
    HeadMixAudioProcessor();
    ~HeadMixAudioProcessor() override;

    const juce::String getName() const override { return "HeadMix"; }
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    juce::AudioProcessorEditor* createEditor() override;
    void reset() override;

    /** The worker loop: serves conversion requests until asked to exit. */
    void run() override;

    juce::AudioProcessorValueTreeState& getParameters() noexcept { return parameters; }

    /** Text of a `method` value: its integer part names the method. */
    static juce::String methodToText (float value, int maximumStringLength);

    /** Loads the HRIR set of that name (or the built-in set) for the prepared rate and
        hands it to the audio thread. Message or worker thread, never the audio thread;
        reads files. */
    void loadSHHRTF (const juce::String& name);

    /** Converts a SOFA file into the set named after the file (without its extension);
        0 on success, -1 on failure, with the reason in sofaFailure. Worker thread. */
    int processSOFA (juce::File file);

    /** Asks the worker to convert a file and starts it (or wakes it): the file chooser's
        callback. Refused (false) for an empty path, and while a conversion is asked for,
        runs, or has ended without being collected (sofaDone). Message thread. */
    bool requestConversion (const juce::File& file);

    /** The folder that holds the sets (HRTFs); tests point it elsewhere before use. */
    void setHrtfRoot (const juce::File& folder) { hrtfRoot = folder; }
    const juce::File& getHrtfRoot() const noexcept { return hrtfRoot; }

    static constexpr const char* treeType = "HeadMixParams";

    //==============================================================================
    const int maxOrder = 3;
    const juce::String defaultHrtfName { "Google Resonance (YouTube360)" };

    std::atomic<int> currentMethod { 0 };        // audio thread and editor write, editor reads
    std::atomic<bool> sampleRateSupported { false };  // prepareToPlay writes
    std::atomic<double> preparedSampleRate { 44100.0 };
    std::atomic<bool> hrtfAvailable { false };   // set for the order in use, by loads and the audio thread

    // Conversion requests: the chooser callback writes sofaFile and sofaResult before it
    // sets sofaRequest (release); the worker reads sofaRequest (acquire) first. At the end
    // the worker stores sofaResult and sofaFailure, then sets sofaDone (release), then
    // clears sofaProcessing; the panel reads sofaFailure after it finds sofaDone (acquire).
    std::atomic<bool> sofaRequest { false };
    std::atomic<int> sofaResult { -1 };
    std::atomic<bool> sofaProcessing { false };
    std::atomic<bool> sofaDone { false };
    juce::File sofaFile;
    juce::String sofaFailure;  // why the last conversion failed, in words for the user

    std::unique_ptr<BinauralEngine> binauralEngine;  // used by the worker only

    // Input-order detection (audio thread; currentOrder is read by the editor).
    int detectionPeriod = 10, detectionCounter = 0, detectedOrder = 3;
    std::atomic<int> currentOrder { 3 };

private:
    /** The responses of one loaded set at one rate, for orders 1..3. */
    struct HrirBank
    {
        std::array<std::unique_ptr<PartitionedConvolution::Responses>, 3> orders;
        std::array<bool, 3> available { false, false, false };
        bool rateSupported = false;
        juce::String name;
    };

    void prepare (double sampleRate, int maximumBlockSize) override;
    void processChunk (juce::AudioBuffer<float>& chunk, ChunkPosition position) override;
    void processChunk (juce::AudioBuffer<double>& chunk, ChunkPosition position) override;
    void stateRestored (const juce::XmlElement& root, bool treeReplaced) override;

    std::unique_ptr<HrirBank> makeBank (const juce::String& name, double sampleRate, int partitionSize) const;
    void loadLocked (const juce::String& name);
    void startMethod (int method) noexcept;

    /** Reports the latency of the blocks' method when the host was told another. Only
        through `link`, which serialises the reports of the timer, prepareToPlay and a
        restored state (hosts prepare and restore on threads of their own: those go
        through tryCall()). */
    void reportLatency();

    //==============================================================================
    juce::AudioProcessorValueTreeState parameters;
    juce::File hrtfRoot;

    // The latency of the method the last block used (or that reset() selected): written by
    // the audio thread and by a restored state, read by reportLatency().
    std::atomic<int> blockLatency { 0 };
    int processedMethod = -1;    // method of the last block (audio thread)
    int blockMethod = 0;         // method read at the start of the host block
    float previousGain = 1.0f;   // linear gain at the end of the last block
    float blockGain = 1.0f;      // gain the host block ramps to

    std::atomic<float>* methodParameter = nullptr;
    std::atomic<float>* gainParameter = nullptr;

    // Loads (message thread, worker, prepareToPlay) are serialised so that a set is
    // always built for the rate and partition size in force.
    std::mutex loadLock;
    double loadRate = 44100.0;   // under loadLock
    int loadPartitionSize = 0;   // under loadLock

    Handover<HrirBank> banks;
    const HrirBank* bank = nullptr;  // audio thread: the bank of the current block

    PartitionedConvolution binauralConvolution;  // 16 ACN channels to two ears
    UhjFirDecoder firDecoder;
    bool firLoaded = false;  // the FIR phase filters serve the prepared rate
    UhjPhaseNetwork iirNetwork;

    juce::AudioBuffer<float> inputCopy;   // 16 channels of the prepared block size
    juce::AudioBuffer<float> floatChunk;  // double-precision hosts: the chunk in float

    // The latency reports' timer and the worker's messages call back through this; the
    // destructor detaches it first.
    std::shared_ptr<MessageThreadLink> link = MessageThreadLink::create();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeadMixAudioProcessor)
};
