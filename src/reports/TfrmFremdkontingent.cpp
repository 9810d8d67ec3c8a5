/*
 * Shows tab-separated lines in a list, and saves or prints them. The list items hold the lines
 * unchanged, with tabs and group marks; these are left out only when a line is painted or given to
 * a screen reader. So lines() gives back what setLines() took, and save() and print() both work
 * from it. The columns on screen come from the delegate, which places the fields by TabStops.
 */
#include "TfrmFremdkontingent.h"

#include "CsvFormat.h"
#include "GridPrinter.h"
#include "Messages.h"
#include "PrintTarget.h"

#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QSaveFile>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

constexpr char Caption[] = "Wer hat noch Fremdbücher";
constexpr char Heading[] = "Aussenstände zu diesem ausgewählten Kontingent";
constexpr char PrintHeading[] = "Liste der Aussenstände von Fremdkontingenten";
constexpr char PrintJob[] = "Lesarie - Aussenstände";
constexpr char TitleSave[] = "Aussenstände speichern";
constexpr char FilterText[] = "Textdateien (*.txt *.TXT);;Alle Dateien (*)";
constexpr char TextCannotCreate[] = "Cannot Create file ";
constexpr char CaptionError[] = "FEHLER";
// Two characters long; the painting and setLines() cut it off with mid(2), so a mark of another
// length needs both changed.
constexpr char GroupMark[] = "//";
constexpr int ClientWidth = 799;
constexpr int ClientHeight = 427;

const QColor GroupColour(240, 251, 255);

bool isGroupLine(const QString& line)
{
    return line.startsWith(QLatin1String(GroupMark));
}

// The width of one character in the columns: that of a digit, a little
// more than the average letter, so that a field cut to a column's number of
// characters fits it.
int columnUnit(const QFont& font)
{
    const QFontMetrics fm(font);
    return std::max(fm.averageCharWidth(), fm.horizontalAdvance(QLatin1Char('0')));
}

// Draws a line's tab-separated fields in columns: field n stands at tab
// stop n and is cut short where it would reach the next stop; a last field
// beyond the stops runs on.
class TabbedLineDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Paints the whole row itself without calling the base class, so background, selection and
    // text colour are all set here.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        QString line = index.data(Qt::DisplayRole).toString();
        const bool group = isGroupLine(line);
        if (group)
            line = line.mid(2);
        // The view uses the same painter for other rows; pen and font must be as before when this
        // one is done.
        painter->save();
        // Selection wins over the group shading, so a selected heading looks like any other
        // selected line.
        if (option.state & QStyle::State_Selected) {
            painter->fillRect(option.rect, option.palette.highlight());
            painter->setPen(option.palette.highlightedText().color());
        } else {
            if (group) {
                QLinearGradient shade(option.rect.topLeft(), option.rect.topRight());
                shade.setColorAt(0, Qt::white);
                shade.setColorAt(1, GroupColour);
                painter->fillRect(option.rect, shade);
            }
            painter->setPen(option.palette.text().color());
        }
        // The heading keeps the list's font, so its titles fit the columns
        // they head; the shading marks it.
        painter->setFont(option.font);
        const QFontMetrics fm(option.font);
        const int unit = columnUnit(option.font);
        const int stops = int(std::size(TfrmFremdkontingent::TabStops));
        const QStringList fields = line.split(QLatin1Char('\t'));
        for (int i = 0; i < fields.size(); ++i) {
            // The index is held at the last stop, so that a line with more fields than stops does
            // not read past the array.
            const int x =
                option.rect.left() + TfrmFremdkontingent::TabStops[std::min(i, stops - 1)] * unit;
            // Half a unit stays free before the next stop, so neighbouring texts do not touch.
            // With a unit of 8 pixels, field 1 starts at 14 * 8 = 112 and is (39 - 14) * 8 - 4 =
            // 196 wide, ending at 308, while field 2 starts at 312. From the last stop on, a field
            // may use the rest of the row.
            const int width =
                i + 1 < stops
                    ? (TfrmFremdkontingent::TabStops[i + 1] - TfrmFremdkontingent::TabStops[i]) *
                              unit -
                          unit / 2
                    : option.rect.right() - x;
            // The rest of the row is zero or negative when the row ends at or before the last
            // stop.
            if (width <= 0)
                continue;
            painter->drawText(QRect(x, option.rect.top(), width, option.rect.height()),
                              Qt::AlignLeft | Qt::AlignVCenter,
                              fm.elidedText(fields.at(i), Qt::ElideRight, width));
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        const int unit = columnUnit(option.font);
        // The base class measures the raw line, whose tabs say nothing about the columns, so only
        // its height is kept. The width reaches one unit past the last stop: 101 units, or 808
        // pixels at 8 pixels each. This is what the horizontal scroll bar goes by.
        s.setWidth(TfrmFremdkontingent::TabStops[6] * unit + unit);
        return s;
    }
};

} // namespace

// Counted from the left edge of the row and rising, since paint() takes the difference of two
// neighbours as a width. sizeHint() names index 6 as the last stop, so another number of stops
// must be changed there too.
const int TfrmFremdkontingent::TabStops[7] = {2, 14, 39, 58, 66, 83, 100};

