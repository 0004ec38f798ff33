#pragma once

#include "RealFFT.h"

#include <complex>
#include <memory>
#include <vector>

/** Zero-latency convolution of several inputs with a matrix of impulse responses, the
    results summed per output:

        output[o][n] = sum over i of (response[i][o] * input[i])[n]

    Uniformly partitioned overlap-save in the frequency domain: the responses are cut into
    partitions of P samples (P = the prepared block size rounded up to a power of two) and
    kept as spectra of size 2P. Each call transforms every input once, multiplies and adds
    the spectra per output and transforms each output back once, so the cost grows with
    inputs + outputs transforms rather than inputs x outputs. Blocks of any length up to P
    come out without delay: a block shorter than a partition is transformed with the rest
    of its partition still empty, and the contribution of earlier partitions is summed
    once per partition.

    The responses live in an immutable Responses object built off the audio thread
    (makeResponses); process() takes the object to use, so a new set is swapped in at the
    start of any block by passing another object (hand it over with Handover). The input
    history carries across a swap: the new responses apply to the past input too, as if
    they had always been in force.

    Threads: prepare and makeResponses are not real-time; process and reset are (no
    allocation, no lock, no memory touched for the first time: prepare writes all the
    engine holds; reset clears one partition per input).
*/
class PartitionedConvolution
{
public:
    /** Frequency-domain responses for one partition size. Immutable once built. */
    class Responses
    {
    public:
        int getNumInputs() const noexcept { return numInputs; }
        int getNumOutputs() const noexcept { return numOutputs; }
        int getPartitionSize() const noexcept { return partitionSize; }
        int getNumPartitions() const noexcept { return numPartitions; }
        /** The longest response, in samples. */
        int getLength() const noexcept { return length; }

        /** Whether every value of the spectra is zero or subnormal. process() then gives
            exact silence for any finite input on a thread that flushes subnormal numbers
            to zero, as the audio thread does: the responses, however many samples are not
            zero, play as none. */
        bool isSilentWhenSubnormalsFlush() const noexcept;

    private:
        friend class PartitionedConvolution;
        int numInputs = 0, numOutputs = 0, partitionSize = 0, numPartitions = 0, length = 0;
        int numBins = 0;
        std::vector<char> hasPath;                 // [input * numOutputs + output]
        std::vector<std::complex<float>> spectra;  // [((input * numOutputs + output) * numPartitions + k) * numBins + bin]
    };

    /** A matrix of impulse responses, responses[input][output]; an empty vector is no path. */
    using ResponseMatrix = std::vector<std::vector<std::vector<float>>>;

    /** The partition size for a largest block of maxBlockSize samples. */
    static int partitionSizeFor (int maxBlockSize) noexcept;

    /** Builds the spectra of `responses` for partitions of partitionSize samples.
        Not real-time (allocates, plans transforms). */
    static std::unique_ptr<Responses> makeResponses (const ResponseMatrix& responses, int partitionSize);

    /** Sizes the engine for blocks of up to maxBlockSize samples, up to maxInputs inputs
        and maxOutputs outputs, and responses of up to maxResponseLength samples (longer
        responses are cut to that length). Clears the history. */
    void prepare (int maxBlockSize, int maxInputs, int maxOutputs, int maxResponseLength);

    /** Clears the input history. Costs one partition per input, however long the
        responses the engine was prepared for: the history kept for long responses is not
        zeroed but marked as not yet written, and what was never written since counts as
        silence. Inputs that join later (more inputs than the block before) start from
        silence the same way. */
    void reset() noexcept;

    int getPartitionSize() const noexcept { return partitionSize; }
    int getMaxBlockSize() const noexcept { return partitionSize; }

    /** Convolves numSamples samples (up to the partition size) of the inputs with
        `responses` into the outputs (overwritten). Inputs beyond what the responses or
        the engine hold are ignored; outputs beyond them are cleared. Null responses, or
        responses built for another partition size, give silence. Real-time. */
    void process (const Responses* responses,
                  const float* const* inputs, int numInputs,
                  float* const* outputs, int numOutputs,
                  int numSamples) noexcept;

private:
    void startPartition (const Responses& r, int activeInputs, int activeOutputs, int usedPartitions) noexcept;
    void adopt (const Responses* responses, int activeInputs) noexcept;

    int partitionSize = 0, numBins = 0, maxInputs = 0, maxOutputs = 0, maxPartitions = 0;
    std::unique_ptr<RealFFT> fft;

    struct AlignedFree
    {
        void operator() (std::complex<float>* p) const noexcept { ::operator delete (p, std::align_val_t { RealFFT::alignment }); }
    };

    // Arrays the transforms work on directly: aligned, with strides that keep every
    // row aligned (binStride = bins rounded up).
    int binStride = 0;
    AlignedVector<float> windows;                     // [input][2P]: previous and current partition of input
    // [input][maxPartitions][binStride]: spectra of completed windows, a ring per input.
    // Sized for the longest response the engine may meet (megabytes at high rates and
    // small blocks) and never cleared as a whole: only the newest historyDepth[input]
    // windows of an input hold its past; older slots are never read, whatever they hold.
    // prepare() writes it once, so that all of it is resident before the first block.
    std::unique_ptr<std::complex<float>[], AlignedFree> history;
    std::vector<int> historyDepth;                    // [input]: windows completed since it started, up to maxPartitions
    AlignedVector<std::complex<float>> spectrum;      // [binStride]: the current window's spectrum
    std::vector<std::complex<float>> earlier;         // [output][bins]: sum over partitions 1.. for this partition
    AlignedVector<std::complex<float>> outputSpectra; // [output][binStride]
    AlignedVector<float> timeOutput;                  // [2P]
    int position = 0;       // samples of the current partition received so far
    int newest = 0;         // history slot of the latest completed window
    bool earlierValid = false;
    const Responses* lastResponses = nullptr;
    int lastInputs = 0;     // inputs whose history is being kept up to date
};
