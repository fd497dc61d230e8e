// The message box, the result dialog, the about box and the icon button.
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include "ui/about_dialog.h"
#include "ui/button_ex.h"
#include "ui/message_box.h"
#include "ui/result_dialog.h"
#include "ui/strings.h"
#include "ui/ui_test.h"
#include "ui/ui_test_classes.h"

using namespace tav::ui;

class DialogTest : public QObject {
    Q_OBJECT
private slots:
    // Columns: the box's type flags, how it is answered, the expected return id, whether the
    // second button shows, and which icon label shows.
    void messageBoxAnswers_data() {
        QTest::addColumn<unsigned>("type");
        QTest::addColumn<QString>("action");  // a button's name, "escape" or "close"
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("cancelShown");
        QTest::addColumn<QString>("icon");
        QTest::newRow("ok box, OK") << unsigned(kMbOk) << "button1st" << kIdOk << false << "skin_icon_information";
        // Escape on an OK-only box still answers kIdCancel, though no Cancel button is visible.
        QTest::newRow("ok box, Escape") << unsigned(kMbOk) << "escape" << kIdCancel << false << "skin_icon_information";
        QTest::newRow("question, OK") << unsigned(kMbOkCancel) << "button1st" << kIdOk << true << "skin_icon_question";
        QTest::newRow("question, Cancel") << unsigned(kMbOkCancel) << "button2nd" << kIdCancel << true
                                          << "skin_icon_question";
        QTest::newRow("question, Escape") << unsigned(kMbOkCancel) << "escape" << kIdCancel << true
                                          << "skin_icon_question";
        QTest::newRow("question, window closed") << unsigned(kMbOkCancel) << "close" << kIdCancel << true
                                                 << "skin_icon_question";
        QTest::newRow("stop sign") << unsigned(kMbOk | kMbIconHand) << "button1st" << kIdOk << false << "skin_icon_hand";
        QTest::newRow("warning") << unsigned(kMbOkCancel | kMbIconExclamation) << "button1st" << kIdOk << true
                                 << "skin_icon_exclamation";
    }
    void messageBoxAnswers() {
        QFETCH(unsigned, type);
        QFETCH(QString, action);
        QFETCH(int, answer);
        QFETCH(bool, cancelShown);
        QFETCH(QString, icon);
        QString shownCaption, shownText, shownIcons;
        // It starts as the opposite of the expected value, so the comparison fails if the handler
        // never ran.
        bool cancelVisible = !cancelShown;
        tavuitest::AnswerNextDialog([&](QDialog* box) {
            shownCaption = box->findChild<QLabel*>(QStringLiteral("msgtitle"))->text();
            shownText = box->findChild<QLabel*>(QStringLiteral("msgtext"))->text();
            cancelVisible = box->findChild<QPushButton*>(QStringLiteral("button2nd"))->isVisible();
            // The names of every visible icon label are joined, so matching a single name also
            // proves that no second icon shows.
            for (QLabel* l : box->findChildren<QLabel*>())
                if (l->objectName().startsWith(QLatin1String("skin_icon_")) && l->isVisible())
                    shownIcons += l->objectName();
            // Any other action names the button to click.
            if (action == QLatin1String("escape")) QTest::keyClick(box, Qt::Key_Escape);
            else if (action == QLatin1String("close")) box->close();
            else box->findChild<QPushButton*>(action)->click();
        });
        QCOMPARE(MessageBox(nullptr, QStringLiteral("Format it?"), type), answer);
        QCOMPARE(shownCaption, Tr("notice"));
        QCOMPARE(shownText, QStringLiteral("Format it?"));
        QCOMPARE(cancelVisible, cancelShown);
        QCOMPARE(shownIcons, icon);
    }

