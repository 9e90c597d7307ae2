#include "ImageTextDetection.h"

namespace {

// Lines of a text looked at: a bad first record still leaves good ones among them.
constexpr int LinesLookedAt = 4;
// The shortest run of digits that makes a record: an S-record's count, 16-bit address and checksum.
constexpr int DigitsOfARecord = 8;

// The text format whose mark starts the line.
const TImageFormatEntry* FormatOfMark(QByteArrayView line)
{
    for (const TImageFormatEntry& entry : ImageFormats())
        if (entry.IsText() && entry.Mark(line) > 0)
            return &entry;
    return nullptr;
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// A line that is a record of the format by its looks: its mark, then hexadecimal digits only.
bool LooksLikeRecord(QByteArrayView line, const TImageFormatEntry& format)
{
    const qsizetype first = format.Mark(line);
    if (first == 0 || line.size() - first < DigitsOfARecord)
        return false;
    for (qsizetype i = first; i < line.size(); ++i)
        if (!IsHexDigit(line[i]))
            return false;
    return true;
}

// The format the start of the contents shows, by the rule FindImageText gives.
std::optional<TImageFormat> FormatAtStart(const QByteArray& contents)
{
    QByteArrayView rest(contents);
    if (rest.startsWith("\xEF\xBB\xBF"))  // an editor's UTF-8 mark
        rest = rest.sliced(3);
    const TImageFormatEntry* format = nullptr;
    for (int looked = 0; looked < LinesLookedAt && !rest.isEmpty();) {
        const qsizetype end = rest.indexOf('\n');
        QByteArrayView line = end < 0 ? rest : rest.first(end);
        rest = end < 0 ? QByteArrayView() : rest.sliced(end + 1);
        // Also a DOS end-of-file mark, which may follow the last line.
        while (!line.isEmpty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t' || line.back() == '\x1A'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        if (!format) {
            format = FormatOfMark(line);
            if (!format)
                return std::nullopt;
        }
        if (LooksLikeRecord(line, *format))
            return format->Format;
        ++looked;
    }
    return std::nullopt;
}

} // namespace

std::optional<TImageTextFound> FindImageText(const QByteArray& contents, bool whole)
{
    const std::optional<TImageFormat> format = FormatAtStart(contents);
    if (!format)
        return std::nullopt;
    TImageTextFound found{*format};
    if (!whole || contents.size() > MaxImageTextSize)
        return found;
    try {
        ParseImageText(*format, contents);
    } catch (const EImageFormatError& e) {
        found.Line = e.Line();
        found.Problem = e.Problem();
    }
    return found;
}
