#include "Handover.h"
#include "PartitionedConvolution.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include <malloc.h>
#include <sys/resource.h>

namespace
{
    using Matrix = PartitionedConvolution::ResponseMatrix;

    std::vector<float> randomSignal (int length, unsigned seed)
    {
        std::mt19937 generator (seed);
        std::uniform_real_distribution<float> distribution (-1.0f, 1.0f);
        std::vector<float> v ((size_t) length);
        for (auto& s : v)
            s = distribution (generator);
        return v;
    }

    /** 3 inputs, 2 outputs, the path from input 1 to output 0 left out. */
    Matrix randomMatrix (int length, unsigned seed)
    {
        Matrix m (3, std::vector<std::vector<float>> (2));
        for (int i = 0; i < 3; ++i)
            for (int o = 0; o < 2; ++o)
                if (! (i == 1 && o == 0))
                    m[(size_t) i][(size_t) o] = randomSignal (length - i * 3 - o, seed + (unsigned) (10 * i + o));
        return m;
    }

    /** Direct time-domain convolution, in double; `matrixAt (n)` is the response in
        force at output sample n. */
    template <typename Choose>
    std::vector<std::vector<double>> directConvolution (const std::vector<std::vector<float>>& inputs,
                                                        int numOutputs, Choose matrixAt)
    {
        const int length = (int) inputs[0].size();
        std::vector<std::vector<double>> out ((size_t) numOutputs, std::vector<double> ((size_t) length, 0.0));

        for (int n = 0; n < length; ++n)
        {
            const Matrix& m = matrixAt (n);
            for (size_t i = 0; i < inputs.size(); ++i)
                for (int o = 0; o < numOutputs && o < (int) m[i].size(); ++o)
                {
                    const auto& h = m[i][(size_t) o];
                    double sum = 0.0;
                    for (int k = 0; k < (int) h.size() && k <= n; ++k)
                        sum += (double) h[(size_t) k] * inputs[i][(size_t) (n - k)];
                    out[(size_t) o][(size_t) n] += sum;
                }
        }
        return out;
    }

    /** Runs the engine over the inputs in blocks cycling through blockSizes; swaps to
        `second` at the start of block number swapBlock (never when swapBlock < 0). */
    std::vector<std::vector<float>> runEngine (PartitionedConvolution& engine,
                                               const PartitionedConvolution::Responses* first,
                                               const PartitionedConvolution::Responses* second,
                                               int swapBlock,
                                               const std::vector<std::vector<float>>& inputs,
                                               const std::vector<int>& blockSizes,
                                               std::vector<int>* swapSample = nullptr)
    {
        const int length = (int) inputs[0].size();
        std::vector<std::vector<float>> out (2, std::vector<float> ((size_t) length, 0.0f));
        int block = 0;

        for (int start = 0; start < length; ++block)
        {
            const int n = std::min (blockSizes[(size_t) block % blockSizes.size()], length - start);
            const float* in[3] = { inputs[0].data() + start, inputs[1].data() + start, inputs[2].data() + start };
            float* o[2] = { out[0].data() + start, out[1].data() + start };
            const bool swapped = swapBlock >= 0 && block >= swapBlock;
            if (swapped && block == swapBlock && swapSample != nullptr)
                swapSample->push_back (start);
            engine.process (swapped ? second : first, in, 3, o, 2, n);
            start += n;
        }
        return out;
    }
}

TEST (PartitionedConvolution, MatchesDirectConvolutionForAnyBlockSizeAndResponseLength)
{
    struct Case { std::vector<int> blocks; int responseLength; };
    const int prepared = 64;
    const Case cases[] = {
        { { 64 }, 40 },           // one partition, full blocks
        { { 1 }, 130 },           // single samples, three partitions
        { { 7 }, 64 },            // odd blocks across partition ends
        { { 63, 1, 64, 0, 17 }, 300 }, // mixed, including empty blocks
        { { 33 }, 1 },            // a single-tap response
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "response " << c.responseLength << " first block " << c.blocks[0]);
        const auto matrix = randomMatrix (c.responseLength + 6, 7);
        const auto responses = PartitionedConvolution::makeResponses (matrix, PartitionedConvolution::partitionSizeFor (prepared));

        PartitionedConvolution engine;
        engine.prepare (prepared, 3, 2, c.responseLength + 6);

        const std::vector<std::vector<float>> inputs { randomSignal (700, 1), randomSignal (700, 2), randomSignal (700, 3) };
        const auto expected = directConvolution (inputs, 2, [&] (int) -> const Matrix& { return matrix; });
        const auto actual = runEngine (engine, responses.get(), nullptr, -1, inputs, c.blocks);

        for (int o = 0; o < 2; ++o)
            for (size_t n = 0; n < inputs[0].size(); ++n)
                ASSERT_NEAR (actual[(size_t) o][n], expected[(size_t) o][n], 2.0e-5 * (1.0 + std::abs (expected[(size_t) o][n])))
                    << "output " << o << " sample " << n;
    }
}