TfrmFremdkontingent::TfrmFremdkontingent(Messages& messages, QWidget* mainWindow)
    : QDialog(mainWindow), m_messages(messages), m_list(new QListWidget(this))
{
    setObjectName(QStringLiteral("TfrmFremdkontingent"));
    setWindowTitle(QString::fromUtf8(Caption));
    setModal(true);

    auto* heading = new QLabel(QString::fromUtf8(Heading), this);
    heading->setObjectName(QStringLiteral("pnlUeberschrift"));
    QFont big = heading->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    heading->setFont(big);
    heading->setAlignment(Qt::AlignCenter);
    heading->setFrameShape(QFrame::StyledPanel);
    heading->setMargin(8);

    m_list->setObjectName(QStringLiteral("listAussenstaende"));
    m_list->setAccessibleName(heading->text());
    // A view does not take ownership of its delegate; the list as parent deletes it.
    m_list->setItemDelegate(new TabbedLineDelegate(m_list));
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Lets the view measure one item for all, which holds because sizeHint() gives a width that
    // does not depend on the text.
    m_list->setUniformItemSizes(true);

    auto* save = new QPushButton(QStringLiteral("Speichern"), this);
    save->setObjectName(QStringLiteral("RzBitBtn1"));
    auto* print = new QPushButton(QStringLiteral("Drucken"), this);
    print->setObjectName(QStringLiteral("RzBitBtn3"));
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("RzBitBtn2"));
    ok->setDefault(true);
    connect(save, &QPushButton::clicked, this, &TfrmFremdkontingent::save);
    connect(print, &QPushButton::clicked, this, &TfrmFremdkontingent::print);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* bar = new QHBoxLayout;
    bar->addWidget(save);
    bar->addWidget(print);
    bar->addStretch();
    bar->addWidget(ok);
    auto* v = new QVBoxLayout(this);
    v->addWidget(heading);
    v->addWidget(m_list, 1);
    v->addLayout(bar);
    setFixedSize(ClientWidth, ClientHeight);
}

void TfrmFremdkontingent::setLines(const QStringList& lines)
{
    m_list->clear();
    for (const QString& line : lines) {
        // Giving the list as parent appends the item and makes the list its owner, so clear()
        // above deletes it at the next call.
        auto* item = new QListWidgetItem(line, m_list);
        // A screen reader reads the fields apart and the heading without its mark.
        QString spoken = isGroupLine(line) ? line.mid(2) : line;
        spoken.replace(QLatin1Char('\t'), QLatin1String(", "));
        // Kept in a role of its own, apart from the text: "//A", tab, "B" is spoken as "A, B",
        // while lines() still finds the mark and the tab.
        item->setData(Qt::AccessibleTextRole, spoken);
    }
}

QStringList TfrmFremdkontingent::lines() const
{
    QStringList out;
    for (int i = 0; i < m_list->count(); ++i)
        out << m_list->item(i)->text();
    return out;
}

void TfrmFremdkontingent::showLines(const QStringList& lines)
{
    // Must come first, as exec() returns only when the window is closed. The lines stay in the
    // list afterwards.
    setLines(lines);
    exec();
}

void TfrmFremdkontingent::save()
{
    if (m_list->count() <= 1)
        return;
    // Handed to the file dialog by pointer and then to withDefaultSuffix(), so the suffix can
    // depend on the filter.
    bool firstFilter = true;
    QString file =
        m_messages.saveFileNameAndFilter(QString::fromUtf8(TitleSave), PrintTarget::startFolder(),
                                         QString::fromUtf8(FilterText), &firstFilter);
    // Without a file name nothing is written and no message appears.
    if (file.isEmpty())
        return;
    file = CsvFormat::withDefaultSuffix(file, firstFilter, QStringLiteral(".txt"));
    QString text;
    // Each line ends in CR LF, the last one too, and group headings keep their "//".
    for (const QString& line : lines())
        text += line + QLatin1String("\r\n");
    // QSaveFile writes to a temporary file that takes the chosen name only at commit(), so an
    // existing file survives a failed save. The steps stop at the first failure, and a write error
    // that was not seen at once makes commit() fail; all of them end in the same message.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(CsvFormat::encodeForFile(text)) < 0 ||
        !out.commit()) {
        m_messages.error(QString::fromUtf8(TextCannotCreate) + file,
                         QString::fromUtf8(CaptionError));
    }
}

void TfrmFremdkontingent::print()
{
    // Must live as long as the reference below, which names it when no target was set. A target
    // that was set is only borrowed and has to outlive its use here.
    PrintTarget fallback(m_messages);
    PrintTarget& target = m_print ? *m_print : fallback;
    std::unique_ptr<QPrinter> printer = target.open(QString::fromUtf8(PrintJob));
    // No printer means no printing, and this method adds no message of its own.
    if (!printer)
        return;
    // Takes the list's own font. Unlike save(), there is no check for a list that holds only its
    // header.
    if (!GridPrinter::printLines(*printer, lines(), m_list->font(),
                                 QString::fromUtf8(PrintHeading)))
        target.reportFailure(*printer);
}
