/*
 * Edits the measured channels as table rows and turns those rows back into a ChannelSetup. Load
 * writes each row through WriteRow and keeps its description in held_; Read rebuilds the setup
 * from held_ plus the cells, checks it as a whole, and Apply hands it over. shownForm_ records how
 * a row's four scaling cells must be parsed, because the form box can already show the next
 * choice. Tick polls the callbacks for the run state, present values, calculated rows and device
 * rows, in that order. The calculated and device rows lie below the measured ones and are never
 * read back.
 */
#include "ChannelsDialog.h"

#include "ChannelColours.h"
#include "ScanRows.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace {

constexpr int PresentValuesMilliseconds = 100;
// The spin box's lowest value stands for decimals left to the scaling.
constexpr int AutoDecimals = -1;

// A header's position is its column number, so the order must follow the Column enum.
const std::array<const char*, TChannelsDialog::Columns> Headers{
    "Ch",    "On",    "Name",     "Unit",       "Scaling",   "Gain / V1", "Offset / Q1",
    "V2",    "Q2",    "Decimals", "Alarm high", "Alarm low", "Delay (s)", "Hysteresis",
    "Volts", "Value", ""};

// The alarm columns' keys in a setup file, in column order.
constexpr std::array<std::string_view, 4> AlarmKeys{"alarm_high", "alarm_low", "alarm_delay",
                                                    "alarm_hysteresis"};

// The shortest text that reads back as the same double.
QString NumberText(double value) {
    // The longest shortest-form double has 24 characters, such as -2.2250738585072014e-308, so 32
    // always suffice and the error code need not be looked at. The text has a point whatever the
    // region; NumberOf accepts that too.
    std::array<char, 32> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
    return QString::fromLatin1(text.data(), static_cast<int>(end - text.data()));
}

// A number typed with a point or the regional separator; none for anything else.
std::optional<double> NumberOf(const QString& typed, std::string_view separator) {
    std::string text = typed.trimmed().toStdString();
    // Only the first separator is replaced: with a comma, "1,5" becomes "1.5", while "1,234,5"
    // becomes "1.234,5" and fails below because parsing stops at the second comma. An empty
    // separator is found at position 0, and without the check a point would be put in front of the
    // number.
    if (const std::size_t at = text.find(separator); !separator.empty() && at != std::string::npos)
        text.replace(at, separator.size(), ".");
    double value = 0;
    const char* end = text.data() + text.size();
    // from_chars ignores the locale, so only a point counts here. It stops at the first character
    // it cannot use, so "1.5 V" parses but leaves stop before end and is refused. "1e999" gives a
    // range error, and "inf" and "nan" parse without one, hence the separate test for finite
    // values.
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Without the selectable and editable flags the cell only displays, even while the table's edit
// triggers are on. The caller must give the item to the table, which then owns it.
QTableWidgetItem* FixedItem(const QString& text = {}) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled);
    return item;
}

QString FormName(ScalingForm form) {
    switch (form) {
    case ScalingForm::Volts:
        return QStringLiteral("Volts");
    case ScalingForm::Gain:
        return QStringLiteral("Gain, offset");
    case ScalingForm::Points:
        return QStringLiteral("Two points");
    case ScalingForm::Loop:
        return QStringLiteral("Current loop");
    }
    return {};
}

// For a 4 to 20 mA loop over 250 ohms with a range of 0 to 10 this gives "4–20 mA across 250 Ω for
// 0 to 10".
QString LoopText(const ChannelDescription& channel) {
    return NumberText(channel.Loop[0]) + QStringLiteral("\u2013") + NumberText(channel.Loop[1]) +
           QStringLiteral(" mA across ") + NumberText(channel.ShuntOhms) +
           QStringLiteral(" \u03A9 for ") + NumberText(channel.Range[0]) + QStringLiteral(" to ") +
           NumberText(channel.Range[1]);
}

// Builds the key as problems name it: channel 3 and "gain" give "channel.3.gain".
std::string Key(int channel, std::string_view name) {
    return "channel." + std::to_string(channel) + "." + std::string(name);
}

} // namespace

