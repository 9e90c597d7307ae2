#include "ModelDevice.h"

TModelDevice::TModelDevice(const TDeviceOptions& options)
    : Model(options)
{
}

std::unique_ptr<TFakeComBackend> TModelDevice::CreateLine()
{
    auto line = std::make_unique<TFakeComBackend>();
    Line = line.get();
    TFakeComBackend* to = Line;
    line->OnWrite = [this, to](const QByteArray& frame) {
        // The line keeps the order: an answer never overtakes the one sent before it.
        for (const TDeviceOutput& out : Model.Feed(frame)) {
            if (out.Unplug) {
                to->Unplug();
                return;
            }
            to->Deliver(out.Bytes, out.DelayMs);
        }
    };
    return line;
}
