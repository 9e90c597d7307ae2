#include "ModelDevice.h"

#include <algorithm>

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
        // An answer never overtakes the one sent before it.
        int due = 0;
        for (const TDeviceOutput& out : Model.Feed(frame)) {
            if (out.Unplug) {
                to->Unplug();
                return;
            }
            due = std::max(due, out.DelayMs);
            to->Deliver(out.Bytes, due);
        }
    };
    return line;
}
