/*
 * Builds, fills and paints a small borderless dialog with the product name, the maker's lines and
 * the program's version. The constructor places every label at fixed pixel positions and leaves
 * the version values empty. Each showing then fills them, fits their sizes and centres the window
 * over its owner. The background and the frame are drawn by hand, since a frameless window gets
 * none from the system.
 */
#include "TfrmLesarieVersionsinfo.h"

#include "ValueLabel.h"

#include <QFont>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShowEvent>

namespace {

constexpr char Caption[] = "Die Lesarie - Versionsinfo";
constexpr char ProductName[] = "Die Lesarie";
// The maker's lines under the product name.
constexpr const char* MakerLines[] = {"Lesarie-Projekt", "Bücherei-Software", "www.lesarie.de"};
constexpr int Width = 296;
constexpr int Height = 330;

// Sized in pixels, not points, so that the text keeps fitting the fixed pixel layout whatever the
// screen's font resolution.
QFont verdana(int pixels)
{
    QFont f(QStringLiteral("Verdana"));
    f.setPixelSize(pixels);
    return f;
}

// The font must be set before adjustSize(), which measures the text with it. The parent owns the
// label and deletes it.
QLabel* label(QWidget* parent, const QString& text, int x, int y, int pixels)
{
    auto* l = new QLabel(text, parent);
    l->setFont(verdana(pixels));
    l->move(x, y);
    l->adjustSize();
    return l;
}

} // namespace

// The other constructor builds the window; a version stored here keeps showEvent from reading the
// program file.
TfrmLesarieVersionsinfo::TfrmLesarieVersionsinfo(QWidget* parent, VersionInfo version)
    : TfrmLesarieVersionsinfo(parent)
{
    m_version = std::move(version);
}

TfrmLesarieVersionsinfo::TfrmLesarieVersionsinfo(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("TfrmLesarieVersionsinfo"));
    setWindowTitle(QString::fromUtf8(Caption));
    setAccessibleName(windowTitle());
    setModal(true);
    setFixedSize(Width, Height);

    QLabel* product = label(this, QString::fromUtf8(ProductName), 48, 16, 33);
    product->setObjectName(QStringLiteral("lblProduktname"));
    // The three lines land at 88, 112 and 136, clear of the version row at 184. A fifth line would
    // reach that row.
    int y = 88;
    for (const char* line : MakerLines) {
        label(this, QString::fromUtf8(line), 48, y, 16);
        y += 24;
    }
    QLabel* versionCaption = label(this, QStringLiteral("Version "), 48, 184, 16);
    QLabel* dateCaption = label(this, QStringLiteral("Datum "), 48, 208, 16);

    m_nr = label(this, QString(), 144, 184, 16);
    m_nr->setObjectName(QStringLiteral("lblVersionNr"));
    ValueLabel::mark(m_nr, versionCaption->text());
    m_datum = label(this, QString(), 144, 208, 16);
    m_datum->setObjectName(QStringLiteral("lblVersionDatum"));
    ValueLabel::mark(m_datum, dateCaption->text());
    m_hinweis = label(this, QString(), 80, 240, 16);
    m_hinweis->setObjectName(QStringLiteral("lblVersionHinweis"));
    // This label keeps its width, so showEvent leaves it out when it fits the others to their
    // text.
    m_hinweis->setFixedWidth(89);
    ValueLabel::mark(m_hinweis, QStringLiteral("Hinweis"));

    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("btnVersionsinfo"));
    m_ok->setAccessibleName(m_ok->text());
    m_ok->setFont(verdana(21));
    m_ok->setGeometry(112, 272, 97, 39);
    // Colour 8454143: red 255, green 255, blue 128.
    m_ok->setStyleSheet(QStringLiteral("QPushButton { background-color: rgb(255, 255, 128); "
                                       "border: 1px solid rgb(128, 128, 64); border-radius: 4px; }"
                                       "QPushButton:focus { border: 2px solid rgb(0, 0, 0); }"));
    // Enter then presses OK.
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
}

void TfrmLesarieVersionsinfo::showEvent(QShowEvent* e)
{
    // Filled at every showing. Reading the block means reading the program
    // file, so it waits until the window is first wanted.
    if (!m_version)
        m_version = runningProgramVersion();
    // The labels were measured while empty, so each must grow to its new text or the value would
    // be cut off.
    auto set = [](QLabel* l, const QString& v) {
        ValueLabel::setValue(l, v);
        if (l->objectName() != QLatin1String("lblVersionHinweis"))
            l->adjustSize();
    };
    set(m_nr, m_version->fileVersion);
    set(m_datum, m_version->datum);
    set(m_hinweis, m_version->arbeitsfassung);
    // The top-level window counts, even if the parent is a widget inside it. With its centre at
    // (500, 400) the corner goes to (352, 235). Without a parent the position is left to the
    // system.
    if (QWidget* owner = parentWidget()) {
        const QRect over = owner->window()->frameGeometry();
        move(over.center() - QPoint(Width / 2, Height / 2));
    }
    m_ok->setFocus();
    QDialog::showEvent(e);
}

void TfrmLesarieVersionsinfo::paintEvent(QPaintEvent*)
{
    // The panel: a colour gradient inside a flat rounded frame.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A line one pixel wide lies half on each side of its path. Moved in by half a pixel, it
    // covers whole pixels, stays sharp and is not clipped at the edge.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0.0, QColor(255, 255, 255));
    g.setColorAt(1.0, QColor(182, 202, 234));
    QPainterPath frame;
    frame.addRoundedRect(r, 10, 10);
    // Fills the whole rectangle, so the corners outside the rounded frame carry the gradient too.
    p.fillRect(rect(), g);
    p.setPen(QPen(QColor(110, 130, 170), 1));
    p.drawPath(frame);
}
