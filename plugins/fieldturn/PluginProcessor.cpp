/*
 * Rotates ambisonic blocks by three angles that live in the plugin's parameters. The constructor,
 * the tracker reads and the OSC callback hand their angles to writeAngle; processChunk takes them
 * back from the raw parameter values sub-block by sub-block, adds the random yaw offset, applies
 * the flips and calls the rotator. A tracker reading and a host's automation thus meet in the same
 * place. prepare has to run before the first chunk: it sets the segment length, the scratch buffer
 * and the rotator, and ends in reset, which leaves finite angles for processChunk to fall back on.
 */
#include "PluginProcessor.h"

#include "InputOrderDetection.h"
#include "ParameterAttributes.h"
#include "PluginEditor.h"
#include "SavedParameters.h"

#include <cmath>

namespace
{
    // Called from the constructor's initialiser list with a member that already holds its 8,
    // because maxUpdateRate is declared ahead of parameters in the class. Declared after it, the
    // member would be read here before it had a value.
    juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (int maxUpdateRate)
    {
        using Float = juce::AudioParameterFloat;
        using Bool = juce::AudioParameterBool;
        using Range = juce::NormalisableRange<float>;

        juce::AudioProcessorValueTreeState::ParameterLayout layout;

        const auto degrees = qor::floatParameterAttributes().withLabel ("deg");
        // The constructor looks these ids up again as strings. An id changed here alone would
        // leave it with null pointers, which the angle writes and the audio thread dereference.
        layout.add (std::make_unique<Float> (juce::ParameterID { "yaw", 0 }, "Yaw", Range (-180.0f, 180.0f, 0.1f), 0.0f, degrees));
        layout.add (std::make_unique<Float> (juce::ParameterID { "pitch", 0 }, "Pitch", Range (-180.0f, 180.0f, 0.1f), 0.0f, degrees));
        layout.add (std::make_unique<Float> (juce::ParameterID { "roll", 0 }, "Roll", Range (-180.0f, 180.0f, 0.1f), 0.0f, degrees));

        // The settings named in words read their own texts back (a host's parameter field
        // hands back the text it showed); other texts are read as numbers.
        const Range updateRates (0.0f, (float) (maxUpdateRate + 1), 1.0f);
        layout.add (std::make_unique<Float> (
            juce::ParameterID { "updateRate", 0 }, "Update Rate", updateRates, 0.0f,
            qor::namedStepAttributes (updateRates, [] (float value, int)
            {
                // Step 3 shows "DAW buffer size / 8" and step 9 "DAW buffer size / 512", the same
                // power of two by which processChunk divides a block. The limit keeps the shift
                // inside an int whatever value comes in.
                return "DAW buffer size / " + juce::String (1 << juce::jlimit (0, 30, juce::roundToInt (value)));
            })));

        // ("Off" and "4 deg" read as numbers already.)
        layout.add (std::make_unique<Float> (
            juce::ParameterID { "microMovements", 0 }, "Micro Head Movements Max Size", Range (0.0f, 10.0f, 1.0f), 0.0f,
            qor::floatParameterAttributes().withStringFromValueFunction ([] (float value, int)
            {
                // Rounded before the test, so a value a little off a step, such as 0.2, shows
                // "Off" and not "0 deg".
                const int size = juce::roundToInt (value);
                return size == 0 ? juce::String ("Off") : juce::String (size) + " deg";
            })));

        const Range offOn (0.0f, 1.0f, 1.0f);
        layout.add (std::make_unique<Float> (
            juce::ParameterID { "enableConnection", 0 }, "Enable Tracker Connection", offOn, 0.0f,
            qor::namedStepAttributes (offOn, [] (float value, int)
            {
                // Anything but exactly 0 counts as enabled, the same test prepare and processChunk
                // make.
                return value == 0.0f ? juce::String ("Disable Connection") : juce::String ("Enable Connection");
            })));

        layout.add (std::make_unique<Float> (juce::ParameterID { "oscConnect", 0 }, "OSC Connect", Range (0.0f, 1.0f, 1.0f), 0.0f,
                                             qor::floatParameterAttributes()));

        const auto flipText = qor::namedSwitchAttributes ("Standard", "Inverted");
        layout.add (std::make_unique<Bool> (juce::ParameterID { "yawFlip", 0 }, "Flip Yaw", false, flipText));
        layout.add (std::make_unique<Bool> (juce::ParameterID { "pitchFlip", 0 }, "Flip Pitch", false, flipText));
        layout.add (std::make_unique<Bool> (juce::ParameterID { "rollFlip", 0 }, "Flip Roll", false, flipText));

        return layout;
    }

