// The main window: the header with its menus, the three pages in tabs,
// the language switch, and no silent close while a task runs.
#pragma once

#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

#include "ui/language.h"

namespace Ui {
class MainWindow;
class PageCopy;
class PageBackup;
class PageRestore;
}

namespace tav::ui {

class CCopyHandler;
class CBackupHandler;
class CRestoreHandler;
class TaskPage;

// Menu item numbers, as the menus have always used them.
enum MenuId : int {
    kMenuLanguage = 50,
    kMenuEnglish = kEnglish,
    kMenuChinese = kChinese,
    kMenuExit = 168,
    kMenuHome = 200,
    kMenuHelp = 201,
    kMenuAbout = 202,
};

// The marker file that tells the program it runs from its boot media.
inline constexpr const char* kBootMediaMarker = "pe_tmp.txt";
bool RunsFromBootMedia(const QString& programDirectory);

class CMainDlg : public QWidget {
    Q_OBJECT
public:
    // `programDirectory` is where the boot-media marker would lie.
    explicit CMainDlg(const QString& programDirectory);
    ~CMainDlg() override;

    CCopyHandler* copyPage() const { return copy_; }
    CBackupHandler* backupPage() const { return backup_; }
    CRestoreHandler* restorePage() const { return restore_; }
    bool bootMediaMode() const { return bootMedia_; }

    // The two menus as the header's buttons open them (rebuilt each time, in
    // the current language, the current language checked).
    std::unique_ptr<QMenu> MakeCommonMenu();
    std::unique_ptr<QMenu> MakeLanguageMenu();
    // What a menu item does.
    void MenuCommand(int id);
    void SwitchLanguage(LanguageId id);

    // What "Make Boot Disk" does (the rescue media dialog unless changed).
    void SetBootMediaAction(std::function<void()> action);

    // How a web page is opened (tests look instead of opening).
    void SetUrlOpener(std::function<void(const QString&)> open) { openUrl_ = std::move(open); }

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowMenuBelow(QMenu& menu, QWidget* button);
    void OpenUrl(const QString& url);

    std::unique_ptr<Ui::MainWindow> form_;
    std::unique_ptr<Ui::PageCopy> copyForm_;
    std::unique_ptr<Ui::PageBackup> backupForm_;
    std::unique_ptr<Ui::PageRestore> restoreForm_;
    CCopyHandler* copy_ = nullptr;
    CBackupHandler* backup_ = nullptr;
    CRestoreHandler* restore_ = nullptr;
    bool bootMedia_ = false;
    std::function<void()> bootMediaAction_;
    std::function<void(const QString&)> openUrl_;
    QTimer closeWait_;  // after "stop the task?" was answered OK: closes once the task has ended
};

}  // namespace tav::ui
