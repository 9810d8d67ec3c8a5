/*
 * Runs a dialog for the personal data of borrowers: it cuts returned loans loose from the person
 * after a retention period, deletes persons without loans for some years, and writes a text report
 * about one person. The two settings decide the cut-off dates, and refresh() turns these into the
 * number of loans due and the list of inactive persons. Changing a setting, anonymising and
 * deleting end in refresh(), so the display follows the database. The commands work out their
 * cut-off date anew, ask for confirmation and leave the database work to DataProtection.
 * libraryChanged() goes out after refresh(), and only if something was really changed.
 */
#include "TdlgDatenschutz.h"

#include "DbError.h"
#include "IniFile.h"
#include "Messages.h"
#include "ValueLabel.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableWidget>

namespace {

constexpr char Caption[] = "Datenschutz";
constexpr char CaptionError[] = "FEHLER";

// %1 is the number of loans and %2 the cut-off day; anonymise() fills them in this order with two
// arg() calls.
constexpr char TextConfirmAnonymise[] =
    "%1 zurückgegebene Ausleihen (zurückgegeben vor dem %2) werden anonymisiert: Buch, "
    "Ausleih- und Rückgabedatum bleiben für die Zählungen und Auswertungen erhalten, die "
    "Verbindung zur Person wird gelöscht. Danach lässt sich nicht mehr feststellen, wer diese "
    "Bücher ausgeliehen hatte. Das kann nicht rückgängig gemacht werden.\r\rJetzt anonymisieren?";
constexpr char TextConfirmDelete[] =
    "%1 Personen werden mit allen Angaben zur Person gelöscht. Ihre zurückgegebenen Ausleihen "
    "bleiben anonymisiert für die Zählungen erhalten. Wer ein Buch entliehen hat, wird nie "
    "gelöscht. Das kann nicht rückgängig gemacht werden.\r\rJetzt löschen?";
constexpr char TextNothingChosen[] =
    "Bitte markieren Sie in der Liste die Personen, die gelöscht werden sollen.";
constexpr char TextNoPerson[] =
    "Bitte wählen Sie zuerst auf der Seite \"Personen\" die Person, über die Auskunft gegeben "
    "werden soll.";
constexpr char TextPersonGone[] = "Diese Person gibt es nicht mehr.";
constexpr char TextSaved[] = "Die Auskunft wurde gespeichert:\r%1";
constexpr char TextCannotCreate[] = "Die Datei konnte nicht geschrieben werden: ";
// The text of the exception is appended after the line break.
constexpr char TextDbError[] = "Datenbankfehler :\r";
constexpr char TextSettingsNotSaved[] = "Die Einstellung konnte nicht gespeichert werden.\r\r";
constexpr char TitleSave[] = "Auskunft über eine Person speichern";
constexpr char FilterText[] = "Textdateien (*.txt *.TXT);;Alle Dateien (*)";

// The literals are narrow strings with umlauts, so they must be decoded as UTF-8; reading them as
// Latin-1 would turn each "ü" into two wrong characters.
QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// An invalid date gives an empty string, which leaves a table cell blank. 5 March 2024 becomes
// "05.03.2024".
QString shown(const QDate& d)
{
    return d.isValid() ? d.toString(QStringLiteral("dd.MM.yyyy")) : QString();
}

// The caption passes through text() because it may hold umlauts or "…"; the object name is read as
// Latin-1 and has to stay plain ASCII.
QPushButton* makeButton(const char* caption, const char* name, QWidget* parent)
{
    auto* b = new QPushButton(text(caption), parent);
    b->setObjectName(QLatin1String(name));
    b->setAccessibleName(b->text());
    return b;
}

// Labels made here start without a value; refresh() fills them through ValueLabel::setValue().
QLabel* valueLabel(const char* name, const QString& caption, QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setWordWrap(true);
    ValueLabel::mark(l, caption);
    return l;
}

} // namespace

