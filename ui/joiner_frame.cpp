#include "ui/joiner_frame.h"

#include "join/join.h"
#include "ui/app_icon.h"
#include "ui/image_list.h"
#include "ui/join_progress_dialog.h"
#include "ui/join_report.h"
#include "ui/join_worker.h"
#include "ui/options_dialog.h"
#include "ui/png_file_dialog.h"
#include "ui/row_toggle.h"

#include <wx/button.h>
#include <wx/config.h>
#include <wx/dnd.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/listbox.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

wxBEGIN_EVENT_TABLE(JoinerFrame, wxFrame)
    EVT_SIZE(JoinerFrame::OnSize)
    EVT_BUTTON(ID_LOAD, JoinerFrame::OnLoad)
    EVT_BUTTON(ID_UP, JoinerFrame::OnUp)
    EVT_BUTTON(ID_DOWN, JoinerFrame::OnDown)
    EVT_BUTTON(ID_DELETE, JoinerFrame::OnDelete)
    EVT_BUTTON(ID_REVERSE, JoinerFrame::OnReverse)
    EVT_BUTTON(ID_BROWSE, JoinerFrame::OnBrowse)
    EVT_BUTTON(ID_JOIN, JoinerFrame::OnJoin)
    EVT_BUTTON(ID_OPTIONS, JoinerFrame::OnOptions)
    EVT_CLOSE(JoinerFrame::OnClose)
    EVT_JOIN_PROGRESS(JoinerFrame::OnJoinProgress)
    EVT_JOIN_DONE(JoinerFrame::OnJoinDone)
wxEND_EVENT_TABLE()

namespace {

// The GTK file dialog decodes file names as UTF-8, so UTF-8 gives fopen the
// very bytes the dialog saw; a typed path takes the same way.
std::string nativePath(const wxString& path)
{
#ifdef __WXMSW__
    return path.ToStdString();
#else
    return path.utf8_string();
#endif
}

// GTK themes pad buttons so much that a 20-pixel button hides its "..." label;
// the exact-fit style drops that padding. Elsewhere the button takes style 0.
#ifdef __WXGTK__
constexpr long browseButtonStyle = wxBU_EXACTFIT;
#else
constexpr long browseButtonStyle = 0;
#endif

// Long enough that a quick join shows no dialog, short enough that a long one
// shows it before the user wonders.
constexpr std::chrono::milliseconds kProgressDelay(250);

wxString entryName(const std::string& path)
{
#ifdef __WXMSW__
    return wxFileName(wxString(path)).GetFullName();
#else
    return wxFileName(wxString::FromUTF8(path)).GetFullName();
#endif
}

} // namespace

// Dropped PNG, JPEG and WebP files, and the images of dropped folders, join
// the list as a Load choice of them would.
class JoinerDropTarget : public wxFileDropTarget {
public:
    explicit JoinerDropTarget(JoinerFrame* frame) : m_frame(frame) {}

    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& filenames) override
    {
        const wxArrayString paths = quorvel::droppedPaths(filenames);
        m_frame->AddPaths(paths);
        return !paths.empty();
    }

private:
    JoinerFrame* m_frame;
};

