/*
 * Convolves a matrix of inputs and outputs by overlap-save in equal partitions of P samples,
 * without waiting for a partition to fill. makeResponses() turns each response into one spectrum
 * per partition; process() multiplies these with the spectra of past input windows and of the
 * window now filling, sums them per output and transforms back. The past windows' share stays the
 * same throughout a partition, so startPartition() works it out once and keeps it in `earlier`.
 * prepare() allocates the buffers and must come before process(), with responses made for the same
 * partition size; otherwise the output is silence.
 */
#include "PartitionedConvolution.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
    constexpr int smallestPartition = 32;

    int nextPowerOfTwo (int n) noexcept
    {
        int p = 1;
        while (p < n)
            p <<= 1;
        return p;
    }

    /** y += x * h over `bins` complex values (interleaved real, imaginary). */
    void multiplyAdd (std::complex<float>* yc, const std::complex<float>* xc,
                      const std::complex<float>* hc, int bins) noexcept
    {
        // std::complex may be read as pairs of floats. __restrict promises that y overlaps neither
        // x nor h, and callers must keep to that.
        auto* __restrict y = reinterpret_cast<float*> (yc);
        const auto* __restrict x = reinterpret_cast<const float*> (xc);
        const auto* __restrict h = reinterpret_cast<const float*> (hc);

        for (int b = 0; b < bins; ++b)
        {
            const float xr = x[2 * b], xi = x[2 * b + 1];
            const float hr = h[2 * b], hi = h[2 * b + 1];
            y[2 * b] += xr * hr - xi * hi;
            y[2 * b + 1] += xr * hi + xi * hr;
        }
    }
}

bool PartitionedConvolution::Responses::isSilentWhenSubnormalsFlush() const noexcept
{
    constexpr float smallestNormal = std::numeric_limits<float>::min();

    // Written as a negation so that a NaN, for which both comparisons are false, counts as not
    // silent.
    for (const auto& value : spectra)
        if (! (std::abs (value.real()) < smallestNormal && std::abs (value.imag()) < smallestNormal))
            return false;

    return true;
}

int PartitionedConvolution::partitionSizeFor (int maxBlockSize) noexcept
{
    // A block size of 1 gives 32, and one of 100 gives 128.
    return std::max (smallestPartition, nextPowerOfTwo (std::max (1, maxBlockSize)));
}

std::unique_ptr<PartitionedConvolution::Responses>
PartitionedConvolution::makeResponses (const ResponseMatrix& responses, int partitionSize)
{
    auto r = std::make_unique<Responses>();
    r->partitionSize = partitionSize;
    // A real transform of 2P samples has P + 1 distinct bins.
    r->numBins = partitionSize + 1;
    r->numInputs = (int) responses.size();

    for (const auto& row : responses)
    {
        r->numOutputs = std::max (r->numOutputs, (int) row.size());
        for (const auto& h : row)
            r->length = std::max (r->length, (int) h.size());
    }

    // Rounds up: 100 samples in partitions of 32 need 4.
    r->numPartitions = std::max (1, (r->length + partitionSize - 1) / partitionSize);
    r->hasPath.assign ((size_t) (r->numInputs * r->numOutputs), 0);
    r->spectra.assign ((size_t) (r->numInputs * r->numOutputs * r->numPartitions * r->numBins), {});

    if (r->numInputs == 0 || r->numOutputs == 0)
        return r;

    RealFFT transform (2 * partitionSize);
    // The inverse transform is unscaled; the scale goes into the responses.
    const float scale = 1.0f / (float) (2 * partitionSize);

    for (int i = 0; i < r->numInputs; ++i)
        for (int o = 0; o < (int) responses[(size_t) i].size(); ++o)
        {
            const auto& h = responses[(size_t) i][(size_t) o];

            if (h.empty())
                continue;

            r->hasPath[(size_t) (i * r->numOutputs + o)] = 1;

            for (int k = 0; k < r->numPartitions; ++k)
            {
                float* in = transform.timeInput();
                std::fill (in, in + 2 * partitionSize, 0.0f);
                const int start = k * partitionSize;
                // A response of 40 samples with P = 32 gives 32, then 8, then 0 for partitions
                // that only a longer response needs. The second half of the 2P input stays zero,
                // which leaves room for the wrap-around of circular convolution.
                const int count = std::clamp ((int) h.size() - start, 0, partitionSize);

                for (int n = 0; n < count; ++n)
                    in[n] = h[(size_t) (start + n)] * scale;

                transform.forward();
                // The order is input, output, partition, bin; startPartition() and process() index
                // the spectra in the same way.
                auto* destination = r->spectra.data()
                                  + (size_t) (((i * r->numOutputs + o) * r->numPartitions + k) * r->numBins);
                std::copy (transform.spectrumOutput(), transform.spectrumOutput() + r->numBins, destination);
            }
        }

    return r;
}

