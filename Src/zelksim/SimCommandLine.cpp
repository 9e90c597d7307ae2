/*
 * Turns the simulator's command line into settings for a run, or into a message and the reason not
 * to run. ParseSimCommandLine declares the options and lets Qt split the arguments, answers help
 * and version, and only then has Read check the values and store them. The small readers in front
 * of Read check one value each and throw TOptionError at the first bad one, which ends up as the
 * message of a failed parse.
 */
#include "SimCommandLine.h"

#include "BuildInfo.h"

#include <QCommandLineParser>
#include <QFile>
#include <QRegularExpression>

#include <random>

namespace {
// Carries the finished message from a reader straight to ParseSimCommandLine, so Read needs no
// check after each option. It is caught there and does not leave this file.
struct TOptionError {
    QString Message;
};

// For numbers and the password, where blanks around the value mean nothing. File paths are taken
// from the parser directly, so blanks in them survive.
QString Value(const QCommandLineParser& parser, const QString& name)
{
    return parser.value(name).trimmed();
}

// Both bounds are allowed values. The 0x in front is optional, and the digits are hexadecimal
// without it too: "200" and "0x200" both give 512. The range is checked in 64 bits, before a
// caller narrows the result to int.
qint64 Hex(const QCommandLineParser& parser, const QString& name, qint64 low, qint64 high)
{
    QString text = Value(parser, name);
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        text = text.mid(2);
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 16);
    if (!ok || value < low || value > high)
        throw TOptionError{QStringLiteral("--%1: a hexadecimal number from %2 to %3 is wanted, not \"%4\"")
                               .arg(name, QString::number(low, 16).toUpper(), QString::number(high, 16).toUpper(),
                                    parser.value(name))};
    return value;
}

qint64 Decimal(const QCommandLineParser& parser, const QString& name, qint64 low, qint64 high)
{
    bool ok = false;
    const qint64 value = Value(parser, name).toLongLong(&ok);
    // The typed text is filled in last, so a "%1" inside it is not taken for a place to fill.
    if (!ok || value < low || value > high)
        throw TOptionError{QStringLiteral("--%1: a whole number from %2 to %3 is wanted, not \"%4\"")
                               .arg(name).arg(low).arg(high).arg(parser.value(name))};
    return value;
}

// An option that is not given counts as 0, which means the fault is never played.
double Probability(const QCommandLineParser& parser, const QString& name)
{
    if (!parser.isSet(name))
        return 0;
    bool ok = false;
    const double p = Value(parser, name).toDouble(&ok);
    // Written as a negated range because "nan" converts without an error and fails both
    // comparisons; testing p < 0 || p > 1 would let it through.
    if (!ok || !(p >= 0 && p <= 1))
        throw TOptionError{QStringLiteral("--%1: a probability from 0 to 1 is wanted, not \"%2\"").arg(name, parser.value(name))};
    return p;
}

QByteArray LoadImage(const QString& path, int memorySize)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw TOptionError{QStringLiteral("--image %1: %2").arg(path, file.errorString())};
    // Keeps the rule of TDeviceOptions that an image is at most MemorySize bytes. A smaller image
    // is accepted.
    if (file.size() > memorySize)
        throw TOptionError{QStringLiteral("--image %1: %2 bytes do not fit a memory of %3 bytes")
                               .arg(path).arg(file.size()).arg(memorySize)};
    return file.readAll();
}