JoinerFrame::JoinerFrame(const wxString& title, int x, int y, int width, int height)
    : wxFrame(nullptr, wxID_ANY, title, wxPoint(x, y), wxSize(width, height),
              wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxCLOSE_BOX | wxRESIZE_BORDER)
{
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));

    auto* buttonColumn = new wxBoxSizer(wxVERTICAL);

    m_loadButton = new wxButton(this, ID_LOAD, _("Load"), wxPoint(10, 10));
    m_upButton = new wxButton(this, ID_UP, _("Up"), wxPoint(10, 40));
    m_downButton = new wxButton(this, ID_DOWN, _("Down"), wxPoint(10, 70));
    m_deleteButton = new wxButton(this, ID_DELETE, _("Delete"), wxPoint(10, 100));
    m_reverseButton = new wxButton(this, ID_REVERSE, _("Reverse"), wxPoint(10, 130));
    m_list = new wxListBox(this, ID_LIST, wxPoint(100, 10), wxSize(170, 210), 0, nullptr,
                           wxLB_MULTIPLE | wxLB_NEEDED_SB | wxLB_HSCROLL);
    auto* outputLabel = new wxStaticText(this, wxID_ANY, _("Output File Path :"), wxPoint(280, 10));
    m_outputPath = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxPoint(280, 30), wxSize(80, 22), 0);
    m_browseButton = new wxButton(this, ID_BROWSE, "...", wxPoint(370, 30), wxSize(20, 22), browseButtonStyle);
    m_joinButton = new wxButton(this, ID_JOIN, _("Do It"), wxPoint(280, 60));
    m_optionsButton = new wxButton(this, ID_OPTIONS, _("Options..."));

    for (wxButton* button : {m_loadButton, m_upButton, m_downButton, m_deleteButton, m_reverseButton})
        buttonColumn->Add(button, 0, wxALL, 4);

    auto* outputRow = new wxBoxSizer(wxHORIZONTAL);
    outputRow->Add(m_outputPath, 0, wxALL, 4);
    outputRow->Add(m_browseButton, 0, wxALL, 4);

    auto* outputColumn = new wxBoxSizer(wxVERTICAL);
    outputColumn->Add(outputLabel, 0, wxALL, 4);
    outputColumn->Add(outputRow, 0, wxALL, 2);
    outputColumn->Add(m_joinButton, 0, wxALL, 4);
    outputColumn->Add(m_optionsButton, 0, wxALL, 4);

    auto* mainRow = new wxBoxSizer(wxHORIZONTAL);
    mainRow->Add(buttonColumn, 0, wxALL, 4);
    mainRow->Add(m_list, 1, wxALL | wxEXPAND, 4);
    mainRow->Add(outputColumn, 0, wxALL, 4);

    SetSizer(mainRow);
    mainRow->SetSizeHints(this);

    // "*.png" first, as always, under a name the user reads in their language;
    // the second filter lists every format joined.
    const wxString png = wxString(_("PNG images (*.png)")) + "|*.png";
    const wxString inputs = png + "|" + _("Images (PNG, JPEG, WebP)") + "|*.png;*.jpg;*.jpeg;*.jfif;*.webp";
    m_openDialog = new PngFileDialog(this, _("Open a .png file..."), wxGetCwd(), wxEmptyString, inputs,
                                     wxFD_OPEN | wxFD_MULTIPLE);
    m_saveDialog = new PngFileDialog(this, _("Write to a .png file..."), wxGetCwd(), wxEmptyString, png, wxFD_SAVE);

    quorvel::setApplicationIcon(this);
    m_choices = quorvel::loadChoices(*wxConfigBase::Get());

    m_list->SetDropTarget(new JoinerDropTarget(this));
#ifdef __WXGTK__
    // Mouse events reach only the list itself, not the frame's event table.
    m_list->Bind(wxEVT_LEFT_DOWN, &JoinerFrame::OnListMouseDown, this);
#endif
}

JoinerFrame::~JoinerFrame()
{
    // A join still running (the window closed without a chance to wait) is stopped here.
    m_worker.reset();
    delete m_openDialog;
    delete m_saveDialog;
}

void JoinerFrame::OnSize(wxSizeEvent&)
{
    Layout();
}

void JoinerFrame::OnLoad(wxCommandEvent&)
{
    if (Joining())
        return;
    if (m_openDialog->ShowModal() != wxID_OK)
        return;
    wxArrayString chosen;
    m_openDialog->GetPaths(chosen);
    AddPaths(chosen);
}

void JoinerFrame::OnUp(wxCommandEvent&)
{
    RunListCommand(quorvel::ListCommand::Up);
}

void JoinerFrame::OnDown(wxCommandEvent&)
{
    RunListCommand(quorvel::ListCommand::Down);
}

void JoinerFrame::OnDelete(wxCommandEvent&)
{
    RunListCommand(quorvel::ListCommand::Delete);
}

void JoinerFrame::OnReverse(wxCommandEvent&)
{
    RunListCommand(quorvel::ListCommand::Reverse);
}

void JoinerFrame::OnBrowse(wxCommandEvent&)
{
    if (Joining())
        return;
    if (m_saveDialog->ShowModal() != wxID_OK)
        return;
    m_outputPath->SetValue(m_saveDialog->GetPath());
}

void JoinerFrame::OnJoin(wxCommandEvent&)
{
    if (Joining() || m_list->GetCount() == 0 || m_outputPath->GetValue() == wxString())
        return;

    std::vector<std::string> inputs;
    inputs.reserve(m_list->GetCount());
    for (unsigned int i = 0; i < m_list->GetCount(); ++i)
        inputs.push_back(nativePath(m_list->GetString(i)));
    m_worker = std::make_unique<quorvel::JoinWorker>(this, std::move(inputs), nativePath(m_outputPath->GetValue()),
                                                     quorvel::toJoinOptions(m_choices));
    // A quick join ends here, as if it had run on this thread: no dialog, no
    // disabled controls for a blink.
    if (m_worker->waitUntilDone(kProgressDelay))
        FinishJoin();
    else
        ShowProgress();
}