// A bad gain in channel 3 reads "Channels, key channel.3.gain: not a finite number."; a problem
// without a key goes straight from "Channels" to the colon.
std::string ChannelsErrorLine(const SetupProblem& problem) {
    std::string line = "Channels";
    if (!problem.Key.empty())
        line += ", key " + problem.Key;
    return line + ": " + problem.What + ".";
}

TChannelsDialog::TChannelsDialog(QWidget* parent, const VoltsText& volts, PresentSource present,
                                 RunningSource running, ApplyHandler apply)
    : TNextStartDialog(parent, PresentValuesMilliseconds), volts_(volts),
      present_(std::move(present)), running_(std::move(running)), apply_(std::move(apply)) {
    setWindowTitle(QStringLiteral("Channels"));
    table_ = new QTableWidget(SetupChannels, Columns, this);
    QStringList headers;
    for (const char* header : Headers)
        headers << QString::fromUtf8(header);
    // This also creates the header items, so it has to come before the tooltips, which use
    // horizontalHeaderItem without a null check.
    table_->setHorizontalHeaderLabels(headers);
    for (const auto& [column, tip] :
         {std::pair{AlarmHigh, "In alarm above this, in the channel's unit; empty: none"},
          std::pair{AlarmLow, "In alarm below this, in the channel's unit; empty: none"},
          std::pair{AlarmDelay, "Seconds beyond a limit before the alarm starts; empty: 0"},
          std::pair{AlarmHysteresis, "How far back inside a limit the alarm ends, in the "
                                     "channel's unit; empty: 1% of the channel's full range"}})
        table_->horizontalHeaderItem(column)->setToolTip(QString::fromUtf8(tip));
    table_->verticalHeader()->hide();
    const QColor base = table_->palette().color(QPalette::Base);
    for (int n = 0; n < SetupChannels; ++n) {
        QTableWidgetItem* number = FixedItem(QString::number(n));
        number->setForeground(TextColourOn(ChannelColour(n), base));
        table_->setItem(n, Number, number);
        auto* on = new QTableWidgetItem;
        // Not editable, so the cell offers its check box and no text.
        on->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        table_->setItem(n, On, on);
        auto* form = new QComboBox(table_);
        // Wide enough for "Current loop", which only a loop from a setup adds later.
        form->setMinimumContentsLength(12);
        for (const ScalingForm f : {ScalingForm::Volts, ScalingForm::Gain, ScalingForm::Points})
            form->addItem(FormName(f), static_cast<int>(f));
        // Connected after the items are added: the first addItem moves the index from -1 to 0 and
        // signals it, and FormChosen would then look for a row whose widgets and cells are not
        // there yet.
        connect(form, &QComboBox::currentIndexChanged, this, [this, n] { FormChosen(n); });
        table_->setCellWidget(n, Form, form);
        auto* decimals = new QSpinBox(table_);
        decimals->setRange(AutoDecimals, 9);
        decimals->setSpecialValueText(QStringLiteral("auto"));
        table_->setCellWidget(n, Decimals, decimals);
        table_->setItem(n, Volts, FixedItem());
        table_->setItem(n, Value, FixedItem());
        auto* zero = new QPushButton(QStringLiteral("Zero"), table_);
        zero->setToolTip(QStringLiteral("Move the scaling so that the present value reads 0"));
        connect(zero, &QPushButton::clicked, this, [this, n] { Zero(n); });
        table_->setCellWidget(n, ZeroColumn, zero);
    }

    Layout()->insertWidget(0, table_, 1);

    // The name, unit, scaling and alarm cells are first made here, through WriteRow. The reading
    // methods use item() without a null check, so this must come before anything reads a row, and
    // before SizeColumns, which measures the contents.
    Load(ChannelSetup{});
    SizeColumns();
}

TChannelsDialog::~TChannelsDialog() = default;

