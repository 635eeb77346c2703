// What the window tells after a join: why nothing was written, which
// entries were left out or not stitched, and where a paged join's pages
// went, in the user's language.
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
    // After a paged join: how many pages, in which folder, the first and last
    // name. The only thing said when nothing else is.
    wxString pages;
    wxString headline;             // "Nothing written: REASON", or how many were left out
    // "NAME: REASON" for each entry left out, then, when stitching, "NAME: no
    // overlap with NAME found, joined whole" (or "overlap with NAME is
    // ambiguous, joined whole") for each entry not stitched, and
    // "NAME: left from an earlier run" for pages a paged join did not replace.
    std::vector<wxString> entries;
};

// Nothing to tell after a join that was cancelled, or that placed every entry
// in one image.
std::optional<JoinReport> reportFor(const JoinOutcome& outcome);

} // namespace quorvel

// Shows a JoinReport: an icon, where the pages went, the headline and the entries in a list that
// scrolls, however many there are.
class JoinReportDialog : public wxDialog {
public:
    JoinReportDialog(wxWindow* parent, const quorvel::JoinReport& report);

    wxString GetHeadline() const { return m_headline; }
    wxString GetPages() const { return m_pages; }
    wxString GetEntries() const;

private:
    wxString m_headline;
    wxString m_pages;
    wxTextCtrl* m_entries = nullptr;
};
