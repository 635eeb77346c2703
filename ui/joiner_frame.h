// The program's one window: the image list, the output path and the commands.
#pragma once

#include "ui/join_choices.h"

#include <wx/frame.h>

#include <memory>

class wxButton;
class wxFileDialog;
class wxListBox;
class wxTextCtrl;
class wxThreadEvent;
class JoinProgressDialog;

enum {
    ID_LOAD = 0,
    // 1 is left unassigned.
    ID_UP = 2,
    ID_DOWN = 3,
    ID_DELETE = 4,
    ID_REVERSE = 5,
    ID_LIST = 6,
    ID_BROWSE = 7,
    ID_JOIN = 8,
    ID_OPTIONS = 9,
};

namespace quorvel {
enum class ListCommand;
class JoinWorker;
struct JoinOutcome;
} // namespace quorvel

class JoinerFrame : public wxFrame {
public:
    JoinerFrame(const wxString& title, int x, int y, int width, int height);
    ~JoinerFrame() override;

    void OnSize(wxSizeEvent& event);
    void OnLoad(wxCommandEvent& event);
    void OnUp(wxCommandEvent& event);
    void OnDown(wxCommandEvent& event);
    void OnDelete(wxCommandEvent& event);
    void OnReverse(wxCommandEvent& event);
    void OnBrowse(wxCommandEvent& event);
    void OnJoin(wxCommandEvent& event);
    void OnOptions(wxCommandEvent& event);
    void OnListMouseDown(wxMouseEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnJoinProgress(wxThreadEvent& event);
    void OnJoinDone(wxThreadEvent& event);
    void OnCancelJoin(wxCommandEvent& event);
    void OnProgressClose(wxCloseEvent& event);

private:
    friend struct JoinerFrameTestAccess;
    friend class JoinerDropTarget;

    // Adds the paths as a Load choice of them would: at the end, without duplicates.
    void AddPaths(const wxArrayString& chosen);
    void RunListCommand(quorvel::ListCommand command);
    // While a join runs the window takes no input: its controls are disabled
    // while the progress dialog shows, and its commands do nothing.
    bool Joining() const { return m_worker != nullptr; }
    void ShowProgress();
    void CancelJoin();
    void FinishJoin();
    void EndJoin();
    void Report(const quorvel::JoinOutcome& outcome);

    wxArrayString m_paths;
    wxButton* m_loadButton = nullptr;
    wxButton* m_upButton = nullptr;
    wxButton* m_downButton = nullptr;
    wxButton* m_deleteButton = nullptr;
    wxButton* m_reverseButton = nullptr;
    wxListBox* m_list = nullptr;
    wxTextCtrl* m_outputPath = nullptr;
    wxButton* m_browseButton = nullptr;
    wxButton* m_joinButton = nullptr;
    wxButton* m_optionsButton = nullptr;
    wxFileDialog* m_openDialog = nullptr;
    wxFileDialog* m_saveDialog = nullptr;

    quorvel::JoinChoices m_choices;
    std::unique_ptr<quorvel::JoinWorker> m_worker;
    JoinProgressDialog* m_progress = nullptr;
    bool m_closeRequested = false; // the window closes once the join has stopped

    wxDECLARE_EVENT_TABLE();
};
