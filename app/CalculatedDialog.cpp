/*
 * Shows calculated channels as table rows and turns the rows back into definitions that are handed
 * on only when all of them compile. Load fills the table and keeps the definitions, AddRow and
 * RemoveRow change rows, and Apply goes through Typed, then CompileCalcChannels, then the apply
 * handler, stopping at the first problem, which Refuse shows with its cell chosen. Each loaded row
 * carries the index of its definition, so that Typed can bring back what the table does not show.
 * A run makes the table read-only: Tick follows the running source, and Apply asks it again
 * itself.
 */
#include "CalculatedDialog.h"

#include "CalcChannels.h"
#include "Convert.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <array>
#include <string>
#include <utility>

namespace {

constexpr int CalcCheckMilliseconds = 200;
// The message in Typed spells this limit out as "0 to 9", so the two change together.
constexpr std::int32_t MostCalcDecimals = 9;
// The name cell's record of the definition its row was loaded from.
constexpr int LoadedRole = Qt::UserRole + 1;

// In the order of the Column enum, whose values are also the table's column numbers.
const std::array<const char*, TCalculatedDialog::Columns> CalcTitles{"Name", "Unit", "Decimals",
                                                                     "Expression"};

QString CalcQText(const std::string& text) {
    return QString::fromStdString(text);
}

// A cell without an item reads as empty, the same as one holding only blanks.
std::string CalcCellText(const QTableWidget& table, int row, int column) {
    const QTableWidgetItem* item = table.item(row, column);
    return item ? item->text().trimmed().toStdString() : std::string();
}

// A line about a row that has no usable name yet names it by its place.
std::string CalcRowName(const std::string& name, int row) {
    return name.empty() ? "Calculated channel " + std::to_string(row + 1)
                        : "Calculated channel \"" + name + "\"";
}

} // namespace

TCalculatedDialog::TCalculatedDialog(QWidget* parent, RunningSource running,
                                     ChannelsSource channels, RateSource rate, ApplyHandler apply)
    : TNextStartDialog(parent, CalcCheckMilliseconds), running_(std::move(running)),
      channels_(std::move(channels)), rate_(std::move(rate)), apply_(std::move(apply)) {
    setWindowTitle(QStringLiteral("Calculated Channels"));
    table_ = new QTableWidget(0, Columns, this);
    QStringList titles;
    for (const char* title : CalcTitles)
        titles << QString::fromUtf8(title);
    table_->setHorizontalHeaderLabels(titles);
    table_->horizontalHeader()->setStretchLastSection(true);
    // Kept so that SetReadOnly can give back the table's own way of starting an edit once a run is
    // over.
    editTriggers_ = static_cast<int>(table_->editTriggers());
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setToolTip(QStringLiteral(
        "Expressions use channels by name (\"quoted\" with blanks) or V0-V15 in their units and "
        "the calculated channels above;\n+ - * / ^, comparisons, abs sqrt exp log log10 sin cos "
        "tan atan2 min max pow floor ceil round,\nmean(x, T), rms(x, T), min(x, T), max(x, T) "
        "over T seconds, lowpass(x, HZ), integral(x), derivative(x)"));
    const QFontMetrics metrics(font());
    table_->setColumnWidth(Name, metrics.horizontalAdvance(QStringLiteral("Efficiency total")));
    table_->setColumnWidth(Unit, metrics.horizontalAdvance(QStringLiteral("Unit  ")) * 2);
    table_->setColumnWidth(Decimals, metrics.horizontalAdvance(QStringLiteral("Decimals  ")));
    table_->setMinimumWidth(metrics.horizontalAdvance(QStringLiteral("x")) * 90);
    add_ = new QPushButton(QStringLiteral("&Add"), this);
    remove_ = new QPushButton(QStringLiteral("&Remove"), this);
    connect(add_, &QPushButton::clicked, this, [this] { AddRow(); });
    connect(remove_, &QPushButton::clicked, this, [this] { RemoveRow(); });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(add_);
    buttons->addWidget(remove_);
    buttons->addStretch(1);
    // Both go in at place 0, so the table, put in last, ends up above the buttons, and both stand
    // above what the layout already held. The stretch of 1 lets the table take the spare height.
    Layout()->insertLayout(0, buttons);
    Layout()->insertWidget(0, table_, 1);
}

TCalculatedDialog::~TCalculatedDialog() = default;

// Replaces all rows, typed changes included. loaded_ and the rows must be set together, as the
// index in each name cell points into loaded_.
void TCalculatedDialog::Load(const std::vector<CalcDefinition>& calcs) {
    loaded_ = calcs;
    table_->setRowCount(0);
    for (std::size_t k = 0; k < calcs.size(); ++k) {
        const CalcDefinition& calc = calcs[k];
        const int row = table_->rowCount();
        table_->insertRow(row);
        // Decimals that are not set show as an empty cell, which Typed reads back as not set.
        const QString decimals = calc.Decimals ? QString::number(*calc.Decimals) : QString();
        for (const auto& [column, text] :
             {std::pair{Name, CalcQText(calc.Name)}, std::pair{Unit, CalcQText(calc.Unit)},
              std::pair{Decimals, decimals}, std::pair{Expression, CalcQText(calc.Expression)}})
            table_->setItem(row, column, new QTableWidgetItem(text));
        // The index travels with the item, so removing a row above does not make this row point to
        // another definition.
        table_->item(row, Name)->setData(LoadedRole, static_cast<qulonglong>(k));
    }
    // During a run the line says why nothing can change.
    if (!readOnly_)
        Message()->clear();
}

