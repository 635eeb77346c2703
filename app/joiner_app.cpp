#include "app/joiner_app.h"

#include "app/language.h"
#include "ui/joiner_frame.h"

wxIMPLEMENT_APP(JoinerApp);

JoinerApp::~JoinerApp() = default;

// The base OnInit is not called: command-line arguments are ignored, not parsed.
bool JoinerApp::OnInit()
{
    quorvel::setUpLanguage();
    auto* frame = new JoinerFrame("Quorvel", 0, 0, 400, 260);
    frame->Centre(wxBOTH);
    frame->Show(true);
    SetTopWindow(frame);
    return true;
}
