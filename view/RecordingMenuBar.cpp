/*
 * Builds the recording window's menus from tables of entries, each a text, its shortcuts and the
 * function it runs. Follow's entry is made apart from the tables, since it has to mirror a check
 * box. The functions are copied into the connections, so the commands passed in need not outlive
 * the call.
 */
#include "RecordingMenuBar.h"

#include <QAction>
#include <QCheckBox>
#include <QMenuBar>

#include <vector>

namespace {

struct TEntry {
    QString Text;
    QList<QKeySequence> Keys;
    std::function<void()> Do;
    bool Enabled = true;
};

// Each inner list is a group set off by a separator. View already has Follow when its groups are
// added, so a separator comes before Zoom In too.
void AddEntries(QMenu& menu, const std::vector<std::vector<TEntry>>& groups) {
    for (const auto& group : groups) {
        if (!menu.isEmpty())
            menu.addSeparator();
        for (const TEntry& entry : group) {
            QAction* action = menu.addAction(entry.Text);
            action->setShortcuts(entry.Keys);
            action->setEnabled(entry.Enabled);
            // An entry whose command was left empty does nothing, where calling the empty function
            // would throw.
            QObject::connect(action, &QAction::triggered, &menu, [run = entry.Do] {
                if (run)
                    run();
            });
        }
    }
}

} // namespace

QMenuBar* MakeRecordingMenuBar(QWidget& parent, QCheckBox& follow,
                               const TRecordingCommands& commands) {
    auto* bar = new QMenuBar(&parent);
    AddEntries(
        *bar->addMenu(QStringLiteral("&File")),
        {{{QStringLiteral("&Open Recording…"), {QKeySequence(Qt::CTRL | Qt::Key_O)}, commands.Open},
          {QStringLiteral("Save &Picture…"),
           {QKeySequence(Qt::CTRL | Qt::Key_S)},
           commands.SavePicture},
          {QStringLiteral("&Export Selection…"), {}, commands.ExportSelection, false}},
         {{QStringLiteral("&Logger Window"), {}, commands.Logger}},
         {{QStringLiteral("&Close"), {QKeySequence(Qt::CTRL | Qt::Key_W)}, commands.Close}}});
    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    QAction* followEntry = view->addAction(QStringLiteral("&Follow"));
    followEntry->setCheckable(true);
    // The two connections do not chase each other: toggled is sent only on a change, so the second
    // setChecked finds its state already set and stops there.
    QObject::connect(followEntry, &QAction::toggled, &follow, &QCheckBox::setChecked);
    QObject::connect(&follow, &QCheckBox::toggled, followEntry, &QAction::setChecked);
    // "=" is "+" without Shift on most keyboards.
    AddEntries(*view,
               {{{QStringLiteral("Zoom &In"),
                  {QKeySequence(Qt::Key_Plus), QKeySequence(Qt::Key_Equal)},
                  commands.ZoomIn},
                 {QStringLiteral("Zoom &Out"), {QKeySequence(Qt::Key_Minus)}, commands.ZoomOut},
                 {QStringLiteral("Show &All"), {QKeySequence(Qt::Key_0)}, commands.ShowAll},
                 {QStringLiteral("&Reset Volts"), {}, commands.ResetValues}},
                {{QStringLiteral("S&pectrum…"), {}, commands.Spectrum, false}}});
    return bar;
}

QAction* MenuActionOf(const QMenuBar& bar, const QString& text) {
    // The search goes down into the menus, and the first match wins. The "&" is removed from a
    // copy of the text: "S&pectrum…" is found as "Spectrum…", ellipsis included.
    for (QAction* action : bar.findChildren<QAction*>())
        if (action->text().remove(QLatin1Char('&')) == text)
            return action;
    return nullptr;
}
