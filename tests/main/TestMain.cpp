#include <QApplication>
#include <QDir>

#include <gtest/gtest.h>

// Every test executable gets a QApplication on the offscreen platform, so that
// widgets, fonts and timers behave as in the program, and sees only the fonts
// the set-up installs, so that pictures do not change with the machine's
// other fonts (the processes the tests start inherit both).
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qputenv("FONTCONFIG_FILE", TEST_FONTS_CONF);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
