#pragma once
// The virtual device inside the test process, at the other end of a scripted line: what the
// link writes goes to the device model, and the model's answers come back through the event
// loop after their latency, in the order the device sends them.
#include "DeviceModel.h"
#include "FakeComBackend.h"

#include <memory>

class TModelDevice {
public:
    explicit TModelDevice(const TDeviceOptions& options);

    // The line for a link, with this device behind it; the device must outlive the line.
    std::unique_ptr<TFakeComBackend> CreateLine();

    TDeviceModel Model;
    TFakeComBackend* Line = nullptr;  // the line last created; it records every request frame
};
