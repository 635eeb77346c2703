/*
 * Builds the Options dialog from a JoinChoices, keeps its controls consistent while the user edits
 * them, and reads them back into a JoinChoices. The constructor builds two notebook pages through
 * the Make helpers, which store every control in a member. It then lists in m_ruled the controls
 * that the engine's option rules govern and calls UpdateDependents once. Every event handler only
 * calls UpdateDependents. That method relabels controls by direction and refills the depth list.
 * It also turns GetChoices() into JoinOptions and disables each ruled control that conflictsOf
 * refuses, with RefusalReason as its tooltip.
 */
#include "ui/options_dialog.h"

#include "join/limits.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/clrpicker.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <algorithm>

namespace {

// Ids local to this dialog start at 100. The event table binds them: ID_RAW and ID_FORMAT share
// OnFormatChoice, and all five size radio buttons, the pages box and the cut choice share
// OnSizeChoice.
enum {
    ID_DIRECTION = 100,
    ID_HAS_BACKGROUND,
    ID_RAW,
    ID_FORMAT,
    ID_SIZE,
    ID_PAGES,
    ID_CUT,
};

using quorvel::Layout;

// Gives the m_align item index for an alignment: Start 0, Centre 1, End 2. Any other value also
// gives 0.
int alignIndex(Layout::Align align)
{
    return align == Layout::Align::Centre ? 1 : align == Layout::Align::End ? 2 : 0;
}

// Reverses alignIndex. Any index other than 1 or 2, including the -1 of no selection, gives Start.
Layout::Align alignAt(int index)
{
    return index == 1 ? Layout::Align::Centre : index == 2 ? Layout::Align::End : Layout::Align::Start;
}

} // namespace

// Picks the sentence by the refused option. For Align and Pages it also looks at the option that
// conflicts with it.
wxString RefusalReason(const quorvel::OptionConflict& conflict)
{
    using O = quorvel::JoinOption;
    switch (conflict.option) {
    case O::Align:
        return conflict.other == O::Height ? _("Every image is scaled to one height: there is nothing to align.")
                                           : _("Every image is scaled to one width: there is nothing to align.");
    case O::Size: return _("Every image is scaled to one size: there is nothing to pad.");
    case O::Overlap: return _("Screenshots are stitched top to bottom only, not side by side.");
    // Only a conflict with Across has its own words. Any other Pages conflict breaks out of the
    // switch and takes the general sentence at the end.
    case O::Pages:
        if (conflict.other == O::Across)
            return _("Pages are made only when the images stand one below the other, not side by side.");
        break;
    case O::Cut:
    case O::CutTolerance: return _("Only when the image is written as pages.");
    case O::Format: return _("Bytes kept as they are keep the first image's format.");
    case O::Depth: return _("The first image's format brings its own depth.");
    default: break;
    }
    return _("Not together with the other choices made here.");
}

// Every handler bound here only calls UpdateDependents, so any change in these controls re-runs
// the whole consistency pass.
wxBEGIN_EVENT_TABLE(OptionsDialog, wxDialog)
    EVT_RADIOBOX(ID_DIRECTION, OptionsDialog::OnDirection)
    EVT_CHECKBOX(ID_HAS_BACKGROUND, OptionsDialog::OnBackgroundBox)
    EVT_CHECKBOX(ID_RAW, OptionsDialog::OnFormatChoice)
    EVT_CHOICE(ID_FORMAT, OptionsDialog::OnFormatChoice)
    EVT_RADIOBUTTON(ID_SIZE, OptionsDialog::OnSizeChoice)
    EVT_CHECKBOX(ID_PAGES, OptionsDialog::OnSizeChoice)
    EVT_CHOICE(ID_CUT, OptionsDialog::OnSizeChoice)
wxEND_EVENT_TABLE()

