#pragma once

#include "RescueRun.h"

#include <QDialog>

#include <functional>

class QShowEvent;

// The tool's only window: names the variant while the work runs, then closes itself, which
// ends the program. It asks nothing; every outcome goes to the log.
class TZurholer : public QDialog
{
    Q_OBJECT

public:
    TZurholer(ZurholerVariant variant, std::function<void()> work, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void runWorkAndClose();

    std::function<void()> m_work;
    bool m_started = false;
};
