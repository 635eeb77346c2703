/*
 * Builds the progress dialog's controls and updates them as the join reports. ShowEntry sets the
 * entry's name, its count from 1, and the gauge. ShowCancelling puts a notice in place of the
 * count and disables Cancel.
 */
#include "ui/join_progress_dialog.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace {

// The gauge counts in thousandths, finer than a percentage: with 3 entries and 1 done it reads
// 1000*1/3 = 333.
constexpr int kGaugeRange = 1000;

} // namespace

JoinProgressDialog::JoinProgressDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, _("Joining"), wxDefaultPosition, wxDefaultSize, wxCAPTION | wxCLOSE_BOX)
{
    const int width = FromDIP(380);
    // A long name is shortened in the middle, where the least telling part of a path is.
    m_entry = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(width, -1),
                               wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE);
    m_count = new wxStaticText(this, wxID_ANY, wxEmptyString);
    m_gauge = new wxGauge(this, wxID_ANY, kGaugeRange, wxDefaultPosition, wxSize(width, -1));
    m_cancelButton = new wxButton(this, wxID_CANCEL, _("Cancel"));

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(m_entry, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
    column->Add(m_count, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
    column->Add(m_gauge, 0, wxEXPAND | wxALL, 12);
    column->Add(m_cancelButton, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 12);
    SetSizerAndFit(column);
    SetEscapeId(wxID_CANCEL);
    CentreOnParent();
}

void JoinProgressDialog::ShowEntry(const wxString& name, std::size_t index, std::size_t total, std::size_t done)
{
    // With no entries there is nothing to show, and the gauge's division below would be by zero.
    if (total == 0)
        return;
    // An index past the end is clamped, so the count never reads more than the total: index 5 of 5
    // shows "5 of 5".
    if (index >= total)
        index = total - 1;
    m_entry->SetLabel(wxString::Format(_("Joining %s"), name));
    m_count->SetLabel(wxString::Format(_("%lu of %lu"), static_cast<unsigned long>(index + 1),
                                       static_cast<unsigned long>(total)));
    // done is capped at total, so the bar never passes its end: 2 done of 4 gives 1000*2/4 = 500.
    m_gauge->SetValue(int(kGaugeRange * (done < total ? done : total) / total));
}

void JoinProgressDialog::ShowCancelling()
{
    m_count->SetLabel(_("Cancelling..."));
    m_cancelButton->Disable();
}
