/*
 * Makes assistive technology see just the shown tabs of chosen tab bars, so hidden tabs are
 * neither counted nor announced. install() marks a bar and hooks an interface factory and an
 * update handler into QAccessible, which then builds a ShownTabsAccessible for marked bars. That
 * object answers queries by position among shown tabs and hands out one TabAccessible per tab,
 * which keeps the raw index that QTabBar uses. Events take the other way: translateEvent turns the
 * raw index into a position, then forward passes the event on.
 */
#include "AccessibleTabBar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QTabBar>

#include <map>

namespace {

constexpr char MarkProperty[] = "lesarieShownTabsOnly";

// Tab `raw` of the bar as assistive technology counts the tabs: its place
// among the shown ones, or -1 for a hidden tab.
int shownPosition(const QTabBar* bar, int raw)
{
    if (raw < 0 || raw >= bar->count() || !bar->isTabVisible(raw))
        return -1;
    // Counts the shown tabs before this one: with three tabs and the middle one hidden, raw 2
    // gives position 1.
    int position = 0;
    for (int i = 0; i < raw; ++i)
        position += bar->isTabVisible(i) ? 1 : 0;
    return position;
}

// The tab at `position` among the shown ones, or -1.
int rawIndex(const QTabBar* bar, int position)
{
    for (int i = 0; i < bar->count(); ++i) {
        if (!bar->isTabVisible(i))
            continue;
        // Counts down over shown tabs only: with tab 1 hidden, position 1 drops to 0 at tab 0 and
        // matches at tab 2. A negative position never matches and ends in -1.
        if (position-- == 0)
            return i;
    }
    return -1;
}

// A mnemonic marker is no part of the name: "&Bücher" reads "Bücher".
QString withoutMnemonic(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Skips the marker and keeps the character after it, so "A && B" reads "A & B". A lone
        // ampersand at the end stays.
        if (text.at(i) == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        out += text.at(i);
    }
    return out;
}

// Holds the raw index, not the shown position, so hiding an earlier tab leaves it on the same tab.
class TabAccessible : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    TabAccessible(QTabBar* bar, int index) : m_bar(bar), m_index(index) {}

    int index() const { return m_index; }

