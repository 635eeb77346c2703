// What the window tells after a join: why nothing was written, or which
// entries were left out or not stitched, in the command line's words,
// translated.
#pragma once

#include "ui/join_worker.h"

#include <wx/dialog.h>
#include <wx/string.h>

#include <optional>
#include <string>
#include <vector>

class wxTextCtrl;

namespace quorvel {

struct JoinReport {
    bool failed = false;           // nothing was written
    wxString headline;             // "Nothing written: REASON", or how many were left out
    // "NAME: REASON" for each entry left out, then, when stitching, "NAME: no
    // overlap with NAME found, joined whole" for each entry not stitched, and
    // "NAME: left from an earlier run" for pages a paged join did not replace.
    std::vector<wxString> entries;
};

// Nothing to tell after a join that was cancelled, or that placed every entry.
std::optional<JoinReport> reportFor(const JoinOutcome& outcome);

// An engine or command-line text in the user's language where the catalogue
// has it; a path or a system message inside it stays as it is.
wxString translatedEngineText(const std::string& text);

} // namespace quorvel

// Shows a JoinReport: an icon, the headline and the entries in a list that
// scrolls, however many there are.
class JoinReportDialog : public wxDialog {
public:
    JoinReportDialog(wxWindow* parent, const quorvel::JoinReport& report);

    wxString GetHeadline() const { return m_headline; }
    wxString GetEntries() const;

private:
    wxString m_headline;
    wxTextCtrl* m_entries = nullptr;
};
