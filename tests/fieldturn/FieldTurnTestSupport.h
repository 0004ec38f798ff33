#pragma once

// What the FieldTurn tests share: a scripted HID backend standing in for hidapi, and OSC
// sent over real UDP on 127.0.0.1 (liblo's oscsend, or packets built by hand).

#include "HidBackend.h"
#include "MessagePump.h"
#include "OscPackets.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <mutex>

//==============================================================================
/** A scripted HID bus: a device list, whether opening succeeds, the reports the open
    device delivers (one per read, then 0), and a switch that unplugs it (reads give -1).
    Counts the library set-ups and shut-downs. Thread-safe. */
class FakeHidBackend : public HidBackend
{
public:
    struct Report
    {
        std::vector<unsigned char> bytes;
    };

    /** A report carrying the three 16-bit values at bytes 1-2, 3-4 and 5-6. */
    static Report report (std::uint16_t yaw, std::uint16_t pitch, std::uint16_t roll, int length = 8)
    {
        std::vector<unsigned char> bytes ((size_t) std::max (length, 7), 0);
        const std::uint16_t values[] = { yaw, pitch, roll };
        for (int i = 0; i < 3; ++i)
        {
            bytes[(size_t) (1 + 2 * i)] = (unsigned char) (values[i] & 0xff);
            bytes[(size_t) (2 + 2 * i)] = (unsigned char) (values[i] >> 8);
        }
        bytes.resize ((size_t) length);
        return { bytes };
    }

    void addDevice (std::uint16_t vendor, std::uint16_t product, std::optional<std::wstring> name)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        devices.push_back ({ vendor, product, std::move (name) });
    }

    void removeAllDevices()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        devices.clear();
    }

    void queue (const Report& r)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        reports.push_back (r);
    }

    /** A read that finds nothing waiting, between two reports. */
    void queueGap()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        reports.push_back ({});
    }

    /** Every read returns this report again (a tracker that never stops reporting). */
    void repeatForever (const Report& r)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        endless = r;
    }

    void setOpenSucceeds (bool succeeds) { const std::lock_guard<std::mutex> lock (mutex); openSucceeds = succeeds; }
    void unplug() { const std::lock_guard<std::mutex> lock (mutex); unplugged = true; }
    void plugBackIn() { const std::lock_guard<std::mutex> lock (mutex); unplugged = false; }

    /** Called inside every read, without the backend's lock (to hold a read in progress). */
    std::function<void()> duringRead;

    int inits() const { const std::lock_guard<std::mutex> lock (mutex); return numInits; }
    int exits() const { const std::lock_guard<std::mutex> lock (mutex); return numExits; }
    int reads() const { const std::lock_guard<std::mutex> lock (mutex); return numReads; }
    int openDevices() const { const std::lock_guard<std::mutex> lock (mutex); return numOpen; }
    std::pair<std::uint16_t, std::uint16_t> lastOpened() const { const std::lock_guard<std::mutex> lock (mutex); return opened; }

    //==============================================================================
    std::vector<DeviceInfo> enumerate() override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return devices;
    }

    Device* open (std::uint16_t vendor, std::uint16_t product) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        opened = { vendor, product };
        if (! openSucceeds || unplugged)
            return nullptr;
        ++numOpen;
        return reinterpret_cast<Device*> (&deviceToken);
    }

    int setNonBlocking (Device*, bool) override { return 0; }

    int read (Device* device, unsigned char* data, std::size_t length) override
    {
        if (duringRead)
            duringRead();

        const std::lock_guard<std::mutex> lock (mutex);
        EXPECT_EQ (device, reinterpret_cast<Device*> (&deviceToken));
        ++numReads;

        if (unplugged)
            return -1;

        if (! reports.empty() && reports.front().bytes.empty())
        {
            reports.pop_front();
            return 0;
        }

        // Copies straight from the script, so that a read allocates nothing.
        const Report* r = ! reports.empty() ? &reports.front() : (endless.has_value() ? &*endless : nullptr);

        if (r == nullptr)
            return 0;

        const auto n = std::min (length, r->bytes.size());
        std::memcpy (data, r->bytes.data(), n);

        if (! reports.empty())
            reports.pop_front();

        return (int) n;
    }

    void close (Device*) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        --numOpen;
    }

protected:
    void initLibrary() override { const std::lock_guard<std::mutex> lock (mutex); ++numInits; }
    void exitLibrary() override { const std::lock_guard<std::mutex> lock (mutex); ++numExits; }

private:
    mutable std::mutex mutex;
    std::vector<DeviceInfo> devices;
    std::deque<Report> reports;
    std::optional<Report> endless;
    bool openSucceeds = true, unplugged = false;
    int numInits = 0, numExits = 0, numReads = 0, numOpen = 0;
    std::pair<std::uint16_t, std::uint16_t> opened { 0, 0 };
    int deviceToken = 0;
};

/** The raw 16-bit report value for an angle in degrees (0 .. 360 over the whole range),
    the inverse of the tracker's encoding up to rounding. */
inline std::uint16_t trackerValueFor (double degrees0to360)
{
    return (std::uint16_t) std::lround (degrees0to360 / 360.0 * 65535.0);
}

//==============================================================================
inline float rawValue (FieldTurnAudioProcessor& p, const char* id)
{
    return p.getParameters().getRawParameterValue (id)->load();
}

inline void setParameter (FieldTurnAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.getParameters().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** Waits (pumping messages) until the parameter reads `value` within 0.05. It returns as
    soon as it does: the generous bound is only for a message that never arrives, so that
    a loaded machine (a parallel or sanitized run) cannot fail it. */
inline bool waitForValue (FieldTurnAudioProcessor& p, const char* id, float value, int timeoutMs = 60000)
{
    return MessagePump::pumpUntil ([&] { return std::abs (rawValue (p, id) - value) < 0.05f; }, timeoutMs);
}
