// The application's icon on a window: the Windows resource, or the PNG
// sizes built into the program elsewhere.
#pragma once

class wxFrame;

namespace quorvel {

void setApplicationIcon(wxFrame* frame);

} // namespace quorvel
