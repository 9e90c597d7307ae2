#pragma once
// Whether a range lies in the device's memory. Only the low 24 bits of an address travel, and
// the device refuses an erase past its memory only when the write has reached it, with the sectors
// below already rewritten; so a job checks its whole range before its port opens.

// Refuses a range past the 24-bit address space or past the device's memory (the factory
// settings' MemorySize). Throws EZelkError.
void CheckDeviceRange(int start, int size);
