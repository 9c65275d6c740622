#pragma once
// The allocator's hold on memory the program no longer uses.
namespace vellomi::platform {

// Makes large blocks and a thread's free top go back to the system as soon
// as they are freed: a job's buffers then never stay behind in a worker
// thread's pool. Call once at start, before any thread begins.
void tune_allocator();

// Hands memory freed after a heavy step back to the system.
void return_free_memory();

}  // namespace vellomi::platform
