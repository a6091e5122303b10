// Random bits for names that must not collide with another save's or another check's (new
// files beside a target, probes): not for anything secret.
#pragma once

#include <cstdint>

namespace platform::random
{
// 64 bits from a generator of the calling thread's own, seeded on the thread's first call (and
// again in a forked child, which would repeat its parent's names) from the system's entropy
// source. Where that source fails (none on the system: it throws), the seed comes from the
// time, the process, the thread and a counter. Never throws.
std::uint64_t bits();

// Tests: the entropy source that seeds a thread's generator (null: std::random_device). Set
// while no thread takes bits.
void setEntropySource(std::uint64_t (*source)());
} // namespace platform::random
