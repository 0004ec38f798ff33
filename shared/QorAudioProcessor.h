#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The part every processor of the suite shares.

    - The fixed answers to the host (no MIDI, no tail, one program).
    - Saving and restoring the parameter tree: binary-wrapped XML, accepted when the root
      tag equals the tree type with letter case ignored. A block whose text is longer than
      128 KiB, is not well-formed UTF-8 or nests deeper than a few levels is refused
      unparsed (the plug-in keeps its settings). Of the root's children one PARAM per
      parameter is kept, the last whose attribute "id" names it, its number read from its
      attribute "value", and of the root's attributes the extra properties, as text (of
      several with one name the first; an attribute "base64:..." is not decoded and names
      nothing); all else is dropped as unknown. Parameters and extra properties
      missing from an older or damaged state take their defaults, and so do parameters
      whose value is not one whole finite number, while a number beyond a parameter's
      range takes the nearest end.
    - Processing in chunks: a host block longer than the size announced to prepareToPlay
      is handed to the plug-in in pieces no longer than that size, so work buffers sized
      in prepareToPlay are never overrun. Each piece knows where it lies in the host's
      block, so a ramp can span the whole block.

    A plug-in's processor derives from this class, owns its parameter tree and DSP and
    implements prepare() and processChunk().
*/
class QorAudioProcessor : public juce::AudioProcessor
{
public:
    using juce::AudioProcessor::AudioProcessor;

    //==============================================================================
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) final;
    void releaseResources() override {}

    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) final;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) final;

    //==============================================================================
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    // Hosts list the one program in their preset menus, and the VST3 conformance checks
    // reject a program without a name.
    const juce::String getProgramName (int index) override { return index == 0 ? "Default" : juce::String(); }
    void changeProgramName (int, const juce::String&) override {}

    bool hasEditor() const override { return true; }

    //==============================================================================
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** The largest chunk processChunk() receives (the size announced to prepareToPlay). */
    int getPreparedBlockSize() const noexcept { return preparedBlockSize; }

protected:
    /** Where a chunk lies inside the host's block. */
    struct ChunkPosition
    {
        int start = 0;        // first sample of the chunk within the host block
        int blockLength = 0;  // length of the whole host block
        bool isFirst() const noexcept { return start == 0; }
        bool isLast (int chunkLength) const noexcept { return start + chunkLength >= blockLength; }
    };

    /** The tree that is saved and restored, and the extra (non-parameter) properties
        with the values they take when a restored state lacks them; a property of the
        tree not named here is not restored. Call once from the derived constructor
        after the tree is built. */
    void setSavedState (juce::AudioProcessorValueTreeState& tree,
                        juce::NamedValueSet extraPropertyDefaults);

    virtual void prepare (double sampleRate, int maximumBlockSize) = 0;

    /** Called for every chunk of a host block; a block of 0 samples gives one empty chunk.
        The chunk buffer holds all of the host buffer's channels. */
    virtual void processChunk (juce::AudioBuffer<float>& chunk, ChunkPosition position) = 0;
    virtual void processChunk (juce::AudioBuffer<double>& chunk, ChunkPosition position) = 0;

    /** Restore steps a plug-in takes after the tree-type test, whether or not it matched.
        Runs on the message thread for every block that parses as XML. */
    virtual void stateRestored (const juce::XmlElement& /*root*/, bool /*treeReplaced*/) {}

private:
    template <typename SampleType>
    void processInChunks (juce::AudioBuffer<SampleType>& buffer);

    juce::AudioProcessorValueTreeState* savedTree = nullptr;
    juce::NamedValueSet extraDefaults;
    int preparedBlockSize = 0;  // written in prepareToPlay while the host is not processing
};
