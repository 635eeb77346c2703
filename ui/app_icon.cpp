// Puts the application's icon on a window, in every size the program holds.
#include "ui/app_icon.h"

#include <wx/frame.h>
#include <wx/iconbndl.h>
#include <wx/image.h>
#include <wx/mstream.h>

#ifndef __WXMSW__
#include "resources/icon_data.h"
#endif

namespace quorvel {

namespace {

#ifndef __WXMSW__
// When the bytes do not decode as PNG, the icon returned is left empty.
wxIcon iconFromPng(const unsigned char* data, std::size_t size)
{
    wxMemoryInputStream stream(data, size);
    wxImage image(stream, wxBITMAP_TYPE_PNG);
    wxIcon icon;
    if (image.IsOk())
        icon.CopyFromBitmap(wxBitmap(image));
    return icon;
}
#endif

} // namespace

void setApplicationIcon(wxFrame* frame)
{
#ifdef __WXMSW__
    // On Windows the icon comes from the "QUORVEL" icon resource in the executable.
    frame->SetIcon(wxIcon("QUORVEL", wxBITMAP_TYPE_ICO_RESOURCE));
#else
    // The PNG handler must be registered before wxImage can decode the streams. It is added only
    // if it is not already present.
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr)
        wxImage::AddHandler(new wxPNGHandler);
    wxIconBundle icons;
    for (std::size_t i = 0; i < quorvel_icons_count; ++i)
        icons.AddIcon(iconFromPng(quorvel_icons[i].data, quorvel_icons[i].size));
    frame->SetIcons(icons);
#endif
}

} // namespace quorvel
