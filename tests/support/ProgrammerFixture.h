#pragma once
// The memory operations against the virtual device: a link on the model backend inside this
// process (or on a real line), the programmer with a recording view, the traffic log in a fresh
// current directory, and the request sequences the device is expected to hear.
#include "CurrentDirectory.h"
#include "FailureOf.h"
#include "FileTestSupport.h"
#include "ModelDevice.h"
#include "QtPrinters.h"
#include "RecordingView.h"
#include "RecoveryRecord.h"
#include "TestRandom.h"
#include "Zelk.h"
#include "ZelkProgrammer.h"

#include "crc16.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

inline void PrintTo(const TRequestRecord& r, std::ostream* os)
{
    *os << "{cmd " << int(r.Command) << ", 0x" << QByteArray::number(r.Address, 16).toStdString() << ", "
        << r.Length << ", result " << r.Result << "}";
}

// The CRC-16 of the bytes as the failure messages show it.
inline QString CrcText(const QByteArray& a)
{
    return QString::asprintf("%04X", Crc16(reinterpret_cast<const std::uint8_t*>(a.constData()), int(a.size())));
}

// Requests as the operations are built from the commands: a read or write of n bytes is its
// 64-byte requests, a CRC check its 4096-byte blocks.
class TRequests {
public:
    TRequests& Authenticate() { return Add(19, 0, 0); }
    TRequests& Clock() { return Add(9, 0, 0); }
    TRequests& Restart() { return Add(16, 0, 0); }
    TRequests& Erase(int address) { return Add(11, address, 0); }
    TRequests& Read(int address, int n) { return Split(8, address, n, 64); }
    // A read on a line that has shown faults: requests of 62 and 64 bytes by turns, 62 first.
    TRequests& ReadByTurns(int address, int n)
    {
        for (int done = 0, turn = 0; done < n; ++turn) {
            const int step = std::min(turn % 2 == 0 ? 62 : 64, n - done);
            Add(8, address + done, step);
            done += step;
        }
        return *this;
    }
    TRequests& Write(int address, int n) { return Split(10, address, n, 64); }
    TRequests& Verify(int address, int n) { return Split(15, address, n, 4096); }
    TRequests& Then(const TRequests& more)
    {
        Records.insert(Records.end(), more.Records.begin(), more.Records.end());
        return *this;
    }
    // What one piece costs when it is rewritten whole: the rest of the sector saved and
    // checked, the erase, the whole sector written and checked. beforeErase: what goes out between
    // the saved rest and the erase (the board's fingerprint before a write's first record).
    TRequests& Rewrite(int address, int n, const TRequests& beforeErase = TRequests())
    {
        const int sector = address - address % 4096;
        const int end = address + n;
        if (address > sector)
            Read(sector, address - sector).Verify(sector, address - sector);
        if (end < sector + 4096)
            Read(end, sector + 4096 - end).Verify(end, sector + 4096 - end);
        return Then(beforeErase).Erase(sector).Write(sector, 4096).Verify(sector, 4096);
    }
    // The board's fingerprint that a write of [from, to) takes before its first record's erase,
    // on a device of memorySize bytes: the CRCs of the four sectors nearest to the range that it
    // does not touch, those before it first, nearest first; the first sector past the memory is
    // refused with a bad address and ends the list.
    TRequests& Fingerprint(int from, int to, int memorySize)
    {
        const int first = from - from % 4096;
        const int last = (to - 1) - (to - 1) % 4096;
        int taken = 0;
        for (int sector = first - 4096; sector >= 0 && taken < 4; sector -= 4096, ++taken)
            Verify(sector, 4096);
        for (int sector = last + 4096; taken < 4; sector += 4096, ++taken) {
            Verify(sector, 4096);
            if (sector + 4096 > memorySize) {
                Records.back().Result = 21;
                break;
            }
        }
        return *this;
    }

