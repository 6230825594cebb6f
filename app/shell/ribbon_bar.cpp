// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
#include "app/shell/ribbon_bar.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/app_texts.h"
#include "app/shell/ribbon_commands.h"
#include "app/shell/ribbon_icons.h"

namespace qv::ui {

// Builds a one-tab ribbon: a row with the application button and one category label, then a framed
// row with one panel per RibbonPanels entry in that order. Each panel is followed by a sunken
// vertical line, the last one included, and the stretch keeps the panels packed to the left.
CRibbonBar::CRibbonBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("RibbonBar"));
    setContextMenuPolicy(Qt::PreventContextMenu);
    setAutoFillBackground(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 2, 4, 2);
    outer->setSpacing(0);

    // The strip with the application button and the one category tab.
    auto* tabRow = new QHBoxLayout;
    tabRow->setSpacing(8);
    m_mainButton = new QToolButton(this);
    m_mainButton->setObjectName(QStringLiteral("RibbonMainButton"));
    m_mainButton->setIcon(ApplicationIcon());
    m_mainButton->setIconSize(QSize(42, 42));
    m_mainButton->setFixedSize(46, 46);
    m_mainButton->setAutoRaise(true);
    m_mainButton->setToolTip(kProductName);
    tabRow->addWidget(m_mainButton);
    auto* tab = new QLabel(kProductName, this);
    tab->setObjectName(QStringLiteral("RibbonCategory"));
    // The label has no bottom border and is aligned to the bottom of its row, so it meets the
    // framed panel row below and looks like the open tab.
    tab->setStyleSheet(QStringLiteral(
        "QLabel { border: 1px solid palette(mid); border-bottom: none; padding: 3px 12px;"
        " background: palette(base); }"));
    tabRow->addWidget(tab, 0, Qt::AlignBottom);
    tabRow->addStretch(1);
    outer->addLayout(tabRow);

    auto* category = new QFrame(this);
    category->setFrameShape(QFrame::StyledPanel);
    auto* panels = new QHBoxLayout(category);
    panels->setContentsMargins(2, 2, 2, 2);
    panels->setSpacing(0);
    for (const char* panel : RibbonPanels()) {
        panels->addWidget(BuildPanel(panel));
        auto* line = new QFrame(category);
        line->setFrameShape(QFrame::VLine);
        line->setFrameShadow(QFrame::Sunken);
        panels->addWidget(line);
    }
    panels->addStretch(1);
    outer->addWidget(category);
}

// Walks the whole RibbonCommands list and keeps, in list order, each command whose panel text
// equals this panel's name; a panel with no matching command gets only its caption.
QWidget* CRibbonBar::BuildPanel(const char* panel) {
    auto* box = new QWidget(this);
    box->setObjectName(QString::fromUtf8(panel));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(4, 2, 4, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setSpacing(2);
    for (const RibbonCommand& command : RibbonCommands()) {
        // Both texts are turned into QString, so the match is by content, not by pointer.
        if (QString::fromUtf8(command.panel) != QString::fromUtf8(panel)) continue;
        auto* action = new QAction(RibbonIcon(command.image), QString::fromUtf8(command.label), this);
        action->setToolTip(QString::fromUtf8(command.tooltip));
        action->setData(command.id);
        const int id = command.id;
        // The id is captured by value, so each button reports its own command; whether the command
        // runs is left to whoever listens to CommandTriggered.
        connect(action, &QAction::triggered, this, [this, id] { emit CommandTriggered(id); });
        auto* button = new QToolButton(box);
        button->setDefaultAction(action);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIconSize(QSize(32, 32));
        button->setAutoRaise(true);
        button->setMinimumWidth(52);
        // The object name carries the id, so a button can be found by name per command.
        button->setObjectName(QStringLiteral("RibbonButton%1").arg(id));
        row->addWidget(button);
        // Both maps are keyed by command id, so an action and its button can be reached later by
        // the same id the signal carries.
        m_actions.insert(id, action);
        m_buttons.insert(id, button);
    }
    column->addLayout(row);
    auto* name = new QLabel(QString::fromUtf8(panel), box);
    name->setAlignment(Qt::AlignCenter);
    name->setEnabled(false);  // drawn muted, like a group caption
    column->addWidget(name);
    return box;
}

}  // namespace qv::ui
