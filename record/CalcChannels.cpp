#include "CalcChannels.h"

#include <muParser.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <string_view>

namespace {

// The batches the drain cuts hold at most 32 scans; the arrays grow only for bigger ones.
constexpr std::size_t FirstCapacity = 64;
constexpr std::string_view NameChars =
    "0123456789_abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

bool IsNameStart(char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsNameChar(char c) {
    return NameChars.find(c) != std::string_view::npos;
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// An index into a ring of n, from below 2n.
std::size_t Wrapped(std::size_t index, std::size_t n) {
    return index >= n ? index - n : index;
}

std::string SlotName(std::size_t slot) {
    return "_s" + std::to_string(slot);
}

double Pow(double a, double b) {
    return std::pow(a, b);
}
double Floor(double a) {
    return std::floor(a);
}
double Ceil(double a) {
    return std::ceil(a);
}
double Round(double a) {
    return std::round(a);
}

// A parser with the functions muparser lacks of those an expression may use.
std::unique_ptr<mu::Parser> NewParser() {
    auto parser = std::make_unique<mu::Parser>();
    parser->DefineFun("pow", &Pow);
    parser->DefineFun("floor", &Floor);
    parser->DefineFun("ceil", &Ceil);
    parser->DefineFun("round", &Round);
    // muparser's own constants stop at the twelfth decimal.
    parser->DefineConst("_pi", std::numbers::pi);
    parser->DefineConst("_e", std::numbers::e);
    return parser;
}

[[noreturn]] void Fault(std::size_t position, std::string what) {
    throw CalcFault{0, position, std::move(what)};
}

} // namespace

// Named outside the anonymous namespace, since TCalcChannels::Step holds them.
namespace calc {

// A sum kept exact to about one rounding of the values added: each addition's rounding error
// (Knuth's TwoSum, without a branch that random data would mispredict) is carried beside it.
struct CompensatedSum {
    double Sum = 0.0;
    double Carry = 0.0;
    void Add(double x) {
        const double t = Sum + x;
        const double back = t - Sum;
        Carry += (Sum - (t - back)) + (x - back);
        Sum = t;
    }
    double Value() const { return Sum + Carry; }
};

enum class Kind { Copy, Mean, Rms, Min, Max, Lowpass, Integral, Derivative };

} // namespace calc

using calc::CompensatedSum;
using calc::Kind;

// One stage of the work on a batch: an expression evaluated over it into a slot, or a function
// over time from one slot into another.
struct TCalcChannels::Step {
    std::unique_ptr<mu::Parser> Parser;
    std::string Text;
    std::vector<std::size_t> Reads;
    Kind Function = Kind::Mean;
    std::size_t In = 0;
    std::size_t Out = 0;
    // The calculated channel whose value this step writes.
    std::optional<std::size_t> Calc;

    // The state over time.
    std::int64_t Window = 1; // scans
    double Parameter = 0.0;  // the scan period, or the lowpass's factor
    std::vector<double> Ring;
    std::vector<std::int64_t> Order; // indices of a min/max's candidates, in a ring of Window
    std::size_t Head = 0;
    std::size_t Size = 0;
    std::int64_t Scan = 0;
    // Far enough back that no window reaches it.
    std::int64_t LastNaN = std::numeric_limits<std::int64_t>::min() / 2;
    CompensatedSum Sum;
    std::int64_t SinceExact = 0;
    double Previous = std::numeric_limits<double>::quiet_NaN();
    bool Started = false;

    // The values of one scan the expression reads, where muparser looks for them.
    std::vector<double> Current;

    void Bind() {
        Current.assign(Reads.size(), 0.0);
        for (std::size_t j = 0; j < Reads.size(); ++j)
            Parser->DefineVar(SlotName(Reads[j]), &Current[j]);
        Parser->SetExpr(Text);
    }
    void Run(std::vector<std::vector<double>>& slots, std::size_t scans);
    double Next(double x);
    void Windowed(const double* in, double* out, std::size_t scans);
    double Extreme(double x);
};

// A batch through a mean's or rms's window, the state in locals so the loop runs in registers.
void TCalcChannels::Step::Windowed(const double* in, double* out, std::size_t scans) {
    const std::size_t n = Ring.size();
    const bool rms = Function == Kind::Rms;
    const double perFullWindow = 1.0 / static_cast<double>(n);
    CompensatedSum sum = Sum;
    std::size_t head = Head;
    std::size_t size = Size;
    std::int64_t scan = Scan;
    std::int64_t lastNaN = LastNaN;
    std::int64_t sinceExact = SinceExact;
    for (std::size_t k = 0; k < scans; ++k, ++scan) {
        double kept = rms ? in[k] * in[k] : in[k];
        if (!std::isfinite(kept)) {
            lastNaN = scan;
            kept = 0.0;
        }
        // The ring fills from 0 with head at 0; once full, head is its oldest value.
        if (size == n) {
            // The difference's own rounding is carried too, off the sum's chain of additions.
            const double old = Ring[head];
            const double change = kept - old;
            const double back = change - kept;
            sum.Carry += (kept - (change - back)) + (-old - back);
            sum.Add(change);
            Ring[head] = kept;
            if (++head == n)
                head = 0;
        } else {
            Ring[size++] = kept;
            sum.Add(kept);
        }
        // The window summed afresh once per its length, so no error gathers over a long run.
        if (++sinceExact >= static_cast<std::int64_t>(n)) {
            sinceExact = 0;
            sum = {};
            for (std::size_t j = 0; j < size; ++j)
                sum.Add(Ring[j]);
        }
        const double mean =
            size == n ? sum.Value() * perFullWindow : sum.Value() / static_cast<double>(size);
        out[k] = lastNaN > scan - static_cast<std::int64_t>(size)
                     ? std::numeric_limits<double>::quiet_NaN()
                 : rms ? std::sqrt(std::max(mean, 0.0))
                       : mean;
    }
    Sum = sum;
    Head = head;
    Size = size;
    Scan = scan;
    LastNaN = lastNaN;
    SinceExact = sinceExact;
}

// A monotonic deque of the window's candidates: the front is its min (or max).
double TCalcChannels::Step::Extreme(double x) {
    const std::size_t n = Order.size();
    while (Size > 0 && Order[Head] <= Scan - Window) {
        Head = Wrapped(Head + 1, n);
        --Size;
    }
    if (!std::isfinite(x)) {
        LastNaN = Scan;
    } else {
        const bool max = Function == Kind::Max;
        while (Size > 0) {
            const std::size_t back = Wrapped(Head + Size - 1, n);
            if (max ? Ring[back] > x : Ring[back] < x)
                break;
            --Size;
        }
        const std::size_t at = Wrapped(Head + Size, n);
        Ring[at] = x;
        Order[at] = Scan;
        ++Size;
    }
    if (LastNaN > Scan - Window || Size == 0)
        return std::numeric_limits<double>::quiet_NaN();
    return Ring[Head];
}

double TCalcChannels::Step::Next(double x) {
    switch (Function) {
    case Kind::Copy:
    case Kind::Mean:
    case Kind::Rms:
        return x;
    case Kind::Min:
    case Kind::Max:
        return Extreme(x);
    case Kind::Lowpass:
        if (!std::isfinite(x))
            return std::numeric_limits<double>::quiet_NaN();
        Previous = Started ? Previous + Parameter * (x - Previous) : x;
        Started = true;
        return Previous;
    case Kind::Integral:
        // Trapezoids between finite values; a scan without one adds nothing.
        if (!std::isfinite(x))
            return std::numeric_limits<double>::quiet_NaN();
        if (Started)
            Sum.Add((Previous + x) * 0.5 * Parameter);
        Previous = x;
        Started = true;
        return Sum.Value();
    case Kind::Derivative: {
        const double slope = Started ? (x - Previous) / Parameter : 0.0;
        Previous = x;
        Started = true;
        return slope;
    }
    }
    return x;
}

void TCalcChannels::Step::Run(std::vector<std::vector<double>>& slots, std::size_t scans) {
    double* out = slots[Out].data();
    if (Parser) {
        // Scan by scan, not muparser's bulk mode: the packaged library runs that on OpenMP
        // threads, a team per call, which costs far more than a batch of bytecode.
        for (std::size_t k = 0; k < scans; ++k) {
            for (std::size_t j = 0; j < Reads.size(); ++j)
                Current[j] = slots[Reads[j]][k];
            out[k] = Parser->Eval();
        }
        return;
    }
    const double* in = slots[In].data();
    if (Function == Kind::Copy) {
        std::copy(in, in + scans, out);
        return;
    }
    if (Function == Kind::Mean || Function == Kind::Rms) {
        Windowed(in, out, scans);
        return;
    }
    for (std::size_t k = 0; k < scans; ++k, ++Scan)
        out[k] = Next(in[k]);
}

// Turns the expressions into steps: names into slots, calls of functions over time into hidden
// slots of their own, each parsed by muparser before any scan is seen.
struct CalcBuilder {
    TCalcChannels& Target;
    double Rate;
    std::span<const ChannelColumn> Columns;
    std::map<std::string, std::size_t, std::less<>> Names; // name -> slot
    std::map<std::size_t, std::string> Shown;              // slot -> the name a user wrote
    std::size_t Calc = 0;
    std::int64_t WindowScans = 0;
    std::span<const StoredChannel> Stored = {};

    // A piece of the expression as muparser will read it, with the place in the user's text of
    // each character.
    struct Piece {
        std::string Text;
        std::vector<std::size_t> Origin;
        std::vector<std::size_t> Reads;
        bool Bare() const {
            if (Reads.size() != 1)
                return false;
            const std::size_t first = Text.find_first_not_of(' ');
            const std::size_t last = Text.find_last_not_of(' ');
            return first != std::string::npos &&
                   Text.substr(first, last + 1 - first) == SlotName(Reads.front());
        }
        void Add(std::string_view text, std::size_t origin) {
            Text += text;
            Origin.insert(Origin.end(), text.size(), origin);
        }
    };

    std::size_t NewSlot() {
        Target.slots_.emplace_back(Target.capacity_, 0.0);
        return Target.slots_.size() - 1;
    }

    std::size_t ChannelSlot(std::size_t channel) {
        for (const auto& input : Target.inputs_)
            if (input.Channel == channel)
                return input.Slot;
        const std::size_t slot = NewSlot();
        const CodeScaling scaling =
            channel < Stored.size() ? Stored[channel].Scaling : CodeScalingOf(Columns[channel]);
        Target.inputs_.push_back({channel, slot, scaling});
        return slot;
    }

    // The slot of a name as written at `position`; calculated channels later in the list or the
    // channel itself are a fault.
    std::size_t NameSlot(std::string_view name, std::size_t position) {
        if (const auto known = Names.find(name); known != Names.end())
            return known->second;
        for (std::size_t c = 0; c < Columns.size(); ++c)
            if (ColumnTitleName(c) == name || "V" + std::to_string(c) == name) {
                if (c < Stored.size() && !Stored[c].Kept)
                    Fault(position,
                          "uses \"" + std::string(name) + "\", a channel the run did not keep");
                const std::size_t slot = ChannelSlot(c);
                Shown[slot] = std::string(name);
                return slot;
            }
        const auto& calcs = Target.calcs_;
        for (std::size_t c = Calc; c < calcs.size(); ++c)
            if (calcs[c].Name == name)
                Fault(position, c == Calc ? "uses itself"
                                          : "uses \"" + std::string(name) +
                                                "\", a calculated channel defined "
                                                "after it (a circle?)");
        Fault(position, "unknown name \"" + std::string(name) + "\"");
    }

    std::string ColumnTitleName(std::size_t c) const {
        return Columns[c].Name.empty() ? "V" + std::to_string(c) : Columns[c].Name;
    }

    static std::size_t Closing(std::string_view text, std::size_t open) {
        int depth = 0;
        bool quoted = false;
        for (std::size_t k = open; k < text.size(); ++k) {
            if (text[k] == '"')
                quoted = !quoted;
            else if (quoted)
                continue;
            else if (text[k] == '(')
                ++depth;
            else if (text[k] == ')' && --depth == 0)
                return k;
        }
        Fault(open + 1, "a parenthesis never closed");
    }

    // The top-level arguments between the parentheses at `open` and `close`.
    static std::vector<std::pair<std::size_t, std::size_t>>
    Arguments(std::string_view text, std::size_t open, std::size_t close) {
        std::vector<std::pair<std::size_t, std::size_t>> arguments;
        int depth = 0;
        bool quoted = false;
        std::size_t begin = open + 1;
        for (std::size_t k = open + 1; k < close; ++k) {
            if (text[k] == '"')
                quoted = !quoted;
            else if (quoted)
                continue;
            else if (text[k] == '(')
                ++depth;
            else if (text[k] == ')')
                --depth;
            else if (text[k] == ',' && depth == 0) {
                arguments.emplace_back(begin, k);
                begin = k + 1;
            }
        }
        arguments.emplace_back(begin, close);
        return arguments;
    }

    // A piece without any name: its value, or none when muparser cannot read it alone.
    static std::optional<double> ConstantValue(const Piece& piece) {
        if (!piece.Reads.empty())
            return std::nullopt;
        try {
            const auto parser = NewParser();
            parser->SetExpr(piece.Text);
            return parser->Eval();
        } catch (const mu::Parser::exception_type&) {
            return std::nullopt;
        }
    }

    // The operand right of a "/" at `slash`, when it holds no name and is 0, is a fault.
    void CheckDivisor(std::string_view text, std::size_t slash, std::size_t end) {
        std::size_t k = slash + 1;
        while (k < end && text[k] == ' ')
            ++k;
        std::size_t last = k;
        if (k < end && text[k] == '(')
            last = Closing(text, k) + 1;
        else
            while (last < end && (IsDigit(text[last]) || text[last] == '.' ||
                                  ((text[last] == 'e' || text[last] == 'E') && last > k) ||
                                  ((text[last] == '+' || text[last] == '-') && last > k &&
                                   (text[last - 1] == 'e' || text[last - 1] == 'E'))))
                ++last;
        if (last == k)
            return;
        const std::string_view operand = text.substr(k, last - k);
        if (std::any_of(operand.begin(), operand.end(), [](char c) {
                return c == '"' || (IsNameStart(c) && c != 'e' && c != 'E');
            }))
            return;
        Piece piece;
        piece.Add(operand, k);
        if (ConstantValue(piece) == 0.0)
            Fault(slash + 1, "a division by 0");
    }

    // The text names no channel and calls no function over time: its value is known before
    // any scan, and rewriting it adds no step.
    static bool IsConstant(std::string_view text, std::pair<std::size_t, std::size_t> span) {
        for (std::size_t k = span.first; k < span.second;) {
            const char c = text[k];
            if (c == '"')
                return false;
            if (IsDigit(c) || c == '.') {
                while (k < span.second && (IsNameChar(text[k]) || text[k] == '.' ||
                                           ((text[k] == '+' || text[k] == '-') &&
                                            (text[k - 1] == 'e' || text[k - 1] == 'E'))))
                    ++k;
                continue;
            }
            if (!IsNameStart(c)) {
                ++k;
                continue;
            }
            std::size_t last = k;
            while (last < span.second && IsNameChar(text[last]))
                ++last;
            const std::string_view name = text.substr(k, last - k);
            std::size_t next = last;
            while (next < span.second && text[next] == ' ')
                ++next;
            const bool call = next < span.second && text[next] == '(';
            if (call ? FunctionOver(name).has_value() : name != "_pi" && name != "_e")
                return false;
            k = last;
        }
        return true;
    }

    static std::optional<Kind> FunctionOver(std::string_view name) {
        static const std::pair<std::string_view, Kind> Functions[] = {
            {"mean", Kind::Mean},
            {"rms", Kind::Rms},
            {"min", Kind::Min},
            {"max", Kind::Max},
            {"lowpass", Kind::Lowpass},
            {"integral", Kind::Integral},
            {"derivative", Kind::Derivative}};
        for (const auto& [known, kind] : Functions)
            if (known == name)
                return kind;
        return std::nullopt;
    }

    // A call of a function over time at `begin`, rewritten into a hidden slot; none for a plain
    // min or max, which muparser takes.
    std::optional<std::size_t> CallOverTime(std::string_view text, Kind kind, std::size_t begin,
                                            std::size_t open, std::size_t close) {
        const auto arguments = Arguments(text, open, close);
        const bool windowed = kind == Kind::Mean || kind == Kind::Rms || kind == Kind::Min ||
                              kind == Kind::Max || kind == Kind::Lowpass;
        const std::size_t wanted = windowed ? 2 : 1;
        // min(a, b) of two values stays muparser's; a window needs a constant length.
        if ((kind == Kind::Min || kind == Kind::Max) &&
            (arguments.size() != 2 || !IsConstant(text, arguments[1]) ||
             IsConstant(text, arguments[0])))
            return std::nullopt;
        Piece argument;
        std::optional<double> constant;
        if (arguments.size() == wanted) {
            argument = Rewrite(text, arguments[0].first, arguments[0].second);
            if (windowed && IsConstant(text, arguments[1]))
                constant = ConstantValue(Rewrite(text, arguments[1].first, arguments[1].second));
        }
        const std::string name(text.substr(begin, open - begin));
        if (arguments.size() != wanted)
            Fault(begin + 1,
                  name + (windowed ? " takes a value and a constant" : " takes one value"));
        std::size_t at = arguments.back().first;
        while (at < close && text[at] == ' ')
            ++at;
        auto step = std::make_unique<TCalcChannels::Step>();
        step->Function = kind;
        if (windowed && !constant)
            Fault(at + 1, name + "'s second argument is not a constant number");
        if (kind == Kind::Lowpass) {
            if (!(*constant > 0.0) || !std::isfinite(*constant))
                Fault(at + 1, "a lowpass frequency that is not above 0 Hz");
            step->Parameter = 1.0 - std::exp(-2.0 * std::numbers::pi * *constant / Rate);
        } else if (windowed) {
            if (!(*constant > 0.0) || !std::isfinite(*constant))
                Fault(at + 1, kind == Kind::Min || kind == Kind::Max
                                  ? "a window that is not above 0 seconds (" + name +
                                        "(5, x) is the " +
                                        (kind == Kind::Min ? "smaller" : "larger") + " of 5 and x)"
                                  : std::string("a window that is not above 0 seconds"));
            if (*constant > LongestCalcWindowSeconds)
                Fault(at + 1, "a window longer than an hour");
            const double scans = std::round(*constant * Rate);
            if (scans < 1.0)
                Fault(at + 1, "a window shorter than one scan");
            // Every scan of every window is kept: all of them together are bounded.
            if (scans > static_cast<double>(MostCalcWindowScans - WindowScans))
                Fault(at + 1, "windows of more than " + std::to_string(MostCalcWindowScans) +
                                  " scans in all at this rate");
            WindowScans += static_cast<std::int64_t>(scans);
            step->Window = static_cast<std::int64_t>(scans);
            const bool extreme = kind == Kind::Min || kind == Kind::Max;
            step->Ring.assign(static_cast<std::size_t>(step->Window), 0.0);
            if (extreme)
                step->Order.assign(static_cast<std::size_t>(step->Window), 0);
        } else {
            step->Parameter = 1.0 / Rate;
        }
        // A bare name needs no expression of its own.
        step->In = argument.Bare() ? argument.Reads.front() : AddExpression(std::move(argument));
        step->Out = NewSlot();
        const std::size_t out = step->Out;
        Target.steps_.push_back(std::move(step));
        return out;
    }

    // `text` from `begin` to `end` as muparser will read it: names by their slots, calls of
    // functions over time by their hidden slots.
    Piece Rewrite(std::string_view text, std::size_t begin, std::size_t end) {
        Piece piece;
        int depth = 0;
        std::size_t k = begin;
        while (k < end) {
            const char c = text[k];
            if (c == '"') {
                const std::size_t close = text.find('"', k + 1);
                if (close == std::string_view::npos || close >= end)
                    Fault(k + 1, "a quote never closed");
                const std::size_t slot = NameSlot(text.substr(k + 1, close - k - 1), k + 1);
                Read(piece, slot, k);
                k = close + 1;
            } else if (IsDigit(c) || (c == '.' && k + 1 < end && IsDigit(text[k + 1]))) {
                std::size_t last = k;
                while (last < end && (IsDigit(text[last]) || text[last] == '.'))
                    ++last;
                if (last < end && (text[last] == 'e' || text[last] == 'E')) {
                    std::size_t exponent = last + 1;
                    if (exponent < end && (text[exponent] == '+' || text[exponent] == '-'))
                        ++exponent;
                    if (exponent < end && IsDigit(text[exponent])) {
                        last = exponent;
                        while (last < end && IsDigit(text[last]))
                            ++last;
                    }
                }
                piece.Add(text.substr(k, last - k), k);
                k = last;
            } else if (IsNameStart(c)) {
                std::size_t last = k;
                while (last < end && IsNameChar(text[last]))
                    ++last;
                const std::string_view name = text.substr(k, last - k);
                std::size_t next = last;
                while (next < end && text[next] == ' ')
                    ++next;
                if (next < end && text[next] == '(') {
                    const std::size_t close = Closing(text, next);
                    if (const auto kind = FunctionOver(name))
                        if (const auto slot = CallOverTime(text, *kind, k, next, close)) {
                            Read(piece, *slot, k);
                            k = close + 1;
                            continue;
                        }
                    piece.Add(name, k);
                } else if (name == "_pi" || name == "_e") {
                    piece.Add(name, k);
                } else {
                    Read(piece, NameSlot(name, k + 1), k);
                }
                k = last;
            } else {
                if (c == '(')
                    ++depth;
                else if (c == ')')
                    --depth;
                else if (c == ',' && depth == 0)
                    Fault(k + 1, "a comma outside a function's parentheses");
                else if (c == '/')
                    CheckDivisor(text, k, end);
                piece.Add(std::string_view(&text[k], 1), k);
                ++k;
            }
        }
        return piece;
    }

    void Read(Piece& piece, std::size_t slot, std::size_t origin) {
        piece.Add(SlotName(slot), origin);
        if (std::find(piece.Reads.begin(), piece.Reads.end(), slot) == piece.Reads.end())
            piece.Reads.push_back(slot);
    }

    // muparser's words, with the names the user wrote in place of the slots'.
    std::string ParserWords(const mu::Parser::exception_type& error) const {
        std::string words = error.GetMsg();
        for (const std::string_view tail : {" found at position", " at position"})
            if (const std::size_t at = words.find(tail); at != std::string::npos)
                words.erase(at);
        if (!words.empty() && words.back() == '.')
            words.pop_back();
        for (const auto& [slot, name] : Shown) {
            const std::string token = "\"" + SlotName(slot) + "\"";
            if (const std::size_t at = words.find(token); at != std::string::npos)
                words.replace(at, token.size(), "\"" + name + "\"");
        }
        if (!words.empty() && words[0] >= 'A' && words[0] <= 'Z')
            words[0] = static_cast<char>(words[0] - 'A' + 'a');
        return words;
    }

    // The piece parsed into a step of its own that writes a new slot.
    std::size_t AddExpression(Piece piece) {
        if (piece.Text.find_first_not_of(' ') == std::string::npos)
            Fault(piece.Origin.empty() ? 0 : piece.Origin.front() + 1, "an empty expression");
        auto step = std::make_unique<TCalcChannels::Step>();
        if (piece.Bare()) {
            // A channel that is another one's value, or a function over time alone, is copied.
            step->Function = Kind::Copy;
            step->In = piece.Reads.front();
            step->Out = NewSlot();
            Target.steps_.push_back(std::move(step));
            return Target.steps_.back()->Out;
        }
        step->Parser = NewParser();
        step->Text = piece.Text;
        step->Reads = piece.Reads;
        step->Out = NewSlot();
        try {
            step->Bind();
            // muparser parses at the first evaluation.
            step->Parser->Eval();
        } catch (const mu::Parser::exception_type& error) {
            const auto at = static_cast<std::size_t>(std::max(0, error.GetPos()));
            const std::size_t origin = piece.Origin.empty()       ? 0
                                       : at < piece.Origin.size() ? piece.Origin[at]
                                                                  : piece.Origin.back() + 1;
            Fault(origin + 1, ParserWords(error));
        }
        const std::size_t out = step->Out;
        Target.steps_.push_back(std::move(step));
        return out;
    }

    void Add(const CalcDefinition& calc) {
        for (std::size_t c = 0; c < Columns.size(); ++c)
            if (ColumnTitleName(c) == calc.Name || "V" + std::to_string(c) == calc.Name)
                Fault(0, "the name of a measured channel");
        if (Names.contains(calc.Name))
            Fault(0, "a name used twice");
        const std::string_view text = calc.Expression;
        const std::size_t slot = AddExpression(Rewrite(text, 0, text.size()));
        Target.steps_.back()->Calc = Calc;
        Target.outputSlots_.push_back(slot);
        Names.emplace(calc.Name, slot);
        Shown[slot] = calc.Name;
    }
};

std::string CalcFaultLine(const CalcDefinition& calc, const CalcFault& fault) {
    std::string line = "Calculated channel \"" + calc.Name + "\": " + fault.What;
    if (fault.Position > 0)
        line +=
            " at character " + std::to_string(fault.Position) + " of \"" + calc.Expression + "\"";
    return line + ".";
}

TCalcChannels::TCalcChannels(std::vector<CalcDefinition> calcs, CalcReport report)
    : calcs_(std::move(calcs)), report_(std::move(report)), capacity_(FirstCapacity),
      nonFinite_(calcs_.size(), 0) {}

TCalcChannels::~TCalcChannels() = default;

std::span<const double> TCalcChannels::Values(std::size_t calc) const {
    return std::span(slots_[outputSlots_[calc]]).first(scans_);
}

void TCalcChannels::Grow(std::size_t scans) {
    capacity_ = std::max(scans, 2 * capacity_);
    for (auto& slot : slots_)
        slot.resize(capacity_);
}

void TCalcChannels::Take(const ScanBatch& batch) {
    const std::size_t scans = batch.Count();
    if (scans > capacity_)
        Grow(scans);
    scans_ = scans;
    first_ = batch.First;
    for (const Input& input : inputs_) {
        double* values = slots_[input.Slot].data();
        for (std::size_t k = 0; k < scans; ++k)
            values[k] =
                batch.Code(k, input.Channel) * input.Scaling.Conversion + input.Scaling.Offset;
    }
    for (const auto& step : steps_) {
        step->Run(slots_, scans);
        if (!step->Calc)
            continue;
        const std::size_t calc = *step->Calc;
        double* values = slots_[step->Out].data();
        for (std::size_t k = 0; k < scans; ++k) {
            if (std::isfinite(values[k]))
                continue;
            values[k] = std::numeric_limits<double>::quiet_NaN();
            if (nonFinite_[calc]++ == 0 && report_)
                report_("Calculated channel \"" + calcs_[calc].Name +
                        "\" has no finite value at scan " +
                        std::to_string(batch.First + static_cast<std::int64_t>(k)) +
                        "; such scans are left empty.");
        }
    }
}

std::vector<std::string> TCalcChannels::NonFiniteLines() const {
    std::vector<std::string> lines;
    for (std::size_t calc = 0; calc < calcs_.size(); ++calc)
        if (nonFinite_[calc] > 0)
            lines.push_back("Calculated channel \"" + calcs_[calc].Name +
                            "\": " + std::to_string(nonFinite_[calc]) +
                            (nonFinite_[calc] == 1 ? " scan" : " scans") +
                            " without a finite value.");
    return lines;
}

CalcCompilation CompileCalcChannels(std::span<const CalcDefinition> calcs,
                                    std::span<const ChannelColumn> columns, double scansPerSecond,
                                    CalcReport report, std::span<const StoredChannel> stored) {
    auto target = std::make_unique<TCalcChannels>(
        std::vector<CalcDefinition>(calcs.begin(), calcs.end()), std::move(report));
    CalcBuilder builder{*target, scansPerSecond, columns, {}, {}, 0, 0, stored};
    for (; builder.Calc < calcs.size(); ++builder.Calc) {
        try {
            builder.Add(calcs[builder.Calc]);
        } catch (CalcFault& fault) {
            fault.Channel = builder.Calc;
            return {nullptr, std::move(fault)};
        }
    }
    return {std::move(target), std::nullopt};
}
