#include "RecordingPanes.h"

#include "SelectionTable.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QSplitter>
#include <QVBoxLayout>

TTablesPane::TTablesPane(std::initializer_list<TSelectionTable*> tables, QWidget* parent)
    : QWidget(parent), tables_(tables) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    for (TSelectionTable* table : tables_) {
        row->addWidget(table);
        table->setMinimumHeight(table->horizontalHeader()->sizeHint().height() * 2);
        // The pane goes with the last table shown in it.
        table->installEventFilter(this);
    }
    hide();
}

bool TTablesPane::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) {
        bool any = false;
        for (const TSelectionTable* table : tables_)
            any = any || table->isVisibleTo(this);
        setVisible(any);
    }
    return QWidget::eventFilter(watched, event);
}

void LayOutRecordingWindow(QWidget& window, const TRecordingPanes& panes) {
    auto* runRow = new QHBoxLayout;
    runRow->addWidget(new QLabel(QStringLiteral("Run:"), &window));
    runRow->addWidget(panes.Runs);
    runRow->addSpacing(8);
    runRow->addWidget(panes.RunLine, 1);
    auto* controls = new QHBoxLayout;
    for (const auto& [label, widget] : panes.Labelled) {
        if (controls->count() > 0)
            controls->addSpacing(12);
        controls->addWidget(new QLabel(label, &window));
        controls->addWidget(widget);
    }
    for (const std::vector<QWidget*>& group : panes.Groups) {
        controls->addSpacing(12);
        for (QWidget* widget : group)
            controls->addWidget(widget);
    }
    controls->addStretch(1);
    controls->addWidget(panes.Progress);

    // The chart above, the measurements' tables side by side below, a splitter between: the
    // window keeps to a laptop's screen however many rows the tables have, and they scroll.
    auto* chartPane = new QWidget(&window);
    auto* chartColumn = new QVBoxLayout(chartPane);
    chartColumn->setContentsMargins(0, 0, 0, 0);
    // Less than its legend asks for, so that the tables below can have room.
    panes.Chart->setMinimumHeight(150);
    chartColumn->addWidget(panes.Chart, 1);
    for (QWidget* widget : panes.BelowChart)
        chartColumn->addWidget(widget);
    auto* splitter = new QSplitter(Qt::Vertical, &window);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(chartPane);
    splitter->addWidget(panes.Tables);

    auto* layout = new QVBoxLayout(&window);
    layout->setMenuBar(panes.Menu);
    layout->addLayout(runRow);
    layout->addLayout(controls);
    layout->addWidget(splitter, 1);
    layout->addWidget(panes.Message);
}
