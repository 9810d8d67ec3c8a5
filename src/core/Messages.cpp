/*
 * Shows the program's messages, questions and file choices as modal Qt dialogs and returns the
 * user's answer. Message and password texts first have their line breaks unified, and message
 * boxes show them as plain text under fixed German button labels. Each call blocks until its
 * dialog closes and takes the window active at that moment as parent. The base class supplies
 * defaults for the password and filter questions, so an implementation without them still gives an
 * answer.
 */
#include "Messages.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace {

// Message texts carry their own line breaks: a lone carriage return must
// break the line on screen as it does in a Windows message box.
QString screenText(QString text)
{
    // Pairs go before single characters: were the lone carriage return replaced first, "\r\n"
    // would become two line breaks.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1String("\n\r"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// Null while no window of the program is active; the dialog then opens without a parent.
QWidget* parentWindow()
{
    return QApplication::activeWindow();
}

int runBox(QMessageBox::Icon icon, const QString& caption, const QString& text)
{
    QMessageBox box(icon, caption, screenText(text), QMessageBox::Ok, parentWindow());
    // Qt would otherwise guess the format, and a text that looks like HTML, such as a title
    // holding tags, would be shown as markup.
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    return box.exec();
}

} // namespace

bool Messages::askPassword(const QString&, const QString&, QString* password)
{
    // Emptied even though nothing was asked, so a caller does not go on with an earlier value.
    if (password)
        password->clear();
    return false;
}

bool WidgetMessages::askPassword(const QString& text, const QString& caption, QString* password)
{
    QInputDialog dialog(parentWindow());
    dialog.setWindowTitle(caption);
    dialog.setLabelText(screenText(text));
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setOkButtonText(QStringLiteral("OK"));
    dialog.setCancelButtonText(QStringLiteral("Abbrechen"));
    const bool ok = dialog.exec() == QDialog::Accepted;
    // Cancelling empties the password, but an empty one can also be accepted with OK; only the
    // return value tells the two apart.
    if (password)
        *password = ok ? dialog.textValue() : QString();
    return ok;
}

QString Messages::saveFileNameAndFilter(const QString& title, const QString& folder,
                                        const QString& filter, bool* firstFilterSelected)
{
    // Set before the dialog is asked, and so also true when the user cancels.
    if (firstFilterSelected)
        *firstFilterSelected = true;
    return saveFileName(title, folder, filter);
}

void WidgetMessages::show(const QString& text)
{
    runBox(QMessageBox::NoIcon, QApplication::applicationDisplayName(), text);
}

void WidgetMessages::error(const QString& text, const QString& caption)
{
    runBox(QMessageBox::Critical, caption, text);
}

void WidgetMessages::information(const QString& text, const QString& caption)
{
    runBox(QMessageBox::Information, caption, text);
}

bool WidgetMessages::confirm(const QString& text)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Bestätigung"), screenText(text),
                    QMessageBox::Ok | QMessageBox::Cancel, parentWindow());
    box.setTextFormat(Qt::PlainText);
    // Only the label changes; the button keeps its role, so the comparison with Ok below still
    // holds.
    box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("Abbrechen"));
    // Closing the box or pressing Escape counts as Cancel and gives false.
    return box.exec() == QMessageBox::Ok;
}

bool WidgetMessages::askYesNo(const QString& text, const QString& caption)
{
    QMessageBox box(QMessageBox::Question, caption, screenText(text),
                    QMessageBox::Yes | QMessageBox::No, parentWindow());
    box.setTextFormat(Qt::PlainText);
    // The ampersand makes the next letter the shortcut, J for Ja and N for Nein.
    box.button(QMessageBox::Yes)->setText(QStringLiteral("&Ja"));
    box.button(QMessageBox::No)->setText(QStringLiteral("&Nein"));
    // No is the only button of its role, so Qt takes it for Escape and for closing the window:
    // both answer false.
    return box.exec() == QMessageBox::Yes;
}

bool WidgetMessages::askYesNoCancel(const QString& text, const QString& caption)
{
    QMessageBox box(QMessageBox::Question, caption, screenText(text),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, parentWindow());
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("&Ja"));
    box.button(QMessageBox::No)->setText(QStringLiteral("&Nein"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("Abbrechen"));
    // Escape and closing the window count as Cancel here, which the caller sees as the same false
    // as No.
    return box.exec() == QMessageBox::Yes;
}

QString WidgetMessages::openFileName(const QString& title, const QString& folder,
                                     const QString& filter)
{
    return QFileDialog::getOpenFileName(parentWindow(), title, folder, filter);
}

QString WidgetMessages::saveFileName(const QString& title, const QString& folder,
                                     const QString& filter)
{
    return QFileDialog::getSaveFileName(parentWindow(), title, folder, filter);
}

QString WidgetMessages::folderName(const QString& title, const QString& folder)
{
    return QFileDialog::getExistingDirectory(parentWindow(), title, folder);
}

QString WidgetMessages::saveFileNameAndFilter(const QString& title, const QString& folder,
                                              const QString& filter, bool* firstFilterSelected)
{
    QString selected;
    const QString name =
        QFileDialog::getSaveFileName(parentWindow(), title, folder, filter, &selected);
    // Filters are separated by ";;", so for "Text (*.txt);;Alle (*)" the first is "Text (*.txt)".
    // When the dialog reports no filter, the first one is assumed; that includes a cancelled
    // dialog, so the returned name has to be checked before this flag means anything.
    if (firstFilterSelected)
        *firstFilterSelected =
            selected.isEmpty() || selected == filter.section(QLatin1String(";;"), 0, 0);
    return name;
}
