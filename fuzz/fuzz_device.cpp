// The virtual device's request parser fed arbitrary bytes behind a valid login: it never
// crashes, its memory keeps its size, and everything it sends is a text line or ends in one
// well-formed reply frame that the programmer's own assembler accepts.
#include "DeviceModel.h"
#include "DeviceProtocol.h"
#include "FuzzSupport.h"
#include "Zelk.h"

#include <QFile>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    StartFuzzRun();

    TDeviceOptions options;
    options.MemorySize = 0x3000;
    TDeviceModel device(options);
    device.Feed(BuildFrame(0xCE, ZelkDevice::CmdAuthenticate, QByteArray::fromHex("5831FF")));
    Check(device.Authenticated());

    TZelk host(nullptr, std::make_unique<TNullLine>());
    host.LogFileName = QStringLiteral("fuzz.log");
    for (const TDeviceOutput& out : device.Feed(QByteArrayView(data, static_cast<qsizetype>(size)))) {
        Check(out.Unplug || !out.Bytes.isEmpty());
        if (out.Bytes.endsWith("\r\n"))
            continue;
        // A reply: a host waiting for one of the device's reply codes captures exactly its frame.
        bool captured = false;
        for (const std::uint8_t code : {ZelkDevice::ReplyAck, ZelkDevice::ReplyData, ZelkDevice::ReplyCrc}) {
            host.Reply.clear();
            host.RxBuffer.clear();
            host.PendingText.clear();
            host.Waiting = true;
            host.ExpectedCode = code;
            host.ParseInput(out.Bytes, true);
            captured = captured || (!host.Reply.isEmpty() && out.Bytes.endsWith(host.Reply));
        }
        Check(captured);
    }
    Check(device.Memory().size() == options.MemorySize);
    QFile::remove(QStringLiteral("fuzz.log"));
    return 0;
}
