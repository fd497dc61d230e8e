#include "ui/event_thread.h"

#include <QCoreApplication>

#include <atomic>

#include "log/logger.h"

namespace tav::ui {

namespace {

std::atomic<QObject*> g_receiver{nullptr};

}  // namespace

EventThread::EventThread(QObject* sender, std::uint16_t kind, std::int32_t value, QString text)
    : QEvent(EventType()), sender_(sender), kind_(kind), value_(value), text_(std::move(text)) {}

QEvent::Type EventThread::EventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

bool EventThread::IsFor(const QObject* page) const {
    for (const QObject* o = sender_.data(); o != nullptr; o = o->parent())
        if (o == page) return true;
    return false;
}

void SetNotificationReceiver(QObject* receiver) { g_receiver.store(receiver); }

void FireEventAsync(QObject* sender, std::uint16_t kind, std::int32_t value, QString text) {
    QObject* receiver = g_receiver.load();
    if (receiver == nullptr) {
        Log().Less("notification of kind %u (value %d) dropped: no window to receive it", kind, value);
        return;
    }
    // postEvent is safe from any thread and keeps the order of events posted
    // to one receiver; the queue owns the event from here on.
    QCoreApplication::postEvent(receiver, new EventThread(sender, kind, value, std::move(text)));
}

}  // namespace tav::ui