void PartitionedConvolution::prepare (int maxBlockSize, int maxInputsToUse, int maxOutputsToUse, int maxResponseLength)
{
    const int newPartitionSize = partitionSizeFor (maxBlockSize);

    if (fft == nullptr || newPartitionSize != partitionSize)
        fft = std::make_unique<RealFFT> (2 * newPartitionSize);

    partitionSize = newPartitionSize;
    numBins = partitionSize + 1;
    binStride = partitionSize + 16;  // a multiple of 16 complex values: every row stays aligned
    maxInputs = std::max (0, maxInputsToUse);
    maxOutputs = std::max (0, maxOutputsToUse);
    // Also sets how far back the history reaches; process() ignores the partitions of a response
    // beyond this number.
    maxPartitions = std::max (1, (std::max (1, maxResponseLength) + partitionSize - 1) / partitionSize);

    windows.assign ((size_t) (maxInputs * 2 * partitionSize), 0.0f);
    const auto historyValues = (size_t) maxInputs * (size_t) maxPartitions * (size_t) binStride;
    // Aligned because the transform writes completed spectra straight into it. At least one value
    // is allocated, even with no inputs.
    history.reset (static_cast<std::complex<float>*> (
        ::operator new (std::max<size_t> (1, historyValues) * sizeof (std::complex<float>),
                        std::align_val_t { RealFFT::alignment })));
    // Slots are read only after a window has been stored in them, so the values do not
    // matter; the writing does. Memory fresh from the system is mapped page by page on
    // first touch, and left untouched here the ring would map it inside process(), a few
    // pages in any block, on the audio thread. Here it is all mapped at once, off it.
    std::fill_n (history.get(), historyValues, std::complex<float> {});
    historyDepth.assign ((size_t) maxInputs, 0);
    spectrum.assign ((size_t) binStride, {});
    earlier.assign ((size_t) (maxOutputs * numBins), {});
    outputSpectra.assign ((size_t) (maxOutputs * binStride), {});
    timeOutput.assign ((size_t) (2 * partitionSize), 0.0f);
    lastResponses = nullptr;
    reset();
}

void PartitionedConvolution::reset() noexcept
{
    std::fill (windows.begin(), windows.end(), 0.0f);
    // Depth 0 hides the old spectra, so the history itself need not be cleared.
    std::fill (historyDepth.begin(), historyDepth.end(), 0);
    position = 0;
    newest = 0;
    earlierValid = false;
    lastInputs = 0;
}

// Inputs that were already active keep their windows and history, so new responses apply to past
// input at once, even in the middle of a partition. The sums in `earlier` were built from the old
// responses and have to be redone.
void PartitionedConvolution::adopt (const Responses* responses, int activeInputs) noexcept
{
    // Inputs that join have no kept history: start them from silence.
    for (int i = lastInputs; i < activeInputs; ++i)
    {
        std::fill_n (windows.begin() + (ptrdiff_t) i * 2 * partitionSize, 2 * partitionSize, 0.0f);
        historyDepth[(size_t) i] = 0;
    }

    lastResponses = responses;
    lastInputs = activeInputs;
    earlierValid = false;
}

// Partition 0 is left out because it meets the window still filling, which process() transforms
// anew on each pass.
void PartitionedConvolution::startPartition (const Responses& r, int activeInputs, int activeOutputs,
                                             int usedPartitions) noexcept
{
    // Contribution of the completed windows: window j - k meets partition k.
    for (int o = 0; o < activeOutputs; ++o)
    {
        auto* sum = earlier.data() + (size_t) (o * numBins);
        std::fill (sum, sum + numBins, std::complex<float> {});

        for (int k = 1; k < usedPartitions; ++k)
        {
            // k = 1 is the newest window. Adding maxPartitions corrects a negative remainder:
            // newest 0, k = 2 and 4 slots give -1, then 3.
            const int slot = ((newest - (k - 1)) % maxPartitions + maxPartitions) % maxPartitions;

            for (int i = 0; i < activeInputs; ++i)
            {
                // Windows from before the input started are silence.
                if (! r.hasPath[(size_t) (i * r.numOutputs + o)] || k > historyDepth[(size_t) i])
                    continue;

                const auto* x = history.get() + (size_t) ((i * maxPartitions + slot) * binStride);
                const auto* h = r.spectra.data() + (size_t) (((i * r.numOutputs + o) * r.numPartitions + k) * numBins);
                multiplyAdd (sum, x, h, numBins);
            }
        }
    }

    earlierValid = true;
}