OptionsDialog::OptionsDialog(wxWindow* parent, const quorvel::JoinChoices& choices)
    : wxDialog(parent, wxID_ANY, _("Options"))
{
    // Two tabs keep the dialog within a small screen in every language:
    // where the images go, and what is written.
    auto* book = new wxNotebook(this, wxID_ANY);
    // Both pages must be built before m_ruled is filled and UpdateDependents runs, because those
    // use the controls that the page builders create.
    book->AddPage(MakeLayoutPage(book, choices), _("Layout"));
    book->AddPage(MakeOutputPage(book, choices), _("Output"));
    using O = quorvel::JoinOption;
    // Only the controls listed here are enabled or disabled by the engine's rules. The rest are
    // set directly in UpdateDependents or not at all.
    m_ruled = {{O::Align, m_align}, {O::Overlap, m_overlap}, {O::Pages, m_pages}, {O::Cut, m_cut},
               {O::CutTolerance, m_cutTolerance}, {O::Format, m_format}, {O::Depth, m_depth}};

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(book, 1, wxEXPAND | wxALL, 10);
    column->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 10);

    // This runs before SetSizerAndFit, while GetSizer() is still null, so it skips its own Layout
    // call. The fit then measures the controls with their final labels and enabled states.
    UpdateDependents();
    SetSizerAndFit(column);
    CentreOnParent();
}

