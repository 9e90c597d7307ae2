#pragma once
// Pastes into a hexadecimal field: every way a text can be pasted (the paste keys, the context
// menu, the middle button's selection) goes through PasteHexDigits, and a typed "0x" at the start
// is dropped, so an address copied from a listing or a terminal is taken as the address it names
// or refused, never turned into another one by the mask.
class QLineEdit;

void GuardHexPaste(QLineEdit* field);