void TChannelsDialog::SizeColumns() {
    // Wide enough for typical entries; a loop's line spans the four scaling columns.
    table_->setWordWrap(false);
    // Fits the columns to what is there now; the samples below can then only widen them, so a
    // longer header keeps its room.
    table_->resizeColumnsToContents();
    const QFontMetrics metrics = table_->fontMetrics();
    const auto atLeast = [&](int column, const char* sample) {
        const int wanted = metrics.horizontalAdvance(QString::fromUtf8(sample)) + 16;
        table_->setColumnWidth(column, std::max(table_->columnWidth(column), wanted));
    };
    atLeast(Name, "Inlet pressure, tank 2");
    atLeast(Unit, "mbar");
    for (const int column : {First, Second, Third, Fourth, AlarmHigh, AlarmLow, AlarmHysteresis})
        atLeast(column, "-1003.25");
    atLeast(Volts, "-5.000");
    atLeast(Value, "-10000.000 mbar");
    table_->setColumnWidth(ZeroColumn, ZeroButton(0)->sizeHint().width() + 4);
    // The width at which all columns show without sideways scrolling: columns, both frame edges,
    // the vertical scroll bar and a small margin. Beyond 1400 pixels the window stops growing and
    // the table scrolls instead.
    const int width = table_->horizontalHeader()->length() + table_->frameWidth() * 2 +
                      table_->verticalScrollBar()->sizeHint().width() + 24;
    resize(std::min(width, 1400), 640);
}

// Valid for the measured rows only: calculated and device rows have plain items in this column and
// no widget, so the result there is null. The same holds for the two methods below.
QComboBox* TChannelsDialog::FormBox(int channel) const {
    return static_cast<QComboBox*>(table_->cellWidget(channel, Form));
}

QSpinBox* TChannelsDialog::DecimalsBox(int channel) const {
    return static_cast<QSpinBox*>(table_->cellWidget(channel, Decimals));
}

QPushButton* TChannelsDialog::ZeroButton(int channel) const {
    return static_cast<QPushButton*>(table_->cellWidget(channel, ZeroColumn));
}

void TChannelsDialog::Load(const ChannelSetup& setup) {
    loaded_ = setup;
    for (int n = 0; n < SetupChannels; ++n) {
        // Only a channel that comes as a loop offers the loop.
        QComboBox* form = FormBox(n);
        // Removing the loop item while it is selected changes the current index and would start
        // FormChosen in the middle of loading. If there is no loop item, findData gives -1 and
        // removeItem does nothing.
        writing_ = true;
        form->removeItem(form->findData(static_cast<int>(ScalingForm::Loop)));
        writing_ = false;
        WriteRow(n, setup.Channels[static_cast<std::size_t>(n)]);
    }
    // During a run the line says why nothing can change.
    if (!readOnly_)
        Message()->clear();
    // Brings the read-only state and the value columns in line with the new rows at once, without
    // waiting for the timer.
    Tick();
}

// Replaces the whole row, including anything typed but not applied. setItem deletes the item it
// replaces, so pointers to the old cells must not be kept.
void TChannelsDialog::WriteRow(int channel, const ChannelDescription& description) {
    held_[static_cast<std::size_t>(channel)] = description;
    table_->item(channel, On)->setCheckState(description.Enabled ? Qt::Checked : Qt::Unchecked);
    table_->setItem(channel, Name, new QTableWidgetItem(QString::fromStdString(description.Name)));
    // A channel nobody described is in volts.
    const std::string unit = description.Described ? description.Unit : "V";
    table_->setItem(channel, Unit, new QTableWidgetItem(QString::fromStdString(unit)));
    DecimalsBox(channel)->setValue(description.Decimals.value_or(AutoDecimals));
    WriteScaling(channel, description);
    WriteAlarm(channel, description.Alarm);
}

