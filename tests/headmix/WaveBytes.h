#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <optional>

/** WAVE files put together byte by byte, for the files no writer makes: every size field
    may disagree with what follows it, chunks may come in any order or twice. */
namespace WaveBytes
{
    using Bytes = juce::MemoryBlock;

    inline Bytes join (std::initializer_list<Bytes> parts)
    {
        Bytes all;
        for (const auto& p : parts)
            all.append (p.getData(), p.getSize());
        return all;
    }

    /** A chunk: id, the size its header declares (the body's when not given), the body and
        a pad byte after an odd body. */
    inline Bytes chunk (const char* id, const Bytes& body, std::optional<juce::uint32> declared = {})
    {
        juce::MemoryOutputStream out;
        out.write (id, 4);
        out.writeInt ((int) declared.value_or ((juce::uint32) body.getSize()));
        out.write (body.getData(), body.getSize());
        if ((body.getSize() & 1) != 0)
            out.writeByte (0);
        return out.getMemoryBlock();
    }

    /** A 16-byte format chunk's body. The block align is channels x bits / 8 unless given. */
    inline Bytes format (int tag, int channels, int bits, int blockAlign = -1)
    {
        if (blockAlign < 0)
            blockAlign = channels * bits / 8;
        juce::MemoryOutputStream out;
        out.writeShort ((short) tag);
        out.writeShort ((short) channels);
        out.writeInt (48000);
        out.writeInt (48000 * blockAlign);
        out.writeShort ((short) blockAlign);
        out.writeShort ((short) bits);
        return out.getMemoryBlock();
    }

    /** The extensible format chunk's body: the subformat is `subTag` followed by the
        standard GUID tail, or by the B-format one when `bFormat`. */
    inline Bytes extensibleFormat (juce::uint32 subTag, int channels, int bits, int validBits, bool bFormat = false)
    {
        static const juce::uint8 standard[] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        static const juce::uint8 bFormatTail[] = { 0x21, 0x07, 0xd3, 0x11, 0x86, 0x44, 0xc8, 0xc1, 0xca, 0x00, 0x00, 0x00 };
        juce::MemoryOutputStream out;
        out << format (0xfffe, channels, bits);
        out.writeShort (22);
        out.writeShort ((short) validBits);
        out.writeInt (0);  // no speaker positions
        out.writeInt ((int) subTag);
        out.write (bFormat ? bFormatTail : standard, 12);
        return out.getMemoryBlock();
    }

    /** Interleaved little-endian integer samples of `bytes` bytes each (`value` gives the
        integer, already offset for 8-bit data). */
    inline Bytes samples (int channels, int frames, int bytes, const std::function<juce::int64 (int channel, int frame)>& value)
    {
        juce::MemoryOutputStream out;
        for (int n = 0; n < frames; ++n)
            for (int c = 0; c < channels; ++c)
            {
                const auto v = (juce::uint64) value (c, n);
                for (int b = 0; b < bytes; ++b)
                    out.writeByte ((char) (v >> (8 * b)));
            }
        return out.getMemoryBlock();
    }

    /** 24-bit data: channel c holds a 0.5 impulse at frame c. */
    inline Bytes impulses24 (int channels, int frames)
    {
        return samples (channels, frames, 3, [] (int c, int n) { return n == c ? 0x400000 : 0; });
    }

    /** "RIFF", the size of what follows (or `declared`), "WAVE" and the chunks. */
    inline Bytes riff (const Bytes& chunks, std::optional<juce::uint32> declared = {})
    {
        juce::MemoryOutputStream out;
        out.write ("RIFF", 4);
        out.writeInt ((int) declared.value_or ((juce::uint32) chunks.getSize() + 4));
        out.write ("WAVE", 4);
        out << chunks;
        return out.getMemoryBlock();
    }

    /** "RF64", "WAVE", a ds64 chunk holding the size of the whole (that of what follows
        unless `declared`) and `dataSize`, and the chunks. */
    inline Bytes rf64 (const Bytes& chunks, juce::uint64 dataSize, std::optional<juce::uint64> declared = {})
    {
        juce::MemoryOutputStream ds64;
        ds64.writeInt64 ((juce::int64) declared.value_or (4 + 36 + chunks.getSize()));
        ds64.writeInt64 ((juce::int64) dataSize);
        ds64.writeInt64 (0);  // sample count, unused
        ds64.writeInt (0);    // no table
        juce::MemoryOutputStream out;
        out.write ("RF64", 4);
        out.writeInt (-1);
        out.write ("WAVE", 4);
        out << chunk ("ds64", ds64.getMemoryBlock()) << chunks;
        return out.getMemoryBlock();
    }

    inline void put32 (Bytes& bytes, size_t offset, juce::uint32 value)
    {
        for (size_t b = 0; b < 4; ++b)
            bytes[offset + b] = (char) (value >> (8 * b));
    }
}
