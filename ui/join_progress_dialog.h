// The dialog shown while a join runs: the entry being joined, how far the
// join is, and Cancel. It does not stop the join itself: its Cancel button
// (and Escape, and its close box) send wxID_CANCEL to whoever binds it.
#pragma once

#include <wx/dialog.h>

#include <cstddef>

class wxButton;
class wxGauge;
class wxStaticText;

class JoinProgressDialog : public wxDialog {
public:
    explicit JoinProgressDialog(wxWindow* parent);

    // Entry `index` (from 0) of `total` is being joined; `done` entries are done.
    void ShowEntry(const wxString& name, std::size_t index, std::size_t total, std::size_t done);
    // Cancel was asked for: says so and takes no second request.
    void ShowCancelling();

private:
    friend struct JoinProgressDialogTestAccess;

    wxStaticText* m_entry = nullptr;
    wxStaticText* m_count = nullptr;
    wxGauge* m_gauge = nullptr;
    wxButton* m_cancelButton = nullptr;
};
