// The MQTT library's tracing, left out.
//
// Debian builds the library with it on: every function the library enters
// and leaves takes a lock and writes an entry into a ring of 400 trace
// records (some 125 kB of heap in every program, all of it written within
// minutes), and every packet is formatted into that ring with printf.
// Nothing reads the ring.  The archive's Log.c and StackTrace.c members are
// dropped (cmake/Dependencies.cmake) and these no-op calls stand for them.
// Its heap bookkeeping (Heap.c) stays: when the last client goes it frees
// what the library still holds, such as a message that was queued when its
// client was destroyed and that nothing else frees.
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
}
