#include "Console.h"

void WriteText(std::FILE* stream, const QString& text)
{
    std::fputs(text.toUtf8().constData(), stream);
    std::fflush(stream);
}

void WriteLine(std::FILE* stream, const QString& text)
{
    WriteText(stream, QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n")) + u'\n');
}
