#include "HrirConversion.h"
#include "HrirSets.h"

#include "AllocationCounter.h"
#include "HeadMixTestSupport.h"
#include "WaveBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

using namespace WaveBytes;

namespace
{
    /** The whole of a WAV file as the framework's reader reads it, or nothing. */
    std::optional<juce::AudioBuffer<float>> frameworkRead (const Bytes& file)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::MemoryInputStream (file, false), true));
        if (reader == nullptr || reader->lengthInSamples <= 0)
            return std::nullopt;
        juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
        if (! reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true))
            return std::nullopt;
        return buffer;
    }

    std::optional<juce::AudioBuffer<float>> readSet (const Bytes& file, int order)
    {
        juce::MemoryInputStream in (file, false);
        return HrirSets::readSetFile (in, order);
    }

    /** Bit for bit alike. */
    ::testing::AssertionResult identical (const std::optional<juce::AudioBuffer<float>>& a,
                                          const std::optional<juce::AudioBuffer<float>>& b)
    {
        if (! a.has_value() || ! b.has_value())
            return ::testing::AssertionFailure() << (a.has_value() ? "" : "first ") << (b.has_value() ? "" : "second ") << "not read";
        if (a->getNumChannels() != b->getNumChannels() || a->getNumSamples() != b->getNumSamples())
            return ::testing::AssertionFailure() << a->getNumChannels() << " x " << a->getNumSamples() << " against "
                                                 << b->getNumChannels() << " x " << b->getNumSamples();
        for (int c = 0; c < a->getNumChannels(); ++c)
            if (std::memcmp (a->getReadPointer (c), b->getReadPointer (c), sizeof (float) * (size_t) a->getNumSamples()) != 0)
                return ::testing::AssertionFailure() << "channel " << c << " differs";
        return ::testing::AssertionSuccess();
    }

    /** `buffer` written by the framework's WAV writer at 48 kHz in its canonical layout. */
    Bytes frameworkWrite (const juce::AudioBuffer<float>& buffer, int bits)
    {
        Bytes file;
        {
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::MemoryOutputStream (file, false), 48000.0,
                juce::AudioChannelSet::canonicalChannelSet (buffer.getNumChannels()), bits, {}, 0));
            EXPECT_NE (writer, nullptr);
            if (writer != nullptr)
                EXPECT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
        }
        return file;
    }

    /** A set written as the conversion writes it. */
    Bytes conversionWrite (const juce::AudioBuffer<float>& buffer)
    {
        HeadMixTest::TemporaryFolder temporary;
        const auto file = temporary.folder.getChildFile ("set.wav");
        EXPECT_TRUE (HrirConversion::writeWav (file, buffer, 48000.0));
        Bytes bytes;
        file.loadFileAsData (bytes);
        return bytes;
    }

    /** Noise over the whole range, full scale both ways included. */
    juce::AudioBuffer<float> noise (int channels, int frames, juce::Random& random)
    {
        juce::AudioBuffer<float> b (channels, frames);
        for (int c = 0; c < channels; ++c)
            for (int n = 0; n < frames; ++n)
                b.setSample (c, n, n == 0 ? 1.0f : n == 1 ? -1.0f : random.nextFloat() * 2.0f - 1.0f);
        return b;
    }

    struct Chunk { juce::String id; Bytes body; size_t position = 0; };

    /** The chunks of a well-formed file and where each starts. In the 64-bit variant the
        ds64 chunk, part of the form, is left out and the data's size taken from it. */
    std::vector<Chunk> chunksOf (const Bytes& file)
    {
        std::vector<Chunk> chunks;
        const auto* p = static_cast<const char*> (file.getData());
        const bool isRf64 = std::memcmp (p, "RF64", 4) == 0;
        for (size_t position = 12; position + 8 <= file.getSize();)
        {
            const juce::String id (p + position, 4);
            auto size = (size_t) juce::ByteOrder::littleEndianInt (p + position + 4);
            if (isRf64 && id == "data")
                size = (size_t) juce::ByteOrder::littleEndianInt64 (p + 28);
            if (! (isRf64 && id == "ds64"))
                chunks.push_back ({ id, Bytes (p + position + 8, size), position });
            position += 8 + size + (size & 1);
        }
        return chunks;
    }

    /** The chunks one after the other; for the 64-bit variant the data chunk's own size
        field says to look in ds64. */
    Bytes joined (const std::vector<Chunk>& chunks, bool forRf64 = false)
    {
        juce::MemoryOutputStream out;
        for (const auto& c : chunks)
            out << chunk (c.id.toRawUTF8(), c.body, forRf64 && c.id == "data" ? 0xffffffffu : std::optional<juce::uint32>());
        return out.getMemoryBlock();
    }

    juce::uint64 dataSizeOf (const std::vector<Chunk>& chunks)
    {
        for (const auto& c : chunks)
            if (c.id == "data")
                return c.body.getSize();
        return 0;
    }

    Bytes asRf64 (const std::vector<Chunk>& chunks)
    {
        return rf64 (joined (chunks, true), dataSizeOf (chunks));
    }

    std::vector<Chunk> without (std::vector<Chunk> chunks, const char* id)
    {
        chunks.erase (std::remove_if (chunks.begin(), chunks.end(), [id] (const Chunk& c) { return c.id == id; }), chunks.end());
        return chunks;
    }

    Bytes text (const char* repeated, int times)
    {
        juce::MemoryOutputStream out;
        for (int i = 0; i < times; ++i)
            out.write (repeated, std::strlen (repeated));
        return out.getMemoryBlock();
    }
}

