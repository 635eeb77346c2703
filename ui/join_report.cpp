/*
 * Turns a join's outcome into the words the window shows afterwards, and shows them. reportFor
 * adds one line for each entry left out. Only when something was written does it then add lines
 * for entries joined whole instead of stitched, and for files left from an earlier run. It picks a
 * single headline by priority. JoinReportDialog shows an icon chosen from the report, then the
 * pages line and the headline, then the entry lines in a read-only text box that scrolls.
 */
#include "ui/join_report.h"

#include "ui/reason_words.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace quorvel {

namespace {

// Only the file name is shown, not its folder; the path is read as UTF-8.
wxString entryName(const std::string& path)
{
    return wxFileName(wxString::FromUTF8(path)).GetFullName();
}

// Where a paged join's pages went: the name typed is not a name written.
wxString pagesWritten(const std::vector<PageResult>& pages)
{
    // Reads both the first and the last page, so the list must not be empty; reportFor calls this
    // only when pages were written.
    const wxFileName first(wxString::FromUTF8(pages.front().path));
    const unsigned long count = pages.size();
    // A single page gets a sentence of its own, since "from X to X" would name the same file
    // twice.
    if (count == 1)
        return wxString::Format(_("One page was written in %s: %s"), first.GetPath(), first.GetFullName());
    return wxString::Format(wxPLURAL("%lu page was written in %s: %s to %s", "%lu pages were written in %s: %s to %s",
                                     count),
                            count, first.GetPath(), first.GetFullName(), entryName(pages.back().path));
}

// How many entries were not stitched, for want of an overlap or for more than one.
unsigned long joinedWhole(const std::vector<EntryResult>& entries, JoinReport& report)
{
    using Kind = EntryResult::Stitch::Kind;
    unsigned long whole = 0;
    for (const EntryResult& entry : entries) {
        // An entry whose previous index does not point into the list has no neighbour to name, so
        // it is neither listed nor counted.
        if (entry.stitch.previous >= entries.size())
            continue;
        const wxString previous = entryName(entries[entry.stitch.previous].path);
        if (entry.stitch.kind == Kind::JoinedWhole)
            report.entries.push_back(entryName(entry.path) + ": " +
                                     wxString::Format(_("no overlap with %s found, joined whole"), previous));
        else if (entry.stitch.kind == Kind::Ambiguous)
            report.entries.push_back(entryName(entry.path) + ": " +
                                     wxString::Format(_("overlap with %s is ambiguous, joined whole"), previous));
        else
            continue;
        // Only the two kinds that fell back to a whole join reach this line; every other kind
        // continued above.
        ++whole;
    }
    return whole;
}

} // namespace

std::optional<JoinReport> reportFor(const JoinOutcome& outcome)
{
    // A cancelled join says nothing, even about entries left out before it stopped.
    if (outcome.cancelled)
        return std::nullopt;
    const std::vector<EntryResult>& entries = outcome.result.entries;
    JoinReport report;
    // Only entries that were not placed and whose reason notRead does not accept are listed.
    for (const EntryResult& entry : entries)
        if (!entry.placed && !notRead(entry.why))
            report.entries.push_back(entryName(entry.path) + ": " + reasonInWords(entry.why));
    // leftOut is taken before any other lines are added, so later counts can be found by
    // subtracting it from the final size.
    const unsigned long leftOut = report.entries.size();
    // On failure the report holds only the left-out entries; no stitch or earlier-run lines are
    // added.
    if (!outcome.written()) {
        report.failed = true;
        // A caught error message, when there is one, is shown in place of the result's own reason.
        const wxString reason = outcome.failure.empty()
                                    ? reasonInWords(outcome.result.why)
                                    : _("an unexpected error stopped the join") + " (" +
                                          wxString::FromUTF8(outcome.failure) + ")";
        report.headline = wxString::Format(_("Nothing written: %s"), reason);
        return report;
    }
    // joinedWhole appends its lines after the left-out ones and returns how many it added.
    const unsigned long whole = joinedWhole(entries, report);
    for (const std::string& path : outcome.result.leftFromEarlier)
        report.entries.push_back(entryName(path) + ": " + _("left from an earlier run"));
    // The lines added last are the earlier-run files: 10 lines, with 2 left out and 3 joined
    // whole, leave 5 from earlier.
    const unsigned long earlier = report.entries.size() - leftOut - whole;
    const bool paged = !outcome.result.pages.empty();
    if (paged)
        report.pages = pagesWritten(outcome.result.pages);
    // One headline is chosen, by priority: left-out entries, then entries joined whole, then
    // earlier pages. The other lines still appear in the list.
    if (leftOut > 0)
        report.headline =
            paged ? wxString::Format(wxPLURAL("The pages were written, but %lu entry was left out:",
                                              "The pages were written, but %lu entries were left out:", leftOut),
                                     leftOut)
                  : wxString::Format(wxPLURAL("The image was written, but %lu entry was left out:",
                                              "The image was written, but %lu entries were left out:", leftOut),
                                     leftOut);
    else if (whole > 0)
        report.headline =
            paged ? wxString::Format(wxPLURAL("The pages were written, but %lu entry could not be stitched to the one "
                                              "before it and was joined whole:",
                                              "The pages were written, but %lu entries could not be stitched to the "
                                              "ones before them and were joined whole:",
                                              whole),
                                     whole)
                  : wxString::Format(wxPLURAL("The image was written, but %lu entry could not be stitched to the one "
                                              "before it and was joined whole:",
                                              "The image was written, but %lu entries could not be stitched to the "
                                              "ones before them and were joined whole:",
                                              whole),
                                     whole);
    else if (earlier > 0)
        report.headline = wxString::Format(
            wxPLURAL("The pages were written; %lu page of an earlier run is left beside them:",
                     "The pages were written; %lu pages of an earlier run are left beside them:", earlier),
            earlier);
    else if (!paged)
        return std::nullopt;
    // A paged join with nothing else to say still returns a report with an empty headline, so that
    // the pages line is shown.
    return report;
}

} // namespace quorvel

