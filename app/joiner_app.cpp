#include "app/joiner_app.h"

#include "ui/joiner_frame.h"

wxIMPLEMENT_APP(JoinerApp);

JoinerApp::~JoinerApp() = default;

// The base OnInit is not called: command-line arguments are ignored, not parsed.
bool JoinerApp::OnInit()
{
    auto* frame = new JoinerFrame("Quorvel", 0, 0, 400, 260);
    frame->Centre(wxBOTH);
    frame->Show(true);
    SetTopWindow(frame);
    return true;
}