void TCalculatedDialog::AddRow() {
    if (readOnly_)
        return;
    const int row = table_->rowCount();
    table_->insertRow(row);
    // Every cell gets an item, as editItem below needs one. The name item has no LoadedRole, so
    // Typed starts this row from an empty definition.
    for (int column = 0; column < Columns; ++column)
        table_->setItem(row, column, new QTableWidgetItem);
    table_->setCurrentCell(row, Name);
    table_->editItem(table_->item(row, Name));
}

void TCalculatedDialog::RemoveRow() {
    // The current row is -1 when no cell is chosen.
    if (readOnly_ || table_->currentRow() < 0)
        return;
    table_->removeRow(table_->currentRow());
}

// Reads from the top and stops at the first bad cell. Error is then set and Calcs holds just the
// rows before it, so a caller must look at Error first. Without an error there is one definition
// per row, in row order.
TCalculatedDialog::Reading TCalculatedDialog::Typed() const {
    Reading reading;
    for (int row = 0; row < table_->rowCount(); ++row) {
        // A row loaded keeps what it does not show (its alarm limits), whatever is typed.
        const QTableWidgetItem* name = table_->item(row, Name);
        const QVariant loaded = name ? name->data(LoadedRole) : QVariant();
        CalcDefinition calc = loaded.isValid() && loaded.toULongLong() < loaded_.size()
                                  ? loaded_[loaded.toULongLong()]
                                  : CalcDefinition{};
        // The loaded decimals must go first: otherwise a cell the user has emptied would keep the
        // old number.
        calc.Decimals.reset();
        calc.Name = CalcCellText(*table_, row, Name);
        calc.Unit = CalcCellText(*table_, row, Unit);
        calc.Expression = CalcCellText(*table_, row, Expression);
        const std::string decimals = CalcCellText(*table_, row, Decimals);
        // Fills in the place of the fault and returns a copy of the reading, so that each check
        // can leave in one statement.
        const auto refuse = [&](Column cell, const std::string& what) {
            reading.Error = CalcRowName(calc.Name, row) + ": " + what + ".";
            reading.Row = row;
            reading.Cell = cell;
            return reading;
        };
        if (calc.Name.empty())
            return refuse(Name, "no name");
        if (auto problem = CalcTextProblem(calc.Name))
            return refuse(Name, "a name " + *problem);
        if (auto problem = CalcTextProblem(calc.Unit))
            return refuse(Unit, "a unit " + *problem);
        if (!decimals.empty()) {
            calc.Decimals = TryStrToInt(decimals);
            if (!calc.Decimals || *calc.Decimals < 0 || *calc.Decimals > MostCalcDecimals)
                return refuse(Decimals, "decimals not a whole number from 0 to 9");
        }
        if (calc.Expression.empty())
            return refuse(Expression, "no expression");
        if (calc.Expression.size() > LongestCalcExpression)
            return refuse(Expression, "an expression longer than " +
                                          std::to_string(LongestCalcExpression) + " bytes");
        reading.Calcs.push_back(std::move(calc));
    }
    return reading;
}

bool TCalculatedDialog::Apply() {
    // Asked here too, since a run may have started after the last Tick.
    if (running_()) {
        SetReadOnly(true);
        return false;
    }
    Reading reading = Typed();
    if (!reading.Error.empty()) {
        Refuse(reading.Error, reading.Row, reading.Cell);
        return false;
    }
    const std::vector<ChannelColumn> channels = channels_();
    // A rate below 1 is taken as 1, so the compiler does not get a zero or negative rate.
    const CalcCompilation compiled =
        CompileCalcChannels(reading.Calcs, channels, std::max(rate_(), 1));
    if (compiled.Fault) {
        // The index of the channel at fault is also its table row, because Typed gives one
        // definition for each row. Only a fault with a position above 0 leads to the expression;
        // any other leads to the name.
        const std::size_t calc = compiled.Fault->Channel;
        Refuse(CalcFaultLine(reading.Calcs[calc], *compiled.Fault), static_cast<int>(calc),
               compiled.Fault->Position > 0 ? Expression : Name);
        return false;
    }
    apply_(std::move(reading.Calcs));
    Message()->clear();
    return true;
}

// The line below the rows, and the cell it is about chosen so that the user can put it right.
void TCalculatedDialog::Refuse(const std::string& line, int row, Column cell) {
    Message()->setText(CalcQText(line));
    table_->setCurrentCell(row, cell);
}

void TCalculatedDialog::Tick() {
    SetReadOnly(running_());
}

// Does its work only when the state changes, so repeated Ticks leave the table and the line below
// it alone.
void TCalculatedDialog::SetReadOnly(bool readOnly) {
    if (readOnly == readOnly_)
        return;
    readOnly_ = readOnly;
    table_->setEditTriggers(readOnly ? QAbstractItemView::NoEditTriggers
                                     : QAbstractItemView::EditTriggers(editTriggers_));
    add_->setEnabled(!readOnly);
    remove_->setEnabled(!readOnly);
    ShowRunRefusal(readOnly, "the calculated channels");
}
