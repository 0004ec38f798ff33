#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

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
    /** How plans are chosen: `measured` times the candidates once per size and process
        (fastest, but the choice, and so the last bit of the results, can vary from run to
        run); `estimated` picks by rule (repeatable results, for offline work). */
    enum class Planning { measured, estimated };

    /** size: a power of two, at least 2. */
    explicit RealFFT (int size, Planning planning = Planning::measured);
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

    /** The same transforms on arrays of the caller's, which must start at a multiple of
        `alignment` bytes (see AlignedVector). The inverse overwrites `spectrum`. */
    void forward (const float* time, std::complex<float>* spectrum) noexcept;
    void inverse (std::complex<float>* spectrum, float* time) noexcept;

    static constexpr std::size_t alignment = 64;

private:
    struct Plans;
    int size;
    std::unique_ptr<Plans> plans;
};

/** Storage whose first element starts at a multiple of RealFFT::alignment bytes. */
template <typename T>
struct AlignedAllocator
{
    using value_type = T;
    AlignedAllocator() = default;
    template <typename U> AlignedAllocator (const AlignedAllocator<U>&) noexcept {}

    T* allocate (std::size_t n)
    {
        return static_cast<T*> (::operator new (n * sizeof (T), std::align_val_t { RealFFT::alignment }));
    }

    void deallocate (T* p, std::size_t) noexcept { ::operator delete (p, std::align_val_t { RealFFT::alignment }); }

    template <typename U> bool operator== (const AlignedAllocator<U>&) const noexcept { return true; }
    template <typename U> bool operator!= (const AlignedAllocator<U>&) const noexcept { return false; }
};

template <typename T>
using AlignedVector = std::vector<T, AlignedAllocator<T>>;
