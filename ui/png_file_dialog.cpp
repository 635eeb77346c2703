/*
 * Wraps wxFileDialog for two things. On GTK, each filter also matches its patterns in any letter
 * case. On every showing, the dialog starts where the last accepted choice was. The constructor
 * adds the caseless patterns once. ShowModal steers the dialog to m_lastChoice before showing and
 * records the new choice only after OK.
 */
#include "ui/png_file_dialog.h"

#include <wx/filename.h>
#include <wx/tokenzr.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>

#include <cctype>
#include <string>
#endif

namespace {

#ifdef __WXGTK__
// A glob that matches what `pattern` matches, in any letter case: "*.[pP][nN][gG]".
std::string anyCaseGlob(const std::string& pattern)
{
    // Each character that has distinct cases becomes a bracket holding both cases. Digits, dots
    // and wildcards are kept as they are.
    std::string glob;
    for (char c : pattern) {
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (lower == upper)
            glob += c;
        else
            glob += std::string("[") + lower + upper + "]";
    }
    return glob;
}
#endif

} // namespace

PngFileDialog::PngFileDialog(wxWindow* parent, const wxString& message, const wxString& defaultDir,
                             const wxString& defaultFile, const wxString& wildcard, long style)
    : wxFileDialog(parent, message, defaultDir, defaultFile, wildcard, style)
{
    MatchAnyLetterCase();
}

int PngFileDialog::ShowModal()
{
    // The path is empty on the first showing, so the dialog then opens with the directory and file
    // given to the constructor.
    if (!m_lastChoice.empty())
        StartFrom(m_lastChoice);
    const int result = wxFileDialog::ShowModal();
    if (result != wxID_OK)
        return result;
    // With several paths chosen, only the first is remembered. Its folder is where the next
    // showing starts.
    if (HasFlag(wxFD_MULTIPLE)) {
        wxArrayString chosen;
        GetPaths(chosen);
        if (!chosen.empty())
            m_lastChoice = chosen.front();
    } else {
        m_lastChoice = GetPath();
    }
    return result;
}

void PngFileDialog::MatchAnyLetterCase()
{
#ifdef __WXGTK__
    // Each filter that the toolkit made from the wildcard gains a caseless
    // copy of its patterns; its name, which the user sees, stays as it was.
    wxArrayString descriptions, patterns;
    if (!wxParseCommonDialogsFilter(GetWildcard(), descriptions, patterns))
        return;
    // Filters are paired with the parsed pattern lists by position. The loop stops at whichever
    // runs out first.
    GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(GetHandle()));
    size_t n = 0;
    for (GSList* f = filters; f != nullptr && n < patterns.size(); f = f->next, ++n) {
        // One wildcard entry can hold several patterns separated by ';'. Each one gets its own
        // caseless copy.
        wxStringTokenizer tokens(patterns[n], ";");
        while (tokens.HasMoreTokens()) {
            const std::string glob = anyCaseGlob(tokens.GetNextToken().utf8_string());
            gtk_file_filter_add_pattern(GTK_FILE_FILTER(f->data), glob.c_str());
        }
    }
    // This frees only the list's nodes. The filters themselves remain with the chooser.
    g_slist_free(filters);
#endif
}

void PngFileDialog::StartFrom(const wxString& path)
{
    const wxFileName previous(path);
    SetDirectory(previous.GetPath());
    // Only a save dialog refills the file name. An open dialog gets just the folder.
    if (HasFlag(wxFD_SAVE))
        SetFilename(previous.GetFullName());
}