// The headline and pages are copied so that the getters can return them after the dialog is built.
JoinReportDialog::JoinReportDialog(wxWindow* parent, const quorvel::JoinReport& report)
    : wxDialog(parent, wxID_ANY, "Quorvel", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_headline(report.headline), m_pages(report.pages)
{
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    // Failure shows an error icon; an empty headline, which leaves only the pages line, shows an
    // information icon; anything else shows a warning.
    const wxArtID icon = report.failed              ? wxART_ERROR
                         : report.headline.empty() ? wxART_INFORMATION
                                                   : wxART_WARNING;
    top->Add(new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetBitmap(icon, wxART_MESSAGE_BOX)), 0,
             wxALL, 10);

    auto* text = new wxBoxSizer(wxVERTICAL);
    // The pages line comes first, then the headline; an empty one adds no label.
    for (const wxString& line : {report.pages, report.headline}) {
        if (line.empty())
            continue;
        auto* label = new wxStaticText(this, wxID_ANY, line);
        // Wrapped at the width of the entry box, so that a long line does not widen the dialog.
        label->Wrap(FromDIP(460));
        text->Add(label, 0, wxBOTTOM, 8);
    }
    if (!report.entries.empty()) {
        // When nothing was written, the list holds only left-out entries and gets a caption of its
        // own; otherwise the headline introduces it.
        if (report.failed)
            text->Add(new wxStaticText(this, wxID_ANY, _("Entries left out:")), 0, wxBOTTOM, 4);
        wxString lines;
        for (const wxString& line : report.entries)
            lines += (lines.empty() ? "" : "\n") + line;
        // The box is sized for at most 10 lines plus two lines of margin, and more entries scroll:
        // 25 entries still take a height of 12 lines.
        const int shown = report.entries.size() < 10 ? int(report.entries.size()) : 10;
        m_entries = new wxTextCtrl(this, wxID_ANY, lines, wxDefaultPosition,
                                   wxSize(FromDIP(460), GetCharHeight() * (shown + 2)),
                                   wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP);
        // Proportion 1, together with the resize border, lets the list grow when the dialog is
        // enlarged.
        text->Add(m_entries, 1, wxEXPAND);
    }
    top->Add(text, 1, wxEXPAND | wxTOP | wxRIGHT, 10);

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(top, 1, wxEXPAND);
    column->Add(CreateStdDialogButtonSizer(wxOK), 0, wxEXPAND | wxALL, 10);
    SetSizerAndFit(column);
    // Escape acts as OK and closes the dialog.
    SetEscapeId(wxID_OK);
    FindWindow(wxID_OK)->SetFocus();
    CentreOnParent();
}

wxString JoinReportDialog::GetEntries() const
{
    // Empty when there were no entries, since the box is then never created.
    return m_entries ? m_entries->GetValue() : wxString();
}
