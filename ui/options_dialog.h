// The Options dialog: the join's choices, grouped as the engine has them.
#pragma once

#include "ui/join_choices.h"

#include <wx/dialog.h>

#include <array>
#include <utility>
#include <vector>

class wxCheckBox;
class wxChoice;
class wxColourPickerCtrl;
class wxColourPickerEvent;
class wxRadioBox;
class wxRadioButton;
class wxStaticBoxSizer;
class wxSizer;
class wxSpinCtrl;
class wxStaticText;

// Why the dialog does not offer a choice beside the others: its tooltip then.
wxString RefusalReason(const quorvel::OptionConflict& conflict);

class OptionsDialog : public wxDialog {
public:
    OptionsDialog(wxWindow* parent, const quorvel::JoinChoices& choices);

    // What the controls hold now.
    quorvel::JoinChoices GetChoices() const;

    void OnDirection(wxCommandEvent& event);
    void OnBackgroundBox(wxCommandEvent& event);
    void OnFormatChoice(wxCommandEvent& event);
    void OnSizeChoice(wxCommandEvent& event);

private:
    friend struct OptionsDialogTestAccess;

    // Labels that name the side the size and alignment apply to, and the
    // controls that only count together with another: those the rules
    // between options refuse are disabled, with the reason as their tooltip.
    void UpdateDependents();
    // The depth list for the chosen format, and the depth it shows (0: left
    // to the images).
    void FillDepths(int depth);
    int ChosenDepth() const;
    void SelectDepth(int depth);
    wxWindow* MakeLayoutPage(wxWindow* book, const quorvel::JoinChoices& choices);
    wxWindow* MakeOutputPage(wxWindow* book, const quorvel::JoinChoices& choices);
    wxSizer* MakeFormatGroup(wxWindow* page, const quorvel::JoinChoices& choices);
    wxSizer* MakeSizeGroup(wxWindow* page, const quorvel::JoinChoices& choices);
    wxSizer* MakePagesGroup(wxWindow* page, const quorvel::JoinChoices& choices);

    wxRadioBox* m_direction = nullptr;
    // As the first image, as the largest, each scaled to the narrowest, to
    // the widest, to m_scalePixels (shortest, tallest side by side).
    wxStaticBoxSizer* m_sizeGroup = nullptr;
    std::array<wxRadioButton*, 5> m_sizes{};
    wxSpinCtrl* m_scalePixels = nullptr;
    wxStaticText* m_alignLabel = nullptr;
    wxChoice* m_align = nullptr;
    wxSpinCtrl* m_gap = nullptr;
    wxCheckBox* m_hasBackground = nullptr;
    wxColourPickerCtrl* m_background = nullptr;
    wxCheckBox* m_overlap = nullptr;
    wxCheckBox* m_pages = nullptr;
    wxSpinCtrl* m_pageRows = nullptr;
    wxChoice* m_cut = nullptr;
    wxSpinCtrl* m_cutTolerance = nullptr;
    wxCheckBox* m_raw = nullptr;
    wxCheckBox* m_strict = nullptr;
    wxChoice* m_format = nullptr;
    wxChoice* m_depth = nullptr;
    // The controls the rules between options may refuse, each with its option.
    std::vector<std::pair<quorvel::JoinOption, wxWindow*>> m_ruled;

    wxDECLARE_EVENT_TABLE();
};
