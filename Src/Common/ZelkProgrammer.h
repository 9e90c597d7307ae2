#pragma once
// The device's memory operations, built from its command set: authenticate, set the clock,
// read, write, erase, block CRC and restart, and from them the write of an image sector by
// sector and the read of a range with CRC confirmation. The window and the command line
// drive the same object; they show its progress through IProgrammerView.
#include "Zelk.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>

// What the operations show while they run.
class IProgrammerView {
public:
    virtual ~IProgrammerView() = default;
    // The address reached.
    virtual void ShowProgress(int position) = 0;
    // The device delivered less than asked; returns once the user has seen the message.
    virtual void ShowShortfall(const QString& message) = 0;
    // The size field's new text (a read that got fewer bytes than asked).
    virtual void SetSizeText(const QString& text) = 0;
};

// The text of any result code, for messages and the status bar.
QString ErrorText(int code);
// The engineer password as the device expects it: packed decimal digits, 3 bytes.
QByteArray PasswordBytes(const QString& text);

// How the pieces of a write were handled.
struct TWriteStats {
    int Skipped = 0;    // the device already held them
    int InPlace = 0;    // programmed over the old bytes without an erase
    int Rewritten = 0;  // sector saved, erased and written whole
};

class TZelkProgrammer {
public:
    static constexpr int SectorSize = 4096;
    static constexpr int ChunkSize = 64;
    static constexpr int AddressSpace = 0x1000000;

    TZelkProgrammer(TZelk& link, int& lastResult, QByteArray& image, IProgrammerView& view);

    // Refuses a range whose end lies past the 24-bit address space, before anything is sent:
    // only the low 24 bits of an address travel, so it would wrap to the low end of the memory.
    // LastResult is left as it is. A negative start or size is a failed assertion.
    static void CheckRange(int start, int size);

    void Authenticate(const QByteArray& password);
    // PasswordBytes and Authenticate, with the password bytes wiped afterwards.
    void LogIn(const QString& password);
    void SetDeviceClock();
    int ReadBlock(int address, int count, std::uint8_t* destination);
    int ReadExact(int address, int count, std::uint8_t* destination);
    void WriteBlock(int address, int length, const std::uint8_t* source);
    void EraseSector(int address);
    void VerifyBlocks(int address, int length, const std::uint8_t* data);
    void RestartDevice();

    // Image[0] goes to start; Image must hold at least size bytes (a failed assertion otherwise).
    void WriteImage(int start, int size);
    // One piece inside one sector, taken from the Image of the running write.
    void ProgramSector(int address, int count);
    // Image ends holding what was read; a shortfall shortens it and is no failure.
    void ReadImage(int start, int size);

    // The local date and time the clock command sends; tests fix it.
    std::function<QDateTime()> Clock = [] { return QDateTime::currentDateTime(); };
    TWriteStats WriteStats;

private:
    TZelk& FLink;
    int& FLastResult;
    QByteArray& FImage;
    IProgrammerView& FView;
    int FStart = 0;  // the start address of the running write: Image[0] belongs there
};
