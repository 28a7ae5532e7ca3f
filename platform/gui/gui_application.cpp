#include "platform/gui/gui_application.h"

#include <QApplication>

namespace kv::platform {

GuiApplication::GuiApplication(int& argc, char** argv) : owned_(QCoreApplication::instance() == nullptr) {
    if (owned_) new QApplication(argc, argv);
}

GuiApplication::~GuiApplication() {
    if (owned_) delete QCoreApplication::instance();
}

int GuiApplication::exec() {
    return QApplication::exec();
}

void ensure_gui_application() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "korvantis";
    static char* argv[] = {name, nullptr};
    // Kept in a static so that it stays reachable: it is never deleted, as other statics may
    // still hold fonts when the process ends.
    static QApplication* application = new QApplication(argc, argv);
    (void)application;
}

} // namespace kv::platform
