#include "windowfixture.h"

#include <halvik/quorvel/liveview.h>
#include <halvik/quorvel/mainwindow.h>
#include <halvik/quorvel/resultsview.h>
#include <halvik/quorvel/steptestview.h>

#include <QtGui/QAccessible>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

using halvik::quorvel::test::WindowTest;

namespace {

/// What a screen reader or an automation tool reads of one control.
struct Control
{
    QAccessible::Role role;
    QString name;
    /// The widget's object name, to say which control is at fault.
    QString object;
};

bool interactive(QAccessible::Role role)
{
    static const std::set<QAccessible::Role> roles{
        QAccessible::PushButton,   QAccessible::CheckBox,   QAccessible::RadioButton,
        QAccessible::ComboBox,     QAccessible::SpinBox,    QAccessible::Table,
        QAccessible::EditableText, QAccessible::ButtonMenu, QAccessible::ButtonDropDown,
        QAccessible::Slider,       QAccessible::List,       QAccessible::Tree};
    return roles.count(role) > 0;
}

/// The visible controls under the interface, as the accessibility tree holds them. A control's
/// own parts (a table's cells, a spin box's editor) are not separate controls.
void collect(QAccessibleInterface* node, std::vector<Control>& controls)
{
    if (!node || !node->isValid() || node->state().invisible) {
        return;
    }
    if (interactive(node->role())) {
        const QObject* object = node->object();
        controls.push_back(
            {node->role(), node->text(QAccessible::Name), object ? object->objectName() : ""});
        return;
    }
    for (int i = 0; i < node->childCount(); ++i) {
        collect(node->child(i), controls);
    }
}

std::vector<Control> controlsOf(QWidget* window)
{
    std::vector<Control> controls;
    collect(QAccessible::queryAccessibleInterface(window), controls);
    return controls;
}

/// Every control has a name, and no two controls of the window share one.
void expectNamed(QWidget* window, std::size_t atLeast)
{
    SCOPED_TRACE(window->windowTitle().toStdString());
    const std::vector<Control> controls = controlsOf(window);
    EXPECT_GE(controls.size(), atLeast) << "the walk found the window's controls";
    std::map<QString, QString> seen;
    for (const Control& control : controls) {
        EXPECT_FALSE(control.name.trimmed().isEmpty())
            << control.object.toStdString() << " (role " << control.role << ") has no name";
        const auto [it, fresh] = seen.emplace(control.name, control.object);
        EXPECT_TRUE(fresh || control.name.trimmed().isEmpty())
            << control.object.toStdString() << " and " << it->second.toStdString()
            << " are both read as \"" << control.name.toStdString() << "\"";
    }
}

} // namespace

using Accessibility = WindowTest;

TEST_F(Accessibility, EveryControlOfEveryWindowHasItsOwnName)
{
    start(60);
    window->resize(1200, 900);
    window->showResults();
    window->showStepTest();
    window->showLive();
    // Shown is enough for the accessibility tree (an offscreen window under Wine is never
    // reported exposed).
    QCoreApplication::processEvents();
    ASSERT_TRUE(window->isVisible());
    // Main window: 6 spin boxes, 2 check boxes, 2 radio buttons, 9 buttons, the path table and
    // the tool bar's buttons.
    expectNamed(window.get(), 20);
    expectNamed(window->resultsView(), 3);
    expectNamed(window->stepTestView(), 8);
    expectNamed(window->liveView(), 2);
    window->liveView()->close();
}
