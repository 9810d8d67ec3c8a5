/*
 * Builds the settings page and stores what the user changes there straight into the INI file named
 * by AppState. Values read at start-up come the other way: the main window sets them through the
 * accessors and setServerLibrary. The booking mode is not stored here; a click and
 * setBookingModeIndex both end in the signal bookingModeClicked, and the main window's handler
 * switches the desk tabs and writes the key. The compaction button leaves a request in the INI
 * file, which the next program start carries out.
 */
#include "SettingsTab.h"

#include "AppState.h"
#include "IniKeys.h"
#include "Messages.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

constexpr char TextCompressQueued[] =
    "Die Datenbank wird beim nächsten Programmstart zur Komprimierung vorgemerkt";
// Ends in a line break because requestCompaction appends the reason that writeKey reports.
constexpr char TextCompressNotQueued[] =
    "Die Datenbank kann nicht zur Komprimierung vorgemerkt werden.\r\n";
constexpr char HintCompress[] = "Sollte die Lesarie-Datenbank (Lesarie_DB.mdb)\r\n"
                                "einmal unnatürlich groß werden, dann ist es Zeit für\r\n"
                                "eine Komprimierung. Einfach Button klicken.\r\n"
                                "Die Datenbank wird beim nächsten Programmstart\r\n"
                                "komprimiert. Davon sollten Sie nichts merken.";
constexpr char HintCompressServer[] = "Die Bibliothek liegt auf einem Datenbankserver.\r\n"
                                      "Ein Klick merkt für den nächsten Programmstart\r\n"
                                      "die Wartung ihrer Tabellen auf dem Server vor\r\n"
                                      "(Platz freigeben, Statistiken erneuern).\r\n"
                                      "Die anderen Plätze arbeiten dabei weiter.";

// Decodes the text as UTF-8 and turns each "\r\n" into "\n", so that a tool tip breaks its lines
// without a stray carriage return.
QString screenHint(const char* text)
{
    QString t = QString::fromUtf8(text);
    return t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

} // namespace

