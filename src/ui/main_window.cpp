/*
 * The frameless main window. It builds the main form and the three page forms, creates the copy,
 * backup and restore handlers from one volume inventory, and wires the header buttons and menus.
 * Notifications posted by worker threads arrive through event() and go to the page whose root
 * contains their sender. A language change retranslates the forms and pages. Closing while a task
 * runs asks for confirmation, asks the task to stop, then polls every 100 ms until no task phase
 * remains and closes.
 */
#include "ui/main_window.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMouseEvent>
#include <QUrl>
#include <QWindow>

#include "log/logger.h"
#include "ui/about_dialog.h"
#include "ui/backup_handler.h"
#include "ui/copy_handler.h"
#include "ui/event_thread.h"
#include "ui/make_media_dialog.h"
#include "ui/message_box.h"
#include "ui/restore_handler.h"
#include "ui/strings.h"
#include "ui/task_phase.h"
#include "ui_main_window.h"
#include "ui_page_backup.h"
#include "ui_page_copy.h"
#include "ui_page_restore.h"

namespace tav::ui {

bool RunsFromBootMedia(const QString& programDirectory) {
    // A marker file in the program's directory is the only test for running from boot media.
    return QFileInfo::exists(QDir(programDirectory).filePath(QLatin1String(kBootMediaMarker)));
}

CMainDlg::CMainDlg(const QString& programDirectory)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      form_(std::make_unique<Ui::MainWindow>()),
      copyForm_(std::make_unique<Ui::PageCopy>()),
      backupForm_(std::make_unique<Ui::PageBackup>()),
      restoreForm_(std::make_unique<Ui::PageRestore>()) {
    // The page forms are set up inside widgets of the main form, so the main form must be set up
    // first.
    form_->setupUi(this);
    copyForm_->setupUi(form_->page_copy);
    backupForm_->setupUi(form_->page_backup);
    restoreForm_->setupUi(form_->page_restore);
    setFixedSize(910, 660);

    // One inventory fills the three pages at start.
    const std::vector<VolumeEntry> volumes = TakeInventory();
    // All three handlers get `this` and the same inventory, so the pages start from identical
    // volume lists.
    copy_ = new CCopyHandler(this, volumes);
    backup_ = new CBackupHandler(this, volumes);
    restore_ = new CRestoreHandler(this, volumes);
    // Takes one fresh inventory and gives it to all three handlers, so the pages never list
    // different volumes.
    const auto renewAll = [this] {
        const std::vector<VolumeEntry> fresh = TakeInventory();
        copy_->Renew(fresh);
        backup_->Renew(fresh);
        restore_->Renew(fresh);
    };
    for (TaskPage* page : {static_cast<TaskPage*>(copy_), static_cast<TaskPage*>(backup_), static_cast<TaskPage*>(restore_)}) {
        // A task ending on any page renews every page.
        page->WhenTaskEnded(renewAll);
        // A refresh asked on one page is one for the three.
        page->WhenRefreshAsked(renewAll);
    }
    // From here on, worker notifications reach this window; the destructor unregisters it, so none
    // are posted after it is gone.
    SetNotificationReceiver(this);

    bootMedia_ = RunsFromBootMedia(programDirectory);
    // On boot media the button is hidden and disabled and no action is set, so the click handler
    // below finds nothing to run.
    if (bootMedia_) {
        form_->btn_makepe->hide();
        form_->btn_makepe->setEnabled(false);
    } else {
        // The action makes boot media and opens the finished folder through OpenUrl as a file URL.
        SetBootMediaAction([this] {
            MakeBootMedia(this, ops::MediaRequest{},
                          [this](const QString& folder) { OpenUrl(QUrl::fromLocalFile(folder).toString()); });
        });
    }

    connect(form_->btn_logo, &QToolButton::clicked, this, [this] { OpenUrl(Tr("home_url")); });
    connect(form_->btn_close, &QToolButton::clicked, this, &QWidget::close);
    connect(form_->btn_min, &QToolButton::clicked, this, &QWidget::showMinimized);
    connect(form_->btn_menu, &QToolButton::clicked, this, [this] {
        // The menu lives only while exec blocks in ShowMenuBelow; the unique_ptr then deletes it
        // along with its actions and connections.
        std::unique_ptr<QMenu> menu = MakeLanguageMenu();
        ShowMenuBelow(*menu, form_->btn_menu);
    });
    connect(form_->btn_menu2, &QToolButton::clicked, this, [this] {
        std::unique_ptr<QMenu> menu = MakeCommonMenu();
        ShowMenuBelow(*menu, form_->btn_menu2);
    });
    connect(form_->btn_makepe, &QPushButton::clicked, this, [this] {
        if (bootMediaAction_) bootMediaAction_();
    });

    // The frameless window moves when its header is dragged.
    form_->header->installEventFilter(this);
    // Both the header and the title label are filtered, so a press on the title also drags the
    // window.
    form_->text_title->installEventFilter(this);

    closeWait_.setInterval(100);
    closeWait_.setObjectName(QStringLiteral("timer_7"));
    // Polls until no task phase remains; close then goes through because closeEvent accepts when
    // no task runs.
    connect(&closeWait_, &QTimer::timeout, this, [this] {
        if (CurrentTaskPhase() != kNoTask) return;
        closeWait_.stop();
        close();
    });
}

CMainDlg::~CMainDlg() { SetNotificationReceiver(nullptr); }

void CMainDlg::SetBootMediaAction(std::function<void()> action) {
    bootMediaAction_ = std::move(action);
    // The button is enabled only when an action is set; on boot media it stays disabled whatever
    // action is set.
    if (!bootMedia_) form_->btn_makepe->setEnabled(static_cast<bool>(bootMediaAction_));
}

std::unique_ptr<QMenu> CMainDlg::MakeCommonMenu() {
    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName(QStringLiteral("menu_common"));
    // Each action stores its id as data and calls MenuCommand with that id.
    for (auto [id, key] : {std::pair{kMenuHome, TAV_KEY("menuHome")}, std::pair{kMenuHelp, TAV_KEY("menuHelp")},
                           std::pair{kMenuAbout, TAV_KEY("menuAbout")}}) {
        QAction* action = menu->addAction(Tr(key));
        action->setData(id);
        connect(action, &QAction::triggered, this, [this, id] { MenuCommand(id); });
    }
    return menu;
}

std::unique_ptr<QMenu> CMainDlg::MakeLanguageMenu() {
    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName(QStringLiteral("menu_lang"));
    QMenu* languages = menu->addMenu(Tr("menuLanguage"));
    languages->menuAction()->setData(static_cast<int>(kMenuLanguage));
    auto* group = new QActionGroup(languages);
    for (auto [id, key] : {std::pair{kMenuEnglish, TAV_KEY("menuEnglish")}, std::pair{kMenuChinese, TAV_KEY("menuChinese")}}) {
        QAction* action = languages->addAction(Tr(key));
        action->setData(id);
        action->setCheckable(true);
        // The current language's entry is checked, and the action group keeps the two entries
        // exclusive.
        action->setChecked(static_cast<int>(CurrentLanguage()) == static_cast<int>(id));
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, id] { MenuCommand(id); });
    }
    QAction* exit = menu->addAction(Tr("menuExit"));
    exit->setData(static_cast<int>(kMenuExit));
    connect(exit, &QAction::triggered, this, [this] { MenuCommand(kMenuExit); });
    return menu;
}

