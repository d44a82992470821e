#pragma once
#include <cstdint>

// Every routine that can fail reports its outcome as one byte of a type of
// its own: Result where it can only succeed or fail, a type with further
// outcomes where it has them (a file that is no source, an erase given up),
// so that an outcome is never read as another routine's. The caller chooses
// the message.
enum class Result : uint8_t { ok, failed };
constexpr Result resultOk = Result::ok;
constexpr Result resultFailed = Result::failed;
