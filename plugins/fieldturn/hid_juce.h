#pragma once

#include "HidBackend.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

/** Reader of an EDTracker USB head tracker.

    The tracker is a HID device found by its product string. Its input reports carry the
    head's yaw, pitch and roll as unsigned 16-bit little-endian values in bytes 1-2, 3-4
    and 5-6; decodeAngle() turns one into degrees.

    Threads: startEdTracker() and readOrientationWaiting() run on the message thread,
    getEdTrackerOrientation() on the audio thread. One lock guards the device and the
    report buffer: the message thread takes it, the audio thread only tries it and, when
    the message thread holds it, skips its read as if no report were waiting. The decoded
    angles are atomics, readable from any thread.
*/
class hid_juce
{
public:
    explicit hid_juce (juce::String searchTerm,
                       std::shared_ptr<HidBackend> backend = systemHidBackend());

    /** Closes the device and leaves the HID library (shut down with its last user). */
    ~hid_juce();

    /** Message thread. Searches for a device whose product string contains the search
        term (letter case significant; the last match in the list wins) and opens it
        non-blocking, closing a device an earlier start left open. A device found by an
        earlier search is tried again when this search finds none. True when a device
        was opened. */
    bool startEdTracker();

    /** Audio thread. Takes every queued report (at most maxReportsPerRead) and decodes
        the newest complete one into the angles. 0 when the angles are valid (updated, or
        unchanged because no report was waiting or the message thread holds the device),
        -1 when no device is open or the device failed or is gone. Never waits. */
    int getEdTrackerOrientation();

    /** Message thread: the same read, waiting for the device lock if the audio thread is
        reading. */
    int readOrientationWaiting();

    /** Degrees from one 16-bit report value: a = u / 65535 * 360, less 360 above 180,
        negated (so 0 and 65535 give -0, 16384 gives -90.0014, 32768 gives +179.9973). */
    static float decodeAngle (std::uint8_t low, std::uint8_t high) noexcept;

    /** A report must hold bytes 0 to 6; shorter ones are ignored. */
    static constexpr int minReportLength = 7;
    static constexpr int reportBufferSize = 256;

    /** hidapi queues at most 32 reports per device; a bound keeps a device that never
        stops reporting from holding the audio thread. */
    static constexpr int maxReportsPerRead = 64;

    /** The last decoded angles in degrees; written by whichever thread reads the device. */
    std::atomic<float> trackerYaw { 0.0f }, trackerPitch { 0.0f }, trackerRoll { 0.0f };

    // Message thread only.
    const juce::String productSearch;
    juce::String productName;  // product string of the last matching device, 8-bit
    bool deviceFound = false;  // some search found a device; kept across searches
    std::uint16_t vendorId = 0, productId = 0;  // of the last matching device

private:
    int readLocked();  // caller holds deviceLock

    std::shared_ptr<HidBackend> hid;
    std::mutex deviceLock;                  // guards device and reportBuffer
    HidBackend::Device* device = nullptr;
    unsigned char reportBuffer[reportBufferSize] = {};

    JUCE_DECLARE_NON_COPYABLE (hid_juce)
};
