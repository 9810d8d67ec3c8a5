/*
 * Shows the borrowers with overdue books and turns the ticked ones into letters or e-mails. The
 * constructor reads the settings and builds three pages; load() then fetches m_borrowers and fills
 * the tree, so it has to run before the dialog is of use. Ticks are written back to m_borrowers,
 * which the tree, the summary and the runs share. Each output button first passes readyToWrite(),
 * then hands the list to ReminderRun, with setBusy() around the run. Afterwards the borrowers who
 * were reached are unticked and the tree is rebuilt. Closing saves the settings.
 */
#include "TdlgMahnungen.h"

#include "DbError.h"
#include "IniFile.h"
#include "Messages.h"
#include "PrintTarget.h"
#include "ReminderRun.h"
#include "ReminderTemplates.h"
#include "ValueLabel.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// These texts are UTF-8 bytes, so they go through utf8() before they are shown; read as Latin-1
// the umlauts would break.
constexpr char Caption[] = "Mahnungen erstellen";
constexpr char TextNothingOverdue[] = "Es sind keine Bücher überfällig; es gibt nichts zu mahnen.";
constexpr char TextPersonNothingOverdue[] =
    "Diese Person hat keine überfälligen Bücher; es gibt nichts zu mahnen.";
constexpr char TextNoLetters[] =
    "Unter den ausgewählten Personen ist keine ohne E-Mail-Adresse; es ist kein Brief zu "
    "schreiben.";
constexpr char TextNoMails[] =
    "Unter den ausgewählten Personen ist keine mit E-Mail-Adresse; es ist keine E-Mail zu senden.";
constexpr char TextBadPlaceholders[] =
    "Die Texte enthalten Platzhalter, die das Programm nicht kennt. Bitte berichtigen Sie sie; "
    "es wurde nichts gedruckt oder versandt.\r\r";
constexpr char TextNoServer[] =
    "Bitte geben Sie zuerst den Mailserver der Bibliothek an (Seite „Bibliothek und Versand“).";
constexpr char TextNoSender[] =
    "Bitte geben Sie zuerst eine gültige Absenderadresse der Bibliothek an (Seite „Bibliothek "
    "und Versand“).";

constexpr char TextNoPasswordInClear[] =
    "Ohne Verschlüsselung wird kein Kennwort an den Mailserver gesendet. Bitte wählen Sie "
    "STARTTLS oder TLS (Seite „Bibliothek und Versand“), oder lassen Sie den Benutzer leer, "
    "wenn der Server E-Mails ohne Anmeldung annimmt.";

QString utf8(const char* s)
{
    return QString::fromUtf8(s);
}

QString day(const QDate& d)
{
    return d.toString(QStringLiteral("dd.MM.yyyy"));
}

// Ties the caption to its field for keyboard and screen reader. The field must already exist, and
// it takes the caption as its accessible name.
QLabel* buddyLabel(const QString& text, QWidget* field, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setBuddy(field);
    field->setAccessibleName(text);
    return label;
}

} // namespace

