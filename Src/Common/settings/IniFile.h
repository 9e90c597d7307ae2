#pragma once
// The settings file: an INI text file read once into memory, changed there and written back whole.
//
// Section and key names compare without regard to case. Reading an absent key gives the caller's
// default; a key that is present with an empty value gives "". Writing a key replaces its value on
// its own line and leaves every other line of the file as it was, byte for byte: comments, blank
// lines, lines that are no INI at all, other sections and the order of keys. New keys go to the end
// of their section, new sections to the end of the file, as "key=value" without spaces.
// The text is UTF-8; a leading byte-order mark and CR LF line ends are kept.
#include <QByteArray>
#include <QList>
#include <QString>

class TIniFile {
public:
    // Reads the file if it exists; a missing file is an empty one. A file that exists but cannot be
    // read (a directory, no permission) throws EZelkError naming the file and the reason.
    explicit TIniFile(QString fileName);

    const QString& FileName() const { return FFileName; }
    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    // The value with the spaces around it removed, or def when the key is absent.
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // The value read as a decimal number, or as a hexadecimal one after "0x" or "0X";
    // def when the key is absent or its value is no number that fits an int.
    int ReadInteger(const QString& section, const QString& key, int def) const;
    // Changes the copy in memory only; UpdateFile writes it. A value with a line break would
    // break the file apart, so it throws EZelkError.
    void WriteString(const QString& section, const QString& key, const QString& value);
    // Writes the whole file so that a failure keeps the old one; throws EZelkError naming the file.
    void UpdateFile();

private:
    enum class TLineKind { Other, Section, Key };
    struct TLine {
        QByteArray Raw; // as in the file, without its line feed
        TLineKind Kind = TLineKind::Other;
        QString Name;   // section or key name
        QString Value;  // a key's value
    };

    static TLine ParseLine(QByteArray raw);
    int FindSection(const QString& section) const;
    int FindKey(const QString& section, const QString& key) const;
    int EndOfSection(int header) const;
    QByteArray NewLine(const QByteArray& text) const;

    QString FFileName;
    QList<TLine> FLines;
    bool FByteOrderMark = false;
    bool FCrLf = false; // the file's lines end with CR LF, so new lines do too
};