void CMainDlg::ShowMenuBelow(QMenu& menu, QWidget* button) {
    // The menu's right edge lines up with the button's right edge, just below it; e.g. a 40-wide
    // button and a 150-wide menu open at x = -110 from the button's left.
    menu.exec(button->mapToGlobal(QPoint(button->width() - menu.sizeHint().width(), button->height())));
}

void CMainDlg::MenuCommand(int id) {
    switch (id) {
        case kMenuHome:
            OpenUrl(Tr("home_url"));
            break;
        case kMenuHelp:
            OpenUrl(Tr("help_url"));
            break;
        case kMenuAbout: {
            SDlgAbout about(this);
            about.exec();
            break;
        }
        case kMenuEnglish:
        case kMenuChinese:
            // The id is cast straight to LanguageId, so the code relies on the two menu ids having
            // the kEnglish and kChinese values.
            SwitchLanguage(static_cast<LanguageId>(id));
            break;
        case kMenuExit:
            close();
            break;
        default:
            break;
    }
}

void CMainDlg::OpenUrl(const QString& url) {
    // An openUrl_ that has been set takes precedence over the desktop's URL handler.
    if (openUrl_) openUrl_(url);
    else QDesktopServices::openUrl(QUrl(url));
}

void CMainDlg::SwitchLanguage(LanguageId id) {
    if (id == CurrentLanguage()) return;
    // The result is not checked: if a table is missing, the language simply stays as it was.
    InstallLanguage(id);  // every window hears of it and translates again
}

bool CMainDlg::event(QEvent* event) {
    if (event->type() == EventThread::EventType()) {
        const auto* notification = static_cast<EventThread*>(event);
        // The first page whose root is the sender or one of its ancestors handles the
        // notification. A notification that matches no page, or whose sender is gone, is still
        // consumed and goes nowhere.
        for (TaskPage* page : {static_cast<TaskPage*>(copy_), static_cast<TaskPage*>(backup_),
                               static_cast<TaskPage*>(restore_)}) {
            if (notification->IsFor(page->root())) {
                page->OnNotification(*notification);
                break;
            }
        }
        return true;
    }
    return QWidget::event(event);
}

void CMainDlg::changeEvent(QEvent* event) {
    // The null checks on the pages cover a LanguageChange that arrives before the handlers are
    // created.
    if (event->type() == QEvent::LanguageChange && form_) {
        form_->retranslateUi(this);
        copyForm_->retranslateUi(form_->page_copy);
        backupForm_->retranslateUi(form_->page_backup);
        restoreForm_->retranslateUi(form_->page_restore);
        for (TaskPage* page : {static_cast<TaskPage*>(copy_), static_cast<TaskPage*>(backup_),
                               static_cast<TaskPage*>(restore_)})
            if (page) page->Retranslate();
    }
    QWidget::changeEvent(event);
}

void CMainDlg::closeEvent(QCloseEvent* event) {
    // With no task running, the close goes through at once.
    if (CurrentTaskPhase() == kNoTask) {
        event->accept();
        return;
    }
    event->ignore();
    // A repeated close while waiting does nothing more; the timer will close the window.
    if (closeWait_.isActive()) return;  // already stopping
    if (MessageBox(this, Tr("noticeForceExit"), kMbOkCancel) != kIdOk) return;
    Log().Less("closing: the running task (phase %d) is asked to stop", CurrentTaskPhase());
    // StopCurrentTask only asks the task to stop; closeWait_ repeats the close once the phase is
    // kNoTask.
    StopCurrentTask();
    closeWait_.start();
}

bool CMainDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
        windowHandle() != nullptr) {
        // A left press on the header or the title hands the move to the window system, and the
        // press is consumed.
        windowHandle()->startSystemMove();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace tav::ui
