/*
 * Draws the yearly figures dialog and its bar charts. The figures come from AnnualStatistics, are
 * kept in m_figures by refresh(), and feed the table and both charts; printing and CSV export
 * reuse them through cells() without counting again. The constructor loads the genres first,
 * because refresh() asks the INI file for the group of each loaded genre before it counts. Saving
 * the group editors writes that file and then counts again, so figures and stored mapping stay in
 * step. BarChart only holds labelled counts and scales them at paint time, so it follows each
 * resize.
 */
#include "TdlgJahresstatistik.h"

#include "CsvFormat.h"
#include "DbError.h"
#include "GridPrinter.h"
#include "IniFile.h"
#include "Messages.h"
#include "PrintTarget.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QSpinBox>
#include <QTableWidget>

namespace {

constexpr char Caption[] = "Jahresstatistik";
constexpr char CaptionError[] = "FEHLER";
constexpr char PrintJob[] = "Lesarie - Jahresstatistik";
constexpr char TitleSaveCsv[] = "Jahresstatistik als CSV speichern";
constexpr char FilterCsv[] = "Textdateien (*.csv *.CSV);;Alle Dateien (*)";
constexpr char TextCannotCreate[] = "Die Datei konnte nicht geschrieben werden: ";
// Ends in a line break because the callers append the text of the DbError to it.
constexpr char TextDbError[] = "Die Jahresstatistik konnte nicht ermittelt werden.\r\r"
                               "Datenbankfehler :\r";
constexpr char TextGroupsNotSaved[] =
    "Die Zuordnung der Mediengruppen konnte nicht gespeichert werden.\r\r";
// How the figures are counted, under the table.
constexpr char TextNote[] =
    "Bestand: Bücher im Katalog nach Erfassungsdatum (Bücher ohne Datum zählen immer mit), "
    "dazu die später gelöschten Bücher. Abgänge: gelöschte Bücher nach ihrem Löschdatum; "
    "sie werden erst seit der ersten Löschung mit dieser Programmversion erfasst, für die "
    "Zeit davor fehlen sie auch im Bestand. "
    "Entleihungen: jede Ausleihe einmal, im Jahr ihres Ausleihdatums; eine Verlängerung "
    "setzt dieses Datum neu und wird nicht eigens gezählt. Aktive Entleiher: Personen mit "
    "mindestens einer Ausleihe im Jahr; anonymisierte Ausleihen zählen als Entleihungen, "
    "aber für keinen Entleiher. Umsatz: Entleihungen je Buch des Bestands am Jahresende.";

// Decodes the constants as UTF-8, which the umlauts in TextNote need.
QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

} // namespace

// ---- BarChart --------------------------------------------------------------------