TEST (PartitionedConvolution, SwappedResponsesApplyFromTheBlockStartWithTheInputHistoryKept)
{
    const int prepared = 32;
    const auto a = randomMatrix (90, 20);
    const auto b = randomMatrix (45, 40);  // fewer partitions than a
    const int p = PartitionedConvolution::partitionSizeFor (prepared);
    const auto ra = PartitionedConvolution::makeResponses (a, p);
    const auto rb = PartitionedConvolution::makeResponses (b, p);

    for (const int blockSize : { 1, 13, 32 })
    {
        SCOPED_TRACE (blockSize);
        PartitionedConvolution engine;
        engine.prepare (prepared, 3, 2, 200);
        const std::vector<std::vector<float>> inputs { randomSignal (400, 4), randomSignal (400, 5), randomSignal (400, 6) };

        std::vector<int> swapAt;
        const auto actual = runEngine (engine, ra.get(), rb.get(), 5, inputs, { blockSize }, &swapAt);
        ASSERT_EQ (swapAt.size(), 1u);
        const auto expected = directConvolution (inputs, 2, [&] (int n) -> const Matrix& { return n < swapAt[0] ? a : b; });

        for (int o = 0; o < 2; ++o)
            for (size_t n = 0; n < inputs[0].size(); ++n)
                ASSERT_NEAR (actual[(size_t) o][n], expected[(size_t) o][n], 2.0e-5 * (1.0 + std::abs (expected[(size_t) o][n])))
                    << "output " << o << " sample " << n;
    }
}

TEST (PartitionedConvolution, AfterAResetOrAnInputJoiningItsPastIsSilenceForResponsesOfAnyLength)
{
    // The engine holds up to 7 partitions of 32; the long responses use all of them, the
    // short ones two. Phases, in blocks of 13 samples: everything through the long
    // responses (the history fills and wraps); reset; input 0 alone through the short
    // responses; inputs 1 and 2 join; the long responses again, which reach back past the
    // reset and past the joins, where the input must count as silence.
    const int prepared = 32;
    const int p = PartitionedConvolution::partitionSizeFor (prepared);
    const auto shortMatrix = randomMatrix (50, 60);
    const auto longMatrix = randomMatrix (7 * p, 70);
    const auto shortResponses = PartitionedConvolution::makeResponses (shortMatrix, p);
    const auto longResponses = PartitionedConvolution::makeResponses (longMatrix, p);

    PartitionedConvolution engine;
    engine.prepare (prepared, 3, 2, 7 * p);

    const int length = 1600, blockSize = 13;
    const std::vector<std::vector<float>> inputs { randomSignal (length, 7), randomSignal (length, 8), randomSignal (length, 9) };
    std::vector<std::vector<float>> out (2, std::vector<float> ((size_t) length));
    int resetAt = -1, joinAt = -1, longAgainAt = -1;

    for (int start = 0, block = 0; start < length; ++block)
    {
        const int n = std::min (blockSize, length - start);
        if (block == 40) { engine.reset(); resetAt = start; }
        if (block == 45) joinAt = start;
        if (block == 52) longAgainAt = start;

        const bool useShort = block >= 40 && block < 52;
        const int activeInputs = block >= 40 && block < 45 ? 1 : 3;
        const float* in[3] = { inputs[0].data() + start, inputs[1].data() + start, inputs[2].data() + start };
        float* o[2] = { out[0].data() + start, out[1].data() + start };
        engine.process (useShort ? shortResponses.get() : longResponses.get(), in, activeInputs, o, 2, n);
        start += n;
    }

    // The reference after the reset: what came before it is silence, and so is what
    // inputs 1 and 2 carried before they joined.
    auto heard = inputs;
    for (int i = 0; i < 3; ++i)
        std::fill (heard[(size_t) i].begin(), heard[(size_t) i].begin() + (i == 0 ? resetAt : joinAt), 0.0f);
    const auto expected = directConvolution (heard, 2, [&] (int n) -> const Matrix&
                                             { return n >= resetAt && n < longAgainAt ? shortMatrix : longMatrix; });

    for (int o = 0; o < 2; ++o)
        for (int n = resetAt; n < length; ++n)
            ASSERT_NEAR (out[(size_t) o][(size_t) n], expected[(size_t) o][(size_t) n],
                         2.0e-5 * (1.0 + std::abs (expected[(size_t) o][(size_t) n])))
                << "output " << o << " sample " << n;
}

