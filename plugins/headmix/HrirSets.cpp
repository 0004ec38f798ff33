#include "HrirSets.h"

#include "HeadMixResources.h"
#include "RegularFile.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <limits>

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <unistd.h>
#endif

bool HrirSets::isSupportedRate (double sampleRate) noexcept
{
    for (auto r : rates)
        if (sampleRate == r)
            return true;
    return false;
}

bool HrirSets::isValidSetName (const juce::String& name)
{
    if (name.isEmpty() || name == "." || name == "..")
        return false;

    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f)
            return false;
    }

    return true;
}

juce::String HrirSets::fileName (const juce::String& name, int order, double sampleRate)
{
    return name + "_" + juce::String (order) + "_" + juce::String ((juce::int64) std::llround (sampleRate)) + ".wav";
}

juce::File HrirSets::defaultRoot()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
               .getChildFile ("Qor").getChildFile ("HeadMix").getChildFile ("HRTFs");
}

juce::File HrirSets::setFolder (const juce::File& root, const juce::String& name)
{
    if (! isValidSetName (name))
        return {};

    return childOf (root, name);
}

juce::File HrirSets::childOf (const juce::File& folder, const juce::String& name)
{
    jassert (! name.containsChar (juce::File::getSeparatorChar()));
    return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + name);
}

namespace
{
    constexpr int chunkHeaderBytes = 8;

    /** The longest set read, in frames: far beyond any measured response at any rate. */
    constexpr juce::int64 mostFrames = juce::int64 (1) << 22;

    juce::uint16 le16 (const juce::uint8* p) noexcept { return (juce::uint16) (p[0] | p[1] << 8); }
    juce::uint32 le32 (const juce::uint8* p) noexcept { return (juce::uint32) le16 (p) | (juce::uint32) le16 (p + 2) << 16; }
    juce::uint64 le64 (const juce::uint8* p) noexcept { return (juce::uint64) le32 (p) | (juce::uint64) le32 (p + 4) << 32; }

    bool isId (const juce::uint8* p, const char* id) noexcept { return std::memcmp (p, id, 4) == 0; }

    /** Reads of a few bytes at a time, served from a window onto the stream that moves
        forward in steps of its size. A file stream reads without a buffer, so each of the
        walk's reads of 8 bytes would otherwise be a call into the system, and a body of
        zeros (what a crash or a full disk leaves) is an empty chunk every 8 bytes. */
    class Window
    {
    public:
        Window (juce::InputStream& source, juce::int64 length) : in (source), totalLength (length) {}

        /** `bytes` (at most 64) from `position`, as one read of them from there gives
            them: false when the stream ends before. */
        bool readAt (juce::int64 position, void* dest, int bytes)
        {
            if (position < start || position + bytes > start + filled)
            {
                start = position;
                filled = 0;
                const auto wanted = (int) juce::jmin<juce::int64> ((juce::int64) sizeof (window), totalLength - position);

                if (wanted < bytes || ! in.setPosition (position))
                    return false;

                filled = juce::jmax (0, in.read (window, wanted));

                if (filled < bytes)
                    return false;
            }

            std::memcpy (dest, window + (position - start), (size_t) bytes);
            return true;
        }

    private:
        juce::InputStream& in;
        const juce::int64 totalLength;
        juce::int64 start = 0;
        int filled = 0;
        juce::uint8 window[8192];
    };

    struct SampleFormat
    {
        int channels = 0;
        int bytesPerSample = 0;
        bool isFloat = false;
    };

