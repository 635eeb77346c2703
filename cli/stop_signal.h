// What quorvel-join does when told to stop (SIGINT, SIGTERM, SIGHUP, ...).
#pragma once

namespace quorvel::cli {

// From now on a stop signal removes the temporary file, says what was left
// written and ends the program by that signal. `batch`: several joins run,
// so an output in place may be one of a join before the one under way.
void catchStopSignals(bool batch);

} // namespace quorvel::cli
