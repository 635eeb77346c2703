#include "app/language.h"

#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/translation.h>
#include <wx/uilocale.h>

#ifndef QUORVEL_LOCALEDIR_FROM_BINDIR
#error "QUORVEL_LOCALEDIR_FROM_BINDIR must come from the build"
#endif

namespace quorvel {

void setUpLanguage()
{
    // Fails only when the session names a locale the system lacks; the
    // window then stays in English, which is all that can be done.
    wxUILocale::UseDefault();

    const wxString programDir = wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(programDir + "/locale");
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(programDir + "/" + QUORVEL_LOCALEDIR_FROM_BINDIR);

    auto* translations = new wxTranslations;
    wxTranslations::Set(translations);
    translations->AddStdCatalog();
    translations->AddCatalog("quorvel");
}

} // namespace quorvel