void JoinerFrame::OnOptions(wxCommandEvent&)
{
    if (Joining())
        return;
    OptionsDialog dialog(this, m_choices);
    if (dialog.ShowModal() != wxID_OK)
        return;
    m_choices = dialog.GetChoices();
    quorvel::saveChoices(*wxConfigBase::Get(), m_choices);
}

void JoinerFrame::OnClose(wxCloseEvent& event)
{
    if (!Joining()) {
        event.Skip();
        return;
    }
    m_closeRequested = true;
    CancelJoin();
    if (event.CanVeto()) {
        event.Veto(); // closed by OnJoinDone, once the join has stopped
        return;
    }
    m_worker.reset();
    EndJoin();
    Destroy();
}

void JoinerFrame::OnJoinProgress(wxThreadEvent&)
{
    if (!Joining())
        return;
    const auto [done, total] = m_worker->takeProgress();
    if (m_progress != nullptr && !m_worker->cancelRequested() && done < m_worker->inputs().size())
        m_progress->ShowEntry(entryName(m_worker->inputs()[done]), done, total, done);
}

void JoinerFrame::OnJoinDone(wxThreadEvent&)
{
    // The event of a join finished in OnJoin may come after the next has begun.
    if (Joining() && m_worker->waitUntilDone(std::chrono::milliseconds(0)))
        FinishJoin();
}

void JoinerFrame::OnCancelJoin(wxCommandEvent&)
{
    CancelJoin();
}

void JoinerFrame::OnProgressClose(wxCloseEvent& event)
{
    CancelJoin();
    if (event.CanVeto())
        event.Veto(); // the dialog goes when the join ends
}

void JoinerFrame::OnListMouseDown(wxMouseEvent& event)
{
    if (Joining())
        return;
    if (!quorvel::toggleClickedRow(*m_list, event.GetPosition(), event.GetModifiers()))
        event.Skip();
}

void JoinerFrame::AddPaths(const wxArrayString& chosen)
{
    if (Joining())
        return;
    const size_t first = m_paths.size();
    quorvel::appendNewPaths(m_paths, chosen);
    // New rows go below the last one; the rows above keep their selection.
    for (size_t i = first; i < m_paths.size(); ++i)
        m_list->InsertItems(1, &m_paths[i], m_list->GetCount());
}

void JoinerFrame::RunListCommand(quorvel::ListCommand command)
{
    if (Joining())
        return;
    wxArrayInt selection;
    if (command != quorvel::ListCommand::Reverse)
        m_list->GetSelections(selection);
    const quorvel::ListChange change = quorvel::applyListCommand(command, m_paths, selection);
    if (!change.changed)
        return;
    m_list->Set(m_paths);
    for (int row : change.selection)
        m_list->SetSelection(row, true);
}

void JoinerFrame::ShowProgress()
{
    if (m_progress != nullptr)
        return;
    // The frame itself stays enabled: GTK drops a close request to a disabled
    // window, and closing must still reach the join.
    for (wxWindow* child : GetChildren())
        if (!child->IsTopLevel())
            child->Disable();
    m_progress = new JoinProgressDialog(this);
    m_progress->Bind(wxEVT_BUTTON, &JoinerFrame::OnCancelJoin, this, wxID_CANCEL);
    m_progress->Bind(wxEVT_CLOSE_WINDOW, &JoinerFrame::OnProgressClose, this);
    const auto [done, total] = m_worker->takeProgress();
    if (done < m_worker->inputs().size())
        m_progress->ShowEntry(entryName(m_worker->inputs()[done]), done, total, done);
    if (m_worker->cancelRequested())
        m_progress->ShowCancelling();
    m_progress->Show();
}

void JoinerFrame::CancelJoin()
{
    if (!Joining())
        return;
    m_worker->cancel();
    if (m_progress != nullptr)
        m_progress->ShowCancelling();
}

void JoinerFrame::FinishJoin()
{
    const quorvel::JoinOutcome outcome = m_worker->finish();
    m_worker.reset();
    EndJoin();
    if (m_closeRequested) {
        Destroy();
        return;
    }
    Report(outcome);
}

void JoinerFrame::EndJoin()
{
    if (m_progress != nullptr) {
        m_progress->Destroy();
        m_progress = nullptr;
    }
    for (wxWindow* child : GetChildren())
        if (!child->IsTopLevel())
            child->Enable();
}

void JoinerFrame::Report(const quorvel::JoinOutcome& outcome)
{
    const std::optional<quorvel::JoinReport> report = quorvel::reportFor(outcome);
    if (!report)
        return;
    JoinReportDialog dialog(this, *report);
    dialog.ShowModal();
}
