/*
 * Turns the text of --units into a TUnitSource, which names either an SQLite file or the parts of
 * a PostgreSQL URI. ParseUnitSource picks the branch by the scheme; the PostgreSQL branch cuts the
 * URI at its separators first and decodes the percent escapes of each piece afterwards. Nothing is
 * opened or looked up here. A text that cannot be taken throws EZelkError, so a caller never gets
 * a half-read source.
 */
#include "UnitSource.h"

#include "Errors.h"
#include "StateFolder.h"

#include <QUrl>

namespace {

EZelkError SourceError(const QString& problem)
{
    return EZelkError(QStringLiteral("--units: %1").arg(problem));
}

// Called on a piece that is already cut out, so an escaped separator stays part of its value: the
// user a%40b becomes a@b.
QString Decoded(const QString& part)
{
    return QUrl::fromPercentEncoding(part.toUtf8());
}

// A value that libpq's key=value text would take apart cannot be handed on as it is.
void CheckOptionValue(const QString& key, const QString& value)
{
    // The options are later joined with semicolons into one text for the driver, so a value with a
    // semicolon or a space would end early and its tail would count as another parameter.
    for (const QChar c : value)
        if (c.isSpace() || c == u'\'' || c == u'\\' || c == u';')
            throw SourceError(QStringLiteral("the parameter %1 holds a space, a quote, a backslash or a semicolon, which "
                                             "cannot be passed on; put it in a service file (PGSERVICEFILE)").arg(key));
}

TUnitSource ParsePostgres(const QString& text, qsizetype schemeLength)
{
    TUnitSource source;
    source.Kind = TUnitSource::PostgreSQL;
    source.Text = text;
    QString rest = text.mid(schemeLength);
    QString query;
    // The query is cut off first, so that a slash, an @ or a colon in a parameter is not taken for
    // a separator of the parts before it.
    if (const qsizetype mark = rest.indexOf(u'?'); mark >= 0) {
        query = rest.mid(mark + 1);
        rest.truncate(mark);
    }
    QString authority = rest;
    if (const qsizetype slash = rest.indexOf(u'/'); slash >= 0) {
        authority = rest.left(slash);
        source.Database = Decoded(rest.mid(slash + 1));
    }
    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) {
        const QString user = authority.left(at);
        authority = authority.mid(at + 1);
        // The arguments of every process are open to every user of the machine.
        if (user.contains(u':'))
            throw SourceError(QStringLiteral("a password has no place in the source, where every user of the machine can read "
                                             "it; keep it in PGPASSFILE (~/.pgpass) or a service file"));
        source.User = Decoded(user);
    }
    QString host = authority;
    QString port;
    // An IPv6 address has colons of its own, so it stands in brackets: in [::1]:5433 the ] is at
    // 4, the host is the 3 characters from 1 and the port starts at 6.
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0)
            throw SourceError(QStringLiteral("the host's closing ] is missing"));
        host = authority.mid(1, close - 1);
        if (authority.mid(close + 1).startsWith(u':'))
            port = authority.mid(close + 2);
        else if (close + 1 != authority.size())
            throw SourceError(QStringLiteral("a : and the port are wanted after the host"));
    } else if (const qsizetype colon = authority.lastIndexOf(u':'); colon >= 0) {
        host = authority.left(colon);
        port = authority.mid(colon + 1);
    }
    if (host.contains(u','))
        throw SourceError(QStringLiteral("one host is taken; put several in a service file"));
    source.Host = Decoded(host);
    // Parameters replace what the URI's own parts gave: db:5433 with ?port=5434 means port 5434.
    // The port stays text until the loop ends, so both ways of giving it meet the same check.
    for (const QString& pair : query.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype equals = pair.indexOf(u'=');
        // -1 is a missing equals sign and 0 an empty name.
        if (equals <= 0)
            throw SourceError(QStringLiteral("the parameter \"%1\" is no key=value").arg(Decoded(pair)));
        const QString key = Decoded(pair.left(equals));
        const QString value = Decoded(pair.mid(equals + 1));
        if (key == QLatin1String("password"))
            throw SourceError(QStringLiteral("a password has no place in the source, where every user of the machine can read "
                                             "it; keep it in PGPASSFILE (~/.pgpass) or a service file"));
        if (key == QLatin1String("host"))
            source.Host = value;
        else if (key == QLatin1String("port"))
            port = value;
        else if (key == QLatin1String("dbname"))
            source.Database = value;
        else if (key == QLatin1String("user"))
            source.User = value;
        else {
            for (const QChar c : key)
                if (!c.isLetterOrNumber() && c != u'_')
                    throw SourceError(QStringLiteral("\"%1\" is no parameter name").arg(key));
            CheckOptionValue(key, value);
            source.Options << key + u'=' + value;
        }
    }
    // No port at all, or an empty one as in "db:", leaves Port at -1.
    if (!port.isEmpty()) {
        bool ok = false;
        source.Port = port.toInt(&ok);
        if (!ok || source.Port < 1 || source.Port > 65535)
            throw SourceError(QStringLiteral("the port \"%1\" is no number from 1 to 65535").arg(port));
    }
    return source;
}

} // namespace

// The database compares a source's Path with this text to decide whether it may make the folder.
QString DefaultUnitsFile()
{
    return UserStateFolder() + QStringLiteral("/zelkeeprom/units.sqlite");
}

TUnitSource ParseUnitSource(const QString& text)
{
    for (const QLatin1String scheme : {QLatin1String("postgresql://"), QLatin1String("postgres://")})
        if (text.startsWith(scheme))
            return ParsePostgres(text, scheme.size());
    TUnitSource source;
    source.Text = text;
    // Text is rewritten with the real path, so that messages name the file and not an empty
    // source.
    if (text.isEmpty() || text == QLatin1String("sqlite:")) {
        source.Path = DefaultUnitsFile();
        source.Text = QStringLiteral("sqlite:") + source.Path;
    } else if (text.startsWith(QLatin1String("sqlite:"))) {
        // 7 is the length of "sqlite:"; the rest is the path as typed, with no percent decoding.
        source.Path = text.mid(7);
    } else {
        throw SourceError(QStringLiteral("sqlite:PATH or postgresql://... is wanted, not \"%1\"").arg(text));
    }
    return source;
}
