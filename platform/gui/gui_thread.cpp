#include "platform/gui/gui_thread.h"

#include "platform/gui/gui_application.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QMetaObject>
#include <QThread>

namespace kv::platform {

void post_to_gui_thread(std::function<void()> work) {
    // Queued calls to one receiver are delivered in the order they were posted.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

void process_gui_events() {
    ensure_gui_application();
    // Posted work may post more, and paints follow updates: go round until a pass finds nothing.
    for (int pass = 0; pass < 100; ++pass) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (!QCoreApplication::instance()->thread()->eventDispatcher()->processEvents(QEventLoop::AllEvents))
            break;
    }
}

} // namespace kv::platform