BarChart::BarChart(const QString& title, Orientation orientation, QWidget* parent)
    : QWidget(parent), m_title(title), m_orientation(orientation)
{
    setAccessibleName(title);
    setMinimumSize(260, 160);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// Replaces the bars and rebuilds the accessible description and the tooltip from the same list, so
// that neither can differ from the picture. update() only schedules the repaint, so the caller
// does not wait for it.
void BarChart::setBars(const QList<QPair<QString, qlonglong>>& bars)
{
    m_bars = bars;
    QStringList parts;
    for (const auto& b : bars)
        parts << QStringLiteral("%1: %2").arg(b.first).arg(b.second);
    setAccessibleDescription(parts.join(QStringLiteral(", ")));
    setToolTip(parts.join(QLatin1Char('\n')));
    update();
}

QSize BarChart::sizeHint() const
{
    return {360, 200};
}

// Paints background and title itself, then either hands the rest to paintLying() or draws upright
// bars. With no bars it stops after the title, which also keeps the later divisions by the number
// of bars away from zero.
void BarChart::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), palette().base());
    const QFontMetrics fm(font());
    const int titleHeight = fm.height() + 4;
    p.setPen(palette().color(QPalette::Text));
    p.drawText(QRect(0, 0, width(), titleHeight), Qt::AlignCenter, m_title);
    if (m_bars.isEmpty())
        return;
    // Starts at 1, not 0, because the bar lengths are divided by it: a year with no loans at all
    // gives bars of length 0 instead of a division by zero.
    qlonglong highest = 1;
    for (const auto& b : m_bars)
        highest = qMax(highest, b.second);
    if (m_orientation == Orientation::Lying) {
        paintLying(p, rect().adjusted(8, titleHeight, -8, -4), highest);
        return;
    }
    // Labels below the bars, turned upright when they would not fit.
    int labelWidth = 0;
    for (const auto& b : m_bars)
        labelWidth = qMax(labelWidth, fm.horizontalAdvance(b.first));
    // The top edge is one text line below the title, since the highest bar reaches area.top() and
    // its count is written above it.
    const QRect area = rect().adjusted(8, titleHeight + fm.height(), -8, 0);
    const int n = int(m_bars.size());
    const qreal slot = qreal(area.width()) / n;
    // One label that is too wide turns all of them, so the row stays uniform. At a width of 360
    // the area is 344 wide, so 12 bars get slots of about 28.7; a widest label of 30 needs 34 and
    // is turned.
    const bool upright = labelWidth + 4 > slot;
    // Turned labels take at most half the height, so long names cannot squeeze out the bars. The
    // extra 6 is taken off again when the label is elided.
    const int labelSpace = upright ? qMin(labelWidth, area.height() / 2) + 6 : fm.height() + 4;
    const int chartBottom = area.bottom() - labelSpace;
    const int chartHeight = qMax(1, chartBottom - area.top());
    const QColor bar = palette().color(QPalette::Highlight);
    for (int i = 0; i < n; ++i) {
        const auto& b = m_bars[i];
        // Scales against the highest count: with a chartHeight of 120 and a highest count of 40, a
        // count of 30 gives a bar 90 high.
        const int h = int(qreal(chartHeight) * qreal(b.second) / qreal(highest));
        // The bar fills the middle 70 percent of its slot, leaving 15 percent free on either side.
        // The count above it gets the full slot width again.
        const QRectF r(area.left() + i * slot + slot * 0.15, chartBottom - h, slot * 0.7, h);
        p.fillRect(r, bar);
        p.setPen(palette().color(QPalette::Text));
        p.drawText(QRectF(r.left() - slot * 0.15, r.top() - fm.height(), slot, fm.height()),
                   Qt::AlignCenter, QString::number(b.second));
        if (upright) {
            // After the quarter turn the painter's x axis runs down the widget, so labelSpace, a
            // height until now, serves as the width of the text. save() and restore() keep the
            // turn from affecting the next bar.
            p.save();
            p.translate(area.left() + i * slot + slot / 2 + fm.ascent() / 2, chartBottom + 4);
            p.rotate(90);
            p.drawText(QRect(0, -fm.ascent(), labelSpace, fm.height()), Qt::AlignLeft,
                       fm.elidedText(b.first, Qt::ElideRight, labelSpace - 6));
            p.restore();
        } else {
            p.drawText(QRectF(area.left() + i * slot, chartBottom + 2, slot, fm.height()),
                       Qt::AlignCenter, b.first);
        }
    }
    // Drawn last so that the base line lies over the feet of the bars.
    p.setPen(palette().color(QPalette::Mid));
    p.drawLine(area.left(), chartBottom, area.right(), chartBottom);
}

// Draws one row per bar: label right-aligned at the left, bar in the middle, count behind the
// bar's end. It expects a non-empty m_bars and a highest of at least 1, both of which paintEvent()
// ensures before the call.
void BarChart::paintLying(QPainter& p, const QRect& area, qlonglong highest)
{
    const QFontMetrics fm(font());
    int labelWidth = 0;
    int valueWidth = 0;
    for (const auto& b : m_bars) {
        labelWidth = qMax(labelWidth, fm.horizontalAdvance(b.first));
        valueWidth = qMax(valueWidth, fm.horizontalAdvance(QString::number(b.second)));
    }
    // Labels get at most half the width; longer ones are elided when drawn.
    labelWidth = qMin(labelWidth, area.width() / 2);
    const int n = int(m_bars.size());
    const qreal slot = qreal(area.height()) / n;
    const int barLeft = area.left() + labelWidth + 6;
    // Keeps room for the widest count to the right of the longest bar. With an area from 8 to 351,
    // a labelWidth of 100 and a valueWidth of 20, barLeft is 114 and 211 pixels remain; a count of
    // 5 with a highest of 10 then gives a bar of 105.
    const int barRoom = qMax(1, area.right() - barLeft - valueWidth - 6);
    const QColor bar = palette().color(QPalette::Highlight);
    for (int i = 0; i < n; ++i) {
        const auto& b = m_bars[i];
        const qreal top = area.top() + i * slot;
        p.setPen(palette().color(QPalette::Text));
        p.drawText(QRectF(area.left(), top, labelWidth, slot), Qt::AlignRight | Qt::AlignVCenter,
                   fm.elidedText(b.first, Qt::ElideRight, labelWidth));
        const int w = int(qreal(barRoom) * qreal(b.second) / qreal(highest));
        const QRectF r(barLeft, top + slot * 0.15, w, slot * 0.7);
        p.fillRect(r, bar);
        p.drawText(QRectF(r.right() + 4, top, valueWidth + 4, slot),
                   Qt::AlignLeft | Qt::AlignVCenter, QString::number(b.second));
    }
    p.setPen(palette().color(QPalette::Mid));
    p.drawLine(barLeft, area.top(), barLeft, area.bottom());
}

