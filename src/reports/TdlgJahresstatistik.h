#pragma once

#include "AnnualStatistics.h"

#include <QDate>
#include <QDialog>
#include <QList>
#include <QPair>

#include <functional>

class Database;
class Messages;
class PrintTarget;
class QComboBox;
class QPainter;
class QSpinBox;
class QTableWidget;
class QWidget;

// A bar chart of a few labelled counts, drawn with Qt's painter. Its
// accessible description lists every bar as "label: count".
class BarChart : public QWidget
{
    Q_OBJECT
public:
    // Vertical bars side by side, or lying bars one under the other with
    // their labels at the left (for long labels).
    enum class Orientation { Upright, Lying };
    explicit BarChart(const QString& title, Orientation orientation = Orientation::Upright,
                      QWidget* parent = nullptr);
    void setBars(const QList<QPair<QString, qlonglong>>& bars);
    const QList<QPair<QString, qlonglong>>& bars() const { return m_bars; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintLying(QPainter& p, const QRect& area, qlonglong highest);

    QString m_title;
    Orientation m_orientation;
    QList<QPair<QString, qlonglong>> m_bars;
};

// "Jahresstatistik …": the figures of one year (AnnualStatistics) as a table,
// printed and saved as CSV like the reports, two bar charts (loans per month
// and per media group), and the media group of each genre, kept in the
// settings file.
class TdlgJahresstatistik : public QDialog
{
    Q_OBJECT
public:
    TdlgJahresstatistik(Database& db, Messages& messages, PrintTarget& print, QString iniPath,
                        QWidget* parent = nullptr);

    // Counts the chosen year again and shows it; a database error is shown
    // and leaves the table empty.
    void refresh();
    // Writes the genre mapping of the editors to the settings and counts again.
    void saveGroups();
    void printFigures();
    void saveCsv();

    void setYear(int year);
    const AnnualStatistics::Figures& figures() const { return m_figures; }
    // The rows as printed and written: column 0 empty, as in the report grids.
    QList<QList<QString>> cells() const;
    void setToday(std::function<QDate()> today) { m_today = std::move(today); }

private:
    void buildGroupEditors(QWidget* box);

    Database& m_db;
    Messages& m_messages;
    PrintTarget& m_print;
    QString m_iniPath;
    std::function<QDate()> m_today;
    AnnualStatistics::Figures m_figures;
    QList<QPair<int, QString>> m_genres;
    QList<QComboBox*> m_groupEditors; // one per genre, in the order of m_genres
    QSpinBox* m_year = nullptr;
    QTableWidget* m_table = nullptr;
    BarChart* m_perMonth = nullptr;
    BarChart* m_perGroup = nullptr;
};
