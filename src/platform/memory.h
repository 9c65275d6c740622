#pragma once
// The allocator's hold on memory the program no longer uses.
namespace vellomi::platform {

// Keeps the allocator to a few pools shared by every thread, so memory freed
// by one worker is reused by the next instead of staying in a pool per
// thread. Call once at start, before the workers begin.
void limit_allocator_arenas();

// Hands memory freed after a heavy step back to the system.
void return_free_memory();

}  // namespace vellomi::platform
