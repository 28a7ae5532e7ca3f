#pragma once
// The program as it runs without a window: it plays a document through the sound device of the
// user's settings, runs the self test, or reports the catalogue and folders it found.

namespace kv {

// The whole headless program: arguments as main() gets them; the process exit code.
int headless_main(int argc, char** argv);

} // namespace kv
