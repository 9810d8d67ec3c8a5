#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class TLesarieForm;

// The genre editor "Pflege der Genre-Typen": a modal dialog that lists every
// genre with its number of books and lets the librarian add, rename and
// delete genres. It is opened from the tab "Einstellungen" ("Genre-Typen
// Editor" in the group "Pflege der Genre-Typen", which the editor puts
// there). A genre still used by books cannot be deleted.
//
// The other lists of the program read the genres once; so a dialog that
// changed any genre asks, when it closes, for a restart of the program and
// closes the main window, whose closing starts the program anew.
class TfrmGenreEdit : public QDialog
{
    Q_OBJECT
public:
    enum class Mode { None, Add, Rename };
    // Grid columns after the row indicator.
    enum Column { ColId, ColName, ColBooks, ColRename, ColDelete, ColumnCount };

    explicit TfrmGenreEdit(TLesarieForm& form);

    // "Genre-Typen Editor": shows the dialog modally.
    void openEditor();

    // Refills the grid from the database and ends any prepared change.
    void FillGenreGrid();
    bool InsertGenre(const QString& name);
    bool RenameGenre(const QString& name, qlonglong id);
    bool DeleteGenre(qlonglong id);

    Mode mode() const { return m_mode; }
    bool changed() const { return m_changed; }
    // Where the keys of new genres come from (tests make them collide).
    void setIdSource(std::function<int()> draw) { m_drawId = std::move(draw); }

    bool eventFilter(QObject* watched, QEvent* event) override;

public Q_SLOTS:
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void addClicked();
    void takeOver();
    void cancelChange();
    void cellChosen(int row, int column);
    void showNameEdit(const QString& modeText, const QString& name);
    void setModeText(const QString& text);

    TLesarieForm& m_form;
    QPushButton* m_add = nullptr;
    QLabel* m_modeLabel = nullptr;
    QLineEdit* m_name = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QTableWidget* m_grid = nullptr;
    QPushButton* m_done = nullptr;

    Mode m_mode = Mode::None;
    QString m_oldName;
    qlonglong m_id = -1;
    bool m_changed = false;
    std::function<int()> m_drawId;
};
