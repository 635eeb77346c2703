// The window program's answer to SIGINT, SIGTERM and SIGHUP (a logout, kill):
// the join's temporary file goes before the program does.
#pragma once

namespace quorvel {

// Installs the handlers, leaving alone a signal the program was started to ignore.
void catchStopSignals();

} // namespace quorvel