// Stops at the first bad option by throwing, and what was stored before it stays in s. Numbers
// with a default of their own are touched only when their option is given.
void Read(const QCommandLineParser& parser, TSimSettings& s)
{
    TDeviceOptions& d = s.Device;
    TFaultOptions& f = d.Faults;
    // The parser takes stray words without complaint, so they are refused here.
    if (!parser.positionalArguments().isEmpty())
        throw TOptionError{QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first())};
    // Has to come before the image, whose size is checked against it. With --memory 1000, which is
    // 4096 bytes, an image of 5000 bytes is refused in whichever order the two options were typed.
    if (parser.isSet(QStringLiteral("memory")))
        d.MemorySize = int(Hex(parser, QStringLiteral("memory"), 1, ZelkDevice::MaxMemorySize));
    if (parser.isSet(QStringLiteral("image")))
        d.Image = LoadImage(parser.value(QStringLiteral("image")), d.MemorySize);
    if (parser.isSet(QStringLiteral("password"))) {
        d.Password = Value(parser, QStringLiteral("password"));
        // DevicePasswordBytes needs decimal digits only. An empty password passes this test, and
        // so does one of more than six digits, of which the device uses the first six.
        if (!QRegularExpression(QStringLiteral("^[0-9]*$")).match(d.Password).hasMatch())
            throw TOptionError{QStringLiteral("--password: decimal digits only")};
    }
    d.Chatter = parser.isSet(QStringLiteral("chatter"));
    // A path that is not given comes out as an empty string.
    s.LinkPath = parser.value(QStringLiteral("link"));
    s.DumpFile = parser.value(QStringLiteral("dump"));
    s.StatsFile = parser.value(QStringLiteral("stats"));
    // At the upper limit a byte still takes 100 ns in TLinePacer, and at 1 baud it takes 10
    // seconds. Rate 0, a line without time, cannot be asked for by this option.
    if (parser.isSet(QStringLiteral("baud")))
        s.Baud = int(Decimal(parser, QStringLiteral("baud"), 1, 100000000));

    if (parser.isSet(QStringLiteral("seed"))) {
        bool ok = false;
        // Read without Decimal because a seed may use all 64 bits, and Decimal ends at the largest
        // signed number.
        f.Seed = Value(parser, QStringLiteral("seed")).toULongLong(&ok);
        if (!ok)
            throw TOptionError{QStringLiteral("--seed: a whole number is wanted, not \"%1\"").arg(parser.value(QStringLiteral("seed")))};
    } else {
        std::random_device entropy;
        // Each draw gives 32 bits, so two are joined to fill the seed. The fault summary names the
        // seed, so that a run with a drawn one can be repeated with --seed.
        f.Seed = (std::uint64_t(entropy()) << 32) | entropy();
    }
    f.Drop = Probability(parser, QStringLiteral("drop"));
    f.Corrupt = Probability(parser, QStringLiteral("corrupt"));
    f.Noise = Probability(parser, QStringLiteral("noise"));
    f.FalseStart = Probability(parser, QStringLiteral("false-start"));
    f.Late = Probability(parser, QStringLiteral("late"));
    // Stored even without --late, but it takes effect only when a late reply is played.
    if (parser.isSet(QStringLiteral("late-by")))
        f.LateMs = int(Decimal(parser, QStringLiteral("late-by"), 0, 3600000));
    // Only lengthens a wait that --delay or --late has caused: --delay 50 --jitter 10 gives 50 to
    // 60 ms, while --jitter alone changes nothing.
    if (parser.isSet(QStringLiteral("jitter")))
        f.JitterMs = int(Decimal(parser, QStringLiteral("jitter"), 0, 3600000));
    f.Doubled = Probability(parser, QStringLiteral("double"));
    f.Foreign = Probability(parser, QStringLiteral("foreign"));
    f.DoubleRequest = Probability(parser, QStringLiteral("double-request"));
    f.HoldReply = Probability(parser, QStringLiteral("hold-reply"));
    f.LoseRequestBytes = Probability(parser, QStringLiteral("lose-request-bytes"));
    f.DamageRequest = Probability(parser, QStringLiteral("damage-request"));
    f.LieWrite = Probability(parser, QStringLiteral("lie-write"));
    f.PartialWrite = Probability(parser, QStringLiteral("partial-write"));
    if (parser.isSet(QStringLiteral("delay")))
        f.DelayMs = int(Decimal(parser, QStringLiteral("delay"), 0, 3600000));
    // The three slow options work together. With --slow-every 10 --slow-for 3, requests 7, 8 and 9
    // of each ten, counted from 0, go out later by --slow-by. A --slow-for as large as
    // --slow-every or larger slows them all. Without --slow-every the value stays 0, which turns
    // this off.
    if (parser.isSet(QStringLiteral("slow-every")))
        f.SlowEvery = int(Decimal(parser, QStringLiteral("slow-every"), 1, 0x7FFFFFFF));
    if (parser.isSet(QStringLiteral("slow-for")))
        f.SlowFor = int(Decimal(parser, QStringLiteral("slow-for"), 0, 0x7FFFFFFF));
    if (parser.isSet(QStringLiteral("slow-by")))
        f.SlowMs = int(Decimal(parser, QStringLiteral("slow-by"), 0, 3600000));
    f.Silent = parser.isSet(QStringLiteral("silent"));
    // 0 is a real choice here and pulls the cable at the first request; never is -1, which is kept
    // by leaving the option out.
    if (parser.isSet(QStringLiteral("unplug-after")))
        f.UnplugAfter = int(Decimal(parser, QStringLiteral("unplug-after"), 0, 0x7FFFFFFF));
    // The limit is the highest address three bytes can hold, whatever the memory size. With 1010,
    // a read of 64 bytes from 1000 delivers 16.
    if (parser.isSet(QStringLiteral("short-read-at")))
        f.ShortReadAt = Hex(parser, QStringLiteral("short-read-at"), 0, 0xFFFFFF);
}
} // namespace

