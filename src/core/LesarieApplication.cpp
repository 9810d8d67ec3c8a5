/*
 * Sets up the Qt application in German and catches exceptions that escape from event handlers. Qt
 * delivers events through notify(), which turns an exception into a text and hands it to
 * reportUnhandled(). That prints it to standard error, adds it to the log if a path is set, and
 * shows a box if a Messages object is set. Both are set after construction, so earlier errors
 * reach standard error alone.
 */
#include "LesarieApplication.h"

#include "DbError.h"
#include "Messages.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>
#include <exception>

LesarieApplication::LesarieApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    // The program speaks German whatever the desktop's language: Qt's own
    // texts (the file and folder dialogs, the buttons of standard boxes, the
    // context menus of edits) come from Qt's German translation.
    auto* qtTexts = new QTranslator(this);
    // If the translation cannot be loaded, nothing is installed and Qt's own texts stay in
    // English.
    if (qtTexts->load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"),
                      QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(qtTexts);
}

bool LesarieApplication::notify(QObject* receiver, QEvent* event)
{
    // The first matching handler wins, so the general ones must stay below DbError.
    try {
        return QApplication::notify(receiver, event);
    } catch (const DbError& e) {
        reportUnhandled(QStringLiteral("Datenbankfehler :\r\r") + e.message());
    } catch (const std::exception& e) {
        reportUnhandled(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        reportUnhandled(QStringLiteral("Unbekannter Fehler"));
    }
    // Reached only after an exception: the event counts as not handled.
    return false;
}

void LesarieApplication::reportUnhandled(const QString& what)
{
    std::fprintf(stderr, "Lesarie: unbehandelter Fehler: %s\n", qPrintable(what));
    if (!m_errorLogPath.isEmpty())
        appendErrorLog(m_errorLogPath, what);
    // An error inside the error box itself must not open another box.
    if (m_messages && !m_reporting) {
        // While this is set, a further error is still printed and logged, but opens no box.
        m_reporting = true;
        m_messages->error(QStringLiteral("Ein unerwarteter Fehler ist aufgetreten:\r\n") + what +
                              (m_errorLogPath.isEmpty()
                                   ? QString()
                                   : QStringLiteral("\r\n\r\nDer Fehler wurde in der Datei ") +
                                         m_errorLogPath + QStringLiteral(" festgehalten.")),
                          QStringLiteral("Die Lesarie - Fehler"));
        m_reporting = false;
    }
}

QString errorLogPathFor(const QString& iniPath)
{
    const QFileInfo fi(iniPath);
    return fi.absolutePath() + QLatin1Char('/') + fi.completeBaseName() +
           QStringLiteral("-Fehler.log");
}

void appendErrorLog(const QString& logPath, const QString& text)
{
    QFile f(logPath);
    // A log that cannot be opened is skipped silently, so that logging does not disturb the report
    // in progress.
    if (!f.open(QIODevice::Append | QIODevice::Text))
        return;
    f.write((QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")) +
             QStringLiteral("  ") + text + QLatin1Char('\n'))
                .toUtf8());
}
