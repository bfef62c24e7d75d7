// The main of the GUI test programs: one application object titled as the program's, whose
// error box the tests replace.
#include "Application.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    application.SetTitle("VESK");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
