/*
 * Makes the actions that open the label dialog, one for books and one for reader cards. Both
 * public functions hand their mode to command(), which picks caption and object name and connects
 * the trigger. The dialog is created at the first trigger and prepared and shown again at later
 * ones.
 */
#include "LabelCommands.h"

#include "AppState.h"
#include "TLesarieForm.h"

#include <QAction>
#include <QPointer>

namespace LabelCommands {

namespace {

constexpr char CaptionBookLabels[] = "Etiketten drucken …";
constexpr char CaptionReaderCards[] = "Leserausweise drucken …";

QAction* command(TLesarieForm& form, TdlgEtiketten::Mode mode, TdlgEtiketten::Source source,
                 QObject* parent)
{
    const bool books = mode == TdlgEtiketten::Mode::Books;
    auto* action =
        new QAction(QString::fromUtf8(books ? CaptionBookLabels : CaptionReaderCards), parent);
    action->setObjectName(books ? QStringLiteral("actEtikettenDrucken")
                                : QStringLiteral("actLeserausweiseDrucken"));
    // One dialog per command, made when first asked for; it keeps what was
    // typed into it while the program runs.
    auto dialog = std::make_shared<QPointer<TdlgEtiketten>>();
    // The form is captured by reference, so it must outlive the action. The QPointer turns null
    // when the dialog is deleted, and the next trigger then builds a new one instead of using a
    // dangling pointer.
    QObject::connect(action, &QAction::triggered, action, [&form, mode, source, dialog] {
        if (!*dialog) {
            *dialog = new TdlgEtiketten(mode, form.database(), form.services().messages,
                                        AppState::iniFilePath(), source, &form);
            (*dialog)->setModal(true);
        }
        (*dialog)->prepare();
        (*dialog)->show();
        (*dialog)->raise();
        (*dialog)->activateWindow();
    });
    return action;
}

} // namespace

QAction* bookLabels(TLesarieForm& form, TdlgEtiketten::Source source, QObject* parent)
{
    return command(form, TdlgEtiketten::Mode::Books, std::move(source), parent);
}

QAction* readerCards(TLesarieForm& form, TdlgEtiketten::Source source, QObject* parent)
{
    return command(form, TdlgEtiketten::Mode::Persons, std::move(source), parent);
}

} // namespace LabelCommands
