/*
 * Generates the built-in sets afresh from the KEMAR measurement into a temporary folder, then
 * compares each order and rate with the copy embedded in the program: header bytes exactly,
 * samples within a small tolerance.
 */
#include "BuiltInSet.h"
#include "HrirSets.h"

#include "HeadMixTestSupport.h"

#include <gtest/gtest.h>

TEST (BuiltInSet, RegeneratingFromTheKemarMeasurementGivesTheEmbeddedFiles)
{
    HeadMixTest::TemporaryFolder temporary;
    SofaFileSource source (HeadMixTest::kemarPath());
    ASSERT_EQ (BuiltInSet::generate (source, temporary.folder), 0);

    for (const double rate : HrirSets::rates)
        for (int order = 1; order <= 3; ++order)
        {
            juce::MemoryBlock regenerated;
            ASSERT_TRUE (temporary.folder.getChildFile (HrirSets::fileName ("builtin", order, rate)).loadFileAsData (regenerated));
            const auto embedded = HrirSets::builtInFile (order, rate);
            ASSERT_TRUE (embedded.has_value());

            // Header and sizes alike; samples within a few steps of 24 bits (another
            // machine's vector code may round the last bits of the transforms differently).
            const int channels = (order + 1) * (order + 1);
            // Every rate has 256 samples per channel, 3 bytes each: order 1 gives 44 + 256 * 4 * 3
            // = 3116 bytes. Both size checks must stop the test, since the loop below reads both
            // buffers up to this size.
            ASSERT_EQ (embedded->getSize(), (size_t) (44 + 256 * channels * 3));
            ASSERT_EQ (regenerated.getSize(), embedded->getSize());
            const auto* a = static_cast<const unsigned char*> (regenerated.getData());
            const auto* b = static_cast<const unsigned char*> (embedded->getData());
            EXPECT_EQ (std::memcmp (a, b, 44), 0);
            for (size_t i = 44; i < regenerated.getSize(); i += 3)
            {
                // The little-endian bytes fill the top of a 32-bit word, so shifting the signed
                // value down by 8 extends the sign: ff ff ff gives -1.
                const auto sample = [] (const unsigned char* p) { return (int) (((unsigned) p[0] << 8 | (unsigned) p[1] << 16 | (unsigned) p[2] << 24)) >> 8; };
                ASSERT_LE (std::abs (sample (a + i) - sample (b + i)), 4) << order << " " << rate << " byte " << i;
            }
        }
}
