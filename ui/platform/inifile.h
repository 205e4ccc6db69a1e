// The settings file: a plain INI text read and changed key by key. Only the
// lines of the keys that are written change; every other section, key,
// comment and blank line of the file stays exactly as it was.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

class IniFile {
public:
    explicit IniFile(QString Path) : path_(std::move(Path)) {}

    // Reads the file; a missing or unreadable file reads as empty.
    void Load();
    // The raw value of Section/Key (names compared without letter case, the
    // value trimmed of blanks), or nullopt when there is no such key.
    std::optional<QByteArray> ReadString(const QByteArray& Section, const QByteArray& Key) const;
    // The value as an integer, decimal or "0x"/"0X" hexadecimal; Default when
    // the key is missing or its value is no integer.
    int ReadInteger(const QByteArray& Section, const QByteArray& Key, int Default) const;
    // Replaces the key's line, or adds it to its section, adding the section
    // at the end of the file when it is missing. Changes memory only.
    void WriteString(const QByteArray& Section, const QByteArray& Key, const QByteArray& Value);
    void WriteInteger(const QByteArray& Section, const QByteArray& Key, int Value)
    {
        WriteString(Section, Key, QByteArray::number(Value));
    }
    // Writes the text back; false when the file could not be written.
    bool Save() const;

    const QString& Path() const { return path_; }
    const QList<QByteArray>& Lines() const { return lines_; }

    // The integer rule on its own, for the value text of a key.
    static std::optional<int> ParseInteger(const QByteArray& Text);

private:
    // Index of the section header line, or -1.
    int FindSection(const QByteArray& Section) const;
    // Index of the key's line inside the section starting at SectionLine, or -1.
    int FindKey(int SectionLine, const QByteArray& Key) const;

    QString path_;
    QList<QByteArray> lines_;
    QByteArray eol_ = "\n";
    bool endsWithEol_ = true;
};

// Where the editor keeps its settings. PortablePath, the file beside the
// executable, while it can be written there; when it cannot (a system-wide
// install), varnex/varnex.ini in the user's configuration folder:
// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
QString SettingsLocation(const QString& PortablePath);