// m_settings is read with m_iniPath, as the parameter has been moved from by then. Members are
// initialised in the order of their declaration, so m_iniPath has to be declared before
// m_settings.
TdlgMahnungen::TdlgMahnungen(Database& db, Messages& messages, QString iniPath,
                             const Request& request, QWidget* parent)
    : QDialog(parent), m_db(db), m_messages(messages), m_iniPath(std::move(iniPath)),
      m_request(request), m_settings(ReminderSettings::read(IniFile(m_iniPath))),
      m_print(std::make_unique<PrintTarget>(messages))
{
    setObjectName(QStringLiteral("TdlgMahnungen"));
    setWindowTitle(utf8(Caption));
    setAccessibleName(windowTitle());
    resize(1020, 640);

    auto* v = new QVBoxLayout(this);
    m_heading = new QLabel(m_request.title, this);
    m_heading->setObjectName(QStringLiteral("lblMahnungenTitel"));
    m_heading->setWordWrap(true);
    v->addWidget(m_heading);

    auto* tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("tabsMahnungen"));
    // The pages take their first values from m_settings. The tree stays empty for now: filling it
    // would call updateSummary(), which needs the buttons created further down.
    tabs->addTab(buildBorrowersPage(), QStringLiteral("Mahnungen"));
    tabs->addTab(buildTextsPage(), QStringLiteral("Texte"));
    tabs->addTab(buildSettingsPage(), QStringLiteral("Bibliothek und Versand"));
    v->addWidget(tabs, 1);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("pbMahnungen"));
    m_progress->setAccessibleName(QStringLiteral("Fortschritt"));
    // A range of 0 to 0 would make Qt show a moving busy bar, so the empty bar gets 0 to 1.
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    m_progress->hide();
    v->addWidget(m_progress);

    auto* buttons = new QHBoxLayout;
    m_pdf = new QPushButton(utf8("Briefe als PDF speichern …"), this);
    m_pdf->setObjectName(QStringLiteral("btnMahnungenPdf"));
    m_printButton = new QPushButton(utf8("Briefe drucken …"), this);
    m_printButton->setObjectName(QStringLiteral("btnMahnungenDrucken"));
    m_mail = new QPushButton(utf8("E-Mails senden …"), this);
    m_mail->setObjectName(QStringLiteral("btnMahnungenEmail"));
    m_close = new QPushButton(utf8("Schließen"), this);
    m_close->setObjectName(QStringLiteral("btnMahnungenSchliessen"));
    for (QPushButton* b : {m_pdf, m_printButton, m_mail, m_close}) {
        b->setAccessibleName(b->text());
        // Push buttons in a QDialog are auto-default otherwise, and Enter in a line edit could
        // then start a print or mail run.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    // Index 3 lies behind the three output buttons, so the space pushes only the close button to
    // the right.
    buttons->insertStretch(3);
    v->addLayout(buttons);
    connect(m_pdf, &QPushButton::clicked, this, &TdlgMahnungen::saveLettersAsPdf);
    connect(m_printButton, &QPushButton::clicked, this, &TdlgMahnungen::printLetters);
    connect(m_mail, &QPushButton::clicked, this, &TdlgMahnungen::sendMails);
    // reject() ends in done(), so this button saves the settings just as Escape does.
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
}

// Defined here because the unique_ptr needs the complete PrintTarget type to delete it.
TdlgMahnungen::~TdlgMahnungen() = default;

QWidget* TdlgMahnungen::buildBorrowersPage()
{
    // Has no parent yet; addTab() in the constructor takes ownership. The same holds for the other
    // two pages.
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    auto* label = new QLabel(utf8("Überfällige Bücher nach Person (Häkchen: wird gemahnt)"), page);
    v->addWidget(label);
    m_tree = new QTreeWidget(page);
    m_tree->setObjectName(QStringLiteral("treeMahnungen"));
    label->setBuddy(m_tree);
    m_tree->setAccessibleName(label->text());
    m_tree->setHeaderLabels({QStringLiteral("Person / Buch"),
                             QStringLiteral("Anschrift / Ausgabe am"), QStringLiteral("Versand"),
                             QStringLiteral("Stufe"), utf8("Tage überfällig")});
    m_tree->header()->setStretchLastSection(false);
    for (const auto& [column, width] : {std::pair{0, 330}, {1, 230}, {2, 210}, {3, 90}, {4, 110}})
        m_tree->setColumnWidth(column, width);
    m_tree->setUniformRowHeights(true);
    connect(m_tree, &QTreeWidget::itemChanged, this, &TdlgMahnungen::itemChanged);
    v->addWidget(m_tree, 1);
    auto* row = new QHBoxLayout;
    auto* caption = new QLabel(QStringLiteral("Auswahl:"), page);
    m_summary = new QLabel(page);
    m_summary->setObjectName(QStringLiteral("lblMahnungenAuswahl"));
    ValueLabel::mark(m_summary, QStringLiteral("Auswahl"));
    row->addWidget(caption);
    row->addWidget(m_summary, 1);
    v->addLayout(row);
    return page;
}

