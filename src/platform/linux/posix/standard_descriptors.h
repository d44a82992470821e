#pragma once

#include "platform/files.h"
#include "platform/result.h"

// Descriptors 0 to 2 as the program found them. One that was closed holds
// /dev/null from before main on (standard_descriptors.cpp), so that no file
// the program opens lands on it; a write to such a stream is still a
// failure, as it would have been on the closed descriptor.
bool posixStandardClosedAtStart(int fd);

// posixFileOpenStandardOutput, failing with EBADF where descriptor 1 was
// closed when the program started.
Result posixOpenStandardOutputAsFound(FileHandle* handle);
