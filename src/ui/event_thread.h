// Notifications from worker threads to the window: posted from any thread,
// delivered on the UI thread in the order posted, to the page they name.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>

namespace tav::ui {

class EventThread : public QEvent {
public:
    // What happened.
    enum Kind : std::uint16_t {
        kDiskCheckEnded = 1,  // value 1: the check failed, 0: it succeeded
        kBootFixEnded = 2,    // value 0: success, else the fix-up's code
        kEnablePage = 3,      // value 1: the page's inputs on and cancel off; 0 the reverse
    };

    EventThread(QObject* sender, std::uint16_t kind, std::int32_t value, QString text = {});

    static QEvent::Type EventType();

    // The page the notification is for.
    QObject* sender() const { return sender_.data(); }
    std::uint16_t kind() const { return kind_; }
    std::int32_t value() const { return value_; }
    const QString& text() const { return text_; }

    // True when the notification is for `page` or a control inside it.
    bool IsFor(const QObject* page) const;

private:
    QPointer<QObject> sender_;
    std::uint16_t kind_;
    std::int32_t value_;
    QString text_;
};

// The process-wide notification centre. The main window registers itself
// as the receiver; FireEventAsync can be called from any thread and never
// waits for the UI thread. Without a receiver the notification is dropped.
void SetNotificationReceiver(QObject* receiver);
void FireEventAsync(QObject* sender, std::uint16_t kind, std::int32_t value, QString text = {});

}  // namespace tav::ui
