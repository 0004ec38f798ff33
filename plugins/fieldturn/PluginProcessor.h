#pragma once

#include "BusRules.h"
#include "FieldTurn.h"
#include "OscInput.h"
#include "OscUdpReceiver.h"
#include "QorAudioProcessor.h"
#include "hid_juce.h"

#include <atomic>
#include <memory>

/** FieldTurn: rotates a third-order sound field (ACN, any normalisation) by yaw, pitch
    and roll in degrees. The angles come from the parameters, which OSC messages and a USB
    head tracker also write; small random yaw movements can be added, and each angle can
    be flipped.

    While the tracker or the micro head movements are active, each block is cut into
    2^updateRate sub-blocks; the angles are fetched and the rotation ramped once per
    sub-block.

    Threads: message thread (construction, state, editor, OSC connect), audio thread
    (processBlock), the OSC receiver's thread (oscMessageReceived) and hidapi's own read
    thread. Values shared between them are atomics; the angles written from the audio and
    OSC threads go through the parameter objects.
*/
class FieldTurnAudioProcessor : public QorAudioProcessor
{
public:
    /** The tracker is reached through `hidBackend` (hidapi unless a test gives another). */
    explicit FieldTurnAudioProcessor (std::shared_ptr<HidBackend> hidBackend = systemHidBackend());
    ~FieldTurnAudioProcessor() override;

    const juce::String getName() const override { return "FieldTurn"; }
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    juce::AudioProcessorEditor* createEditor() override;
    void reset() override;

    juce::AudioProcessorValueTreeState& getParameters() noexcept { return parameters; }

    static constexpr const char* treeType = "FieldTurnParams";

    //==============================================================================
    // OSC input (message thread).

    /** Binds the receiver to a UDP port (0: the system picks one), closing the connection
        in force first. A port outside 0..65535, or one that another socket holds, fails
        and leaves the receiver disconnected. On success the port bound is stored in the
        state. */
    bool oscConnect (int port);
    void oscDisconnect();

    /** Whether the receiver is bound to a port right now. */
    bool isOscReceiverBound() const noexcept { return oscReceiver.getBoundPort() >= 0; }

    /** The UDP port the receiver is bound to, or -1. */
    int getOscPort() const noexcept { return oscReceiver.getBoundPort(); }

    //==============================================================================
    // Head tracker (message thread).

    /** Switches the tracker connection on and tries to open the tracker; the result is
        stored in trackerConnected. */
    bool connectTracker();

    /** While a tracker is connected: makes its current orientation the straight-ahead
        one. */
    void recentreTracker();

    //==============================================================================
    // What the editor reads and writes.
    std::unique_ptr<hid_juce> headTracker;
    std::atomic<bool> trackerConnected { false };     // written by the message and audio threads
    FieldTurn<float> rotator;                          // audio thread; reset orientation from the message thread
    std::atomic<int> currentBlockSize { 0 };           // written in prepareToPlay
    std::atomic<double> currentSampleRate { 0.0 };     // written in prepareToPlay
    const int maxUpdateRate = 8;                       // the update-rate range is 0 .. maxUpdateRate + 1
    std::atomic<bool> blockSettingsChanged { true };   // set in prepareToPlay, cleared by the editor
    std::atomic<bool> microMovementsActive { false };  // written by the audio thread
    std::atomic<int> currentOrder { 3 };               // written by the audio thread
    std::atomic<bool> trackerActive { false };         // written by the audio thread

private:
    juce::AudioProcessorValueTreeState parameters;

public:
    std::atomic<bool> oscLogEnabled { false };  // written by the editor, read by the OSC thread
    OscLogQueue oscLog;

    //==============================================================================
    /** Test hook: reseeds the generator of the micro head movements, so that a path can
        be reproduced. Call while not processing. */
    void setMicroMovementSeed (juce::int64 seed) { microRandom.setSeed (seed); }

    /** Length of one micro-movement segment in samples (0.4 s at the prepared rate). */
    int getMicroSegmentLength() const noexcept { return microSegmentLength; }

private:
    void prepare (double sampleRate, int maximumBlockSize) override;
    void processChunk (juce::AudioBuffer<float>& chunk, ChunkPosition position) override;
    void processChunk (juce::AudioBuffer<double>& chunk, ChunkPosition position) override;
    void stateRestored (const juce::XmlElement& root, bool treeReplaced) override;

    /** The OSC receiver's thread: each message of a datagram that passed every check. */
    void oscMessageReceived (const juce::OSCMessage& message);

    /** Sets an angle parameter from code: only when the value, snapped to the
        parameter's step, differs from the parameter's value. Any thread. */
    static void writeAngle (juce::AudioParameterFloat& parameter, float degrees);
    void writeTrackerAngles();
    void startMicroSegment (float from);

    /** lastYaw, lastPitch and lastRoll, each negated while its flip is on: the angles the
        rotator turns by. */
    FieldTurn<float>::YawPitchRoll flippedAngles() const noexcept;

    //==============================================================================
    juce::AudioParameterFloat* yawParameter = nullptr;
    juce::AudioParameterFloat* pitchParameter = nullptr;
    juce::AudioParameterFloat* rollParameter = nullptr;

    std::atomic<float>* yawParam = nullptr;
    std::atomic<float>* pitchParam = nullptr;
    std::atomic<float>* rollParam = nullptr;
    std::atomic<float>* updateRateParam = nullptr;
    std::atomic<float>* microMovementsParam = nullptr;
    std::atomic<float>* enableConnectionParam = nullptr;
    std::atomic<float>* oscConnectParam = nullptr;
    std::atomic<float>* yawFlipParam = nullptr;
    std::atomic<float>* pitchFlipParam = nullptr;
    std::atomic<float>* rollFlipParam = nullptr;


    // Micro head movements: a random yaw offset in straight segments. Audio thread, and
    // prepareToPlay.
    int microPosition = 0;             // samples into the current segment
    float microOffset = 0.0f;          // degrees, for the current sub-block
    float microSegmentSeconds = 0.4f;
    int microSegmentLength = juce::roundToInt (0.4f * 44100.0f);  // samples; set again in prepareToPlay
    float microSlope = 0.0f;           // degrees per sample
    float microStart = 0.0f;           // degrees
    float microTarget = 0.0f;          // degrees
    juce::Random microRandom;

    // Input-order detection (audio thread).
    int detectionCounter = 0;
    int detectionPeriod = 10;
    int detectedOrder = 3;

    // The effective angles of the last sub-block, kept for parameters that are not finite.
    float lastYaw = 0.0f, lastPitch = 0.0f, lastRoll = 0.0f;

    juce::AudioBuffer<float> doubleScratch;  // double-precision blocks are rotated in float

    // Last, so that its thread stops before anything it calls into goes away.
    OscUdpReceiver oscReceiver { "FieldTurn OSC", [this] (const juce::OSCMessage& m) { oscMessageReceived (m); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FieldTurnAudioProcessor)
};