// The inverse of ReadAlarm: a missing value becomes a blank cell, and so does a delay of 0, which
// a blank reads back as.
void TChannelsDialog::WriteAlarm(int channel, const ChannelAlarm& alarm) {
    const auto text = [](std::optional<double> value) {
        return new QTableWidgetItem(value ? NumberText(*value) : QString());
    };
    table_->setItem(channel, AlarmHigh, text(alarm.High));
    table_->setItem(channel, AlarmLow, text(alarm.Low));
    table_->setItem(
        channel, AlarmDelay,
        text(alarm.DelaySeconds != 0.0 ? std::optional(alarm.DelaySeconds) : std::nullopt));
    table_->setItem(channel, AlarmHysteresis, text(alarm.Hysteresis));
}

// Leaves `read` untouched when it reports a problem, since the four values are gathered first and
// assigned together at the end.
std::optional<SetupProblem> TChannelsDialog::ReadAlarm(int channel, ChannelAlarm& read) const {
    std::array<std::optional<double>, AlarmKeys.size()> values{};
    for (std::size_t k = 0; k < values.size(); ++k) {
        // Relies on the four alarm columns standing side by side in the order of AlarmKeys: k = 2
        // reads AlarmDelay and reports under "alarm_delay".
        const QString text = table_->item(channel, AlarmHigh + static_cast<int>(k))->text();
        if (text.trimmed().isEmpty())
            continue;
        values[k] = NumberOf(text, volts_.DecimalSeparator());
        if (!values[k])
            return SetupProblem{Key(channel, AlarmKeys[k]), "not a finite number"};
    }
    read = ChannelAlarm{values[0], values[1], values[2].value_or(0.0), values[3]};
    return std::nullopt;
}

// Makes the form box, the four scaling cells, their span and shownForm_ agree with one
// description. It does not touch held_, so callers set that themselves.
void TChannelsDialog::WriteScaling(int channel, const ChannelDescription& description) {
    // Adding an item or changing the index signals the form box; FormChosen returns at once while
    // this is set.
    writing_ = true;
    QComboBox* form = FormBox(channel);
    // A loop is shown as given; it can be changed into another form, not made here.
    const int loopItem = form->findData(static_cast<int>(ScalingForm::Loop));
    if (description.Form == ScalingForm::Loop && loopItem < 0)
        form->addItem(FormName(ScalingForm::Loop), static_cast<int>(ScalingForm::Loop));
    form->setCurrentIndex(form->findData(static_cast<int>(description.Form)));
    writing_ = false;
    shownForm_[static_cast<std::size_t>(channel)] = description.Form;

    // A loop shown before has merged the four cells; unless they are split again, the second to
    // fourth would stay hidden under the first.
    if (table_->columnSpan(channel, First) > 1)
        table_->setSpan(channel, First, 1, 1);
    const auto editable = [](double value) { return new QTableWidgetItem(NumberText(value)); };
    // Each cell is made once: the table owns what it is given, and nothing else.
    std::array<QTableWidgetItem*, 4> cells{};
    switch (description.Form) {
    case ScalingForm::Volts:
        break;
    case ScalingForm::Gain:
        cells[0] = editable(description.Gain);
        cells[1] = editable(description.Offset);
        break;
    case ScalingForm::Points:
        cells[0] = editable(description.Points[0][0]);
        cells[1] = editable(description.Points[0][1]);
        cells[2] = editable(description.Points[1][0]);
        cells[3] = editable(description.Points[1][1]);
        break;
    case ScalingForm::Loop:
        // One fixed text for the whole loop. Its figures cannot be parsed back from the cell and
        // survive only in held_.
        cells[0] = FixedItem(LoopText(description));
        break;
    }
    for (int k = 0; k < 4; ++k) {
        QTableWidgetItem*& cell = cells[static_cast<std::size_t>(k)];
        // Unused cells still get an item, blank and fixed, so that no scaling cell is ever null.
        table_->setItem(channel, First + k, cell ? cell : FixedItem());
    }
    if (description.Form == ScalingForm::Loop)
        table_->setSpan(channel, First, 1, 4);
}

