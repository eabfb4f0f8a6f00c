// Local time and thread identity. Stateless; callable from any thread.
#pragma once

#include <cstdint>
#include <ctime>

#include "zvreport/PlatformTypes.h"

namespace zv::platform {

// The current local time with milliseconds.
SYSTEMTIME LocalTime();

// A real-time clock reading converted to local time.
SYSTEMTIME ToLocalSystemTime(const timespec& ts);

// The kernel id of the calling thread (gettid).
uint32_t CurrentThreadId();

}  // namespace zv::platform
