/*
 * Forwards device calls to hidapi and ties the library's lifetime to a mutex-guarded user count.
 * The device calls don't check that count, so a caller acquires first and closes its devices
 * before releasing.
 */
#include "HidBackend.h"

#include <hidapi.h>

void HidBackend::acquire()
{
    const std::lock_guard<std::mutex> lock (usersLock);

    // Tests the old count, so only 0 to 1 initialises; the lock makes a second user wait until
    // set-up is done.
    if (users++ == 0)
        initLibrary();
}

void HidBackend::release()
{
    const std::lock_guard<std::mutex> lock (usersLock);

    // With two users the first release leaves 1 and the library stays up; at 0 a surplus release
    // changes nothing.
    if (users > 0 && --users == 0)
        exitLibrary();
}

int HidBackend::getNumUsers() const
{
    const std::lock_guard<std::mutex> lock (usersLock);
    return users;
}

namespace
{
    class HidapiBackend final : public HidBackend
    {
    public:
        std::vector<DeviceInfo> enumerate() override
        {
            std::vector<DeviceInfo> devices;
            auto* list = hid_enumerate (0, 0);

            for (auto* info = list; info != nullptr; info = info->next)
            {
                DeviceInfo device;
                device.vendorId = info->vendor_id;
                device.productId = info->product_id;

                if (info->product_string != nullptr)
                    device.productString = std::wstring (info->product_string);

                devices.push_back (std::move (device));
            }

            // The strings were copied above, so devices keeps no pointer into the freed list.
            hid_free_enumeration (list);
            return devices;
        }

        Device* open (std::uint16_t vendorId, std::uint16_t productId) override
        {
            // A null serial number matches any unit; handle() reverses this cast.
            return reinterpret_cast<Device*> (hid_open (vendorId, productId, nullptr));
        }

        int setNonBlocking (Device* device, bool nonBlocking) override
        {
            return hid_set_nonblocking (handle (device), nonBlocking ? 1 : 0);
        }

        int read (Device* device, unsigned char* data, std::size_t length) override
        {
            return hid_read (handle (device), data, length);
        }

        void close (Device* device) override
        {
            hid_close (handle (device));
        }

    protected:
        void initLibrary() override { hid_init(); }
        void exitLibrary() override { hid_exit(); }

    private:
        static hid_device* handle (Device* device) { return reinterpret_cast<hid_device*> (device); }
    };
}

std::shared_ptr<HidBackend> systemHidBackend()
{
    // Callers must share one instance, because the user count lives in it.
    static const auto backend = std::make_shared<HidapiBackend>();
    return backend;
}