QWidget* TdlgMahnungen::buildTextsPage()
{
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    m_level = new QComboBox(page);
    m_level->setObjectName(QStringLiteral("cbMahnungenStufe"));
    // showLevelText() derives the level from the index, so the entries must stay in the order 1,
    // 2, 3 without gaps.
    for (int level = 1; level <= ReminderRules::HighestLevel; ++level)
        m_level->addItem(ReminderTemplates::levelName(level), level);
    form->addRow(buddyLabel(QStringLiteral("Text für"), m_level, page), m_level);
    m_text = new QPlainTextEdit(page);
    m_text->setObjectName(QStringLiteral("memoMahnungenText"));
    m_text->setTabChangesFocus(true);
    form->addRow(buddyLabel(QStringLiteral("Text"), m_text, page), m_text);
    m_subject = new QLineEdit(m_settings.subject, page);
    m_subject->setObjectName(QStringLiteral("edtMahnungenBetreff"));
    form->addRow(buddyLabel(QStringLiteral("Betreff"), m_subject, page), m_subject);
    auto* standard = new QPushButton(QStringLiteral("Standardtext"), page);
    standard->setObjectName(QStringLiteral("btnMahnungenStandardtext"));
    standard->setAccessibleName(standard->text());
    standard->setAutoDefault(false);
    form->addRow(QString(), standard);
    QStringList hints;
    // Built from the same table that the check uses, so the hint lists exactly the names that are
    // accepted.
    for (const ReminderTemplates::Placeholder& p : ReminderTemplates::Placeholders)
        hints << QStringLiteral("{%1}: %2").arg(QLatin1String(p.name), utf8(p.meaning));
    auto* hint = new QLabel(utf8("Platzhalter:\n") + hints.join(QLatin1Char('\n')), page);
    hint->setObjectName(QStringLiteral("lblMahnungenPlatzhalter"));
    hint->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    hint->setAccessibleName(hint->text());
    form->addRow(QString(), hint);

    m_text->setPlainText(m_settings.text(1));
    // Connected only now: adding the first entry already changes the current index from -1 to 0,
    // and showLevelText() would then have used m_text before it was created. Level 1 is on show
    // here, so m_shownLevel has to start at 1.
    connect(m_level, &QComboBox::currentIndexChanged, this, &TdlgMahnungen::showLevelText);
    // Replaces the text in the editor only, for the level on show. It reaches m_settings with the
    // next change of level or takeEdits(), and the other levels keep their wording.
    connect(standard, &QPushButton::clicked, this,
            [this] { m_text->setPlainText(ReminderTemplates::defaultText(m_shownLevel)); });
    return page;
}