    /** The sample format a format chunk describes, from its first `size` bytes (at most
        40 given), when it is one a set can be in and its fields agree. */
    std::optional<SampleFormat> sampleFormat (const juce::uint8* chunk, juce::uint32 size)
    {
        if (size < 16)
            return std::nullopt;

        auto tag = le16 (chunk);
        const int channels = le16 (chunk + 2);
        const int blockAlign = le16 (chunk + 12);
        const int bits = le16 (chunk + 14);

        if (tag == 0xfffe)
        {
            // The extensible form: its subformat is the real tag. The PCM subformat of
            // B-format files counts as PCM. The valid bits are the top ones of each
            // container; the rest are zero, so the container's width decodes them.
            static constexpr juce::uint8 guidTail[] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
            static constexpr juce::uint8 bFormatTail[] = { 0x21, 0x07, 0xd3, 0x11, 0x86, 0x44, 0xc8, 0xc1, 0xca, 0x00, 0x00, 0x00 };

            if (size < 40 || le16 (chunk + 16) < 22)
                return std::nullopt;

            const int validBits = le16 (chunk + 18);
            const auto subTag = le32 (chunk + 24);
            const bool standard = std::memcmp (chunk + 28, guidTail, sizeof (guidTail)) == 0;
            const bool bFormat = std::memcmp (chunk + 28, bFormatTail, sizeof (bFormatTail)) == 0;

            if (validBits < 1 || validBits > bits)
                return std::nullopt;

            if (standard && (subTag == 1 || subTag == 3))
                tag = (juce::uint16) subTag;
            else if (bFormat && subTag == 1)
                tag = 1;
            else
                return std::nullopt;

            if (tag == 3 && validBits != 32)
                return std::nullopt;
        }

        const bool integerPcm = tag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
        const bool floatPcm = tag == 3 && bits == 32;

        if (! (integerPcm || floatPcm) || channels < 1 || blockAlign != channels * (bits / 8))
            return std::nullopt;

        return SampleFormat { channels, bits / 8, floatPcm };
    }

    /** One sample as the framework's WAV reader gives it: an integer sample is widened to
        32 bits (8-bit data is unsigned, offset by 128) and scaled by 1 / 0x7fffffff, a
        float sample is taken as it is. */
    float decode (const juce::uint8* p, const SampleFormat& format) noexcept
    {
        constexpr float scale = 1.0f / static_cast<float> (0x7fffffff);

        switch (format.bytesPerSample)
        {
            case 1:  return (float) (juce::int32) ((juce::uint32) (juce::uint8) (p[0] - 128) << 24) * scale;
            case 2:  return (float) (juce::int32) ((juce::uint32) le16 (p) << 16) * scale;
            case 3:  return (float) (juce::int32) (((juce::uint32) p[0] | (juce::uint32) p[1] << 8 | (juce::uint32) p[2] << 16) << 8) * scale;
            default: break;
        }

        const auto bits = le32 (p);

        if (! format.isFloat)
            return (float) (juce::int32) bits * scale;

        float value;
        std::memcpy (&value, &bits, sizeof (value));
        return value;
    }

