// The program's one window: the image list, the output path and the commands.
#pragma once

#include <wx/frame.h>

class wxButton;
class wxFileDialog;
class wxListBox;
class wxTextCtrl;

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
};

namespace quorvel {
enum class ListCommand;
}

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
    void OnListMouseDown(wxMouseEvent& event);

private:
    friend struct JoinerFrameTestAccess;
    friend class JoinerDropTarget;

    // Adds the paths as a Load choice of them would: at the end, without duplicates.
    void AddPaths(const wxArrayString& chosen);
    void RunListCommand(quorvel::ListCommand command);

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
    wxFileDialog* m_openDialog = nullptr;
    wxFileDialog* m_saveDialog = nullptr;

    wxDECLARE_EVENT_TABLE();
};
