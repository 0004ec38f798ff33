#pragma once

#include <juce_core/juce_core.h>

/** What a set file or a SOFA file must be, and how it is opened: a regular file, or a link
    to one. Anything else under such a name (a folder, a FIFO, a socket, a device) is never
    read: opening a FIFO waits for a writer, reading a device may never end.
*/
namespace RegularFile
{
    /** Whether `file` is a regular file, or a link to one. Asks the file system only;
        opens nothing. */
    bool isRegular (const juce::File& file);

   #if ! JUCE_WINDOWS
    /** The file at `path` opened for reading (close-on-exec) when it is a regular file, or
        a link to one; -1 otherwise. Nothing else is opened at all (opening some devices
        does something), and nothing is opened in a way that waits (a FIFO waits for a
        writer): the name is checked before the open, and what was opened is checked once
        open, for what may have been put under the name in between. Reads of a regular
        file do not heed the descriptor's non-blocking flag. `size`, when given, receives
        the opened file's size in bytes. */
    int open (const char* path, juce::int64* size = nullptr);
   #endif
}