TEST (HrirSetFiles, ReadExactlyAsTheFrameworkReadsThem)
{
    // The built-in set.
    for (const double rate : HrirSets::rates)
        for (int order = 1; order <= 3; ++order)
        {
            SCOPED_TRACE (testing::Message() << "built-in " << order << " " << rate);
            const auto file = HrirSets::builtInFile (order, rate);
            ASSERT_TRUE (file.has_value());
            EXPECT_TRUE (identical (HrirSets::readBuiltIn (order, rate), frameworkRead (*file)));
        }

    // Every format the framework's writer makes: 8, 16 and 24-bit integers and 32-bit
    // floats; the first order in the extensible form (its canonical layout has speaker
    // positions), the others in the plain one.
    juce::Random random (28);
    for (int order = 1; order <= 3; ++order)
        for (const int bits : { 8, 16, 24, 32 })
        {
            SCOPED_TRACE (testing::Message() << "written, order " << order << ", " << bits << " bits");
            const auto file = frameworkWrite (noise ((order + 1) * (order + 1), 300, random), bits);
            EXPECT_EQ (juce::ByteOrder::littleEndianShort (static_cast<const char*> (file.getData()) + 20 + 8 + (order == 1 ? 28 : 52)),
                       order == 1 ? 0xfffe : bits == 32 ? 3 : 1);
            EXPECT_TRUE (identical (readSet (file, order), frameworkRead (file)));
        }

    // What the framework's reader decodes and its writer does not make: 32-bit integers,
    // the extensible form with each subformat (B-format's PCM one too), the 64-bit
    // variant. Extreme codes included.
    const auto extremes = [&random] (int c, int n) -> juce::int64
    {
        return n == 0 ? (c & 1 ? 0x7fffffff : (juce::int64) 0x80000000u) : (juce::int64) (juce::uint32) random.nextInt();
    };
    const auto halves = [] (int, int n) -> juce::int64 { return n == 0 ? 0x40000000 : n == 1 ? 0x3f000000 : 0; };  // the bits of 2.0f, then of 0.5f
    const auto int32Data = samples (9, 300, 4, extremes);
    const auto floatData = samples (16, 2, 4, halves);
    struct Case { const char* name; int order; Bytes file; };
    const Case cases[] = {
        { "32-bit integers", 2, riff (join ({ chunk ("fmt ", format (1, 9, 32)), chunk ("data", int32Data) })) },
        { "extensible 32-bit integers", 2, riff (join ({ chunk ("fmt ", extensibleFormat (1, 9, 32, 32)), chunk ("data", int32Data) })) },
        { "extensible 20 of 24 bits", 2, riff (join ({ chunk ("fmt ", extensibleFormat (1, 9, 24, 20)),
                                                        chunk ("data", samples (9, 300, 3, [&random] (int, int) { return random.nextInt() & 0xfffff0; })) })) },
        { "extensible float", 3, riff (join ({ chunk ("fmt ", extensibleFormat (3, 16, 32, 32)), chunk ("data", floatData) })) },
        { "B-format 16 bits", 3, riff (join ({ chunk ("fmt ", extensibleFormat (1, 16, 16, 16, true)),
                                               chunk ("data", samples (16, 300, 2, [&random] (int, int) { return random.nextInt(); })) })) },
        { "B-format 8 bits", 1, riff (join ({ chunk ("fmt ", extensibleFormat (1, 4, 8, 8, true)),
                                              chunk ("data", samples (4, 301, 1, [&random] (int, int) { return random.nextInt(); })) })) },
        { "64-bit variant", 2, rf64 (join ({ chunk ("fmt ", format (1, 9, 32)), chunk ("data", int32Data, 0xffffffffu) }), int32Data.getSize()) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto set = readSet (c.file, c.order);
        ASSERT_TRUE (identical (set, frameworkRead (c.file)));
        if (c.name == std::string ("extensible float"))
            EXPECT_EQ (set->getSample (5, 0), 2.0f) << "0x40000000 as a float";
        if (c.name == std::string ("32-bit integers"))
            EXPECT_EQ (set->getSample (0, 0), -1.0f) << "the lowest code is full scale";
    }
    const auto half = readSet (riff (join ({ chunk ("fmt ", format (1, 16, 24)), chunk ("data", impulses24 (16, 20)) })), 3);
    ASSERT_TRUE (half.has_value());
    EXPECT_EQ (half->getSample (7, 7), 0.5f) << "0x400000 in 24 bits";
}

TEST (HrirSetFiles, EveryFileOfAConversionReadsExactlyAsTheFrameworkReadsIt)
{
    HeadMixTest::TemporaryFolder temporary;
    const auto root = temporary.folder.getChildFile ("HRTFs");
    BinauralEngine engine;
    SofaFileSource source (HeadMixTest::kemarPath());
    ASSERT_EQ (HrirConversion::convert (source, "KEMAR", root, engine), 0);

    for (const double rate : HrirSets::rates)
        for (int order = 1; order <= 3; ++order)
        {
            SCOPED_TRACE (testing::Message() << order << " " << rate);
            Bytes file;
            ASSERT_TRUE (root.getChildFile ("KEMAR").getChildFile (HrirSets::fileName ("KEMAR", order, rate)).loadFileAsData (file));
            EXPECT_TRUE (identical (HrirSets::read (root, "KEMAR", order, rate), frameworkRead (file)));
        }
}

TEST (HrirSetFiles, ChunksASetDoesNotNeedAreSkippedUnread)
{
    // Markup nested far deeper than a recursive parser's stack allows, labels whose size
    // (0xffffffff) wraps a reader's step, metadata of every kind: none of it is read.
    juce::Random random (27);
    for (int order : { 1, 3 })
    {
        const auto written = conversionWrite (noise ((order + 1) * (order + 1), 64, random));
        const auto expected = readSet (written, order);
        ASSERT_TRUE (identical (expected, frameworkRead (written)));
        const auto chunks = chunksOf (written);
        const auto labels = join ({ Bytes ("adtl", 4), text ("labl\xff\xff\xff\xff", 2000) });

        const auto after = [&chunks] (const char* id, const Bytes& body) { auto c = chunks; c.push_back ({ id, body }); return c; };
        const auto before = [&chunks] (const char* id, const Bytes& body) { auto c = chunks; c.insert (c.begin(), Chunk { id, body }); return c; };

        struct Case { const char* name; Bytes file; };
        const Case cases[] = {
            { "deep iXML", riff (joined (after ("iXML", text ("<a>", 30000)))) },
            { "deep axml", riff (joined (before ("axml", text ("<a>", 30000)))) },
            { "wrapping labels", riff (joined (after ("LIST", labels))) },
            { "whole sampler chunk", riff (joined (after ("smpl", Bytes (68)))) },
            { "odd chunk first", riff (joined (before ("cue ", Bytes (7)))) },
            { "no JUNK", riff (joined (without (chunks, "JUNK"))) },
            { "whole size beyond the file", riff (joined (chunks), 0xffffffffu) },
            { "bytes after the declared end", join ({ written, Bytes ("RIFF\xff\xff\xff\xff", 8) }) },
            { "64-bit variant", asRf64 (without (chunks, "JUNK")) },
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << "order " << order << ": " << c.name);
            EXPECT_TRUE (identical (readSet (c.file, order), expected));
        }
    }
}