    // Stands between the raw parameter values and their use: NaN or infinity would otherwise
    // spread into the rotation angles, and converting either to int is undefined.
    float finiteOr (float value, float fallback) noexcept
    {
        return std::isfinite (value) ? value : fallback;
    }
}

//==============================================================================
FieldTurnAudioProcessor::FieldTurnAudioProcessor (std::shared_ptr<HidBackend> hidBackend)
    : QorAudioProcessor (BusesProperties()
                             .withInput ("3rd Order Input", juce::AudioChannelSet::ambisonic (3), true)
                             .withOutput ("3rd Order Output", juce::AudioChannelSet::ambisonic (3), true)),
      parameters (*this, nullptr, treeType, createParameterLayout (maxUpdateRate))
{
    // The OSC port is a property of the state tree and not a parameter, so it is handed over apart
    // from the layout.
    juce::NamedValueSet extraProperties;
    extraProperties.set ("oscPortNumber", 9001);
    setSavedState (parameters, extraProperties);

    // Each angle is held twice: as a typed parameter, whose range writeAngle needs for snapping
    // and converting, and below as a raw atomic in degrees, which the audio thread loads without a
    // lock.
    yawParameter = dynamic_cast<juce::AudioParameterFloat*> (parameters.getParameter ("yaw"));
    pitchParameter = dynamic_cast<juce::AudioParameterFloat*> (parameters.getParameter ("pitch"));
    rollParameter = dynamic_cast<juce::AudioParameterFloat*> (parameters.getParameter ("roll"));

    yawParam = parameters.getRawParameterValue ("yaw");
    pitchParam = parameters.getRawParameterValue ("pitch");
    rollParam = parameters.getRawParameterValue ("roll");
    updateRateParam = parameters.getRawParameterValue ("updateRate");
    microMovementsParam = parameters.getRawParameterValue ("microMovements");
    enableConnectionParam = parameters.getRawParameterValue ("enableConnection");
    oscConnectParam = parameters.getRawParameterValue ("oscConnect");
    yawFlipParam = parameters.getRawParameterValue ("yawFlip");
    pitchFlipParam = parameters.getRawParameterValue ("pitchFlip");
    rollFlipParam = parameters.getRawParameterValue ("rollFlip");

    headTracker = std::make_unique<hid_juce> ("EDTracker", std::move (hidBackend));
    trackerConnected = headTracker->startEdTracker();

    // A result of 0 also covers a tracker that has not sent a report yet. Its angles are then
    // still 0, equal to the parameters' defaults, and writeAngle changes nothing.
    if (trackerConnected.load() && headTracker->readOrientationWaiting() == 0)
    {
        // The tracker's own angles, before any re-centring.
        writeAngle (*yawParameter, headTracker->trackerYaw.load());
        writeAngle (*pitchParameter, headTracker->trackerPitch.load());
        writeAngle (*rollParameter, headTracker->trackerRoll.load());
    }

    // Not connected yet: a restored state or the editor connects.
}

FieldTurnAudioProcessor::~FieldTurnAudioProcessor()
{
    // The receiver thread stops before anything it calls into goes away.
    oscDisconnect();
    headTracker.reset();
}

//==============================================================================
bool FieldTurnAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    // The rotation works in place on one buffer, so the output has to have the very layout of the
    // input.
    return BusRules::isAmbisonic (input, 1, 3) && layouts.getMainOutputChannelSet() == input;
}

juce::AudioProcessorEditor* FieldTurnAudioProcessor::createEditor()
{
    // The caller owns the editor and deletes it.
    return new FieldTurnAudioProcessorEditor (*this, parameters);
}

