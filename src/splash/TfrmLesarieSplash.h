#pragma once

#include <QWidget>

class QLabel;
class QTimer;
struct VersionInfo;

// The splash window: a frameless 296 x 330 picture with the program's version,
// its build date, its version note and one line of progress text. Closing it
// hides it; the object stays for the rest of the run.
class TfrmLesarieSplash : public QWidget
{
    Q_OBJECT

public:
    explicit TfrmLesarieSplash(QWidget* parent = nullptr);

    // The splash is shown before any other window exists, so it centres
    // itself on the primary screen rather than on a parent.
    void centreOnPrimaryScreen();

    // Sets the progress line and repaints it at once (when visible).
    void setSplashText(const QString& text);

    QTimer* hideTimer() const { return m_splashHideTimer; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* addLabel(const char* objectName, const QString& text, int left, int top, int pixelSize);
    void showVersion(const VersionInfo& version);

    QLabel* m_lblVersionNr = nullptr;
    QLabel* m_lblVersionDatum = nullptr;
    QLabel* m_lblVersionHinweis = nullptr;
    QLabel* m_lblSplashText = nullptr;
    QTimer* m_splashHideTimer = nullptr;
};
