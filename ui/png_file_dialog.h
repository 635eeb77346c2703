// The window's open and save dialogs. GTK's file chooser differs from the
// toolkit's other ports in two ways that this corrects: its patterns tell
// letter case apart ("*.png" hides SHOT.PNG), and once hidden it forgets
// where it was (an open chooser shows "Recent" from its second showing on).
#pragma once

#include <wx/filedlg.h>

class PngFileDialog : public wxFileDialog {
public:
    PngFileDialog(wxWindow* parent, const wxString& message, const wxString& defaultDir,
                  const wxString& defaultFile, const wxString& wildcard, long style);

    // Shows the dialog in the folder of the previous choice (a save dialog
    // also with its file name) and remembers this choice when it is accepted.
    int ShowModal() override;

private:
    void MatchAnyLetterCase();
    void StartFrom(const wxString& path);

    wxString m_lastChoice; // the first path of the last accepted choice
};
