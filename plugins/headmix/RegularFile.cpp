#include "RegularFile.h"

#if ! JUCE_WINDOWS
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

bool RegularFile::isRegular (const juce::File& file)
{
   #if JUCE_WINDOWS
    return file.existsAsFile();
   #else
    // stat, not lstat: a link to a regular file is one, a link to a FIFO is not.
    struct stat info {};
    return file != juce::File() && ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
   #endif
}

#if ! JUCE_WINDOWS
int RegularFile::open (const char* path, juce::int64* size)
{
    struct stat info {};

    if (path == nullptr || ::stat (path, &info) != 0 || ! S_ISREG (info.st_mode))
        return -1;

    const int descriptor = ::open (path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    if (descriptor >= 0 && (::fstat (descriptor, &info) != 0 || ! S_ISREG (info.st_mode)))
    {
        ::close (descriptor);
        return -1;
    }

    if (size != nullptr)
        *size = (juce::int64) info.st_size;

    return descriptor;
}
#endif
