#include "FormRun.h"

#include "AppState.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

FormRun::FormRun()
{
    // Clears state that outlives a single form, so an earlier run's restart request does not carry
    // over.
    AppState::setRestartRequested(false);
    // The hooks capture this, so the object must stay at its address while the form lives.
    form = std::make_unique<TLesarieForm>(
        Services{messages, shell},
        SplashHooks{[this](const char* t) { splashTexts << QString::fromLatin1(t); },
                    [this] { ++splashHidden; }});
    form->setEndProgram([this](int code) { endedWith << code; });
}

FormRun::~FormRun() = default;

bool FormRun::start()
{
    form->show();
    form->activateWindow();
    const bool active = QTest::qWaitForWindowActive(form.get());
    // The file check beside the lists, unless a test looks at the window while it runs.
    while (waitForFileCheck && form->fileCheckRunning())
        QTest::qWait(2);
    return active && form->startupResult() == TLesarieForm::StartupResult::Complete;
}

void FormRun::click(const char* name) const
{
    QTest::mouseClick(find<QAbstractButton>(name), Qt::LeftButton);
}

void focusAwayAndBack(QWidget* widget, Qt::FocusReason reason)
{
    widget->setFocus(Qt::OtherFocusReason);
    if (reason == Qt::ActiveWindowFocusReason) {
        setActiveWindowNow(nullptr);
        setActiveWindowNow(widget->window());
        return;
    }
    QFocusEvent out(QEvent::FocusOut, reason);
    QCoreApplication::sendEvent(widget, &out);
    QFocusEvent in(QEvent::FocusIn, reason);
    QCoreApplication::sendEvent(widget, &in);
}

void writeIni(const TestLibrary& lib, const QString& extra)
{
    QDir().mkpath(QFileInfo(lib.iniPath()).absolutePath());
    QFile f(lib.iniPath());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(lib.iniPath()));
    // Since extra follows the database keys directly, keys before its first section header still
    // belong to [Datenbank].
    QString text = QStringLiteral("[Datenbank]\n") + lib.databaseKeys() + extra;
    // The update check of a run that builds every window must never leave the
    // machine: unless the test says otherwise, its server is a closed port of
    // 127.0.0.1 (port 9, where nothing listens).
    if (!extra.contains(QLatin1String("[Update]"), Qt::CaseInsensitive))
        text += QStringLiteral("\n[Update]\nSteuerdatei=http://127.0.0.1:9/lesarie-update.ini\n");
    f.write(text.toUtf8());
}

void typeText(QWidget* widget, const QString& text)
{
    // The character travels as the event's text, so umlauts need no key code.
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}
