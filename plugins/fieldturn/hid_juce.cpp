/*
 * Finds a head tracker by its product string, opens it and turns its reports into angles.
 * startEdTracker has to succeed before reads give anything; both read methods end in readLocked,
 * which stores the angles as atomics for the processor to pick up. The device lock keeps opening,
 * closing and reading apart.
 */
#include "hid_juce.h"

#include <iostream>

hid_juce::hid_juce (juce::String searchTerm, std::shared_ptr<HidBackend> backend)
    : productSearch (std::move (searchTerm)), hid (std::move (backend))
{
    hid->acquire();
}

hid_juce::~hid_juce()
{
    {
        const std::lock_guard<std::mutex> lock (deviceLock);

        // The device is closed before the release below, since the library may shut down with its
        // last user.
        if (device != nullptr)
            hid->close (device);

        device = nullptr;
    }

    hid->release();
}

float hid_juce::decodeAngle (std::uint8_t low, std::uint8_t high) noexcept
{
    const auto u = (unsigned int) low | ((unsigned int) high << 8);
    float a = (float) u / 65535.0f * 360.0f;

    if (a > 180.0f)
        a -= 360.0f;

    return -a;
}

bool hid_juce::startEdTracker()
{
    for (const auto& info : hid->enumerate())
    {
        if (! info.productString.has_value())
            continue;

        // Keep the low 8 bits of each wide character.
        juce::String name;
        for (auto c : *info.productString)
            name += (juce::juce_wchar) ((unsigned int) c & 0xffu);

        if (name.contains (productSearch))
        {
            vendorId = info.vendorId;
            productId = info.productId;
            productName = name;
            deviceFound = true;
        }
    }

    // Taken only after the search, so the slow enumeration does not make the audio thread skip its
    // reads.
    const std::lock_guard<std::mutex> lock (deviceLock);
    std::fill (std::begin (reportBuffer), std::end (reportBuffer), (unsigned char) 0);

    if (! deviceFound)
    {
        std::cout << "no EDTracker connected" << std::flush;
        return false;
    }

    if (device != nullptr)
        hid->close (device);

    // Overwrites the closed handle even on failure: device is then null and later reads return -1.
    device = hid->open (vendorId, productId);

    if (device == nullptr)
    {
        std::cout << "unable to open device" << std::endl;
        return false;
    }

    // The drain loop in readLocked relies on this: an empty queue has to give 0 at once instead of
    // waiting for a report.
    hid->setNonBlocking (device, true);
    return true;
}

int hid_juce::getEdTrackerOrientation()
{
    std::unique_lock<std::mutex> lock (deviceLock, std::try_to_lock);

    if (! lock.owns_lock())
        return 0;  // the message thread is starting or reading the device: no new report

    return readLocked();
}

int hid_juce::readOrientationWaiting()
{
    const std::lock_guard<std::mutex> lock (deviceLock);
    return readLocked();
}

int hid_juce::readLocked()
{
    if (device == nullptr)
        return -1;

    // Drain the queue and keep the newest complete report, so that a tracker reporting
    // faster than the reads does not lag behind by its whole queue.
    bool haveReport = false;
    // A separate copy, because the next read reuses reportBuffer and may bring a report too short
    // to use.
    unsigned char newest[minReportLength] = {};

    for (int i = 0; i < maxReportsPerRead; ++i)
    {
        const int length = hid->read (device, reportBuffer, sizeof (reportBuffer));

        // Leaves before the stores below, so the angles keep their last values.
        if (length < 0)
            return -1;

        if (length == 0)
            break;

        if (length >= minReportLength)
        {
            std::copy (reportBuffer, reportBuffer + minReportLength, newest);
            haveReport = true;
        }
    }

    if (haveReport)
    {
        trackerYaw.store (decodeAngle (newest[1], newest[2]));
        trackerPitch.store (decodeAngle (newest[3], newest[4]));
        trackerRoll.store (decodeAngle (newest[5], newest[6]));
    }

    return 0;
}
