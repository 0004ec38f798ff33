#pragma once

#include <complex>
#include <memory>

/** A real-to-complex Fourier transform of one fixed size, on the FFTW library
    (single precision).

    Plans are made when the object is constructed (never on the audio thread: planning
    allocates and takes the library's planner lock); forward() and inverse() only execute
    them and are safe on the audio thread. Each transform has its own input and output
    work arrays, aligned for the library's vector code; callers write into input arrays
    and read from output arrays in place, which saves a copy per transform.

    forward: timeInput (size floats) -> spectrumOutput (size / 2 + 1 complex bins).
    inverse: spectrumInput (size / 2 + 1 bins) -> timeOutput (size floats), unscaled:
             inverse (forward (x)) = size * x.
    The inverse overwrites spectrumInput.
*/
class RealFFT
{
public:
    /** size: a power of two, at least 2. */
    explicit RealFFT (int size);
    ~RealFFT();

    RealFFT (const RealFFT&) = delete;
    RealFFT& operator= (const RealFFT&) = delete;

    int getSize() const noexcept { return size; }
    int getNumBins() const noexcept { return size / 2 + 1; }

    float* timeInput() noexcept;
    const std::complex<float>* spectrumOutput() const noexcept;
    std::complex<float>* spectrumInput() noexcept;
    const float* timeOutput() const noexcept;

    void forward() noexcept;
    void inverse() noexcept;

private:
    struct Plans;
    int size;
    std::unique_ptr<Plans> plans;
};
