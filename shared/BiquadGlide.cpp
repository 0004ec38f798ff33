#include "BiquadGlide.h"

#include <algorithm>
#include <cmath>
#include <limits>


namespace
{
    using Complex = std::complex<double>;

    bool finite (const Complex& z) noexcept
    {
        return std::isfinite (z.real()) && std::isfinite (z.imag());
    }

    /** The two roots of z^2 + b z + c as 2c / (-b + s) and 2c / (-b - s), s the principal
        square root of the real b^2 - 4c. Taken from the real discriminant, so that a
        negative one always gives s = +i sqrt(4c - b^2): complex arithmetic would carry a
        signed zero imaginary part into the square root and pick -i sqrt(...) for some
        signs of b, which pairs the roots of two sections crosswise and sends a glide
        between them off the straight line. */
    void roots (double b, double c, Complex& first, Complex& second) noexcept
    {
        const double discriminant = b * b - 4.0 * c;
        const Complex s = discriminant >= 0.0 ? Complex (std::sqrt (discriminant), 0.0)
                                              : Complex (0.0, std::sqrt (-discriminant));
        first = 2.0 * c / (-b + s);
        second = 2.0 * c / (-b - s);
    }

    /** A polynomial of degree 3 at most in the step count t, as power-basis terms. */
    struct Cubic
    {
        double c0 = 0, c1 = 0, c2 = 0, c3 = 0;
    };

    /** Real part of the product of two complex linear functions (a0 + a1 t)(b0 + b1 t). */
    struct ComplexQuadratic
    {
        Complex c0, c1, c2;
    };

    ComplexQuadratic product (Complex a0, Complex a1, Complex b0, Complex b1) noexcept
    {
        return { a0 * b0, a0 * b1 + a1 * b0, a1 * b1 };
    }

    /** The roots of z^2 + b z + c by the plain quadratic formula (any finite b, c). */
    std::array<Complex, 2> plainRoots (double b, double c) noexcept
    {
        const Complex s = std::sqrt (Complex (b * b - 4.0 * c));
        return { 0.5 * (-b + s), 0.5 * (-b - s) };
    }

    /** |H(e^jw)|^2 of a set (b0, b1, b2, a1, a2) at the frequency whose cos w, sin w,
        cos 2w, sin 2w are given. */
    struct Frequency
    {
        double c1 = 1, s1 = 0, c2 = 1, s2 = 0;

        Frequency() noexcept = default;

        /** The frequency whose cos w and sin w are given. */
        Frequency (double cosine, double sine) noexcept
            : c1 (cosine), s1 (sine), c2 (c1 * c1 - s1 * s1), s2 (2.0 * s1 * c1) {}

        double squaredGain (const double* c) const noexcept
        {
            const double nr = c[0] + c[1] * c1 + c[2] * c2, ni = c[1] * s1 + c[2] * s2;
            const double dr = 1.0 + c[3] * c1 + c[4] * c2, di = c[3] * s1 + c[4] * s2;
            const double den = dr * dr + di * di;
            return den > 0.0 ? (nr * nr + ni * ni) / den : std::numeric_limits<double>::infinity();
        }
    };

    // The bound the straight line must keep (see BiquadGlide.h).
    constexpr double lineMarginDb = 0.5;
    constexpr double lineFloor = 0.0031622777;  // -50 dB
    constexpr int linePoints = 7;               // sections checked along the line: 1/8 .. 7/8
    constexpr int gridPoints = 40;              // log-spaced from 10^-3.5 to 1 times half the rate
    constexpr double cancelledLevel = 0.1;      // -20 dB: a frequency both sections of a crossfade cancel

    /** The grid's frequencies, worked out once when the library is loaded (never on the
        audio thread). */
    const std::array<Frequency, gridPoints> grid = []
    {
        std::array<Frequency, gridPoints> frequencies;
        const double pi = 3.14159265358979323846;

        for (int g = 0; g < gridPoints; ++g)
        {
            const double w = pi * std::pow (10.0, -3.5 * (1.0 - (double) g / (gridPoints - 1)));
            frequencies[(size_t) g] = Frequency (std::cos (w), std::sin (w));
        }

        return frequencies;
    }();
}

