#pragma once
// How the closing path ends the process: std::_Exit, which runs no destructor and no teardown. A test
// that must go on after the closing path puts a function of its own in its place.
namespace rex::frame {

using ProcessExit = void (*)(int exit_code);

// Returns the function it replaces; none restores std::_Exit.
ProcessExit ReplaceProcessExitForTesting(ProcessExit exit);

}  // namespace rex::frame
