/*
 * Turns the words of the command line into one TConvertOptions in two steps. A single pass sorts
 * each parameter into a NAME=value option, a bare word such as FORCE, a dash option or a file, in
 * any order. CheckFiles then applies the rules that need the whole picture: how many files there
 * are, which way the conversion goes and which options fit it. A mistake does not end the reading:
 * it becomes a line in Errors, so that main can print them together before it returns the usage
 * error status.
 */
#include "ConvertOptions.h"

#include "Convert.h"
#include "LogFileNames.h"
#include "RunDates.h"

#include <algorithm>

namespace {

// Changes ASCII letters only, whatever the locale, so the bytes of a UTF-8 name pass through as
// they are.
std::string UpperCase(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// `name` comes in upper case, while `parameter` is the whole word as typed, so messages quote the
// user's own spelling. When an option is repeated the later value wins, but an earlier error
// stays: "HZ=0 HZ=5" leaves Hz at 5 and is still a usage error.
void ApplyOption(const std::string& name, const std::string& value, const std::string& parameter,
                 TConvertOptions& options) {
    if (name == "HZ") {
        const auto hz = TryStrToInt(value);
        if (hz && *hz >= 1)
            options.Hz = *hz;
        else
            options.Errors.push_back("invalid " + parameter +
                                     ": the scan rate is a whole number of scans per second, "
                                     "1 or more.");
    } else if (name == "DATE") {
        // Assigned before it is checked, so a bad date also clears one given earlier, whereas a
        // bad HZ= or RUN= leaves the earlier number in place.
        options.Date = ParseDate(value);
        if (!options.Date)
            options.Errors.push_back("invalid " + parameter + ": a date is YYYY-MM-DD.");
    } else if (name == "RUN") {
        const auto run = TryStrToInt(value);
        if (run && *run >= 1)
            options.Run = *run;
        else
            options.Errors.push_back("invalid " + parameter + ": a run number is 1 or more.");
    } else if (name == "SETUP") {
        // An empty SetupFile means "no setup" to CheckFiles and to main, so a bare "SETUP=" has to
        // be reported here or it would pass unnoticed.
        options.SetupFile = value;
        if (value.empty())
            options.Errors.push_back("invalid " + parameter + ": give the setup file.");
    } else if (name == "TIME") {
        options.IsoTime = UpperCase(value) == "ISO";
        if (!options.IsoTime)
            options.Errors.push_back("invalid " + parameter + ": the one choice is TIME=iso.");
    }
}

// The options' rules that involve both files.
void CheckFiles(TConvertOptions& options) {
    // VERIFY has to be settled first and return, because its single file would break the rule of
    // two files below.
    if (options.Verify) {
        // The count is tested before Files[0] is read, since the list may be empty.
        if (options.Files.size() != 1 || !IsRecordingFileName(options.Files[0]))
            options.Errors.push_back("VERIFY takes one file, a recording (.h5 or .hdf5).");
        else if (options.Hz || options.Date || !options.SetupFile.empty() || options.IsoTime ||
                 options.Volts || options.Force)
            options.Errors.push_back("VERIFY takes only RUN= besides the recording.");
        return;
    }
    if (options.Files.size() != 2) {
        options.Errors.push_back(
            "give the file to convert and the file to write (see vesk-convert --help).");
        // The checks below read Files[0] and Files[1], so they need exactly two entries.
        return;
    }
    const bool fromRecording = IsRecordingFileName(options.Files[0]);
    const bool toRecording = IsRecordingFileName(options.Files[1]);
    // Equal answers mean two recordings or none. Past this point exactly one of the two flags is
    // true, so each check below concerns one direction only.
    if (fromRecording == toRecording) {
        options.Errors.push_back("one of the two files must be a recording (.h5 or .hdf5) and "
                                 "the other a CSV file.");
        return;
    }
    // The checks from here on are independent and may each add a line: "REC.h5 OUT.csv HZ=100
    // SETUP=s" reports both HZ= and SETUP=.
    if (fromRecording && (options.Hz || options.Date))
        options.Errors.push_back("HZ= and DATE= are for converting a CSV log; a recording holds "
                                 "its rate and date.");
    if (fromRecording && !options.SetupFile.empty())
        options.Errors.push_back("SETUP= is for converting a CSV log; a recording holds its "
                                 "channels.");
    // A bad TIME= leaves IsoTime false, so it gets its own message from ApplyOption and not this
    // one too.
    if (toRecording && (options.Run || options.IsoTime))
        options.Errors.push_back("RUN= and TIME= are for converting a recording to CSV.");
    if (toRecording && options.Volts)
        options.Errors.push_back("VOLTS is for converting a recording to CSV.");
}

} // namespace

// Expects the parameters without the program's name. The order of the options does not matter, but
// that of the files does: the first is the input and the second the output.
TConvertOptions ReadConvertOptions(std::span<const std::string> parameters) {
    TConvertOptions options;
    for (const std::string& parameter : parameters) {
        // Only the first "=" divides, so a value may hold more of them: "SETUP=a=b" gives the
        // value "a=b". Without "=", `equals` is npos and substr returns the whole parameter as the
        // name.
        const std::size_t equals = parameter.find('=');
        const std::string name = UpperCase(parameter.substr(0, equals));
        const std::string value =
            equals == std::string::npos ? std::string() : parameter.substr(equals + 1);
        // A word that fits no branch is taken as a file, so "HERTZ=5", "FORCE=1" and a bare "HZ"
        // all land in Files and usually show up as a wrong number of files. A file whose name
        // looks like an option can be given with a folder: "./run=2.h5" has the name "./RUN",
        // which matches nothing. A lone "-" also counts as a file.
        if (equals != std::string::npos &&
            (name == "HZ" || name == "DATE" || name == "RUN" || name == "TIME" || name == "SETUP"))
            ApplyOption(name, value, parameter, options);
        else if (name == "FORCE" && equals == std::string::npos)
            options.Force = true;
        else if (name == "VOLTS" && equals == std::string::npos)
            options.Volts = true;
        else if (name == "VERIFY" && equals == std::string::npos)
            options.Verify = true;
        else if (name == "--HELP" || name == "-H")
            options.ShowHelp = true;
        else if (name == "--VERSION")
            options.ShowVersion = true;
        else if (parameter.starts_with('-') && parameter != "-")
            options.Errors.push_back("unknown option \"" + parameter +
                                     "\" (see vesk-convert --help).");
        else
            options.Files.push_back(parameter);
    }
    // Help and version need no files. main looks at both flags before Errors, so errors already
    // collected do not keep the text from being shown.
    if (!options.ShowHelp && !options.ShowVersion)
        CheckFiles(options);
    return options;
}

// The raw string starts right after its opening parenthesis, so no blank line comes first, and
// main prints it as it is. It repeats names, limits and rules that ReadConvertOptions and
// CheckFiles enforce, so a change there needs one here.
std::string ConvertUsageText() {
    return R"(Usage: vesk-convert [OPTION]... LOG.csv OUT.h5
  or:  vesk-convert [OPTION]... REC.h5 OUT.csv
  or:  vesk-convert VERIFY [RUN=n] REC.h5
Convert VESK's CSV logs into HDF5 recordings, and recordings into plain CSV tables.
Options are NAME=value; case does not matter.

A CSV log to a recording: every run of LOG.csv, and of the files a split run went on in
(LOG_0002.csv, LOG_0003.csv, ... beside it), becomes a run of OUT.h5, with the nearest code
to each value (the log holds millivolts: the run's resolution is 0.001 V). A torn last row
(a crash, a power cut) is left out with one line on standard error.
  HZ=n          the scan rate of every run; without it each run's rate is found from its
                time column, which a run too short to tell asks for
  DATE=d        the date of the first run, as YYYY-MM-DD; without it the last file's
                modification time is taken as the end of the last run. A run that passes
                midnight goes on into the next day, and so does a run that starts at an
                earlier time of day than the run before it ended
  SETUP=file    the setup the log was written with, for a log whose header names its
                channels (only the enabled ones, each value a quantity): its columns must be
                the setup's, each value becomes the nearest code through its channel's
                scaling (exactly the code with the default decimals), and the recording
                keeps the setup's channels as the logger's own does

A recording to CSV: a table for each run, OUT.csv for the first, OUT_run0002.csv for run 2
and so on: a header row time_s,V0,...,V15, then one row a scan with the time in seconds since
the run's start and the volts with four decimals, "." as decimal separator and "," between
fields.
  RUN=n         only run n, into OUT.csv
  TIME=iso      a first column time_iso, the time of each scan in ISO 8601 with the
                UTC offset of the recording's start time
  VOLTS         the values in volts also for a run recorded with a setup, whose table
                otherwise names its columns "Name [unit]" and holds their quantities

  VERIFY        work each calculated channel of REC.h5 (or of run n) out again from the
                codes and its stored expression, and say on standard output, one line a
                channel, whether every stored value agrees, or at which scan (from the
                run's first) it first differs and by how much; exit status 1 unless all
                agree

  FORCE         write over output files that exist (without it, nothing is written
                over); outputs are written under new names and take their own names
                only once all of them are complete
  -h, --help    show this text and exit
  --version     show the version and exit

A progress bar is shown on standard error when it is a terminal.

Environment:
  VESK_READER_SECONDS  how long the process that reads a recording may take to answer
                       (default 10); one that takes longer, crashes or runs out of memory
                       is ended: "FILE" cannot be read safely: ...

Exit status:
  0  the conversion is complete (with VERIFY: every stored value agrees)
  1  it failed: an input that is not a VESK log or recording, a rate that cannot be
     told, an output that exists, a recording that cannot be read safely, a file that
     cannot be read or written; or SIGINT, SIGTERM or SIGHUP stopped it (nothing is then
     written)
  2  a usage error: a bad option or value, files missing or of the wrong kinds, a
     setup that cannot be used
)";
}