//==============================================================================
void FieldTurnAudioProcessor::stateRestored (const juce::XmlElement& root, bool)
{
    // A state that says nothing about the tracker connection switches it on; a saved
    // choice is kept.
    bool hasConnectionEntry = SavedParameters::hasAttributeIgnoringCase (root, "enableConnection");

    // The value tree state writes a parameter as a PARAM child with its id, which a search of the
    // root's own attributes does not see; both forms have to be checked before the connection
    // counts as unmentioned.
    for (auto* child : root.getChildIterator())
        if (child->hasTagName ("PARAM") && child->getStringAttribute ("id") == "enableConnection")
            hasConnectionEntry = true;

    if (! hasConnectionEntry)
        parameters.getParameterAsValue ("enableConnection") = 1.0f;

    // The shown connection state follows what the bind really gave.
    const bool connected = oscConnect ((int) parameters.state.getProperty ("oscPortNumber", 0));
    // Written after the bind, so a restored 1 does not stay on display when another socket holds
    // the port.
    parameters.getParameterAsValue ("oscConnect") = connected ? 1.0f : 0.0f;
}

//==============================================================================
bool FieldTurnAudioProcessor::oscConnect (int port)
{
    // The bind itself is the check: the receiver's socket does not allow address re-use.
    if (! oscReceiver.connect (port))
        return false;

    // Stores the port really bound and not the one asked for: after a request for port 0 they
    // differ, and the next restore should ask for the real one. The null undo manager keeps this
    // out of any undo history.
    parameters.state.setProperty ("oscPortNumber", oscReceiver.getBoundPort(), nullptr);
    return true;
}

void FieldTurnAudioProcessor::oscDisconnect()
{
    oscReceiver.disconnect();
}

void FieldTurnAudioProcessor::oscMessageReceived (const juce::OSCMessage& message)
{
    if (oscLogEnabled.load())
        oscLog.push (message);  // a full queue drops the message from the log only

    const auto angles = OscInput::anglesFromMessage (message);

    // Each angle is optional: a message that carries yaw alone leaves pitch and roll where they
    // were.
    if (angles.yaw) writeAngle (*yawParameter, *angles.yaw);
    if (angles.pitch) writeAngle (*pitchParameter, *angles.pitch);
    if (angles.roll) writeAngle (*rollParameter, *angles.roll);
}

//==============================================================================
bool FieldTurnAudioProcessor::connectTracker()
{
    parameters.getParameterAsValue ("enableConnection") = 1.0f;
    // The result goes through a local because the audio thread may clear trackerConnected before
    // this returns; the caller is told how the opening itself went.
    const bool opened = headTracker->startEdTracker();
    trackerConnected = opened;
    return opened;
}

void FieldTurnAudioProcessor::recentreTracker()
{
    if (! trackerConnected.load())
        return;

    // Fetches the newest report first, so that the reference is the head's present pose and not
    // the one at the last audio read.
    headTracker->readOrientationWaiting();
    rotator.setResetYawPitchRoll (headTracker->trackerYaw.load(),
                                  headTracker->trackerPitch.load(),
                                  headTracker->trackerRoll.load());
}

//==============================================================================
void FieldTurnAudioProcessor::writeAngle (juce::AudioParameterFloat& parameter, float degrees)
{
    if (! std::isfinite (degrees))
        return;

    // Snapping also clamps to the range: 12.34 becomes 12.3 and 200 becomes 180.
    const auto normalised = parameter.convertTo0to1 (parameter.range.snapToLegalValue (degrees));

    // The new value takes the trip through 0..1 before the comparison because a set parameter
    // holds the result of that same conversion. Compared directly, float rounding could make an
    // unchanged angle look new and notify the host at every sub-block.
    if (parameter.convertFrom0to1 (normalised) != parameter.get())
        parameter.setValueNotifyingHost (normalised);
}

// Call after a read that did not fail. The angles are taken relative to the orientation
// recentreTracker stored, and the parameters carry them on to the rotation.
void FieldTurnAudioProcessor::writeTrackerAngles()
{
    const auto relative = rotator.getResetYawPitchRoll (headTracker->trackerYaw.load(),
                                                        headTracker->trackerPitch.load(),
                                                        headTracker->trackerRoll.load());
    writeAngle (*yawParameter, relative.yaw);
    writeAngle (*pitchParameter, relative.pitch);
    writeAngle (*rollParameter, relative.roll);
}