// Writes only the form and that form's own figures into `read`; the others keep what the caller
// put there. For volts and a loop no cell is read, which is how a loop's figures pass through
// unchanged. After a problem `read` may be half filled.
std::optional<SetupProblem> TChannelsDialog::ReadScaling(int channel, ScalingForm form,
                                                         ChannelDescription& read) const {
    const std::string_view separator = volts_.DecimalSeparator();
    // `blank` is what an empty cell stands for; with none, an empty cell is reported like one that
    // is not a number.
    const auto cell = [&](int column, double& into, std::string_view key,
                          std::optional<double> blank) -> std::optional<SetupProblem> {
        const QString text = table_->item(channel, column)->text();
        const std::optional<double> value =
            text.trimmed().isEmpty() ? blank : NumberOf(text, separator);
        if (!value)
            return SetupProblem{Key(channel, key), "not a finite number"};
        into = *value;
        return std::nullopt;
    };
    read.Form = form;
    if (form == ScalingForm::Gain) {
        // Left blank as in a file that leaves them out.
        if (auto problem = cell(First, read.Gain, "gain", 1.0))
            return problem;
        return cell(Second, read.Offset, "offset", 0.0);
    }
    if (form == ScalingForm::Points) {
        // The columns run V1, Q1, V2, Q2, so each point is a pair of volts and quantity. All four
        // must be filled in: there is no default for a point.
        auto& [p1, p2] = read.Points;
        for (const auto& [column, into] : {std::pair{First, &p1[0]}, std::pair{Second, &p1[1]},
                                           std::pair{Third, &p2[0]}, std::pair{Fourth, &p2[1]}})
            if (auto problem = cell(column, *into, "points", std::nullopt))
                return problem;
    }
    return std::nullopt;
}

TChannelsDialog::RowReading TChannelsDialog::ReadRow(int channel) const {
    const auto n = static_cast<std::size_t>(channel);
    // Starts from the held description, so whatever the cells do not show is carried over.
    RowReading row{held_[n], std::nullopt};
    ChannelDescription& read = row.Channel;
    read.Enabled = table_->item(channel, On)->checkState() == Qt::Checked;
    read.Name = table_->item(channel, Name)->text().toStdString();
    read.Unit = table_->item(channel, Unit)->text().toStdString();
    const int decimals = DecimalsBox(channel)->value();
    read.Decimals = decimals == AutoDecimals ? std::nullopt : std::optional<std::int32_t>(decimals);
    // Parsed by shownForm_ and not by the form box: when FormChosen calls this, the box already
    // names the new form while the cells still hold the old one's figures.
    row.Problem = ReadScaling(channel, shownForm_[n], read);
    if (!row.Problem)
        row.Problem = ReadAlarm(channel, read.Alarm);
    // A channel left as nobody described it stays V<N> in volts; alarms live in its table.
    const ChannelAlarm& alarm = read.Alarm;
    // Once described, a channel stays described. The comparison with "V" matches what WriteRow
    // puts in the unit cell of an undescribed channel, so an untouched row reads back as
    // undescribed, while clearing the unit or switching the channel off makes it described.
    read.Described = held_[n].Described || !read.Enabled || !read.Name.empty() ||
                     read.Unit != "V" || read.Form != ScalingForm::Volts ||
                     read.Decimals.has_value() || alarm.Set() || alarm.DelaySeconds != 0.0 ||
                     alarm.Hysteresis.has_value();
    return row;
}

// Starts from the loaded setup so that its options go along. Stops at the first row that does not
// read, so CheckSetup sees only setups whose cells have all been parsed. Exactly one of the two
// results is set.
TChannelsDialog::Reading TChannelsDialog::Read() const {
    ChannelSetup setup = loaded_;
    for (int n = 0; n < SetupChannels; ++n) {
        RowReading row = ReadRow(n);
        if (row.Problem)
            return {std::nullopt, row.Problem};
        setup.Channels[static_cast<std::size_t>(n)] = std::move(row.Channel);
    }
    if (std::optional<SetupProblem> problem = CheckSetup(setup))
        return {std::nullopt, problem};
    return {std::move(setup), std::nullopt};
}