// `messages` is kept as a reference and must outlive the tab.
SettingsTab::SettingsTab(Messages& messages, QWidget* parent)
    : QWidget(parent), m_messages(messages)
{
    setObjectName(QStringLiteral("SettingsTab"));
    auto* outer = new QVBoxLayout(this);
    // Groups added later through groupsLayout() land in this inner layout, below the two built
    // here and still above the stretch that ends the outer one.
    m_groups = new QVBoxLayout;
    outer->addLayout(m_groups);

    // Booking mode.
    auto* modeBox = new QGroupBox(QStringLiteral("Buchungsmodus wählen"), this);
    modeBox->setObjectName(QStringLiteral("RzGB_Einstellungen_Buchungsmodus"));
    modeBox->setAccessibleName(modeBox->title());
    auto* modeRow = new QHBoxLayout(modeBox);
    m_mode = new QButtonGroup(this);
    const char* items[] = {"Referenz über Person", "Referenz über Buch-Nr."};
    for (int i = 0; i < 2; ++i) {
        auto* rb = new QRadioButton(QString::fromUtf8(items[i]), modeBox);
        rb->setObjectName(QStringLiteral("RzGB_Einstellungen_Buchungsmodus_%1").arg(i));
        rb->setAccessibleName(rb->text());
        // The id is the mode number itself, 0 or 1. Without it Qt would hand out negative ids, and
        // bookingModeIndex and the signal would carry those.
        m_mode->addButton(rb, i);
        modeRow->addWidget(rb);
    }
    modeRow->addStretch();
    connect(m_mode, &QButtonGroup::idClicked, this, &SettingsTab::bookingModeClicked);
    m_groups->addWidget(modeBox);

    // General settings.
    auto* general = new QGroupBox(QStringLiteral("Allgemeine Einstellungen"), this);
    general->setObjectName(QStringLiteral("RzGb_AllgemeineEinstellungen"));
    general->setAccessibleName(general->title());
    auto* gl = new QVBoxLayout(general);

    auto* lengthRow = new QHBoxLayout;
    auto* before = new QLabel(QStringLiteral("Automatische Buchnummenerstellung sieht nur"), general);
    m_spinLength = new QSpinBox(general);
    m_spinLength->setObjectName(QStringLiteral("SpinEdtAutoBuchnummerLaenge"));
    // The box clamps what it is given: a stored length of 60 shows as 49, a 0 as 1.
    m_spinLength->setRange(1, 49);
    m_spinLength->setValue(IniKeys::AutoBuchnummerLaenge.def);
    auto* after = new QLabel(QStringLiteral("stellige Werte (z.B. können damit Fremdkontingente mit "
                                            "höheren Zahlen ausgeschlossen werden)"),
                             general);
    after->setWordWrap(true);
    before->setBuddy(m_spinLength);
    m_spinLength->setAccessibleName(before->text() + QStringLiteral(" … ") + after->text());
    lengthRow->addWidget(before);
    lengthRow->addWidget(m_spinLength);
    lengthRow->addWidget(after, 1);
    gl->addLayout(lengthRow);
    // A value typed into the box is stored when the librarian confirms or
    // leaves it; clicks on its arrows are stored by the book numbers' own
    // handler of the box.
    connect(m_spinLength, &QSpinBox::editingFinished, this, [this] {
        // The path is empty until start-up has found the INI file; before that there is nowhere to
        // store the value.
        if (!AppState::iniFilePath().isEmpty())
            writeKey(IniFile(AppState::iniFilePath()), IniKeys::AutoBuchnummerLaenge,
                     m_spinLength->value());
    });

    m_cbBackup = new QCheckBox(QStringLiteral("Datensicherung bei Programmende erfragen"), general);
    m_cbBackup->setObjectName(QStringLiteral("cbDatensicherungErfragen"));
    m_cbBackup->setAccessibleName(m_cbBackup->text());
    // clicked: only the user's change by mouse or space key is stored, not
    // start-up setting the box from the file.
    connect(m_cbBackup, &QCheckBox::clicked, this, [](bool on) {
        if (!AppState::iniFilePath().isEmpty())
            writeKey(IniFile(AppState::iniFilePath()), IniKeys::DatensicherungErfragen, on);
    });
    gl->addWidget(m_cbBackup);

    auto* reorg = m_reorg = new QPushButton(QStringLiteral("Datenbank komprimieren"), general);
    reorg->setObjectName(QStringLiteral("btnEinstellungenDBReorg"));
    reorg->setAccessibleName(reorg->text());
    reorg->setToolTip(screenHint(HintCompress));
    // Keeps the button at its natural width; the vertical layout would otherwise stretch it across
    // the group.
    reorg->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(reorg, &QPushButton::clicked, this, &SettingsTab::requestCompaction);
    gl->addWidget(reorg);
    m_groups->addWidget(general);

    outer->addStretch();
}

// Changes the hint alone. A click stores the same key for both kinds of library, and start-up
// decides from the INI file which work that means.
void SettingsTab::setServerLibrary(bool onServer)
{
    m_reorg->setToolTip(screenHint(onServer ? HintCompressServer : HintCompress));
}

int SettingsTab::bookingModeIndex() const
{
    return m_mode->checkedId();
}

// `index` must be 0 or 1, the ids given in the constructor; the group has no button for another
// number.
void SettingsTab::setBookingModeIndex(int index)
{
    m_mode->button(index)->setChecked(true);
    // idClicked reports clicks but not setChecked, so the signal is sent by hand.
    Q_EMIT bookingModeClicked(index);
}

void SettingsTab::requestCompaction()
{
    // The request lives in the INI file only: where it cannot be stored, the
    // librarian learns so instead of waiting for a compaction that never comes.
    QString error;
    // Nothing is compacted now: the key stays set until the next start, where
    // TLesarieForm::settingsBlock acts on it and clears it.
    if (writeKey(IniFile(AppState::iniFilePath()), IniKeys::DBcompress, true, &error))
        m_messages.show(QString::fromUtf8(TextCompressQueued));
    else
        m_messages.show(QString::fromUtf8(TextCompressNotQueued) + error);
}