// The message is set for every result but Run, and the settings are complete only with Run. After
// Fail they may be partly filled.
TSimCommand ParseSimCommandLine(const QStringList& arguments, TSimSettings& settings, QString& message)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "zelksim: a virtual Zelk device on a pseudo-terminal. Prints the device path on the first line "
        "of standard output and runs until SIGINT or SIGTERM."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    const QCommandLineOption version(QStringList{QStringLiteral("V"), QStringLiteral("version")},
                                     QStringLiteral("Show the version, the commit and the Qt version."));
    // The third text names the value in the help and, by being there, makes the option require
    // one. Options built by flag take none.
    auto valued = [](const char* name, const char* text, const char* value) {
        return QCommandLineOption(QLatin1String(name), QLatin1String(text), QLatin1String(value));
    };
    auto flag = [](const char* name, const char* text) { return QCommandLineOption(QLatin1String(name), QLatin1String(text)); };
    parser.addOptions({
        help, version,
        valued("memory", "Memory size in bytes, hexadecimal (default 200000).", "SIZE"),
        valued("image", "Load the memory from FILE, from address 0.", "FILE"),
        valued("password", "Engineer password, decimal digits (default 5831).", "DIGITS"),
        valued("link", "Also make a symbolic link at PATH to the device.", "PATH"),
        valued("dump", "At exit write the whole memory to FILE.", "FILE"),
        valued("stats", "At exit write request counts and the request log to FILE.", "FILE"),
        valued("baud", "Pace the line at RATE baud, 10 bits a byte.", "RATE"),
        flag("chatter", "Send a text line after each erase."),
        valued("seed", "Seed of the fault generators (default: a fresh one, shown at exit).", "N"),
        valued("drop", "Lose a reply with probability P.", "P"),
        valued("corrupt", "Flip one bit of a reply with probability P.", "P"),
        valued("noise", "Send bytes that start no frame before a reply with probability P.", "P"),
        valued("false-start", "Send a false reply start (0xCB, a length, its header check) before a reply with probability P.", "P"),
        valued("double", "Send a reply twice, the copy right behind it, with probability P.", "P"),
        valued("foreign", "Send a frame of a code no request uses right behind a reply with probability P.", "P"),
        valued("double-request", "Deliver a request twice, the copy right behind the next request, with probability P.", "P"),
        valued("hold-reply", "Hold a reply until the next request has arrived, with probability P.", "P"),
        valued("lose-request-bytes", "Lose 1 to 3 bytes inside a request with probability P.", "P"),
        valued("damage-request", "Change two bytes of a request so that its CRC-8 still matches, with probability P.", "P"),
        valued("delay", "Wait MS milliseconds before every reply.", "MS"),
        valued("late", "Make a reply late (see --late-by) with probability P.", "P"),
        valued("late-by", "A late reply waits MS milliseconds (default 1200).", "MS"),
        valued("jitter", "A delayed or late reply waits up to MS milliseconds longer, evenly spread.", "MS"),
        valued("slow-every", "Of every N requests, answer the last --slow-for later by --slow-by.", "N"),
        valued("slow-for", "How many requests of every --slow-every are answered late.", "M"),
        valued("slow-by", "How much later those replies go out, in milliseconds.", "MS"),
        flag("silent", "Never answer."),
        valued("unplug-after", "Pull the cable when request N+1 arrives.", "N"),
        valued("short-read-at", "A read that reaches ADDR (hexadecimal) stops in front of it.", "ADDR"),
        valued("lie-write", "Acknowledge a write without programming it, with probability P.", "P"),
        valued("partial-write", "Program only part of a write's data, with probability P.", "P"),
    });
    // parse() takes the first argument as the program name and skips it. Unlike process() it
    // neither prints nor exits, so the caller decides what to do with an error.
    if (!parser.parse(arguments)) {
        message = parser.errorText();
        return TSimCommand::Fail;
    }
    // Asked before the values are read, so "--help --drop 7" shows the help and not an error about
    // 7. An unknown option has already failed above.
    if (parser.isSet(help)) {
        // The parser names the program as it was called, a full path when run by one.
        message = parser.helpText().replace(QRegularExpression(QStringLiteral("^Usage: \\S+")),
                                            QStringLiteral("Usage: zelksim"));
        return TSimCommand::Help;
    }
    if (parser.isSet(version)) {
        // Takes off the last character whatever it is, so the version text has to end in one that
        // can go.
        message = VersionText(QStringLiteral("zelksim")).chopped(1);
        return TSimCommand::Version;
    }
    try {
        Read(parser, settings);
    } catch (const TOptionError& e) {
        message = e.Message;
        return TSimCommand::Fail;
    }
    return TSimCommand::Run;
}