// Builds the boxes from top to bottom, connects them and fills them with a first refresh().
// m_today has to be set in the initialiser list, because that refresh() already calls it.
// currentPerson may be an empty function, which then counts as no person chosen. The database and
// the messages are held by reference and must outlive the dialog.
TdlgDatenschutz::TdlgDatenschutz(Database& db, Messages& messages, QString iniPath,
                                 std::function<qlonglong()> currentPerson, QWidget* parent)
    : QDialog(parent), m_db(db), m_messages(messages), m_iniPath(std::move(iniPath)),
      m_currentPerson(std::move(currentPerson)), m_today([] { return QDate::currentDate(); })
{
    setObjectName(QStringLiteral("TdlgDatenschutz"));
    setWindowTitle(text(Caption));
    setAccessibleName(windowTitle());
    m_settings = DataProtection::readSettings(IniFile(m_iniPath));
    auto* v = new QVBoxLayout(this);

    // The settings.
    auto* settings = new QGroupBox(QStringLiteral("Einstellungen"), this);
    settings->setObjectName(QStringLiteral("RzGb_DatenschutzEinstellungen"));
    settings->setAccessibleName(settings->title());
    auto* form = new QFormLayout(settings);
    m_retention = new QComboBox(settings);
    m_retention->setObjectName(QStringLiteral("cbxDatenschutzAufbewahrung"));
    for (const DataProtection::RetentionChoice& c : DataProtection::retentionChoices())
        m_retention->addItem(c.text, c.months);
    // The stored number of months need not be one of the offered choices. findData() then returns
    // -1 and the value gets an entry of its own at the end: with four choices at 0 to 3 it lands
    // at count() - 1 = 4. Without this the box would show a period that is not the one in force.
    int at = m_retention->findData(m_settings.retentionMonths);
    if (at < 0) {
        m_retention->addItem(DataProtection::retentionText(m_settings.retentionMonths),
                             m_settings.retentionMonths);
        at = m_retention->count() - 1;
    }
    m_retention->setCurrentIndex(at);
    const QString retentionCaption = QStringLiteral("Zurückgegebene Ausleihen anonymisieren");
    m_retention->setAccessibleName(retentionCaption);
    form->addRow(retentionCaption, m_retention);
    m_years = new QSpinBox(settings);
    m_years->setObjectName(QStringLiteral("spinDatenschutzInaktivJahre"));
    // The range must be set before the value, since QSpinBox clamps a value to the range it has at
    // that moment.
    m_years->setRange(1, 30);
    m_years->setValue(m_settings.inactiveYears);
    m_years->setSuffix(QStringLiteral(" Jahre"));
    const QString yearsCaption = QStringLiteral("Inaktiv nach Jahren ohne Ausleihe");
    m_years->setAccessibleName(yearsCaption);
    form->addRow(yearsCaption, m_years);
    v->addWidget(settings);

    // Anonymising.
    auto* loans = new QGroupBox(QStringLiteral("Ausleihen anonymisieren"), this);
    loans->setObjectName(QStringLiteral("RzGb_DatenschutzAnonymisieren"));
    loans->setAccessibleName(loans->title());
    auto* lv = new QHBoxLayout(loans);
    m_due = valueLabel("lblDatenschutzFaellig", QStringLiteral("Fällig"), loans);
    m_anonymise = makeButton("Jetzt anonymisieren …", "btnDatenschutzAnonymisieren", loans);
    lv->addWidget(m_due, 1);
    lv->addWidget(m_anonymise);
    v->addWidget(loans);

    // Inactive persons.
    auto* inactive = new QGroupBox(QStringLiteral("Inaktive Personen"), this);
    inactive->setObjectName(QStringLiteral("RzGb_DatenschutzInaktiv"));
    inactive->setAccessibleName(inactive->title());
    auto* iv = new QVBoxLayout(inactive);
    m_persons = new QTableWidget(inactive);
    m_persons->setObjectName(QStringLiteral("gridDatenschutzInaktiv"));
    m_persons->setAccessibleName(inactive->title());
    m_persons->setColumnCount(5);
    m_persons->setHorizontalHeaderLabels(
        {QStringLiteral("Personen-Nr"), QStringLiteral("Name"), QStringLiteral("Wohnort"),
         QStringLiteral("Letzte Ausleihe"), QStringLiteral("Geändert am")});
    m_persons->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_persons->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_persons->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_persons->verticalHeader()->hide();
    m_persons->verticalHeader()->setDefaultSectionSize(m_persons->fontMetrics().height() + 6);
    // This overload sets the mode of every column, so the stretch for the name column has to come
    // after it. Both calls also need the columns to exist already.
    m_persons->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_persons->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    iv->addWidget(m_persons, 1);
    auto* ih = new QHBoxLayout;
    auto* hint = new QLabel(QStringLiteral("Markiert sind alle aufgeführten Personen; wer bleiben "
                                           "soll, wird vor dem Löschen abgewählt."),
                            inactive);
    hint->setWordWrap(true);
    ih->addWidget(hint, 1);
    m_delete = makeButton("Markierte Personen löschen …", "btnDatenschutzLoeschen", inactive);
    ih->addWidget(m_delete);
    iv->addLayout(ih);
    v->addWidget(inactive, 1);

    // Information about one person.
    auto* info = new QGroupBox(QStringLiteral("Auskunft über eine Person"), this);
    info->setObjectName(QStringLiteral("RzGb_DatenschutzAuskunft"));
    info->setAccessibleName(info->title());
    auto* fv = new QHBoxLayout(info);
    m_person = valueLabel("lblDatenschutzPerson", QStringLiteral("Person"), info);
    m_export = makeButton("Auskunft speichern …", "btnDatenschutzAuskunft", info);
    fv->addWidget(m_person, 1);
    fv->addWidget(m_export);
    v->addWidget(info);

    auto* buttons = new QDialogButtonBox(this);
    auto* close = buttons->addButton(QStringLiteral("Schließen"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("btnDatenschutzSchliessen"));
    close->setAccessibleName(close->text());
    v->addWidget(buttons);

    // The signals are connected only now that both inputs hold their values. Adding the first
    // entry to the combo box already changes its current index, so an earlier connection would run
    // settingsChanged() during construction, before m_years exists.
    connect(m_retention, &QComboBox::currentIndexChanged, this, &TdlgDatenschutz::settingsChanged);
    connect(m_years, &QSpinBox::valueChanged, this, &TdlgDatenschutz::settingsChanged);
    connect(m_anonymise, &QPushButton::clicked, this, &TdlgDatenschutz::anonymise);
    connect(m_delete, &QPushButton::clicked, this, &TdlgDatenschutz::deleteSelected);
    connect(m_export, &QPushButton::clicked, this, &TdlgDatenschutz::exportPerson);
    // Closing needs no saving step, because settingsChanged() writes each change at once.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(760, 600);
    refresh();
}

// Stores both settings together, whichever of the two was changed. If writing fails, the message
// is shown and the new values still apply in this dialog, so the counts and the list match what
// the inputs show.
void TdlgDatenschutz::settingsChanged()
{
    DataProtection::Settings s;
    s.retentionMonths = m_retention->currentData().toInt();
    s.inactiveYears = m_years->value();
    QString error;
    if (!DataProtection::writeSettings(IniFile(m_iniPath), s, &error))
        m_messages.error(text(TextSettingsNotSaved) + error, text(CaptionError));
    m_settings = s;
    refresh();
}

// Works out both cut-off dates from today and shows what lies before them. Row r of the table
// always stands for m_inactive[r]; deleteSelected() relies on this, so the table must not be
// sorted or filled separately from that list.
void TdlgDatenschutz::refresh()
{
    const QDate today = m_today();
    const QDate before = DataProtection::anonymiseBefore(today, m_settings.retentionMonths);
    const QDate inactive = DataProtection::inactiveBefore(today, m_settings.inactiveYears);
    try {
        // An invalid date stands for the setting "nie": nothing is counted and the command is
        // switched off.
        if (!before.isValid()) {
            ValueLabel::setValue(m_due, QStringLiteral("keine (Einstellung \"nie\")"));
            m_anonymise->setEnabled(false);
        } else {
            const qlonglong due = DataProtection::countDue(m_db, before);
            ValueLabel::setValue(
                m_due, QStringLiteral("%1 zurückgegebene Ausleihen, zurückgegeben vor dem %2")
                           .arg(due)
                           .arg(shown(before)));
            m_anonymise->setEnabled(due > 0);
        }
        m_inactive = DataProtection::inactivePersons(m_db, inactive);
    } catch (const DbError& e) {
        // An empty list clears the table and disables deleting, so no persons from an earlier
        // query stay selectable after an error.
        m_inactive.clear();
        m_messages.error(text(TextDbError) + e.message(), text(CaptionError));
    }
    m_persons->clearContents();
    m_persons->setRowCount(int(m_inactive.size()));
    for (int r = 0; r < int(m_inactive.size()); ++r) {
        const DataProtection::InactivePerson& p = m_inactive[r];
        // A person without a known last loan gets a text of their own in that column, while a
        // missing change date simply stays blank.
        const QStringList cells{p.number, p.name, p.place,
                                p.lastActivity.isValid() ? shown(p.lastActivity)
                                                         : QStringLiteral("keine zugeordnet"),
                                shown(p.changed)};
        for (int c = 0; c < int(cells.size()); ++c)
            m_persons->setItem(r, c, new QTableWidgetItem(cells[c]));
    }
    // Everyone listed starts out selected, as the hint below the table says. This happens on each
    // refresh, so rows the user had deselected are selected again after a setting is changed.
    m_persons->selectAll();
    m_delete->setEnabled(!m_inactive.isEmpty());
    m_persons->setAccessibleDescription(QStringLiteral("%1 Personen ohne Ausleihe seit dem %2")
                                            .arg(m_inactive.size())
                                            .arg(shown(inactive)));

    // An unset function, a key of 0 or less, an empty name and a database error all lead to "keine
    // gewählt" and a disabled export button. The error is not reported here; exportPerson()
    // reports its own.
    const qlonglong person = m_currentPerson ? m_currentPerson() : 0;
    QString name;
    if (person > 0) {
        try {
            name = DataProtection::personName(m_db, person);
        } catch (const DbError&) {
            name.clear();
        }
    }
    ValueLabel::setValue(m_person, name.isEmpty() ? QStringLiteral("keine gewählt") : name);
    m_export->setEnabled(!name.isEmpty());
}

// Counts again instead of using the number on the label, so that the confirmation names the
// present state. With 12 loans due and a cut-off of 1 January 2024 it asks about "12
// zurückgegebene Ausleihen (zurückgegeben vor dem 01.01.2024)". With nothing due it ends without
// asking.
void TdlgDatenschutz::anonymise()
{
    const QDate before = DataProtection::anonymiseBefore(m_today(), m_settings.retentionMonths);
    if (!before.isValid())
        return;
    qlonglong due = 0;
    try {
        due = DataProtection::countDue(m_db, before);
    } catch (const DbError& e) {
        m_messages.error(text(TextDbError) + e.message(), text(CaptionError));
        return;
    }
    if (due == 0 || !m_messages.confirm(text(TextConfirmAnonymise).arg(due).arg(shown(before))))
        return;
    const DataProtection::Outcome o = DataProtection::anonymiseReturnedLoans(m_db, before);
    if (o.ok)
        m_messages.information(o.summary(), text(Caption));
    else
        m_messages.error(o.summary(), text(CaptionError));
    // The display is read again after a failure too; listeners are told only when at least one
    // loan was changed.
    refresh();
    if (o.ok && o.loans > 0)
        Q_EMIT libraryChanged();
}

// Collects the keys before anything is asked or deleted, since refresh() replaces m_inactive. The
// cut-off date is passed along with the keys.
void TdlgDatenschutz::deleteSelected()
{
    QList<qlonglong> keys;
    // Whole rows are selected, so looking at column 0 is enough. If rows 0 and 2 are selected, the
    // keys of m_inactive[0] and m_inactive[2] are taken.
    for (int r = 0; r < m_persons->rowCount() && r < int(m_inactive.size()); ++r)
        if (m_persons->item(r, 0) && m_persons->item(r, 0)->isSelected())
            keys << m_inactive[r].key;
    if (keys.isEmpty()) {
        m_messages.information(text(TextNothingChosen), text(Caption));
        return;
    }
    if (!m_messages.confirm(text(TextConfirmDelete).arg(keys.size())))
        return;
    const QDate before = DataProtection::inactiveBefore(m_today(), m_settings.inactiveYears);
    const DataProtection::Outcome o = DataProtection::deleteInactivePersons(m_db, keys, before);
    if (o.ok)
        m_messages.information(o.summary(), text(Caption));
    else
        m_messages.error(o.summary(), text(CaptionError));
    refresh();
    if (o.ok && o.persons > 0)
        Q_EMIT libraryChanged();
}

// Builds the report before asking for a file name, so that a database error or a person who no
// longer exists ends the command before the user has to choose a file.
void TdlgDatenschutz::exportPerson()
{
    // The person is asked for anew, not taken from the label, which shows the state of the last
    // refresh().
    const qlonglong person = m_currentPerson ? m_currentPerson() : 0;
    if (person <= 0) {
        m_messages.information(text(TextNoPerson), text(Caption));
        return;
    }
    QString report;
    try {
        report = DataProtection::personReport(m_db, person, QDateTime::currentDateTime());
    } catch (const DbError& e) {
        m_messages.error(text(TextDbError) + e.message(), text(CaptionError));
        return;
    }
    if (report.isEmpty()) {
        m_messages.information(text(TextPersonGone), text(Caption));
        return;
    }
    const QString file = m_messages.saveFileName(
        text(TitleSave), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
        text(FilterText));
    // An empty name ends the command silently, without a message.
    if (file.isEmpty())
        return;
    // QSaveFile writes to a temporary file and puts it in place of the target only in commit(). If
    // any of the three steps fails, a file that already had this name keeps its old content.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(report.toUtf8()) < 0 || !out.commit()) {
        m_messages.error(text(TextCannotCreate) + file, text(CaptionError));
        return;
    }
    m_messages.information(text(TextSaved).arg(file), text(Caption));
}