void PartitionedConvolution::process (const Responses* r,
                                      const float* const* inputs, int numInputs,
                                      float* const* outputs, int numOutputs,
                                      int numSamples) noexcept
{
    numSamples = std::max (0, numSamples);

    if (r == nullptr || fft == nullptr || r->partitionSize != partitionSize)
    {
        for (int o = 0; o < numOutputs; ++o)
            std::fill (outputs[o], outputs[o] + numSamples, 0.0f);
        return;
    }

    const int activeInputs = std::min ({ numInputs, r->numInputs, maxInputs });
    const int activeOutputs = std::min ({ numOutputs, r->numOutputs, maxOutputs });
    const int usedPartitions = std::min (r->numPartitions, maxPartitions);
    const int P = partitionSize;

    if (r != lastResponses || activeInputs != lastInputs)
        adopt (r, activeInputs);

    for (int o = activeOutputs; o < numOutputs; ++o)
        std::fill (outputs[o], outputs[o] + numSamples, 0.0f);

    for (int offset = 0; offset < numSamples;)
    {
        // A pass never crosses a partition boundary: with P = 32 and position 20, 50 samples are
        // done as 12, 32 and 6.
        const int count = std::min (numSamples - offset, P - position);
        const bool completes = position + count == P;
        // The slot to be overwritten next. startPartition() reaches back at most maxPartitions - 1
        // windows, so the sums for the next partition do not need what it held.
        const int nextSlot = (newest + 1) % maxPartitions;

        if (! earlierValid)
            startPartition (*r, activeInputs, activeOutputs, usedPartitions);

        // Works on a copy, since later passes in the same partition need `earlier` again.
        for (int o = 0; o < activeOutputs; ++o)
            std::copy_n (earlier.begin() + o * numBins, numBins, outputSpectra.begin() + o * binStride);

        for (int i = 0; i < activeInputs; ++i)
        {
            // The window holds the previous partition, then the current one with zeros after the
            // samples received so far. Output up to now does not depend on later input, so those
            // zeros do no harm and a block can be answered before the partition is full.
            float* window = windows.data() + (size_t) (i * 2 * P);
            std::copy (inputs[i] + offset, inputs[i] + offset + count, window + P + position);

            // A completed window's spectrum goes straight into the history.
            auto* x = completes ? history.get() + (size_t) ((i * maxPartitions + nextSlot) * binStride)
                                : spectrum.data();
            fft->forward (window, x);

            for (int o = 0; o < activeOutputs; ++o)
                if (r->hasPath[(size_t) (i * r->numOutputs + o)])
                    multiplyAdd (outputSpectra.data() + (size_t) (o * binStride), x,
                                 r->spectra.data() + (size_t) ((i * r->numOutputs + o) * r->numPartitions * numBins),
                                 numBins);
        }

        for (int o = 0; o < activeOutputs; ++o)
        {
            fft->inverse (outputSpectra.data() + (size_t) (o * binStride), timeOutput.data());
            // The first P values are spoilt by circular wrap-around and are dropped. Of the second
            // half only the samples from `position` on are due, as earlier passes have already
            // output those before them.
            const float* time = timeOutput.data() + P + position;
            std::copy (time, time + count, outputs[o] + offset);
        }

        position += count;
        offset += count;

        if (completes)
        {
            for (int i = 0; i < activeInputs; ++i)
            {
                float* window = windows.data() + (size_t) (i * 2 * P);
                // The filled half becomes the past. The other half must be zeroed, because the
                // next passes count on zeros after their last sample.
                std::copy (window + P, window + 2 * P, window);
                std::fill (window + P, window + 2 * P, 0.0f);
                historyDepth[(size_t) i] = std::min (historyDepth[(size_t) i] + 1, maxPartitions);
            }

            // Moved only after the active inputs have stored their spectra in that slot.
            newest = nextSlot;
            position = 0;
            earlierValid = false;
        }
    }
}
