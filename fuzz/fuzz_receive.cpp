// The receive assembler fed arbitrary chunks: whatever arrives, a captured reply is one whole
// valid frame the link was waiting for, and a scan without a capture leaves at most one
// incomplete frame candidate behind.
#include "DeviceCommands.h"
#include "FuzzSupport.h"
#include "Zelk.h"
#include "crc16.h"

#include <QFile>

namespace {

bool IsValidReply(const QByteArray& r)
{
    const auto* b = reinterpret_cast<const std::uint8_t*>(r.constData());
    return r.size() >= 5 && b[0] == TZelk::ReplyStart && b[1] >= 1 && b[1] <= TZelk::MaxReplyBody
        && r.size() == b[1] + 4 && b[2] == Crc8(b, 2) && b[3 + b[1]] == Crc8(b + 3, b[1]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    StartFuzzRun();

    TZelk link(nullptr, std::make_unique<TNullLine>());
    link.LogFileName = QStringLiteral("fuzz.log");
    // Each step: a control byte (waiting, expected code, closing parse, chunk length), then the chunk.
    std::size_t pos = 0;
    while (pos < size) {
        const std::uint8_t control = data[pos++];
        const std::size_t len = std::min<std::size_t>(control & 0x1F, size - pos);
        const QByteArray chunk(reinterpret_cast<const char*>(data + pos), static_cast<qsizetype>(len));
        pos += len;
        const bool held = !link.Reply.isEmpty();
        if (control & 0x80) {
            // A new request empties the capture and arms it.
            link.Reply.clear();
            link.Waiting = true;
            link.ExpectedCode = (control & 0x40) ? '1' : '6';
        }
        link.ParseInput(chunk, (control & 0x20) != 0);
        if (!link.Reply.isEmpty()) {
            if (held && !(control & 0x80))
                continue;
            Check(IsValidReply(link.Reply));
            const char code = link.Reply[3];
            Check(link.Waiting && (code == char(link.ExpectedCode) || code == char(DeviceReply::Error)));
        } else {
            Check(link.RxBuffer.size() < 5 || (link.RxBuffer.size() <= 68
                                               && std::uint8_t(link.RxBuffer[0]) == TZelk::ReplyStart));
        }
        Check(!link.PendingText.contains('\n'));
    }
    QFile::remove(QStringLiteral("fuzz.log"));
    return 0;
}
