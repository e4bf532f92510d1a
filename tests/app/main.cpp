// One QApplication for every test of the window.

#include <gtest/gtest.h>
#include <QApplication>

int main(int argc, char** argv) {
    // The window tests never need a display (test discovery runs this too).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
