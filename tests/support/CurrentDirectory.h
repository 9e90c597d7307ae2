#pragma once
// Makes a folder the process's current directory (where the link writes its traffic log and the
// window its settings) for as long as it lives, then goes back.
#include <QDir>
#include <QString>

class TCurrentDirectory {
public:
    explicit TCurrentDirectory(const QString& path) : FOld(QDir::currentPath()) { FEntered = QDir::setCurrent(path); }
    ~TCurrentDirectory() { QDir::setCurrent(FOld); }
    TCurrentDirectory(const TCurrentDirectory&) = delete;
    TCurrentDirectory& operator=(const TCurrentDirectory&) = delete;

    bool Entered() const { return FEntered; }

private:
    QString FOld;
    bool FEntered = false;
};
