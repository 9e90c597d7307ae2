/*
 * Intercepts a line edit's events before the edit sees them and leads its paste routes into one
 * function, Paste, which hands the clipboard text to PasteHexDigits. Returning true from
 * eventFilter consumes the event, so the edit does not paste as well; false leaves it to the
 * normal handling. Each filter is a child of its field and lives as long as it does.
 */
#include "HexPaste.h"

#include "FieldRules.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>

namespace {

// The line edit's own Paste entry of its standard menu, found by its (translated) text.
QAction* PasteAction(const QMenu* menu)
{
    const QString paste = QLineEdit::tr("&Paste");
    // An entry's text may carry its shortcut after a tab, so only the part before the tab is
    // compared.
    for (QAction* action : menu->actions())
        if (action->text().section(u'\t', 0, 0) == paste)
            return action;
    return nullptr;
}

class THexPasteFilter : public QObject {
public:
    explicit THexPasteFilter(QLineEdit* field)
        : QObject(field)
        , FField(field)
    {
        field->setAcceptDrops(false); // a dropped text would bypass the paste rules
        field->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A read-only field keeps its standard handling, which changes nothing in it.
        if (watched != FField || FField->isReadOnly())
            return false;
        switch (event->type()) {
        case QEvent::KeyPress: {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->matches(QKeySequence::Paste)) {
                Paste(QClipboard::Clipboard);
                return true;
            }
            // The x of a typed 0x: the caret goes back over the 0, which the next digit replaces.
            if ((key->text() == QLatin1String("x") || key->text() == QLatin1String("X")) && !FField->hasSelectedText()
                && FField->cursorPosition() == 1 && HexFieldText(FField).startsWith(u'0')) {
                // Typing 0, x, 1, F therefore shows 1F0000: typed digits stay at the left, while a
                // pasted 0x1F gives 00001F.
                FField->setCursorPosition(0);
                return true;
            }
            return false;
        }
        case QEvent::ContextMenu: {
            QMenu* menu = FField->createStandardContextMenu();
            if (QAction* paste = PasteAction(menu)) {
                // Without this the entry would also run the edit's own paste, past the address
                // check.
                QObject::disconnect(paste, &QAction::triggered, FField, nullptr);
                QObject::connect(paste, &QAction::triggered, this, [this] { Paste(QClipboard::Clipboard); });
            }
            // popup() returns at once, so the menu has to delete itself when it closes.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
            return true;
        }
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton && QApplication::clipboard()->supportsSelection()) {
                Paste(QClipboard::Selection);
                return true;
            }
            return false;
        default:
            return false;
        }
    }

private:
    void Paste(QClipboard::Mode mode)
    {
        // A refused text leaves the field as it was; the beep is the only sign of it.
        if (!PasteHexDigits(FField, QApplication::clipboard()->text(mode)))
            QApplication::beep();
    }

    QLineEdit* FField;
};

} // namespace

void GuardHexPaste(QLineEdit* field)
{
    // The field, as parent, deletes the filter, so the pointer need not be kept.
    new THexPasteFilter(field);
}
