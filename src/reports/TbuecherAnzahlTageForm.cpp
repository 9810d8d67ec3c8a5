/*
 * Asks the user for a number of days from 0 to 365 and keeps the answer in the INI file. ask()
 * runs the dialog modally; each showing loads the stored number, and accept() or reject() sets
 * m_ok, from which ask() answers the number or nothing. Because the spin box repairs a bad entry
 * by itself, the event filter notes it first, and accept() relies on that note to refuse it.
 */
#include "TbuecherAnzahlTageForm.h"

#include "AppState.h"
#include "IniFile.h"
#include "IniKeys.h"
#include "Messages.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

constexpr char Caption[] = "Abgabedatumskontrolle";
constexpr char TextBefore[] = "Bücher anzeigen, die länger als ";
constexpr char TextAfter[] = "Tage ausgeliehen sind";
constexpr char TextNote[] = "0 = Alle ausgeliehenen anzeigen";
constexpr char TextNotANumber[] = "Bitte geben Sie die Anzahl der Tage als ganze Zahl "
                                  "von 0 bis 365 ein.";
// The limit also stands as a number in TextNotANumber, so the two change together.
constexpr int MaxDays = 365;
constexpr int ClientWidth = 257;
constexpr int ClientHeight = 122;

} // namespace

TbuecherAnzahlTageForm::TbuecherAnzahlTageForm(Messages& messages, QWidget* mainWindow)
    : QDialog(mainWindow, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_messages(messages), m_days(new QSpinBox(this)),
      m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    setObjectName(QStringLiteral("TbuecherAnzahlTageForm"));
    setWindowTitle(QString::fromUtf8(Caption));
    setModal(true);

    auto* before = new QLabel(QString::fromUtf8(TextBefore), this);
    auto* after = new QLabel(QString::fromUtf8(TextAfter), this);
    auto* note = new QLabel(QString::fromUtf8(TextNote), this);
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Stays at 6 points or more; a font sized in pixels reports -1 point, which cannot be set as a
    // size.
    fixed.setPointSizeF(std::max(6.0, font().pointSizeF() - 1));
    note->setFont(fixed);

    m_days->setObjectName(QStringLiteral("RzSpinEdit1"));
    m_days->setRange(0, MaxDays);
    // The trim drops the blank that ends the first label, so the joined name has single spaces.
    m_days->setAccessibleName(before->text().trimmed() + QLatin1Char(' ') + after->text());
    before->setBuddy(m_days);
    m_days->installEventFilter(this);

    m_buttons->setObjectName(QStringLiteral("RzDialogButtons1"));
    m_buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    m_buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    m_buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Abbrechen"));
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(10, 8, 10, 8);
    v->setSpacing(4);
    v->addWidget(before);
    auto* row = new QHBoxLayout;
    row->addWidget(m_days);
    row->addWidget(after, 1);
    v->addLayout(row);
    v->addWidget(note);
    v->addStretch();
    v->addWidget(m_buttons);

    // The constants are a minimum: a larger font or longer text widens the dialog before its size
    // is fixed.
    const QSize hint = sizeHint();
    setFixedSize(std::max(ClientWidth, hint.width()), std::max(ClientHeight, hint.height()));
}

std::optional<int> TbuecherAnzahlTageForm::ask()
{
    // The result of exec() is not used; m_ok alone tells OK from cancel.
    exec();
    if (!m_ok)
        return std::nullopt;
    return m_chosen;
}

void TbuecherAnzahlTageForm::showEvent(QShowEvent* event)
{
    // The spin box clamps what it is given: a stored 400 shows as 365, and m_remembered takes that
    // 365. The INI file keeps its 400 until OK.
    m_days->setValue(readKey(IniFile(AppState::iniFilePath()), IniKeys::MaxAusleihtage));
    m_remembered = m_days->value();
    m_ok = false;
    m_entryInvalid = false;
    QDialog::showEvent(event);
    m_days->setFocus();
    m_days->selectAll();
}

// Enter and leaving the field make the field repair an empty or unfinished
// entry by going back to its last value; what the user left there is
// looked at before that.
bool TbuecherAnzahlTageForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_days) {
        const bool enter = event->type() == QEvent::KeyPress &&
                           (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Return ||
                            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Enter);
        // Set anew at each Enter or loss of focus, so a corrected entry clears the mark of an
        // earlier bad one.
        if (enter || event->type() == QEvent::FocusOut)
            m_entryInvalid = !m_days->hasAcceptableInput();
    }
    // The event still travels on, so the field does its own repair after the look.
    return QDialog::eventFilter(watched, event);
}

void TbuecherAnzahlTageForm::accept()
{
    // The field takes digits only; what it cannot hold is an empty or
    // unfinished entry, which would otherwise quietly count as the last value.
    if (m_entryInvalid || !m_days->hasAcceptableInput()) {
        // The mark is used up here; the next attempt is judged by what is typed then.
        m_entryInvalid = false;
        m_messages.show(QString::fromUtf8(TextNotANumber));
        m_days->setFocus();
        m_days->selectAll();
        return;
    }
    // Turns typed text into the value before it is read.
    m_days->interpretText();
    m_chosen = m_days->value();
    writeKey(IniFile(AppState::iniFilePath()), IniKeys::MaxAusleihtage, m_chosen);
    m_ok = true;
    QDialog::accept();
}

// With 30 stored and 45 typed, cancelling puts 30 back in the field. m_chosen is not touched, so
// chosenDays() still answers the last OK.
void TbuecherAnzahlTageForm::reject()
{
    m_days->setValue(m_remembered);
    m_ok = false;
    QDialog::reject();
}
