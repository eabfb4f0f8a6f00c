// Lets tests make the next container node allocations fail, so that out-of-memory paths can
// be exercised. Process-wide; safe from any thread.
#pragma once

namespace zv {

// The next `count` calls of AllocationShouldFail() return true.
void FailNextAllocations(int count);

// Consumes one pending failure; true when the caller must act as if no memory was left.
bool AllocationShouldFail();

}  // namespace zv
