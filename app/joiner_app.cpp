#include "app/joiner_app.h"

#include "app/language.h"
#include "app/stop_signals.h"
#include "ui/joiner_frame.h"

#include <wx/fileconf.h>
#include <wx/stdpaths.h>

wxIMPLEMENT_APP(JoinerApp);

JoinerApp::~JoinerApp() = default;

// The base OnInit is not called: command-line arguments are ignored, not parsed.
bool JoinerApp::OnInit()
{
    quorvel::catchStopSignals();
    quorvel::setUpLanguage();
    // The Options dialog's choices, in $XDG_CONFIG_HOME/quorvel.conf.
    SetAppName("quorvel");
    wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);
    wxConfigBase::Set(new wxFileConfig("quorvel", wxEmptyString, wxEmptyString, wxEmptyString,
                                       wxCONFIG_USE_LOCAL_FILE));
    auto* frame = new JoinerFrame("Quorvel", 0, 0, 400, 260);
    frame->Centre(wxBOTH);
    frame->Show(true);
    SetTopWindow(frame);
    return true;
}
