#pragma once

#include "MabFormat.h"

#include <QDialog>
#include <QList>
#include <QString>

class Database;
class Messages;
class MabImport;
class QCheckBox;
class QFileInfo;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QToolButton;
class TLesarieForm;

// The dialog "Die Lesarie - Import von MAB Daten": the librarian chooses a
// MAB or MARC21-XML file, the dialog reads it into records (MabFormat.h,
// MarcXml.h) and, on "Importieren", takes them over into the catalogue
// (MabImport.h). Every step is written to the log pane, which keeps the lines
// of earlier imports while the program runs.
//
// The dialog lives as long as the main window; "Importvorgang starten" on the
// tab "Einstellungen" shows it. One reading is imported once: "Importieren"
// is enabled only after a file was read into at least one record and is
// disabled again by the import and by every new showing of the dialog.
class TdlgImportMAB : public QDialog
{
    Q_OBJECT
public:
    // Builds the dialog and puts its group "Importieren von Büchern im MAB
    // Format" with the button "Importvorgang starten" on the settings tab.
    explicit TdlgImportMAB(TLesarieForm& form);
    ~TdlgImportMAB() override;

    // "Importvorgang starten": a fresh start of the dialog, shown modally.
    void startImport();
    // The folder button (and a double click on the file name): the file
    // dialog, then ReadInput of the chosen file.
    void chooseFile();
    // Reads the file into records; a missing file is ignored.
    void ReadInput(const QString& fileName);
    // Appends one line to the log pane.
    void Trace(const QString& line);
    // "Importieren".
    void btnImportClick();

    bool importing() const { return m_importing; }
    const QList<MabRecord>& records() const { return m_records; }

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildStartGroup(TLesarieForm& form);
    void readFile(const QString& fileName, const QFileInfo& info);
    void CompressInput(const Mab::PreparedInput& in, Mab::Compressed* out);
    void ConvertToArray(const Mab::PreparedInput& in, const Mab::Compressed& compressed);
    void readMarc(const QString& fileName, const Mab::PreparedInput& in);
    void recordsRead();
    void refuse(const QString& text);
    void clearRecords();
    void setCount(QLabel* label, qsizetype count);
    void flush(MabImport& job);
    void setImporting(bool on);

    Database& m_db;
    Messages& m_messages;
    QSpinBox* m_numberLength;

    QLineEdit* m_fileName = nullptr;
    QToolButton* m_chooseFile = nullptr;
    QCheckBox* m_autoNumbers = nullptr;
    QLabel* m_bookCount = nullptr;
    QLabel* m_arrayCount = nullptr;
    QPlainTextEdit* m_log = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_import = nullptr;
    QPushButton* m_cancel = nullptr;

    QList<MabRecord> m_records;
    QString m_lastFolder;
    // A message of the reading, shown once the file is read.
    QString m_pendingMessage;
    bool m_importing = false;
    bool m_cancelRequested = false;
};