namespace
{
    /** A stream over bytes in memory that counts the reads asked of it and the bytes they
        gave: what a file stream would ask of the system. */
    class CountingStream : public juce::InputStream
    {
    public:
        explicit CountingStream (const Bytes& bytes) : in (bytes, false) {}

        juce::int64 getTotalLength() override { return in.getTotalLength(); }
        bool isExhausted() override { return in.isExhausted(); }
        juce::int64 getPosition() override { return in.getPosition(); }
        bool setPosition (juce::int64 position) override { return in.setPosition (position); }

        int read (void* dest, int bytes) override
        {
            ++reads;
            const int got = in.read (dest, bytes);
            bytesRead += (size_t) juce::jmax (0, got);
            return got;
        }

        int reads = 0;
        size_t bytesRead = 0;

    private:
        juce::MemoryInputStream in;
    };
}

TEST (HrirSetFiles, ABodyOfZerosCostsAboutOneReadOfTheFile)
{
    // What a crash or a full disk leaves: a file whose body, or part of it, is zeros. To
    // the reader that is an empty chunk every 8 bytes, each of them a read of 8 bytes
    // from the file. Read through a window they come to about one read of the file: no
    // more reads than one per 4 KB and a few, no byte read much more than once.
    const Bytes zeros ((size_t) 1 << 20, true);
    const auto formatChunk = chunk ("fmt ", format (1, 16, 24));
    const auto dataChunk = chunk ("data", impulses24 (16, 64));

    struct Case { const char* name; Bytes file; bool isSet; };
    const Case cases[] = {
        { "zeros after the header", riff (zeros), false },
        { "zeros between the format and the data", riff (join ({ formatChunk, zeros, dataChunk })), true },
        { "zeros after the data", riff (join ({ formatChunk, dataChunk, zeros })), true },
    };
    const auto expected = frameworkRead (riff (join ({ formatChunk, dataChunk })));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CountingStream in (c.file);
        const auto set = HrirSets::readSetFile (in, 3);
        EXPECT_EQ (set.has_value(), c.isSet);
        if (c.isSet)
            EXPECT_TRUE (identical (set, expected));
        EXPECT_LE (in.reads, (int) (c.file.getSize() / 4096) + 8);
        EXPECT_LE (in.bytesRead, 2 * c.file.getSize());
    }
}