wxWindow* OptionsDialog::MakeLayoutPage(wxWindow* book, const quorvel::JoinChoices& choices)
{
    auto* page = new wxPanel(book);
    const wxString directions[] = {_("Top to bottom"), _("Side by side")};
    // Item 0 is top to bottom and item 1 is side by side. GetChoices and UpdateDependents test for
    // index 1.
    m_direction = new wxRadioBox(page, ID_DIRECTION, _("Direction"), wxDefaultPosition, wxDefaultSize, 2,
                                 directions, 1, wxRA_SPECIFY_COLS);
    m_direction->SetSelection(choices.across ? 1 : 0);

    wxSizer* size = MakeSizeGroup(page, choices);

    auto* placement = new wxStaticBoxSizer(wxVERTICAL, page, _("Placement"));
    wxWindow* box = placement->GetStaticBox();
    // A two-column grid: each label sits to the left of its control, in the order the items are
    // added.
    auto* grid = new wxFlexGridSizer(2, FromDIP(wxSize(8, 6)));
    m_alignLabel = new wxStaticText(box, wxID_ANY, _("Narrower images:"));
    const wxString sides[] = {_("Left"), _("Centre"), _("Right")};
    m_align = new wxChoice(box, wxID_ANY, wxDefaultPosition, wxDefaultSize, 3, sides);
    m_align->SetSelection(alignIndex(choices.align));
    // The gap ranges from 0 to kMaxWidth pixels.
    m_gap = new wxSpinCtrl(box, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 0,
                           int(quorvel::kMaxWidth), int(choices.gap));
    m_hasBackground = new wxCheckBox(box, ID_HAS_BACKGROUND, _("Background colour:"));
    m_hasBackground->SetValue(choices.hasBackground);
    // background holds four bytes in red, green, blue, alpha order, the order GetChoices writes
    // them back in.
    const uint8_t* rgba = choices.background;
    m_background = new wxColourPickerCtrl(box, wxID_ANY, wxColour(rgba[0], rgba[1], rgba[2], rgba[3]),
                                          wxDefaultPosition, wxDefaultSize, wxCLRP_DEFAULT_STYLE | wxCLRP_SHOW_ALPHA);
    grid->Add(m_alignLabel, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_align, 0, wxEXPAND);
    grid->Add(new wxStaticText(box, wxID_ANY, _("Gap between images (pixels):")), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_gap, 0, wxEXPAND);
    grid->Add(m_hasBackground, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_background, 0, wxEXPAND);
    placement->Add(grid, 0, wxALL, 6);
    m_overlap = new wxCheckBox(box, wxID_ANY, _("Stitch screenshots taken while scrolling where they overlap"));
    m_overlap->SetValue(choices.overlap);
    placement->Add(m_overlap, 0, wxALL, 6);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(m_direction, 0, wxEXPAND | wxRIGHT, 8);
    row->Add(size, 1, wxEXPAND);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(row, 0, wxEXPAND | wxALL, 8);
    column->Add(placement, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    page->SetSizer(column);
    return page;
}

wxWindow* OptionsDialog::MakeOutputPage(wxWindow* book, const quorvel::JoinChoices& choices)
{
    auto* page = new wxPanel(book);
    wxSizer* pages = MakePagesGroup(page, choices);
    wxSizer* format = MakeFormatGroup(page, choices);
    auto* damaged = new wxStaticBoxSizer(wxVERTICAL, page, _("Damaged files"));
    m_strict = new wxCheckBox(damaged->GetStaticBox(), wxID_ANY, _("Write nothing when any image is damaged"));
    m_strict->SetValue(choices.strict);
    damaged->Add(m_strict, 0, wxALL, 4);

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(pages, 0, wxEXPAND | wxALL, 8);
    column->Add(format, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    column->Add(damaged, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    page->SetSizer(column);
    return page;
}

// Its labels follow the direction (UpdateDependents).
wxSizer* OptionsDialog::MakeSizeGroup(wxWindow* page, const quorvel::JoinChoices& choices)
{
    // "Width" is only the starting label. UpdateDependents sets it to "Height" when the images go
    // side by side.
    m_sizeGroup = new wxStaticBoxSizer(wxVERTICAL, page, _("Width"));
    wxWindow* box = m_sizeGroup->GetStaticBox();
    const wxString labels[] = {_("As the first image"), _("As the largest image"), _("Each scaled to the narrowest"),
                               _("Each scaled to the widest"), _("Each scaled to (pixels):")};
    // The five buttons share ID_SIZE. wxRB_GROUP on the first one makes the five a single group,
    // so checking one unchecks the others.
    for (std::size_t i = 0; i < m_sizes.size(); ++i)
        m_sizes[i] = new wxRadioButton(box, ID_SIZE, labels[i], wxDefaultPosition, wxDefaultSize,
                                       i == 0 ? wxRB_GROUP : 0);
    using Kind = quorvel::ScaleTarget::Kind;
    const Kind scale = choices.scale.kind;
    // A scale kind takes priority over the size. For example, scale Min gives button 2 whatever
    // choices.size is. Button 1 is chosen only when there is no such scale and size is Max.
    const std::size_t chosen = scale == Kind::Min      ? 2
                               : scale == Kind::Max    ? 3
                               : scale == Kind::Pixels ? 4
                               : choices.size == Layout::Size::Max ? 1
                                                                   : 0;
    m_sizes[chosen]->SetValue(true);
    // The range is 1 to kMaxWidth. A pixels value of 0 means no pixel scale was chosen, so the
    // spin starts at kOfferedScalePixels and shows a usable number once the fifth button is
    // checked.
    m_scalePixels = new wxSpinCtrl(box, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS,
                                   1, int(quorvel::kMaxWidth), choices.scale.pixels > 0 ? int(choices.scale.pixels)
                                                              : int(quorvel::JoinChoices::kOfferedScalePixels));

    // The first four buttons are added in a loop. The fifth is added on its own so the pixel spin
    // can follow directly beneath it, indented FromDIP(24).
    for (std::size_t i = 0; i < 4; ++i)
        m_sizeGroup->Add(m_sizes[i], 0, wxALL, 2);
    m_sizeGroup->Add(m_sizes[4], 0, wxALL, 2);
    m_sizeGroup->Add(m_scalePixels, 0, wxLEFT | wxBOTTOM, FromDIP(24));
    return m_sizeGroup;
}

wxSizer* OptionsDialog::MakePagesGroup(wxWindow* page, const quorvel::JoinChoices& choices)
{
    auto* group = new wxStaticBoxSizer(wxVERTICAL, page, _("Pages"));
    wxWindow* box = group->GetStaticBox();
    m_pages = new wxCheckBox(box, ID_PAGES, _("Write pages of at most (rows):"));
    m_pages->SetValue(choices.pages);
    // The row count ranges from 1 to kMaxRows.
    m_pageRows = new wxSpinCtrl(box, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 1,
                                int(quorvel::kMaxRows), int(choices.pageRows));
    const wxString cuts[] = {_("On a plain row near the end"), _("Exactly at that height")};
    m_cut = new wxChoice(box, ID_CUT, wxDefaultPosition, wxDefaultSize, 2, cuts);
    m_cut->SetSelection(choices.cutExact ? 1 : 0);
    // The tolerance ranges from 0 to 255, the range its label names.
    m_cutTolerance = new wxSpinCtrl(box, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS,
                                    0, 255, int(choices.cutTolerance));

    auto* grid = new wxFlexGridSizer(2, FromDIP(wxSize(8, 6)));
    grid->Add(m_pages, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_pageRows);
    grid->Add(new wxStaticText(box, wxID_ANY, _("Cut each page:")), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_cut, 0, wxEXPAND);
    grid->Add(new wxStaticText(box, wxID_ANY, _("Plain row tolerance (0 to 255):")), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_cutTolerance);
    group->Add(grid, 0, wxALL, 6);
    return group;
}

wxSizer* OptionsDialog::MakeFormatGroup(wxWindow* page, const quorvel::JoinChoices& choices)
{
    auto* group = new wxStaticBoxSizer(wxVERTICAL, page, _("Format"));
    wxWindow* box = group->GetStaticBox();
    // In FormatRequest::Kind's order.
    const wxString formats[] = {_("As the first image"), _("One that holds every image"), _("Grey"),
                                _("Grey with alpha"), _("RGB"), _("RGBA")};
    // Selection indexes are cast directly to and from FormatRequest::Kind (here and in
    // GetChoices), so the items must stay in that enum's order.
    m_format = new wxChoice(box, ID_FORMAT, wxDefaultPosition, wxDefaultSize, 6, formats);
    m_format->SetSelection(int(choices.format.kind));
    m_depth = new wxChoice(box, wxID_ANY);
    // FillDepths reads m_format's selection, so the format must be created and selected before
    // this call.
    FillDepths(choices.format.depth);
    m_raw = new wxCheckBox(box, ID_RAW, _("Keep bytes as they are (no conversion)"));
    m_raw->SetValue(choices.raw);

    auto* grid = new wxFlexGridSizer(2, FromDIP(wxSize(8, 6)));
    grid->Add(new wxStaticText(box, wxID_ANY, _("Output format:")), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_format, 0, wxEXPAND);
    grid->Add(new wxStaticText(box, wxID_ANY, _("Depth:")), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_depth, 0, wxEXPAND);
    group->Add(grid, 0, wxALL, 6);
    group->Add(m_raw, 0, wxALL, 4);
    return group;
}

quorvel::JoinChoices OptionsDialog::GetChoices() const
{
    quorvel::JoinChoices c;
    c.across = m_direction->GetSelection() == 1;
    // The index of the checked size button. If none is checked, the index is 5, which gives size
    // First and no scale.
    const std::size_t chosen = std::size_t(std::find_if(m_sizes.begin(), m_sizes.end(),
                                                         [](const wxRadioButton* b) { return b->GetValue(); }) -
                                            m_sizes.begin());
    c.size = chosen == 1 ? Layout::Size::Max : Layout::Size::First;
    using Kind = quorvel::ScaleTarget::Kind;
    c.scale.kind = chosen == 2 ? Kind::Min : chosen == 3 ? Kind::Max : chosen == 4 ? Kind::Pixels : Kind::None;
    // The pixel count is kept only for the fifth button. Otherwise it is 0, which MakeSizeGroup
    // reads as "offer the default".
    c.scale.pixels = chosen == 4 ? uint32_t(m_scalePixels->GetValue()) : 0;
    c.align = alignAt(m_align->GetSelection());
    c.gap = uint32_t(m_gap->GetValue());
    c.hasBackground = m_hasBackground->GetValue();
    const wxColour colour = m_background->GetColour();
    c.background[0] = colour.Red();
    c.background[1] = colour.Green();
    c.background[2] = colour.Blue();
    c.background[3] = colour.Alpha();
    c.raw = m_raw->GetValue();
    c.strict = m_strict->GetValue();
    c.overlap = m_overlap->GetValue();
    c.pages = m_pages->GetValue();
    c.pageRows = uint32_t(m_pageRows->GetValue());
    c.cutExact = m_cut->GetSelection() == 1;
    c.cutTolerance = unsigned(m_cutTolerance->GetValue());
    c.format.kind = quorvel::FormatRequest::Kind(m_format->GetSelection());
    // When format.first() holds, the depth is stored as 0 whatever the depth list shows.
    c.format.depth = c.format.first() ? 0 : ChosenDepth();
    return c;
}

// A named colour type is 8 or 16 bits; only "the first image" and "one that
// holds every image" can leave the depth to the images.
void OptionsDialog::FillDepths(int depth)
{
    using Kind = quorvel::FormatRequest::Kind;
    // The First and Auto formats get an extra leading item that stands for depth 0. Every other
    // format gets only the 8 and 16 bit items, so the list holds 3 or 2 items.
    const int format = m_format->GetSelection();
    wxArrayString items;
    if (format == int(Kind::First))
        items.Add(_("As the first image"));
    else if (format == int(Kind::Auto))
        items.Add(_("As the images need"));
    items.Add(_("8 bits a sample"));
    items.Add(_("16 bits a sample"));
    m_depth->Set(items);
    SelectDepth(depth);
}

int OptionsDialog::ChosenDepth() const
{
    // With 3 items the index maps straight onto {0, 8, 16}. With 2 items an offset of 1 makes
    // index 0 mean 8 and index 1 mean 16. No selection (-1) gives 0.
    const int depths[] = {0, 8, 16};
    const int offset = m_depth->GetCount() == 3 ? 0 : 1;
    const int index = m_depth->GetSelection();
    return index < 0 ? 0 : depths[std::min(index + offset, 2)];
}

void OptionsDialog::SelectDepth(int depth)
{
    // This is the inverse of ChosenDepth. In a 2-item list, depth 0 (left to the images) selects 8
    // bits: index 0 stays at 0 after the shift.
    int index = depth == 16 ? 2 : depth == 8 ? 1 : 0;
    if (m_depth->GetCount() == 2)
        index = std::max(index - 1, 0);
    m_depth->SetSelection(index);
}

void OptionsDialog::OnDirection(wxCommandEvent&)
{
    UpdateDependents();
}

void OptionsDialog::OnBackgroundBox(wxCommandEvent&)
{
    UpdateDependents();
}

void OptionsDialog::OnFormatChoice(wxCommandEvent&)
{
    UpdateDependents();
}

void OptionsDialog::OnSizeChoice(wxCommandEvent&)
{
    UpdateDependents();
}

void OptionsDialog::UpdateDependents()
{
    // Size and alignment labels name the side that varies: width and left/right when stacked,
    // height and top/bottom side by side.
    const bool across = m_direction->GetSelection() == 1;
    m_sizeGroup->GetStaticBox()->SetLabel(across ? _("Height") : _("Width"));
    m_sizes[2]->SetLabel(across ? _("Each scaled to the shortest") : _("Each scaled to the narrowest"));
    m_sizes[3]->SetLabel(across ? _("Each scaled to the tallest") : _("Each scaled to the widest"));
    // The pixel spin is usable only while its own button is checked.
    m_scalePixels->Enable(m_sizes[4]->GetValue());
    m_alignLabel->SetLabel(across ? _("Shorter images:") : _("Narrower images:"));
    const wxString sides[2][3] = {{_("Left"), _("Centre"), _("Right")}, {_("Top"), _("Middle"), _("Bottom")}};
    for (unsigned i = 0; i < 3; ++i)
        m_align->SetString(i, sides[across ? 1 : 0][i]);
    m_background->Enable(m_hasBackground->GetValue());
    // Rebuilds the depth list for the current format but keeps the depth. For example, going from
    // "As the first image" to RGB reads depth 0, and SelectDepth then selects 8 bits. This must
    // come before GetChoices so the rules see the refilled list.
    FillDepths(ChosenDepth());
    // The engine's rules decide what goes with what; the tooltip says why not.
    const quorvel::JoinOptions settled = quorvel::toJoinOptions(GetChoices());
    // A ruled control is enabled only when conflictsOf finds nothing for its option. Of several
    // conflicts, only the first one's reason becomes the tooltip.
    for (const auto& [option, control] : m_ruled) {
        const std::vector<quorvel::OptionConflict> refused = quorvel::conflictsOf(option, settled);
        control->Enable(refused.empty());
        if (refused.empty())
            control->UnsetToolTip();
        else
            control->SetToolTip(RefusalReason(refused.front()));
    }
    // The label follows the enabled state that the rules loop just gave m_align.
    m_alignLabel->Enable(m_align->IsEnabled());
    // Not rules, only what has no use: the rows of a page without pages,
    // a tolerance for a cut that looks for no plain row.
    m_pageRows->Enable(m_pages->IsEnabled() && m_pages->GetValue());
    // IsEnabled() here reads the state the rules loop just set, so a tolerance the rules refuse
    // stays disabled. This line must therefore follow the loop. Otherwise the tolerance is enabled
    // only for the "plain row" cut, index 0.
    m_cutTolerance->Enable(m_cutTolerance->IsEnabled() && m_cut->GetSelection() == 0);
    // Relabelling can change control widths, so the layout is redone once a sizer exists. During
    // construction there is none yet.
    if (GetSizer() != nullptr)
        Layout();
}