BiquadGlide::PolesZeros BiquadGlide::coeffsToPolesAndZeros (const Coefficients& c) noexcept
{
    PolesZeros out;
    const double b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];

    out[0] = b0;
    roots (b1 / b0, b2 / b0, out[1], out[2]);
    roots (a1, a2, out[3], out[4]);
    return out;
}

std::array<double, 5> BiquadGlide::polesAndZerosToCoeffs (const PolesZeros& p) noexcept
{
    const auto& g = p[0];
    return { g.real(),
             (-g * (p[1] + p[2])).real(),
             (g * p[1] * p[2]).real(),
             -(p[3].real() + p[4].real()),
             (p[3] * p[4]).real() };
}

bool BiquadGlide::isFinite (const Coefficients& c) noexcept
{
    for (auto v : c)
        if (! std::isfinite (v))
            return false;

    return true;
}

bool BiquadGlide::hasPolesAndZeros (const Coefficients& c) noexcept
{
    if (! isFinite (c) || c[0] == 0.0f || c[2] == 0.0f || c[4] == 0.0f)
        return false;

    for (const auto& z : coeffsToPolesAndZeros (c))
        if (! finite (z))
            return false;

    return true;
}

//==============================================================================
void BiquadGlide::install (const Coefficients& values) noexcept
{
    if (! isFinite (values))
    {
        // Hold what is in force; the position (if any) stays valid.
        if (positionValid)
            startPolesZeros = currentPolesZeros();

        freeze();
        targetCoefficients = values;
        targetValid = false;
        return;
    }

    targetCoefficients = values;
    gliding = false;
    crossfading = false;
    glideCounter = 0;
    weights = { 1.0f, 1.0f };

    currentCoefficients = values;
    targetValid = hasPolesAndZeros (values);
    positionValid = targetValid;

    if (targetValid)
        targetPolesZeros = coeffsToPolesAndZeros (values);

    const double constant[5] { values[0], values[1], values[2], values[3], values[4] };
    holdAt (constant);
}

void BiquadGlide::holdAt (const double* values) noexcept
{
    alignedTaps = false;
    std::fill (std::begin (leads), std::end (leads), 0.0);

    for (auto& term : poly)
        std::fill (std::begin (term), std::end (term), 0.0);
    for (int i = 0; i < 5; ++i)
        poly[0][i] = values[i];
    poly[0][inputWeightEntry] = poly[0][outputWeightEntry] = 1.0;
}

void BiquadGlide::freeze() noexcept
{
    const double t = (double) glideCounter;
    double now[5];
    for (int i = 0; i < 5; ++i)
        now[i] = valueAt (i, t);

    holdAt (now);
    for (int i = 0; i < 5; ++i)
        currentCoefficients[(size_t) i] = (float) now[i];
    gliding = false;
    crossfading = false;
    glideCounter = 0;
    weights = { 1.0f, 1.0f };
}

BiquadGlide::Transition BiquadGlide::retarget (const Coefficients& values) noexcept
{
    bool same = true;

    for (size_t i = 0; i < 5; ++i)
        same = same && values[i] == targetCoefficients[i];  // false for a NaN on either side

    // A crossfade runs to its end; the new values are compared again after it.
    if (same || isCrossfading())
        return Transition::none;

    // Where the filter stands now, before the target moves.
    const double t = (double) glideCounter;
    const std::array<double, 5> fromValues { valueAt (0, t), valueAt (1, t), valueAt (2, t), valueAt (3, t), valueAt (4, t) };
    const Coefficients inForce { (float) fromValues[0], (float) fromValues[1], (float) fromValues[2],
                                 (float) fromValues[3], (float) fromValues[4] };

    // Part of the way along a line in the coefficients the position is that of the
    // section in force (a change there is judged as any other).
    const bool midCoefficientLine = ! hasPosition() && glidesInCoefficients() && hasPolesAndZeros (inForce);
    const bool fromPosition = hasPosition() || midCoefficientLine;
    const auto from = hasPosition() ? currentPolesZeros() : (midCoefficientLine ? coeffsToPolesAndZeros (inForce) : PolesZeros {});

    targetCoefficients = values;

    if (! isFinite (values))
    {
        // Never install a non-finite set: hold the coefficients in force.
        targetValid = false;
        positionValid = fromPosition;
        if (fromPosition)
            startPolesZeros = from;
        freeze();
        return Transition::none;
    }

    targetValid = hasPolesAndZeros (values);
    if (targetValid)
        targetPolesZeros = coeffsToPolesAndZeros (values);

    if (glideLength < 1)
    {
        install (values);
        return Transition::none;
    }

    if (targetValid && fromPosition)
    {
        // The line in gain, zeros and poles where it keeps the bound; else a crossfade,
        // unless the crossfade would let through what both sections cancel: then the line
        // in the coefficients, where that one stays between the two sections.
        startPolesZerosGlide (from);

        if (keepsBound (inForce, Check::polesAndZerosLine))
            return Transition::line;

        if (crossfadeLeaks (inForce))
        {
            startCoefficientGlide (fromValues);

            if (keepsBound (inForce, Check::coefficientLine))
                return Transition::line;
        }
    }
    else
    {
        startCoefficientGlide (fromValues);

        if (keepsBound (inForce, Check::polesAndZerosLine))
            return Transition::line;
    }

    startCrossfade (inForce);
    return Transition::crossfade;
}