TEST (HrirSetFiles, MutatedSetFilesAreRefusedOrReadWithinFullScale)
{
    // Written sets (extensible and plain format chunks, and the 64-bit variant), each
    // copied with its header fields, chunk arrangement and length changed. A copy is
    // either refused or read as a set of the order: its channels, a length the file's
    // bytes hold, every sample a finite number within full scale; the memory taken no
    // more than one float per byte of the file.
    HeadMixTest::ScopedAddressSpaceLimit limit (1024.0 * 1024.0 * 1024.0);
    juce::Random random (2828);

    struct Base { int order; Bytes file; };
    std::vector<Base> bases;
    for (int order = 1; order <= 3; ++order)
        bases.push_back ({ order, conversionWrite (noise ((order + 1) * (order + 1), 64, random)) });
    bases.push_back ({ 3, asRf64 (without (chunksOf (bases.back().file), "JUNK")) });

    const juce::uint64 edges[] = { 0, 1, 2, 3, 4, 7, 8, 12, 16, 18, 20, 22, 24, 28, 32, 36, 40, 48, 64, 0x7f, 0x80, 0xff,
                                   0x100, 0x7fff, 0x8000, 0xfffe, 0xffff, 0x10000, 0x7fffffff, 0x80000000u, 0xffffff00u,
                                   0xfffffff0u, 0xfffffffeu, 0xffffffffu, 0xffffffffffffff00ull, 0xffffffffffffffffull };
    const char* const ids[] = { "fmt ", "data", "ds64", "JUNK", "LIST", "iXML", "axml", "smpl", "cue ", "bext", "inst", "acid", "\0\0\0\0" };

    int accepted = 0, tried = 0;
    for (const auto& base : bases)
    {
        const int needed = (base.order + 1) * (base.order + 1);
        const auto chunks = chunksOf (base.file);
        // Where the header fields are: the file's own, the ds64 chunk's, every chunk
        // header's and the format chunk's.
        const bool isRf64 = std::memcmp (base.file.getData(), "RF64", 4) == 0;
        std::vector<size_t> fields { 0, 4, 8 };
        if (isRf64)
            fields.insert (fields.end(), { 12, 16, 20, 28, 36, 44 });
        for (const auto& c : chunks)
        {
            fields.push_back (c.position);
            fields.push_back (c.position + 4);
            if (c.id == "fmt ")
                for (size_t f : { 0, 2, 4, 8, 12, 14, 16, 18, 20, 24, 28, 32, 36 })
                    if (f < c.body.getSize())
                        fields.push_back (c.position + 8 + f);
        }

        for (int copy = 0; copy < 10000; ++copy)
        {
            Bytes file = base.file;
            const int mutations = 1 + random.nextInt (2);
            for (int m = 0; m < mutations; ++m)
            {
                const auto kind = random.nextInt (6);
                if (kind <= 1)
                {
                    // A header field (or the bytes from it on) set to an edge or a random value.
                    const auto at = fields[(size_t) random.nextInt ((int) fields.size())];
                    const auto frameBytes = (juce::uint64) needed * 3;
                    const auto choice = random.nextInt (3);
                    const auto value = choice == 0 ? edges[random.nextInt ((int) std::size (edges))]
                                     : choice == 1 ? frameBytes * (juce::uint64) (1 + random.nextInt (1 << (2 + random.nextInt (21))))  // whole frames
                                                   : (juce::uint64) random.nextInt64();
                    const int width = 1 << random.nextInt (4);
                    for (int b = 0; b < width && at + (size_t) b < file.getSize(); ++b)
                        file[at + (size_t) b] = (char) (value >> (8 * b));
                }
                else if (kind == 2 && file.getSize() > 0)
                {
                    // A byte anywhere in the first 128 changed.
                    file[(size_t) random.nextInt ((int) juce::jmin ((size_t) 128, file.getSize()))] ^= (char) (1 + random.nextInt (255));
                }
                else if (kind == 3)
                {
                    // The chunks rearranged: shuffled, one twice, one left out, or a chunk of
                    // any kind put in, its size true or not.
                    auto c = chunks;
                    const auto pick = (size_t) random.nextInt ((int) c.size());
                    switch (random.nextInt (4))
                    {
                        case 0: std::swap (c[pick], c[(size_t) random.nextInt ((int) c.size())]); break;
                        case 1: c.insert (c.begin() + random.nextInt ((int) c.size() + 1), c[pick]); break;
                        case 2: c.erase (c.begin() + (long) pick); break;
                        default: break;
                    }
                    Bytes all = joined (c, isRf64);
                    if (random.nextBool())
                    {
                        Bytes body ((size_t) random.nextInt (300), true);
                        for (size_t i = 0; i < body.getSize(); ++i)
                            body[i] = (char) random.nextInt (256);
                        if (random.nextBool() && body.getSize() >= 4)
                            body.copyFrom ("adtl", 0, 4);
                        const auto declared = random.nextBool() ? (juce::uint32) body.getSize()
                                                                : (juce::uint32) edges[random.nextInt ((int) std::size (edges))];
                        Bytes extra = chunk (ids[random.nextInt ((int) std::size (ids))], body, declared);
                        const auto at = (size_t) random.nextInt ((int) all.getSize() + 1);
                        all = join ({ Bytes (all.getData(), at), extra, Bytes (static_cast<const char*> (all.getData()) + at, all.getSize() - at) });
                    }
                    file = isRf64 ? rf64 (all, dataSizeOf (c)) : riff (all);
                }
                else if (kind == 4)
                {
                    // Cut short, often inside the headers.
                    const auto length = random.nextBool() ? (size_t) random.nextInt (200) : (size_t) random.nextInt ((int) file.getSize() + 1);
                    file.setSize (juce::jmin (length, file.getSize()));
                }
                else
                {
                    // Bytes added at the end.
                    Bytes tail ((size_t) random.nextInt (64), true);
                    for (size_t i = 0; i < tail.getSize(); ++i)
                        tail[i] = (char) random.nextInt (256);
                    file = join ({ file, tail });
                }
            }

            ++tried;
            AllocationCounter counter;
            const auto set = readSet (file, base.order);
            const auto allocated = counter.bytes();
            ASSERT_LE (allocated, 4 * file.getSize() + 1024) << "copy " << copy << " of order " << base.order;
            if (! set.has_value())
                continue;

            ++accepted;
            ASSERT_EQ (set->getNumChannels(), needed);
            ASSERT_GE (set->getNumSamples(), 1);
            ASSERT_LE ((size_t) set->getNumSamples() * (size_t) needed, file.getSize());
            for (int c = 0; c < needed; ++c)
                for (int n = 0; n < set->getNumSamples(); ++n)
                    ASSERT_TRUE (std::isfinite (set->getSample (c, n)) && std::abs (set->getSample (c, n)) <= 1.0f)
                        << set->getSample (c, n) << " at " << c << ", " << n << " of copy " << copy;
        }
    }
    // Many copies stay whole (an unused chunk added, bytes after the end): the reader
    // must not simply refuse everything.
    std::cout << accepted << " of " << tried << " damaged copies read" << std::endl;
    EXPECT_GT (accepted, tried / 20);
}