bool TChannelsDialog::Apply() {
    // Asks again instead of using readOnly_, because a run may have started since the last tick.
    if (running_()) {
        SetReadOnly(true);
        return false;
    }
    const Reading reading = Read();
    if (!reading.Setup) {
        Message()->setText(QString::fromStdString(ChannelsErrorLine(*reading.Problem)));
        return false;
    }
    Message()->clear();
    // Later readings start from the setup just handed over.
    loaded_ = *reading.Setup;
    apply_(*reading.Setup);
    return true;
}

void TChannelsDialog::FormChosen(int channel) {
    if (writing_)
        return;
    const auto n = static_cast<std::size_t>(channel);
    const auto chosen = static_cast<ScalingForm>(FormBox(channel)->currentData().toInt());
    // Reads the figures in the old form, as edited, so that InForm converts what the user sees. A
    // problem in an alarm cell counts too and also falls back to the held scaling.
    const RowReading row = ReadRow(channel);
    // Cells that do not read as numbers give way to the scaling last written.
    ChannelDescription next = row.Problem ? held_[n] : row.Channel;
    // Only a channel that came as a loop offers it, and its figures are still held.
    if (chosen == ScalingForm::Loop)
        next.Form = ScalingForm::Loop;
    else
        next = InForm(next, chosen);
    held_[n] = next;
    // Only the scaling cells are written again; the name, unit, decimals and alarm cells keep what
    // was typed, even if it does not read yet.
    WriteScaling(channel, next);
}

// Works on the row as it stands in the table, edits included, and changes only the table; Apply is
// still needed to hand it over. Without live values, or during a run, it does nothing.
void TChannelsDialog::Zero(int channel) {
    const std::optional<Codes> codes = present_();
    if (readOnly_ || !codes)
        return;
    RowReading row = ReadRow(channel);
    if (row.Problem) {
        Message()->setText(QString::fromStdString(ChannelsErrorLine(*row.Problem)));
        return;
    }
    const double volts = SampleVolts((*codes)[static_cast<std::size_t>(channel)]);
    WriteRow(channel, ZeroedAt(row.Channel, volts));
    // Shows the same scan that was used for zeroing, so the value shown matches the new scaling
    // even if a newer scan has arrived.
    ShowPresent(codes);
}

// The order matters. ShowPresent needs the current readOnly_ to enable the Zero buttons, and
// ShowCalculated may cut off the device rows and move their start, which ShowDevices then puts
// right.
void TChannelsDialog::Tick() {
    SetReadOnly(running_());
    ShowPresent(present_());
    ShowCalculated();
    ShowDevices();
}

int TChannelsDialog::CalcRows() const {
    return calcRows_;
}

void TChannelsDialog::SetDeviceSource(DeviceSource source) {
    devices_ = std::move(source);
    ShowDevices();
}

// Each device takes 17 rows, a heading and sixteen channels. With two calculated channels,
// position 1 has its heading at 16 + 2 + 0 + 1 - 1 = 18 and channel 0 at 19; position 2 has its
// heading at 35. `position` must be at least 1, as it is unsigned and 1 is taken off.
int TChannelsDialog::DeviceRow(std::size_t position, int channel) const {
    return SetupChannels + calcRows_ + static_cast<int>(position - 1) * (SetupChannels + 1) + 1 +
           channel;
}