    void resultDialogShowsItsSkinAndLines() {
        // Both known skins show a non-empty picture. An unknown skin name hides the picture label
        // while both text lines still show.
        for (auto [skin, image] : {std::pair{kSkinSuccess, true}, std::pair{kSkinError, true},
                                   std::pair{"skin.unknown", false}}) {
            SMyMessageBox box(nullptr, QStringLiteral("first"), QStringLiteral("second"), QLatin1String(skin));
            box.show();
            auto* picture = box.findChild<QLabel*>(QStringLiteral("imgchoose"));
            QCOMPARE(picture->isVisible(), image);
            if (image) QVERIFY(!picture->pixmap().isNull());
            QCOMPARE(box.findChild<QLabel*>(QStringLiteral("first_msgtext"))->text(), QStringLiteral("first"));
            QCOMPARE(box.findChild<QLabel*>(QStringLiteral("second_msgtext"))->text(), QStringLiteral("second"));
            QVERIFY(box.width() >= 320 && box.height() >= 260);
            // button1th closes the box as accepted.
            box.findChild<QPushButton*>(QStringLiteral("button1th"))->click();
            QCOMPARE(box.result(), int(QDialog::Accepted));
        }
        QStringList seen;
        // The answer is queued first so it is in place when ShowFailure opens its dialog; `seen`
        // collects the texts that dialog showed.
        tavuitest::ClickInNextDialog("button1th", &seen);
        ShowFailure(nullptr);
        QVERIFY(seen.contains(Tr("taskFailed")) && seen.contains(Tr("sorryTry")));
    }

    void aboutBoxNamesVersionAndHomePage() {
        // The about box must show this application version in its version label.
        QApplication::setApplicationVersion(QStringLiteral("9.8.7"));
        SDlgAbout about(nullptr);
        about.show();
        QVERIFY(about.findChild<QLabel*>(QStringLiteral("text_version"))->text().contains(QStringLiteral("9.8.7")));
        QVERIFY(about.findChild<QLabel*>(QStringLiteral("link_home"))->text().contains(Tr("home_url")));
        about.findChild<QPushButton*>(QStringLiteral("btn_ok"))->click();
        QCOMPARE(about.result(), int(QDialog::Accepted));
    }

    // Each draw mode puts the icon where its name says, and the picture
    // follows the layout.
    void buttonDrawModes_data() {
        QTest::addColumn<QString>("mode");
        for (const char* m : {"freeDraw", "vertIconText", "vertTextIcon", "horzIconText", "horzTextIcon"})
            QTest::newRow(m) << QString::fromLatin1(m);
    }
    void buttonDrawModes() {
        QFETCH(QString, mode);
        SButtonEx button;
        QPixmap red(16, 16);
        red.fill(Qt::red);
        button.setIcon(QIcon(red));
        button.setIconSize(QSize(16, 16));
        button.setText(QStringLiteral("Start"));
        // The separation of 5 is the gap the stacked modes are checked against; the two fixed
        // positions below apply only to freeDraw.
        button.setSepSize(5);
        button.setIconPos(QPoint(4, 30));
        button.setTextPos(QPoint(40, 4));
        // As a layout file sets it.
        QVERIFY(button.setProperty("drawMode", mode));
        QCOMPARE(button.drawModeName(), mode);
        button.resize(160, 90);

        const QRect icon = button.IconRect(), text = button.TextRect();
        QVERIFY(!icon.intersects(text));
        if (mode == QLatin1String("freeDraw")) {
            QCOMPARE(icon.topLeft(), QPoint(4, 30));
            QCOMPARE(text.topLeft(), QPoint(40, 4));
        } else if (mode == QLatin1String("vertIconText")) {
            // QRect's bottom is inclusive, so the gap is top minus bottom minus one: an icon
            // ending at row 40 and text starting at row 46 leaves 5 rows between them.
            QCOMPARE(text.top() - icon.bottom() - 1, 5);
        } else if (mode == QLatin1String("vertTextIcon")) {
            QCOMPARE(icon.top() - text.bottom() - 1, 5);
        } else if (mode == QLatin1String("horzIconText")) {
            QCOMPARE(text.left() - icon.right() - 1, 5);
        } else {
            QCOMPARE(icon.left() - text.right() - 1, 5);
        }
        // Painting must follow IconRect and TextRect: the icon's center is the red pixmap, and the
        // text's center is not red.
        const QImage picture = button.grab().toImage();
        QCOMPARE(QColor(picture.pixel(icon.center())), QColor(Qt::red));
        QVERIFY(QColor(picture.pixel(text.center())) != QColor(Qt::red));
    }

    void unknownDrawModeIsRefused() {
        SButtonEx button;
        QVERIFY(button.setDrawModeName(QStringLiteral("vertTextIcon")));
        // An unknown name is refused with false.
        QVERIFY(!button.setDrawModeName(QStringLiteral("diagonal")));
        // A name in the wrong case is not matched, so the mode stays at the vertTextIcon set
        // before.
        button.setProperty("drawMode", QStringLiteral("VERTICONTEXT"));
        QCOMPARE(button.drawMode(), SButtonEx::kVertTextIcon);
    }
};

TAV_UI_TEST(DialogTest)
#include "dialogs_test.moc"