BiquadGlide::Transition BiquadGlide::crossfadeTo (const Coefficients& values) noexcept
{
    if (isCrossfading())
        return Transition::none;

    if (! isFinite (values) || glideLength < 1)
        return retarget (values) == Transition::crossfade ? Transition::crossfade : Transition::none;

    const auto inForce = currentCoefficients;
    targetCoefficients = values;
    targetValid = hasPolesAndZeros (values);
    if (targetValid)
        targetPolesZeros = coeffsToPolesAndZeros (values);

    startCrossfade (inForce);
    return Transition::crossfade;
}

void BiquadGlide::startPolesZerosGlide (const PolesZeros& from) noexcept
{
    const double length = (double) glideLength;

    for (size_t i = 0; i < 5; ++i)
        polesZerosStep[i] = (targetPolesZeros[i] - from[i]) / length;

    startPolesZeros = from;
    inPolesZeros = true;
    alignedTaps = false;
    std::fill (std::begin (leads), std::end (leads), 0.0);
    crossfading = false;
    positionValid = true;
    gliding = true;
    glideCounter = 0;

    // Each coefficient along the line from + t * step, as a polynomial in t.
    const auto& g = from[0];
    const auto& dg = polesZerosStep[0];
    const auto sum = from[1] + from[2], dSum = polesZerosStep[1] + polesZerosStep[2];
    const auto zz = product (from[1], polesZerosStep[1], from[2], polesZerosStep[2]);
    const auto pp = product (from[3], polesZerosStep[3], from[4], polesZerosStep[4]);

    Cubic terms[5];
    terms[0] = { g.real(), dg.real(), 0.0, 0.0 };

    const auto gs = product (g, dg, sum, dSum);
    terms[1] = { -gs.c0.real(), -gs.c1.real(), -gs.c2.real(), 0.0 };

    // g (zz.c0 + zz.c1 t + zz.c2 t^2), g = g + dg t.
    terms[2] = { (g * zz.c0).real(),
                (g * zz.c1 + dg * zz.c0).real(),
                (g * zz.c2 + dg * zz.c1).real(),
                (dg * zz.c2).real() };

    terms[3] = { -(from[3].real() + from[4].real()),
                -(polesZerosStep[3].real() + polesZerosStep[4].real()), 0.0, 0.0 };
    terms[4] = { pp.c0.real(), pp.c1.real(), pp.c2.real(), 0.0 };

    for (int i = 0; i < 5; ++i)
    {
        poly[0][i] = terms[i].c0;
        poly[1][i] = terms[i].c1;
        poly[2][i] = terms[i].c2;
        poly[3][i] = terms[i].c3;
    }
}

void BiquadGlide::startCoefficientGlide (const std::array<double, 5>& from) noexcept
{
    const double length = (double) glideLength;

    holdAt (from.data());

    for (int i = 0; i < 5; ++i)
    {
        // from + change (3u^2 - 2u^3), u = t / length.
        const double change = (double) targetCoefficients[(size_t) i] - from[(size_t) i];
        poly[2][i] = 3.0 * change / (length * length);
        poly[3][i] = -2.0 * change / (length * length * length);
    }

    inPolesZeros = false;
    alignedTaps = true;
    for (int i = 1; i <= 4; ++i)
        leads[i] = (double) (2 - (i & 1));  // b1, a1: 1; b2, a2: 2
    crossfading = false;
    positionValid = false;
    gliding = true;
    glideCounter = 0;
}

