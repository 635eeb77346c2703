// The window's language: the desktop session's locale and the program's
// translation catalogue.
#pragma once

namespace quorvel {

// Takes the locale from the environment (LANG and friends), so that the
// toolkit's own dialogs follow it too, and loads the "quorvel" catalogue for
// that language. Looks beside the program first (build/locale in the build
// tree), then in the install tree relative to the program, then in the
// toolkit's own prefix. Without a catalogue the window stays in English.
void setUpLanguage();

} // namespace quorvel
