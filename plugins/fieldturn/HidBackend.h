#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

/** The few USB HID operations the head-tracker reader needs, behind an interface so that
    the reader can run against a scripted device in tests. The one production
    implementation, systemHidBackend(), is hidapi.

    hidapi keeps process-wide state (hid_init / hid_exit). Every plug-in instance in a host
    process shares it, so users announce themselves with acquire() and leave with
    release(); the library is set up by the first user and shut down only when the last
    one leaves.
*/
class HidBackend
{
public:
    struct Device;  // an open device, opaque to callers

    struct DeviceInfo
    {
        std::uint16_t vendorId = 0, productId = 0;
        std::optional<std::wstring> productString;  // absent when the device reports none
    };

    virtual ~HidBackend() = default;

    /** Counted process-wide set-up and shut-down. Any thread; never the audio thread. */
    void acquire();
    void release();
    int getNumUsers() const;

    /** Every HID device present. */
    virtual std::vector<DeviceInfo> enumerate() = 0;

    /** The first device with these ids, or nullptr. */
    virtual Device* open (std::uint16_t vendorId, std::uint16_t productId) = 0;

    /** Makes read() return at once when no report is queued. */
    virtual int setNonBlocking (Device*, bool nonBlocking) = 0;

    /** The oldest queued input report: its length in bytes, 0 when none is queued, -1 when
        the device is gone or failed. Never waits in non-blocking mode. */
    virtual int read (Device*, unsigned char* data, std::size_t length) = 0;

    virtual void close (Device*) = 0;

protected:
    virtual void initLibrary() = 0;
    virtual void exitLibrary() = 0;

private:
    mutable std::mutex usersLock;
    int users = 0;  // guarded by usersLock
};

/** hidapi (hidraw backend), shared by every reader in the process. */
std::shared_ptr<HidBackend> systemHidBackend();
