#include "TfrmLesarieSplash.h"

#include "SplashPicture.h"
#include "VersionBlock.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QRect>
#include <QScreen>
#include <QTimer>

namespace {

constexpr int ClientWidth = 296;
constexpr int ClientHeight = 330;
constexpr int VersionPixelSize = 19;
constexpr int SplashTextPixelSize = 13;
constexpr int HideAfterMs = 20000;

QFont splashFont(int pixelSize)
{
    // Verdana where it is installed; otherwise font matching picks a sans
    // serif of the same size without complaint.
    QFont font(QStringLiteral("Verdana"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    return font;
}

} // namespace

TfrmLesarieSplash::TfrmLesarieSplash(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("TfrmLesarieSplash"));
    setWindowTitle(QStringLiteral("SplashScreen"));
    setFixedSize(ClientWidth, ClientHeight);
    // Closing the splash must never end the program, even when it happens to
    // be the only visible window at that moment.
    setAttribute(Qt::WA_QuitOnClose, false);

    // The labels sit on the picture, which is light whatever the desktop theme.
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, splashTextColour());
    setPalette(pal);

    addLabel("lblVersion", QStringLiteral("Version "), 48, 184, VersionPixelSize);
    addLabel("lblDatum", QStringLiteral("Datum "), 48, 208, VersionPixelSize);
    m_lblVersionNr = addLabel("lblVersionNr", QString(), 144, 184, VersionPixelSize);
    m_lblVersionDatum = addLabel("lblVersionDatum", QString(), 144, 208, VersionPixelSize);
    m_lblVersionHinweis = addLabel("lblVersionHinweis", QString(), 88, 240, VersionPixelSize);
    m_lblVersionHinweis->setFixedSize(89, QFontMetrics(m_lblVersionHinweis->font()).height());
    m_lblSplashText =
        addLabel("lblSplashText", QStringLiteral("Programm wird gestartet - bitte warten"), 8, 304,
                 SplashTextPixelSize);

    m_splashHideTimer = new QTimer(this);
    m_splashHideTimer->setObjectName(QStringLiteral("SplashHideTimer"));
    m_splashHideTimer->setInterval(HideAfterMs);

    centreOnPrimaryScreen();
}

void TfrmLesarieSplash::centreOnPrimaryScreen()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(screen->geometry().center());
    move(frame.topLeft());
}

void TfrmLesarieSplash::setSplashText(const QString& text)
{
    m_lblSplashText->setText(text);
    m_lblSplashText->adjustSize();
    m_lblSplashText->repaint();
}

void TfrmLesarieSplash::showEvent(QShowEvent* event)
{
    // Read on every showing: the labels always carry the version of the
    // program that loaded this library, never a version of the library.
    showVersion(runningProgramVersion());
    QWidget::showEvent(event);
}

void TfrmLesarieSplash::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintSplashPicture(painter, rect());
}

QLabel* TfrmLesarieSplash::addLabel(const char* objectName, const QString& text, int left, int top,
                                    int pixelSize)
{
    auto* label = new QLabel(this);
    label->setObjectName(QLatin1StringView(objectName));
    // Plain text only: a progress text that starts with "<" is still shown as
    // written, not taken for markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(splashFont(pixelSize));
    label->move(left, top);
    label->setText(text);
    label->adjustSize();
    return label;
}

void TfrmLesarieSplash::showVersion(const VersionInfo& version)
{
    m_lblVersionNr->setText(version.fileVersion);
    m_lblVersionNr->adjustSize();
    m_lblVersionDatum->setText(version.datum);
    m_lblVersionDatum->adjustSize();
    // Fixed size: a long note is cut at the label's edge.
    m_lblVersionHinweis->setText(version.arbeitsfassung);
}
