#pragma once

#include "VersionBlock.h"

#include <QDialog>

#include <optional>

class QLabel;
class QPushButton;

// The version window: product name, maker, and the version of the running
// program as its version block gives it (the values the splash window shows).
// Borderless, 296 by 330 pixels, centred over the main window; "OK" (or Esc)
// closes it.
class TfrmLesarieVersionsinfo : public QDialog
{
    Q_OBJECT
public:
    // Shows the version of the running program, read from its file when the
    // window is shown.
    explicit TfrmLesarieVersionsinfo(QWidget* parent = nullptr);
    // Shows `version` instead.
    TfrmLesarieVersionsinfo(QWidget* parent, VersionInfo version);

    QLabel* lblVersionNr() const { return m_nr; }
    QLabel* lblVersionDatum() const { return m_datum; }
    QLabel* lblVersionHinweis() const { return m_hinweis; }

protected:
    void showEvent(QShowEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    std::optional<VersionInfo> m_version;
    QLabel* m_nr = nullptr;
    QLabel* m_datum = nullptr;
    QLabel* m_hinweis = nullptr;
    QPushButton* m_ok = nullptr;
};