void BiquadGlide::startCrossfade (const Coefficients& from) noexcept
{
    // The incoming section is the target itself from the first sample on; the held
    // section is the one that was in force.
    outgoingCoefficients = from;
    currentCoefficients = targetCoefficients;

    const double target[5] { targetCoefficients[0], targetCoefficients[1], targetCoefficients[2],
                             targetCoefficients[3], targetCoefficients[4] };
    holdAt (target);

    inPolesZeros = false;
    positionValid = targetValid;
    crossfading = true;
    gliding = true;
    glideCounter = 0;
    weights = crossfadeWeights (0);
}

void BiquadGlide::finish() noexcept
{
    currentCoefficients = targetCoefficients;
    gliding = false;
    crossfading = false;
    positionValid = targetValid;
    weights = { 1.0f, 1.0f };

    const double target[5] { targetCoefficients[0], targetCoefficients[1], targetCoefficients[2],
                             targetCoefficients[3], targetCoefficients[4] };
    holdAt (target);
}

//==============================================================================
bool BiquadGlide::keepsBound (const Coefficients& from, Check check) const noexcept
{
    // The sections of the line that the filter would run through.
    double path[linePoints + 2][5];

    for (int i = 0; i < 5; ++i)
    {
        path[0][i] = from[(size_t) i];
        path[linePoints + 1][i] = targetCoefficients[(size_t) i];
    }

    for (int k = 1; k <= linePoints; ++k)
        for (int i = 0; i < 5; ++i)
            path[k][i] = valueAt (i, (double) glideLength * k / (linePoints + 1));

    // No pole may move further than its own distance from the unit circle (the nearer of
    // its two ends), whichever way the poles of the two ends are paired.
    const auto p = plainRoots (path[0][3], path[0][4]);
    const auto q = plainRoots (path[linePoints + 1][3], path[linePoints + 1][4]);
    const auto moveFor = [] (const Complex& a, const Complex& b)
    {
        const double distance = std::abs (b - a);
        const double room = 1.0 - std::max (std::abs (a), std::abs (b));
        return distance == 0.0 ? 0.0 : (room > 0.0 ? distance / room : std::numeric_limits<double>::infinity());
    };
    const double straight = std::max (moveFor (p[0], q[0]), moveFor (p[1], q[1]));
    const double crossed = std::max (moveFor (p[0], q[1]), moveFor (p[1], q[0]));

    if (check == Check::polesAndZerosLine && ! (std::min (straight, crossed) <= 1.0))
        return false;

    // At each frequency, no section of the line louder than the louder end (by the margin,
    // or than the floor), and on a line in the coefficients none far quieter than the
    // quieter end either (by 20 dB and the floor): a line that carries a deep cut across
    // frequencies where both ends pass (a notch moved along the spectrum) swings the phase
    // of the tones it crosses faster than the sections ring, and they overshoot.
    const double margin = std::pow (10.0, lineMarginDb / 20.0);
    const bool between = check == Check::coefficientLine;
    const auto holdsAt = [&] (const Frequency& f)
    {
        const double first = f.squaredGain (path[0]), last = f.squaredGain (path[linePoints + 1]);
        const double limit = std::sqrt (std::max (first, last)) * margin + lineFloor;
        const double squaredLimit = limit * limit;
        const double least = std::max (0.0, std::sqrt (std::min (first, last)) * cancelledLevel - lineFloor);
        const double squaredLeast = between ? least * least : 0.0;

        for (int k = 1; k <= linePoints; ++k)
        {
            const double g = f.squaredGain (path[k]);
            if (! (g <= squaredLimit && g >= squaredLeast))
                return false;
        }

        return true;
    };

    for (const auto& f : grid)
        if (! holdsAt (f))
            return false;

    // A resonance of a section along the way lies at its poles' angle (cos and sin from
    // the pole itself; a complex pair shares one angle, a pole at 0 has none).
    for (int k = 1; k <= linePoints; ++k)
    {
        const auto r = plainRoots (path[k][3], path[k][4]);

        for (int i = 0; i < (r[0].imag() != 0.0 ? 1 : 2); ++i)
        {
            const double radius = std::abs (r[(size_t) i]);
            if (radius > 0.0 && ! holdsAt (Frequency (r[(size_t) i].real() / radius, std::abs (r[(size_t) i].imag()) / radius)))
                return false;
        }
    }

    return true;
}