// ---- The dialog -------------------------------------------------------------------

TdlgJahresstatistik::TdlgJahresstatistik(Database& db, Messages& messages, PrintTarget& print,
                                         QString iniPath, QWidget* parent)
    : QDialog(parent), m_db(db), m_messages(messages), m_print(print),
      m_iniPath(std::move(iniPath)), m_today([] { return QDate::currentDate(); })
{
    setObjectName(QStringLiteral("TdlgJahresstatistik"));
    setWindowTitle(text(Caption));
    setAccessibleName(windowTitle());
    auto* v = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    auto* yearLabel = new QLabel(QStringLiteral("&Jahr"), this);
    m_year = new QSpinBox(this);
    m_year->setObjectName(QStringLiteral("spinJahresstatistikJahr"));
    m_year->setRange(1900, 2999);
    // Presets the year before the current one, so a dialog opened in 2024 starts with 2023. This
    // uses the real clock: setToday() can only be called after construction and then affects just
    // the date passed to the printout.
    m_year->setValue(m_today().year() - 1);
    m_year->setAccessibleName(QStringLiteral("Jahr"));
    yearLabel->setBuddy(m_year);
    top->addWidget(yearLabel);
    top->addWidget(m_year);
    top->addStretch(1);
    v->addLayout(top);

    auto* middle = new QHBoxLayout;
    m_table = new QTableWidget(this);
    m_table->setObjectName(QStringLiteral("gridJahresstatistik"));
    m_table->setAccessibleName(QStringLiteral("Kennzahlen"));
    m_table->setColumnCount(2);
    m_table->setHorizontalHeaderLabels({QStringLiteral("Kennzahl"), QStringLiteral("Wert")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_table->setMinimumWidth(380);
    middle->addWidget(m_table, 1);

    auto* charts = new QVBoxLayout;
    m_perMonth =
        new BarChart(QStringLiteral("Entleihungen je Monat"), BarChart::Orientation::Upright, this);
    m_perMonth->setObjectName(QStringLiteral("chartJahresstatistikMonate"));
    m_perGroup = new BarChart(QStringLiteral("Entleihungen je Mediengruppe"),
                              BarChart::Orientation::Lying, this);
    m_perGroup->setObjectName(QStringLiteral("chartJahresstatistikGruppen"));
    charts->addWidget(m_perMonth, 1);
    charts->addWidget(m_perGroup, 1);
    middle->addLayout(charts, 1);
    v->addLayout(middle, 1);

    auto* note = new QLabel(text(TextNote), this);
    note->setObjectName(QStringLiteral("lblJahresstatistikHinweis"));
    note->setWordWrap(true);
    note->setAccessibleName(note->text());
    v->addWidget(note);

    auto* groups = new QGroupBox(QStringLiteral("Mediengruppen der Genres"), this);
    groups->setObjectName(QStringLiteral("RzGb_JahresstatistikGruppen"));
    groups->setAccessibleName(groups->title());
    // Must come before the refresh() at the end, because it fills m_genres, from which refresh()
    // takes its keys.
    buildGroupEditors(groups);
    v->addWidget(groups);

    auto* buttons = new QDialogButtonBox(this);
    auto* printButton = buttons->addButton(QStringLiteral("Drucken"), QDialogButtonBox::ActionRole);
    printButton->setObjectName(QStringLiteral("btnJahresstatistikDrucken"));
    auto* csv =
        buttons->addButton(QStringLiteral("Als CSV speichern"), QDialogButtonBox::ActionRole);
    csv->setObjectName(QStringLiteral("btnJahresstatistikCsv"));
    // The reject role makes the button box emit rejected(), which closes the dialog. The two
    // action buttons have no such effect and are connected one by one.
    auto* close = buttons->addButton(QStringLiteral("Schließen"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("btnJahresstatistikSchliessen"));
    for (QPushButton* b : {printButton, csv, close})
        b->setAccessibleName(b->text());
    v->addWidget(buttons);
    connect(printButton, &QPushButton::clicked, this, &TdlgJahresstatistik::printFigures);
    connect(csv, &QPushButton::clicked, this, &TdlgJahresstatistik::saveCsv);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected only after the year was preset and the table and charts exist, so the preset does
    // not start a count on widgets not yet created. The first count is the explicit refresh()
    // below.
    connect(m_year, &QSpinBox::valueChanged, this, &TdlgJahresstatistik::refresh);
    resize(960, 760);
    refresh();
}

// Creates one editable combo box per genre inside a scroll area of limited height, preset from the
// INI file, and the button that saves them.
void TdlgJahresstatistik::buildGroupEditors(QWidget* box)
{
    auto* outer = new QVBoxLayout(box);
    auto* scroll = new QScrollArea(box);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMaximumHeight(150);
    auto* inner = new QWidget(scroll);
    auto* form = new QGridLayout(inner);
    // On a database error m_genres stays empty: the box then shows no editors, but the dialog
    // still opens.
    try {
        m_genres = AnnualStatistics::genres(m_db);
    } catch (const DbError& e) {
        m_messages.error(text(TextDbError) + e.message(), text(CaptionError));
    }
    QList<int> keys;
    for (const auto& g : m_genres)
        keys << g.first;
    const QMap<int, QString> groups = AnnualStatistics::readGroups(IniFile(m_iniPath), keys);
    // Two pairs of genre and group in a row.
    for (int i = 0; i < int(m_genres.size()); ++i) {
        auto* label = new QLabel(m_genres[i].second, inner);
        auto* edit = new QComboBox(inner);
        edit->setObjectName(QStringLiteral("cbxGruppeGenre%1").arg(m_genres[i].first));
        // Editable, so that a group outside the standard list can be typed in; the blank first
        // entry lets the user clear a genre's group.
        edit->setEditable(true);
        edit->addItem(QString());
        edit->addItems(AnnualStatistics::standardGroups());
        // A genre without an entry in the map gets an empty text.
        edit->setCurrentText(groups.value(m_genres[i].first));
        edit->setAccessibleName(m_genres[i].second);
        label->setBuddy(edit);
        // Genre i goes to row i / 2, with its label in column 0 or 2 and its editor one column to
        // the right. Genre 3, for example, stands in row 1, columns 2 and 3.
        form->addWidget(label, i / 2, (i % 2) * 2);
        form->addWidget(edit, i / 2, (i % 2) * 2 + 1);
        // saveGroups() pairs editors and genres by index alone, so this list must grow in step
        // with m_genres.
        m_groupEditors << edit;
    }
    form->setColumnStretch(1, 1);
    form->setColumnStretch(3, 1);
    scroll->setWidget(inner);
    outer->addWidget(scroll);
    auto* save = new QPushButton(QStringLiteral("Zuordnung speichern"), box);
    save->setObjectName(QStringLiteral("btnJahresstatistikGruppenSpeichern"));
    save->setAccessibleName(save->text());
    connect(save, &QPushButton::clicked, this, &TdlgJahresstatistik::saveGroups);
    outer->addWidget(save, 0, Qt::AlignRight);
}

// The spin box signals only a real change of value, so setting the year already shown has to call
// refresh() directly to get a new count.
void TdlgJahresstatistik::setYear(int year)
{
    if (m_year->value() == year)
        refresh();
    else
        m_year->setValue(year);
}

// Reads the mapping from the INI file each time, not from the editors, so a group edited but not
// yet saved has no effect on the figures.
void TdlgJahresstatistik::refresh()
{
    QList<int> keys;
    for (const auto& g : m_genres)
        keys << g.first;
    const QMap<int, QString> groups = AnnualStatistics::readGroups(IniFile(m_iniPath), keys);
    try {
        m_figures = AnnualStatistics::compute(m_db, m_year->value(), groups);
    } catch (const DbError& e) {
        // Clears figures, table and charts together, so that numbers of the year shown before
        // cannot stand under the newly chosen one. The printing and saving methods test
        // m_figures.year for 0 before they put anything out.
        m_figures = AnnualStatistics::Figures{};
        m_table->setRowCount(0);
        m_perMonth->setBars({});
        m_perGroup->setBars({});
        m_messages.error(text(TextDbError) + e.message(), text(CaptionError));
        return;
    }
    const QList<QStringList> rows = AnnualStatistics::rows(m_figures);
    // Row 0 is left out because the table has its own header labels; row r therefore lands in
    // table row r - 1. cells() keeps row 0 for print and CSV.
    m_table->setRowCount(int(rows.size()) - 1);
    for (int r = 1; r < int(rows.size()); ++r) {
        auto* caption = new QTableWidgetItem(rows[r].value(0));
        auto* value = new QTableWidgetItem(rows[r].value(1));
        value->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The table takes ownership of the items and deletes those they replace, so repeated
        // counts do not pile up.
        m_table->setItem(r - 1, 0, caption);
        m_table->setItem(r - 1, 1, value);
    }
    QList<QPair<QString, qlonglong>> months;
    // Months run from 1 to 12 but the counts are indexed from 0, so March (3) reads entry 2. Names
    // are cut to three letters to suit the narrow slots.
    for (int m = 1; m <= 12; ++m)
        months.append(
            {AnnualStatistics::monthName(m).left(3), m_figures.loansPerMonth.value(m - 1)});
    m_perMonth->setBars(months);
    m_perGroup->setBars(m_figures.loansPerGroup);
}

// Passes the trimmed text of each editor on, including blank ones, which go in as empty strings
// and are not left out.
void TdlgJahresstatistik::saveGroups()
{
    QMap<int, QString> groups;
    for (int i = 0; i < int(m_genres.size()); ++i)
        groups.insert(m_genres[i].first, m_groupEditors[i]->currentText().trimmed());
    QString error;
    // On failure the method ends before the new count, so the editors keep their text and the
    // figures on screen stay as they were.
    if (!AnnualStatistics::writeGroups(IniFile(m_iniPath), groups, &error)) {
        m_messages.error(text(TextGroupsNotSaved) + error, text(CaptionError));
        return;
    }
    refresh();
}

// Puts an empty cell before each row: a row of "A" and "5" becomes "", "A", "5". Print and CSV
// both use this, so they have the same three columns.
QList<QList<QString>> TdlgJahresstatistik::cells() const
{
    QList<QList<QString>> out;
    for (const QStringList& row : AnnualStatistics::rows(m_figures))
        out << (QStringList{QString()} + row);
    return out;
}

// Prints the figures last counted, without asking the database again. It ends without a message of
// its own when there are no figures or no printer was opened; a failed print is reported through
// m_print.
void TdlgJahresstatistik::printFigures()
{
    if (m_figures.year == 0)
        return;
    std::unique_ptr<QPrinter> printer = m_print.open(text(PrintJob));
    if (!printer)
        return;
    GridPrinter::Grid g;
    g.cells = cells();
    // One width for each column of cells(), the narrow first one being the empty column.
    g.widths = {12, 380, 110};
    g.font = m_table->font();
    g.subject = QStringLiteral("Jahr %1").arg(m_figures.year);
    if (!GridPrinter::print(*printer, g, QStringLiteral("Jahresstatistik %1").arg(m_figures.year),
                            m_today()))
        m_print.reportFailure(*printer);
}

// Writes the figures last counted. An empty file name ends it without a message.
void TdlgJahresstatistik::saveCsv()
{
    if (m_figures.year == 0)
        return;
    // Filled in by the file dialog call and passed on to withDefaultSuffix(), which takes the
    // chosen filter into account for the ".csv" ending.
    bool firstFilter = true;
    QString file = m_messages.saveFileNameAndFilter(text(TitleSaveCsv), PrintTarget::startFolder(),
                                                    text(FilterCsv), &firstFilter);
    if (file.isEmpty())
        return;
    file = CsvFormat::withDefaultSuffix(file, firstFilter, QStringLiteral(".csv"));
    // QSaveFile writes to a temporary file and gives it the target's name only in commit(). If
    // opening, writing or committing fails, an existing file of that name keeps its old content,
    // and the one message below covers all three cases.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(CsvFormat::encodeForFile(CsvFormat::write(cells()))) < 0 || !out.commit())
        m_messages.error(text(TextCannotCreate) + file, text(CaptionError));
}