QWidget* TdlgMahnungen::buildSettingsPage()
{
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    // `line` and `memo` create a field, add it with its label as a row and return it, so that the
    // caller can keep the pointer for takeEdits().
    auto line = [&](const QString& caption, const char* name, const QString& value) {
        auto* e = new QLineEdit(value, page);
        e->setObjectName(QLatin1String(name));
        form->addRow(buddyLabel(caption, e, page), e);
        return e;
    };
    auto memo = [&](const QString& caption, const char* name, const QString& value) {
        auto* e = new QPlainTextEdit(value, page);
        e->setObjectName(QLatin1String(name));
        e->setTabChangesFocus(true);
        e->setMaximumHeight(80);
        form->addRow(buddyLabel(caption, e, page), e);
        return e;
    };
    m_libraryName = line(QStringLiteral("Name der Bibliothek"), "edtMahnungenBibliothek",
                         m_settings.library.name);
    m_libraryAddress = memo(QStringLiteral("Anschrift der Bibliothek"), "memoMahnungenAnschrift",
                            m_settings.library.address);
    m_signature = memo(QStringLiteral("Unterschrift"), "memoMahnungenUnterschrift",
                       m_settings.library.signature);
    m_sender =
        line(QStringLiteral("Absenderadresse (E-Mail)"), "edtMahnungenAbsender", m_settings.sender);
    m_host =
        line(QStringLiteral("Mailserver (SMTP)"), "edtMahnungenSmtpServer", m_settings.smtpHost);
    m_port = new QSpinBox(page);
    m_port->setObjectName(QStringLiteral("seMahnungenSmtpPort"));
    // The same range that ReminderSettings::read() lets through, so the spin box does not alter a
    // port that was read.
    m_port->setRange(1, 65535);
    m_port->setValue(m_settings.smtpPort);
    form->addRow(buddyLabel(QStringLiteral("Port"), m_port, page), m_port);
    m_security = new QComboBox(page);
    m_security->setObjectName(QStringLiteral("cbMahnungenSicherheit"));
    m_security->addItem(QStringLiteral("STARTTLS"), int(ReminderSettings::Security::StartTls));
    m_security->addItem(QStringLiteral("TLS"), int(ReminderSettings::Security::Tls));
    m_security->addItem(utf8("keine (nur im eigenen Netz)"), int(ReminderSettings::Security::None));
    // Looked up by the enum value in the item data, because the third caption is longer than the
    // name in the INI file. Each of the three modes has an entry, so the search finds one.
    m_security->setCurrentIndex(m_security->findData(int(m_settings.security)));
    form->addRow(buddyLabel(utf8("Verschlüsselung"), m_security, page), m_security);
    m_user = line(QStringLiteral("Benutzer"), "edtMahnungenSmtpBenutzer", m_settings.smtpUser);
    auto* note =
        new QLabel(utf8("Das Kennwort wird beim Senden erfragt und nirgends gespeichert."), page);
    note->setAccessibleName(note->text());
    form->addRow(QString(), note);
    return page;
}

// False means that there is nothing to work on, and the user has already been told why: either the
// database failed or no book is overdue. True means that the tree is filled. Needs the finished
// constructor, as fillTree() uses the tree, the summary and the buttons.
bool TdlgMahnungen::load()
{
    try {
        // If this throws, the assignment does not take place and m_borrowers keeps its former
        // content.
        m_borrowers =
            ReminderRun::load(m_db, m_request.today, m_request.allowedDays, m_request.personId);
    } catch (const DbError& e) {
        m_messages.error(QStringLiteral("Die überfälligen Ausleihen konnten nicht gelesen "
                                        "werden.\r\rDatenbankfehler :\r") +
                             e.message(),
                         utf8(Caption));
        return false;
    }
    if (m_borrowers.isEmpty()) {
        m_messages.show(
            utf8(m_request.personId > 0 ? TextPersonNothingOverdue : TextNothingOverdue));
        return false;
    }
    fillTree();
    return true;
}

// Rebuilds the tree from m_borrowers. Call it after changing `included` in the code, since the
// check boxes do not follow by themselves.
void TdlgMahnungen::fillTree()
{
    // Setting texts and check states would emit itemChanged for half-built rows. With the signals
    // blocked nothing updates the summary, hence the call at the end.
    const QSignalBlocker block(m_tree);
    m_tree->clear();
    for (qsizetype i = 0; i < m_borrowers.size(); ++i) {
        const ReminderRules::Borrower& b = m_borrowers[i];
        auto* item = new QTreeWidgetItem(m_tree);
        QString name = b.displayName();
        if (!b.personNumber.isEmpty())
            name += QStringLiteral(" (Nr. %1)").arg(b.personNumber);
        item->setText(0, name);
        QStringList parts{QString(b.street + QLatin1Char(' ') + b.houseNumber).trimmed(),
                          QString(b.postalCode + QLatin1Char(' ') + b.town).trimmed()};
        // Drops empty parts, so that no comma is left standing before a town without a street.
        parts.removeAll(QString());
        const QString address = parts.join(QStringLiteral(", "));
        item->setText(1, address);
        QString how = b.byEmail() ? QStringLiteral("E-Mail: ") + b.email : QStringLiteral("Brief");
        if (b.remindedToday)
            how += QStringLiteral(" (heute schon gemahnt)");
        item->setText(2, how);
        item->setText(3, ReminderTemplates::levelName(b.level));
        // A person's row shows the longest delay: loans that are 3 and 12 days overdue give 12.
        int most = 0;
        for (const ReminderRules::RemindedLoan& l : b.loans)
            most = std::max(most, l.daysOverdue);
        item->setText(4, QString::number(most));
        // The row remembers its position in m_borrowers. Whoever sorts, adds to or shortens that
        // list must call fillTree() again, or ticks go to the wrong person.
        item->setData(0, Qt::UserRole, qlonglong(i));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, b.included ? Qt::Checked : Qt::Unchecked);
        for (const ReminderRules::RemindedLoan& l : b.loans) {
            auto* book = new QTreeWidgetItem(item);
            // Both values go into one arg() call, so a "%2" inside the book number is not replaced
            // by the title.
            book->setText(0, QStringLiteral("Buch-Nr. %1: %2").arg(l.bookNumber, l.title));
            book->setToolTip(0, l.title);
            book->setText(1, day(l.lentOn));
            book->setText(3, ReminderTemplates::levelName(l.level));
            book->setText(4, QString::number(l.daysOverdue));
            // Reminders go to persons, so only their rows can be ticked; tree items are checkable
            // by default.
            book->setFlags(book->flags() & ~Qt::ItemIsUserCheckable);
        }
    }
    m_tree->expandAll();
    updateSummary();
}