void FieldTurnAudioProcessor::startMicroSegment (float from)
{
    const float size = finiteOr (microMovementsParam->load(), 0.0f);
    microStart = from;
    // Maps a random number from 0 up to 1 onto -size to +size: with size 4, a draw of 0.75 gives
    // 0.75 * 4 * 2 - 4 = 2 degrees.
    microTarget = (microRandom.nextFloat() * size) * 2.0f - size;
    // The length is never 0 here, since prepare holds it at 1 or more.
    microSlope = (microTarget - microStart) / (float) microSegmentLength;
}

//==============================================================================
void FieldTurnAudioProcessor::prepare (double sampleRate, int maximumBlockSize)
{
    trackerActive = enableConnectionParam->load() != 0.0f && trackerConnected.load();

    // Has to come before the two stores below, which would make the comparison always equal.
    if (maximumBlockSize != currentBlockSize.load() || sampleRate != currentSampleRate.load())
        blockSettingsChanged = true;

    currentBlockSize = maximumBlockSize;
    currentSampleRate = sampleRate;

    currentOrder = 3;
    rotator.prepareToPlay (3, maximumBlockSize);

    const bool microOn = finiteOr (microMovementsParam->load(), 0.0f) > 0.0f;

    if (trackerActive.load())
    {
        // This read does not wait. If the message thread holds the device it returns 0, and the
        // last decoded angles are written again.
        if (headTracker->getEdTrackerOrientation() < 0)
            trackerConnected = false;
        else
            writeTrackerAngles();

        microMovementsActive = false;
    }
    else
    {
        microMovementsActive = microOn;
    }

    // Set before startMicroSegment, which divides by it. At 48000 Hz it is 0.4 * 48000 = 19200
    // samples.
    microSegmentLength = juce::jmax (1, juce::roundToInt (microSegmentSeconds * (float) sampleRate));

    if (microMovementsActive.load())
    {
        microPosition = 0;
        startMicroSegment (0.0f);
    }

    detectionPeriod = detectionPeriodFor (100.0f, sampleRate, maximumBlockSize);
    detectionCounter = 0;

    // Third order has (3 + 1)^2 = 16 channels. Allocated here so that the double-precision
    // processChunk needs no sample memory of its own.
    doubleScratch.setSize (16, maximumBlockSize, false, false, true);
    // Comes last because it builds the matrix in the rotator prepared above, for currentOrder, and
    // from angles the tracker may just have written.
    reset();
}

void FieldTurnAudioProcessor::reset()
{
    // The rotator restarts from the angles the next sub-block will hand it, flips included,
    // with the matrix built from them and no ramp pending. Left on other angles, a steady
    // flipped angle would compare equal to the rotator's previous angles, and the matrix
    // would stay on the unflipped rotation until an angle moved.
    lastYaw = finiteOr (yawParam->load(), 0.0f);
    lastPitch = finiteOr (pitchParam->load(), 0.0f);
    lastRoll = finiteOr (rollParam->load(), 0.0f);

    const auto angles = flippedAngles();
    rotator.yawAngle = rotator.previousYawAngle = angles.yaw;
    rotator.pitchAngle = rotator.previousPitchAngle = angles.pitch;
    rotator.rollAngle = rotator.previousRollAngle = angles.roll;
    rotator.matrixOrder = currentOrder.load();
    rotator.updateRotMat (angles.yaw, angles.pitch, angles.roll, rotator.matrixOrder);
}

// The flips are applied on the way out and never stored: were lastYaw kept negated, a fallback to
// it would be negated a second time. The micro offset is part of lastYaw, so a flipped yaw turns
// its direction too.
FieldTurn<float>::YawPitchRoll FieldTurnAudioProcessor::flippedAngles() const noexcept
{
    FieldTurn<float>::YawPitchRoll angles;
    angles.yaw = yawFlipParam->load() != 0.0f ? -lastYaw : lastYaw;
    angles.pitch = pitchFlipParam->load() != 0.0f ? -lastPitch : lastPitch;
    angles.roll = rollFlipParam->load() != 0.0f ? -lastRoll : lastRoll;
    return angles;
}

void FieldTurnAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer, ChunkPosition)
{
    // Taken once for the whole chunk. When the tracker fails midway, the remaining sub-blocks keep
    // the last angles, and the next chunk sees the cleared flag.
    const bool tracking = enableConnectionParam->load() != 0.0f && trackerConnected.load();
    trackerActive.exchange (tracking);

    detectInputOrder (buffer, detectedOrder, detectionCounter, detectionPeriod, currentOrder);
    const int numInputs = juce::jmin (getTotalNumInputChannels(), buffer.getNumChannels());
    // Order n takes (n + 1)^2 channels (4, 9 or 16), so the order in use is bounded by the inputs
    // present.
    const int order = limitOrderToInputChannels (currentOrder, numInputs);

    // Output channels without a matching input may hold leftover data, so they are silenced.
    for (int ch = numInputs; ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, buffer.getNumSamples());

    const int numSamples = buffer.getNumSamples();
    const float microSize = finiteOr (microMovementsParam->load(), 0.0f);
    const int updateRate = juce::jlimit (0, maxUpdateRate + 1, (int) finiteOr (updateRateParam->load(), 0.0f));

    // With rate 3, 512 samples give 8 sub-blocks of 64. Without tracker or micro movements the
    // angles are fetched once and the block stays whole.
    const int numSubBlocks = (tracking || microSize > 0.0f) ? (1 << updateRate) : 1;
    const int nominalLength = numSamples / numSubBlocks;

    const bool micro = ! tracking && microSize > 0.0f;
    microMovementsActive = micro;

    for (int s = 0; s < numSubBlocks; ++s)
    {
        const int start = s * nominalLength;
        // The last sub-block takes the remainder: 100 samples in 8 parts give seven of 12 and one
        // of 16. With 512 parts for 256 samples the nominal length is 0, and the last part covers
        // the whole block.
        const int length = s < numSubBlocks - 1 ? nominalLength : numSamples - start;

        // An empty sub-block (more sub-blocks than samples) is skipped: a rotation over no
        // samples would use up the ramp to its angles.
        if (length == 0)
            continue;

        if (tracking)
        {
            // Read before the raw values are loaded further down, so that a fresh report already
            // turns this sub-block.
            if (headTracker->getEdTrackerOrientation() < 0)
                trackerConnected = false;
            else
                writeTrackerAngles();

            microOffset = 0.0f;
        }
        else if (micro)
        {
            microOffset = (float) microPosition * microSlope + microStart;
            microPosition += nominalLength;

            // The excess carries over: position 19264 in a segment of 19200 becomes 64 in the
            // next. A position equal to the length still belongs to the old segment, where the
            // line reaches its target. The new segment starts at that target, so the yaw does not
            // jump.
            while (microPosition > microSegmentLength)
            {
                startMicroSegment (microTarget);
                microPosition -= microSegmentLength;
            }
        }
        else
        {
            microOffset = 0.0f;
        }

        // The offset is added to the value read and not written to the parameter, so the host and
        // the editor keep showing the steady yaw.
        lastYaw = finiteOr (yawParam->load() + microOffset, lastYaw);
        lastPitch = finiteOr (pitchParam->load(), lastPitch);
        lastRoll = finiteOr (rollParam->load(), lastRoll);

        const auto angles = flippedAngles();
        rotator.process (buffer, start, length, order, angles.yaw, angles.pitch, angles.roll);
    }
}

void FieldTurnAudioProcessor::processChunk (juce::AudioBuffer<double>& buffer, ChunkPosition position)
{
    // Chunks are never longer than the prepared block size, which sized the scratch.
    const int numChannels = juce::jmin (buffer.getNumChannels(), doubleScratch.getNumChannels());
    const int numSamples = buffer.getNumSamples();
    // Refers to doubleScratch's memory but is only as long as this chunk, so the float version
    // cuts its sub-blocks from the real length.
    juce::AudioBuffer<float> scratch (doubleScratch.getArrayOfWritePointers(), numChannels, numSamples);

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            scratch.setSample (ch, i, (float) buffer.getSample (ch, i));

    processChunk (scratch, position);

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, (double) scratch.getSample (ch, i));

    // Channels beyond the scratch were not rotated and would otherwise pass through unturned.
    for (int ch = numChannels; ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, numSamples);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The host's wrapper owns the processor; the default argument connects it to the system's HID
    // library.
    return new FieldTurnAudioProcessor();
}
