#include "Application.h"
#include "MainForm.h"
#include "SignalWatch.h"

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    application.SetTitle("VESK");
    TMainForm form;
    // Ctrl+C or a termination request ends the program as closing the window does.
    TSignalWatch signalWatch([&form, &application](int) {
        form.close();
        application.quit();
    });
    form.show();
    application.Run();
    return 0;
}
