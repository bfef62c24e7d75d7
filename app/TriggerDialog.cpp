/*
 * Edits the trigger options as lines of text and hands them to the owner's callback once they read
 * as valid. The fields hold the state: a picker writes its condition into its field, and Apply
 * reads only the fields. Load fills the fields first and then the pickers from them, while Tick
 * locks both as long as a run goes on.
 */
#include "TriggerDialog.h"

#include "ConditionPicker.h"

#include <QFontMetrics>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <utility>

namespace {

// The lock can lag behind a run's start by about this long, which is why Apply asks running_
// itself.
constexpr int RunCheckMilliseconds = 200;

struct FieldText {
    const char* Label;
    // Shown while the field is empty: what empty means.
    const char* Empty;
    const char* Tip;
};

// Indexed by the Field enum, so the rows must stand in its order; a swapped pair would compile and
// label the wrong fields.
const std::array<FieldText, TTriggerDialog::Fields> FieldTexts{{
    {"&Wait for (TRIGGER):", "none: runs log from Start",
     "NAME > VALUE, NAME < VALUE, NAME inside LOW..HIGH or NAME outside LOW..HIGH;\n"
     "NAME a channel's name (\"quoted\" when it holds blanks), V0-V15 or a calculated\n"
     "channel's name, values in its unit"},
    {"&Before it (PRE):", "0 s",
     "Seconds of scans before the trigger scan to log too: 2, 1.5s, 1m"},
    {"&Until (UNTIL):", "none: a limit or Stop ends a segment",
     "A condition that ends a segment at the first scan after the trigger scan where it is true"},
    {"&After that (POST):", "0 s", "With UNTIL, seconds more to log after that scan"},
    {"&Segments (REARM):", "1",
     "Segments in all, waiting for the trigger again after each; 0: until Stop"},
    {"&Hysteresis (HYST):", "1% of the channel's full range",
     "How far the condition must have been false before it fires, in the channel's unit"},
}};

} // namespace

// Only `calculated` may be left empty; the other callbacks are called without a check.
TTriggerDialog::TTriggerDialog(QWidget* parent, RunningSource running, ApplyHandler apply,
                               ChannelsSource channels, CalculatedSource calculated)
    : TNextStartDialog(parent, RunCheckMilliseconds), running_(std::move(running)),
      apply_(std::move(apply)), channels_(std::move(channels)), calculated_(std::move(calculated)) {
    setWindowTitle(QStringLiteral("Trigger"));
    auto* form = new QFormLayout;
    const int width = QFontMetrics(font()).horizontalAdvance(
        QStringLiteral("\"Inlet pressure\" outside 0.25..12.75 bar"));
    for (int f = 0; f < Fields; ++f) {
        const FieldText& text = FieldTexts[static_cast<std::size_t>(f)];
        auto* edit = new QLineEdit(this);
        edit->setPlaceholderText(QString::fromUtf8(text.Empty));
        edit->setToolTip(QString::fromUtf8(text.Tip));
        edit->setMinimumWidth(width);
        form->addRow(QString::fromUtf8(text.Label), edit);
        edits_[static_cast<std::size_t>(f)] = edit;
        // Adding the picker inside the loop puts its row directly below its own field.
        if (f == Condition || f == Until)
            AddPicker(form, edit, pickers_[f == Condition ? 0 : 1]);
    }

    // Index 0 puts the fields above whatever the base class has already laid out.
    Layout()->insertLayout(0, form);
}

TTriggerDialog::~TTriggerDialog() = default;

void TTriggerDialog::AddPicker(QFormLayout* form, QLineEdit* edit, TConditionPicker*& picker) {
    picker = new TConditionPicker(this);
    // setText does not emit textEdited, so text written by the picker is not sent back to it
    // through the connection below.
    picker->SetChangeHandler([edit](const QString& text) { edit->setText(text); });
    // Text typed that reads shows in the choice; text that does not leaves the choice as it was.
    connect(edit, &QLineEdit::textEdited, picker,
            [picker](const QString& text) { picker->Show(text); });
    form->addRow(QString(), picker);
}

void TTriggerDialog::TakeChannels() {
    const std::vector<ChannelColumn> channels = channels_();
    const std::vector<CalcDefinition> calculated =
        calculated_ ? calculated_() : std::vector<CalcDefinition>{};
    for (TConditionPicker* picker : pickers_)
        picker->SetChannels(channels, calculated);
    // The pickers are shown from the fields again, after the new lists are in, so that each choice
    // is matched against the current channels.
    TriggerPicker()->Show(Edit(Condition)->text());
    UntilPicker()->Show(Edit(Until)->text());
}

void TTriggerDialog::Load(const TriggerOptions& trigger) {
    const TriggerFields fields = TriggerFieldsOf(trigger);
    // setText also works on read-only fields, so a Load during a run still shows the options.
    for (const auto& [field, text] :
         {std::pair{Condition, &fields.Trigger}, std::pair{Pre, &fields.Pre},
          std::pair{Until, &fields.Until}, std::pair{Post, &fields.Post},
          std::pair{Rearm, &fields.Rearm}, std::pair{Hyst, &fields.Hyst}})
        Edit(field)->setText(QString::fromStdString(*text));
    // Must follow the loop, because it shows the pickers from the fields' new text.
    TakeChannels();
    // During a run the line says why nothing can change.
    if (!readOnly_)
        Message()->clear();
}

TriggerFields TTriggerDialog::Typed() const {
    const auto text = [this](Field field) { return Edit(field)->text().toStdString(); };
    // Filled by position, so the order here must match the members of TriggerFields.
    return {text(Condition), text(Pre), text(Until), text(Post), text(Rearm), text(Hyst)};
}

bool TTriggerDialog::Apply() {
    // Asked afresh, since readOnly_ may be a tick old; a run that has just started locks the
    // fields here, and nothing is handed over.
    if (running_()) {
        SetReadOnly(true);
        return false;
    }
    const TriggerFieldsReading reading = ReadTriggerFields(Typed());
    // Text that does not read never reaches apply_. Either way an empty line means success, and it
    // also clears an earlier message.
    const std::string error = reading.Options ? apply_(*reading.Options) : reading.Error;
    Message()->setText(QString::fromStdString(error));
    return error.empty();
}

void TTriggerDialog::Tick() {
    SetReadOnly(running_());
}

void TTriggerDialog::SetReadOnly(bool readOnly) {
    // Tick calls this again and again; only a change may go on, or the message line would be
    // handled anew at every tick.
    if (readOnly == readOnly_)
        return;
    readOnly_ = readOnly;
    for (QLineEdit* edit : edits_)
        edit->setReadOnly(readOnly);
    for (TConditionPicker* picker : pickers_)
        picker->SetReadOnly(readOnly);
    ShowRunRefusal(readOnly, "the trigger");
}