// Each device's channels as its setup gives them, in the first device's columns; nothing of
// theirs is set here.
void TChannelsDialog::ShowDevices() {
    const std::vector<PresentDevice> devices = devices_ ? devices_() : std::vector<PresentDevice>{};
    const int first = SetupChannels + calcRows_;
    const int rows = first + static_cast<int>(devices.size()) * (SetupChannels + 1);
    // Rows are added or dropped at the end only when the total changes. New rows get an item in
    // each column, which the code below relies on; with fewer rows the loop does not run.
    if (table_->rowCount() != rows) {
        const int before = table_->rowCount();
        table_->setRowCount(rows);
        for (int row = before; row < rows; ++row)
            for (int column = 0; column < Columns; ++column)
                table_->setItem(row, column, FixedItem());
    }
    const std::string_view separator = volts_.DecimalSeparator();
    const QColor base = table_->palette().color(QPalette::Base);
    for (std::size_t k = 0; k < devices.size(); ++k) {
        const PresentDevice& device = devices[k];
        const int heading = DeviceRow(k + 1, -1);
        table_->item(heading, Number)->setText(QStringLiteral("Device %1").arg(device.Index));
        // The heading is merged across the table once; later ticks find the span in place.
        if (table_->columnSpan(heading, Number) == 1)
            table_->setSpan(heading, Number, 1, Columns);
        const std::vector<ChannelColumn> columns = DescribedColumns(device.Channels);
        for (int n = 0; n < SetupChannels; ++n) {
            const int row = DeviceRow(k + 1, n);
            const ChannelDescription& description =
                device.Channels.Channels[static_cast<std::size_t>(n)];
            const ChannelColumn& column = columns[static_cast<std::size_t>(n)];
            // Writes only texts that differ, since setText signals a change and repaints the cell,
            // and this runs at every tick.
            const auto set = [&](Column at, const QString& text) {
                if (table_->item(row, at)->text() != text)
                    table_->item(row, at)->setText(text);
            };
            set(Number, QString::number(n));
            table_->item(row, Number)->setForeground(TextColourOn(ChannelColour(n), base));
            set(On, description.Enabled ? QStringLiteral("on") : QStringLiteral("off"));
            // As the device's files name it.
            set(Name, column.Name.empty() ? QStringLiteral("D%1.V%2").arg(device.Index).arg(n)
                                          : QString::fromStdString(column.Name));
            // An empty column name marks a channel shown under its default name, and such a
            // channel is in volts.
            const std::string unit = column.Name.empty() ? "V" : column.Unit;
            set(Unit, QString::fromStdString(unit));
            set(Form, FormName(description.Form));
            set(Decimals, QString::number(column.Decimals));
            QString volts;
            QString value;
            if (device.Present) {
                // Without codes both value cells are blanked. Otherwise the value is volts times
                // gain plus offset: 2 V with a gain of 10 and an offset of -5 gives 15.
                const double v = SampleVolts((*device.Present)[static_cast<std::size_t>(n)]);
                volts = QString::fromStdString(FormatVolts(v, separator));
                value = QString::fromStdString(
                    FormatFixed(v * column.Gain + column.Offset, column.Decimals, separator));
                if (!unit.empty())
                    value += QLatin1Char(' ') + QString::fromStdString(unit);
            }
            set(Volts, volts);
            set(Value, value);
        }
    }
}

void TChannelsDialog::SetCalcSource(CalcSource source) {
    calcs_ = std::move(source);
    ShowCalculated();
}

