#include "platform/DeviceFile.h"

#include <windows.h>

namespace platform
{
namespace
{
class HandleDeviceFile : public DeviceFile
{
public:
    explicit HandleDeviceFile(HANDLE h) : handle(h) {}
    ~HandleDeviceFile() override { CloseHandle(handle); }

    bool control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                 std::uint32_t outSize, std::uint32_t* returned) override
    {
        DWORD bytes = 0;
        // Buffered I/O: the driver's reply replaces the request when the buffers are one.
        BOOL ok = DeviceIoControl(handle, code, const_cast<void*>(in), inSize, out, outSize, &bytes,
                                  nullptr);
        if (!ok)
            return false;
        if (returned != nullptr)
            *returned = bytes;
        return true;
    }

    // The driver maps its memory into this process: the word is the address itself.
    void* resolveMapped(std::uint64_t word) override
    {
        return reinterpret_cast<void*>(static_cast<std::uintptr_t>(word));
    }

private:
    HANDLE handle;
};
} // namespace

std::unique_ptr<DeviceFile> DeviceFile::open(const std::string& path)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    return std::make_unique<HandleDeviceFile>(h);
}
} // namespace platform