void TdlgMahnungen::itemChanged(QTreeWidgetItem* item, int column)
{
    // The signal comes for any changed cell. Only column 0 of a person's row carries a check box;
    // book rows have a parent and are passed over.
    if (column != 0 || item->parent())
        return;
    const qsizetype i = item->data(0, Qt::UserRole).toLongLong();
    if (i >= 0 && i < m_borrowers.size())
        m_borrowers[i].included = item->checkState(0) == Qt::Checked;
    updateSummary();
}

// Counts the ticked borrowers by way of sending and enables the buttons to match. With 5 persons,
// of whom 3 are ticked and one of these gets e-mail, it shows "3 von 5 Personen, 2 Briefe, 1
// E-Mails". setBusy() calls it as well, so m_busy must be set before.
void TdlgMahnungen::updateSummary()
{
    int letters = 0, mails = 0;
    for (const ReminderRules::Borrower& b : m_borrowers) {
        if (!b.included)
            continue;
        (b.byEmail() ? mails : letters)++;
    }
    ValueLabel::setValue(m_summary, QStringLiteral("%1 von %2 Personen, %3 Briefe, %4 E-Mails")
                                        .arg(letters + mails)
                                        .arg(m_borrowers.size())
                                        .arg(letters)
                                        .arg(mails));
    m_pdf->setEnabled(!m_busy && letters > 0);
    m_printButton->setEnabled(!m_busy && letters > 0);
    m_mail->setEnabled(!m_busy && mails > 0);
}

void TdlgMahnungen::showLevelText(int index)
{
    // The edited text has to be stored before m_shownLevel changes, or it would land under the new
    // level. Going from level 1 to 3 comes with index 2: the editor goes to texts[0], m_shownLevel
    // becomes 3 and texts[2] is shown.
    m_settings.texts[m_shownLevel - 1] = m_text->toPlainText();
    // An index of -1, when nothing is selected, ends up as level 1. `texts` has three entries, so
    // HighestLevel must not go beyond 3.
    m_shownLevel = std::clamp(index + 1, 1, ReminderRules::HighestLevel);
    m_text->setPlainText(m_settings.text(m_shownLevel));
}

void TdlgMahnungen::takeEdits()
{
    // The editor holds one level only. The texts of the others were stored by showLevelText() when
    // the user left them.
    m_settings.texts[m_shownLevel - 1] = m_text->toPlainText();
    m_settings.subject = m_subject->text();
    m_settings.library.name = m_libraryName->text();
    m_settings.library.address = m_libraryAddress->toPlainText();
    m_settings.library.signature = m_signature->toPlainText();
    m_settings.sender = m_sender->text().trimmed();
    m_settings.smtpHost = m_host->text().trimmed();
    m_settings.smtpPort = m_port->value();
    // The item data holds the enum value as an int, put there by buildSettingsPage().
    m_settings.security = ReminderSettings::Security(m_security->currentData().toInt());
    m_settings.smtpUser = m_user->text().trimmed();
}

