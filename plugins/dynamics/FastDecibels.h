#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

/** Level-to-dB and dB-to-gain conversions over whole arrays, written so that the compiler
    turns each loop into vector code (no calls, no branches, only selects).

    The dynamics processors need one logarithm and one power per sample; the C library's
    log10 and pow are scalar calls costing more than the rest of the sample's work. These
    reach single precision (a few units in the last place) over the ranges used here:

    - toDecibels: 20 log10 of a linear level, -100 dB for a level of 1e-5 or less (0 and
      negative included), the suite's silence floor. A NaN level gives NaN.
    - toGains: 10^(dB / 20) for dB above -100 and exactly 0 at or below -100; 0 dB gives
      exactly 1, so a signal meeting a gain of 0 dB passes bit for bit.

    Both work in place or from one array into another. Any thread; no allocation.

    Choices are made with select() (a bit mask), never with ?: on floats: under the
    default (trapping) floating-point semantics the compiler moves arithmetic into the
    arms of a ?: and then leaves the whole loop scalar.
*/
namespace FastDecibels
{
    constexpr float silenceDb = -100.0f;
    constexpr float largest = std::numeric_limits<float>::max();

    namespace detail
    {
        inline std::uint32_t floatToBits (float f) noexcept;
        inline float bitsToFloat (std::uint32_t bits) noexcept;
    }

    /** condition ? a : b, with both values already computed, as a bit-mask blend that
        vectorises. */
    inline float select (bool condition, float a, float b) noexcept
    {
        const std::uint32_t mask = 0u - (std::uint32_t) condition;
        return detail::bitsToFloat ((detail::floatToBits (a) & mask) | (detail::floatToBits (b) & ~mask));
    }

    namespace detail
    {
        inline float bitsToFloat (std::uint32_t bits) noexcept
        {
            float f;
            std::memcpy (&f, &bits, sizeof (f));
            return f;
        }

        inline std::uint32_t floatToBits (float f) noexcept
        {
            std::uint32_t bits;
            std::memcpy (&bits, &f, sizeof (bits));
            return bits;
        }

        /** Natural logarithm of a positive, finite, normal float. The mantissa is taken
            into [sqrt(0.5), sqrt(2)), where ln(m) = 2 atanh(t), t = (m - 1) / (m + 1),
            |t| < 0.1716, and the odd series up to t^9 is below 1e-9 in error. */
        inline float logPositive (float x) noexcept
        {
            const auto bits = floatToBits (x);
            // Exponent relative to a mantissa in [sqrt(0.5), sqrt(2)): shifting the bits by
            // the offset of sqrt(0.5) (0x3f3504f3) moves the split point to a power of two.
            const auto shifted = bits - 0x3f3504f3u;
            const auto exponent = (float) ((std::int32_t) shifted >> 23);
            const auto mantissa = bitsToFloat ((shifted & 0x007fffffu) + 0x3f3504f3u);

            const float t = (mantissa - 1.0f) / (mantissa + 1.0f);
            const float t2 = t * t;
            const float series = t * (2.0f + t2 * (2.0f / 3.0f + t2 * (2.0f / 5.0f + t2 * (2.0f / 7.0f + t2 * (2.0f / 9.0f)))));
            return exponent * 0.69314718055994531f + series;
        }

        /** 2^y for y in [-126, 127]: 2^round(y) built in the exponent bits, times
            2^f for f in [-0.5, 0.5] by its Taylor series to f^7 (error below 2e-8). */
        inline float exp2Limited (float y) noexcept
        {
            // Adding and taking away 1.5 * 2^23 rounds to the nearest integer (|y| < 2^22)
            // in a form every vector unit has.
            const float rounded = (y + 12582912.0f) - 12582912.0f;
            const float f = y - rounded;
            const float z = f * 0.69314718055994531f;
            const float poly = 1.0f + z * (1.0f + z * (0.5f + z * (1.0f / 6.0f + z * (1.0f / 24.0f
                               + z * (1.0f / 120.0f + z * (1.0f / 720.0f + z * (1.0f / 5040.0f)))))));
            const auto scale = bitsToFloat ((std::uint32_t) ((std::int32_t) rounded + 127) << 23);
            return poly * scale;
        }
    }

    /** 20 log10 (level), floored at -100 dB. */
    inline float toDecibels (float level) noexcept
    {
        // 1e-5 is -100 dB; clamping first keeps the logarithm on normal positive numbers.
        const float floorLevel = 1.0e-5f;
        const float raised = select (level > floorLevel, level, floorLevel);
        const float clamped = select (raised < largest, raised, largest);
        const float db = detail::logPositive (clamped) * 8.6858896380650366f;  // 20 / ln 10
        const float floored = select (db > silenceDb, db, silenceDb);
        return select (level != level, level, floored);
    }

    /** 10 log10 (power) = 20 log10 (sqrt (power)), floored at -100 dB. */
    inline float powerToDecibels (float power) noexcept
    {
        const float floorPower = 1.0e-10f;
        const float raised = select (power > floorPower, power, floorPower);
        const float clamped = select (raised < largest, raised, largest);
        const float db = detail::logPositive (clamped) * 4.3429448190325183f;  // 10 / ln 10
        const float floored = select (db > silenceDb, db, silenceDb);
        return select (power != power, power, floored);
    }

    /** 10^(dB / 20); 0 at or below -100 dB (and for NaN). */
    inline float toGain (float db) noexcept
    {
        const float y = db * 0.16609640474436813f;  // log2 (10) / 20
        const float raised = select (y > -126.0f, y, -126.0f);
        const float limited = select (raised < 127.0f, raised, 127.0f);
        const float gain = detail::exp2Limited (limited);
        return select (db > silenceDb, gain, 0.0f);
    }

    inline void toDecibels (const float* levels, float* db, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            db[i] = toDecibels (levels[i]);
    }

    inline void powerToDecibels (const float* powers, float* db, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            db[i] = powerToDecibels (powers[i]);
    }

    inline void toGains (const float* db, float* gains, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            gains[i] = toGain (db[i]);
    }
}
