#pragma once

#include "DatabaseServer.h"

#include <QDialog>

class Messages;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

// "Bibliothek auf den Server übertragen": the move of the library from its
// file to an empty database on a PostgreSQL server (LibraryTransfer), with
// the server's fields, the progress of the copy and its result. The fields
// start from [Datenbank] of the settings file. After a move the settings
// can be pointed at the server library; the program then starts anew on it.
class TdlgAufServer : public QDialog
{
    Q_OBJECT
public:
    static constexpr char Caption[] = "Bibliothek auf den Server übertragen";

    TdlgAufServer(Messages& messages, const QString& programVersionNumber,
                  QWidget* parent = nullptr);

    // Before showing: the library file to move and the settings file.
    void prepare(const QString& sourceFile, const QString& iniPath);
    ServerSettings settings() const;
    // The last move succeeded and the settings now name the server library.
    bool switchedToServer() const { return m_switched; }

    // While a move runs, closing the window cancels it.
    void reject() override;

private:
    void start();
    void setRunning(bool running);
    void showStep(const QString& step, qint64 done, qint64 total);

    Messages& m_messages;
    QString m_programVersion;
    QString m_iniPath;
    bool m_running = false;
    bool m_cancel = false;
    bool m_switched = false;

    QLineEdit* m_file = nullptr;
    QLineEdit* m_host = nullptr;
    QSpinBox* m_port = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_service = nullptr;
    QCheckBox* m_switch = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_step = nullptr;
    QPushButton* m_startBtn = nullptr;
    QPushButton* m_closeBtn = nullptr;
};