    std::vector<TRequestRecord> Records;

private:
    TRequests& Add(int command, int address, int length)
    {
        Records.push_back({std::uint8_t(command), std::uint32_t(address), length, 0});
        return *this;
    }
    TRequests& Split(int command, int address, int n, int step)
    {
        for (int done = 0; done < n; done += step)
            Add(command, address + done, std::min(step, n - done));
        return *this;
    }
};

class ProgrammerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        FCurrent = std::make_unique<TCurrentDirectory>(FDir.path());
        // The recovery records of the test's writes, in a folder of its own.
        FOldStateHome = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", QFile::encodeName(FDir.filePath(QStringLiteral("state"))));
    }

    // The records the test's writes have left, as paths.
    QStringList Records() const { return FilePathsIn(RecoveryFolder()); }

    void TearDown() override
    {
        if (FDevice) {
            for (const TViolation& v : Device().Log().Violations())
                ADD_FAILURE() << "request " << v.Request << " broke a rule of the protocol: " << v.What.toStdString();
        }
        Programmer.reset();
        Link.reset();
        FDevice.reset();
        FCurrent.reset();
        qputenv("XDG_STATE_HOME", FOldStateHome);
    }

    // Builds the device, opens the line on the port's name and, when asked, logs in with the
    // device's password.
    void StartDevice(const TDeviceOptions& options = {}, bool login = true, const QString& port = QStringLiteral("/dev/model"))
    {
        auto device = std::make_unique<TModelDevice>(options);
        // The old link goes before the device behind its line.
        Connect(device->CreateLine(), port);
        FDevice = std::move(device);
        if (login)
            Programmer->Authenticate(PasswordBytes(options.Password));
        FLoginRequests = Device().Log().Requests().size();
    }

    // A link on the line to a device (nullptr: the real serial port) and the programmer on it.
    void Connect(std::unique_ptr<IComBackend> backend, const QString& port)
    {
        Programmer.reset();
        Link = std::make_unique<TZelk>(nullptr, std::move(backend));
        Link->LogFileName = QStringLiteral("ZelkEeprom.log");
        Link->AttemptWaitMs = 200;
        Link->ComPort->Port = port;
        Link->ComPort->SetConnected(true);
        Programmer = std::make_unique<TZelkProgrammer>(*Link, LastResult, Image, View);
        Programmer->SetClock([] { return QDateTime(QDate(2024, 3, 10), QTime(14, 5, 9)); });
    }

    TDeviceModel& Device() { return FDevice->Model; }
    // The line to the device, for a test that plays the line's own faults on it.
    TFakeComBackend& DeviceLine() { return *FDevice->Line; }
    // Every request frame the link wrote to the device.
    const QList<QByteArray>& Written() const { return FDevice->Line->Written; }

    // The requests the device heard after the login.
    std::vector<TRequestRecord> Heard()
    {
        const auto& all = Device().Log().Requests();
        return {all.begin() + FLoginRequests, all.end()};
    }

    QByteArray Memory(int address, int n) { return Device().Memory().mid(address, n); }

    // The write of image at start; its failure's message, empty when it succeeded.
    QString WriteMessage(const QByteArray& image, int start)
    {
        Image = image;
        View.Progress.clear();
        try {
            Programmer->WriteImage(start, int(image.size()));
        } catch (const EZelkError& e) {
            return e.Message();
        }
        return {};
    }

    // What zelkprog recover does with a recovery record, on the running link after the login:
    // the record's sector written back whole where a cut rewrite left it, confirmed, and the
    // record removed.
    void PutBack(const QString& record)
    {
        const TRecoveryRecord r = LoadRecoveryRecord(record);
        Image = r.Contents;
        View.Progress.clear();
        Programmer->PutBackRecord(record, r);
    }

    std::unique_ptr<TZelk> Link;
    int LastResult = 0;
    QByteArray Image;
    TRecordingView View;
    std::unique_ptr<TZelkProgrammer> Programmer;

private:
    std::unique_ptr<TModelDevice> FDevice;
    QTemporaryDir FDir;
    std::unique_ptr<TCurrentDirectory> FCurrent;
    std::size_t FLoginRequests = 0;
    QByteArray FOldStateHome;
};