    std::optional<juce::AudioBuffer<float>> readSet (juce::InputStream& in, int order)
    {
        const auto fileSize = in.getTotalLength();
        Window window (in, fileSize);
        juce::uint8 header[12];

        if (fileSize < 12 || ! window.readAt (0, header, 12) || ! isId (header + 8, "WAVE"))
            return std::nullopt;

        const bool rf64 = isId (header, "RF64");
        if (! rf64 && ! isId (header, "RIFF"))
            return std::nullopt;

        // Sizes are unsigned, and compared with what is left of the file before any sum,
        // so that none can wrap. In the 64-bit variant the ds64 chunk, first, holds the
        // sizes of the whole and of the data chunk.
        juce::uint64 declaredSize = le32 (header + 4);
        juce::uint64 ds64DataSize = 0;
        juce::int64 position = 12;

        if (rf64)
        {
            juce::uint8 ds64[chunkHeaderBytes + 16];
            if (fileSize < position + (juce::int64) sizeof (ds64) || ! window.readAt (position, ds64, (int) sizeof (ds64))
                || ! isId (ds64, "ds64"))
                return std::nullopt;

            const juce::uint64 size = le32 (ds64 + 4);
            if (size < 28 || size > (juce::uint64) (fileSize - position - chunkHeaderBytes))
                return std::nullopt;

            declaredSize = le64 (ds64 + 8);
            ds64DataSize = le64 (ds64 + 16);
            position += chunkHeaderBytes + (juce::int64) (size + (size & 1));
        }

        // The chunks are those whose headers start before the end the file declares (or
        // its real end, if that comes first); each must lie wholly inside the file.
        const auto end = declaredSize < (juce::uint64) (fileSize - 8) ? (juce::int64) declaredSize + 8 : fileSize;

        std::optional<SampleFormat> format;
        bool formatSeen = false;
        juce::int64 dataStart = -1;
        juce::uint64 dataSize = 0;

        while (position < end)
        {
            juce::uint8 chunk[40];
            if (fileSize - position < chunkHeaderBytes || ! window.readAt (position, chunk, chunkHeaderBytes))
                return std::nullopt;

            juce::uint64 size = le32 (chunk + 4);
            const bool isData = isId (chunk, "data");

            if (rf64 && isData)
            {
                if (size != 0xffffffffu && size != ds64DataSize)
                    return std::nullopt;
                size = ds64DataSize;
            }

            if (size > (juce::uint64) (fileSize - position - chunkHeaderBytes))
                return std::nullopt;

            if (isId (chunk, "fmt "))
            {
                if (formatSeen || dataStart >= 0)
                    return std::nullopt;

                formatSeen = true;
                const int stored = (int) juce::jmin<juce::uint64> (size, sizeof (chunk));
                if (! window.readAt (position + chunkHeaderBytes, chunk, stored))
                    return std::nullopt;
                format = sampleFormat (chunk, (juce::uint32) size);
            }
            else if (isData)
            {
                if (! formatSeen || dataStart >= 0)
                    return std::nullopt;

                dataStart = position + chunkHeaderBytes;
                dataSize = size;
            }

            position += chunkHeaderBytes + (juce::int64) (size + (size & 1));
        }

        const int needed = (order + 1) * (order + 1);

        if (! format.has_value() || dataStart < 0 || format->channels != needed)
            return std::nullopt;

        const auto frameBytes = (juce::uint64) (needed * format->bytesPerSample);
        const auto frames = dataSize / frameBytes;

        if (frames < 1 || frames > (juce::uint64) mostFrames || dataSize % frameBytes != 0)
            return std::nullopt;

        juce::AudioBuffer<float> buffer (needed, (int) frames);
        auto* const* channels = buffer.getArrayOfWritePointers();
        const float bound = format->isFloat ? HrirSets::loudestFloatSample : 1.0f;
        bool silent = true;

        if (! in.setPosition (dataStart))
            return std::nullopt;

        // The frames in pieces through a buffer of whole frames (at most 64 bytes each).
        juce::uint8 piece[4096];
        const int framesPerPiece = (int) (sizeof (piece) / frameBytes);

        for (int frame = 0; frame < (int) frames;)
        {
            const int count = juce::jmin (framesPerPiece, (int) frames - frame);
            if (in.read (piece, count * (int) frameBytes) != count * (int) frameBytes)
                return std::nullopt;

            const auto* p = piece;
            for (int n = frame; n < frame + count; ++n)
                for (int c = 0; c < needed; ++c, p += format->bytesPerSample)
                {
                    const float x = decode (p, *format);

                    // A sample that is not a number would poison the convolution's history.
                    if (! std::isfinite (x) || std::abs (x) > bound)
                        return std::nullopt;

                    // Subnormal samples play as silence whatever the input: a spectrum
                    // value of the convolution sums a partition's samples scaled by
                    // 1 / (2 x partition), so it stays subnormal as well, and the audio
                    // thread, which flushes subnormal numbers, reads it as zero.
                    silent = silent && std::abs (x) < std::numeric_limits<float>::min();
                    channels[c][n] = x;
                }

            frame += count;
        }

        if (silent)
            return std::nullopt;

        return buffer;
    }
}

