#include "DeviceRange.h"

#include "DeviceMemory.h"
#include "Errors.h"
#include "FactorySettings.h"
#include "ZelkProgrammer.h"

void CheckDeviceRange(int start, int size)
{
    TZelkProgrammer::CheckRange(start, size);
    const qint64 memory = FactoryMemorySize();
    const qint64 end = qint64(start) + size;
    if (end > memory)
        throw EZelkError(QStringLiteral("Диапазон адресов 0x%1..0x%2 выходит за пределы памяти устройства 0x000000..0x%3")
                             .arg(AddressText(start), AddressText(int(end - 1)), AddressText(int(memory - 1))));
}
