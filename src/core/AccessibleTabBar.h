#pragma once

class QTabBar;

// What assistive technology sees of a tab bar whose tabs come and go.
//
// A tab hidden with QTabWidget::setTabVisible() is gone from the screen, but
// Qt still reports it as a page tab among the others: a screen reader then
// lists "Ausleihen + Rückgabe" twice, the desk that is offered and the one
// that is not. For a tab bar given to install(), only the shown tabs are its
// page tabs, in their order, and the events Qt sends about a tab (chosen,
// focused) name the tab as assistive technology counts them.
namespace AccessibleTabBar {

// Call once, when the tab bar is built.
void install(QTabBar* bar);
// Tells assistive technology that tabs were shown or hidden.
void tabsChanged(QTabBar* bar);

} // namespace AccessibleTabBar