#if ! JUCE_WINDOWS
namespace
{
    /** A file opened by its descriptor: every read is of the file that was checked when it
        was opened, whatever is renamed or replaced under its name meanwhile. */
    class DescriptorInputStream final : public juce::InputStream
    {
    public:
        DescriptorInputStream (int descriptorToOwn, juce::int64 length) : descriptor (descriptorToOwn), totalLength (length) {}
        ~DescriptorInputStream() override { ::close (descriptor); }

        juce::int64 getTotalLength() override { return totalLength; }
        bool isExhausted() override { return position >= totalLength; }
        juce::int64 getPosition() override { return position; }

        bool setPosition (juce::int64 newPosition) override
        {
            if (newPosition < 0)
                return false;

            position = newPosition;
            return true;
        }

        int read (void* dest, int bytes) override
        {
            int done = 0;

            while (done < bytes)
            {
                const auto got = ::pread (descriptor, static_cast<char*> (dest) + done, (size_t) (bytes - done), (off_t) position);

                if (got < 0 && errno == EINTR)
                    continue;

                if (got <= 0)
                    break;

                done += (int) got;
                position += got;
            }

            return done;
        }

    private:
        const int descriptor;
        const juce::int64 totalLength;
        juce::int64 position = 0;

        JUCE_DECLARE_NON_COPYABLE (DescriptorInputStream)
    };
}
#endif

std::unique_ptr<juce::InputStream> HrirSets::openSetFile (const juce::File& file)
{
   #if JUCE_WINDOWS
    auto in = std::make_unique<juce::FileInputStream> (file);
    return file.existsAsFile() && in->openedOk() ? std::move (in) : nullptr;
   #else
    if (file == juce::File())
        return nullptr;

    juce::int64 size = 0;
    const int descriptor = RegularFile::open (file.getFullPathName().toRawUTF8(), &size);

    if (descriptor < 0)
        return nullptr;

    try
    {
        return std::make_unique<DescriptorInputStream> (descriptor, size);
    }
    catch (...)
    {
        ::close (descriptor);  // the stream never took it
        throw;
    }
   #endif
}

std::optional<juce::AudioBuffer<float>> HrirSets::readSetFile (juce::InputStream& in, int order)
{
    try
    {
        return readSet (in, order);
    }
    catch (const std::exception&)
    {
        // Out of memory, above all: the set counts as missing.
        return std::nullopt;
    }
}

std::optional<juce::AudioBuffer<float>> HrirSets::read (const juce::File& root, const juce::String& name,
                                                        int order, double sampleRate)
{
    try
    {
        const auto folder = setFolder (root, name);

        if (folder == juce::File())
            return std::nullopt;

        const auto in = openSetFile (childOf (folder, fileName (name, order, sampleRate)));

        if (in == nullptr)
            return std::nullopt;

        return readSetFile (*in, order);
    }
    catch (const std::exception&)
    {
        return std::nullopt;
    }
}

std::optional<juce::MemoryBlock> HrirSets::builtInFile (int order, double sampleRate)
{
    const auto wanted = fileName ("builtin", order, sampleRate);

    for (int i = 0; i < HeadMixResources::namedResourceListSize; ++i)
        if (wanted == HeadMixResources::originalFilenames[i])
        {
            int size = 0;
            if (const auto* data = HeadMixResources::getNamedResource (HeadMixResources::namedResourceList[i], size))
                return juce::MemoryBlock (data, (size_t) size);
        }

    return std::nullopt;
}

std::optional<juce::AudioBuffer<float>> HrirSets::readBuiltIn (int order, double sampleRate)
{
    const auto file = builtInFile (order, sampleRate);

    if (! file.has_value())
        return std::nullopt;

    juce::MemoryInputStream in (*file, false);
    return readSetFile (in, order);
}