// Computed, not set here: their rows only show, whatever the run.
void TChannelsDialog::ShowCalculated() {
    const std::vector<PresentCalc> calcs = calcs_ ? calcs_() : std::vector<PresentCalc>{};
    const int rows = SetupChannels + static_cast<int>(calcs.size());
    // Only a changed count rebuilds rows; a changed name, unit or expression is written into the
    // existing ones below.
    if (calcRows_ != rows - SetupChannels) {
        // The devices' rows follow the calculated ones: made again after them.
        const int before = SetupChannels + calcRows_;
        calcRows_ = rows - SetupChannels;
        // Cuts everything below the old calculated rows first, so that no device heading with its
        // full-width span turns into a calculated row. Going from none to two with one device
        // shown, 33 rows become 16, then 18, and rows 16 and 17 are filled. With fewer channels
        // the loop does not run.
        table_->setRowCount(std::min(table_->rowCount(), before));
        table_->setRowCount(rows);
        for (int row = before; row < rows; ++row) {
            for (int column = 0; column < Columns; ++column)
                table_->setItem(row, column, FixedItem());
            table_->item(row, Form)->setText(QStringLiteral("Calculated"));
            // The expression takes the four scaling columns as one cell.
            table_->setSpan(row, First, 1, Fourth - First + 1);
        }
    }
    const std::string_view separator = volts_.DecimalSeparator();
    for (std::size_t k = 0; k < calcs.size(); ++k) {
        const int row = SetupChannels + static_cast<int>(k);
        const CalcDefinition& calc = calcs[k].Calc;
        const auto set = [&](Column column, const QString& text) {
            if (table_->item(row, column)->text() != text)
                table_->item(row, column)->setText(text);
        };
        set(Name, QString::fromStdString(calc.Name));
        set(Unit, QString::fromStdString(calc.Unit));
        set(First, QString::fromStdString(calc.Expression));
        set(Decimals, QString::number(CalcDecimalsOf(calc)));
        QString value;
        // No value yet leaves the cell blank, unlike the dash for a value that is not finite.
        if (calcs[k].Value) {
            const double v = *calcs[k].Value;
            // Not finite at the last scan (log of 0): a dash, as the live view shows it.
            value = std::isfinite(v)
                        ? QString::fromStdString(FormatFixed(v, CalcDecimalsOf(calc), separator))
                        : QStringLiteral("\u2013");
            if (!calc.Unit.empty() && std::isfinite(v))
                value += QLatin1Char(' ') + QString::fromStdString(calc.Unit);
        }
        set(Value, value);
    }
}

void TChannelsDialog::ShowPresent(const std::optional<Codes>& codes) {
    const std::string_view separator = volts_.DecimalSeparator();
    for (int n = 0; n < SetupChannels; ++n) {
        QString volts;
        QString value;
        if (codes) {
            const double v = SampleVolts((*codes)[static_cast<std::size_t>(n)]);
            volts = QString::fromStdString(FormatVolts(v, separator));
            // Reads the cells as they stand, so an edit to the scaling shows in the value at the
            // next tick, before Apply. If a scaling or alarm cell does not read, the value is
            // blank while the volts still show.
            const RowReading row = ReadRow(n);
            if (!row.Problem) {
                const LinearScale scale = ScaleOf(row.Channel);
                // As the log shows it: a channel nobody described in volts, three decimals.
                const bool described = row.Channel.Described;
                const std::string unit = described ? row.Channel.Unit : "V";
                const std::int32_t decimals =
                    described ? DecimalsOf(row.Channel) : ChannelColumn{}.Decimals;
                value = QString::fromStdString(
                    FormatFixed(v * scale.Gain + scale.Offset, decimals, separator));
                if (!unit.empty())
                    value += QLatin1Char(' ') + QString::fromStdString(unit);
            }
        }
        table_->item(n, Volts)->setText(volts);
        table_->item(n, Value)->setText(value);
        // The only place that enables Zero: it takes both live values and a table that may change.
        ZeroButton(n)->setEnabled(codes && !readOnly_);
    }
}

void TChannelsDialog::SetReadOnly(bool readOnly) {
    // Called at every tick: the cells are touched only when a run starts or ends.
    if (readOnly == readOnly_)
        return;
    readOnly_ = readOnly;
    // Edit triggers govern the text cells only. Check boxes and cell widgets react without them,
    // so they are switched row by row below.
    table_->setEditTriggers(readOnly ? QAbstractItemView::NoEditTriggers
                                     : QAbstractItemView::AllEditTriggers);
    for (int n = 0; n < SetupChannels; ++n) {
        QTableWidgetItem* on = table_->item(n, On);
        on->setFlags(readOnly ? Qt::ItemFlags(Qt::ItemIsEnabled)
                              : Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        FormBox(n)->setEnabled(!readOnly);
        DecimalsBox(n)->setEnabled(!readOnly);
        // Only disabled here; when a run ends, ShowPresent enables the button again once there are
        // codes to zero at.
        if (readOnly)
            ZeroButton(n)->setEnabled(false);
    }
    ShowRunRefusal(readOnly, "the channels");
}
