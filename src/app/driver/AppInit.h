#pragma once

namespace larkeen {

// What every program runs before anything else reads the command line or opens
// a source: the command line is split and the built-in readers are registered.
// Safe to call more than once.
void InitializeModules(int argc, const char* const* argv);

} // namespace larkeen
