/*
 * Translates a port's line settings to and from readable texts in an INI section. Storing indexes
 * fixed text tables by enumerator value; loading searches the same tables and casts the position
 * found back to the enumerator. Flow control takes a detour, because several fields together make
 * one text: Summary reduces them to a word and Apply spreads the word out again. An EZelkError
 * from the file work leaves as EComPort through Fail.
 */
#include "ComPortSettings.h"

#include "Errors.h"
#include "IniFile.h"

namespace {

// The position of a text is the value of its enumerator, so these tables and the enums must change
// together; a text inserted in the middle would shift the meaning of those after it.
const char* const StopBitsTexts[] = {"1", "1.5", "2"};
const char* const DataBitsTexts[] = {"5", "6", "7", "8"};
const char* const ParityTexts[] = {"None", "Odd", "Even", "Mark", "Space"};
const char* const FlowControlTexts[] = {"Hardware", "Software", "None", "Custom"};
enum TFlowSummary { fcHardware, fcSoftware, fcNone, fcCustom };

// The index of text among texts ignoring case, or fallback when none matches.
template <std::size_t N>
int IndexOf(const char* const (&texts)[N], const QString& text, int fallback)
{
    for (std::size_t i = 0; i < N; ++i)
        if (text.compare(QLatin1String(texts[i]), Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return fallback;
}

// Only exact combinations get a name of their own. Handshake RTS with OutCTSFlow but also
// XonXoffIn set, for example, is fcCustom and not fcHardware.
TFlowSummary Summary(const TComFlowControl& f)
{
    const bool xon = f.XonXoffIn || f.XonXoffOut;
    if (f.ControlRTS == rtsHandshake && f.OutCTSFlow && !xon)
        return fcHardware;
    if (f.ControlRTS == rtsDisable && !f.OutCTSFlow && f.XonXoffIn && f.XonXoffOut)
        return fcSoftware;
    if (f.ControlRTS == rtsDisable && !f.OutCTSFlow && !xon)
        return fcNone;
    return fcCustom;
}

void Apply(TFlowSummary summary, TComFlowControl& f)
{
    switch (summary) {
    case fcHardware:
        f.ControlRTS = rtsHandshake;
        f.OutCTSFlow = true;
        f.XonXoffIn = f.XonXoffOut = false;
        break;
    case fcSoftware:
        f.ControlRTS = rtsDisable;
        f.OutCTSFlow = false;
        f.XonXoffIn = f.XonXoffOut = true;
        break;
    case fcNone:
        f.ControlRTS = rtsDisable;
        f.OutCTSFlow = f.XonXoffIn = f.XonXoffOut = false;
        break;
    // The word Custom does not tell which fields differ, so the port keeps the flow control it
    // has.
    case fcCustom:
        break;
    }
}

// The reason behind a failed store or load goes on a line of its own, so the user learns which
// file and why.
[[noreturn]] void Fail(const QString& port, const char* what, const EZelkError& reason)
{
    throw EComPort(QStringLiteral("%1 Error: %2\r\n%3").arg(port, QLatin1String(what), reason.Message()));
}

} // namespace

void StoreComPortSettings(const TComPort& port, const QString& iniFileName)
{
    const QString section = port.objectName();
    try {
        TIniFile ini(iniFileName);
        ini.WriteString(section, "Port", port.Port);
        ini.WriteString(section, "BaudRate", BaudRateNames[port.BaudRate]);
        // The number matters only with brCustom; for a listed rate the key is not written, and one
        // already in the file stays as it is.
        if (port.BaudRate == brCustom)
            ini.WriteString(section, "CustomBaudRate", QString::number(port.CustomBaudRate));
        ini.WriteString(section, "StopBits", StopBitsTexts[port.StopBits]);
        ini.WriteString(section, "DataBits", DataBitsTexts[port.DataBits]);
        ini.WriteString(section, "Parity", ParityTexts[port.Parity.Bits]);
        ini.WriteString(section, "FlowControl", FlowControlTexts[Summary(port.FlowControl)]);
        // Up to here only the copy in memory has changed, so an error in a write above leaves the
        // file on disk untouched.
        ini.UpdateFile();
    } catch (const EZelkError& e) {
        Fail(port.Port, "Failed to store settings", e);
    }
}

void LoadComPortSettings(TComPort& port, const QString& iniFileName)
{
    const QString section = port.objectName();
    try {
        const TIniFile ini(iniFileName);
        const QString name = ini.ReadString(section, "Port", port.Port);
        // Two defaults are at work here and in the lookups below. An absent key yields the text of
        // the port's present value, which IndexOf finds again, so the setting is unchanged; a text
        // that is in no table yields the fixed fallback. With StopBits at "2", a missing key keeps
        // "2" while "3" gives sbOneStopBit.
        const auto rate = static_cast<TBaudRate>(
            IndexOf(BaudRateNames, ini.ReadString(section, "BaudRate", BaudRateNames[port.BaudRate]), br9600));
        const int custom = rate == brCustom ? ini.ReadInteger(section, "CustomBaudRate", 9600) : port.CustomBaudRate;
        const auto stopBits = static_cast<TStopBits>(
            IndexOf(StopBitsTexts, ini.ReadString(section, "StopBits", StopBitsTexts[port.StopBits]), sbOneStopBit));
        const auto dataBits = static_cast<TDataBits>(
            IndexOf(DataBitsTexts, ini.ReadString(section, "DataBits", DataBitsTexts[port.DataBits]), dbEight));
        const auto parity = static_cast<TParityBits>(
            IndexOf(ParityTexts, ini.ReadString(section, "Parity", ParityTexts[port.Parity.Bits]), prNone));
        const auto flow = static_cast<TFlowSummary>(IndexOf(
            FlowControlTexts, ini.ReadString(section, "FlowControl", FlowControlTexts[Summary(port.FlowControl)]), fcCustom));
        // All values take effect together, once the whole section has been read.
        port.Port = name;
        port.BaudRate = rate;
        port.CustomBaudRate = custom;
        port.StopBits = stopBits;
        port.DataBits = dataBits;
        port.Parity.Bits = parity;
        Apply(flow, port.FlowControl);
    } catch (const EZelkError& e) {
        Fail(port.Port, "Failed to load settings", e);
    }
}