// A failure is shown but not returned, so callers carry on: the run still starts and the dialog
// still closes, with the edits kept in m_settings.
void TdlgMahnungen::writeSettings()
{
    takeEdits();
    QString error;
    if (!m_settings.write(IniFile(m_iniPath), &error))
        m_messages.error(QStringLiteral("Die Einstellungen der Mahnungen konnten nicht "
                                        "gespeichert werden:\r\r") +
                             error,
                         utf8(Caption));
}

// Takes over the fields first, so that the check sees what is on the screen and not what was last
// saved. The levels passed on are those levelsOf() gives for this way of sending.
bool TdlgMahnungen::checkTexts(bool byEmail)
{
    takeEdits();
    const QStringList problems = ReminderRun::templateProblems(
        m_settings, ReminderRun::levelsOf(m_borrowers, byEmail), true);
    if (problems.isEmpty())
        return true;
    m_messages.error(utf8(TextBadPlaceholders) + problems.join(QLatin1Char('\r')), utf8(Caption));
    return false;
}

// Calls must come in pairs, true and then false: Qt keeps override cursors on a stack, and a
// missing restore would leave the wait cursor in place.
void TdlgMahnungen::setBusy(bool busy)
{
    m_busy = busy;
    m_close->setEnabled(!busy);
    if (busy) {
        m_progress->setValue(0);
        m_progress->show();
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
    updateSummary();
}

// Called back from the runs, which work in this same thread. Processing events lets the bar
// repaint, while user input is held back so that no click can start something in the middle of a
// run. The result is true on every call.
bool TdlgMahnungen::progress(int done, int total)
{
    // A total of 0 would turn the bar into Qt's busy display.
    m_progress->setRange(0, std::max(1, total));
    m_progress->setValue(done);
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return true;
}

bool TdlgMahnungen::writeLetters(QPrinter& printer)
{
    setBusy(true);
    const QString error =
        ReminderRun::printLetters(m_db, printer, m_borrowers, m_settings, m_request.today,
                                  [this](int done, int total) { return progress(done, total); });
    // Ends before the error is shown, so that the message appears with the normal cursor.
    setBusy(false);
    if (!error.isEmpty()) {
        m_messages.error(error, utf8(Caption));
        return false;
    }
    return true;
}

// The common gate of all three outputs. The order matters: a running job and an empty selection
// end it first, then the texts are checked, and only then are the settings saved. If saving fails,
// the result is still true.
bool TdlgMahnungen::readyToWrite(bool byEmail)
{
    if (m_busy)
        return false;
    if (ReminderRun::levelsOf(m_borrowers, byEmail).isEmpty()) {
        m_messages.show(utf8(byEmail ? TextNoMails : TextNoLetters));
        return false;
    }
    if (!checkTexts(byEmail))
        return false;
    writeSettings();
    return true;
}

void TdlgMahnungen::saveLettersAsPdf()
{
    if (!readyToWrite(false))
        return;
    QString path =
        m_messages.saveFileName(QStringLiteral("Briefe speichern"), PrintTarget::startFolder(),
                                QStringLiteral("PDF-Dateien (*.pdf)"));
    // An empty path means that no file was chosen; nothing is written and no tick is changed.
    if (path.isEmpty())
        return;
    // "Mahnungen" becomes "Mahnungen.pdf", while a name that already has an extension is kept.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".pdf");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    // Puts the origin at the paper's edge instead of the printable area. printLetters() sets the
    // same, so letters are laid out alike in the file and on paper.
    printer.setFullPage(true);
    printer.setDocName(QStringLiteral("Mahnungen"));
    printer.setCreator(QStringLiteral("Lesarie"));
    // Counted for the message while the ticks are still set; markLettersDone() clears them below.
    const int letters = int(ReminderRun::letters(m_borrowers, m_settings, m_request.today).size());
    if (writeLetters(printer)) {
        markLettersDone();
        m_messages.show(QStringLiteral("%1 Briefe sind in der Datei '%2' gespeichert und als "
                                       "Mahnungen eingetragen.")
                            .arg(letters)
                            .arg(QDir::toNativeSeparators(path)));
    }
}

void TdlgMahnungen::printLetters()
{
    if (!readyToWrite(false))
        return;
    std::unique_ptr<QPrinter> printer = m_print->open(QStringLiteral("Mahnungen"));
    // Without a printer the method ends here, and the selection stays as it was.
    if (!printer)
        return;
    printer->setFullPage(true);
    // The ticks are cleared only after success. On an error writeLetters() has already shown the
    // message, and the letters stay selected for another try.
    if (writeLetters(*printer)) {
        markLettersDone();
        m_messages.show(QStringLiteral("Die Briefe sind gedruckt und als Mahnungen eingetragen."));
    }
}

void TdlgMahnungen::sendMails()
{
    if (!readyToWrite(true))
        return;
    // Server, sender and encryption are checked before the password is asked for, so nobody types
    // it in vain.
    if (m_settings.smtpHost.isEmpty()) {
        m_messages.show(utf8(TextNoServer));
        return;
    }
    if (!ReminderRules::usableEmail(m_settings.sender)) {
        m_messages.show(utf8(TextNoSender));
        return;
    }
    // Concerns only a login. With an empty user there is no password to send, so a server in the
    // own network can be used without encryption.
    if (!m_settings.smtpUser.isEmpty() && m_settings.security == ReminderSettings::Security::None) {
        m_messages.show(utf8(TextNoPasswordInClear));
        return;
    }
    QString password;
    // Asked only if there is a user; otherwise the run gets an empty password. If the prompt
    // returns false, nothing is sent.
    if (!m_settings.smtpUser.isEmpty() &&
        !m_messages.askPassword(QStringLiteral("Kennwort für %1 am Mailserver %2:")
                                    .arg(m_settings.smtpUser, m_settings.smtpHost),
                                utf8(Caption), &password))
        return;
    setBusy(true);
    const ReminderRun::MailReport report =
        ReminderRun::sendMails(m_db, m_borrowers, m_settings, password, m_request.today,
                               [this](int done, int total) { return progress(done, total); });
    // Blanked before it is released, as clear() alone would let go of the memory without
    // overwriting it.
    password.fill(QLatin1Char(' '));
    password.clear();
    setBusy(false);
    QString text = QStringLiteral("%1 E-Mails wurden vom Mailserver angenommen und als Mahnungen "
                                  "eingetragen.")
                       .arg(report.sent.size());
    // Part of the mails may have gone out. With 4 sent and 1 failed, the text names the 4 and then
    // lists the failure, so the user sees both in one message.
    if (!report.failures.isEmpty()) {
        text += QStringLiteral("\r\rNicht versandt (%1):\r").arg(report.failures.size()) +
                report.failures.join(QLatin1Char('\r'));
        m_messages.error(text, utf8(Caption));
    } else {
        m_messages.show(text);
    }
    // Those reached are not reminded twice by a second click.
    for (ReminderRules::Borrower& b : m_borrowers)
        if (b.byEmail() && report.sentPersons.contains(b.personId))
            b.included = false;
    // Failed recipients keep their tick, so a further click tries only them again, unless the user
    // changes the selection.
    fillTree();
}

void TdlgMahnungen::markLettersDone()
{
    // Written letters are recorded; a second click does not write them again.
    for (ReminderRules::Borrower& b : m_borrowers)
        if (!b.byEmail())
            b.included = false;
    // `included` was changed in the list only; the rebuild brings check boxes, counts and buttons
    // into line.
    fillTree();
}

// Close button, Escape and the window's own close all end here, so edits are saved whichever way
// the dialog is left. During a run the call is ignored, since ReminderRun is still working with
// this dialog's members.
void TdlgMahnungen::done(int result)
{
    if (m_busy)
        return;
    writeSettings();
    QDialog::done(result);
}
