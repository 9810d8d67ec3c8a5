// A watcher that tst_packaging puts into the packaged program with LD_PRELOAD.
// It looks at the program only through Qt, as a user sees it: it reads and
// answers every message box with its first button, waits until start-up has
// shown the lending desk (or gives up), notes what the lists and the splash
// window show, writes that as JSON to the file $LESARIE_PROBE_REPORT and
// closes the main window, which ends the program the normal way.

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

namespace {

constexpr int TickMs = 50;
// Start-up of a small library is far below this; a main window that stays on
// the catalogue this long without a box open has ended start-up early.
constexpr qint64 QuietMs = 5000;

constexpr const char* Grids[] = {"DBGridBuecher", "DbGridPersonen", "dbgridBetriebPersonen",
                                 "dbgridBetriebAusleihen", "dbGridAutoPersonen"};

class Probe : public QObject
{
public:
    explicit Probe(QString reportPath, qint64 timeoutMs)
        : QObject(QCoreApplication::instance()), m_reportPath(std::move(reportPath)),
          m_timeoutMs(timeoutMs)
    {
        m_clock.start();
        m_quiet.start();
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &Probe::tick);
        timer->start(TickMs);
        // A program that ends on its own (start-up stopped it) is reported too.
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
            if (!m_done)
                finish(QStringLiteral("ended"), nullptr);
        });
    }

private:
    static QWidget* topLevel(const char* name)
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String(name))
                return w;
        return nullptr;
    }

    void tick()
    {
        if (m_done)
            return;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box && box->isVisible() && !box->buttons().isEmpty()) {
                m_messages.append(box->text());
                m_quiet.restart();
                box->buttons().constFirst()->click();
                return;
            }
        }
        QWidget* form = topLevel("TLesarieForm");
        auto* pages =
            form ? form->findChild<QTabWidget*>(QStringLiteral("RzPageControl1")) : nullptr;
        if (!form || !form->isVisible() || !pages || QApplication::activeModalWidget()) {
            m_quiet.restart();
        } else if (pages->currentWidget()->objectName().startsWith(
                       QLatin1String("TabSheetAusleihen"))) {
            finish(QStringLiteral("started"), form);
            return;
        } else if (m_quiet.elapsed() > QuietMs) {
            finish(QStringLiteral("cut short"), form);
            return;
        }
        if (m_clock.elapsed() > m_timeoutMs)
            finish(QStringLiteral("timeout"), form);
    }

    void finish(const QString& outcome, QWidget* form)
    {
        m_done = true;
        QJsonObject report{{"outcome", outcome}, {"messages", m_messages}};
        if (form) {
            QJsonObject grids;
            for (const char* name : Grids) {
                auto* grid = form->findChild<QTableView*>(QLatin1String(name));
                QAbstractItemModel* model = grid ? grid->model() : nullptr;
                if (!model)
                    continue;
                QJsonArray titles;
                for (int c = 0; c < model->columnCount(); ++c) {
                    if (model->headerData(c, Qt::Horizontal).toString() != QLatin1String("Titel"))
                        continue;
                    for (int r = 0; r < model->rowCount(); ++r)
                        titles.append(model->index(r, c).data().toString());
                }
                grids.insert(QLatin1String(name), QJsonObject{{"rows", model->rowCount()},
                                                              {"columns", model->columnCount()},
                                                              {"titles", titles}});
            }
            report.insert("grids", grids);
            if (auto* pages = form->findChild<QTabWidget*>(QStringLiteral("RzPageControl1")))
                report.insert("page", pages->currentWidget()->objectName());
            // The tick of "Updateprüfung automatisch" in the "Info" menu.
            if (auto* automatic = form->findChild<QAction*>(QStringLiteral("actDoUpdate")))
                report.insert("automaticUpdateCheck", automatic->isChecked());
        }
        if (QWidget* splash = topLevel("TfrmLesarieSplash"))
            if (auto* version = splash->findChild<QLabel*>(QStringLiteral("lblVersionNr")))
                report.insert("splashVersion", version->text());

        QFile out(m_reportPath);
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            out.write(QJsonDocument(report).toJson());
        out.close();
        if (outcome == QLatin1String("ended"))
            return;
        // Closing the main window writes the settings back and ends the run.
        if (form)
            form->close();
        QCoreApplication::exit(outcome == QLatin1String("started") ? 0 : 3);
    }

    QString m_reportPath;
    qint64 m_timeoutMs;
    QElapsedTimer m_clock;
    QElapsedTimer m_quiet;
    QJsonArray m_messages;
    bool m_done = false;
};

void startProbe()
{
    const QString report = qEnvironmentVariable("LESARIE_PROBE_REPORT");
    if (report.isEmpty() || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    bool ok = false;
    qint64 timeout = qEnvironmentVariableIntValue("LESARIE_PROBE_TIMEOUT_MS", &ok);
    new Probe(report, ok ? timeout : 60000);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startProbe)
