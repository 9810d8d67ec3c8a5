/*
 * Builds the settings group with a hint text above two buttons, one for making a backup and one
 * for restoring. It does no backup work itself: clicks leave as the group's own signals, and
 * whoever connects to them acts.
 */
#include "BackupSettingsGroup.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr char Title[] = "Datensicherung";
constexpr char CaptionBackup[] = "Datensicherung erstellen …";
constexpr char CaptionRestore[] = "Datensicherung zurückspielen …";
constexpr char Hint[] =
    "Eine Datensicherung kopiert die Datenbank und die Einstellungen in einen Ordner, z.B. auf "
    "einen USB-Stick. Beim Zurückspielen wird der jetzige Datenbestand vorher aufbewahrt.";

} // namespace

BackupSettingsGroup::BackupSettingsGroup(QWidget* parent)
    : QGroupBox(QString::fromUtf8(Title), parent)
{
    setObjectName(QStringLiteral("RzGb_Datensicherung"));
    setAccessibleName(title());
    auto* v = new QVBoxLayout(this);
    auto* hint = new QLabel(QString::fromUtf8(Hint), this);
    hint->setWordWrap(true);
    v->addWidget(hint);
    // Created without a parent; addLayout() below hands it to the column, which then owns it.
    auto* row = new QHBoxLayout;
    m_backup = new QPushButton(QString::fromUtf8(CaptionBackup), this);
    m_backup->setObjectName(QStringLiteral("btnDatensicherungJetzt"));
    m_backup->setAccessibleName(m_backup->text());
    m_restore = new QPushButton(QString::fromUtf8(CaptionRestore), this);
    m_restore->setObjectName(QStringLiteral("btnDatensicherungZurueckspielen"));
    m_restore->setAccessibleName(m_restore->text());
    // Lets a screen reader tell at the button itself that the present data is kept first.
    m_restore->setAccessibleDescription(hint->text());
    row->addWidget(m_backup);
    row->addWidget(m_restore);
    // Takes up the spare width, so the buttons stay together at the leading edge.
    row->addStretch();
    v->addLayout(row);
    connect(m_backup, &QPushButton::clicked, this, &BackupSettingsGroup::backupClicked);
    connect(m_restore, &QPushButton::clicked, this, &BackupSettingsGroup::restoreClicked);
}
