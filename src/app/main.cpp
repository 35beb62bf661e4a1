#include "app/app.h"
#include "app/startup_probe.h"
#include "core/net/netssl.h"

#include <QApplication>

int main(int argc, char** argv)
{
    tavelo::startup_mark("main");
    // Help and version answer without a display, before Qt insists on one.
    if (const std::optional<int> code = tavelo::answer_early_options(argc, argv)) {
        return *code;
    }
    // The application object first: Qt's TLS layer, which the CA setup feeds, needs one to load.
    QApplication app(argc, argv);
    tavelo::startup_mark("application");
    // Before anything can reach the network.
    tavelo::install_ca_bundle();
    tavelo::startup_mark("ca-bundle");
    return tavelo::run(argc, argv);
}