bool BiquadGlide::crossfadeLeaks (const Coefficients& from) const noexcept
{
    // The incoming section starts from silence: what it cancels in steady state it lets
    // through until its recursion has built up, which at a frequency takes about the lag
    // of its poles there (|sum k a_k e^-jwk / A(e^jw)| samples; at a notch's centre some
    // Q / (pi f) seconds). That matters where the incoming section cancels a frequency (a
    // notch, a deep cut) that the outgoing one holds down too, even by only 3 dB (what the
    // crossfade lets through there can reach the input's level), and the incoming one lags
    // there by more than a sixteenth of the crossfade.
    const double to[5] { targetCoefficients[0], targetCoefficients[1], targetCoefficients[2],
                         targetCoefficients[3], targetCoefficients[4] };
    const double before[5] { from[0], from[1], from[2], from[3], from[4] };
    const double quiet = cancelledLevel * cancelledLevel;
    constexpr double heldDown = 0.5;  // -3 dB, squared gain
    const double slow = (double) glideLength / 16.0;

    const auto leaksAt = [&] (const Frequency& f)
    {
        if (! (f.squaredGain (before) < heldDown && f.squaredGain (to) < quiet))
            return false;

        // e^-jw = c1 - j s1, e^-2jw = c2 - j s2.
        const double ar = 1.0 + to[3] * f.c1 + to[4] * f.c2, ai = -(to[3] * f.s1 + to[4] * f.s2);
        const double kr = to[3] * f.c1 + 2.0 * to[4] * f.c2, ki = -(to[3] * f.s1 + 2.0 * to[4] * f.s2);
        return kr * kr + ki * ki > slow * slow * (ar * ar + ai * ai);
    };

    for (const auto& f : grid)
        if (leaksAt (f))
            return true;

    // A notch's centre lies at its poles' angle (off the grid, as a rule).
    for (const auto* c : { before, to })
    {
        const auto r = plainRoots (c[3], c[4]);
        const double radius = std::abs (r[0]);

        if (r[0].imag() != 0.0 && radius > 0.0 && leaksAt (Frequency (r[0].real() / radius, std::abs (r[0].imag()) / radius)))
            return true;
    }

    return false;
}

bool BiquadGlide::lineKeepsBound (const Coefficients& from, const Coefficients& to) noexcept
{
    BiquadGlide glide;
    glide.install (from);
    return glide.retarget (to) == Transition::line;
}

void BiquadGlide::finishAlignedStretch (float* rows, int steps) noexcept
{
    // Taps that lead reach the target before the line's last step.
    for (int k = std::max (glideCounter + 1, glideLength - 1); k <= glideCounter + steps; ++k)
        rowAt (k, rows + (k - glideCounter - 1) * rowSize);

    glideCounter += steps;
    rowAt (glideCounter, currentCoefficients.data());
}

void BiquadGlide::advance (int numSteps) noexcept
{
    if (isCrossfading() && numSteps > 0)
    {
        // Only the weights move: jump to the step.
        const int steps = std::min (numSteps, glideLength - glideCounter);
        glideCounter += steps;
        if (steps > 0)
            weights = crossfadeWeights (glideCounter);
        if (steps < numSteps)
        {
            ++glideCounter;
            finish();
        }
        return;
    }

    for (int i = 0; i < numSteps && gliding; ++i)
        step();
}

BiquadGlide::PolesZeros BiquadGlide::currentPolesZeros() const noexcept
{
    if (! gliding || ! inPolesZeros || crossfading)
    {
        if (targetValid && currentCoefficients == targetCoefficients)
            return targetPolesZeros;

        return startPolesZeros;  // held position after a non-finite target
    }

    PolesZeros position;
    const double t = (double) std::min (glideCounter, glideLength);

    for (size_t i = 0; i < 5; ++i)
        position[i] = startPolesZeros[i] + t * polesZerosStep[i];

    return position;
}
