#pragma once
// The end of the process once the program is done with it.
namespace brivon::platform::process {

// Flushes standard output and error, then ends the process with `code` at once: no exit handlers
// and no static destructors run (other threads may still use what they would destroy), nor, on
// Windows, any DLL's detach code (TerminateProcess; ExitProcess ends the other threads wherever
// they are and then runs that code, which deadlocks on a lock one of them held).
[[noreturn]] void end(int code);

}  // namespace brivon::platform::process