    // The QPointer turns null when the bar is destroyed, and the index check covers a bar that now
    // has fewer tabs. Methods that read the bar's tabs test this first.
    bool isValid() const override { return m_bar && m_index < m_bar->count(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override
    {
        QAccessibleInterface* p = parent();
        return p ? p->window() : nullptr;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override
    {
        // Yields the interface QAccessible has cached for the bar, which is why indexOfChild can
        // compare it with its own pointer.
        return QAccessible::queryAccessibleInterface(m_bar.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        switch (t) {
        case QAccessible::Name: {
            const QString name = m_bar->accessibleTabName(m_index);
            // A name set explicitly wins and is passed on unchanged; only the tab text has its
            // markers removed.
            return name.isEmpty() ? withoutMnemonic(m_bar->tabText(m_index)) : name;
        }
        case QAccessible::Description:
            return m_bar->tabToolTip(m_index);
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!isValid() || !m_bar->isTabVisible(m_index))
            return {};
        const QRect r = m_bar->tabRect(m_index);
        // tabRect is relative to the bar, while accessibility clients expect screen coordinates.
        return QRect(m_bar->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::PageTab; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid())
            return s;
        const bool shown = m_bar->isVisible() && m_bar->isTabVisible(m_index);
        s.invisible = !shown;
        s.offscreen = !shown;
        s.disabled = !m_bar->isEnabled() || !m_bar->isTabEnabled(m_index);
        s.selectable = true;
        s.selected = m_bar->currentIndex() == m_index;
        s.focusable = m_bar->focusPolicy() != Qt::NoFocus;
        // Keyboard focus belongs to the bar widget, so its current tab is the one reported as
        // focused.
        s.focused = s.selected && m_bar->hasFocus();
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType t) override
    {
        // The cast must come before the conversion to void*: with two base classes, the action
        // part lies at another address than the object itself.
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                 : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        // A client may still hold the interface of a tab that was hidden or disabled since, so the
        // press then does nothing.
        if (name == pressAction() && isValid() && m_bar->isTabVisible(m_index) &&
            m_bar->isTabEnabled(m_index))
            m_bar->setCurrentIndex(m_index);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<QTabBar> m_bar;
    int m_index;
};

class ShownTabsAccessible : public QAccessibleWidget
{
public:
    explicit ShownTabsAccessible(QTabBar* bar) : QAccessibleWidget(bar, QAccessible::PageTabList) {}
    ~ShownTabsAccessible() override
    {
        // Tab interfaces have no QObject whose destruction would remove them from QAccessible's
        // cache, so they are deleted here by id.
        for (const auto& [index, id] : m_tabs)
            QAccessible::deleteAccessibleInterface(id);
    }

    QTabBar* bar() const { return static_cast<QTabBar*>(object()); }

    int childCount() const override
    {
        int n = 0;
        for (int i = 0; i < bar()->count(); ++i)
            n += bar()->isTabVisible(i) ? 1 : 0;
        return n;
    }
    QAccessibleInterface* child(int position) const override
    {
        const int raw = rawIndex(bar(), position);
        return raw < 0 ? nullptr : tab(raw);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // These checks must precede the static_cast below, which is valid only for the
        // TabAccessible objects made by tab().
        if (!child || child->parent() != this || child->role() != QAccessible::PageTab)
            return -1;
        return shownPosition(bar(), static_cast<const TabAccessible*>(child)->index());
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QPoint p = bar()->mapFromGlobal(QPoint(x, y));
        for (int i = 0; i < bar()->count(); ++i)
            if (bar()->isTabVisible(i) && bar()->tabRect(i).contains(p))
                return tab(i);
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override
    {
        if (!bar()->hasFocus() || shownPosition(bar(), bar()->currentIndex()) < 0)
            return nullptr;
        return tab(bar()->currentIndex());
    }

private:
    QAccessibleInterface* tab(int raw) const
    {
        // One interface per tab for the bar's life, as assistive technology
        // holds on to the objects it was given.
        auto it = m_tabs.find(raw);
        if (it != m_tabs.end()) {
            // The id may no longer lead to an interface; then a new one is made and replaces the
            // entry.
            if (QAccessibleInterface* known = QAccessible::accessibleInterface(it->second))
                return known;
        }
        auto* iface = new TabAccessible(bar(), raw);
        // Registering hands ownership to QAccessible; the map keeps just the id.
        m_tabs[raw] = QAccessible::registerAccessibleInterface(iface);
        return iface;
    }

    mutable std::map<int, QAccessible::Id> m_tabs;
};

QAccessibleInterface* factory(const QString& className, QObject* object)
{
    // Qt also asks with the names of base classes, so bars of a derived class get here too.
    // Returning null leaves the object to Qt's other factories.
    if (className != QLatin1String("QTabBar"))
        return nullptr;
    auto* bar = qobject_cast<QTabBar*>(object);
    if (!bar || !bar->property(MarkProperty).toBool())
        return nullptr;
    return new ShownTabsAccessible(bar);
}

QAccessible::UpdateHandler s_previousHandler = nullptr;

void forward(QAccessibleEvent* event);

// Qt names a tab in its events by its index among all tabs; assistive
// technology counts only the shown ones.
void translateEvent(QAccessibleEvent* event)
{
    auto* bar = qobject_cast<QTabBar*>(event->object());
    // Child -1 means the event concerns the bar itself, so it goes on unchanged.
    if (bar && bar->property(MarkProperty).toBool() && event->child() >= 0) {
        const int position = shownPosition(bar, event->child());
        if (position < 0)
            return; // about a hidden tab: nothing to tell
        event->setChild(position);
    }
    forward(event);
}

void forward(QAccessibleEvent* event)
{
    if (s_previousHandler) {
        s_previousHandler(event);
        return;
    }
    // Without a handler of its own, QAccessible hands the event to the
    // platform (the accessibility bus).
    QAccessible::installUpdateHandler(nullptr);
    // With translateEvent still installed, this call would lead back into it without end, so the
    // handler is taken out before and put back after.
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(translateEvent);
}

} // namespace

namespace AccessibleTabBar {

void install(QTabBar* bar)
{
    // Factory and handler serve the whole process and are installed once, however many bars are
    // marked. A second installation would return translateEvent as the previous handler, and
    // forward would then call it endlessly.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        s_previousHandler = QAccessible::installUpdateHandler(translateEvent);
        return true;
    }();
    Q_UNUSED(installed);
    // Must be set before the query below, because the factory turns down unmarked bars.
    bar->setProperty(MarkProperty, true);
    // With assistive technology running from the start, Qt may have made the
    // bar's interface while building it; the next question makes ours.
    QAccessibleInterface* made = QAccessible::queryAccessibleInterface(bar);
    if (made && !dynamic_cast<ShownTabsAccessible*>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void tabsChanged(QTabBar* bar)
{
    if (!QAccessible::isActive())
        return;
    // The event carries no child index, so it passes translateEvent unchanged and tells clients
    // that the bar's list of children is different now.
    QAccessibleEvent event(bar, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&event);
}

} // namespace AccessibleTabBar
