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
constexpr char GroupMark[] = "//";
constexpr int ClientWidth = 799;
constexpr int ClientHeight = 427;

const QColor GroupColour(240, 251, 255);

bool isGroupLine(const QString& line)
{
    return line.startsWith(QLatin1String(GroupMark));
}

// Draws a line's tab-separated fields in columns: each tab moves on to the
// next tab stop to the right of the text so far, as tabbed list boxes do.
class TabbedLineDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        QString line = index.data(Qt::DisplayRole).toString();
        const bool group = isGroupLine(line);
        if (group)
            line = line.mid(2);
        painter->save();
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
        QFont f = option.font;
        f.setBold(group);
        painter->setFont(f);
        const QFontMetrics fm(f);
        const int unit = QFontMetrics(option.font).averageCharWidth();
        const int gap = fm.horizontalAdvance(QLatin1Char(' '));
        int x = option.rect.left() + 2;
        const QStringList fields = line.split(QLatin1Char('\t'));
        for (int i = 0; i < fields.size(); ++i) {
            if (i > 0) {
                int next = -1;
                for (int stop : TfrmFremdkontingent::TabStops) {
                    if (option.rect.left() + 2 + stop * unit >= x + gap) {
                        next = option.rect.left() + 2 + stop * unit;
                        break;
                    }
                }
                x = next >= 0 ? next : x + 4 * gap;
            }
            const int w = fm.horizontalAdvance(fields.at(i));
            painter->drawText(QRect(x, option.rect.top(), w + 1, option.rect.height()),
                              Qt::AlignLeft | Qt::AlignVCenter, fields.at(i));
            x += w;
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        const int unit = QFontMetrics(option.font).averageCharWidth();
        const QString line = index.data(Qt::DisplayRole).toString();
        const QStringList fields = line.split(QLatin1Char('\t'));
        const int last = QFontMetrics(option.font).horizontalAdvance(fields.last());
        s.setWidth(std::max(s.width(), (TfrmFremdkontingent::TabStops[6] + 2) * unit + last));
        return s;
    }
};

} // namespace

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
    m_list->setItemDelegate(new TabbedLineDelegate(m_list));
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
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
        auto* item = new QListWidgetItem(line, m_list);
        // A screen reader reads the fields apart and the heading without its mark.
        QString spoken = isGroupLine(line) ? line.mid(2) : line;
        spoken.replace(QLatin1Char('\t'), QLatin1String(", "));
        item->setData(Qt::AccessibleTextRole, spoken);
    }
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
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
    setLines(lines);
    exec();
}

void TfrmFremdkontingent::save()
{
    if (m_list->count() <= 1)
        return;
    bool firstFilter = true;
    QString file =
        m_messages.saveFileNameAndFilter(QString::fromUtf8(TitleSave), PrintTarget::startFolder(),
                                         QString::fromUtf8(FilterText), &firstFilter);
    if (file.isEmpty())
        return;
    file = CsvFormat::withDefaultSuffix(file, firstFilter, QStringLiteral(".txt"));
    QString text;
    for (const QString& line : lines())
        text += line + QLatin1String("\r\n");
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(CsvFormat::encodeForFile(text)) < 0 ||
        !out.commit()) {
        m_messages.error(QString::fromUtf8(TextCannotCreate) + file,
                         QString::fromUtf8(CaptionError));
    }
}

void TfrmFremdkontingent::print()
{
    PrintTarget fallback(m_messages);
    PrintTarget& target = m_print ? *m_print : fallback;
    std::unique_ptr<QPrinter> printer = target.open(QString::fromUtf8(PrintJob));
    if (!printer)
        return;
    if (!GridPrinter::printLines(*printer, lines(), m_list->font(),
                                 QString::fromUtf8(PrintHeading)))
        target.reportFailure(*printer);
}
