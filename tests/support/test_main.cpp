// One main for every test executable: a QApplication exists for the whole run, so widget tests,
// queued signals and QTest helpers work in any suite. Widgets draw on the offscreen platform.
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setOrganizationName("tavelo-tests");
    QApplication::setApplicationName("Tavelo Studio Tests");
    return RUN_ALL_TESTS();
}
