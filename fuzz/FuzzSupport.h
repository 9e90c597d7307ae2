#pragma once
// What every fuzz target needs: a Qt application for the code under test, a line that goes
// nowhere for a link, and a check that stops the run where an invariant breaks.
#include "ComPort.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>

// Creates the application once and makes a scratch folder of this run the current directory
// (the link writes its traffic log there).
inline void StartFuzzRun()
{
    static int argc = 1;
    static char name[] = "zelk-fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static QTemporaryDir dir;
    QDir::setCurrent(dir.path());
}

class TNullLine final : public IComBackend {
public:
    bool Open(const TComSettings&, int&) override { return true; }
    void Close() override {}
    bool IsOpen() const override { return false; }
    qint64 Write(const char*, qint64) override { return -1; }
    qint64 Read(char*, qint64) override { return 0; }
    qint64 BytesAvailable() const override { return 0; }
};

inline void Check(bool condition)
{
    if (!condition)
        std::abort();
}
