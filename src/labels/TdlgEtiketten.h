#pragma once

#include "LabelPages.h"
#include "LabelSheet.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class Database;
class Messages;
class PrintTarget;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimer;

// The dialog "Etiketten drucken" (book labels) and "Leserausweise drucken"
// (reader cards): which rows, what a label shows, the sheet, a preview of
// the first page, and the print (a PDF file where no printer is set up).
// The choices are kept in the settings file for the next time.
class TdlgEtiketten : public QDialog
{
    Q_OBJECT
public:
    enum class Mode { Books, Persons };

    // Where the rows come from on the tab: the keys of the selected rows and
    // of every row the search shows.
    struct Source
    {
        std::function<QList<qlonglong>()> selected;
        std::function<QList<qlonglong>()> shown;
    };

    TdlgEtiketten(Mode mode, Database& db, Messages& messages, QString iniPath, Source source,
                  QWidget* parent = nullptr);
    ~TdlgEtiketten() override;

    // Reads the settings and the counts of the tab, shows the first page.
    void prepare();
    PrintTarget& printTarget() { return *m_print; }

    // The layout the controls describe.
    LabelSheet::Layout layout() const;
    // The rows of the chosen source; empty after a message.
    QList<LabelPages::Item> collect();
    LabelPages::Options options() const;

    void updatePreview();
    void print();

private:
    void build();
    // The rows of the chosen source, or why there are none (German).
    // Throws DbError.
    QList<LabelPages::Item> rows(QString* problem) const;
    void sheetChosen();
    void writeSettings();
    bool isFreeSheet() const;

    Mode m_mode;
    Database& m_db;
    Messages& m_messages;
    QString m_iniPath;
    Source m_source;
    std::unique_ptr<PrintTarget> m_print;

    QRadioButton* m_selected = nullptr;
    QRadioButton* m_shown = nullptr;
    QRadioButton* m_day = nullptr;
    QRadioButton* m_range = nullptr;
    QDateEdit* m_dayEdit = nullptr;
    QLineEdit* m_from = nullptr;
    QLineEdit* m_to = nullptr;

    QRadioButton* m_barcode = nullptr;
    QRadioButton* m_spine = nullptr;
    QCheckBox* m_title = nullptr;
    QCheckBox* m_author = nullptr;
    QCheckBox* m_libraryName = nullptr;
    QLineEdit* m_library = nullptr;

    QComboBox* m_sheet = nullptr;
    QSpinBox* m_columns = nullptr;
    QSpinBox* m_rows = nullptr;
    QDoubleSpinBox* m_width = nullptr;
    QDoubleSpinBox* m_height = nullptr;
    QDoubleSpinBox* m_left = nullptr;
    QDoubleSpinBox* m_top = nullptr;
    QDoubleSpinBox* m_gapX = nullptr;
    QDoubleSpinBox* m_gapY = nullptr;
    QSpinBox* m_skip = nullptr;

    QLabel* m_preview = nullptr;
    QLabel* m_previewInfo = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_previewButton = nullptr;
    QPushButton* m_printButton = nullptr;
    QTimer* m_previewTimer = nullptr;
};
