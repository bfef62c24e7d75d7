#include "Application.h"
#include "MainForm.h"

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    application.SetTitle("VESK");
    TMainForm form;
    form.show();
    application.Run();
    return 0;
}
