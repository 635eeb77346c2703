// The application object: builds and shows the one main window.
#pragma once

#include <wx/app.h>

class JoinerApp : public wxApp {
public:
    ~JoinerApp() override;
    bool OnInit() override;
};
