#include "Handover.h"
#include "PartitionedConvolution.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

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
