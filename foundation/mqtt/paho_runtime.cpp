// The MQTT library's tracing and heap bookkeeping, left out.
//
// Debian builds the library with both on: every function it enters and
// leaves takes a lock and writes an entry into a ring of 400 trace records
// (some 125 kB of heap in every program, all of it written within minutes),
// every packet is formatted into that ring with printf, and every allocation
// is entered with its file name into a tree under another lock.  Nothing
// reads the ring or the tree.  The archive's Log.c, StackTrace.c and Heap.c
// members are dropped (cmake/Dependencies.cmake) and these stand for them:
// the calls do nothing, and allocations go to malloc() directly.
#include <cstddef>
#include <cstdlib>

extern "C" {

// Log.c
void Log(int, int, const char*, ...) {}
int Log_initialize(void*) { return 0; }
void Log_terminate() {}
void Log_setTraceCallback(void*) {}
void Log_setTraceLevel(int) {}

// StackTrace.c
void StackTrace_entry(const char*, int, int) {}
void StackTrace_exit(const char*, int, void*, int) {}

// Heap.c
int Heap_initialize() { return 0; }
void Heap_terminate() {}
void* mymalloc(char*, int, std::size_t size) { return std::malloc(size); }
void* myrealloc(char*, int, void* p, std::size_t size) { return std::realloc(p, size); }
void myfree(char*, int, void* p) { std::free(p); }
}