TEST (PartitionedConvolution, ProcessingAfterPrepareMapsNoNewMemoryThroughResetsAndJoiningInputs)
{
    // HeadMix's shape (16 inputs, 2 outputs, blocks of 32) with room for responses of
    // 2^18 samples: 50 MB of history, over twenty pages even of 2 MB. A first pass of the
    // ring after prepare, with a reset and inputs joining on the way, must find all of it
    // mapped: each page the system maps on first touch inside process() is a possible
    // dropout. Counted as this thread's minor faults, which are zero when prepare has
    // touched everything, whatever the page size.
    const auto minorFaults = []
    {
        rusage usage {};
        ::getrusage (RUSAGE_THREAD, &usage);
        return (long) usage.ru_minflt;
    };

    const int prepared = 32, inputCount = 16, longest = 1 << 18;
    const int p = PartitionedConvolution::partitionSizeFor (prepared);
    const int ringBlocks = longest / p;
    const Matrix shortMatrix (inputCount, std::vector<std::vector<float>> (2, randomSignal (100, 3)));
    const auto responses = PartitionedConvolution::makeResponses (shortMatrix, p);
    const auto input = randomSignal (prepared, 5);
    std::vector<const float*> in ((size_t) inputCount, input.data());
    std::vector<float> left ((size_t) prepared), right ((size_t) prepared);
    float* out[2] = { left.data(), right.data() };

    const auto pass = [&] (PartitionedConvolution& engine)
    {
        for (int block = 0; block < ringBlocks / 2; ++block)
            engine.process (responses.get(), in.data(), inputCount, out, 2, prepared);

        engine.reset();  // as on switching into the binaural method

        // A whole round of the ring after the reset, the order raised half-way.
        for (int block = 0; block <= ringBlocks; ++block)
            engine.process (responses.get(), in.data(), block < ringBlocks / 2 ? 4 : inputCount, out, 2, prepared);
    };

    // The code, the transforms and this stack are used once before counting.
    {
        PartitionedConvolution warmUp;
        warmUp.prepare (prepared, inputCount, 2, longest);
        pass (warmUp);
    }

    // Memory freed earlier in the process may still be mapped and come back to the next
    // allocation: give it back first, so the history is as fresh as in a new host.
    ::malloc_trim (0);

    PartitionedConvolution engine;
    engine.prepare (prepared, inputCount, 2, longest);
    const long before = minorFaults();
    pass (engine);
    const long faults = minorFaults() - before;

    // A few for whatever else the system does meanwhile; an untouched history maps a
    // page for every page of it (12,288 of 4 KB). Under a sanitizer the count includes
    // the sanitizer's own bookkeeping (stack frames kept on the heap, shadow memory) and
    // says nothing of ours; the run still checks every access.
   #if QOR_SANITIZER_ALLOCATOR
    (void) faults;
   #else
    EXPECT_LE (faults, 4);
   #endif
}

TEST (PartitionedConvolution, ProcessesInPlaceWithoutAllocatingAndGivesSilenceWithoutResponses)
{
    PartitionedConvolution engine;
    engine.prepare (128, 1, 1, 300);
    const Matrix single { { randomSignal (300, 9) } };
    const auto responses = PartitionedConvolution::makeResponses (single, engine.getPartitionSize());
    const auto input = randomSignal (128, 11);

    auto buffer = input;
    float* channel[1] = { buffer.data() };
    {
        AllocationCounter counter;
        engine.process (responses.get(), channel, 1, channel, 1, 128);
        EXPECT_EQ (counter.count(), 0u);
    }

    for (int n = 0; n < 128; ++n)
    {
        double expected = 0.0;
        for (int k = 0; k <= n; ++k)
            expected += (double) single[0][0][(size_t) k] * input[(size_t) (n - k)];
        ASSERT_NEAR (buffer[(size_t) n], expected, 2.0e-5 * (1.0 + std::abs (expected))) << n;
    }

    // No responses, or responses made for another partition size: silence.
    const auto otherSize = PartitionedConvolution::makeResponses (single, 2 * engine.getPartitionSize());
    const PartitionedConvolution::Responses* unusable[] = { nullptr, otherSize.get() };
    for (const auto* r : unusable)
    {
        buffer = input;
        engine.process (r, channel, 1, channel, 1, 128);
        for (float s : buffer)
            ASSERT_EQ (s, 0.0f);
    }
}

TEST (Handover, ThreadConsumerAlwaysSeesACompleteNewerObject)
{
    struct Payload
    {
        int number = 0;
        std::vector<int> copies;  // every element equals number
    };

    Handover<Payload> handover;
    std::atomic<bool> done { false };
    constexpr int count = 2000;

    std::thread publisher ([&]
    {
        for (int k = 1; k <= count; ++k)
        {
            auto p = std::make_unique<Payload>();
            p->number = k;
            p->copies.assign (64, k);
            handover.publish (std::move (p));
        }
        done = true;
    });

    int last = 0;
    while (true)
    {
        const bool finished = done.load();
        if (auto* p = handover.acquire())
        {
            ASSERT_GE (p->number, last);
            for (int v : p->copies)
                ASSERT_EQ (v, p->number);
            last = p->number;
        }
        if (finished)
            break;
    }
    publisher.join();

    EXPECT_EQ (handover.acquire()->number, count);
}
